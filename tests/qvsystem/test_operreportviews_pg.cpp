// ReportView, ReportViewColumn and ReportViewData from consoles of the real
// server program over view definitions written into its database: the
// lists, the XML and tab-separated rows byte for byte, chunks around 4000
// bytes with characters of several bytes, the row limit, the count with a
// filter, and one table of filters accepted and refused, checked against
// the statements PostgreSQL logged (no request value in any of them).
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "common/keynumber.h"
#include "common/operatorconsole.h"
#include "common/operatorservertest.h"
#include "ombrixapi/operator/reportviewmessages.h"

namespace operreportviews_pg {
namespace {

// 0x304 is 772 in decimal. The tests expect this class for a refused filter, for display ids that
// match no column and for a statement PostgreSQL rejects.
constexpr int32_t kDatabaseErrorType = 0x304;
constexpr int32_t kFilterRefused = 133300;

// Views 1 (A text, B long, Id long, T datetime, Tm time), 2 (another
// view's column Secret) and 3 (a, b, c) over one table of rows.
const char kViewRows[] =
    "CREATE TABLE rv_sample (id bigint, a text, b bigint, t bigint);"
    "INSERT INTO report_views_tables VALUES ('s', 'rv_sample'), ('s2', 'rv_sample');"
    "INSERT INTO report_views VALUES (1, 'Sample', 'rv_sample s'), (2, 'Other', 'rv_sample s2'),"
    " (3, 'Three', 'rv_sample s');"
    "INSERT INTO report_views_columns VALUES"
    " (1, 1, 'A', 's', 's.a', 'string', 1, 1, 'the text'),"
    " (2, 1, 'B', 's', 's.b', 'long', 1, 0, 'the number'),"
    " (3, 1, 'Id', 's', 's.id', 'long', 1, 0, 'the row'),"
    " (4, 1, 'T', 's', 's.t', 'datetime', 0, 0, 'when'),"
    " (5, 1, 'Tm', 's', 's.t', 'time', 0, 0, 'clock'),"
    " (1, 2, 'Secret', 's2', 's2.a', 'string', 0, 0, ''),"
    " (1, 3, 'a', 's', 's.a', 'string', 0, 0, ''),"
    " (2, 3, 'b', 's', 's.b', 'long', 0, 0, ''),"
    " (3, 3, 'c', 's', 's.id', 'long', 0, 0, '')";

// One item of a ReportViewData answer. A row longer than one chunk spans several items, and nEnd
// is 1 only on the last of them, so a row of 4001 bytes gives an item with 0 followed by one with
// 1.
struct CItem {
    std::string sText;
    int nEnd;
    bool operator==(const CItem& o) const { return sText == o.sText && nEnd == o.nEnd; }
};

// GoogleTest prints items through this operator when a comparison fails. The text is cut to 40
// bytes because a chunk can hold 4000, and the full size is printed beside it.
std::ostream& operator<<(std::ostream& os, const CItem& item)
{
    return os << "{" << item.sText.size() << " bytes \"" << item.sText.substr(0, 40) << "\", " << item.nEnd << "}";
}

std::string Repeat(const std::string& s, size_t n)
{
    std::string sOut;
    for (size_t k = 0; k < n; ++k)
        sOut += s;
    return sOut;
}

// Whether the bytes are whole UTF-8 characters.
bool WholeCharacters(const std::string& s)
{
    for (size_t n = 0; n < s.size();) {
        const unsigned char c = static_cast<unsigned char>(s[n]);
        // The leading bits of the first byte give the character's length: 0xC3 >> 5 is 6, so two
        // bytes, and 0xE2 >> 4 is 14, so three. A continuation byte such as 0x82 matches no case
        // and gives 0, which catches a chunk that starts in the middle of a character.
        const size_t nLength = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 0;
        // The length is checked against the end first, so the loop below never reads past the
        // string, and a character cut off at the end fails here.
        if (nLength == 0 || n + nLength > s.size())
            return false;
        for (size_t k = 1; k < nLength; ++k)
            if ((static_cast<unsigned char>(s[n + k]) & 0xC0) != 0x80)
                return false;
        n += nLength;
    }
    return true;
}

class OperReportViewsPg : public COperatorServerTest {
protected:
    // The base SetUp may skip the test, and a skip returns only from that function, so it is asked
    // for again before the server is started. The view rows go into report tables that kViewRows
    // does not create itself, so they have to exist by then. The login comes last and leaves each
    // test with a console ready to call.
    void SetUp() override
    {
        COperatorServerTest::SetUp();
        if (IsSkipped())
            return;
        StartServer();
        ASSERT_FALSE(HasFatalFailure());
        ASSERT_TRUE(m_Install.Database().Exec(kViewRows));
        ASSERT_TRUE(LogIn(*m_pConsole, "viewer"));
    }

