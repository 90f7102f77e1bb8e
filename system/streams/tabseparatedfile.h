// Text files of tab-separated lines for activities: one line per record,
// fields separated by a tab, lines ended by CR LF, the whole file written
// through CQvEncFileStream (enciphered when a key is given).  In UTF-16 mode
// every text, separators and line ends included, is written as UTF-16LE and
// the file starts with the byte-order mark FF FE; a character outside the
// Basic Multilingual Plane becomes a surrogate pair.
//
// Invariants:
// - Inside a field the bytes 0x09, 0x0A and 0x0D become spaces; nothing
//   else is changed.  A field is written whole, however long: it is never
//   cut and never copied into a fixed area.
// - Bytes reach the file only through EndLine, EndLineBuffered and Flush;
//   what is still in the line buffer at Close or destruction is dropped.
// - Failures never throw and never stop the writer: each goes to the error
//   holder given to Open (type 769), or, for buffer growth and flush
//   failures without a holder, to the event log.  Only Open reports failure
//   by its result.  After a failed flush the buffered lines are lost and the
//   next line starts afresh.
//
// No locking: a writer belongs to one thread at a time.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "util/charbuffer.h"

class CApiError;
class CApiErrorHolder;
class CQvEncFileStream;

class CTabSeparatedFile {
public:
    // Error type word of every error of the writer.
    static constexpr int32_t ERROR_TYPE = 769;
    // Room of the line buffer after Open.
    static constexpr uint32_t LINE_BUFFER_SIZE = 0x20000;

    // No holder, no stream, empty buffer.
    explicit CTabSeparatedFile(bool bUtf16);
    virtual ~CTabSeparatedFile();
    CTabSeparatedFile(const CTabSeparatedFile&) = delete;
    CTabSeparatedFile& operator=(const CTabSeparatedFile&) = delete;

    // Creates (or truncates) the file at the path for writing, enciphered
    // with the key when one is given (null or length 0: plain).  The holder
    // must be given; it receives every later error.  A stream of an earlier
    // Open is closed first.  False, with the error handed to the holder, when
    // the buffer or the file cannot be had or the byte-order mark cannot be
    // written.
    bool Open(CApiErrorHolder* pHolder, const std::string& sPath, const unsigned char* pKey,
              uint32_t nKeyLength);

    // Appends one field (a null text is an empty field): a tab first unless
    // it is the first field of its line.
    CTabSeparatedFile& AddField(const char* pszText);
    CTabSeparatedFile& AddField(const std::string& sText) { return AddField(sText.c_str()); }

    CTabSeparatedFile& operator<<(int nValue);
    // Written as unsigned ("%u").
    CTabSeparatedFile& operator<<(unsigned int nValue);
    CTabSeparatedFile& operator<<(long nValue);
    CTabSeparatedFile& operator<<(long long nValue);
    // Six decimals ("%lf").
    CTabSeparatedFile& operator<<(double dValue);
    CTabSeparatedFile& operator<<(const char* pszText);
    CTabSeparatedFile& operator<<(const std::string& sText);
    // Converted to UTF-8.
    CTabSeparatedFile& operator<<(const std::wstring& sText);
    // One field: the elements joined with the form feed 0x0C.
    CTabSeparatedFile& operator<<(const std::vector<std::string>& values);
    CTabSeparatedFile& operator<<(const std::vector<std::wstring>& values);

    // Appends the text unchanged: no separator, no replacement (as UTF-16LE
    // in UTF-16 mode).
    void AddRaw(const char* pszText);

    // Unless bSuppress, appends CR LF; then Flush.
    void EndLine(bool bSuppress);
    // Appends CR LF and starts the next line; the buffered lines are written
    // only once they hold nFlushAt bytes or more (Flush writes the rest), so
    // that a writer of many short lines makes one write per batch of them.
    void EndLineBuffered(uint32_t nFlushAt = LINE_BUFFER_SIZE);
    // Writes the buffered bytes when a stream is open; in every case the
    // buffer is emptied and the next field starts a line.
    void Flush();
    // Closes and frees the stream; buffered bytes are dropped.
    void Close();

    bool IsUtf16() const { return m_bUtf16; }

protected:
    // The one way bytes enter the line buffer.  A failed growth drops the
    // bytes and reports "QVERR_NOT_ENOUGH_MEMORY" (used + count).
    void Append(const void* pBytes, uint64_t nCount);
    // Appends UTF-8 text, converted to UTF-16LE in UTF-16 mode.
    void AppendText(const char* pszText, size_t nLength);
    // To the holder, or without one to the event log with the extra text.
    void Report(const CApiError& error, const char* pszExtraText);

private:
    CApiErrorHolder* m_pHolder = nullptr;
    CCharBuffer m_LineBuffer;
    CQvEncFileStream* m_pStream = nullptr;
    bool m_bAtLineStart = true;
    bool m_bUtf16;
};
