// The configuration store and table qv_config: loading the rows and saving
// the database dump path.
#include "qvsystem/config/qvconfig.h"

#include <memory>
#include <mutex>

#include "ombrixapi/apidatabase.h"
#include "ombrixapi/apierror.h"
#include "ombrixapi/dbmanager.h"
#include "ombrixapi/sysdbaccess.h"
#include "platform/platformfs.h"
#include "qvlocale/keyerror.h"
#include "util/configids.h"

namespace {

// ReadConfigRows reads the columns by position: 0 is the id, 1 the value.
const char kSelectConfigSQL[] = "SELECT cfg_id, cfg_value FROM qv_config";
const char kSaveDumpPathSQL[] =
    "UPDATE qv_config SET cfg_value = :cfg_value WHERE cfg_id = :cfg_id;";

} // namespace

// Appends to rows without clearing it and leaves the stored settings alone, so the query runs
// without m_Lock.
bool CQvConfig::ReadConfigRows(std::vector<std::pair<int, std::string>>& rows, CApiError& error)
{
    DBManager::ProcessManagerUser user;
    ApiDatabase* pDatabase = sysdb::Connection(user.Get(), error);
    if (pDatabase == nullptr)
        return false;
    std::unique_ptr<ApiResultSet> result(pDatabase->ExecuteQuery(kSelectConfigSQL));
    if (!result) {
        sysdb::SetDatabaseError(error, *pDatabase);
        return false;
    }
    while (result->Next() == 0) {
        int nId = 0;
        std::string sValue;
        result->getInt(0, nId);
        result->getString(1, sValue);
        rows.emplace_back(nId, std::move(sValue));
    }
    return true;
}

// The rows are read completely before the first value is stored, so a failed query leaves the
// current settings as they were. m_ReloadLock covers the whole reload and keeps two reloads from
// mixing; m_Lock is held just for the merge.
bool CQvConfig::LoadFromDatabase(CApiError& error, bool bKeepOverridden)
{
    std::lock_guard<std::mutex> reload(m_ReloadLock);
    std::vector<std::pair<int, std::string>> rows;
    if (!ReadConfigRows(rows, error))
        return false;
    {
        std::unique_lock lock(m_Lock);
        for (auto& [nId, sValue] : rows) {
            // An overridden id keeps the value it has now; with bKeepOverridden false the
            // database's value replaces it.
            if (bKeepOverridden && m_OverrideIds.count(nId) != 0)
                continue;
            // An empty path must stay empty: setDBDumpPath takes that to mean no path was chosen
            // yet.
            if (nId == configid::kDbDumpPath && !sValue.empty())
                platformfs::AddLastSlash(sValue);
            m_Values[nId] = std::move(sValue);
        }
    }
    // Runs after the block above has released m_Lock, but still under m_ReloadLock.
    ApplyRuntimeSettingsUnlocked();
    return true;
}

bool CQvConfig::SaveDBDumpPath(CApiError& error)
{
    const std::string sPath = GetDBDumpPath();
    ApiPreparedStatement statement;
    statement.m_sSQL = kSaveDumpPathSQL;
    statement.SetString(":cfg_value", sPath);
    statement.SetLong(":cfg_id", configid::kDbDumpPath);

    DBManager::ProcessManagerUser user;
    ApiDatabase* pDatabase = sysdb::Connection(user.Get(), error);
    if (pDatabase != nullptr) {
        if (statement.ExecuteSQL(pDatabase) == 0)
            return true;
        sysdb::SetDatabaseError(error, *pDatabase);
    }
    // Reached by both failures, so the step's name follows the cause already in the error.
    error.AddErrorText("setDBDumpPath");
    return false;
}

// A path already known wins and is not saved again; then comes the configured path, then the
// backup root. With the root "/backup" the stored text is "/backup/" plus "dump".
bool CQvConfig::setDBDumpPath(const std::string& sBackupRoot, const char* pszConfiguredPath,
                              CApiError& error)
{
    if (!GetDBDumpPath().empty())
        return true;
    if (pszConfiguredPath != nullptr && *pszConfiguredPath != '\0') {
        StoreDBDumpPath(pszConfiguredPath);
    } else if (!sBackupRoot.empty()) {
        std::string sRoot = sBackupRoot;
        platformfs::AddLastSlash(sRoot);
        StoreDBDumpPath(sRoot + "dump");
    } else {
        // "/dump/" at the top of the file system would be no choice of the
        // installation's.
        SetKeyError(error, 0x301, "QVERR_DB_DUMP_PATH_UNKNOWN");
        return false;
    }
    return SaveDBDumpPath(error);
}
