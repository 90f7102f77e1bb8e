// qvcmdd with the real server qvsystem_dc, both as processes: the server
// holds the command service's public key and port, and on its stop sends
// the host command, which qvcmdd runs as the root-owned host command
// program with "stop" and the host name; a command qvcmdd refuses is an
// event of the server.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>

#include "cmddrun.h"
#include "common/backupclient/scriptserver.h"
#include "common/buildpaths.h"
#include "common/filetree.h"
#include "common/loopback.h"
#include "common/opensslcli.h"
#include "common/serverinstall.h"
#include "common/serverrun.h"
#include "common/tempdir.h"
#include "common/testrsakey.h"
#include "common/waituntil.h"

namespace qvcmdd_server_test {

using namespace std::chrono_literals;
using backupclient::CScriptServer;
using backupclient::PostgresServerBin;
using backupclient::SScriptClient;
using backupclient::SScriptRun;

class QvcmddWithServer : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_FALSE(m_Dir.Dir().empty());
        ASSERT_TRUE(RunOpenssl({"pkey", "-in", TestRsaKey().m_sPemPath, "-pubout", "-outform", "DER", "-out",
                                m_Dir.Path("cmdd_public.der")}));
        // The host command program: root's, changed by root only; it
        // records its arguments.
        const std::string sScript = m_Dir.Path("hostctl.sh");
        std::ofstream(sScript) << "#!/bin/sh\necho \"$@\" >> " << RecordPath() << "\n";
        chmod(sScript.c_str(), 0755);
        m_nCommandPort = ClosedPort();
    }

    std::string RecordPath() const { return m_Dir.Path("host-command.txt"); }

    // One server run, stopped by SIGTERM to its process group once it
    // accepts clients, beside a qvcmdd of the configuration sCmddExtra.
    // False when either did not start.
    bool RunServerAndStopIt(const std::string& sServerDir, const std::string& sCmddExtra, CServerInstall& install)
    {
        CCmddInstall cmdd(m_Dir.Dir());
        cmdd.WriteConfig(m_nCommandPort, "Host Command Program : " + m_Dir.Path("hostctl.sh") + "\n" + sCmddExtra);
        CServerRun service("/usr/bin/env");
        EXPECT_TRUE(cmdd.Start(service, {"--no-daemon", "--config", cmdd.ConfigPath()}));
        if (!WaitUntil([this] { return AcceptsConnections(m_nCommandPort); }, 20s)) {
            ADD_FAILURE() << "qvcmdd does not listen\n" << cmdd.ReadErrors();
            return false;
        }

        const int nClientPort = ClosedPort();
        if (!install.Prepare(buildpaths::PgSQLPluginDir(), buildpaths::SqlDir(),
                             "Qv-Client Port : " + std::to_string(nClientPort) +
                                 "\nQv-Operator Port : " + std::to_string(ClosedPort()) +
                                 "\nQv-System Billing Port : " + std::to_string(ClosedPort()) +
                                 "\nCommand Service Key File : " + m_Dir.Path("cmdd_public.der") +
                                 "\nCommand Service Port : " + std::to_string(m_nCommandPort) + "\n")) {
            ADD_FAILURE() << "the server's installation was not made";
            return false;
        }
        CServerRun server(buildpaths::ServerProgram());
        const std::string sServerErrors = sServerDir + "/server.err";
        EXPECT_TRUE(server.Start({"--no-daemon", "--config", install.ConfigPath()}, sServerDir.c_str(), sServerErrors));
        if (!WaitUntil([&] { return AcceptsConnections(nClientPort); }, std::chrono::seconds(kServerRunDeadline))) {
            ADD_FAILURE() << "the server does not accept clients\n" << ReadFileText(sServerErrors);
            return false;
        }
        kill(-server.Pid(), SIGTERM);
        int nStatus = 0;
        EXPECT_TRUE(server.WaitForEnd(nStatus, std::chrono::steady_clock::now() + kServerRunDeadline));
        // The worker outlives the supervisor for the moment its stop takes.
        EXPECT_TRUE(WaitUntil([&] { return LiveGroupMembers(server.Pid()).empty(); }, kServerRunDeadline))
            << ReadFileText(sServerErrors);
        m_sLogs = cmdd.ReadErrors() + "\n---- server:\n" + ReadFileText(sServerErrors);
        return true;
    }

    CTestDir m_Dir{"qvcmdd_server_"};
    int m_nCommandPort = 0;
    std::string m_sLogs;  // the standard errors of qvcmdd and of the server
};

