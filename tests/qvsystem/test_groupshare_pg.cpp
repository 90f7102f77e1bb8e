// Sharing customers and clients with a group of three: this process is
// member 1 (127.0.0.1, a system database of its own, the project's links),
// two real server programs are members 2 (127.0.0.2) and 3 (127.0.0.3), all
// at one group port.  A share reaches both members in order and sets the
// local shared bit by an audited update; a member's other cookie is adopted
// here and sent on to the next member; a refusal by the second member
// leaves the first holding the customer and the local bit clear; a client
// of an unshared customer is refused before any member is asked; unsharing
// tells no member.  The replication administration activity applies one
// operation to a list, each failing item an error of its own.
#include <gtest/gtest.h>

#include <signal.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "activity/replication/replicationadminactivity.h"
#include "common/buildpaths.h"
#include "common/serverconnection.h"
#include "common/serverdatabase.h"
#include "common/serverinstall.h"
#include "common/serverrun.h"
#include "common/waituntil.h"
#include "group/groupconnection.h"
#include "group/groupshare.h"
#include "group/replicationdecision.h"
#include "groupmemberprogram.h"
#include "ombrixapi/apierror.h"
#include "qvsystem/director/director.h"
#include "qvsystem/director/directorrecords.h"
#include "system/chain/activitymanager.h"

namespace {

constexpr uint32_t kThirdAddress = 0x7F000003;  // 127.0.0.3
constexpr int64_t kListVersion = 200;
constexpr char kMembers[] =
    "INSERT INTO qvsys_group (grp_id, ip_addr) VALUES (1, '127.0.0.1'), (2, '127.0.0.2'), (3, '127.0.0.3')";
// Customer A-57 (account 57, no cookie yet) with client C-120 (box 120) and
// one address range and its tools.
constexpr char kCustomer[] = "INSERT INTO customer (account_id, account_num, company_name, contact, flag) "
                             "VALUES (57, 'A-57', 'Acme', 'Ann', 16)";
constexpr char kShareClientInsert[] = "INSERT INTO qvbox (box_id, account_num, qvbox_snum, contact, description, flags, "
                           "enc_cookie) VALUES (120, 'A-57', 'C-120', 'Cid', 'Laptop', 17, "
                           "'\\xcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcd')";
constexpr char kClientExtras[] =
    "INSERT INTO qvbox_address (box_id, from_addr, to_addr) VALUES (120, '10.0.0.1', '10.0.0.9'); "
    "INSERT INTO clients_tools (box_id, tools) VALUES (120, '\\x010203040506')";

}  // namespace

class GroupShare : public CGroupMemberProgramTest {
protected:
    GroupShare() : CGroupMemberProgramTest("qvgrpshare_") {}

    void SetUp() override
    {
        InstallMember();
        if (IsSkipped() || HasFatalFailure())
            return;
        // Member 2: the fixture's program.
        ASSERT_TRUE(ConfigureMember(false, 2, kListVersion));
        ASSERT_TRUE(Db().Exec(kMembers));
        ASSERT_TRUE(StartMember()) << ReadFile(ErrorFile());

        // Member 3: a second program at the same group port.
        const std::string sThird = Path("third");
        std::filesystem::create_directories(sThird);
        m_pThird = std::make_unique<CServerInstall>(sThird);
        ASSERT_TRUE(m_pThird->Prepare(buildpaths::PgSQLPluginDir(), buildpaths::SqlDir(),
                                      "Qv-Client Port : " + std::to_string(ClosedPort()) +
                                          "\nQv-Operator Port : " + std::to_string(ClosedPort()) +
                                          "\nQv-System Billing Port : " + std::to_string(ClosedPort()) +
                                          "\nGroup Listen Address : 127.0.0.3\n"));
        CServerDatabase& third = m_pThird->Database();
        ASSERT_TRUE(third.Exec("DELETE FROM qv_config WHERE cfg_id IN (55, 56, 57, 66, -19, -20, 14)"));
        ASSERT_TRUE(third.Exec("INSERT INTO qv_config (cfg_id, cfg_value) VALUES (55, '1'), (56, '" +
                               std::to_string(m_nGroupPort) + "'), (57, '0'), (14, '1'), (66, '815'), (-19, '3'), "
                               "(-20, '" + std::to_string(kListVersion) + "')"));
        ASSERT_TRUE(third.Exec(kMembers));
        m_pThirdRun = std::make_unique<CServerRun>(buildpaths::ServerProgram());
        ASSERT_TRUE(m_pThirdRun->Start({"--no-daemon", "--config", m_pThird->ConfigPath()}, sThird.c_str(),
                                       ThirdErrors()));
        ASSERT_TRUE(WaitUntil([&] { return ListensAt(kThirdAddress, m_nGroupPort); }, kServerRunDeadline))
            << ReadFile(ThirdErrors());

        // This process: member 1 with a database of its own.
        ASSERT_TRUE(m_Own.Create(buildpaths::SqlDir(), true));
        ASSERT_TRUE(m_Connection.Connect(m_Own)) << m_Connection.Error();
        ASSERT_TRUE(m_Own.Exec(kMembers));
        LinkAsMember(false, 1, kListVersion);
    }
    void TearDown() override
    {
        UnlinkMember();
        if (m_pThirdRun && m_pThirdRun->Pid() > 0) {
            kill(-m_pThirdRun->Pid(), SIGTERM);
            int nStatus = 0;
            EXPECT_TRUE(m_pThirdRun->WaitForEnd(nStatus, std::chrono::steady_clock::now() + kServerRunDeadline));
            EXPECT_TRUE(WaitUntil([&] { return LiveGroupMembers(m_pThirdRun->Pid()).empty(); }, kServerRunDeadline));
        }
        m_pThirdRun.reset();
        m_pThird.reset();
        CGroupMemberProgramTest::TearDown();
    }

