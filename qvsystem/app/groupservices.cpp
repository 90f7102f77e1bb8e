#include "qvsystem/app/groupservices.h"

#include "qvsystem/app/qvversion.h"
#include "qvsystem/database/auditmanager.h"

CServerGroupServices g_ServerGroupServices;

static_assert(groupaudit::kQvConfig == CAuditManager::kQvConfig);

bool CServerGroupServices::AuditedInsert(CApiError& error, const std::string& sUser,
                                         const ApiPreparedStatement& values, int nTable,
                                         const std::vector<std::pair<std::string, std::string>>& columns,
                                         const std::vector<std::string>& entries, ApiDatabase* pDatabase)
{
    return g_sAuditManager.AuditedInsert(error, sUser, values, nTable, columns, entries, pDatabase);
}

bool CServerGroupServices::AuditedUpdate(CApiError& error, const std::string& sUser,
                                         const ApiPreparedStatement& condition, int nTable,
                                         const std::vector<std::pair<std::string, std::string>>& assignments,
                                         ApiDatabase* pDatabase)
{
    return g_sAuditManager.AuditedUpdate(error, sUser, condition, nTable, assignments, pDatabase);
}

bool CServerGroupServices::AuditedDelete(CApiError& error, const std::string& sUser,
                                         const ApiPreparedStatement& condition, int nTable,
                                         const std::vector<std::string>& entries, ApiDatabase* pDatabase)
{
    return g_sAuditManager.AuditedDelete(error, sUser, condition, nTable, entries, pDatabase);
}

std::string CServerGroupServices::VersionText(int32_t nProduct)
{
    return g_Version.GetMinVersion(nProduct);
}
