// The application's service cycle, its run and threads, and its stop.
#include "qvsystem/app/application.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <ctime>
#include <memory>
#include <thread>
#include <utility>
#include <vector>

#include "activity/maintenance/lefttmpfiles.h"
#include "api/apikeepalive.h"
#include "api/apimanager.h"
#include "api/asynchandler.h"
#include "api/eventlog.h"
#include "api/managercleanup.h"
#include "cluster/activityarray.h"
#include "cluster/clustermanager.h"
#include "cluster/joinnegotiator.h"
#include "cluster/nodedispatcher.h"
#include "cluster/clusterreform.h"
#include "criticalstatus/criticalstatusmanager.h"
#include "extendfs/linkcache.h"
#include "extendfs/pathmanager.h"
#include "group/groupconnection.h"
#include "group/grouplinkcalls.h"
#include "ombrixapi/apidatabase.h"
#include "ombrixapi/apierror.h"
#include "ombrixapi/records/commandlinkrecords.h"
#include "platform/logger.h"
#include "platform/qvdebug.h"
#include "platform/sysprobe.h"
#include "process/udpresponder.h"
#include "qvlocale/localizedstring.h"
#include "qvlocale/resourcereader.h"
#include "qvsystem/billing/billingserver.h"
#include "qvsystem/app/schedulemanagers.h"
#include "qvsystem/app/ldapsettingsservices.h"
#include "qvsystem/app/soapkeysetup.h"
#include "qvsystem/config/qvconfig.h"
#include "qvsystem/database/auditmanager.h"
#include "qvsystem/database/qvsdbmanager.h"
#include "qvsystem/director/director.h"
#include "qvsystem/director/persistentlockstore.h"
#include "qvsystem/director/qvsequences.h"
#include "qvsystem/listeners/qvsysclntserver.h"
#include "qvsystem/listeners/qvsysgroupserver.h"
#include "qvsystem/maintenance/qvstorage.h"
#include "qvsystem/operator/operserver.h"
#include "qvsystem/operator/renumbering/ownertree.h"
#include "system/browse/bsviewmanager.h"
#include "system/filerestore/filerestoremanager.h"
#include "system/notify/notifymanager.h"
#include "system/scheduled/recoverymanager.h"
#include "system/schedule/schedulemanager.h"
#include "system/notify/smtpsender.h"
#include "system/notify/snmpmanager.h"
#include "system/links/soapintegration.h"
#include "system/scheduled/sysadminmanager.h"
#include "qvsystem/app/groupservices.h"
#include "qvsystem/app/nativearchivelinksetup.h"
#include "qvsystem/app/zeklinksetup.h"
#include "system/links/nativearchiveconnection.h"
#include "system/links/zekprotocol.h"
#include "vuv/vuvlink.h"
#include "util/configids.h"

namespace {

// System-log levels.
constexpr int kRunLogInfo = 0;
constexpr int kRunLogError = 2;
// Seconds between two storage label checks that failed.
constexpr int kLabelRetrySeconds = 120;
// How long the stop waits for connections still being shut down.
constexpr std::chrono::seconds kCleanupStopWait(10);

void LogKey(const char* pszKey, int nLevel)
{
    const CTranslatedLocalizedString text(pszKey);
    g_PlatformLogger.LogMessage(text.m_sText.c_str(), 0, nLevel);
}

// Storage locations of this group are being removed.
constexpr long kRemovedLocationGroup = -2;
// Activity key of the director lock that one start at a time holds while
// it clears the work directory; the lock is named by its display name.
constexpr char kSystemStartActivity[] = "SYSTEM_START";
// Its ids: the system's own, met only by another start's lock (and by a
// lock over every account).
constexpr int64_t kSystemStartLockIds = -4;

// The activity type that a read-only server (qv_config id 18) never runs.
constexpr int kReadOnlyDisabledActivityType = 4;

// Work-directory files of this server: the platform's temporary-file prefix.
bool IsServerTempFile(const char* pszName)
{
    return std::strncmp(pszName, "qvb", 3) == 0;
}

} // namespace

bool CQvSystemApplication::IsServingNode() const
{
    // A cluster's director serves as a stand-alone server does.
    return g_ClusterManager.IsServingNode();
}

