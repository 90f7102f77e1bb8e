// The replication send: the activity, its run and the walk of the set down
// to the directories the workers take.
#include "activity/replication/replicationsendactivity.h"

#include <algorithm>
#include <exception>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "activity/common/filekindcounts.h"
#include "activity/replication/replicationsendsupport.h"
#include "api/apimanager.h"
#include "extendfs/dirdesc.h"
#include "extendfs/extfserror.h"
#include "extendfs/iditerator.h"
#include "extendfs/pathmanager.h"
#include "group/groupconnection.h"
#include "group/grouplinkcalls.h"
#include "ombrixapi/apidatabase.h"
#include "ombrixapi/apierror.h"
#include "ombrixapi/records/grpdatarecords.h"
#include "ombrixapi/records/grpreplicationrecords.h"
#include "ombrixapi/records/monitorrecords.h"
#include "ombrixapi/sysdbaccess.h"
#include "platform/threadstart.h"
#include "qvlocale/keyerror.h"
#include "qvlocale/localizedstring.h"
#include "qvsystem/director/backupsetlocks.h"
#include "qvsystem/director/director.h"
#include "qvsystem/director/directorrecords.h"
#include "sysrecords/backupsets.h"
#include "system/bandwidth/bandwidthmanager.h"
#include "system/snapshots/snapshotmanager.h"
#include "system/stores/dirstore.h"
#include "system/stores/direntrycache.h"
#include "system/stores/idcache.h"
#include "system/stores/filestorecache.h"
#include "util/configids.h"
#include "util/settings.h"

namespace replsend {

// The check request of one level, its header from the level's description.
void FillCheckDirHeader(GrpCheckDirReq& header, int64_t nAppId, int64_t nDirId, const CDirDesc& desc)
{
    // Both ids are 0 for the set itself; for an application only the directory id is 0.
    header.m_nAppId = nAppId;
    header.m_nDirId = nDirId;
    header.m_nDirType = desc.headerValue3;
    header.m_nDirTime = desc.syncTime;
    header.m_sDirName = desc.text1;
    header.m_nDirValue1 = desc.trailerValues[0];
    header.m_nDirValue2 = static_cast<int32_t>(desc.trailerValues[1]);
    header.m_nDirValue3 = desc.trailerValues[2];
    header.m_nDirValue4 = desc.trailerValues[3];
    header.m_nDirValue5 = desc.trailerValues[4];
    header.m_sDirText1 = desc.text2;
    header.m_sDirText2 = desc.text3;
    header.m_nDirFlags = static_cast<int64_t>(desc.flags);
}

// Passes every error on to the activity and notes whether one said the
// listing missed part of its level.
class CListingHolder : public CApiErrorHolder {
public:
    // Keeps a reference, so the target must outlive the holder. ListLevel makes the holder as a
    // local for one listing.
    explicit CListingHolder(CApiErrorHolder& target) : m_Target(target) {}
    void AddError(const CApiError& error) override
    {
        // The bits under 0x700 give the severity. A type of 0x304 marks the level incomplete,
        // while a warning such as 0x200 is passed on without doing so.
        if (error.m_nType >= 0x300)
            m_bIncomplete = true;
        m_Target.AddError(error);
    }
    bool Incomplete() const { return m_bIncomplete; }

private:
    CApiErrorHolder& m_Target;
    bool m_bIncomplete = false;
};

// The elements of one level (id, value) as the listing gives them; false
// when the level could not be listed whole (the error is the activity's):
// such a level is not offered, for a short list would have the partner
// delete what it no longer sees.
bool ListLevel(CBasicPathManager& paths, CApiErrorHolder& activity, const std::string& sPath, int64_t nAccountId,
               int64_t nClientId, int64_t nSetId, int64_t nAppId, int64_t nDirId,
               std::vector<std::pair<int64_t, int64_t>>& out)
{
    CListingHolder holder(activity);
    CApiError listError;
    std::unique_ptr<extendfs::CIDIterator> it =
        paths.NewListingIterator(&holder, &listError, nAccountId, nClientId, nSetId, nAppId, nDirId);
    // When the iterator cannot be made, the reason is in listError and gets the path added before
    // it is reported.
    if (!it) {
        extendfs::AddPathText(listError, sPath.c_str());
        activity.AddError(listError);
        return false;
    }
    int64_t nId = 0;
    int64_t nValue = 0;
    // Elements go to the caller's vector as they come, so after a false return it may hold part of
    // the level and must not be used.
    while (it->Next(&nId, &nValue))
        out.emplace_back(nId, nValue);
    // Asked only after the loop, because errors can reach the holder while Next runs. The error
    // that caused it has been passed on already; this one adds that the level was left out.
    if (holder.Incomplete()) {
        CApiError skipped;
        SetKeyError(skipped, kKeyErrorType, "QVERR_REPLICATION_LEVEL_SKIPPED");
        extendfs::AddPathText(skipped, sPath.c_str());
        activity.AddError(skipped);
        return false;
    }
    return true;
}

}  // namespace replsend


