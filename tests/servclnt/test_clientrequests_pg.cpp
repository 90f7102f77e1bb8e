// The version check and the client information report over a real client
// connection (the test client, tests/common/testclient.h) against a system
// database of the test's own: what a session that is not logged in gets,
// the version and kind recorded for the client node, the attribute rows and
// the client type a report leaves, its repeats and refusals, and a statement
// that fails half-way.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <memory>
#include <string>
#include <vector>

#include "api/eventlog.h"
#include "common/buildpaths.h"
#include "common/serverconnection.h"
#include "common/testclient.h"
#include "qvsystem/listeners/clientserver.h"
#include "api/asynchandler.h"
#include "ombrixapi/records/clientsessionrecords.h"
#include "ombrixapi/records/filetransferrecords.h"
#include "ombrixapi/records/mediaorderrecords.h"
#include "ombrixapi/records/restorerecords.h"

namespace {

constexpr const char* kOwnNumber = "100000000020";   // client 20, 12 digits
constexpr int64_t kDuplicateKey = 114452;            // QVERR_DUPLICATE_CLIENTINFO

struct Attribute {
    int64_t nId;
    std::string sName;
    std::string sValue;
};

class ClientRequestsTest : public CServerDatabaseTest {
protected:
    ClientRequestsTest() : CServerDatabaseTest(buildpaths::SqlDir(), false) {}

    void SetUp() override
    {
        CServerDatabaseTest::SetUp();
        if (IsSkipped() || HasFatalFailure())
            return;
        // Client 20 with the nodes 0 and 1, client 21 of the same customer, client 31 of another.
        ASSERT_TRUE(m_Db.Exec("INSERT INTO qvbox (box_id, account_num, qvbox_snum) VALUES "
                              "(20, 'ACC1', '100000000020'), (21, 'ACC1', '100000000021'), "
                              "(31, 'ACC2', '100000000031');"
                              "INSERT INTO qvbox_cluster (box_id, box_cluster_id) VALUES (20, 0), (20, 1), (21, 0)"));
        ASSERT_TRUE(m_Server.Start());
        CApiError error;
        ASSERT_TRUE(m_Client.Connect(m_Server.Port(), error)) << error.m_sText;
        ASSERT_NE(m_Server.OnlySession(), nullptr);
    }
    void TearDown() override
    {
        m_Client.Connection().Close();
        m_Server.Finish();
    }

    // The session becomes client 20's on node 1.
    void LogIn() { ASSERT_TRUE(m_Server.LogIn({1, 20, 1}, kOwnNumber, "ACC1")); }

    std::unique_ptr<QvCheckVer_Response_Msg> CheckVersion(const char* pszVersion)
    {
        QvCheckVer_Request_Msg request;
        std::snprintf(request.m_Header.m_szClientVersion, sizeof request.m_Header.m_szClientVersion, "%s",
                      pszVersion);
        return m_Client.Call<QvCheckVer_Response_Msg>(request, 0);
    }

    std::unique_ptr<QvClientInfo_Response_Msg> Report(const std::vector<Attribute>& attributes,
                                                      const char* pszNumber = kOwnNumber, int nOperation = 0)
    {
        QvClientInfo_Request_Msg request;
        std::snprintf(request.m_Header.m_szClientNumber, sizeof request.m_Header.m_szClientNumber, "%s",
                      pszNumber);
        for (const Attribute& attribute : attributes) {
            QvClientInfoList& item = request.m_Items.emplace_back();
            item.m_nAttrId = attribute.nId;
            std::snprintf(item.m_szAttrName, sizeof item.m_szAttrName, "%s", attribute.sName.c_str());
            std::snprintf(item.m_szAttrValue, sizeof item.m_szAttrValue, "%s", attribute.sValue.c_str());
        }
        return m_Client.Call<QvClientInfo_Response_Msg>(request, nOperation);
    }

    // Client 20's rows, "node|id|name|value" a line, the time of "Received At"
    // left out (checked by ReceivedIsNow).
    std::string Rows()
    {
        return m_Db.Query("SELECT box_cluster_id, attr_id, attrname, "
                          "CASE WHEN attr_id = 10 AND attrname = 'Received At' THEN '<now>' ELSE attrvalue END "
                          "FROM qvclientinfo WHERE box_id = 20 ORDER BY box_cluster_id, attr_id NULLS FIRST");
    }
    bool ReceivedIsNow(time_t tBefore)
    {
        const std::string sValue = m_Db.Query("SELECT attrvalue FROM qvclientinfo WHERE box_id = 20 AND "
                                              "box_cluster_id = 1 AND attr_id = 10");
        const long long nValue = std::atoll(sValue.c_str());
        return nValue >= tBefore && nValue <= std::time(nullptr) && sValue == std::to_string(nValue) + "\n";
    }
    std::string ClientType(int nClient)
    {
        return m_Db.Query("SELECT type FROM qvbox WHERE box_id = " + std::to_string(nClient));
    }

