// The configuration store and the storage labels: proving that every storage
// location's directory is reachable and is the one the system database means.
#include "qvsystem/config/qvconfig.h"

#include <cstdint>
#include <map>
#include <memory>
#include <string>

#include "extendfs/storagelocation.h"
#include "ombrixapi/apidatabase.h"
#include "ombrixapi/apierror.h"
#include "ombrixapi/dbmanager.h"
#include "ombrixapi/sysdbaccess.h"
#include "platform/platform.h"
#include "platform/platformfs.h"
#include "qvlocale/keyerror.h"
#include "util/configids.h"
#include "util/config/configfile.h"

namespace {

constexpr short kLabelErrorType = 0x301;

const char kSelectLocationsSQL[] = "SELECT id, path FROM storage_locations WHERE ext_group_id != :GrpID";
const char kSelectFlagSQL[] = "SELECT cfg_value FROM qv_config WHERE cfg_id = :id";
// An upsert: a database without the row would otherwise never keep the flag,
// and lost labels would be written again at every start.
const char kSetFlagSQL[] =
    "INSERT INTO qv_config (cfg_id, cfg_value) VALUES (:id, '1') "
    "ON CONFLICT (cfg_id) DO UPDATE SET cfg_value = '1'";
const char kLabelIdKey[] = "Storage ID";
const char kLabelPathKey[] = "Storage Path";
const char kCheckStep[] = "CheckAllStorages";

// Whether the label names the location: "Storage ID" its id, "Storage Path"
// its path exactly.
bool LabelMatches(const CConfigFile& label, int64_t nId, const std::string& sPath)
{
    const char* pszId = label.GetValue(kLabelIdKey);
    const char* pszPath = label.GetValue(kLabelPathKey);
    return pszId != nullptr && label.GetLongValue(kLabelIdKey) == nId && pszPath != nullptr && sPath == pszPath;
}

}  // namespace

std::string CQvConfig::StorageLabelPath(int64_t nId, const std::string& sPath)
{
    return extendfs::CStorageLocation(nId, sPath).GetRootPath() + kStorageLabelFileName;
}

bool CQvConfig::WriteStorageLabel(int64_t nId, const std::string& sPath, CApiError& error)
{
    const std::string sLabelPath = StorageLabelPath(nId, sPath);
    CConfigFile label;
    if (!label.SetLongValue(kLabelIdKey, static_cast<long>(nId)) || !label.SetValue(kLabelPathKey, sPath)) {
        SetKeyError(error, kLabelErrorType, "QVERR_STORAGE_LABEL_NOT_WRITABLE", sPath.c_str(), nId);
        error.AddErrorText(sLabelPath.c_str());
        return false;
    }
    const std::string sText = label.FormatText();
    CConfigFile readBack;
    readBack.ParseText(sText.data(), sText.size());
    if (!LabelMatches(readBack, nId, sPath)) {
        SetKeyError(error, kLabelErrorType, "QVERR_STORAGE_LABEL_NOT_WRITABLE", sPath.c_str(), nId);
        error.AddErrorText(sLabelPath.c_str());
        return false;
    }
    return label.SaveFile(sLabelPath.c_str(), error);
}

bool CQvConfig::CheckAllStorages(CApiError& error)
{
    DBManager::ProcessManagerUser user;
    ApiDatabase* pDatabase = sysdb::Connection(user.Get(), error);
    if (pDatabase == nullptr)
        return false;

    // 1. The locations the check covers, in id order.
    std::map<int64_t, std::string> locations;
    {
        ApiPreparedStatement statement;
        statement.m_sSQL = kSelectLocationsSQL;
        statement.SetLong(":GrpID", extendfs::CStorageLocation::kDeletedGroup);
        std::unique_ptr<ApiResultSet> rows(statement.ExecuteQuery(pDatabase));
        if (!rows) {
            sysdb::SetDatabaseError(error, *pDatabase);
            return false;
        }
        while (rows->Next() == 0) {
            long nId = 0;
            std::string sPath;
            rows->getLong(0, nId);
            rows->getString(1, sPath);
            locations[nId] = std::move(sPath);
        }
    }

    // 2. Every directory must be reachable before any label is looked at.
    for (const auto& [nId, sPath] : locations) {
        CDirectoryReader directory;
        if (!directory.Open(sPath.c_str())) {
            error.SetSystemError();
            error.AddErrorText(sPath.c_str());
            return false;
        }
        directory.Close();
    }
    if (locations.empty())
        return true;

    // 4. Existing labels must name their location.
    bool bMissing = false;
    for (const auto& [nId, sPath] : locations) {
        const std::string sLabelPath = StorageLabelPath(nId, sPath);
        const int nExists = PlatformFileExist(sLabelPath.c_str(), error);
        if (nExists == 2)
            return false;
        if (nExists == 0) {
            bMissing = true;
            continue;
        }
        // A directory in the label's place is no label of this location;
        // the file load would refuse it with the system's error instead.
        platformfs::_tag_stat_struct st;
        const bool bDirectory = platformfs::FileStat(sLabelPath.c_str(), st, error) && st.kind == 1;
        CConfigFile label;
        if (!bDirectory && !label.LoadFile(sLabelPath.c_str(), error))
            return false;
        if (bDirectory || !LabelMatches(label, nId, sPath)) {
            SetKeyError(error, kLabelErrorType, "QVERR_INVALID_STORAGE_LABEL");
            error.AddErrorText(sLabelPath.c_str());
            return false;
        }
    }
    error.Clear();
    if (!bMissing)
        return true;

    // 6. Missing labels are written only until the flag says they were.
    int nWritten = 0;
    {
        ApiPreparedStatement statement;
        statement.m_sSQL = kSelectFlagSQL;
        statement.SetLong(":id", configid::kStorageLabelsWritten);
        std::unique_ptr<ApiResultSet> rows(statement.ExecuteQuery(pDatabase));
        if (!rows) {
            sysdb::SetDatabaseError(error, *pDatabase);
            error.AddErrorText(kCheckStep);
            return false;
        }
        if (rows->Next() == 0)
            rows->getInt(0, nWritten);
    }
    if (nWritten != 0) {
        SetKeyError(error, kLabelErrorType, "QVERR_MISSING_STORAGE_LABEL");
        return false;
    }

    // 8. The first time: write the labels that are missing, never rewrite one.
    for (const auto& [nId, sPath] : locations) {
        const std::string sLabelPath = StorageLabelPath(nId, sPath);
        const int nExists = PlatformFileExist(sLabelPath.c_str(), error);
        if (nExists == 2)
            return false;
        if (nExists == 0 && !WriteStorageLabel(nId, sPath, error))
            return false;
    }
    error.Clear();

    // 9. From now on a missing label stops the server.
    ApiPreparedStatement statement;
    statement.m_sSQL = kSetFlagSQL;
    statement.SetLong(":id", configid::kStorageLabelsWritten);
    if (!sysdb::Execute(*pDatabase, statement, error)) {
        error.AddErrorText(kCheckStep);
        return false;
    }
    return true;
}
