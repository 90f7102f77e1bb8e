// The fixture of the round trips end to end: the server started as
// scripts/run.sh starts it (its own PostgreSQL cluster, configuration and
// keys in the test's directory, the test build's programs), a registered
// client and its account, statements on the script's database, logged-in
// test client connections and backup sessions of a tree.  The run can be
// stopped (as Ctrl-C: the server, then PostgreSQL) and started again on the
// same directory, which keeps the cluster and the storage.
#pragma once

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "common/backupclient/generationreader.h"
#include "common/backupclient/sessionsender.h"
#include "common/backupclient/treebackup.h"
#include "common/buildpaths.h"
#include "common/loopback.h"
#include "common/runprogram.h"
#include "common/serverrun.h"
#include "common/tempdir.h"
#include "common/testclient.h"
#include "common/testrsakey.h"
#include "common/waituntil.h"
#include "extendfs/pathmanager.h"

namespace roundtrip_pg {

constexpr int64_t kRoundTripAccount = 501;
constexpr int64_t kRoundTripBox = 601;
constexpr int64_t kRoundTripSet = 7;
constexpr const char* kRoundTripClient = "RT-CLIENT";
constexpr const char* kRoundTripAccountNumber = "RTACC";
// How long the script may take to build, make its cluster and start.
constexpr std::chrono::seconds kScriptStartDeadline{300};

inline std::string HexBytes(const unsigned char* p, size_t n)
{
    static const char* const kDigits = "0123456789abcdef";
    std::string s;
    for (size_t i = 0; i < n; ++i) {
        s += kDigits[p[i] >> 4];
        s += kDigits[p[i] & 15];
    }
    return s;
}

template <size_t N>
void FillCookie(unsigned char (&bytes)[N], uint8_t nSeed)
{
    for (size_t n = 0; n < N; ++n)
        bytes[n] = static_cast<uint8_t>(nSeed + 11 * n);
}

class RoundTripFixture : public ::testing::Test, protected CTestDir {
protected:
    RoundTripFixture() : CTestDir("qvroundtrip_") {}

    void SetUp() override
    {
        ASSERT_TRUE(IsCreated());
        // The client table (the server's rows) must know the session's messages.
        ASSERT_EQ(backupclient::MissingSessionMessage(), "") << "a message of the backup session the client table lacks";
        if (!HasPostgresServer())
            GTEST_SKIP() << "no PostgreSQL server binaries for scripts/run.sh";
        m_sRun = Path("run");
        // The script keeps a handshake key it finds: the test key, which the
        // test client's channel knows.
        std::filesystem::create_directories(m_sRun + "/keys");
        chmod((m_sRun + "/keys").c_str(), 0700);
        {
            const std::vector<unsigned char>& der = TestRsaKey().m_PrivateKeyDer;
            std::ofstream key(m_sRun + "/keys/handshake.der", std::ios::binary);
            key.write(reinterpret_cast<const char*>(der.data()), static_cast<std::streamsize>(der.size()));
        }
        chmod((m_sRun + "/keys/handshake.der").c_str(), 0600);
        m_nClientPort = ClosedPort();
        StartServer();
        ASSERT_FALSE(HasFatalFailure());
        ASSERT_TRUE(Register()) << ReadFile(Path("run.err"));
    }

    void TearDown() override { StopServer(); }

    // Runs the script on the test's directory and waits until the server
    // accepts clients.
    void StartServer()
    {
        const std::string sBuild = std::filesystem::path(buildpaths::TestKeyDir()).parent_path().string();
        m_pRun = std::make_unique<CServerRun>("/usr/bin/env");
        // The test command's PostgreSQL settings (PGPORT above all) would
        // move the script's own cluster away from where its server looks.
        ASSERT_TRUE(m_pRun->Start({"-u", "PGHOST", "-u", "PGPORT", "-u", "PGUSER", "-u", "PGDATABASE", "-u",
                                   "PGPASSWORD", "-u", "PGOPTIONS", "QV_RUN_DIR=" + m_sRun,
                                   "QV_RUN_BUILD_DIR=" + sBuild, "QV_JOBS=2", "/bin/bash",
                                   std::string(buildpaths::SourceDir()) + "/scripts/run.sh", "--client-port",
                                   std::to_string(m_nClientPort)},
                                  nullptr, Path("run.err")));
        const auto tEnd = std::chrono::steady_clock::now() + kScriptStartDeadline;
        std::string sLine;
        bool bAccepts = false;
        while (!bAccepts && std::chrono::steady_clock::now() < tEnd &&
               m_pRun->ReadLine(sLine, std::chrono::duration_cast<std::chrono::milliseconds>(
                                           tEnd - std::chrono::steady_clock::now())))
            bAccepts = sLine.rfind("qvsystem_dc accepts: client port " + std::to_string(m_nClientPort), 0) == 0;
        ASSERT_TRUE(bAccepts) << "the script did not report the server\n" << ReadFile(Path("run.err"));
    }

