#include "group/groupdbquery.h"

#include "ombrixapi/apidatabase.h"
#include "ombrixapi/apierror.h"
#include "ombrixapi/sysdbaccess.h"
#include "qvlocale/keyerror.h"

std::unique_ptr<ApiResultSet> GroupQuery(ApiDatabase& database, ApiPreparedStatement& statement, CApiError& error)
{
    std::unique_ptr<ApiResultSet> rows(statement.ExecuteQuery(&database));
    if (!rows)
        sysdb::SetDatabaseError(error, database);
    return rows;
}

bool GroupQueryRows(ApiDatabase& database, ApiPreparedStatement& statement, CApiError& error,
                    const std::function<void(ApiResultSet&)>& onRow)
{
    std::unique_ptr<ApiResultSet> rows = GroupQuery(database, statement, error);
    if (!rows)
        return false;
    while (rows->Next() == 0)
        onRow(*rows);
    return true;
}

ApiDatabase* GroupHandlerConnection(bool bValidOperation, const DBManager::ProcessManagerUser& user,
                                    CApiError& error)
{
    if (!bValidOperation) {
        SetKeyError(error, 0x301, "QVERR_INVALID_OPERATION");
        return nullptr;
    }
    return sysdb::Connection(user.Get(), error);
}
