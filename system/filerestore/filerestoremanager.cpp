/*
 * Keeps a map of restore requests and moves each from queued through preparing to ready or failed.
 * AddRequest both inserts and polls, and may start a thread in ProcessThread, which takes a queued
 * entry, runs Prepare on it with the mutex released and then publishes the outcome. The download
 * calls reach a buffer through ReadyRequest, so they act on finished contents only. Requests are
 * shared pointers, so ExpireRequests and Stop can take one out of the map while a worker or reader
 * still uses it. After Stop, new keys are refused until ClearStop.
 */
#include "system/filerestore/filerestoremanager.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <exception>
#include <vector>

#include <string.h>

#include "platform/threadstart.h"
#include "qvlocale/keyerror.h"
#include "system/filerestore/downloadprepare.h"
#include "system/filerestore/keycookie.h"
#include "system/streams/restorespoolfile.h"
#include "util/unicodeconv.h"

CFileRestoreManager g_FileRestoreManager;

namespace {

constexpr int32_t kManagerErrorType = 0x301;
constexpr int32_t kExceptionErrorType = 0x305;
// The fixed part of a stream record, little-endian: id at byte 0, attributes at 4, the 64-bit data
// size at 8 and the name's size in bytes at 16. The name and then the data follow it.
constexpr uint32_t kStreamHeadBytes = 20;
constexpr uint32_t kMaxStreamName = 65536;
constexpr uint32_t kStreamWorkBytes = 65536;

// Brings a key of any length to exactly 32 bytes, so later compares can run over the full length:
// 16 bytes fill the first half and leave zeros behind them, 40 bytes are cut to 32. A null pointer
// leaves only zeros, whatever the length says.
void CopyKey(unsigned char* pTo, uint32_t nLength, const unsigned char* pFrom)
{
    std::memset(pTo, 0, kFileRestoreKeyLength);
    if (pFrom != nullptr)
        std::memcpy(pTo, pFrom, std::min<size_t>(nLength, kFileRestoreKeyLength));
}

// Wipes the copy of a key when the call ends.
struct SKeyCopy {
    unsigned char bytes[kFileRestoreKeyLength] = {};
    // explicit_bzero, because a plain memset of memory about to go may be optimised away.
    ~SKeyCopy() { explicit_bzero(bytes, sizeof(bytes)); }
};

uint32_t Le32(const unsigned char* p)
{
    // Each byte is widened to unsigned before its shift; as a promoted int, a top byte of 0x80 or
    // more would be shifted into the sign bit. Bytes 01 02 00 00 give 0x201, which is 513.
    return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) | (static_cast<uint32_t>(p[2]) << 16) |
           (static_cast<uint32_t>(p[3]) << 24);
}

}  // namespace

SFileRestoreRequest::SFileRestoreRequest() = default;

SFileRestoreRequest::~SFileRestoreRequest()
{
    // Runs when the last shared pointer goes, not when the map entry does, so a worker still
    // preparing a dropped request keeps usable keys.
    explicit_bzero(clientKey, sizeof(clientKey));
    explicit_bzero(accountKey, sizeof(accountKey));
}

// Counting starts at construction, so the first expiry pass that does any work comes an hour later
// at the earliest.
CFileRestoreManager::CFileRestoreManager() : m_nLastExpiry(CRestoreSpoolFile::Now()) {}

CFileRestoreManager::~CFileRestoreManager()
{
    Stop();
}

void CFileRestoreManager::SetPrepare(FileRestorePrepare pfnPrepare)
{
    std::lock_guard lock(m_Mutex);
    m_pfnPrepare = pfnPrepare;
}

void CFileRestoreManager::SetWorkerWaitStep(std::chrono::milliseconds waitStep)
{
    std::lock_guard lock(m_Mutex);
    m_WorkerWaitStep = waitStep;
    // A wait already under way still has the old step; waking the idle workers makes them wait
    // again with the new one.
    m_Work.notify_all();
}

