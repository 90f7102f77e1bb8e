// Two real server programs as members of one replication group: A at
// 127.0.0.2 (member 2) and B at 127.0.0.3 (member 3), one group port, each
// with its installation, database and storage root, both holding the same
// shared customer and client (bit 0x20, the same ids and cookies, those of
// the test backup client).  This test process joins the group as member 3
// linking from B's address, so that it can ask A to send a set back
// (GrpReplication 2: A sends the set to B).  The backup client backs up to
// A; restores go to either server.
//
//   class MyTest : public CTwoMemberGroupTest {
//   protected:
//       MyTest() : CTwoMemberGroupTest("qvmytest_", SGroupClient{...}) {}
//   };
//   StartServer(m_A, kGroupAddressA);  StartServer(m_B, kGroupAddressB);
//   Backup(tree, nTime, result);       // to A
//   ASSERT_EQ(SendSetBack().m_nNumber, 0);
//   Restore(m_B, state, keys, sOut);
//
// Needs the test PostgreSQL (skips without it) and links qvbackupsession.
#pragma once

#include <gtest/gtest.h>

#include <signal.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "api/compression.h"
#include "common/backupclient/clienttree.h"
#include "common/backupclient/restoresession.h"
#include "common/backupclient/restoretree.h"
#include "common/backupclient/scriptserver.h"
#include "common/backupclient/sessionsender.h"
#include "common/backupclient/treebackup.h"
#include "common/buildpaths.h"
#include "common/loopback.h"
#include "common/overridesettings.h"
#include "common/pgplugin.h"
#include "common/pgtestfixture.h"
#include "common/serverinstall.h"
#include "common/serverrun.h"
#include "common/setlocation.h"
#include "common/tempdir.h"
#include "common/testclient.h"
#include "common/testrsakey.h"
#include "common/waituntil.h"
#include "extendfs/pathmanager.h"
#include "group/groupconnection.h"
#include "ombrixapi/records/grpreplicationrecords.h"
#include "util/configids.h"

// The shared owner both members hold, and the set the client backs up.
struct SGroupClient {
    int64_t nAccount = 0;
    int64_t nBox = 0;
    int64_t nSet = 0;
    const char* pszClient = "";         // the client's serial number
    const char* pszAccountNumber = "";
    const char* pszSetName = "";
    int64_t nGroupCode = 815;
};

// One real server of the group: its installation, its ports and its run.
struct SGroupServer {
    std::string sDir;
    int nClientPort = 0;
    std::unique_ptr<CServerInstall> pInstall;
    std::unique_ptr<CServerRun> pRun;

    CServerDatabase& Db() { return pInstall->Database(); }
    std::string ErrorFile() const { return sDir + "/stderr.txt"; }
    // The end of its standard error and its warnings and errors of the
    // event log, for a failure's message.
    std::string Log()
    {
        const std::string s = ReadFile(ErrorFile());
        std::string sEvents;
        if (pInstall)
            sEvents = Db().Query("SELECT type || ' ' || ev_time || ' ' || ev_text || ' [' || ex_text || ']' "
                                 "FROM event_log WHERE type >= 1 ORDER BY ev_id DESC LIMIT 40");
        return "\n--- " + sDir + " ---\n" + (s.size() > 6000 ? s.substr(s.size() - 6000) : s) + "events:\n" +
               sEvents;
    }
};

class CTwoMemberGroupTest : public ::testing::Test, protected CTestDir, protected CPgProcessDatabase {
protected:
    static constexpr uint32_t kGroupAddressA = 0x7F000002;  // 127.0.0.2, member 2
    static constexpr uint32_t kGroupAddressB = 0x7F000003;  // 127.0.0.3, member 3
    // The connection_log session types of the replication send (147) and
    // receive (148).
    static constexpr const char* kSendSessionType = "47";
    static constexpr const char* kRecvSessionType = "48";

    CTwoMemberGroupTest(const char* pszDirPrefix, const SGroupClient& client) : CTestDir(pszDirPrefix), m_Client(client)
    {
    }