bool CQvSystemApplication::ServesClients() const
{
    const long nRule = g_Configure.GetLong(configid::kDirectorClientListener);
    const size_t nNodes = g_ClusterManager.IsClustered() ? g_ClusterManager.GetNodeCount() : 1;
    return nRule > 0 || (nRule < 0 && nNodes <= 10) || nNodes < 2;
}

bool CQvSystemApplication::Start(CApiError& error)
{
    LogKey("QVERR_BEGIN_QVSYSTEM", kRunLogInfo);
    if (g_Debug.IsEnabled())
        g_Debug.WriteLine("Starting qvsystem service daemon.");
    // A final stop asked for before the start: nothing is started, so the
    // process-wide pools are left as they are.
    if (GetStopState() == kStopStateFinal) {
        LogKey("QVERR_END_QVSYSTEM", kRunLogInfo);
        return true;
    }
    g_ManagerCleanup.Start();
    g_AsyncHandler.Start();
    StartKeepAliveThread();
    // The command link's handler takes links again after an earlier stop.
    if (g_morvaManagerHandler.IsStopping())
        g_morvaManagerHandler.Reset();
    if (g_zekManagerHandler.IsStopping())
        g_zekManagerHandler.Reset();
    if (g_NativeArchiveManagerHandler.IsStopping())
        g_NativeArchiveManagerHandler.Reset();
    if (g_vuvManagerHandler.IsStopping())
        g_vuvManagerHandler.Reset();
    if (GroupManagerHandler().IsStopping())
        GroupManagerHandler().Reset();

    // The director's account, box, public-file and location ids are kept in
    // the system database.
    g_LocalQvDirector.SetSequenceStore(std::make_shared<CQvSequencesStore>());
    // The persistent locks too.
    g_LocalQvDirector.LockTable().SetPersistentStore(std::make_shared<CPersistentLockStore>());
    bool bResult = true;
    // A cluster node serves the other nodes' requests on its links: the
    // request workers, and on the director the proxies of the leaves'
    // activities.  Both outlive every link (released after the links' end).
    std::unique_ptr<CActivityArray> pNodeProxies;
    std::unique_ptr<CNodeService> pNodeService;
    if (g_ClusterManager.IsClustered()) {
        pNodeProxies = std::make_unique<CActivityArray>(Activities());
        pNodeService = std::make_unique<CNodeService>(g_ClusterManager, *this, *pNodeProxies);
        g_ClusterManager.SetNodeService(pNodeService.get());
    }
    // A cluster node's mail goes between its runs too: a leaf that lost its
    // director mails that while it joins again, not once it runs again.
    const bool bClusterMail = g_ClusterManager.IsClustered();
    m_bStartOwnsMail.store(bClusterMail);
    if (bClusterMail)
        g_SmtpSender.Start(__FILE__, __LINE__);
    bool bLinkCacheCleared = false;
    while (GetStopState() != kStopStateFinal) {
        // The storage locations into the extended file system; without them
        // nothing can be stored.  A failure waits like a missing label.
        CApiError locationError;
        if (!g_ClusterManager.LoadStorageLocations(locationError)) {
            g_PlatformLogger.LogMessage(locationError.m_sText.c_str(), locationError.m_nNumber, kRunLogError);
            WaitWhileRunning(kLabelRetrySeconds, false);
            continue;
        }
        // The link cache starts from the locations just loaded, once; its
        // first flush follows two minutes later.
        if (!bLinkCacheCleared) {
            extendfs::g_ExtLinkCache.Clear();
            bLinkCacheCleared = true;
        }
        CApiError labelError;
        if (!g_Configure.CheckAllStorages(labelError)) {
            g_PlatformLogger.LogMessage(labelError.m_sText.c_str(), labelError.m_nNumber, kRunLogError);
            WaitWhileRunning(kLabelRetrySeconds, false);
            continue;
        }
        if (g_ClusterManager.IsClustered()) {
            // The cluster join drives the cycle of a cluster node: on the
            // node that becomes the director it prepares the database
            // before the run and ends the run as a stand-alone server does.
            g_ClusterManager.SetServiceCycle({[this] { PrepareDatabase(); }, [this] { Run(); },
                                              [this] { AfterRun(); }, [this] { return GetStopState(); },
                                              [this] { SetStopState(kStopStateClusterRestart, false); },
                                              [this] { ResumeServiceCycle(); },
                                              [] {
                                                  CApiError storageError;
                                                  return g_Configure.CheckAllStorages(storageError);
                                              }});
            if (g_ClusterManager.JoinCluster())
                continue;
            error.SetError(-1, g_ClusterManager.GetJoinErrorText().c_str(), 0x301);
            bResult = false;
            break;
        }
        PrepareDatabase();
        Run();
        AfterRun();
    }

    // The links end before the service they are served with (a final stop
    // has ended them already; a failed join may have left some); the
    // negotiator goes with the run.
    if (std::shared_ptr<CClusterJoinNegotiator> pNegotiator = g_ClusterManager.ReleaseNegotiator())
        pNegotiator->Shutdown();
    if (bClusterMail) {
        g_SmtpSender.Stop();
        g_SmtpSender.WaitEnded();
        m_bStartOwnsMail.store(false);
    }
    // The host commands of the stop go out on the command link's handler
    // (the keep-alive watchdog still ends a silent link); then its threads
    // go, and its closed links with the clean-up pool below.
    WaitForHostCommands();
    g_morvaManagerHandler.Stop();
    g_morvaManagerHandler.JoinThreads();
    // The archiving links go with the run: their holders (the activities)
    // have ended by now.
    g_zekManagerHandler.Stop();
    g_zekManagerHandler.JoinThreads();
    g_NativeArchiveManagerHandler.Stop();
    g_NativeArchiveManagerHandler.JoinThreads();
    // The standby-VM links live for one operator request each.
    g_vuvManagerHandler.Stop();
    g_vuvManagerHandler.JoinThreads();
    // The links to the other members of the group: their holders have
    // ended too; the pooled ones are let go with their handler's threads.
    GroupManagerHandler().Stop();
    GroupManagerHandler().JoinThreads();
    GroupConnectionPool().Clear();
    StopKeepAliveThread();
    g_AsyncHandler.Stop();
    // The links closed by now (the command link of the stop among them) are
    // shut down and freed before the pool stops, also those its threads had
    // not taken yet; a connection still being shut down may call into what
    // is let go below and after the return (the databases).  Waited for
    // within a bound, so that a dispatch that does not end cannot hold the
    // stop.
    g_ManagerCleanup.StopAndWait(kCleanupStopWait);
    g_ClusterManager.SetNodeService(nullptr);
    pNodeService.reset();
    pNodeProxies.reset();
    // The director's stores go with the run that installed them: code that
    // runs in this process after it (a later start among them) keeps its
    // ids and locks in memory and never waits for a connection of a
    // database that has gone or that its own transaction holds.
    g_LocalQvDirector.SetSequenceStore(nullptr);
    g_LocalQvDirector.LockTable().SetPersistentStore(nullptr);
    LogKey("QVERR_END_QVSYSTEM", kRunLogInfo);
    return bResult;
}

