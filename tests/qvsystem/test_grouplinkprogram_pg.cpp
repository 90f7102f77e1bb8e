// The real server program as a member of a replication group, at its group
// listen address 127.0.0.2 with a system database of its own; this test
// process is the other member (the project's link code, the test database
// with temporary tables of its own), linking from 127.0.0.1, plain and
// encrypted: login, id sequences at the larger value on both sides, the
// member lists brought level towards the server's newer one with audit
// rows, a pooled link shared by 8 users and a ninth opening another; a
// rogue peer at an unlisted address and a wrong group code change nothing.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <memory>
#include <string>
#include <vector>

#include "common/overridesettings.h"
#include "common/pgplugin.h"
#include "common/serverinstall.h"
#include "common/serverrun.h"
#include "common/tempdir.h"
#include "common/testrsakey.h"
#include "group/groupconnection.h"
#include "ombrixapi/dbmanager.h"
#include "ombrixapi/records/grploginrecords.h"
#include "qvsystem/director/backupsetlocks.h"
#include "qvsystem/director/director.h"
#include "serverprogramfixture.h"
#include "util/configids.h"

namespace {

constexpr uint32_t kServerAddress = 0x7F000002;  // 127.0.0.2
constexpr uint32_t kOwnAddress = 0x7F000001;     // 127.0.0.1
constexpr uint32_t kRogueAddress = 0x7F000005;   // 127.0.0.5

bool ListensAt(uint32_t nAddress, int nPort)
{
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    if (fd < 0)
        return false;
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(nAddress);
    addr.sin_port = htons(static_cast<uint16_t>(nPort));
    const bool bConnected = connect(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof(addr)) == 0;
    close(fd);
    return bConnected;
}

class GroupLinkProgram : public CServerProgramTest, public ::testing::WithParamInterface<bool> {
protected:
    GroupLinkProgram() : CServerProgramTest("qvgrplink_") {}

    void SetUp() override
    {
        Install("Group Listen Address : 127.0.0.2\n");
        if (IsSkipped() || HasFatalFailure())
            return;
        m_nGroupPort = ClosedPort();
        const bool bEncrypted = GetParam();
        // The server: member 2, list version 200, its sequences high for
        // clients and low for accounts.
        ASSERT_TRUE(Db().Exec("DELETE FROM qv_config WHERE cfg_id IN (55, 56, 57, 66, -19, -20, 14)"));
        ASSERT_TRUE(Db().Exec("INSERT INTO qv_config (cfg_id, cfg_value) VALUES (55, '1'), (56, '" +
                              std::to_string(m_nGroupPort) + "'), (57, '" + (bEncrypted ? "1" : "0") +
                              "'), (14, '1'), (66, '815'), (-19, '2'), (-20, '200')"));
        ASSERT_TRUE(Db().Exec("INSERT INTO qvsys_group (grp_id, ip_addr) VALUES (1, '127.0.0.1'), "
                              "(2, '127.0.0.2'), (3, '127.0.0.9')"));
        ASSERT_TRUE(Db().Exec("UPDATE qv_sequences SET box_id = 900000"));
        StartServer();
        ASSERT_TRUE(WaitUntil([&] { return ListensAt(kServerAddress, m_nGroupPort); }, kServerRunDeadline))
            << ReadFile(ErrorFile());
        EXPECT_FALSE(ListensAt(kOwnAddress, m_nGroupPort));  // bound to its listen address only

        // This process: member 1, list version 100, an older list.
        if (const char* pszReason = PgSkipReason())
            GTEST_SKIP() << pszReason;
        ASSERT_EQ(m_Manager.AddTestDatabase(0, 1), 0) << m_Manager.GetLastErrorText();
        m_pDb = m_Manager.GetConnection(0, false);
        ASSERT_NE(m_pDb, nullptr);
        DBManager::SetProcessManager(&m_Manager);
        for (const char* pszTable : {"qvsys_group", "qvsys_group_bandwidth", "qv_config", "qv_audit"})
            Exec(std::string("CREATE TEMP TABLE ") + pszTable + " (LIKE public." + pszTable + " INCLUDING ALL)");
        Exec("INSERT INTO qvsys_group VALUES (1, '127.0.0.1'), (2, '127.0.0.2')");
        Exec("INSERT INTO qv_config VALUES (-20, '100')");
        m_Settings.SetLong(configid::kGroupReplication, 1);
        m_Settings.SetLong(configid::kGroupPort, m_nGroupPort);
        m_Settings.SetLong(configid::kGroupRefusesPlain, bEncrypted ? 1 : 0);
        m_Settings.SetLong(configid::kAllowUnencrypted, 1);
        m_Settings.SetLong(configid::kServerGroupCode, 815);
        m_Settings.SetLong(configid::kReplicationServerId, 1);
        m_Settings.SetLong(configid::kServerGroupLoginId, 100);
        SetGroupLinkKey(TestRsaKey().m_Modulus, TestRsaKey().m_Exponent);
        SetGroupLinkSource(kOwnAddress);
    }
    void TearDown() override
    {
        GroupConnectionPool().Clear();
        SetGroupLinkSource(0);
        DBManager::SetProcessManager(nullptr);
        CServerProgramTest::TearDown();
    }

