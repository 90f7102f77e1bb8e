#include "qvsystem/app/serverhooks.h"

#include "cluster/clustermanager.h"
#include "criticalstatus/criticalstatusmanager.h"
#include "process/keepaliverequests.h"
#include "process/udpresponder.h"
#include "qvsystem/app/activitynoderole.h"
#include "qvsystem/app/directorservices.h"
#include "qvsystem/app/application.h"
#include "qvsystem/app/clientadmissionservices.h"
#include "qvsystem/config/qvconfig.h"
#include "qvsystem/director/director.h"
#include "qvsystem/maintenance/maintenancetasks.h"
#include "qvsystem/maintenance/qvstorage.h"
#include "system/lockschedulecache.h"
#include "util/settings.h"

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
    SetActivityNodeRole(&g_ServerActivityNodeRole);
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
