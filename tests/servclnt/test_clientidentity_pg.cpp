// What a logged-in client learns about itself and registers, over a real
// client connection (the test client) against a system database of the
// test's own: the other clients of its customer, the maintenance notices,
// the version list, its status, and the registration of its nodes with the
// operators' notice it gives.
#include <gtest/gtest.h>

#include <cstdio>
#include <ctime>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "common/buildpaths.h"
#include "common/keynumber.h"
#include "common/rawframes.h"
#include "common/serverconnection.h"
#include "common/testclient.h"
#include "ombrixapi/records/boxcontrolrecords.h"
#include "ombrixapi/records/clientclusterrecords.h"
#include "ombrixapi/records/loginrecords.h"
#include "ombrixapi/records/usermessagerecords.h"
#include "ombrixapi/records/versionrecords.h"
#include "qvsystem/app/serverversion.h"
#include "qvsystem/director/director.h"
#include "qvsystem/listeners/clientserver.h"
#include "serv/clnt/clientidentity.h"

namespace clientidentitytest {

// Runs the client's identity requests against a live server: the fixture seeds three clients,
// starts the server, connects a test client and logs its session in as client 20. Requests sent
// with m_Client.Call pass through the connection, the message table and the handler; the direct
// SysOn calls give the handler m_pSession and bypass the first two. Results are then checked in
// the answer, in the rows read back through m_Db, and in the notices that the recorder collected
// from the director. SetUp builds database, server, connection, login and listener in that order,
// because each step needs the ones before it.
constexpr const char* kOwnNumber = "100000000020";

// The operators' refresh notices the director sends.
class CNoticeRecorder : public IOperatorRefreshTarget {
public:
    // Flattens a notice into one string that a test can compare whole: kind 7 with the numbers 0
    // and 20 and no texts becomes 7|0|20|null|null. A null pointer is spelled out because a
    // std::string cannot be built from one, and so it also stays distinct from an empty text.
    void SendTreeRefresh(int32_t nKind, int32_t nFirst, int32_t nSecond, const char* pszFirst,
                         const char* pszSecond) override
    {
        std::lock_guard<std::mutex> lock(m_Mutex);
        m_Notices.push_back(std::to_string(nKind) + "|" + std::to_string(nFirst) + "|" + std::to_string(nSecond) +
                            "|" + (pszFirst == nullptr ? "null" : pszFirst) + "|" +
                            (pszSecond == nullptr ? "null" : pszSecond));
    }
    // Hands over what was recorded since the last call and leaves the list empty, so a test with
    // several steps sees the notices of each step apart. The returned vector is built while the
    // lock is still held.
    std::vector<std::string> Take()
    {
        std::lock_guard<std::mutex> lock(m_Mutex);
        return std::move(m_Notices);
    }

private:
    // Guards m_Notices, since a notice can arrive on a server thread while the test's thread takes
    // the list.
    std::mutex m_Mutex;
    std::vector<std::string> m_Notices;
};

// gtest builds a new object of this class for each test, so the recorder starts empty and the
// whole chain of server, connection and login is set up again.
class ClientIdentityTest : public CServerDatabaseTest {
protected:
    ClientIdentityTest() : CServerDatabaseTest(buildpaths::SqlDir(), false) {}

