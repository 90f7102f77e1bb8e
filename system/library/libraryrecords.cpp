#include "system/library/libraryrecords.h"

#include "ombrixapi/apidatabase.h"
#include "ombrixapi/apierror.h"
#include "ombrixapi/sysdbaccess.h"
#include "qvlocale/keyerror.h"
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

void ProcessPrivateFiles(LibraryRecordsContext& context, std::deque<LibraryTask>& tasks)
{
    const bool bCountsReady = context.pCounts != nullptr && context.pCounts->IsReady();
    while (!tasks.empty() && !Stopped(context)) {
        const LibraryTask task = tasks.front();
        tasks.pop_front();
        if (task.nBackupTime == 0) {
            RemoveRows(context, "private_files", task);
            continue;
        }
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
}

void ProcessLibFiles(LibraryRecordsContext& context, std::deque<LibraryTask>& tasks)
{
    while (!tasks.empty() && !Stopped(context)) {
        const LibraryTask task = tasks.front();
        tasks.pop_front();
        // A replacement whose path is refused adds nothing either: its row
        // would stand beside the old one.  After a failed removal the row is
        // still added: a missing link row would let the library file go.
        if (task.nBackupTime >= 0 && !RemoveRows(context, "lib_files", task))
            continue;
        if (task.nBackupTime == 0)
            continue;
        ApiPreparedStatement statement;
        statement.m_sSQL = kInsertLibFile;
        statement.SetLong(":PubID", task.nPublicId);
        BindIds(statement, task);
        statement.SetLong(":Now", context.nNow);
        CApiError error;
        if (!sysdb::Execute(context.database, statement, error))
            context.errors.push_back(error);
    }
}
