// The first step of every file a client sends: the stored-file header at
// the start of the stream and the client's file name behind it.
#pragma once

#include <cstdint>
#include <string>

#include "extendfs/dataheader.h"

class CApiError;

// Attribute bit: the caller's size replaces the header's size fields.
constexpr uint32_t kInterpretSetSize = 0x80000000u;
// Attribute bit: the caller's size is also the file size (first field).
constexpr uint32_t kInterpretSizeIsFileSize = 0x400000u;

// Decodes the header at the start of pBuffer (nLength bytes) and the name
// behind it.  False with the error: a buffer shorter than the header, or
// than header and name, gives "RODOZIRIZ_FAILED_INTERPRET_FILE_HEADER" with
// the (negative) shortfall; a format error keeps the decoder's key; a
// version other than 23 gives "QVERR_INVALID_HEADER_INVALID_VERSION".
// With kInterpretSetSize in nAttributes, nSize goes into the header's second
// size field and, when nAttributes carries kInterpretSizeIsFileSize or the
// header's file flags carry 0x400, into the first; each field that changes
// is also patched in pBuffer (8 bytes little-endian at 43 and 35).  The name
// is UTF-8: converted from UTF-16LE when the header marks it so.
bool InterpretFileHeader(unsigned char* pBuffer, int64_t nLength, extendfs::CDataHeader& header,
                         std::string& sFileName, CApiError& error, uint32_t nAttributes, int64_t nSize);
