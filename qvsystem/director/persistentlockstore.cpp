// The persistent locks in table persistent_locks.
#include "qvsystem/director/persistentlockstore.h"

#include <memory>
#include <string>

#include "ombrixapi/apidatabase.h"
#include "ombrixapi/dbmanager.h"
#include "ombrixapi/sysdbaccess.h"

namespace {

// Runs a statement without rows on a pooled system-database connection.
bool Run(ApiPreparedStatement& statement, CApiError& error)
{
    // Both the connection and the statement depend on user.Get(), so user is declared first and
    // lives until Execute has returned.
    DBManager::ProcessManagerUser user;
    ApiDatabase* pDatabase = sysdb::Connection(user.Get(), error);
    return pDatabase != nullptr && sysdb::Execute(*pDatabase, statement, error);
}

// Whether the counting query finds a row; true when it cannot be run.
bool HasRow(const char* pszSQL, int64_t nClientId, int64_t nSetId)
{
    // The two values are bound by name, so each counting query handed in has to use :BoxID and
    // :SetID, whatever its table calls the columns.
    ApiPreparedStatement count;
    count.m_sSQL = pszSQL;
    count.SetLong(":BoxID", nClientId);
    count.SetLong(":SetID", nSetId);
    // This error stays local. A failed connection or query becomes the answer true, so a lock is
    // not taken for stale merely because its request table could not be asked.
    CApiError error;
    DBManager::ProcessManagerUser user;
    ApiDatabase* pDatabase = sysdb::Connection(user.Get(), error);
    if (pDatabase == nullptr)
        return true;
    std::unique_ptr<ApiResultSet> rows(count.ExecuteQuery(pDatabase));
    if (!rows)
        return true;
    // COUNT(*) yields one row even when nothing matches, so the number in column 0 decides and not
    // the presence of a row. Next() gives 0 when it has moved to a row.
    return rows->Next() == 0 && sysdb::ColumnLong(*rows, 0) > 0;
}

} // namespace

bool CPersistentLockStore::LoadAll(std::vector<PersistentLockEntry>& rows, CApiError& error)
{
    ApiPreparedStatement select;
    // The loop below reads these columns by position, 0 for account_id up to 5 for message; a
    // change of the list has to be made in both places. Without an ORDER BY the order of the rows
    // is not fixed.
    select.m_sSQL = "SELECT account_id, box_id, req_id, lock_type, status, message FROM persistent_locks";
    DBManager::ProcessManagerUser user;
    ApiDatabase* pDatabase = sysdb::Connection(user.Get(), error);
    if (pDatabase == nullptr)
        return false;
    std::unique_ptr<ApiResultSet> result(select.ExecuteQuery(pDatabase));
    if (!result) {
        sysdb::SetDatabaseError(error, *pDatabase);
        return false;
    }
    // Cleared only once the query has run, so a failed load leaves the caller's old entries in
    // place.
    rows.clear();
    while (result->Next() == 0) {
        PersistentLockEntry row;
        row.ids.nAccountId = sysdb::ColumnLong(*result, 0);
        row.ids.nClientId = sysdb::ColumnLong(*result, 1);
        row.ids.nSetId = sysdb::ColumnLong(*result, 2);
        row.nType = static_cast<int32_t>(sysdb::ColumnLong(*result, 3));
        row.nStatus = static_cast<int32_t>(sysdb::ColumnLong(*result, 4));
        row.sMessage = sysdb::ColumnText(*result, 5);
        rows.push_back(std::move(row));
    }
    return true;
}

bool CPersistentLockStore::IsPersistentLockWanted(int64_t nClientId, int64_t nSetId, int32_t nType)
{
    // Type 1 is answered without a query and an unknown type is refused without one; only the two
    // request types go to the database.
    switch (nType) {
    case kPersistentLockGeneral:
        return true;
    case kPersistentLockMediaRequest:
        // cdrequests spells its columns boxid and setid, archive_request box_id and set_id; the
        // placeholders are the same for both.
        return HasRow("SELECT COUNT(*) FROM cdrequests WHERE boxid = :BoxID AND setid = :SetID", nClientId, nSetId);
    case kPersistentLockArchiveRequest:
        return HasRow("SELECT COUNT(*) FROM archive_request WHERE box_id = :BoxID AND set_id = :SetID", nClientId,
                      nSetId);
    default:
        return false;
    }
}

bool CPersistentLockStore::Insert(const PersistentLockEntry& lock, int64_t nAddDate, CApiError& error)
{
    ApiPreparedStatement insert;
    // The set id is stored in column req_id, which Delete and UpdateStatus match again. The
    // statement does not look for an existing row with the same ids and type.
    insert.m_sSQL = "INSERT INTO persistent_locks (add_date, account_id, box_id, req_id, lock_type, status, message) "
                    "VALUES (:time, :acc, :box, :req, :type, :status, :msg)";
    insert.SetLong(":time", nAddDate);
    insert.SetLong(":acc", lock.ids.nAccountId);
    insert.SetLong(":box", lock.ids.nClientId);
    insert.SetLong(":req", lock.ids.nSetId);
    insert.SetLong(":type", lock.nType);
    insert.SetLong(":status", lock.nStatus);
    insert.SetString(":msg", lock.sMessage);
    return Run(insert, error);
}

bool CPersistentLockStore::Delete(const LockIds& ids, int32_t nType, CApiError& error)
{
    ApiPreparedStatement remove;
    // All four conditions are always present and a 0 is compared as a plain value, unlike in
    // UpdateStatus, where a 0 widens the selection.
    remove.m_sSQL = "DELETE FROM persistent_locks WHERE account_id = :acc AND box_id = :box AND req_id = :req "
                    "AND lock_type = :type";
    remove.SetLong(":acc", ids.nAccountId);
    remove.SetLong(":box", ids.nClientId);
    remove.SetLong(":req", ids.nSetId);
    remove.SetLong(":type", nType);
    return Run(remove, error);
}

bool CPersistentLockStore::UpdateStatus(const LockIds& ids, int32_t nStatus, CApiError& error)
{
    ApiPreparedStatement update;
    // The nesting makes the first 0 end the narrowing. Account 7, client 0, set 5 gives only
    // "WHERE account_id = :AccID", and the 5 is ignored; account 0 with client 12 updates the
    // whole table. Each id is bound only together with its condition, so the text and the bound
    // names stay in step.
    std::string sSQL = "UPDATE persistent_locks SET status = :Status";
    // The conditions narrow as far as the ids are given.
    if (ids.nAccountId != 0) {
        sSQL += " WHERE account_id = :AccID";
        update.SetLong(":AccID", ids.nAccountId);
        if (ids.nClientId != 0) {
            sSQL += " AND box_id = :BoxID";
            update.SetLong(":BoxID", ids.nClientId);
            if (ids.nSetId != 0) {
                sSQL += " AND req_id = :ReqID";
                update.SetLong(":ReqID", ids.nSetId);
            }
        }
    }
    update.m_sSQL = sSQL;
    update.SetLong(":Status", nStatus);
    return Run(update, error);
}
