// The operator's GrpRegister with the real server program as the other
// member: the program at its group listen address 127.0.0.2, in no group
// yet, with a system database of its own; this test process is the server
// whose operator asks (the operator table's row and handler, the test
// database with temporary tables of its own), linking from 127.0.0.1.  A
// registration reaches the program and is stored on both sides with audit
// rows; the list is read back, stored here only, a member removed and the
// group dissolved; refusals change nothing on either side; and the
// program's own operator port refuses the request to a console that has not
// logged in.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <memory>
#include <string>
#include <vector>

#include "api/apimanager.h"
#include "common/keynumber.h"
#include "common/loopback.h"
#include "common/pgplugin.h"
#include "common/pgtestfixture.h"
#include "common/serverinstall.h"
#include "group/groupconnection.h"
#include "groupmemberprogram.h"
#include "ombrixapi/dbmanager.h"
#include "ombrixapi/records/grploginrecords.h"
#include "qvsystem/director/backupsetlocks.h"
#include "qvsystem/director/director.h"
#include "qvsystem/operator/operatormessages.h"
#include "util/configids.h"

namespace {

constexpr uint32_t kRegisterServerAddress = 0x7F000002;  // 127.0.0.2
constexpr uint32_t kRegisterOwnAddress = 0x7F000001;     // 127.0.0.1
constexpr uint32_t kRegisterRogueAddress = 0x7F000005;   // 127.0.0.5

GrpRegister_Request_Msg Request(int64_t nGrpId, const std::vector<std::pair<int64_t, const char*>>& items)
{
    GrpRegister_Request_Msg request;
    request.m_Header.m_nGrpID = nGrpId;
    for (const auto& [nMember, pszAddress] : items) {
        GrpRegisterList item;
        item.m_nGrpID = nMember;
        item.m_sIPAddr = pszAddress;
        request.m_Items.push_back(item);
    }
    return request;
}

const char* const kList = "1|127.0.0.1\n2|127.0.0.2\n";

class OperGroupRegister : public CGroupMemberProgramTest, protected CPgProcessDatabase {
protected:
    OperGroupRegister() : CGroupMemberProgramTest("qvopergrp_") {}

    void SetUp() override
    {
        InstallMember();
        if (IsSkipped() || HasFatalFailure())
            return;
        // The program: in no group yet, replication on, the group's code.
        ASSERT_TRUE(ConfigureMember(false, 0, 0));
        ASSERT_TRUE(StartMember()) << ReadFile(ErrorFile());

        // This process: in no group either.
        if (const char* pszReason = PgSkipReason())
            GTEST_SKIP() << pszReason;
        ASSERT_NO_FATAL_FAILURE(OpenProcessDatabase());
        for (const char* pszTable : {"qvsys_group", "qvsys_group_bandwidth", "qv_config", "qv_audit"})
            ShadowTable(pszTable);
        Exec("INSERT INTO qv_config VALUES (-19, '0'), (-20, '0')");
        LinkAsMember(false, 0, 0);
        m_pOperator = std::make_unique<COperatorServerManager>(nullptr, OperatorMessages());
        m_pOperator->SetLoginEx("opadmin", "", "");
        m_pOperator->SetRoleBits(COperatorServerManager::kRoleAdministrator);
    }
    void TearDown() override
    {
        m_pOperator.reset();
        UnlinkMember();
        CloseProcessDatabase();
        CServerProgramTest::TearDown();
    }

    // The request through the operator table's dispatcher, as the logged-in
    // administrator "opadmin".
    CApiError Ask(GrpRegister_Request_Msg& request, int nOperation, GrpRegister_Response_Msg* pAnswer = nullptr)
    {
        GrpRegister_Response_Msg answer;
        GrpRegister_Response_Msg& out = pAnswer != nullptr ? *pAnswer : answer;
        EXPECT_EQ(m_pOperator->Dispatch(nullptr, &request, &out, nOperation), 0);
        return out.m_Error;
    }

    // The first column of each row of this process's database, one a line.
    std::string Local(const std::string& sSQL) { return Rows(sSQL, 1); }
    std::string LocalList() { return Local("SELECT grp_id || '|' || ip_addr FROM qvsys_group ORDER BY 1"); }
    std::string ServerList() { return Db().Query("SELECT grp_id || '|' || ip_addr FROM qvsys_group ORDER BY 1"); }
    std::string LocalConfig() { return Local("SELECT cfg_id || '=' || cfg_value FROM qv_config ORDER BY cfg_id"); }
    std::string ServerConfig()
    {
        return Db().Query("SELECT cfg_id || '=' || cfg_value FROM qv_config WHERE cfg_id IN (-19, -20) ORDER BY cfg_id");
    }

