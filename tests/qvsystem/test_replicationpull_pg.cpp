// A set's replication end to end between two real server programs, A at
// 127.0.0.2 and B at 127.0.0.3 (one group port, each with its database and
// storage root), members 2 and 3 of one group that share a customer and its
// client.  The test backup client backs up a real tree to A twice
// (thousands of small files, empty files, two files linked to library
// entries, a file over 100 MiB that the second backup stores as a delta);
// this process, as member 3 linking to A from B's address, asks A to send
// the set back (GrpReplication 2) and A sends it to B.  Once B has saved
// the resume state of a file it is killed (SIGKILL), started again, and the
// pull repeated: the set restored from B equals the source, both storages
// hold the same generations, B keeps one set row, its library links and no
// resume rows, and the file B was writing when it died is the temporary
// file it kept (continued, not sent again).
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>

#include <array>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "api/compression.h"
#include "common/backupclient/clienttree.h"
#include "common/backupclient/generationreader.h"
#include "common/backupclient/restoresession.h"
#include "common/backupclient/restoretree.h"
#include "common/backupclient/scriptserver.h"
#include "common/backupclient/sessionsender.h"
#include "common/backupclient/treebackup.h"
#include "common/buildpaths.h"
#include "common/bytes.h"
#include "common/loopback.h"
#include "common/overridesettings.h"
#include "common/pgplugin.h"
#include "common/pgtestfixture.h"
#include "common/runprogram.h"
#include "common/serverinstall.h"
#include "common/serverrun.h"
#include "common/setlocation.h"
#include "common/tempdir.h"
#include "common/testclient.h"
#include "common/testrsakey.h"
#include "common/waituntil.h"
#include "extendfs/pathmanager.h"
#include "group/groupconnection.h"
#include "ombrixapi/dbmanager.h"
#include "ombrixapi/records/grpreplicationrecords.h"
#include "util/configids.h"

using namespace std::chrono_literals;

namespace replicationpull_pg {

namespace fs = std::filesystem;

constexpr uint32_t kPullAddressA = 0x7F000002;  // 127.0.0.2, member 2
constexpr uint32_t kPullAddressB = 0x7F000003;  // 127.0.0.3, member 3
constexpr int64_t kPullAccount = 531;
constexpr int64_t kPullBox = 631;
constexpr int64_t kPullSet = 4;
constexpr const char* kPullClient = "RP-CLIENT";
constexpr const char* kPullAccountNumber = "RPACC";
constexpr int64_t kPullGroupCode = 815;
// The connection_log session types of the send (147) and the receive (148).
constexpr const char* kSendSessionType = "47";
constexpr const char* kRecvSessionType = "48";
// How long one whole send of the set may take.
constexpr auto kPullDeadline = 150s;

std::string PullBytea(const unsigned char* p, size_t n)
{
    std::string s = "'\\x";
    char sz[3];
    for (size_t i = 0; i < n; ++i) {
        std::snprintf(sz, sizeof sz, "%02x", p[i]);
        s += sz;
    }
    return s + "'::bytea";
}

// One real server of the group: its installation, its ports and its run.
struct SPullServer {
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

class ReplicationPull : public ::testing::Test, protected CTestDir, protected CPgProcessDatabase {
protected:
    ReplicationPull() : CTestDir("qvreplpull_") {}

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

        // This process: member 3 as the pull's asker, linking from B's
        // address with the test database's tables of its own.
        ASSERT_NO_FATAL_FAILURE(OpenProcessDatabase());
        for (const char* pszTable : {"qvsys_group", "qvsys_group_bandwidth", "qv_config", "qv_audit"})
            ShadowTable(pszTable);
        Exec("INSERT INTO qvsys_group VALUES (2, '127.0.0.2'), (3, '127.0.0.3')");
        Exec("INSERT INTO qv_config VALUES (-20, '200')");
        m_Settings.SetLong(configid::kGroupReplication, 1);
        m_Settings.SetLong(configid::kGroupPort, m_nGroupPort);
        m_Settings.SetLong(configid::kGroupRefusesPlain, 0);
        m_Settings.SetLong(configid::kAllowUnencrypted, 1);
        m_Settings.SetLong(configid::kServerGroupCode, kPullGroupCode);
        m_Settings.SetLong(configid::kReplicationServerId, 3);
        m_Settings.SetLong(configid::kServerGroupLoginId, 200);
        SetGroupLinkKey(TestRsaKey().m_Modulus, TestRsaKey().m_Exponent);
        SetGroupLinkSource(kPullAddressB);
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