// Takes over the partner connection and the lock on the backup set. The lock is held until a
// snapshot has been made or, without one, until the end of Run.
ReplicationSendActivity::ReplicationSendActivity(int64_t nAccountId, int64_t nClientId, int64_t nSetId,
                                                 int64_t nMemberId, const std::string& sDescription,
                                                 std::shared_ptr<CGroupConnection> pConnection,
                                                 std::shared_ptr<CBackupSetLock> pLock)
    : CGenericSystemActivity(kActivityType),
      m_nAccountID(nAccountId),
      m_nClientID(nClientId),
      m_nSetId(nSetId),
      m_nMemberId(nMemberId),
      m_pConnection(std::move(pConnection)),
      m_pSetLock(std::move(pLock))
{
    SetActivityType(kActivityType);
    SetGroupId(nMemberId);
    SetDescription(sDescription.c_str());
    // The sent figures go out with the status lines.
    m_pMonitor = &m_StatusMonitor;
}

ReplicationSendActivity::~ReplicationSendActivity()
{
    // Waits for a run still in progress, which uses the snapshot and holds this mutex from start
    // to end.
    std::lock_guard<std::mutex> lock(m_RunMutex);
    m_pSnapshot.reset();   // given back, its errors dropped
}

std::string ReplicationSendActivity::SetPath(int64_t nAppId, int64_t nDirId, int64_t nFileId, int64_t nGenId) const
{
    std::string s;
    g_sPathManager.GetSetPath(s, m_nAccountID, m_nClientID, m_nSetId, nAppId, nDirId, nFileId, nGenId);
    return s;
}

// Where the set is read from: the snapshot if there is one, otherwise the main storage.
// ReplicateBackupSet settles this before it starts the workers, and Run drops the snapshot only
// after they have been joined.
CBasicPathManager& ReplicationSendActivity::PathManager()
{
    if (m_pSnapshot)
        return *m_pSnapshot;
    return g_sPathManager;
}

int64_t ReplicationSendActivity::GetQueuedItemCount()
{
    // The count changes under this mutex together with the queues, so it is never read halfway
    // through a change.
    std::lock_guard<std::mutex> lock(m_QueueMutex);
    return m_nQueued;
}

void ReplicationSendActivity::OnStop()
{
    {
        // Taking and releasing the mutex closes a gap: a worker that has tested for a stop but not
        // yet begun to wait would miss the notification and sleep until its wait times out. With
        // the lock, it either sees the stop or is already waiting.
        std::lock_guard<std::mutex> lock(m_QueueMutex);
    }
    m_QueueReady.notify_all();
}

void ReplicationSendActivity::Interrupt()
{
    // Run holds this mutex for its whole length, so the call returns only when no run is in
    // progress.
    std::lock_guard<std::mutex> lock(m_RunMutex);
}

bool ReplicationSendActivity::IsPartnerConnected()
{
    return m_pConnection && m_pConnection->IsConnected();
}

