// The data header at the head of every stored file and the name that
// follows it: the least reading of them that the server's own code needs
// (flags, sizes, backup time, library link and the name).
//
// Byte layout (little-endian): "QV", version (10, 11, 12, 56: P = 8; 22,
// 23: P = 11), compression, encryption, name length (1 byte at 5 when P = 8,
// else 2 bytes), ACL length (2 bytes at 6, else 4 at 7), then from P: file
// flags (4), attributes (4), two file times (16), file size (8), stream size
// (8), backup time (4, signed), library link id (4, signed); version 23 adds
// header flags (4) and a 16-byte vector (79 bytes), 96 with header flag 8.
// The name follows: UTF-16LE for versions 10, 11, 22 and 23, else 8-bit.
#pragma once

#include <cstdint>
#include <string>

class CApiError;

namespace extendfs {

// Header bytes by version; 0 for a version that is not known.
constexpr unsigned kDataHeaderShortest = 56;
constexpr unsigned kDataHeaderLargest = 96;

struct SStoredNameRecord {
    int nVersion = 0;
    uint64_t nFileFlags = 0;
    uint64_t nFileSize = 0;
    uint64_t nStreamSize = 0;
    int64_t nBackupTime = 0;
    int64_t nLibraryLinkId = 0;
    // The stored file's size in the storage.
    int64_t nStoredSize = 0;
    // The name as UTF-8.
    std::string sName;
};

// Decodes a header from nLength bytes.  Returns the header's size when it
// is decoded; a negative number (the bytes still missing) when more are
// needed; 0 with "QVERR_INVALID_HEADER_INVALID_START" (no "QV") or
// "QVERR_INVALID_HEADER_INVALID_VERSION"; the name is not touched.
// Out-of-range lengths (name above 1024 characters) give 0 with
// "RODOZIRIZ_FNAME_TOOLONG_ERR".  Fills nNameBytes with the name's length
// in bytes.
int DecodeStoredHeader(const unsigned char* pBytes, unsigned nLength, SStoredNameRecord& record,
                       unsigned& nNameBytes, CApiError& error);

// Opens the stored file at the logical path through the live storage's
// extended file system and reads its header and name into record
// (nStoredSize = the file's size).  False with the error, the path
// appended: an open failure, a short read ("QVERR_SHORT_FILE_NAME_READ") or
// a header that does not decode.
bool ReadFileNameRecord(const std::string& sPath, SStoredNameRecord& record, CApiError& error);

}  // namespace extendfs
