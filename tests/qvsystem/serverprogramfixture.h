// The real server program (qvsystem_dc) on a system database of its own, in
// a test directory: its installation with a client and an operator port on
// the loopback (closed until the server listens), its run in a process
// group of its own, and the backup client the tests log in as, client 20
// ("C-20") of account 1 ("ACC") with its cookies and machine.  A run that
// wrote a ThreadSanitizer report to its standard error fails the test when
// it is stopped.
//
//   class MyTest : public CServerProgramTest {
//       MyTest() : CServerProgramTest("qvmytest_") {}
//       void SetUp() override
//       {
//           Install();
//           if (IsSkipped() || HasFatalFailure())
//               return;
//           ASSERT_TRUE(AddLoginClient());
//           StartServer();
//       }
//   };
#pragma once

#include <gtest/gtest.h>

#include <signal.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "api/encryptionbuffer.h"
#include "common/buildpaths.h"
#include "common/listenertest.h"
#include "common/loopback.h"
#include "common/serverinstall.h"
#include "common/serverrun.h"
#include "common/tempdir.h"
#include "common/testclient.h"
#include "common/waituntil.h"

namespace serverprogram {

// Bytes seed + 1, seed + step + 1, ... (modulo 256).
template <size_t N>
void FillBytes(unsigned char (&bytes)[N], unsigned nSeed, unsigned nStep)
{
    for (size_t n = 0; n < N; ++n)
        bytes[n] = static_cast<unsigned char>(nSeed + nStep * n + 1);
}

// The bytes as a PostgreSQL bytea literal.
template <size_t N>
std::string ByteaLiteral(const unsigned char (&bytes)[N])
{
    std::string s = "'\\x";
    char sz[3];
    for (unsigned char n : bytes) {
        std::snprintf(sz, sizeof sz, "%02x", n);
        s += sz;
    }
    return s + "'::bytea";
}

// The rows client 20 ("C-20" of account 1, "ACC") needs to log in as a
// backup client: its customer (named sCompany when one is given), its
// cookies and machine as ClientTwentyLogin presents them, any address.
inline std::vector<std::string> ClientTwentyRows(const std::string& sCompany = "")
{
    unsigned char aPrivate[16], aAccount[16], aMachine[32];
    FillBytes(aPrivate, 0x40, 7);
    FillBytes(aAccount, 0x10, 7);
    FillBytes(aMachine, 0x20, 13);
    const std::string sCustomer =
        sCompany.empty()
            ? "INSERT INTO customer (account_id, account_num, status, enc_cookie) VALUES (1, 'ACC', 0, " +
                  ByteaLiteral(aAccount) + ")"
            : "INSERT INTO customer (account_id, account_num, status, enc_cookie, company_name) VALUES (1, 'ACC', 0, " +
                  ByteaLiteral(aAccount) + ", '" + sCompany + "')";
    return {sCustomer,
            "INSERT INTO qvbox (box_id, account_num, qvbox_snum, status, flags, enc_cookie, service_start_date, "
            "service_end_date, multiple, new_account_num, new_qvbox_snum, new_system_ip) VALUES (20, 'ACC', 'C-20', "
            "1, 0, " + ByteaLiteral(aPrivate) + ", 0, 0, 0, '', '', '')",
            "INSERT INTO qvbox_address (box_id, from_addr, to_addr) VALUES (20, '0.0.0.0', '255.255.255.255')",
            "INSERT INTO qvbox_cluster (box_id, box_cluster_id, reg_no) VALUES (20, 0, " + ByteaLiteral(aMachine) +
                ")"};
}

// What client 20 presents at its login as a backup client.
inline TestClientLogin ClientTwentyLogin()
{
    TestClientLogin login;
    login.sClientNumber = "C-20";
    login.sAccountNumber = "ACC";
    login.nKind = 101;
    FillBytes(login.aPrivateCookie, 0x40, 7);
    FillBytes(login.aAccountCookie, 0x10, 7);
    FillBytes(login.aHardware, 0x20, 13);
    return login;
}

}  // namespace serverprogram

class CServerProgramTest : public ::testing::Test, protected CTestDir {
protected:
    explicit CServerProgramTest(const char* pszPrefix) : CTestDir(pszPrefix) {}

    // Skips without a test database; else the installation with the ports
    // and the further configuration lines given.
    void Install(const std::string& sMoreConfig = "")
    {
        if (const char* pszReason = CServerDatabase::SkipReason())
            GTEST_SKIP() << pszReason;
        ASSERT_TRUE(IsCreated());
        m_nClientPort = ClosedPort();
        m_nOperatorPort = ClosedPort();
        m_pInstall = std::make_unique<CServerInstall>(Dir());
        ASSERT_TRUE(m_pInstall->Prepare(buildpaths::PgSQLPluginDir(), buildpaths::SqlDir(),
                                        "Qv-Client Port : " + std::to_string(m_nClientPort) +
                                            "\nQv-Operator Port : " + std::to_string(m_nOperatorPort) +
                                            "\nQv-System Billing Port : " + std::to_string(ClosedPort()) + "\n" +
                                            sMoreConfig));
    }

