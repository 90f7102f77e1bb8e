/*
 * Translates between the manager's entries and SQL: two joined queries fill whole lists, and small
 * statements write back single changes. The writers share SysAdminRunStatement, while the readers
 * go through sysdb::Query. Callers name a set by client and req_id but the request table is keyed
 * by set_id, so kSysAdminSetRows does the mapping. The flag writers replace the stored value
 * instead of adding bits, so the caller has to combine old and new flags first.
 */
#include "system/scheduled/sysadminstore.h"

#include <memory>

#include "ombrixapi/apidatabase.h"
#include "ombrixapi/apierror.h"
#include "ombrixapi/dbmanager.h"
#include "ombrixapi/sysdbaccess.h"

namespace sysadmin {

namespace {

// The user object must live until Execute has returned, since the connection was obtained through
// it. Without a connection nothing is executed and error is the one Connection set.
bool SysAdminRunStatement(ApiPreparedStatement& statement, CApiError& error)
{
    DBManager::ProcessManagerUser user;
    ApiDatabase* pDatabase = sysdb::Connection(user.Get(), error);
    return pDatabase != nullptr && sysdb::Execute(*pDatabase, statement, error);
}

// The subquery of a client's set rows.
constexpr const char* kSysAdminSetRows = "SELECT set_id FROM backup_sets WHERE box_id = :BoxID AND req_id = :ReqID";

} // namespace

bool ReadClientEntries(std::vector<SysAdminEntry>& out, CApiError& error)
{
    ApiPreparedStatement query;
    // The column numbers read below follow the order of this SELECT list, so a column added in the
    // middle shifts them.
    query.m_sSQL = "SELECT c.account_id, b.box_id, b.qvbox_snum, b.scan_flag, b.last_sysadm, b.status "
                   "FROM customer c JOIN qvbox b ON b.account_num = c.account_num ORDER BY b.box_id";
    std::unique_ptr<ApiResultSet> rows = sysdb::Query(query, error);
    if (!rows)
        return false;
    // Clearing only after the query has succeeded leaves the caller's list intact on failure.
    out.clear();
    while (rows->Next() == 0) {
        SysAdminEntry entry;
        entry.account_id = sysdb::ColumnLong(*rows, 0);
        entry.box_id = sysdb::ColumnLong(*rows, 1);
        entry.qvbox_snum = sysdb::ColumnText(*rows, 2);
        entry.flags = sysdb::ColumnLong(*rows, 3);
        entry.last_sysadm = static_cast<time_t>(sysdb::ColumnLong(*rows, 4));
        entry.state = sysdb::ColumnLong(*rows, 5) == kClientStatusEnded ? kStateExcluded : kStateIdle;
        out.push_back(std::move(entry));
    }
    return true;
}

bool ReadRequestEntries(std::vector<SysAdminEntry>& out, CApiError& error)
{
    ApiPreparedStatement query;
    // The set_id as second sort key keeps the order fixed for requests made in the same second.
    query.m_sSQL = "SELECT c.account_id, b.box_id, b.qvbox_snum, s.req_id, r.flags "
                   "FROM customer c JOIN qvbox b ON b.account_num = c.account_num "
                   "JOIN backup_sets s ON s.box_id = b.box_id "
                   "JOIN qvset_sysadmin_req r ON r.set_id = s.set_id "
                   "ORDER BY r.request_time, r.set_id";
    std::unique_ptr<ApiResultSet> rows = sysdb::Query(query, error);
    if (!rows)
        return false;
    out.clear();
    while (rows->Next() == 0) {
        SysAdminEntry entry;
        entry.account_id = sysdb::ColumnLong(*rows, 0);
        entry.box_id = sysdb::ColumnLong(*rows, 1);
        entry.qvbox_snum = sysdb::ColumnText(*rows, 2);
        entry.req_id = sysdb::ColumnLong(*rows, 3);
        entry.flags = sysdb::ColumnLong(*rows, 4);
        out.push_back(std::move(entry));
    }
    return true;
}

// Flags and day change in one statement, so neither can be stored without the other.
bool WriteClientAdmin(int64_t nBoxId, int64_t nFlags, time_t tLastAdmin, CApiError& error)
{
    ApiPreparedStatement update;
    update.m_sSQL = "UPDATE qvbox SET scan_flag = :Flags, last_sysadm = :LastAdmin WHERE box_id = :BoxID";
    update.SetLong(":Flags", nFlags);
    update.SetLong(":LastAdmin", static_cast<int64_t>(tLastAdmin));
    update.SetLong(":BoxID", nBoxId);
    return SysAdminRunStatement(update, error);
}

// The administration day stays as it is, because asking for work does not mean that an
// administration took place.
bool WriteClientFlags(int64_t nBoxId, int64_t nFlags, CApiError& error)
{
    ApiPreparedStatement update;
    update.m_sSQL = "UPDATE qvbox SET scan_flag = :Flags WHERE box_id = :BoxID";
    update.SetLong(":Flags", nFlags);
    update.SetLong(":BoxID", nBoxId);
    return SysAdminRunStatement(update, error);
}

bool FindSetRowId(int64_t nBoxId, int64_t nReqId, int64_t& nSetRowId, CApiError& error)
{
    ApiPreparedStatement query;
    // A set may have several rows: with set_id 12 and 40 the answer is 40.
    query.m_sSQL = std::string(kSysAdminSetRows) + " ORDER BY set_id DESC LIMIT 1";
    query.SetLong(":BoxID", nBoxId);
    query.SetLong(":ReqID", nReqId);
    std::unique_ptr<ApiResultSet> rows = sysdb::Query(query, error);
    if (!rows)
        return false;
    // A missing row is no error: the result is true with id 0, which the caller tells apart from a
    // failed query.
    nSetRowId = rows->Next() == 0 ? sysdb::ColumnLong(*rows, 0) : 0;
    return true;
}

bool StoreSetRequest(int64_t nSetRowId, int64_t nFlags, time_t tRequest, CApiError& error)
{
    ApiPreparedStatement upsert;
    // A conflict changes only the flags. The first request_time stays, so a repeated request keeps
    // its place in the order of ReadRequestEntries.
    upsert.m_sSQL = "INSERT INTO qvset_sysadmin_req (set_id, flags, request_time) VALUES (:SetID, :Flags, :Now) "
                    "ON CONFLICT (set_id) DO UPDATE SET flags = :Flags";
    upsert.SetLong(":SetID", nSetRowId);
    upsert.SetLong(":Flags", nFlags);
    upsert.SetLong(":Now", static_cast<int64_t>(tRequest));
    return SysAdminRunStatement(upsert, error);
}

bool WriteSetRequestFlags(int64_t nBoxId, int64_t nReqId, int64_t nFlags, CApiError& error)
{
    ApiPreparedStatement update;
    // IN covers every row of the set, not just the newest one that FindSetRowId returns.
    update.m_sSQL = std::string("UPDATE qvset_sysadmin_req SET flags = :Flags WHERE set_id IN (") +
                    kSysAdminSetRows + ")";
    update.SetLong(":Flags", nFlags);
    update.SetLong(":BoxID", nBoxId);
    update.SetLong(":ReqID", nReqId);
    return SysAdminRunStatement(update, error);
}

bool DeleteSetRequest(int64_t nBoxId, int64_t nReqId, CApiError& error)
{
    ApiPreparedStatement remove;
    // Requests on older rows of the set go too; any left behind would come back with the next
    // ReadRequestEntries.
    remove.m_sSQL = std::string("DELETE FROM qvset_sysadmin_req WHERE set_id IN (") + kSysAdminSetRows + ")";
    remove.SetLong(":BoxID", nBoxId);
    remove.SetLong(":ReqID", nReqId);
    return SysAdminRunStatement(remove, error);
}

} // namespace sysadmin
