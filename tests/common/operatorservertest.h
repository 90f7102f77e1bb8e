// Test support: the real server program (qvsystem_dc) whose operators log
// in through the test's own PAM and host accounts: pam_wrapper with
// pam_matrix over a password file of the test, nss_wrapper over passwd and
// group files of the test, preloaded into the server alone.  The role
// assignments are user_role rows.  Consoles connect over the loopback as an
// operator program does.
//
//   class FooTest : public COperatorServerTest {};
//   TEST_F(FooTest, X) {
//       StartServer();
//       ASSERT_FALSE(HasFatalFailure());
//       COperatorConsole root;
//       ASSERT_TRUE(LogIn(root, "root"));          // the administrator
//       COperatorConsole data;
//       ASSERT_TRUE(LogIn(data, "dataop"));        // DATA_OPERATOR only
//       ... Query("SELECT ...") ...
//   }
//
// Accounts (operatorservertest.cpp): root (the built-in administrator),
// dataop (DATA_OPERATOR), acctmgr (ACCOUNT_MANAGER), viewer (VIEW_LOGS),
// grpuser (ACCOUNT_MANAGER through its primary group), bigmember (EXPORT_CRI
// through a group of 3,000 members), norole, maskonly (only bits never
// granted), highonly (only bits above the low 32), sysacct (uid 500),
// changer (VIEW_LOGS), longpw (a 64-unit password), wide (a password beyond
// ASCII).  Skipped without PostgreSQL or the wrappers (scripts/deps.sh).
#pragma once

#include <chrono>
#include <csignal>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "common/operatorconsole.h"
#include "common/serverinstall.h"
#include "common/serverrun.h"
#include "common/tempdir.h"

// One account of the test host: a password (pam_matrix), a uid and a
// primary group.
struct OperatorTestAccount {
    const char* pszName;
    const char* pszPassword;
    int nUid;
    int nGid;
};
// Every account of the test host.
const std::vector<OperatorTestAccount>& OperatorTestAccounts();
// The account's password; empty for a name the host lacks.
const char* OperatorTestPassword(const char* pszName);
// A wrapper library or PAM module where Debian puts it; empty when absent.
std::string FindWrapperLibrary(const std::string& sName);
// The whole file; empty when it cannot be read.
std::string ReadWholeTestFile(const std::string& sPath);

// The test host for any server program whose operators log in through it
// (COperatorServerTest's; a cluster's nodes, common/servercluster.h).
//
// Why the wrappers cannot be used (a skip's reason); null when they can.
const char* OperatorTestWrappersMissing();
// Writes the test host into the existing directory sDir: the pam_matrix
// password file "passdb", "passwd" and "group" for nss_wrapper, and the
// PAM service directory "pam" (the service over pam_matrix, the library's
// fall-back service refusing everything), and "lsan.supp", the leak
// check's suppression of pam_wrapper's own start-up.
void WriteOperatorTestHost(const std::string& sDir);
// The server's variables over the host of sDir: the wrappers preloaded,
// their files, ASan's check of the preload order off and the leak check's
// suppressions (the caller's ASAN_OPTIONS and LSAN_OPTIONS kept).
std::vector<std::string> OperatorTestEnvironment(const std::string& sDir);
// The accounts' role assignments: one INSERT of user_role rows.
const char* OperatorTestRoleRows();

// Another server of the same test host beside a case's own (a case between
// two servers): an installation, a database and a backup root of its own
// in its directory, its own ports (COperatorServerTest::StartOtherServer).
struct SOtherOperatorServer {
    explicit SOtherOperatorServer(const std::string& sDir);
    std::string sDir;
    CServerInstall Install;
    CServerRun Run;
    int nPort = 0;         // the operator port
    int nClientPort = 0;   // the backup clients' port
    std::string ErrorFile() const { return sDir + "/server.err"; }
};

class COperatorServerTest : public ::testing::Test, protected CTestDir {
protected:
    COperatorServerTest();

    // Skips without the database or the wrappers; writes the host's files.
    void SetUp() override;
    // A failed case shows the end of the server's standard error.
    void TearDown() override;

    // Prepares the installation and starts the server with the accounts'
    // role rows; nDelay: the failed-login delay's first seconds (setting
    // -1004); bAllowPlain: setting 14; sExtraConfig: more ", (id, 'value')"
    // rows of qv_config; extraEnvironment: more variables of the server's.
    // Returns once the operator and the client port accept connections
    // (fatal failure otherwise).
    void StartServer(long nDelay = 0, bool bAllowPlain = false, const std::vector<std::string>& extraEnvironment = {},
                     const std::string& sExtraConfig = "");

    // Stops the server (nSignal, SIGTERM unless given, to its process
    // group, waiting for its end; SIGKILL stands for a crash) and starts it
    // again on the same installation, database and environment; returns
    // once the operator and the client port accept connections (fatal
    // failure otherwise).
    void RestartServer(int nSignal = SIGTERM);

    // Prepares and starts another server on this test host (its directory
    // made if missing) with the accounts' role rows and sConfigLines as
    // more lines of its configuration file; returns once its operator and
    // client ports accept connections (fatal failure otherwise).  It is
    // stopped with the object.
    void StartOtherServer(SOtherOperatorServer& other, const std::string& sConfigLines);
    // Connects to and logs in on another server's operator port, as LogIn.
    bool LogInTo(const SOtherOperatorServer& other, COperatorConsole& console, const char* pszAccount);

    // The variables a server program of this host gets (the wrappers over
    // the test's PAM and host files): StartServer's, and a cluster's nodes'
    // (CServerCluster::Start).
    std::vector<std::string> ServerEnvironment() const { return OperatorTestEnvironment(Dir()); }

    // Connects the console to the server's operator port.
    bool Connect(COperatorConsole& console);
    // Connects and logs in as the account with its password; false (and a
    // test failure) when either fails.
    bool LogIn(COperatorConsole& console, const char* pszAccount);

    // Rows of a query on the server's database, "a|b" a line.
    std::string Query(const std::string& sSQL);
    // The same without the last line break: "a|b\nc|d", one value as it is.
    std::string QueryText(const std::string& sSQL);
    // The event_log rows of the key: "user|ex_text" a line.
    std::string EventsOf(const char* pszKey);
    // Whether the event rows of the key become sRows within the deadline.
    bool EventsBecome(const char* pszKey, const std::string& sRows);

    std::string ErrorFile() const { return Path("server.err"); }

    static constexpr std::chrono::seconds kServerDeadline{60};

    std::string m_sMatrix;   // pam_matrix, for a case's own PAM service file
    CServerInstall m_Install;
    CServerRun m_Run;
    int m_nPort = 0;         // the operator port
    int m_nClientPort = 0;   // the backup clients' port
    int m_nBillingPort = 0;  // the billing port (opens after its pause)
    // More options of the server's command line (such as "--debug"), read
    // by the next StartServer.
    std::vector<std::string> m_ServerArguments;
    // More lines of the server's configuration file (each ending in a line
    // break, such as "External IP Addr : 192.0.2.7\n"), read by the next
    // StartServer.
    std::string m_sConfigLines;
};