    // The installation: group member nMember at sAddress, the shared
    // customer and client (bit 0x20) with the same ids and cookies.
    void PrepareServer(SPullServer& server, const char* pszName, const char* pszAddress, int nMember)
    {
        server.sDir = Path(pszName);
        fs::create_directories(server.sDir);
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
                            std::to_string(kPullGroupCode) + "'), (-19, '" + std::to_string(nMember) +
                            "'), (-20, '200')"));
        ASSERT_TRUE(db.Exec("INSERT INTO qvsys_group (grp_id, ip_addr) VALUES (2, '127.0.0.2'), (3, '127.0.0.3')"));
        using backupclient::FillCookie;
        unsigned char aPrivate[16], aAccount[16], aMachine[32];
        FillCookie(aPrivate, backupclient::kPrivateCookieSeed);
        FillCookie(aAccount, backupclient::kAccountCookieSeed);
        FillCookie(aMachine, backupclient::kHardwareSeed);
        const std::string sBox = std::to_string(kPullBox), sAccount = std::to_string(kPullAccount);
        ASSERT_TRUE(db.Exec("INSERT INTO customer (account_id, account_num, status, flag, enc_cookie) VALUES (" +
                            sAccount + ", '" + kPullAccountNumber + "', 0, 32, " + PullBytea(aAccount, 16) + ")"));
        ASSERT_TRUE(db.Exec(
            "INSERT INTO qvbox (box_id, account_num, qvbox_snum, status, flags, enc_cookie, service_start_date, "
            "service_end_date, multiple, new_account_num, new_qvbox_snum, new_system_ip) VALUES (" + sBox + ", '" +
            kPullAccountNumber + "', '" + kPullClient + "', 1, 32, " + PullBytea(aPrivate, 16) +
            ", 0, 0, 0, '', '', '')"));
        ASSERT_TRUE(db.Exec("INSERT INTO qvbox_address (box_id, from_addr, to_addr) VALUES (" + sBox +
                            ", '0.0.0.0', '255.255.255.255')"));
        ASSERT_TRUE(db.Exec("INSERT INTO qvbox_cluster (box_id, box_cluster_id, reg_no) VALUES (" + sBox + ", 0, " +
                            PullBytea(aMachine, 32) + ")"));
        ASSERT_TRUE(db.Exec("INSERT INTO qvbox_quota (box_id, account_id) VALUES (" + sBox + ", " + sAccount + ")"));
        ASSERT_TRUE(db.Exec("INSERT INTO qvbox_size (box_id) VALUES (" + sBox + ")"));
    }

    void StartServer(SPullServer& server, uint32_t nGroupAddress)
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
    void StopServer(SPullServer& server, int nSignal)
    {
        if (!server.pRun || server.pRun->Pid() <= 0)
            return;
        kill(-server.pRun->Pid(), nSignal);
        int nStatus = 0;
        EXPECT_TRUE(server.pRun->WaitForEnd(nStatus, std::chrono::steady_clock::now() + kServerRunDeadline));
        EXPECT_TRUE(WaitUntil([&] { return LiveGroupMembers(server.pRun->Pid()).empty(); }, kServerRunDeadline));
        server.pRun.reset();
    }

