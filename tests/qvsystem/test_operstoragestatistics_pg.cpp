// BreakdownSize, BackupSetAvgSize and ReportVUV from a console of the real
// server program over a small mixed fixture written with psql: every answer
// is compared with a query of the same tables written here on its own
// (grouping in SQL, month windows from the database's time-zone rules).
// The breakdown over every pair of dimensions, with a customer id above
// 2^32 that must not share a group with customer 1; the monthly averages
// across both clock changes and February in a leap year and not; the
// standby-VM report's orders and filters, and the report called in
// process giving the console's rows.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <sstream>
#include <string>
#include <vector>

#include "common/keynumber.h"
#include "common/operatorconsole.h"
#include "common/operatorservertest.h"
#include "common/pgtestfixture.h"
#include "common/timezone.h"
#include "ombrixapi/operator/sizebreakdownmessages.h"
#include "ombrixapi/operator/vuvreportmessages.h"
#include "qvsystem/operator/reports/operbackupsetavgsize.h"
#include "qvsystem/operator/reports/operreportvuv.h"
#include "qvsystem/operator/reports/opersizebreakdown.h"
#include "serv/clnt/recordtext.h"

namespace operstoragestatistics_pg {

namespace {

// Customers 1 and 2^32 + 1 and one without clients; clients with several
// sets, a client without sets, a size row without its set, attributes with
// a missing one, restores of several types, flags and reasons.
const char* const kFixture =
    "INSERT INTO customer (account_id, account_num, company_name) VALUES (1, 'AC1', 'Alpha'), "
    "(4294967297, 'AC2', 'Beta'), (3, 'AC3', 'Gamma');"
    "INSERT INTO qvbox (box_id, account_num, qvbox_snum, description, type) VALUES "
    "(11, 'AC1', 'S11', 'Office', 100), (12, 'AC1', 'S12', 'Files', 120), (21, 'AC2', 'S21', 'Laptop', 100), "
    "(14, 'AC1', 'S14', 'Spare', 130);"
    "INSERT INTO backup_sets (set_id, box_id, req_id, set_type) VALUES (101, 11, 1, 1), (102, 11, 2, 5), "
    "(103, 12, 1, 1), (104, 21, 1, 5), (105, 21, 2, 1);"
    "INSERT INTO qvset_size (box_id, req_id, prot_size, qv_size, lib_size, native_size, zek_prot_size, "
    "zek_qv_size) VALUES (11, 1, 100, 40, 10, 90, 7, 3), (11, 2, 200, 80, 20, 190, 0, 0), "
    "(12, 1, 300, 120, 30, 280, 11, 5), (21, 1, 400, 160, 40, 380, 13, 6), (12, 9, 999, 9, 9, 9, 9, 9);"
    "INSERT INTO qvclientinfo (box_id, attr_id, attrvalue) VALUES (11, 14, '49'), (12, 14, '33'), "
    "(12, 14, '49'), (21, 14, '41'), (11, 15, '2'), (21, 15, '3'), (12, 16, '7');"
    "INSERT INTO restore_log (rst_type, rst_size, rst_time, box_id, req_id, flags, reason) VALUES "
    "(1, 50, 1711000010, 11, 1, 0, 2), (1, 70, 1711000020, 11, 2, 0, 3), (1001, 500, 1711000030, 12, 1, 0, 2), "
    "(9, 30, 1711000040, 21, 1, 1, 0), (7, 20, 1711000050, 21, 1, 0, 3), (5, 10, 1710999900, 11, 1, 0, 0), "
    "(1, 15, 1711001000, 12, 1, 0, 2), (1, 99, 1711000060, 14, 1, 0, 0)";

// Nine is not in the list. The breakdown tests take each ordered pair, equal pairs included, so 11
// values give 121 requests. A value added here also needs its case in DimensionSql, or it falls to
// the default there and is compared with one constant group.
const int64_t kDimensions[] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 10, 11};

// Six fixed decimals match the scale that round(..., 6) gives in the reference SQL, so amounts can
// be compared as text: 100 becomes 100.000000 on both sides.
std::string Money(double d)
{
    char sz[64];
    std::snprintf(sz, sizeof(sz), "%.6f", d);
    return sz;
}

// Neither the answers nor the reference queries promise an order of groups, so both sides pass
// through here before they are compared. Each line gets its newline back, which also evens out a
// last line without one. Duplicates stay, so a group sent twice still shows as a difference.
std::string Sorted(const std::string& sLines)
{
    std::vector<std::string> lines;
    std::istringstream in(sLines);
    for (std::string s; std::getline(in, s);)
        lines.push_back(s);
    std::sort(lines.begin(), lines.end());
    std::string sOut;
    for (const std::string& s : lines)
        sOut += s + "\n";
    return sOut;
}

// The SQL value of a dimension for a row of qvbox b, customer c,
// backup_sets bs and (restores) restore_log l.
std::string DimensionSql(int64_t nDimension, bool bRestores)
{
    // A scalar subquery leaves the number of joined rows alone, where a join would count a set
    // once for each of its client's attribute rows. Client 12 has 33 and 49 under attribute 14 and
    // max gives 49. Client 11 has no attribute 16 and falls into group 0.
    const auto attribute = [](int nAttr) {
        return "coalesce((SELECT max(attrvalue) FROM qvclientinfo i WHERE i.box_id = b.box_id AND i.attr_id = " +
               std::to_string(nAttr) + "), '0')::bigint";
    };
    std::string s;
    switch (nDimension) {
    case 1: s = attribute(14); break;
    case 2: s = attribute(16); break;
    case 3: s = attribute(15); break;
    case 4: s = "b.type"; break;
    case 5: s = "bs.set_type"; break;
    // The client's type and the set's type are different columns: set 102 has set type 5 on a
    // client of type 100.
    case 6: s = bRestores ? "l.reason" : "0::bigint"; break;
    // A stored size has no restore type or reason, so for stored sizes these two dimensions give
    // the single group 0.
    case 7: s = bRestores ? "l.rst_type" : "0::bigint"; break;
    case 8:
    case 10: s = "c.account_id"; break;
    // Grouping by client is by its id. Its number and description are added in ReferenceSql.
    case 11: s = "b.box_id"; break;
    // The cast matters in GROUP BY: PostgreSQL reads a bare integer there as the position of an
    // output column, and position 0 is an error. Written as 0::bigint it is an expression, equal
    // for each row, and makes one group.
    default: s = "0::bigint";
    }
    return "(" + s + ")";
}

// The reference groups of a breakdown as the item lines of Lines below:
// grouped by the whole values, each shown by the 32 bits that travel.
std::string ReferenceSql(int64_t d1, int64_t d2, bool bRestores, const std::string& sWhere)
{
    // Texts are shown for dimensions 10 and 11 only. Dimension 8 groups by the same customer id as
    // 10 but leaves account number and company name empty. A client brings its customer's texts
    // with it, so 11 sets both flags.
    const bool bCustomer = d1 == 10 || d2 == 10 || d1 == 11 || d2 == 11;
    const bool bClient = d1 == 11 || d2 == 11;
    // The same text goes into the select list and into GROUP BY. PostgreSQL accepts ungrouped
    // columns in the select list only inside an expression equal to a grouped one, so the two must
    // not drift apart.
    const std::string sP = DimensionSql(d1, bRestores);
    const std::string sS = DimensionSql(d2, bRestores);
    // The modulo stands in the select list only. Account id 4294967297 is shown as 1, yet it keeps
    // a row apart from customer 1 because GROUP BY sees the whole value. The texts are not
    // grouped, so max picks the one text the group has.
    std::string sSql = "SELECT " + sP + " % 4294967296, " + sS + " % 4294967296, max(" + (bCustomer ? "c.account_num" : "''") + "), max(" +
                       (bCustomer ? "c.company_name" : "''") + "), max(" + (bClient ? "b.qvbox_snum" : "''") +
                       "), max(" + (bClient ? "b.description" : "''") + "), ";
    // Each branch must give the columns in the order Lines prints them. For restores the set count
    // is expected to be 1 and the restore count follows it; for stored sizes two zeros close the
    // line. The inner join to backup_sets drops rows without a set: the size row of 999 for client
    // 12 and the restore of 99 for client 14.
    if (bRestores)
        sSql += "1, count(*), round(sum(l.rst_size), 6), round(max(l.rst_size), 6) FROM restore_log l JOIN qvbox b "
                "ON b.box_id = l.box_id JOIN customer c ON c.account_num = b.account_num JOIN backup_sets bs ON "
                "bs.box_id = l.box_id AND bs.req_id = l.req_id ";
    else
        sSql += "count(*), round(sum(z.prot_size)::numeric, 6), round(sum(z.qv_size + z.lib_size)::numeric, 6), "
                "round(sum(z.native_size)::numeric, 6), round(sum(z.zek_prot_size)::numeric, 6), "
                "round(sum(z.zek_qv_size)::numeric, 6), 0, 0 FROM qvset_size z JOIN qvbox b ON b.box_id = z.box_id "
                "JOIN customer c ON c.account_num = b.account_num JOIN backup_sets bs ON bs.box_id = z.box_id AND "
                "bs.req_id = z.req_id ";
    // Both branches end in a blank, so sWhere is appended as it is and may be empty.
    return sSql + sWhere + " GROUP BY " + sP + ", " + sS;
}

// Writes each item as a line with the bar between fields, the form in which Query returns rows.
// bRestores must be the same here as in ReferenceSql, since the two layouts differ in length: ten
// columns for restores, fourteen for stored sizes.
std::string Lines(const BreakdownSize_Response_Msg& response, bool bRestores)
{
    std::string sOut;
    for (const BreakdownSizeList& item : response.m_Items) {
        sOut += std::to_string(item.m_lGroupKey1) + "|" + std::to_string(item.m_lGroupKey2) + "|" +
                RecordFieldText(item.m_szAccountNum) + "|" + item.m_sCompanyName + "|" +
                RecordFieldText(item.m_szQvBoxNumber) + "|" + item.m_sDescription + "|" +
                std::to_string(item.m_lSetCount) + "|";
        if (bRestores)
            sOut += std::to_string(item.m_lRstCount) + "|" + Money(item.m_dRstSize) + "|" + Money(item.m_dRstSizeMax);
        else
            sOut += Money(item.m_dProtSize) + "|" + Money(item.m_dStoredSize) + "|" + Money(item.m_dNativeSize) + "|" +
                    Money(item.m_dZekProtSize) + "|" + Money(item.m_dZekQvSize) + "|0|0";
        sOut += "\n";
    }
    return sOut;
}

// Gives the tests a running server with the fixture's rows and a short way to send a breakdown.
// Each test calls StartWithFixture first and logs a console in after it.
class OperStorageStatisticsPg : public COperatorServerTest {
protected:
    // A fatal assertion in a helper leaves only the helper, so callers wrap this in
    // ASSERT_NO_FATAL_FAILURE to stop the test as well.
    void StartWithFixture()
    {
        // The server cuts months by its local zone. The monthly test puts its own process into the
        // same zone, and the two must agree.
        StartServer(0, false, {"TZ=Europe/Berlin"});
        ASSERT_FALSE(HasFatalFailure());
        Query(kFixture);
        // restore_log is filled by the last statement of kFixture, so eight rows there show that
        // the script ran to its end.
        ASSERT_EQ(QueryText("SELECT count(*) FROM restore_log"), "8");
    }

