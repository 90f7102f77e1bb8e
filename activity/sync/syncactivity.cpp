/*
 * Runs one client's synchronisation session. The connection's threads put cloned requests into a
 * queue, and a single run thread takes them out one by one. A request naming a set drives a
 * comparison that fills the pending list, and one without a set id sends the files of the
 * directories on that list. Run prepares the directory store and the id cache first, then
 * exchanges messages until the connection ends, and finally tidies up and lets go of the session
 * and the set lock. Stops and interruptions only set flags, close the channel and wake the waiter;
 * the run notices them at its next check.
 */
#include "activity/sync/syncactivity.h"

#include <chrono>
#include <ctime>
#include <utility>

#include "api/apimanager.h"
#include "extendfs/dirdesc.h"
#include "extendfs/extendfsmanager.h"
#include "extendfs/iditerator.h"
#include "extendfs/linktargetset.h"
#include "extendfs/pathmanager.h"
#include "ombrixapi/apierror.h"
#include "ombrixapi/records/dirsyncrecords.h"
#include "ombrixapi/records/monitorrecords.h"
#include "process/apiservermanager.h"
#include "qvlocale/keyerror.h"
#include "qvlocale/localizedstring.h"
#include "qvlocale/resourcereader.h"
#include "sysrecords/backupsets.h"
#include "system/chain/clientfilequeue.h"
#include "system/stores/dirstore.h"
#include "system/stores/idcache.h"

CSyncActivity::CSyncActivity(std::shared_ptr<Api_Server_Manager> pSession,
                             std::unique_ptr<SyncDir_Request_Msg> pRequest, int nSessionType)
    : CClientActivity(nSessionType),
      m_pSession(std::move(pSession)),
      m_pRequest(std::move(pRequest)),
      m_pTargets(std::make_unique<extendfs::CLinkTargetSet>())
{
    SetActivityType(kActivityType);
    m_sActivityName = g_ResourceReader.getActivityName("SYNCHRONIZATION");
    // Cast from the member, because the parameter was moved from above. A session that is no file
    // queue leaves this null, and IsUp then stays false, so no exchange takes place.
    m_pFileQueue = std::dynamic_pointer_cast<IClientFileQueue>(m_pSession);
    if (m_pRequest) {
        const SyncDirReq& header = m_pRequest->m_Header;
        m_nFlags = header.m_nFlags;
        m_nRequestTime = header.m_nSetTime;
        m_sSetName = header.m_sDescription;
        m_nSetId = header.m_nSetId;
        m_nSetKey = header.m_nSetId;
        m_nBackupSetId = header.m_nSetId;
        // The queue gets its own copy, so the first comparison goes through the same loop as later
        // requests, while m_pRequest stays to answer GetSetId and GetSetFlags until ReleaseHeld.
        m_Queue.emplace_back(static_cast<SyncDir_Request_Msg*>(m_pRequest->Clone()));
    }
    if ((m_nFlags.load() & kFlagSignatureMode) != 0)
        SetSubType(kSignatureModeSubType);
    if (m_nRequestTime == 0)
        m_nRequestTime = static_cast<int64_t>(std::time(nullptr));
}

std::string CSyncActivity::Description(const std::string& sSetName, int nSessionType)
{
    // Set "Docs" with type 105 gives "Docs (...)" with the weekly run's localised name in the
    // brackets; a type other than 105 and 103 gives plain "Docs".
    const char* pszRun = nSessionType == 105 ? "WEEKLYADMIN" : nSessionType == 103 ? "DAILYADMIN" : nullptr;
    if (pszRun == nullptr)
        return sSetName;
    return sSetName + " (" + g_ResourceReader.getActivityName(pszRun) + ")";
}

CSyncActivity::~CSyncActivity()
{
    DropMessages();
}

void CSyncActivity::SetClientIds(int64_t nAccountId, int64_t nClientId)
{
    // Plain fields written without a lock, which is why this has to happen before the run starts
    // reading them.
    m_nAccountID = nAccountId;
    m_nClientID = nClientId;
}

void CSyncActivity::HoldSetLock(std::shared_ptr<void> pLock)
{
    std::lock_guard<std::mutex> lock(m_StateMutex);
    m_pSetLock = std::move(pLock);
}

