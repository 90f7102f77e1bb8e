// The real server program as a member of a replication group, at its group
// listen address 127.0.0.2 with a system database of its own; this test
// process is the other member (the project's link code, the test database
// with temporary tables of its own), linking from 127.0.0.1, plain and
// encrypted: login, id sequences at the larger value on both sides, the
// member lists brought level towards the server's newer one with audit
// rows, a pooled link shared by 8 users and a ninth opening another; a
// customer and a client pushed over a logged-in link; a rogue peer at an
// unlisted address, a wrong group code and refused logins change nothing.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "api/apimanager.h"
#include "api/encryptionbuffer.h"
#include "api/managercleanup.h"
#include "api/managerhandler.h"
#include "api/sendreceivebuffer.h"
#include "api/socketsender.h"

#include "common/keynumber.h"
#include "common/loopback.h"
#include "common/pgplugin.h"
#include "common/pgtestfixture.h"
#include "common/serverinstall.h"
#include "common/serverrun.h"
#include "common/tempdir.h"
#include "common/testrsakey.h"
#include "group/groupconnection.h"
#include "group/groupmessages.h"
#include "group/groupservices.h"
#include "groupmemberprogram.h"
#include "ombrixapi/dbmanager.h"
#include "ombrixapi/records/grpcustomerrecords.h"
#include "ombrixapi/records/grploginrecords.h"
#include "qvsystem/director/backupsetlocks.h"
#include "qvsystem/director/director.h"
#include "sysrecords/recordfiles.h"
#include "util/configids.h"
#include "util/versiontext.h"

