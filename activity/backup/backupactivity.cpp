// The backup session's construction, its queue and the calls that reach it
// from other threads.
#include "activity/backup/backupactivity.h"

#include <utility>

#include "activity/archiving/sessionarchiver.h"
#include "api/apimanager.h"
#include "api/apimessagebase.h"
#include "extendfs/pathmanager.h"
#include "ombrixapi/apidatabase.h"
#include "ombrixapi/sysdbaccess.h"
#include "qvdelta/clientdatafile.h"
#include "qvsystem/director/backupsetlocks.h"
#include "qvsystem/director/director.h"
#include "system/deltachain/deltachainchangelog.h"
#include "system/chain/filequeuemessage.h"
#include "system/libraryservice/publicthread.h"
#include "system/stores/cachelist.h"
#include "system/stores/direntrycache.h"
#include "system/stores/filestorecache.h"
#include "system/stores/idcache.h"
#include "system/stores/zekstubcache.h"

namespace {
// The result word of a request the session answers later: no response now,
// the messages are kept (the dispatch contract of process/apiservermanager.h).
constexpr int kAnsweredLater = 0x600;
// Returned before anything is stored, so both messages stay with the caller.
constexpr int kNotTaken = -1;
// The start option that asks for status flags value 11.
constexpr int64_t kOptionStatusFlags = 0x400;
constexpr int kStatusFlagsValue = 11;
// The operators' refresh of a changed backup set.
constexpr int32_t kRefreshBackupSet = 9;

// Whether the set has a qvset_size row; a failed query counts as having
// one (nothing to tell the operators).
bool HasSetSizeRow(int64_t nClientId, int64_t nSetNumber)
{
    ApiPreparedStatement select;
    select.m_sSQL = "SELECT box_id FROM qvset_size WHERE box_id = :BoxID AND req_id = :ReqID";
    select.SetLong(":BoxID", nClientId);
    select.SetLong(":ReqID", nSetNumber);
    CApiError error;
    std::unique_ptr<ApiResultSet> rows = sysdb::Query(select, error);
    if (!rows)
        return true;
    // Next gives 0 when it reached a row, so 0 means the set has one.
    return rows->Next() == 0;
}
}  // namespace

CBackupActivity::CBackupActivity(const BackupSessionStart& start, const BackupSessionClient& client)
    : CClientActivity(kActivityType), m_Start(start), m_Client(client),
      m_pSetChanges(std::make_shared<CDeltaChainChangeLog>(client.nAccountId, client.nClientId, start.nSetNumber))
{
    // The start's bits share this word with kFlagDeletionsLocked (0x200), which SetDeletionsLocked
    // later sets or clears atomically without disturbing the others.
    m_nFlags.store(start.nStartFlags);
    // Only remembered here; the constructor does not change kFlagDeletionsLocked from it.
    m_nDeleteLock = GetQvDirector().CheckDeleteLock(client.nAccountId, client.nClientId);
    SetActivityType(kActivityType);
    SetDescription(start.sSetName.c_str());
    if ((start.nStartFlags & kOptionStatusFlags) != 0)
        SetSubType(kStatusFlagsValue);
    SetOwner(kSystemOwnerId, client.sClientNumber.c_str());
    const int nLimit = stores::SessionCacheLimit(start.nSetType);
    // The caches receive a raw pointer to this activity, so they must not outlive it; the
    // unique_ptr members see to that.
    m_pFileStores = std::make_unique<FileStoreCache>(this, client.nAccountId, client.nClientId, start.nSetNumber,
                                                     nLimit, &g_sPathManager);
    m_pStubs = std::make_unique<ZekStubCache>(this, client.nAccountId, client.nClientId, start.nSetNumber, nLimit,
                                              &g_sPathManager);
    // The id cache keeps its ids in 32 bits, as the stored tree's names do.
    m_pArchiver = NewArchiver();
    m_pDirEntries = std::make_unique<DirEntryCache>(
        this, client.nAccountId, client.nClientId,
        start.nSetNumber, CBackupIDCache::MODE_READ_WRITE, nLimit, &g_sPathManager);

    // Called before the row is looked for, so a missing row is judged after the update.
    GetQvDirector().UpdateBackupSize();
    if (!HasSetSizeRow(client.nClientId, start.nSetNumber))
        GetQvDirector().ForceOperatorRefresh(kRefreshBackupSet, static_cast<int32_t>(client.nAccountId),
                                             static_cast<int32_t>(client.nClientId), nullptr, nullptr);
    m_sizeCache.SetBackupSet(client.nClientId, start.nSetNumber);
    m_tLastReport = std::time(nullptr);
}

