#include "benchoperatorserver.h"

#include <signal.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <system_error>

#include "common/buildpaths.h"
#include "common/filetree.h"
#include "common/loopback.h"
#include "common/operatorservertest.h"
#include "common/waituntil.h"

CBenchOperatorServer::CBenchOperatorServer(const std::string& sDir) : m_sDir(sDir), m_Install(sDir)
{
    std::error_code ec;
    std::filesystem::create_directories(m_sDir, ec);
}

CBenchOperatorServer::~CBenchOperatorServer()
{
    m_pConsole.reset();
    if (m_pRun && m_pRun->Pid() > 0) {
        kill(-m_pRun->Pid(), SIGTERM);
        std::string sOut;
        int nStatus = 0;
        m_pRun->Finish(sOut, nStatus);
    }
}

bool CBenchOperatorServer::Start(const std::string& sUser, const std::string& sExtraConfig,
                                 const std::vector<std::string>& extraEnvironment)
{
    if (const char* pszMissing = OperatorTestWrappersMissing()) {
        std::fprintf(stderr, "cannot log in an operator: %s\n", pszMissing);
        return false;
    }
    WriteOperatorTestHost(m_sDir);
    const int nPort = ClosedPort();
    m_nBillingPort = ClosedPort();
    if (!m_Install.Prepare(buildpaths::PgSQLPluginDir(), buildpaths::SqlDir(),
                           "Qv-Client Port : " + std::to_string(ClosedPort()) + "\nQv-Operator Port : " +
                               std::to_string(nPort) + "\nQv-System Billing Port : " + std::to_string(m_nBillingPort) +
                               "\n" + sExtraConfig) ||
        !m_Install.Database().Exec(OperatorTestRoleRows())) {
        std::fprintf(stderr, "cannot prepare the installation\n");
        return false;
    }
    m_pRun = std::make_unique<CServerRun>(buildpaths::ServerProgram());
    std::vector<std::string> environment = OperatorTestEnvironment(m_sDir);
    environment.insert(environment.end(), extraEnvironment.begin(), extraEnvironment.end());
    m_pRun->SetEnvironment(environment);
    const std::string sErrors = m_sDir + "/server.err";
    if (!m_pRun->Start({"--no-daemon", "--config", m_Install.ConfigPath()}, m_sDir.c_str(), sErrors)) {
        std::fprintf(stderr, "%s did not start\n", buildpaths::ServerProgram());
        return false;
    }
    m_pConsole = std::make_unique<COperatorConsole>();
    CApiError error;
    if (!WaitUntil([&] { return m_pConsole->Connect(nPort, error); }, std::chrono::seconds(120))) {
        std::fprintf(stderr, "the operator port does not accept: %s\n%s\n", error.m_sText.c_str(),
                     ReadFileText(sErrors).c_str());
        return false;
    }
    error = m_pConsole->LoginW(sUser.c_str(), OperatorTestPassword(sUser.c_str()));
    if (error.m_nNumber != 0) {
        std::fprintf(stderr, "LoginW as %s: %s\n", sUser.c_str(), error.m_sText.c_str());
        return false;
    }
    return true;
}

std::string CBenchOperatorServer::StoragePath()
{
    std::string sPath = m_Install.Database().Query("SELECT path FROM storage_locations ORDER BY id LIMIT 1");
    while (!sPath.empty() && (sPath.back() == '\n' || sPath.back() == '/'))
        sPath.pop_back();
    return sPath;
}
