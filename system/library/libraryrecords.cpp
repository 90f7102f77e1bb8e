#include "system/library/libraryrecords.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <set>
#include <string>
#include <vector>

#include "ombrixapi/apidatabase.h"
#include "ombrixapi/apierror.h"
#include "ombrixapi/sysdbaccess.h"
#include "qvlocale/keyerror.h"
#include "system/library/resumerows.h"
#include "system/library/signaturesql.h"
#include "system/libraryservice/libraryqueues.h"
#include "system/libraryservice/signaturecounts.h"

namespace {
constexpr int kRecordSignatureBytes = 16;
// Type word of a refused removal: an error of the server's own keys.
constexpr int32_t kRecordRemovalRefusedType = 0x301;

constexpr char kInsertPrivateFile[] =
    "INSERT INTO private_files (first_sig, full_sig, account_id,box_id, req_id, bckappl_id, dir_id, file_id, "
    "gen_id, add_date, file_size, backup_time) VALUES (:FirstSig, :FullSig, :AccID, :BoxID, :ReqID, :ApplID, "
    ":DirID, :FileID, :GenID, :Now, :FileSize, :BackupTime)";
constexpr char kInsertLibFile[] =
    "INSERT INTO lib_files (pub_id, account_id, box_id, req_id,bckappl_id, dir_id, file_id, gen_id, add_date) "
    "VALUES (:PubID, :AccID, :BoxID, :ReqID, :ApplID, :DirID, :FileID, :GenID, :Now)";

void BindIds(ApiPreparedStatement& statement, const LibraryTask& task)
{
    statement.SetLong(":AccID", task.nAccountId);
    statement.SetLong(":BoxID", task.nClientId);
    statement.SetLong(":ReqID", task.nSetId);
    statement.SetLong(":ApplID", task.nApplicationId);
    statement.SetLong(":DirID", task.nDirectoryId);
    statement.SetLong(":FileID", task.nFileId);
    statement.SetLong(":GenID", task.nGeneration);
}

// Removes the rows of the task's id path, or reports a path that would
// select more than it names (false: refused).  A failed statement is
// reported and answers true: the task goes on as if it had removed.
bool RemoveRows(LibraryRecordsContext& context, const char* pszTable, const LibraryTask& task)
{
    CApiError error;
    if (!IsRemovableIdPath(task)) {
        SetKeyError(error, kRecordRemovalRefusedType, "QVERR_LIBRARY_REMOVAL_REFUSED", pszTable, task.nAccountId,
                    task.nClientId, task.nSetId, task.nApplicationId, task.nDirectoryId, task.nFileId,
                    task.nGeneration);
        context.errors.push_back(error);
        return false;
    }
    ApiPreparedStatement statement;
    BuildIdPathRemoval(statement, pszTable, task);
    if (!sysdb::Execute(context.database, statement, error))
        context.errors.push_back(error);
    return true;
}

bool Stopped(const LibraryRecordsContext& context)
{
    return context.stopRequested && context.stopRequested();
}
} // namespace

bool IsRemovableIdPath(const LibraryTask& task)
{
    const int64_t ids[] = {task.nAccountId,   task.nClientId, task.nSetId,     task.nApplicationId,
                           task.nDirectoryId, task.nFileId,   task.nGeneration};
    if (ids[0] == 0)
        return false;
    bool bZeroSeen = false;
    for (int64_t nId : ids) {
        if (nId == 0)
            bZeroSeen = true;
        else if (bZeroSeen)
            return false;
    }
    return true;
}

void BuildIdPathRemoval(ApiPreparedStatement& statement, const char* pszTable, const LibraryTask& task)
{
    struct Level {
        int64_t nId;
        const char* pszCondition;
        const char* pszName;
    };
    const Level levels[] = {
        {task.nClientId, " AND box_id = :BoxID", ":BoxID"},
        {task.nSetId, " AND req_id = :ReqID", ":ReqID"},
        {task.nApplicationId, " AND bckappl_id = :ApplID", ":ApplID"},
        {task.nDirectoryId, " AND dir_id = :DirID", ":DirID"},
        {task.nFileId, " AND file_id = :FileID", ":FileID"},
        {task.nGeneration, " AND gen_id = :GenID", ":GenID"},
    };
    std::string sSql = "DELETE FROM ";
    sSql += pszTable;
    if (task.nAccountId != 0) {
        sSql += " WHERE account_id = :AccID";
        statement.SetLong(":AccID", task.nAccountId);
        for (const Level& level : levels) {
            if (level.nId == 0)
                break;
            sSql += level.pszCondition;
            statement.SetLong(level.pszName, level.nId);
        }
    }
    statement.m_sSQL = sSql;
}

