/*
 * Reads and changes the recovery rows, the client map and two related settings, either statement
 * by statement or as one long transaction. The single deletes and updates borrow the pooled
 * connection for one statement each. The rebuild writer keeps its connection from Begin until it
 * is destroyed, because the delete and all inserts must share one transaction. Its calls run in
 * the order Begin, Insert per set, Commit, and m_bOpen tells each of them whether a transaction is
 * still there to work on.
 */
#include "system/scheduled/recoverytable.h"

#include "api/eventlog.h"
#include "ombrixapi/apidatabase.h"
#include "ombrixapi/apierror.h"
#include "ombrixapi/sysdbaccess.h"

namespace recoverytable {

namespace {

constexpr int32_t kRecoveryRowPending = 2;
constexpr const char* kRecoveryLibrariesName = "Libraries";

} // namespace

bool ReadClientAccounts(std::map<int64_t, int64_t>& out, CApiError& error)
{
    out.clear();
    ApiPreparedStatement query;
    // The inner join drops a client whose account_num has no customer row, so such a client is
    // missing from the map rather than mapped to 0.
    query.m_sSQL = "SELECT qvbox.box_id, customer.account_id FROM qvbox "
                   "JOIN customer ON customer.account_num = qvbox.account_num";
    std::unique_ptr<ApiResultSet> rows = sysdb::Query(query, error);
    if (!rows)
        return false;
    while (rows->Next() == 0)
        out[sysdb::ColumnLong(*rows, 0)] = sysdb::ColumnLong(*rows, 1);
    return true;
}

bool ReadPendingRows(std::vector<Row>& out, CApiError& error)
{
    out.clear();
    ApiPreparedStatement query;
    query.m_sSQL = "SELECT box_id, req_id, set_name, status FROM qvset_recovery WHERE status = :Status "
                   "ORDER BY box_id, req_id";
    query.SetLong(":Status", kRecoveryRowPending);
    std::unique_ptr<ApiResultSet> rows = sysdb::Query(query, error);
    if (!rows)
        return false;
    while (rows->Next() == 0) {
        Row row;
        row.nBoxId = sysdb::ColumnLong(*rows, 0);
        row.nSetId = sysdb::ColumnLong(*rows, 1);
        row.sSetName = sysdb::ColumnText(*rows, 2);
        row.nStatus = static_cast<int32_t>(sysdb::ColumnLong(*rows, 3));
        out.push_back(std::move(row));
    }
    return true;
}

namespace {

// The manager user is declared before the connection is fetched and lives until the return, so the
// connection must not be kept beyond this function. Without a connection the statement is not
// tried.
bool ExecuteOnPool(ApiPreparedStatement& statement, CApiError& error)
{
    DBManager::ProcessManagerUser user;
    ApiDatabase* pDatabase = sysdb::Connection(user.Get(), error);
    return pDatabase != nullptr && sysdb::Execute(*pDatabase, statement, error);
}

} // namespace

bool DeleteRow(int64_t nBoxId, int64_t nSetId, CApiError& error)
{
    ApiPreparedStatement remove;
    remove.m_sSQL = "DELETE FROM qvset_recovery WHERE box_id = :BoxID AND req_id = :ReqID";
    remove.SetLong(":BoxID", nBoxId);
    remove.SetLong(":ReqID", nSetId);
    return ExecuteOnPool(remove, error);
}

bool ResetRebuildSetting(CApiError& error)
{
    ApiPreparedStatement update;
    update.m_sSQL = "UPDATE qv_config SET cfg_value = '0' WHERE cfg_id = 4";
    return ExecuteOnPool(update, error);
}

bool InvalidatePersistentLocks(CApiError& error)
{
    ApiPreparedStatement update;
    update.m_sSQL = "UPDATE persistent_locks SET status = 1";
    return ExecuteOnPool(update, error);
}

// The destructor body runs before the members are destroyed, so m_pUser still holds the connection
// while ROLLBACK is sent.
CRebuildWriter::~CRebuildWriter()
{
    Rollback();
}

void CRebuildWriter::Rollback()
{
    if (!m_bOpen)
        return;
    // Cleared before the statement and whatever its result, so a second call, such as the
    // destructor's, sends nothing. m_pUser stays set, which keeps the writer from being begun
    // again.
    m_bOpen = false;
    m_pDatabase->ExecuteSQL("ROLLBACK", 0);
}

bool CRebuildWriter::Begin(CApiError& error)
{
    // Tests m_pUser and not m_bOpen, so a writer that has failed or committed is refused as well.
    // In that case error is left untouched.
    if (m_pUser)
        return false;   // one transaction per writer
    m_pUser = std::make_unique<DBManager::ProcessManagerUser>();
    m_pDatabase = sysdb::Connection(m_pUser->Get(), error);
    if (m_pDatabase == nullptr)
        return false;
    // Events handed over so far are written first: the event writer cannot
    // use the connection while the transaction holds it.
    FlushEventLog();
    if (m_pDatabase->ExecuteSQL("BEGIN", 0) != 0) {
        // The error is taken from the connection before the rollback runs another statement on it.
        sysdb::SetDatabaseError(error, *m_pDatabase);
        m_bOpen = true;   // a failed BEGIN may still have opened a block
        Rollback();
        return false;
    }
    m_bOpen = true;
    ApiPreparedStatement remove;
    remove.m_sSQL = "DELETE FROM qvset_recovery";
    if (!sysdb::Execute(*m_pDatabase, remove, error)) {
        Rollback();
        return false;
    }
    // Insert rolls back by itself when it fails, so the emptied table is restored without further
    // work here.
    return Insert(0, 0, kRecoveryLibrariesName, error);
}

bool CRebuildWriter::Insert(int64_t nBoxId, int64_t nSetId, const std::string& sSetName, CApiError& error)
{
    // After an earlier failure this returns false without touching error, so the caller should
    // keep the error of the first failing call.
    if (!m_bOpen)
        return false;
    ApiPreparedStatement insert;
    insert.m_sSQL = "INSERT INTO qvset_recovery (box_id, req_id, set_name, status) "
                    "VALUES (:BoxID, :ReqID, :Name, :Status)";
    insert.SetLong(":BoxID", nBoxId);
    insert.SetLong(":ReqID", nSetId);
    insert.SetString(":Name", sSetName);
    insert.SetLong(":Status", kRecoveryRowPending);
    if (!sysdb::Execute(*m_pDatabase, insert, error)) {
        Rollback();
        return false;
    }
    return true;
}

bool CRebuildWriter::Commit(CApiError& error)
{
    if (!m_bOpen)
        return false;
    // m_bOpen is still true when COMMIT fails, which lets Rollback act. After a success it is
    // cleared, so that the destructor does not send a ROLLBACK.
    if (m_pDatabase->ExecuteSQL("COMMIT", 0) != 0) {
        sysdb::SetDatabaseError(error, *m_pDatabase);
        Rollback();
        return false;
    }
    m_bOpen = false;
    return true;
}

} // namespace recoverytable