    // Operation 0 asks for stored sizes and 1 for restores. The whole response comes back, its
    // error included, and judging the error is left to the caller. Without filters the request
    // carries only its header.
    static BreakdownSize_Response_Msg Breakdown(COperatorConsole& console, int nOperation,
                                                const BreakdownSizeReq& header,
                                                const std::vector<BreakdownSizeList>& filters = {})
    {
        BreakdownSize_Request_Msg request;
        request.m_Header = header;
        for (const BreakdownSizeList& item : filters)
            request.m_Items.push_back(item);
        BreakdownSize_Response_Msg response;
        console.Call(request, response, nOperation);
        return response;
    }

    // Sets the two dimensions and nothing else. Period, flags, account and client keep their
    // defaults, which the tests take as no restriction.
    static BreakdownSizeReq Header(int64_t d1, int64_t d2)
    {
        BreakdownSizeReq header;
        header.m_lGroupBy1 = d1;
        header.m_lGroupBy2 = d2;
        return header;
    }
};

}  // namespace

TEST_F(OperStorageStatisticsPg, StoredSizesOverEveryPairOfDimensionsEqualTheGroupsOfSql)
{
    ASSERT_NO_FATAL_FAILURE(StartWithFixture());
    COperatorConsole viewer;
    ASSERT_TRUE(LogIn(viewer, "viewer"));
    // The reference is built from the same idea of the tables as the answer, so literal rows
    // follow that pin the numbers. For the single group 0/0 protected is 100 + 200 + 300 + 400 =
    // 1000 and stored, qv_size plus lib_size, is 50 + 100 + 150 + 200 = 500. Set 105 has no size
    // row, so four sets are counted.
    for (int64_t d1 : kDimensions)
        for (int64_t d2 : kDimensions) {
            SCOPED_TRACE(std::to_string(d1) + "/" + std::to_string(d2));
            const BreakdownSize_Response_Msg answer = Breakdown(viewer, 0, Header(d1, d2));
            // Fatal, so an error ends the loop at its first pair. A mere difference in rows is
            // reported and the remaining pairs still run.
            ASSERT_EQ(answer.m_Error.m_nNumber, 0) << answer.m_Error.m_sText;
            EXPECT_EQ(Sorted(Lines(answer, false)), Sorted(Query(ReferenceSql(d1, d2, false, ""))));
        }
    // No breakdown: one group of the four sized sets.
    EXPECT_EQ(Lines(Breakdown(viewer, 0, Header(0, 0)), false),
              "0|0|||||4|1000.000000|500.000000|940.000000|31.000000|14.000000|0|0\n");
    // Customer 2^32 + 1 travels as 1 but is a group of its own, beside 1.
    EXPECT_EQ(Sorted(Lines(Breakdown(viewer, 0, Header(10, 0)), false)),
              "1|0|AC1|Alpha|||3|600.000000|300.000000|560.000000|18.000000|8.000000|0|0\n"
              "1|0|AC2|Beta|||1|400.000000|200.000000|380.000000|13.000000|6.000000|0|0\n");
    // Client by set type: the client's texts on each of its groups.
    EXPECT_EQ(Sorted(Lines(Breakdown(viewer, 0, Header(11, 5)), false)),
              "11|1|AC1|Alpha|S11|Office|1|100.000000|50.000000|90.000000|7.000000|3.000000|0|0\n"
              "11|5|AC1|Alpha|S11|Office|1|200.000000|100.000000|190.000000|0.000000|0.000000|0|0\n"
              "12|1|AC1|Alpha|S12|Files|1|300.000000|150.000000|280.000000|11.000000|5.000000|0|0\n"
              "21|5|AC2|Beta|S21|Laptop|1|400.000000|200.000000|380.000000|13.000000|6.000000|0|0\n");
}

