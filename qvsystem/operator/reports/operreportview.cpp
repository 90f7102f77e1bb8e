// Report views, their columns and their rows.
#include "qvsystem/operator/reports/operreportview.h"

#include <strings.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "ombrixapi/api_message.h"
#include "ombrixapi/apidatabase.h"
#include "ombrixapi/apierror.h"
#include "ombrixapi/dbmanager.h"
#include "ombrixapi/operator/reportviewmessages.h"
#include "qvsystem/operator/operframe.h"
#include "qvsystem/operator/reports/reportviewchunks.h"
#include "qvsystem/operator/reports/reportviewfilter.h"
#include "util/localdate.h"

namespace reportview {
namespace {

// The list and rows operations are both 0 because they belong to different messages: the first
// serves the view and column lists, the second the data request, which also knows the count.
constexpr int kListOperation = 0;
constexpr int kRowsOperation = 0;
constexpr int kCountOperation = 1;

const char kViewsQuery[] = "SELECT view_id, view_name FROM report_views ";
// A column reaches its table through the table alias. The select order is the position by which
// OperOnReportViewColumn reads each field.
const char kColumnListQuery[] =
    "SELECT column_id, view_id, column_name, table_realname,        column_define, column_type, "
    "column_sortable, column_filter,        column_desc FROM   report_views_tables, report_views_columns WHERE  "
    "report_views_tables.table_alias = report_views_columns.column_table AND    view_id=:ViewID ";
// The shorter form for building statements, read by position in ReadColumns. It uses the same join
// as the list above, so both see the same columns of a view.
const char kColumnsQuery[] =
    "SELECT column_id, column_name, column_define, column_type FROM   report_views_tables, report_views_columns "
    "WHERE  report_views_tables.table_alias = report_views_columns.column_table AND    view_id=:ViewID ";
const char kFromQuery[] = "SELECT view_from FROM report_views WHERE view_id=:ViewID";

// One column of a view as the data request uses it.
struct CViewColumn {
    // sDefine is the SQL expression that yields the value, sName its alias in the statement as
    // well as its XML element and heading, and sType selects the sort default and the formatting.
    int64_t nId = 0;
    std::string sName;
    std::string sDefine;
    std::string sType;
};

// The pooled system-database connection of a body: views 6 and 7 on the
// pool's reserved connection, every other statement on a regular one.
class CViewDatabase {
public:
    ApiDatabase* Get(bool bReserved, CApiError& error)
    {
        // A missing manager and a missing connection lead to the same unavailable error, so
        // callers need to test only for null.
        ApiDatabase* pDatabase = m_User.Get() != nullptr ? m_User.Get()->GetConnection(0, bReserved) : nullptr;
        if (pDatabase == nullptr)
            sysdb::SetUnavailableError(error);
        return pDatabase;
    }

private:
    DBManager::ProcessManagerUser m_User;
};

// A comma list of column ids, each read as atoi reads it.
std::vector<int64_t> ParseColumnIdList(const std::string& sList)
{
    std::vector<int64_t> ids;
    if (sList.empty())
        return ids;
    size_t nPos = 0;
    for (;;) {
        // atoi stops at the comma, so no piece is cut out first. An empty piece becomes 0: "3,,7"
        // gives 3, 0, 7, and a trailing comma adds a final 0. PickColumns drops such an id unless
        // the view has a column 0.
        ids.push_back(atoi(sList.c_str() + nPos));
        const size_t nComma = sList.find(',', nPos);
        if (nComma == std::string::npos)
            break;
        nPos = nComma + 1;
    }
    return ids;
}

// The view's columns matching the ids, in the ids' order.
std::vector<const CViewColumn*> PickColumns(const std::vector<CViewColumn>& columns, const std::vector<int64_t>& ids)
{
    // Ids the view does not have are skipped and repeated ids are picked again: 7, 99, 3 gives
    // columns 7 and 3. The pointers lead into the given vector, so it must outlive the result and
    // must not grow in the meantime.
    std::vector<const CViewColumn*> picked;
    for (int64_t nId : ids) {
        for (const CViewColumn& column : columns) {
            if (column.nId == nId) {
                picked.push_back(&column);
                break;
            }
        }
    }
    return picked;
}

// "ORDER BY" and a COALESCE term per sort column, ascending.  Every
// numeric type's default is 0: a '' default for a "long", "float" or "time"
// column is no number on this database and would fail every sort by it.
std::string BuildViewOrderBy(const std::vector<const CViewColumn*>& sort)
{
    // Without sort columns there is no clause at all, as a bare ORDER BY would not be valid SQL.
    if (sort.empty())
        return "";
    std::string sClause = "ORDER BY ";
    for (size_t n = 0; n < sort.size(); ++n) {
        const std::string& sType = sort[n]->sType;
        const bool bNumeric = strcasecmp(sType.c_str(), "double") == 0 || strcasecmp(sType.c_str(), "int") == 0 ||
                              strcasecmp(sType.c_str(), "datetime") == 0 || strcasecmp(sType.c_str(), "date") == 0 ||
                              strcasecmp(sType.c_str(), "long") == 0 || strcasecmp(sType.c_str(), "float") == 0 ||
                              strcasecmp(sType.c_str(), "time") == 0;
        if (n > 0)
            sClause += ", ";
        // Nulls sort as the default instead of wherever the database would place them. A date
        // column d followed by a text column t gives ORDER BY COALESCE( d, 0 ), COALESCE( t, '' ).
        sClause += "COALESCE( " + sort[n]->sDefine + ", " + (bNumeric ? "0" : "''") + " )";
    }
    return sClause;
}

std::string EscapeXmlText(const std::string& sText)
{
    // Works in one pass over the source, so the ampersand of an entity just written is not escaped
    // again. Other bytes are copied as they are, which leaves UTF-8 sequences whole.
    std::string sOut;
    sOut.reserve(sText.size());
    for (char c : sText) {
        switch (c) {
        case '"': sOut += "&quot;"; break;
        case '&': sOut += "&amp;"; break;
        case '\'': sOut += "&apos;"; break;
        case '<': sOut += "&lt;"; break;
        case '>': sOut += "&gt;"; break;
        default: sOut += c; break;
        }
    }
    return sOut;
}

std::string Printf(const char* pszFormat, double d)
{
    char sz[512];
    // snprintf returns the full length without the terminator, so a longer text can be written
    // again into a string of exactly that size plus one byte. With the "%f" used here the longest
    // double takes 317 characters (sign, 309 digits, point, 6 decimals), so the buffer is enough.
    const int n = snprintf(sz, sizeof(sz), pszFormat, d);
    if (n >= 0 && static_cast<size_t>(n) < sizeof(sz))
        return sz;
    std::string s(static_cast<size_t>(n) + 1, '\0');
    snprintf(s.data(), s.size(), pszFormat, d);
    s.resize(static_cast<size_t>(n));
    return s;
}

// Column nColumn of the current row by the column's type: an XML element
// or the bare value.
std::string FormatViewValue(ApiResultSet& rows, int nColumn, const CViewColumn& column, bool bXml)
{
    const std::string& sType = column.sType;
    std::string sValue;
    bool bEscape = false;
    // The numeric variables start at 0, so a value the getter leaves untouched is shown as 0.
    if (sType == "int") {
        int n = 0;
        rows.getInt(nColumn, n);
        sValue = std::to_string(n);
    } else if (sType == "long") {
        long n = 0;
        rows.getLong(nColumn, n);
        sValue = std::to_string(n);
    } else if (sType == "float") {
        float f = 0;
        rows.getFloat(nColumn, f);
        sValue = Printf("%f", f);
    } else if (sType == "double") {
        double d = 0;
        rows.getDouble(nColumn, d);
        sValue = Printf("%f", d);
    } else if (sType == "datetime" || sType == "date" || sType == "time") {
        long n = 0;
        rows.getLong(nColumn, n);
        // A zero date or datetime means no value and stays empty instead of showing the epoch. For
        // a time of day 0 is a valid value, so it is formatted.
        if (n != 0 || sType == "time")
            FormatLocalizedDate(sValue, n,
                                sType == "datetime" ? DATE_STYLE_DATETIME
                                                    : (sType == "date" ? DATE_STYLE_DATE_ONLY : DATE_STYLE_TIME_ONLY));
    } else {
        // Any type not named above is treated as text. Only this branch asks for escaping, since
        // its content can hold markup characters.
        rows.getString(nColumn, sValue);
        bEscape = true;
    }
    // The bare value leaves before the escaping, so the csv form carries the text exactly as read.
    if (!bXml)
        return sValue;
    return "<" + column.sName + ">" + (bEscape ? EscapeXmlText(sValue) : sValue) + "</" + column.sName + ">";
}

// The view's columns; false after a database error.
bool ReadColumns(ApiDatabase& database, int64_t nViewId, std::vector<CViewColumn>& columns, CApiError& error)
{
    ApiPreparedStatement query;
    query.m_sSQL = kColumnsQuery;
    query.SetLong(":ViewID", nViewId);
    std::unique_ptr<ApiResultSet> rows(query.ExecuteQuery(&database));
    if (!rows) {
        sysdb::SetDatabaseError(error, database);
        return false;
    }
    // The columns keep the order in which the database returns them, which is also the display
    // order when the request names no columns.
    while (rows->Next() == 0) {
        CViewColumn& column = columns.emplace_back();
        column.nId = sysdb::ColumnLong(*rows, 0);
        column.sName = sysdb::ColumnText(*rows, 1);
        column.sDefine = sysdb::ColumnText(*rows, 2);
        column.sType = sysdb::ColumnText(*rows, 3);
    }
    return true;
}

// The view's FROM part: 1 found, 0 no such view, -1 database error.
int ReadFrom(ApiDatabase& database, int64_t nViewId, std::string& sFrom, CApiError& error)
{
    ApiPreparedStatement query;
    query.m_sSQL = kFromQuery;
    query.SetLong(":ViewID", nViewId);
    std::unique_ptr<ApiResultSet> rows(query.ExecuteQuery(&database));
    if (!rows) {
        sysdb::SetDatabaseError(error, database);
        return -1;
    }
    // No row is not an error: the callers stop on 0 as they do on -1, but nothing has been set, so
    // an unknown view gives an empty answer without an error.
    if (rows->Next() != 0)
        return 0;
    sFrom = sysdb::ColumnText(*rows, 0);
    return 1;
}

// Where the top-level WHERE of a FROM part starts (outside quotes and
// parentheses, a whole word in any case), or npos.
size_t TopLevelWhere(const std::string& sFrom)
{
    // Underscores, digits and bytes from 0x80 up count as part of a word, so a name such as
    // where_id, or a UTF-8 name ending in these letters, is not taken for the keyword.
    const auto isWord = [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
               static_cast<unsigned char>(c) >= 0x80;
    };
    // Only a WHERE at depth 0 counts. In "a JOIN (SELECT x FROM t WHERE y = 1) b WHERE z = 2" the
    // first one sits at depth 1 and is passed over, and the position of the second is returned.
    int nDepth = 0;
    for (size_t n = 0; n < sFrom.size(); ++n) {
        const char c = sFrom[n];
        if (c == '\'' || c == '"') {
            // Jumps to the closing quote, so keywords and parentheses inside a literal are
            // ignored. A doubled quote, as in 'it''s', simply reads as two literals side by side.
            // An unclosed quote ends the search without a match.
            const size_t nEnd = sFrom.find(c, n + 1);
            if (nEnd == std::string::npos)
                return std::string::npos;
            n = nEnd;
        } else if (c == '(') {
            ++nDepth;
        } else if (c == ')') {
            --nDepth;
        } else if (nDepth == 0 && (n == 0 || !isWord(sFrom[n - 1])) && sFrom.size() - n >= 5 &&
                   strncasecmp(sFrom.c_str() + n, "WHERE", 5) == 0 &&
                   (n + 5 == sFrom.size() || !isWord(sFrom[n + 5]))) {
            return n;
        }
    }
    return std::string::npos;
}

// Appends the request's filter to the statement (its FROM part last), its
// values bound: " WHERE " and the condition, or, when the FROM part has
// fixed conditions of its own, both in parentheses joined by AND.  False
// with the refusal set when the filter is not accepted.
bool AddFilter(const std::string& sFilter, const std::vector<CViewColumn>& columns, ApiPreparedStatement& query,
               size_t nFromAt, CApiError& error)
{
    if (sFilter.empty())
        return true;
    // The filter is written with column names, while the statement needs their expressions, so the
    // parser gets both. All columns of the view may be filtered on, not only those displayed.
    std::vector<reportviewfilter::CFilterColumn> names;
    for (const CViewColumn& column : columns)
        names.push_back({column.sName, column.sDefine});
    reportviewfilter::CFilterCondition condition;
    size_t nAt = 0;
    if (!reportviewfilter::ParseFilter(sFilter, names, condition, nAt)) {
        // The error carries the position the parser reported, so the caller can point to the spot
        // in the filter.
        SetKeyError(error, sysdb::kDatabaseErrorType, "QVERR_REPORT_VIEW_FILTER_REFUSED", static_cast<int64_t>(nAt));
        return false;
    }
    // The search begins at the FROM part, because a column expression in the select list may hold
    // a WHERE of its own. The result is therefore relative to nFromAt.
    const size_t nWhere = TopLevelWhere(query.m_sSQL.substr(nFromAt));
    if (nWhere == std::string::npos) {
        query.m_sSQL += " WHERE " + condition.sSQL;
    } else {
        // The 5 is the length of WHERE. "t WHERE a = 1 OR b = 2" with condition c becomes "t WHERE
        // ( a = 1 OR b = 2) AND (c)". Without the parentheses AND would bind tighter than OR, and
        // rows with a = 1 would get past the filter.
        query.m_sSQL.insert(nFromAt + nWhere + 5, " (");
        query.m_sSQL += ") AND (" + condition.sSQL + ")";
    }
    // The condition refers to its values by name, so user text goes in as a bound value and not as
    // SQL.
    for (const reportviewfilter::CFilterValue& value : condition.values)
        query.SetString(value.sName.c_str(), value.sText);
    return true;
}

bool IsReservedView(int64_t nViewId)
{
    return nViewId == 6 || nViewId == 7;
}

void Rows(const ReportViewDataReq& wanted, ReportViewData_Response_Msg& answer)
{
    CApiError& error = answer.m_Error;
    CViewDatabase body;
    // The view's definition is read on a regular connection even for views 6 and 7; only the final
    // statement moves to the reserved one.
    ApiDatabase* pDatabase = body.Get(false, error);
    if (pDatabase == nullptr)
        return;
    std::vector<CViewColumn> columns;
    if (!ReadColumns(*pDatabase, wanted.m_nViewId, columns, error))
        return;
    std::vector<const CViewColumn*> display;
    // An empty list asks for all columns of the view, whereas a list without a known id leaves
    // display empty and is refused further down.
    if (wanted.m_sColumns.empty()) {
        for (const CViewColumn& column : columns)
            display.push_back(&column);
    } else {
        display = PickColumns(columns, ParseColumnIdList(wanted.m_sColumns));
    }
    const std::vector<const CViewColumn*> sort = PickColumns(columns, ParseColumnIdList(wanted.m_sSortColumns));

    ApiPreparedStatement query;
    query.m_sSQL = "SELECT ";
    // The displayed columns come first and in display order, so result column n belongs to
    // display[n] when the rows are formatted.
    for (size_t n = 0; n < display.size(); ++n) {
        if (n > 0)
            query.m_sSQL += ", ";
        query.m_sSQL += "(" + display[n]->sDefine + ") as " + display[n]->sName + " ";
    }
    // Sort columns that are not displayed are added behind the displayed ones, where the
    // formatting loop does not reach them. Showing 3 and 5 and sorting by 5 and 8 selects 3, 5, 8
    // and outputs 3 and 5.
    for (const CViewColumn* pSort : sort) {
        bool bShown = false;
        for (const CViewColumn* pShown : display)
            bShown = bShown || pShown->nId == pSort->nId;
        if (!bShown)
            query.m_sSQL += ", (" + pSort->sDefine + ") as " + pSort->sName + " ";
    }
    std::string sFrom;
    // Read before the check for empty columns, so an unknown view ends quietly here instead of
    // with the no-columns error.
    const int nFound = ReadFrom(*pDatabase, wanted.m_nViewId, sFrom, error);
    if (nFound <= 0)
        return;
    // No column to show (none asked for belongs to the view, or the view
    // has none): this database would run "SELECT  FROM ..." and send empty
    // rows; refused as a statement error instead.
    if (display.empty()) {
        SetKeyError(error, sysdb::kDatabaseErrorType, "QVERR_REPORT_VIEW_NO_COLUMNS");
        return;
    }
    query.m_sSQL += " FROM ";
    // Marks where the FROM part starts. AddFilter needs it, and also needs that nothing follows
    // that part yet, so the filter comes before the ORDER BY and the limit.
    const size_t nFromAt = query.m_sSQL.size();
    query.m_sSQL += sFrom;
    if (!AddFilter(wanted.m_sFilter, columns, query, nFromAt, error))
        return;
    query.m_sSQL += " " + BuildViewOrderBy(sort);
    const int64_t nLimit = wanted.m_nMaxRows;
    // A limit of 0 or less means all rows. The limit is applied to the finished statement, after
    // the ORDER BY, so that it keeps the first rows in sort order.
    if (nLimit > 0)
        pDatabase->ConstructLimitStatement(query.m_sSQL, static_cast<unsigned>(nLimit));
    // Both values are bound for every view, whatever its definition contains.
    query.SetString(":BrandingFile", wanted.m_sBrandingFile);
    query.SetString(":ComputerName", wanted.m_sComputerName);

    ApiDatabase* pRun = pDatabase;
    // Declared outside the if so that it lives until the rows have been read. Inside the block it
    // would be destroyed while pRun still points to its connection.
    CViewDatabase reserved;
    if (IsReservedView(wanted.m_nViewId)) {
        pRun = reserved.Get(true, error);
        if (pRun == nullptr)
            return;
    }
    std::unique_ptr<ApiResultSet> rows(query.ExecuteQueryWithSeparateValues(pRun));
    if (!rows) {
        sysdb::SetDatabaseError(error, *pRun);
        return;
    }
    // Only the exact text "csv" selects the tab-separated form; anything else, including an empty
    // format, gives XML.
    const bool bXml = strcmp(wanted.m_szFormat, "csv") != 0;
    // Each piece handed over becomes one answer item, in order, and m_nRowEnd tells the reader
    // which item completes a row.
    reportviewchunks::CRowChunks chunks([&answer](std::string&& sText, bool bRowEnd) {
        ReportViewDataList& item = answer.m_Items.emplace_back();
        item.m_sText = std::move(sText);
        item.m_nRowEnd = bRowEnd ? 1 : 0;
    });
    int64_t nRows = 0;
    while (rows->Next() == 0) {
        // The heading line is written together with the first row, so a csv result without rows is
        // entirely empty. It is a row of its own but does not count towards nRows.
        if (!bXml && nRows == 0 && answer.m_Items.empty()) {
            for (size_t n = 0; n < display.size(); ++n)
                chunks.Append(n + 1 < display.size() ? display[n]->sName + " \t" : display[n]->sName);
            chunks.EndRow();
        }
        if (bXml)
            chunks.Append("<Item>");
        for (size_t n = 0; n < display.size(); ++n) {
            std::string sValue = FormatViewValue(*rows, static_cast<int>(n), *display[n], bXml);
            // The separator, a space and a tab, stands only between values, matching the heading
            // line.
            if (!bXml && n + 1 < display.size())
                sValue += " \t";
            chunks.Append(sValue);
        }
        if (bXml)
            chunks.Append("</Item>");
        chunks.EndRow();
        ++nRows;
        // Stops at the limit even if the statement returns more rows than asked for.
        if (nLimit > 0 && nRows >= nLimit)
            break;
    }
}

void Count(const ReportViewDataReq& wanted, ReportViewData_Response_Msg& answer)
{
    // Counts what Rows would select without a limit: the same FROM part and filter, while the
    // requested columns, sort order and maximum have no influence.
    CApiError& error = answer.m_Error;
    CViewDatabase body;
    ApiDatabase* pDatabase = body.Get(false, error);
    if (pDatabase == nullptr)
        return;
    std::string sFrom;
    if (ReadFrom(*pDatabase, wanted.m_nViewId, sFrom, error) <= 0)
        return;
    ApiPreparedStatement query;
    query.m_sSQL = "SELECT count(*)  FROM ";
    const size_t nFromAt = query.m_sSQL.size();
    query.m_sSQL += sFrom;
    // Only the filter needs the column definitions, so an unfiltered count saves that statement.
    if (!wanted.m_sFilter.empty()) {
        std::vector<CViewColumn> columns;
        if (!ReadColumns(*pDatabase, wanted.m_nViewId, columns, error))
            return;
        if (!AddFilter(wanted.m_sFilter, columns, query, nFromAt, error))
            return;
    }
    ApiDatabase* pRun = pDatabase;
    // Kept at function level for the same reason as in Rows: the count is read from its connection
    // after the if block.
    CViewDatabase reserved;
    if (IsReservedView(wanted.m_nViewId)) {
        pRun = reserved.Get(true, error);
        if (pRun == nullptr)
            return;
    }
    std::unique_ptr<ApiResultSet> rows(query.ExecuteQueryWithSeparateValues(pRun));
    if (!rows) {
        sysdb::SetDatabaseError(error, *pRun);
        return;
    }
    // If no row comes back, the header's count keeps its initial value.
    if (rows->Next() == 0)
        answer.m_Header.m_nRowCount = sysdb::ColumnLong(*rows, 0);
}

} // namespace
} // namespace reportview