// Looks the key up, makes the request if it is new, and then sends new and known requests alike
// through the owner and key checks before reporting. nState and dProgress are written only once
// those checks have passed.
bool CFileRestoreManager::AddRequest(const FileRestoreKey& key, int64_t nReason, int64_t nRequestType,
                                     int32_t nAccountEncType, uint32_t nAccountKeyLength,
                                     const unsigned char* pAccountKey, int32_t nClientEncType,
                                     uint32_t nClientKeyLength, const unsigned char* pClientKey, int64_t& nState,
                                     double& dProgress, CApiError& error, const std::string& sOwner)
{
    SKeyCopy accountKey;
    SKeyCopy clientKey;
    CopyKey(accountKey.bytes, nAccountKeyLength, pAccountKey);
    CopyKey(clientKey.bytes, nClientKeyLength, pClientKey);

    std::shared_ptr<SFileRestoreRequest> pRequest;
    {
        std::lock_guard lock(m_Mutex);
        const auto known = m_Requests.find(key);
        if (known != m_Requests.end())
            pRequest = known->second;
    }
    if (!pRequest) {
        // The cookies are read without the manager's mutex: the database
        // must not hold up the workers and the other callers.
        if (!CheckClientEncryptionCookie(nClientEncType, clientKey.bytes, key[1], error) ||
            !CheckAccountEncryptionCookie(nAccountEncType, accountKey.bytes, key[0], error))
            return false;
        // Filled in completely before it enters the map: other threads read the keys and the owner
        // without the mutex, which works only because these fields do not change after that.
        auto pNew = std::make_shared<SFileRestoreRequest>();
        pNew->pBuffer = std::make_shared<CRestoreSpoolFile>();
        pNew->nReason = nReason;
        pNew->nRequestType = nRequestType;
        pNew->sOwner = sOwner;
        std::memcpy(pNew->clientKey, clientKey.bytes, kFileRestoreKeyLength);
        std::memcpy(pNew->accountKey, accountKey.bytes, kFileRestoreKeyLength);
        std::lock_guard lock(m_Mutex);
        // Tested under the same lock as the insertion, so no request can slip into the map after
        // Stop has emptied it.
        if (m_bStop) {
            SetKeyError(error, kManagerErrorType, "QVERR_OPERATION_INCOMPLETE_DUE_TO_STOP");
            return false;
        }
        // Another caller may have made it meanwhile: that one counts.
        auto [place, bInserted] = m_Requests.emplace(key, pNew);
        pRequest = place->second;
        if (bInserted) {
            // The pending count goes up together with a queued entry; a caller that lost the race
            // adds nothing and its own request is discarded.
            ++m_nPending;
            m_Work.notify_all();
        }
    }

    // Another owner's request is not disclosed, not even by its key check.
    if (pRequest->sOwner != sOwner) {
        SetKeyError(error, kManagerErrorType, "RODOZIRIZ_RESOURCE_NOT_FOUND_ERR");
        return false;
    }
    // Both keys are always compared, so the time does not tell which differs.
    const bool bClientSame = ConstantTimeEqual(pRequest->clientKey, clientKey.bytes, kFileRestoreKeyLength);
    const bool bAccountSame = ConstantTimeEqual(pRequest->accountKey, accountKey.bytes, kFileRestoreKeyLength);
    if (!bClientSame) {
        SetKeyError(error, kManagerErrorType, "QVERR_HANDSHAKE_PRIV_ENC");
        return false;
    }
    if (!bAccountSame) {
        SetKeyError(error, kManagerErrorType, "QVERR_HANDSHAKE_ACC_ENC");
        return false;
    }
    bool bFailed = false;
    {
        // The worker writes state and error together under this mutex, so a failed state is seen
        // with its own error text.
        std::lock_guard lock(m_Mutex);
        nState = pRequest->nState;
        dProgress = pRequest->dProgress;
        if (nState == SFileRestoreRequest::STATE_FAILED) {
            error = pRequest->lastError;
            bFailed = true;
        }
    }
    if (bFailed)
        return false;
    // Called on every successful poll, not only on insertion, so a later poll makes up for a
    // thread that could not be started.
    StartWorkerIfNeeded();
    return true;
}

void CFileRestoreManager::StartWorkerIfNeeded()
{
    {
        std::lock_guard lock(m_Mutex);
        // With 3 requests pending and 1 worker idle another is started; with 4 idle, or 1 pending
        // and 1 idle, none is.
        if (m_bStop || m_nPending == 0 || m_nIdleWorkers >= kMaxIdleWorkers || m_nIdleWorkers >= m_nPending)
            return;
        // Counted before the thread exists and under the lock that tested the stop flag, so Stop
        // either prevents the start or waits for this worker.
        ++m_nWorkers;
    }
    try {
        StartDetachedThread([this] { ProcessThread(); }, __FILE__, __LINE__);
    } catch (const std::exception& e) {
        LogException(e, __FILE__, __LINE__);
        std::lock_guard lock(m_Mutex);
        // No thread came of it, so the count is taken back; otherwise Stop would wait for it for
        // ever.
        --m_nWorkers;
        m_WorkerGone.notify_all();
    }
}

