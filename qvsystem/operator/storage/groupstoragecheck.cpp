#include "qvsystem/operator/storage/groupstoragecheck.h"

#include <memory>
#include <string>

#include "ombrixapi/apidatabase.h"
#include "ombrixapi/apierror.h"
#include "ombrixapi/sysdbaccess.h"
#include "qvlocale/localizedstring.h"
#include "qvsystem/operator/operframe.h"

namespace {

const char kHasLocationSQL[] = "SELECT id FROM storage_locations WHERE ext_group_id = :ExtGroupID";
const char kHasLocationDefaultSuffix[] = " OR ext_group_id IS NULL";
const char kStorageGroupNameSQL[] = "select ext_group_name from storage_groups where ext_group_id = :ExtGroupID";

} // namespace

bool CheckExtGroupHasStorage(ApiDatabase& database, int64_t nGroupId, CApiError& error)
{
    {
        ApiPreparedStatement query;
        query.m_sSQL = kHasLocationSQL;
        if (nGroupId == 0)
            query.m_sSQL += kHasLocationDefaultSuffix;
        query.SetLong(":ExtGroupID", nGroupId);
        std::unique_ptr<ApiResultSet> rows(query.ExecuteQuery(&database));
        if (!rows) {
            sysdb::SetDatabaseError(error, database);
            return false;
        }
        if (rows->Next() == 0)
            return true;
    }
    std::string sName;
    if (nGroupId == 0) {
        sName = CTranslatedLocalizedString("RODOZIRIZ_STORAGEGROUP_DEFAULT_NAME").m_sText;
    } else {
        ApiPreparedStatement query;
        query.m_sSQL = kStorageGroupNameSQL;
        query.SetLong(":ExtGroupID", nGroupId);
        std::unique_ptr<ApiResultSet> rows(query.ExecuteQuery(&database));
        if (!rows) {
            sysdb::SetDatabaseError(error, database);
            return false;
        }
        // A group without a row of its own is named by its number.
        sName = rows->Next() == 0 ? sysdb::ColumnText(*rows, 0) : std::to_string(nGroupId);
    }
    operframe::SetKeyFailure(error, "QVERR_EXT_GROUP_EMPTY");
    error.AddErrorText(sName.c_str());
    return false;
}
