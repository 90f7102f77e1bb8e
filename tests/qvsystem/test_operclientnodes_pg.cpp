// A client's registered nodes, its address ranges and the activity monitor
// against the real server with logged-in consoles: psql reads the tables
// back, a failing statement is injected by a test trigger, and the test
// backup client logs in from the loopback address inside and outside the
// ranges.  The monitor runs on one server and on the director of three
// nodes, whose leaves report their figures every two seconds.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

#include "common/keynumber.h"
#include "common/operatorclusterfixture.h"
#include "common/operatorconsole.h"
#include "common/operatorservertest.h"
#include "common/testclient.h"
#include "common/waituntil.h"
#include "ombrixapi/operator/clientnodeaddressmessages.h"
#include "serv/clnt/recordtext.h"
#include "serverprogramfixture.h"

using namespace std::chrono_literals;

namespace operclientnodes_pg {

namespace {

BoxIPAddrList Range(const std::string& sFrom, const std::string& sTo)
{
    BoxIPAddrList item;
    CopyRecordText(item.m_szFromAddr, sFrom);
    CopyRecordText(item.m_szToAddr, sTo);
    return item;
}

const char* const kRanges = "SELECT box_id, from_addr, to_addr FROM qvbox_address ORDER BY box_id, from_addr";

class OperClientNodes : public COperatorServerTest {
protected:
    template <class Response, class Request>
    Response Call(COperatorConsole& console, Request& request, int nOperation)
    {
        Response response;
        console.Client().Manager()->CallOperation(&request, &response, nOperation, 0);
        return response;
    }
    void Seed(const std::string& sSQL) { ASSERT_TRUE(m_Install.Database().Exec(sSQL)) << sSQL; }

    // Client 20 ("C-20" of account "ACC", able to log in as a backup client)
    // with two nodes and the open range; client 21 with a range of its own.
    void SeedClients()
    {
        using serverprogram::ByteaLiteral;
        using serverprogram::FillBytes;
        unsigned char aPrivate[16], aAccount[16], aMachine[32];
        FillBytes(aPrivate, 0x40, 7);
        FillBytes(aAccount, 0x10, 7);
        FillBytes(aMachine, 0x20, 13);
        Seed("INSERT INTO customer (account_id, account_num, status, enc_cookie, company_name) VALUES (1, 'ACC', 0, " +
             ByteaLiteral(aAccount) + ", 'First')");
        Seed("INSERT INTO qvbox (box_id, account_num, qvbox_snum, status, flags, enc_cookie, service_start_date, "
             "service_end_date, multiple, new_account_num, new_qvbox_snum, new_system_ip) VALUES (20, 'ACC', 'C-20', "
             "1, 0, " + ByteaLiteral(aPrivate) + ", 0, 0, 0, '', '', '')");
        Seed("INSERT INTO qvbox (box_id, account_num, qvbox_snum) VALUES (21, 'ACC', 'C-21')");
        Seed("INSERT INTO qvbox_address (box_id, from_addr, to_addr) VALUES (20, '0.0.0.0', '255.255.255.255'), "
             "(21, '192.0.2.1', '192.0.2.9')");
        Seed("INSERT INTO qvbox_cluster (box_id, box_cluster_id, reg_no, name) VALUES (20, 0, " +
             ByteaLiteral(aMachine) + ", 'first'), (20, 3, NULL, 'laptop'), (21, 0, NULL, 'other')");
    }

    // The backup client 20's login from 127.0.0.1: its error text, "" when
    // accepted; "no answer" when the server sent none.
    std::string BackupClientLogin()
    {
        CTestClient client;
        CApiError error;
        if (!client.Connect(m_nClientPort, error))
            return "no connection: " + error.m_sText;
        LoginScramblerKey key;
        if (!ReadTestClientScramblerKey(m_Install.ConfigPath(), key, error))
            return "no key: " + error.m_sText;
        TestClientLogin login;
        login.sClientNumber = "C-20";
        login.sAccountNumber = "ACC";
        login.nKind = 101;
        serverprogram::FillBytes(login.aPrivateCookie, 0x40, 7);
        serverprogram::FillBytes(login.aAccountCookie, 0x10, 7);
        serverprogram::FillBytes(login.aHardware, 0x20, 13);
        const TestClientLoginAnswers answers = client.LogIn(key, login);
        if (answers.pAccept == nullptr)
            return "no answer";
        return answers.pAccept->m_Error.m_nNumber == 0 ? "" : answers.pAccept->m_Error.m_sText;
    }

