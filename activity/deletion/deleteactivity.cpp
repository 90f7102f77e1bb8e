/*
 * Runs the server's side of a deletion session with a client. HandleClientMessage queues what the
 * connection delivers, and Run takes one message at a time, carries it out, answers it and posts
 * the running totals, until a stop or the end of the connection leads to EndSession. m_QueueMutex
 * guards the queue and the connection pointer, m_ItemMutex is held while a message is awaited or
 * served, and m_RunMutex is held for the whole run so that Interrupt can wait for its end. Where
 * two are needed, they are taken in the order run, item, queue. Most failures are added to the
 * activity and the session goes on.
 */
#include "activity/deletion/deleteactivity.h"

#include <cerrno>
#include <chrono>
#include <ctime>
#include <limits>
#include <utility>

#include "activity/deletion/filedeletelog.h"
#include "api/apimanager.h"
#include "api/apimessagebase.h"
#include "extendfs/extendfsmanager.h"
#include "extendfs/filesysmonitor.h"
#include "extendfs/pathmanager.h"
#include "ombrixapi/apidatabase.h"
#include "ombrixapi/apierror.h"
#include "ombrixapi/dbmanager.h"
#include "ombrixapi/records/deleterequestrecords.h"
#include "ombrixapi/records/filetransferrecords.h"
#include "ombrixapi/records/monitorrecords.h"
#include "ombrixapi/sysdbaccess.h"
#include "qvlocale/keyerror.h"
#include "qvlocale/localizedstring.h"
#include "qvlocale/resourcereader.h"
#include "qvsystem/director/director.h"
#include "qvsystem/director/directorservices.h"
#include "sysrecords/backupsets.h"
#include "system/libraryservice/libraryqueues.h"
#include "system/stores/debugsnap.h"
#include "system/stores/dirstore.h"
#include "system/stores/idcache.h"
#include "vuv/vuvschedule.h"

namespace {

constexpr int kDeleteSessionRequestId = 222;
constexpr int kDeleteSessionRequestVersion = 30;
constexpr int kDeleteSessionCompleteId = 260;
constexpr int32_t kDeleteSessionErrorType = 0x301;
// A client that asks to end its session stops it with this reason.
constexpr int kDeleteSessionStopByClient = 7;
// The operators' refresh of a client's sets.
constexpr int32_t kDeleteSessionRefreshSets = 9;
// The set's row is kept; it is only marked inactive and given the time of deletion.
const char kDeleteSessionDeactivateSet[] =
    "UPDATE backup_sets SET active = 0, delete_time = :delete_time WHERE box_id = :box AND req_id = :req";

bool DeleteSessionFitsId(int64_t nId)
{
    // Ids arrive as 64-bit values but must fit a positive 32-bit one: 2147483647 passes, 0 and
    // 2147483648 do not.
    return nId >= 1 && nId <= std::numeric_limits<int32_t>::max();
}

}  // namespace

CDeleteActivity::CDeleteActivity(const std::string& sDescription, const std::string& sDeleteText, int64_t nClientId,
                                 int64_t nSetId, int32_t nFlags, std::shared_ptr<Api_Manager> pConnection)
    : CClientActivity((nFlags & kDeleteRetentionRun) != 0 ? kRetentionType : kDeleteType),
      m_sDeleteText(sDeleteText),
      m_nClientID(nClientId),
      m_nDeleteFlags(nFlags),
      m_pConnection(std::move(pConnection))
{
    const bool bRetention = (nFlags & kDeleteRetentionRun) != 0;
    SetActivityType(bRetention ? kRetentionType : kDeleteType);
    m_sActivityName = g_ResourceReader.getActivityName(bRetention ? "RETENTION" : "DELETE");
    SetDescription(sDescription.c_str());
    m_nClientKey = nClientId;
    m_nSetKey = nSetId;
    m_nBackupSetId = nSetId;
    // Only a starting value: each request served sets the time anew.
    m_tDeleteTime = time(nullptr);
    m_sizeCache.SetBackupSet(nClientId, nSetId);
}