std::shared_ptr<Api_Manager> ReplicationSendActivity::GetPartnerManager()
{
    // Null when the activity has no connection.
    return m_pConnection ? m_pConnection->Link() : nullptr;
}

void ReplicationSendActivity::ReportSendError(CApiError& error)
{
    CGenericSystemActivity::AddError(static_cast<const CApiError&>(error));
}

bool ReplicationSendActivity::Interrupted()
{
    // A lost partner ends the work just as a stop does, so the loops ask this one question between
    // steps.
    return IsStopRequested() || !IsPartnerConnected();
}

void ReplicationSendActivity::AddSentFile(int32_t nFlags, int64_t nSize, int64_t nBytesSent)
{
    {
        // One lock covers the whole update, so Counters never returns a file count without its
        // bytes.
        std::lock_guard<std::mutex> lock(m_CounterMutex);
        ++m_nFiles;
        // The bytes sent count as traffic; nSize goes into the sums by kind below. The two may
        // differ for the same file.
        m_dTransmitSize += static_cast<double>(nBytesSent);
        m_Sent.nBytes += nBytesSent;
        const auto nBits = static_cast<uint32_t>(nFlags);
        // The library bits are tested first, so a file with flags 0x24000, which has bit 0x20000
        // as well as 0x4000, counts as a library file and not as a delta.
        if ((nBits & 0xE0000) != 0) {
            ++m_Sent.nLibraryFiles;
            m_Sent.nLibrarySize += nSize;
            m_dLibrarySize += static_cast<double>(nSize);
        } else if ((nBits & 0x4000) != 0) {
            ++m_Sent.nDeltaFiles;
            m_Sent.nDeltaSize += nSize;
            m_dDeltaSize += static_cast<double>(nSize);
        } else {
            ++m_Sent.nRegularFiles;
            m_Sent.nRegularSize += nSize;
            m_dOnlineSize += static_cast<double>(nSize);
        }
        {
            // Taken while the counter lock is held. Code that needs both must take them in this
            // order, or two threads could block each other.
            std::lock_guard<std::mutex> status(m_StatusMutex);
            FillLibraryFirstKindMonitor(*m_pMonitor,
                                        {m_Sent.nRegularFiles, m_Sent.nDeltaFiles, m_Sent.nLibraryFiles,
                                         m_Sent.nRegularSize, m_Sent.nDeltaSize, m_Sent.nLibrarySize, m_Sent.nBytes});
        }
    }
    // The progress line carries the figures to the operators; published
    // with no lock of the activity held.
    SetStatus(kMonitorKindProgress);
}

ReplicationSendActivity::SentCounters ReplicationSendActivity::Counters()
{
    // Returns a copy made under the lock, so the caller can read it at leisure while files go on
    // being counted.
    std::lock_guard<std::mutex> lock(m_CounterMutex);
    return m_Sent;
}

ReplicationRequest ReplicationSendActivity::QueueEntry(int32_t nKind) const
{
    return replsend::SendEntry(m_nAccountID, m_nClientID, m_nSetId, m_nMemberId, nKind);
}

void ReplicationSendActivity::ReportException(const char* pszWhat)
{
    CApiError error;
    error.m_nType = replsend::kExceptionType;
    error.m_nNumber = -1;
    // A null text becomes an empty one, since a std::string must not be assigned a null pointer.
    error.m_sText = pszWhat != nullptr ? pszWhat : "";
    CGenericSystemActivity::AddError(error);
    StopWithReason(kStopReasonException, "");
}

void ReplicationSendActivity::LoadPrivateDirectories()
{
    // Emptied first, so that the set holds only what this query returns.
    m_PrivateDirectories.clear();
    ApiPreparedStatement query;
    // A directory may have many private files but is needed once, hence DISTINCT.
    query.m_sSQL = "SELECT DISTINCT dir_id FROM private_files WHERE account_id = :AccID AND box_id = :BoxID AND "
                   "req_id = :ReqID";
    query.SetLong(":AccID", m_nAccountID);
    query.SetLong(":BoxID", m_nClientID);
    query.SetLong(":ReqID", m_nSetId);
    CApiError error;
    std::unique_ptr<ApiResultSet> rows = sysdb::Query(query, error);
    while (rows && rows->Next() == 0)
        m_PrivateDirectories.insert(sysdb::ColumnLong(*rows, 0));
}

