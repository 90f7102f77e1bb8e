#include "qvsystem/app/serverhooks.h"

#include "api/eventlog.h"
#include "cluster/clustermanager.h"
#include "cluster/remotestart.h"
#include "criticalstatus/criticalstatusmanager.h"
#include "process/keepaliverequests.h"
#include "process/udpresponder.h"
#include "qvsystem/app/activitynoderole.h"
#include "qvsystem/app/directorservices.h"
#include "qvsystem/app/application.h"
#include "qvsystem/app/clientadmissionservices.h"
#include "qvsystem/app/quotanotices.h"
#include "qvsystem/app/sizecookiecoder.h"
#include "qvsystem/app/slaeventservices.h"
#include "qvsystem/config/qvconfig.h"
#include "qvsystem/director/director.h"
#include "qvsystem/maintenance/maintenancetasks.h"
#include "qvsystem/maintenance/qvstorage.h"
#include "system/applicationstop.h"
#include "system/lockholders.h"
#include "system/lockschedulecache.h"
#include "system/scheduled/healingmanager.h"
#include "system/scheduled/recoverymanager.h"
#include "extendfs/pathmanager.h"
#include "system/stores/storedpathdelete.h"
#include "util/settings.h"

namespace {

// The recovery manager as the lock table sees it.  The manager keeps no
// per-set requests yet: while it is enabled every set reads as in sync.
class CServerLockRecoveryState : public ILockRecoveryState {
public:
    bool IsRecoveryEnabled() override { return g_RecoveryManager.IsEnabled(); }
    int32_t GetRecoveryState(int64_t /*nClientId*/, int64_t /*nSetId*/) override { return 0; }
};

} // namespace

void InstallServerHooks()
{
    InstallSettings(&g_Configure);
    InstallCriticalStatusCheck();
    g_CriticalStatusManager.SetActivityManager(&g_Application.Activities());
    g_CriticalStatusManager.SetCriticalMailSender(
        [](int64_t nNow) { g_MaintenanceTasks.SendCriticalStatusMail(nNow, true); });
    InstallKeepAliveRequests();
    SetLocateAnnouncementSource(&ServerLocateAnnouncement);
    SetStorageLockedProbe([] { return g_QvStorage.IsLocked(); });
    g_LocalQvDirector.AttachLockPriorities(&g_LockScheduleCache);
    g_LocalQvDirector.AttachAdmissionServices(&g_ServerAdmissionServices);
    SetDirectorServices(&g_ServerDirectorServices);
    SetQuotaNotifier(&g_ServerQuotaNotifier);
    SetSizeCookieCoder(&g_ServerSizeCookieCoder);
    static CServerLockRecoveryState s_RecoveryState;
    static CLockHolderActivities s_LockHolders(g_Application.Activities());
    g_LocalQvDirector.LockTable().AttachRecoveryState(&s_RecoveryState);
    g_LocalQvDirector.LockTable().AttachHolderActivities(&s_LockHolders);
    SetLockFailureSink([](const CApiError& error, const char* pszOperation) {
        LogApiError(error, "", 0, pszOperation);
    });
    SetActivityNodeRole(&g_ServerActivityNodeRole);
    SetApplicationStopProbe([] { return g_Application.GetStopState(); });
    SetSLAEventServices(&g_ServerSLAEventServices);
    g_sPathManager.SetStoredPathDeleter(&DeleteStoredPath);
    // The healing activities: started and counted in the program's registry,
    // and startable by the other nodes of a cluster.
    g_HealingManager.SetActivityManager(&g_Application.Activities());
    RegisterRemoteStart(healing::kActivityType, MakeRemoteHealing);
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
