#include "qvsystem/operator/configsetting.h"

#include <memory>

#include "ombrixapi/apidatabase.h"
#include "ombrixapi/apierror.h"
#include "ombrixapi/sysdbaccess.h"
#include "qvsystem/database/auditmanager.h"

namespace operconfig {

namespace {

bool HasSettingRow(ApiDatabase& database, int nId, bool& bHas, CApiError& error)
{
    ApiPreparedStatement query;
    query.m_sSQL = "SELECT 1 FROM qv_config WHERE cfg_id = :CfgID";
    query.SetLong(":CfgID", nId);
    std::unique_ptr<ApiResultSet> rows(query.ExecuteQuery(&database));
    if (!rows) {
        sysdb::SetDatabaseError(error, database);
        return false;
    }
    bHas = rows->Next() == 0;
    return true;
}

} // namespace

bool WriteSetting(ApiDatabase& database, const std::string& sUser, int nId, const std::string& sValue,
                  CApiError& error, const std::string& sName)
{
    bool bHasRow = false;
    if (!HasSettingRow(database, nId, bHasRow, error))
        return false;
    ApiPreparedStatement statement;
    statement.SetLong(":CfgID", nId);
    statement.SetString(":CfgValue", sValue);
    if (!bHasRow) {
        if (sName.empty())
            return g_sAuditManager.AuditedInsert(error, sUser, statement, CAuditManager::kQvConfig,
                                                 {{"cfg_id", ":CfgID"}, {"cfg_value", ":CfgValue"}},
                                                 {"cfg_id", "cfg_name", "cfg_value"});
        statement.SetString(":CfgName", sName);
        return g_sAuditManager.AuditedInsert(
            error, sUser, statement, CAuditManager::kQvConfig,
            {{"cfg_id", ":CfgID"}, {"cfg_name", ":CfgName"}, {"cfg_value", ":CfgValue"}},
            {"cfg_id", "cfg_name", "cfg_value"});
    }
    statement.m_sSQL = "cfg_id = :CfgID";
    return g_sAuditManager.AuditedUpdate(error, sUser, statement, CAuditManager::kQvConfig,
                                         {{"cfg_value", ":CfgValue"}}, {"cfg_id", "cfg_name", "cfg_value"});
}

} // namespace operconfig
