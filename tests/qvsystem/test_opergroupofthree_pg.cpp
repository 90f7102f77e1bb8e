// The operators' group requests against three real server programs, each
// with its own installation and database, at 127.0.0.2 (A, member 1),
// 127.0.0.3 (B, member 2) and 127.0.0.4 (C, member 3) on one group port;
// the console logs in on A.  A registration from A reaches B and C and is
// stored on all three; GrpAdmin lists A's candidates and its activity
// shares a customer with B and C; the send limits are set on A; the
// replication status answers one block of three sets per other member, 0
// for a stopped one; removing C takes its rows here and reaches B at the
// next link, removing B dissolves A's group.  A member killed while A
// waits on it, or members whose list lacks A's address, leave A's list as
// it was.  A customer and its client shared through GrpCustomer and
// GrpClient reach B and C with their ids and cookies; the customer's
// withdrawal is refused while its client is shared.
#include <gtest/gtest.h>

#include <signal.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "common/buildpaths.h"
#include "common/keynumber.h"
#include "common/livelocations.h"
#include "common/loopback.h"
#include "common/operatorservertest.h"
#include "common/serverinstall.h"
#include "common/serverrun.h"
#include "common/waituntil.h"
#include "extendfs/dirdesc.h"
#include "extendfs/pathmanager.h"
#include "ombrixapi/operator/groupbandwidthmessages.h"
#include "ombrixapi/records/grpcustomerrecords.h"
#include "ombrixapi/records/grploginrecords.h"
#include "ombrixapi/records/grpstatusrecords.h"

using namespace std::chrono_literals;

namespace opergroupofthree_pg {

constexpr uint32_t kAddressB = 0x7F000003;
constexpr uint32_t kAddressC = 0x7F000004;
constexpr int64_t kGroupCode = 815;
// The shared client whose sets A holds, and its customer.
constexpr int64_t kAccount = 502;
constexpr int64_t kBox = 602;

const std::vector<std::pair<int64_t, const char*>> kThree = {{1, "127.0.0.2"}, {2, "127.0.0.3"}, {3, "127.0.0.4"}};
const char* const kThreeRows = "1|127.0.0.2\n2|127.0.0.3\n3|127.0.0.4\n";

GrpRegister_Request_Msg Register(int64_t nGrpId, const std::vector<std::pair<int64_t, const char*>>& items)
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

// The group's settings of a server that is in no group yet.
std::string GroupConfig(int nGroupPort)
{
    return ", (55, '1'), (56, '" + std::to_string(nGroupPort) + "'), (57, '0'), (66, '" +
           std::to_string(kGroupCode) + "'), (-19, '0'), (-20, '0')";
}

// B or C: an installation of its own, started and stopped by the case.
struct SMember {
    uint32_t nAddress = 0;
    std::string sDir;
    std::unique_ptr<CServerInstall> pInstall;
    std::unique_ptr<CServerRun> pRun;

    CServerDatabase& Db() { return pInstall->Database(); }
    std::string ErrorFile() const { return sDir + "/stderr.txt"; }
};

class OperGroupOfThree : public COperatorServerTest {
protected:
    void SetUp() override
    {
        COperatorServerTest::SetUp();
        if (IsSkipped() || HasFatalFailure())
            return;
        m_nGroupPort = ClosedPort();
        m_sConfigLines = "Group Listen Address : 127.0.0.2\n";
        StartServer(0, true, {}, GroupConfig(m_nGroupPort));
        ASSERT_FALSE(HasFatalFailure());
        ASSERT_TRUE(WaitUntil([&] { return ListensAt(0x7F000002, m_nGroupPort); }, kServerDeadline))
            << ReadWholeTestFile(ErrorFile());
        PrepareMember(m_B, kAddressB, "b");
        PrepareMember(m_C, kAddressC, "c");
        ASSERT_FALSE(HasFatalFailure());
        StartMember(m_B);
        StartMember(m_C);
        ASSERT_FALSE(HasFatalFailure());
        ASSERT_TRUE(LogIn(m_Root, "root"));
    }
    void TearDown() override
    {
        StopMember(m_C, SIGTERM);
        StopMember(m_B, SIGTERM);
        COperatorServerTest::TearDown();
    }