void ReplicationSendActivity::Run()
{
    // Held until the function returns; Interrupt and the destructor wait on it.
    std::lock_guard<std::mutex> run(m_RunMutex);
    const std::string sName = replsend::ActivityName(kActivityKey);
    try {
        // The group's bandwidth is worked out before the link is given the group's control.
        GetQvDirector().CalculateQvSysGroupBandwidth(static_cast<int32_t>(m_nMemberId));
        if (std::shared_ptr<Api_Manager> pLink = GetPartnerManager())
            pLink->SetBandwidthControl(g_BandWidthManager.GetGroupControl(m_nMemberId, true));
        // Set ids below 1 stand for the client's database dumps, which have no levels to walk.
        if (m_nSetId < 1) {
            ReplicateClientDatabases();
        } else {
            ReplicateBackupSet();
            m_pDirStore.reset();
        }
    } catch (const std::exception& e) {
        // The exception ends here, so the caches, snapshot and lock are still given up below and
        // the partner, if connected, still hears that the session is over.
        ReportException(e.what());
    } catch (...) {
        ReportException("unknown exception");
    }
    // The order from here on matters. The stores read through a plain pointer to the path manager,
    // which may be the snapshot, so they are cleared, flushed and dropped before the snapshot is
    // released. The tests are needed because a dump session or an early failure leaves these
    // pointers empty.
    if (m_pFileStores)
        m_pFileStores->Clear();
    if (m_pDirEntries)
        m_pDirEntries->FlushChanged(false);
    m_pDirEntries.reset();
    m_pFileStores.reset();
    if (m_pSnapshot) {
        m_pSnapshot->Release(*this);
        m_pSnapshot.reset();
    }
    // Does nothing if the lock was already given up when the snapshot was made.
    m_pSetLock.reset();

    // Stays -1 when the partner is not connected or the closing call fails; otherwise it becomes
    // the partner's own error count.
    int64_t nResult = -1;
    const int64_t nStopped = IsStopRequested() ? 1 : 0;
    if (IsPartnerConnected()) {
        GrpComplete_Request_Msg complete;
        complete.m_Header.m_nStopped = nStopped;
        // A stop counts as one more error: two errors and a stop are sent as 3, and a stopped run
        // without errors as 1.
        complete.m_Header.m_nErrorCount = GetErrorCount() + nStopped;
        GrpComplete_Response_Msg answer;
        CallGroupSession(*GetPartnerManager(), &complete, &answer, 0);
        if (answer.m_Error.m_nNumber != 0) {
            CGenericSystemActivity::AddError(answer.m_Error);
        } else {
            nResult = answer.m_Header.m_nErrorCount;
            // Errors on the partner's side become a warning here. It is added after the count was
            // sent, so it is not part of that figure.
            if (nResult > 0) {
                CApiError warning;
                SetKeyError(warning, replsend::kWarningType, "QVERR_REPLICATION_HAD_ERRORS",
                            replsend::ActivityName(kRecvKey).c_str());
                CGenericSystemActivity::AddError(warning);
            }
        }
    }
    ReportStopReason(sName.c_str());
    SetResultCode(nResult);
    // Comes last, when the set's lock and the snapshot are gone.
    Requeue();
}

void ReplicationSendActivity::Requeue()
{
    // Decides what follows the run. A stop or a lost partner puts the same send back in the queue
    // with a delay; errors alone do not.
    if (IsStopRequested() || !IsPartnerConnected()) {
        // Tried again once the delay has passed, from the same queue entry.
        ReplicationRequest entry = QueueEntry(kQueueKindSend);
        entry.nNotBefore = replsend::Now() + kRetryDelaySeconds;
        replsend::QueueAtBack(entry);
        return;
    }
    // Only a real backup set gets the follow-up entry, a dump session gets none.
    if (m_nSetId >= 1)
        replsend::QueueAtFront(QueueEntry(kQueueKindNativeSizes));
}

