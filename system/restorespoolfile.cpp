/*
 * Collects one restored file's bytes in m_Buffer and, once they outgrow MEMORY_LIMIT, in an
 * enciphered temporary file, then serves them back from a given offset. A filler calls
 * OpenForWrite and Write; the spool must go through Close before OpenForRead lets Read in. Spill
 * is one-way: once m_pStream is set, writes and reads go to the file. Write already holds m_Mutex
 * when it calls Spill, which must therefore not lock it again.
 */
#include "system/restorespoolfile.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "api/securerandom.h"
#include "ombrixapi/apierror.h"
#include "platform/platformfs.h"
#include "qvlocale/keyerror.h"
#include "system/encfilestream.h"
#include "system/filestream.h"
#include "util/settings.h"

namespace {

constexpr int32_t kSpoolErrorType = 0x301;
// Flag words of CQvEncFileStream::Open when a closed spool is reopened.
constexpr unsigned kSpoolWriteFlags = 28;
constexpr unsigned kSpoolReadFlags = 12;

int64_t (*g_pfnSpoolClock)() = nullptr;

// One source shared by the spools, built when the first of them draws its key.
CSecureRandom& SpoolKeySource()
{
    static CSecureRandom random;
    return random;
}

}  // namespace

void CRestoreSpoolFile::SetClock(int64_t (*pfnNow)())
{
    g_pfnSpoolClock = pfnNow;
}

int64_t CRestoreSpoolFile::Now()
{
    return g_pfnSpoolClock != nullptr ? g_pfnSpoolClock() : static_cast<int64_t>(std::time(nullptr));
}

CRestoreSpoolFile::CRestoreSpoolFile()
{
    // A failed draw is only remembered here; Spill turns it into an error if the bytes outgrow
    // memory.
    m_bHasKey = SpoolKeySource().Generate(m_Key, KEY_LENGTH);
    if (!m_bHasKey)
        std::memset(m_Key, 0, sizeof(m_Key));
}

CRestoreSpoolFile::~CRestoreSpoolFile()
{
    std::lock_guard lock(m_Mutex);
    if (m_pStream) {
        CApiError ignored;
        m_pStream->Close(ignored);
        platformfs::FileDelete(m_sPath.c_str(), ignored);
        m_pStream.reset();
    }
    std::memset(m_Key, 0, sizeof(m_Key));
}

bool CRestoreSpoolFile::OpenForWrite(CApiError& error)
{
    std::lock_guard lock(m_Mutex);
    if (m_nState == STATE_READ)
        return false;
    // A spool already open for writing skips the reopening: a further open only raises the count
    // and the last-use time.
    if (m_nState == STATE_CLOSED) {
        if (m_pStream && (!m_pStream->Open(m_sPath.c_str(), kSpoolWriteFlags, error) ||
                          !m_pStream->Seek(m_nTotalSize, 0, error)))
            return false;
        m_nState = STATE_WRITE;
        // Only the reported position restarts. Write appends without looking at it and sets it to
        // the new total.
        m_nPosition = 0;
    }
    ++m_nOpenCount;
    m_nLastUse = Now();
    return true;
}

bool CRestoreSpoolFile::OpenForRead(CApiError& error)
{
    std::lock_guard lock(m_Mutex);
    if (m_nState == STATE_WRITE)
        return false;
    if (m_nState == STATE_CLOSED) {
        if (m_pStream && !m_pStream->Open(m_sPath.c_str(), kSpoolReadFlags, error))
            return false;
        m_nState = STATE_READ;
        m_nPosition = 0;
    }
    ++m_nOpenCount;
    m_nLastUse = Now();
    return true;
}

void CRestoreSpoolFile::Close()
{
    std::lock_guard lock(m_Mutex);
    if (m_pStream && m_pStream->IsOpen()) {
        CApiError ignored;
        m_pStream->Close(ignored);
    }
    // One Close ends all opens: the count is set to 0, not lowered by one, so after three opens a
    // single call closes the spool.
    m_nState = STATE_CLOSED;
    m_nOpenCount = 0;
}

bool CRestoreSpoolFile::Write(const void* pData, uint32_t nLength, CApiError& error)
{
    std::lock_guard lock(m_Mutex);
    if (m_nState != STATE_WRITE) {
        SetKeyError(error, kSpoolErrorType, "QVERR_FILE_NOT_OPEN_WRITE");
        return false;
    }
    if (nLength == 0)
        return true;
    // The limit itself still fits in memory: 1,048,000 bytes plus 576 make exactly 1,048,576 and
    // stay, while one byte more spills first. Once a stream exists the size no longer matters.
    if (!m_pStream && static_cast<uint64_t>(m_nTotalSize) + nLength > MEMORY_LIMIT && !Spill(error))
        return false;
    if (m_pStream) {
        if (!m_pStream->Write(pData, nLength, error)) {
            // Back to the end of what was written whole.
            CApiError ignored;
            // m_nTotalSize has not advanced yet, so it still marks the end of the last whole
            // write. The clean-up has its own error object, which leaves the caller the error of
            // the failed write.
            m_pStream->Seek(m_nTotalSize, 0, ignored);
            m_pStream->Truncate(ignored);
            return false;
        }
    } else if (!m_Buffer.Append(pData, nLength, &error)) {
        return false;
    }
    m_nTotalSize += nLength;
    m_nPosition = m_nTotalSize;
    m_nLastUse = Now();
    return true;
}