void CQvSystemApplication::Run()
{
    // A cluster node's join has set the stop state back before it joined
    // (ResumeServiceCycle): a re-join asked for since must end this run.
    if (!g_ClusterManager.IsClustered())
        ResumeServiceCycle();
    CApiError error;
    if (!g_Configure.LoadFromDatabase(error, false))
        LogApiError(error, "", 0, "DB Configuration");
    ApplyRunLimits();
    // The group links' key and source address before anything of the run
    // may link to a member: an activity the scheduler starts at once heals
    // from partners, and a link from another address is refused.
    m_nGroupBindAddress = ConfigureGroupLinks(m_HandshakeKey);
    ConfigureZekArchiverLink();
    ConfigureVuvServerLink();
    ConfigureNativeArchiveLink();
    ConfigureSoapPasswordKey();
    ConfigureLdapLink();
    const bool bServing = IsServingNode();
    const bool bReadOnly = g_Configure.GetBool(configid::kReadOnlyServer);
    if (g_Debug.IsEnabled()) {
        g_Debug << CTranslatedLocalizedString("QVERR_STARTING_QVSYSTEM").m_sText << " serving " << bServing;
        g_Debug.EndLine(0);
    }
    if (bServing)
        DeleteRemovedStorageLocations();
    CloseCrashedSessions();
    if (bServing) {
        CApiError lockError;
        if (!g_QvStorage.SyncStorageLock(lockError))
            LogApiError(lockError, "", 0, "StorageLock");
    }
    // The notification settings are read afresh in every run.
    g_SnmpManager.Invalidate();
    // Mail queued meanwhile waits for the sender's thread of this run; a
    // cluster node's thread runs for the whole start.
    const bool bRunMail = !m_bStartOwnsMail.load();
    if (bRunMail)
        g_SmtpSender.Start(__FILE__, __LINE__);
    g_NotifyManager.Invalidate();
    if (bReadOnly)
        g_Configure.SetActivityDisabled(kReadOnlyDisabledActivityType, true);
    g_SysAdminManager.SetLocalMode(bServing);
    if (bServing) {
        if (!bReadOnly) {
            RegisterScheduledManagers(g_ScheduleManager);
            g_ScheduleManager.Start();
        }
        CApiError soapError;
        if (!g_SOAPIntegrationManager.LoadSettings(soapError))
            LogApiError(soapError, "SOAP Integration", -1, "");
    }
    CApiError locationError;
    if (!g_ClusterManager.LoadStorageLocations(locationError)) {
        // The cycle tries again, not at once: a run without storage would
        // otherwise start and end without pause.
        g_PlatformLogger.LogMessage(locationError.m_sText.c_str(), -1, kRunLogError);
        WaitWhileRunning(kLabelRetrySeconds, true);
        StopScheduleManager();
        if (bRunMail) {
            g_SmtpSender.Stop();
            g_SmtpSender.WaitEnded();
        }
        return;
    }
    GetQvDirector().getExternalIpAddrs(g_Configure.GetExternalAddress(), g_ClusterManager.GetClusterID());
    // Whether the requests load is the recovery's own matter; the run goes
    // on either way.
    g_RecoveryManager.Initialize(bServing);
    if (bServing)
        g_RecoveryManager.StartNextRecovery();
    CleanWorkDirectory();
    if (bServing && !g_QvStorage.IsLocked())
        CleanTempRoot();
    // What a kill left in the locations' tmp folders, before this run's
    // sessions write there.
    if (!bReadOnly && !g_QvStorage.IsLocked())
        RemoveLeftTmpFiles(*g_sPathManager.GetExtendFS(), time(nullptr));
    // Stored trees of renumbered owners that a stop or a kill left at their
    // old paths, moved before a client can reach them.
    if (bServing && !bReadOnly && !g_QvStorage.IsLocked())
        renumbering::FinishPendingMoves("qvsys");
    g_BackupSetViewManager.ClearStop();
    if (bServing)
        g_LocalQvDirector.ResetDirectorStatus();
    m_Activities.Reset();
    // The library lookup service runs where clients are served (every leaf).
    const bool bLibraryLookup = !bServing || ServesClients();
    PrepareLibraryLookup();
    if (bLibraryLookup)
        m_PublicThread.Start(__FILE__, __LINE__);
    g_FileRestoreManager.ClearStop();
    StartPrivateLibrary();
    // The serving node's running time in slahistory (a thread that cannot
    // be made leaves this run unrecorded).
    if (bServing)
        m_RunningMonitor.Start(__FILE__, __LINE__);
    g_CriticalStatusManager.Start();
    LogKey("QVERR_STARTING_QVSYSTEM", kRunLogInfo);
    RunThreads();
    // SetStopState has asked it to stop; it ends within a second.
    StopScheduleManager();
    g_CriticalStatusManager.Stop();

    if (!bReadOnly)
        WriteStorageUsage();
    LogKey("QVERR_STOPPING_QVSYSTEM", kRunLogInfo);
    m_RunningMonitor.RequestStop();
    if (bRunMail)
        g_SmtpSender.Stop();
    if (bLibraryLookup) {
        m_PublicThread.Stop();
        m_PublicThread.WaitEnded();
    }
    StopPrivateLibrary();
    if (bServing)
        m_RunningMonitor.WaitEnded();
    g_BackupSetViewManager.Stop();
    // Once more after the stop of the run's own work, which may still have
    // changed the usage.
    if (!bReadOnly)
        WriteStorageUsage();
    if (bRunMail)
        g_SmtpSender.WaitEnded();
    if (g_Debug.IsEnabled()) {
        g_Debug << CTranslatedLocalizedString("QVERR_STOPPING_QVSYSTEM").m_sText << " stop state "
                << GetStopState();
        g_Debug.EndLine(0);
    }
}