    void SetUp() override
    {
        CServerDatabaseTest::SetUp();
        // A failed ASSERT in the base SetUp leaves only that function, and a skip does not stop
        // this one either, so both are checked before m_Db is used.
        if (IsSkipped() || HasFatalFailure())
            return;
        // Clients 20 and 21 of customer 1, client 31 of customer 2.
        ASSERT_TRUE(m_Db.Exec("INSERT INTO customer (account_id, account_num) VALUES (1, 'ACC1'), (2, 'ACC2');"
                              "INSERT INTO qvbox (box_id, account_num, qvbox_snum, status) VALUES "
                              "(20, 'ACC1', '100000000020', 1), (21, 'ACC1', '100000000021', 1), "
                              "(31, 'ACC2', '100000000031', 1)"));
        ASSERT_TRUE(m_Server.Start());
        CApiError error;
        ASSERT_TRUE(m_Client.Connect(m_Server.Port(), error)) << error.m_sText;
        m_pSession = m_Server.OnlySession();
        ASSERT_NE(m_pSession, nullptr);
        // The login is given to the session on the server's side, not requested by m_Client.
        // Client 20, its number and its customer have to agree with the rows inserted above,
        // because the tests look for the effects under box_id 20 and 'ACC1'.
        ASSERT_TRUE(m_Server.LogIn({1, 20, 1}, kOwnNumber, "ACC1"));
        // Attached last, so a set-up that stops earlier has registered nothing with the director.
        g_LocalQvDirector.AttachOperatorListener(m_pNotices);
    }
    void TearDown() override
    {
        // The director is global and outlives the fixture, so the recorder has to come off it here
        // or it would go on collecting in later tests. gtest calls TearDown after a failed or
        // skipped SetUp too, so this also runs when nothing was attached.
        g_LocalQvDirector.DetachOperatorListener(m_pNotices.get());
        // Gives up the fixture's share of the session before the connection closes and the server
        // finishes; otherwise this pointer would keep the session alive beyond both.
        m_pSession.reset();
        m_Client.Connection().Close();
        m_Server.Finish();
    }

    // Sends the nodes as operation 0 in the order given, repeats included, since the order decides
    // which name a repeated node keeps and what was written before a failure. A name longer than
    // the record's field is cut by snprintf, not rejected.
    std::unique_ptr<RegisterClientCluster_Response_Msg> Register(
        const std::vector<std::pair<int64_t, std::string>>& nodes)
    {
        RegisterClientCluster_Request_Msg request;
        for (const auto& [nNode, sName] : nodes) {
            RegisterClientClusterList& item = request.m_Items.emplace_back();
            item.m_nNodeId = nNode;
            std::snprintf(item.m_szNodeName, sizeof item.m_szNodeName, "%s", sName.c_str());
        }
        return m_Client.Call<RegisterClientCluster_Response_Msg>(request, 0);
    }
    // One "id|name" line for each node of client 20, sorted by id so that the order of
    // registration does not matter; the text is empty when the client has no nodes.
    std::string Nodes() { return m_Db.Query("SELECT box_cluster_id, name FROM qvbox_cluster WHERE box_id = 20 "
                                            "ORDER BY box_cluster_id"); }