CDeleteActivity::~CDeleteActivity()
{
    // Drained before the flush, since draining also waits for the archiver.
    DrainQueue();
    m_sizeCache.Flush();
}

bool CDeleteActivity::IsRetention() const
{
    return (m_nDeleteFlags.load() & kDeleteRetentionRun) != 0;
}

void CDeleteActivity::SetDeleteLogValues(int32_t nDeleteType, const std::string& sUserName)
{
    m_LogContext.nDeleteType = nDeleteType;
    m_LogContext.sUserName = sUserName;
}

// The lock is held until EndSession lets go of it, after an emptied set has been dealt with, or
// until the activity itself is destroyed.
void CDeleteActivity::HoldLock(std::shared_ptr<void> pLock)
{
    m_pLock = std::move(pLock);
}

CDeleteActivity::Counters CDeleteActivity::GetCounters()
{
    // The copy is made under the mutex, so all values a caller sees belong to the same moment.
    std::lock_guard<std::mutex> lock(m_CounterMutex);
    return m_Counters;
}

// Takes over both messages only when it returns 0x600. On -1 neither pointer has been touched and
// both stay with the caller. A deletion request must come with the session operation; a Complete
// is accepted with any.
int CDeleteActivity::HandleClientMessage(Abstract_Api_Structure* pRequest, Abstract_Api_Structure* pResponse,
                                         int nOperation)
{
    const int nId = pRequest->m_nMessageId;
    if (nId == kDeleteSessionRequestId) {
        if (nOperation != kSessionOperation)
            return -1;
    } else if (nId != kDeleteSessionCompleteId) {
        return -1;
    }
    std::lock_guard<std::mutex> lock(m_QueueMutex);
    // EndSession clears the connection, so a session that is over accepts no more messages.
    if (!m_pConnection)
        return -1;
    // Set on arrival, not when its turn comes, so that Run skips requests still queued ahead of it
    // and IsStopping reports it to work in progress.
    if (nId == kDeleteSessionCompleteId)
        m_bCompleteReceived.store(true);
    QueuedMessage& entry = m_Queue.emplace_back();
    entry.pRequest.reset(pRequest);
    entry.pResponse.reset(pResponse);
    entry.nOperation = nOperation;
    ++m_nQueuedCount;
    m_QueueChanged.notify_all();
    return 0x600;
}

void CDeleteActivity::WakeIO()
{
    // Taking the mutex matters: a thread that has just tested its condition in TakeNext is then
    // already waiting and cannot miss the signal.
    std::lock_guard<std::mutex> lock(m_QueueMutex);
    m_QueueChanged.notify_all();
}

void CDeleteActivity::OnStop()
{
    // Woken before any draining, because Run holds m_ItemMutex while it waits in TakeNext and
    // DrainQueue needs that mutex.
    WakeIO();
    if (GetStopReasonCode() == kStopReasonException) {
        // The answers already queued still reach the client; nothing more
        // is taken from the connection.
        if (std::shared_ptr<Api_Manager> pConnection = OpenConnection())
            pConnection->CloseAfterAnswers();
        DrainQueue();
    }
}

// Returns only when Run has finished. It must not be called from the thread inside Run, which
// already holds m_RunMutex and would wait for itself. If Run has not begun, the flag makes its
// first TakeNext return false.
void CDeleteActivity::Interrupt()
{
    m_bConnectionEnded.store(true);
    WakeIO();
    { std::lock_guard<std::mutex> wait(m_RunMutex); }
    DrainQueue();
}

bool CDeleteActivity::IsStopping()
{
    return m_bCompleteReceived.load() || IsStopRequested() || !OpenConnection();
}

bool CDeleteActivity::StepAllowed(Step step, int64_t nFileId, int64_t nGeneration)
{
    // Without a hook each step is allowed; a hook can refuse one by returning false.
    return !m_StepHook || m_StepHook(step, nFileId, nGeneration);
}

