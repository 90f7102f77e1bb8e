/*
 * Moves old rows of the log tables into tab-separated text files, one directory per month, and
 * deletes them from the database. Run takes tasks from a queue and turns each into a table and an
 * end time for ArchiveTable. That method reads the table's export description, then works
 * backwards from the newest month, exporting each month in one or more time windows. A window's
 * rows are deleted only after its lines have been flushed and synced to disk, so a failure in
 * between leaves them in the table. The first failure of a query, flush, sync or delete ends that
 * table, and Run goes on with the next task.
 */
#include "activity/maintenance/cleanlogsactivity.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <ctime>
#include <set>
#include <utility>

#include "ombrixapi/apidatabase.h"
#include "ombrixapi/apierror.h"
#include "ombrixapi/dbmanager.h"
#include "ombrixapi/records/monitorrecords.h"
#include "ombrixapi/sysdbaccess.h"
#include "platform/platformfs.h"
#include "qvlocale/keyerror.h"
#include "qvlocale/localizedstring.h"
#include "qvlocale/resourcereader.h"
#include "qvsystem/director/director.h"
#include "system/streams/pathdirectories.h"
#include "system/streams/tabseparatedfile.h"
#include "util/datetime.h"

namespace {

constexpr int32_t kLogsInformationType = 0x101;
constexpr int32_t kLogsErrorType = 0x301;
// The clean-up's lock: ids of its own, met by no client's lock.
constexpr int64_t kCleanLogsLockIds = -3;
constexpr int32_t kCleanLogsLockType = 30;
// A month with this many rows or more is cut into windows of about
// kWindowRows rows.
constexpr int64_t kSingleWindowRows = 20000;
// Divides the row count to get the number of windows: 45000 rows give 4, while 19999 rows stay
// below kSingleWindowRows and are not cut.
constexpr int64_t kWindowRows = 10000;

// The position is the table's code less one, so code 5 is "storage". Reordering the list would
// make existing codes archive other tables.
const char* const kLogTables[] = {
    "event_log",       "clients_event_log", "connection_log",       "load_summary",
    "storage",         "qv_audit",          "cluster_events",       "healing_history",
    "storage_history", "bset_storage_history", "file_delete_logs",
};

// Makes a quoted SQL identifier and doubles each quote inside it: a"b becomes "a""b".
std::string QuoteName(const std::string& sName)
{
    std::string s = "\"";
    for (char c : sName) {
        if (c == '"')
            s += '"';
        s += c;
    }
    return s + "\"";
}

// nType picks the conversion in ArchiveTable's switch, and sName is both the selected column and
// the file's heading.
struct SExportColumn {
    int nType = 0;
    std::string sName;
};

// Records on the activity whatever the writer hands over; counts them, so
// that a failed flush is seen.
class CCountingHolder : public CApiErrorHolder {
public:
    explicit CCountingHolder(CGenericSystemActivity& activity) : m_Activity(activity) {}
    void AddError(const CApiError& error) override
    {
        ++m_nErrors;
        m_Activity.AddError(error);
    }
    int m_nErrors = 0;

private:
    CGenericSystemActivity& m_Activity;
};

// Forces the written bytes of the file to the disk; the first time also
// its directory, which holds the new file's name.
bool SyncFile(const std::string& sPath, const std::string& sDirectory, bool bFirst, CApiError& error)
{
    // The directory is synced only after the file itself succeeded, and the first failure is what
    // error holds.
    return platformfs::FileSync(sPath.c_str(), error) && (!bFirst || platformfs::FileSync(sDirectory.c_str(), error));
}

// Uses lstat so that a symbolic link counts as present even when its target is missing, and its
// name is not taken for a new archive.
bool PathExists(const std::string& sPath)
{
    struct stat st {};
    return lstat(sPath.c_str(), &st) == 0;
}

} // namespace

CCleanLogsActivity::CCleanLogsActivity(std::shared_ptr<void> pOwnership)
    : CGenericSystemActivity(kActivityType), m_pOwnership(std::move(pOwnership))
{
    SetActivityType(kActivityType);
    SetOwner(kSystemOwnerId, "");
    SetDescription(CTranslatedLocalizedString("DESC_CLEAN_LOGS").m_sText.c_str());
}

// Codes outside 1 to 11 give null, which Run and ArchiveTable both test.
const char* CCleanLogsActivity::TableOfCode(int32_t nCode)
{
    return nCode >= 1 && nCode <= 11 ? kLogTables[nCode - 1] : nullptr;
}

// Ends a root with a slash, so "/data/arch" becomes "/data/arch/" and paths can simply be
// appended. An empty root stays empty and is refused by ArchiveTable.
void CCleanLogsActivity::SetArchiveRoot(const std::string& sRoot)
{
    std::lock_guard<std::mutex> lock(m_RootLock);
    m_sArchiveRoot = sRoot;
    if (!m_sArchiveRoot.empty() && m_sArchiveRoot.back() != '/')
        m_sArchiveRoot += '/';
}

