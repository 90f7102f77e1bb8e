// Runtime upgrade step 7: one more tool enabled in every client's tools
// bitmap.
#include <memory>
#include <vector>

#include "util/bytescrambler.h"
#include "ombrixapi/apidatabase.h"
#include "ombrixapi/apierror.h"
#include "qvsystem/upgrade/runtimeupgrade.h"
#include "qvsystem/upgrade/upgradedb.h"

namespace {

const char kToolsRead[] = "Runtime DB upgrade 7 to 8 (1)";
const char kToolsUpdate[] = "Runtime DB upgrade 7 to 8 (2)";
// The bitmap's length and the bit this step sets (in its second byte).
constexpr int kToolsBytes = 6;
constexpr int kToolsByte = 1;
constexpr unsigned char kToolsBit = 0x20;

struct UpgradeToolsRow {
    long m_nBoxId = 0;
    unsigned char m_Tools[kToolsBytes] = {};
};

} // namespace

bool UpgradeClientToolsBit()
{
    CApiError error;
    ApiDatabase* pDatabase = upgradedb::Connection(error);
    if (pDatabase == nullptr) {
        upgradedb::LogError(error, kToolsRead);
        return false;
    }
    std::vector<UpgradeToolsRow> rows;
    {
        std::unique_ptr<ApiResultSet> result(pDatabase->ExecuteQuery("SELECT box_id, tools FROM clients_tools"));
        if (!result) {
            upgradedb::SetDatabaseError(error, *pDatabase);
            upgradedb::LogError(error, kToolsRead);
            return false;
        }
        while (result->Next() == 0) {
            UpgradeToolsRow row;
            result->getLong(0, row.m_nBoxId);
            result->getBinary(1, reinterpret_cast<char*>(row.m_Tools), kToolsBytes);
            rows.push_back(row);
        }
    }

    bool bAllDone = true;
    for (UpgradeToolsRow& row : rows) {
        UnscrambleBuffer(row.m_Tools, kToolsBytes);
        row.m_Tools[kToolsByte] |= kToolsBit;
        ScrambleBuffer(row.m_Tools, kToolsBytes);
        ApiPreparedStatement update;
        update.m_sSQL = "UPDATE clients_tools SET tools = :Tools WHERE box_id = :BoxID";
        update.SetBinary(":Tools", row.m_Tools, kToolsBytes);
        update.SetLong(":BoxID", row.m_nBoxId);
        if (!sysdb::Execute(*pDatabase, update, error)) {
            upgradedb::LogError(error, kToolsUpdate);
            bAllDone = false;
        }
    }
    return bAllDone;
}
