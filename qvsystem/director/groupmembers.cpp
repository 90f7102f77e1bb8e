/*
 * Reads the distinct member ids of the replication group from the system database, or gives an
 * empty list and success without a query when replication is off.
 */
#include "qvsystem/director/groupmembers.h"

#include <memory>

#include "ombrixapi/apidatabase.h"
#include "ombrixapi/apierror.h"
#include "ombrixapi/sysdbaccess.h"
#include "qvlocale/keyerror.h"
#include "util/configids.h"
#include "util/settings.h"

namespace {
constexpr int32_t kGroupMembersKeyType = 0x301;
}  // namespace

bool LoadGroupMemberIds(std::vector<int64_t>& ids, CApiError& error)
{
    ids.clear();
    if (!Settings().GetBool(configid::kGroupReplication))
        return true;
    ApiPreparedStatement query;
    query.m_sSQL = "SELECT DISTINCT grp_id FROM qvsys_group ORDER BY grp_id";
    std::unique_ptr<ApiResultSet> rows = sysdb::Query(query, error);
    if (!rows)
        return false;
    while (rows->Next() == 0)
        ids.push_back(sysdb::ColumnLong(*rows, 0));
    // On this refusal ids still holds the 0 or 1 ids read, so a caller must go by the return
    // value.
    if (ids.size() < 2) {
        SetKeyError(error, kGroupMembersKeyType, "QVERR_GROUP_TOO_SMALL");
        return false;
    }
    return true;
}