void CQvSystemApplication::ApplyRunLimits()
{
    const long nDirectories = g_Configure.GetLong(configid::kDirectoryLimiterSlots);
    if (nDirectories > 0)
        g_DirLimit.SetLimit(nDirectories);
    // A limit below 1 would hold every sender or reader for good.
    const long nSendQueue = g_Configure.GetLong(configid::kMaxSendQueue);
    const long nReceiveQueue = g_Configure.GetLong(configid::kMaxReceiveQueue);
    if (nSendQueue > 0)
        Api_Manager::m_nMaxSendingQueueSize = static_cast<int32_t>(std::min<long>(nSendQueue, INT32_MAX));
    if (nReceiveQueue > 0)
        Api_Manager::m_nMaxReceiveQueueSize = static_cast<int32_t>(std::min<long>(nReceiveQueue, INT32_MAX));
}

void CQvSystemApplication::StopScheduleManager()
{
    g_ScheduleManager.SetStopped();
    g_ScheduleManager.WaitEnded();
}

void CQvSystemApplication::WriteStorageUsage()
{
    CApiError error;
    if (!g_ClusterManager.UpdateStorageLocationUsageWithin(error, std::chrono::seconds(kStopDirectorWaitSeconds)) &&
        !g_DBManager.WaitLimitReached())
        LogApiError(error, "", 0, "Storage Usage");
}