    static TestClientLogin PullLogin()
    {
        TestClientLogin login;
        login.sClientNumber = kPullClient;
        login.sAccountNumber = kPullAccountNumber;
        login.nKind = 101;
        login.nPlatform = backupclient::kScriptClientPlatform;
        backupclient::FillCookie(login.aPrivateCookie, backupclient::kPrivateCookieSeed);
        backupclient::FillCookie(login.aAccountCookie, backupclient::kAccountCookieSeed);
        backupclient::FillCookie(login.aHardware, backupclient::kHardwareSeed);
        return login;
    }
    void LogIn(CTestClient& client, SPullServer& server)
    {
        CApiError error;
        ASSERT_TRUE(WaitUntil([&] { return client.Connect(server.nClientPort, error); }))
            << error.m_sText << server.Log();
        const TestClientLoginAnswers answers = client.LogIn(kDefaultLoginScramblerKey, PullLogin());
        ASSERT_NE(answers.pAccept, nullptr) << server.Log();
        ASSERT_EQ(answers.pAccept->m_Error.m_nNumber, 0) << answers.pAccept->m_Error.m_sText;
    }
    bool SessionsClosed(SPullServer& server)
    {
        return WaitUntil(
            [&] {
                return server.Db().Query("SELECT count(*) FROM connection_log WHERE qvbox_snum = '" +
                                         std::string(kPullClient) + "' AND end_session_time IS NULL") == "0\n";
            },
            120s);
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
        const auto pStarted = sender.Start(backupclient::FileSetStart(kPullSet, "Pulled", nTime, m_nLastStamp));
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

    // Every file of the state through a restore session on B into sOut.
    void RestoreFromB(const backupclient::STreeState& state, const backupclient::SClientKeys& keys,
                      const std::string& sOut)
    {
        backupclient::CRestoreSession session;
        LogIn(session.Client(), m_B);
        if (HasFatalFailure())
            return;
        RestoreRequestReq header;
        header.m_nBackupSetId = kPullSet;
        header.m_sBackupSetName = "Pulled restore";
        header.m_nRestoreThreads = 2;
        header.m_nRestoreReason = 3;
        const auto pStarted = session.Start(header);
        ASSERT_EQ(pStarted->m_Error.m_nNumber, 0) << pStarted->m_Error.m_sText << m_B.Log();
        const size_t nFiles = backupclient::RequestState(session, state);
        EXPECT_TRUE(session.WaitFilesEnded(nFiles, 300s))
            << session.Receiver().EndedFiles() << " of " << nFiles << " files came back" << m_B.Log();
        const auto pComplete = session.Complete(0);
        EXPECT_EQ(pComplete->m_Error.m_nNumber, 0) << pComplete->m_Error.m_sText;
        session.End();
        EXPECT_TRUE(SessionsClosed(m_B)) << "the restore session stays open";
        backupclient::CClientCompressors codecs;
        std::vector<std::string> errors;
        backupclient::WriteState(session.Files(), state, codecs, keys, sOut, errors);
        for (size_t i = 0; i < errors.size() && i < 20; ++i)
            ADD_FAILURE() << errors[i];
    }

    // GrpReplication 2 of the set to A, on a link of member 3 from B's
    // address: A sends the set to B.  The answer's error.
    CApiError Pull()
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
        header.m_nAccId = kPullAccount;
        header.m_sAccountNum = kPullAccountNumber;
        std::memcpy(header.m_AccCookie, aAccount, kGrpCookieSize);
        header.m_nBoxId = kPullBox;
        header.m_sBoxSnum = kPullClient;
        std::memcpy(header.m_BoxCookie, aPrivate, kGrpCookieSize);
        header.m_nReqId = kPullSet;
        header.m_sSetName = "Pulled";
        GrpReplication_Response_Msg answer;
        pLink->Link()->CallOperation(&request, &answer, kGrpReplicationSendBack, 0);
        return answer.m_Error;
    }

    // The session rows of that type on a server, ended ones only when asked.
    static int SessionRows(SPullServer& server, const char* pszType, bool bEndedOnly)
    {
        const std::string s = server.Db().Query(std::string("SELECT count(*) FROM connection_log WHERE session_type = ") +
                                                pszType + (bEndedOnly ? " AND end_session_time IS NOT NULL" : ""));
        return s.empty() ? 0 : std::stoi(s);
    }

