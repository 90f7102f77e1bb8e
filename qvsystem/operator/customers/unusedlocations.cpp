#include "qvsystem/operator/customers/unusedlocations.h"

#include <cstdint>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

#include "ombrixapi/apidatabase.h"
#include "ombrixapi/apierror.h"
#include "ombrixapi/sysdbaccess.h"
#include "qvsystem/operator/operframe.h"
#include "util/globallocks.h"

namespace {

const char kUnusedSQL[] =
    "SELECT l.id,COALESCE(l.location_billing_id,0) FROM location l "
    "LEFT JOIN customer c1 ON l.id = c1.location_id  LEFT JOIN customer c2 ON l.id = c2.billing_location_id  "
    "LEFT JOIN qvbox b1 ON l.id = b1.location_id  LEFT JOIN qvbox b2 ON l.id = b2.billing_location_id  "
    "WHERE  c1.location_id IS NULL and c2.billing_location_id IS NULL and  b1.location_id IS NULL and "
    "b2.billing_location_id IS NULL ORDER BY l.id";
// The location :ID is still unused when the statement runs.
#define QV_LOCATION_UNUSED                                                                                      \
    " AND NOT EXISTS (SELECT 1 FROM customer WHERE location_id = :ID OR billing_location_id = :ID)"           \
    " AND NOT EXISTS (SELECT 1 FROM qvbox WHERE location_id = :ID OR billing_location_id = :ID)"
const char kDeleteBillingSQL[] = "DELETE FROM location_billing WHERE id = :BillingID" QV_LOCATION_UNUSED;
const char kDeleteLocationSQL[] = "DELETE FROM location WHERE id = :ID" QV_LOCATION_UNUSED;
#undef QV_LOCATION_UNUSED

bool DeleteRow(ApiDatabase& database, const char* pszSQL, int64_t nLocationId, int64_t nBillingId,
               CApiError& error)
{
    ApiPreparedStatement statement;
    statement.m_sSQL = pszSQL;
    statement.SetLong(":ID", nLocationId);
    statement.SetLong(":BillingID", nBillingId);
    return sysdb::Execute(database, statement, error);
}

} // namespace

bool DeleteUnusedLocations(CApiError& error, ApiDatabase* pDatabase)
{
    std::lock_guard<std::mutex> lock(g_SystemLocks.m_LocationLock);
    operframe::CBodyDatabase pooled;
    if (pDatabase == nullptr)
        pDatabase = pooled.Get(error);
    if (pDatabase == nullptr)
        return false;
    return DeleteUnusedLocationsHeld(error, *pDatabase);
}

bool DeleteUnusedLocationsHeld(CApiError& error, ApiDatabase& database)
{
    std::vector<std::pair<int64_t, int64_t>> unused;
    {
        ApiPreparedStatement query;
        query.m_sSQL = kUnusedSQL;
        std::unique_ptr<ApiResultSet> rows(query.ExecuteQuery(&database));
        if (!rows) {
            sysdb::SetDatabaseError(error, database);
            return false;
        }
        while (rows->Next() == 0)
            unused.emplace_back(sysdb::ColumnLong(*rows, 0), sysdb::ColumnLong(*rows, 1));
    }
    if (unused.size() < 2)
        return true;
    unused.pop_back();
    for (const auto& location : unused)
        if (location.second != 0 && !DeleteRow(database, kDeleteBillingSQL, location.first, location.second, error))
            return false;
    for (const auto& location : unused)
        if (!DeleteRow(database, kDeleteLocationSQL, location.first, 0, error))
            return false;
    return true;
}
