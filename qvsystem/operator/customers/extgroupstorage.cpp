// Whether a storage group can hold a new owner's data.
#include "qvsystem/operator/customers/extgroupstorage.h"

#include <memory>
#include <string>

#include "ombrixapi/apidatabase.h"
#include "ombrixapi/apierror.h"
#include "ombrixapi/sysdbaccess.h"
#include "qvlocale/localizedstring.h"
#include "qvsystem/operator/operframe.h"

namespace {

// A group counts as having storage as soon as one location row names it; the queries fetch the id
// just to see whether a row exists.
const char kGroupLocationSQL[] = "SELECT ext_group_id FROM storage_locations WHERE ext_group_id = :ExtGroupID";
const char kDefaultGroupLocationSQL[] =
    "SELECT ext_group_id FROM storage_locations WHERE ext_group_id = :ExtGroupID OR ext_group_id IS NULL";
const char kGroupNameSQL[] = "select ext_group_name from storage_groups where ext_group_id = :ExtGroupID";

// The query's rows on the connection, or null with the database's error.
std::unique_ptr<ApiResultSet> Rows(ApiDatabase& database, ApiPreparedStatement& query, CApiError& error)
{
    std::unique_ptr<ApiResultSet> rows(query.ExecuteQuery(&database));
    if (!rows)
        sysdb::SetDatabaseError(error, database);
    return rows;
}

} // namespace

bool CheckExtGroupHasStorage(ApiDatabase& database, int64_t nExtGroupId, CApiError& error)
{
    {
        // The block closes the first statement and its rows before the name query runs on the same
        // connection.
        ApiPreparedStatement query;
        // NULL never equals a bound value in SQL, so group 0 needs the query with IS NULL to find
        // locations without a group.
        query.m_sSQL = nExtGroupId != 0 ? kGroupLocationSQL : kDefaultGroupLocationSQL;
        query.SetLong(":ExtGroupID", nExtGroupId);
        std::unique_ptr<ApiResultSet> rows = Rows(database, query, error);
        if (!rows)
            return false;
        if (rows->Next() == 0)
            return true;
    }
    std::string sName;
    if (nExtGroupId != 0) {
        ApiPreparedStatement name;
        name.m_sSQL = kGroupNameSQL;
        name.SetLong(":ExtGroupID", nExtGroupId);
        std::unique_ptr<ApiResultSet> rows = Rows(database, name, error);
        if (!rows)
            return false;
        if (rows->Next() == 0)
            sName = sysdb::ColumnText(*rows, 0);
    } else {
        // The default group takes its name from the localized texts, so no query is needed.
        sName = CTranslatedLocalizedString("RODOZIRIZ_STORAGEGROUP_DEFAULT_NAME").m_sText;
    }
    // The key is set first and the name added to it. When the name query itself fails, the
    // database error is returned instead of this one.
    operframe::SetKeyFailure(error, "QVERR_EXT_GROUP_EMPTY");
    error.AddErrorText(sName.c_str());
    return false;
}

// The connection object lives until the return, so the check is finished before it is released;
// without a connection the check is not run.
bool CheckExtGroupHasStorage(int64_t nExtGroupId, CApiError& error)
{
    operframe::CBodyDatabase database;
    ApiDatabase* pDatabase = database.Get(error);
    return pDatabase != nullptr && CheckExtGroupHasStorage(*pDatabase, nExtGroupId, error);
}