std::string CDeleteActivity::StoredPath(int64_t nAppId, int64_t nDirId, int64_t nFileId, int64_t nGeneration) const
{
    std::string sPath;
    g_sPathManager.GetSetPath(sPath, m_nAccountID, m_nClientID, m_nSetKey, nAppId, nDirId, nFileId, nGeneration);
    return sPath;
}

// Gives a connection that is still up, or null. The shared pointer keeps it alive for the caller
// even if EndSession clears the member meanwhile. It locks m_QueueMutex, so it must not be called
// with that mutex held.
std::shared_ptr<Api_Manager> CDeleteActivity::OpenConnection()
{
    if (m_bConnectionEnded.load())
        return nullptr;
    std::shared_ptr<Api_Manager> pConnection;
    {
        std::lock_guard<std::mutex> lock(m_QueueMutex);
        pConnection = m_pConnection;
    }
    if (pConnection && !pConnection->IsConnected())
        pConnection.reset();
    return pConnection;
}

bool CDeleteActivity::TakeNext(QueuedMessage& out)
{
    std::unique_lock<std::mutex> lock(m_QueueMutex);
    // Evaluated with m_QueueMutex held, which is why it looks at m_pConnection directly:
    // OpenConnection would lock the same mutex a second time.
    auto bEnded = [this] {
        return IsStopRequested() || m_bConnectionEnded.load() || !m_pConnection || !m_pConnection->IsConnected();
    };
    // The connection's end is told by Interrupt; a second's poll also sees
    // a connection that went down without it.
    while (!bEnded() && m_Queue.empty())
        m_QueueChanged.wait_for(lock, std::chrono::seconds(1));
    // The end takes precedence over waiting messages; what is still queued then is left for
    // DrainQueue to discard.
    if (bEnded())
        return false;
    out = std::move(m_Queue.front());
    m_Queue.pop_front();
    --m_nQueuedCount;
    return true;
}

void CDeleteActivity::Run()
{
    std::lock_guard<std::mutex> run(m_RunMutex);
    StartSession();
    for (;;) {
        // Locked anew for each message and released by the break as well. EndSession drains the
        // queue, which takes this mutex, so it must be free by then.
        std::unique_lock<std::mutex> item(m_ItemMutex);
        if (!TakeNext(m_Current))
            break;
        // A Complete is answered but does not leave the loop; that happens when the connection
        // ends or a stop is requested.
        if (m_Current.pRequest->m_nMessageId == kDeleteSessionCompleteId) {
            LogClientEvent(m_Current.pRequest.get(), m_Current.pResponse.get(), m_Current.nOperation);
            if (std::shared_ptr<Api_Manager> pConnection = OpenConnection())
                pConnection->SendResponse(m_Current.pResponse.release(), m_Current.pRequest->m_nSequence,
                                          m_Current.nOperation);
        } else if (!m_bCompleteReceived.load()) {
            // With two requests and a Complete queued while the first request is being served, the
            // second is dropped without an answer and m_nServed grows by 1 only.
            ServeRequest(m_Current);
            ++m_nServed;
        }
        // Frees the messages while m_ItemMutex is still held, including a response that found no
        // open connection.
        m_Current = QueuedMessage();
    }
    EndSession();
}

