// Conversion between the system's UTF-8 texts and the UTF-16 code units used
// on the wire, character counting and lower-casing.
//
// Only one-, two- and three-byte UTF-8 sequences are decoded (the Basic
// Multilingual Plane).  Decoding rule: a byte 110xxxxx starts a two-byte
// sequence, a byte 1110xxxx a three-byte sequence; every other byte (ASCII, a
// four-byte lead, a stray continuation byte) is one character whose value is
// the byte itself.  Continuation bytes are not validated, but a sequence cut
// short by the terminating NUL decodes as its lead byte alone, so no function
// reads past the end of its text.
//
// UTF-16 buffers hold 2-byte units, low byte first when the bool argument is
// true and high byte first when it is false; a 0 unit ends the text.
#pragma once

#include <cstdint>
#include <string>

// Largest number of bytes that utf8_get_len looks at: the size of the error
// text field of a response header.
constexpr int UTF8_MAX_COUNT_BYTES = 15150;

// Number of characters whose lead byte lies in the first
// min(strlen(text), 15,150) bytes; 0 for an empty or null text.
int utf8_get_len(const char* pszText);

// Value of the character at the pointer; the pointer moves past it.
uint32_t read_utf8(const unsigned char*& pText);

// In place: the first nUnits code units of the buffer (fewer when a 0 unit
// comes first) become NUL-terminated UTF-8 in the same buffer.  The buffer
// must hold 3 bytes per unit plus 1.  nUnits of 0 or less gives "".
void unicode2str(char* pBuffer, int nUnits, bool bLittleEndian);
// The same into a separate destination of 3 x nUnits + 1 bytes.
void unicode2str(const char* pSource, char* pDestination, int nUnits, bool bLittleEndian);
// The same into a string.
void unicode2str(const char* pSource, std::string& sOut, int nUnits, bool bLittleEndian);
// Each wide character (its low 16 bits) as one UTF-16 code unit; stops at a
// 0 unit.
void unicode2str(const std::wstring& sSource, std::string& sOut);

// In place: UTF-8 text to UTF-16 units followed by a 0 unit.  On entry
// nUnits is the number of characters to convert (0 or less, or more than
// 15,150: all of them, counted by utf8_get_len); conversion also stops at the
// end of the text.  On return nUnits is the number of units written.  The
// buffer must hold 2 bytes per character plus 2.
void str2unicode(char* pBuffer, int& nUnits, bool bLittleEndian);
// Converts until the source ends, a character decodes to 0, or nSize / 2
// units are written; then writes a 0 unit, so the destination holds
// nSize + 2 bytes.  Returns the number of units before the 0 unit.
int str2unicode(const char* pSource, char* pDestination, int nSize, bool bLittleEndian);
int str2unicode(const std::string& sSource, char* pDestination, int nSize, bool bLittleEndian);

// Lower-cases UTF-8 text by the Unicode rules of the root locale.  Returns 0
// and sets sOut on success; otherwise returns the ICU error code and leaves
// sOut unchanged.
int utf8_strtolower(const char* pszText, std::string& sOut);
int utf8_strtolower(const std::string& sText, std::string& sOut);
// Each byte through the standard library's tolower; returns 0.
int ascii_strtolower(const char* pszText, std::string& sOut);
// utf8_strtolower, and ascii_strtolower when that fails; returns 0.
int strtolower(const char* pszText, std::string& sOut);
