/*
 * Runs a client's backup session as a queue between the code that delivers messages and the
 * activity's own loop. HandleClientMessage accepts the requests the session serves and takes over
 * their objects; Run takes them out one at a time, and Serve dispatches each, sends the answer and
 * frees what is left. m_QueueMutex guards the queue and the flags that end it, while m_BookMutex
 * guards the session's counters and kind. When the connection ends or a stop is requested, Run
 * first empties the queue, then EndSession lets go of the caches and, last, the set lock.
 */
#include "activity/backupactivity.h"

#include <utility>

#include "api/apimanager.h"
#include "api/apimessagebase.h"
#include "extendfs/pathmanager.h"
#include "qvdelta/clientdatafile.h"
#include "qvlocale/resourcereader.h"
#include "qvsystem/director/backupsetlocks.h"
#include "system/stores/cachelist.h"
#include "system/stores/direntrycache.h"
#include "system/stores/filestorecache.h"
#include "system/stores/idcache.h"
#include "system/stores/zekstubcache.h"

namespace {
// The result word of a request the session answers later: no response now,
// the messages are kept (the dispatch contract of process/apiservermanager.h).
constexpr int kAnsweredLater = 0x600;
// With this result the request and response stay with the caller; with kAnsweredLater they belong
// to the session.
constexpr int kNotTaken = -1;
}  // namespace

CBackupActivity::CBackupActivity(const BackupSessionStart& start, const BackupSessionClient& client)
    : CClientActivity(kActivityType), m_Start(start), m_Client(client)
{
    SetActivityType(kActivityType);
    SetOwner(client.nClientId, client.sClientNumber.c_str());
    SetDescription(start.sSetName.c_str());
    // One limit, derived from the set type, applies to all three caches.
    const int nLimit = stores::SessionCacheLimit(start.nSetType);
    m_pFileStores = std::make_unique<FileStoreCache>(this, client.nAccountId, client.nClientId, start.nSetNumber,
                                                     nLimit, &g_sPathManager);
    m_pStubs = std::make_unique<ZekStubCache>(this, client.nAccountId, client.nClientId, start.nSetNumber, nLimit,
                                              &g_sPathManager);
    // The id cache keeps its ids in 32 bits, as the stored tree's names do.
    m_pDirEntries = std::make_unique<DirEntryCache>(
        this, static_cast<int32_t>(client.nAccountId), static_cast<int32_t>(client.nClientId),
        static_cast<int32_t>(start.nSetNumber), CBackupIDCache::MODE_READ_WRITE, nLimit, &g_sPathManager);
}

CBackupActivity::~CBackupActivity()
{
    // Requests still queued (a run that never started or ended early): the
    // session owns them.
    for (QueuedRequest& queued : m_Queue) {
        delete queued.pRequest;
        delete queued.pResponse;
    }
}

void CBackupActivity::HoldSetLock(std::shared_ptr<CBackupSetLock> pLock)
{
    m_pSetLock = std::move(pLock);
}

int CBackupActivity::HandleClientMessage(Abstract_Api_Structure* pRequest, Abstract_Api_Structure* pResponse,
                                         int nOperation)
{
    if (pRequest == nullptr || pResponse == nullptr)
        return kNotTaken;
    const int nMessage = pRequest->m_nMessageId;
    // The range check covers both ends: a negative operation, or one equal to
    // kFirstUnservedDeleteOperation, is not taken. The other message kinds are taken whatever
    // their operation.
    const bool bDelete =
        nMessage == kDeleteRequestId && nOperation >= 0 && nOperation < kFirstUnservedDeleteOperation;
    if (!bDelete && nMessage != kResumeFilesId && nMessage != kResumeAclBufferId &&
        nMessage != kGetFileSignatureId)
        return kNotTaken;
    std::lock_guard<std::mutex> lock(m_QueueMutex);
    // Tested under the same lock as the push, so no request can slip into the queue after Run has
    // found it empty and stopped accepting.
    if (!m_bAccepting)
        return kNotTaken;
    m_Queue.push_back({pRequest, pResponse, nOperation});
    m_QueueChanged.notify_all();
    return kAnsweredLater;
}

void CBackupActivity::WakeIO()
{
    std::lock_guard<std::mutex> lock(m_QueueMutex);
    m_QueueChanged.notify_all();
}

void CBackupActivity::Interrupt()
{
    std::lock_guard<std::mutex> lock(m_QueueMutex);
    // Requests already queued are kept; Run still serves them before it ends.
    m_bConnectionEnded = true;
    m_bAccepting = false;
    m_QueueChanged.notify_all();
}