TEST_F(OperStorageStatisticsPg, RestoresOfAPeriodEqualTheGroupsOfSqlWithTheirBoundsAndMediaOption)
{
    ASSERT_NO_FATAL_FAILURE(StartWithFixture());
    COperatorConsole viewer;
    ASSERT_TRUE(LogIn(viewer, "viewer"));
    // One period as the header carries it, with the same restriction written as SQL. A bound of 0
    // is open on that side.
    struct Period {
        int64_t nStart, nEnd, nFlags;
        const char* pszWhere;
    };
    // Both bounds are inclusive: 1711000010 and 1711000050 are the times of two fixture restores,
    // and an exclusive bound would lose one. Restores of type 1001 are left out unless asked for.
    // The third period sends the flag as 1 and its WHERE keeps type 1001, so the restore of 500 at
    // 1711000030 is expected there.
    const Period periods[] = {
        {1711000000, 0, 0, "WHERE l.rst_time >= 1711000000 AND l.rst_type <> 1001"},
        {1711000000, 0, kBreakdownWithMediaRestores, "WHERE l.rst_time >= 1711000000"},
        {1711000010, 1711000050, 1, "WHERE l.rst_time BETWEEN 1711000010 AND 1711000050"},
        {0, 0, 0, "WHERE l.rst_type <> 1001"},
    };
    for (const Period& period : periods)
        for (int64_t d1 : kDimensions)
            for (int64_t d2 : kDimensions) {
                SCOPED_TRACE(std::string(period.pszWhere) + " " + std::to_string(d1) + "/" + std::to_string(d2));
                BreakdownSizeReq header = Header(d1, d2);
                header.m_lTermStart = period.nStart;
                header.m_lTermEnd = period.nEnd;
                header.m_lFlags = period.nFlags;
                const BreakdownSize_Response_Msg answer = Breakdown(viewer, 1, header);
                ASSERT_EQ(answer.m_Error.m_nNumber, 0) << answer.m_Error.m_sText;
                // A restore with flags 1, such as the one of type 9, is expected in the breakdown;
                // the WHERE clauses do not look at that column. The monthly averages below treat
                // it differently.
                EXPECT_EQ(Sorted(Lines(answer, true)), Sorted(Query(ReferenceSql(d1, d2, true, period.pszWhere))));
            }
    // By restore type from the start on, media restores left out: the
    // restore before the start and the one without its set are not counted.
    BreakdownSizeReq header = Header(7, 0);
    // Type 1 then has three restores, 50 + 70 + 15 = 135 with 70 as the largest. The 10 of type 5
    // lies 100 seconds before the start, so type 5 has no line.
    header.m_lTermStart = 1711000000;
    EXPECT_EQ(Sorted(Lines(Breakdown(viewer, 1, header), true)),
              "1|0|||||1|3|135.000000|70.000000\n7|0|||||1|1|20.000000|20.000000\n"
              "9|0|||||1|1|30.000000|30.000000\n");
}

