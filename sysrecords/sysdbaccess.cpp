/*
 * Gets the system database connection from the database manager, turns database failures into
 * CApiError values and reads nullable columns into plain ones; a caller takes the connection first
 * and hands it back to SetDatabaseError when work on it fails.
 */
#include "sysrecords/sysdbaccess.h"

#include "ombrixapi/apidatabase.h"
#include "ombrixapi/apierror.h"
#include "ombrixapi/dbmanager.h"

namespace sysdb {

ApiDatabase* Connection(CApiError& error)
{
    constexpr long kSystemDatabaseId = 0;
    DBManager::ProcessManagerUser user;
    ApiDatabase* pDatabase = user.Get() != nullptr ? user.Get()->GetConnection(kSystemDatabaseId, false) : nullptr;
    if (pDatabase == nullptr)
        error.SetError(-2, true, "QVERR_SYSTEM_DATABASE_UNAVAILABLE", kDatabaseErrorType);
    return pDatabase;
}

void SetDatabaseError(CApiError& error, ApiDatabase& database)
{
    const int nNumber = database.GetLastError();
    const char* pszText = database.GetErrorString();
    // A number of 0 becomes -2 and a null text an empty one, so the error carries a nonzero number
    // even when the driver reports none.
    error.SetError(nNumber != 0 ? nNumber : -2, pszText != nullptr ? pszText : "", kDatabaseErrorType);
}

int64_t ColumnLong(ApiResultSet& rows, int nColumn)
{
    long nValue = 0;
    if (!rows.isNULL(nColumn))
        rows.getLong(nColumn, nValue);
    return nValue;
}

std::string ColumnText(ApiResultSet& rows, int nColumn)
{
    std::string sText;
    if (!rows.isNULL(nColumn))
        rows.getString(nColumn, sText);
    return sText;
}

}  // namespace sysdb
