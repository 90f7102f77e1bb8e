// CQvSystemApplication::DoScheduledWork: the work of a 300-second pass of the
// scheduled activities thread (or of a leaf's maintenance thread): the
// storage mounts, the database connections, the recovery and
// administration managers, and on a serving node the daily and monthly
// housekeeping of the system database.  Each periodic job remembers the
// period it last completed (m_SchedulePeriods) and is retried at the next
// pass when it fails.
#include <atomic>
#include <ctime>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "activity/maintenance/cleanlogsactivity.h"
#include "api/eventlog.h"
#include "cluster/clustermanager.h"
#include "extendfs/extendfsmanager.h"
#include "extendfs/filesysmonitor.h"
#include "extendfs/pathmanager.h"
#include "extendfs/retirestorage.h"
#include "ombrixapi/apidatabase.h"
#include "ombrixapi/apierror.h"
#include "ombrixapi/sysdbaccess.h"
#include "platform/platform.h"
#include "platform/qvdebug.h"
#include "qvlocale/keyerror.h"
#include "qvlocale/resourcereader.h"
#include "qvsystem/app/application.h"
#include "qvsystem/billing/invoicegenerator.h"
#include "qvsystem/config/qvconfig.h"
#include "qvsystem/database/auditmanager.h"
#include "qvsystem/database/qvsdbmanager.h"
#include "qvsystem/database/slahistory.h"
#include "qvsystem/director/director.h"
#include "qvsystem/maintenance/privatefilestrim.h"
#include "qvsystem/maintenance/zeksizes.h"
#include "system/filerestore/filerestoremanager.h"
#include "system/scheduled/recoverymanager.h"
#include "system/sizes/storagehistory.h"
#include "system/scheduled/sysadminmanager.h"
#include "system/links/zekarchiverconnection.h"
#include "util/configids.h"

namespace {

constexpr long kScheduledDatabase = 0;
constexpr int32_t kScheduledErrorType = 0x301;        // 769
constexpr int32_t kScheduledZekSizeDoneType = 0x101;  // 257, information
// A client whose service has ended.  (Requests in state or status 5 have
// finished and no longer keep a client's service from ending.)
constexpr long kScheduledClientEnded = 3;
// The client status whose SLA history is kept.
constexpr long kScheduledClientActive = 1;
// The audit table list's number of qvbox.
constexpr int kScheduledAuditQvBox = 10;
// The operators' refresh of one client.
constexpr int32_t kScheduledRefreshClient = 7;
// Client numbers are at most this many bytes.
constexpr size_t kScheduledClientNumberBytes = 127;
const char kScheduledUser[] = "qvsys";

void LogScheduledDatabaseError(ApiDatabase& database, const char* pszUser)
{
    CApiError error;
    sysdb::SetDatabaseError(error, database);
    LogApiError(error, pszUser, 0, "");
}

void LogScheduledDatabaseUnavailable()
{
    CApiError error;
    sysdb::SetUnavailableError(error);
    LogApiError(error, "", 0, "");
}

// Whether the query found a row for the client; false with the error filled
// when it failed.
bool HasOpenServiceRequest(ApiDatabase& database, const char* pszSQL, int64_t nBoxId, bool& bFound, CApiError& error)
{
    ApiPreparedStatement select;
    select.m_sSQL = pszSQL;
    select.SetLong(":BoxID", nBoxId);
    std::unique_ptr<ApiResultSet> rows(select.ExecuteQuery(&database));
    if (!rows) {
        sysdb::SetDatabaseError(error, database);
        return false;
    }
    bFound = rows->Next() == 0;
    return true;
}

struct SEndingClient {
    int64_t nBoxId = 0;
    std::string sClientNumber;
};

// Ends one client's service unless an open request keeps it; false with the
// error filled (the reason, or the failed statement's).
bool EndClientService(ApiDatabase& database, const SEndingClient& client, int64_t tNow, CApiError& error)
{
    struct SOpenServiceRequest {
        const char* pszSQL;
        const char* pszKey;
    };
    static constexpr SOpenServiceRequest kOpenServiceRequests[] = {
        {"SELECT box_id FROM archive_request WHERE box_id = :BoxID", "RODOZIRIZ_FINISH_ZEKREQUEST_ERR"},
        {"SELECT boxid FROM cdrequests WHERE state <> 5 AND boxid = :BoxID", "RODOZIRIZ_FINISH_CDREQUEST_ERR"},
        {"SELECT box_id FROM process_time WHERE status <> 5 AND box_id = :BoxID", "RODOZIRIZ_FINISH_PORTABLE_ERR"},
    };
    for (const SOpenServiceRequest& request : kOpenServiceRequests) {
        bool bFound = false;
        if (!HasOpenServiceRequest(database, request.pszSQL, client.nBoxId, bFound, error))
            return false;
        if (bFound) {
            SetKeyError(error, kScheduledErrorType, request.pszKey);
            return false;
        }
    }
    ApiPreparedStatement condition;
    condition.m_sSQL = "box_id = :BoxID";
    condition.SetLong(":BoxID", client.nBoxId);
    condition.SetLong(":Status", kScheduledClientEnded);
    condition.SetLong(":StatusDate", tNow);
    // The audit row names the client and the end date that ended it.
    if (!g_sAuditManager.AuditedUpdate(error, kScheduledUser, condition, kScheduledAuditQvBox,
                                       {{"status", ":Status"}, {"status_date", ":StatusDate"}},
                                       {"qvbox_snum", "service_end_date", "status"}))
        return false;
    CQvDirector& director = GetQvDirector();
    director.InvalidateInternalCustomerList();
    director.ForceOperatorRefresh(kScheduledRefreshClient, static_cast<int32_t>(client.nBoxId), 0,
                                  client.sClientNumber.c_str(), nullptr);
    return true;
}

// The pass's time for the invoice run's generator (one scheduled thread at
// a time sets it before the run).
std::atomic<int64_t> g_tScheduledInvoiceNow{0};
int64_t ScheduledInvoiceNow()
{
    return g_tScheduledInvoiceNow.load();
}

} // namespace