    void PrepareMember(SMember& member, uint32_t nAddress, const char* pszName)
    {
        member.nAddress = nAddress;
        member.sDir = Path(pszName);
        std::filesystem::create_directories(member.sDir);
        member.pInstall = std::make_unique<CServerInstall>(member.sDir);
        const std::string sAddress = "127.0.0." + std::to_string(nAddress & 0xFF);
        ASSERT_TRUE(member.pInstall->Prepare(buildpaths::PgSQLPluginDir(), buildpaths::SqlDir(),
                                             "Qv-Client Port : " + std::to_string(ClosedPort()) +
                                                 "\nQv-Operator Port : " + std::to_string(ClosedPort()) +
                                                 "\nQv-System Billing Port : " + std::to_string(ClosedPort()) +
                                                 "\nGroup Listen Address : " + sAddress + "\n"));
        ASSERT_TRUE(member.Db().Exec("INSERT INTO qv_config (cfg_id, cfg_value) VALUES (14, '1')" +
                                     GroupConfig(m_nGroupPort) +
                                     " ON CONFLICT (cfg_id) DO UPDATE SET cfg_value = EXCLUDED.cfg_value"));
    }
    // Returns once the member's group port answers.
    void StartMember(SMember& member)
    {
        member.pRun = std::make_unique<CServerRun>(buildpaths::ServerProgram());
        ASSERT_TRUE(member.pRun->Start({"--no-daemon", "--config", member.pInstall->ConfigPath()},
                                       member.sDir.c_str(), member.ErrorFile()));
        ASSERT_TRUE(WaitUntil([&] { return ListensAt(member.nAddress, m_nGroupPort); }, kServerDeadline))
            << ReadWholeTestFile(member.ErrorFile());
    }
    // The signal to the member's whole process group; waits until it is gone.
    void StopMember(SMember& member, int nSignal)
    {
        if (!member.pRun || member.pRun->Pid() <= 0)
            return;
        kill(-member.pRun->Pid(), nSignal);
        int nStatus = 0;
        EXPECT_TRUE(member.pRun->WaitForEnd(nStatus, std::chrono::steady_clock::now() + kServerDeadline));
        EXPECT_TRUE(WaitUntil([&] { return LiveGroupMembers(member.pRun->Pid()).empty(); }, kServerDeadline));
        member.pRun.reset();
    }

    CApiError Ask(COperatorConsole& console, Abstract_Api_Structure& request, Abstract_Api_Structure& answer,
                  int nOperation)
    {
        return console.Call(request, answer, nOperation);
    }
    CApiError RegisterFromA(const std::vector<std::pair<int64_t, const char*>>& items)
    {
        GrpRegister_Request_Msg request = Register(1, items);
        GrpRegister_Response_Msg answer;
        return Ask(m_Root, request, answer, 0);
    }

    static std::string List(CServerDatabase& db)
    {
        return db.Query("SELECT grp_id || '|' || ip_addr FROM qvsys_group ORDER BY 1");
    }
    std::string ListA() { return Query("SELECT grp_id || '|' || ip_addr FROM qvsys_group ORDER BY 1"); }
    // qv_config -19 and -20 as "id|version".
    static std::string Config(CServerDatabase& db)
    {
        return db.Query("SELECT (SELECT cfg_value FROM qv_config WHERE cfg_id = -19) || '|' || "
                        "(SELECT cfg_value FROM qv_config WHERE cfg_id = -20)");
    }
    std::string ConfigA() { return Config(m_Install.Database()); }
    static std::string Version(const std::string& sConfig) { return sConfig.substr(sConfig.find('|') + 1); }

