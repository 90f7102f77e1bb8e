// The server's group services (group/groupservices.h): the audit manager's
// changes and the version table.  Installed by InstallServerHooks.
#pragma once

#include "group/groupservices.h"

class CServerGroupServices : public IGroupServices {
public:
    bool AuditedInsert(CApiError& error, const std::string& sUser, const ApiPreparedStatement& values, int nTable,
                       const std::vector<std::pair<std::string, std::string>>& columns,
                       const std::vector<std::string>& entries, ApiDatabase* pDatabase) override;
    bool AuditedUpdate(CApiError& error, const std::string& sUser, const ApiPreparedStatement& condition, int nTable,
                       const std::vector<std::pair<std::string, std::string>>& assignments,
                       ApiDatabase* pDatabase) override;
    bool AuditedDelete(CApiError& error, const std::string& sUser, const ApiPreparedStatement& condition, int nTable,
                       const std::vector<std::string>& entries, ApiDatabase* pDatabase) override;
    std::string VersionText(int32_t nProduct) override;
};

extern CServerGroupServices g_ServerGroupServices;
