// The operator's log views in this process, through the operator table's
// dispatcher as a log viewer, on temporary copies of their tables in the
// test PostgreSQL database: ConnectionLog's session filter, limit and count
// against queries written here, its load, storage and client status views;
// EventList's filters, limits, summaries and counts against queries written
// here; the query plans of the limited statements on a few thousand rows
// (an index walked, not the table read); ActivityType of a registered and
// of an ended activity.
#include <algorithm>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "common/keynumber.h"
#include "common/pgtestfixture.h"
#include "common/waitingactivity.h"
#include "ombrixapi/apidatabase.h"
#include "ombrixapi/operator/connectionlogmessages.h"
#include "ombrixapi/operator/coremessages.h"
#include "ombrixapi/operator/serverfactsmessages.h"
#include "ombrixapi/operator/storagegrouprolemessages.h"
#include "ombrixapi/records/operatorviewrecords.h"
#include "qvsystem/app/application.h"
#include "qvsystem/operator/admin/operactivitytype.h"
#include "qvsystem/operator/logs/operconnectionlog.h"
#include "qvsystem/operator/logs/opereventlist.h"
#include "qvsystem/operator/operatormessages.h"
#include "serv/clnt/recordtext.h"

namespace operlogs_pg {
namespace {

// The operator's "any" values of the event filter: no type, no category,
// no extra number.
EventListReq AnyEvents()
{
    EventListReq request;
    // Type and category take 0xFFFF as their "any" value because 0 is a real type: the case "type
    // 0 is a filter" below expects only the events of type 0. A request left at zero would
    // therefore not be an open one.
    request.m_nType = 0xFFFF;
    request.m_nCategory = 0xFFFF;
    // Only -1 stands for no extra number. Other negative values do filter: the cases below ask for
    // -2 and -3 and expect conditions from them.
    request.m_nExtraNumber = -1;
    return request;
}

// Gives each test its own shadowed tables and a dispatcher logged in as a log viewer. The tests
// write rows with Exec, ask through Ask or the helpers over it, and compare the answer with Rows,
// which runs a query written in the test. Both sides are plain text with one line a row, so a
// failure shows the differing rows.
class OperLogs : public CPgTestFixture {
protected:
    void SetUp() override
    {
        CPgTestFixture::SetUp();
        // A skip or a fatal failure in the base class returns only from the base SetUp. Without
        // this check the lines below would go on and use a database that may not be there.
        if (IsSkipped() || HasFatalFailure())
            return;
        // The tables are shadowed before any test writes, so the inserts, updates and drops below
        // act on the temporary copies. The last three serve the storage and client status views.
        for (const char* pszTable :
             {"connection_log", "event_log", "clients_event_log", "load_summary", "storage", "qvbox", "customer"})
            ShadowTable(pszTable);
        m_pOperator = std::make_unique<COperatorServerManager>(nullptr, OperatorMessages());
        m_pOperator->SetLoginEx("logviewer", "", "127.0.0.1");
        // The viewing bit is the only role given, so the requests dispatched below also show that
        // it is enough for the operations they name.
        m_pOperator->SetRoleBits(kRoleBitViewLogs);
    }

    // Sends one request through the dispatcher and hands back the error the response carries. The
    // two outcomes are kept apart: Dispatch itself must return 0 even when the operation fails,
    // and the failure is read from m_Error. The check is not fatal, so a caller still gets its
    // error to examine.
    template <class Request, class Response>
    CApiError Ask(Request& request, Response& response, int nOperation)
    {
        EXPECT_EQ(m_pOperator->Dispatch(nullptr, &request, &response, nOperation), 0);
        return response.m_Error;
    }

    // Operation 2's session ids, in the answer's order, one a line.
    std::string SessionIds(const ConnectionLogReq& filter)
    {
        ConnectionLog_Request_Msg request;
        request.m_Header = filter;
        ConnectionLog_Response_Msg response;
        const CApiError error = Ask(request, response, 2);
        EXPECT_EQ(error.m_nNumber, 0) << error.m_sText;
        std::string sIds;
        // The ids are kept in the order answered, not sorted, so a comparison with an ordered
        // query also checks that the newest session comes first.
        for (const ConnectionLogList& item : response.m_Items)
            sIds += std::to_string(item.m_nSessionId) + "\n";
        return sIds;
    }
    // Operation 7's count; -1 on an error.
    int64_t SessionCount(const ConnectionLogReq& filter)
    {
        ConnectionLog_Request_Msg request;
        request.m_Header = filter;
        ConnectionLog_Response_Msg response;
        const CApiError error = Ask(request, response, 7);
        EXPECT_EQ(error.m_nNumber, 0) << error.m_sText;
        // A count is answered in the header alone; a session listed beside it would mean that the
        // wrong statement ran.
        EXPECT_TRUE(response.m_Items.empty());
        // No count can be -1, so a failed request also fails the caller's comparison instead of
        // passing for an empty result.
        return error.m_nNumber == 0 ? response.m_Header.m_nRowCount : -1;
    }
    // The plan PostgreSQL chooses for a statement, one line a row.
    std::string Plan(ApiPreparedStatement& statement)
    {
        // The caller's statement is changed in place, so afterwards it explains instead of
        // listing. Plain EXPLAIN makes PostgreSQL plan the statement without running it, and
        // values already bound to the statement stay with it.
        statement.m_sSQL = "EXPLAIN " + statement.m_sSQL;
        // The result set is owned here and released on return. A null result is reported by the
        // next line, which does not end the function, so the loop has to test the pointer again.
        std::unique_ptr<ApiResultSet> rows(statement.ExecuteQuery(m_pDb));
        EXPECT_TRUE(rows) << statement.m_sSQL << ": " << m_pDb->GetErrorString();
        std::string sPlan;
        // Next answers 0 as long as there is a row to read.
        while (rows && rows->Next() == 0) {
            std::string sLine;
            rows->getString(0, sLine);
            sPlan += sLine + "\n";
        }
        return sPlan;
    }

