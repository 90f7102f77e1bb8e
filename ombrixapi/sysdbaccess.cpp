/*
 * Runs the server's system-database statements on pooled connections and reports failures as a
 * CApiError of one type. The Connection variants ask a DBManager for database 0 and set the
 * unavailable error when they get null. Query obtains its own connection this way, while Execute
 * and CTransaction work on one that the caller already holds. When a statement fails, the error is
 * read from the connection it ran on.
 */
#include "ombrixapi/sysdbaccess.h"

#include "ombrixapi/apidatabase.h"
#include "ombrixapi/apierror.h"
#include "ombrixapi/dbmanager.h"
#include "qvlocale/keyerror.h"

namespace sysdb {

namespace {

constexpr long kSystemDatabaseId = 0;

}  // namespace

ApiDatabase* Connection(CApiError& error)
{
    DBManager::ProcessManagerUser user;
    return Connection(user.Get(), error);
}

std::unique_ptr<ApiResultSet> Query(ApiPreparedStatement& statement, CApiError& error)
{
    // Declared first so that the manager stays in use until the query has run and any error has
    // been read.
    DBManager::ProcessManagerUser user;
    ApiDatabase* pDatabase = Connection(user.Get(), error);
    if (pDatabase == nullptr)
        return nullptr;
    std::unique_ptr<ApiResultSet> rows(statement.ExecuteQuery(pDatabase));
    if (!rows)
        SetDatabaseError(error, *pDatabase);
    return rows;
}

bool Execute(ApiDatabase& database, ApiPreparedStatement& statement, CApiError& error)
{
    if (statement.ExecuteSQL(&database) == 0)
        return true;
    SetDatabaseError(error, database);
    return false;
}

ApiDatabase* Connection(DBManager* pManager, CApiError& error)
{
    ApiDatabase* pDatabase = pManager != nullptr ? pManager->GetConnection(kSystemDatabaseId, false) : nullptr;
    if (pDatabase == nullptr)
        SetUnavailableError(error);
    return pDatabase;
}

ApiDatabase* Connection(DBManager* pManager, std::chrono::steady_clock::time_point tDeadline, CApiError& error)
{
    ApiDatabase* pDatabase =
        pManager != nullptr ? pManager->GetConnection(kSystemDatabaseId, false, tDeadline) : nullptr;
    if (pDatabase == nullptr)
        SetUnavailableError(error);
    return pDatabase;
}

void SetUnavailableError(CApiError& error)
{
    error.SetError(-2, true, "QVERR_SYSTEM_DATABASE_UNAVAILABLE", kDatabaseErrorType);
}

void SetLocalizedUnavailableError(CApiError& error)
{
    SetKeyError(error, kDatabaseErrorType, "QVERR_SYSTEM_DATABASE_UNAVAILABLE");
    // Set after SetKeyError, so the number is -2 whatever that call left in the error.
    error.m_nNumber = -2;
}

void SetDatabaseError(CApiError& error, ApiDatabase& database)
{
    const int nNumber = database.GetLastError();
    const char* pszText = database.GetErrorString();
    // A driver number of 0 is replaced by -2, so a failure is not passed on with the number 0.
    error.SetError(nNumber != 0 ? nNumber : -2, pszText != nullptr ? pszText : "", kDatabaseErrorType);
}

int64_t ColumnLong(ApiResultSet& rows, int nColumn)
{
    long nValue = 0;
    if (!rows.isNULL(nColumn))
        rows.getLong(nColumn, nValue);
    return nValue;
}

double ColumnDouble(ApiResultSet& rows, int nColumn)
{
    double dValue = 0;
    if (!rows.isNULL(nColumn))
        rows.getDouble(nColumn, dValue);
    return dValue;
}

std::string ColumnText(ApiResultSet& rows, int nColumn)
{
    std::string sText;
    if (!rows.isNULL(nColumn))
        rows.getString(nColumn, sText);
    return sText;
}

// A failed BEGIN leaves m_bOpen false and Commit clears it, so only a transaction still pending is
// rolled back here.
CTransaction::~CTransaction()
{
    if (m_bOpen)
        m_Database.ExecuteSQL("ROLLBACK", 0);
}

bool CTransaction::Begin(CApiError& error)
{
    if (m_Database.ExecuteSQL("BEGIN", 0) != 0) {
        SetDatabaseError(error, m_Database);
        return false;
    }
    m_bOpen = true;
    return true;
}

bool CTransaction::Commit(CApiError& error)
{
    // A failed COMMIT ends the transaction as well (rolled back).
    m_bOpen = false;
    if (m_Database.ExecuteSQL("COMMIT", 0) != 0) {
        // The error is taken before the ROLLBACK, which could replace the connection's last error.
        SetDatabaseError(error, m_Database);
        m_Database.ExecuteSQL("ROLLBACK", 0);
        return false;
    }
    return true;
}

}  // namespace sysdb