// Checks the two flags first, then asks the channel through a shared copy, so m_StateMutex is not
// held during that call. Once ReleaseHeld has run the answer is false.
bool CSyncActivity::IsUp()
{
    if (IsStopRequested() || m_bConnectionEnded.load())
        return false;
    std::shared_ptr<IClientFileQueue> pQueue = FileQueue();
    return pQueue && pQueue->IsClientConnected();
}

std::shared_ptr<IClientFileQueue> CSyncActivity::FileQueue()
{
    std::lock_guard<std::mutex> lock(m_StateMutex);
    // The returned copy keeps the queue object alive for the caller even if ReleaseHeld empties
    // the member right afterwards.
    return m_pFileQueue;
}

void CSyncActivity::Report(const CApiError& error)
{
    AddError(error);
}

void CSyncActivity::ReportKey(int32_t nType, const char* pszKey, const std::string& sPath)
{
    CApiError error;
    SetKeyError(error, nType, pszKey);
    if (!sPath.empty())
        error.AddErrorText(sPath.c_str());
    AddError(error);
}

void CSyncActivity::SetStatusKey(int nKind, const char* pszKey)
{
    SetStatusText(nKind, CTranslatedLocalizedString(pszKey));
}

void CSyncActivity::Run()
{
    // Held until Run returns; Interrupt waits for the end of the run by taking this same mutex.
    std::lock_guard<std::mutex> run(m_RunMutex);
    CApiError error;
    WaitForRecovery();
    SetStatusText(kMonitorKindTitle, CFixedLocalizedString(GetDescription()));

    m_pDirStore = std::make_shared<CDirStore>(m_nAccountID, m_nClientID, m_nSetId, &g_sPathManager, 256);
    if (!m_pDirStore->Load(error, CDirStore::MODE_READ_WRITE))
        Report(error);

    {
        // Ids 0 and 0 stand for the set itself. The descriptor is dropped at the end of the block,
        // so only the effects of resolving it remain.
        CDirDesc setDesc(g_sPathManager.GetExtendFS());
        ResolveDirDesc(setDesc, 0, 0, nullptr);
    }

    m_pIdCache = std::make_unique<CBackupIDCache>(m_nAccountID, m_nClientID,
                                                  m_nSetId, CBackupIDCache::MODE_READ_WRITE,
                                                  &g_sPathManager);
    {
        CApiError cacheError;
        m_pIdCache->Load(cacheError);
    }

    {
        // A stored set whose row went missing gets it back from its
        // description before the session looks it up.
        EnsureBackupSetRow(m_nAccountID, m_nClientID, m_nSetId, *this);
        int64_t nRowId = 0;
        CApiError rowError;
        if (::GetBackupSetId(m_nAccountID, m_nClientID, m_nSetId, nRowId, rowError))
            SetBackupSet(nRowId);
        else
            Report(rowError);
    }

    bool bInterrupted = false;
    if ((m_nFlags.load() & kFlagListedFiles) != 0) {
        SendListedFiles();
        bInterrupted = !IsUp();
    } else {
        // The connection ending is how a session ends: only a comparison
        // pass cut short marks the run interrupted.
        bInterrupted = !IsUp();
        if (ProcessExchange())
            bInterrupted = true;
    }

    m_pDirStore.reset();

    if (!IsStopRequested())
        RemoveEmptySet();

    // A run counts as complete only if no noted directory is left unsent. A set compared but never
    // followed by the closing request, for example, still has pending entries, so neither the
    // cache reset nor the result code happens here. A completion code set earlier is kept.
    if (m_Pending.empty() && !bInterrupted && !m_bDropRequested.load()) {
        if ((m_nFlags.load() & (kFlagNoFollowUp | kFlagListedFiles)) == 0)
            m_pIdCache->Reset(true);
        if (GetCompletionCode() == kCompletionNotSet)
            SetResultCode(GetErrorCount());
    }
    m_Pending.clear();
    m_pIdCache.reset();

    // Must come before ReleaseHeld, after which FileQueue returns null and the channel could no
    // longer be closed from here.
    if (IsStopRequested()) {
        if (std::shared_ptr<IClientFileQueue> pQueue = FileQueue())
            pQueue->CloseClientConnection();
    }

    DropMessages();
    ReleaseHeld();
    UpdateMonitorCounters();
    ReportStopReason(m_sActivityName.c_str());
}