void CQvSystemApplication::DeleteRemovedStorageLocations()
{
    ApiPreparedStatement condition;
    condition.m_sSQL = "ext_group_id = :GrpID";
    condition.SetLong(":GrpID", kRemovedLocationGroup);
    CApiError error;
    if (!g_sAuditManager.AuditedDelete(error, "qvsys", condition, CAuditManager::kStorageLocations,
                                       {"path", "total_size", "guard_size", "max_files", "ext_group_id"}))
        LogApiError(error, "", 0, "Delete Storage");
}

void CQvSystemApplication::RunThreads()
{
    const bool bServing = IsServingNode();
    const bool bGroup = g_Configure.GetBool(configid::kGroupReplication);
    SPeriodicThreadRoles roles;
    roles.bServing = bServing;
    roles.bReadOnly = g_Configure.GetBool(configid::kReadOnlyServer);
    roles.bStorageLock = g_Configure.GetBool(configid::kStorageLock);
    roles.bGroup = bGroup;
    const std::vector<EPeriodicThread> periodic = SelectPeriodicThreads(roles);
    // The periodic threads in their place among the listeners: maintenance
    // first, group replication after the group listener, the others after
    // the operator listener.
    auto startPeriodic = [&](bool (*pfnWhere)(EPeriodicThread)) {
        for (EPeriodicThread thread : periodic)
            if (pfnWhere(thread))
                StartPeriodicThread(thread, m_RunThreads);
    };
    startPeriodic([](EPeriodicThread t) { return t == EPeriodicThread::Maintenance; });
    if (bServing)
        StartGroupThread(m_RunThreads, [this] { OperatorListenThread(); }, __FILE__, __LINE__);
    startPeriodic([](EPeriodicThread t) {
        return t != EPeriodicThread::Maintenance && t != EPeriodicThread::GroupReplication;
    });
    if (!bServing || ServesClients())
        StartGroupThread(m_RunThreads, [this] { ClientListenThread(); }, __FILE__, __LINE__);
    if (bGroup)
        StartGroupThread(m_RunThreads, [this] { GroupListenThread(); }, __FILE__, __LINE__);
    startPeriodic([](EPeriodicThread t) { return t == EPeriodicThread::GroupReplication; });
    if (bServing)
        StartGroupThread(m_RunThreads, [this] { BillingListenThread(); }, __FILE__, __LINE__);

    // The director announces the cluster formed around it.
    if (g_ClusterManager.IsClustered() && g_ClusterManager.IsDirector()) {
        std::vector<int64_t> links;
        CApiError linkError;
        g_ClusterManager.GetConnectedNodeIds(links, linkError);
        AnnounceClusterReformed(links.size());
    }
    {
        std::unique_lock<std::mutex> lock(m_StopLock);
        m_StopChanged.wait(lock, [this] { return m_nStopState.load() != kStopStateRunning; });
    }
    m_Activities.StopAllActivities(kStopReasonServerStop, nullptr);
    StopListeners();
    m_RunThreads.JoinAll();
    m_Activities.WaitForActivities();
    StopUdpResponders();
}

