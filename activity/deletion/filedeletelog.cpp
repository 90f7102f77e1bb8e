/*
 * Keeps rows of file_delete_logs, using the sign of file_size as the row's state: negative means
 * pending, zero or more means final. LogFileDelete writes a final row directly. The other path has
 * two steps: WritePendingDeletes inserts negative rows and hands out their ids, then
 * SettlePendingDeletes flips or deletes them by id. FindPendingDeletes recovers rows whose ids
 * were lost before they were settled. The batch insert and the settling turn off the wait for the
 * disk, so MakeDurable has to follow where the caller needs that promise.
 */
#include "activity/deletion/filedeletelog.h"

#include <algorithm>
#include <memory>

#include "ombrixapi/apidatabase.h"
#include "ombrixapi/apierror.h"
#include "ombrixapi/dbmanager.h"
#include "ombrixapi/sysdbaccess.h"

CGDPRManager g_GDPRManager;

namespace filedeletelog {
namespace {

// Used as it stands by LogFileDelete and with " RETURNING idx_id" appended by InsertPending, so it
// must end with the closed VALUES list. The parameter names have to match those in BindRecord.
const char kInsertSQL[] =
    "INSERT INTO file_delete_logs (delete_time,delete_type,qvbox_snum,bset_name,bset_type,dir_name,file_name,"
    "user_name,backup_time,modify_time,file_size) VALUES (:delete_time,:delete_type,:qvbox_snum,:bset_name,"
    ":bset_type,:dir_name,:file_name,:user_name,:backup_time,:modify_time,:file_size)";
// Ends after VALUES because WritePendingDeletes appends the rows as text. Those values are matched
// by position, so this column order and the order in AppendPendingRow must change together.
const char kInsertRowsSQL[] =
    "SET LOCAL synchronous_commit TO OFF;INSERT INTO file_delete_logs (delete_time,delete_type,qvbox_snum,bset_name,bset_type,dir_name,file_name,"
    "user_name,backup_time,modify_time,file_size) VALUES ";
// What the connection shows of the statements below: never the values.
const char kInsertRowsShown[] =
    "SET LOCAL synchronous_commit TO OFF;INSERT INTO file_delete_logs (delete_time,delete_type,qvbox_snum,bset_name,bset_type,dir_name,file_name,"
    "user_name,backup_time,modify_time,file_size) VALUES (:delete_time,:delete_type,:qvbox_snum,:bset_name,"
    ":bset_type,:dir_name,:file_name,:user_name,:backup_time,:modify_time,:pending_size),... RETURNING idx_id";
// Only pending rows change: a confirmed row is never turned back or removed.
// The commit does not wait for the disk (SET LOCAL lasts for the one
// transaction the statements make together).
const char kSettleSQL[] = "SET LOCAL synchronous_commit TO OFF";
// Starts with ';' because it is appended to kSettleSQL, and SettlePendingDeletes closes the
// parenthesis. A stored -101 becomes 100. Without the file_size<0 test, a second confirmation
// would turn 100 back into -101, which is pending again.
const char kConfirmSQL[] = ";UPDATE file_delete_logs SET file_size=-file_size-1 WHERE file_size<0 AND idx_id IN (";
// Runs after the confirming UPDATE in the same string, so an id given as both gone and stayed is
// already non-negative here and its row survives.
const char kForgetSQL[] = ";DELETE FROM file_delete_logs WHERE file_size<0 AND idx_id IN (";
const char kSettleShown[] =
    "SET LOCAL synchronous_commit TO OFF;UPDATE file_delete_logs SET file_size=-file_size-1 WHERE file_size<0 AND "
    "idx_id IN (:gone,...);DELETE FROM file_delete_logs WHERE file_size<0 AND idx_id IN (:stayed,...)";
const char kFindShown[] =
    "SELECT idx_id,dir_name,file_name,backup_time,modify_time,file_size FROM file_delete_logs WHERE file_size<0 AND "
    "qvbox_snum=:qvbox_snum AND bset_name=:bset_name AND bset_type=:bset_type ORDER BY idx_id";

// A size as a pending row holds it, and back.
int64_t PendingSize(int64_t nSize)
{
    // Its own inverse: 100 gives -101, and -101 gives 100. The extra 1 is there for empty files: 0
    // becomes -1, while plain negation would leave it at 0 and the row would look final.
    return -nSize - 1;
}

// The text as the connection quotes it (the literal ApiPreparedStatement
// writes for a bound text).
void AppendText(ApiDatabase& database, std::string& sOut, const std::string& sText)
{
    // Two output bytes for each input byte and five more, so a 3-byte text gets 11. The zero fill
    // also marks where the literal ends, because the length is taken from the first zero byte.
    std::string sLiteral(2 * sText.size() + 5, '\0');
    database.EscapeString(&sLiteral[0], sText.data(), static_cast<int>(sText.size()), false);
    // The unused tail has to go: the finished SQL is passed on as a C string, and a zero byte left
    // inside it would cut the statement off there.
    sLiteral.resize(sLiteral.find('\0'));
    sOut += sLiteral;
}

void AppendPendingRow(ApiDatabase& database, std::string& sOut, const FileDeleteLogRecord& record)
{
    // Both helpers write a comma after their value, so they suit every column but the last.
    const auto number = [&](int64_t nValue) {
        sOut += std::to_string(nValue);
        sOut += ',';
    };
    const auto text = [&](const std::string& sValue) {
        AppendText(database, sOut, sValue);
        sOut += ',';
    };
    sOut += '(';
    number(record.delete_time);
    number(record.delete_type);
    text(record.qvbox_snum);
    text(record.bset_name);
    number(record.bset_type);
    text(record.dir_name);
    text(record.file_name);
    text(record.user_name);
    number(record.backup_time);
    number(record.modify_time);
    // Written without the number helper because a comma before the closing parenthesis would be a
    // syntax error.
    sOut += std::to_string(PendingSize(record.file_size));
    sOut += ')';
}

// The record's values bound to kInsertSQL's parameters, nSize as file_size.
void BindRecord(ApiPreparedStatement& statement, const FileDeleteLogRecord& record, int64_t nSize)
{
    statement.SetLong(":delete_time", record.delete_time);
    statement.SetLong(":delete_type", record.delete_type);
    statement.SetString(":qvbox_snum", record.qvbox_snum);
    statement.SetString(":bset_name", record.bset_name);
    statement.SetLong(":bset_type", record.bset_type);
    statement.SetString(":dir_name", record.dir_name);
    statement.SetString(":file_name", record.file_name);
    statement.SetString(":user_name", record.user_name);
    statement.SetLong(":backup_time", record.backup_time);
    statement.SetLong(":modify_time", record.modify_time);
    // The size comes from nSize and not from the record, so that one binding serves both forms:
    // LogFileDelete passes the size itself, InsertPending the negative one.
    statement.SetLong(":file_size", nSize);
}

// One pending row on its own; its idx_id, or 0 with the failure in error.
int64_t InsertPending(const FileDeleteLogRecord& record, CApiError& error)
{
    // Unlike the batch statement, this insert carries no SET LOCAL, so its commit follows the
    // connection's own synchronous_commit setting.
    ApiPreparedStatement statement;
    statement.m_sSQL = std::string(kInsertSQL) + " RETURNING idx_id";
    BindRecord(statement, record, PendingSize(record.file_size));
    std::unique_ptr<ApiResultSet> rows = sysdb::Query(statement, error);
    if (!rows)
        return 0;
    return rows->Next() == 0 ? sysdb::ColumnLong(*rows, 0) : 0;
}

// "1,2,3" of the ids above 0; empty when there is none.
std::string IdList(const std::vector<int64_t>& ids)
{
    std::string sList;
    for (int64_t nId : ids) {
        // WritePendingDeletes leaves 0 for a row that was not inserted, so its ids can be handed
        // on without filtering.
        if (nId <= 0)
            continue;
        // Tests the text and not the position, so a skipped first id leaves no leading comma:
        // {0,5,0,7} gives "5,7".
        if (!sList.empty())
            sList += ',';
        sList += std::to_string(nId);
    }
    return sList;
}

}  // namespace
}  // namespace filedeletelog

