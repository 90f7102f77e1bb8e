#include "qvsystem/app/serverhooks.h"

#include "activity/archiving/archiverequests.h"
#include "activity/archiving/zekarchivingactivity.h"
#include "activity/media/mediaorderhooks.h"
#include "activity/migration/migexport.h"
#include "activity/maintenance/emptytrashactivity.h"
#include "activity/maintenance/retirestorageactivity.h"
#include "activity/migration/importcustomerhooks.h"
#include "activity/optimise/fileoptimizeactivity.h"
#include "activity/sync/syncrecoverywait.h"
#include "activity/upgrade/vuvautoupgradeactivity.h"
#include "activity/vdractivity/vdractivity.h"
#include "activity/validation/sysvalidation.h"
#include "api/eventlog.h"
#include "cluster/clustermanager.h"
#include "cluster/clusterworkers.h"
#include "cluster/directorexecutor.h"
#include "cluster/directorlinksource.h"
#include "cluster/remotestart.h"
#include "criticalstatus/criticalstatusmanager.h"
#include "extendfs/pathmanager.h"
#include "group/groupsetcheck.h"
#include "extendfs/retirestorage.h"
#include "ombrixapi/apidatabase.h"
#include "ombrixapi/apierror.h"
#include "ombrixapi/records/clusterrecords.h"
#include "ombrixapi/records/directorrequestrecords.h"
#include "ombrixapi/records/noderequestrecords.h"
#include "ombrixapi/records/operatorviewrecords.h"
#include "ombrixapi/records/systemadminrecords.h"
#include "process/keepaliverequests.h"
#include "process/udpresponder.h"
#include "qvsystem/app/activitynoderole.h"
#include "system/links/nativearchiveconnection.h"
#include "system/links/zekarchiverconnection.h"
#include "qvsystem/app/application.h"
#include "qvsystem/app/bandwidthshares.h"
#include "qvsystem/app/clientadmissionservices.h"
#include "qvsystem/app/clientprogramservices.h"
#include "qvsystem/app/clustereventactions.h"
#include "qvsystem/app/directorservices.h"
#include "qvsystem/app/groupdatareceiver.h"
#include "qvsystem/app/groupownerstore.h"
#include "qvsystem/app/groupreplicationstarter.h"
#include "qvsystem/app/groupservices.h"
#include "qvsystem/app/ldapsettingsservices.h"
#include "qvsystem/app/mountfailurestop.h"
#include "qvsystem/app/nodestopperhost.h"
#include "qvsystem/app/quotanotices.h"
#include "qvsystem/app/remotevuvstart.h"
#include "qvsystem/app/rvdrservices.h"
#include "qvsystem/app/serverversion.h"
#include "qvsystem/app/sizecookiecoder.h"
#include "qvsystem/app/slaeventservices.h"
#include "qvsystem/app/twofactorservices.h"
#include "qvsystem/billing/slaminutes.h"
#include "qvsystem/config/qvconfig.h"
#include "qvsystem/database/auditmanager.h"
#include "qvsystem/director/director.h"
#include "qvsystem/director/replicationqueue.h"
#include "qvsystem/maintenance/maintenancetasks.h"
#include "qvsystem/maintenance/qvstorage.h"
#include "qvsystem/operator/clients/saveclient.h"
#include "qvsystem/operator/customers/customersave.h"
#include "qvsystem/operator/branding/boxbranding.h"
#include "qvsystem/operator/clients/clientrowremoval.h"
#include "qvsystem/operator/clients/clientsetsizes.h"
#include "qvsystem/operator/media/noderoots.h"
#include "qvsystem/operator/storage/operbrowse.h"
#include "qvsystem/operator/status/operclusterstatus.h"
#include "qvsystem/operator/media/operinitimport.h"
#include "qvsystem/operator/stored/opermaintenance.h"
#include "qvsystem/operator/media/operrestorecd.h"
#include "qvsystem/operator/status/opersysstatus.h"
#include "qvsystem/operator/tree/opertree.h"
#include "qvsystem/operator/vuvsets/opervuvrestore.h"
#include "qvsystem/reports/reportsmanagers.h"
#include "serv/clnt/accounthooks.h"
#include "serv/clnt/auditedinsert.h"
#include "serv/clnt/devicerequests.h"
#include "serv/clnt/upgradepackages.h"
#include "system/chain/applicationstop.h"
#include "system/chain/lockholders.h"
#include "system/schedule/lockschedulecache.h"
#include "system/scheduled/cleanlibrarymanager.h"
#include "system/scheduled/emptytrashmanager.h"
#include "system/scheduled/fileoptimizemanager.h"
#include "system/scheduled/healingmanager.h"
#include "system/scheduled/recoverymanager.h"
#include "system/scheduled/sysadminmanager.h"
#include "system/scheduled/validationmanager.h"
#include "system/stores/storedpathdelete.h"
#include "util/configids.h"
#include "util/settings.h"
#include "vuv/vuvstart.h"
#include "vuv/vuvupgrade.h"

