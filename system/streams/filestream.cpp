/*
 * Wraps one descriptor and its open state around the platform calls, and builds whole-file
 * replacement on top. Open and Attach release the previous descriptor before taking another, and
 * m_bOpen, not the descriptor's value, decides whether an operation may run. Read, Write and
 * ReadLine leave their byte count in m_nLastCount, so a caller must fetch it before the next such
 * call.
 */
#include "system/streams/filestream.h"

#include <unistd.h>

#include <atomic>
#include <string>

#include "ombrixapi/apierror.h"
#include "qvlocale/keyerror.h"
#include "platform/platformfs.h"

namespace {

constexpr int32_t kErrorType = 0x301;

// platformfs open mode of a stream flag word; 0 (refused by FileOpen with
// EINVAL) when neither read, write nor append is asked for.
int OpenMode(unsigned nFlags)
{
    const bool bRead = (nFlags & CQvBinaryFileStream::OPEN_READ) != 0;
    const bool bWrite = (nFlags & CQvBinaryFileStream::OPEN_WRITE) != 0;
    // The combined case is tested first because write alone also truncates, which would destroy
    // the content a read/write caller wants to keep.
    if (bRead && bWrite)
        return platformfs::FileModeRead | platformfs::FileModeWrite;
    if (bRead)
        return platformfs::FileModeRead;
    if (bWrite)
        return platformfs::FileModeWrite | platformfs::FileModeTruncate;
    if (nFlags & CQvBinaryFileStream::OPEN_APPEND)
        return platformfs::FileModeAppend;
    return 0;
}

void SetClosedError(CApiError& err)
{
    SetKeyError(err, kErrorType, "QVERR_FILE_ALREADY_CLOSED");
}

}  // namespace

CQvBinaryFileStream::~CQvBinaryFileStream()
{
    CApiError ignored;
    Close(ignored);
}

bool CQvBinaryFileStream::Open(const char* pszPath, unsigned nFlags, CApiError& err)
{
    // The result is ignored on purpose: the old descriptor is given up either way, and only the
    // new open decides success.
    Close(err);
    if (!platformfs::FileOpen(pszPath, OpenMode(nFlags), m_nFd, err)) {
        m_nFd = -1;
        return false;
    }
    m_bOpen = true;
    return true;
}

bool CQvBinaryFileStream::Attach(int fd, unsigned /*nFlags*/, CApiError& err)
{
    Close(err);
    m_nFd = fd;
    m_bOpen = true;
    return true;
}

bool CQvBinaryFileStream::Close(CApiError& err)
{
    if (!m_bOpen)
        return true;
    // Closed from now on, whatever close says: the descriptor is gone either way.
    m_bOpen = false;
    const bool bOk = platformfs::FileClose(m_nFd, err);
    m_nFd = -1;
    return bOk;
}

bool CQvBinaryFileStream::Read(void* pBuffer, uint32_t nSize, CApiError& err)
{
    // Set before any check, so every failing path leaves -1 and an earlier count cannot be
    // mistaken for this call's.
    m_nLastCount = -1;
    if (!m_bOpen) {
        SetClosedError(err);
        return false;
    }
    unsigned nRead = 0;
    if (!platformfs::FileRead(m_nFd, pBuffer, nSize, nRead, err))
        return false;
    m_nLastCount = static_cast<int32_t>(nRead);
    return true;
}

bool CQvBinaryFileStream::Write(const void* pData, uint32_t nLength, CApiError& err)
{
    m_nLastCount = -1;
    if (!m_bOpen) {
        SetClosedError(err);
        return false;
    }
    if (!platformfs::FileWrite(m_nFd, pData, nLength, err))
        return false;
    m_nLastCount = static_cast<int32_t>(nLength);
    return true;
}

bool CQvBinaryFileStream::Seek(int64_t nOffset, int nWhence, CApiError& err)
{
    if (!m_bOpen) {
        SetClosedError(err);
        return false;
    }
    static constexpr platformfs::_tag_seek_type kTypes[] = {
        platformfs::SeekFromStart, platformfs::SeekFromCurrent, platformfs::SeekFromEnd};
    // Must precede the table lookup below, as nWhence is used directly as its index.
    if (nWhence < 0 || nWhence > 2) {
        SetKeyError(err, kErrorType, "QVERR_INVALID_SEEK_OFFSET", nOffset, nWhence);
        return false;
    }
    return platformfs::FileSeek(m_nFd, nOffset, kTypes[nWhence], err);
}