bool CGDPRManager::LogFileDelete(const FileDeleteLogRecord& record, CApiError& error)
{
    DBManager::ProcessManagerUser user;
    ApiDatabase* pDatabase = sysdb::Connection(user.Get(), error);
    if (pDatabase == nullptr)
        return false;
    ApiPreparedStatement statement;
    statement.m_sSQL = filedeletelog::kInsertSQL;
    // The size goes in unchanged. For sizes of 0 and up the row is therefore final from the start,
    // and neither settling nor FindPendingDeletes, which both ask for file_size<0, will touch it.
    filedeletelog::BindRecord(statement, record, record.file_size);
    return sysdb::Execute(*pDatabase, statement, error);
}

bool CGDPRManager::WritePendingDeletes(const std::vector<FileDeleteLogRecord>& records, std::vector<int64_t>& ids,
                                       CApiError& error)
{
    // Sized before anything can fail, so ids always runs parallel to records. Without a connection
    // it stays all 0, which SettlePendingDeletes passes over.
    ids.assign(records.size(), 0);
    if (records.empty())
        return true;
    {
        // The inner block ends the life of user before the row-by-row inserts below, which go
        // through sysdb::Query and are not given this connection.
        DBManager::ProcessManagerUser user;
        ApiDatabase* pDatabase = sysdb::Connection(user.Get(), error);
        if (pDatabase == nullptr)
            return false;
        std::string sSQL = filedeletelog::kInsertRowsSQL;
        for (size_t i = 0; i < records.size(); ++i) {
            if (i > 0)
                sSQL += ',';
            filedeletelog::AppendPendingRow(*pDatabase, sSQL, records[i]);
        }
        sSQL += " RETURNING idx_id";
        std::unique_ptr<ApiResultSet> rows(
            pDatabase->ExecuteQueryShown(sSQL.c_str(), filedeletelog::kInsertRowsShown));
        if (rows) {
            // SQL does not promise the order of RETURNING rows, so the ids are sorted before they
            // are paired by position: 12, 10, 11 become 10, 11, 12 for records 0, 1 and 2.
            std::vector<int64_t> returned;
            while (rows->Next() == 0)
                returned.push_back(sysdb::ColumnLong(*rows, 0));
            // The serial is drawn row by row in the order of the values.
            std::sort(returned.begin(), returned.end());
            // Pairing by position holds only when there is exactly one id for each record.
            if (returned.size() == records.size()) {
                ids = returned;
                return true;
            }
        }
    }
    // One value the database refused fails the whole statement: each row on
    // its own, so that only that one is missing.
    bool bAll = true;
    for (size_t i = 0; i < records.size(); ++i) {
        // A fresh error for each row keeps later failures from overwriting the first. The failure
        // of the batch itself is not reported: if every row then goes in singly, the result is
        // true and error is untouched.
        CApiError rowError;
        ids[i] = filedeletelog::InsertPending(records[i], rowError);
        if (ids[i] == 0) {
            if (bAll)
                error = rowError;
            bAll = false;
        }
    }
    return bAll;
}