// Runs on a worker without the mutex. The buffer is opened for writing around the preparation, and
// an exception becomes an ordinary failure of this one request.
bool CFileRestoreManager::Prepare(const FileRestoreKey& key, SFileRestoreRequest& request, CApiError& error)
{
    FileRestorePrepare pfnPrepare = nullptr;
    {
        std::lock_guard lock(m_Mutex);
        pfnPrepare = m_pfnPrepare != nullptr ? m_pfnPrepare : &PrepareRequestData;
    }
    try {
        if (!request.pBuffer->OpenForWrite(error))
            return false;
        bool bDone = pfnPrepare(*this, key, request, error);
        CApiError closeError;
        // Close comes first in the condition so that it runs after a failed preparation too. Its
        // error goes to a separate object and counts only when the preparation succeeded, which
        // keeps the first cause of a failure.
        if (!request.pBuffer->Close(closeError) && bDone) {
            error = closeError;
            bDone = false;
        }
        return bDone;
    } catch (const std::exception& e) {
        error.SetError(-1, e.what(), kExceptionErrorType);
        return false;
    }
}

// The worker's loop. The mutex is held throughout, except inside the condition wait and during
// Prepare.
void CFileRestoreManager::ProcessThread()
{
    int64_t nLastWork = CRestoreSpoolFile::Now();
    std::unique_lock lock(m_Mutex);
    for (;;) {
        try {
            // Look for a queued request.
            ++m_nIdleWorkers;
            std::shared_ptr<SFileRestoreRequest> pRequest;
            FileRestoreKey key{};
            bool bLeave = false;
            while (!pRequest && !bLeave) {
                if (m_bStop) {
                    bLeave = true;
                    break;
                }
                if (m_nPending > 0 && m_nHold == 0) {
                    // Takes the first queued entry in key order, not the oldest. Changing the
                    // state under the same lock keeps a second worker from taking it as well.
                    for (auto& [entryKey, pEntry] : m_Requests) {
                        if (pEntry->nState == SFileRestoreRequest::STATE_QUEUED) {
                            pEntry->nState = SFileRestoreRequest::STATE_PREPARING;
                            --m_nPending;
                            // This reference keeps the request alive through the preparation, even
                            // if Stop removes it from the map meanwhile.
                            pRequest = pEntry;
                            key = entryKey;
                            break;
                        }
                    }
                    if (pRequest)
                        break;
                }
                // Only a wait that timed out can end an idle worker; a notified one looks for work
                // again first. With the 120-second step, a worker therefore leaves up to about one
                // step after its 3600 idle seconds.
                if (m_Work.wait_for(lock, m_WorkerWaitStep) == std::cv_status::timeout &&
                    CRestoreSpoolFile::Now() - nLastWork > kWorkerIdleSeconds)
                    bLeave = true;
            }
            // Reached both with a request and when leaving, so the idle count covers only workers
            // that are looking for work.
            --m_nIdleWorkers;
            if (bLeave)
                break;

            lock.unlock();
            CApiError error;
            const bool bDone = Prepare(key, *pRequest, error);
            lock.lock();
            if (bDone) {
                // Set only after Prepare has closed the buffer, so a reader that sees this state
                // finds the contents complete.
                pRequest->nState = SFileRestoreRequest::STATE_READY;
            } else {
                pRequest->nState = SFileRestoreRequest::STATE_FAILED;
                pRequest->lastError = error;
            }
            nLastWork = CRestoreSpoolFile::Now();
        } catch (const std::exception& e) {
            // The exception may come with the mutex held or released; the next round and the count
            // below both need it held.
            if (!lock.owns_lock())
                lock.lock();
            LogException(e, __FILE__, __LINE__);
        }
    }
    --m_nWorkers;
    // Notified with the mutex still held: Stop cannot return from its wait, and the manager cannot
    // be destroyed, while this call is running.
    m_WorkerGone.notify_all();
}

// Gives out a shared pointer so that callers can use the buffer after the mutex is released, even
// if the entry expires in the meantime.
std::shared_ptr<SFileRestoreRequest> CFileRestoreManager::ReadyRequest(const FileRestoreKey& key, CApiError& error)
{
    std::lock_guard lock(m_Mutex);
    const auto known = m_Requests.find(key);
    if (known == m_Requests.end()) {
        SetKeyError(error, kManagerErrorType, "RODOZIRIZ_RESOURCE_NOT_FOUND_ERR");
        return nullptr;
    }
    if (known->second->nState != SFileRestoreRequest::STATE_READY) {
        SetKeyError(error, kManagerErrorType, "QVERR_FILE_NOT_READY_FOR_DOWNLOAD");
        return nullptr;
    }
    return known->second;
}

