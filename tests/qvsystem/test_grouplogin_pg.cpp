// The group login and registration handlers on the test PostgreSQL server,
// called as the dispatcher calls them on a connection whose peer address
// the test chooses: the group-code and version check, the address gate
// before login, the id sequences, the login, and registration, group lock
// and member-list exchange with their audit rows.  Each test works on
// temporary qvsys_group, qvsys_group_bandwidth, qv_config and qv_audit
// tables of the one connection.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>

#include "common/overridesettings.h"
#include "common/pgtestfixture.h"
#include "common/waituntil.h"
#include "group/grouploginhandlers.h"
#include "group/groupservices.h"
#include "groupsessionfake.h"
#include "ombrixapi/records/grploginrecords.h"
#include "qvlocale/keyerror.h"
#include "qvsystem/app/groupservices.h"
#include "qvsystem/database/auditmanager.h"
#include "qvsystem/director/backupsetlocks.h"
#include "qvsystem/director/director.h"
#include "util/configids.h"

namespace {

constexpr long kCode = 4711;

// The server's services with a version table of the test's own.
class CTestVersions : public CServerGroupServices {
public:
    std::string VersionText(int32_t nProduct) override
    {
        return nProduct == groupversion::kMinGroupPeer ? sMinimum : sOwn;
    }
    std::string sMinimum = "13.2.0.0";
    std::string sOwn = "14.1.0.7";
};

class GroupLogin : public CPgTestFixture {
protected:
    void SetUp() override
    {
        CPgTestFixture::SetUp();
        if (IsSkipped() || HasFatalFailure())
            return;
        for (const char* pszTable : {"qvsys_group", "qvsys_group_bandwidth", "qv_config", "qv_audit"})
            ShadowTable(pszTable);
        SetGroupServices(&m_Services);
        m_Settings.SetLong(configid::kGroupReplication, 1);
        m_Settings.SetLong(configid::kServerGroupCode, kCode);
        m_Settings.SetLong(configid::kReplicationServerId, 1);
        m_Settings.SetLong(configid::kServerGroupLoginId, 100);
        // This server is member 1 at 10.0.0.1; member 2 at 10.0.0.2 and .3.
        Exec("INSERT INTO qvsys_group VALUES (1, '10.0.0.1'), (2, '10.0.0.2'), (2, '10.0.0.3')");
        Exec("INSERT INTO qv_config VALUES (-19, '1'), (-20, '100'), (66, '4711')");
    }
    void TearDown() override
    {
        SetGroupServices(&g_ServerGroupServices);
        CPgTestFixture::TearDown();
    }

    CApiError Version(CFakeGroupSession& session, long nCode, int a = 14, int b = 0, int c = 0, int d = 0)
    {
        GrpVersion_Request_Msg request;
        request.m_Header = {a, b, c, d, nCode};
        GrpVersion_Response_Msg response;
        EXPECT_EQ(GrpOnVersion(nullptr, &session, &request, &response, 0), 0);
        m_Version = response.m_Header;
        return response.m_Error;
    }
    CApiError Login(CFakeGroupSession& session, long nTarget, long nSender, long nCode)
    {
        GrpLogin_Request_Msg request;
        request.m_Header = {nTarget, nSender, nCode};
        GrpLogin_Response_Msg response;
        EXPECT_EQ(GrpOnLogin(nullptr, &session, &request, &response, 0), 0);
        m_nListVersion = response.m_Header.m_nGrpListVersion;
        return response.m_Error;
    }
    CApiError Register(CFakeGroupSession& session, int nOperation, long nGrpId, long nVersion,
                       std::initializer_list<std::pair<long, const char*>> rows = {})
    {
        GrpRegister_Request_Msg request;
        request.m_Header = {nGrpId, nVersion};
        for (const auto& [nId, pszAddress] : rows) {
            GrpRegisterList item;
            item.m_nGrpID = nId;
            item.m_sIPAddr = pszAddress;
            request.m_Items.push_back(item);
        }
        GrpRegister_Response_Msg response;
        EXPECT_EQ(GrpOnRegister(nullptr, &session, &request, &response, nOperation), 0);
        m_Answer = std::make_unique<GrpRegister_Response_Msg>(response);
        return response.m_Error;
    }
    std::string Members() { return Rows("SELECT grp_id, ip_addr FROM qvsys_group ORDER BY 1, 2", 2); }
    std::string Config() { return Rows("SELECT cfg_id, cfg_value FROM qv_config WHERE cfg_id < 0 ORDER BY 1", 2); }
    std::string Audits() { return Rows("SELECT table_id, type, userid FROM qv_audit ORDER BY id", 3); }
    static bool Is(const CApiError& error, const char* pszKey)
    {
        CApiError expected;
        SetKeyError(expected, 0x301, pszKey, 0, 0);
        return error.m_nNumber == expected.m_nNumber && error.m_nType == 0x301;
    }