    // Adds rows given as SQL tuples in the order id, a, b, t. The text goes into the statement as
    // it is, so a quote inside a value must be doubled by the caller.
    void Rows(const std::string& sValues)
    {
        ASSERT_TRUE(m_Install.Database().Exec("INSERT INTO rv_sample VALUES " + sValues));
    }

    // Sends one request and returns the answer without checking it, so that refusals can be tested
    // too. Operation 0 asks for rows and operation 1 for the count. Empty columns mean all columns
    // of the view, and a limit of 0 means no limit.
    ReportViewData_Response_Msg Data(int nOperation, int64_t nView, const std::string& sFilter, const char* pszFormat,
                                     const std::string& sColumns, const std::string& sSort = "", int64_t nLimit = 0)
    {
        ReportViewData_Request_Msg request;
        request.m_Header.m_nViewId = nView;
        request.m_Header.m_sFilter = sFilter;
        snprintf(request.m_Header.m_szFormat, sizeof(request.m_Header.m_szFormat), "%s", pszFormat);
        request.m_Header.m_sColumns = sColumns;
        request.m_Header.m_sSortColumns = sSort;
        request.m_Header.m_nMaxRows = nLimit;
        ReportViewData_Response_Msg response;
        m_pConsole->Call(request, response, nOperation);
        return response;
    }

    // Fetches rows through Data and expects no error. In the csv format the first item is the
    // heading, so a result with rows has one item more than its chunks.
    std::vector<CItem> Items(int64_t nView, const std::string& sFilter, const char* pszFormat,
                             const std::string& sColumns, const std::string& sSort = "", int64_t nLimit = 0)
    {
        const ReportViewData_Response_Msg response = Data(0, nView, sFilter, pszFormat, sColumns, sSort, nLimit);
        EXPECT_EQ(response.m_Error.m_nNumber, 0) << sFilter << ": " << response.m_Error.m_sText;
        std::vector<CItem> items;
        for (const ReportViewDataList& item : response.m_Items)
            items.push_back({item.m_sText, item.m_nRowEnd});
        return items;
    }

    // The count comes back in the answer's header, not as an item, so format and columns are left
    // empty.
    int64_t Count(const std::string& sFilter, int64_t nView = 1)
    {
        const ReportViewData_Response_Msg response = Data(1, nView, sFilter, "", "");
        EXPECT_EQ(response.m_Error.m_nNumber, 0) << sFilter << ": " << response.m_Error.m_sText;
        return response.m_Header.m_nRowCount;
    }