    void StopServer()
    {
        BeginStop();
        WaitStopped();
    }
    // As Ctrl-C: the server stops, then the script stops PostgreSQL.
    void BeginStop()
    {
        if (m_pRun && m_pRun->Pid() > 0)
            kill(-m_pRun->Pid(), SIGINT);
    }
    void WaitStopped()
    {
        if (!m_pRun || m_pRun->Pid() <= 0)
            return;
        int nStatus = 0;
        EXPECT_TRUE(m_pRun->WaitForEnd(nStatus, std::chrono::steady_clock::now() + std::chrono::seconds(120)));
        EXPECT_TRUE(WaitUntil([&] { return LiveGroupMembers(m_pRun->Pid()).empty(); }, std::chrono::seconds(60)));
        m_pRun.reset();
    }

    static bool HasPostgresServer() { return !PostgresBin().empty(); }

    // The directory of the PostgreSQL server programs ("" when none).
    static std::string PostgresBin()
    {
        std::error_code ec;
        for (const std::filesystem::directory_entry& e : std::filesystem::directory_iterator("/usr/lib/postgresql", ec))
            if (std::filesystem::exists(e.path() / "bin" / "initdb"))
                return (e.path() / "bin").string();
        return {};
    }

    // A statement on the script's database; the rows as psql prints them
    // unaligned.
    bool Sql(const std::string& sStatement, std::string* pOut = nullptr)
    {
        std::string sOut;
        const bool bOk = RunProgram({"/usr/bin/env", "-u", "PGPORT", "-u", "PGOPTIONS", "psql", "-X", "-q", "-At", "-v",
                                     "ON_ERROR_STOP=1", "-h", m_sRun + "/pg/socket", "-U", "postgres", "-d",
                                     "qvsystem", "-c", sStatement},
                                    "", sOut);
        if (pOut != nullptr)
            *pOut = sOut;
        return bOk;
    }
    std::string Query(const std::string& sStatement)
    {
        std::string sOut;
        EXPECT_TRUE(Sql(sStatement, &sOut)) << sStatement;
        return sOut;
    }

    // Asks again every half second (each query is a psql process) until the
    // statement gives the text; false at the deadline.
    bool QueryBecomes(const std::string& sStatement, const std::string& sExpected, std::chrono::seconds timeout)
    {
        const auto tEnd = std::chrono::steady_clock::now() + timeout;
        for (;;) {
            std::string sOut;
            if (Sql(sStatement, &sOut) && sOut == sExpected)
                return true;
            if (std::chrono::steady_clock::now() >= tEnd)
                return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(500));
        }
    }

    // The client and its account, as a registration leaves them.
    bool Register()
    {
        unsigned char aPrivate[16], aAccount[16], aMachine[32];
        FillCookie(aPrivate, 0x41);
        FillCookie(aAccount, 0x52);
        FillCookie(aMachine, 0x63);
        const auto bytea = [](const auto& bytes) { return "'\\x" + HexBytes(bytes, sizeof bytes) + "'::bytea"; };
        const std::string sBox = std::to_string(kRoundTripBox);
        return Sql("INSERT INTO customer (account_id, account_num, status, enc_cookie) VALUES (" +
                   std::to_string(kRoundTripAccount) + ", '" + kRoundTripAccountNumber + "', 0, " + bytea(aAccount) +
                   ")") &&
               Sql("INSERT INTO qvbox (box_id, account_num, qvbox_snum, status, flags, enc_cookie, "
                   "service_start_date, service_end_date, multiple, new_account_num, new_qvbox_snum, new_system_ip) "
                   "VALUES (" + sBox + ", '" + kRoundTripAccountNumber + "', '" + kRoundTripClient + "', 1, 0, " +
                   bytea(aPrivate) + ", 0, 0, 0, '', '', '')") &&
               Sql("INSERT INTO qvbox_address (box_id, from_addr, to_addr) VALUES (" + sBox +
                   ", '0.0.0.0', '255.255.255.255')") &&
               Sql("INSERT INTO qvbox_cluster (box_id, box_cluster_id, reg_no) VALUES (" + sBox + ", 0, " +
                   bytea(aMachine) + ")") &&
               Sql("INSERT INTO qvbox_quota (box_id, account_id) VALUES (" + sBox + ", " +
                   std::to_string(kRoundTripAccount) + ")") &&
               Sql("INSERT INTO qvbox_size (box_id) VALUES (" + sBox + ")");
    }