    // Sessions of every kind the filter tells apart: types, clients,
    // accounts, nodes, sets, running ones (end NULL and end 0) and a long
    // one overlapping the others.
    void SeedSessions()
    {
        // The start times all differ, so ordering by them gives one possible answer: 7, 5, 4, 3,
        // 2, 1, 6. Session 3 runs with a NULL end and session 4 with an end of 0. Session 6 lasts
        // from 500 to 6000 and so reaches into windows it did not start in. Changing a row changes
        // what the cases below can tell apart.
        Exec("INSERT INTO connection_log (session_id, session_type, qvbox_snum, account_num, start_session_time, "
             "end_session_time, cluster_id, system_address, set_id, description, status, files, online_amount, "
             "client_errors) VALUES "
             "(1, 1, 'BOX1', 'ACC1', 1000, 1100, 0, '', 10, 'one', 0, 5, 1.5, 0), "
             "(2, 2, 'BOX2', 'ACC1', 2000, 2500, 2, '10.0.0.2', 11, 'two', 1, 6, 2.5, 3), "
             "(3, 3, 'BOX1', 'ACC1', 3000, NULL, 0, '', 10, 'three', 0, 0, 0, 0), "
             "(4, 1, 'BOX3', 'ACC2', 4000, 0, 2, '10.0.0.2', NULL, 'four', 0, 0, 0, 0), "
             "(5, 5, '', '', 5000, 5200, 0, '', NULL, 'system', 0, 0, 0, 0), "
             "(6, 1, 'BOX1', 'ACC1', 500, 6000, 0, '', 12, 'long', 2, 9, 9.5, 0), "
             "(7, 2, 'BOX2', 'ACC2', 6000, 6100, 1, '', 11, 'seven', 0, 1, 0.5, 0)");
    }

