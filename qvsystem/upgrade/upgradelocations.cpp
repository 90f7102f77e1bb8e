// Runtime upgrade step 5: every customer and client gets a location row of
// its own.
#include <algorithm>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "ombrixapi/apidatabase.h"
#include "ombrixapi/apierror.h"
#include "qvsystem/director/director.h"
#include "qvsystem/upgrade/runtimeupgrade.h"
#include "qvsystem/upgrade/upgradedb.h"

namespace {

const char kLocationsCustomers[] = "Runtime DB upgrade 5 to 6 (1)";
const char kLocationsClients[] = "Runtime DB upgrade 5 to 6 (2)";
const char kLocationsCopy[] = "Runtime DB upgrade 5 to 6 (3)";
const char kLocationsOwner[] = "Runtime DB upgrade 5 to 6 (4)";

// Owners by location id; an owner is the account id of a customer or minus
// the box id of a client.
using LocationOwnerGroups = std::map<long, std::vector<long>>;

bool FailLocationStep(ApiDatabase& database, const char* pszStep)
{
    CApiError error;
    upgradedb::SetDatabaseError(error, database);
    upgradedb::LogError(error, pszStep);
    return false;
}

// Adds the owners of one table; false (logged) when it cannot be read.
bool ReadLocationOwners(ApiDatabase& database, const char* pszSQL, long nSign, const char* pszStep,
                        LocationOwnerGroups& groups)
{
    std::unique_ptr<ApiResultSet> rows(database.ExecuteQuery(pszSQL));
    if (!rows)
        return FailLocationStep(database, pszStep);
    while (rows->Next() == 0) {
        long nId = 0;
        long nLocation = 0;
        rows->getLong(0, nId);
        rows->getLong(1, nLocation);
        groups[nLocation].push_back(nSign * nId);
    }
    return true;
}

enum class LocationMove { Done, NoSource, Failed };

// One owner onto a copy of the location under the new id, in one
// transaction: the copy and the owner's new location_id, or neither.
LocationMove MoveLocationOwner(ApiDatabase& database, long nLocation, long nOwner, long nNewId)
{
    upgradedb::CTransaction transaction(database);
    CApiError error;
    if (!transaction.Begin(error)) {
        upgradedb::LogError(error, kLocationsCopy);
        return LocationMove::Failed;
    }
    ApiPreparedStatement copy;
    copy.m_sSQL = "INSERT INTO location (id, name, addr1, addr2, city, prov_state, postal_zip, country, phone, "
                  "fax, location_billing_id, email_addr) "
                  "SELECT :NewID, name, addr1, addr2, city, prov_state, postal_zip, country, phone, fax, "
                  "location_billing_id, email_addr FROM location WHERE id = :LocationID RETURNING id";
    copy.SetLong(":NewID", nNewId);
    copy.SetLong(":LocationID", nLocation);
    bool bCopied = false;
    {
        std::unique_ptr<ApiResultSet> rows(copy.ExecuteQuery(&database));
        if (!rows) {
            upgradedb::SetDatabaseError(error, database);
            transaction.Rollback();
            upgradedb::LogError(error, kLocationsCopy);
            return LocationMove::Failed;
        }
        bCopied = rows->Next() == 0;
    }
    if (!bCopied)
        return LocationMove::NoSource;

    ApiPreparedStatement owner;
    owner.m_sSQL = nOwner < 0 ? "UPDATE qvbox SET location_id = :NewID WHERE box_id = :OwnerID"
                              : "UPDATE customer SET location_id = :NewID WHERE account_id = :OwnerID";
    owner.SetLong(":NewID", nNewId);
    owner.SetLong(":OwnerID", nOwner < 0 ? -nOwner : nOwner);
    if (owner.ExecuteSQL(&database) != 0) {
        upgradedb::SetDatabaseError(error, database);
        transaction.Rollback();
        upgradedb::LogError(error, kLocationsOwner);
        return LocationMove::Failed;
    }
    if (!transaction.Commit(error)) {
        upgradedb::LogError(error, kLocationsOwner);
        return LocationMove::Failed;
    }
    return LocationMove::Done;
}

} // namespace

bool UpgradeSplitSharedLocations()
{
    CApiError error;
    ApiDatabase* pDatabase = upgradedb::Connection(error);
    if (pDatabase == nullptr) {
        upgradedb::LogError(error, kLocationsCustomers);
        return false;
    }
    LocationOwnerGroups groups;
    if (!ReadLocationOwners(*pDatabase, "SELECT account_id, location_id FROM customer", 1, kLocationsCustomers,
                            groups) ||
        !ReadLocationOwners(*pDatabase, "SELECT box_id, location_id FROM qvbox", -1, kLocationsClients, groups))
        return false;

    for (auto& [nLocation, owners] : groups) {
        if (owners.size() < 2)
            continue;
        std::sort(owners.begin(), owners.end());
        for (size_t i = 1; i < owners.size(); ++i) {
            // Taken before the transaction: the director writes its sequence
            // through a pooled connection, which the transaction would hold.
            const long nNewId = GetQvDirector().getNextSysID(CQvDirector::kLocationIds);
            const LocationMove move = MoveLocationOwner(*pDatabase, nLocation, owners[i], nNewId);
            if (move == LocationMove::Failed)
                return false;
            if (move == LocationMove::NoSource)
                break;
        }
    }
    return true;
}