    // Three sets of the shared client in A's storage, each described with
    // its name and sync time.
    void HoldSetsOnA()
    {
        ASSERT_TRUE(WaitUntil([&] { return QueryText("SELECT count(*) FROM storage_locations") != "0"; }))
            << "A has no storage location";
        const std::string sRow = QueryText("SELECT id || '|' || path FROM storage_locations ORDER BY id LIMIT 1");
        const size_t nBar = sRow.find('|');
        std::string sRoot = sRow.substr(nBar + 1);
        while (!sRoot.empty() && sRoot.back() == '/')
            sRoot.pop_back();
        m_Locations.UseRoot(std::stoll(sRow.substr(0, nBar)), sRoot);
        for (int64_t nSet : {1, 2, 3}) {
            std::string sPath;
            g_sPathManager.GetSetPath(sPath, kAccount, kBox, nSet);
            std::filesystem::create_directories(sRoot + "/" + sPath);
            CDirDesc desc(g_sPathManager.GetExtendFS());
            desc.text1 = "Set " + std::to_string(nSet);
            desc.syncTime = static_cast<int32_t>(1000 * nSet);
            desc.headerValue3 = 7;
            CApiError error;
            ASSERT_TRUE(desc.Save(sPath, error)) << error.m_sText;
        }
        // Client 601's one set has a description that does not load.
        g_sPathManager.GetSetPath(m_sUnreadable, kAccount, 601, 1);
        std::filesystem::create_directories(sRoot + "/" + m_sUnreadable);
        std::ofstream(sRoot + "/" + m_sUnreadable + "/_dirdesc") << "not a description";
        m_Locations.Clear();
    }

    // The status items as "member|set|name|time|status", one a line.
    static std::string StatusLines(const GrpReplicationStatus_Response_Msg& answer)
    {
        std::string s;
        for (const GrpReplicationStatusList& item : answer.m_Items)
            s += std::to_string(item.m_nExtraId) + "|" + std::to_string(item.m_nReqId) + "|" + item.m_sSetName +
                 "|" + std::to_string(item.m_nSetTime) + "|" + std::to_string(item.m_nStatus) + "\n";
        return s;
    }
    GrpReplicationStatus_Response_Msg Status(COperatorConsole& console, int64_t nBox = kBox)
    {
        GrpReplicationStatus_Request_Msg request;
        GrpReplicationStatusList item;
        item.m_nAccountID = kAccount;
        item.m_nBoxId = nBox;
        item.m_sLabel = "C" + std::to_string(nBox);
        request.m_Items.push_back(item);
        GrpReplicationStatus_Response_Msg answer;
        const CApiError error = Ask(console, request, answer, 0);
        EXPECT_EQ(error.m_nNumber, 0) << error.m_sText;
        return answer;
    }