void CQvSystemApplication::ResumeServiceCycle()
{
    {
        std::lock_guard<std::mutex> lock(m_StopLock);
        if (m_nStopState.load() == kStopStateFinal)
            return;
        m_nStopState.store(kStopStateRunning);
    }
    // The links the new cycle opens wait for their servers as long as these
    // take again.
    g_zekManagerHandler.ResumeCalls();
    g_vuvManagerHandler.ResumeCalls();
    g_NativeArchiveManagerHandler.ResumeCalls();
}

void CQvSystemApplication::SetStopState(int nState, bool bHostCommand)
{
    // Only the final stop: a restart of the service cycle (2, 3) keeps the
    // host running.
    const bool bSendHostCommand = nState == kStopStateFinal && bHostCommand;
    {
        std::lock_guard<std::mutex> lock(m_StopLock);
        if (m_nStopState.load(std::memory_order_acquire) == kStopStateFinal)
            return;
        m_nStopState.store(nState, std::memory_order_release);
        // Counted with the state: a Start that sees the stop also waits for
        // its host command.
        if (bSendHostCommand)
            ++m_nHostCommandsDue;
        // Every step of the stop that waits for the database shares this
        // limit; a later stop request never moves it.
        if (nState != kStopStateRunning)
            g_DBManager.LimitWaits(std::chrono::steady_clock::now() +
                                   std::chrono::seconds(m_nStopDatabaseWaitSeconds.load()));
    }
    m_StopChanged.notify_all();
    // A leaf's calls to a director that does not answer would hold the stop
    // for their whole time-out: those in flight end now, later ones once the
    // director has been quiet for a while.
    if (nState != kStopStateRunning) {
        g_ClusterManager.EndDirectorCalls(std::chrono::seconds(m_nStopDirectorQuietSeconds.load()));
        // So do a director's calls to leaves that do not answer.
        g_ClusterManager.EndNodeCalls(std::chrono::seconds(m_nStopDirectorQuietSeconds.load()));
        // And the calls over the links to the other members of the group,
        // to the archiving server, to the native-archive server and to the
        // standby-VM servers (their holders, activities and operator
        // requests, end with them).
        EndGroupLinkCalls(std::chrono::seconds(m_nStopDirectorQuietSeconds.load()));
        g_zekManagerHandler.EndCallsInFlight(std::chrono::seconds(m_nStopDirectorQuietSeconds.load()));
        g_vuvManagerHandler.EndCallsInFlight(std::chrono::seconds(m_nStopDirectorQuietSeconds.load()));
        g_NativeArchiveManagerHandler.EndCallsInFlight(std::chrono::seconds(m_nStopDirectorQuietSeconds.load()));
    }
    // A joining node waits for no silent node's answer once it stops.
    if (nState == kStopStateFinal)
        g_ClusterManager.EndJoinCalls();
    StopListeners();
    g_ScheduleManager.SetStopped();
    g_BackupSetViewManager.SignalStop();
    // Threads waiting for a directory slot leave their wait and see the stop.
    g_DirLimit.ReleaseAll();
    g_FileRestoreManager.Stop();
    if (bSendHostCommand) {
        SendHostCommand(false);
        EndHostCommand();
    }
}

void CQvSystemApplication::ReserveHostCommand()
{
    std::lock_guard<std::mutex> lock(m_StopLock);
    ++m_nHostCommandsDue;
}

void CQvSystemApplication::EndHostCommand()
{
    {
        std::lock_guard<std::mutex> lock(m_StopLock);
        --m_nHostCommandsDue;
    }
    m_StopChanged.notify_all();
}

void CQvSystemApplication::WaitForHostCommands()
{
    std::unique_lock<std::mutex> lock(m_StopLock);
    m_StopChanged.wait(lock, [this] { return m_nHostCommandsDue <= 0; });
}