    CTestClientServer m_Server;
    CTestClient m_Client;
    std::shared_ptr<CClientServer> m_pSession;
    std::shared_ptr<CNoticeRecorder> m_pNotices = std::make_shared<CNoticeRecorder>();
};

TEST_F(ClientIdentityTest, UserIdListsTheOtherClientsOfTheCustomerOnlyForItsOperation)
{
    UserID_Request_Msg request;
    // The operators' and older clients' operations are refused, 7 answers
    // nothing, numbers the message does not define are invalid.
    const struct {
        int nOperation;
        int64_t nError;
    } kCases[] = {{0, KeyNumber("QVERR_CLIENT_NOT_ALLOWED_OPERATION")},
                  {3, KeyNumber("QVERR_CLIENT_NOT_ALLOWED_OPERATION")},
                  {4, KeyNumber("QVERR_CLIENT_NOT_ALLOWED_OPERATION")},
                  {5, KeyNumber("QVERR_CLIENT_NOT_ALLOWED_OPERATION")},
                  {7, 0},
                  {8, KeyNumber("QVERR_INVALID_OPERATION")}};
    // All cases share one request without content, so the operation number alone makes the
    // difference. Operation 7 is the odd one: no error, yet no items either.
    for (const auto& c : kCases) {
        const auto response = m_Client.Call<UserID_Response_Msg>(request, c.nOperation);
        EXPECT_EQ(response->m_Error.m_nNumber, c.nError) << c.nOperation << ": " << response->m_Error.m_sText;
        EXPECT_TRUE(response->m_Items.empty()) << c.nOperation;
    }

    // Client 21 only: neither the session's own client nor another
    // customer's.
    auto listed = m_Client.Call<UserID_Response_Msg>(request, 6);
    ASSERT_EQ(listed->m_Error.m_nNumber, 0) << listed->m_Error.m_sText;
    // An ASSERT, because the next line would index into an empty list if nothing came back.
    ASSERT_EQ(listed->m_Items.size(), 1u);
    // Refers into the first answer, which is destroyed when listed is assigned again below; item
    // must not be used after that.
    const UserIDList& item = listed->m_Items[0];
    EXPECT_EQ(item.m_nBoxId, 21);
    EXPECT_STREQ(item.m_szBoxSnum, "100000000021");
    EXPECT_STREQ(item.m_szBoxSnum2, "100000000021");
    EXPECT_EQ(item.m_nField5, 1);
    EXPECT_EQ(item.m_nField4, 0);
    EXPECT_STREQ(item.m_szField6, "");

    // A customer with a single client gets an empty list.
    ASSERT_TRUE(m_Db.Exec("DELETE FROM qvbox WHERE box_id = 21"));
    listed = m_Client.Call<UserID_Response_Msg>(request, 6);
    EXPECT_EQ(listed->m_Error.m_nNumber, 0) << listed->m_Error.m_sText;
    EXPECT_TRUE(listed->m_Items.empty());
}

TEST_F(ClientIdentityTest, UserMsgListsTheNoticesNotExpiredNewestFirst)
{
    // Read once, so that every expiry below is relative to the same second. The server reads its
    // clock later, so 'Now', which expires at exactly tNow, has already run out by then and must
    // be missing from the list.
    const long long tNow = static_cast<long long>(std::time(nullptr));
    ASSERT_TRUE(m_Db.Exec("INSERT INTO maintenance_message (message_id, message_text, expiry_date, main_interval) "
                          "VALUES (3, 'Tonight', " + std::to_string(tNow + 3600) + ", 30), "
                          "(5, 'Tomorrow', " + std::to_string(tNow + 86400) + ", 60), "
                          "(7, 'Over', " + std::to_string(tNow - 1) + ", 10), "
                          "(4, 'Now', " + std::to_string(tNow) + ", 10)"));
    UserMsg_Request_Msg request;
    for (const int nOperation : {0, 1, 2, 4}) {
        const auto refused = m_Client.Call<UserMsg_Response_Msg>(request, nOperation);
        EXPECT_EQ(refused->m_Error.m_nNumber, KeyNumber("QVERR_CLIENT_NOT_ALLOWED_OPERATION")) << nOperation;
        EXPECT_TRUE(refused->m_Items.empty());
    }
    // The refused operations neither added nor removed anything: all four notices are still there,
    // the two expired ones among them.
    EXPECT_EQ(m_Db.Query("SELECT count(*) FROM maintenance_message"), "4\n");

    auto listed = m_Client.Call<UserMsg_Response_Msg>(request, 3);
    ASSERT_EQ(listed->m_Error.m_nNumber, 0) << listed->m_Error.m_sText;
    // The expiry is written relative to tNow to give a fixed text: tNow + 86400 comes out as 86400
    // whenever the test runs.
    std::string sListed;
    for (const UserMsgList& item : listed->m_Items)
        sListed += std::to_string(item.m_nMessageId) + "|" + item.m_sText + "|" +
                   std::to_string(item.m_nExpiryDate - tNow) + "|" + std::to_string(item.m_nInterval) + "|" +
                   std::to_string(item.m_nType) + "\n";
    EXPECT_EQ(sListed, "5|Tomorrow|86400|60|0\n3|Tonight|3600|30|0\n");

    // Once every notice has expired nothing is listed.
    ASSERT_TRUE(m_Db.Exec("UPDATE maintenance_message SET expiry_date = " + std::to_string(tNow - 5)));
    listed = m_Client.Call<UserMsg_Response_Msg>(request, 3);
    EXPECT_EQ(listed->m_Error.m_nNumber, 0);
    EXPECT_TRUE(listed->m_Items.empty());
}

TEST_F(ClientIdentityTest, VersionAnswersThePlatformAndTheProductTableWhateverTheOperation)
{
    const char* kNames[] = {"qvsys.exe",          "Min. qvclient.exe", "Min. unixqvclient",
                            "Min. iOS Qv-Client", "Min. Android Qv-Client", "Min. qvoper.jar",
                            "Min. pelo.war",      "Min. qvssla.exe",   "Min. Qv-NOC"};
    // Runs parallel to kNames: entry i is the product whose minimum version is expected beside
    // name i, for example 19 at index 6 beside "Min. pelo.war". A change to one array needs the
    // same change in the other.
    const int32_t kProducts[] = {2, 3, 4, 13, 14, 5, 19, 6, 8};
    // Item 0 is the platform, so product i is found at i + 1 and nine products make ten items. The
    // ASSERT on the size leaves only the lambda, which protects the indexing below it; the test
    // itself carries on.
    auto expectList = [&](const ApiItems<VersionList>& items) {
        ASSERT_EQ(items.size(), 10u);
        EXPECT_EQ(items[0].m_sName, "Platform");
        EXPECT_EQ(items[0].m_sVersion, "LINUX");
        for (size_t i = 0; i < 9; ++i) {
            EXPECT_EQ(items[i + 1].m_sName, kNames[i]);
            EXPECT_EQ(items[i + 1].m_sVersion, g_Version.GetMinVersion(kProducts[i])) << kNames[i];
        }
    };
    // Has to be checked before the first request, because answering a version request is what sets
    // the mark on the session.
    EXPECT_FALSE(m_pSession->VersionReported());
    Version_Request_Msg request;
    const auto response = m_Client.Call<Version_Response_Msg>(request, 0);
    ASSERT_EQ(response->m_Error.m_nNumber, 0) << response->m_Error.m_sText;
    expectList(response->m_Items);
    EXPECT_TRUE(m_pSession->VersionReported());

    // The client table serves operation 0 only; the handler itself never
    // looks at the number.
    for (const int nOperation : {1, 7, -3}) {
        // A new response for each call, as the handler fills the object it is given and items from
        // an earlier round would spoil the count of ten.
        Version_Response_Msg direct;
        EXPECT_EQ(SysOnVersion(nullptr, m_pSession.get(), &request, &direct, nOperation), 0);
        EXPECT_EQ(direct.m_Error.m_nNumber, 0) << nOperation;
        expectList(direct.m_Items);
    }
}

TEST_F(ClientIdentityTest, BoxStatusAnswersTheRowsStatusAndMarksASuspension)
{
    // The order matters: the deletion comes last, since an UPDATE after it would find no row. A
    // missing row is answered with status -1 and no error, while status 2 is the one case that
    // carries both a status and an error.
    const struct {
        const char* pszSetUp;
        int64_t nStatus;
        int64_t nError;
    } kCases[] = {
        {"UPDATE qvbox SET status = 1 WHERE box_id = 20", 1, 0},
        {"UPDATE qvbox SET status = 3 WHERE box_id = 20", 3, 0},
        {"UPDATE qvbox SET status = 2 WHERE box_id = 20", 2, KeyNumber("QVERR_BOX_SUSPENDED")},
        {"DELETE FROM qvbox WHERE box_id = 20", -1, 0},
    };
    BoxStatus_Request_Msg request;
    for (const auto& c : kCases) {
        // The session stays the same throughout, so each answer has to come from the row as it
        // stands at the request and not from anything kept since the login.
        ASSERT_TRUE(m_Db.Exec(c.pszSetUp));
        const auto response = m_Client.Call<BoxStatus_Response_Msg>(request, 0);
        EXPECT_EQ(response->m_Header.m_nStatus, c.nStatus) << c.pszSetUp;
        EXPECT_EQ(response->m_Error.m_nNumber, c.nError) << c.pszSetUp << ": " << response->m_Error.m_sText;
    }
    // The suspended status travels with the error: its number and type word
    // in the header, no text (a text would leave the body out), the status
    // as the body.
    ASSERT_TRUE(m_Db.Exec("INSERT INTO qvbox (box_id, account_num, qvbox_snum, status) VALUES "
                          "(20, 'ACC1', '100000000020', 2)"));
    const auto wire = m_Client.Call<BoxStatus_Response_Msg>(request, 0);
    EXPECT_EQ(wire->m_Header.m_nStatus, 2);
    EXPECT_EQ(wire->m_Error.m_nNumber, KeyNumber("QVERR_BOX_SUSPENDED"));
    EXPECT_EQ(wire->m_Error.m_nType, 0x301);
    EXPECT_EQ(wire->m_Error.m_sText, "");
    BoxStatus_Response_Msg suspended;
    // The handler returns 0 although it reports the suspension; the outcome is in the response's
    // error, not in the return value.
    EXPECT_EQ(SysOnBoxStatus(nullptr, m_pSession.get(), &request, &suspended, 0), 0);
    EXPECT_EQ(suspended.m_Header.m_nStatus, 2);
    EXPECT_EQ(suspended.m_Error.m_nNumber, KeyNumber("QVERR_BOX_SUSPENDED"));
    // id 5467, the error, flags 0x01 (class 3, category 1), no text, body
    // size 4; the body: status 2.
    EXPECT_EQ(ToHex(ResponseFrameBytes(suspended, 7, API_FLAG_RESP_HEADER)),
              ToHex(FrameWithPrefix(2, 7, FromHex("0000155b" + Int32Hex(KeyNumber("QVERR_BOX_SUSPENDED")) +
                                                  "00000001 00000000 00000004 00000002"))));
    BoxStatus_Response_Msg direct;
    SysOnBoxStatus(nullptr, m_pSession.get(), &request, &direct, 1);
    EXPECT_EQ(direct.m_Error.m_nNumber, KeyNumber("QVERR_INVALID_OPERATION"));
    // The row holds status 2 at this point, so the 0 shows that a refused operation leaves the
    // header untouched.
    EXPECT_EQ(direct.m_Header.m_nStatus, 0);
}

TEST_F(ClientIdentityTest, RegisteringTheSameNodesOnlyRenamesThemAndTellsNobody)
{
    ASSERT_TRUE(m_Db.Exec("INSERT INTO qvbox_cluster (box_id, box_cluster_id, name) VALUES "
                          "(20, 0, 'old0'), (20, 1, 'old1'), (21, 0, 'other')"));
    // Sent in the opposite order to the rows: nodes are matched by their id, not by their
    // position. Client 21 has a node 0 as well, which shows that the rename is limited to the
    // session's client.
    const auto response = Register({{1, "node-b"}, {0, "node-a"}});
    EXPECT_EQ(response->m_Error.m_nNumber, 0) << response->m_Error.m_sText;
    EXPECT_EQ(Nodes(), "0|node-a\n1|node-b\n");
    EXPECT_EQ(m_Db.Query("SELECT name FROM qvbox_cluster WHERE box_id = 21"), "other\n");
    // The client already had status 1, so its date is not touched; SetUp gave none, and it still
    // reads 0.
    EXPECT_EQ(m_Db.Query("SELECT status, status_date FROM qvbox WHERE box_id = 20"), "1|0\n");
    EXPECT_TRUE(m_pNotices->Take().empty());
}

TEST_F(ClientIdentityTest, RegistrationActivatesANewOrResumedClientButNeverASuspendedOne)
{
    ASSERT_TRUE(m_Db.Exec("INSERT INTO qvbox_cluster (box_id, box_cluster_id, name) VALUES (20, 0, 'a')"));
    // The node list is the same in each round, so a notice can come from the change of status
    // alone. Statuses 0 and 4 become 1; 2, 3 and 1 stay as they are.
    const struct {
        int nStatus;
        int nAfter;
        bool bNotice;
    } kCases[] = {{0, 1, true}, {4, 1, true}, {2, 2, false}, {3, 3, false}, {1, 1, false}};
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.nStatus);
        ASSERT_TRUE(m_Db.Exec("UPDATE qvbox SET status = " + std::to_string(c.nStatus) +
                              ", status_date = 5 WHERE box_id = 20"));
        // Together with the time read after the answer this brackets the new status_date. The 5
        // written above lies far outside that range, so a date that was left alone cannot pass for
        // a new one.
        const time_t tBefore = std::time(nullptr);
        const auto response = Register({{0, "a"}});
        EXPECT_EQ(response->m_Error.m_nNumber, 0) << response->m_Error.m_sText;
        EXPECT_EQ(m_Db.Query("SELECT status FROM qvbox WHERE box_id = 20"), std::to_string(c.nAfter) + "\n");
        const long long nDate = std::atoll(m_Db.Query("SELECT status_date FROM qvbox WHERE box_id = 20").c_str());
        if (c.bNotice) {
            EXPECT_GE(nDate, tBefore);
            EXPECT_LE(nDate, std::time(nullptr));
        } else {
            EXPECT_EQ(nDate, 5);
        }
        const std::vector<std::string> notices = m_pNotices->Take();
        if (c.bNotice)
            EXPECT_EQ(notices, std::vector<std::string>{"7|0|20|null|null"});
        else
            EXPECT_TRUE(notices.empty());
    }
}

