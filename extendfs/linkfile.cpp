#include "extendfs/linkfile.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <new>
#include <vector>

#include "extendfs/extfserror.h"
#include "extendfs/storagelocation.h"
#include "platform/platformfs.h"
#include "system/streams/filestream.h"

namespace extendfs {

namespace {

constexpr char kMagic[4] = {'L', 'I', 'N', 'K'};

void PutLittle32(std::vector<char>& bytes, uint32_t n)
{
    for (int i = 0; i < 4; ++i)
        bytes.push_back(static_cast<char>((n >> (8 * i)) & 0xFF));
}

uint32_t GetLittle32(const char* p)
{
    uint32_t n = 0;
    for (int i = 3; i >= 0; --i)
        n = (n << 8) | static_cast<uint8_t>(p[i]);
    return n;
}

// Keeps an error the platform already set, else sets the key; then the path.
void FailWith(CApiError& error, const char* pszKey, const char* pszPath)
{
    if (error.m_nNumber == 0)
        SetExtError(error, pszKey);
    AddPathText(error, pszPath);
}

// A 2048-byte buffer, or the memory error.
bool TakeBuffer(std::vector<char>& buffer, const char* pszPath, CApiError& error)
{
    try {
        buffer.assign(CLinkFile::kReadBufferSize, '\0');
    } catch (const std::bad_alloc&) {
        SetExtError(error, "QVERR_NOT_ENOUGH_MEMORY", static_cast<int64_t>(CLinkFile::kReadBufferSize));
        AddPathText(error, pszPath);
        return false;
    }
    return true;
}

// The bytes of the link file at pszPath beyond its first nFrom bytes: a
// rewrite keeps them, as a rewrite from offset 0 without cutting the file
// would.  Nothing when there is no file there or it is no longer than
// nFrom; a file beyond kLongestKeptLink bytes is no link any reader takes
// whole, and its rest is not kept.  False with the platform's error when an
// existing file cannot be read.
constexpr int64_t kLongestKeptLink = 65536;

bool ReadOldTail(const char* pszPath, size_t nFrom, std::vector<char>& tail, CApiError& error)
{
    tail.clear();
    // Only a regular file's bytes are kept: what a symbolic link leads to is
    // none of the link's.
    struct stat st;
    if (lstat(pszPath, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size <= static_cast<off_t>(nFrom) ||
        st.st_size > kLongestKeptLink)
        return true;
    CQvBinaryFileStream stream;
    if (!stream.Open(pszPath, CQvBinaryFileStream::OPEN_READ, error))
        return false;
    std::vector<char> old(static_cast<size_t>(st.st_size));
    const bool bRead = stream.Read(old.data(), static_cast<uint32_t>(old.size()), error);
    const int nCount = stream.GetLastCount();
    CApiError closeError;
    stream.Close(closeError);
    if (!bRead)
        return false;
    if (nCount > 0 && static_cast<size_t>(nCount) > nFrom)
        tail.assign(old.begin() + static_cast<std::ptrdiff_t>(nFrom), old.begin() + nCount);
    return true;
}

}  // namespace

void CLinkFile::SetTargetPath(const std::string& sPath)
{
    m_sTargetPath = sPath;
    platformfs::AddLastSlash(m_sTargetPath);
}

bool CLinkFile::Read(const char* pszPath, CApiError& error)
{
    CQvBinaryFileStream stream;
    if (!stream.Open(pszPath, CQvBinaryFileStream::OPEN_READ, error)) {
        FailWith(error, "QVERR_FAILED_OPEN_LINK_FILE", pszPath);
        return false;
    }
    std::vector<char> buffer;
    if (!TakeBuffer(buffer, pszPath, error))
        return false;
    const bool bRead = stream.Read(buffer.data(), static_cast<uint32_t>(buffer.size()), error);
    const int nCount = stream.GetLastCount();
    CApiError closeError;
    stream.Close(closeError);
    if (!bRead) {
        FailWith(error, "QVERR_FAILED_READ_LINK_FILE", pszPath);
        return false;
    }

    const char* pszFormatError = nullptr;
    const size_t nRead = nCount > 0 ? static_cast<size_t>(nCount) : 0;
    size_t nNul = 0;
    if (nRead <= kFixedSize) {
        pszFormatError = "QVERR_SHORT_LINK_DATA_READ";
    } else if (memcmp(buffer.data(), kMagic, sizeof(kMagic)) != 0) {
        pszFormatError = "QVERR_INVALID_LINK_HEADER";
    } else if (static_cast<int32_t>(GetLittle32(buffer.data() + 4)) != kVersion) {
        pszFormatError = "QVERR_INVALID_LINK_VERSION";
    } else {
        // The path's NUL and the four id bytes must lie within what was read.
        const void* pNul = memchr(buffer.data() + 8, '\0', nRead - 8);
        nNul = pNul ? static_cast<size_t>(static_cast<const char*>(pNul) - buffer.data()) : 0;
        if (!pNul || nNul + 1 + 4 > nRead)
            pszFormatError = "QVERR_SHORT_LINK_DATA_READ";
    }
    if (pszFormatError) {
        SetExtError(error, pszFormatError);
        AddPathText(error, pszPath);
        return false;
    }
    SetTargetPath(std::string(buffer.data() + 8, nNul - 8));
    m_nLocationId = static_cast<int32_t>(GetLittle32(buffer.data() + nNul + 1));
    return true;
}

bool CLinkFile::Write(const char* pszPath, CStorageLocation& location, CApiError& error, bool bFlush)
{
    std::string sTempPath;
    if (!WriteTemporaryFile(pszPath, location, bFlush, sTempPath, error))
        return false;
    return Publish(sTempPath, pszPath, location, error);
}

bool CLinkFile::WriteTemporary(const char* pszPath, CStorageLocation& location, std::string& sTempPath,
                               CApiError& error) const
{
    return WriteTemporaryFile(pszPath, location, false, sTempPath, error);
}

bool CLinkFile::WriteTemporaryFile(const char* pszPath, CStorageLocation& location, bool bFlush,
                                   std::string& sTempPath, CApiError& error) const
{
    if (m_sTargetPath.size() > kMaxTargetPath) {
        SetExtError(error, "RODOZIRIZ_FNAME_TOOLONG_ERR");
        AddPathText(error, pszPath);
        return false;
    }
    std::vector<char> bytes;
    if (!TakeBuffer(bytes, pszPath, error))
        return false;
    bytes.clear();
    bytes.insert(bytes.end(), kMagic, kMagic + sizeof(kMagic));
    PutLittle32(bytes, static_cast<uint32_t>(kVersion));
    bytes.insert(bytes.end(), m_sTargetPath.begin(), m_sTargetPath.end());
    bytes.push_back('\0');
    PutLittle32(bytes, static_cast<uint32_t>(m_nLocationId & 0xFFFFFFFF));
    std::vector<char> tail;
    if (!ReadOldTail(pszPath, bytes.size(), tail, error)) {
        FailWith(error, "QVERR_FAILED_READ_LINK_FILE", pszPath);
        return false;
    }
    bytes.insert(bytes.end(), tail.begin(), tail.end());

    // The whole link goes to a temporary file of the location first and is
    // renamed over the old one, so a reader sees the old link or the new
    // one, never a mixture; the old one's bytes beyond the record stay
    // behind it, as an overwrite from offset 0 would leave them.
    std::string sTmpDir = location.GetTmpPath();
    platformfs::MakeSureDirExists(sTmpDir.c_str(), nullptr, nullptr);
    platformfs::RemoveLastSlash(sTmpDir);
    int fd = -1;
    if (!platformfs::FileTemporary(sTmpDir.c_str(), sTempPath, fd, error)) {
        AddPathText(error, pszPath);
        return false;
    }
    bool bOk = platformfs::FileWrite(fd, bytes.data(), static_cast<unsigned>(bytes.size()), error);
    if (bOk && bFlush && !platformfs::FileFlushBuffers(fd)) {
        SetSystemErrorNumber(error, errno, sTempPath.c_str());
        bOk = false;
    }
    CApiError closeError;
    if (!platformfs::FileClose(fd, closeError) && bOk) {
        error = closeError;
        bOk = false;
    }
    if (!bOk) {
        FailWith(error, "QVERR_FAILED_WRITE_LINK_FILE", pszPath);
        CApiError ignored;
        platformfs::FileDelete(sTempPath.c_str(), ignored);
        return false;
    }
    return true;
}

bool CLinkFile::Publish(const std::string& sTempPath, const char* pszPath, CStorageLocation& location,
                        CApiError& error) const
{
    int64_t nOldSize = -1;
    platformfs::_tag_stat_struct st;
    CApiError ignored;
    if (platformfs::FileStat(pszPath, st, ignored))
        nOldSize = st.size;
    if (!platformfs::FileRename(pszPath, sTempPath.c_str(), error)) {
        FailWith(error, "QVERR_FAILED_WRITE_LINK_FILE", pszPath);
        platformfs::FileDelete(sTempPath.c_str(), ignored);
        return false;
    }
    // The new file holds the record and whatever the old one held beyond
    // it: it grows by what the record adds, and never shrinks.
    int64_t nWritten = static_cast<int64_t>(kFixedSize + m_sTargetPath.size());
    if (platformfs::FileStat(pszPath, st, ignored))
        nWritten = st.size;
    if (nOldSize <= 0)
        location.UpdateData(nWritten, 1);
    else if (nWritten != nOldSize)
        location.UpdateData(nWritten - nOldSize, 0);
    return true;
}

bool IsLinkFormatError(const CApiError& error)
{
    static const char* const kFormatKeys[] = {"QVERR_SHORT_LINK_HEADER", "QVERR_INVALID_LINK_HEADER",
                                              "QVERR_SHORT_LINK_DATA_READ",
                                              "QVERR_INVALID_LINK_VERSION"};
    if (error.m_nNumber == 0)
        return false;
    for (const char* pszKey : kFormatKeys)
        if (KeyNumber(pszKey) == error.m_nNumber)
            return true;
    return false;
}

}  // namespace extendfs
