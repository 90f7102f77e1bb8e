#include "qvsystem/operator/customers/unusedlocations.h"

#include <memory>
#include <mutex>
#include <vector>

#include "ombrixapi/apidatabase.h"
#include "ombrixapi/apierror.h"
#include "ombrixapi/sysdbaccess.h"
#include "qvsystem/database/auditmanager.h"
#include "qvsystem/operator/operframe.h"
#include "util/globallocks.h"

namespace unusedlocations {
namespace {

// The unused locations by id, each with its billing id and whether it was
// added within :Fresh seconds of the database's now.
const char kUnusedSQL[] =
    "SELECT l.id,COALESCE(l.location_billing_id,0),"
    "CASE WHEN l.added_time > CAST(EXTRACT(EPOCH FROM now()) AS bigint) - :Fresh THEN 1 ELSE 0 END "
    "FROM location l "
    "LEFT JOIN customer c1 ON l.id = c1.location_id  LEFT JOIN customer c2 ON l.id = c2.billing_location_id  "
    "LEFT JOIN qvbox b1 ON l.id = b1.location_id  LEFT JOIN qvbox b2 ON l.id = b2.billing_location_id  "
    "WHERE  c1.location_id IS NULL and c2.billing_location_id IS NULL and  b1.location_id IS NULL and "
    "b2.billing_location_id IS NULL ORDER BY l.id";
// The location :ID is still unused when the statement runs.
#define QV_LOCATION_UNUSED                                                                                      \
    " AND NOT EXISTS (SELECT 1 FROM customer WHERE location_id = :ID OR billing_location_id = :ID)"           \
    " AND NOT EXISTS (SELECT 1 FROM qvbox WHERE location_id = :ID OR billing_location_id = :ID)"
const char kBillingCondition[] = "id = :BillingID" QV_LOCATION_UNUSED;
const char kLocationCondition[] = "id = :ID" QV_LOCATION_UNUSED;
#undef QV_LOCATION_UNUSED

struct Unused {
    int64_t nId;
    int64_t nBillingId;
    bool bFresh;
};

bool AuditedRemove(ApiDatabase& database, const std::string& sUser, const char* pszCondition, int nTable,
                   const std::vector<std::string>& entries, const Unused& location, CApiError& error)
{
    ApiPreparedStatement condition;
    condition.m_sSQL = pszCondition;
    condition.SetLong(":ID", location.nId);
    if (nTable == CAuditManager::kLocationBilling)
        condition.SetLong(":BillingID", location.nBillingId);
    return g_sAuditManager.AuditedDelete(error, sUser, condition, nTable, entries, &database);
}

}  // namespace
}  // namespace unusedlocations

bool DeleteUnusedLocations(const std::string& sUser, CApiError& error, ApiDatabase* pDatabase)
{
    using namespace unusedlocations;
    std::lock_guard<std::mutex> lock(g_SystemLocks.m_LocationLock);
    operframe::CBodyDatabase pooled;
    if (pDatabase == nullptr)
        pDatabase = pooled.Get(error);
    if (pDatabase == nullptr)
        return false;
    return DeleteUnusedLocationsHeld(sUser, error, *pDatabase);
}

bool DeleteUnusedLocationsHeld(const std::string& sUser, CApiError& error, ApiDatabase& database)
{
    using namespace unusedlocations;
    std::vector<Unused> unused;
    {
        ApiPreparedStatement query;
        query.m_sSQL = kUnusedSQL;
        query.SetLong(":Fresh", kFreshLocationSeconds);
        std::unique_ptr<ApiResultSet> rows(query.ExecuteQuery(&database));
        if (!rows) {
            sysdb::SetDatabaseError(error, database);
            return false;
        }
        while (rows->Next() == 0)
            unused.push_back(
                {sysdb::ColumnLong(*rows, 0), sysdb::ColumnLong(*rows, 1), sysdb::ColumnLong(*rows, 2) != 0});
    }
    if (unused.size() < 2)
        return true;
    unused.pop_back();
    for (const Unused& location : unused)
        if (!location.bFresh && location.nBillingId != 0 &&
            !AuditedRemove(database, sUser, kBillingCondition, CAuditManager::kLocationBilling, {"id"}, location,
                           error))
            return false;
    for (const Unused& location : unused)
        if (!location.bFresh &&
            !AuditedRemove(database, sUser, kLocationCondition, CAuditManager::kLocation, {"id", "name"}, location,
                           error))
            return false;
    return true;
}