    std::string ThirdErrors() const { return Path("third-stderr.txt"); }
    std::string Second(const std::string& sSQL) { return Db().Query(sSQL); }
    std::string Third(const std::string& sSQL) { return m_pThird->Database().Query(sSQL); }
    std::string Own(const std::string& sSQL) { return m_Own.Query(sSQL); }
    std::string Logs() { return ReadFile(ErrorFile()) + ReadFile(ThirdErrors()); }

    std::unique_ptr<CServerInstall> m_pThird;
    std::unique_ptr<CServerRun> m_pThirdRun;
    CServerDatabase m_Own;
    CServerConnection m_Connection;
};

// The customer reaches both members; member 2 held it already with its own
// cookie, which this server and member 3 then take.  Sharing the client
// sends its ranges and tools, and the client's cookie stays the one sent.
TEST_F(GroupShare, ASharedCustomerAndClientReachEveryMemberAndAMembersCookieIsAdopted)
{
    ASSERT_TRUE(m_Own.Exec(kCustomer));
    ASSERT_TRUE(m_Own.Exec(kShareClientInsert));
    ASSERT_TRUE(m_Own.Exec(kClientExtras));
    ASSERT_TRUE(Db().Exec("INSERT INTO customer (account_id, account_num, company_name, flag, enc_cookie) VALUES "
                          "(57, 'A-57', 'Acme', 48, '\\xabababababababababababababababab')"));

    CApiError error;
    ASSERT_TRUE(ShareCustomer("A-57", error, "oper")) << error.m_sText << Logs();
    const std::string sCookie = "abababababababababababababababab";
    EXPECT_EQ(Own("SELECT flag || '|' || encode(enc_cookie, 'hex') FROM customer WHERE account_num = 'A-57'"),
              "48|" + sCookie + "\n");
    EXPECT_EQ(Third("SELECT account_id || '|' || flag || '|' || encode(enc_cookie, 'hex') FROM customer "
                    "WHERE account_num = 'A-57'"),
              "57|48|" + sCookie + "\n");
    EXPECT_EQ(Own("SELECT count(*) FROM qv_audit WHERE table_name = 'customer' AND userid = 'oper'"), "1\n");
    // The LDAP settings follow: one urgent exchange at the queue's front.
    std::vector<ReplicationRequest> queued;
    GetQvDirector().ReplicationGetRequests(queued);
    ASSERT_FALSE(queued.empty());
    EXPECT_EQ(queued.front().nKind, replicationtype::kLdapSettings);

    ASSERT_TRUE(ShareClient("C-120", error, "oper")) << error.m_sText << Logs();
    EXPECT_EQ(Own("SELECT flags FROM qvbox WHERE qvbox_snum = 'C-120'"), "49\n");
    for (CServerDatabase* pMember : {&Db(), &m_pThird->Database()}) {
        EXPECT_EQ(pMember->Query("SELECT box_id || '|' || flags || '|' || encode(enc_cookie, 'hex') FROM qvbox "
                                 "WHERE qvbox_snum = 'C-120'"),
                  "120|49|cdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcd\n");
        EXPECT_EQ(pMember->Query("SELECT from_addr || '-' || to_addr FROM qvbox_address WHERE box_id = 120"),
                  "10.0.0.1-10.0.0.9\n");
        EXPECT_EQ(pMember->Query("SELECT encode(tools, 'hex') FROM clients_tools WHERE box_id = 120"),
                  "010203040506\n");
    }

    // Unsharing the customer waits for its client; neither tells a member.
    EXPECT_FALSE(UnshareCustomer("A-57", error, "oper"));
    EXPECT_NE(error.m_sText.find("C-120"), std::string::npos) << error.m_sText;
    error = CApiError();
    ASSERT_TRUE(UnshareClient("C-120", error, "oper")) << error.m_sText;
    ASSERT_TRUE(UnshareCustomer("A-57", error, "oper")) << error.m_sText;
    EXPECT_EQ(Own("SELECT flag FROM customer WHERE account_num = 'A-57'"), "16\n");
    EXPECT_EQ(Own("SELECT flags FROM qvbox WHERE qvbox_snum = 'C-120'"), "17\n");
    EXPECT_EQ(Third("SELECT flag FROM customer WHERE account_num = 'A-57'"), "48\n");
    EXPECT_EQ(Third("SELECT flags FROM qvbox WHERE qvbox_snum = 'C-120'"), "49\n");
}