TEST_F(OperStorageStatisticsPg, FilterItemsAndHeaderNumbersNarrowTheRowsAndOtherOperationsAreRefused)
{
    ASSERT_NO_FATAL_FAILURE(StartWithFixture());
    COperatorConsole viewer;
    ASSERT_TRUE(LogIn(viewer, "viewer"));
    // A filter item names a set by putting its id into m_lSetCount, the field that holds the
    // number of sets in an answer.
    const auto setItem = [](int64_t nSetId) {
        BreakdownSizeList item;
        item.m_lSetCount = nSetId;
        return item;
    };
    const auto clientItem = [](const char* pszClient) {
        BreakdownSizeList item;
        CopyRecordText(item.m_szQvBoxNumber, pszClient);
        return item;
    };
    const auto accountItem = [](const char* pszAccount) {
        BreakdownSizeList item;
        CopyRecordText(item.m_szAccountNum, pszAccount);
        return item;
    };
    // Joins the groups as key:count words, each followed by a blank, so that an answer without
    // items gives an empty string. With the client as first dimension a word reads as client id
    // and number of its sets.
    const auto bySet = [&](const BreakdownSizeReq& header, const std::vector<BreakdownSizeList>& filters) {
        std::string sSets;
        for (const BreakdownSizeList& item : Breakdown(viewer, 0, header, filters).m_Items)
            sSets += std::to_string(item.m_lGroupKey1) + ":" + std::to_string(item.m_lSetCount) + " ";
        return sSets;
    };
    // Grouped by client: which clients' sets each filter lets through.
    struct Case {
        // Account and client go into the header, filters into the item list; an empty text leaves
        // that header field unset.
        const char* pszAccount;
        const char* pszClient;
        std::vector<BreakdownSizeList> filters;
        const char* pszExpected;
    };
    // Items of the list widen one another: set 102 or client S12 gives clients 11 and 12. An empty
    // item lets everything through. The header's client number prevails over its account, so AC1
    // with S21 gives client 21 although it belongs to AC2. Header and items must both hold: S11
    // with set 104, a set of client 21, gives nothing.
    const Case cases[] = {
        {"", "", {setItem(102)}, "11:1 "},
        {"", "", {setItem(102), clientItem("S12")}, "11:1 12:1 "},
        {"", "", {accountItem("AC2"), setItem(103)}, "12:1 21:1 "},
        {"", "", {BreakdownSizeList()}, "11:2 12:1 21:1 "},
        {"AC1", "", {}, "11:2 12:1 "},
        {"AC1", "S21", {}, "21:1 "},
        {"", "S11", {setItem(104)}, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pszExpected);
        BreakdownSizeReq header = Header(11, 0);
        CopyRecordText(header.m_szAccountNum, c.pszAccount);
        CopyRecordText(header.m_szQvBoxNumber, c.pszClient);
        std::string sGot = bySet(header, c.filters);
        std::vector<std::string> parts;
        // The words are sorted because the order of groups is not fixed. As text this is also the
        // order by number, since the client ids here all have two digits.
        std::istringstream in(sGot);
        for (std::string s; in >> s;)
            parts.push_back(s);
        std::sort(parts.begin(), parts.end());
        sGot.clear();
        for (const std::string& s : parts)
            sGot += s + " ";
        EXPECT_EQ(sGot, c.pszExpected);
    }
    // The dispatcher refuses an operation the table does not list.
    const BreakdownSize_Response_Msg refused = Breakdown(viewer, 2, Header(0, 0));
    EXPECT_NE(refused.m_Error.m_nNumber, 0);
    EXPECT_TRUE(refused.m_Items.empty());
}

namespace {

// Local midnight of a calendar date in the zone in force.
int64_t LocalDate(int nYear, int nMonth, int nDay)
{
    // The zeroed hour, minute and second make this midnight.
    std::tm tm = {};
    tm.tm_year = nYear - 1900;
    // mktime carries a month past December into the next year, so a caller may pass its month plus
    // one.
    tm.tm_mon = nMonth - 1;
    tm.tm_mday = nDay;
    // With -1 mktime decides itself whether summer time holds on that date. With 0 the first of
    // April 2024 in Berlin would be taken as winter time and come out an hour late, and the end of
    // March with it.
    tm.tm_isdst = -1;
    return static_cast<int64_t>(std::mktime(&tm));
}

// The stored average comes before the protected one, the reverse of the column order in the INSERT
// statements below. Keep that in mind when matching expected lines to inserted rows.
std::string AvgLines(const BackupSetAvgSize_Response_Msg& response)
{
    std::string sOut;
    for (const BackupSetAvgSizeList& item : response.m_Items)
        sOut += std::to_string(item.m_lAccountID) + "|" + std::to_string(item.m_lBoxID) + "|" +
                std::to_string(item.m_lCountry) + "|" + std::to_string(item.m_lEmployee) + "|" +
                std::to_string(item.m_lIndustry) + "|" + std::to_string(item.m_lReqID) + "|" +
                std::to_string(item.m_lSetID) + "|" + std::to_string(item.m_lSetType) + "|" +
                std::to_string(item.m_lDays) + "|" + Money(item.m_dStoredSizeAvg) + "|" +
                Money(item.m_dProtectedSizeAvg) + "|" + Money(item.m_dNativeAvg) + "|" +
                Money(item.m_dZekProtSizeAvg) + "|" + Money(item.m_dZekQvSizeAvg) + "|" +
                std::to_string(item.m_lRstCount) + "|" + Money(item.m_dRstSize) + "\n";
    return sOut;
}

}  // namespace