namespace {

// The kinds of task a run of one statement carries: the removal of one
// generation's rows, the insert of a candidate row, the replacement of one
// generation's link row.  Any other task is worked on its own.
enum class RunKind { kNone, kRemoveGeneration, kInsertCandidate, kReplaceLink };

bool NamesGeneration(const LibraryTask& task)
{
    return task.nAccountId > 0 && task.nClientId > 0 && task.nSetId > 0 && task.nApplicationId > 0 &&
           task.nDirectoryId > 0 && task.nFileId > 0 && task.nGeneration != 0;
}

RunKind PrivateFilesKind(const LibraryTask& task)
{
    if (task.nBackupTime != 0)
        return RunKind::kInsertCandidate;
    return NamesGeneration(task) ? RunKind::kRemoveGeneration : RunKind::kNone;
}

RunKind LibFilesKind(const LibraryTask& task)
{
    return task.nBackupTime > 0 && NamesGeneration(task) ? RunKind::kReplaceLink : RunKind::kNone;
}

using IdPath = std::array<int64_t, 7>;

IdPath PathOf(const LibraryTask& task)
{
    return {task.nAccountId,   task.nClientId, task.nSetId,     task.nApplicationId,
            task.nDirectoryId, task.nFileId,   task.nGeneration};
}

// The tasks of one run from the front of tasks: of one kind, at most
// nMax, and no id path twice (a later task of the same path must see the
// earlier one's row, as it does when worked on its own).
std::vector<LibraryTask> TakeRun(std::deque<LibraryTask>& tasks, RunKind eKind, RunKind (*pfnKind)(const LibraryTask&),
                                 size_t nMax)
{
    std::vector<LibraryTask> run;
    std::set<IdPath> paths;
    while (!tasks.empty() && run.size() < nMax && pfnKind(tasks.front()) == eKind &&
           paths.insert(PathOf(tasks.front())).second) {
        run.push_back(tasks.front());
        tasks.pop_front();
    }
    return run;
}

// '{a,b,...}' of one id of every task, as a bigint array.
std::string IdArray(const std::vector<LibraryTask>& run, int nId)
{
    std::string s = "'{";
    for (size_t n = 0; n < run.size(); ++n) {
        if (n > 0)
            s += ',';
        s += std::to_string(PathOf(run[n])[static_cast<size_t>(nId)]);
    }
    s += "}'::bigint[]";
    return s;
}

// The span of the run's clients and sets: with it the server reaches the
// rows through the path index instead of reading the table once per run.
std::string ClientSpan(const char* pszTable, const std::vector<LibraryTask>& run)
{
    int64_t nLow = run.front().nClientId, nHigh = nLow;
    for (const LibraryTask& task : run) {
        nLow = std::min(nLow, task.nClientId);
        nHigh = std::max(nHigh, task.nClientId);
    }
    return std::string(" AND ") + pszTable + ".box_id BETWEEN " + std::to_string(nLow) + " AND " +
           std::to_string(nHigh);
}

// One statement removing the rows of every generation of the run.
bool RemoveGenerations(ApiDatabase& database, const char* pszTable, const std::vector<LibraryTask>& run,
                       CApiError& error)
{
    ApiPreparedStatement statement;
    statement.m_sSQL = std::string("DELETE FROM ") + pszTable + " USING unnest(" + IdArray(run, 0) + ", " +
                       IdArray(run, 1) + ", " + IdArray(run, 2) + ", " + IdArray(run, 3) + ", " + IdArray(run, 4) +
                       ", " + IdArray(run, 5) + ", " + IdArray(run, 6) +
                       ") AS v(account_id, box_id, req_id, bckappl_id, dir_id, file_id, gen_id) WHERE " + pszTable +
                       ".account_id = v.account_id AND " + pszTable + ".box_id = v.box_id AND " + pszTable +
                       ".req_id = v.req_id AND " + pszTable + ".bckappl_id = v.bckappl_id AND " + pszTable +
                       ".dir_id = v.dir_id AND " + pszTable + ".file_id = v.file_id AND " + pszTable +
                       ".gen_id = v.gen_id" + ClientSpan(pszTable, run);
    return sysdb::Execute(database, statement, error);
}

std::string Ids(const LibraryTask& task)
{
    std::string s;
    for (const int64_t nId : PathOf(task))
        s += ", " + std::to_string(nId);
    return s;
}

// One multi-row insert of the run's rows (the values of the one-row
// statements: the file size as a bound double is written).
bool InsertRows(LibraryRecordsContext& context, RunKind eKind, const std::vector<LibraryTask>& run,
                CApiError& error)
{
    const std::string sNow = std::to_string(context.nNow);
    std::string sSQL =
        eKind == RunKind::kInsertCandidate
            ? "INSERT INTO private_files (first_sig, full_sig, account_id,box_id, req_id, bckappl_id, dir_id, "
              "file_id, gen_id, add_date, file_size, backup_time) VALUES "
            : "INSERT INTO lib_files (pub_id, account_id, box_id, req_id,bckappl_id, dir_id, file_id, gen_id, "
              "add_date) VALUES ";
    for (size_t n = 0; n < run.size(); ++n) {
        const LibraryTask& task = run[n];
        sSQL += n > 0 ? ", (" : "(";
        if (eKind == RunKind::kInsertCandidate) {
            char szSize[64];
            std::snprintf(szSize, sizeof szSize, "%f", static_cast<double>(task.nFileSize));
            sSQL += SignatureLiteral(context.database, task.firstSig) + ", " +
                    SignatureLiteral(context.database, task.fullSig) +
                    Ids(task) + ", " + sNow + ", " + szSize + ", " + std::to_string(task.nBackupTime) + ")";
        } else {
            sSQL += std::to_string(task.nPublicId) + Ids(task) + ", " + sNow + ")";
        }
    }
    ApiPreparedStatement statement;
    statement.m_sSQL = sSQL;
    return sysdb::Execute(context.database, statement, error);
}

std::vector<int64_t> ResumeIds(const std::vector<LibraryTask>& run)
{
    std::vector<int64_t> ids;
    for (const LibraryTask& task : run)
        if (task.nResumeId > 0)
            ids.push_back(task.nResumeId);
    return ids;
}

// The worked tasks' pub_resume rows are gone: the worker is told.
void RowsWorked(LibraryRecordsContext& context, const std::vector<int64_t>& ids)
{
    if (!ids.empty() && context.rowsWorked)
        context.rowsWorked(ids);
}

// A task worked on its own loses its pub_resume row after its work.
void DropResumeRow(LibraryRecordsContext& context, const LibraryTask& task)
{
    if (task.nResumeId <= 0)
        return;
    CApiError error;
    if (!DeleteResumeRows(context.database, {task.nResumeId}, error))
        context.errors.push_back(error);   // worked again after a later reload: harmless
    RowsWorked(context, {task.nResumeId});
}

// The run's statements in one transaction: the removal (a link's
// replacement too), the inserts, and the deletion of the tasks' pub_resume
// rows.  False, with nothing of it done, when any of them failed: the
// caller works the run task by task, so each task keeps the outcome and
// the error it has on its own.
bool WriteRun(LibraryRecordsContext& context, const char* pszTable, RunKind eKind,
              const std::vector<LibraryTask>& run)
{
    sysdb::CTransaction transaction(context.database);
    CApiError error;
    if (!transaction.Begin(error))
        return false;
    if (eKind != RunKind::kInsertCandidate && !RemoveGenerations(context.database, pszTable, run, error))
        return false;
    if (eKind != RunKind::kRemoveGeneration && !InsertRows(context, eKind, run, error))
        return false;
    const std::vector<int64_t> ids = ResumeIds(run);
    if (!DeleteResumeRows(context.database, ids, error) || !transaction.Commit(error))
        return false;
    RowsWorked(context, ids);
    return true;
}

void InsertCandidate(LibraryRecordsContext& context, const LibraryTask& task, bool bCountsReady)
{
    ApiPreparedStatement statement;
    statement.m_sSQL = kInsertPrivateFile;
    statement.SetBinary(":FirstSig", task.firstSig, kRecordSignatureBytes);
    statement.SetBinary(":FullSig", task.fullSig, kRecordSignatureBytes);
    BindIds(statement, task);
    statement.SetLong(":Now", context.nNow);
    statement.SetDouble(":FileSize", static_cast<double>(task.nFileSize));
    statement.SetLong(":BackupTime", task.nBackupTime);
    CApiError error;
    if (sysdb::Execute(context.database, statement, error)) {
        if (bCountsReady)
            context.pCounts->AddToCounterTable(task.firstSig, kRecordSignatureBytes, 1);
    } else {
        context.errors.push_back(error);
    }
    context.counters.AddPrivateFilesAdded(1);
}

void WorkPrivateFile(LibraryRecordsContext& context, const LibraryTask& task, bool bCountsReady)
{
    if (task.nBackupTime == 0)
        RemoveRows(context, "private_files", task);
    else
        InsertCandidate(context, task, bCountsReady);
}

void WorkLibFile(LibraryRecordsContext& context, const LibraryTask& task)
{
    // A replacement whose path is refused adds nothing either: its row
    // would stand beside the old one.  After a failed removal the row is
    // still added: a missing link row would let the library file go.
    if (task.nBackupTime >= 0 && !RemoveRows(context, "lib_files", task))
        return;
    if (task.nBackupTime == 0)
        return;
    ApiPreparedStatement statement;
    statement.m_sSQL = kInsertLibFile;
    statement.SetLong(":PubID", task.nPublicId);
    BindIds(statement, task);
    statement.SetLong(":Now", context.nNow);
    CApiError error;
    if (!sysdb::Execute(context.database, statement, error))
        context.errors.push_back(error);
}

} // namespace