bool CFileRestoreManager::PrepareDownload(const FileRestoreKey& key, double& dSize, CApiError& error)
{
    const std::shared_ptr<SFileRestoreRequest> pRequest = ReadyRequest(key, error);
    if (!pRequest)
        return false;
    // The size is reported even when opening the buffer fails just after. A double holds every
    // whole number up to 2^53 exactly.
    dSize = static_cast<double>(pRequest->pBuffer->GetTotalSize());
    return pRequest->pBuffer->OpenForRead(error);
}

int CFileRestoreManager::ReadData(const FileRestoreKey& key, void* pDestination, uint32_t nLength, CApiError& error,
                                  double dOffset)
{
    const std::shared_ptr<SFileRestoreRequest> pRequest = ReadyRequest(key, error);
    if (!pRequest)
        return 0;
    // The cast drops any fraction of the offset: 4096.7 reads from 4096.
    return pRequest->pBuffer->Read(pDestination, nLength, error, static_cast<int64_t>(dOffset));
}

bool CFileRestoreManager::EndDownload(const FileRestoreKey& key, CApiError& error)
{
    // A request that is gone or not ready leaves nothing to close here, so that error is not
    // passed on.
    CApiError ignored;
    const std::shared_ptr<SFileRestoreRequest> pRequest = ReadyRequest(key, ignored);
    if (!pRequest)
        return true;
    return pRequest->pBuffer->Close(error);
}

// Steps from head to head and skips the data unread. A head at 0 with an 8-byte name and 100 data
// bytes gives data offset 28 and the next head at 128. Records are appended to the list, which is
// not cleared; a read failure returns false, malformed or cut-off contents end the list with true.
bool CFileRestoreManager::ListStreams(const FileRestoreKey& key, std::vector<SDownloadStream>& list,
                                      CApiError& error)
{
    const std::shared_ptr<SFileRestoreRequest> pRequest = ReadyRequest(key, error);
    if (!pRequest)
        return false;
    CRestoreSpoolFile& buffer = *pRequest->pBuffer;
    std::vector<unsigned char> work;
    try {
        work.resize(kStreamWorkBytes);
    } catch (const std::bad_alloc&) {
        SetKeyError(error, kManagerErrorType, "QVERR_NOT_ENOUGH_MEMORY", kStreamWorkBytes);
        return false;
    }
    const int64_t nSize = buffer.GetTotalSize();
    int64_t nOffset = 0;
    // The first read fails unless the buffer is open for reading; empty
    // contents hold no record and need no read.
    while (nOffset < nSize) {
        const int nHead = buffer.Read(work.data(), kStreamHeadBytes, error, nOffset);
        if (nHead < 0)
            return false;
        if (static_cast<uint32_t>(nHead) < kStreamHeadBytes)
            return true;
        const uint32_t nStreamId = Le32(work.data());
        const uint32_t nAttributes = Le32(work.data() + 4);
        const uint64_t nDataSize = static_cast<uint64_t>(Le32(work.data() + 8)) |
                                   (static_cast<uint64_t>(Le32(work.data() + 12)) << 32);
        const uint32_t nNameSize = Le32(work.data() + 16);
        // A data size with its top bit set would turn negative as int64_t. The name limit is
        // tested before memory of that size is allocated.
        if ((nDataSize >> 63) != 0 || (nNameSize >> 31) != 0 || nNameSize > kMaxStreamName)
            return true;
        nOffset += kStreamHeadBytes;
        SDownloadStream stream;
        if (nNameSize != 0) {
            std::vector<unsigned char> name(nNameSize);
            uint32_t nGot = 0;
            while (nGot < nNameSize) {
                // A read may return fewer bytes than asked, so the name is collected piece by
                // piece; 0 means the contents ended early.
                const int n = buffer.Read(name.data() + nGot, nNameSize - nGot, error, nOffset + nGot);
                if (n < 0)
                    return false;
                if (n == 0)
                    break;
                nGot += static_cast<uint32_t>(n);
            }
            if (nGot < nNameSize)
                return true;
            // The size is in bytes but the length passed is in 16-bit units, so 8 bytes make 4
            // units and an odd last byte is ignored.
            unicode2str(reinterpret_cast<const char*>(name.data()), stream.sName, static_cast<int>(nNameSize / 2),
                        true);
            nOffset += nNameSize;
        }
        const auto nData = static_cast<int64_t>(nDataSize);
        // Compared by subtraction because nOffset + nData could overflow for a huge size. Data
        // that ends exactly at the end of the contents is accepted.
        if (nData > nSize - nOffset)
            return true;
        stream.nStreamId = nStreamId;
        stream.nAttributes = nAttributes;
        stream.nDataOffset = nOffset;
        stream.nDataSize = nData;
        list.push_back(std::move(stream));
        nOffset += nData;
    }
    return true;
}