bool CSyncActivity::ProcessExchange()
{
    for (;;) {
        if (!IsUp())
            return false;
        // Held during the wait for a message as well as during its processing, so a stop that
        // tried to take it could block until the run moved on.
        std::unique_lock<std::mutex> process(m_ProcessMutex);
        {
            std::unique_lock<std::mutex> queue(m_QueueMutex);
            // The wait wakes for a queued message, a stop and the
            // connection's end; a second's step also sees a connection
            // that went down without either.
            while (m_Queue.empty() && IsUp())
                m_QueueCond.wait_for(queue, std::chrono::seconds(1));
            if (m_Queue.empty())
                return false;
            m_pCurrent = std::move(m_Queue.front());
            m_Queue.pop_front();
        }
        // With requests for set ids 7, 7 and 0, the first two each run a comparison and add to
        // m_Pending, and the third sends everything noted so far.
        if (m_pCurrent->m_Header.m_nSetId > 0) {
            SetStatusKey(kMonitorKindStatus, "MON_MSG_SYNCHRONIZING");
            CompareTree(*m_pCurrent);
            // After a pass that was cut short, an unmatched entry may simply not have been reached
            // yet, so the unmatched ones must not be announced.
            if (!IsUp()) {
                m_pCurrent.reset();
                return true;
            }
            SendUnmatchedDirectories(*m_pCurrent);
        } else if (!m_bDropRequested.load()) {
            const size_t nTotal = m_Pending.size();
            size_t nDone = 0;
            for (; nDone < nTotal && IsUp(); ++nDone) {
                SetStatusText(kMonitorKindStatus,
                              CTranslatedLocalizedString("MON_MSG_SYNC_SENDING_FILES",
                                                         CFormattableData(static_cast<int64_t>(nDone + 1)),
                                                         CFormattableData(static_cast<int64_t>(nTotal))));
                const PendingDirectory& dir = m_Pending[nDone];
                // The last argument is true for the final directory only: with three pending, when
                // nDone is 2.
                SendDirectoryFiles(dir.nShareId, dir.nDirectoryId, dir.nType, nDone + 1 == nTotal);
            }
            // If the connection drops before the third of three, nDone stays below nTotal and the
            // list is kept, which tells Run that the transfer was incomplete.
            if (nDone == nTotal)
                m_Pending.clear();
        }
        // OnStop only raises the flag; the list belongs to the run thread and is emptied here,
        // without a lock.
        if (m_bDropRequested.load())
            m_Pending.clear();
        UpdateMonitorCounters();
        m_pCurrent.reset();
    }
}

void CSyncActivity::RemoveEmptySet()
{
    // Every share must list (or be absent) and hold nothing; a failed
    // listing keeps the set.
    bool bAbsent = false;
    // Without ids this lists the shares. Null means an absent set or a failed listing, and neither
    // leads to a removal. A set that lists no shares at all passes the loop below and counts as
    // empty.
    std::unique_ptr<extendfs::CIDIterator> pShares = ListLevel(true, bAbsent);
    if (!pShares)
        return;
    int64_t nShareId = 0;
    while (pShares->Next(&nShareId, nullptr)) {
        bool bShareAbsent = false;
        std::unique_ptr<extendfs::CIDIterator> pShare = ListLevel(true, bShareAbsent, nShareId);
        if (!pShare) {
            if (bShareAbsent)
                continue;
            return;
        }
        // One entry is enough to keep the whole set.
        if (pShare->Next(nullptr, nullptr))
            return;
    }
    // Closes the listing of the set before its tree is removed.
    pShares.reset();
    if (!ProbeLocations())
        return;
    std::string sPath;
    g_sPathManager.GetSetPath(sPath, m_nAccountID, m_nClientID, m_nSetId);
    CSimpleErrorHolder holder;
    g_sPathManager.GetExtendFS()->RemoveTree(sPath.c_str(), &holder);
    for (const CApiError& error : holder.m_Errors)
        Report(error);
    ReportKey(0x101, "QVERR_EMPTY_DIRECTORY_DELETED", sPath);
}

int64_t CSyncActivity::GetQueuedItemCount()
{
    std::lock_guard<std::mutex> lock(m_QueueMutex);
    // The message being processed has already been moved out of the queue and is not counted.
    return static_cast<int64_t>(m_Queue.size());
}

