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
    // Writes the record (kFixedSize + path bytes) as the file's start: first
    // to a temporary file in the location's tmp/, then renamed over the
    // physical path.  A rewrite keeps the old file's bytes beyond the
    // record (readers ignore them), so a link file never shrinks.  The
    // location the file lies on is charged the new file and one entry when
    // there was none or an empty one, else the growth.  An existing link
    // that cannot be read fails the write (the platform's error, else
    // "QVERR_FAILED_READ_LINK_FILE", with the path).
    // A failure leaves the link that was there before (or none) untouched
    // and no temporary file behind.  bFlush false leaves the temporary file
    // unforced: for a caller that forces the whole file system before
    // anything relies on the link (a batch of links in a directory nobody
    // reaches yet).
    bool Write(const char* pszPath, CStorageLocation& location, CApiError& error, bool bFlush = true);
    // Write in two halves, for a batch whose links are forced at once before
    // any of them moves into place: WriteTemporary writes the record to a
    // new temporary file of the location's tmp/ (sTempPath, not forced, not
    // charged; nothing left behind on failure); Publish renames it over the
    // physical path and charges the location as Write does, or deletes it
    // and leaves the old link when the rename fails.
    bool WriteTemporary(const char* pszPath, CStorageLocation& location, std::string& sTempPath,
                        CApiError& error) const;
    bool Publish(const std::string& sTempPath, const char* pszPath, CStorageLocation& location,
                 CApiError& error) const;

    const std::string& GetTargetPath() const { return m_sTargetPath; }
    // Stores the path with a trailing separator.
    void SetTargetPath(const std::string& sPath);
    int64_t GetLocationId() const { return m_nLocationId; }
    void SetLocationId(int64_t nId) { m_nLocationId = nId; }

private:
    bool WriteTemporaryFile(const char* pszPath, CStorageLocation& location, bool bFlush, std::string& sTempPath,
                            CApiError& error) const;

    std::string m_sTargetPath;
    int64_t m_nLocationId = 0;
};

// True for the errors of a link file that was read but is malformed (short
// header, bad magic, short data, bad version); false for open and read
// failures and everything else.
bool IsLinkFormatError(const CApiError& error);

}  // namespace extendfs