    // Made anew in SetUp for each test. Tests that call a handler directly pass it as a raw
    // pointer and leave the ownership here.
    std::unique_ptr<COperatorServerManager> m_pOperator;
};

// The lines of a text, sorted.
std::string SortedLines(const std::string& sText)
{
    // Each piece keeps its newline, so joining the sorted pieces gives a text of the same form:
    // "b\na\n" becomes "a\nb\n". The text must be empty or end with a newline, because the loop
    // moves on from the newline it finds.
    std::vector<std::string> lines;
    size_t nStart = 0;
    while (nStart < sText.size()) {
        const size_t nEnd = sText.find('\n', nStart);
        lines.push_back(sText.substr(nStart, nEnd - nStart + 1));
        nStart = nEnd + 1;
    }
    std::sort(lines.begin(), lines.end());
    std::string sSorted;
    for (const std::string& sLine : lines)
        sSorted += sLine;
    return sSorted;
}

}  // namespace

// Runs a table of filters over one seeded set of sessions. Each case holds the request's values
// and, separately, a condition written by hand for the same sessions. The listing (operation 2)
// and the count (operation 7) must both agree with that condition, so the two cannot drift apart
// unnoticed. The cases only read, which is why one seeding serves them all.
TEST_F(OperLogs, EachSessionFilterListsAndCountsWhatTheQueryWrittenHereFinds)
{
    SeedSessions();
    ASSERT_FALSE(HasFatalFailure());
    // A running session has either no end or an end of 0, so both have to be ruled out. Testing
    // for NULL alone would let session 4 pass as ended.
    const char* kEnded = "end_session_time IS NOT NULL AND end_session_time <> 0";
    // In the cases type -1 means any type and -2 means types 1 and 2. Mode 0 compares the start
    // time with the window, -2 asks for sessions active in it, and -1 asks for overlapping ones
    // and drops the other filters, as the case with type 7 and ACC9 shows. A time of 0 is no
    // bound. Mode -2 without bounds lists the running sessions too, although nRunning is 0.
    const struct {
        const char* pszCase;
        int32_t nType;
        int64_t nFrom, nTo, nMode;
        const char* pszClient;
        const char* pszAccount;
        int64_t nNode;
        int32_t nRunning;
        int64_t nSet, nSession;
        std::string sWhere;  // the same sessions, on the table's columns
    } cases[] = {
        {"every session", -1, 0, 0, 0, "", "", 0, 1, 0, 0, "true"},
        {"every ended session", -1, 0, 0, 0, "", "", 0, 0, 0, 0, kEnded},
        {"a session id wins over every other filter", 9, 7000, 8000, -2, "BOX2", "ACC2", 5, 0, 99, 3,
         "session_id = 3"},
        {"types 1 and 2", -2, 0, 0, 0, "", "", 0, 0, 0, 0, std::string("session_type IN (1, 2) AND ") + kEnded},
        {"type 1, running too", 1, 0, 0, 0, "", "", 0, 1, 0, 0, "session_type = 1"},
        {"started within, ended", -1, 1000, 4000, 0, "", "", 0, 0, 0, 0,
         std::string("start_session_time BETWEEN 1000 AND 4000 AND ") + kEnded},
        {"started within, running too", -1, 1000, 4000, 0, "", "", 0, 1, 0, 0,
         "start_session_time BETWEEN 1000 AND 4000"},
        {"started from, no end bound", -1, 3000, 0, 0, "", "", 0, 0, 0, 0,
         std::string("start_session_time >= 3000 AND ") + kEnded},
        {"started until, no start bound", -1, 0, 2000, 0, "", "", 0, 1, 0, 0, "start_session_time <= 2000"},
        {"active within, ended", -1, 2200, 3500, -2, "", "", 0, 0, 0, 0,
         "end_session_time >= 2200 AND start_session_time <= 3500"},
        {"active within, running too", -1, 2200, 3500, -2, "", "", 0, 1, 0, 0,
         "(end_session_time >= 2200 OR end_session_time IS NULL OR end_session_time = 0) AND "
         "start_session_time <= 3500"},
        {"active, no bounds", -1, 0, 0, -2, "", "", 0, 0, 0, 0, "true"},
        {"overlapping, ended", -1, 2200, 3500, -1, "BOX3", "", 0, 0, 0, 0,
         "start_session_time <= 3500 AND end_session_time >= 2200"},
        {"overlapping, running too, other filters off", 7, 2200, 4500, -1, "BOX3", "ACC9", 9, 1, 9, 2,
         "start_session_time <= 4500 AND (end_session_time >= 2200 OR end_session_time IS NULL OR "
         "end_session_time = 0)"},
        {"a client of an account", -1, 0, 0, 0, "BOX1", "ACC1", 0, 1, 0, 0,
         "qvbox_snum = 'BOX1' AND account_num = 'ACC1'"},
        {"an account", -1, 0, 0, 0, "", "ACC2", 0, 1, 0, 0, "account_num = 'ACC2'"},
        {"an account number with SQL in it", -1, 0, 0, 0, "", "ACC2' OR '1'='1", 0, 1, 0, 0, "false"},
        {"a node", -1, 0, 0, 0, "", "", 2, 1, 0, 0, "cluster_id = 2"},
        {"a set", -1, 0, 0, 0, "", "", 0, 1, 10, 0, "set_id = 10"},
        {"nothing matches", 4, 0, 0, 0, "", "", 0, 1, 0, 0, "false"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.pszCase);
        // A new filter for each case, so that no value of the case before it stays behind.
        ConnectionLogReq filter;
        filter.m_nSessionType = c.nType;
        filter.m_nFromTime = c.nFrom;
        filter.m_nToTime = c.nTo;
        filter.m_nRangeMode = c.nMode;
        // The client and account are text fields of the record, filled through the helper; an
        // empty text means no filter on that field.
        CopyRecordText(filter.m_szBoxSerial, c.pszClient);
        CopyRecordText(filter.m_szAccountNum, c.pszAccount);
        filter.m_nClusterId = c.nNode;
        filter.m_nWithRunning = c.nRunning;
        filter.m_nSetId = c.nSet;
        filter.m_nSessionId = c.nSession;
        // For "active within, ended" the window is 2200 to 3500. Session 2 (2000 to 2500) and
        // session 6 (500 to 6000) touch it, while 3 is still running, so the text is "2\n6\n".
        // With running ones included, session 3 comes first: "3\n2\n6\n". Session 4 stays out of
        // both, since it starts at 4000.
        const std::string sExpected =
            Rows("SELECT session_id FROM connection_log WHERE " + c.sWhere + " ORDER BY start_session_time DESC", 1);
        EXPECT_EQ(SessionIds(filter), sExpected);
        // Each row ends with one newline, so counting the newlines counts the rows: "2\n6\n" gives
        // 2.
        EXPECT_EQ(SessionCount(filter),
                  static_cast<int64_t>(std::count(sExpected.begin(), sExpected.end(), '\n')));
    }
}

// Follows one session from its table row to the answered record, field by field. Session 2 has a
// node with an address and session 7 a node without one, which are the two forms the description
// can take here.
TEST_F(OperLogs, ASessionIsAnsweredColumnForColumnWithItsNodeAfterTheDescription)
{
    SeedSessions();
    ASSERT_FALSE(HasFatalFailure());
    // Fills the columns the seed leaves out with values that differ from each other, so two
    // columns read in the wrong order would show. The fractions, such as 3.25 and 5.75, are exact
    // in binary, which lets the checks below compare doubles for equality.
    Exec("UPDATE connection_log SET connect_time = 1990, arch_amount = 3.25, transmit_amount = 4.5, completion = -10, "
         "qvdelta_amount = 5.75, lib_amount = 6.5, sub_type = 20, client_stop = 1, new_files = 7, new_amount = 8.5, "
         "warning = 2, client_warnings = 4, online_delta = 0.25 WHERE session_id = 2");
    ConnectionLogReq filter;
    filter.m_nSessionType = -1;
    filter.m_nWithRunning = 1;
    ConnectionLog_Request_Msg request;
    request.m_Header = filter;
    ConnectionLog_Response_Msg response;
    ASSERT_EQ(Ask(request, response, 2).m_nNumber, 0);
    const ConnectionLogList* pTwo = nullptr;
    const ConnectionLogList* pSeven = nullptr;
    // The two sessions are found by their id, not by position, so this test does not depend on the
    // order of the list. The pointers refer to elements of response.m_Items and hold only while
    // that vector is left unchanged.
    for (const ConnectionLogList& item : response.m_Items) {
        if (item.m_nSessionId == 2)
            pTwo = &item;
        if (item.m_nSessionId == 7)
            pSeven = &item;
    }
    // Fatal checks, because the lines below read through both pointers.
    ASSERT_NE(pTwo, nullptr);
    ASSERT_NE(pSeven, nullptr);
    // The node's number and address are added to the stored text "two" because the row has an
    // address; the description column itself holds no such suffix.
    EXPECT_EQ(pTwo->m_sDescription, "two (On Node 2: 10.0.0.2)");
    EXPECT_EQ(pSeven->m_sDescription, "seven") << "node 1 without an address: the description alone";
    const ConnectionLogList& two = *pTwo;
    EXPECT_EQ(two.m_nSessionType, 2);
    EXPECT_EQ(two.m_nConnectTime, 1990);
    EXPECT_EQ(RecordFieldText(two.m_szBoxSerial), "BOX2");
    EXPECT_EQ(RecordFieldText(two.m_szAccountNum), "ACC1");
    EXPECT_EQ(two.m_nStartTime, 2000);
    EXPECT_EQ(two.m_nEndTime, 2500);
    EXPECT_EQ(two.m_nFiles, 6);
    EXPECT_EQ(two.m_dOnlineDelta, 0.25);
    EXPECT_EQ(two.m_dOnlineAmount, 2.5);
    EXPECT_EQ(two.m_dArchivedAmount, 3.25);
    EXPECT_EQ(two.m_dTransmitted, 4.5);
    EXPECT_EQ(two.m_nCompletion, -10);
    EXPECT_EQ(two.m_dDeltaAmount, 5.75);
    EXPECT_EQ(two.m_dLibraryAmount, 6.5);
    // The session list has no number of backup files to give and leaves this at 0. The storage
    // view further down is the one that fills it.
    EXPECT_EQ(two.m_nBackupFiles, 0);
    EXPECT_EQ(two.m_nNewFiles, 7);
    EXPECT_EQ(two.m_dNewAmount, 8.5);
    EXPECT_EQ(two.m_nSubType, 20);
    EXPECT_EQ(two.m_nSetId, 11);
    EXPECT_EQ(two.m_nClientStop, 1);
    EXPECT_EQ(two.m_nWarnings, 2);
    // The field named for errors carries the status column, which the seed sets to 1. The client's
    // own errors are a separate field, 3 for this session.
    EXPECT_EQ(two.m_nErrors, 1) << "the session's status";
    EXPECT_EQ(two.m_nClientErrors, 3);
    EXPECT_EQ(two.m_nClientWarnings, 4);
    // These fields, with the two checked below, get nothing from a session row and are expected to
    // stay zero or empty.
    EXPECT_EQ(two.m_nField20 + two.m_nField28, 0);
    EXPECT_EQ(two.m_dField24, 0);
    EXPECT_TRUE(two.m_sField27.empty());
}

// Shows that the limit is applied after the filter and the ordering, and that it binds the listing
// but not the count.
TEST_F(OperLogs, ALimitAnswersTheNewestSessionsOfTheFilterAndTheCountCountsThemAll)
{
    // 120 ended backups of BOX1 and 30 of BOX2, one a minute.
    Exec("INSERT INTO connection_log (session_id, session_type, qvbox_snum, start_session_time, end_session_time) "
         "SELECT n, 1, CASE WHEN n % 5 = 0 THEN 'BOX2' ELSE 'BOX1' END, 60 * n, 60 * n + 30 "
         "FROM generate_series(1, 150) AS n");
    ConnectionLogReq filter;
    filter.m_nSessionType = 1;
    CopyRecordText(filter.m_szBoxSerial, "BOX1");
    // BOX1 has the numbers not divisible by 5. Its newest 50 run from 149 down to 88: those are 62
    // numbers, of which the 12 multiples of 5 from 90 to 145 belong to BOX2.
    filter.m_nRowLimit = 50;
    EXPECT_EQ(SessionIds(filter), Rows("SELECT session_id FROM connection_log WHERE qvbox_snum = 'BOX1' "
                                       "ORDER BY start_session_time DESC LIMIT 50",
                                       1));
    // The filter still carries its limit of 50 here, yet all 120 sessions are counted.
    EXPECT_EQ(SessionCount(filter), 120);
    // A limit above the number of matching sessions cuts nothing off.
    filter.m_nRowLimit = 500;
    const std::string sAll = SessionIds(filter);
    EXPECT_EQ(std::count(sAll.begin(), sAll.end(), '\n'), 120);
}

// Covers the views that reuse the session record for other data. Operation 3 answers load samples
// or storage rows depending on the range mode, and operation 5 answers the clients' status. As the
// record was shaped for sessions, many values arrive in fields whose names say something else; the
// lines printed here pin down which value goes where.
TEST_F(OperLogs, TheLoadStorageAndClientStatusViewsAnswerTheirColumns)
{
    // The row at 100 lies on the lower bound and must be left out, the one at 300 on the upper
    // bound and must be kept. The last row shares the time 200 but belongs to node 4, so it shows
    // whether the node is filtered.
    Exec("INSERT INTO load_summary (sum_time, activities, cpu_load, send, recv, mem_load, mem_commit, clusterid) "
         "VALUES (100, 1, 10, 2048, 1024, 50, 0, 3), (200, 2, 20, 1536, 512, 60, 0, 3), "
         "(300, 3, 30, 0, 0, 70, 0, 3), (200, 9, 90, 0, 0, 90, 0, 4)");
    ConnectionLog_Request_Msg load;
    // This mode turns operation 3 to the load samples. The storage requests below use the same
    // operation and leave the mode as it is built.
    load.m_Header.m_nRangeMode = -1;
    load.m_Header.m_nFromTime = 100;
    load.m_Header.m_nToTime = 300;
    load.m_Header.m_nClusterId = 3;
    ConnectionLog_Response_Msg loadAnswer;
    ASSERT_EQ(Ask(load, loadAnswer, 3).m_nNumber, 0);
    std::vector<std::string> samples;
    for (const ConnectionLogList& item : loadAnswer.m_Items) {
        char szLine[200];
        // For the sample at 200 the 2 activities come in m_nErrors, the processor load 20 in
        // m_nFiles and the memory load 60 in m_nSessionId. Sent 1536 becomes 1.5 in m_dOnlineDelta
        // and received 512 becomes 0.5 in m_dOnlineAmount. The casts make each integer fit %ld
        // whatever its own width.
        snprintf(szLine, sizeof(szLine), "%ld %ld %ld act %ld cpu %ld send %g recv %g mem %ld %g",
                 static_cast<long>(item.m_nConnectTime), static_cast<long>(item.m_nStartTime),
                 static_cast<long>(item.m_nEndTime), static_cast<long>(item.m_nErrors),
                 static_cast<long>(item.m_nFiles), item.m_dOnlineDelta, item.m_dOnlineAmount,
                 static_cast<long>(item.m_nSessionId), item.m_dTransmitted);
        samples.push_back(szLine);
    }
    // Sorting keeps the check free of the order in which samples are answered. Text order equals
    // time order here because the times all have three digits.
    std::sort(samples.begin(), samples.end());
    EXPECT_EQ(samples, (std::vector<std::string>{"200 200 200 act 2 cpu 20 send 1.5 recv 0.5 mem 60 0",
                                                 "300 300 300 act 3 cpu 30 send 0 recv 0 mem 70 0"}))
        << "(from, to] of node 3, send and receive in KiB";

    Exec("INSERT INTO customer (account_id, account_num, company_name) VALUES (1, 'ACC1', 'One'), "
         "(2, 'ACC2', 'Two')");
    // BOXB has the lower box_id and is inserted before BOXA, so an answer in insertion or id order
    // would differ from the expected order by client number. BOXC alone has status 3, the one the
    // status view leaves out.
    Exec("INSERT INTO qvbox (box_id, account_num, qvbox_snum, status, status_date, backup_status, clear_date) VALUES "
         "(1, 'ACC1', 'BOXB', 1, 111, 4, 222), (2, 'ACC1', 'BOXA', 0, 333, 0, 0), "
         "(3, 'ACC2', 'BOXC', 3, 444, 0, 0), (4, 'ACC2', 'BOXD', 2, 555, 1, 666)");
    // The values in a row count upwards, so each column has its own number and a swapped pair
    // shows. BOXA's row at 100 lies on the excluded lower bound of the requests below.
    Exec("INSERT INTO storage (st_date, qvbox_snum, online_files, qv_size, online_amount, actual_time, "
         "transmit_amount, online_bck, backup_files, new_files, new_amount) VALUES "
         "(100, 'BOXA', 1, 2, 3, 4, 5, 6, 7, 8, 9), (200, 'BOXA', 11, 12, 13, 14, 15, 16, 17, 18, 19), "
         "(200, 'BOXD', 21, 22, 23, 24, 25, 26, 27, 28, 29), (150, 'BOXB', 31, 32, 33, 34, 35, 36, 37, 38, 39)");
    // In the second case BOXD belongs to ACC2 while the request names ACC1. The row is still
    // expected, which shows that the account is not consulted once a client is given.
    const struct {
        const char* pszCase;
        const char* pszClient;
        const char* pszAccount;
        std::string sRows;  // date client files size amount time transmitted library backups new-files new-amount
    } storageCases[] = {
        {"every client, by client and date, (from, to]", "", "",
         "200 BOXA 11 12 13 14 15 16 17 18 19\n150 BOXB 31 32 33 34 35 36 37 38 39\n"
         "200 BOXD 21 22 23 24 25 26 27 28 29\n"},
        {"one client wins over its account", "BOXD", "ACC1", "200 BOXD 21 22 23 24 25 26 27 28 29\n"},
        {"an account's clients", "", "ACC1",
         "200 BOXA 11 12 13 14 15 16 17 18 19\n150 BOXB 31 32 33 34 35 36 37 38 39\n"},
    };
    for (const auto& c : storageCases) {
        ConnectionLog_Request_Msg request;
        request.m_Header.m_nFromTime = 100;
        request.m_Header.m_nToTime = 200;
        CopyRecordText(request.m_Header.m_szBoxSerial, c.pszClient);
        CopyRecordText(request.m_Header.m_szAccountNum, c.pszAccount);
        ConnectionLog_Response_Msg response;
        ASSERT_EQ(Ask(request, response, 3).m_nNumber, 0) << c.pszCase;
        std::string sRows;
        for (const ConnectionLogList& item : response.m_Items) {
            // A storage row describes one date, not a span, so st_date fills the start, the end
            // and the connect time alike.
            EXPECT_EQ(item.m_nStartTime, item.m_nConnectTime);
            EXPECT_EQ(item.m_nEndTime, item.m_nConnectTime);
            char szLine[200];
            // In the row 11 to 19 the 12 (qv_size) arrives in m_dOnlineDelta, the 14 (actual_time)
            // in m_nSessionId and the 16 (online_bck) in m_dLibraryAmount. The lines are not
            // sorted afterwards, so the order by client and date is checked as well.
            snprintf(szLine, sizeof(szLine), "%ld %s %ld %g %g %ld %g %g %ld %ld %g\n",
                     static_cast<long>(item.m_nConnectTime), RecordFieldText(item.m_szBoxSerial).c_str(),
                     static_cast<long>(item.m_nFiles), item.m_dOnlineDelta, item.m_dOnlineAmount,
                     static_cast<long>(item.m_nSessionId), item.m_dTransmitted, item.m_dLibraryAmount,
                     static_cast<long>(item.m_nBackupFiles), static_cast<long>(item.m_nNewFiles),
                     item.m_dNewAmount);
            sRows += szLine;
        }
        EXPECT_EQ(sRows, c.sRows) << c.pszCase;
    }

    // The client status: the header is not read, and the answer starts
    // empty whatever the response held.
    ConnectionLog_Request_Msg status;
    status.m_Header.m_nSessionId = 5;
    CopyRecordText(status.m_Header.m_szBoxSerial, "BOXA");
    ConnectionLog_Response_Msg statusAnswer;
    statusAnswer.m_Items.resize(2);
    ASSERT_EQ(Ask(status, statusAnswer, 5).m_nNumber, 0);
    std::string sStatus;
    // For BOXB the line is "1 111 BOXB One 4 222 111": status 1 in the session type, status_date
    // 111 as connect and end time, the company's name as description, backup_status 4 in m_nErrors
    // and clear_date 222 as start time.
    for (const ConnectionLogList& item : statusAnswer.m_Items)
        sStatus += std::to_string(item.m_nSessionType) + " " + std::to_string(item.m_nConnectTime) + " " +
                   RecordFieldText(item.m_szBoxSerial) + " " + item.m_sDescription + " " +
                   std::to_string(item.m_nErrors) + " " + std::to_string(item.m_nStartTime) + " " +
                   std::to_string(item.m_nEndTime) + "\n";
    EXPECT_EQ(sStatus, "0 333 BOXA One 0 0 333\n1 111 BOXB One 4 222 111\n2 555 BOXD Two 1 666 555\n")
        << "status 3 left out, by client number";
}

// Sends each filter to both logs and, for each log, to the three operations that read it: the
// list, the summary by error and the count. All three are compared with queries using the same
// hand-written condition, so a filter applied in one and forgotten in another is found.
TEST_F(OperLogs, EachEventFilterListsSummarisesAndCountsWhatTheQueryWrittenHereFinds)
{
    // The times differ, so the newest-first order has no ties. One user name contains a quote, and
    // one event has a negative error and an extra number of -1, which must still be listed when
    // the request's own -1 asks for no filter.
    Exec("INSERT INTO event_log (ev_time, userid, type, category, error, ex_long, ex_text, ev_text) VALUES "
         "(100, 'root', 0, 5, 17, 7, 'peer', 'a'), (200, 'root', 1, 5, 23, 0, '', 'b'), "
         "(300, 'o''neil', 2, 4, 17, 7, 'peer', 'c'), (400, 'dataop', 0, 4, 99, 1, 'x', 'd'), "
         "(500, 'root', 2, 5, 23, 7, '', 'e'), (600, '', 1, 1, -5, -1, 'peer', 'f')");
    // The clients' copy is made one second later and with its own client_ex_long, so reading the
    // wrong table or column shows. Extra number 7 finds 100, 300 and 500 in the server's log
    // through ex_long, but 101 and 401 in the clients' log through client_ex_long.
    Exec("INSERT INTO clients_event_log (ev_time, userid, type, category, error, ex_long, client_ex_long, ex_text, "
         "ev_text) SELECT ev_time + 1, userid, type, category, error, ex_long, "
         "CASE WHEN ev_time IN (100, 400) THEN 7 ELSE 0 END, ex_text, ev_text "
         "FROM event_log");
    // The conditions are given once for each log because the extra number is treated differently
    // there: in the clients' log -2 and -3 turn to ex_long with the values 0 and 1, while the
    // server's log compares them as they are.
    const struct {
        const char* pszCase;
        EventListReq request;
        std::string sServerWhere;  // the same events of event_log
        std::string sClientWhere;  // and of clients_event_log
    } cases[] = {
        {"no filter", AnyEvents(), "true", "true"},
        {"type 0 is a filter", [] { auto r = AnyEvents(); r.m_nType = 0; return r; }(), "type = 0", "type = 0"},
        {"a category", [] { auto r = AnyEvents(); r.m_nCategory = 4; return r; }(), "category = 4",
         "category = 4"},
        {"a user with a quote", [] { auto r = AnyEvents(); CopyRecordText(r.m_szUserId, "o'neil"); return r; }(),
         "userid = 'o''neil'", "userid = 'o''neil'"},
        {"extra number 7", [] { auto r = AnyEvents(); r.m_nExtraNumber = 7; return r; }(), "ex_long = 7",
         "client_ex_long = 7"},
        {"extra number -2 finds the clients' 0", [] { auto r = AnyEvents(); r.m_nExtraNumber = -2; return r; }(),
         "ex_long = -2", "ex_long = 0"},
        {"extra number -3 finds the clients' 1", [] { auto r = AnyEvents(); r.m_nExtraNumber = -3; return r; }(),
         "ex_long = -3", "ex_long = 1"},
        {"from only", [] { auto r = AnyEvents(); r.m_nFromTime = 301; return r; }(), "ev_time >= 301",
         "ev_time >= 301"},
        {"to only", [] { auto r = AnyEvents(); r.m_nToTime = 301; return r; }(), "ev_time <= 301",
         "ev_time <= 301"},
        {"both bounds, inclusive", [] { auto r = AnyEvents(); r.m_nFromTime = 201; r.m_nToTime = 400; return r; }(),
         "ev_time BETWEEN 201 AND 400", "ev_time BETWEEN 201 AND 400"},
        {"bounds of 0 and below are none",
         [] { auto r = AnyEvents(); r.m_nFromTime = -5; r.m_nToTime = 0; return r; }(), "true", "true"},
        {"an error number", [] { auto r = AnyEvents(); r.m_nErrorNumber = 17; return r; }(), "error = 17",
         "error = 17"},
        {"two errors left out", [] { auto r = AnyEvents(); r.m_sSkipErrors = "17,23"; return r; }(),
         "error NOT IN (17, 23)", "error NOT IN (17, 23)"},
        {"items that are no numbers are ignored",
         [] { auto r = AnyEvents(); r.m_sSkipErrors = " 17 ,abc,1) OR (1=1,,23x, -5"; return r; }(),
         "error NOT IN (17, -5)", "error NOT IN (17, -5)"},
        {"no number at all: no condition",
         [] { auto r = AnyEvents(); r.m_sSkipErrors = "'; DELETE FROM event_log; --"; return r; }(), "true", "true"},
        {"an extra text", [] { auto r = AnyEvents(); CopyRecordText(r.m_szExtraText, "peer"); return r; }(),
         "ex_text = 'peer'", "ex_text = 'peer'"},
        {"several at once",
         [] {
             // Conditions are joined by AND. Of root's events, the one at 100 fails both the time
             // and the error, leaving 200 and 500 in the server's log and 201 and 501 in the
             // clients'.
             auto r = AnyEvents();
             CopyRecordText(r.m_szUserId, "root");
             r.m_nCategory = 5;
             r.m_nFromTime = 150;
             r.m_sSkipErrors = "17";
             return r;
         }(),
         "userid = 'root' AND category = 5 AND ev_time >= 150 AND error <> 17",
         "userid = 'root' AND category = 5 AND ev_time >= 150 AND error <> 17"},
    };
    for (const auto& c : cases) {
        // The server's log is served by the odd operations 1, 3 and 5, the clients' log by the
        // even ones 2, 4 and 6.
        for (const bool bClient : {false, true}) {
            SCOPED_TRACE(std::string(c.pszCase) + (bClient ? " (clients' log)" : " (server's log)"));
            const std::string sTable = bClient ? "clients_event_log" : "event_log";
            const std::string sWhere = bClient ? c.sClientWhere : c.sServerWhere;
            const std::string sExtra = bClient ? "client_ex_long" : "ex_long";
            EventList_Request_Msg request;
            request.m_Header = c.request;
            EventList_Response_Msg list;
            ASSERT_EQ(Ask(request, list, bClient ? 2 : 1).m_nNumber, 0) << list.m_Error.m_sText;
            std::string sList;
            // The fields are joined in the column order of the query below and with its separator,
            // so both texts can be compared as they are. The extra number comes from ex_long or
            // client_ex_long, depending on the log.
            for (const EventListList& item : list.m_Items)
                sList += std::to_string(item.m_nTime) + "|" + RecordFieldText(item.m_szUserId) + "|" +
                         std::to_string(item.m_nType) + "|" + std::to_string(item.m_nCategory) + "|" +
                         std::to_string(item.m_nErrorNumber) + "|" + std::to_string(item.m_nExtraNumber) + "|" +
                         RecordFieldText(item.m_szExtraText) + "|" + item.m_sText + "\n";
            EXPECT_EQ(sList, Rows("SELECT ev_time, userid, type, category, error, " + sExtra +
                                      ", ex_text, ev_text FROM " + sTable + " WHERE " + sWhere +
                                      " ORDER BY ev_time DESC",
                                  8));

            EventList_Response_Msg summary;
            ASSERT_EQ(Ask(request, summary, bClient ? 4 : 3).m_nNumber, 0) << summary.m_Error.m_sText;
            std::string sGroups;
            // A summary item stands for all events of one error: the earliest time, the highest
            // type, the number of events in the extra number and the smallest text. Without a
            // filter, error 17 of the server's log covers the events at 100 and 300 and gives
            // "17|100|2|2|a".
            for (const EventListList& item : summary.m_Items)
                sGroups += std::to_string(item.m_nErrorNumber) + "|" + std::to_string(item.m_nTime) + "|" +
                           std::to_string(item.m_nType) + "|" + std::to_string(item.m_nExtraNumber) + "|" +
                           item.m_sText + "\n";
            // Neither side has a promised order, as GROUP BY alone gives none, so both are sorted
            // before the comparison.
            EXPECT_EQ(SortedLines(sGroups),
                      SortedLines(Rows("SELECT error, MIN(ev_time), MAX(type), COUNT(*), MIN(ev_text) FROM " +
                                           sTable + " WHERE " + sWhere + " GROUP BY error",
                                       5)));

            EventList_Response_Msg count;
            ASSERT_EQ(Ask(request, count, bClient ? 6 : 5).m_nNumber, 0) << count.m_Error.m_sText;
            // The number is answered in the header, with no events beside it.
            EXPECT_TRUE(count.m_Items.empty());
            EXPECT_EQ(std::to_string(count.m_Header.m_nCount) + "\n",
                      Rows("SELECT count(*) FROM " + sTable + " WHERE " + sWhere, 1));
        }
    }
    // One of the filters above carries a DELETE on this table in its list of errors. All six rows
    // must still be there after every case has run.
    EXPECT_EQ(Rows("SELECT count(*) FROM event_log", 1), "6\n");
}

// Checks which rows a limit keeps: the newest after filtering, and in the clients' log, where
// several events can share a time, those first by user name.
TEST_F(OperLogs, ALimitedEventListReadsTheNewestRowsTheClientsLogByUserNameOnTies)
{
    // The times are 1 to 40 and the error is the remainder by 3, so error 0 falls on the multiples
    // of 3.
    Exec("INSERT INTO event_log (ev_time, userid, type, category, error) "
         "SELECT n, 'u' || n, 0, 1, n % 3 FROM generate_series(1, 40) AS n");
    // The three events at 900 are inserted as C, A, B, so neither insertion order nor its reverse
    // gives the expected A, B, C.
    Exec("INSERT INTO clients_event_log (ev_time, userid, type, category, error) VALUES "
         "(900, 'BOXC', 0, 1, 1), (900, 'BOXA', 0, 1, 1), (900, 'BOXB', 0, 1, 1), (800, 'BOXA', 0, 1, 1), "
         "(700, 'BOXZ', 0, 1, 1)");
    EventList_Request_Msg request;
    request.m_Header = AnyEvents();
    request.m_Header.m_nMaxItems = 5;
    // Leaving out error 0 removes 39 and 36, and the list goes on to 34 to fill its five places.
    // Had the limit been applied first, only 40, 38 and 37 would remain.
    request.m_Header.m_sSkipErrors = "0";
    EventList_Response_Msg server;
    ASSERT_EQ(Ask(request, server, 1).m_nNumber, 0);
    std::string sServer;
    for (const EventListList& item : server.m_Items)
        sServer += std::to_string(item.m_nTime) + " ";
    EXPECT_EQ(sServer, "40 38 37 35 34 ") << "the five newest without error 0";

    request.m_Header.m_sSkipErrors.clear();
    // Four places take the three events at 900 and the one at 800; the event at 700 falls outside.
    request.m_Header.m_nMaxItems = 4;
    EventList_Response_Msg clients;
    ASSERT_EQ(Ask(request, clients, 2).m_nNumber, 0);
    std::string sClients;
    for (const EventListList& item : clients.m_Items)
        sClients += std::to_string(item.m_nTime) + " " + RecordFieldText(item.m_szUserId) + ", ";
    EXPECT_EQ(sClients, "900 BOXA, 900 BOXB, 900 BOXC, 800 BOXA, ");

    // The summaries and counts take no limit.
    EventList_Response_Msg count;
    // The request is sent again unchanged, still with its limit of 4, and the count must
    // nevertheless be 40.
    ASSERT_EQ(Ask(request, count, 5).m_nNumber, 0);
    EXPECT_EQ(count.m_Header.m_nCount, 40);
    EventList_Response_Msg summary;
    ASSERT_EQ(Ask(request, summary, 3).m_nNumber, 0);
    // One item for each of the error numbers 0, 1 and 2.
    EXPECT_EQ(summary.m_Items.size(), 3u);
}

// On a few thousand rows (analysed, so the planner knows their number) the
// limited statements walk an index of the table, newest first, instead of
// reading all of it and sorting.
TEST_F(OperLogs, TheLimitedStatementsWalkAnIndex)
{
    // The moduli spread the 20,000 sessions over many clients, accounts and sets. Times run from
    // 1000060 to 2200000, so the window 1300000 to 1900000 used below takes in about half of the
    // rows.
    Exec("INSERT INTO connection_log (session_id, session_type, qvbox_snum, account_num, start_session_time, "
         "end_session_time, cluster_id, set_id) SELECT n, 1 + n % 5, 'BOX' || (n % 400), 'ACC' || (n % 40), "
         "1000000 + 60 * n, 1000000 + 60 * n + 30, n % 3, n % 700 FROM generate_series(1, 20000) AS n");
    Exec("INSERT INTO event_log (ev_time, userid, type, category, error, ex_long, ev_text) SELECT 1000000 + 10 * n, "
         "'u' || (n % 50), n % 3, n % 8, n % 30, n % 11, 'event ' || n FROM generate_series(1, 20000) AS n");
    Exec("INSERT INTO clients_event_log (ev_time, userid, type, category, error, ex_long, client_ex_long, ev_text) "
         "SELECT 1000000 + 10 * n, 'BOX' || (n % 400), n % 3, n % 8, n % 30, n % 2, n % 90, 'event ' || n "
         "FROM generate_series(1, 20000) AS n");
    // The planner's choice depends on these statistics. Autovacuum does not process temporary
    // tables, so they have to be gathered here, after the rows are in.
    Exec("ANALYZE connection_log");
    Exec("ANALYZE event_log");
    Exec("ANALYZE clients_event_log");

    const struct {
        const char* pszCase;
        int32_t nType;
        int64_t nFrom, nTo, nMode;
        const char* pszAccount;
        int32_t nRunning;
    } sessionCases[] = {
        {"no filter", -1, 0, 0, 0, "", 1},
        {"ended sessions of types 1 and 2", -2, 0, 0, 0, "", 0},
        {"started within a window", -1, 1300000, 1900000, 0, "", 0},
        {"active from a time", -1, 1500000, 0, -2, "", 1},
        {"one account's backups", 1, 0, 0, 0, "ACC7", 1},
    };
    for (const auto& c : sessionCases) {
        SCOPED_TRACE(c.pszCase);
        ConnectionLogReq filter;
        filter.m_nSessionType = c.nType;
        filter.m_nFromTime = c.nFrom;
        filter.m_nToTime = c.nTo;
        filter.m_nRangeMode = c.nMode;
        CopyRecordText(filter.m_szAccountNum, c.pszAccount);
        filter.m_nWithRunning = c.nRunning;
        // The limit is what makes an index walk worthwhile: the scan can stop after 50 matching
        // rows instead of sorting the whole result.
        filter.m_nRowLimit = 50;
        ApiPreparedStatement statement;
        // The statement is built directly and not dispatched, because its text and bound values
        // are needed for EXPLAIN.
        BuildConnectionLogQuery(filter, false, *m_pDb, statement);
        EXPECT_NE(statement.m_sSQL.find("LIMIT 50"), std::string::npos) << statement.m_sSQL;
        const std::string sPlan = Plan(statement);
        // The text also matches "Index Scan Backward", the form PostgreSQL prints when it walks an
        // ascending index from its newest end.
        EXPECT_NE(sPlan.find("Index Scan"), std::string::npos) << sPlan;
        // A sequential scan anywhere in the plan fails the case, even if another step uses an
        // index.
        EXPECT_EQ(sPlan.find("Seq Scan"), std::string::npos) << sPlan;
    }

    const struct {
        const char* pszCase;
        EventListReq request;
    } eventCases[] = {
        {"no filter", AnyEvents()},
        {"a type and errors left out",
         [] { auto r = AnyEvents(); r.m_nType = 2; r.m_sSkipErrors = "3,4"; return r; }()},
        {"a time window", [] { auto r = AnyEvents(); r.m_nFromTime = 1050000; r.m_nToTime = 1150000; return r; }()},
        {"a category from a time", [] { auto r = AnyEvents(); r.m_nCategory = 3; r.m_nFromTime = 1100000; return r; }()},
    };
    for (const auto& c : eventCases) {
        // Operation 1 lists the server's log and 2 the clients' log; each table needs an index
        // that suits these filters.
        for (const int nOperation : {1, 2}) {
            SCOPED_TRACE(std::string(c.pszCase) + " " + std::to_string(nOperation));
            // The cases are const and shared by both operations, so the limit is set on a copy.
            EventListReq request = c.request;
            request.m_nMaxItems = 50;
            ApiPreparedStatement statement;
            // Fatal, since there would be no usable statement to explain if building it failed.
            ASSERT_TRUE(BuildEventListQuery(request, nOperation, *m_pDb, statement));
            EXPECT_NE(statement.m_sSQL.find("LIMIT 50"), std::string::npos) << statement.m_sSQL;
            const std::string sPlan = Plan(statement);
            EXPECT_NE(sPlan.find("Index Scan"), std::string::npos) << sPlan;
            EXPECT_EQ(sPlan.find("Seq Scan"), std::string::npos) << sPlan;
        }
    }
}

// Covers the two ways an operation can fail: a number the handler does not serve (error type
// 0x301) and a statement the database rejects (0x304). In both the handler reports through the
// response's error, and the call itself still returns 0.
TEST_F(OperLogs, OtherOperationsAndDatabaseFailuresAreErrorsWithNothingAnswered)
{
    // Operations the handlers do not serve, called directly (the table
    // refuses the unlisted ones before them).
    for (const int nOperation : {0, 1, 4, 6, 8}) {
        ConnectionLog_Request_Msg request;
        ConnectionLog_Response_Msg response;
        EXPECT_EQ(OperOnConnectionLog(nullptr, m_pOperator.get(), &request, &response, nOperation), 0);
        EXPECT_EQ(response.m_Error.m_nType, 0x301) << nOperation;
        EXPECT_TRUE(HasKey(response.m_Error, "QVERR_INVALID_OPERATION")) << nOperation;
    }
    // 0 and 7 lie directly beside the served range of 1 to 6, and -1 stands for a negative number.
    for (const int nOperation : {0, 7, -1}) {
        EventList_Request_Msg request;
        EventList_Response_Msg response;
        EXPECT_EQ(OperOnEventList(nullptr, m_pOperator.get(), &request, &response, nOperation), 0);
        EXPECT_TRUE(HasKey(response.m_Error, "QVERR_INVALID_OPERATION")) << nOperation;
    }

    // Without the tables' columns: the database's error, no items, no count.
    for (const char* pszTable : {"connection_log", "event_log", "clients_event_log"}) {
        // The copy is replaced by a table of the same name with a single unrelated column, so the
        // statement finds its table and fails on the columns. Dropping the copy alone could let
        // the name lead to an ordinary table behind it, where the statement might succeed.
        Exec(std::string("DROP TABLE ") + pszTable);
        Exec(std::string("CREATE TEMP TABLE ") + pszTable + " (remark text)");
    }
    for (const int nOperation : {2, 7}) {
        ConnectionLog_Request_Msg request;
        request.m_Header.m_nSessionType = -1;
        ConnectionLog_Response_Msg response;
        // Set beforehand so that the check after the call knows the value a failed count has to
        // leave alone.
        response.m_Header.m_nRowCount = 0;
        const CApiError error = Ask(request, response, nOperation);
        EXPECT_EQ(error.m_nType, 0x304) << nOperation;
        EXPECT_NE(error.m_nNumber, 0) << nOperation;
        EXPECT_TRUE(response.m_Items.empty());
        EXPECT_EQ(response.m_Header.m_nRowCount, 0);
    }
    // All six operations are asked, as list, summary and count are separate statements for each
    // log and each has to pass on its own failure.
    for (int nOperation = 1; nOperation <= 6; ++nOperation) {
        EventList_Request_Msg request;
        request.m_Header = AnyEvents();
        request.m_Header.m_nType = 0;  // a column every statement then names
        EventList_Response_Msg response;
        // A number no count can yield, so finding it again afterwards shows that the header was
        // not touched.
        response.m_Header.m_nCount = -7;
        const CApiError error = Ask(request, response, nOperation);
        EXPECT_EQ(error.m_nType, 0x304) << nOperation;
        EXPECT_TRUE(response.m_Items.empty()) << nOperation;
        EXPECT_EQ(response.m_Header.m_nCount, -7) << nOperation << ": the count is not set";
    }
}

// A registered activity answers its type and status flags; once it has
// ended both are 0 and no error is set; another operation is refused.
TEST(OperActivityType, ARunningActivityAnswersItsTypeAndFlagsAnEndedOneZeros)
{
    // Held by a shared pointer, since the registry and this test both refer to it. The test needs
    // no database and therefore does not use the fixture above.
    auto pActivity = std::make_shared<CWaitingActivity>(130);
    pActivity->SetSubType(20);
    CApiError registered;
    // The registry belongs to the process-wide application object, so the entry outlives this test
    // unless it is removed, as is done below. Registration must succeed for the rest to mean
    // anything, hence the fatal check.
    ASSERT_TRUE(g_Application.Activities().RegisterActivity(pActivity, 917301, registered)) << registered.m_sText;
    COperatorServerManager dispatcher(nullptr, OperatorMessages());
    // No role bits are set on this dispatcher, so the answer below also shows that this operation
    // does not need the log viewer's bit.
    dispatcher.SetLoginEx("anyone", "", "127.0.0.1");
    ActivityType_Request_Msg request;
    request.m_Header.m_nActivityId = 917301;
    ActivityType_Response_Msg running;
    EXPECT_EQ(dispatcher.Dispatch(nullptr, &request, &running, 0), 0);
    EXPECT_EQ(running.m_Error.m_nNumber, 0) << running.m_Error.m_sText;
    EXPECT_EQ(running.m_Header.m_nTypeId, 130);
    EXPECT_EQ(running.m_Header.m_nSubType, 20);

    static_cast<IStoppable&>(*pActivity).StopWithReason(3, nullptr);
    // Removing the entry is what makes the activity unknown to the lookup; pActivity still keeps
    // the object itself alive. It also leaves the id free for other tests in the same process.
    g_Application.Activities().RemoveActivity(pActivity);
    // A new response, so that the zeros expected below are not mixed with the 130 and 20 answered
    // before. The request is the same one, with the same id.
    ActivityType_Response_Msg ended;
    EXPECT_EQ(dispatcher.Dispatch(nullptr, &request, &ended, 0), 0);
    EXPECT_EQ(ended.m_Error.m_nNumber, 0) << ended.m_Error.m_sText;
    EXPECT_EQ(ended.m_Header.m_nTypeId, 0);
    EXPECT_EQ(ended.m_Header.m_nSubType, 0);

    ActivityType_Response_Msg other;
    // Called directly, so it is the handler's own check of the operation number that answers here
    // and not the dispatcher's table.
    EXPECT_EQ(OperOnActivityType(nullptr, &dispatcher, &request, &other, 1), 0);
    EXPECT_TRUE(HasKey(other.m_Error, "QVERR_INVALID_OPERATION"));
}

}  // namespace operlogs_pg