    TestClientLogin Login() const
    {
        TestClientLogin login;
        login.sClientNumber = kRoundTripClient;
        login.sAccountNumber = kRoundTripAccountNumber;
        login.nKind = 101;
        login.nPlatform = 3;
        FillCookie(login.aPrivateCookie, 0x41);
        FillCookie(login.aAccountCookie, 0x52);
        FillCookie(login.aHardware, 0x63);
        return login;
    }

    // A logged-in connection.
    void LogIn(CTestClient& client)
    {
        CApiError error;
        ASSERT_TRUE(client.Connect(m_nClientPort, error)) << error.m_sText;
        LoginScramblerKey key;
        ASSERT_TRUE(ReadTestClientScramblerKey(m_sRun + "/qvsys.cfg", key, error)) << error.m_sText;
        const TestClientLoginAnswers answers = client.LogIn(key, Login());
        ASSERT_NE(answers.pAccept, nullptr);
        ASSERT_EQ(answers.pAccept->m_Error.m_nNumber, 0) << answers.pAccept->m_Error.m_sText;
    }

    // A logged-in connection with a started backup of the set.
    void Connect(CTestClient& client, int64_t nSyncTime)
    {
        LogIn(client);
        if (HasFatalFailure())
            return;
        StartBackupReq header;
        header.m_nBackupSetId = kRoundTripSet;
        header.m_nSetType = 0x1005;
        header.m_sSetName = "Round trip";
        header.m_nSyncTime = nSyncTime;
        backupclient::CSessionSender sender(client);
        const auto pStarted = sender.Start(header);
        ASSERT_EQ(pStarted->m_Error.m_nNumber, 0) << pStarted->m_Error.m_sText;
    }

    // Waits until the server has closed every session row of the client.
    bool SessionsClosed()
    {
        return QueryBecomes("SELECT count(*) FROM connection_log WHERE qvbox_snum = '" + std::string(kRoundTripClient) +
                                "' AND end_session_time IS NULL",
                            "0", std::chrono::seconds(120));
    }

    // One backup session: the tree's changes, Complete, the end; waits
    // until the server has closed the session's rows.
    void Session(backupclient::CTreeBackup& tree, int64_t nTime, backupclient::SRunResult& result)
    {
        CTestClient client;
        Connect(client, nTime);
        if (HasFatalFailure())
            return;
        backupclient::CSessionSender sender(client);
        std::string sWhy;
        ASSERT_TRUE(tree.Run(sender, nTime, result, sWhy)) << sWhy;
        // Files answered without the session store nothing: what lies below
        // the backup root then.
        if (StoredFiles() == 0) {
            std::string sList;
            RunProgram({"/bin/sh", "-c", "cd " + m_sRun + "/backup && find . | head -30"}, "", sList);
            sender.End();
            FAIL() << "the server answered the files and stored nothing; below the backup root:\n" << sList;
        }
        for (const std::string& sError : result.errors)
            ADD_FAILURE() << sError;
        const auto pComplete = sender.Complete(0);
        EXPECT_EQ(pComplete->m_Error.m_nNumber, 0) << pComplete->m_Error.m_sText;
        sender.End();
        EXPECT_TRUE(SessionsClosed()) << "a session of the client stays open";
    }

    // The set's logical folder, without the path manager's last slash.
    static std::string SetFolder()
    {
        std::string sSet;
        g_sPathManager.GetSetPath(sSet, kRoundTripAccount, kRoundTripBox, kRoundTripSet);
        while (!sSet.empty() && sSet.back() == '/')
            sSet.pop_back();
        return sSet;
    }

    // Stored files and file stores in the set's folder.
    size_t StoredFiles()
    {
        const std::string sRoot = LocationRoot();
        if (sRoot.empty())
            return 0;
        std::error_code ec;
        size_t n = 0;
        for (const std::filesystem::directory_entry& e :
             std::filesystem::recursive_directory_iterator(sRoot + "/" + SetFolder(), ec))
            n += e.is_regular_file() && backupclient::IsStoredFileName(e.path().filename().string()) ? 1 : 0;
        return n;
    }

    // The storage location root below the backup root that holds the set.
    std::string LocationRoot()
    {
        const std::string sSuffix = "/" + SetFolder();
        std::error_code ec;
        for (const std::filesystem::directory_entry& e :
             std::filesystem::recursive_directory_iterator(m_sRun + "/backup", ec)) {
            const std::string s = e.path().string();
            if (e.is_directory() && s.size() > sSuffix.size() &&
                s.compare(s.size() - sSuffix.size(), sSuffix.size(), sSuffix) == 0)
                return s.substr(0, s.size() - sSuffix.size());
        }
        return {};
    }

    std::string m_sRun;
    int m_nClientPort = 0;
    std::unique_ptr<CServerRun> m_pRun;
};

}  // namespace roundtrip_pg