    int m_nGroupPort = 0;
    SMember m_B;
    SMember m_C;
    COperatorConsole m_Root;
    CLiveLocations m_Locations;
    std::string m_sUnreadable;  // the logical path of client 601's set
};

TEST_F(OperGroupOfThree, RegisteredFromTheFirstThenSharedLimitedAskedAndTakenApartMemberByMember)
{
    // A registration from A: every member holds the list, its own id and
    // one version.
    CApiError error = RegisterFromA(kThree);
    ASSERT_EQ(error.m_nNumber, 0) << error.m_sText << ReadWholeTestFile(m_B.ErrorFile());
    for (CServerDatabase* pDb : {&m_Install.Database(), &m_B.Db(), &m_C.Db()})
        EXPECT_EQ(List(*pDb), kThreeRows);
    const std::string sVersion = Version(ConfigA());
    EXPECT_EQ(ConfigA(), "1|" + sVersion);
    EXPECT_EQ(Config(m_B.Db()), "2|" + sVersion);
    EXPECT_EQ(Config(m_C.Db()), "3|" + sVersion);

    // Changes are the administrator's; a viewer lists.
    COperatorConsole viewer;
    ASSERT_TRUE(LogIn(viewer, "viewer"));
    {
        GrpRegister_Request_Msg reg = Register(1, kThree);
        GrpRegister_Response_Msg regAnswer;
        GrpAdmin_Request_Msg admin;
        admin.m_Header.m_nAdminType = kGrpAdminShareCustomers;
        admin.m_Items.push_back(GrpAdminList{});
        GrpAdmin_Response_Msg adminAnswer;
        GrpBandwidth_Request_Msg limit;
        GrpBandwidth_Response_Msg limitAnswer;
        struct Case {
            Abstract_Api_Structure* pRequest;
            Abstract_Api_Structure* pAnswer;
            int nOperation;
            bool bAllowed;
        } const kRights[] = {
            {&reg, &regAnswer, 0, false},       {&reg, &regAnswer, 1, false},
            {&reg, &regAnswer, 2, false},       {&reg, &regAnswer, 3, true},
            {&admin, &adminAnswer, 1, false},   {&admin, &adminAnswer, 0, true},
            {&limit, &limitAnswer, 0, false},   {&limit, &limitAnswer, 1, true},
        };
        for (const Case& c : kRights) {
            c.pAnswer->m_Error = CApiError();
            const CApiError refusal = Ask(viewer, *c.pRequest, *c.pAnswer, c.nOperation);
            EXPECT_EQ(HasKey(refusal, "QVERR_USER_NOT_ALLOWED_OPERATION"), !c.bAllowed)
                << c.pRequest->m_nMessageId << "/" << c.nOperation << ": " << refusal.m_sText;
        }
        EXPECT_EQ(List(m_B.Db()), kThreeRows);
    }

    // GrpAdmin's candidates on A: customer 501 and its client 603 not
    // shared, customer 502 shared with client 601 not shared and 602 shared.
    ASSERT_TRUE(m_Install.Database().Exec(
        "INSERT INTO customer (account_id, account_num, company_name, status, flag) VALUES "
        "(501, 'ACC501', 'First Ltd', 0, 0), (502, 'ACC502', 'Second Ltd', 0, 32); "
        "INSERT INTO qvbox (box_id, account_num, qvbox_snum, status, flags) VALUES "
        "(601, 'ACC502', 'C601', 1, 0), (602, 'ACC502', 'C602', 1, 32), (603, 'ACC501', 'C603', 1, 0)"));
    const struct {
        int64_t nKind;
        const char* pszItems;
    } kLists[] = {
        {kGrpAdminShareCustomers, "501|ACC501|First Ltd|0|\n"},
        {kGrpAdminShareClients, "502|ACC502|Second Ltd|601|C601\n"},
        {kGrpAdminUnshareCustomers, "502|ACC502|Second Ltd|0|\n"},
        {kGrpAdminUnshareClients, "502|ACC502|Second Ltd|602|C602\n"},
        {kGrpAdminCheckClients, "502|ACC502|Second Ltd|602|C602\n"},
        {9, ""},
    };
    for (const auto& list : kLists) {
        GrpAdmin_Request_Msg request;
        request.m_Header.m_nAdminType = list.nKind;
        GrpAdmin_Response_Msg answer;
        error = Ask(viewer, request, answer, 0);
        ASSERT_EQ(error.m_nNumber, 0) << list.nKind << ": " << error.m_sText;
        std::string sItems;
        for (const GrpAdminList& item : answer.m_Items)
            sItems += std::to_string(item.m_nAccountId) + "|" + item.m_sAccountNum + "|" + item.m_sCompanyName +
                      "|" + std::to_string(item.m_nBoxId) + "|" + item.m_sBoxSnum + "\n";
        EXPECT_EQ(sItems, list.pszItems) << "kind " << list.nKind;
    }
    // The activity: a customer A does not have is its error, the next item
    // follows; customer 501 is shared with B and C, then marked here.
    {
        GrpAdmin_Request_Msg request;
        request.m_Header.m_nAdminType = kGrpAdminShareCustomers;
        GrpAdminList item;
        item.m_nAccountId = 599;
        item.m_sAccountNum = "ACC599";
        request.m_Items.push_back(item);
        item.m_nAccountId = 501;
        item.m_sAccountNum = "ACC501";
        request.m_Items.push_back(item);
        GrpAdmin_Response_Msg answer;
        error = Ask(m_Root, request, answer, 1);
        ASSERT_EQ(error.m_nNumber, 0) << error.m_sText;
        EXPECT_TRUE(WaitUntil([&] { return QueryText("SELECT flag & 32 FROM customer WHERE account_id = 501") == "32"; },
                              kServerDeadline))
            << ReadWholeTestFile(ErrorFile());
        for (SMember* pMember : {&m_B, &m_C})
            EXPECT_EQ(pMember->Db().Query("SELECT account_id || '|' || account_num FROM customer"),
                      "501|ACC501\n");
        std::string sFailed;
        EXPECT_TRUE(WaitUntil([&] {
            sFailed = EventsOf("QVERR_FAILED_RETREIVE_ACCOUNT_INFO");
            return sFailed.find("ACC599") != std::string::npos;
        })) << sFailed;
        EXPECT_NE(sFailed.find("root"), std::string::npos) << sFailed;
    }

    // Send limits towards B and C, set on A and listed.
    {
        GrpBandwidth_Request_Msg request;
        for (const auto& [nMember, nLimit] : {std::pair<int64_t, int64_t>{2, 100}, {3, 300}}) {
            GrpBandwidthList item;
            item.m_nGroupId = nMember;
            item.m_nBandwidth = nLimit;
            request.m_Items.push_back(item);
        }
        GrpBandwidth_Response_Msg answer;
        error = Ask(m_Root, request, answer, 0);
        ASSERT_EQ(error.m_nNumber, 0) << error.m_sText;
        EXPECT_EQ(Query("SELECT grp_id || '|' || bandwidth FROM qvsys_group_bandwidth ORDER BY 1"), "2|100\n3|300\n");
    }

    // The replication status of client 602's three sets: one block from B,
    // which holds none of them (A's are newer: 3), and once C is stopped
    // C's block with status 0.
    HoldSetsOnA();
    ASSERT_FALSE(HasFatalFailure());
    EXPECT_EQ(StatusLines(Status(viewer)),
              "2|1|Set 1|1000|3\n2|2|Set 2|2000|3\n2|3|Set 3|3000|3\n"
              "3|1|Set 1|1000|3\n3|2|Set 2|2000|3\n3|3|Set 3|3000|3\n");
    // A set whose description does not load is sent as its path with flags
    // 512, which the members answer as unreadable (4); a client without
    // sets has no items.
    EXPECT_EQ(StatusLines(Status(viewer, 601)),
              "2|1|" + m_sUnreadable + "|0|4\n3|1|" + m_sUnreadable + "|0|4\n");
    EXPECT_EQ(Status(viewer, 603).m_Items.size(), 0u);
    // Ids below 1 name no client: nothing of the storage is walked for them.
    {
        GrpReplicationStatus_Request_Msg request;
        request.m_Items.push_back(GrpReplicationStatusList{});
        GrpReplicationStatusList item;
        item.m_nAccountID = kAccount;
        request.m_Items.push_back(item);
        GrpReplicationStatus_Response_Msg answer;
        EXPECT_EQ(Ask(viewer, request, answer, 0).m_nNumber, 0);
        EXPECT_EQ(StatusLines(answer), "");
    }
    StopMember(m_C, SIGTERM);
    EXPECT_EQ(StatusLines(Status(viewer)),
              "2|1|Set 1|1000|3\n2|2|Set 2|2000|3\n2|3|Set 3|3000|3\n"
              "3|1|Set 1|1000|0\n3|2|Set 2|2000|0\n3|3|Set 3|3000|0\n");

    // Removing C: its rows and limit go here, the list gets a newer
    // version, which B takes at A's next link to it (the status asks B).
    {
        GrpRegister_Request_Msg request = Register(3, {});
        GrpRegister_Response_Msg answer;
        error = Ask(m_Root, request, answer, 1);
        ASSERT_EQ(error.m_nNumber, 0) << error.m_sText;
    }
    EXPECT_EQ(ListA(), "1|127.0.0.2\n2|127.0.0.3\n");
    EXPECT_EQ(Query("SELECT grp_id FROM qvsys_group_bandwidth"), "2\n");
    const std::string sRemoved = Version(ConfigA());
    EXPECT_GT(std::stoll(sRemoved), std::stoll(sVersion));
    // B takes the list at A's next link to it, which a loaded machine may
    // make only at a later status request.
    EXPECT_TRUE(WaitUntil([&] {
        return StatusLines(Status(viewer)) == "2|1|Set 1|1000|3\n2|2|Set 2|2000|3\n2|3|Set 3|3000|3\n";
    }, kServerDeadline)) << StatusLines(Status(viewer));
    EXPECT_EQ(List(m_B.Db()), "1|127.0.0.2\n2|127.0.0.3\n");
    EXPECT_EQ(Config(m_B.Db()), "2|" + sRemoved);

    // Removing B leaves A alone: the group is dissolved here.
    {
        GrpRegister_Request_Msg request = Register(2, {});
        GrpRegister_Response_Msg answer;
        error = Ask(m_Root, request, answer, 1);
        ASSERT_EQ(error.m_nNumber, 0) << error.m_sText;
    }
    EXPECT_EQ(ListA(), "");
    EXPECT_EQ(Query("SELECT count(*) FROM qvsys_group_bandwidth"), "0\n");
    EXPECT_EQ(ConfigA(), "0|0\n");
    GrpRegister_Request_Msg list = Register(0, {});
    GrpRegister_Response_Msg listed;
    ASSERT_EQ(Ask(viewer, list, listed, 3).m_nNumber, 0);
    EXPECT_TRUE(listed.m_Items.empty());
    EXPECT_EQ(listed.m_Header.m_nGrpID, 0);
    // Without a group there is no status to ask for.
    GrpReplicationStatus_Request_Msg status;
    GrpReplicationStatusList item;
    item.m_nAccountID = kAccount;
    item.m_nBoxId = kBox;
    status.m_Items.push_back(item);
    GrpReplicationStatus_Response_Msg statusAnswer;
    EXPECT_TRUE(HasKey(Ask(viewer, status, statusAnswer, 0), "QVERR_GROUP_TOO_SMALL"));
    EXPECT_TRUE(statusAnswer.m_Items.empty());
}

TEST_F(OperGroupOfThree, AMemberKilledDuringARegistrationOrAListWithoutTheAskerLeaveTheAskersListAsItWas)
{
    ASSERT_EQ(RegisterFromA(kThree).m_nNumber, 0);
    const std::string sConfig = ConfigA();

    // B stops answering, A's registration waits on it; B is killed.
    std::vector<std::pair<int64_t, const char*>> more = kThree;
    more.emplace_back(1, "127.0.0.6");
    ASSERT_EQ(kill(-m_B.pRun->Pid(), SIGSTOP), 0);
    std::future<CApiError> pending = std::async(std::launch::async, [&] { return RegisterFromA(more); });
    EXPECT_TRUE(WaitUntil([&] { return PendingAcceptsAt(kAddressB, m_nGroupPort) > 0; }, kServerDeadline))
        << "A never reached B";
    StopMember(m_B, SIGKILL);
    ASSERT_EQ(pending.wait_for(kServerDeadline), std::future_status::ready);
    EXPECT_NE(pending.get().m_nNumber, 0);
    EXPECT_EQ(ListA(), kThreeRows);
    EXPECT_EQ(ConfigA(), sConfig);
    EXPECT_EQ(List(m_C.Db()), kThreeRows);

    // B is back: the same registration reaches every member.
    StartMember(m_B);
    ASSERT_FALSE(HasFatalFailure());
    const CApiError error = RegisterFromA(more);
    ASSERT_EQ(error.m_nNumber, 0) << error.m_sText;
    const std::string sFour = std::string("1|127.0.0.2\n1|127.0.0.6\n") + "2|127.0.0.3\n3|127.0.0.4\n";
    const std::string sVersion = Version(ConfigA());
    EXPECT_EQ(Query("SELECT grp_id || '|' || ip_addr FROM qvsys_group ORDER BY grp_id, ip_addr"), sFour);
    for (SMember* pMember : {&m_B, &m_C}) {
        EXPECT_EQ(pMember->Db().Query("SELECT grp_id || '|' || ip_addr FROM qvsys_group ORDER BY grp_id, ip_addr"),
                  sFour);
        EXPECT_EQ(Version(Config(pMember->Db())), sVersion);
    }

    // Members whose list no longer holds A's address refuse A's next
    // registration; A keeps its list and version.
    for (SMember* pMember : {&m_B, &m_C})
        ASSERT_TRUE(pMember->Db().Exec("UPDATE qvsys_group SET ip_addr = '127.0.0.9' WHERE grp_id = 1 AND "
                                       "ip_addr = '127.0.0.2'"));
    const std::string sBefore = ConfigA();
    const CApiError refused = RegisterFromA(kThree);
    EXPECT_TRUE(HasKey(refused, "QVERR_GROUP_INVALID_IPADDRESS")) << refused.m_sText;
    EXPECT_EQ(Query("SELECT grp_id || '|' || ip_addr FROM qvsys_group ORDER BY grp_id, ip_addr"), sFour);
    EXPECT_EQ(ConfigA(), sBefore);
    EXPECT_EQ(m_C.Db().Query("SELECT count(*) FROM qvsys_group WHERE ip_addr = '127.0.0.2'"), "0\n");
}

TEST_F(OperGroupOfThree, ACustomerAndItsClientSharedFromTheFirstReachTheOthersWithTheirIdsAndCookies)
{
    ASSERT_EQ(RegisterFromA(kThree).m_nNumber, 0);
    ASSERT_TRUE(m_Install.Database().Exec(
        "INSERT INTO customer (account_id, account_num, company_name, contact, status, flag, enc_cookie) VALUES "
        "(511, 'ACC511', 'Shared Ltd', 'Ann', 0, 0, '\\x00112233445566778899aabbccddeeff'::bytea); "
        "INSERT INTO qvbox (box_id, account_num, qvbox_snum, status, flags, enc_cookie, description) VALUES "
        "(611, 'ACC511', 'C611', 1, 0, '\\xffeeddccbbaa99887766554433221100'::bytea, 'Desk')"));
    const auto customer = [&](int nOperation) {
        GrpCustomer_Request_Msg request;
        request.m_Header.m_sAccountNum = "ACC511";
        GrpCustomer_Response_Msg answer;
        return Ask(m_Root, request, answer, nOperation);
    };
    const auto client = [&](int nOperation) {
        GrpClient_Request_Msg request;
        request.m_Header.m_sBoxSnum = "C611";
        GrpClient_Response_Msg answer;
        return Ask(m_Root, request, answer, nOperation);
    };
    const char* const kCustomerRow = "SELECT account_id || '|' || account_num || '|' || encode(enc_cookie, 'hex') || "
                                     "'|' || (flag & 32) FROM customer";
    const char* const kClientRow = "SELECT box_id || '|' || qvbox_snum || '|' || account_num || '|' || "
                                   "encode(enc_cookie, 'hex') || '|' || (flags & 32) FROM qvbox";
    const std::string sCustomer = "511|ACC511|00112233445566778899aabbccddeeff|32\n";
    const std::string sClient = "611|C611|ACC511|ffeeddccbbaa99887766554433221100|32\n";

    // A client of a customer not shared yet is refused before any member
    // is asked.
    EXPECT_TRUE(HasKey(client(1), "QVERR_GROUP_ACCOUNT_NOT_SHARED"));
    for (SMember* pMember : {&m_B, &m_C})
        EXPECT_EQ(pMember->Db().Query("SELECT count(*) FROM qvbox"), "0\n");

    CApiError error = customer(1);
    ASSERT_EQ(error.m_nNumber, 0) << error.m_sText << ReadWholeTestFile(m_B.ErrorFile());
    error = client(1);
    ASSERT_EQ(error.m_nNumber, 0) << error.m_sText << ReadWholeTestFile(m_C.ErrorFile());
    for (CServerDatabase* pDb : {&m_Install.Database(), &m_B.Db(), &m_C.Db()}) {
        EXPECT_EQ(pDb->Query(kCustomerRow), sCustomer);
        EXPECT_EQ(pDb->Query(kClientRow), sClient);
    }

    // The customer stays shared while its client is; once the client is
    // withdrawn the customer can be.  Withdrawing tells no member.
    EXPECT_TRUE(HasKey(customer(2), "QVERR_GROUP_CLIENT_SHARE_INUSE"));
    EXPECT_EQ(Query(kCustomerRow), sCustomer);
    error = client(2);
    ASSERT_EQ(error.m_nNumber, 0) << error.m_sText;
    EXPECT_EQ(QueryText("SELECT flags & 32 FROM qvbox"), "0");
    error = customer(2);
    ASSERT_EQ(error.m_nNumber, 0) << error.m_sText;
    EXPECT_EQ(QueryText("SELECT flag & 32 FROM customer"), "0");
    for (SMember* pMember : {&m_B, &m_C}) {
        EXPECT_EQ(pMember->Db().Query(kCustomerRow), sCustomer);
        EXPECT_EQ(pMember->Db().Query(kClientRow), sClient);
    }
}

}  // namespace opergroupofthree_pg