    void SetUp() override
    {
        if (const char* pszReason = CServerDatabase::SkipReason())
            GTEST_SKIP() << pszReason;
        if (const char* pszReason = PgSkipReason())
            GTEST_SKIP() << pszReason;
        ASSERT_TRUE(IsCreated());
        comp::SetPluginDirectory(buildpaths::LzoPluginDir());
        m_nGroupPort = ClosedPort();
        PrepareServer(m_A, "a", "127.0.0.2", 2);
        ASSERT_FALSE(HasFatalFailure());
        PrepareServer(m_B, "b", "127.0.0.3", 3);
        ASSERT_FALSE(HasFatalFailure());

        // This process: member 3 as the asker, linking from B's address
        // with the test database's tables of its own.
        ASSERT_NO_FATAL_FAILURE(OpenProcessDatabase());
        for (const char* pszTable : {"qvsys_group", "qvsys_group_bandwidth", "qv_config", "qv_audit"})
            ShadowTable(pszTable);
        Exec("INSERT INTO qvsys_group VALUES (2, '127.0.0.2'), (3, '127.0.0.3')");
        Exec("INSERT INTO qv_config VALUES (-20, '200')");
        m_Settings.SetLong(configid::kGroupReplication, 1);
        m_Settings.SetLong(configid::kGroupPort, m_nGroupPort);
        m_Settings.SetLong(configid::kGroupRefusesPlain, 0);
        m_Settings.SetLong(configid::kAllowUnencrypted, 1);
        m_Settings.SetLong(configid::kServerGroupCode, m_Client.nGroupCode);
        m_Settings.SetLong(configid::kReplicationServerId, 3);
        m_Settings.SetLong(configid::kServerGroupLoginId, 200);
        SetGroupLinkKey(TestRsaKey().m_Modulus, TestRsaKey().m_Exponent);
        SetGroupLinkSource(kGroupAddressB);
    }

    void TearDown() override
    {
        GroupConnectionPool().Clear();
        SetGroupLinkSource(0);
        CloseProcessDatabase();
        StopServer(m_B, SIGTERM);
        StopServer(m_A, SIGTERM);
        comp::SetPluginDirectory("");
    }

    static std::string Bytea(const unsigned char* p, size_t n)
    {
        std::string s = "'\\x";
        char sz[3];
        for (size_t i = 0; i < n; ++i) {
            std::snprintf(sz, sizeof sz, "%02x", p[i]);
            s += sz;
        }
        return s + "'::bytea";
    }

    // The installation: group member nMember at sAddress, the shared
    // customer and client (bit 0x20) with the same ids and cookies.
    void PrepareServer(SGroupServer& server, const char* pszName, const char* pszAddress, int nMember)
    {
        server.sDir = Path(pszName);
        std::filesystem::create_directories(server.sDir);
        server.nClientPort = ClosedPort();
        server.pInstall = std::make_unique<CServerInstall>(server.sDir);
        ASSERT_TRUE(server.pInstall->Prepare(buildpaths::PgSQLPluginDir(), buildpaths::SqlDir(),
                                             "Qv-Client Port : " + std::to_string(server.nClientPort) +
                                                 "\nQv-Operator Port : " + std::to_string(ClosedPort()) +
                                                 "\nQv-System Billing Port : " + std::to_string(ClosedPort()) +
                                                 "\nGroup Listen Address : " + pszAddress + "\n"));
        CServerDatabase& db = server.Db();
        ASSERT_TRUE(db.Exec("DELETE FROM qv_config WHERE cfg_id IN (55, 56, 57, 66, -19, -20, 14)"));
        ASSERT_TRUE(db.Exec("INSERT INTO qv_config (cfg_id, cfg_value) VALUES (55, '1'), (56, '" +
                            std::to_string(m_nGroupPort) + "'), (57, '0'), (14, '1'), (66, '" +
                            std::to_string(m_Client.nGroupCode) + "'), (-19, '" + std::to_string(nMember) +
                            "'), (-20, '200')"));
        ASSERT_TRUE(db.Exec("INSERT INTO qvsys_group (grp_id, ip_addr) VALUES (2, '127.0.0.2'), (3, '127.0.0.3')"));
        using backupclient::FillCookie;
        unsigned char aPrivate[16], aAccount[16], aMachine[32];
        FillCookie(aPrivate, backupclient::kPrivateCookieSeed);
        FillCookie(aAccount, backupclient::kAccountCookieSeed);
        FillCookie(aMachine, backupclient::kHardwareSeed);
        const std::string sBox = std::to_string(m_Client.nBox), sAccount = std::to_string(m_Client.nAccount);
        const std::string sAccountNumber = m_Client.pszAccountNumber;
        ASSERT_TRUE(db.Exec("INSERT INTO customer (account_id, account_num, status, flag, enc_cookie) VALUES (" +
                            sAccount + ", '" + sAccountNumber + "', 0, 32, " + Bytea(aAccount, 16) + ")"));
        ASSERT_TRUE(db.Exec(
            "INSERT INTO qvbox (box_id, account_num, qvbox_snum, status, flags, enc_cookie, service_start_date, "
            "service_end_date, multiple, new_account_num, new_qvbox_snum, new_system_ip) VALUES (" + sBox + ", '" +
            sAccountNumber + "', '" + m_Client.pszClient + "', 1, 32, " + Bytea(aPrivate, 16) +
            ", 0, 0, 0, '', '', '')"));
        ASSERT_TRUE(db.Exec("INSERT INTO qvbox_address (box_id, from_addr, to_addr) VALUES (" + sBox +
                            ", '0.0.0.0', '255.255.255.255')"));
        ASSERT_TRUE(db.Exec("INSERT INTO qvbox_cluster (box_id, box_cluster_id, reg_no) VALUES (" + sBox + ", 0, " +
                            Bytea(aMachine, 32) + ")"));
        ASSERT_TRUE(db.Exec("INSERT INTO qvbox_quota (box_id, account_id) VALUES (" + sBox + ", " + sAccount + ")"));
        ASSERT_TRUE(db.Exec("INSERT INTO qvbox_size (box_id) VALUES (" + sBox + ")"));
    }