bool CQvSystemApplication::SendHostCommand(bool bRestart)
{
    SCommandServiceKey key;
    int nPort = 0;
    std::string sHostName;
    {
        std::lock_guard<std::mutex> lock(m_Lock);
        key = m_CommandServiceKey;
        nPort = m_nCommandServicePort;
        if (m_bHostNameRead)
            sHostName = m_sHostName;
    }
    if (key.IsEmpty())
        return false;
    auto pLink = std::make_shared<MorvaConnection>(std::move(key), nPort);
    CApiError error;
    if (!pLink->Connect(error))
        return false;
    // A host name that could not be read would name some other jail.
    if (sHostName.empty())
        return false;
    MorvaCommand_Request_Msg request;
    MorvaCommand_Response_Msg reply;
    request.m_Header.m_nCommand = kHostCommandNumber;
    for (const std::string& sWord : HostCommandWords(bRestart, sHostName))
        request.m_Items.push_back({sWord});
    if (pLink->SendRequest(&request, &reply, 0))
        return true;
    // The command service could not run the host's command (or the link
    // went down before it answered): the host has not been told, and a
    // shutdown then falls back to the system's own command when allowed.
    LogApiError(reply.m_Error, "", 0, "");
    return false;
}

void CQvSystemApplication::SetCommandService(SCommandServiceKey key, int nPort)
{
    std::lock_guard<std::mutex> lock(m_Lock);
    m_CommandServiceKey = std::move(key);
    m_nCommandServicePort = nPort;
}

void CQvSystemApplication::StopListeners()
{
    std::vector<std::shared_ptr<CApiServer>> listeners;
    {
        std::lock_guard<std::mutex> lock(m_ListenerLock);
        listeners = {m_pOperServer, m_pClntServer, m_pGroupServer, m_pBillingServer};
    }
    for (const auto& pListener : listeners) {
        if (pListener) {
            pListener->Stop();
            pListener->SetClosed();
        }
    }
}

void CQvSystemApplication::PauseListeners()
{
    m_bListenersPaused.store(true);
    std::vector<std::shared_ptr<CApiServer>> listeners;
    {
        std::lock_guard<std::mutex> lock(m_ListenerLock);
        listeners = {m_pClntServer, m_pGroupServer};
    }
    for (const auto& pListener : listeners)
        if (pListener)
            pListener->CloseSockets();
}

void CQvSystemApplication::ResumeListeners()
{
    m_bListenersPaused.store(false);
}

bool CQvSystemApplication::WaitWhileRunning(int nSeconds, bool bAnyStop)
{
    return WaitWhileRunning(std::chrono::milliseconds(std::chrono::seconds(nSeconds)), bAnyStop);
}

bool CQvSystemApplication::WaitWhileRunning(std::chrono::milliseconds wait, bool bAnyStop)
{
    std::unique_lock<std::mutex> lock(m_StopLock);
    return m_StopChanged.wait_for(lock, wait, [this, bAnyStop] {
        const int nState = m_nStopState.load();
        return bAnyStop ? nState != kStopStateRunning : nState == kStopStateFinal;
    });
}

namespace {

// Unlinks the entries of the server's work directory that are not
// directories (lstat: a link is removed itself, never followed) and whose
// names bOnlyOwnFiles limits to the server's own temporary files.  With a
// request name, what cannot be opened or removed goes to the event log.
void RemoveWorkFiles(bool bOnlyOwnFiles, const char* pszRequest)
{
    const auto LogFailure = [pszRequest](const std::string& sPath) {
        if (pszRequest == nullptr)
            return;
        CApiError error;
        error.SetSystemError();
        error.AddErrorText(sPath.c_str());
        LogApiError(error, "", 0, pszRequest);
    };
    const std::string sDir = g_Configure.GetTempDir();
    DIR* pDir = opendir(sDir.c_str());
    if (pDir == nullptr) {
        LogFailure(sDir);
        return;
    }
    while (dirent* pEntry = readdir(pDir)) {
        if (std::strcmp(pEntry->d_name, ".") == 0 || std::strcmp(pEntry->d_name, "..") == 0)
            continue;
        if (bOnlyOwnFiles && !IsServerTempFile(pEntry->d_name))
            continue;
        const std::string sPath = sDir + pEntry->d_name;
        struct stat st {};
        if (lstat(sPath.c_str(), &st) == 0 && S_ISDIR(st.st_mode))
            continue;
        if (unlink(sPath.c_str()) != 0 && errno != ENOENT)
            LogFailure(sPath);
    }
    closedir(pDir);
}

} // namespace

void CQvSystemApplication::CleanWorkDirectory()
{
    RemoveWorkFiles(true, nullptr);
}

void CQvSystemApplication::CleanTempRoot()
{
    std::shared_ptr<CBackupSetLock> pLock;
    CApiError error;
    // Only the server's own directory: the temp root itself may be shared
    // with other programs.
    if (LockSystemStart(pLock, error))
        RemoveWorkFiles(false, "Temp Cleanup");
}