std::shared_ptr<SFileRestoreRequest> CFileRestoreManager::GetRequest(const FileRestoreKey& key)
{
    std::lock_guard lock(m_Mutex);
    const auto known = m_Requests.find(key);
    if (known != m_Requests.end())
        return known->second;
    // This stand-alone request has a null pBuffer and the queued state, so a caller must test
    // pBuffer before using it.
    return std::make_shared<SFileRestoreRequest>();
}

void CFileRestoreManager::ResetDownloadStats(const FileRestoreKey& key)
{
    std::lock_guard lock(m_Mutex);
    const auto known = m_Requests.find(key);
    if (known == m_Requests.end())
        return;
    known->second->nDownloadStart = 0;
    known->second->nDownloadErrors = 0;
}

bool CFileRestoreManager::ExpireRequests()
{
    // The requests that go are destroyed after the mutex is released: a
    // spilled buffer deletes its file then.
    std::vector<std::shared_ptr<SFileRestoreRequest>> dropped;
    // Must stay below the declaration of dropped: locals are destroyed in reverse order, so the
    // mutex is released first.
    std::lock_guard lock(m_Mutex);
    const int64_t nNow = CRestoreSpoolFile::Now();
    // A clock set back runs the pass rather than none for the gap.
    if (nNow >= m_nLastExpiry && nNow - m_nLastExpiry < kExpirySeconds)
        return false;
    // Counted afresh from the map during the pass. Queued and preparing requests stay however old
    // they are.
    m_nPending = 0;
    for (auto entry = m_Requests.begin(); entry != m_Requests.end();) {
        const int64_t nState = entry->second->nState;
        bool bKeep = nState == SFileRestoreRequest::STATE_QUEUED || nState == SFileRestoreRequest::STATE_PREPARING;
        if (nState == SFileRestoreRequest::STATE_READY)
            bKeep = !entry->second->pBuffer->IsExpired();
        if (nState == SFileRestoreRequest::STATE_QUEUED)
            ++m_nPending;
        if (bKeep) {
            ++entry;
        } else {
            // Moved out before the erase, which would otherwise drop the map's reference under the
            // mutex.
            dropped.push_back(std::move(entry->second));
            entry = m_Requests.erase(entry);
        }
    }
    m_nLastExpiry = nNow;
    return true;
}

// Stop leaves its flag set, so without this call AddRequest keeps refusing new keys and no worker
// is started.
void CFileRestoreManager::ClearStop()
{
    std::lock_guard lock(m_Mutex);
    m_bStop = false;
}

void CFileRestoreManager::Stop()
{
    // Declared before the lock so that the requests are destroyed after the mutex is released.
    std::map<FileRestoreKey, std::shared_ptr<SFileRestoreRequest>> dropped;
    std::unique_lock lock(m_Mutex);
    m_bStop = true;
    dropped.swap(m_Requests);
    m_nPending = 0;
    m_Work.notify_all();
    // The wait releases the mutex so that workers can finish and sign off. A running preparation
    // is waited for, and a worker calling this would wait for itself.
    m_WorkerGone.wait(lock, [this] { return m_nWorkers == 0; });
}

bool CFileRestoreManager::IsStopped() const
{
    std::lock_guard lock(m_Mutex);
    return m_bStop;
}

// Sets the value rather than adding to it, so holds do not nest. Preparations already running go
// on; the wake-up lets idle workers take queued requests at once when the hold becomes 0.
void CFileRestoreManager::SetHold(int nHold)
{
    std::lock_guard lock(m_Mutex);
    m_nHold = nHold;
    m_Work.notify_all();
}

int CFileRestoreManager::GetHold() const
{
    std::lock_guard lock(m_Mutex);
    return m_nHold;
}

// Includes a worker whose thread has been requested but has not yet entered its loop.
int CFileRestoreManager::GetWorkerCount() const
{
    std::lock_guard lock(m_Mutex);
    return m_nWorkers;
}

int CFileRestoreManager::GetIdleWorkerCount() const
{
    std::lock_guard lock(m_Mutex);
    return m_nIdleWorkers;
}

size_t CFileRestoreManager::GetRequestCount() const
{
    std::lock_guard lock(m_Mutex);
    return m_Requests.size();
}