    // The storage location below a server's backup root that holds the set
    // (its folder there), the location's working folders left out; "" when
    // none does.
    static std::string SetRoot(SPullServer& server)
    {
        std::string sSet;
        g_sPathManager.GetSetPath(sSet, kPullAccount, kPullBox, kPullSet);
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
        for (const fs::directory_entry& e : fs::recursive_directory_iterator(sSetRoot, ec))
            if (e.is_regular_file() && backupclient::IsStoredFileName(e.path().filename().string()))
                names.insert(e.path().lexically_relative(sSetRoot).string());
        return names;
    }
    // The file of the set's folder with that inode ("" when none).
    static std::string FileWithInode(const std::string& sSetRoot, ino_t nInode)
    {
        std::error_code ec;
        for (const fs::directory_entry& e : fs::recursive_directory_iterator(sSetRoot, ec)) {
            struct stat st {};
            if (e.is_regular_file() && ::stat(e.path().c_str(), &st) == 0 && st.st_ino == nInode)
                return e.path().string();
        }
        return {};
    }

    int m_nGroupPort = 0;
    SPullServer m_A;
    SPullServer m_B;
    COverrideSettings m_Settings;
    int64_t m_nLastStamp = 0;
};

}  // namespace replicationpull_pg

using namespace replicationpull_pg;