bool CQvSystemApplication::LockSystemStart(std::shared_ptr<CBackupSetLock>& pLock, CApiError& error)
{
    return g_LocalQvDirector.LockBackupSet(kSystemStartLockIds, kSystemStartLockIds, kSystemStartLockIds,
                                           kLockModeReadWrite, 0,
                                           g_ResourceReader.getActivityName(kSystemStartActivity), pLock, error);
}

// ---- listener threads ------------------------------------------------------

void CQvSystemApplication::OperatorListenThread()
{
    auto pListener = std::make_shared<CQvSysOperServer>(m_HandshakeKey, *this);
    {
        std::lock_guard<std::mutex> lock(m_ListenerLock);
        m_pOperServer = pListener;
    }
    // The director's refresh notices go to this listener while it runs.
    g_LocalQvDirector.AttachOperatorListener(pListener);
    if (GetStopState() == kStopStateRunning)
        pListener->AcceptLoop({g_Configure.GetOperatorPort()}, "qvoper", "qva",
                              static_cast<int>(g_Configure.GetLong(configid::kMaxSendBytes)), true);
    g_LocalQvDirector.DetachOperatorListener(pListener.get());
    std::lock_guard<std::mutex> lock(m_ListenerLock);
    m_pOperServer.reset();
}

void CQvSystemApplication::ClientListenThread()
{
    // Connections are numbered from the director's activity sequence (the
    // listener's default): a connection's number is the id of its session's
    // activity, and no other activity may hold it.
    auto pListener = std::make_shared<CQvSysClntServer>(m_HandshakeKey);
    {
        std::lock_guard<std::mutex> lock(m_ListenerLock);
        m_pClntServer = pListener;
    }
    while (GetStopState() == kStopStateRunning) {
        // Cleared before the paused flag is read: a pause in between still
        // keeps the loop from binding.
        pListener->ListenAgain();
        if (m_bListenersPaused.load()) {
            WaitWhileRunning(s_ListenerRetry.Get(), true);
            continue;
        }
        pListener->AcceptLoop(g_Configure.GetClientPorts(), "qvclnt", "qvs",
                              static_cast<int>(g_Configure.GetLong(configid::kMaxSendBytes)), false);
        // A loop that ended on its own (a failed bind) is tried again
        // s_ListenerRetry later; one ended by a pause waits above.
        if (!m_bListenersPaused.load())
            WaitWhileRunning(s_ListenerRetry.Get(), true);
    }
    std::lock_guard<std::mutex> lock(m_ListenerLock);
    m_pClntServer.reset();
}

void CQvSystemApplication::GroupListenThread()
{
    auto pListener = std::make_shared<CQvSysGroupServer>(m_HandshakeKey);
    pListener->SetBindAddress(m_nGroupBindAddress.load());
    {
        std::lock_guard<std::mutex> lock(m_ListenerLock);
        m_pGroupServer = pListener;
    }
    while (GetStopState() == kStopStateRunning) {
        pListener->ListenAgain();
        if (m_bListenersPaused.load()) {
            WaitWhileRunning(s_ListenerRetry.Get(), true);
            continue;
        }
        pListener->AcceptLoop({static_cast<int>(g_Configure.GetLong(configid::kGroupPort))}, "qvgrp", "qvg",
                              static_cast<int>(g_Configure.GetLong(configid::kMaxSendBytes)), false);
        if (!m_bListenersPaused.load())
            WaitWhileRunning(s_ListenerRetry.Get(), true);
    }
    std::lock_guard<std::mutex> lock(m_ListenerLock);
    m_pGroupServer.reset();
}

void CQvSystemApplication::BillingListenThread()
{
    auto pListener = std::make_shared<CQvSysBillingServer>(m_HandshakeKey);
    {
        std::lock_guard<std::mutex> lock(m_ListenerLock);
        m_pBillingServer = pListener;
    }
    // A pause before listening (a second unless shortened); a stop
    // meanwhile ends it.
    if (!WaitWhileRunning(s_BillingListenPause.Get(), true) && GetStopState() == kStopStateRunning)
        pListener->AcceptLoop({g_Configure.GetBillingPort()}, "qvsysbilling", "tov", 0, false);
    std::lock_guard<std::mutex> lock(m_ListenerLock);
    m_pBillingServer.reset();
}
