// One qv_config value written for an operator as an audited change.
#include "qvsystem/operator/configsetting.h"

#include <memory>

#include "ombrixapi/apidatabase.h"
#include "ombrixapi/apierror.h"
#include "ombrixapi/sysdbaccess.h"
#include "qvsystem/database/auditmanager.h"

namespace configsetting {

bool WriteConfigValue(const std::string& sUser, int nId, const std::string& sName, const std::string& sValue,
                      CApiError& error)
{
    ApiPreparedStatement look;
    look.m_sSQL = "SELECT 1 FROM qv_config WHERE cfg_id = :CfgID";
    look.SetLong(":CfgID", nId);
    std::unique_ptr<ApiResultSet> rows = sysdb::Query(look, error);
    if (!rows)
        return false;
    const bool bHasRow = rows->Next() == 0;
    rows.reset();
    ApiPreparedStatement statement;
    statement.SetLong(":CfgID", nId);
    statement.SetString(":CfgValue", sValue);
    if (!bHasRow) {
        statement.SetString(":CfgName", sName);
        return g_sAuditManager.AuditedInsert(error, sUser, statement, CAuditManager::kQvConfig,
                                             {{"cfg_id", ":CfgID"}, {"cfg_name", ":CfgName"}, {"cfg_value", ":CfgValue"}},
                                             {"cfg_id", "cfg_name", "cfg_value"});
    }
    statement.m_sSQL = "cfg_id = :CfgID";
    return g_sAuditManager.AuditedUpdate(error, sUser, statement, CAuditManager::kQvConfig,
                                         {{"cfg_value", ":CfgValue"}}, {"cfg_id", "cfg_name", "cfg_value"});
}

} // namespace configsetting
