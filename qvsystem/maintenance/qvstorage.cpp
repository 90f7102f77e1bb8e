#include "qvsystem/maintenance/qvstorage.h"

#include <chrono>
#include <memory>

#include "api/eventlog.h"
#include "cluster/clustermanager.h"
#include "ombrixapi/apidatabase.h"
#include "ombrixapi/apierror.h"
#include "ombrixapi/dbmanager.h"
#include "ombrixapi/sysdbaccess.h"
#include "platform/logger.h"
#include "qvlocale/keyerror.h"
#include "qvsystem/app/application.h"
#include "qvsystem/config/qvconfig.h"
#include "qvsystem/database/auditmanager.h"
#include "system/notify/notifymanager.h"
#include "system/notify/snmpmanager.h"
#include "util/configids.h"

CQvStorage g_QvStorage;

void CQvStorage::Lock()
{
    std::lock_guard<std::mutex> lock(m_Mutex);
    m_bLocked.store(true, std::memory_order_release);
}

void CQvStorage::Unlock()
{
    {
        std::lock_guard<std::mutex> lock(m_Mutex);
        m_bLocked.store(false, std::memory_order_release);
    }
    m_Unlocked.notify_all();
}

void CQvStorage::WaitWhileLocked()
{
    if (!m_bLocked.load(std::memory_order_acquire))
        return;
    std::unique_lock<std::mutex> lock(m_Mutex);
    while (m_bLocked.load(std::memory_order_acquire))
        m_Unlocked.wait_for(lock, std::chrono::seconds(1));
}

void FSChangeCallback()
{
    g_QvStorage.WaitWhileLocked();
}

namespace {

constexpr long kLockDatabaseId = 0;
constexpr int32_t kLockNoticeType = 0x201;
constexpr int kLockCommandLock = 1;
constexpr int kLockCommandUnlock = 2;
// Notice type of the operator consoles.
constexpr int32_t kLockConsoleNoticeType = 0;
// System-log level of the notice.
constexpr int kLockNoticeLogLevel = 1;
// Cluster events that carry the state to the other nodes, and their text.
constexpr int kClusterEventStorageLocked = 7;
constexpr int kClusterEventStorageUnlocked = 8;
constexpr const char* kClusterEventStorageText = "qvsys";
constexpr int64_t kLockNotificationLevel = 0;

bool FailLockRead(CApiError& error, ApiDatabase* pDatabase)
{
    if (pDatabase == nullptr) {
        sysdb::SetLocalizedUnavailableError(error);
        return false;
    }
    sysdb::SetDatabaseError(error, *pDatabase);
    return false;
}

void AnnounceLockChange(bool bLocked)
{
    CApiError notice;
    SetKeyError(notice, kLockNoticeType, bLocked ? "QVERR_STORAGE_LOCKED" : "QVERR_STORAGE_UNLOCKED");
    LogApiError(notice, "", 0, "");
    g_Application.NotifyOperatorConsoles(kLockConsoleNoticeType, notice.m_sText);
    g_NotifyManager.SendNotification(CQvNotifyManager::kTypeStorageLock, notice.m_sText, notice.m_sText,
                                     kLockNotificationLevel);
    g_SnmpManager.SendTrap(kSnmpEventStorageLock, bLocked ? 1 : 0);
    g_PlatformLogger.LogMessage(notice.m_sText.c_str(), notice.m_nNumber, kLockNoticeLogLevel);
}

} // namespace

bool CQvStorage::SyncStorageLock(CApiError& error)
{
    if (!g_Configure.GetBool(configid::kStorageLock)) {
        Unlock();
        return true;
    }
    long nCommand = 0;
    long nStatus = 0;
    {
        DBManager::ProcessManagerUser manager;
        ApiDatabase* pDatabase =
            manager.Get() != nullptr ? manager.Get()->GetConnection(kLockDatabaseId, false) : nullptr;
        if (pDatabase == nullptr)
            return FailLockRead(error, nullptr);
        std::unique_ptr<ApiResultSet> rows(pDatabase->ExecuteQuery("SELECT lock_cmd, lock_status FROM storage_lock"));
        if (!rows)
            return FailLockRead(error, pDatabase);
        if (rows->Next() == 0) {
            rows->getLong(0, nCommand);
            rows->getLong(1, nStatus);
        }
    }
    const long nTarget = nCommand == kLockCommandLock ? 1 : nCommand == kLockCommandUnlock ? 0 : nStatus;
    // The director passes the state on to every node before it applies it.
    const bool bClustered = g_ClusterManager.IsClustered();
    const bool bDirector = bClustered && g_ClusterManager.IsDirector();
    if (bDirector)
        g_ClusterManager.BroadcastClusterEvent(nTarget == 0 ? kClusterEventStorageUnlocked
                                                            : kClusterEventStorageLocked,
                                               kClusterEventStorageText);
    if (nTarget == 0)
        Unlock();
    else
        Lock();
    // Only the node that serves the table writes it back.
    if (nTarget == nStatus || (bClustered && !bDirector))
        return true;

    ApiPreparedStatement condition;
    condition.m_sSQL = "1=1";
    condition.SetLong(":LockCmd", 0);
    condition.SetLong(":LockStatus", nTarget);
    if (!g_sAuditManager.AuditedUpdate(error, "System", condition, CAuditManager::kStorageLock,
                                       {{"lock_cmd", ":LockCmd"}, {"lock_status", ":LockStatus"}}))
        return false;
    AnnounceLockChange(nTarget != 0);
    return true;
}