    BoxIPAddr_Response_Msg Replace(COperatorConsole& console, int64_t nBoxId, const char* pszNumber,
                                   const std::vector<BoxIPAddrList>& ranges)
    {
        BoxIPAddr_Request_Msg request;
        request.m_Header.m_nBoxId = nBoxId;
        CopyRecordText(request.m_Header.m_szBoxSnum, pszNumber);
        for (const BoxIPAddrList& range : ranges)
            request.m_Items.push_back(range);
        return Call<BoxIPAddr_Response_Msg>(console, request, 0);
    }
    // The ranges as listed: "from-to" a line.
    std::string Listed(COperatorConsole& console, int64_t nBoxId, const char* pszNumber, CApiError& error)
    {
        BoxIPAddr_Request_Msg request;
        request.m_Header.m_nBoxId = nBoxId;
        CopyRecordText(request.m_Header.m_szBoxSnum, pszNumber);
        BoxIPAddr_Response_Msg response = Call<BoxIPAddr_Response_Msg>(console, request, 1);
        error = response.m_Error;
        std::string sOut;
        for (const BoxIPAddrList& item : response.m_Items)
            sOut += RecordFieldText(item.m_szFromAddr) + "-" + RecordFieldText(item.m_szToAddr) + "\n";
        return sOut;
    }
};

}  // namespace

// The nodes of one client; the ranges listed by id and by number alike.
TEST_F(OperClientNodes, NodesAndRangesAreListedByIdOrByClientNumber)
{
    StartServer();
    ASSERT_FALSE(HasFatalFailure());
    SeedClients();
    ASSERT_FALSE(HasFatalFailure());
    COperatorConsole viewer;
    ASSERT_TRUE(LogIn(viewer, "viewer"));

    QvBoxCluster_Request_Msg nodes;
    nodes.m_Header.m_nBoxId = 20;
    QvBoxCluster_Response_Msg listed = Call<QvBoxCluster_Response_Msg>(viewer, nodes, 0);
    EXPECT_EQ(listed.m_Error.m_nNumber, 0) << listed.m_Error.m_sText;
    std::vector<std::string> rows;
    for (const QvBoxClusterList& item : listed.m_Items)
        rows.push_back(std::to_string(item.m_nBoxId) + "|" + std::to_string(item.m_nNodeId) + "|" +
                       RecordFieldText(item.m_szName));
    std::sort(rows.begin(), rows.end());
    EXPECT_EQ(rows, (std::vector<std::string>{"20|0|first", "20|3|laptop"}));
    nodes.m_Header.m_nBoxId = 99;
    EXPECT_TRUE(Call<QvBoxCluster_Response_Msg>(viewer, nodes, 0).m_Items.empty());

    CApiError error;
    EXPECT_EQ(Listed(viewer, 21, "", error), "192.0.2.1-192.0.2.9\n");
    EXPECT_EQ(error.m_nNumber, 0) << error.m_sText;
    EXPECT_EQ(Listed(viewer, 0, "C-21", error), "192.0.2.1-192.0.2.9\n");
    EXPECT_EQ(Listed(viewer, -1, "C-20", error), "0.0.0.0-255.255.255.255\n");
    EXPECT_EQ(Listed(viewer, 0, "nobody", error), "");
    EXPECT_EQ(error.m_nNumber, 0) << error.m_sText;
}

// A replace stores the ranges as sent, all or nothing, and the next login
// is checked against the new ranges.
TEST_F(OperClientNodes, ARangeReplaceStoresTheTextsAsSentWholeOrNothingAndTheNextLoginFollowsIt)
{
    StartServer();
    ASSERT_FALSE(HasFatalFailure());
    SeedClients();
    ASSERT_FALSE(HasFatalFailure());
    COperatorConsole manager;
    ASSERT_TRUE(LogIn(manager, "acctmgr"));
    EXPECT_EQ(BackupClientLogin(), "");
    const std::string sBefore = Query(kRanges);

    // The third insert fails: the old ranges stay.
    ASSERT_NE(Query("CREATE OR REPLACE FUNCTION qv_test_fail() RETURNS trigger AS $$ BEGIN RAISE EXCEPTION "
                    "'injected failure'; END $$ LANGUAGE plpgsql"),
              "<failed>");
    ASSERT_NE(Query("CREATE TRIGGER qv_test_fail BEFORE INSERT ON qvbox_address FOR EACH ROW WHEN "
                    "(NEW.from_addr = '10.0.0.3') EXECUTE FUNCTION qv_test_fail()"),
              "<failed>");
    BoxIPAddr_Response_Msg failed = Replace(
        manager, 20, "", {Range("10.0.0.1", ""), Range("10.0.0.2", ""), Range("10.0.0.3", ""), Range("10.0.0.4", "")});
    EXPECT_EQ(failed.m_Error.m_nType, 0x304);
    EXPECT_NE(failed.m_Error.m_sText.find("injected failure"), std::string::npos) << failed.m_Error.m_sText;
    EXPECT_EQ(Query(kRanges), sBefore);
    ASSERT_NE(Query("DROP TRIGGER qv_test_fail ON qvbox_address"), "<failed>");

    // The texts are stored as sent, whatever their form; the admission skips
    // a range it cannot read, so none of these lets the client in.
    const struct {
        const char* pszFrom;
        const char* pszTo;
    } kUnread[] = {
        {"10.0.0.9", "10.0.0.1"}, {"10.0.0", ""}, {"", "10.0.0.1"}, {"host.example", ""}, {"::1", ""},
        {"127.0.0.1 ", "127.0.0.2"},
    };
    std::vector<BoxIPAddrList> unread;
    std::string sStored;
    for (const auto& c : kUnread) {
        unread.push_back(Range(c.pszFrom, c.pszTo));
        sStored += std::string("20|") + c.pszFrom + "|" + c.pszTo + "\n";
    }
    BoxIPAddr_Response_Msg asSent = Replace(manager, 20, "", unread);
    EXPECT_EQ(asSent.m_Error.m_nNumber, 0) << asSent.m_Error.m_sText;
    EXPECT_EQ(Query("SELECT box_id, from_addr, to_addr FROM qvbox_address WHERE box_id = 20 ORDER BY ctid"), sStored);
    EXPECT_NE(BackupClientLogin(), "");

    // By number, a range outside the loopback address: the client is refused.
    BoxIPAddr_Response_Msg replaced = Replace(manager, 0, "C-20", {Range("10.0.0.1", "10.0.0.9"), Range("192.0.2.7", "")});
    EXPECT_EQ(replaced.m_Error.m_nNumber, 0) << replaced.m_Error.m_sText;
    EXPECT_EQ(Query(kRanges), "20|10.0.0.1|10.0.0.9\n20|192.0.2.7|\n21|192.0.2.1|192.0.2.9\n");
    const std::string sOutside = BackupClientLogin();
    EXPECT_NE(sOutside, "");

    // A single address and a range whose ends are equal let it in again.
    replaced = Replace(manager, 20, "", {Range("127.0.0.1", "127.0.0.1")});
    EXPECT_EQ(replaced.m_Error.m_nNumber, 0) << replaced.m_Error.m_sText;
    EXPECT_EQ(BackupClientLogin(), "");

    // An unknown number changes nothing; an empty list removes every range.
    EXPECT_EQ(Replace(manager, 0, "nobody", {Range("10.0.0.1", "")}).m_Error.m_nNumber, 0);
    EXPECT_EQ(Query(kRanges), "20|127.0.0.1|127.0.0.1\n21|192.0.2.1|192.0.2.9\n");
    EXPECT_EQ(Replace(manager, 20, "", {}).m_Error.m_nNumber, 0);
    EXPECT_EQ(Query(kRanges), "21|192.0.2.1|192.0.2.9\n");
    EXPECT_NE(BackupClientLogin(), "");

    // The replace is the account managers' (and the administrator's).
    for (const char* pszAccount : {"dataop", "viewer"}) {
        COperatorConsole console;
        ASSERT_TRUE(LogIn(console, pszAccount));
        EXPECT_TRUE(HasKey(Replace(console, 21, "", {}).m_Error, "QVERR_USER_NOT_ALLOWED_OPERATION")) << pszAccount;
    }
    EXPECT_EQ(Query(kRanges), "21|192.0.2.1|192.0.2.9\n");
}

// One server: an entry per activity (the logged-in backup client's
// session), then exactly one entry of the server itself.
TEST_F(OperClientNodes, TheMonitorOfOneServerListsItsActivitiesAndOneEntryOfItself)
{
    StartServer();
    ASSERT_FALSE(HasFatalFailure());
    SeedClients();
    ASSERT_FALSE(HasFatalFailure());
    COperatorConsole viewer;
    ASSERT_TRUE(LogIn(viewer, "viewer"));

    CTestClient client;
    CApiError error;
    ASSERT_TRUE(client.Connect(m_nClientPort, error)) << error.m_sText;
    LoginScramblerKey key;
    ASSERT_TRUE(ReadTestClientScramblerKey(m_Install.ConfigPath(), key, error)) << error.m_sText;
    TestClientLogin login;
    login.sClientNumber = "C-20";
    login.sAccountNumber = "ACC";
    login.nKind = 101;
    serverprogram::FillBytes(login.aPrivateCookie, 0x40, 7);
    serverprogram::FillBytes(login.aAccountCookie, 0x10, 7);
    serverprogram::FillBytes(login.aHardware, 0x20, 13);
    const TestClientLoginAnswers answers = client.LogIn(key, login);
    ASSERT_NE(answers.pAccept, nullptr);
    ASSERT_EQ(answers.pAccept->m_Error.m_nNumber, 0) << answers.pAccept->m_Error.m_sText;

    Monitor_Request_Msg request;
    Monitor_Response_Msg monitor;
    ASSERT_TRUE(WaitUntil(
        [&] {
            monitor = Call<Monitor_Response_Msg>(viewer, request, 0);
            for (const MonitorList& item : monitor.m_Items)
                if (item.m_nActivityType != kMonitorNodeEntry)
                    return true;
            return false;
        },
        30s))
        << [&] {
               std::string sItems;
               for (const MonitorList& item : monitor.m_Items)
                   sItems += std::to_string(item.m_nActivityType) + "|" + item.m_sOwnerName + "|" +
                             item.m_sDescription + "\n";
               return sItems;
           }();
    EXPECT_EQ(monitor.m_Error.m_nNumber, 0) << monitor.m_Error.m_sText;
    ASSERT_FALSE(monitor.m_Items.empty());
    size_t nNodeEntries = 0;
    for (const MonitorList& item : monitor.m_Items) {
        if (item.m_nActivityType == kMonitorNodeEntry) {
            ++nNodeEntries;
            continue;
        }
        EXPECT_GE(item.m_nActivityType, 101);
        EXPECT_LE(item.m_nActivityType, 166);
        EXPECT_EQ(item.m_nSentRate, 0);
        EXPECT_NE(item.m_nStartTime, 0);
    }
    EXPECT_EQ(nNodeEntries, 1u);
    const MonitorList& self = monitor.m_Items.back();
    EXPECT_EQ(self.m_nActivityType, kMonitorNodeEntry);
    EXPECT_EQ(self.m_nNodeId, 0);
    EXPECT_EQ(self.m_sOwnerName, "");
    EXPECT_EQ(self.m_sDescription, "");
    EXPECT_EQ(self.m_nStartTime, 0);
    EXPECT_EQ(self.m_nStatus, static_cast<int64_t>(monitor.m_Items.size()) - 1);
}

namespace {

class OperClusterMonitor : public COperatorClusterTest {
protected:
    OperClusterMonitor() : COperatorClusterTest("qvopermonitor_") {}
};

}  // namespace

// The director adds the entry of each reporting leaf to its own.
TEST_F(OperClusterMonitor, TheDirectorsMonitorHoldsAnEntryOfEachLeaf)
{
    ASSERT_FALSE(HasFatalFailure());
    COperatorConsole viewer;
    ASSERT_TRUE(LogIn(viewer, "viewer"));
    const int64_t nDirectorId = m_pCluster->Node(m_nDirector).nClusterId;
    std::vector<int64_t> leaves;
    for (size_t i = 0; i < 3; ++i)
        if (i != m_nDirector)
            leaves.push_back(m_pCluster->Node(i).nClusterId);
    std::sort(leaves.begin(), leaves.end());

    Monitor_Request_Msg request;
    std::vector<int64_t> nodeIds;
    std::string sLast;
    EXPECT_TRUE(WaitUntil(
        [&] {
            Monitor_Response_Msg monitor;
            viewer.Client().Manager()->CallOperation(&request, &monitor, 0, 0);
            nodeIds.clear();
            sLast.clear();
            for (const MonitorList& item : monitor.m_Items)
                if (item.m_nActivityType == kMonitorNodeEntry) {
                    nodeIds.push_back(item.m_nNodeId);
                    sLast += std::to_string(item.m_nNodeId) + ":" + item.m_sOwnerName + item.m_sDescription + ":" +
                             std::to_string(item.m_nStartTime) + ";";
                }
            return nodeIds.size() == 3;
        },
        30s))
        << sLast;
    ASSERT_EQ(nodeIds.size(), 3u) << sLast;
    // The director's own entry first, then the leaves by id.
    EXPECT_EQ(nodeIds[0], nDirectorId);
    EXPECT_EQ(std::vector<int64_t>(nodeIds.begin() + 1, nodeIds.end()), leaves);
    // No texts nor start time in a node's entry.
    std::string sExpected;
    for (int64_t nId : nodeIds)
        sExpected += std::to_string(nId) + "::0;";
    EXPECT_EQ(sLast, sExpected);
}

}  // namespace operclientnodes_pg