void ProcessPrivateFiles(LibraryRecordsContext& context, std::deque<LibraryTask>& tasks)
{
    const bool bCountsReady = context.pCounts != nullptr && context.pCounts->IsReady();
    while (!tasks.empty() && !Stopped(context)) {
        const RunKind eKind = PrivateFilesKind(tasks.front());
        if (eKind == RunKind::kNone || context.nBatchRows <= 1) {
            const LibraryTask task = tasks.front();
            tasks.pop_front();
            WorkPrivateFile(context, task, bCountsReady);
            DropResumeRow(context, task);
            continue;
        }
        const std::vector<LibraryTask> run = TakeRun(tasks, eKind, &PrivateFilesKind, context.nBatchRows);
        if (!WriteRun(context, "private_files", eKind, run)) {
            for (const LibraryTask& task : run) {
                WorkPrivateFile(context, task, bCountsReady);
                DropResumeRow(context, task);
            }
            continue;
        }
        if (eKind != RunKind::kInsertCandidate)
            continue;
        for (const LibraryTask& task : run)
            if (bCountsReady)
                context.pCounts->AddToCounterTable(task.firstSig, kRecordSignatureBytes, 1);
        context.counters.AddPrivateFilesAdded(static_cast<int64_t>(run.size()));
    }
}

void ProcessLibFiles(LibraryRecordsContext& context, std::deque<LibraryTask>& tasks)
{
    while (!tasks.empty() && !Stopped(context)) {
        const RunKind eKind = LibFilesKind(tasks.front());
        if (eKind == RunKind::kNone || context.nBatchRows <= 1) {
            const LibraryTask task = tasks.front();
            tasks.pop_front();
            WorkLibFile(context, task);
            DropResumeRow(context, task);
            continue;
        }
        const std::vector<LibraryTask> run = TakeRun(tasks, eKind, &LibFilesKind, context.nBatchRows);
        if (!WriteRun(context, "lib_files", eKind, run))
            for (const LibraryTask& task : run) {
                WorkLibFile(context, task);
                DropResumeRow(context, task);
            }
    }
}