    // The server's run, with options after its configuration.
    void StartServer(const std::vector<std::string>& extraOptions = {})
    {
        m_pRun = std::make_unique<CServerRun>(buildpaths::ServerProgram());
        if (!m_ServerEnvironment.empty())
            m_pRun->SetEnvironment(m_ServerEnvironment);
        std::vector<std::string> options = {"--no-daemon", "--config", m_pInstall->ConfigPath()};
        options.insert(options.end(), extraOptions.begin(), extraOptions.end());
        ASSERT_TRUE(m_pRun->Start(options, Dir().c_str(), ErrorFile()));
    }

    // The signal to the run's whole group (the supervisor and its worker),
    // which must be gone before the database is dropped or the server
    // started again.
    void StopServer(int nSignal = SIGTERM)
    {
        if (!m_pRun || m_pRun->Pid() <= 0)
            return;
        kill(-m_pRun->Pid(), nSignal);
        int nStatus = 0;
        EXPECT_TRUE(m_pRun->WaitForEnd(nStatus, std::chrono::steady_clock::now() + kServerRunDeadline));
        EXPECT_TRUE(WaitUntil([&] { return LiveGroupMembers(m_pRun->Pid()).empty(); }, kServerRunDeadline));
        m_pRun.reset();
        // The run's reports (the next start empties the file).
        const std::string sReports = ThreadSanitizerReports(ErrorFile());
        EXPECT_TRUE(sReports.empty()) << "ThreadSanitizer reports of the server:\n" << sReports;
    }

    void TearDown() override
    {
        StopServer();
        m_pInstall.reset();
    }

    // Client 20 of account 1, its cookies and machine as the login presents
    // them, allowed from any address.
    bool AddLoginClient()
    {
        for (const std::string& sSQL : serverprogram::ClientTwentyRows())
            if (!Db().Exec(sSQL))
                return false;
        return true;
    }

    // What client 20 presents at its login as a backup client.
    static TestClientLogin ClientLogin() { return serverprogram::ClientTwentyLogin(); }

    // Logs the connection in as client 20; a failure's message ends with
    // what context gives.
    void LogInClient(CTestClient& client, const std::function<std::string()>& context = {})
    {
        const TestClientLoginAnswers answers = client.LogIn(kDefaultLoginScramblerKey, ClientLogin());
        ASSERT_NE(answers.pAccept, nullptr) << (answers.pHandshake ? answers.pHandshake->m_Error.m_sText : "")
                                            << ReadFile(ErrorFile()) << (context ? context() : "");
        ASSERT_EQ(answers.pAccept->m_Error.m_nNumber, 0) << answers.pAccept->m_Error.m_sText;
    }

    // Once the server listens (a connect while it starts may reach the
    // connecting socket itself), a new connection in pClient, logged in as
    // client 20; a failure's message ends with what context gives.
    void ConnectAndLogInClient(std::unique_ptr<CTestClient>& pClient,
                               const std::function<std::string()>& context = {})
    {
        auto Context = [&] { return context ? context() : std::string(); };
        ASSERT_TRUE(WaitUntil([&] { return AcceptsConnections(m_nClientPort); }, kServerRunDeadline))
            << ReadFile(ErrorFile()) << Context();
        pClient = std::make_unique<CTestClient>();
        CApiError error;
        ASSERT_TRUE(WaitUntil([&] { return pClient->Connect(m_nClientPort, error); }, kServerRunDeadline))
            << error.m_sText << ReadFile(ErrorFile()) << Context();
        LogInClient(*pClient, context);
    }

    // The client and the operator connected to their ports (the operator's
    // channel encrypted), not logged in.
    void ConnectClientAndOperator(CTestClient& client, CListenerTestClient& op)
    {
        CApiError error;
        ASSERT_TRUE(WaitUntil([&] { return client.Connect(m_nClientPort, error); }, kServerRunDeadline))
            << error.m_sText << ReadFile(ErrorFile());
        ASSERT_TRUE(WaitUntil([&] { return op.ConnectEncrypted(m_nOperatorPort, CHANNEL_ALLOW_SALSA20, error); },
                              kServerRunDeadline))
            << error.m_sText << ReadFile(ErrorFile());
    }

    // The backup root's row of storage_locations as the server would have
    // counted what lies below it, so that removals do not take its figures
    // below zero.
    void SeedLocation()
    {
        const std::string sRoot = m_pInstall->BackupRoot();
        int64_t nFiles = 0, nBytes = 0;
        std::error_code ec;
        for (const std::filesystem::directory_entry& e : std::filesystem::recursive_directory_iterator(sRoot, ec))
            if (e.is_regular_file()) {
                ++nFiles;
                nBytes += static_cast<int64_t>(e.file_size());
            }
        ASSERT_TRUE(Db().Exec("DELETE FROM storage_locations") &&
                    Db().Exec("INSERT INTO storage_locations (path, total_size, guard_size, used_size, used_files, "
                              "max_files, ext_group_id) VALUES ('" + sRoot + "/', 1099511627776, 1073741824, " +
                              std::to_string(nBytes) + ", " + std::to_string(nFiles) + ", 10000000, 0)"));
    }

    std::string ErrorFile() const { return Path("stderr.txt"); }
    CServerDatabase& Db() { return m_pInstall->Database(); }

    int m_nClientPort = 0;
    int m_nOperatorPort = 0;
    std::unique_ptr<CServerInstall> m_pInstall;
    std::unique_ptr<CServerRun> m_pRun;
    // Variables of the server's own (NAME=value), read by the next StartServer.
    std::vector<std::string> m_ServerEnvironment;
};