// Prepares what the requests rely on: log values, set type, delete lock, directory store and id
// cache. A failed lookup or load is added to the activity and does not keep the session from
// starting.
void CDeleteActivity::StartSession()
{
    m_LogContext.sClientNumber = GetClientNumber();
    m_LogContext.sSetName = GetDescription();
    CApiError error;
    int64_t nSetRow = 0;
    if (::GetBackupSetId(m_nAccountID, m_nClientID, m_nSetKey, nSetRow, error))
        SetBackupSet(nSetRow);
    else
        AddError(error);
    int64_t nType = 0;
    if (GetBackupSetType(m_nClientID, m_nSetKey, nType))
        m_nSetType = nType;
    m_LogContext.nSetType = static_cast<int32_t>(m_nSetType);

    m_nDeleteLock = GetQvDirector().CheckDeleteLock(m_nAccountID, m_nClientID);
    if (m_nDeleteLock != 0) {
        // Nothing of a delete-locked client goes without being archived.
        m_nDeleteFlags.fetch_or(kDeleteFlagArchive);
        CApiError warning;
        SetKeyError(warning, kDeleteSessionErrorType, "QVERR_DELETE_LOCKED_DELETE_INFO", static_cast<int64_t>(m_nDeleteLock));
        // Keeps the low byte and replaces the rest, turning an error into a warning: 0x301 becomes
        // 0x201.
        warning.m_nType = (warning.m_nType & 0xFF) | 0x200;
        AddError(warning);
        if (std::shared_ptr<Api_Manager> pConnection = OpenConnection())
            SendErrorReport(pConnection, warning);
    }

    m_pDirStore = std::make_unique<CDirStore>(m_nAccountID, m_nClientID, m_nSetKey, &g_sPathManager, 256);
    CApiError storeError;
    if (!m_pDirStore->Load(storeError, CDirStore::MODE_READ_WRITE))
        AddError(storeError);
    m_pIdCache = std::make_unique<CBackupIDCache>(m_nAccountID, m_nClientID,
                                                  m_nSetKey, CBackupIDCache::MODE_READ_WRITE,
                                                  &g_sPathManager);
    CApiError cacheError;
    if (!m_pIdCache->Load(cacheError))
        AddError(cacheError);
    SetStatusText(kMonitorKindStatus,
                  CTranslatedLocalizedString("MON_MSG_STARTING_ACTIVITY", CFormattableData(m_sActivityName)));
}

// Winds the session up in a fixed order: the stores and sizes are settled first, then an emptied
// set is removed while its lock is still held, and only then are the queue and the connection
// given up.
void CDeleteActivity::EndSession()
{
    CApiError rebuildError;
    if (m_pDirStore && !m_pDirStore->Rebuild(rebuildError))
        AddError(rebuildError);
    ReportProgress(true);
    m_sizeCache.Flush();

    CApiError goneError;
    bool bRemoved = false;
    if (FolderIsGone(StoredPath(0), true, goneError)) {
        RemoveEmptiedSet();
        bRemoved = true;
    } else if (goneError.m_nNumber != 0) {
        // An error number means it could not be decided whether the folder is gone. The set then
        // stays as it is, just as with a folder that still has content.
        AddError(goneError);
    }

    // The set may be locked again once this session is over.
    m_pLock.reset();
    // A stopped session closes once the answers it queued (the status of
    // the orders done) have left.
    if (IsStopRequested()) {
        if (std::shared_ptr<Api_Manager> pConnection = OpenConnection())
            pConnection->CloseAfterAnswers();
    }
    DrainQueue();
    if (GetCounters().m_nLibraryDeleted > 0) {
        CApiError libraryError;
        if (!GetQvDirector().UpdateBoxLibSize(m_nClientID, libraryError))
            AddError(libraryError);
    }
    GetQvDirector().UpdateBackupSize();
    {
        // Cleared under the mutex because HandleClientMessage and OpenConnection read it from
        // other threads.
        std::lock_guard<std::mutex> lock(m_QueueMutex);
        m_pConnection.reset();
    }
    if (IsVUVSetType(m_nSetType) && (m_nDeleteFlags.load() & kDeleteFlagRetention) != 0) {
        CApiError vuvError;
        if (!StartScheduledVUV(m_nAccountID, m_nClientID, m_nSetKey, 0, vuvError))
            AddError(vuvError);
    }
    g_DebugSnap.WriteSetSnapshot(m_nAccountID, m_nClientID, m_nSetKey, GetActivityId());
    // Comes after the removal so that it can pass on whether the set is gone.
    GetQvDirector().ReplicationAddBackupset(m_nAccountID, m_nClientID, m_nSetKey, bRemoved ? 1 : 0);
    ReportStopReason(m_sActivityName.c_str());
    // The client's Complete gave the session its result; a session the
    // client never completed counts by its errors and warnings.
    if (GetCompletionCode() == kCompletionNotSet)
        SetResultCode(0);
    if (m_pIdCache)
        m_pIdCache->Reset(false);
    m_pIdCache.reset();
    m_pDirStore.reset();
}

