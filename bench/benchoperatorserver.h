// The real server program on an installation of the bench's own, with one
// operator logged in over its operator port: what the benchmarks that time
// operator requests end to end share.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "common/operatorconsole.h"
#include "common/serverinstall.h"
#include "common/serverrun.h"

class CBenchOperatorServer {
public:
    // The installation lives in sDir (made when missing).
    explicit CBenchOperatorServer(const std::string& sDir);
    // Stops the server (SIGTERM to its process group) and waits for it.
    ~CBenchOperatorServer();
    CBenchOperatorServer(const CBenchOperatorServer&) = delete;
    CBenchOperatorServer& operator=(const CBenchOperatorServer&) = delete;

    // Prepares the installation (its ports, the operator test host's roles,
    // sExtraConfig's configuration lines added), starts the server and logs
    // sUser ("root", "dataop", "acctmgr", "viewer") in through the test
    // host's PAM and host files; extraEnvironment: more variables of the
    // server's ("NAME=value").  False with the reason on standard error.
    bool Start(const std::string& sUser, const std::string& sExtraConfig = "",
               const std::vector<std::string>& extraEnvironment = {});

    CServerDatabase& Database() { return m_Install.Database(); }
    COperatorConsole& Console() { return *m_pConsole; }
    // The billing port of the installation (0 before Start).
    int BillingPort() const { return m_nBillingPort; }
    // The first storage location's path without a trailing slash; empty
    // when the installation has none.
    std::string StoragePath();

private:
    std::string m_sDir;
    CServerInstall m_Install;
    std::unique_ptr<CServerRun> m_pRun;
    std::unique_ptr<COperatorConsole> m_pConsole;
    int m_nBillingPort = 0;
};
