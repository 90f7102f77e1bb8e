// Writers that patch single fields of a stored file's data header, or the
// link of a delta file's delta header to its previous generation, in place.
// The file is opened for reading and writing through the live path
// manager's extended file system (g_sPathManager; flags 0x1C, any
// location).  Before writing, each checks that the file is the generation
// the caller means: its backup time must equal the expected one or differ
// by exactly 3600 seconds (a daylight-saving shift of older writers).
//
// A patch that fails before its write writes nothing; a failed write may
// leave the field partly written.  Nothing here locks the file: keeping two
// writers of one stored file apart is the callers' business.  No state; any
// thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

class CApiError;
namespace extendfs {
struct CDataHeader;
}

namespace storeditems {
// Whether a stored backup time matches the expected one: equal, or exactly
// 3600 seconds apart either way.
bool BackupTimeMatches(int64_t nStored, int64_t nExpected);
}  // namespace storeditems

// Writes nCount bytes at nOffsetKind0 (header kind 0: the 56-byte headers)
// or nOffsetKinds1To3 (the longer headers) of the stored file's header.
// With nExpectedBackupTime other than 0 the header's backup time must match
// it (storeditems::BackupTimeMatches), else "RODOZIRIZ_FILE_INCONSISTENT_ERR"
// followed by the stored and the expected time as local date-times and the
// path.  An open failure keeps the file system's error; every later failure
// (header, seek, write, close) gets the path appended.
bool PatchFileHeaderField(const std::string& sPath, int64_t nExpectedBackupTime, const void* pBytes,
                          int32_t nCount, int64_t nOffsetKind0, int64_t nOffsetKinds1To3, CApiError& error);

// The four fields the server patches, little-endian:
//   link id      4 bytes at 52 / 55
//   file flags   4 bytes at  8 / 11
//   first size   8 bytes at 32 / 35
//   second size  8 bytes at 40 / 43
bool SetHeaderLinkId(const std::string& sPath, int32_t nLinkId, int64_t nExpectedBackupTime, CApiError& error);
bool SetHeaderFlags(const std::string& sPath, uint32_t nFlags, int64_t nExpectedBackupTime, CApiError& error);
bool SetHeaderFirstSize(const std::string& sPath, int64_t nValue, int64_t nExpectedBackupTime, CApiError& error);
bool SetHeaderSecondSize(const std::string& sPath, int64_t nValue, int64_t nExpectedBackupTime, CApiError& error);

// Edits a decoded data header in place; false when nothing is to be
// written.  The edit must keep the version and the header flags (the
// header's size on disk).
using DataHeaderEdit = std::function<bool(extendfs::CDataHeader& header)>;

// Reads the whole data header of the stored file, lets edit change it and
// writes it back at offset 0 in its own version and size, in one write.
// When edit says nothing is to be written the file stays untouched (true).
// An open failure keeps the file system's error; every later failure gets
// the path appended.
bool RewriteFileHeader(const std::string& sPath, const DataHeaderEdit& edit, CApiError& error);

// The same over a stored file's bytes in memory (a file-store entry): the
// header at the start of the nLength bytes is decoded, edited and encoded
// over itself; the bytes after it stay as they are.  bChanged tells whether
// anything was encoded.  False with the decoder's error for bytes that do
// not start with a whole header.
bool RewriteHeaderBytes(unsigned char* pBytes, size_t nLength, const DataHeaderEdit& edit, bool& bChanged,
                        CApiError& error);

// Rewrites the previous-generation id in the delta header of a delta or
// master generation (deltatail.h) to nPreviousId.  A file without delta
// bits succeeds without writing.  When the delta header carries the
// previous generation's backup time (delta kinds 1 and 2) it must match
// nExpectedPreviousBackupTime, else "RODOZIRIZ_FILE_INCONSISTENT_ERR", the
// stored and the expected time as local date-times, "PreviousID" and the
// path.  A header the kind cannot hold fails as CDeltaHeader::Encode does
// ("RODOZIRIZ_CANNOT_SERIALIZE_DLT_HDR").  Every failure after the open
// gets the path appended; the read keys of the tail are set only where the
// read or decode left no error of its own.
bool SetDeltaPreviousId(const std::string& sPath, int64_t nPreviousId, int64_t nExpectedPreviousBackupTime,
                        CApiError& error);

// The same, and the base's backup time the delta header carries (kinds 1
// and 2) becomes nPreviousBackupTime; the stored time must still match
// nExpectedPreviousBackupTime.  A kind 0 header, which carries no time,
// gets the id only.
bool ReadDeltaChainLink(const std::string& sPath, int64_t nPreviousId, int64_t nExpectedPreviousBackupTime,
                        int64_t nPreviousBackupTime, CApiError& error);

// The two delta-link rewrites over a stored file's bytes in memory (a
// file-store entry), with the same checks and errors but no path (the
// caller names the entry).  The bytes change only on success, and then only
// in the delta header; bChanged tells whether anything was written (false
// for bytes without delta bits).
bool SetDeltaPreviousIdBytes(unsigned char* pBytes, size_t nLength, int64_t nPreviousId,
                             int64_t nExpectedPreviousBackupTime, bool& bChanged, CApiError& error);
bool SetDeltaPreviousLinkBytes(unsigned char* pBytes, size_t nLength, int64_t nPreviousId,
                               int64_t nExpectedPreviousBackupTime, int64_t nPreviousBackupTime, bool& bChanged,
                               CApiError& error);