namespace {

constexpr uint32_t kServerAddress = 0x7F000002;  // 127.0.0.2
constexpr uint32_t kOwnAddress = 0x7F000001;     // 127.0.0.1
constexpr uint32_t kRogueAddress = 0x7F000005;   // 127.0.0.5

// A group link from the source address that only connects: no version,
// sequence or login exchange, so the test says what the peer sends.
std::shared_ptr<Api_Manager> OpenBareLink(uint32_t nSource, uint32_t nAddress, int nPort, bool bEncrypted,
                                          CApiError& error)
{
    auto* pSender = new SocketSender(0);
    pSender->SetSourceAddress(nSource);
    in_addr address{htonl(nAddress)};
    char szAddress[INET_ADDRSTRLEN] = {};
    inet_ntop(AF_INET, &address, szAddress, sizeof szAddress);
    if (!pSender->Connect(szAddress, nPort, &error)) {
        delete pSender;
        return nullptr;
    }
    const CTestRsaKey& key = TestRsaKey();
    CGenericSendReceiveBuffer* pChannel =
        bEncrypted ? NewClientEncryptionBuffer(pSender, key.m_Modulus.data(), static_cast<unsigned>(key.m_Modulus.size()),
                                               key.m_Exponent.data(), static_cast<unsigned>(key.m_Exponent.size()), 7)
                   : new CSendReceiveBuffer(pSender, 1024, 1024);
    // The sending side classifies with the link's own server manager: as on
    // the project's links it counts as logged in, so what the peer may send
    // is the server's decision alone.
    auto serverManager = std::make_shared<GroupConnectionApiServerManager>();
    serverManager->SetLoginEx("", "", "");
    CApiMessageTable& table = g_GroupCreator;
    std::shared_ptr<Api_Manager> link = Api_Manager::Create(&table, &table, serverManager, nullptr, false);
    g_ManagerCleanup.Start();
    if (!GroupManagerHandler().AddConnection(link, pSender, pChannel, error)) {
        if (!link->GetArchive())
            delete pChannel;
        link->Close(true);
        g_ManagerCleanup.Add(link);
        return nullptr;
    }
    return link;
}

GrpCustomer_Request_Msg CustomerPush(int64_t nAccId, const char* pszNum, unsigned char cCookie)
{
    GrpCustomer_Request_Msg message;
    message.m_Header.m_nAccId = nAccId;
    message.m_Header.m_sAccountNum = pszNum;
    message.m_Header.m_sCompanyName = "Acme";
    message.m_Header.m_sContact = "Ann";
    std::memset(message.m_Header.m_AccCookie, cCookie, kGrpCookieSize);
    return message;
}

class GroupLinkProgram : public CGroupMemberProgramTest,
                         protected CPgProcessDatabase,
                         public ::testing::WithParamInterface<bool> {
protected:
    GroupLinkProgram() : CGroupMemberProgramTest("qvgrplink_") {}

    void SetUp() override
    {
        InstallMember();
        if (IsSkipped() || HasFatalFailure())
            return;
        const bool bEncrypted = GetParam();
        // The server: member 2, list version 200, its sequences high for
        // clients and low for accounts.
        ASSERT_TRUE(ConfigureMember(bEncrypted, 2, 200));
        ASSERT_TRUE(Db().Exec("INSERT INTO qvsys_group (grp_id, ip_addr) VALUES (1, '127.0.0.1'), "
                              "(2, '127.0.0.2'), (3, '127.0.0.9')"));
        ASSERT_TRUE(Db().Exec("UPDATE qv_sequences SET box_id = 900000"));
        ASSERT_TRUE(StartMember()) << ReadFile(ErrorFile());
        EXPECT_FALSE(ListensAt(kOwnAddress, m_nGroupPort));  // bound to its listen address only

        // This process: member 1, list version 100, an older list.
        if (const char* pszReason = PgSkipReason())
            GTEST_SKIP() << pszReason;
        ASSERT_NO_FATAL_FAILURE(OpenProcessDatabase());
        for (const char* pszTable : {"qvsys_group", "qvsys_group_bandwidth", "qv_config", "qv_audit"})
            ShadowTable(pszTable);
        Exec("INSERT INTO qvsys_group VALUES (1, '127.0.0.1'), (2, '127.0.0.2')");
        Exec("INSERT INTO qv_config VALUES (-20, '100')");
        LinkAsMember(bEncrypted, 1, 100);
    }
    void TearDown() override
    {
        UnlinkMember();
        CloseProcessDatabase();
        CServerProgramTest::TearDown();
    }

    // The first column of each row of this process's database, one a line.
    std::string Local(const std::string& sSQL) { return Rows(sSQL, 1); }
    std::string ServerRows(const std::string& sSQL) { return Db().Query(sSQL); }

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
    // The version's audit row shows the value alone.
    EXPECT_EQ(Local("SELECT remark FROM qv_audit WHERE table_id = 18"), "Update: cfg_value: '100'->'200'\n");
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

TEST_P(GroupLinkProgram, LoggedInMemberPushesACustomerAndAClient)
{
    m_Settings.SetLong(configid::kServerGroupLoginId, 200);
    std::shared_ptr<CGroupConnection> handle;
    CApiError error;
    ASSERT_TRUE(GroupConnectionPool().GetConnection(2, handle, error, true)) << error.m_sText << ReadFile(ErrorFile());

    GrpCustomer_Request_Msg customer = CustomerPush(57, "A-57", 0xAB);
    GrpCustomer_Response_Msg customerAnswer;
    handle->Link()->CallOperation(&customer, &customerAnswer, 1, 0);
    ASSERT_EQ(customerAnswer.m_Error.m_nNumber, 0) << customerAnswer.m_Error.m_sText << ReadFile(ErrorFile());
    EXPECT_EQ(std::memcmp(customerAnswer.m_Header.m_AccCookie, customer.m_Header.m_AccCookie, kGrpCookieSize), 0);

    GrpClient_Request_Msg client;
    client.m_Header.m_nAccId = 57;
    client.m_Header.m_sAccountNum = "A-57";
    std::memcpy(client.m_Header.m_AccCookie, customer.m_Header.m_AccCookie, kGrpCookieSize);
    client.m_Header.m_nBoxId = 120;
    client.m_Header.m_sBoxSnum = "C-120";
    std::memset(client.m_Header.m_BoxCookie, 0xCD, kGrpCookieSize);
    client.m_Header.m_sContact = "Cid";
    client.m_Header.m_sDescription = "Laptop";
    client.m_Header.m_nFlags = 1;
    const char tools[kGrpToolsSize] = {1, 2, 3, 4, 5, 6};
    std::memcpy(client.m_Header.m_Tools, tools, kGrpToolsSize);
    GrpClientList range;
    std::strcpy(range.m_szIPFrom, "10.0.0.1");
    std::strcpy(range.m_szIPTo, "10.0.0.9");
    client.m_Items.push_back(range);
    GrpClient_Response_Msg clientAnswer;
    handle->Link()->CallOperation(&client, &clientAnswer, 1, 0);
    ASSERT_EQ(clientAnswer.m_Error.m_nNumber, 0) << clientAnswer.m_Error.m_sText << ReadFile(ErrorFile());
    EXPECT_EQ(clientAnswer.m_Header.m_BoxCookie[15], static_cast<char>(0xCD));

    // The server's rows carry the sender's ids, numbers and cookies, shared
    // and created by replication, audited under the member's login.
    EXPECT_EQ(ServerRows("SELECT account_id || '|' || account_num || '|' || flag || '|' || "
                         "encode(enc_cookie, 'hex') FROM customer WHERE account_num = 'A-57'"),
              "57|A-57|48|abababababababababababababababab\n");
    EXPECT_EQ(ServerRows("SELECT box_id || '|' || account_num || '|' || flags || '|' || encode(enc_cookie, 'hex') "
                         "FROM qvbox WHERE qvbox_snum = 'C-120'"),
              "120|A-57|49|cdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcd\n");
    EXPECT_EQ(ServerRows("SELECT from_addr || '-' || to_addr FROM qvbox_address WHERE box_id = 120"),
              "10.0.0.1-10.0.0.9\n");
    EXPECT_EQ(ServerRows("SELECT DISTINCT userid FROM qv_audit WHERE table_name IN "
                         "('customer', 'qvbox', 'location', 'location_billing', 'clients_tools')"),
              "GROUP(1)\n");
    EXPECT_EQ(ServerRows("SELECT string_agg(DISTINCT table_name, ',' ORDER BY table_name) FROM qv_audit "
                         "WHERE userid = 'GROUP(1)'"),
              "clients_tools,customer,location,location_billing,qvbox\n");

    // The record files in the server's storage, the client's in its root.
    const std::string sRoot = m_pInstall->BackupRoot() + "/";
    EXPECT_NE(ReadFile(sRoot + CustomerRecordFilePath(57)).find("A-57"), std::string::npos)
        << ReadFile(ErrorFile());
    EXPECT_NE(ReadFile(sRoot + ClientRecordFilePath(57, 120)).find("C-120"), std::string::npos)
        << ReadFile(ErrorFile());

    // The same push again changes nothing and answers the cookie held.
    const std::string sAudits = ServerRows("SELECT count(*) FROM qv_audit");
    GrpCustomer_Response_Msg again;
    GrpCustomer_Request_Msg noCookie = CustomerPush(57, "A-57", 0);
    handle->Link()->CallOperation(&noCookie, &again, 1, 0);
    ASSERT_EQ(again.m_Error.m_nNumber, 0) << again.m_Error.m_sText;
    EXPECT_EQ(again.m_Header.m_AccCookie[0], static_cast<char>(0xAB));
    EXPECT_EQ(ServerRows("SELECT count(*) FROM qv_audit"), sAudits);
}

TEST_P(GroupLinkProgram, PeersThatAreNotLoggedInCannotPush)
{
    QvVersionNumbers own{};
    CApiError parseError;
    ASSERT_TRUE(ParseVersion(GroupServices().VersionText(groupversion::kServer).c_str(), own, parseError));
    auto Version = [&](Api_Manager& link) {
        GrpVersion_Request_Msg request;
        request.m_Header = {own[0], own[1], own[2], own[3], 815};
        GrpVersion_Response_Msg response;
        link.CallOperation(&request, &response, 0, 0);
        return response.m_Error;
    };
    auto Push = [](Api_Manager& link, const char* pszNum) {
        GrpCustomer_Request_Msg request = CustomerPush(77, pszNum, 0x5A);
        GrpCustomer_Response_Msg response;
        link.CallOperation(&request, &response, 1, 0);
        return response.m_Error;
    };
    auto Login = [](Api_Manager& link, int64_t nTarget, int64_t nSender, int64_t nCode) {
        GrpLogin_Request_Msg request;
        request.m_Header = {nTarget, nSender, nCode};
        GrpLogin_Response_Msg response;
        link.CallOperation(&request, &response, 0, 0);
        return response.m_Error;
    };
    const std::string sBefore = ServerRows(
        "SELECT (SELECT count(*) FROM customer) || '|' || (SELECT count(*) FROM location) || '|' || "
        "(SELECT count(*) FROM qv_audit) || '|' || (SELECT account_id || ',' || box_id FROM qv_sequences)");

    // The rogue peer: refused before its version check and after it; its
    // sequence and lock requests too.  Its link stays open below.
    CApiError rogueError;
    std::shared_ptr<Api_Manager> rogue = OpenBareLink(kRogueAddress, kServerAddress, m_nGroupPort, GetParam(), rogueError);
    ASSERT_TRUE(rogue) << rogueError.m_sText;
    {
        Api_Manager* link = rogue.get();
        EXPECT_TRUE(HasKey(Push(*link, "R-1"), "QVERR_UNAUTHORIZED_REQUEST"));
        ASSERT_EQ(Version(*link).m_nNumber, 0) << Version(*link).m_sText;
        EXPECT_TRUE(HasKey(Push(*link, "R-1"), "QVERR_UNAUTHORIZED_REQUEST"));
        GrpSequence_Request_Msg sequence;
        GrpSequenceList item;
        item.m_nSysSeqID = CQvDirector::kAccountIds;
        item.m_nSysSeqValue = 5000000;
        sequence.m_Items.push_back(item);
        GrpSequence_Response_Msg sequenceAnswer;
        link->CallOperation(&sequence, &sequenceAnswer, 0, 0);
        EXPECT_TRUE(HasKey(sequenceAnswer.m_Error, "QVERR_GROUP_INVALID_IPADDRESS")) << sequenceAnswer.m_Error.m_sText;
        GrpRegister_Request_Msg lock;
        lock.m_Header.m_nGrpID = 2;  // for writing: no member could lock beside it
        GrpRegister_Response_Msg lockAnswer;
        link->CallOperation(&lock, &lockAnswer, 4, 0);
        EXPECT_TRUE(HasKey(lockAnswer.m_Error, "QVERR_GROUP_INVALID_IPADDRESS")) << lockAnswer.m_Error.m_sText;
    }

    // Refused logins leave the connection logged out: a push after them is
    // still refused.
    struct Case {
        const char* pszName;
        uint32_t nSource;
        int64_t nTarget, nSender, nCode;
    } const cases[] = {
        {"unlisted address", kRogueAddress, 2, 1, 815},
        {"member listed elsewhere", kOwnAddress, 2, 2, 815},
        {"wrong group code", kOwnAddress, 2, 1, 816},
        {"code 0", kOwnAddress, 2, 1, 0},
        {"wrong target", kOwnAddress, 3, 1, 815},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pszName);
        CApiError error;
        std::shared_ptr<Api_Manager> link = OpenBareLink(c.nSource, kServerAddress, m_nGroupPort, GetParam(), error);
        ASSERT_TRUE(link) << error.m_sText;
        ASSERT_EQ(Version(*link).m_nNumber, 0);
        const CApiError refused = Login(*link, c.nTarget, c.nSender, c.nCode);
        EXPECT_NE(refused.m_nNumber, 0);
        EXPECT_EQ(refused.m_sText.find("816"), std::string::npos);
        EXPECT_TRUE(HasKey(Push(*link, "R-2"), "QVERR_UNAUTHORIZED_REQUEST"));
        link->Close(false);
    }
    EXPECT_EQ(ServerRows("SELECT (SELECT count(*) FROM customer) || '|' || (SELECT count(*) FROM location) || '|' || "
                         "(SELECT count(*) FROM qv_audit) || '|' || "
                         "(SELECT account_id || ',' || box_id FROM qv_sequences)"),
              sBefore);

    // The rogue holds no group lock: while its link is still open, a member
    // whose list is older takes the server's newer one.
    std::shared_ptr<CGroupConnection> member;
    CApiError memberError;
    ASSERT_TRUE(GroupConnectionPool().GetConnection(2, member, memberError, false)) << memberError.m_sText;
    EXPECT_EQ(Local("SELECT count(*) FROM qvsys_group"), "3\n");
    rogue->Close(false);

    // The same bare link from the listed address, logged in: the push goes
    // through, so the refusals above were the login rule's.
    CApiError error;
    std::shared_ptr<Api_Manager> link = OpenBareLink(kOwnAddress, kServerAddress, m_nGroupPort, GetParam(), error);
    ASSERT_TRUE(link) << error.m_sText;
    ASSERT_EQ(Version(*link).m_nNumber, 0);
    const CApiError accepted = Login(*link, 2, 1, 815);
    ASSERT_EQ(accepted.m_nNumber, 0) << accepted.m_sText;
    const CApiError pushed = Push(*link, "R-3");
    EXPECT_EQ(pushed.m_nNumber, 0) << pushed.m_sText;
    EXPECT_EQ(ServerRows("SELECT count(*) FROM customer WHERE account_num = 'R-3'"), "1\n");
    link->Close(false);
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
