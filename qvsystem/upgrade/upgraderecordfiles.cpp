// Runtime upgrade step 6: the record files from which a lost database can
// be rebuilt, written for every customer and client.
#include <memory>
#include <utility>
#include <vector>

#include "ombrixapi/apidatabase.h"
#include "ombrixapi/apierror.h"
#include "qvsystem/upgrade/runtimeupgrade.h"
#include "qvsystem/upgrade/upgradedb.h"
#include "sysrecords/recordfiles.h"

namespace {

const char kRecordFilesCustomer[] = "Runtime DB upgrade 6 to 7 (1)";
const char kRecordFilesClient[] = "Runtime DB upgrade 6 to 7 (2)";

// The rows of a query of one or two ids; empty when it fails.
std::vector<std::pair<long, long>> ReadRecordFileIds(ApiDatabase& database, const char* pszSQL, bool bPairs)
{
    std::vector<std::pair<long, long>> ids;
    std::unique_ptr<ApiResultSet> rows(database.ExecuteQuery(pszSQL));
    if (!rows)
        return ids;
    while (rows->Next() == 0) {
        std::pair<long, long> id;
        rows->getLong(0, id.first);
        if (bPairs)
            rows->getLong(1, id.second);
        ids.push_back(id);
    }
    return ids;
}

} // namespace

bool UpgradeWriteRecordFiles()
{
    CApiError error;
    ApiDatabase* pDatabase = upgradedb::Connection(error);
    if (pDatabase == nullptr)
        return true;
    // Both lists are read before any file is written.
    const auto customers = ReadRecordFileIds(*pDatabase, "SELECT account_id FROM customer ORDER BY account_id", false);
    const auto clients = ReadRecordFileIds(*pDatabase,
                                 "SELECT c.account_id, b.box_id FROM customer c, qvbox b "
                                 "WHERE c.account_num = b.account_num ORDER BY c.account_id, b.box_id",
                                 true);
    for (const auto& customer : customers) {
        CApiError saveError;
        if (!SaveCustomerRecordFile(customer.first, saveError))
            upgradedb::LogError(saveError, kRecordFilesCustomer);
    }
    for (const auto& [nAccount, nBox] : clients) {
        CApiError saveError;
        if (!SaveClientRecordFile(nAccount, nBox, saveError))
            upgradedb::LogError(saveError, kRecordFilesClient);
    }
    return true;
}