    std::unique_ptr<COperatorServerManager> m_pOperator;
};

TEST_F(OperGroupRegister, ARegistrationReachesTheMemberAndIsStoredOnBothSidesThenListedChangedAndDissolved)
{
    GrpRegister_Request_Msg request = Request(1, {{2, "127.0.0.2"}, {1, "127.0.0.1"}});
    CApiError error = Ask(request, 0);
    ASSERT_EQ(error.m_nNumber, 0) << error.m_sText << ReadFile(ErrorFile());

    // The member took its id and the change time; this server its own id
    // and the same time; each wrote its audit rows (the member's name the
    // caller's address, here the operator).
    EXPECT_EQ(ServerList(), kList);
    EXPECT_EQ(LocalList(), kList);
    const std::string sTime = Local("SELECT cfg_value FROM qv_config WHERE cfg_id = -20");
    ASSERT_NE(sTime, "0\n");
    EXPECT_EQ(ServerConfig(), "-20=" + sTime + "-19=2\n");
    EXPECT_EQ(LocalConfig(), "-20=" + sTime + "-19=1\n");
    EXPECT_EQ(Db().Query("SELECT DISTINCT userid FROM qv_audit WHERE table_id IN (18, 42)"), "127.0.0.1\n");
    EXPECT_EQ(Local("SELECT DISTINCT userid FROM qv_audit WHERE table_id IN (18, 42)"), "opadmin\n");
    EXPECT_EQ(Local("SELECT count(*) FROM qv_audit WHERE table_id = 42"), "2\n");

    // The list, with this server's id.
    m_Settings.SetLong(configid::kReplicationServerId, 1);
    GrpRegister_Request_Msg list = Request(0, {});
    GrpRegister_Response_Msg listed;
    error = Ask(list, 3, &listed);
    ASSERT_EQ(error.m_nNumber, 0) << error.m_sText;
    EXPECT_EQ(listed.m_Header.m_nGrpID, 1);
    ASSERT_EQ(listed.m_Items.size(), 2u);
    EXPECT_EQ(listed.m_Items[0].m_nGrpID, 1);
    EXPECT_EQ(listed.m_Items[1].m_sIPAddr, "127.0.0.2");

    // Stored here only: a third member; the program is not asked.
    GrpRegister_Request_Msg here = Request(1, {{1, "127.0.0.1"}, {2, "127.0.0.2"}, {3, "127.0.0.9"}});
    error = Ask(here, 2);
    ASSERT_EQ(error.m_nNumber, 0) << error.m_sText;
    EXPECT_EQ(LocalList(), std::string(kList) + "3|127.0.0.9\n");
    EXPECT_EQ(ServerList(), kList);

    // Removing one of three members takes its rows and bandwidth row only;
    // one of the two left dissolves the group.
    Exec("INSERT INTO qvsys_group_bandwidth (grp_id, bandwidth) VALUES (2, 10), (3, 30)");
    GrpRegister_Request_Msg remove = Request(3, {});
    error = Ask(remove, 1);
    ASSERT_EQ(error.m_nNumber, 0) << error.m_sText;
    EXPECT_EQ(LocalList(), kList);
    EXPECT_EQ(Local("SELECT grp_id FROM qvsys_group_bandwidth"), "2\n");
    EXPECT_EQ(Local("SELECT cfg_value FROM qv_config WHERE cfg_id = -19"), "1\n");
    GrpRegister_Request_Msg last = Request(2, {});
    error = Ask(last, 1);
    ASSERT_EQ(error.m_nNumber, 0) << error.m_sText;
    EXPECT_EQ(LocalList(), "");
    EXPECT_EQ(Local("SELECT count(*) FROM qvsys_group_bandwidth"), "0\n");
    EXPECT_EQ(LocalConfig(), "-20=0\n-19=0\n");
    EXPECT_EQ(ServerList(), kList);  // no other member is told
}

TEST_F(OperGroupRegister, RefusedRegistrationsChangeNothingOnEitherSide)
{
    const std::string sServerAudit = Db().Query("SELECT count(*) FROM qv_audit");
    auto expectUnchanged = [&](const char* pszWhat) {
        EXPECT_EQ(LocalList(), "") << pszWhat;
        EXPECT_EQ(LocalConfig(), "-20=0\n-19=0\n") << pszWhat;
        EXPECT_EQ(Local("SELECT count(*) FROM qv_audit"), "0\n") << pszWhat;
        EXPECT_EQ(ServerList(), "") << pszWhat;
        EXPECT_EQ(ServerConfig(), "-20=0\n-19=0\n") << pszWhat;
        EXPECT_EQ(Db().Query("SELECT count(*) FROM qv_audit"), sServerAudit) << pszWhat;
    };
    struct Case {
        const char* pszWhat;
        int64_t nOwnId;
        long nReplication;
        std::vector<std::pair<int64_t, const char*>> items;
        int nOperation;
        const char* pszKey;
    } const kCases[] = {
        {"only this server", 0, 1, {{1, "127.0.0.1"}}, 0, "QVERR_GROUP_TOO_SMALL"},
        {"another own id", 4, 1, {{1, "127.0.0.1"}, {2, "127.0.0.2"}}, 0, "QVERR_WRONG_GROUP_ID"},
        {"replication off", 0, 0, {{1, "127.0.0.1"}, {2, "127.0.0.2"}}, 0, "RODOZIRIZ_DISABLED_FEATURE_ERR"},
        {"stored here under another id", 4, 1, {{1, "127.0.0.1"}, {2, "127.0.0.2"}}, 2, "QVERR_WRONG_GROUP_ID"},
        {"a member without an address", 0, 1, {{1, "127.0.0.1"}, {2, "127.0.0.2"}, {3, ""}}, 0, nullptr},
        {"operation 5", 0, 1, {}, 5, "QVERR_INVALID_OPERATION"},
    };
    for (const Case& c : kCases) {
        m_Settings.SetLong(configid::kReplicationServerId, c.nOwnId);
        m_Settings.SetLong(configid::kGroupReplication, c.nReplication);
        GrpRegister_Request_Msg request = Request(1, c.items);
        const CApiError error = Ask(request, c.nOperation);
        EXPECT_NE(error.m_nNumber, 0) << c.pszWhat;
        if (c.pszKey != nullptr) {
            EXPECT_TRUE(HasKey(error, c.pszKey)) << c.pszWhat << ": " << error.m_sText;
        }
        expectUnchanged(c.pszWhat);
    }
    m_Settings.SetLong(configid::kReplicationServerId, 0);
    m_Settings.SetLong(configid::kGroupReplication, 1);

    // While another holds the group lock here, nothing is asked.
    {
        std::shared_ptr<CBackupSetLock> pHeld;
        CApiError lockError;
        ASSERT_TRUE(GetQvDirector().LockBackupSet(-5, -5, -5, 2, 20, "other", pHeld, lockError, -1, false))
            << lockError.m_sText;
        GrpRegister_Request_Msg request = Request(1, {{1, "127.0.0.1"}, {2, "127.0.0.2"}});
        EXPECT_NE(Ask(request, 0).m_nNumber, 0);
        expectUnchanged("group lock held");
    }

    // A member that is in a group refuses a registration from an address its
    // list does not hold for another member; this side stores nothing.
    ASSERT_TRUE(Db().Exec("INSERT INTO qvsys_group (grp_id, ip_addr) VALUES (1, '127.0.0.1'), (2, '127.0.0.2')"));
    ASSERT_TRUE(Db().Exec("UPDATE qv_config SET cfg_value = '2' WHERE cfg_id = -19"));
    StopServer();
    StartServer();
    ASSERT_TRUE(WaitUntil([&] { return ListensAt(kRegisterServerAddress, m_nGroupPort); }, kServerRunDeadline))
        << ReadFile(ErrorFile());
    SetGroupLinkSource(kRegisterRogueAddress);
    GrpRegister_Request_Msg request = Request(1, {{1, "127.0.0.5"}, {2, "127.0.0.2"}});
    const CApiError error = Ask(request, 0);
    EXPECT_TRUE(HasKey(error, "QVERR_GROUP_INVALID_IPADDRESS")) << error.m_sText;
    EXPECT_EQ(LocalList(), "");
    EXPECT_EQ(LocalConfig(), "-20=0\n-19=0\n");
    EXPECT_EQ(ServerList(), kList);
    EXPECT_EQ(ServerConfig(), "-20=0\n-19=2\n");
}

TEST_F(OperGroupRegister, TheProgramsOperatorPortRefusesAConsoleThatHasNotLoggedIn)
{
    CTestClient client;
    CListenerTestClient op(OperatorMessages());
    ConnectClientAndOperator(client, op);
    if (HasFatalFailure())
        return;
    // The console's own side lets the request go, so that the refusal is the
    // program's.
    op.Dispatcher().SetLoginEx("", "", "");
    for (int nOperation : {0, 3}) {
        GrpRegister_Request_Msg request = Request(2, {{1, "127.0.0.1"}, {2, "127.0.0.2"}});
        GrpRegister_Response_Msg answer;
        op.Manager()->CallOperation(&request, &answer, nOperation, 0);
        EXPECT_TRUE(HasKey(answer.m_Error, "QVERR_UNAUTHORIZED_REQUEST"))
            << nOperation << ": " << answer.m_Error.m_sText;
        EXPECT_TRUE(answer.m_Items.empty());
        EXPECT_EQ(op.KeepAlive().m_nNumber, 0) << "the stream is out of step";
    }
    EXPECT_EQ(ServerList(), "");
    EXPECT_EQ(ServerConfig(), "-20=0\n-19=0\n");
    // The table's own gate says the same before any body is read.
    EXPECT_EQ(OperatorMessages().GetOperationFlags(nullptr, 4406, 9, 3), -2);
}

}  // namespace