bool CDeleteActivity::ProbeMounts(CApiError& error)
{
    if (!StepAllowed(Step::kMountProbe)) {
        // A refused step looks like an I/O error, so FolderIsGone answers false and nothing is
        // removed.
        error.SetError(EIO, "mount probe", 0x307);
        return false;
    }
    return g_FileSysMonitor.WriteMountMarkers(error);
}

// True means the folder is gone, or empty if bEmptyCounts is set. False without an error number
// means it is still there; false with one means that this could not be found out.
bool CDeleteActivity::FolderIsGone(const std::string& sPath, bool bEmptyCounts, CApiError& error)
{
    std::unique_ptr<extendfs::CExtDirIterator> pList =
        g_sPathManager.GetExtendFS()->ListDirectory(sPath.c_str(), error, extendfs::g_DefaultScanModeInfo, nullptr);
    if (pList) {
        std::string sName;
        // Without bEmptyCounts a folder that can be listed counts as present, whatever it holds.
        if (!bEmptyCounts || pList->Next(sName))
            return false;
        error.Clear();
    } else if (error.m_nNumber == ENOENT) {
        error.Clear();
    } else {
        return false;
    }
    // Absent, or empty: but only storage that is really there can say so.
    return ProbeMounts(error);
}

void CDeleteActivity::RemoveEmptiedSet()
{
    if (std::shared_ptr<ILibraryQueues> pQueues = InstalledLibraryQueues()) {
        pQueues->QueueLibFilesRemoval(m_nAccountID, m_nClientID, m_nSetKey, 0, 0, 0, 0);
        pQueues->QueuePrivateFilesRemoval(m_nAccountID, m_nClientID, m_nSetKey, 0, 0, 0, 0);
    }
    GetQvDirector().SetBackupSize(m_nClientID, m_nSetKey, 0, 0, "../../activity/deleteactivity", 936);
    GetQvDirector().SetBackupSize(m_nClientID, m_nSetKey, 0);
    if (IDirectorServices* pServices = GetDirectorServices())
        pServices->DelHealingSet(m_nClientID, m_nSetKey);
    GetQvDirector().InvalidateExtRootCache(m_nAccountID, m_nClientID, m_nSetKey);

    CApiError error;
    // Declared outside the if, so it outlives the last use of the connection obtained with it.
    DBManager::ProcessManagerUser user;
    if (ApiDatabase* pDatabase = sysdb::Connection(user.Get(), error)) {
        ApiPreparedStatement update;
        update.m_sSQL = kDeleteSessionDeactivateSet;
        update.SetLong(":delete_time", m_tDeleteTime);
        update.SetLong(":box", m_nClientID);
        update.SetLong(":req", m_nSetKey);
        // The folder is already gone here, so a failed update is only recorded and the operators'
        // refresh still follows.
        if (!sysdb::Execute(*pDatabase, update, error))
            AddError(error);
    } else {
        AddError(error);
    }
    GetQvDirector().ForceOperatorRefresh(kDeleteSessionRefreshSets, static_cast<int32_t>(m_nAccountID),
                                         static_cast<int32_t>(m_nClientID), nullptr, nullptr);
    m_bSetRemoved.store(true);
}