void CQvSystemApplication::SetScheduleClock(std::function<int64_t()> clock)
{
    m_ScheduleClock = std::move(clock);
}

int64_t CQvSystemApplication::ScheduleNow() const
{
    return m_ScheduleClock ? m_ScheduleClock() : static_cast<int64_t>(time(nullptr));
}

void CQvSystemApplication::DoScheduledWork()
{
    g_FileSysMonitor.CheckMounts();
    g_DBManager.RefreshConnections();

    g_RecoveryManager.StartNextRecovery();
    const bool bActivitiesEnabled = GetQvDirector().getSystemActivitiesEnabled();
    const bool bServing = IsServingNode();
    if (!g_RecoveryManager.IsRecovery() && !bServing && bActivitiesEnabled)
        g_SysAdminManager.StartNextAdmin();
    if (bActivitiesEnabled)
        StartRetireStorageActivities(true);

    const SScheduleTime when = MakeScheduleTime(ScheduleNow());
    if (bServing) {
        GetQvDirector().UpdateBackupSize();
        UpdateZekSizes(false);
        SampleStorageHistory();
        if (GetQvDirector().getSystemActivitiesEnabled()) {
            if (m_SchedulePeriods.IsDue(EScheduledJob::kStorageHistoryMonth, when)) {
                UpdateStorageHistory(when.tNow, 0);
                m_SchedulePeriods.Remember(EScheduledJob::kStorageHistoryMonth, when);
            }
            EndExpiredServices(when);
            UpdateClientStatuses();
            TrimPrivateFilesWhenDue(when);
            StartMonthlyLogCleanup(when);
            RunInvoicesWhenDue(when);
        }
    }
    g_FileRestoreManager.ExpireRequests();
}