CBackupActivity::~CBackupActivity()
{
    // First, because it also waits for the archiving job, which may still be working with the
    // directory file stores emptied next.
    DrainQueue();
    m_pFileStores->Clear();
    m_pStubs->Clear();
    m_sizeCache.Flush();
}

void CBackupActivity::HoldSetLock(std::shared_ptr<CBackupSetLock> pLock)
{
    // No mutex guards this pointer, so it has to be set before the run starts.
    m_pSetLock = std::move(pLock);
}

void CBackupActivity::SetConnection(std::shared_ptr<Api_Manager> pConnection)
{
    std::lock_guard<std::mutex> lock(m_ConnMutex);
    // Changed together with the pointer under the lock, but atomic because HandleClientMessage
    // reads it without one. A null connection turns the session off for new messages.
    m_bHasSession.store(pConnection != nullptr);
    m_pConnection = std::move(pConnection);
}

std::shared_ptr<Api_Manager> CBackupActivity::Connection()
{
    std::lock_guard<std::mutex> lock(m_ConnMutex);
    // Returns a shared copy, so the connection stays alive for the caller even if SetConnection
    // replaces it meanwhile.
    return m_pConnection;
}

bool CBackupActivity::ConnectionUp()
{
    const std::shared_ptr<Api_Manager> pConnection = Connection();
    return pConnection && pConnection->IsConnected();
}

void CBackupActivity::SetItemHook(std::function<void(int)> hook)
{
    std::lock_guard<std::mutex> lock(m_HookMutex);
    m_ItemHook = std::move(hook);
}

int CBackupActivity::HandleClientMessage(Abstract_Api_Structure* pRequest, Abstract_Api_Structure* pResponse,
                                         int nOperation)
{
    if (!m_bHasSession.load() || pRequest == nullptr || pResponse == nullptr)
        return kNotTaken;
    switch (pRequest->m_nMessageId) {
    case kBackupFileWId:
        if (nOperation == kPublicFileOperation) {
            // Bypasses m_queue, so these requests neither raise m_nQueuedCount nor count towards
            // the pause.
            CPublicThread::AddRequest(m_Client.nAccountId, m_Client.nClientId, m_Start.nSetNumber, pRequest,
                                      pResponse, kPublicFileOperation);
            return kAnsweredLater;
        }
        break;
    case kResumeAclBufferId:
    case kResumeFilesId:
    case kGetFileSignatureId:
        break;
    case kDeleteRequestId:
        // Operations 0 to 3 pass; -1 and 4 are refused.
        if (nOperation < 0 || nOperation >= kFirstUnservedDeleteOperation)
            return kNotTaken;
        break;
    case kCompleteId:
        // Set before the message is queued, so a BackupFileW arriving later is marked as after
        // Complete, while those already queued keep their false mark and are still served.
        m_bCompleteReceived.store(true);
        break;
    default:
        return kNotTaken;
    }
    // Neither message may be touched after this call: the body may already have answered and freed
    // them.
    Enqueue(pRequest, pResponse, nOperation);
    return kAnsweredLater;
}