void ReplicationSendActivity::QueueDirectory(int64_t nAppId, int64_t nDirId)
{
    {
        // The item and the count change under one lock. The notification comes after its release,
        // so a woken worker need not wait for the mutex again.
        std::lock_guard<std::mutex> lock(m_QueueMutex);
        ReplicationWorkItem item;
        item.nKind = ReplicationWorkItem::kDirectory;
        item.nAppId = nAppId;
        item.nDirId = nDirId;
        m_Directories.push_back(std::move(item));
        ++m_nQueued;
    }
    m_QueueReady.notify_all();
}

// Sends one backup set: checks that it can be read, picks snapshot or main storage, starts the
// workers, offers the partner the applications and then the directories of those it asks for, and
// waits until the workers are done.
void ReplicationSendActivity::ReplicateBackupSet()
{
    const std::string sSetPath = SetPath();
    const std::string sName = replsend::ActivityName(kActivityKey);
    CDirDesc root(g_sPathManager.GetExtendFS());
    CApiError error;
    // Loaded before anything is started, as the check request for the set's own level is filled
    // from it.
    if (!root.Load(sSetPath, error)) {
        CGenericSystemActivity::AddError(error);
        StopWithReason(kStopReasonErrors, "");
        return;
    }
    int64_t nSetRowId = 0;
    if (!::GetBackupSetId(m_nAccountID, m_nClientID, m_nSetId, nSetRowId, error)) {
        extendfs::AddPathText(error, sSetPath.c_str());
        CGenericSystemActivity::AddError(error);
        StopWithReason(kStopReasonErrors, "");
        return;
    }
    SetBackupSet(nSetRowId);
    SetStatusText(kMonitorKindStatus, CTranslatedLocalizedString("MON_MSG_STARTING_ACTIVITY", sName.c_str()));

    // Declared outside the block below, so that the final join also works when the run was
    // interrupted before any worker was started.
    CThreadGroup workers;
    if (!Interrupted()) {
        if (Settings().GetBool(configid::kSnapshotCopies)) {
            m_pSnapshot = std::make_shared<CSnapshotManager>();
            CApiError snapshotError;
            if (!m_pSnapshot->Renew(snapshotError)) {
                extendfs::AddPathText(snapshotError, sSetPath.c_str());
                // A warning of the same kind: the severity bits only.
                snapshotError.m_nType = (snapshotError.m_nType & ~0x700) | 0x200;
                // For example, type 0x304 arrives here as 0x204: the severity drops from error to
                // warning and the low bits stay.
                CGenericSystemActivity::AddError(snapshotError);
                // With the pointer empty, PathManager returns the main storage and the run goes on
                // there, with the set's lock still held.
                m_pSnapshot.reset();
                CApiError warning;
                SetKeyError(warning, replsend::kWarningType, "QVERR_PERFORM_ON_MAIN_STORAGE_WARNING", sName.c_str());
                extendfs::AddPathText(warning, sSetPath.c_str());
                CGenericSystemActivity::AddError(warning);
            } else {
                // Reading now goes through the snapshot, so the live set need not stay locked for
                // the length of the transfer.
                m_pSetLock.reset();
                CApiError info;
                SetKeyError(info, replsend::kInfoType, "QVERR_PERFORM_ON_SNAPSHOT_INFO", sName.c_str(),
                            m_pSnapshot->GetSnapshotName().c_str());
                extendfs::AddPathText(info, sSetPath.c_str());
                CGenericSystemActivity::AddError(info);
            }
        }
        // Fetched only now that the choice of storage is final, since the stores below keep this
        // pointer.
        CBasicPathManager* pPaths = &PathManager();
        // A setting of 0 or less is raised to 1. The same limit serves the file stores and the
        // directory entries.
        const int nCacheLimit = static_cast<int>(std::max(1L, Settings().GetLong(configid::kDataWriterLimit)));
        m_pDirStore = std::make_shared<CDirStore>(m_nAccountID, m_nClientID, m_nSetId, pPaths, 256);
        m_pFileStores =
            std::make_shared<FileStoreCache>(this, m_nAccountID, m_nClientID, m_nSetId, nCacheLimit, pPaths);
        m_pDirEntries = std::make_shared<DirEntryCache>(this, m_nAccountID,
                                                        m_nClientID,
                                                        m_nSetId, CBackupIDCache::MODE_READ,
                                                        nCacheLimit, pPaths);
        CApiError loadError;
        if (!m_pDirStore->Open(loadError, CDirStore::MODE_READ))
            CGenericSystemActivity::AddError(loadError);
        LoadPrivateDirectories();

        // A setting of 0 still gives one worker.
        const long nWorkers = std::max(1L, Settings().GetLong(configid::kReplicationSendThreads));
        // The workers start before there is anything to send; NextItem makes them wait until the
        // walk queues its first directory.
        for (long i = 0; i < nWorkers; ++i)
            StartGroupThread(workers, [this] { FileSendThread(); }, __FILE__, __LINE__);

        GrpResumeList_Request_Msg resumeList;
        resumeList.m_Header.m_nAccId = m_nAccountID;
        resumeList.m_Header.m_nBoxId = m_nClientID;
        resumeList.m_Header.m_nReqId = m_nSetId;
        GrpResumeList_Response_Msg resumeAnswer;
        CallGroupSession(*GetPartnerManager(), &resumeList, &resumeAnswer, 0);
        if (resumeAnswer.m_Error.m_nNumber == 0) {
            // Filled before the first directory is queued. A worker that gets an item through the
            // queue mutex therefore finds the list complete.
            for (const GrpResumeListList& item : resumeAnswer.m_Items)
                m_Resume.emplace(item.m_nAppId, item.m_nDirId, item.m_nFileId, item.m_nGenId);
        }

        std::vector<std::pair<int64_t, int64_t>> applications;
        // A level that could not be listed whole is not offered at all. No application is walked
        // then, but the code below still runs and lets the workers finish.
        if (replsend::ListLevel(*pPaths, *this, sSetPath, m_nAccountID, m_nClientID, m_nSetId, 0, 0, applications)) {
            GrpCheckDir_Request_Msg check;
            replsend::FillCheckDirHeader(check.m_Header, 0, 0, root);
            for (const auto& [nId, nValue] : applications) {
                GrpCheckDirList item;
                item.m_nFileId = nId;
                item.m_nGenId = nValue;
                check.m_Items.push_back(item);
            }
            GrpCheckDir_Response_Msg wanted;
            if (!Interrupted())
                CallGroupSession(*GetPartnerManager(), &check, &wanted, 0);
            if (wanted.m_Error.m_nNumber != 0) {
                // Without an answer for the set's own level there is nothing to walk, so the run
                // stops; a failed answer for one application only skips that application.
                StopWithReason(kStopReasonErrors, "");
            } else {
                // The partner answers with the items it wants. If 1, 2 and 3 were offered and 2
                // comes back, only application 2 is walked.
                std::vector<std::pair<int64_t, int64_t>> asked;
                for (const GrpCheckDirList& item : wanted.m_Items)
                    asked.emplace_back(item.m_nFileId, item.m_nGenId);
                WalkApplications(asked);
            }
        }
        ProcessWorkQueue(true);
        {
            std::lock_guard<std::mutex> lock(m_QueueMutex);
            // Tells the workers that the walk will queue nothing more: one that finds both queues
            // empty now gets false instead of waiting. It is set under the mutex so that no worker
            // misses it between its test and its wait.
            m_bDone = true;
        }
        m_QueueReady.notify_all();
        if (!Interrupted())
            ProcessWorkQueue(false);
    }
    {
        std::lock_guard<std::mutex> lock(m_QueueMutex);
        // Covers the path that skipped the block above; setting it a second time changes nothing.
        m_bDone = true;
    }
    m_QueueReady.notify_all();
    SetStatusText(kMonitorKindStatus, CTranslatedLocalizedString("RODOZIRIZ_ADMIN_WAIT_INF"));
    // The workers use the stores and the snapshot, so they must have ended before Run takes these
    // down.
    workers.JoinAll();
}

