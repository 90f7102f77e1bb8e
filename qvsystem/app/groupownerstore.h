// The program's side of the group pushes of customers and clients
// (group/groupownersync.h): the audit manager's audited changes, the owner
// defaults and the client's tools, each on the push's connection.
#pragma once

#include "group/groupownersync.h"

class CServerGroupOwnerStore : public IGroupOwnerStore {
public:
    bool AuditedInsert(CApiError& error, const std::string& sUser, const ApiPreparedStatement& values, int nTable,
                       const std::vector<std::pair<std::string, std::string>>& columns,
                       const std::vector<std::string>& entries, ApiDatabase& database) override;
    bool AuditedUpdate(CApiError& error, const std::string& sUser, const ApiPreparedStatement& condition, int nTable,
                       const std::vector<std::pair<std::string, std::string>>& assignments,
                       const std::vector<std::string>& entries, ApiDatabase& database) override;
    bool AddCustomerDefaults(int64_t nAccountId, CApiError& error, ApiDatabase& database) override;
    bool AddClientDefaults(int64_t nAccountId, int64_t nBoxId, CApiError& error, ApiDatabase& database) override;
    bool UpdateClientTools(const std::string& sUser, int64_t nBoxId, const char* pTools, CApiError& error,
                           ApiDatabase& database) override;
};

extern CServerGroupOwnerStore g_ServerGroupOwnerStore;