void CBackupActivity::Enqueue(Abstract_Api_Structure* pRequest, Abstract_Api_Structure* pResponse, int nOperation)
{
    bool bPause = false;
    {
        std::lock_guard<std::mutex> lock(m_queueMutex);
        const bool bAfterComplete = pRequest->m_nMessageId == kBackupFileWId && m_bCompleteReceived.load();
        m_queue.push_back({pRequest, pResponse, nOperation, bAfterComplete});
        // fetch_add gives the count before this message, so the test below first holds at 800, on
        // the 801st message.
        const int64_t nBefore = m_nQueuedCount.fetch_add(1);
        const time_t tNow = std::time(nullptr);
        // A pause sent at second 1000 sets the limit to 1120; as the comparison is strict, the
        // next can go out from second 1121.
        if (nBefore >= kPauseQueued && m_tPauseUntil < tNow) {
            m_tPauseUntil = tNow + kPauseSeconds;
            bPause = true;
        }
        m_queueCondition.notify_one();
    }
    if (bPause)
        SendFileQueue(0);
}

void CBackupActivity::SendFileQueue(int64_t nValue)
{
    const std::shared_ptr<Api_Manager> pConnection = Connection();
    if (!pConnection || !pConnection->IsConnected())
        return;
    pConnection->PostRequest(MakeFileQueueRequest(nValue).release(), 0, 0);
}

void CBackupActivity::WakeIO()
{
    // The lock keeps the notify from falling between the body's check for work and its wait, where
    // it would be lost.
    std::lock_guard<std::mutex> lock(m_queueMutex);
    m_queueCondition.notify_one();
}

// For a failed session the order matters: the connection stops taking messages first, so that the
// drain is not refilled, and the writers go last. DrainQueue locks m_itemMutex itself, so that
// mutex may be taken here only after it has returned.
void CBackupActivity::OnStop()
{
    if (GetStopReasonCode() == kStopReasonFailed) {
        // The answers already queued (files stored) still reach the client;
        // nothing more is taken from the connection.
        if (const std::shared_ptr<Api_Manager> pConnection = Connection())
            pConnection->CloseAfterAnswers();
        DrainQueue();
        // The writers are the body's while it works on a message.
        std::lock_guard<std::mutex> item(m_itemMutex);
        FreeDataFiles();
    }
    WakeIO();
}

void CBackupActivity::Interrupt()
{
    WakeIO();
    { std::lock_guard<std::mutex> wait(m_runMutex); }
    // Runs after the body has ended, so it also frees messages that arrived while Interrupt was
    // waiting.
    DrainQueue();
}

void CBackupActivity::OnSessionEnd(bool bMarkSetRoot)
{
    m_bMarkSetRoot.store(bMarkSetRoot);
}

// The caller holds m_itemMutex. A response already sent must have been taken out of m_current
// beforehand, or it would be deleted here as well. Resetting m_current makes a second call
// harmless.
void CBackupActivity::ReleaseCurrent()
{
    delete m_current.pRequest;
    delete m_current.pResponse;
    m_current = QueuedMessage();
}

void CBackupActivity::DrainQueue()
{
    {
        std::lock_guard<std::mutex> item(m_itemMutex);
        ReleaseCurrent();
        std::list<QueuedMessage> drained;
        {
            std::lock_guard<std::mutex> lock(m_queueMutex);
            // Swapping the list out keeps m_queueMutex only briefly; the messages are deleted
            // after its release, so arriving requests are not held up.
            drained.swap(m_queue);
            // Lowering the count also reopens the receive gate: with 2100 messages drained it
            // falls from 2100 to 0, and CanReceive is true again.
            m_nQueuedCount.fetch_sub(static_cast<int64_t>(drained.size()));
        }
        for (QueuedMessage& queued : drained) {
            delete queued.pRequest;
            delete queued.pResponse;
        }
    }
    // Outside the item lock: the archiving child's callbacks may stop the
    // session meanwhile.
    WaitForArchiver();
}

int64_t CBackupActivity::DeletedBytes()
{
    std::lock_guard<std::mutex> lock(m_BookMutex);
    return m_nDeletedBytes;
}

// Locks separately from DeletedBytes, so two calls in a row may show different moments if a
// deletion is booked between them.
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
    // Copied from a set, so the pairs come sorted and without duplicates: (2,7), (1,9) and (2,7)
    // again give (1,9), (2,7). The copy remains valid after the lock is released.
    return {m_ChangedChains.begin(), m_ChangedChains.end()};
}