TEST_F(OperStorageStatisticsPg, MonthlyAveragesCoverTheLocalCalendarMonthAcrossClockChangesAndFebruaries)
{
    ASSERT_NO_FATAL_FAILURE(StartWithFixture());
    // LocalDate goes through mktime and so depends on the zone of this process. It must be the
    // server's zone before the first date is computed.
    CScopedTimeZone berlin("Europe/Berlin");
    COperatorConsole viewer;
    ASSERT_TRUE(LogIn(viewer, "viewer"));
    // The month's window as the database's zone rules give it, for the
    // reference queries.
    const std::string sMonthOf =
        "extract(epoch FROM date_trunc('month', to_timestamp(:t) AT TIME ZONE 'Europe/Berlin') AT TIME ZONE "
        "'Europe/Berlin')::bigint";
    // The month is added to the local timestamp before it is turned back into an instant, so the
    // window follows the clock change. March 2024 is 31 days less an hour, 2674800 seconds, and
    // October 2024 is 31 days and an hour, 2682000 seconds. A fixed count of seconds would miss
    // both.
    const std::string sNextMonthOf =
        "extract(epoch FROM (date_trunc('month', to_timestamp(:t) AT TIME ZONE 'Europe/Berlin') + interval '1 "
        "month') AT TIME ZONE 'Europe/Berlin')::bigint";
    struct Month {
        int nYear, nMonth, nDays;
    };
    // March loses an hour, October gains one, and the two Februaries differ in length. The third
    // number is the day count expected for a client or set with records on the first and last day.
    for (const Month& month : {Month{2024, 3, 31}, Month{2024, 10, 31}, Month{2024, 2, 29}, Month{2023, 2, 28}}) {
        SCOPED_TRACE(std::to_string(month.nYear) + "-" + std::to_string(month.nMonth));
        const int64_t tStart = LocalDate(month.nYear, month.nMonth, 1);
        // The last second of the month, so the window is closed at both ends and one second more
        // belongs to the next month.
        const int64_t tEnd = LocalDate(month.nYear, month.nMonth + 1, 1) - 1;
        const std::string s0 = std::to_string(tStart);
        const std::string s1 = std::to_string(tEnd);
        const std::string sBefore = std::to_string(tStart - 1);
        const std::string sAfter = std::to_string(tEnd + 1);
        // One in the morning on the 3rd, well inside the window in either zone offset.
        const std::string sThird = std::to_string(LocalDate(month.nYear, month.nMonth, 3) + 3600);
        // Each month starts from empty tables. Left in place, rows of an earlier pass would stay
        // beside the new ones, and the fixture's own restores of March 2024 would add to the
        // counts expected for that month.
        Query("DELETE FROM bset_storage_history; DELETE FROM storage_history; DELETE FROM restore_log;");
        // Set 101 over the whole month, set 103 on the 3rd only, set 104
        // only outside the month; client 11 on the first and last second.
        Query("INSERT INTO bset_storage_history (box_id, req_id, record_time, protected_size, stored_size, "
              "native_size, zek_prot_size, zek_qv_size) VALUES (11, 1, " + sBefore + ", 9000, 9000, 9000, 9000, 9000), "
              "(11, 1, " + s0 + ", 100, 10, 90, 1, 2), (11, 1, " + sThird + ", 200, 20, 180, 2, 3), "
              "(11, 1, " + s1 + ", 400, 40, 360, 3, 4), (11, 1, " + sAfter + ", 9000, 9000, 9000, 9000, 9000), "
              "(12, 1, " + sThird + ", 50, 5, 45, 0, 0), (21, 1, " + sAfter + ", 7, 7, 7, 7, 7)");
        // The client's monthly figures are those of its last record in the window, not a mean:
        // client 11 has 1 on the first second and 30 stored on the last, and 30 is expected. The
        // record one second after the end must not replace it.
        Query("INSERT INTO storage_history (box_id, record_time, protected_size_avg, stored_size_avg, native_avg, "
              "zek_prot_size_avg, zek_qv_size_avg) VALUES (11, " + s0 + ", 1, 1, 1, 1, 1), (11, " + s1 +
              ", 300, 30, 270, 3, 6), (11, " + sAfter + ", 9, 9, 9, 9, 9), (21, " + sThird + ", 70, 7, 63, 0, 1)");
        // Restores count when they lie in the window and have flags 0. For client 11 that is 5 + 6
        // = 11 from two restores; 700 and 800 fall a second outside and the 900 has flags 1. The
        // restore of 3 shows only in the answer by client, because client 21 has no set history in
        // the month.
        Query("INSERT INTO restore_log (rst_type, rst_size, rst_time, box_id, req_id, flags) VALUES "
              "(1, 5, " + s0 + ", 11, 1, 0), (1, 6, " + s1 + ", 11, 1, 0), (1, 700, " + sBefore + ", 11, 1, 0), "
              "(1, 800, " + sAfter + ", 11, 1, 0), (1, 900, " + sThird + ", 11, 1, 1), (1, 3, " + sThird +
              ", 21, 1, 0)");
        // Any second of the month asks for the same window, also across
        // the clock change at its end.
        const std::string sMiddle = std::to_string(LocalDate(month.nYear, month.nMonth, 15) + 4321);
        std::string sWindow = "SELECT " + sMonthOf + ", " + sNextMonthOf + " - 1";
        // Runs until no placeholder is left. It would also hit a cast such as ::text, whose second
        // colon and t look like the placeholder, so the two expressions above must not contain
        // one.
        for (size_t n; (n = sWindow.find(":t")) != std::string::npos;)
            sWindow.replace(n, 2, sMiddle);
        // The C library and the database must agree on the month before the server is judged by
        // it. All inserted rows hang on s0 and s1, so a difference here ends the test.
        ASSERT_EQ(QueryText(sWindow), s0 + "|" + s1);
        for (const std::string& sAsked : {s0, sMiddle, s1}) {
            SCOPED_TRACE(sAsked);
            // Operation 0 answers by backup set and operation 1 by client, where request id, set
            // id and set type stay 0.
            for (int nOperation : {0, 1}) {
                BackupSetAvgSize_Request_Msg request;
                request.m_Header.m_lMonthTime = std::stoll(sAsked);
                BackupSetAvgSize_Response_Msg response;
                viewer.Call(request, response, nOperation);
                ASSERT_EQ(response.m_Error.m_nNumber, 0) << response.m_Error.m_sText;
                const std::string sDays = std::to_string(month.nDays);
                // Set averages are means over the records in the window. For set 101 stored is (10
                // + 20 + 40) / 3 = 23.333333 and protected (100 + 200 + 400) / 3 = 233.333333; one
                // of the 9000 rows let in would show at once. Set 104 has its only record after
                // the month and gets no line.
                if (nOperation == 0)
                    EXPECT_EQ(Sorted(AvgLines(response)),
                              "1|11|49|2|0|1|101|1|" + sDays +
                                  "|23.333333|233.333333|210.000000|2.000000|3.000000|2|11.000000\n"
                                  "1|12|49|0|7|1|103|1|1|5.000000|50.000000|45.000000|0.000000|0.000000|0|0.000000\n");
                else
                    EXPECT_EQ(Sorted(AvgLines(response)),
                              "1|11|49|2|0|0|0|0|" + sDays +
                                  "|30.000000|300.000000|270.000000|3.000000|6.000000|2|11.000000\n"
                                  "1|21|41|3|0|0|0|0|1|7.000000|70.000000|63.000000|0.000000|1.000000|1|3.000000\n");
                if (nOperation != 0)
                    continue;
                // The days, averages and restores from SQL over the window.
                const std::string sLocalDay = "(to_timestamp(h.record_time) AT TIME ZONE 'Europe/Berlin')::date";
                // Days run from the first to the last record in local dates, both included. In UTC
                // the first second of March 2024 in Berlin is still 29 February, and the same
                // count would give 32 instead of 31.
                const std::string sReference = Query(
                    "SELECT h.box_id, h.req_id, max(" + sLocalDay + ") - min(" + sLocalDay + ") + 1, "
                    "round(avg(h.stored_size)::numeric, 6), round(avg(h.protected_size)::numeric, 6), (SELECT "
                    "count(*) FROM restore_log r WHERE r.box_id = h.box_id AND r.req_id = h.req_id AND r.flags = 0 "
                    "AND r.rst_time BETWEEN " + s0 + " AND " + s1 + ") FROM bset_storage_history h WHERE "
                    "h.record_time BETWEEN " + s0 + " AND " + s1 + " GROUP BY 1, 2");
                std::string sOurs;
                // Only the columns that the reference query returns, in its order.
                for (const BackupSetAvgSizeList& item : response.m_Items)
                    sOurs += std::to_string(item.m_lBoxID) + "|" + std::to_string(item.m_lReqID) + "|" +
                             std::to_string(item.m_lDays) + "|" + Money(item.m_dStoredSizeAvg) + "|" +
                             Money(item.m_dProtectedSizeAvg) + "|" + std::to_string(item.m_lRstCount) + "\n";
                EXPECT_EQ(Sorted(sOurs), Sorted(sReference));
            }
        }
    }
}

