// The server's group services (group/groupservices.h): the audit manager's
// changes and the version table.  Installed by InstallServerHooks.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "group/groupservices.h"

class CServerGroupServices : public IGroupServices {
public:
    bool AuditedInsert(CApiError& error, const std::string& sUser, const ApiPreparedStatement& values, int nTable,
                       const std::vector<std::pair<std::string, std::string>>& columns,
                       const std::vector<std::string>& entries, ApiDatabase* pDatabase) override;
    bool AuditedUpdate(CApiError& error, const std::string& sUser, const ApiPreparedStatement& condition, int nTable,
                       const std::vector<std::pair<std::string, std::string>>& assignments,
                       const std::vector<std::string>& entries, ApiDatabase* pDatabase) override;
    bool AuditedDelete(CApiError& error, const std::string& sUser, const ApiPreparedStatement& condition, int nTable,
                       const std::vector<std::string>& entries, ApiDatabase* pDatabase) override;
    std::string VersionText(int32_t nProduct) override;
    // A CAuditManager::CHeldTransaction.
    std::unique_ptr<IGroupTransaction> OpenTransaction(ApiDatabase& database) override;
};

extern CServerGroupServices g_ServerGroupServices;

// Reads the configuration file's group lines: installs the key of
// encrypted group links ("Group Public Key File", DER SubjectPublicKeyInfo;
// else the public half of the handshake key) and the links' source
// address; answers the address the group listener binds (host byte order,
// 0: every local address).  A line that cannot be used is logged and its
// default taken.
uint32_t ConfigureGroupLinks(const std::vector<unsigned char>& handshakeKey);