    // Starts the program; returns once its group and client ports answer.
    void StartServer(SGroupServer& server, uint32_t nGroupAddress)
    {
        server.pRun = std::make_unique<CServerRun>(buildpaths::ServerProgram());
        ASSERT_TRUE(server.pRun->Start({"--no-daemon", "--config", server.pInstall->ConfigPath()},
                                       server.sDir.c_str(), server.ErrorFile()));
        ASSERT_TRUE(WaitUntil([&] { return ListensAt(nGroupAddress, m_nGroupPort); }, kServerRunDeadline))
            << server.Log();
        ASSERT_TRUE(WaitUntil([&] { return AcceptsConnections(server.nClientPort); }, kServerRunDeadline))
            << server.Log();
    }

    // The signal to the run's whole group; waits until every process is gone.
    void StopServer(SGroupServer& server, int nSignal)
    {
        if (!server.pRun || server.pRun->Pid() <= 0)
            return;
        kill(-server.pRun->Pid(), nSignal);
        int nStatus = 0;
        EXPECT_TRUE(server.pRun->WaitForEnd(nStatus, std::chrono::steady_clock::now() + kServerRunDeadline));
        EXPECT_TRUE(WaitUntil([&] { return LiveGroupMembers(server.pRun->Pid()).empty(); }, kServerRunDeadline));
        server.pRun.reset();
    }

    TestClientLogin ClientLogin() const
    {
        TestClientLogin login;
        login.sClientNumber = m_Client.pszClient;
        login.sAccountNumber = m_Client.pszAccountNumber;
        login.nKind = 101;
        login.nPlatform = backupclient::kScriptClientPlatform;
        backupclient::FillCookie(login.aPrivateCookie, backupclient::kPrivateCookieSeed);
        backupclient::FillCookie(login.aAccountCookie, backupclient::kAccountCookieSeed);
        backupclient::FillCookie(login.aHardware, backupclient::kHardwareSeed);
        return login;
    }
    void LogIn(CTestClient& client, SGroupServer& server)
    {
        CApiError error;
        ASSERT_TRUE(WaitUntil([&] { return client.Connect(server.nClientPort, error); }))
            << error.m_sText << server.Log();
        const TestClientLoginAnswers answers = client.LogIn(kDefaultLoginScramblerKey, ClientLogin());
        ASSERT_NE(answers.pAccept, nullptr) << server.Log();
        ASSERT_EQ(answers.pAccept->m_Error.m_nNumber, 0) << answers.pAccept->m_Error.m_sText;
    }
    // Whether every session of the client on the server ended in time.
    bool SessionsClosed(SGroupServer& server)
    {
        return WaitUntil(
            [&] {
                return server.Db().Query("SELECT count(*) FROM connection_log WHERE qvbox_snum = '" +
                                         std::string(m_Client.pszClient) + "' AND end_session_time IS NULL") == "0\n";
            },
            std::chrono::seconds(120));
    }

    // One backup of the tree's changes to A, whole: a session whose
    // connection is lost fails the test.
    void Backup(backupclient::CTreeBackup& tree, int64_t nTime, backupclient::SRunResult& result)
    {
        tree.SetStopAtRefusal(true);
        CTestClient client;
        LogIn(client, m_A);
        if (HasFatalFailure())
            return;
        backupclient::CSessionSender sender(client);
        const auto pStarted =
            sender.Start(backupclient::FileSetStart(m_Client.nSet, m_Client.pszSetName, nTime, m_nLastStamp));
        ASSERT_EQ(pStarted->m_Error.m_nNumber, 0) << pStarted->m_Error.m_sText << m_A.Log();
        // The set holds this session's sync time from its start on.
        m_nLastStamp = nTime;
        std::string sWhy;
        ASSERT_TRUE(tree.Run(sender, nTime, result, sWhy)) << sWhy << m_A.Log();
        for (const std::string& sError : result.errors)
            ADD_FAILURE() << sError;
        ASSERT_TRUE(result.errors.empty()) << m_A.Log();
        const auto pComplete = sender.Complete(0);
        ASSERT_EQ(pComplete->m_Error.m_nNumber, 0) << pComplete->m_Error.m_sText << m_A.Log();
        sender.End();
        ASSERT_TRUE(SessionsClosed(m_A)) << "a session of the client stays open" << m_A.Log();
    }