void CDeleteActivity::ServeRequest(QueuedMessage& message)
{
    // The casts hold because HandleClientMessage admits just two message ids and Run handles the
    // Complete itself.
    auto* pRequest = static_cast<DeleteRequest_Request_Msg*>(message.pRequest.get());
    auto* pResponse = static_cast<DeleteRequest_Response_Msg*>(message.pResponse.get());
    const DeleteRequestReq& header = pRequest->m_Header;
    // Field 7 of a session request is the time of the deletion (0: now).
    m_tDeleteTime = header.m_nSyncTime != 0 ? header.m_nSyncTime : time(nullptr);
    SetStatusText(kMonitorKindStatus, CTranslatedLocalizedString("MON_MSG_DELETING"));

    CApiError error;
    const std::vector<DeleteRequestList> items(pRequest->m_Items.begin(), pRequest->m_Items.end());
    const bool bServed = ServeDeleteRequest(header, items, error);
    // The log rows of the order reach the database's disk before it is
    // answered.
    if (m_bLogWritten) {
        m_bLogWritten = false;
        CApiError durableError;
        // A failure here is added to the activity but does not turn the answer into a failed one.
        if (!g_GDPRManager.MakeDurable(durableError))
            AddError(durableError);
    }
    if (!bServed) {
        AddError(error);
        pResponse->m_Error.SetError(error.m_nNumber, error.m_sText.c_str(), static_cast<short>(error.m_nType));
    }
    CopyCountersToMonitor();
    // The response's two fields: the generations deleted so far and the
    // archiving job.
    pResponse->m_Header.m_nReservedLong1 = GetCounters().Count();
    pResponse->m_Header.m_nReservedLong2 = m_nArchiveJobId;

    std::shared_ptr<Api_Manager> pConnection = OpenConnection();
    if (!pConnection)
        return;
    // The response is handed over here and must not be used afterwards. The request stays with
    // message, so header, which refers into it, is still valid for the statuses below.
    pConnection->SendResponse(message.pResponse.release(), pRequest->m_nSequence, message.nOperation);
    const int32_t nFailed = bServed ? 0 : kFlagFailed;
    // Fields 11 and 12 of a session request: the application and directory.
    PostStatus(pConnection, nFailed, header.m_nDirKey1, header.m_nDirKey2);
    if ((header.m_nDeleteFlags & kFlagForceProgress) != 0)
        ReportProgress(true);
    // A request with both flags gets its response and then three statuses: its own, the progress
    // one and the final one, which repeats a failure flag.
    if ((header.m_nDeleteFlags & kFlagFinalStatus) != 0)
        PostStatus(pConnection, nFailed | kFlagFinalStatus, header.m_nDirKey1, header.m_nDirKey2);
}

// The flags are tested in order: stop, then nothing to do, and only then the item list. An empty
// list means a whole directory, application or set, a filled one single items of one directory.
// False always comes with the reason in error.
bool CDeleteActivity::ServeDeleteRequest(const DeleteRequestReq& header, const std::vector<DeleteRequestList>& items,
                                         CApiError& error)
{
    const int32_t nFlags = header.m_nDeleteFlags;
    const int64_t nAppId = header.m_nDirKey1;
    const int64_t nDirId = header.m_nDirKey2;
    if ((nFlags & kFlagStopSession) != 0) {
        // Returning true lets ServeRequest still answer if the connection is open; TakeNext then
        // ends the loop.
        StopWithReason(kDeleteSessionStopByClient, nullptr);
        return true;
    }
    if ((nFlags & kFlagNothing) != 0)
        return true;
    if (items.empty()) {
        // An empty list deletes nothing unless a tree flag asks for it, so a request without items
        // cannot remove a whole set by itself.
        if ((nFlags & (kFlagDeleteTree | kFlagDeleteTreeToo)) == 0)
            return true;
        // The narrowest target wins: application 3 with directory 12 deletes that directory, 3
        // with 0 the application, 0 with 0 the set. Directory 12 without an application is
        // refused, not widened to the set.
        if (nDirId > 0) {
            if (!DeleteSessionFitsId(nAppId) || !DeleteSessionFitsId(nDirId)) {
                SetKeyError(error, kDeleteSessionErrorType, "QVERR_INVALID_DIR_LOCATION");
                return false;
            }
            return DeleteDir(nAppId, nDirId, error);
        }
        if (nAppId > 0) {
            if (!DeleteSessionFitsId(nAppId)) {
                SetKeyError(error, kDeleteSessionErrorType, "QVERR_INVALID_DIR_LOCATION");
                return false;
            }
            return DeleteApplication(nAppId, error);
        }
        return DeleteBackupSet(error);
    }
    // A missing id has an error of its own; negative or too large ids fall to the range test
    // below.
    if (nAppId == 0 || nDirId == 0) {
        SetKeyError(error, kDeleteSessionErrorType, "QVERR_DELETE_ITEMS_WITHOUT_DIR");
        return false;
    }
    if (!DeleteSessionFitsId(nAppId) || !DeleteSessionFitsId(nDirId)) {
        SetKeyError(error, kDeleteSessionErrorType, "QVERR_INVALID_DIR_LOCATION");
        return false;
    }
    return ProcessDeleteRequest(nAppId, nDirId, items, error);
}

