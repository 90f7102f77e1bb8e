#include "system/streams/restorespoolfile.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include <string.h>

#include "api/securerandom.h"
#include "ombrixapi/apierror.h"
#include "platform/platformfs.h"
#include "qvlocale/keyerror.h"
#include "system/streams/encfilestream.h"
#include "system/streams/filestream.h"
#include "util/settings.h"

namespace {

constexpr int32_t kBufferErrorType = 0x301;
// Flag words of CQvEncFileStream::Open when a closed buffer's file is reopened.
constexpr unsigned kReopenWriteFlags = 28;
constexpr unsigned kReopenReadFlags = 12;
constexpr uint32_t kCapacityStep = 1024;

int64_t (*g_pfnBufferClock)() = nullptr;

CSecureRandom& BufferKeySource()
{
    static CSecureRandom random;
    return random;
}

}  // namespace

void CRestoreSpoolFile::SetClock(int64_t (*pfnNow)())
{
    g_pfnBufferClock = pfnNow;
}

int64_t CRestoreSpoolFile::Now()
{
    return g_pfnBufferClock != nullptr ? g_pfnBufferClock() : static_cast<int64_t>(std::time(nullptr));
}

CRestoreSpoolFile::CRestoreSpoolFile()
{
    m_bHasKey = BufferKeySource().Generate(m_Key, KEY_LENGTH);
    if (!m_bHasKey)
        explicit_bzero(m_Key, sizeof(m_Key));
    m_nLastAccess = Now();
}

CRestoreSpoolFile::~CRestoreSpoolFile()
{
    std::lock_guard lock(m_Mutex);
    if (m_pStream) {
        CApiError ignored;
        if (m_pStream->IsOpen())
            m_pStream->Close(ignored);
        m_pStream.reset();
    }
    if (!m_sPath.empty()) {
        CApiError ignored;
        platformfs::FileDelete(m_sPath.c_str(), ignored);
    }
    explicit_bzero(m_Key, sizeof(m_Key));
    FreeMemory();
}

void CRestoreSpoolFile::FreeMemory()
{
    if (m_pMemory != nullptr) {
        // Plain file data: not left behind in freed memory.
        explicit_bzero(m_pMemory, m_nCapacity);
        std::free(m_pMemory);
    }
    m_pMemory = nullptr;
    m_nCapacity = 0;
}

bool CRestoreSpoolFile::OpenForWrite(CApiError& error)
{
    std::lock_guard lock(m_Mutex);
    if (m_nState == STATE_READ)
        return false;
    if (m_nState == STATE_CLOSED) {
        if (m_pStream && (!m_pStream->Open(m_sPath.c_str(), kReopenWriteFlags, error) ||
                          !m_pStream->Seek(m_nTotalSize, 0, error))) {
            CApiError ignored;
            if (m_pStream->IsOpen())
                m_pStream->Close(ignored);
            return false;
        }
        m_nState = STATE_WRITE;
        // Without a file the memory holds the whole contents: they stay,
        // and the next bytes go behind them.
        m_nPosition = m_pStream ? 0 : m_nTotalSize;
    }
    ++m_nOpenCount;
    m_nLastAccess = Now();
    return true;
}

bool CRestoreSpoolFile::OpenForRead(CApiError& error)
{
    std::lock_guard lock(m_Mutex);
    if (m_nState == STATE_WRITE)
        return false;
    if (m_nState == STATE_CLOSED) {
        if (m_pStream && !m_pStream->Open(m_sPath.c_str(), kReopenReadFlags, error))
            return false;
        m_nState = STATE_READ;
        m_nPosition = 0;
    }
    ++m_nOpenCount;
    m_nLastAccess = Now();
    return true;
}

bool CRestoreSpoolFile::Close(CApiError& error)
{
    std::lock_guard lock(m_Mutex);
    if (m_nState == STATE_CLOSED)
        return true;
    if (--m_nOpenCount > 0) {
        m_nLastAccess = Now();
        return true;
    }
    m_nOpenCount = 0;
    bool bDone = true;
    if (m_nState == STATE_WRITE) {
        if (m_pStream) {
            bDone = FlushHeld(error);
            if (m_pStream->IsOpen()) {
                CApiError closeError;
                if (!m_pStream->Close(closeError) && bDone) {
                    error = closeError;
                    bDone = false;
                }
            }
            FreeMemory();
        }
    } else if (m_pStream && m_pStream->IsOpen()) {
        bDone = m_pStream->Close(error);
    }
    m_nPosition = 0;
    m_nState = STATE_CLOSED;
    m_nLastAccess = Now();
    return bDone;
}

bool CRestoreSpoolFile::Reserve(uint32_t nWanted, CApiError& error)
{
    if (nWanted <= m_nCapacity)
        return true;
    const uint32_t nCapacity = (nWanted + kCapacityStep - 1) / kCapacityStep * kCapacityStep;
    auto* pGrown = static_cast<unsigned char*>(std::malloc(nCapacity));
    if (pGrown == nullptr) {
        SetKeyError(error, kBufferErrorType, "QVERR_NOT_ENOUGH_MEMORY", static_cast<int64_t>(nWanted));
        return false;
    }
    if (m_nPosition > 0)
        std::memcpy(pGrown, m_pMemory, static_cast<size_t>(m_nPosition));
    FreeMemory();
    m_pMemory = pGrown;
    m_nCapacity = nCapacity;
    return true;
}

