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

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "extendfs/scanmode.h"

class CApiError;
class CApiErrorHolder;

namespace extendfs {
class CExtendFSManager;
class CStorageLocation;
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
    // the fixed part of the layout takes; -1, with the fields cleared and
    // nothing read, for a version other than 1 to 3 or fewer bytes than
    // that fixed part.
    int ParseBody(const unsigned char* pIn, int nLength, int nVersion);
    // The whole file of that version.
    std::vector<unsigned char> BuildFile(int nVersion) const;
    // Checks the first nSize bytes of a file and fills the fields from it.
    // Fewer than kMinFileSize bytes: "QVERR_SHORT_DIRDESC_READ"; a magic
    // other than "QV" or a version other than 1 to 3:
    // "QVERR_INVALID_DIRDESC_HEADER"; a body length beyond the data or below
    // the version's fixed part plus three terminators:
    // "QVERR_INVALID_DIRDESC_SIZE" with the length; a version 3 body whose
    // CRC-32 differs: "QVERR_STREAM_CHECKSUM_INVALID".  All with type 0x301
    // and no path; on failure every field is empty.
    bool ParseFile(const unsigned char* pData, size_t nSize, CApiError& error);

    // Reads at most kMaxReadSize bytes of "_dirdesc" of the stored directory
    // sDirectory (a logical path, with or without a trailing separator) and
    // checks them as ParseFile does.  The resolution starts at pStart when
    // given; its reports go to pHolder.  A missing file whose ":dirdesc"
    // exists gets that file renamed first (even when the read then fails).
    // False with the error followed by the file's path; the fields are then
    // empty.
    bool Load(const std::string& sDirectory, CApiError& error,
              const extendfs::ScanModeInfo& scanMode = extendfs::g_DefaultScanModeInfo,
              CApiErrorHolder* pHolder = nullptr, extendfs::CStorageLocation* pStart = nullptr);
    // Writes "_dirdesc" as version 3: a new file in the temporary directory
    // of the directory's location, then moved over the old one, so that a
    // failure or a crash at any point leaves the old description whole.
    // False with the error and the file's path.
    bool Save(const std::string& sDirectory, CApiError& error) const;

    // The same over the enciphered file stream (a copy outside the storage
    // locations): sDirectory is a plain directory path.  The key is the
    // stream's (see CQvEncFileStream); without one the file is plain.
    // Loading reads the body of the stream.  Saving writes the whole file
    // to "_dirdesc.new" beside it and renames that over "_dirdesc", so the
    // old file stays whole until the rename.  A failed open, read, write,
    // close or rename adds the path to the error.
    bool LoadFromEncStream(const std::string& sDirectory, CApiError& error, const unsigned char* pKey,
                           uint32_t nKeyLength);
    bool SaveToEncStream(const std::string& sDirectory, CApiError& error, const unsigned char* pKey,
                         uint32_t nKeyLength) const;

    // The extended file system bound at construction (may be null).
    extendfs::CExtendFSManager* GetFS() const { return m_pFS; }

    // The synchronisation check of the set sSetPath whose root description
    // this is: CheckBackupSetSync of dirdescsync.h (defined there).
    bool CheckBackupSetSync(const std::string& sSetPath, int64_t nTime, bool bTolerance, CApiError& error) const;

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