namespace {

// The recovery manager as the lock table sees it: a set with a request is
// under recovery while the server is in recovery.
class CServerLockRecoveryState : public ILockRecoveryState {
public:
    bool IsRecoveryEnabled() override { return g_RecoveryManager.IsRecovery(); }
    int32_t GetRecoveryState(int64_t nClientId, int64_t nSetId) override
    {
        return g_RecoveryManager.GetRequestState(nClientId, nSetId);
    }
};

// The recovery requests and the activity manager as the synchronisation's
// wait for a rescan of its set sees them.
class CServerSyncRecoveryRequests : public ISyncRecoveryRequests {
public:
    bool IsRecovery() override { return g_RecoveryManager.IsRecovery(); }
    int32_t GetRequestState(int64_t nClientId, int64_t nSetId) override
    {
        return g_RecoveryManager.GetRequestState(nClientId, nSetId);
    }
    void UpdateRequest(int64_t nClientId, int64_t nSetId, int32_t nEvent, bool bCounted) override
    {
        g_RecoveryManager.UpdateRequest(nClientId, nSetId, nEvent, bCounted);
    }
    IRecoveryReport* Reporter() override { return &g_RecoveryManager.Reporter(); }
    bool StartActivity(const std::shared_ptr<CGenericActivity>& pActivity, CApiError& error) override
    {
        return g_Application.Activities().StartActivity(pActivity, error);
    }
};

// After a rebuild of the recovery requests their setting (qv_config 4) goes
// back to 0 through the audited update, as the system user.
bool ResetRecoveryRebuildSetting(CApiError& error)
{
    ApiPreparedStatement condition;
    condition.m_sSQL = "cfg_id = :CfgID";
    condition.SetLong(":CfgID", configid::kRecoveryManager);
    condition.SetString(":Value", "0");
    return g_sAuditManager.AuditedUpdate(error, "qvsys", condition, CAuditManager::kQvConfig,
                                         {{"cfg_value", ":Value"}});
}

} // namespace

