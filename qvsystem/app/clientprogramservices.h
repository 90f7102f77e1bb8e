// The server program's side of what the client identity and settings
// requests need (serv/clnt/programservices.h): the version table g_Version
// and the configuration-update files of g_ClientUpdateManager.
// InstallServerHooks installs g_ServerClientProgramServices.  No state of
// its own; any thread.
#pragma once

#include "serv/clnt/programservices.h"

class CServerClientProgramServices : public IClientProgramServices {
public:
    std::vector<ServerVersionItem> ProductVersions(const std::vector<int32_t>& products) override;
    std::shared_ptr<IConfigUpdateReader> FindConfigUpdate(int64_t nAccountId, int64_t nClientId,
                                                          const unsigned char* pClientDigest) override;
};

extern CServerClientProgramServices g_ServerClientProgramServices;
