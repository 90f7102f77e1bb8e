// The periodic threads of a run: maintenance passes, scheduled work, the
// daily database backup window, the storage lock poll, the usage and
// link-cache flush with the SNMP heartbeat, and group replication.  Each
// polls the stop state at least once a second.
#include "qvsystem/app/application.h"

#include <atomic>
#include <ctime>
#include <exception>
#include <memory>

#include "api/eventlog.h"
#include "cluster/clustermanager.h"
#include "cluster/extfslink.h"
#include "extendfs/linkcache.h"
#include "group/groupreplication.h"
#include "ombrixapi/apierror.h"
#include "platform/qvdebug.h"
#include "platform/threadstart.h"
#include "qvsystem/app/activitystartfailure.h"
#include "qvsystem/app/leafstatus.h"
#include "qvsystem/config/qvconfig.h"
#include "qvsystem/maintenance/dbbackupdue.h"
#include "qvsystem/maintenance/maintenancetasks.h"
#include "qvsystem/maintenance/periodicpass.h"
#include "qvsystem/maintenance/qvstorage.h"
#include "system/notify/snmpmanager.h"
#include "util/configids.h"

namespace {

// Seconds of one database backup pass and of the storage lock and group
// replication waits.
constexpr int kBackupPassSeconds = 1800;
std::atomic<int> g_nStorageLockSeconds{60};
constexpr int kReplicationSeconds = 60;
// The replication send, receive and deletion: while qv_config 58 of them
// run, the request pass takes only housekeeping requests.
constexpr int kReplicationActivityTypes[] = {147, 148, 149};

std::tm LocalTimeNow()
{
    const time_t tNow = time(nullptr);
    std::tm local {};
    localtime_r(&tNow, &local);
    return local;
}

} // namespace

void CQvSystemApplication::StartPeriodicThread(EPeriodicThread thread, CThreadGroup& group)
{
    switch (thread) {
    case EPeriodicThread::Maintenance:
        StartGroupThread(group, [this] { MaintenanceThread(); }, __FILE__, __LINE__);
        break;
    case EPeriodicThread::ScheduledActivities:
        StartGroupThread(group, [this] { ScheduledActivitesThread(); }, __FILE__, __LINE__);
        break;
    case EPeriodicThread::DatabaseBackup:
        StartGroupThread(group, [this] { DatabaseBackupThread(); }, __FILE__, __LINE__);
        break;
    case EPeriodicThread::StorageLock:
        StartGroupThread(group, [this] { StorageLockThread(); }, __FILE__, __LINE__);
        break;
    case EPeriodicThread::ExtendFSFlush:
        StartGroupThread(group, [this] { ExtendFSFlushThread(); }, __FILE__, __LINE__);
        break;
    case EPeriodicThread::GroupReplication:
        StartGroupThread(group, [this] { GroupReplicationThread(); }, __FILE__, __LINE__);
        break;
    }
}

void CQvSystemApplication::RunPeriodicPasses(bool bReportsLeafStatus)
{
    SPeriodicPassActions actions;
    actions.runMaintenance = [] { g_MaintenanceTasks.Run(); };
    // A leaf's status goes to the director on the odd seconds (from the
    // maintenance thread only).
    actions.everySecond = [this, bReportsLeafStatus](int nSecond) {
        if (bReportsLeafStatus && nSecond % 2 == 1)
            SendLeafStatus(m_Activities.CountLocalActivities());
    };
    actions.runScheduledWork = [this] { DoScheduledWork(); };
    actions.waitOneSecond = [this] { return WaitWhileRunning(1, true); };
    actions.isRunning = [this] { return GetStopState() == kStopStateRunning; };
    while (GetStopState() == kStopStateRunning) {
        try {
            RunPeriodicPass(actions);
        } catch (const std::exception& e) {
            // The pass ends; a new one starts.
            LogException(e, __FILE__, __LINE__);
        }
    }
}

void CQvSystemApplication::MaintenanceThread()
{
    RunPeriodicPasses(true);
}

void CQvSystemApplication::ScheduledActivitesThread()
{
    RunPeriodicPasses();
}