void ReplicationSendActivity::WalkApplications(const std::vector<std::pair<int64_t, int64_t>>& applications)
{
    // Directories are queued application by application, so workers can send those of the first
    // while the next is still being listed.
    for (const auto& application : applications) {
        if (Interrupted())
            return;
        const int64_t nAppId = application.first;
        CDirDesc desc(PathManager().GetExtendFS());
        CApiError error;
        // An application whose description cannot be read is reported and passed over; the others
        // still get their turn.
        if (!m_pDirStore->GetEntry(nAppId, 0, desc, error)) {
            CGenericSystemActivity::AddError(error);
            continue;
        }
        // Built from the main storage's path manager even when a snapshot is read. It serves the
        // status line and the error texts, not the reading.
        const std::string sPath = SetPath(nAppId);
        SetStatusText(kMonitorKindStatus, CTranslatedLocalizedString("MON_MSG_PROCESSING_SHARE"));
        SetStatusText(kMonitorKindDetail, CFixedLocalizedString(sPath));
        std::vector<std::pair<int64_t, int64_t>> directories;
        if (!replsend::ListLevel(PathManager(), *this, sPath, m_nAccountID, m_nClientID, m_nSetId, nAppId, 0,
                                 directories))
            continue;
        // Listing a large application can take a while, so this is asked again before the partner
        // is called.
        if (Interrupted())
            return;
        GrpCheckDir_Request_Msg check;
        replsend::FillCheckDirHeader(check.m_Header, nAppId, 0, desc);
        for (const auto& [nId, nValue] : directories) {
            GrpCheckDirList item;
            item.m_nFileId = nId;
            item.m_nGenId = nValue;
            check.m_Items.push_back(item);
        }
        GrpCheckDir_Response_Msg wanted;
        CallGroupSession(*GetPartnerManager(), &check, &wanted, 0);
        if (wanted.m_Error.m_nNumber != 0)
            continue;
        // Only the directories the partner asked for are queued. Those it left out of its answer
        // cost no further work.
        for (const GrpCheckDirList& item : wanted.m_Items)
            QueueDirectory(nAppId, item.m_nFileId);
    }
}

