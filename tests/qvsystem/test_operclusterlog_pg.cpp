// ClusterLog from consoles of the real server program over a table of
// cluster_events rows: each filter alone and together, the row limit, the
// count equal to PostgreSQL's count of the same filter, texts longer than
// an item carries cut at a character boundary; an operator without the log
// viewer's right is refused both operations.  And ClusterStatus's list of
// the database hosts, whose ids are -1, -2, ... (their 32 bits on the wire
// read unsigned: 4294967295, 4294967294, ...).
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "common/keynumber.h"
#include "common/operatorconsole.h"
#include "common/operatorservertest.h"
#include "ombrixapi/operator/clusterlogpasswordmessages.h"
#include "ombrixapi/records/clusterrecords.h"

namespace operclusterlog_pg {

namespace {

class OperClusterLogPg : public COperatorServerTest {
protected:
    static ClusterLog_Response_Msg Ask(COperatorConsole& console, const ClusterLogReq& filter, int nOperation)
    {
        ClusterLog_Request_Msg request;
        request.m_Header = filter;
        ClusterLog_Response_Msg response;
        console.Call(request, response, nOperation);
        return response;
    }
    // "time/system/number/type/text/address" per item, sorted (the
    // listing has no order).
    static std::string Rows(const ClusterLog_Response_Msg& response)
    {
        std::vector<std::string> rows;
        for (const ClusterLogList& item : response.m_Items)
            rows.push_back(std::to_string(item.m_nEventTime) + "/" + std::to_string(item.m_nSystemId) + "/" +
                           std::to_string(item.m_nEventNumber) + "/" + std::to_string(item.m_nEventType) + "/" +
                           item.m_sEventText + "/" + item.m_sIpAddress);
        std::sort(rows.begin(), rows.end());
        std::string sOut;
        for (const std::string& s : rows)
            sOut += s + "\n";
        return sOut;
    }
};

} // namespace

TEST_F(OperClusterLogPg, FiltersLimitAndCountMatchTheRowsAndOnlyLogViewersRead)
{
    StartServer();
    ASSERT_FALSE(HasFatalFailure());
    Query("DELETE FROM cluster_events");
    Query("INSERT INTO cluster_events (ev_time, system_id, ev_no, ev_type, ev_text, ipaddress) VALUES "
          "(100, 1, 7, 1, 'a', '10.0.0.1'), (200, 2, 7, 2, 'b', '10.0.0.2'), (300, 1, 8, 1, 'c', '10.0.0.1'), "
          "(400, 3, 9, 0, 'd', '10.0.0.3'), (500, 2, 8, 2, 'e', ''), (600, 1, 7, 2, 'f', '10.0.0.1')");
    COperatorConsole viewer;
    ASSERT_TRUE(LogIn(viewer, "viewer"));

    const struct {
        const char* pszCase;
        ClusterLogReq filter;
        const char* pszWhere;  // the same filter for PostgreSQL
    } cases[] = {
        {"every filter off", {0, 1000, -1, 0, 0, 0}, "true"},
        {"the time window, inclusive", {200, 500, -1, 0, 0, 0}, "ev_time BETWEEN 200 AND 500"},
        {"type 0 is a filter", {0, 1000, 0, 0, 0, 0}, "ev_type = 0"},
        {"type", {0, 1000, 2, 0, 0, 0}, "ev_type = 2"},
        {"event number", {0, 1000, -1, 7, 0, 0}, "ev_no = 7"},
        {"system id", {0, 1000, -1, 0, 1, 0}, "system_id = 1"},
        {"a system id below 0 is none", {0, 1000, -1, 0, -4, 0}, "true"},
        {"all together", {150, 650, 2, 7, 1, 0}, "ev_time BETWEEN 150 AND 650 AND ev_type = 2 AND ev_no = 7 "
                                                  "AND system_id = 1"},
        {"nothing matches", {700, 800, -1, 0, 0, 0}, "false"},
        {"a window upside down", {500, 200, -1, 0, 0, 0}, "false"},
        {"a negative from time", {-50, 150, -1, 0, 0, 0}, "ev_time <= 150"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.pszCase);
        const ClusterLog_Response_Msg listed = Ask(viewer, c.filter, 0);
        ASSERT_EQ(listed.m_Error.m_nNumber, 0) << listed.m_Error.m_sText;
        const std::string sExpected =
            Query(std::string("SELECT ev_time || '/' || system_id || '/' || ev_no || '/' || ev_type || '/' || "
                              "ev_text || '/' || ipaddress AS r FROM cluster_events WHERE ") +
                  c.pszWhere + " ORDER BY r");
        EXPECT_EQ(Rows(listed), sExpected);
        const ClusterLog_Response_Msg counted = Ask(viewer, c.filter, 1);
        ASSERT_EQ(counted.m_Error.m_nNumber, 0) << counted.m_Error.m_sText;
        EXPECT_TRUE(counted.m_Items.empty());
        EXPECT_EQ(std::to_string(counted.m_Header.m_nCount) + "\n",
                  Query(std::string("SELECT count(*) FROM cluster_events WHERE ") + c.pszWhere));
    }

    // The row limit: at most that many of the matching rows; 0 and below
    // list them all.  The count ignores it.
    const struct {
        int64_t nMax;
        size_t nRows;
    } limits[] = {{5, 5}, {1, 1}, {6, 6}, {50, 6}, {0, 6}, {-3, 6}};
    for (const auto& l : limits) {
        SCOPED_TRACE(l.nMax);
        const ClusterLog_Response_Msg listed = Ask(viewer, {0, 1000, -1, 0, 0, l.nMax}, 0);
        ASSERT_EQ(listed.m_Error.m_nNumber, 0) << listed.m_Error.m_sText;
        EXPECT_EQ(listed.m_Items.size(), l.nRows);
        EXPECT_EQ(Ask(viewer, {0, 1000, -1, 0, 0, l.nMax}, 1).m_Header.m_nCount, 6);
    }

    // Texts beyond 2,047 bytes: cut there, or before a character that
    // would not fit whole ("é" is two bytes).
    const std::string sLong(3000, 'x');
    const std::string sWide = std::string(2046, 'y') + "\xC3\xA9" + "zz";
    Query("INSERT INTO cluster_events (ev_time, system_id, ev_no, ev_type, ev_text, ipaddress) VALUES "
          "(2000, 4, 1, 1, '" + sLong + "', '" + sWide + "')");
    const ClusterLog_Response_Msg cut = Ask(viewer, {2000, 2000, -1, 0, 0, 0}, 0);
    ASSERT_EQ(cut.m_Error.m_nNumber, 0) << cut.m_Error.m_sText;
    ASSERT_EQ(cut.m_Items.size(), 1u);
    EXPECT_EQ(cut.m_Items[0].m_sEventText, sLong.substr(0, 2047));
    EXPECT_EQ(cut.m_Items[0].m_sIpAddress, std::string(2046, 'y'));

    // Operators without the log viewer's right.
    const char* const others[] = {"dataop", "acctmgr"};
    for (const char* pszAccount : others) {
        SCOPED_TRACE(pszAccount);
        COperatorConsole console;
        ASSERT_TRUE(LogIn(console, pszAccount));
        for (int nOperation : {0, 1}) {
            const ClusterLog_Response_Msg refused = Ask(console, {0, 1000, -1, 0, 0, 0}, nOperation);
            EXPECT_TRUE(HasKey(refused.m_Error, "QVERR_USER_NOT_ALLOWED_OPERATION")) << refused.m_Error.m_sText;
            EXPECT_TRUE(refused.m_Items.empty());
            EXPECT_EQ(refused.m_Header.m_nCount, 0);
        }
    }
    // The administrator reads.
    COperatorConsole root;
    ASSERT_TRUE(LogIn(root, "root"));
    EXPECT_EQ(Ask(root, {0, 1000, -1, 0, 0, 0}, 1).m_Header.m_nCount, 6);
}

TEST_F(OperClusterLogPg, TheDatabaseHostsAreNumberedDownwardsFromMinusOne)
{
    StartServer();
    ASSERT_FALSE(HasFatalFailure());
    COperatorConsole viewer;
    ASSERT_TRUE(LogIn(viewer, "viewer"));
    ClusterStatus_Request_Msg request;
    ClusterStatus_Response_Msg response;
    viewer.Call(request, response, 3);
    ASSERT_EQ(response.m_Error.m_nNumber, 0) << response.m_Error.m_sText;
    ASSERT_FALSE(response.m_Items.empty());
    for (size_t i = 0; i < response.m_Items.size(); ++i)
        EXPECT_EQ(static_cast<uint32_t>(response.m_Items[i].m_nNodeId), 4294967295u - i);
    // The server's own database answers.
    EXPECT_EQ(response.m_Items[0].m_nNodeState, 1);
}

} // namespace operclusterlog_pg
