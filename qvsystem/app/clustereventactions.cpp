/*
 * Binds cluster event numbers to actions on this node's global objects. Each action is a lambda
 * that captures nothing and names its global directly, so it holds no reference that could go
 * stale. Events that carry data pass their text on, and the others ignore it.
 */
#include "qvsystem/app/clustereventactions.h"

#include "qvsystem/app/bandwidthshares.h"

#include <string>

#include "cluster/clusterbroadcast.h"
#include "criticalstatus/criticalstatusmanager.h"
#include "ombrixapi/apierror.h"
#include "qvsystem/config/qvconfig.h"
#include "qvsystem/maintenance/qvstorage.h"

void InstallClusterEventActions()
{
    RegisterClusterEventAction(clusterevent::kConfigReloaded, [](const std::string&) {
        CApiError error;
        // Makes the same call as the director's ReloadConfiguration, but there is no caller here
        // to take the error.
        g_Configure.LoadFromDatabase(error, true);
    });
    RegisterClusterEventAction(clusterevent::kStorageLocked, [](const std::string&) { g_QvStorage.Lock(); });
    RegisterClusterEventAction(clusterevent::kStorageUnlocked, [](const std::string&) { g_QvStorage.Unlock(); });
    RegisterClusterEventAction(clusterevent::kArchivingShare,
                               [](const std::string& sText) { g_ServerBandwidthShares.ApplyArchivingEvent(sText); });
    RegisterClusterEventAction(clusterevent::kGroupShare,
                               [](const std::string& sText) { g_ServerBandwidthShares.ApplyGroupEvent(sText); });
    RegisterClusterEventAction(clusterevent::kCriticalStatus, [](const std::string& sText) {
        // The text is parsed as a number and narrowed to int before it becomes the status.
        g_CriticalStatusManager.SetCritical(static_cast<int>(ParseEventNumber(sText)));
    });
    RegisterClusterEventAction(clusterevent::kCriticalRefresh,
                               [](const std::string&) { g_CriticalStatusManager.Refresh(); });
}