int64_t CQvBinaryFileStream::GetPosition(CApiError& err)
{
    if (!m_bOpen) {
        SetClosedError(err);
        return -1;
    }
    long long nPosition = 0;
    if (!platformfs::FileTell(m_nFd, nPosition, err))
        return -1;
    return nPosition;
}

int64_t CQvBinaryFileStream::GetSize()
{
    if (!m_bOpen)
        return -1;
    CApiError ignored;
    long long nSize = 0;
    if (!platformfs::FileSize(m_nFd, nSize, ignored))
        return -1;
    return nSize;
}

bool CQvBinaryFileStream::Truncate(CApiError& err)
{
    // Also serves as the open check: on a closed stream GetPosition sets the error and returns -1.
    const int64_t nPosition = GetPosition(err);
    if (nPosition < 0)
        return false;
    return platformfs::FileTruncate(m_nFd, nPosition, err);
}

bool CQvBinaryFileStream::Flush(CApiError& err)
{
    if (!m_bOpen) {
        SetClosedError(err);
        return false;
    }
    if (!platformfs::FileFlushBuffers(m_nFd)) {
        err.SetSystemError();
        return false;
    }
    return true;
}

void CQvBinaryFileStream::ReadLine(char* pszBuffer, unsigned nSize)
{
    // Without room for the ending zero there is nothing the buffer can take.
    if (pszBuffer == nullptr || nSize == 0) {
        m_nLastCount = 0;
        return;
    }
    pszBuffer[0] = '\0';
    unsigned nLength = 0;
    if (m_bOpen) {
        CApiError ignored;
        // Tested before reading, so a character that does not fit is never consumed: with nSize 4,
        // "abcdef" gives "abc" and the next call continues at "d".
        while (nLength + 1 < nSize) {
            char c = 0;
            unsigned nRead = 0;
            if (!platformfs::FileRead(m_nFd, &c, 1, nRead, ignored) || nRead == 0)
                break;
            if (c == '\r' || c == '\n') {
                // For "ab\r\ncd" the first call ends at CR and the next skips the leftover LF
                // before returning "cd". Empty lines are skipped the same way, so a length of 0
                // does not stand for a blank line.
                if (nLength == 0)
                    continue;
                break;
            }
            pszBuffer[nLength++] = c;
        }
    }
    pszBuffer[nLength] = '\0';
    m_nLastCount = static_cast<int32_t>(nLength);
}

bool CQvBinaryFileStream::DeleteFile(const char* pszPath, CApiError& err)
{
    // Opening with write alone truncates an existing file, and the path is deleted afterwards, so
    // it must not name a file worth keeping.
    if (!Open(pszPath, OPEN_WRITE, err))
        return false;
    if (!Close(err)) {
        // The test file is removed all the same; the close error is the one reported.
        CApiError ignored;
        platformfs::FileDelete(pszPath, ignored);
        return false;
    }
    return platformfs::FileDelete(pszPath, err);
}

bool WriteFileReplacing(const char* pszPath, const void* pData, uint32_t nLength, CApiError& err)
{
    static std::atomic<unsigned> s_nNext{0};
    const std::string sPath = pszPath;
    // For "/d/a" in process 42 the first name is "/d/a.42.0.tmp". The process id separates
    // processes and the atomic counter separates threads; staying in the same directory keeps the
    // rename within one directory.
    const std::string sTemporary =
        sPath + "." + std::to_string(static_cast<long>(getpid())) + "." + std::to_string(s_nNext++) + ".tmp";
    CQvBinaryFileStream stream;
    if (!stream.Open(sTemporary.c_str(), CQvBinaryFileStream::OPEN_WRITE, err))
        return false;
    // Flushing before the rename puts the data on disk before the final name refers to it.
    bool bDone = stream.Write(pData, nLength, err) && stream.Flush(err);
    // Closes even after a failed write, and a close error also prevents the rename, since it can
    // be the first report of lost data.
    if (!stream.Close(err))
        bDone = false;
    if (bDone)
        bDone = platformfs::FileRename(pszPath, sTemporary.c_str(), err);
    // Covers a failed write, flush, close or rename; the separate error object keeps a failing
    // delete from disturbing the reason already in err.
    if (!bDone) {
        CApiError ignored;
        platformfs::FileDelete(sTemporary.c_str(), ignored);
    }
    return bDone;
}
