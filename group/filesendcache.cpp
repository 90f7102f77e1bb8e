/*
 * Cuts a file into blocks of fixed size, signs each with a running digest and sends those the
 * receiver does not yet hold. BeginFile sets up the header template, AddData fills its buffer and
 * calls Flush for each full block, and the remainder waits for a closing Flush with
 * kGrpFileDataLast. Flush hands a copy of the template to SendFileData, where the subclasses
 * differ: one posts to a group connection, the other may first hold the calling thread.
 * SendFileData owns the message it is given.
 */
#include "group/filesendcache.h"

#include <algorithm>
#include <atomic>
#include <cstring>

#include "api/apimanager.h"
#include "group/groupconnection.h"
#include "ombrixapi/apierror.h"
#include "qvlocale/keyerror.h"

namespace {
constexpr int32_t kSendCacheErrorType = 0x301;
constexpr uint32_t kBlockBytes = static_cast<uint32_t>(kGrpFileDataMax);
// One limit of two minutes for all healing caches of the process, atomic because it is read and
// set without a lock.
std::atomic<int64_t> g_nHealingHoldMs{120000};
}  // namespace

CFileSendCache::CFileSendCache() : m_pTemplate(std::make_unique<GrpFileData_Request_Msg>())
{
    // BeginFile restarts the digest only after use, so the first file relies on this start.
    Md5ContextStart(m_Digest);
}

CFileSendCache::~CFileSendCache() = default;

// Drops whatever an unfinished earlier file left in the buffer and starts the block numbers at 0
// again. A negative nResumeBlocks counts as 0, meaning no resume.
void CFileSendCache::BeginFile(int64_t nAppId, int64_t nDirId, int64_t nFileId, int64_t nGenId, int64_t nFileType,
                               int64_t nResumeBlocks, const unsigned char* pResumeSignature)
{
    GrpFileDataReq& header = m_pTemplate->m_Header;
    header.m_nAppId = nAppId;
    header.m_nDirId = nDirId;
    header.m_nFileId = nFileId;
    header.m_nGenId = nGenId;
    header.m_nFileType = nFileType;
    header.m_nDataFlags = 0;
    std::memset(header.m_Signature, 0, sizeof(header.m_Signature));
    header.m_nSeqId = 0;
    header.m_nDataLength = 0;
    m_nBuffered = 0;
    m_nBytesTaken = 0;
    m_nBytesSkipped = 0;
    m_nResumeBlocks = std::max<int64_t>(nResumeBlocks, 0);
    if (pResumeSignature != nullptr && m_nResumeBlocks > 0)
        std::memcpy(m_ResumeSignature, pResumeSignature, sizeof(m_ResumeSignature));
    else
        std::memset(m_ResumeSignature, 0, sizeof(m_ResumeSignature));
    if (m_bDigestUsed) {
        Md5ContextStart(m_Digest);
        m_bDigestUsed = false;
    }
}

const GrpFileDataReq& CFileSendCache::Template() const
{
    return m_pTemplate->m_Header;
}

// With 10 bytes of room left and 25 coming in, 10 complete the block, it is flushed, and 15 stay
// buffered. A file that is an exact multiple of the block size leaves the buffer empty, so its
// closing Flush carries no data.
bool CFileSendCache::AddData(const void* pData, uint32_t nLength, CApiError& error)
{
    const auto* pBytes = static_cast<const char*>(pData);
    GrpFileDataReq& header = m_pTemplate->m_Header;
    while (nLength > 0) {
        // Without this check the unsigned subtraction below would wrap and the copy would run past
        // the buffer.
        if (m_nBuffered > kBlockBytes) {
            SetKeyError(error, kSendCacheErrorType, "QVERR_GROUP_REPLICATE_TOO_MUCH_DATA",
                        static_cast<int64_t>(m_nBuffered));
            return false;
        }
        const uint32_t nTake = std::min(nLength, kBlockBytes - m_nBuffered);
        std::memcpy(header.m_Data + m_nBuffered, pBytes, nTake);
        m_nBuffered += nTake;
        m_nBytesTaken += nTake;
        pBytes += nTake;
        nLength -= nTake;
        if (m_nBuffered == kBlockBytes && !Flush(kGrpFileDataBlock, error))
            return false;
    }
    return true;
}