TEST_F(QvcmddWithServer, TheServersStopRunsTheHostCommandProgramWithStopAndTheHostName)
{
    if (const char* pszReason = CServerDatabase::SkipReason())
        GTEST_SKIP() << pszReason;
    char szHost[256] = {};
    ASSERT_EQ(gethostname(szHost, sizeof(szHost) - 1), 0);

    CTestDir serverDir("qvcmdd_server_run_");
    CServerInstall install(serverDir.Dir());
    ASSERT_TRUE(RunServerAndStopIt(serverDir.Dir(), "", install));
    const std::string sExpected = std::string("stop ") + szHost + "\n";
    EXPECT_TRUE(WaitUntil([&] { return ReadFileText(RecordPath()) == sExpected; }))
        << ReadFileText(RecordPath()) << m_sLogs;
    EXPECT_EQ(install.Database().Query("SELECT count(*) FROM event_log WHERE ev_text LIKE '%Invalid command%'"),
              "0\n");
}

TEST_F(QvcmddWithServer, ACommandTheServiceRefusesIsAnEventOfTheServer)
{
    if (const char* pszReason = CServerDatabase::SkipReason())
        GTEST_SKIP() << pszReason;
    CTestDir serverDir("qvcmdd_server_run_");
    CServerInstall install(serverDir.Dir());
    ASSERT_TRUE(RunServerAndStopIt(serverDir.Dir(), "Allowed Commands : 22\n", install));
    EXPECT_EQ(install.Database().Query("SELECT type, ev_text FROM event_log WHERE ev_text LIKE '%Invalid command%'"),
              "2|Invalid command - '2'.\n")
        << install.Database().Query("SELECT type, error, ev_text, ex_text FROM event_log") << m_sLogs;
    std::ifstream record(RecordPath());
    EXPECT_FALSE(record.good()) << "the host command program ran";
}

// scripts/run.sh --command-service runs qvcmdd beside the server with a
// key pair of its own and the lines of qvcmdd.local.cfg; Ctrl-C stops the
// server first, whose stop reaches the command service.
TEST_F(QvcmddWithServer, TheRunScriptStartsTheCommandServiceBesideTheServer)
{
    if (PostgresServerBin().empty())
        GTEST_SKIP() << "no PostgreSQL server programs";
    char szHost[256] = {};
    ASSERT_EQ(gethostname(szHost, sizeof(szHost) - 1), 0);
    CTestDir runDir("qvcmdd_script_");
    // The account postgres reaches the run directory's cluster.
    chmod(runDir.Dir().c_str(), 0711);
    // The script keeps the command service's key it finds: the test key
    // (a new RSA-4096 key per run would take seconds).
    std::filesystem::create_directories(runDir.Path("keys"));
    chmod(runDir.Path("keys").c_str(), 0700);
    CCmddInstall::WriteProtected(runDir.Path("keys/qvcmdd.der"),
                                 std::string(TestRsaKey().m_PrivateKeyDer.begin(), TestRsaKey().m_PrivateKeyDer.end()));
    std::ofstream(runDir.Path("qvcmdd.local.cfg")) << "Host Command Program : " << m_Dir.Path("hostctl.sh") << "\n";
    SScriptRun run{runDir.Dir(), runDir.Path("run.err")};
    run.nCommandPort = m_nCommandPort;
    CScriptServer server(run, SScriptClient{711, 811, "CMDD-CLIENT", "CMDDACC"});
    std::string sWhy;
    ASSERT_TRUE(server.Start(sWhy)) << sWhy;
    EXPECT_TRUE(AcceptsConnections(m_nCommandPort));
    EXPECT_NE(ReadFileText(runDir.Path("qvsys.cfg")).find("Command Service Port : " + std::to_string(m_nCommandPort)),
              std::string::npos);
    server.BeginStop();
    EXPECT_TRUE(server.WaitStopped(sWhy)) << sWhy;
    EXPECT_EQ(ReadFileText(RecordPath()), std::string("stop ") + szHost + "\n") << ReadFileText(runDir.Path("run.err"));
    // The script has stopped the command service too.
    EXPECT_TRUE(WaitUntil([this] { return !AcceptsConnections(m_nCommandPort); }, 20s));
}

} // namespace qvcmdd_server_test
