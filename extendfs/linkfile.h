// Link files: a small file "<entry>.lnk" in the parent directory's location
// that names the storage location which really holds the entry.
//
// Layout (little-endian): "LINK", int32 version 1, the target root path with
// a terminating NUL (at most 512 bytes of path), int32 target location id.
#pragma once

#include <cstdint>
#include <string>

class CApiError;

namespace extendfs {

class CStorageLocation;

class CLinkFile {
public:
    static constexpr int32_t kVersion = 1;
    static constexpr size_t kMaxTargetPath = 512;
    static constexpr size_t kReadBufferSize = 2048;
    // Magic, version and the path's NUL and id around an empty path.
    static constexpr size_t kFixedSize = 13;

    // Fills the record from the file at the physical path.
    bool Read(const char* pszPath, CApiError& error);
    // Writes the record as a file of exactly kFixedSize + path bytes: first
    // to a temporary file in the location's tmp/, then renamed over the
    // physical path.  The location the file lies on is charged the new
    // file, or charged or credited the difference to the link it replaced.
    // A failure leaves the link that was there before (or none) untouched
    // and no temporary file behind.
    bool Write(const char* pszPath, CStorageLocation& location, CApiError& error);

    const std::string& GetTargetPath() const { return m_sTargetPath; }
    // Stores the path with a trailing separator.
    void SetTargetPath(const std::string& sPath);
    int64_t GetLocationId() const { return m_nLocationId; }
    void SetLocationId(int64_t nId) { m_nLocationId = nId; }

private:
    std::string m_sTargetPath;
    int64_t m_nLocationId = 0;
};

// True for the errors of a link file that was read but is malformed (short
// header, bad magic, short data, bad version); false for open and read
// failures and everything else.
bool IsLinkFormatError(const CApiError& error);

}  // namespace extendfs
