#include "group/groupdbquery.h"

#include "ombrixapi/apidatabase.h"
#include "ombrixapi/sysdbaccess.h"

std::unique_ptr<ApiResultSet> GroupQuery(ApiDatabase& database, ApiPreparedStatement& statement, CApiError& error)
{
    std::unique_ptr<ApiResultSet> rows(statement.ExecuteQuery(&database));
    if (!rows)
        sysdb::SetDatabaseError(error, database);
    return rows;
}
