// scripts/run.sh on a machine that lacks packages installs them before
// anything else (its build, its cluster).  Started as by hand, without
// port options: the ports it
// chooses at the first start are the ones of every later start (a port
// option still takes the place of its own), and the first start, whose
// cluster loads the database from sql/, shows none of PostgreSQL's notices.
// With --db-listen its cluster takes TCP connections over TLS alone, with
// a certificate the run's keys hold, against which libpq's verify-full
// accepts the server; a node whose --db host that certificate does not
// name does not start.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <chrono>
#include <fstream>
#include <regex>
#include <string>
#include <vector>

#include "common/backupclient/scriptserver.h"
#include "common/buildpaths.h"
#include "common/loopback.h"
#include "common/programrun.h"
#include "common/runprogram.h"
#include "common/tempdir.h"

namespace runscriptstart_pg {
namespace {

using backupclient::CScriptServer;

// The client, operator and billing ports of a start line ("" when it is
// not one that names them).
std::string PortsOf(const std::string& sAcceptsLine)
{
    std::smatch ports;
    if (!std::regex_search(sAcceptsLine, ports,
                           std::regex("^qvsystem_dc accepts: client port ([0-9]+), operator port ([0-9]+), "
                                      "billing port ([0-9]+)")))
        return std::string();
    return ports[1].str() + " " + ports[2].str() + " " + ports[3].str();
}

class RunScriptStart : public ::testing::Test, protected CTestDir {
protected:
    RunScriptStart() : CTestDir("qvrunstart_") {}
    void SetUp() override
    {
        ASSERT_TRUE(IsCreated());
        if (backupclient::PostgresServerBin().empty())
            GTEST_SKIP() << "no PostgreSQL server binaries for scripts/run.sh";
    }
    backupclient::SScriptRun Run() const
    {
        backupclient::SScriptRun run{Path("run"), Path("run.err"), 2, std::chrono::seconds(300)};
        run.bScriptPorts = true;
        return run;
    }
};

TEST_F(RunScriptStart, PortsLeftOutAreKeptForTheNextStartsAndTheFirstStartShowsNoNotice)
{
    // A template folder of its own: the first start makes the cluster and
    // loads sql/ (the files' "IF NOT EXISTS" steps), as a fresh checkout's.
    backupclient::SScriptRun run = Run();
    run.sPgTemplates = Path("templates");
    CScriptServer server(run, backupclient::SScriptClient{531, 631, "START-CLIENT", "STARTACC"});
    std::string sWhy;
    ASSERT_TRUE(server.Start(sWhy)) << sWhy;
    const std::string sFirst = PortsOf(server.AcceptsLine());
    ASSERT_NE(sFirst, "") << server.AcceptsLine();
    const std::string sShown = server.StartOutput() + ReadFile(run.sErrorFile);
    EXPECT_EQ(sShown.find("NOTICE"), std::string::npos) << sShown;
    EXPECT_EQ(sShown.find("skipping"), std::string::npos) << sShown;
    server.BeginStop();
    ASSERT_TRUE(server.WaitStopped(sWhy)) << sWhy;

    ASSERT_TRUE(server.Start(sWhy)) << sWhy;
    EXPECT_EQ(PortsOf(server.AcceptsLine()), sFirst);
    server.BeginStop();
    ASSERT_TRUE(server.WaitStopped(sWhy)) << sWhy;

    // An operator port given: that one, the others still the kept ones.
    const int nOperator = ClosedPort();
    CScriptServer given([&] {
        backupclient::SScriptRun withPort = run;
        withPort.nOperatorPort = nOperator;
        return withPort;
    }(), server.Client());
    ASSERT_TRUE(given.Start(sWhy)) << sWhy;
    const std::string sClient = sFirst.substr(0, sFirst.find(' '));
    const std::string sBilling = sFirst.substr(sFirst.rfind(' ') + 1);
    EXPECT_EQ(PortsOf(given.AcceptsLine()), sClient + " " + std::to_string(nOperator) + " " + sBilling);
    given.BeginStop();
    EXPECT_TRUE(given.WaitStopped(sWhy)) << sWhy;
}

// A program of the stand-in machine: a shell script in sDir.
void WriteProgram(const std::string& sDir, const std::string& sName, const std::string& sBody)
{
    const std::string sPath = sDir + "/" + sName;
    std::ofstream(sPath, std::ios::trunc) << "#!/bin/sh\n" << sBody;
    chmod(sPath.c_str(), 0755);
}

TEST_F(RunScriptStart, OnAMachineWithoutThePackagesTheyAreInstalledBeforeTheBuild)
{
    // A machine on which dpkg knows no package: the package tool records
    // what it is asked; the build's configure then stops the run.  The
    // steps that would write the system's service policy only say so.
    const std::string sBin = Path("bin"), sCalls = Path("calls");
    ASSERT_TRUE(std::filesystem::create_directories(sBin));
    WriteProgram(sBin, "dpkg-query", "exit 1\n");
    WriteProgram(sBin, "apt-get", "echo \"apt-get $*\" >>'" + sCalls + "'\n");
    WriteProgram(sBin, "sudo", "exec \"$@\"\n");
    WriteProgram(sBin, "tee", "case \"$*\" in *policy-rc.d*) cat >/dev/null; exit 0 ;; esac\nexec /usr/bin/tee \"$@\"\n");
    WriteProgram(sBin, "chmod", "case \"$*\" in *policy-rc.d*) exit 0 ;; esac\nexec /bin/chmod \"$@\"\n");
    WriteProgram(sBin, "cmake", "echo \"cmake $*\" >>'" + sCalls + "'\nexit 1\n");
    const CProgramRun run = RunProgramCaptured(
        {"/bin/bash", std::string(buildpaths::SourceDir()) + "/scripts/run.sh"}, "",
        {"PATH=" + sBin + ":/usr/sbin:/usr/bin:/sbin:/bin", "QV_RUN_DIR=" + Path("run"),
         "QV_RUN_BUILD_DIR=" + Path("build")},
        Dir(), std::chrono::seconds(60));
    EXPECT_NE(run.nStatus, 0) << run.sOut << run.sErr;
    const std::string sDone = ReadFile(sCalls);
    const size_t nInstall = sDone.find("apt-get install ");
    ASSERT_NE(nInstall, std::string::npos) << sDone << run.sOut << run.sErr;
    const std::string sInstall = sDone.substr(nInstall, sDone.find('\n', nInstall) - nInstall);
    for (const char* pszPackage : {" libcrypto++-dev", " postgresql-15 ", " openssl "})
        EXPECT_NE(sInstall.find(pszPackage), std::string::npos) << pszPackage << " in " << sInstall;
    EXPECT_LT(nInstall, sDone.find("cmake ")) << sDone;
}

// psql over TCP at 127.0.0.1:sPort as the role postgres with the run's
// password and the libpq settings given ("sslmode=..."); its output and
// messages together.
bool PsqlOverTcp(const std::string& sPort, const std::string& sPassword, const std::string& sSettings,
                 std::string& sOut)
{
    return RunProgram({"/usr/bin/env", "-u", "PGPASSFILE", "-u", "PGSSLMODE", "-u", "PGSSLROOTCERT",
                       "PGPASSWORD=" + sPassword, "/bin/sh", "-c", "exec \"$0\" \"$@\" 2>&1", PsqlProgram(), "-X",
                       "-At", "-w",
                       "host=127.0.0.1 port=" + sPort + " user=postgres dbname=qvsystem connect_timeout=10 " +
                           sSettings,
                       "-c", "SELECT ssl FROM pg_stat_ssl WHERE pid = pg_backend_pid()"},
                      "", sOut);
}

TEST_F(RunScriptStart, OverTcpTheDatabaseTakesTlsAloneAndVerifyFullAcceptsItAgainstTheRunsCertificate)
{
    backupclient::SScriptRun run = Run();
    const std::string sPort = std::to_string(ClosedPort());
    run.sDbListen = "127.0.0.1:" + sPort;
    CScriptServer server(run, backupclient::SScriptClient{532, 632, "TLS-CLIENT", "TLSACC"});
    std::string sWhy;
    ASSERT_TRUE(server.Start(sWhy)) << sWhy;
    std::string sPassword;
    std::getline(std::ifstream(run.sRunDir + "/keys/database-password"), sPassword);
    ASSERT_FALSE(sPassword.empty());
    const std::string sCertificate = run.sRunDir + "/keys/" + backupclient::kDatabaseCertificateFile;

    struct SCase {
        const char* pszSettings;
        bool bAccepted;
        const char* pszShown;   // in the output
    };
    const std::vector<SCase> cases = {
        {"sslmode=disable", false, "no encryption"},
        {"sslmode=verify-full sslrootcert=", true, "t"},
        {"sslmode=verify-ca sslrootcert=", true, "t"},
    };
    for (const SCase& c : cases) {
        std::string sSettings = c.pszSettings;
        if (sSettings.back() == '=')
            sSettings += sCertificate;
        std::string sOut;
        EXPECT_EQ(PsqlOverTcp(sPort, sPassword, sSettings, sOut), c.bAccepted) << sSettings << ": " << sOut;
        EXPECT_NE(sOut.find(c.pszShown), std::string::npos) << sSettings << ": " << sOut;
    }
    server.BeginStop();
    EXPECT_TRUE(server.WaitStopped(sWhy)) << sWhy;
}

TEST_F(RunScriptStart, ANodeRefusesToUseADatabaseWhoseCertificateDoesNotNameItsHost)
{
    // The shared keys of a cluster whose database certificate names
    // another host than the one --db gives.
    const std::string sKeys = Path("cluster-keys");
    ASSERT_TRUE(std::filesystem::create_directories(sKeys));
    std::string sOut;
    ASSERT_TRUE(RunProgram({"openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1",
                            "-nodes", "-days", "2", "-subj", "/CN=other", "-addext", "subjectAltName=DNS:db.other",
                            "-keyout", sKeys + "/database.key", "-out",
                            sKeys + "/" + backupclient::kDatabaseCertificateFile},
                           "", sOut));
    std::ofstream(sKeys + "/database-password") << "abcdefghijklmnopqrstuvwx\n";
    backupclient::SScriptRun run = Run();
    std::filesystem::create_directories(run.sRunDir + "/backup/cluster");
    std::ofstream(run.sRunDir + "/backup/cluster/config") << "127.0.0.1 " << ClosedPort() << "\n";
    run.nClusterId = 1;
    run.sClusterKeys = sKeys;
    run.sDb = "127.0.0.1:" + std::to_string(ClosedPort());
    // A node that starts waits for its database: a minute is plenty for a
    // refusal before the build.
    run.startDeadline = std::chrono::seconds(60);
    CScriptServer server(run, backupclient::SScriptClient{533, 633, "NAME-CLIENT", "NAMEACC"});
    std::string sWhy;
    EXPECT_FALSE(server.Start(sWhy));
    EXPECT_NE(sWhy.find("does not name 127.0.0.1, which --db connects to"), std::string::npos) << sWhy;
    EXPECT_EQ(server.ServerProcesses(), 0u);
}

} // namespace
} // namespace runscriptstart_pg