void CQvSystemApplication::RunInvoicesWhenDue(const SScheduleTime& when)
{
    if (!g_Configure.GetInvoiceRun() || !m_SchedulePeriods.IsDue(EScheduledJob::kInvoiceRunDay, when))
        return;
    ApiDatabase* pDatabase = g_DBManager.GetConnection(kScheduledDatabase, false);
    if (pDatabase == nullptr) {
        LogScheduledDatabaseUnavailable();
        return;
    }
    double dCapacity = 0, dUsed = 0;
    if (extendfs::CExtendFSManager* pFS = g_sPathManager.GetExtendFS()) {
        const int64_t nTotal = pFS->GetTotalCapacity();
        const int64_t nFree = pFS->GetTotalFree();
        dCapacity = static_cast<double>(nTotal) / 1024;
        dUsed = static_cast<double>(nTotal - nFree) / 1024;
    }
    g_tScheduledInvoiceNow = when.tNow;
    billing::CInvoiceGenerator invoices(*pDatabase);
    invoices.SetClock(ScheduledInvoiceNow);
    CApiError error;
    if (!invoices.CreateMonthlyInvoices(::GetHostName(), error, dCapacity, dUsed)) {
        LogApiError(error, "", 0, "CreateMonthlyInvoices");
        return;
    }
    billing::CInvoiceGenerator accounts(*pDatabase);
    accounts.SetClock(ScheduledInvoiceNow);
    CApiError consolidationError;
    if (!accounts.RunMonthlyConsolidation(consolidationError)) {
        LogApiError(consolidationError, "", 0, "RunMonthlyConsolidation");
        return;
    }
    m_SchedulePeriods.Remember(EScheduledJob::kInvoiceRunDay, when);
}

void CQvSystemApplication::EndExpiredServices(const SScheduleTime& when)
{
    if (!m_SchedulePeriods.IsDue(EScheduledJob::kServiceEndDay, when))
        return;
    ApiDatabase* pDatabase = g_DBManager.GetConnection(kScheduledDatabase, false);
    if (pDatabase == nullptr) {
        LogScheduledDatabaseUnavailable();
        return;
    }
    std::vector<SEndingClient> clients;
    {
        ApiPreparedStatement select;
        select.m_sSQL = "SELECT box_id, qvbox_snum FROM qvbox WHERE status != :Status AND service_end_date < :Today "
                        "AND service_end_date > 0";
        select.SetLong(":Status", kScheduledClientEnded);
        select.SetLong(":Today", when.tDayStart);
        std::unique_ptr<ApiResultSet> rows(select.ExecuteQuery(pDatabase));
        if (!rows) {
            LogScheduledDatabaseError(*pDatabase, "");
            return;
        }
        while (rows->Next() == 0) {
            SEndingClient client;
            long nBoxId = 0;
            rows->getLong(0, nBoxId);
            client.nBoxId = nBoxId;
            rows->getString(1, client.sClientNumber);
            if (client.sClientNumber.size() > kScheduledClientNumberBytes)
                client.sClientNumber.resize(kScheduledClientNumberBytes);
            clients.push_back(std::move(client));
        }
    }
    for (const SEndingClient& client : clients) {
        CApiError error;
        if (!EndClientService(*pDatabase, client, when.tNow, error))
            LogApiError(error, client.sClientNumber.c_str(), 0, "");
    }
    m_SchedulePeriods.Remember(EScheduledJob::kServiceEndDay, when);
}

void CQvSystemApplication::UpdateClientStatuses()
{
    const SScheduleTime when = MakeScheduleTime(ScheduleNow());
    if (!m_SchedulePeriods.IsDue(EScheduledJob::kClientStatusDay, when))
        return;
    ApiDatabase* pDatabase = g_DBManager.GetConnection(kScheduledDatabase, false);
    if (pDatabase == nullptr) {
        LogScheduledDatabaseUnavailable();
        return;
    }
    std::vector<std::string> active;
    {
        ApiPreparedStatement select;
        select.m_sSQL = "select qvbox_snum, status from qvbox";
        std::unique_ptr<ApiResultSet> rows(select.ExecuteQuery(pDatabase));
        if (!rows) {
            LogScheduledDatabaseError(*pDatabase, "");
            return;
        }
        while (rows->Next() == 0) {
            std::string sClientNumber;
            long nStatus = 0;
            rows->getString(0, sClientNumber);
            rows->getLong(1, nStatus);
            if (nStatus == kScheduledClientActive)
                active.push_back(std::move(sClientNumber));
        }
    }
    for (const std::string& sClientNumber : active) {
        if (GetStopState() != kStopStateRunning)
            break;
        CApiError error;
        if (!UpdateSLAHistory(sClientNumber, error) && error.m_nNumber != 0)
            LogApiError(error, sClientNumber.c_str(), 0, "");
    }
    m_SchedulePeriods.Remember(EScheduledJob::kClientStatusDay, when);
}

