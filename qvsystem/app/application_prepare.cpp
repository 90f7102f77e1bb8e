// The database preparation before a run and its counterpart after the run:
// PrepareDatabase, AfterRun, UpdateRunState, ResetRequestStates and the
// signature counter table's refill.
#include <memory>
#include <string>

#include "api/eventlog.h"
#include "cluster/clustermanager.h"
#include "ombrixapi/apidatabase.h"
#include "ombrixapi/apierror.h"
#include "ombrixapi/sysdbaccess.h"
#include "platform/logger.h"
#include "process/activityevent.h"
#include "qvlocale/keyerror.h"
#include "qvsystem/app/application.h"
#include "qvsystem/app/serverversion.h"
#include "qvsystem/config/qvconfig.h"
#include "qvsystem/database/qvsdbmanager.h"
#include "qvsystem/director/director.h"
#include "qvsystem/reports/reportbranding.h"
#include "system/filerestore/filerestoremanager.h"
#include "system/scheduled/healingmanager.h"
#include "system/scheduled/sysadminmanager.h"
#include "system/snapshots/storagesnapshotmanager.h"
#include "util/configids.h"
#include "util/settings.h"

namespace {

// Warning (class 2) of category 1.
constexpr int32_t kVersionChangedType = 0x201;
// The longest version text read from qv_data.
constexpr size_t kVersionTextLength = 128;
// What each client's next administration run handles after a run that ended
// without AfterRun.
constexpr int64_t kScanFlagUncleanStop = 0x10000;
// The bytes of a first signature.
constexpr int kPrepareSignatureBytes = 16;

void LogPrepareDatabaseError(ApiDatabase& database, const char* pszExText = "")
{
    CApiError error;
    sysdb::SetDatabaseError(error, database);
    LogApiError(error, "", 0, pszExText);
}

// A pooled connection of the system database, or null (logged, unless the
// stop gave the database up: AfterRun says so once).
ApiDatabase* PrepareConnection()
{
    CApiError error;
    ApiDatabase* pDatabase = sysdb::Connection(&g_DBManager, error);
    if (pDatabase == nullptr && !g_DBManager.WaitLimitReached())
        LogApiError(error, "", 0, "");
    return pDatabase;
}

// The one line of a stop that went on without the database.
constexpr char kStopWithoutDatabaseText[] =
    "The system database could not be reached during the stop; the stop went on without writing "
    "the storage usage, the end of the run (its mark in var_data and its running time in slahistory) "
    "and the director's sequences. The next start treats the run as one that ended without its end.";
// System-log level of that line (warning).
constexpr int kStopWithoutDatabaseLevel = 1;

// Runs one statement without parameters; false (logged) when it fails.
bool RunPrepareStatement(ApiDatabase& database, const char* pszSQL)
{
    ApiPreparedStatement statement;
    statement.m_sSQL = pszSQL;
    if (statement.ExecuteSQL(&database) == 0)
        return true;
    LogPrepareDatabaseError(database);
    return false;
}

// The first column of the first row as text; empty without a row or when
// the query fails (the driver reports that failure itself).
std::string ReadPrepareText(ApiDatabase& database, const char* pszSQL)
{
    ApiPreparedStatement select;
    select.m_sSQL = pszSQL;
    std::unique_ptr<ApiResultSet> rows(select.ExecuteQuery(&database));
    std::string sText;
    if (rows && rows->Next() == 0)
        rows->getString(0, sText);
    return sText;
}

// A 16-byte signature column (zero-filled when shorter); false when it is
// NULL or cannot be read.
bool ReadPrepareSignature(ApiResultSet& rows, int nColumn, unsigned char (&signature)[kPrepareSignatureBytes])
{
    if (rows.isNULL(nColumn))
        return false;
    return rows.getBinary(nColumn, reinterpret_cast<char*>(signature), kPrepareSignatureBytes) == 0;
}

} // namespace

void CQvSystemApplication::PrepareDatabase()
{
    {
        // A restart's cycle waits for its database again as long as it
        // takes; a final stop keeps its limit.
        std::lock_guard<std::mutex> lock(m_StopLock);
        if (m_nStopState.load() != kStopStateFinal)
            g_DBManager.EndWaitLimit();
    }
    g_DBManager.AddDedicatedConnection(true);
    // No activity survives a run: the status lines kept for the director
    // go, and the batch's clock starts again.
    g_ActivityEvent.Clear();
    g_FileRestoreManager.SetHold(0);
    GetQvDirector().Initialize();
    // A restored database is completed from the storage; when the known
    // customers and clients cannot be read, it stays marked as restored and
    // the next start tries again.
    if (IsDatabaseRestored() && RecoverCustomerRecords())
        RecoverPublicFiles();
    if (g_ClusterManager.GetClusterID() < 1)
        LoadSignatureCounts();
    RuntimeDatabaseUpgrade();
    ResetRequestStates();
    DeleteLeftoverSnapshots();
    UpdateRunState(true);
    StartEventThread();
    const char* pszInstallation = m_ConfigFile.GetValue("Installation Path");
    if (pszInstallation != nullptr)
        SeedReportBrandingLogos(pszInstallation);
}

void CQvSystemApplication::DeleteLeftoverSnapshots()
{
    // Snapshots a killed run held are still on the arrays; nobody uses them
    // before this run's first request for one.
    if (!Settings().GetBool(configid::kSnapshotCopies))
        return;
    struct CEventLogHolder : public CApiErrorHolder {
        void AddError(const CApiError& error) override { LogApiError(error, "", 0, "Storage snapshots"); }
    } log;
    g_StorageSnapshotManager.DeleteLeftoverSnapshots(log);
}