// Member 3 holds the number under another account id and refuses: member 2
// keeps the customer, this server's bit stays clear, and once member 3's row
// is mended the share, repeated, goes through.  A client of a customer that
// is not shared is refused before any member is asked.
TEST_F(GroupShare, ARefusingMemberLeavesTheLocalBitClearAndAnUnsharedCustomersClientIsRefusedFirst)
{
    ASSERT_TRUE(m_Own.Exec(kCustomer));
    ASSERT_TRUE(m_Own.Exec(kShareClientInsert));
    ASSERT_TRUE(m_pThird->Database().Exec("INSERT INTO customer (account_id, account_num, flag) VALUES "
                                          "(999, 'A-57', 48)"));

    CApiError error;
    EXPECT_FALSE(ShareClient("C-120", error, "oper"));
    EXPECT_NE(error.m_sText.find("A-57"), std::string::npos) << error.m_sText;
    EXPECT_EQ(Second("SELECT count(*) FROM qvbox WHERE qvbox_snum = 'C-120'"), "0\n");

    error = CApiError();
    EXPECT_FALSE(ShareCustomer("A-57", error, "oper"));
    EXPECT_NE(error.m_nNumber, 0);
    EXPECT_EQ(Second("SELECT account_id || '|' || flag FROM customer WHERE account_num = 'A-57'"), "57|48\n");
    EXPECT_EQ(Own("SELECT flag FROM customer WHERE account_num = 'A-57'"), "16\n");

    ASSERT_TRUE(m_pThird->Database().Exec("DELETE FROM customer WHERE account_id = 999"));
    error = CApiError();
    ASSERT_TRUE(ShareCustomer("A-57", error, "oper")) << error.m_sText << Logs();
    EXPECT_EQ(Own("SELECT flag FROM customer WHERE account_num = 'A-57'"), "48\n");
    EXPECT_EQ(Third("SELECT account_id FROM customer WHERE account_num = 'A-57'"), "57\n");

    // Numbers nobody holds.
    error = CApiError();
    EXPECT_FALSE(ShareCustomer("A-0", error, "oper"));
    EXPECT_NE(error.m_sText.find("A-0"), std::string::npos) << error.m_sText;
    error = CApiError();
    EXPECT_FALSE(UnshareClient("C-0", error, "oper"));
    EXPECT_NE(error.m_sText.find("C-0"), std::string::npos) << error.m_sText;
}

// The activity shares each customer of its list in turn: a number nobody
// holds is an error of its own and the next item still follows; a list
// ended without items ends without errors.
TEST_F(GroupShare, TheAdministrationActivityWorksOffItsListItemByItem)
{
    ASSERT_TRUE(m_Own.Exec(kCustomer));
    CActivityManager manager;
    CApiError error;
    std::shared_ptr<ReplicationAdminActivity> pAdmin;
    ASSERT_TRUE(StartReplicationAdmin(manager, kAdminShareCustomer, "oper", error, &pAdmin)) << error.m_sText;
    GrpAdminList missing;
    missing.m_sAccountNum = "A-0";
    GrpAdminList present;
    present.m_nAccountId = 57;
    present.m_sAccountNum = "A-57";
    AddReplicationAdminItem(*pAdmin, missing);
    AddReplicationAdminItem(*pAdmin, present);
    EndReplicationAdminItems(*pAdmin);
    ASSERT_TRUE(WaitUntil([&] { return !manager.IsRegistered(pAdmin); }, kServerRunDeadline));
    EXPECT_EQ(pAdmin->GetErrorCount(), 1);
    EXPECT_EQ(pAdmin->GetQueuedItemCount(), 0);
    EXPECT_EQ(Own("SELECT flag FROM customer WHERE account_num = 'A-57'"), "48\n");
    EXPECT_EQ(Third("SELECT count(*) FROM customer WHERE account_num = 'A-57'"), "1\n");

    std::shared_ptr<ReplicationAdminActivity> pEmpty;
    ASSERT_TRUE(StartReplicationAdmin(manager, kAdminCheckClient, "Qv-System", error, &pEmpty)) << error.m_sText;
    EndReplicationAdminItems(*pEmpty);
    ASSERT_TRUE(WaitUntil([&] { return !manager.IsRegistered(pEmpty); }, kServerRunDeadline));
    EXPECT_EQ(pEmpty->GetErrorCount(), 0);
    EXPECT_EQ(ReplicationAdminDisplayText(kAdminCheckClient), "Check shared Qv-Client");
    EXPECT_EQ(ReplicationAdminDisplayText(9), "<Unknown>");
}