    CTestVersions m_Services;
    COverrideSettings m_Settings;
    GrpVersionResp m_Version;
    int64_t m_nListVersion = -1;
    std::unique_ptr<GrpRegister_Response_Msg> m_Answer;
};

TEST_F(GroupLogin, VersionChecksTheCodeFirstAndTheMinimumComponentWise)
{
    struct {
        long nCode;
        int a, b, c, d;
        const char* pszKey;  // null: accepted
    } const kCases[] = {
        {kCode, 13, 1, 9, 9, "QVERR_WRONG_GROUP_VERSION"},
        {kCode, 13, 2, 0, 0, nullptr},
        {kCode, 14, 0, 0, 0, nullptr},
        {kCode + 1, 14, 0, 0, 0, "QVERR_WRONG_DRGROUP_BUZZ_CODE"},
        {kCode + (1L << 32), 14, 0, 0, 0, "QVERR_WRONG_DRGROUP_BUZZ_CODE"},
        {0, 13, 1, 0, 0, "QVERR_WRONG_DRGROUP_BUZZ_CODE"},  // the code before the version
    };
    for (const auto& c : kCases) {
        CFakeGroupSession session("10.0.0.2");
        const CApiError error = Version(session, c.nCode, c.a, c.b, c.c, c.d);
        if (c.pszKey == nullptr) {
            EXPECT_EQ(error.m_nNumber, 0) << c.a << "." << c.b << ": " << error.m_sText;
            EXPECT_TRUE(session.GroupCodePassed());
            EXPECT_EQ(m_Version.m_nVersionMajor, 14);
            EXPECT_EQ(m_Version.m_nVersionBuild, 7);
        } else {
            EXPECT_TRUE(Is(error, c.pszKey)) << c.a << "." << c.b << " code " << c.nCode << ": " << error.m_sText;
            EXPECT_FALSE(session.GroupCodePassed());
        }
        // The code never shows in the error text.
        EXPECT_EQ(error.m_sText.find("4711"), std::string::npos);
    }
    // A server without a group code accepts no peer, not even one without.
    m_Settings.SetLong(configid::kServerGroupCode, 0);
    CFakeGroupSession session("10.0.0.2");
    EXPECT_TRUE(Is(Version(session, 0), "QVERR_WRONG_DRGROUP_BUZZ_CODE"));
    EXPECT_FALSE(session.GroupCodePassed());
    // An unparsable minimum names the table's entry.
    m_Settings.SetLong(configid::kServerGroupCode, kCode);
    m_Services.sMinimum = "13.x";
    const CApiError broken = Version(session, kCode);
    EXPECT_NE(broken.m_sText.find("Qv-System Group"), std::string::npos) << broken.m_sText;
}

TEST_F(GroupLogin, SequencesNeedTheCodeAndAListedPeerAndEndAtTheLargerValue)
{
    CQvDirector& director = GetQvDirector();
    const int64_t nAccounts = director.getSysID(CQvDirector::kAccountIds) + 5000;
    auto ask = [&](CFakeGroupSession& session, GrpSequence_Response_Msg& response) {
        GrpSequence_Request_Msg request;
        request.m_Items.push_back(GrpSequenceList{1, nAccounts});
        request.m_Items.push_back(GrpSequenceList{2, 1});
        EXPECT_EQ(GrpOnSequence(nullptr, &session, &request, &response, 0), 0);
    };
    // No GrpVersion on the connection: refused, nothing raised.
    CFakeGroupSession member("10.0.0.3");
    GrpSequence_Response_Msg refused;
    ask(member, refused);
    EXPECT_TRUE(Is(refused.m_Error, "QVERR_WRONG_DRGROUP_BUZZ_CODE"));
    // A peer at an address listed for no other member (the own one, an
    // unlisted one) is refused before login, with nothing raised.
    for (const char* pszAddress : {"10.0.0.1", "127.0.0.5"}) {
        CFakeGroupSession rogue(pszAddress);
        ASSERT_EQ(Version(rogue, kCode).m_nNumber, 0);
        GrpSequence_Response_Msg answer;
        ask(rogue, answer);
        EXPECT_TRUE(Is(answer.m_Error, "QVERR_GROUP_INVALID_IPADDRESS")) << pszAddress;
        EXPECT_TRUE(answer.m_Items.empty());
    }
    EXPECT_LT(director.getSysID(CQvDirector::kAccountIds), nAccounts);

    ASSERT_EQ(Version(member, kCode).m_nNumber, 0);
    GrpSequence_Response_Msg answer;
    ask(member, answer);
    ASSERT_EQ(answer.m_Error.m_nNumber, 0) << answer.m_Error.m_sText;
    ASSERT_EQ(answer.m_Items.size(), 2u);
    EXPECT_EQ(answer.m_Items[0].m_nSysSeqID, 1);
    EXPECT_EQ(answer.m_Items[0].m_nSysSeqValue, nAccounts);
    EXPECT_EQ(director.getSysID(CQvDirector::kAccountIds), nAccounts);
    // The lower value of the peer answers the own one unchanged.
    EXPECT_EQ(answer.m_Items[1].m_nSysSeqID, 2);
    EXPECT_EQ(answer.m_Items[1].m_nSysSeqValue, director.getSysID(CQvDirector::kBoxIds));
    EXPECT_GE(answer.m_Items[1].m_nSysSeqValue, 1);
}

TEST_F(GroupLogin, LoginNeedsReplicationTheCodeTheOwnIdAndAnAddressOfTheSender)
{
    struct {
        long nReplication;
        long nTarget, nSender, nCode;
        const char* pszPeer;
        const char* pszKey;
    } const kCases[] = {
        {0, 1, 2, kCode, "10.0.0.2", "RODOZIRIZ_DISABLED_FEATURE_ERR"},
        {1, 1, 2, kCode + 1, "10.0.0.2", "QVERR_WRONG_DRGROUP_BUZZ_CODE"},
        {1, 3, 2, kCode, "10.0.0.2", "QVERR_WRONG_GROUP_ID"},
        {1, 1, 2, kCode, "10.0.0.1", "QVERR_GROUP_INVALID_IPADDRESS"},   // listed, but under member 1
        {1, 1, 2, kCode, "127.0.0.5", "QVERR_GROUP_INVALID_IPADDRESS"},
        {1, 1, 2, kCode, "10.0.0.20", "QVERR_GROUP_INVALID_IPADDRESS"},  // no prefix match
    };
    for (const auto& c : kCases) {
        m_Settings.SetLong(configid::kGroupReplication, c.nReplication);
        CFakeGroupSession session(c.pszPeer);
        const CApiError error = Login(session, c.nTarget, c.nSender, c.nCode);
        EXPECT_TRUE(Is(error, c.pszKey)) << c.pszKey << ": " << error.m_sText;
        EXPECT_FALSE(session.IsLoggedIn());
        // The attempt still names the peer.
        EXPECT_EQ(session.GetUserName(), "GROUP(" + std::to_string(c.nSender) + ")");
        EXPECT_EQ(session.GetOriginText(), c.pszPeer);
        EXPECT_EQ(error.m_sText.find("4711"), std::string::npos);
    }
    m_Settings.SetLong(configid::kServerGroupCode, 0);
    CFakeGroupSession noCode("10.0.0.3");
    EXPECT_TRUE(Is(Login(noCode, 1, 2, 0), "QVERR_WRONG_DRGROUP_BUZZ_CODE"));
    EXPECT_FALSE(noCode.IsLoggedIn());

    m_Settings.SetLong(configid::kServerGroupCode, kCode);
    CFakeGroupSession session("10.0.0.3");
    const CApiError error = Login(session, 1, 2, kCode);
    ASSERT_EQ(error.m_nNumber, 0) << error.m_sText;
    EXPECT_TRUE(session.IsLoggedIn());
    EXPECT_EQ(session.PeerMemberId(), 2);
    EXPECT_EQ(m_nListVersion, 100);
}

// The server's transaction for the group's audited changes holds the audit
// manager's mutex from before its BEGIN until its commit (and not after):
// another thread's audited work waits for it, so that neither waits for
// rows the other holds while the other waits for the mutex.
TEST_F(GroupLogin, TheServersGroupTransactionHoldsTheAuditMutexUntilItsCommit)
{
    ASSERT_NE(m_pDb, nullptr);
    std::unique_ptr<IGroupTransaction> pTransaction = g_ServerGroupServices.OpenTransaction(*m_pDb);
    CApiError error;
    ASSERT_TRUE(pTransaction->Begin(error)) << error.m_sText;
    std::atomic<bool> bTaken{false};
    std::thread other([&] {
        CAuditManager::CHeldTransaction held(g_sAuditManager, *m_pDb);
        bTaken = true;
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_FALSE(bTaken.load());
    EXPECT_TRUE(pTransaction->Commit(error)) << error.m_sText;
    EXPECT_TRUE(WaitUntil([&] { return bTaken.load(); }));
    other.join();
}

TEST_F(GroupLogin, RegisterTakesTheListAndTheIdsInOneAuditedStep)
{
    // A server in no group enrols from any address that passed GrpVersion.
    Exec("DELETE FROM qvsys_group");
    Exec("DELETE FROM qv_config WHERE cfg_id IN (-19, -20)");
    Exec("INSERT INTO qvsys_group_bandwidth (grp_id) VALUES (1), (7)");
    m_Settings.SetLong(configid::kReplicationServerId, 0);
    CFakeGroupSession session("10.0.0.9");
    EXPECT_TRUE(Is(Register(session, 0, 3, 200, {{3, "10.0.0.1"}}), "QVERR_WRONG_DRGROUP_BUZZ_CODE"));
    EXPECT_EQ(Members(), "");
    ASSERT_EQ(Version(session, kCode).m_nNumber, 0);
    const CApiError error = Register(session, 0, 3, 200, {{3, "10.0.0.1"}, {1, "10.0.0.9"}});
    ASSERT_EQ(error.m_nNumber, 0) << error.m_sText;
    EXPECT_EQ(Members(), "1|10.0.0.9\n3|10.0.0.1\n");
    EXPECT_EQ(Config(), "-20|200\n-19|3\n");
    EXPECT_EQ(Rows("SELECT grp_id FROM qvsys_group_bandwidth", 1), "1\n");
    EXPECT_EQ(Audits(), "42|1|10.0.0.9\n42|1|10.0.0.9\n18|1|10.0.0.9\n18|1|10.0.0.9\n");
}

TEST_F(GroupLogin, RegisterOfAMemberIsRefusedForAnotherIdOrAnAddressOfItsOwn)
{
    struct {
        const char* pszPeer;
        long nGrpId;
        const char* pszKey;
    } const kCases[] = {
        {"10.0.0.2", 4, "QVERR_WRONG_GROUP_ID"},
        {"10.0.0.1", 1, "QVERR_GROUP_INVALID_IPADDRESS"},  // listed only under this server's own id
        {"127.0.0.5", 1, "QVERR_GROUP_INVALID_IPADDRESS"},
        {"127.0.0.5", 4, "QVERR_WRONG_GROUP_ID"},  // the id is checked before the address
    };
    const std::string sMembers = Members();
    for (const auto& c : kCases) {
        CFakeGroupSession session(c.pszPeer);
        ASSERT_EQ(Version(session, kCode).m_nNumber, 0);
        const CApiError error = Register(session, 0, c.nGrpId, 300, {{1, "10.9.9.9"}});
        EXPECT_TRUE(Is(error, c.pszKey)) << c.pszPeer << ": " << error.m_sText;
    }
    EXPECT_EQ(Members(), sMembers);
    EXPECT_EQ(Config(), "-20|100\n-19|1\n");
    EXPECT_EQ(Audits(), "");
    // Operations 1 to 3 belong to the operator port.
    CFakeGroupSession session("10.0.0.2");
    for (int nOperation : {1, 2, 3})
        EXPECT_TRUE(Is(Register(session, nOperation, 1, 0), "QVERR_INVALID_OPERATION"));
}

TEST_F(GroupLogin, GroupLockIsHeldByTheConnectionUntilReleased)
{
    CFakeGroupSession member("10.0.0.2");
    ASSERT_EQ(Version(member, kCode).m_nNumber, 0);
    auto otherHolder = [] {
        std::shared_ptr<CBackupSetLock> pLock;
        CApiError error;
        return GetQvDirector().LockBackupSet(-5, -5, -5, 2, 20, "10.0.0.77", pLock, error, -1, false);
    };
    ASSERT_EQ(Register(member, 4, 2, 0).m_nNumber, 0);
    EXPECT_TRUE(member.HoldsHandle());
    EXPECT_FALSE(otherHolder());
    // A second member's registration lock is refused meanwhile.
    CFakeGroupSession second("10.0.0.3");
    ASSERT_EQ(Version(second, kCode).m_nNumber, 0);
    EXPECT_NE(Register(second, 4, 1, 0).m_nNumber, 0);
    EXPECT_FALSE(second.HoldsHandle());
    // Another mode value releases and takes none; so does operation 5.
    ASSERT_EQ(Register(member, 4, 3, 0).m_nNumber, 0);
    EXPECT_FALSE(member.HoldsHandle());
    EXPECT_TRUE(otherHolder());
    ASSERT_EQ(Register(member, 4, 1, 0).m_nNumber, 0);
    ASSERT_EQ(Register(member, 5, 0, 0).m_nNumber, 0);
    EXPECT_FALSE(member.HoldsHandle());
    // A rogue peer gets no lock.
    CFakeGroupSession rogue("127.0.0.5");
    ASSERT_EQ(Version(rogue, kCode).m_nNumber, 0);
    EXPECT_TRUE(Is(Register(rogue, 4, 2, 0), "QVERR_GROUP_INVALID_IPADDRESS"));
    EXPECT_FALSE(rogue.HoldsHandle());
    EXPECT_TRUE(otherHolder());
}

TEST_F(GroupLogin, ExchangeBringsTheListsLevelTowardsTheNewerOne)
{
    CFakeGroupSession session("10.0.0.2");
    const CApiError notIn = Register(session, 6, 1, 50);
    EXPECT_TRUE(Is(notIn, "QVERR_GROUP_NOT_LOGIN"));
    EXPECT_NE(notIn.m_sText.find("10.0.0.2"), std::string::npos);
    ASSERT_EQ(Login(session, 1, 2, kCode).m_nNumber, 0);
    EXPECT_TRUE(Is(Register(session, 6, 2, 50), "QVERR_WRONG_GROUP_ID"));

    // Equal: nothing either way.
    ASSERT_EQ(Register(session, 6, 1, 100).m_nNumber, 0);
    EXPECT_EQ(m_Answer->m_Header.m_nGrpListVersion, 0);
    EXPECT_TRUE(m_Answer->m_Items.empty());
    // The peer's is older: our list and version come back, in table order.
    ASSERT_EQ(Register(session, 6, 1, 50).m_nNumber, 0);
    EXPECT_EQ(m_Answer->m_Header.m_nGrpListVersion, 100);
    ASSERT_EQ(m_Answer->m_Items.size(), 3u);
    EXPECT_EQ(m_Answer->m_Items[0].m_sIPAddr, "10.0.0.1");
    EXPECT_EQ(m_Answer->m_Items[2].m_sIPAddr, "10.0.0.3");
    EXPECT_EQ(Audits(), "");
    // The peer's is newer: its list and version are taken.
    ASSERT_EQ(Register(session, 6, 1, 150, {{1, "10.0.0.1"}, {2, "10.0.0.3"}, {4, "10.0.0.4"}}).m_nNumber, 0);
    EXPECT_EQ(Members(), "1|10.0.0.1\n2|10.0.0.3\n4|10.0.0.4\n");
    EXPECT_EQ(Config(), "-20|150\n-19|1\n");
    EXPECT_EQ(Audits(), "42|2|10.0.0.2\n42|1|10.0.0.2\n18|3|10.0.0.2\n");
    // The setting's audit row names it by id and name beside the change.
    EXPECT_EQ(Rows("SELECT remark FROM qv_audit WHERE table_id = 18", 1),
              "Update: cfg_id='-20', cfg_name='', cfg_value: '100'->'150'\n");
}

TEST_F(GroupLogin, APairListedTwiceIsTakenOnce)
{
    // The table holds each (member, address) pair once: a list that repeats
    // one is still the list of its pairs, not a failed insert of the repeat.
    CFakeGroupSession session("10.0.0.2");
    ASSERT_EQ(Login(session, 1, 2, kCode).m_nNumber, 0);
    const CApiError error =
        Register(session, 6, 1, 150, {{1, "10.0.0.1"}, {4, "10.0.0.4"}, {2, "10.0.0.2"}, {4, "10.0.0.4"}});
    ASSERT_EQ(error.m_nNumber, 0) << error.m_sText;
    EXPECT_EQ(Members(), "1|10.0.0.1\n2|10.0.0.2\n4|10.0.0.4\n");
    EXPECT_EQ(Config(), "-20|150\n-19|1\n");
    EXPECT_EQ(Audits(), "42|2|10.0.0.2\n42|1|10.0.0.2\n18|3|10.0.0.2\n");
}

TEST_F(GroupLogin, AFailedReplacementLeavesTableAndSettingsAsTheyWere)
{
    // The audit rows cannot be written: the first audited change fails
    // after the deletions were made in the transaction, which rolls back.
    Exec("DROP TABLE qv_audit");
    Exec("CREATE TEMP TABLE qv_audit (id bigserial, time bigint, userid text, type integer, table_id integer, "
         "table_name text, remark text CHECK (remark NOT LIKE 'Insert:%'))");
    CFakeGroupSession session("10.0.0.2");
    ASSERT_EQ(Login(session, 1, 2, kCode).m_nNumber, 0);
    const std::string sMembers = Members();
    EXPECT_NE(Register(session, 6, 1, 150, {{1, "10.0.0.1"}, {4, "10.0.0.4"}}).m_nNumber, 0);
    EXPECT_EQ(Members(), sMembers);
    EXPECT_EQ(Config(), "-20|100\n-19|1\n");
    EXPECT_EQ(Audits(), "");
}

}  // namespace