void CQvSystemApplication::UpdateZekSizes(bool bForce)
{
    const SScheduleTime when = MakeScheduleTime(ScheduleNow());
    if (!bForce && !m_SchedulePeriods.IsDue(EScheduledJob::kZekSizeDay, when))
        return;
    std::shared_ptr<CZekArchiverConnection> pConnection;
    CApiError error;
    if (!GetZekArchiverConnection(pConnection, error, true) || !pConnection)
        return;  // no archiving server: tried again at the next pass
    ApiDatabase* pDatabase = g_DBManager.GetConnection(kScheduledDatabase, false);
    if (pDatabase == nullptr) {
        LogScheduledDatabaseUnavailable();
        return;
    }
    double dStoredTotal = 0;
    if (!ExchangeZekSizes(*pConnection, *pDatabase, dStoredTotal))
        return;  // logged under "Zek Size": tried again at the next pass
    g_Configure.SetZekStoredTotal(dStoredTotal);
    m_SchedulePeriods.Remember(EScheduledJob::kZekSizeDay, when);
    CApiError done;
    SetKeyError(done, kScheduledZekSizeDoneType, "QVERR_UPDATE_ZEK_SIZE");
    LogApiError(done, "", 0, "");
}

void CQvSystemApplication::TrimPrivateFilesWhenDue(const SScheduleTime& when)
{
    const int64_t nTarget = g_Configure.GetLong(configid::kPrivateFilesThreshold);
    const std::shared_ptr<CPrivateThread> pPrivate = m_pPrivateThread;
    const int64_t nAdded = pPrivate ? pPrivate->GetPrivateFilesAdded() : 0;
    if (!(nAdded > nTarget ||
          (m_SchedulePeriods.IsDue(EScheduledJob::kPrivateFilesMonth, when) && InMonthlyWindow(when))))
        return;
    ApiDatabase* pDatabase = g_DBManager.GetConnection(kScheduledDatabase, true);
    if (pDatabase == nullptr) {
        LogScheduledDatabaseUnavailable();
        return;
    }
    SPrivateFilesTrim result;
    if (!TrimPrivateFiles(*pDatabase, when.tDayStart, when.tMonthStart, nTarget,
                          g_Configure.GetLong(configid::kPrivateFilesDays), result))
        return;
    if (pPrivate)
        pPrivate->ResetPrivateFilesAdded();
    m_SchedulePeriods.Remember(EScheduledJob::kPrivateFilesMonth, when);
    if (g_Debug.IsEnabled()) {
        g_Debug << "CleanPrivateFiles: " << result.nCut << " " << result.nOlder;
        g_Debug.EndLine(0);
    }
    if (!g_ClusterManager.IsClustered())
        ReloadSignatureCounts();
}

void CQvSystemApplication::StartMonthlyLogCleanup(const SScheduleTime& when)
{
    if (!m_SchedulePeriods.IsDue(EScheduledJob::kCleanLogsMonth, when) || !InMonthlyWindow(when))
        return;
    const std::vector<CleanLogsTask> tasks =
        BuildCleanLogsTasks([](int nId) { return g_Configure.GetLong(nId); });
    if (tasks.empty())
        return;
    std::shared_ptr<CBackupSetLock> pLock;
    CApiError error;
    if (!LockCleanLogs(pLock, error))
        return;  // a clean-up runs: tried again at the next pass
    std::shared_ptr<CCleanLogsActivity> pActivity;
    if (!StartCleanLogsActivity(Activities(), pLock, error, &pActivity))
        return;
    GetQvDirector().SetActivityOwnership(pActivity->GetActivityId(), pLock);
    pActivity->SetArchiveRoot(GetBackupRoot());
    for (const CleanLogsTask& task : tasks)
        pActivity->AddTask(task.first, task.second);
    pActivity->SetInputComplete();
    m_pLastCleanLogs = pActivity;
    m_SchedulePeriods.Remember(EScheduledJob::kCleanLogsMonth, when);
}
