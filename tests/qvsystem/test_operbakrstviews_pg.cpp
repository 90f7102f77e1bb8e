// ReportBakRst and ReportRestore from a console of the real server program
// (Europe/Berlin) over rows written with psql: the provider's details with
// and without report rows and with no var_data row; the restore summary
// per local day across both clock changes and midnight, per customer and
// client in order with every total checked against SQL, the flag filters
// (the first bit set applying) and an account filter bound as a value.
#include <gtest/gtest.h>

#include <cstdio>
#include <ctime>
#include <string>

#include "common/keynumber.h"
#include "common/operatorconsole.h"
#include "common/operatorservertest.h"
#include "common/pgtestfixture.h"
#include "common/timezone.h"
#include "ombrixapi/operator/mediabackupreportmessages.h"
#include "ombrixapi/operator/restorelogmessages.h"
#include "qvsystem/operator/reports/operreportbakrst.h"
#include "qvsystem/operator/reports/operreportrestore.h"
#include "serv/clnt/recordtext.h"

namespace operbakrstviews_pg {

namespace {

// mktime reads the fields in the process's current time zone, so the result is a Berlin time only
// while a CScopedTimeZone for Europe/Berlin is alive in the calling test.
int64_t LocalTime(int nYear, int nMonth, int nDay, int nHour, int nMinute)
{
    std::tm tm = {};
    // The tm structure counts years from 1900 and months from 0: 30 March 2024 goes in as 124, 2
    // and 30.
    tm.tm_year = nYear - 1900;
    tm.tm_mon = nMonth - 1;
    tm.tm_mday = nDay;
    tm.tm_hour = nHour;
    tm.tm_min = nMinute;
    // With -1 mktime decides by itself whether summer time holds. A fixed 0 would read 03:01 on 31
    // March 2024 as winter time and give a moment one hour too late.
    tm.tm_isdst = -1;
    return static_cast<int64_t>(std::mktime(&tm));
}

// Sizes are doubles, and "%.0f" prints them as whole numbers, so 10 becomes "10" and not the
// "10.000000" that std::to_string would give.
std::string Size(double d)
{
    char sz[64];
    std::snprintf(sz, sizeof(sz), "%.0f", d);
    return sz;
}

// A template because the restore rows and the response header carry the same counter fields. The
// order is types 1, 1001, 9 and 7, then the total, each as count/size: restores of 10 and 5 of
// type 1 and one of 7 of type 9 give "2/15 0/0 1/7 0/0 3/22".
template <class Record>
std::string Pairs(const Record& r)
{
    return std::to_string(r.m_lType1Count) + "/" + Size(r.m_dType1Size) + " " + std::to_string(r.m_lType1001Count) +
           "/" + Size(r.m_dType1001Size) + " " + std::to_string(r.m_lType9Count) + "/" + Size(r.m_dType9Size) + " " +
           std::to_string(r.m_lType7Count) + "/" + Size(r.m_dType7Size) + " " + std::to_string(r.m_lTotalCount) +
           "/" + Size(r.m_dTotalSize);
}

// One line per row as type|key|name|pairs, in the order received, so the comparisons check the
// order too. The grand total from the header comes last behind a "=", which lets a test cut it off
// with rfind('=').
std::string RestoreRows(const ReportRestore_Response_Msg& response)
{
    std::string sOut;
    for (const ReportRestoreList& row : response.m_Items)
        sOut += std::to_string(row.m_nRowType) + "|" + std::to_string(row.m_lRowKey) + "|" + row.m_sRowName + "|" +
                Pairs(row) + "\n";
    return sOut + "=" + Pairs(response.m_Header) + "\n";
}

class OperBakRstViewsPg : public COperatorServerTest {
protected:
    // The variable goes into the server's environment only; a test that works out local times
    // itself needs its own CScopedTimeZone. A failed ASSERT here merely ends this function, so
    // callers wrap it in ASSERT_NO_FATAL_FAILURE.
    void StartInBerlin()
    {
        StartServer(0, false, {"TZ=Europe/Berlin"});
        ASSERT_FALSE(HasFatalFailure());
    }
    static ReportRestore_Response_Msg Summary(COperatorConsole& console, const ReportRestoreReq& header)
    {
        ReportRestore_Request_Msg request;
        request.m_Header = header;
        ReportRestore_Response_Msg response;
        console.Call(request, response, 0);
        // ASSERT macros need a function returning void, so a server error is recorded with EXPECT
        // and the response is still returned to the caller.
        EXPECT_EQ(response.m_Error.m_nNumber, 0) << response.m_Error.m_sText;
        return response;
    }
};

}  // namespace

TEST_F(OperBakRstViewsPg, TheCompanyDetailsComeWithOrWithoutTheRowsAndEmptyWithoutVarData)
{
    ASSERT_NO_FATAL_FAILURE(StartInBerlin());
    Query("INSERT INTO customer (account_id, account_num) VALUES (1, 'AC1'), (2, 'AC2')");
    Query("INSERT INTO qvbox (box_id, account_num, qvbox_snum) VALUES (11, 'AC1', 'S11'), (21, 'AC2', 'S21')");
    // Both sessions start inside the period that the report lambda asks for, 1710990000 to
    // 1711090000, so only the scope and the kind decide which of them show.
    Query("INSERT INTO connection_log (qvbox_snum, start_session_time, end_session_time, session_id, session_type, "
          "files, online_amount) VALUES ('S11', 1711000000, 1711000600, 1, 1, 5, 2048), "
          "('S21', 1711000100, 1711000700, 2, 1, 7, 4096)");
    COperatorConsole viewer;
    ASSERT_TRUE(LogIn(viewer, "viewer"));
    // The result is one line with the nine provider details, then a line "serial backups" per
    // report row. Details and rows are thus compared in a single string.
    const auto report = [&](const char* pszScope, const char* pszId, int32_t nKind) {
        ReportBakRst_Request_Msg request;
        request.m_Header.m_sClientOrAccount = pszId;
        CopyRecordText(request.m_Header.m_szField2, pszScope);
        request.m_Header.m_nFromTime = 1710990000;
        request.m_Header.m_nToTime = 1711090000;
        request.m_Header.m_nReportKind = nKind;
        ReportBakRst_Response_Msg response;
        viewer.Call(request, response, 0);
        EXPECT_EQ(response.m_Error.m_nNumber, 0) << response.m_Error.m_sText;
        std::string sOut = RecordFieldText(response.m_Header.m_szCompanyName) + "|" +
                           RecordFieldText(response.m_Header.m_szAddress) + "|" +
                           RecordFieldText(response.m_Header.m_szCity) + "|" +
                           RecordFieldText(response.m_Header.m_szProvince) + "|" +
                           RecordFieldText(response.m_Header.m_szPostalCode) + "|" +
                           RecordFieldText(response.m_Header.m_szPhone) + "|" +
                           RecordFieldText(response.m_Header.m_szFax) + "|" +
                           RecordFieldText(response.m_Header.m_szEmail) + "|" +
                           RecordFieldText(response.m_Header.m_szCountryName) + "\n";
        for (const ReportBakRstList& row : response.m_Items)
            sOut += RecordFieldText(row.m_szBoxSerial) + " " + std::to_string(row.m_nBackups) + "\n";
        return sOut;
    };
    // No var_data row: empty details, the rows still built.
    Query("DELETE FROM var_data");
    // Nine empty details leave just the eight bars between them. The missing provider row must not
    // keep the two client rows from being built.
    EXPECT_EQ(report("x", "", 0), "||||||||\nS11 1\nS21 1\n");
    Query("INSERT INTO countries (country_code, country_name) VALUES ('DE', 'Germany')");
    // The expected address joins addr1 and addr2 with a space, and the country code DE comes back
    // as the name found in countries.
    Query("INSERT INTO var_data (company_name, addr1, addr2, city, prov_state, postal_zip, phone, fax, email_addr, "
          "country) VALUES ('Provider', 'Main St 1', 'Floor 2', 'Berlin', 'BE', '10115', '+49 1', '+49 2', "
          "'ops@example.org', 'DE')");
    const std::string sDetails = "Provider|Main St 1 Floor 2|Berlin|BE|10115|+49 1|+49 2|ops@example.org|Germany\n";
    struct Case {
        const char* pszScope;
        const char* pszId;
        // Kind -1 gives the details without report rows, kind 0 gives both.
        int32_t nKind;
        std::string sRows;
    };
    // A scope starting with a capital C takes the id as an account number, and B takes it as a
    // client serial. An empty scope or a small c ignores the id, so AC1 still gives both clients,
    // while "Customer" with AC2 gives S21 alone.
    for (const Case& c : {Case{"", "", -1, ""}, Case{"C", "AC1", 0, "S11 1\n"}, Case{"B", "S21", 0, "S21 1\n"},
                          Case{"", "AC1", 0, "S11 1\nS21 1\n"}, Case{"c", "AC1", 0, "S11 1\nS21 1\n"},
                          Case{"Customer", "AC2", 0, "S21 1\n"}}) {
        SCOPED_TRACE(std::string(c.pszScope) + " " + c.pszId);
        EXPECT_EQ(report(c.pszScope, c.pszId, c.nKind), sDetails + c.sRows);
    }
    // The body's own refusal of another operation, with no dispatcher.
    ReportBakRst_Request_Msg request;
    ReportBakRst_Response_Msg refused;
    // Operation 1 is refused although server and dispatcher are null. The return value stays 0
    // even then, so the refusal has to be read from m_Error.
    EXPECT_EQ(OperOnReportBakRst(nullptr, nullptr, &request, &refused, 1), 0);
    EXPECT_TRUE(HasKey(refused.m_Error, "QVERR_INVALID_OPERATION"));
    ReportRestore_Request_Msg restore;
    ReportRestore_Response_Msg restoreRefused;
    EXPECT_EQ(OperOnReportRestore(nullptr, nullptr, &restore, &restoreRefused, 1), 0);
    EXPECT_TRUE(HasKey(restoreRefused.m_Error, "QVERR_INVALID_OPERATION"));
}

TEST_F(OperBakRstViewsPg, TheDayModeCountsEachLocalDayOnceAcrossMidnightAndBothClockChanges)
{
    ASSERT_NO_FATAL_FAILURE(StartInBerlin());
    // StartInBerlin has set the zone of the server process. This one sets the test's own, without
    // which the LocalTime values below would not fall on the server's day boundaries.
    CScopedTimeZone berlin("Europe/Berlin");
    Query("INSERT INTO customer (account_id, account_num) VALUES (1, 'AC1')");
    Query("INSERT INTO qvbox (box_id, account_num, qvbox_snum) VALUES (11, 'AC1', 'S11'), (12, 'AC1', 'S12')");
    // 23:30 and 00:10 are two days; the 23-hour and 25-hour days one each;
    // a restore of type 5 counts nowhere; S12's restore is not S11's.
    const int64_t t[] = {LocalTime(2024, 3, 30, 23, 30), LocalTime(2024, 3, 31, 0, 10), LocalTime(2024, 3, 31, 1, 59),
                         LocalTime(2024, 3, 31, 3, 1),   LocalTime(2024, 3, 31, 23, 59), LocalTime(2024, 10, 27, 0, 5),
                         LocalTime(2024, 10, 27, 23, 55)};
    // Counted for S11 are 10 on 30 March, 20 + 30 + 40 = 90 on 31 March and 50 + 60 = 110 on 27
    // October. The 99 has the uncounted type 5, and the 70 belongs to box 12. The flags differ
    // from row to row for the filter cases further down.
    Query("INSERT INTO restore_log (rst_type, rst_size, rst_time, box_id, flags) VALUES "
          "(1, 10, " + std::to_string(t[0]) + ", 11, 0), (1001, 20, " + std::to_string(t[1]) + ", 11, 0), "
          "(9, 30, " + std::to_string(t[2]) + ", 11, 1), (7, 40, " + std::to_string(t[3]) + ", 11, 2), "
          "(5, 99, " + std::to_string(t[4]) + ", 11, 0), (1, 50, " + std::to_string(t[5]) + ", 11, 3), "
          "(1, 60, " + std::to_string(t[6]) + ", 11, 0), (1, 70, " + std::to_string(t[6]) + ", 12, 0)");
    // The days and their sums from SQL, by the database's zone rules.
    EXPECT_EQ(Query("SELECT extract(epoch FROM date_trunc('day', to_timestamp(rst_time) AT TIME ZONE "
                    "'Europe/Berlin') AT TIME ZONE 'Europe/Berlin')::bigint, sum(rst_size) FILTER (WHERE rst_type "
                    "IN (1, 1001, 9, 7)) FROM restore_log WHERE box_id = 11 GROUP BY 1 ORDER BY 1"),
              std::to_string(LocalTime(2024, 3, 30, 0, 0)) + "|10\n" + std::to_string(LocalTime(2024, 3, 31, 0, 0)) +
                  "|90\n" + std::to_string(LocalTime(2024, 10, 27, 0, 0)) + "|110\n");
    COperatorConsole viewer;
    ASSERT_TRUE(LogIn(viewer, "viewer"));
    ReportRestoreReq header;
    // Naming a client turns the summary into one row per day. The period fields stay unset, which
    // leaves the time open on both sides.
    header.m_sQvBoxNumber = "S11";
    const std::string sMarch30 = std::to_string(LocalTime(2024, 3, 30, 0, 0));
    const std::string sMarch31 = std::to_string(LocalTime(2024, 3, 31, 0, 0));
    const std::string sOctober27 = std::to_string(LocalTime(2024, 10, 27, 0, 0));
    // A day row has type 0, the local midnight as its key and an empty name. The header adds up
    // the days: 10 + 90 + 110 = 210 from six restores.
    EXPECT_EQ(RestoreRows(Summary(viewer, header)),
              "0|" + sMarch30 + "||1/10 0/0 0/0 0/0 1/10\n0|" + sMarch31 + "||0/0 1/20 1/30 1/40 3/90\n0|" +
                  sOctober27 + "||2/110 0/0 0/0 0/0 2/110\n=3/120 1/20 1/30 1/40 6/210\n");
    // The flag filters: the first bit set applies (0x30 is 0x10's).
    struct Case {
        int64_t nFlags;
        const char* pszTotals;
    };
    // 0x10 keeps the rows with flags 0 (10, 20, 60), 0x20 those with bit 1 (30, 50) and 0x40 those
    // with bit 2 (40, 50). The row of 50 has flags 3 and so passes both of the latter. 0x60 gives
    // the same totals as 0x20.
    for (const Case& c : {Case{0x10, "=2/70 1/20 0/0 0/0 3/90\n"}, Case{0x30, "=2/70 1/20 0/0 0/0 3/90\n"},
                          Case{0x20, "=1/50 0/0 1/30 0/0 2/80\n"}, Case{0x40, "=1/50 0/0 0/0 1/40 2/90\n"},
                          Case{0x60, "=1/50 0/0 1/30 0/0 2/80\n"}}) {
        SCOPED_TRACE(c.nFlags);
        header.m_lFlagFilter = c.nFlags;
        const std::string sRows = RestoreRows(Summary(viewer, header));
        // The last "=" starts the total line, so the day rows before it are left out of this
        // comparison.
        EXPECT_EQ(sRows.substr(sRows.rfind('=')), c.pszTotals);
    }
    // The period's bounds, each inclusive.
    header.m_lFlagFilter = 0;
    // The header still holds the last filter of the loop, hence the reset above. Both bounds are
    // the exact times of restores, so the 20 and the 40 would drop out if either bound were
    // exclusive.
    header.m_lFrom = t[1];
    header.m_lTo = t[3];
    EXPECT_EQ(RestoreRows(Summary(viewer, header)),
              "0|" + sMarch31 + "||0/0 1/20 1/30 1/40 3/90\n=0/0 1/20 1/30 1/40 3/90\n");
}

TEST_F(OperBakRstViewsPg, TheCustomerModeGivesHeaderClientsAndTotalPerCustomerInOrderMatchingSql)
{
    ASSERT_NO_FATAL_FAILURE(StartInBerlin());
    // The account ids 7, 4, 9 run against the order of the numbers A, B, C, so rows sorted by id
    // instead of account number would fail the comparison.
    Query("INSERT INTO customer (account_id, account_num) VALUES (7, 'A'), (4, 'B'), (9, 'C')");
    Query("INSERT INTO qvbox (box_id, account_num, qvbox_snum) VALUES (1, 'A', 'A1'), (2, 'A', 'A2'), "
          "(3, 'B', 'B1'), (4, 'B', 'B2'), (5, 'C', 'C1')");
    // Box 6 has no client row, so its 8 counts nowhere, and the 50 is of the uncounted type 5.
    // Customer C has a client but no restore and must not appear.
    Query("INSERT INTO restore_log (rst_type, rst_size, rst_time, box_id, flags) VALUES "
          "(1, 10, 100, 1, 0), (1, 5, 200, 1, 0), (9, 7, 300, 1, 0), (1001, 3, 400, 2, 0), (7, 2, 500, 3, 0), "
          "(1, 1, 600, 4, 0), (5, 50, 700, 4, 0), (1, 8, 800, 6, 0)");
    COperatorConsole viewer;
    ASSERT_TRUE(LogIn(viewer, "viewer"));
    // A customer's block is a row of type 1 with zeros, a row of type 0 per client and a row of
    // type 2 with the sum, all keyed by the account id. For A that is 22 + 3 = 25 from four
    // restores, and with B's 3 the grand total is 28.
    const std::string sAll = "1|7|A|0/0 0/0 0/0 0/0 0/0\n0|7|A1|2/15 0/0 1/7 0/0 3/22\n0|7|A2|0/0 1/3 0/0 0/0 1/3\n"
                             "2|7|A|2/15 1/3 1/7 0/0 4/25\n1|4|B|0/0 0/0 0/0 0/0 0/0\n0|4|B1|0/0 0/0 0/0 1/2 1/2\n"
                             "0|4|B2|1/1 0/0 0/0 0/0 1/1\n2|4|B|1/1 0/0 0/0 1/2 2/3\n=3/16 1/3 1/7 1/2 6/28\n";
    EXPECT_EQ(RestoreRows(Summary(viewer, ReportRestoreReq())), sAll);
    // The totals from SQL: the four types of known clients and customers.
    EXPECT_EQ(QueryText("SELECT count(*), sum(r.rst_size) FROM restore_log r JOIN qvbox b USING (box_id) JOIN "
                        "customer c USING (account_num) WHERE r.rst_type IN (1, 1001, 9, 7)"),
              "6|28");
    ReportRestoreReq one;
    one.m_sAccountNum = "B";
    EXPECT_EQ(RestoreRows(Summary(viewer, one)),
              "1|4|B|0/0 0/0 0/0 0/0 0/0\n0|4|B1|0/0 0/0 0/0 1/2 1/2\n0|4|B2|1/1 0/0 0/0 0/0 1/1\n"
              "2|4|B|1/1 0/0 0/0 1/2 2/3\n=1/1 0/0 0/0 1/2 2/3\n");
    // Bound as a value, the whole string is an account number that no customer has, so the answer
    // is empty. Pasted into the statement, its OR would hold for every row and bring back both
    // customers.
    one.m_sAccountNum = "B' OR 'x'='x";
    EXPECT_EQ(RestoreRows(Summary(viewer, one)), "=0/0 0/0 0/0 0/0 0/0\n");
}

namespace {

// ReportBakRst as the scheduled backup/restore report calls it: no
// listener, no dispatcher, the process's own connection over tables of
// the case.
class ReportBakRstInProcess : public CPgTestFixture {
protected:
    void SetUp() override
    {
        CPgTestFixture::SetUp();
        // A skip or a fatal failure in the base SetUp ends only that function, so it is checked
        // here before the tables are touched.
        if (IsSkipped() || HasFatalFailure())
            return;
        for (const char* pszTable : {"var_data", "countries", "customer", "qvbox", "connection_log"})
            ShadowTable(pszTable);
        Exec("INSERT INTO customer (account_id, account_num) VALUES (1, 'AC1'), (2, 'AC2')");
        Exec("INSERT INTO qvbox (box_id, account_num, qvbox_snum) VALUES (11, 'AC1', 'S11'), (21, 'AC2', 'S21')");
        // S21's session is of type 2 here and counts as a restore, while S11's of type 1 counts as
        // a backup.
        Exec("INSERT INTO connection_log (qvbox_snum, start_session_time, end_session_time, session_id, "
             "session_type, files, online_amount) VALUES ('S11', 1711000000, 1711000600, 1, 1, 5, 2048), "
             "('S21', 1711000100, 1711000700, 2, 2, 7, 4096)");
        Exec("INSERT INTO countries (country_code, country_name) VALUES ('DE', 'Germany')");
        Exec("INSERT INTO var_data (company_name, addr1, addr2, country) VALUES ('Provider', 'Main St 1', "
             "'Floor 2', 'DE')");
    }
};

}  // namespace

TEST_F(ReportBakRstInProcess, TheBodyNeedsNoConnectionAndGivesTheDetailsAndTheScopesRows)
{
    for (const char* pszScope : {"C", "B", "x"}) {
        SCOPED_TRACE(pszScope);
        ReportBakRst_Request_Msg request;
        // Scope B needs a serial and C an account number. For "x" the AC1 is ignored, and both
        // clients are expected.
        request.m_Header.m_sClientOrAccount = *pszScope == 'B' ? "S21" : "AC1";
        CopyRecordText(request.m_Header.m_szField2, pszScope);
        request.m_Header.m_nFromTime = 1710990000;
        request.m_Header.m_nToTime = 1711090000;
        ReportBakRst_Response_Msg response;
        EXPECT_EQ(OperOnReportBakRst(nullptr, nullptr, &request, &response, 0), 0);
        EXPECT_EQ(response.m_Error.m_nNumber, 0) << response.m_Error.m_sText;
        EXPECT_EQ(RecordFieldText(response.m_Header.m_szCompanyName) + "|" +
                      RecordFieldText(response.m_Header.m_szAddress) + "|" +
                      RecordFieldText(response.m_Header.m_szCountryName),
                  "Provider|Main St 1 Floor 2|Germany");
        std::string sRows;
        for (const ReportBakRstList& row : response.m_Items)
            sRows += RecordFieldText(row.m_szBoxSerial) + " " + std::to_string(row.m_nBackups) + " " +
                     Size(row.m_dRestores) + "\n";
        EXPECT_EQ(sRows, *pszScope == 'C' ? "S11 1 0\n" : *pszScope == 'B' ? "S21 0 1\n" : "S11 1 0\nS21 0 1\n");
    }
    // A details statement that fails: the database's error, no rows.
    Exec("DROP TABLE pg_temp.countries");
    // The new countries table lacks the columns the details need, so that statement fails. As a
    // temporary table it is found ahead of a permanent one of the same name, which could otherwise
    // answer after the drop.
    Exec("CREATE TEMP TABLE countries (code text)");
    ReportBakRst_Request_Msg request;
    ReportBakRst_Response_Msg failed;
    EXPECT_EQ(OperOnReportBakRst(nullptr, nullptr, &request, &failed, 0), 0);
    EXPECT_EQ(failed.m_Error.m_nType, 0x304);
    EXPECT_TRUE(failed.m_Items.empty());
}

}  // namespace operbakrstviews_pg
