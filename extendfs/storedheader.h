// The data header at the head of every stored file and the name that
// follows it, as the callers that want only the flags, sizes, backup time,
// library link and the name read them.  The header's format and its full
// record are in dataheader.h; the name follows the header, UTF-16LE for
// versions 10, 11, 22 and 23, else 8-bit.
#pragma once

#include <cstdint>
#include <string>

class CApiError;

namespace extendfs {

// The shortest header: a reader asks for this many bytes first.
constexpr unsigned kDataHeaderShortest = 56;

struct SStoredNameRecord {
    int nVersion = 0;
    uint64_t nFileFlags = 0;
    uint64_t nFileSize = 0;
    uint64_t nStreamSize = 0;
    int64_t nBackupTime = 0;
    int64_t nLibraryLinkId = 0;
    // The name is UTF-16LE on disk.
    bool bNameIsUnicode = false;
    // The stored file's size in the storage.
    int64_t nStoredSize = 0;
    // The name as UTF-8.
    std::string sName;
};

// Decodes a header from nLength bytes with DecodeDataHeader (dataheader.h)
// and copies its fields into record (the name is not touched).  Returns
// what DecodeDataHeader returns: the header's size, minus the bytes still
// missing, or 0 with its error for a header it refuses.  On success fills
// nNameBytes with the name's length in bytes.
int DecodeStoredHeader(const unsigned char* pBytes, unsigned nLength, SStoredNameRecord& record,
                       unsigned& nNameBytes, CApiError& error);

// Opens the stored file at the logical path through the live storage's
// extended file system and reads its header and name into record
// (nStoredSize = the file's size) with ReadFileHeaderFromReader
// (headerreaders.h).  False with the error, the path appended: an open
// failure, a header that ends early ("QVERR_SHORT_FILE_HEADER_READ") or does
// not decode, a name that ends early ("QVERR_SHORT_FILE_NAME_READ").
bool ReadFileNameRecord(const std::string& sPath, SStoredNameRecord& record, CApiError& error);

}  // namespace extendfs