    // Any logged-in operator reads the views: a viewer's console.
    std::unique_ptr<COperatorConsole> m_pConsole = std::make_unique<COperatorConsole>();
};

TEST_F(OperReportViewsPg, TheViewsAndAViewsColumnsAreListedAsStoredAndAnUnknownViewHasNone)
{
    ReportView_Request_Msg views;
    ReportView_Response_Msg viewList;
    ASSERT_EQ(m_pConsole->Call(views, viewList, 0).m_nNumber, 0) << viewList.m_Error.m_sText;
    std::string sViews;
    for (const ReportViewList& item : viewList.m_Items)
        sViews += std::to_string(item.m_nViewId) + "|" + item.m_sName + "|" + item.m_sExtra + "\n";
    EXPECT_EQ(sViews, "1|Sample|\n2|Other|\n3|Three|\n");

    ReportViewColumn_Request_Msg columns;
    columns.m_Header.m_nViewId = 1;
    ReportViewColumn_Response_Msg columnList;
    ASSERT_EQ(m_pConsole->Call(columns, columnList, 0).m_nNumber, 0) << columnList.m_Error.m_sText;
    std::string sColumns;
    // The table name is looked up through the alias: the column row stores s, and the answer says
    // rv_sample. The last flag is only reported here: B and Id carry 0, yet the other tests filter
    // on both.
    for (const ReportViewColumnList& c : columnList.m_Items)
        sColumns += std::to_string(c.m_nViewId) + "|" + std::to_string(c.m_nColumnId) + "|" + c.m_sName + "|" +
                    c.m_sTableName + "|" + c.m_sDefine + "|" + c.m_sDescription + "|" + c.m_szType + "|" +
                    std::to_string(c.m_nSortable) + "|" + std::to_string(c.m_nFilter) + "\n";
    EXPECT_EQ(sColumns, "1|1|A|rv_sample|s.a|the text|string|1|1\n"
                        "1|2|B|rv_sample|s.b|the number|long|1|0\n"
                        "1|3|Id|rv_sample|s.id|the row|long|1|0\n"
                        "1|4|T|rv_sample|s.t|when|datetime|0|0\n"
                        "1|5|Tm|rv_sample|s.t|clock|time|0|0\n");

    columns.m_Header.m_nViewId = 99;
    ReportViewColumn_Response_Msg none;
    EXPECT_EQ(m_pConsole->Call(columns, none, 0).m_nNumber, 0);
    EXPECT_TRUE(none.m_Items.empty());
    // An unknown view is an empty result and no error, for its columns, its rows and its count
    // alike. This differs from a known view asked for unknown column ids, which is an error.
    const ReportViewData_Response_Msg noView = Data(0, 99, "", "", "");
    EXPECT_EQ(noView.m_Error.m_nNumber, 0);
    EXPECT_TRUE(noView.m_Items.empty());
    EXPECT_EQ(Count("", 99), 0);
}

TEST_F(OperReportViewsPg, XmlAndTabRowsComeByteForByteInTheOrderAndColumnsAsked)
{
    // The values carry all five characters that XML escapes or quotes in these rows, apart from a
    // NULL in B, and the 86400 in row 3 gives a datetime that is not 0.
    Rows("(1, 'x&y', 5, 0), (2, '<\"q''>', 3, 0), (3, 'plain', NULL, 86400)");
    // The XML example: columns 2 then 1, one item per row ending it.
    EXPECT_EQ(Items(1, "Id = 1", "xml", "2,1"), (std::vector<CItem>{{"<Item><B>5</B><A>x&amp;y</A></Item>", 1}}));
    EXPECT_EQ(Items(1, "Id = 2", "", "1"), (std::vector<CItem>{{"<Item><A>&lt;&quot;q&apos;&gt;</A></Item>", 1}}));
    // "CSV" is not "csv": XML.
    EXPECT_EQ(Items(1, "Id = 1", "CSV", "3"), (std::vector<CItem>{{"<Item><Id>1</Id></Item>", 1}}));
    // The tab example: a heading of the names, then the values unquoted.
    EXPECT_EQ(Items(3, "c <= 2", "csv", "", "3"),
              (std::vector<CItem>{{"a \tb \tc", 1}, {"x&y \t5 \t1", 1}, {"<\"q'> \t3 \t2", 1}}));
    // An empty result has no heading.
    EXPECT_TRUE(Items(3, "c > 100", "csv", "").empty());
    // Sorted by a hidden column (2, long): only column 1 comes back, in
    // the order of B; a NULL sorts as 0.
    EXPECT_EQ(Items(1, "", "csv", "1", "2"),
              (std::vector<CItem>{{"A", 1}, {"plain", 1}, {"<\"q'>", 1}, {"x&y", 1}}));
    // Ids that match no column of the view, and one listed twice.
    EXPECT_EQ(Items(1, "Id = 1", "csv", "1,77,1"), (std::vector<CItem>{{"A \tA", 1}, {"x&y \tx&y", 1}}));
    // A datetime 0 is empty, a time 0 is formatted.
    const std::vector<CItem> times = Items(1, "Id = 1", "", "4,5");
    // The size is asserted first because the next lines read element 0.
    ASSERT_EQ(times.size(), 1u);
    // Searching backwards from position 0 can match only at the start, so this tests the prefix.
    // The time's own text is not pinned down; the next check only wants it to be longer than
    // nothing.
    EXPECT_EQ(times[0].sText.rfind("<Item><T></T><Tm>", 0), 0u) << times[0].sText;
    EXPECT_GT(times[0].sText.size(), std::string("<Item><T></T><Tm></Tm></Item>").size()) << times[0].sText;
    const std::vector<CItem> dated = Items(1, "Id = 3", "", "4");
    ASSERT_EQ(dated.size(), 1u);
    EXPECT_NE(dated[0].sText, "<Item><T></T></Item>");

    // Display ids that match no column: a database-class error, nothing run.
    const ReportViewData_Response_Msg bad = Data(0, 1, "", "", "99,98");
    EXPECT_EQ(bad.m_Error.m_nType, kDatabaseErrorType);
    EXPECT_TRUE(HasKey(bad.m_Error, "QVERR_REPORT_VIEW_NO_COLUMNS")) << bad.m_Error.m_sText;
    EXPECT_TRUE(bad.m_Items.empty());
    // A statement the database rejects: its error, class 772.
    ASSERT_TRUE(m_Install.Database().Exec("UPDATE report_views SET view_from = 'rv_missing s' WHERE view_id = 1"));
    // The changed view_from breaks view 1 for each later call, so this part stands at the end of
    // the test.
    const ReportViewData_Response_Msg failed = Data(1, 1, "", "", "");
    EXPECT_EQ(failed.m_Error.m_nType, kDatabaseErrorType);
    EXPECT_NE(failed.m_Error.m_nNumber, 0);
    // The missing table's name in the text shows that the database's own message reaches the
    // console.
    EXPECT_NE(failed.m_Error.m_sText.find("rv_missing"), std::string::npos) << failed.m_Error.m_sText;
    EXPECT_NE(Data(2, 1, "", "", "").m_Error.m_nNumber, 0);
}

TEST_F(OperReportViewsPg, RowsAroundFourThousandBytesAreCutBetweenCharactersOnly)
{
    const std::string sEuro = "\xe2\x82\xac";  // three bytes
    const std::string sE = "\xc3\xa9";         // two bytes
    struct Case {
        std::string sValue;
        std::vector<size_t> sizes;  // the chunks' sizes, the last ending the row
    };
    // A chunk holds at most 4000 bytes and ends before a character that would cross that mark.
    // With 3998 x and a euro sign the total is 4001, so the sign moves whole into a second chunk
    // of 3 bytes. 3000 euro signs are 9000 bytes: 1333 signs fill 3999, twice, and 334 signs make
    // the last 1002.
    const std::vector<Case> cases = {
        {std::string(3999, 'x'), {3999}},
        {std::string(4000, 'x'), {4000}},
        {std::string(3998, 'x') + sEuro, {3998, 3}},
        {Repeat(sE, 2000), {4000}},
        {"x" + Repeat(sE, 2000), {3999, 2}},
        {"xy" + Repeat(sEuro, 1333), {3998, 3}},
        {Repeat(sEuro, 3000), {3999, 3999, 1002}},
    };
    std::string sRows;
    for (size_t n = 0; n < cases.size(); ++n)
        sRows += std::string(n > 0 ? ", " : "") + "(" + std::to_string(n + 1) + ", '" + cases[n].sValue + "', 0, 0)";
    Rows(sRows);
    for (size_t n = 0; n < cases.size(); ++n) {
        SCOPED_TRACE("case " + std::to_string(n + 1));
        const std::vector<CItem> items = Items(1, "Id = " + std::to_string(n + 1), "csv", "1");
        // One item more than the chunks, for the heading, which shifts the indexes below: item k
        // belongs to size k - 1.
        ASSERT_EQ(items.size(), cases[n].sizes.size() + 1);
        EXPECT_EQ(items[0], (CItem{"A", 1}));
        std::string sJoined;
        for (size_t k = 1; k < items.size(); ++k) {
            EXPECT_EQ(items[k].sText.size(), cases[n].sizes[k - 1]);
            EXPECT_EQ(items[k].nEnd, k + 1 == items.size() ? 1 : 0);
            EXPECT_TRUE(WholeCharacters(items[k].sText));
            sJoined += items[k].sText;
        }
        // Joined again, the chunks must give the stored value, so nothing is lost or doubled at a
        // cut.
        EXPECT_EQ(sJoined, cases[n].sValue);
    }
    // XML: "</Item>" that no longer fits goes out alone.
    const std::string sFull(4000 - std::string("<Item><A></A>").size(), 'z');
    // The tags around the value take 13 bytes, so 3987 z fill the first chunk to exactly 4000 and
    // leave no room for the closing tag.
    Rows("(50, '" + sFull + "', 0, 0)");
    EXPECT_EQ(Items(1, "Id = 50", "", "1"),
              (std::vector<CItem>{{"<Item><A>" + sFull + "</A>", 0}, {"</Item>", 1}}));
}

TEST_F(OperReportViewsPg, TheLimitStopsAfterItsRowsAndTheCountCountsTheFilteredRows)
{
    // Row n gets B = n % 4, so B runs 1, 2, 3, 0, 1, 2, 3, 0, 1, 2 for the ids 1 to 10.
    std::string sRows;
    for (int n = 1; n <= 10; ++n)
        sRows += std::string(n > 1 ? ", " : "") + "(" + std::to_string(n) + ", 'r" + std::to_string(n) + "', " +
                 std::to_string(n % 4) + ", 0)";
    Rows(sRows);
    EXPECT_EQ(Items(1, "", "", "3", "3", 2),
              (std::vector<CItem>{{"<Item><Id>1</Id></Item>", 1}, {"<Item><Id>2</Id></Item>", 1}}));
    // The heading does not count against the limit: a limit of 1 still gives one row, id 4, the
    // first with B = 0.
    EXPECT_EQ(Items(1, "B = 0", "csv", "3", "3", 1), (std::vector<CItem>{{"Id", 1}, {"4", 1}}));
    // A negative limit is no limit, as 0 is.
    EXPECT_EQ(Items(1, "", "", "3", "", -1).size(), 10u);
    EXPECT_EQ(Count(""), 10);
    EXPECT_EQ(Count("B >= 2"), std::atoll(QueryText("SELECT count(*) FROM rv_sample WHERE b >= 2").c_str()));
    // B >= 2 holds for ids 2, 3, 6, 7 and 10, and Id < 8 leaves four of them.
    EXPECT_EQ(Count("B >= 2 AND Id < 8"), 4);

    // Views 6 and 7 run on the pool's reserved connection.  This one has
    // fixed conditions of its own: the filter holds beside all of them.
    ASSERT_TRUE(m_Install.Database().Exec(
        "INSERT INTO report_views VALUES (6, 'Reserved', 'rv_sample s WHERE s.id > 5 OR s.id = 1');"
        "INSERT INTO report_views_columns VALUES (1, 6, 'Id', 's', 's.id', 'long', 1, 0, '')"));
    // The view's own conditions admit ids 1, 6, 7, 8, 9 and 10. Without parentheses around them,
    // AND would bind to s.id = 1 alone and let 7 through; the first three rows would then be 1, 6,
    // 7 instead of 1, 6, 8.
    EXPECT_EQ(Items(6, "Id <> 7", "csv", "", "1", 3), (std::vector<CItem>{{"Id", 1}, {"1", 1}, {"6", 1}, {"8", 1}}));
    EXPECT_EQ(Count("Id <> 7", 6), 5);
    EXPECT_EQ(Count("", 6), 6);
}

// Each filter with a word of its own ("rvmark<n>") that must appear in no
// statement PostgreSQL logged for the server.
TEST_F(OperReportViewsPg, FiltersAreAcceptedOrRefusedAndNoValueOfTheRequestIsPartOfAStatement)
{
    // These values contain the marker themselves, so they are inserted before statement logging is
    // switched on.
    Rows("(1, 'rvmark1', 1, 0), (2, 'it''s rvmark2', 2, 0), (3, 'rvmark3x', 3, 0), (4, NULL, 4, 0)");
    const std::string sDb = m_Install.Database().Name();
    ASSERT_TRUE(m_Install.Database().Exec("ALTER DATABASE " + sDb + " SET log_statement = 'all'"));
    // With a length of 0 PostgreSQL leaves bound values out of the log. Otherwise a value
    // correctly passed as a parameter would still show up there and fail the search at the end.
    ASSERT_TRUE(m_Install.Database().Exec("ALTER DATABASE " + sDb + " SET log_parameter_max_length = 0"));
    ASSERT_TRUE(m_Install.Database().Exec("ALTER DATABASE " + sDb + " SET log_parameter_max_length_on_error = 0"));
    // Settings made with ALTER DATABASE apply only to sessions opened afterwards, so the server
    // must connect anew, and the console must log in to the restarted server.
    RestartServer();
    ASSERT_FALSE(HasFatalFailure());
    m_pConsole = std::make_unique<COperatorConsole>();
    ASSERT_TRUE(LogIn(*m_pConsole, "viewer"));

    struct Case {
        const char* pszFilter;
        int64_t nCount;  // -1: refused
    };
    // The accepted filters name a column by its name or by its definition, as in s.a, and keywords
    // may be in lower case. A NULL follows SQL: NOT (A <> 'rvmark1') is not true for row 4, so
    // only row 1 counts. Secret and s2.a exist only in view 2 and are refused for view 1, although
    // both views read the same table.
    const Case cases[] = {
        {"A = 'rvmark1'", 1},
        {"A = 'it''s rvmark2'", 1},
        {"s.a LIKE 'rvmark3%' OR B = 4", 2},
        {"NOT (A <> 'rvmark1') AND B != -7", 1},
        {"A NOT LIKE 'rvmark%' OR A IS NULL", 2},
        {"(B >= 2.5) and (Id <= 3)", 1},
        {"A IS NOT NULL AND 'rvmark4' = 'rvmark4'", 3},
        {"B = 1; DELETE FROM rv_sample WHERE a = 'rvmark5'", -1},
        {"B = 1 -- rvmark6", -1},
        {"B = 1 /* rvmark7 */", -1},
        {"B IN (SELECT 1 WHERE 'rvmark8' = '')", -1},
        {"B = (SELECT 1) OR A = 'rvmark9'", -1},
        {"lower(A) = 'rvmark10'", -1},
        {"Secret = 'rvmark11'", -1},
        {"s2.a = 'rvmark12'", -1},
        {"A = 'rvmark13", -1},
        {"A = rvmark14", -1},
        {"B = 1e5 OR A = 'rvmark15'", -1},
        {"A || 'x' = 'rvmark16'", -1},
        {"B = 1 OR pg_sleep(1) IS NULL OR A = 'rvmark17'", -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pszFilter);
        if (c.nCount >= 0) {
            EXPECT_EQ(Count(c.pszFilter), c.nCount);
            // A result with rows has the heading on top, so a count of 2 means 3 items, while an
            // empty result has no item at all.
            EXPECT_EQ(static_cast<int64_t>(Items(1, c.pszFilter, "csv", "3", "3").size()),
                      c.nCount > 0 ? c.nCount + 1 : 0);
            continue;
        }
        // Rows and count must both refuse the filter with the same number, and leave neither items
        // nor a count in the answer.
        for (int nOperation : {0, 1}) {
            const ReportViewData_Response_Msg response = Data(nOperation, 1, c.pszFilter, "", "");
            EXPECT_EQ(response.m_Error.m_nType, kDatabaseErrorType);
            EXPECT_EQ(response.m_Error.m_nNumber, kFilterRefused) << response.m_Error.m_sText;
            EXPECT_TRUE(response.m_Items.empty());
            EXPECT_EQ(response.m_Header.m_nRowCount, 0);
        }
    }
    // All four rows are still there, so the DELETE in one of the filters was not run.
    EXPECT_EQ(QueryText("SELECT count(*) FROM rv_sample"), "4");

    const char* pszData = std::getenv("QV_TEST_PGDATA");
    // Stops before the null pointer would be made into a string; the variable names the directory
    // that holds the server's log.
    ASSERT_NE(pszData, nullptr);
    std::ifstream log(std::string(pszData) + "/server.log");
    ASSERT_TRUE(log.good());
    std::stringstream text;
    text << log.rdbuf();
    const std::string sLog = text.str();
    // The statements were logged, with their values by position...
    EXPECT_NE(sLog.find("WHERE (s.a) = $1"), std::string::npos);
    // ... and not one value of a request.
    EXPECT_EQ(sLog.find("rvmark"), std::string::npos) << sLog.substr(sLog.find("rvmark") - 300, 600);
}

}  // namespace
}  // namespace operreportviews_pg