// Hands out the next piece of work. False means that the caller should end: the run was
// interrupted, even with items left, or both queues are empty and nothing more is expected. The
// main thread never waits here, as it is the one that has to go on and set m_bDone.
bool ReplicationSendActivity::NextItem(ReplicationWorkItem& item, bool bMainThread)
{
    std::unique_lock<std::mutex> lock(m_QueueMutex);
    for (;;) {
        // The wait has a time limit so that a lost connection is noticed even if nobody notifies.
        // The loop also absorbs wake-ups that bring no work, such as when another worker was
        // quicker.
        while (!Interrupted() && !m_bDone && !bMainThread && m_Files.empty() && m_Directories.empty())
            m_QueueReady.wait_for(lock, std::chrono::seconds(kQueueWaitSeconds));
        if (Interrupted())
            return false;
        // Files go before directories, so work already broken down is finished before a new
        // directory is opened.
        if (!m_Files.empty()) {
            item = std::move(m_Files.front());
            m_Files.pop_front();
        } else if (!m_Directories.empty()) {
            item = std::move(m_Directories.front());
            m_Directories.pop_front();
        } else if (m_bDone || bMainThread) {
            return false;
        } else {
            // Reached when the wait ended on an interruption that the second test no longer saw;
            // the worker then starts over.
            continue;
        }
        // Lowered under the same lock as the removal, for files and directories alike. Whatever
        // adds to either queue must therefore raise the count, as QueueDirectory does.
        --m_nQueued;
        return true;
    }
}