void CCleanLogsActivity::AddTask(int32_t nKind, int32_t nMonths)
{
    m_Tasks.Add(Task(nKind, nMonths));
}

void CCleanLogsActivity::SetInputComplete()
{
    m_Tasks.SetInputComplete();
}

// Takes tasks until the queue gives no more or a stop is requested. A task with no positive month
// count or with an unknown code is skipped.
void CCleanLogsActivity::Run()
{
    std::lock_guard<std::mutex> run(m_RunMutex);
    Task task;
    while (m_Tasks.TakeNext(task, [this] { return IsStopRequested(); })) {
        if (task.second <= 0 || TableOfCode(task.first) == nullptr)
            continue;
        ArchiveTable(task.first, GetEndOfMonthMonthsAgo(task.second, true));
    }
    // The lock's holder may run the clean-up again once this one is over.
    std::shared_ptr<void> pOwnership = std::move(m_pOwnership);
    pOwnership.reset();
    // The completion code follows the errors of the work, not the stop
    // warning reported after it.
    SetResultCode(0);
    ReportStopReason(g_ResourceReader.getActivityName("CLEAN_LOGS").c_str());
}

// Handles one table from its export description to the last month. m_Counts starts afresh on each
// call, so it describes the latest table only.
void CCleanLogsActivity::ArchiveTable(int32_t nCode, int64_t tArchiveEnd)
{
    m_Counts = SArchiveCounts();
    const char* pszTable = TableOfCode(nCode);
    if (pszTable == nullptr)
        return;
    const std::string sTable = pszTable;
    std::string sRoot;
    {
        std::lock_guard<std::mutex> lock(m_RootLock);
        // Copied under the lock, so that a later SetArchiveRoot cannot change the path halfway
        // through the table.
        sRoot = m_sArchiveRoot;
    }
    CApiError error;
    if (sRoot.empty() || sRoot.front() != '/') {
        // No system call has failed here, so errno is set by hand to give SetSystemError a reason.
        errno = EINVAL;
        error.SetSystemError();
        error.AddErrorText(sRoot.c_str());
        AddError(error);
        return;
    }
    DBManager::ProcessManagerUser user;
    ApiDatabase* pDatabase = sysdb::Connection(user.Get(), error);
    if (pDatabase == nullptr) {
        AddError(error);
        return;
    }
    auto failed = [&] {
        sysdb::SetDatabaseError(error, *pDatabase);
        AddError(error);
    };

    // The table's own columns, by the catalogue: every name the export
    // description gives must be one of them.
    std::set<std::string> tableColumns;
    {
        ApiPreparedStatement select;
        select.m_sSQL = "SELECT column_name FROM information_schema.columns WHERE table_schema = current_schema() "
                        "AND table_name = :Tbl";
        select.SetText(":Tbl", sTable);
        std::unique_ptr<ApiResultSet> rows(select.ExecuteQuery(pDatabase));
        if (!rows)
            return failed();
        while (rows->Next() == 0)
            tableColumns.insert(sysdb::ColumnText(*rows, 0));
    }
    // The catalogue lists no columns when the table does not exist in the current schema.
    if (tableColumns.empty()) {
        SetKeyError(error, kLogsErrorType, "QVERR_EXPORT_TABLE_REFUSED", sTable);
        AddError(error);
        return;
    }
    std::string sTimeColumn;
    std::string sCondition;
    std::vector<SExportColumn> columns;
    {
        ApiPreparedStatement select;
        select.m_sSQL = "SELECT col_type, col_name FROM exp_logs WHERE tbl_name = :Tbl";
        select.SetText(":Tbl", sTable);
        std::unique_ptr<ApiResultSet> rows(select.ExecuteQuery(pDatabase));
        if (!rows)
            return failed();
        while (rows->Next() == 0) {
            const int nType = static_cast<int>(sysdb::ColumnLong(*rows, 0));
            const std::string sName = sysdb::ColumnText(*rows, 1);
            // A type 0 row carries an SQL condition instead of a column name, so it is not looked
            // up among the columns. If several exist, the last one read is used.
            if (nType == 0) {
                sCondition = sName;
                continue;
            }
            if (tableColumns.count(sName) == 0) {
                SetKeyError(error, kLogsErrorType, "QVERR_EXPORT_NAME_REFUSED", sTable, sName);
                AddError(error);
                return;
            }
            // Type -1 names the time column, which serves for ranges and sorting; it is exported
            // only if another row lists it with a type of its own.
            if (nType == -1)
                sTimeColumn = sName;
            else
                columns.push_back(SExportColumn{nType, sName});
        }
    }
    // Without a time column the range query below fails as a database
    // error (an empty quoted name), and the table is not touched.
    const std::string sTime = QuoteName(sTimeColumn);
    const std::string sFrom = " FROM " + QuoteName(sTable);
    const std::string sAnd = sCondition.empty() ? std::string() : " AND (" + sCondition + ")";
    // Counting, exporting and deleting share this one condition, so that they select by the same
    // rule. It must not be changed for one of them alone.
    const std::string sRange = " WHERE " + sTime + " >= :Start AND " + sTime + " <= :End" + sAnd;
    std::string sColumns;
    for (const SExportColumn& column : columns)
        sColumns += (sColumns.empty() ? "" : ", ") + QuoteName(column.sName);

    int64_t tMin = 0;
    int64_t tMax = 0;
    {
        ApiPreparedStatement select;
        select.m_sSQL = "SELECT MIN(" + sTime + "), MAX(" + sTime + ")" + sFrom + " WHERE " + sTime + " > 0 AND " +
                        sTime + " <= :End" + sAnd;
        select.SetLong(":End", tArchiveEnd);
        std::unique_ptr<ApiResultSet> rows(select.ExecuteQuery(pDatabase));
        if (!rows)
            return failed();
        if (rows->Next() == 0) {
            tMin = sysdb::ColumnLong(*rows, 0);
            tMax = sysdb::ColumnLong(*rows, 1);
        }
    }

    // Goes from the newest month to the oldest. A month without rows between tMin and tMax still
    // gets a file, which holds only the headings.
    for (int64_t w = tMax; !IsStopRequested() && w >= 1 && w >= tMin;) {
        const int64_t tMonthStart = GetPeriodBoundary(PeriodUnitMonth, true, w);
        // Rows at 0 or before are never archived, also in the first month.
        const int64_t tFirst = std::max<int64_t>(tMonthStart, 1);
        int64_t tWindowEnd = w;
        char szMonth[16];
        const time_t tMonth = static_cast<time_t>(tMonthStart);
        struct tm tmMonth {};
        localtime_r(&tMonth, &tmMonth);
        strftime(szMonth, sizeof(szMonth), "%Y%m", &tmMonth);
        // The month is written as year and month, so March 2024 goes to "logs/202403/" below the
        // root.
        const std::string sDirectory = sRoot + "logs/" + szMonth + "/";
        if (!CreatePathDirectories(sDirectory, error))
            AddError(error);
        std::string sPath = sDirectory + sTable + ".txt";
        // Earlier archives are not reopened: when event_log.txt exists the next names tried are
        // event_log-0.txt and event_log-1.txt.
        for (int n = 0; PathExists(sPath); ++n)
            sPath = sDirectory + sTable + "-" + std::to_string(n) + ".txt";

        CCountingHolder holder(*this);
        CTabSeparatedFile file(true);
        if (!file.Open(&holder, sPath, nullptr, 0))
            return;
        SetStatusText(kMonitorKindStatus,
                      CTranslatedLocalizedString("MON_MSG_EXPORTING_ITEM", sTable.c_str(), sPath.c_str()));
        for (const SExportColumn& column : columns)
            file.AddField(column.sName);
        file.EndLine(false);

        // A failure ends the table: the file keeps what it holds, but the
        // month is not finished (neither counted nor reported).
        auto failMonth = [&] { file.Close(); };
        auto finishMonth = [&](int64_t nRows) {
            file.Close();
            ++m_nFiles;
            ++m_Counts.nMonths;
            CApiError info;
            SetKeyError(info, kLogsInformationType, "QVERR_ARCHIVED_LOGS", nRows, sTable, sPath);
            AddError(info);
        };

        int64_t nCount = 0;
        {
            ApiPreparedStatement count;
            count.m_sSQL = "SELECT COUNT(*)" + sFrom + sRange;
            count.SetLong(":Start", tFirst);
            count.SetLong(":End", tWindowEnd);
            std::unique_ptr<ApiResultSet> rows(count.ExecuteQuery(pDatabase));
            if (!rows) {
                failed();
                failMonth();
                return;
            }
            if (rows->Next() == 0)
                nCount = sysdb::ColumnLong(*rows, 0);
        }
        // With 45000 rows over a span of 2678399 seconds the divisor is 4 and the width 669599.
        // Rounding down leaves 3 seconds over, which a short fifth window covers. A span of 0 is
        // raised to a width of 1, since the loop could not advance otherwise.
        int64_t nWidth = (tWindowEnd - tMonthStart) / (nCount < kSingleWindowRows ? 1 : nCount / kWindowRows);
        if (nWidth < 1)
            nWidth = 1;

        int64_t nRows = 0;
        bool bNameSynced = false;
        do {
            // The last window is cut off at tFirst, so it does not reach into the month before.
            const int64_t tStart = std::max(tFirst, tWindowEnd - nWidth);
            const int64_t nRowsBefore = nRows;
            ++m_Counts.nWindows;
            {
                ApiPreparedStatement select;
                // Newest first within a window matches the order of the windows, so the whole file
                // runs from new to old.
                select.m_sSQL = "SELECT " + sColumns + sFrom + sRange + " ORDER BY " + sTime + " DESC";
                select.SetLong(":Start", tStart);
                select.SetLong(":End", tWindowEnd);
                std::unique_ptr<ApiResultSet> rows(select.ExecuteQuery(pDatabase));
                if (!rows) {
                    failed();
                    failMonth();
                    return;
                }
                while (rows->Next() == 0) {
                    for (size_t n = 0; n < columns.size(); ++n) {
                        const int nColumn = static_cast<int>(n);
                        char szValue[64];
                        switch (columns[n].nType) {
                        case 1: {
                            int nValue = 0;
                            rows->getInt(nColumn, nValue);
                            file << nValue;
                            break;
                        }
                        case 2:
                            file << static_cast<long>(sysdb::ColumnLong(*rows, nColumn));
                            break;
                        case 3:
                            file.AddField(GetTimeString(static_cast<long>(sysdb::ColumnLong(*rows, nColumn)), szValue,
                                                        sizeof(szValue)));
                            break;
                        case 4: {
                            double dValue = 0;
                            rows->getDouble(nColumn, dValue);
                            // Drops the fraction, so 1536.7 is written as 1536; type 5 keeps it.
                            file << static_cast<long long>(dValue);
                            break;
                        }
                        case 5: {
                            double dValue = 0;
                            rows->getDouble(nColumn, dValue);
                            file << dValue;
                            break;
                        }
                        case 6:
                            file.AddField(sysdb::ColumnText(*rows, nColumn));
                            break;
                        default:
                            break;
                        }
                    }
                    file.EndLineBuffered();
                    ++nRows;
                }
            }
            // The window is on disk before its rows go.
            const int nErrorsBefore = holder.m_nErrors;
            file.Flush();
            CApiError syncError;
            if (holder.m_nErrors != nErrorsBefore || !SyncFile(sPath, sDirectory, !bNameSynced, syncError)) {
                // A flush error has already reached the activity through the holder and leaves
                // syncError at 0, so only a sync failure is added here.
                if (syncError.m_nNumber != 0)
                    AddError(syncError);
                failMonth();
                return;
            }
            // The file's name needs to reach the directory on disk only once; later windows sync
            // the file alone.
            bNameSynced = true;
            ApiPreparedStatement remove;
            remove.m_sSQL = "DELETE" + sFrom + sRange;
            remove.SetLong(":Start", tStart);
            remove.SetLong(":End", tWindowEnd);
            // If this fails, the rows are both in the file and in the table, and a later run
            // exports them again under another file name.
            if (!sysdb::Execute(*pDatabase, remove, error)) {
                AddError(error);
                failMonth();
                return;
            }
            m_Counts.nRows += nRows - nRowsBefore;
            // The next window ends on the second where this one began. Both ends are inclusive,
            // but rows of that second have just been deleted and so are not exported twice.
            tWindowEnd -= nWidth;
        } while (tMonthStart < tWindowEnd);
        finishMonth(nRows);
        // The second before this month's start lies in the previous month, which the next round
        // then handles.
        w = tMonthStart - 1;
    }
}