int OperOnReportView(CApiServer* /*pListener*/, Api_Server_Manager* /*pDispatcher*/,
                     Abstract_Api_Structure* /*pRequest*/, Abstract_Api_Structure* pResponse, int nOperation)
{
    auto* pAnswer = dynamic_cast<ReportView_Response_Msg*>(pResponse);
    // The cast also yields null for a null response, so the error can only be set after the
    // separate test.
    if (pAnswer == nullptr || nOperation != reportview::kListOperation) {
        if (pResponse != nullptr)
            operframe::SetInvalidOperation(pResponse->m_Error);
        return 0;
    }
    reportview::CViewDatabase body;
    ApiDatabase* pDatabase = body.Get(false, pAnswer->m_Error);
    if (pDatabase == nullptr)
        return 0;
    ApiPreparedStatement query;
    query.m_sSQL = reportview::kViewsQuery;
    std::unique_ptr<ApiResultSet> rows(query.ExecuteQuery(pDatabase));
    if (!rows) {
        sysdb::SetDatabaseError(pAnswer->m_Error, *pDatabase);
        return 0;
    }
    // Without an ORDER BY the views come in whatever order the database gives, so callers should
    // not rely on it.
    while (rows->Next() == 0) {
        ReportViewList& item = pAnswer->m_Items.emplace_back();
        item.m_nViewId = sysdb::ColumnLong(*rows, 0);
        item.m_sName = sysdb::ColumnText(*rows, 1);
    }
    return 0;
}