TEST_F(OperStorageStatisticsPg, AMonthWithoutHistoryAnswersNoItemsAndOtherOperationsAreRefused)
{
    ASSERT_NO_FATAL_FAILURE(StartWithFixture());
    COperatorConsole viewer;
    ASSERT_TRUE(LogIn(viewer, "viewer"));
    // The fixture's restores are in March 2024; no history anywhere.
    for (int nOperation : {0, 1}) {
        BackupSetAvgSize_Request_Msg request;
        request.m_Header.m_lMonthTime = 1711000000;
        BackupSetAvgSize_Response_Msg response;
        viewer.Call(request, response, nOperation);
        EXPECT_EQ(response.m_Error.m_nNumber, 0) << response.m_Error.m_sText;
        // Restores alone make no item: the month asked for holds several of the fixture's
        // restores, yet without history the answer is empty, and that is no error.
        EXPECT_TRUE(response.m_Items.empty());
    }
    BackupSetAvgSize_Request_Msg request;
    BackupSetAvgSize_Response_Msg refused;
    viewer.Call(request, refused, 2);
    EXPECT_NE(refused.m_Error.m_nNumber, 0);
    EXPECT_TRUE(refused.m_Items.empty());
}

namespace {

// The standby-VM allowances over the fixture's clients: 11 and 12 listed
// (NULL read as 0), 21 with both allowances 0 and 14 without a size row
// left out, 22 listed without sets.  Only flag 2 of vuv_vbs counts a set.
const char* const kStandbyStatements[] = {
    "INSERT INTO qvbox (box_id, account_num, qvbox_snum, description) VALUES (22, 'AC2', 'S22', 'Desk')",
    "INSERT INTO clients_tools (box_id, vuv_local_cnt, vuv_remote_cnt, local_renew) VALUES (11, 2, NULL, 500), "
    "(12, NULL, 3, NULL), (21, 0, 0, 7), (14, 5, 5, 9), (22, 1, 1, 100)",
    "INSERT INTO qvbox_size (box_id, used_vuv_local_cnt) VALUES (11, 1), (12, 0), (21, 2), (22, 4)",
    "INSERT INTO vuv_vbs (box_id, req_id, set_id, flags) VALUES (11, 1, 101, 2), (11, 2, 102, 4), "
    "(12, 1, 103, 6), (21, 1, 104, 2)",
};
// After the three texts come local renewal, local allowance, local used, remote allowance and
// remote used. S11 has one counted set because the flags of set 102 are 4; those of set 103 are 6,
// which contains 2, so S12 has one as well. The tests refer to these rows by index, so their order
// here is part of the expected results.
const char* const kStandbyClients[] = {
    "S11|AC1|Alpha|500|2|1|0|1\n", "S12|AC1|Alpha|0|0|0|3|1\n", "S22|AC2|Beta|100|1|4|1|0\n"};

// Keeps the order of the answer, since the order is one of the things under test. The columns are
// those of the reference query and of kStandbyClients.
std::string StandbyLines(const ReportVUV_Response_Msg& response)
{
    std::string sOut;
    for (const ReportVUVList& item : response.m_Items)
        sOut += item.m_sQvBoxNumber + "|" + item.m_sAccountNum + "|" + item.m_sCompanyName + "|" +
                std::to_string(item.m_lLocalRenew) + "|" + std::to_string(item.m_lVuvLocalCnt) + "|" +
                std::to_string(item.m_lUsedVuvLocalCnt) + "|" + std::to_string(item.m_lVuvRemoteCnt) + "|" +
                std::to_string(item.m_lUsedVuvRemoteCnt) + "\n";
    return sOut;
}

// The clients of kStandbyClients in the order of the indexes.
std::string StandbyRows(std::initializer_list<int> order)
{
    std::string sOut;
    for (int n : order)
        sOut += kStandbyClients[n];
    return sOut;
}

// One request for the standby report with the rows it must give. With bAnyOrder the answer is
// sorted before the comparison, so sExpected must then be in sorted order itself.
struct StandbyCase {
    int64_t nSortOrder;
    const char* pszAccount;
    const char* pszClient;
    std::string sExpected;
    bool bAnyOrder = false;
};

// The console test and the in-process test both run these cases, which is what ties the two ways
// of calling the report to the same rows.
const std::vector<StandbyCase>& StandbyCases()
{
    // The rows expected for 16 have local used 4, 1, 0, and those for 17 have remote allowance 3,
    // 1, 0. Order 2 is checked for its rows only. Account and client must both match: AC1 with
    // S22, a client of AC2, gives nothing, unlike in the breakdown's header. The account with
    // quotes must be compared as plain text; read as SQL its condition would hold for every row.
    static const std::vector<StandbyCase> s_Cases = {
        {0, "", "", StandbyRows({0, 1, 2})},
        {1, "", "", StandbyRows({0, 1, 2})},
        {15, "", "", StandbyRows({0, 2, 1})},
        {16, "", "", StandbyRows({2, 0, 1})},
        {17, "", "", StandbyRows({1, 2, 0})},
        {18, "", "", StandbyRows({0, 1, 2})},
        {19, "", "", StandbyRows({1, 2, 0})},
        {2, "", "", StandbyRows({0, 1, 2}), true},
        {0, "AC1", "", StandbyRows({0, 1})},
        {0, "", "S22", StandbyRows({2})},
        {0, "AC1", "S22", ""},
        {0, "AC2", "S22", StandbyRows({2})},
        {0, "AC1' OR '1'='1", "", ""},
    };
    return s_Cases;
}

ReportVUV_Request_Msg StandbyRequest(const StandbyCase& c)
{
    ReportVUV_Request_Msg request;
    request.m_Header.m_lSortOrder = c.nSortOrder;
    request.m_Header.m_sAccountNum = c.pszAccount;
    request.m_Header.m_sQvBoxNumber = c.pszClient;
    return request;
}

}  // namespace

