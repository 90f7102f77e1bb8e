// The directory description of a stored directory: the file "_dirdesc" in
// the directory (older servers wrote ":dirdesc"; reading renames it).  It
// holds state flags, the synchronisation time, two further header values,
// a statistics block of five categories, five trailer values and three
// texts.  For a set folder: text1 is the set's name, headerValue3 its type,
// and the statistics give the set's counters.
//
// File (little-endian): "QV", version byte (1, 2 or 3), uint32 body length,
// version 3 only: uint32 CRC-32 of the body; then the body:
//   flags (1 byte in versions 1 and 2; 4 bytes in version 3, low 8 bits
//   count), int32 syncTime, int32 headerValue2, int32 headerValue3,
//   statistics (80-byte short form in version 1, 100-byte long form
//   otherwise), five int32 trailer values, three zero-terminated texts.
// The server writes version 3 and reads all three.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "extendfs/scanmode.h"

class CApiError;
class CApiErrorHolder;

namespace extendfs {
class CExtendFSManager;
}

// Statistics block: three groups of five additive values.
class CDirStats {
public:
    static constexpr int kLongSize = 100;
    static constexpr int kShortSize = 80;

    int64_t firstSizes[5] = {};   // protected sizes of categories 0 to 4
    int64_t secondSizes[5] = {};  // stored sizes of categories 0 to 4
    int64_t counts[5] = {};       // file counts (32 bits in the file)

    // Writes kLongSize or kShortSize bytes; returns the count.  The short
    // form leaves out the fifth category.
    int Encode(unsigned char* pOut, bool bLongForm) const;
    // Reads kLongSize or kShortSize bytes; the short form leaves the fifth
    // values as they were.  Returns the count.
    int Decode(const unsigned char* pIn, bool bLongForm);
};

class CDirDesc {
public:
    // Smallest file the loader accepts (a version 1 file without texts).
    static constexpr int kMinFileSize = 123;
    // Loading reads at most this many bytes of the file.
    static constexpr int kMaxReadSize = 32768;

    // Binds the extended file system through which the file is read and
    // written; every field empty.
    explicit CDirDesc(extendfs::CExtendFSManager* pFS);

    // Numeric fields zero, texts empty.
    void Clear();
    // Body length for the current texts (116, 136 or 139 plus the texts).
    int BodySize(int nVersion) const;
    // Header (7 or 11 bytes) plus body.
    int FileSize(int nVersion) const;
    // Appends the body of that version to out; returns its length.
    int SerializeBody(std::vector<unsigned char>& out, int nVersion) const;
    // Fills the fields from a body of that version holding nLength bytes
    // (a text cut by the end of the data ends there).  Returns the bytes
    // the fixed part of the layout takes.
    int ParseBody(const unsigned char* pIn, int nLength, int nVersion);
    // The whole file of that version.
    std::vector<unsigned char> BuildFile(int nVersion) const;

    // Reads and checks "_dirdesc" of the stored directory sDirectory (a
    // logical path, with or without a trailing separator).  A missing file
    // whose ":dirdesc" exists gets that file renamed first.  False with the
    // error (type 0x301 for the checks: "QVERR_SHORT_DIRDESC_READ",
    // "QVERR_INVALID_DIRDESC_HEADER", "QVERR_INVALID_DIRDESC_SIZE" with the
    // body length, "QVERR_STREAM_CHECKSUM_INVALID"), followed by the file's
    // path; the fields are then empty.
    bool Load(const std::string& sDirectory, CApiError& error,
              const extendfs::ScanModeInfo& scanMode = extendfs::g_DefaultScanModeInfo,
              CApiErrorHolder* pHolder = nullptr);
    // Writes "_dirdesc" as version 3 over the existing file (not cut) or as
    // a new file; false with the error and the file's path.
    bool Save(const std::string& sDirectory, CApiError& error) const;

    uint64_t flags = 0;
    int64_t syncTime = 0;
    int64_t headerValue2 = 0;
    int64_t headerValue3 = 0;
    CDirStats stats;
    int64_t trailerValues[5] = {};
    std::string text1;
    std::string text2;
    std::string text3;

private:
    extendfs::CExtendFSManager* m_pFS;
};

// The directory with a separator ensured and "_dirdesc" / ":dirdesc" added.
std::string GetDirDescPath(const std::string& sDirectory);
std::string GetLegacyDirDescPath(const std::string& sDirectory);