int CSyncActivity::HandleClientMessage(Abstract_Api_Structure* pRequest, Abstract_Api_Structure* pResponse,
                                       int nOperation)
{
    if (pRequest == nullptr)
        return -1;
    // With flag 0x8 a SyncDir request skips this branch and ends at the final -1, so the caller
    // sees it as not handled.
    if ((m_nFlags.load() & kFlagNoFollowUp) == 0 && pRequest->m_nMessageId == kSyncDirId) {
        auto* pSyncDir = dynamic_cast<SyncDir_Request_Msg*>(pRequest);
        if (pSyncDir == nullptr || pRequest->m_nVersion != kSyncDirVersion)
            return -1;
        {
            std::lock_guard<std::mutex> lock(m_QueueMutex);
            // The caller's message is not kept; the queue owns a clone that outlives this call.
            m_Queue.emplace_back(static_cast<SyncDir_Request_Msg*>(pSyncDir->Clone()));
        }
        m_QueueCond.notify_one();
        return 0;
    }
    if (pRequest->m_nMessageId == kCompleteId && pRequest->m_nVersion == kCompleteVersion) {
        LogClientEvent(pRequest, pResponse, nOperation);
        return 0;
    }
    return -1;
}

void CSyncActivity::OnStop()
{
    if (GetStopReasonCode() == kStopReasonFailed) {
        if (std::shared_ptr<IClientFileQueue> pQueue = FileQueue())
            pQueue->CloseClientConnection();
        // The current message and the pending list are the run's: it
        // drops them at its next check.  The queue goes now.
        m_bDropRequested.store(true);
        // Declared outside the locked block, so the messages are destroyed after m_QueueMutex has
        // been released.
        std::deque<std::unique_ptr<SyncDir_Request_Msg>> dropped;
        {
            std::lock_guard<std::mutex> lock(m_QueueMutex);
            dropped.swap(m_Queue);
        }
    } else if (m_bAwaitingClient.load()) {
        if (std::shared_ptr<IClientFileQueue> pQueue = FileQueue())
            pQueue->CloseClientConnection();
    }
    m_QueueCond.notify_one();
}

void CSyncActivity::WakeIO()
{
    m_QueueCond.notify_one();
}

void CSyncActivity::Interrupt()
{
    m_bConnectionEnded.store(true);
    m_QueueCond.notify_all();
    // Taken only to wait: it is acquired once Run has returned, or at once if Run is not active.
    // Called from Run's own thread it would wait for itself.
    std::lock_guard<std::mutex> wait(m_RunMutex);
}

void CSyncActivity::DropMessages()
{
    std::deque<std::unique_ptr<SyncDir_Request_Msg>> dropped;
    {
        std::lock_guard<std::mutex> lock(m_QueueMutex);
        dropped.swap(m_Queue);
    }
    // Touched without a lock, which holds because the callers are the run thread and the
    // destructor.
    m_pCurrent.reset();
}

void CSyncActivity::ReleaseHeld()
{
    // Let go outside the mutex: the session's or the lock's last owner may
    // be this activity, and their destructors must not run under it.
    std::shared_ptr<Api_Server_Manager> pSession;
    std::shared_ptr<IClientFileQueue> pQueue;
    std::unique_ptr<SyncDir_Request_Msg> pRequest;
    std::shared_ptr<void> pLock;
    {
        std::lock_guard<std::mutex> lock(m_StateMutex);
        pSession.swap(m_pSession);
        pQueue.swap(m_pFileQueue);
        pRequest.swap(m_pRequest);
        pLock.swap(m_pSetLock);
    }
    // The explicit order lets the set lock go before the queue and the session, with the session
    // last. A second call finds null members and does nothing.
    pRequest.reset();
    pLock.reset();
    pQueue.reset();
    pSession.reset();
}

int64_t CSyncActivity::GetSetId()
{
    std::lock_guard<std::mutex> lock(m_StateMutex);
    return m_pRequest ? m_pRequest->m_Header.m_nSetId : 0;
}

int64_t CSyncActivity::GetSetFlags()
{
    std::lock_guard<std::mutex> lock(m_StateMutex);
    // Read from the held request, not from m_nFlags, so bits added to that field during the run do
    // not show here.
    return m_pRequest ? m_pRequest->m_Header.m_nFlags : 0;
}

bool CSyncActivity::HoldsSession()
{
    std::lock_guard<std::mutex> lock(m_StateMutex);
    return m_pSession != nullptr;
}

bool CSyncActivity::HoldsRequest()
{
    std::lock_guard<std::mutex> lock(m_StateMutex);
    return m_pRequest != nullptr;
}

bool CSyncActivity::HoldsSetLock()
{
    std::lock_guard<std::mutex> lock(m_StateMutex);
    return m_pSetLock != nullptr;
}
