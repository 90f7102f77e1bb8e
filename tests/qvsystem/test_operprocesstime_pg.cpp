// The operator's processing-time records from consoles against the real
// qvsystem_dc: rights by the server's dispatcher, rows read back with psql.
#include <algorithm>
#include <ctime>
#include <string>

#include <gtest/gtest.h>

#include "common/keynumber.h"
#include "common/operatorservertest.h"
#include "ombrixapi/records/mediaorderrecords.h"

namespace operprocesstimetest {

class OperProcessTime : public COperatorServerTest {
protected:
    // The two clients' rows: client 7 with two open records and one received,
    // client 8 with one open record; client 7's portable order.
    void Seed()
    {
        Query("INSERT INTO process_time (id, box_id, request_time, time1, time2, time3, receive_time, status) "
              "VALUES (1, 7, 100, 110, 120, 130, 0, 4), (2, 7, 200, 0, 0, 0, 0, 0), "
              "(3, 7, 300, 310, 320, 330, 340, 5), (4, 8, 400, 0, 0, 0, 0, 1)");
        Query("INSERT INTO portable_noscale (id, box_id, request_time, dump_time, send_time, status) "
              "VALUES (21, 7, 500, 510, 0, 1)");
    }
    static ProcessTimeReq Ask(int64_t nBoxId, int64_t nId, int32_t nTable)
    {
        ProcessTimeReq ask;
        ask.m_nBoxId = nBoxId;
        ask.m_nId = nId;
        ask.m_nTable = nTable;
        return ask;
    }
    // The rows as "id request time1 time2 time3 receive status;" in id order.
    static std::string Text(const ProcessTime_Response_Msg& response)
    {
        std::string sText;
        for (const ProcessTimeList& item : response.m_Items)
            sText += std::to_string(item.m_nId) + " " + std::to_string(item.m_nRequestTime) + " " +
                     std::to_string(item.m_nTime1) + " " + std::to_string(item.m_nTime2) + " " +
                     std::to_string(item.m_nTime3) + " " + std::to_string(item.m_nReceiveTime) + " " +
                     std::to_string(item.m_nStatus) + ";";
        return sText;
    }
    CApiError Call(COperatorConsole& console, const ProcessTimeReq& ask, int nOperation,
                   ProcessTime_Response_Msg& response)
    {
        ProcessTime_Request_Msg request;
        request.m_Header = ask;
        return console.Call(request, response, nOperation);
    }
};

TEST_F(OperProcessTime, ListsMarksAndDeletesEitherTable)
{
    StartServer();
    ASSERT_FALSE(HasFatalFailure());
    Seed();
    COperatorConsole data;
    ASSERT_TRUE(LogIn(data, "dataop"));

    // Lists: process_time with every time, portable_noscale with fields 2
    // and 3 zero, its dump time as the third time and its send time as the
    // receive time.
    const struct {
        const char* pszCase;
        ProcessTimeReq ask;
        const char* pszRows;   // in id order
    } lists[] = {
        {"process_time of 7", Ask(7, 0, 0), "1 100 110 120 130 0 4;2 200 0 0 0 0 0;3 300 310 320 330 340 5;"},
        {"portable_noscale of 7 (any non-zero selector)", Ask(7, 0, -3), "21 500 0 0 510 0 1;"},
        {"a client without rows", Ask(9, 0, 0), ""},
    };
    for (const auto& c : lists) {
        ProcessTime_Response_Msg listed;
        ASSERT_EQ(Call(data, c.ask, 3, listed).m_nNumber, 0) << c.pszCase << " " << listed.m_Error.m_sText;
        std::sort(listed.m_Items.begin(), listed.m_Items.end(),
                  [](const ProcessTimeList& a, const ProcessTimeList& b) { return a.m_nId < b.m_nId; });
        EXPECT_EQ(Text(listed), c.pszRows) << c.pszCase;
    }

    // Marking process_time marks every open record of the client, and no
    // other client's; the received record keeps its receive time.
    const int64_t tBefore = time(nullptr);
    ProcessTime_Response_Msg marked;
    ASSERT_EQ(Call(data, Ask(7, 0, 0), 2, marked).m_nNumber, 0) << marked.m_Error.m_sText;
    const int64_t tAfter = time(nullptr);
    const std::string sWindow = std::to_string(tBefore) + " AND " + std::to_string(tAfter);
    EXPECT_EQ(Query("SELECT id, status, receive_time BETWEEN " + sWindow + " FROM process_time ORDER BY id"),
              "1|5|t\n2|5|t\n3|5|f\n4|1|f\n");
    EXPECT_EQ(Query("SELECT receive_time FROM process_time WHERE id IN (3, 4) ORDER BY id"), "340\n0\n");

    // Marking the portable order sends it.
    ProcessTime_Response_Msg sent;
    ASSERT_EQ(Call(data, Ask(7, 21, 1), 2, sent).m_nNumber, 0) << sent.m_Error.m_sText;
    EXPECT_EQ(Query("SELECT status, send_time BETWEEN " + std::to_string(tBefore) + " AND " +
                    std::to_string(time(nullptr)) + " FROM portable_noscale WHERE id = 21"),
              "3|t\n");

    // Deleting takes the one row of its table.
    ProcessTime_Response_Msg deleted;
    ASSERT_EQ(Call(data, Ask(0, 2, 0), 1, deleted).m_nNumber, 0) << deleted.m_Error.m_sText;
    ASSERT_EQ(Call(data, Ask(0, 21, 1), 1, deleted).m_nNumber, 0) << deleted.m_Error.m_sText;
    EXPECT_EQ(Query("SELECT id FROM process_time ORDER BY id"), "1\n3\n4\n");
    EXPECT_EQ(Query("SELECT count(*) FROM portable_noscale"), "0\n");
}

// Operation 0 and unknown codes are refused; a viewer lists but neither
// marks nor deletes; a failed statement is the database's error.  None of
// them changes a row.
TEST_F(OperProcessTime, RefusalsChangeNothing)
{
    StartServer();
    ASSERT_FALSE(HasFatalFailure());
    Seed();
    COperatorConsole data;
    ASSERT_TRUE(LogIn(data, "dataop"));
    COperatorConsole viewer;
    ASSERT_TRUE(LogIn(viewer, "viewer"));
    const std::string sRows = "SELECT id, box_id, receive_time, status FROM process_time ORDER BY id";
    const std::string sPortable = "SELECT id, send_time, status FROM portable_noscale";
    const std::string sBefore = Query(sRows);
    const std::string sPortableBefore = Query(sPortable);

    const struct {
        const char* pszCase;
        COperatorConsole* pConsole;
        ProcessTimeReq ask;
        int nOperation;
        const char* pszKey;
    } cases[] = {
        {"create", &data, Ask(7, 0, 0), 0, "QVERR_OPERATOR_NOT_ALLOWED_OPERATION"},
        {"viewer marks", &viewer, Ask(7, 0, 0), 2, "QVERR_USER_NOT_ALLOWED_OPERATION"},
        {"viewer deletes", &viewer, Ask(7, 1, 0), 1, "QVERR_USER_NOT_ALLOWED_OPERATION"},
    };
    for (const auto& c : cases) {
        ProcessTime_Response_Msg refused;
        EXPECT_TRUE(HasKey(Call(*c.pConsole, c.ask, c.nOperation, refused), c.pszKey)) << c.pszCase;
    }
    // The viewer reads.
    ProcessTime_Response_Msg listed;
    ASSERT_EQ(Call(viewer, Ask(7, 0, 0), 3, listed).m_nNumber, 0) << listed.m_Error.m_sText;
    EXPECT_EQ(listed.m_Items.size(), 3u);

    Query("ALTER TABLE process_time RENAME COLUMN receive_time TO receive_away");
    ProcessTime_Response_Msg failed;
    const CApiError error = Call(data, Ask(7, 0, 0), 2, failed);
    EXPECT_EQ(error.m_nType, 0x304);
    EXPECT_NE(error.m_nNumber, 0);
    Query("ALTER TABLE process_time RENAME COLUMN receive_away TO receive_time");
    EXPECT_EQ(Query(sRows), sBefore);
    EXPECT_EQ(Query(sPortable), sPortableBefore);

    // An operation beyond the message's codes is refused before any body
    // (the operation table has no parts for it).
    ProcessTime_Response_Msg unknown;
    EXPECT_NE(Call(data, Ask(7, 0, 0), 4, unknown).m_nNumber, 0);
    EXPECT_EQ(Query(sRows), sBefore);
}

}  // namespace operprocesstimetest
