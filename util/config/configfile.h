// Small text files of "name : value" lines: the server's and the command
// service's configuration, storage labels, customer and client information
// files kept in stored storage, branding descriptions and diagnostic dumps.
//
// Reading: an optional UTF-8 byte order mark at the very start is skipped;
// CR and LF both end a line; each line is trimmed of TAB, LF, CR and SPACE;
// empty lines and lines starting with ';' are skipped; a line is split at
// its first ':' (lines without one are skipped); the key loses its trailing
// whitespace, the value its leading and trailing whitespace.  A repeated key
// (same bytes) replaces the earlier value; keys differing only in case are
// separate entries.
//
// Writing: every entry in ascending byte order of its key, one line each:
// the key padded with blanks to the longest key's length, " : ", the value,
// LF.  Comments and the order of the lines read are not kept.
//
// Look-ups by key ignore ASCII case (the first matching key in the order the
// keys appeared wins), except RemoveValue, which needs the exact key.  No
// locking: an object belongs to one thread at a time.
#pragma once

#include <map>
#include <string>
#include <string_view>
#include <vector>

class CApiError;

class CConfigFile {
public:
    // Longest line read from a plain file; the rest of a longer line is read
    // as a line of its own.
    static constexpr unsigned MAX_LINE = 4095;
    // Bytes read at most from a stored file (storedconfigfile.h).
    static constexpr unsigned MAX_STORED_BYTES = 32768;

    // Empties the object, then reads the file.  A path that cannot be opened
    // gives the file API's error (which names the path) with " (path)" added
    // once more; one that opens but cannot be read as a file (a directory,
    // say) gives the read's error with " (path)".  Both answer false.
    bool LoadFile(const char* pszPath, CApiError& error);
    // Writes the whole text to a new file beside pszPath, flushes it to disk
    // and renames it over pszPath, so a failed write never leaves a cut
    // configuration behind.  Errors carry " (path)"; a file that cannot be
    // created names the path twice, as an open of the file itself does.  The
    // object is unchanged.
    bool SaveFile(const char* pszPath, CApiError& error);
    // The same for a file of the stored storage, read and written through the
    // extended file system (LoadStoredConfigFile, SaveStoredConfigFile).
    // Defined beside those in util/files (qvutilfiles), above this layer: a
    // program that calls them links that library; nothing here calls them.
    bool LoadStoredFile(const char* pszPath, CApiError& error);
    bool SaveStoredFile(const char* pszPath, CApiError& error) const;

    // The value of the first key equal to pszKey ignoring case (an empty
    // text for an empty value), or null.  The pointer stays valid until the
    // entry is changed or removed.
    const char* GetValue(const char* pszKey) const;
    // The value converted as strtol with base 0 does; 0 when absent.
    long GetLongValue(const char* pszKey) const;
    // The value read as hexadecimal digits, two a byte, into pBuffer; the
    // number of bytes stored.  0 when absent, empty, not hexadecimal, of odd
    // length or longer than nSize bytes (nothing is stored then).
    int GetValueToBuffer(const char* pszKey, unsigned char* pBuffer, int nSize) const;
    // The value decoded as a stored secret of scheme "aes-128-cbc$" into
    // pszBuffer (at most nSize - 1 bytes and a NUL); the number of bytes
    // copied.  An older stored form is upgraded in the object (it reaches the
    // file when the caller saves).  An absent key gives an empty text and 0;
    // a failure is logged and gives 0.
    int GetDecryptedValue(const char* pszKey, char* pszBuffer, int nSize);

    // Replaces the value of a key equal ignoring case (its key text stays);
    // otherwise adds the key at the end of the key order.  An entry that
    // would not read back as the same one is refused: a key holding ':',
    // CR, LF or NUL, a value holding CR, LF or NUL.  Refused (and a null
    // key): false, and the object is unchanged.  A caller that stores text
    // from outside (paths, names) treats false as a failed write.  A null
    // value is an empty one.
    bool SetValue(const char* pszKey, const char* pszValue);
    // The same with counted texts, so an embedded NUL is seen and refused.
    bool SetValue(std::string_view sKey, std::string_view sValue);
    // These refuse a key as SetValue does.
    bool SetLongValue(const char* pszKey, long nValue);
    bool SetDoubleValue(const char* pszKey, double dValue);
    // The bytes as upper-case hexadecimal, two digits a byte.
    bool SetHexValue(const char* pszKey, const unsigned char* pBytes, int nCount);
    // Stores the text encoded as a stored secret of scheme "aes-128-cbc$";
    // on failure the error is logged, the key is left as it was and the
    // result is false.
    bool SetEncryptedValue(const char* pszKey, const char* pszPlain);

    // Removes the entry whose key equals pszKey exactly (case counts).
    bool RemoveValue(const char* pszKey);
    void Clear();

    // The text SaveFile writes.
    std::string FormatText() const;
    // Parses a text as a file's content (byte order mark, lines, comments),
    // adding to what the object holds.
    void ParseText(const char* pText, size_t nLength);

    // The keys in the order in which they first appeared.
    const std::vector<std::string>& GetKeys() const { return m_Keys; }

private:
    void ParseLine(const char* pLine, size_t nLength);
    // The key order entry equal to pszKey ignoring case, or null.
    const std::string* FindKey(const char* pszKey) const;

    std::vector<std::string> m_Keys;
    std::map<std::string, std::string> m_Values;
};