TEST_F(ClientIdentityTest, NodesLeftOutGoWithTheirInformationAndNewOnesAreAdded)
{
    ASSERT_TRUE(m_Db.Exec("INSERT INTO qvbox_cluster (box_id, box_cluster_id, name) VALUES "
                          "(20, 0, 'a'), (20, 1, 'b'), (21, 1, 'other');"
                          "INSERT INTO qvclientinfo (box_id, box_cluster_id, attr_id, attrname, attrvalue) VALUES "
                          "(20, 0, 1, 'Computer', 'a'), (20, 1, 1, 'Computer', 'b'), (21, 1, 1, 'Computer', 'o')"));
    // Node 1 is left out, node 2 is new and listed twice: one row, the
    // later name.
    auto response = Register({{0, "a"}, {2, "c"}, {2, "c2"}});
    EXPECT_EQ(response->m_Error.m_nNumber, 0) << response->m_Error.m_sText;
    EXPECT_EQ(Nodes(), "0|a\n2|c2\n");
    // Client 21's information for its own node 1 is still there, so the clean-up goes by client
    // and node together, not by the node number alone.
    EXPECT_EQ(m_Db.Query("SELECT box_id, box_cluster_id FROM qvclientinfo ORDER BY box_id, box_cluster_id"),
              "20|0\n21|1\n");
    // One notice covers the whole request, although one node went and another came. It is read
    // without waiting, so it has to be sent before the answer goes out.
    EXPECT_EQ(m_pNotices->Take(), std::vector<std::string>{"7|0|20|null|null"});

    // An empty list removes every node of the client and its information.
    response = Register({});
    EXPECT_EQ(response->m_Error.m_nNumber, 0) << response->m_Error.m_sText;
    EXPECT_EQ(Nodes(), "");
    EXPECT_EQ(m_Db.Query("SELECT box_id FROM qvclientinfo"), "21\n");
    EXPECT_EQ(m_Db.Query("SELECT count(*) FROM qvbox_cluster WHERE box_id = 21"), "1\n");
    EXPECT_EQ(m_pNotices->Take(), std::vector<std::string>{"7|0|20|null|null"});
}