    // Every file of the state through a restore session on the server into
    // sOut.
    void Restore(SGroupServer& server, const backupclient::STreeState& state, const backupclient::SClientKeys& keys,
                 const std::string& sOut)
    {
        backupclient::CRestoreSession session;
        LogIn(session.Client(), server);
        if (HasFatalFailure())
            return;
        RestoreRequestReq header;
        header.m_nBackupSetId = m_Client.nSet;
        header.m_sBackupSetName = std::string(m_Client.pszSetName) + " restore";
        header.m_nRestoreThreads = 2;
        header.m_nRestoreReason = 3;
        const auto pStarted = session.Start(header);
        ASSERT_EQ(pStarted->m_Error.m_nNumber, 0) << pStarted->m_Error.m_sText << server.Log();
        const size_t nFiles = backupclient::RequestState(session, state);
        EXPECT_TRUE(session.WaitFilesEnded(nFiles, std::chrono::seconds(300)))
            << session.Receiver().EndedFiles() << " of " << nFiles << " files came back" << server.Log();
        const auto pComplete = session.Complete(0);
        EXPECT_EQ(pComplete->m_Error.m_nNumber, 0) << pComplete->m_Error.m_sText;
        session.End();
        EXPECT_TRUE(SessionsClosed(server)) << "the restore session stays open";
        backupclient::CClientCompressors codecs;
        std::vector<std::string> errors;
        backupclient::WriteState(session.Files(), state, codecs, keys, sOut, errors);
        for (size_t i = 0; i < errors.size() && i < 20; ++i)
            ADD_FAILURE() << errors[i];
    }

    // GrpReplication 2 of the set to A, on a link of member 3 from B's
    // address: A sends the set to B.  The answer's error.
    CApiError SendSetBack()
    {
        std::shared_ptr<CGroupConnection> pLink;
        CApiError error;
        if (!GroupConnectionPool().GetConnection(2, pLink, error, false))
            return error;
        GrpReplication_Request_Msg request;
        GrpReplicationReq& header = request.m_Header;
        unsigned char aAccount[16], aPrivate[16];
        backupclient::FillCookie(aAccount, backupclient::kAccountCookieSeed);
        backupclient::FillCookie(aPrivate, backupclient::kPrivateCookieSeed);
        header.m_nAccId = m_Client.nAccount;
        header.m_sAccountNum = m_Client.pszAccountNumber;
        std::memcpy(header.m_AccCookie, aAccount, kGrpCookieSize);
        header.m_nBoxId = m_Client.nBox;
        header.m_sBoxSnum = m_Client.pszClient;
        std::memcpy(header.m_BoxCookie, aPrivate, kGrpCookieSize);
        header.m_nReqId = m_Client.nSet;
        header.m_sSetName = m_Client.pszSetName;
        GrpReplication_Response_Msg answer;
        pLink->Link()->CallOperation(&request, &answer, kGrpReplicationSendBack, 0);
        return answer.m_Error;
    }

    // The session rows of that type on a server, ended ones only when asked.
    static int SessionRows(SGroupServer& server, const char* pszType, bool bEndedOnly)
    {
        const std::string s = server.Db().Query(std::string("SELECT count(*) FROM connection_log WHERE session_type = ") +
                                                pszType + (bEndedOnly ? " AND end_session_time IS NOT NULL" : ""));
        return s.empty() ? 0 : std::stoi(s);
    }

    // The set's folder below a server's backup root, in the one storage
    // location that holds it (the working folders left out); "" when none
    // does.
    std::string SetRoot(SGroupServer& server) const
    {
        std::string sSet;
        g_sPathManager.GetSetPath(sSet, m_Client.nAccount, m_Client.nBox, m_Client.nSet);
        while (!sSet.empty() && sSet.back() == '/')
            sSet.pop_back();
        const std::vector<std::string> roots = LocationRootsHolding(server.pInstall->BackupRoot(), sSet);
        EXPECT_LE(roots.size(), 1u) << "more than one location holds the set";
        return roots.empty() ? std::string() : roots.front() + "/" + sSet;
    }
    // The stored files of the set, relative to its folder.
    static std::set<std::string> StoredGenerations(const std::string& sSetRoot)
    {
        std::set<std::string> names;
        std::error_code ec;
        for (const std::filesystem::directory_entry& e : std::filesystem::recursive_directory_iterator(sSetRoot, ec))
            if (e.is_regular_file() && backupclient::IsStoredFileName(e.path().filename().string()))
                names.insert(e.path().lexically_relative(sSetRoot).string());
        return names;
    }

    const SGroupClient m_Client;
    int m_nGroupPort = 0;
    SGroupServer m_A;
    SGroupServer m_B;
    COverrideSettings m_Settings;
    int64_t m_nLastStamp = 0;
};