bool CGDPRManager::SettlePendingDeletes(const std::vector<int64_t>& gone, const std::vector<int64_t>& stayed,
                                        CApiError& error)
{
    const std::string sGone = filedeletelog::IdList(gone);
    const std::string sStayed = filedeletelog::IdList(stayed);
    // An empty "IN ()" is a syntax error in PostgreSQL, so each part is added only when its list
    // has ids, and with none at all no connection is taken.
    if (sGone.empty() && sStayed.empty())
        return true;
    DBManager::ProcessManagerUser user;
    ApiDatabase* pDatabase = sysdb::Connection(user.Get(), error);
    if (pDatabase == nullptr)
        return false;
    // One query of several statements: one transaction, one round trip.
    std::string sSQL = filedeletelog::kSettleSQL;
    // For gone {5,0} and stayed {7} the text becomes the SET LOCAL, the UPDATE with IN (5) and the
    // DELETE with IN (7), in that order.
    if (!sGone.empty())
        sSQL += filedeletelog::kConfirmSQL + sGone + ")";
    if (!sStayed.empty())
        sSQL += filedeletelog::kForgetSQL + sStayed + ")";
    if (pDatabase->ExecuteSQLShown(sSQL.c_str(), filedeletelog::kSettleShown) == 0)
        return true;
    sysdb::SetDatabaseError(error, *pDatabase);
    return false;
}