void CQvSystemApplication::AfterRun()
{
    UpdateRunState(false);
    StopEventThread();
    GetQvDirector().Shutdown();
    if (g_DBManager.WaitLimitReached())
        g_PlatformLogger.LogMessage(kStopWithoutDatabaseText, 0, kStopWithoutDatabaseLevel);
}

void CQvSystemApplication::UpdateRunState(bool bStarting)
{
    ApiDatabase* pDatabase = PrepareConnection();
    if (pDatabase == nullptr)
        return;
    if (!bStarting) {
        RunPrepareStatement(*pDatabase, "UPDATE var_data SET stop_type = 0");
        return;
    }
    std::string sStored = ReadPrepareText(*pDatabase, "SELECT qv_version FROM qv_data");
    if (sStored.size() > kVersionTextLength)
        sStored.resize(kVersionTextLength);
    const std::string& sVersion = g_Version.GetMinVersion(qvproduct::kServer);
    if (sStored != sVersion) {
        ApiPreparedStatement update;
        update.m_sSQL = "UPDATE qv_data SET qv_version = :Version";
        update.SetString(":Version", sVersion);
        update.ExecuteSQL(pDatabase);
        CApiError notice;
        SetKeyError(notice, kVersionChangedType, "RODOZIRIZ_SERVICE_VERSION_CHANGED",
                    g_Version.GetProductName(qvproduct::kServer), sVersion);
        LogApiError(notice, "", 0, "");
    }
    // A run that ended without AfterRun (a crash, a kill) left 1 behind.
    long nStopType = 0;
    {
        ApiPreparedStatement select;
        select.m_sSQL = "SELECT stop_type FROM var_data";
        std::unique_ptr<ApiResultSet> rows(select.ExecuteQuery(pDatabase));
        if (rows && rows->Next() == 0)
            rows->getLong(0, nStopType);
    }
    if (nStopType != 0) {
        // Every client of a customer is administered once more, as the
        // tables hold them now; a failed write is logged by the manager.
        g_SysAdminManager.InvalidateClients();
        g_SysAdminManager.UpdateClientAdminState(sysadmin::kModeRequest, kScanFlagUncleanStop, 0, 0, true);
    }
    ApiPreparedStatement running;
    running.m_sSQL = "UPDATE var_data SET stop_type = 1";
    running.ExecuteSQL(pDatabase);
    CApiError healingError;
    if (!g_HealingManager.ClearRunningFlags(healingError))
        LogApiError(healingError, "", 0, "");
}

void CQvSystemApplication::ResetRequestStates()
{
    static const char* const kUpdates[] = {
        "UPDATE cdrequests SET state = -2 WHERE state IN (0, -3, -4)",
        "UPDATE cdrequests SET state = 6 WHERE state = 3",
        "UPDATE archive_request SET status = 2 WHERE status = 1",
        "UPDATE archive_request SET status = 4 WHERE status = 3",
        "UPDATE archive_request SET status = 65538 WHERE status = 65537",
        "UPDATE archive_request SET status = 65540 WHERE status = 65539",
    };
    ApiDatabase* pDatabase = PrepareConnection();
    if (pDatabase == nullptr)
        return;
    for (const char* pszUpdate : kUpdates)
        RunPrepareStatement(*pDatabase, pszUpdate);
}

int CQvSystemApplication::GetConfig65() const
{
    return static_cast<int>(g_Configure.GetLong(configid::kLibraryThreshold));
}

void CQvSystemApplication::LoadSignatureCounts()
{
    {
        std::lock_guard<std::mutex> lock(m_SignatureLock);
        m_bSignatureTableReady = false;
    }
    const int nThreshold = GetConfig65();
    m_SignatureCounts.Resize(static_cast<int>(GetSignatureCacheBits()), nThreshold);
    m_SignatureCounts.Clear();
    ApiDatabase* pDatabase = PrepareConnection();
    if (pDatabase == nullptr)
        return;
    unsigned char signature[kPrepareSignatureBytes];
    {
        ApiPreparedStatement select;
        select.m_sSQL = "SELECT first_sig, count(*) FROM private_files GROUP BY first_sig";
        std::unique_ptr<ApiResultSet> rows(select.ExecuteQuery(pDatabase));
        if (!rows) {
            LogPrepareDatabaseError(*pDatabase);
            return;
        }
        while (rows->Next() == 0) {
            long nCount = 0;
            rows->getLong(1, nCount);
            if (ReadPrepareSignature(*rows, 0, signature))
                m_SignatureCounts.AddToCounterTable(signature, kPrepareSignatureBytes, static_cast<int>(nCount));
        }
    }
    {
        ApiPreparedStatement select;
        select.m_sSQL = "SELECT DISTINCT first_sig FROM public_files";
        std::unique_ptr<ApiResultSet> rows(select.ExecuteQuery(pDatabase));
        if (!rows) {
            LogPrepareDatabaseError(*pDatabase);
            return;
        }
        while (rows->Next() == 0)
            if (ReadPrepareSignature(*rows, 0, signature))
                m_SignatureCounts.AddToCounterTable(signature, kPrepareSignatureBytes, nThreshold - 1);
    }
    std::lock_guard<std::mutex> lock(m_SignatureLock);
    m_bSignatureTableReady = true;
}

void CQvSystemApplication::ReloadSignatureCounts()
{
    std::lock_guard<std::mutex> rebuild(m_SignatureRebuildLock);
    LoadSignatureCounts();
}

bool CQvSystemApplication::IsSignatureTableReady() const
{
    std::lock_guard<std::mutex> lock(m_SignatureLock);
    return m_bSignatureTableReady;
}