void InstallServerHooks()
{
    InstallSettings(&g_Configure);
    InstallCriticalStatusCheck();
    g_CriticalStatusManager.SetActivityManager(&g_Application.Activities());
    g_SysAdminManager.AttachActivityManager(&g_Application.Activities());
    g_CriticalStatusManager.SetCriticalMailSender(
        [](int64_t nNow) { g_MaintenanceTasks.SendCriticalStatusMail(nNow, true); });
    InstallKeepAliveRequests();
    SetLocateAnnouncementSource(&ServerLocateAnnouncement);
    SetStorageLockedProbe([] { return g_QvStorage.IsLocked(); });
    g_LocalQvDirector.AttachLockPriorities(&g_LockScheduleCache);
    g_LocalQvDirector.AttachAdmissionServices(&g_ServerAdmissionServices);
    SetDirectorServices(&g_ServerDirectorServices);
    // A leaf's director calls go over its cluster link to the director; the
    // director node executes those of its leaves.
    SetDirectorLinkSource(&ClusterDirectorLinkSource());
    RegisterClusterRequestHandler(QvDirectorRequest_Request_Msg::MESSAGE_ID, &ExecuteDirectorRequest);
    // The node-bound operator requests the director forwards run their
    // operator handlers on the node (cluster/noderoute.h).
    RegisterClusterRequestHandler(QvTree_Request_Msg::MESSAGE_ID, &OperOnQvTree);
    RegisterClusterRequestHandler(QvSGetDirs_Request_Msg::MESSAGE_ID, &OperOnQvSGetDirs);
    RegisterClusterRequestHandler(SysValidation_Request_Msg::MESSAGE_ID, &OperOnSysValidation);
    RegisterClusterRequestHandler(SysCompression_Request_Msg::MESSAGE_ID, &OperOnSysCompression);
    RegisterClusterRequestHandler(EmptyTrash_Request_Msg::MESSAGE_ID, &OperOnEmptyTrash);
    RegisterClusterRequestHandler(ClusterStatus_Request_Msg::MESSAGE_ID, &OperOnClusterStatus);
    RegisterClusterRequestHandler(SysStatus_Request_Msg::MESSAGE_ID, &OperOnSysStatus);
    RegisterClusterRequestHandler(RestoreCD_Request_Msg::MESSAGE_ID, &OperOnRestoreCD);
    RegisterClusterRequestHandler(StartInitImport_Request_Msg::MESSAGE_ID, &OperOnStartInitImport);
    RegisterClusterRequestHandler(VUVRestore_Request_Msg::MESSAGE_ID, &OperOnVUVRestore);
    g_sNodeStopper.SetHost(&g_ServerNodeStopperHost);
    SetQuotaNotifier(&g_ServerQuotaNotifier);
    SetBandwidthShares(&g_ServerBandwidthShares);
    SetSizeCookieCoder(&g_ServerSizeCookieCoder);
    SetTwoFactorServices(&g_ServerTwoFactorServices);
    InstallClusterEventActions();
    static CServerLockRecoveryState s_RecoveryState;
    static CLockHolderActivities s_LockHolders(g_Application.Activities());
    g_LocalQvDirector.LockTable().AttachRecoveryState(&s_RecoveryState);
    g_RecoveryManager.SetActivityManager(&g_Application.Activities());
    g_RecoveryManager.SetConfigReset(&ResetRecoveryRebuildSetting);
    static CServerSyncRecoveryRequests s_SyncRecovery;
    SetSyncRecoveryRequests(&s_SyncRecovery);
    g_LocalQvDirector.LockTable().AttachHolderActivities(&s_LockHolders);
    SetLockFailureSink([](const CApiError& error, const char* pszOperation) {
        LogApiError(error, "", 0, pszOperation);
    });
    SetActivityNodeRole(&g_ServerActivityNodeRole);
    SetZekVersionTextSource([](int32_t nProduct) { return g_Version.GetMinVersion(nProduct); });
    SetNativeArchiveVersionTextSource([](int32_t nProduct) { return g_Version.GetMinVersion(nProduct); });
    SetVUVVersionTextSource([](int32_t nProduct) { return g_Version.GetMinVersion(nProduct); });
    // The upload of an install package to a standby-VM server that asked for
    // one (its package choice is not installed yet).
    SetVUVUpgradeStarter(&g_Application.Activities(), &MakeVUVAutoUpgradeActivity);
    // The standby restores of the sets of virtual machines.
    SetVUVActivityStarter(&g_Application.Activities(), &MakeVDRActivity);
    SetApplicationStopProbe([] { return g_Application.GetStopState(); });
    SetMountFailureStop(&g_ServerMountFailureStop);
    SetSLAEventServices(&g_ServerSLAEventServices);
    SetLdapSettingsServices(&g_ServerLdapSettingsServices);
    SetGroupOwnerStore(&g_ServerGroupOwnerStore);
    g_sPathManager.SetStoredPathDeleter(&DeleteStoredPath);
    SetClientRowRemoval(&DeleteClientRows);
    g_ValidationManager.SetActivityManager(&g_Application.Activities());
    g_FileOptimizeManager.SetActivityManager(&g_Application.Activities());
    RegisterRemoteStart(CSysValidation::kActivityType, &MakeRemoteSysValidation);
    RegisterRemoteStart(CFileOptimizeActivity::kActivityType, &MakeRemoteFileOptimize);
    g_CleanLibraryManager.SetActivityManager(&g_Application.Activities());
    g_EmptyTrashManager.SetActivityManager(&g_Application.Activities());
    g_SendReportsManager.SetActivityManager(&g_Application.Activities());
    g_DiskReportsManager.SetActivityManager(&g_Application.Activities());
    RegisterRemoteStart(CEmptyTrash::kActivityType, &MakeRemoteEmptyTrash);
    SetRetireStorageManager(&g_Application.Activities());
    // Archiving jobs of sessions, operators and clients run in the program's
    // registry.
    SetZekArchivingManager(&g_Application.Activities());
    SetRetireStorageStarter(
        [](bool bNotEnding) { StartRetireStorageActivitiesWith(g_Application.Activities(), bNotEnding); });
    // The healing activities: started and counted in the program's registry,
    // and startable by the other nodes of a cluster.
    g_HealingManager.SetActivityManager(&g_Application.Activities());
    RegisterRemoteStart(healing::kActivityType, MakeRemoteHealing);
    RegisterRemoteStartRoutine(kRemoteVUVActivityType, &StartRemoteVUV);
    // The scheduled standby-VM restores: started and watched in the
    // program's registry, here or on the least busy node.
    g_RVDRManager.SetServices(MakeServerRVDRServices());
    g_RVDRManager.SetActivityManager(&g_Application.Activities());
    // The client handlers' audited rows (a media order's cdrequests row).
    SetClientAuditedInsert([](CApiError& error, const std::string& sUser, const ApiPreparedStatement& values,
                              int nTable, const std::vector<std::pair<std::string, std::string>>& columns,
                              const std::vector<std::string>& entries) {
        return g_sAuditManager.AuditedInsert(error, sUser, values, nTable, columns, entries);
    });
    // The client upgrade check reads the server's version table.
    SetProductVersionSource([](int32_t nProduct) { return g_Version.GetMinVersion(nProduct); });
    // What the client's quota, billing and media requests ask of the
    // operator helpers, the billing engine and the audit manager.
    SetClientSetSizesSource(&GetClientSetSizes);
    SetSLAMinutesRecalc(&RecalcSLAHistoryMinutes);
    SetClientAuditedDelete([](CApiError& error, const std::string& sUser, const ApiPreparedStatement& condition,
                              int nTable, const std::vector<std::string>& entries) {
        return g_sAuditManager.AuditedDelete(error, sUser, condition, nTable, entries);
    });
    // The archiving jobs' new request rows.
    SetArchiveRequestAuditedInsert([](CApiError& error, const std::string& sUser,
                                      const ApiPreparedStatement& values, int nTable,
                                      const std::vector<std::pair<std::string, std::string>>& pairs,
                                      const std::vector<std::string>& entries) {
        return g_sAuditManager.AuditedInsert(error, sUser, values, nTable, pairs, entries);
    });
    // The operators' deletion of stored archive requests.
    SetArchiveRequestAuditedDelete([](CApiError& error, const std::string& sUser,
                                      const ApiPreparedStatement& condition, int nTable,
                                      const std::vector<std::string>& entries) {
        return g_sAuditManager.AuditedDelete(error, sUser, condition, nTable, entries);
    });
    // The media requests' audited deletion and the check of their buffers
    // against the node's media roots.
    SetMediaOrderAuditedDelete([](CApiError& error, const std::string& sUser, const ApiPreparedStatement& condition,
                                  int nTable, const std::vector<std::string>& entries) {
        return g_sAuditManager.AuditedDelete(error, sUser, condition, nTable, entries);
    });
    SetMediaBufferCheck([](const std::string& sPath, CApiError& error) {
        return noderoots::CheckUnderRoots(sPath, noderoots::MediaRoots(), error);
    });
    // The customer import's new customer and clients, saved as the console
    // saves new ones.
    SetCustomerImportSavers(
        [](ImportedCustomer& in, CApiError& error) {
            CustomerRecord record;
            record.sAccountNumber = in.sAccountNumber;
            record.sCompanyName = in.sCompanyName;
            record.sContact = in.sContact;
            record.nLocationId = in.nLocationId;
            record.nStatus = in.nStatus;
            record.sEmail = in.sEmail;
            record.nFlag = in.nFlag;
            record.sUser = in.sUser;
            record.nStorageGroupId = in.nStorageGroupId;
            record.sBrandingDirectory = in.sBrandingDirectory;
            if (!SaveCustomer(record, error))
                return false;
            in.nAccountId = record.nAccountId;
            in.sAccountNumber = record.sAccountNumber;
            return true;
        },
        [](ImportedClient& in, CApiError& error) {
            NewClientRecord record;
            record.sAccountNumber = in.sAccountNumber;
            record.nStatus = in.nStatus;
            record.nConnectType = in.nConnectType;
            record.nType = in.nType;
            record.sIpPhone = in.sIpPhone;
            record.nFlags = in.nFlags;
            record.nServiceStart = in.nServiceStart;
            record.nServiceEnd = in.nServiceEnd;
            record.sContact = in.sContact;
            record.nLocationId = in.nLocationId;
            record.sDescription = in.sDescription;
            record.sActingUser = in.sUser;
            record.nStorageGroupId = in.nStorageGroupId;
            if (!SaveClient(record, error))
                return false;
            in.nBoxId = record.nBoxId;
            in.sClientNumber = record.sClientNumber;
            return true;
        });
    // The audited suspension that a client's finished remote wipe asks for.
    static_assert(kAuditTableQvbox == CAuditManager::kQvbox);
    SetClientAuditedUpdate([](CApiError& error, const std::string& sUser, const ApiPreparedStatement& condition,
                              int nTable, const std::vector<std::pair<std::string, std::string>>& assignments) {
        return g_sAuditManager.AuditedUpdate(error, sUser, condition, nTable, assignments);
    });
    // The branding packages the client's UserBranding request downloads (CBoxBranding).
    SetBrandingPackages(&g_BoxBrandingPackages);
    // The client handlers' version list and configuration-update files.
    SetClientProgramServices(&g_ServerClientProgramServices);
    // The group handlers' and links' audited changes and version table.
    SetGroupServices(&g_ServerGroupServices);
    // The partner's data on an outgoing group link goes to the group file
    // checker of the link's activity.
    SetGroupDataReceiver(MakeGroupDataReceiver(g_Application.Activities()));
    // GrpReplication's receive sessions, and the replication thread's
    // sends and deletions, start in the application's activities.
    static CServerGroupReplicationStarter s_ReplicationStarter(g_Application.Activities());
    SetGroupReplicationStarter(&s_ReplicationStarter);
    // The local director's set checks compare with the group's members.
    ReplicationSetChecks checks;
    checks.pfnCheckClient = &ReplicationCheckClientBySerial;
    checks.pfnCheckBackupset = &checkBackupSet;
    SetReplicationSetChecks(checks);
    // An urgent replication request ends the replication thread's wait.
    SetReplicationWakeHook([] { g_Application.SetReplicateNow(); });
}

LocateAnnouncement ServerLocateAnnouncement()
{
    LocateAnnouncement announcement;
    announcement.m_sServerHostName = g_Application.GetHostName();
    announcement.m_sVersionText = g_Application.GetVersionText();
    announcement.m_nClusterId = g_ClusterManager.GetClusterID();
    announcement.m_nClusterNodeCount = g_ClusterManager.GetNodeCount();
    return announcement;
}