bool CFileSendCache::Flush(int nOperation, CApiError& error)
{
    GrpFileDataReq& header = m_pTemplate->m_Header;
    // With no file id there is nothing to send: the bytes are dropped and the call succeeds.
    if (header.m_nFileId == 0) {
        m_nBuffered = 0;
        return true;
    }
    header.m_nDataFlags = 0;
    bool bSend = true;
    if (m_nResumeBlocks > 0) {
        // Blocks count from 0. With three blocks to resume, 0 to 2 are digested but not sent,
        // block 3 is checked and flagged as resumed, and later ones go out normally.
        if (header.m_nSeqId < m_nResumeBlocks) {
            bSend = false;
            // The file ends inside the blocks the receiver claims to hold:
            // its partial copy is not of this file.
            if (nOperation == kGrpFileDataLast) {
                SetKeyError(error, kSendCacheErrorType, "QVERR_GROUP_REPLICATE_MISMATCH_SIGNATURE");
                m_nBuffered = 0;
                return false;
            }
        } else if (header.m_nSeqId == m_nResumeBlocks) {
            // The header still carries the signature of the previous block, the digest of
            // everything the receiver claims to hold. The comparison must therefore come before
            // the signature is renewed below.
            if (std::memcmp(header.m_Signature, m_ResumeSignature, sizeof(m_ResumeSignature)) != 0) {
                SetKeyError(error, kSendCacheErrorType, "QVERR_GROUP_REPLICATE_MISMATCH_SIGNATURE");
                m_nBuffered = 0;
                return false;
            }
            header.m_nDataFlags = kGrpFileDataResumed;
        }
    }
    // Skipped blocks are digested too, so every signature covers the file from its first byte.
    Md5ContextAdd(m_Digest, header.m_Data, m_nBuffered);
    m_bDigestUsed = true;
    // Finishing ends a digest, so it is done on a copy and the running one can take the next
    // block.
    Md5Context copy = m_Digest;
    Md5ContextFinish(reinterpret_cast<unsigned char*>(header.m_Signature), copy);
    header.m_nDataLength = static_cast<int32_t>(m_nBuffered);
    if (bSend) {
        // The template is reused for the next block, so the message needs its own copy.
        auto* pMessage = new GrpFileData_Request_Msg();
        pMessage->m_Header = header;
        SendFileData(pMessage, nOperation);
    } else {
        m_nBytesSkipped += m_nBuffered;
    }
    ++header.m_nSeqId;
    m_nBuffered = 0;
    return true;
}

CFileSendCacheReplic::CFileSendCacheReplic(std::shared_ptr<CGroupConnection> pConnection)
    : m_pConnection(std::move(pConnection))
{}

CFileSendCacheReplic::~CFileSendCacheReplic() = default;

void CFileSendCacheReplic::SendFileData(GrpFileData_Request_Msg* pMessage, int nOperation)
{
    if (m_pConnection)
        m_pConnection->PostWhenReady(pMessage, nOperation);
    else
        delete pMessage;
}

CFileSendCacheHealing::CFileSendCacheHealing(std::shared_ptr<Api_Manager> pLink) : m_pLink(std::move(pLink)) {}

CFileSendCacheHealing::~CFileSendCacheHealing() = default;

void CFileSendCacheHealing::SetSendState(int nValue)
{
    {
        std::lock_guard<std::mutex> lock(m_StateLock);
        m_nSendState = nValue != 0 ? 1 : 0;
    }
    // Notified after the lock is released, so a woken sender does not run straight into it.
    m_SendCondition.notify_all();
}

int CFileSendCacheHealing::SendState()
{
    std::lock_guard<std::mutex> lock(m_StateLock);
    return m_nSendState;
}

bool CFileSendCacheHealing::IsConnected() const
{
    return m_pLink && m_pLink->IsConnected();
}

void CFileSendCacheHealing::SetHoldLimit(std::chrono::milliseconds limit)
{
    // A hold already under way keeps the end it computed at its start.
    g_nHealingHoldMs.store(limit.count());
}

std::chrono::milliseconds CFileSendCacheHealing::HoldLimit()
{
    return std::chrono::milliseconds(g_nHealingHoldMs.load());
}

// Blocks while the state is 0 and the link is up, at most for the hold limit, and then sends even
// if the state is still 0.
void CFileSendCacheHealing::SendFileData(GrpFileData_Request_Msg* pMessage, int nOperation)
{
    {
        std::unique_lock<std::mutex> lock(m_StateLock);
        if (m_nSendState == 0 && IsConnected()) {
            // One hold, measured on the group links' hold clock: the wait
            // wakes at least every slice to read it, and at once when the
            // partner goes on (FileQueue 1) or the sender lets go (Release).
            constexpr std::chrono::milliseconds kSlice(100);
            // Computed once, so repeated wake-ups cannot stretch the hold.
            const auto tEnd = CGroupConnection::HoldClock()() + HoldLimit();
            while (m_nSendState == 0 && IsConnected()) {
                const auto tNow = CGroupConnection::HoldClock()();
                if (tNow >= tEnd)
                    break;
                const auto remaining = std::chrono::duration_cast<std::chrono::milliseconds>(tEnd - tNow);
                // The remainder is cut to whole milliseconds, so 0.4 ms would become a wait of
                // zero and the loop would spin; the added millisecond prevents that. With 250 ms
                // left the slice of 100 applies.
                m_SendCondition.wait_for(lock, std::min(remaining + std::chrono::milliseconds(1), kSlice));
            }
        }
    }
    // Asked again because the link may have dropped during the hold. The state lock is already
    // released, so posting does not block SetSendState.
    if (IsConnected())
        m_pLink->PostRequest(pMessage, nOperation, 0);
    else
        delete pMessage;
}
