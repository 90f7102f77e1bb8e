// The runtime upgrades' driver: the level in qv_config, the steps in order.
#include "qvsystem/upgrade/runtimeupgrade.h"

#include <charconv>
#include <exception>
#include <memory>
#include <string>

#include "ombrixapi/apidatabase.h"
#include "ombrixapi/apierror.h"
#include "qvsystem/app/application.h"
#include "qvsystem/upgrade/upgradedb.h"

namespace {

const char kUpgradeDriverStep[] = "Runtime DB upgrade";
constexpr int32_t kUpgradeRecordFilesStep = 6;

using UpgradeStepFunction = bool (*)();
// The index is the level a step starts from: entry 3 takes the database from level 3 to 4. Stored
// levels refer to these positions, so new steps go at the end and kRuntimeUpgradeTopLevel rises
// with them; a missing entry would be a null pointer that the loop calls.
const UpgradeStepFunction kUpgradeSteps[kRuntimeUpgradeTopLevel] = {
    UpgradeRebuildBackupSets, UpgradeConnectionLogSetIds, UpgradeLastBackupColumns,
    UpgradeUserRoleDomains,   UpgradeEncryptionKeys,      UpgradeSplitSharedLocations,
    UpgradeWriteRecordFiles,  UpgradeClientToolsBit,      UpgradeRetireStoragePieces,
    UpgradeZekCookies,
};

// The level text as a 32-bit number; a text that is not one whole decimal
// number (surrounding blanks allowed) gives -1, which runs no step.
int32_t ParseUpgradeLevel(const std::string& sText)
{
    // Blanks are trimmed by hand because from_chars does not skip them.
    const size_t nFirst = sText.find_first_not_of(" \t");
    const size_t nLast = sText.find_last_not_of(" \t");
    if (nFirst == std::string::npos)
        return -1;
    const char* pBegin = sText.data() + nFirst;
    const char* pEnd = sText.data() + nLast + 1;
    int32_t nLevel = 0;
    const auto [pStop, ec] = std::from_chars(pBegin, pEnd, nLevel);
    // Both checks are needed: "7x" parses as 7 but stops before the end, while a number too large
    // for 32 bits sets ec.
    if (ec != std::errc() || pStop != pEnd)
        return -1;
    return nLevel;
}

// The stored level; false when the query failed (logged) or there is no
// row.
bool ReadUpgradeLevel(ApiDatabase& database, int32_t& nLevel)
{
    ApiPreparedStatement select;
    select.m_sSQL = "SELECT cfg_value FROM qv_config WHERE cfg_id = :id";
    select.SetLong(":id", kRuntimeUpgradeLevelId);
    std::unique_ptr<ApiResultSet> rows(select.ExecuteQuery(&database));
    if (!rows) {
        CApiError error;
        upgradedb::SetDatabaseError(error, database);
        upgradedb::LogError(error, kUpgradeDriverStep);
        return false;
    }
    // A missing row is not logged; the caller then runs no step.
    if (rows->Next() != 0)
        return false;
    std::string sValue;
    rows->getString(0, sValue);
    nLevel = ParseUpgradeLevel(sValue);
    return true;
}

void WriteUpgradeLevel(ApiDatabase& database, int32_t nLevel)
{
    ApiPreparedStatement update;
    update.m_sSQL = "UPDATE qv_config set cfg_value = :val WHERE cfg_id = :id";
    update.SetString(":val", std::to_string(nLevel));
    update.SetLong(":id", kRuntimeUpgradeLevelId);
    // An UPDATE suffices, since ReadUpgradeLevel has already found the row. If it fails, the old
    // level stays and the finished steps run again at the next start.
    if (update.ExecuteSQL(&database) != 0) {
        CApiError error;
        upgradedb::SetDatabaseError(error, database);
        upgradedb::LogError(error, kUpgradeDriverStep);
    }
}

} // namespace

int32_t RunRuntimeUpgradeSteps(int32_t nLevel)
{
    // Level 10 ends here too, so a fully upgraded database passes straight through.
    if (nLevel < 0 || nLevel >= kRuntimeUpgradeTopLevel)
        return nLevel;
    for (int32_t nStep = nLevel; nStep < kRuntimeUpgradeTopLevel; ++nStep) {
        const bool bDone = kUpgradeSteps[nStep]();
        // Starting at 3, if step 3 succeeds and step 4 fails, the result is 4, and the next start
        // resumes with step 4.
        if (!bDone && nStep != kUpgradeRecordFilesStep)
            return nStep;
    }
    return kRuntimeUpgradeTopLevel;
}

void CQvSystemApplication::RuntimeDatabaseUpgrade()
{
    try {
        CApiError error;
        ApiDatabase* pDatabase = upgradedb::Connection(error);
        if (pDatabase == nullptr) {
            upgradedb::LogError(error, kUpgradeDriverStep);
            return;
        }
        int32_t nLevel = 0;
        if (!ReadUpgradeLevel(*pDatabase, nLevel))
            return;
        const int32_t nReached = RunRuntimeUpgradeSteps(nLevel);
        // Written only on progress, so an unreadable level (-1) is never overwritten.
        if (nReached > nLevel)
            WriteUpgradeLevel(*pDatabase, nReached);
    } catch (const std::exception& e) {
        // An exception from a step skips the level write above, so steps completed in this run are
        // repeated at the next start.
        CApiError error;
        error.SetError(-1, e.what(), 0x301);
        upgradedb::LogError(error, kUpgradeDriverStep);
    } catch (...) {
        CApiError error;
        error.SetError(-1, "unknown exception", 0x301);
        upgradedb::LogError(error, kUpgradeDriverStep);
    }
}