TEST_F(OperStorageStatisticsPg, StandbyUsageListsTheClientsWithAllowancesInEachOrderAndFilter)
{
    ASSERT_NO_FATAL_FAILURE(StartWithFixture());
    // These rows are added on top of kFixture for this test alone. In the reference query below
    // the flag test stands in the join condition, so S22 without sets stays with a count of 0; in
    // WHERE it would vanish. PostgreSQL's greatest skips NULL, which keeps S12 with NULL and 3,
    // while 0 and 0 drop S21.
    for (const char* pszStatement : kStandbyStatements)
        Query(pszStatement);
    // The rows from SQL written apart: the counted sets by a join.
    EXPECT_EQ(Query("SELECT b.qvbox_snum, c.account_num, c.company_name, coalesce(t.local_renew, 0), "
                    "coalesce(t.vuv_local_cnt, 0), z.used_vuv_local_cnt, coalesce(t.vuv_remote_cnt, 0), "
                    "count(v.vbs_id) FROM qvbox b JOIN customer c USING (account_num) JOIN clients_tools t ON "
                    "t.box_id = b.box_id JOIN qvbox_size z ON z.box_id = b.box_id LEFT JOIN backup_sets s ON "
                    "s.box_id = b.box_id LEFT JOIN vuv_vbs v ON v.set_id = s.set_id AND v.flags & 2 = 2 WHERE "
                    "greatest(t.vuv_local_cnt, t.vuv_remote_cnt) > 0 GROUP BY 1, 2, 3, 4, 5, 6, 7 ORDER BY 1"),
              StandbyRows({0, 1, 2}));
    COperatorConsole viewer;
    ASSERT_TRUE(LogIn(viewer, "viewer"));
    for (const StandbyCase& c : StandbyCases()) {
        SCOPED_TRACE(std::to_string(c.nSortOrder) + " " + c.pszAccount + " " + c.pszClient);
        ReportVUV_Request_Msg request = StandbyRequest(c);
        ReportVUV_Response_Msg response;
        viewer.Call(request, response, 0);
        ASSERT_EQ(response.m_Error.m_nNumber, 0) << response.m_Error.m_sText;
        const std::string sGot = StandbyLines(response);
        // Except where a case allows any order, the answer is compared as it came, so a wrong sort
        // fails even when the rows are right.
        EXPECT_EQ(c.bAnyOrder ? Sorted(sGot) : sGot, c.sExpected);
    }
    ReportVUV_Request_Msg request;
    ReportVUV_Response_Msg refused;
    viewer.Call(request, refused, 1);
    EXPECT_NE(refused.m_Error.m_nNumber, 0);
    EXPECT_TRUE(refused.m_Items.empty());
}

namespace {

// The bodies as in-process callers call them: no listener, no dispatcher,
// the process's own connection over tables of the case.
class StorageStatisticsInProcess : public CPgTestFixture {
protected:
    void SetUp() override
    {
        CPgTestFixture::SetUp();
        // A skip or fatal failure in the base SetUp returns only from that method. Without this
        // check the statements below would run although the base had not finished its setup.
        if (IsSkipped() || HasFatalFailure())
            return;
        for (const char* pszTable : {"customer", "qvbox", "backup_sets", "clients_tools", "qvbox_size", "vuv_vbs"})
            ShadowTable(pszTable);
        // These rows repeat the part of kFixture that the report reads. Both fixtures are measured
        // against kStandbyClients, so a change to these customers, clients or sets has to be made
        // in both places.
        Exec("INSERT INTO customer (account_id, account_num, company_name) VALUES (1, 'AC1', 'Alpha'), "
             "(4294967297, 'AC2', 'Beta'), (3, 'AC3', 'Gamma')");
        Exec("INSERT INTO qvbox (box_id, account_num, qvbox_snum, description, type) VALUES "
             "(11, 'AC1', 'S11', 'Office', 100), (12, 'AC1', 'S12', 'Files', 120), "
             "(21, 'AC2', 'S21', 'Laptop', 100), (14, 'AC1', 'S14', 'Spare', 130)");
        Exec("INSERT INTO backup_sets (set_id, box_id, req_id, set_type) VALUES (101, 11, 1, 1), "
             "(102, 11, 2, 5), (103, 12, 1, 1), (104, 21, 1, 5), (105, 21, 2, 1)");
        for (const char* pszStatement : kStandbyStatements)
            Exec(pszStatement);
    }
};

}  // namespace