std::vector<CCleanLogsActivity::Task> CCleanLogsActivity::TakenTasks() const
{
    return m_Tasks.Taken();
}

// Wakes the task queue so that a Run waiting in TakeNext looks at the stop request.
void CCleanLogsActivity::OnStop()
{
    m_Tasks.Wake();
}

// Waits for a running Run by taking its mutex and letting it go again. It requests no stop itself,
// and calling it from Run's own thread would block for good.
void CCleanLogsActivity::Interrupt()
{
    std::lock_guard<std::mutex> run(m_RunMutex);
}

bool LockCleanLogs(std::shared_ptr<CBackupSetLock>& pLock, CApiError& error)
{
    return GetQvDirector().LockBackupSet(kCleanLogsLockIds, kCleanLogsLockIds, kCleanLogsLockIds, kLockModeReadWrite,
                                         kCleanLogsLockType, g_ResourceReader.getActivityName("CLEAN_LOGS"), pLock,
                                         error);
}

// Writes *pOut only after a successful start; on failure the caller's pointer stays as it was.
bool StartCleanLogsActivity(CActivityManager& manager, std::shared_ptr<void> pOwnership, CApiError& error,
                            std::shared_ptr<CCleanLogsActivity>* pOut)
{
    auto pActivity = std::make_shared<CCleanLogsActivity>(std::move(pOwnership));
    if (!manager.StartActivity(pActivity, error))
        return false;
    if (pOut != nullptr)
        *pOut = pActivity;
    return true;
}