    CTestClientServer m_Server;
    CTestClient m_Client;
};

TEST_F(ClientRequestsTest, BeforeLoginNeitherRequestIsServed)
{
    // The listener refuses both before a handler runs.
    const auto check = CheckVersion("7.1.0.3");
    EXPECT_EQ(check->m_Error.m_nNumber, 104403);   // QVERR_UNAUTHORIZED_REQUEST
    EXPECT_NE(check->m_Error.m_sText.find("372"), std::string::npos) << check->m_Error.m_sText;
    EXPECT_EQ(Report({{1, "Computer", "pc"}})->m_Error.m_nNumber, 104403);
    EXPECT_EQ(m_Db.Query("SELECT count(*) FROM qvclientinfo"), "0\n");
    EXPECT_EQ(m_Db.Query("SELECT count(*) FROM qvbox_cluster WHERE client_version IS NOT NULL"), "0\n");
}

TEST_F(ClientRequestsTest, TheVersionCheckRecordsVersionAndKindOfTheSessionsNode)
{
    LogIn();
    const struct {
        const char* pszSent;
        const char* pszRecorded;   // version|kind
    } kCases[] = {
        {"6.5.0.150L", "6.5.0.1|3"},   // a build above 100 counts in hundreds
        {"7.0.1.2M", "7.0.1.2|1"},   // a Mac is recorded as kind 1
        {"7.1.0.3", "7.1.0.3|1"},
    };
    for (const auto& c : kCases) {
        const auto response = CheckVersion(c.pszSent);
        // No session is allowed automatic upgrades yet: no verdict.
        EXPECT_EQ(response->m_Error.m_nNumber, 114453) << c.pszSent << ": " << response->m_Error.m_sText;
        EXPECT_STREQ(response->m_Header.m_szUpgradeVerdict, "");
        EXPECT_TRUE(response->m_Items.empty());
        EXPECT_EQ(m_Db.Query("SELECT client_version, client_type FROM qvbox_cluster "
                             "WHERE box_id = 20 AND box_cluster_id = 1"),
                  std::string(c.pszRecorded) + "\n");
    }
    // The informational answer is no failed login: the watchdog leaves the
    // connection alone.
    EXPECT_EQ(m_Server.OnlySession()->GetConnection()->GetFailedLoginTime(), 0);
    // A text without four numbers records nothing.
    const auto failed = CheckVersion("7.1.0");
    EXPECT_EQ(failed->m_Error.m_nNumber, -1072693005) << failed->m_Error.m_sText;
    EXPECT_NE(failed->m_Error.m_sText.find("'7.1.0'"), std::string::npos) << failed->m_Error.m_sText;
    EXPECT_STREQ(failed->m_Header.m_szUpgradeVerdict, "");
    EXPECT_EQ(m_Db.Query("SELECT box_cluster_id, client_version, client_type FROM qvbox_cluster "
                         "WHERE box_id = 20 ORDER BY box_cluster_id"),
              "0||\n1|7.1.0.3|1\n");
    // A refused version check is a failed login.
    EXPECT_NE(m_Server.OnlySession()->GetConnection()->GetFailedLoginTime(), 0);
}

TEST_F(ClientRequestsTest, AReportBecomesTheNodesRowsAndSetsTheClientType)
{
    LogIn();
    ASSERT_TRUE(m_Db.Exec("INSERT INTO qvclientinfo (box_id, box_cluster_id, attr_id, attrname, attrvalue) VALUES "
                          "(20, 1, 1, 'Computer', 'pc1'), (20, 1, 6, 'Platform', 'lin'), (20, 1, 9, 'OS', 'Debian'), "
                          "(20, 1, NULL, 'Old', 'x'), (20, 0, 1, 'Computer', 'other'), "
                          "(20, 5, 1, 'Computer', 'gone'), (21, 0, 1, 'Computer', 'c21')"));
    const time_t tBefore = std::time(nullptr);
    // A 13-digit number arrives as its first 12 digits; a 60-character name
    // as its first 50 characters.
    const auto response = Report({{1, "Computer", "pc1"},
                                  {6, "Platform", "win"},
                                  {12, "Edition", "2"},
                                  {15, std::string(60, 'n'), "v"}},
                                 "1000000000209");
    EXPECT_EQ(response->m_Error.m_nNumber, 0) << response->m_Error.m_sText;
    // Node 5 is no longer the client's; 9 and the row without an id were
    // not reported; node 0 and client 21 are left alone.
    EXPECT_EQ(Rows(), "0|1|Computer|other\n"
                      "1|1|Computer|pc1\n"
                      "1|6|Platform|win\n"
                      "1|10|Received At|<now>\n"
                      "1|12|Edition|2\n"
                      "1|15|" + std::string(50, 'n') + "|v\n");
    EXPECT_TRUE(ReceivedIsNow(tBefore));
    EXPECT_EQ(ClientType(20), "106\n");
    EXPECT_EQ(m_Db.Query("SELECT attrvalue FROM qvclientinfo WHERE box_id = 21"), "c21\n");
}

TEST_F(ClientRequestsTest, AnEmptyReportLeavesOnlyReceivedAndTypeZero)
{
    LogIn();
    ASSERT_TRUE(m_Db.Exec("UPDATE qvbox SET type = 104 WHERE box_id = 20;"
                          "INSERT INTO qvclientinfo (box_id, box_cluster_id, attr_id, attrname, attrvalue) VALUES "
                          "(20, 1, 6, 'Platform', 'win'), (20, 1, 0, 'Zero', 'z')"));
    const time_t tBefore = std::time(nullptr);
    EXPECT_EQ(Report({})->m_Error.m_nNumber, 0);
    EXPECT_EQ(Rows(), "1|10|Received At|<now>\n");
    EXPECT_TRUE(ReceivedIsNow(tBefore));
    EXPECT_EQ(ClientType(20), "0\n");
}

TEST_F(ClientRequestsTest, ARepeatedIdIsSkippedWithAWarningYetStillNamesThePlatform)
{
    LogIn();
    // The warnings are the session's: they carry its activity id.
    m_Server.OnlySession()->SetActivityId(77);
    const auto response = Report({{14, "Country", "DE"},
                                  {14, "Country2", "FR"},
                                  {6, "Platform", "lin"},
                                  {6, "Platform", "win"},
                                  {12, "Edition", "1"},
                                  {12, "Edition2", "3"},
                                  {10, "Received At", "123"}});
    EXPECT_EQ(response->m_Error.m_nNumber, 0) << response->m_Error.m_sText;
    // The client's own item 10 comes first: the server's is the repeat.
    EXPECT_EQ(Rows(), "1|6|Platform|lin\n1|10|Received At|<now>\n1|12|Edition|1\n1|14|Country|DE\n");
    EXPECT_EQ(m_Db.Query("SELECT attrvalue FROM qvclientinfo WHERE attr_id = 10"), "123\n");
    // The last platform word and attribute 12 count: "win" with 3.
    EXPECT_EQ(ClientType(20), "106\n");
    FlushEventLog();
    EXPECT_EQ(m_Db.Query("SELECT type, category, userid, ex_long, ex_text, ev_text FROM event_log "
                         "WHERE error = " + std::to_string(kDuplicateKey) + " ORDER BY ev_id"),
              "1|1|100000000020|77|127.0.0.1|The client information 'Country2' was reported more than once; "
              "the repeat was ignored.\n"
              "1|1|100000000020|77|127.0.0.1|The client information 'Platform' was reported more than once; "
              "the repeat was ignored.\n"
              "1|1|100000000020|77|127.0.0.1|The client information 'Edition2' was reported more than once; "
              "the repeat was ignored.\n"
              "1|1|100000000020|77|127.0.0.1|The client information 'Received At' was reported more than once; "
              "the repeat was ignored.\n");
}

TEST_F(ClientRequestsTest, RefusedReportsStoreNothing)
{
    LogIn();
    ASSERT_TRUE(m_Db.Exec("UPDATE qvbox SET type = 104 WHERE box_id = 20"));
    const struct {
        const char* pszNumber;
        int nOperation;
        int64_t nError;
    } kCases[] = {
        {"100000000021", 0, -1072693068},   // another client of the same customer
        {"100000000031", 0, -1072693068},   // a client of another customer
        {"999", 0, 114450},            // no client
        {kOwnNumber, 1, -1072693068},       // the other operation is not the client's
    };
    for (const auto& c : kCases) {
        const auto response = Report({{6, "Platform", "lin"}}, c.pszNumber, c.nOperation);
        EXPECT_EQ(response->m_Error.m_nNumber, c.nError) << c.pszNumber << " op " << c.nOperation;
        if (c.nError == 114450) {
            EXPECT_NE(response->m_Error.m_sText.find(c.pszNumber), std::string::npos) << response->m_Error.m_sText;
        }
        EXPECT_TRUE(response->m_Items.empty());
    }
    EXPECT_EQ(m_Db.Query("SELECT count(*) FROM qvclientinfo"), "0\n");
    EXPECT_EQ(ClientType(20), "104\n");
}

TEST_F(ClientRequestsTest, AFailedStatementEndsTheReportWithTheDatabasesError)
{
    LogIn();
    ASSERT_TRUE(m_Db.Exec("UPDATE qvbox SET type = 104 WHERE box_id = 20;"
                          "INSERT INTO qvclientinfo (box_id, box_cluster_id, attr_id, attrname, attrvalue) VALUES "
                          "(20, 1, 4, 'Version', '1.0');"
                          "ALTER TABLE qvclientinfo ADD CONSTRAINT qvclientinfo_no_nine CHECK (attr_id <> 9)"));
    const auto response = Report({{1, "Computer", "pc"}, {9, "OS", "x"}, {6, "Platform", "lin"}});
    EXPECT_NE(response->m_Error.m_nNumber, 0);
    EXPECT_NE(response->m_Error.m_sText.find("check constraint"), std::string::npos) << response->m_Error.m_sText;
    // What came before stays; nothing after it, no deletion, no new type.
    EXPECT_EQ(Rows(), "1|1|Computer|pc\n1|4|Version|1.0\n");
    EXPECT_EQ(ClientType(20), "104\n");
}

TEST_F(ClientRequestsTest, FailedCleanUpsOfStaleRowsDoNotFailTheReport)
{
    LogIn();
    ASSERT_TRUE(m_Db.Exec("UPDATE qvbox SET type = 104 WHERE box_id = 20;"
                          "INSERT INTO qvclientinfo (box_id, box_cluster_id, attr_id, attrname, attrvalue) VALUES "
                          "(20, 1, 9, 'OS', 'Debian'), (20, 5, 1, 'Computer', 'gone');"
                          "CREATE FUNCTION qvclientinfo_keep() RETURNS trigger LANGUAGE plpgsql AS "
                          "$$ BEGIN RAISE EXCEPTION 'rows kept'; END $$;"
                          "CREATE TRIGGER qvclientinfo_keep BEFORE DELETE ON qvclientinfo "
                          "FOR EACH ROW EXECUTE FUNCTION qvclientinfo_keep()"));
    const auto response = Report({{1, "Computer", "pc"}, {6, "Platform", "lin"}});
    // Neither clean-up decides the answer: the report is stored and the type
    // set; the rows that could not go stay for the next report.
    EXPECT_EQ(response->m_Error.m_nNumber, 0) << response->m_Error.m_sText;
    EXPECT_EQ(Rows(), "1|1|Computer|pc\n1|6|Platform|lin\n1|9|OS|Debian\n1|10|Received At|<now>\n"
                      "5|1|Computer|gone\n");
    EXPECT_EQ(ClientType(20), "100\n");
}

TEST_F(ClientRequestsTest, TheMediaListHasEveryKindOfCdspecs)
{
    LogIn();
    QvMedia_Request_Msg request;
    auto response = m_Client.Call<QvMedia_Response_Msg>(request, 0);
    EXPECT_EQ(response->m_Error.m_nNumber, 0) << response->m_Error.m_sText;
    EXPECT_TRUE(response->m_Items.empty());

    // A kind without capacity is listed too: the list is the table's.
    ASSERT_TRUE(m_Db.Exec("INSERT INTO cdspecs (media, type, capacity) VALUES ('DVD', 2, 4400), ('BD', 3, 0), "
                          "('USB-1TB', 7, 1000000)"));
    response = m_Client.Call<QvMedia_Response_Msg>(request, 0);
    ASSERT_EQ(response->m_Error.m_nNumber, 0) << response->m_Error.m_sText;
    std::vector<std::string> kinds;
    for (const QvMediaList& item : response->m_Items)
        kinds.push_back(std::string(item.m_szMedia) + "|" + std::to_string(item.m_nType));
    std::sort(kinds.begin(), kinds.end());
    EXPECT_EQ(kinds, (std::vector<std::string>{"BD|3", "DVD|2", "USB-1TB|7"}));

    // A failed query answers the database's error and no kinds.
    ASSERT_TRUE(m_Db.Exec("ALTER TABLE cdspecs RENAME COLUMN media TO media_gone"));
    response = m_Client.Call<QvMedia_Response_Msg>(request, 0);
    EXPECT_NE(response->m_Error.m_nNumber, 0);
    EXPECT_TRUE(response->m_Items.empty());
}

}  // namespace
