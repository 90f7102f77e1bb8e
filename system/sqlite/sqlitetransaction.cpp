#include "system/sqlite/sqlitetransaction.h"

#include <sqlite3.h>

#include "ombrixapi/apierror.h"
#include "system/sqlite/sqliteerror.h"

bool CSQLiteTransaction::Begin(CApiError& err)
{
    const int rc = sqlite3_exec(Connection(), "BEGIN TRANSACTION", nullptr, nullptr, nullptr);
    if (rc != SQLITE_OK) {
        Fail(err, rc);
        err.AddErrorText("BEGIN TRANSACTION");
        return false;
    }
    m_bBegun = true;
    return true;
}

int CSQLiteTransaction::RunWithRetries(const char* pszSql)
{
    int rc = SQLITE_BUSY;
    for (int nCalls = 0; rc == SQLITE_BUSY && nCalls < kMaxStepCalls; ++nCalls)
        rc = sqlite3_exec(Connection(), pszSql, nullptr, nullptr, nullptr);
    return rc;
}

bool CSQLiteTransaction::Execute(CApiError& err)
{
    // In autocommit mode the statement would change the file by itself.
    if (sqlite3_get_autocommit(Connection()) != 0) {
        SetSQLiteKeyError(err, m_Db.GetName(), "SQLITEDB_ERR_TRANSACTION_ENDED");
        return false;
    }
    return CSQLitePreparedStatement::Execute(err);
}

CSQLiteTransaction::~CSQLiteTransaction()
{
    if (!m_bBegun)
        return;
    // A statement stepped part-way would keep the commit from finishing.
    ResetIfUsed();
    sqlite3* pConnection = Connection();
    if (sqlite3_get_autocommit(pConnection) != 0)
        return;  // SQLite has rolled it back already
    // What the statements changed is committed, also after a failed one: the
    // caller has seen each failure and chose to go on.
    if (RunWithRetries("COMMIT") == SQLITE_OK)
        return;
    // The commit did not go through (readers kept the file through every
    // retry): end the transaction, so that the connection stays usable.
    if (sqlite3_get_autocommit(pConnection) == 0)
        sqlite3_exec(pConnection, "ROLLBACK", nullptr, nullptr, nullptr);
}