bool CRestoreSpoolFile::Spill(CApiError& error)
{
    // Checked before the temporary file is created, so this refusal leaves nothing to remove.
    if (!m_bHasKey) {
        SetKeyError(error, kSpoolErrorType, "QVERR_NO_RANDOM_DATA");
        return false;
    }
    const std::string sDir = Settings().GetTempDir();
    std::string sPath;
    int fd = -1;
    if (!platformfs::FileTemporary(sDir.c_str(), sPath, fd, error))
        return false;
    auto pStream = std::make_unique<CQvEncFileStream>(m_Key, KEY_LENGTH);
    bool bDone = pStream->Attach(fd, CQvBinaryFileStream::OPEN_READ | CQvBinaryFileStream::OPEN_WRITE, error);
    // Must come before the first Write to the stream: otherwise buffered bytes could reach the
    // disk in the clear.
    if (bDone && !pStream->IsEnciphered()) {
        SetKeyError(error, kSpoolErrorType, "QVERR_SPOOL_NOT_ENCIPHERED");
        bDone = false;
    }
    if (bDone && m_Buffer.m_nUsedLength != 0)
        bDone = pStream->Write(m_Buffer.m_pData, m_Buffer.m_nUsedLength, error);
    // The members are untouched so far. Dropping the new file leaves the spool in memory with its
    // bytes intact, and a later Write can try again.
    if (!bDone) {
        CApiError ignored;
        pStream->Close(ignored);
        platformfs::FileDelete(sPath.c_str(), ignored);
        return false;
    }
    // From here on the stream is the spool's storage; this is done only when the file holds all
    // buffered bytes.
    m_pStream = std::move(pStream);
    m_sPath = sPath;
    // The file holds the bytes now; the memory goes.
    std::free(m_Buffer.m_pData);
    // The fields are reset together with the free, so that the buffer neither uses nor frees the
    // old block again.
    m_Buffer.m_pData = nullptr;
    m_Buffer.m_nCapacity = 0;
    m_Buffer.m_nRequestedSize = 0;
    m_Buffer.m_nUsedLength = 0;
    return true;
}

bool CRestoreSpoolFile::Read(int64_t nOffset, void* pBuffer, uint32_t nSize, uint32_t& nRead,
                             CApiError& error)
{
    std::lock_guard lock(m_Mutex);
    nRead = 0;
    if (m_nState != STATE_READ) {
        SetKeyError(error, kSpoolErrorType, "QVERR_FILE_NOT_OPEN_READ");
        return false;
    }
    if (nOffset < 0 || nOffset > m_nTotalSize) {
        SetKeyError(error, kSpoolErrorType, "QVERR_INVALID_SEEK_OFFSET", nOffset, 0);
        return false;
    }
    // Cuts the request at the end of the data: with a total of 1000, offset 900 and size 4096 give
    // 100. An offset equal to the total gives 0 and succeeds. The result is at most nSize, so the
    // cast loses nothing.
    const uint32_t nWanted =
        static_cast<uint32_t>(std::min<int64_t>(nSize, m_nTotalSize - nOffset));
    if (!m_pStream) {
        if (nWanted != 0)
            std::memcpy(pBuffer, m_Buffer.m_pData + nOffset, nWanted);
        nRead = nWanted;
    } else {
        // Reads that follow one another find the stream already in place and need no seek.
        if (m_pStream->GetPosition() != nOffset && !m_pStream->Seek(nOffset, 0, error))
            return false;
        auto* pOut = static_cast<unsigned char*>(pBuffer);
        // One stream read may give fewer bytes than asked for, so it repeats until nWanted is
        // reached. If a later read fails, nRead keeps the bytes got so far and the position does
        // not move.
        while (nRead < nWanted) {
            if (!m_pStream->Read(pOut + nRead, nWanted - nRead, error))
                return false;
            if (m_pStream->GetLastCount() <= 0)
                break;  // the file is shorter than the spool thinks
            nRead += static_cast<uint32_t>(m_pStream->GetLastCount());
        }
    }
    m_nPosition = nOffset + nRead;
    m_nLastUse = Now();
    return true;
}

int64_t CRestoreSpoolFile::GetTotalSize() const
{
    std::lock_guard lock(m_Mutex);
    return m_nTotalSize;
}

int64_t CRestoreSpoolFile::GetPosition() const
{
    std::lock_guard lock(m_Mutex);
    return m_nPosition;
}

int32_t CRestoreSpoolFile::GetState() const
{
    std::lock_guard lock(m_Mutex);
    return m_nState;
}

int32_t CRestoreSpoolFile::GetOpenCount() const
{
    std::lock_guard lock(m_Mutex);
    return m_nOpenCount;
}

// Time of the last successful open, read or non-empty write; Close does not change it, and it is 0
// before the first open.
int64_t CRestoreSpoolFile::GetLastUse() const
{
    std::lock_guard lock(m_Mutex);
    return m_nLastUse;
}

std::string CRestoreSpoolFile::GetSpoolPath() const
{
    std::lock_guard lock(m_Mutex);
    return m_sPath;
}