int OperOnReportViewColumn(CApiServer* /*pListener*/, Api_Server_Manager* /*pDispatcher*/,
                           Abstract_Api_Structure* pRequest, Abstract_Api_Structure* pResponse, int nOperation)
{
    auto* pWanted = dynamic_cast<ReportViewColumn_Request_Msg*>(pRequest);
    auto* pAnswer = dynamic_cast<ReportViewColumn_Response_Msg*>(pResponse);
    if (pWanted == nullptr || pAnswer == nullptr || nOperation != reportview::kListOperation) {
        if (pResponse != nullptr)
            operframe::SetInvalidOperation(pResponse->m_Error);
        return 0;
    }
    reportview::CViewDatabase body;
    ApiDatabase* pDatabase = body.Get(false, pAnswer->m_Error);
    if (pDatabase == nullptr)
        return 0;
    ApiPreparedStatement query;
    query.m_sSQL = reportview::kColumnListQuery;
    query.SetLong(":ViewID", pWanted->m_Header.m_nViewId);
    std::unique_ptr<ApiResultSet> rows(query.ExecuteQuery(pDatabase));
    if (!rows) {
        sysdb::SetDatabaseError(pAnswer->m_Error, *pDatabase);
        return 0;
    }
    while (rows->Next() == 0) {
        ReportViewColumnList& item = pAnswer->m_Items.emplace_back();
        // The statement selects the column id before the view id, hence positions 1 and 0 here.
        item.m_nViewId = sysdb::ColumnLong(*rows, 1);
        item.m_nColumnId = sysdb::ColumnLong(*rows, 0);
        item.m_sName = sysdb::ColumnText(*rows, 2);
        item.m_sTableName = sysdb::ColumnText(*rows, 3);
        item.m_sDefine = sysdb::ColumnText(*rows, 4);
        // The type goes directly into a fixed char array, so its size is passed as the limit.
        rows->getString(5, item.m_szType, static_cast<int>(sizeof(item.m_szType)));
        item.m_nSortable = static_cast<int32_t>(sysdb::ColumnLong(*rows, 6));
        item.m_nFilter = sysdb::ColumnLong(*rows, 7);
        item.m_sDescription = sysdb::ColumnText(*rows, 8);
    }
    return 0;
}

int OperOnReportViewData(CApiServer* /*pListener*/, Api_Server_Manager* /*pDispatcher*/,
                         Abstract_Api_Structure* pRequest, Abstract_Api_Structure* pResponse, int nOperation)
{
    auto* pWanted = dynamic_cast<ReportViewData_Request_Msg*>(pRequest);
    auto* pAnswer = dynamic_cast<ReportViewData_Response_Msg*>(pResponse);
    // An unknown operation is refused here, so the branch below can treat everything other than
    // the rows operation as a count.
    if (pWanted == nullptr || pAnswer == nullptr ||
        (nOperation != reportview::kRowsOperation && nOperation != reportview::kCountOperation)) {
        if (pResponse != nullptr)
            operframe::SetInvalidOperation(pResponse->m_Error);
        return 0;
    }
    // Neither function returns a status: failures are left in the answer's error, and the body
    // returns 0 either way.
    if (nOperation == reportview::kRowsOperation)
        reportview::Rows(pWanted->m_Header, *pAnswer);
    else
        reportview::Count(pWanted->m_Header, *pAnswer);
    return 0;
}