void CBackupActivity::SetSessionValue(int nValue)
{
    std::lock_guard<std::mutex> lock(m_BookMutex);
    m_nSessionKind = nValue;
}

bool CBackupActivity::TakeQueued(QueuedRequest& out)
{
    std::lock_guard<std::mutex> lock(m_QueueMutex);
    if (m_Queue.empty())
        return false;
    out = m_Queue.front();
    m_Queue.pop_front();
    return true;
}

void CBackupActivity::Run()
{
    for (;;) {
        {
            std::unique_lock<std::mutex> lock(m_QueueMutex);
            // The predicate is tested before waiting and after each wake, so a request queued
            // earlier or a spurious wake does no harm. Whoever requests a stop has to cause a
            // notify, as WakeIO does, because this wait has no timeout.
            m_QueueChanged.wait(lock, [this] {
                return !m_Queue.empty() || m_bConnectionEnded || IsStopRequested();
            });
            // The queue is tested rather than the end flags, so an ended session leaves the loop
            // only when nothing is waiting.
            if (m_Queue.empty()) {
                // Ended: requests that come now go to the dispatcher.
                m_bAccepting = false;
                break;
            }
        }
        QueuedRequest queued;
        if (TakeQueued(queued))
            Serve(queued);
    }
    // What was queued before the end is still answered.
    QueuedRequest queued;
    while (TakeQueued(queued))
        Serve(queued);
    EndSession();
    ReportStopReason(g_ResourceReader.getActivityName("BACKUP").c_str());
    SetResultCode(0);
}

// Ends the life of one request. Whether or not the answer can be sent, the request is deleted
// here, and the response too unless the connection has taken it.
void CBackupActivity::Serve(QueuedRequest& queued)
{
    Dispatch(queued);
    // A copy of the shared pointer keeps the connection alive through the send, independent of the
    // request that refers to it.
    const std::shared_ptr<Api_Manager> pConnection = queued.pRequest->m_pManager;
    if (pConnection && pConnection->IsConnected()) {
        pConnection->SendResponse(queued.pResponse, queued.pResponse->m_nSequence, queued.nOperation);
        queued.pResponse = nullptr;   // the connection owns it now
    }
    delete queued.pRequest;
    delete queued.pResponse;
    // Clearing the entry leaves no pointers to the deleted objects in the caller's variable.
    queued = QueuedRequest();
}

void CBackupActivity::Dispatch(QueuedRequest& queued)
{
    switch (queued.pRequest->m_nMessageId) {
    case kResumeFilesId:
        OnResumeFiles(queued.pRequest, queued.pResponse, queued.nOperation);
        break;
    case kResumeAclBufferId:
        OnResumeAclBuffer(queued.pRequest, queued.pResponse);
        break;
    case kGetFileSignatureId:
        OnGetFileSignature(queued.pRequest, queued.pResponse, queued.nOperation);
        break;
    // HandleClientMessage lets in just four message kinds, so what arrives here is a delete
    // request.
    default:
        OnDeleteRequest(queued.pRequest, queued.pResponse, queued.nOperation);
        break;
    }
}

void CBackupActivity::EndSession()
{
    // The caches are cleared and flushed while the set lock is still held, so the next session of
    // the set does not start before this has been done.
    m_pFileStores->Clear();
    m_pStubs->Clear();
    m_pDirEntries->FlushChanged(false);
    // Another session of the set may start once this one is over.
    std::shared_ptr<CBackupSetLock> pLock = std::move(m_pSetLock);
    pLock.reset();
}

int64_t CBackupActivity::DeletedBytes()
{
    std::lock_guard<std::mutex> lock(m_BookMutex);
    return m_nDeletedBytes;
}

int64_t CBackupActivity::DeletedItems()
{
    std::lock_guard<std::mutex> lock(m_BookMutex);
    return m_nDeletedItems;
}

int CBackupActivity::MasterRebuildNotice()
{
    std::lock_guard<std::mutex> lock(m_BookMutex);
    return m_nMasterRebuildNotice;
}

std::vector<std::pair<int64_t, int64_t>> CBackupActivity::ChangedChains()
{
    std::lock_guard<std::mutex> lock(m_BookMutex);
    // A copy is built under the lock, so the caller can walk through it while the session goes on
    // changing its own collection.
    return {m_ChangedChains.begin(), m_ChangedChains.end()};
}