// Must not get the SET LOCAL that the other statements carry: its own commit would then not wait,
// and a true result would say nothing about the earlier ones.
bool CGDPRManager::MakeDurable(CApiError& error)
{
    DBManager::ProcessManagerUser user;
    ApiDatabase* pDatabase = sysdb::Connection(user.Get(), error);
    if (pDatabase == nullptr)
        return false;
    // A transaction id makes the commit write (and wait for) its record; the
    // log is flushed in order, so every earlier commit is on the disk too.
    std::unique_ptr<ApiResultSet> rows(pDatabase->ExecuteQuery("SELECT txid_current()"));
    if (rows)
        return true;
    sysdb::SetDatabaseError(error, *pDatabase);
    return false;
}

bool CGDPRManager::FindPendingDeletes(const FileDeleteLogRecord& key, std::vector<PendingFileDelete>& rows,
                                      CApiError& error)
{
    // Cleared before the connection is asked for, so a failure leaves an empty list and not the
    // rows of an earlier call.
    rows.clear();
    DBManager::ProcessManagerUser user;
    ApiDatabase* pDatabase = sysdb::Connection(user.Get(), error);
    if (pDatabase == nullptr)
        return false;
    // The column order here fixes the indexes 0 to 5 read below. kFindShown repeats the statement
    // for display and has to be kept in step.
    std::string sSQL = "SELECT idx_id,dir_name,file_name,backup_time,modify_time,file_size FROM file_delete_logs "
                       "WHERE file_size<0 AND qvbox_snum=";
    // The two texts are escaped because they are placed straight into the SQL. bset_type is an
    // integer and can only produce digits and a sign.
    filedeletelog::AppendText(*pDatabase, sSQL, key.qvbox_snum);
    sSQL += " AND bset_name=";
    filedeletelog::AppendText(*pDatabase, sSQL, key.bset_name);
    sSQL += " AND bset_type=" + std::to_string(key.bset_type) + " ORDER BY idx_id";
    std::unique_ptr<ApiResultSet> result(pDatabase->ExecuteQueryShown(sSQL.c_str(), filedeletelog::kFindShown));
    if (!result) {
        sysdb::SetDatabaseError(error, *pDatabase);
        return false;
    }
    while (result->Next() == 0) {
        PendingFileDelete row;
        row.idx_id = sysdb::ColumnLong(*result, 0);
        row.dir_name = sysdb::ColumnText(*result, 1);
        row.file_name = sysdb::ColumnText(*result, 2);
        row.backup_time = static_cast<int32_t>(sysdb::ColumnLong(*result, 3));
        row.modify_time = static_cast<int32_t>(sysdb::ColumnLong(*result, 4));
        // The WHERE clause admits only negative values, so the size handed out is never below 0: a
        // stored -1 comes back as an empty file.
        row.file_size = filedeletelog::PendingSize(sysdb::ColumnLong(*result, 5));
        rows.push_back(std::move(row));
    }
    return true;
}