TEST_F(StorageStatisticsInProcess, TheReportBuiltInProcessGivesTheConsolesRows)
{
    for (const StandbyCase& c : StandbyCases()) {
        SCOPED_TRACE(std::to_string(c.nSortOrder) + " " + c.pszAccount + " " + c.pszClient);
        const ReportVUV_Request_Msg request = StandbyRequest(c);
        ReportVUV_Response_Msg response;
        // True means the statement ran, not that it found rows: the cases that expect an empty
        // report return true as well.
        EXPECT_TRUE(BuildStandbyVMUsageReport(request, response));
        EXPECT_EQ(response.m_Error.m_nNumber, 0) << response.m_Error.m_sText;
        const std::string sGot = StandbyLines(response);
        EXPECT_EQ(c.bAnyOrder ? Sorted(sGot) : sGot, c.sExpected);
    }
    ReportVUV_Request_Msg request;
    ReportVUV_Response_Msg refused;
    // The handler returns 0 although it refuses the operation. A caller learns of the refusal from
    // m_Error in the response only.
    EXPECT_EQ(OperOnReportVUV(nullptr, nullptr, &request, &refused, 2), 0);
    EXPECT_TRUE(HasKey(refused.m_Error, "QVERR_INVALID_OPERATION"));
    // A failed statement is the database's error.
    Exec("DROP TABLE pg_temp.vuv_vbs");
    // The new table has only set_id, without the flags the report counts by, so its statement
    // fails. The drop before it names pg_temp, which keeps it from reaching a table of the same
    // name in another schema.
    Exec("CREATE TEMP TABLE vuv_vbs (set_id bigint)");
    ReportVUV_Response_Msg failed;
    EXPECT_FALSE(BuildStandbyVMUsageReport(request, failed));
    EXPECT_EQ(failed.m_Error.m_nType, 0x304);
    EXPECT_TRUE(failed.m_Items.empty());
}

TEST_F(StorageStatisticsInProcess, AFailedStatementIsTheDatabasesErrorWithNoItemsOrTheItemsBuiltSoFar)
{
    // A size table without its size columns and history without its sets.
    Exec("CREATE TEMP TABLE qvset_size (box_id bigint, req_id bigint)");
    Exec("INSERT INTO qvset_size VALUES (11, 1)");
    BreakdownSize_Request_Msg breakdown;
    BreakdownSize_Response_Msg failed;
    // Here too the return value is 0 on failure, and the error in the response is the only sign of
    // it.
    EXPECT_EQ(OperOnBreakdownSize(nullptr, nullptr, &breakdown, &failed, 0), 0);
    EXPECT_EQ(failed.m_Error.m_nType, 0x304);
    // The error text carries the failed statement. The piece searched for is the start of the
    // handler's own subquery, so rewording that SQL means changing this line too.
    EXPECT_NE(failed.m_Error.m_sText.find("(SELECT cust.account_num, box.qvbox_snum"), std::string::npos)
        << failed.m_Error.m_sText;
    EXPECT_TRUE(failed.m_Items.empty());

    ShadowTable("bset_storage_history");
    ShadowTable("qvclientinfo");
    Exec("INSERT INTO bset_storage_history (box_id, req_id, record_time, protected_size, stored_size) VALUES "
         "(11, 1, 1711000000, 10, 5)");
    // The history can be read but this restore_log lacks the columns for time, request and size.
    // The failure therefore comes after the items were built from the history, and the test
    // expects them to stay in the answer beside the error.
    Exec("CREATE TEMP TABLE restore_log (box_id bigint)");
    BackupSetAvgSize_Request_Msg month;
    month.m_Header.m_lMonthTime = 1711000000;
    BackupSetAvgSize_Response_Msg partial;
    EXPECT_EQ(OperOnBackupSetAvgSize(nullptr, nullptr, &month, &partial, 0), 0);
    EXPECT_EQ(partial.m_Error.m_nType, 0x304);
    // Fatal, because the lines after it read the first item.
    ASSERT_EQ(partial.m_Items.size(), 1u);
    EXPECT_EQ(partial.m_Items[0].m_lSetID, 101);
    EXPECT_EQ(partial.m_Items[0].m_dStoredSizeAvg, 5);
    // The average was filled from the one history row before the failure, while the restore count
    // kept its 0.
    EXPECT_EQ(partial.m_Items[0].m_lRstCount, 0);
}

// The bodies' own refusal, for a caller without the dispatcher's table.
TEST(StorageStatisticsBodies, AnOperationTheyDoNotServeIsRefusedWithInvalidOperation)
{
    // This test has no fixture and sets up no connection, so the refusal has to come before the
    // handler needs the database.
    BreakdownSize_Request_Msg breakdown;
    BreakdownSize_Response_Msg breakdownAnswer;
    EXPECT_EQ(OperOnBreakdownSize(nullptr, nullptr, &breakdown, &breakdownAnswer, 2), 0);
    EXPECT_TRUE(HasKey(breakdownAnswer.m_Error, "QVERR_INVALID_OPERATION"));
    BackupSetAvgSize_Request_Msg month;
    BackupSetAvgSize_Response_Msg monthAnswer;
    EXPECT_EQ(OperOnBackupSetAvgSize(nullptr, nullptr, &month, &monthAnswer, 2), 0);
    EXPECT_TRUE(HasKey(monthAnswer.m_Error, "QVERR_INVALID_OPERATION"));
    // Another message's objects are refused the same way.
    BackupSetAvgSize_Response_Msg wrongAnswer;
    // Operation 0 is one the breakdown serves, so this refusal can come only from the type of the
    // messages, not from the number.
    EXPECT_EQ(OperOnBreakdownSize(nullptr, nullptr, &month, &wrongAnswer, 0), 0);
    EXPECT_TRUE(HasKey(wrongAnswer.m_Error, "QVERR_INVALID_OPERATION"));
}

}  // namespace operstoragestatistics_pg