TEST_F(ClientIdentityTest, AFailedStatementStopsTheRegistrationKeepingWhatWasWritten)
{
    // Status 0 would become 1 in a registration that succeeds, and node 1 is missing from the list
    // below, so both would show if the work went on after the failure. The constraint makes the
    // second of the three items fail inside the database.
    ASSERT_TRUE(m_Db.Exec("UPDATE qvbox SET status = 0 WHERE box_id = 20;"
                          "INSERT INTO qvbox_cluster (box_id, box_cluster_id, name) VALUES (20, 0, 'a'), (20, 1, 'b');"
                          "ALTER TABLE qvbox_cluster ADD CONSTRAINT qvbox_cluster_no_bad CHECK (name <> 'bad')"));
    const auto response = Register({{0, "a2"}, {3, "bad"}, {4, "d"}});
    EXPECT_NE(response->m_Error.m_nNumber, 0);
    EXPECT_NE(response->m_Error.m_sText.find("check constraint"), std::string::npos) << response->m_Error.m_sText;
    // The rename before stays; no later row, no deletion, no status, no
    // notice.
    EXPECT_EQ(Nodes(), "0|a2\n1|b\n");
    // The new status is written after the nodes, so the failure at node 3 is reached first and the
    // client stays inactive.
    EXPECT_EQ(m_Db.Query("SELECT status FROM qvbox WHERE box_id = 20"), "0\n");
    EXPECT_TRUE(m_pNotices->Take().empty());

    RegisterClientCluster_Request_Msg request;
    RegisterClientCluster_Response_Msg direct;
    SysOnRegisterClientCluster(nullptr, m_pSession.get(), &request, &direct, 1);
    EXPECT_EQ(direct.m_Error.m_nNumber, KeyNumber("QVERR_INVALID_OPERATION"));
}

}  // namespace clientidentitytest
