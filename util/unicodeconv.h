// Conversion between the system's UTF-8 texts and the UTF-16 code units used
// on the wire, character counting and lower-casing.
//
// Decoding rule: a well-formed four-byte sequence (lead F0-F4, three
// continuation bytes, a value from 0x10000 to 0x10FFFF) is one character
// outside the Basic Multilingual Plane, which takes two UTF-16 units (a
// surrogate pair).  A byte 110xxxxx starts a two-byte sequence, a byte
// 1110xxxx a three-byte sequence; every other byte (ASCII, a lead of a
// malformed four-byte sequence, a stray continuation byte) is one character
// whose value is the byte itself.  Continuation bytes of two- and three-byte
// sequences are not validated, but a sequence cut short by the terminating
// NUL decodes as its lead byte alone, so no function reads past the end of
// its text.  A surrogate written as a three-byte sequence of its own (texts
// written before characters outside the plane were encoded as four bytes)
// still decodes as that one unit, so such texts read back unchanged.
//
// Encoding rule: a high surrogate followed by a low one is one four-byte
// sequence; a surrogate without its partner is written alone as a
// three-byte sequence, and a text holding one is NOT valid UTF-8 (the
// database refuses it).  Every unit takes at most 3 bytes of UTF-8.
//
// UTF-16 buffers hold 2-byte units, low byte first when the bool argument is
// true and high byte first when it is false; a 0 unit ends the text.  Where
// a number of units limits what is written, a surrogate pair is written
// whole or not at all.
#pragma once

#include <cstdint>
#include <string>

// Largest number of bytes that utf8_get_len looks at: the size of the error
// text field of a response header.
constexpr int UTF8_MAX_COUNT_BYTES = 15150;

// Number of UTF-16 units of the characters whose lead byte lies in the first
// min(strlen(text), 15,150) bytes: one per character, two for a character
// outside the Basic Multilingual Plane; 0 for an empty or null text.
int utf8_get_len(const char* pszText);

// Value of the character at the pointer (up to 0x10FFFF: a value above
// 0xFFFF takes two units); the pointer moves past it.
uint32_t read_utf8(const unsigned char*& pText);

// Units to keep of a text cut after nUnits units so that no pair is split:
// nUnits, or one less when the last of them is a high surrogate.  For
// callers that shorten a longer text to a limit.
int units_before_cut(const char* pUnits, int nUnits, bool bLittleEndian);

// In place: the first nUnits code units of the buffer (fewer when a 0 unit
// comes first) become NUL-terminated UTF-8 in the same buffer.  The buffer
// must hold 3 bytes per unit plus 1 (a pair takes 4 bytes for its 2 units).
// nUnits of 0 or less gives "".  A high surrogate that is the last unit read
// (its partner beyond nUnits) is written alone.
void unicode2str(char* pBuffer, int nUnits, bool bLittleEndian);
// The same into a separate destination of 3 x nUnits + 1 bytes.
void unicode2str(const char* pSource, char* pDestination, int nUnits, bool bLittleEndian);
// The same into a string.
void unicode2str(const char* pSource, std::string& sOut, int nUnits, bool bLittleEndian);
// Each wide character as UTF-16: one from 0x10000 to 0x10FFFF as a
// surrogate pair, any other as one code unit (its low 16 bits); stops at a 0
// unit.
void unicode2str(const std::wstring& sSource, std::string& sOut);

// In place: UTF-8 text to UTF-16 units followed by a 0 unit.  On entry
// nUnits is the largest number of units to write (0 or less, or more than
// 15,150: utf8_get_len of the text); a character whose pair does not fit is
// left out with everything behind it, and conversion also stops at the end
// of the text.  On return nUnits is the number of units written.  The buffer
// must hold 2 bytes per unit plus 2 (for a text of characters inside the
// Basic Multilingual Plane: 2 bytes per character plus 2).  The characters
// are decoded completely before any unit is written.
void str2unicode(char* pBuffer, int& nUnits, bool bLittleEndian);
// Converts until the source ends, a character decodes to 0, or the next
// character does not fit in nSize / 2 units (a pair is never split); then
// writes a 0 unit, so the destination holds nSize + 2 bytes.  Returns the
// number of units before the 0 unit.  Source and destination may overlap
// (the text is then decoded completely first).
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