TEST_F(ReplicationPull, ASetPulledToAMemberKilledMidFileRestoresThereAndContinuesTheFile)
{
    StartServer(m_A, kPullAddressA);
    ASSERT_FALSE(HasFatalFailure());
    StartServer(m_B, kPullAddressB);
    ASSERT_FALSE(HasFatalFailure());

    // Two backups to A: the large file's second generation is a delta.
    backupclient::STreeShape shape;
    shape.nSmallFiles = 2000;
    shape.nLargeFiles = 1;
    shape.nLargeBytes = 101ull << 20;
    shape.nEmptyFiles = 4;
    shape.nDepth = 8;
    std::string sWhy;
    const std::string sTree = Path("tree");
    ASSERT_TRUE(backupclient::MakeTree(sTree, shape, sWhy)) << sWhy;
    const std::array<unsigned char, 32> key = PatternKey(0x6B, 23);
    backupclient::CTreeBackup tree(sTree, Path("client-cache"), key, backupclient::kCodeZlib);
    // Two small files become library entries (of the client, of the
    // account): the set holds links to them.
    std::map<std::string, int64_t> libraryScopes;
    for (const backupclient::STreeEntry& e : backupclient::ScanTree(sTree))
        if (!e.bDirectory && e.nSize > 0 && e.nSize < 6000 && libraryScopes.size() < 2)
            libraryScopes[e.sPath] = libraryScopes.empty() ? backupclient::kFileLibraryClient : backupclient::kFileLibraryAccount;
    std::array<unsigned char, 32> accountKey{};
    for (size_t i = 0; i < accountKey.size(); ++i)
        accountKey[i] = static_cast<unsigned char>(0x2D ^ (i * 37));
    tree.SetLibraryRequests(
        [&](const std::string& sPath) -> int64_t {
            const auto found = libraryScopes.find(sPath);
            return found != libraryScopes.end() ? found->second : 0;
        },
        accountKey);
    const int64_t nFirst = static_cast<int64_t>(time(nullptr)) - 3600;
    backupclient::SRunResult first;
    Backup(tree, nFirst, first);
    ASSERT_FALSE(HasFatalFailure());
    backupclient::STreeChange change;
    ASSERT_TRUE(backupclient::ChangeTree(sTree, 2, change, sWhy)) << sWhy;
    backupclient::SRunResult second;
    Backup(tree, nFirst + 1800, second);
    ASSERT_FALSE(HasFatalFailure());
    std::string sLarge;
    for (const auto& [sPath, sent] : tree.Files())
        if (sent.nSize > (100ull << 20))
            sLarge = sPath;
    ASSERT_FALSE(sLarge.empty());
    ASSERT_TRUE(tree.Files().at(sLarge).bDelta);
    ASSERT_GE(tree.Files().at(sLarge).generations.size(), 2u) << "the large file was not stored as a delta";

    ASSERT_TRUE(WaitUntil([&] { return m_A.Db().Query("SELECT count(*) FROM lib_files") == "2\n"; }, 60s))
        << m_A.Db().Query("SELECT * FROM public_files") << m_A.Log();

    // The pull; B killed once it saved a file's resume state.
    const CApiError pulled = Pull();
    ASSERT_EQ(pulled.m_nNumber, 0) << pulled.m_sText << m_A.Log();
    ASSERT_TRUE(WaitUntil([&] { return m_B.Db().Query("SELECT count(*) FROM replication_resume") != "0\n"; },
                          kPullDeadline))
        << m_A.Log() << m_B.Log();
    StopServer(m_B, SIGKILL);
    ASSERT_FALSE(HasFatalFailure());
    const std::string sRow = m_B.Db().Query("SELECT file_id || '|' || temp_name FROM replication_resume");
    ASSERT_NE(sRow.find('|'), std::string::npos) << sRow;
    const int64_t nResumedFile = std::stoll(sRow.substr(0, sRow.find('|')));
    const std::string sTemp = sRow.substr(sRow.find('|') + 1, sRow.size() - sRow.find('|') - 2);
    EXPECT_EQ(nResumedFile, tree.Files().at(sLarge).nFileId) << sRow;
    struct stat temp {};
    ASSERT_EQ(::stat(sTemp.c_str(), &temp), 0) << sTemp;

    // A's send ends with the lost link; B started again, the pull repeated.
    ASSERT_TRUE(WaitUntil([&] { return SessionRows(m_A, kSendSessionType, true) >= 1; }, 120s)) << m_A.Log();
    StartServer(m_B, kPullAddressB);
    ASSERT_FALSE(HasFatalFailure());
    GroupConnectionPool().Clear();
    const CApiError again = Pull();
    ASSERT_EQ(again.m_nNumber, 0) << again.m_sText << m_A.Log();
    ASSERT_TRUE(WaitUntil([&] { return SessionRows(m_A, kSendSessionType, true) >= 2; }, kPullDeadline))
        << m_A.Log() << m_B.Log();
    ASSERT_TRUE(WaitUntil([&] { return SessionRows(m_B, kRecvSessionType, true) >= 2; }, 120s)) << m_B.Log();
    EXPECT_EQ(m_A.Db().Query("SELECT status FROM connection_log WHERE session_type = 47 "
                             "ORDER BY start_session_time DESC, session_id DESC LIMIT 1"),
              "0\n")
        << m_A.Log();

    // B's rows: the one set, nothing left to resume.
    EXPECT_EQ(m_B.Db().Query("SELECT count(*) FROM backup_sets WHERE box_id = " + std::to_string(kPullBox)), "1\n");
    EXPECT_EQ(m_B.Db().Query("SELECT count(*) FROM replication_resume"), "0\n") << m_B.Log();
    EXPECT_EQ(m_B.Db().Query("SELECT count(*) FROM lib_files"), "2\n") << m_B.Log();

    // Both storages hold the same generations; the file B was writing is
    // the temporary file it kept.
    const std::string sRootA = SetRoot(m_A), sRootB = SetRoot(m_B);
    ASSERT_FALSE(sRootA.empty());
    ASSERT_FALSE(sRootB.empty()) << m_B.Log();
    const std::set<std::string> onA = StoredGenerations(sRootA), onB = StoredGenerations(sRootB);
    EXPECT_FALSE(onA.empty());
    EXPECT_EQ(onA, onB);
    const std::string sContinued = FileWithInode(sRootB, temp.st_ino);
    EXPECT_FALSE(sContinued.empty()) << "the temporary file " << sTemp << " did not become the stored file";
    EXPECT_EQ(fs::path(sContinued).filename().string().rfind(std::to_string(nResumedFile) + ".", 0), 0u)
        << sContinued;


    // The client's restore from B equals its source.
    const std::string sRestored = Path("restored");
    RestoreFromB(backupclient::CurrentState(tree), tree.Keys(), sRestored);
    ASSERT_FALSE(HasFatalFailure());
    std::string sDiff;
    EXPECT_TRUE(RunProgram({"diff", "-r", sTree, sRestored}, "", sDiff)) << sDiff.substr(0, 4000);
    EXPECT_EQ(sDiff, "");
}