bool CRestoreSpoolFile::CreateSpillFile(CApiError& error)
{
    if (!m_bHasKey) {
        SetKeyError(error, kBufferErrorType, "QVERR_NO_RANDOM_DATA");
        return false;
    }
    const std::string sDir = Settings().GetTempDir();
    std::string sPath;
    int fd = -1;
    if (!platformfs::FileTemporary(sDir.c_str(), sPath, fd, error))
        return false;
    auto pStream = std::make_unique<CQvEncFileStream>(m_Key, KEY_LENGTH);
    bool bDone = pStream->Attach(fd, CQvBinaryFileStream::OPEN_READ | CQvBinaryFileStream::OPEN_WRITE, error);
    if (bDone && !pStream->IsEnciphered()) {
        SetKeyError(error, kBufferErrorType, "QVERR_SPOOL_NOT_ENCIPHERED");
        bDone = false;
    }
    if (!bDone) {
        CApiError ignored;
        if (pStream->IsOpen())
            pStream->Close(ignored);
        platformfs::FileDelete(sPath.c_str(), ignored);
        return false;
    }
    m_pStream = std::move(pStream);
    m_sPath = sPath;
    return true;
}

bool CRestoreSpoolFile::FlushHeld(CApiError& error)
{
    if (m_nPosition == 0)
        return true;
    if (!m_pStream->Write(m_pMemory, static_cast<uint32_t>(m_nPosition), error))
        return false;
    m_nPosition = 0;
    return true;
}

int CRestoreSpoolFile::Write(const void* pData, uint32_t nLength, CApiError& error)
{
    std::lock_guard lock(m_Mutex);
    if (m_nState != STATE_WRITE) {
        SetKeyError(error, kBufferErrorType, "QVERR_FILE_NOT_OPEN_WRITE");
        return -1;
    }
    const auto* pIn = static_cast<const unsigned char*>(pData);
    const uint32_t nHeld = static_cast<uint32_t>(m_nPosition);
    if (nLength > 0 &&
        !Reserve(static_cast<uint32_t>(std::min<uint64_t>(uint64_t{nHeld} + nLength, MEMORY_LIMIT)), error))
        return -1;
    // What the contents were before this call's bytes still in memory.
    int64_t nKeptTotal = m_nTotalSize;
    int64_t nKeptHeld = m_nPosition;
    uint32_t nDone = 0;
    while (nDone < nLength) {
        const uint32_t nRoom = MEMORY_LIMIT - static_cast<uint32_t>(m_nPosition);
        const uint32_t nPiece = std::min(nRoom, nLength - nDone);
        std::memcpy(m_pMemory + m_nPosition, pIn + nDone, nPiece);
        m_nPosition += nPiece;
        m_nTotalSize += nPiece;
        nDone += nPiece;
        if (m_nTotalSize >= MEMORY_LIMIT && m_nPosition == MEMORY_LIMIT) {
            if ((!m_pStream && !CreateSpillFile(error)) || !FlushHeld(error)) {
                m_nTotalSize = nKeptTotal;
                m_nPosition = nKeptHeld;
                if (m_pStream) {
                    // Back to the end of what the file held whole.
                    CApiError ignored;
                    m_pStream->Seek(m_nTotalSize - m_nPosition, 0, ignored);
                    m_pStream->Truncate(ignored);
                }
                return -1;
            }
            nKeptTotal = m_nTotalSize;
            nKeptHeld = 0;
        }
    }
    m_nLastAccess = Now();
    return static_cast<int>(nLength);
}

int CRestoreSpoolFile::Read(void* pDestination, uint32_t nLength, CApiError& error, int64_t nOffset)
{
    std::lock_guard lock(m_Mutex);
    if (m_nState != STATE_READ) {
        SetKeyError(error, kBufferErrorType, "QVERR_FILE_NOT_OPEN_READ");
        return -1;
    }
    if (nOffset < 0 || nOffset > m_nTotalSize) {
        SetKeyError(error, kBufferErrorType, "QVERR_INVALID_SEEK_OFFSET", nOffset, 0);
        return -1;
    }
    const uint32_t nWanted = static_cast<uint32_t>(std::min<int64_t>(nLength, m_nTotalSize - nOffset));
    uint32_t nRead = 0;
    if (!m_pStream) {
        if (nWanted != 0)
            std::memcpy(pDestination, m_pMemory + nOffset, nWanted);
        nRead = nWanted;
    } else {
        // Readers share the stream: its own position decides the seek.
        if (m_pStream->GetPosition() != nOffset && !m_pStream->Seek(nOffset, 0, error))
            return -1;
        auto* pOut = static_cast<unsigned char*>(pDestination);
        while (nRead < nWanted) {
            if (!m_pStream->Read(pOut + nRead, nWanted - nRead, error))
                return -1;
            if (m_pStream->GetLastCount() <= 0)
                break;  // the file is shorter than the buffer thinks
            nRead += static_cast<uint32_t>(m_pStream->GetLastCount());
        }
    }
    m_nPosition = nOffset + nRead;
    m_nLastAccess = Now();
    return static_cast<int>(nRead);
}

bool CRestoreSpoolFile::IsExpired() const
{
    std::lock_guard lock(m_Mutex);
    const int64_t nIdle = Now() - m_nLastAccess;
    return nIdle > (m_sPath.empty() ? IDLE_MEMORY_SECONDS : IDLE_SPILLED_SECONDS);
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

int64_t CRestoreSpoolFile::GetLastAccess() const
{
    std::lock_guard lock(m_Mutex);
    return m_nLastAccess;
}

std::string CRestoreSpoolFile::GetSpillPath() const
{
    std::lock_guard lock(m_Mutex);
    return m_sPath;
}