    void Exec(const std::string& sSQL)
    {
        ASSERT_EQ(m_pDb->ExecuteSQL(sSQL.c_str(), 0), 0) << sSQL << ": " << m_pDb->GetErrorString();
    }
    std::string Local(const std::string& sSQL)
    {
        std::unique_ptr<ApiResultSet> rows(m_pDb->ExecuteQuery(sSQL.c_str()));
        std::string sOut;
        while (rows && rows->Next() == 0) {
            std::string sValue;
            rows->getString(0, sValue);
            sOut += sValue + "\n";
        }
        return sOut;
    }
    std::string ServerRows(const std::string& sSQL) { return Db().Query(sSQL); }

    int m_nGroupPort = 0;
    CPgTestManager m_Manager;
    ApiDatabase* m_pDb = nullptr;
    COverrideSettings m_Settings;
};

TEST_P(GroupLinkProgram, MemberLinksLevelsSequencesAndListsAndSharesPooledLinks)
{
    CQvDirector& director = GetQvDirector();
    const int64_t nAccounts = director.RaiseSysID(CQvDirector::kAccountIds, 700000);
    const std::string sServerSequences = ServerRows("SELECT account_id, box_id FROM qv_sequences");

    std::vector<std::shared_ptr<CGroupConnection>> handles;
    CApiError error;
    std::shared_ptr<CGroupConnection> first;
    ASSERT_TRUE(GroupConnectionPool().GetConnection(2, first, error, true))
        << error.m_sText << ReadFile(ErrorFile());
    handles.push_back(first);

    // Both sides continue from the larger values.
    EXPECT_GE(director.getSysID(CQvDirector::kBoxIds), 900000);
    EXPECT_TRUE(WaitUntil([&] {
        return std::stoll("0" + ServerRows("SELECT account_id FROM qv_sequences")) >= nAccounts;
    }, kServerRunDeadline)) << sServerSequences;

    // The server's newer list was taken here, audited, with its version.
    EXPECT_EQ(Local("SELECT grp_id || '|' || ip_addr FROM qvsys_group ORDER BY 1"),
              "1|127.0.0.1\n2|127.0.0.2\n3|127.0.0.9\n");
    EXPECT_EQ(Local("SELECT cfg_value FROM qv_config WHERE cfg_id = -20"), "200\n");
    EXPECT_EQ(Local("SELECT table_id || '|' || type || '|' || userid FROM qv_audit ORDER BY id"),
              "42|1|127.0.0.2\n18|3|127.0.0.2\n");
    // Nothing changed on the server, whose list was the newer one.
    EXPECT_EQ(ServerRows("SELECT count(*) FROM qvsys_group"), "3\n");

    // The reload after the exchange reaches the configuration store, which
    // this test's settings stand in front of: they take the new version too.
    m_Settings.SetLong(configid::kServerGroupLoginId, 200);
    for (int i = 1; i < 9; ++i) {
        std::shared_ptr<CGroupConnection> handle;
        ASSERT_TRUE(GroupConnectionPool().GetConnection(2, handle, error, true)) << error.m_sText;
        handles.push_back(handle);
    }
    EXPECT_EQ(GroupConnectionPool().UserCounts(2), std::vector<int>({8, 1}));
    EXPECT_NE(handles[8].get(), handles[0].get());
    EXPECT_EQ(handles[7].get(), handles[0].get());
    EXPECT_TRUE(handles[8]->IsConnected());
}

TEST_P(GroupLinkProgram, RoguePeerAndWrongCodeChangeNothing)
{
    const std::string sSequences = ServerRows("SELECT account_id, box_id FROM qv_sequences");
    const std::string sMembers = ServerRows("SELECT count(*) FROM qvsys_group");
    GetQvDirector().RaiseSysID(CQvDirector::kBoxIds, 950000);

    // From an address the server lists for no member: refused at the
    // sequences, before any login.
    SetGroupLinkSource(kRogueAddress);
    std::shared_ptr<CGroupConnection> handle;
    CApiError error;
    EXPECT_FALSE(GroupConnectionPool().GetConnection(2, handle, error, false));
    EXPECT_NE(error.m_nNumber, 0);
    EXPECT_FALSE(handle);

    // A code the server does not share: refused at the version check.
    SetGroupLinkSource(kOwnAddress);
    m_Settings.SetLong(configid::kServerGroupCode, 816);
    CApiError wrongCode;
    EXPECT_FALSE(GroupConnectionPool().GetConnection(2, handle, wrongCode, false));
    EXPECT_NE(wrongCode.m_nNumber, 0);
    EXPECT_EQ(wrongCode.m_sText.find("815"), std::string::npos);
    EXPECT_EQ(wrongCode.m_sText.find("816"), std::string::npos);

    EXPECT_EQ(ServerRows("SELECT account_id, box_id FROM qv_sequences"), sSequences);
    EXPECT_EQ(ServerRows("SELECT count(*) FROM qvsys_group"), sMembers);
    EXPECT_EQ(ServerRows("SELECT count(*) FROM qv_audit WHERE table_id IN (18, 42)"), "0\n");
}

TEST_P(GroupLinkProgram, AnExchangeDuringAnotherMembersGroupLockIsRefused)
{
    // A first link (equal versions: no exchange) takes the server's group
    // lock for writing, as a member does around a change of the group.
    m_Settings.SetLong(configid::kServerGroupLoginId, 200);
    std::shared_ptr<CGroupConnection> holder;
    CApiError error;
    ASSERT_TRUE(GroupConnectionPool().GetConnection(2, holder, error, false)) << error.m_sText;
    GrpRegister_Request_Msg lock;
    lock.m_Header.m_nGrpID = 2;
    GrpRegister_Response_Msg locked;
    holder->Link()->CallOperation(&lock, &locked, 4, 0);
    ASSERT_EQ(locked.m_Error.m_nNumber, 0) << locked.m_Error.m_sText;

    // A link whose lists differ must lock the server's list: refused, and
    // nothing taken here.
    m_Settings.SetLong(configid::kServerGroupLoginId, 100);
    std::shared_ptr<CGroupConnection> handle;
    EXPECT_FALSE(GroupConnectionPool().GetConnection(2, handle, error, false));
    EXPECT_NE(error.m_nNumber, 0);
    EXPECT_EQ(Local("SELECT count(*) FROM qvsys_group"), "2\n");
    EXPECT_EQ(Local("SELECT count(*) FROM qv_audit"), "0\n");
    // The local lock was given back: it can be taken again.
    std::shared_ptr<CBackupSetLock> pLocal;
    CApiError lockError;
    EXPECT_TRUE(GetQvDirector().LockBackupSet(-5, -5, -5, 2, 20, "test", pLocal, lockError, -1, false))
        << lockError.m_sText;
    pLocal.reset();

    // Released by the holder: the exchange goes through.
    GrpRegister_Request_Msg release;
    GrpRegister_Response_Msg released;
    holder->Link()->CallOperation(&release, &released, 5, 0);
    ASSERT_EQ(released.m_Error.m_nNumber, 0) << released.m_Error.m_sText;
    ASSERT_TRUE(GroupConnectionPool().GetConnection(2, handle, error, false)) << error.m_sText;
    EXPECT_EQ(Local("SELECT count(*) FROM qvsys_group"), "3\n");
}

TEST_P(GroupLinkProgram, ThreeListVersionsConvergeAfterOneLinkEach)
{
    // A second server, member 3 at 127.0.0.3 with version 150; the first
    // holds 200; this member the newest list, 300.
    CTestDir second("qvgrplink2_");
    CServerInstall install(second.Dir());
    ASSERT_TRUE(install.Prepare(buildpaths::PgSQLPluginDir(), buildpaths::SqlDir(),
                                "Qv-Client Port : " + std::to_string(ClosedPort()) +
                                    "\nQv-Operator Port : " + std::to_string(ClosedPort()) +
                                    "\nQv-System Billing Port : " + std::to_string(ClosedPort()) +
                                    "\nGroup Listen Address : 127.0.0.3\n"));
    CServerDatabase& db = install.Database();
    ASSERT_TRUE(db.Exec("DELETE FROM qv_config WHERE cfg_id IN (55, 56, 57, 66, -19, -20, 14)"));
    ASSERT_TRUE(db.Exec("INSERT INTO qv_config (cfg_id, cfg_value) VALUES (55, '1'), (56, '" +
                        std::to_string(m_nGroupPort) + "'), (57, '" + (GetParam() ? "1" : "0") +
                        "'), (14, '1'), (66, '815'), (-19, '3'), (-20, '150')"));
    ASSERT_TRUE(db.Exec("INSERT INTO qvsys_group (grp_id, ip_addr) VALUES (1, '127.0.0.1'), (3, '127.0.0.3')"));
    CServerRun run(buildpaths::ServerProgram());
    ASSERT_TRUE(run.Start({"--no-daemon", "--config", install.ConfigPath()}, second.Dir().c_str(),
                          second.Dir() + "/stderr.txt"));
    ASSERT_TRUE(WaitUntil([&] { return ListensAt(0x7F000003, m_nGroupPort); }, kServerRunDeadline));

    Exec("DELETE FROM qvsys_group");
    Exec("INSERT INTO qvsys_group VALUES (1, '127.0.0.1'), (2, '127.0.0.2'), (3, '127.0.0.3')");
    Exec("UPDATE qv_config SET cfg_value = '300' WHERE cfg_id = -20");
    m_Settings.SetLong(configid::kServerGroupLoginId, 300);
    for (int64_t nMember : {2, 3}) {
        std::shared_ptr<CGroupConnection> handle;
        CApiError error;
        ASSERT_TRUE(GroupConnectionPool().GetConnection(nMember, handle, error, false))
            << nMember << ": " << error.m_sText << ReadFile(ErrorFile());
    }
    const char* pszList = "1|127.0.0.1\n2|127.0.0.2\n3|127.0.0.3\n";
    for (CServerDatabase* pDb : {&Db(), &db}) {
        EXPECT_EQ(pDb->Query("SELECT grp_id || '|' || ip_addr FROM qvsys_group ORDER BY 1"), pszList);
        EXPECT_EQ(pDb->Query("SELECT cfg_value FROM qv_config WHERE cfg_id = -20"), "300\n");
        EXPECT_EQ(pDb->Query("SELECT DISTINCT userid FROM qv_audit WHERE table_id IN (18, 42)"), "127.0.0.1\n");
        EXPECT_NE(pDb->Query("SELECT count(*) FROM qv_audit WHERE table_id = 42"), "0\n");
        EXPECT_NE(pDb->Query("SELECT count(*) FROM qv_audit WHERE table_id = 18"), "0\n");
    }
    // The servers reloaded their configuration: their logins answer 300, so
    // a second link to each makes no exchange (no further audit rows).
    const std::string sAudits = Db().Query("SELECT count(*) FROM qv_audit") + db.Query("SELECT count(*) FROM qv_audit");
    for (int64_t nMember : {2, 3}) {
        std::shared_ptr<Api_Manager> link;
        std::shared_ptr<GroupConnectionApiServerManager> manager;
        GroupPeerVersion version{};
        CApiError error;
        const std::string sAddress = nMember == 2 ? "127.0.0.2" : "127.0.0.3";
        ASSERT_TRUE(ConnectToGroupMember({sAddress}, link, manager, version, error)) << error.m_sText;
        GrpLogin_Request_Msg login;
        login.m_Header = {nMember, 1, 815};
        GrpLogin_Response_Msg answer;
        link->CallOperation(&login, &answer, 0, 0);
        EXPECT_EQ(answer.m_Error.m_nNumber, 0) << answer.m_Error.m_sText;
        EXPECT_EQ(answer.m_Header.m_nGrpListVersion, 300) << sAddress;
        link->Close(false);
    }
    EXPECT_EQ(Db().Query("SELECT count(*) FROM qv_audit") + db.Query("SELECT count(*) FROM qv_audit"), sAudits);
    kill(-run.Pid(), SIGTERM);
    int nStatus = 0;
    EXPECT_TRUE(run.WaitForEnd(nStatus, std::chrono::steady_clock::now() + kServerRunDeadline));
}

INSTANTIATE_TEST_SUITE_P(PlainAndEncrypted, GroupLinkProgram, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "Encrypted" : "Plain"; });

}  // namespace