void CDeleteActivity::CopyCountersToMonitor()
{
    const Counters counters = GetCounters();
    m_nFiles = counters.Count();
    m_dOnlineSize = static_cast<double>(counters.m_nBytesDeleted);
    m_dDeltaSize = static_cast<double>(counters.m_nDeltaBytesDeleted);
    m_dLibrarySize = static_cast<double>(counters.m_nLibraryBytesDeleted);
    // Deleted bytes are shown as a decrease, so 500 bytes appear as -500.
    m_dOtherTotal = -static_cast<double>(counters.Bytes());
    m_dOnlineDelta = -static_cast<double>(counters.m_nStoredBytesFreed);
}

void CDeleteActivity::ReportProgress(bool bForce)
{
    const time_t tNow = time(nullptr);
    // Unforced calls report at most once within the same clock second, so callers may call this as
    // often as they like.
    if (!bForce && tNow == m_tLastReport)
        return;
    CopyCountersToMonitor();
    SetStatus(kMonitorKindProgress);
    m_tLastReport = tNow;
    if (std::shared_ptr<Api_Manager> pConnection = OpenConnection())
        PostStatus(pConnection, 0, 0, 0);
}

void CDeleteActivity::PostStatus(const std::shared_ptr<Api_Manager>& pConnection, int32_t nFlags, int64_t nAppId,
                                 int64_t nDirId)
{
    const Counters counters = GetCounters();
    // The status travels as a deletion request sent from server to client, with the totals in its
    // header fields. The message is handed to PostRequest and not touched afterwards.
    auto* pStatus = new DeleteRequest_Request_Msg();
    pStatus->m_nMessageId = kDeleteSessionRequestId;
    pStatus->m_nVersion = kDeleteSessionRequestVersion;
    pStatus->m_Header.m_nReservedLong1 = counters.Count();                              // generations deleted so far
    pStatus->m_Header.m_dReservedDouble = static_cast<double>(counters.Bytes());        // their bytes
    pStatus->m_Header.m_nDeleteFlags = nFlags;
    pStatus->m_Header.m_nDirKey1 = nAppId;
    pStatus->m_Header.m_nDirKey2 = nDirId;
    pStatus->m_Header.m_nReservedLong14 = m_nArchiveJobId;
    pConnection->PostRequest(pStatus, kSessionOperation, 0);
}

// Discards the message held and those queued without answering them. The caller must not hold
// m_ItemMutex, so it cannot be called while a request is being served on the same thread.
void CDeleteActivity::DrainQueue()
{
    {
        std::lock_guard<std::mutex> item(m_ItemMutex);
        m_Current = QueuedMessage();
        // Declared outside the inner block so that the messages are destroyed after m_QueueMutex
        // is released and their cleanup does not hold up the connection's thread.
        std::deque<QueuedMessage> dropped;
        {
            std::lock_guard<std::mutex> lock(m_QueueMutex);
            dropped.swap(m_Queue);
            m_nQueuedCount.store(0);
        }
    }
    // Outside both mutexes: the archiving job may stop the session meanwhile.
    CApiError ignored;
    WaitForArchiver(ignored, false);
}