void CQvSystemApplication::DatabaseBackupThread()
{
    CDbBackupDue due;
    while (GetStopState() == kStopStateRunning) {
        try {
            for (int nSecond = 0; nSecond < kBackupPassSeconds; ++nSecond) {
                if (WaitWhileRunning(1, true))
                    return;
            }
            SDbBackupWindow window;
            window.bDisabled = g_Configure.GetBool(configid::kDbBackupDisabled);
            window.nFirstHour = static_cast<int>(g_Configure.GetLong(configid::kDbBackupStartHour));
            window.nLastHour = static_cast<int>(g_Configure.GetLong(configid::kDbBackupEndHour));
            const std::tm now = LocalTimeNow();
            if (due.IsDue(window, now) && StartDatabaseBackup())
                due.MarkStarted(now);
        } catch (const std::exception& e) {
            LogException(e, __FILE__, __LINE__);
        }
    }
}

bool CQvSystemApplication::StartDatabaseBackup()
{
    auto pActivity = std::make_shared<CQvSysDBBackupActivity>(
        g_Configure.GetDBDumpPath(), static_cast<int>(g_Configure.GetLong(configid::kDbDumpFormat)),
        static_cast<int>(g_Configure.GetLong(configid::kDbDumpsToKeep)), GetDumpDatabaseAccess());
    CApiError refusal;
    if (m_Activities.StartActivity(pActivity, refusal))
        return true;
    // The manager's reason goes to the event log, named by the activity.
    LogApiError(ActivityNotStartedError(refusal, "SYSDB_BACKUP", "QVERR_SYSDB_BACKUP_NOT_STARTED"), "", 0, "");
    return false;
}

void CQvSystemApplication::StorageLockThread()
{
    while (GetStopState() == kStopStateRunning) {
        try {
            CApiError error;
            if (!g_QvStorage.SyncStorageLock(error))
                LogApiError(error, "", 0, "StorageLock");
        } catch (const std::exception& e) {
            LogException(e, __FILE__, __LINE__);
        }
        if (WaitWhileRunning(g_nStorageLockSeconds.load(), true))
            return;
    }
}

void CQvSystemApplication::SetStorageLockPassSeconds(int nSeconds)
{
    g_nStorageLockSeconds.store(nSeconds);
}

void CQvSystemApplication::ExtendFSFlushThread()
{
    CFlushInterval interval(time(nullptr), m_nServingUsageFlushSeconds.load(), m_nLeafUsageFlushSeconds.load());
    while (GetStopState() == kStopStateRunning) {
        try {
            const time_t tNow = time(nullptr);
            if (interval.IsDue(tNow, IsServingNode())) {
                interval.MarkFlushed(tNow);
                CApiError error;
                if (!g_ClusterManager.UpdateStorageLocationUsage(error))
                    LogApiError(error, "", 0, "Storage Usage");
                // The link cache's new entries: into extfs_root_cache on a
                // stand-alone server or the director, to the director from a
                // leaf.
                extendfs::g_ExtLinkCache.Flush(g_ClusterManager.IsServingNode(),
                                               DirectorLinkSender(g_ClusterManager), tNow);
            }
            // Offered every second; the SNMP settings' heartbeat interval
            // decides how often it goes out.
            g_SnmpManager.SendTrap(kSnmpEventHeartbeat, 0);
        } catch (const std::exception& e) {
            LogException(e, __FILE__, __LINE__);
        }
        if (WaitWhileRunning(1, true))
            return;
    }
}

void CQvSystemApplication::GroupReplicationThread()
{
    CGroupReplicationPasses passes([] { return static_cast<int64_t>(time(nullptr)); },
                                   [this] {
                                       int nRunning = 0;
                                       for (int nType : kReplicationActivityTypes)
                                           nRunning += m_Activities.CountActivitiesOfType(nType);
                                       return nRunning;
                                   });
    while (GetStopState() == kStopStateRunning) {
        for (int nSecond = 0; nSecond < kReplicationSeconds; ++nSecond) {
            if (m_bReplicateNow.exchange(false))
                break;
            if (WaitWhileRunning(1, true))
                return;
        }
        try {
            // Nothing on a cluster's leaf (the pass asks the node role).
            passes.ReplicationAdminPass();
            passes.ReplicationRequestPass();
        } catch (const std::exception& e) {
            LogException(e, __FILE__, __LINE__);
        }
    }
}
