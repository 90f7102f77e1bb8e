// What the client and the customer imports share: the library map
// (exported library id -> the entry on this server), the library scope
// flag of a stored-file header, the rewriting of a stored file's first
// block, and the reading of export files (regular files only, paths within
// the 1,024-byte limit) and their transfer into storage.
//
// No state; any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <tuple>

class CApiError;
class CQvBinaryFileStream;
namespace extendfs {
struct CDataHeader;
}

namespace migimport {

// The longest path an import reads or writes (the exporting server's
// buffers), terminator included.
constexpr size_t kPathLimit = 1024;

struct LibraryEntry {
    unsigned char fullSig[16] = {};
    int64_t nLibraryId = 0;
    int64_t nAccountId = 0;
    int64_t nClientId = 0;
};
using LibraryMap = std::map<int64_t, LibraryEntry>;

// (application, directory, file, generation) of a stored file in a set.
using FileKey = std::tuple<int64_t, int64_t, int64_t, int64_t>;

// 0x40000 for a client's entry, 0x80000 for a customer's, 0x20000 for
// everyone's.
uint64_t ScopeFlagOf(int64_t nAccountId, int64_t nClientId);

// The entry of an exported library id.  False with
// "QVERR_MIG_LIBRARY_NOT_MAPPED" (the id) when the map lacks it or maps it
// to no library id here; the map is not changed.
bool MapLibraryId(const LibraryMap& map, int64_t nExportedId, LibraryEntry& entry, CApiError& error);

// Decodes the stored-file header at the start of pBlock (nLength bytes)
// into header and, when it carries library scope bits, rewrites them and
// its library id in the block (flags at byte 8 and id at 52 for the short
// layout, 11 and 55 for the others) and in header by the map.  False with
// the decoder's error ("QVERR_SHORT_FILE_HEADER_READ" for a block too short
// for its header) or MapLibraryId's; the block is then unchanged.
bool RewriteHeaderBlock(unsigned char* pBlock, size_t nLength, const LibraryMap& map,
                        extendfs::CDataHeader& header, CApiError& error);

// False with "PATH_TOO_LONG_ERR" (the path) when sPath does not fit
// kPathLimit bytes with its terminator.
bool CheckPathLength(const std::string& sPath, CApiError& error);

// Opens an export file for reading: a regular file only, no link followed
// (also not for the last component), its path within the limit.  False
// with the system error or "QVERR_MIG_IMPORT_NOT_REGULAR", the path added.
bool OpenExportFile(CQvBinaryFileStream& stream, const std::string& sPath, CApiError& error);

// Whether sPath is a real directory (lstat: no link).
bool IsExportFolder(const std::string& sPath);

// Brings the export file sSource to the stored path sTarget: with
// nLocationId above 0 moved onto that location (a rename, or copy and
// delete), else copied through the stored-file writer (written to a
// temporary file and committed, so a failure leaves no partial file) via
// pBuffer of nBuffer bytes.  False with the error, the path added.
bool ImportFile(const std::string& sTarget, const std::string& sSource, int64_t nLocationId,
                unsigned char* pBuffer, size_t nBuffer, CApiError& error);

// A whole decimal number (digits only, at most 18).
bool ParseWholeNumber(const std::string& sText, int64_t& nValue);
// "<file>.<gen>" of a stored generation: file id above 0, generation a
// non-zero decimal number, negative with a leading '-'.
bool ParseStoredFileName(const std::string& sText, int64_t& nFile, int64_t& nGeneration);
// The storage name of a client database dump: a name beginning with "QVC"
// has everything before its first '_' or '.' replaced by the client
// number; other names stay.
std::string ClientDumpName(const std::string& sName, const std::string& sClientNumber);

}  // namespace migimport
