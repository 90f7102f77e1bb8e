// A report view's rows (OperOnReportViewData, operation 0, every column,
// sorted by the first) at 1,000, 10,000 and 100,000 rows, as XML items and
// as tab-separated lines, against psql --csv running the same SELECT on
// the same server, in the same run.
//
// The view has four columns over one table: a number (long), a name
// (string, with an ampersand to escape in XML), a size (long) and a time
// (datetime, formatted by FormatLocalizedDate).  Ours: the body called
// directly on the pooled connection of a server database of the bench's own
// (common/serverdatabase.h; the server: the one the PG* environment names,
// else a throw-away cluster), its items counted.  psql: the statement the
// body builds, with --csv, its rows to /dev/null, timed by psql's \timing
// (its start and connect not counted).  Best of three.  ratio = our time /
// psql's (larger is slower); growth = our time per row / that at the first
// size (1.00: linear).
//
// Usage: bench_reportviewdata [--quick] [--rows N]
//   --quick  1,000 and 10,000 rows;  --rows N  one size
#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "benchclock.h"
#include "benchcommon.h"
#include "benchratio.h"
#include "benchserverdb.h"
#include "common/serverdatabase.h"
#include "ombrixapi/operator/reportviewmessages.h"
#include "qvsystem/operator/reports/operreportview.h"

namespace {

using Clock = BenchClock;

constexpr int kRuns = 3;

const char kViewRows[] =
    "CREATE TABLE IF NOT EXISTS rvb_rows (id bigint, name text, size bigint, t bigint);"
    "INSERT INTO report_views_tables VALUES ('r', 'rvb_rows');"
    "INSERT INTO report_views VALUES (1, 'Bench', 'rvb_rows r');"
    "INSERT INTO report_views_columns VALUES"
    " (1, 1, 'Id', 'r', 'r.id', 'long', 1, 0, ''),"
    " (2, 1, 'Name', 'r', 'r.name', 'string', 1, 0, ''),"
    " (3, 1, 'Size', 'r', 'r.size', 'long', 1, 0, ''),"
    " (4, 1, 'Stamp', 'r', 'r.t', 'datetime', 1, 0, '')";

// The statement the body builds for every column sorted by the first.
const char kSelect[] = "SELECT (r.id) as Id , (r.name) as Name , (r.size) as Size , (r.t) as Stamp  FROM rvb_rows r "
                       "ORDER BY COALESCE( r.id, 0 )";

struct SFigures {
    int64_t nRows = 0;
    double dXml = 0;
    double dTab = 0;
    double dPsql = 0;
};

bool Fill(CServerDatabase& db, int64_t nRows)
{
    static bool bViewMade = false;
    if (!bViewMade && !db.Exec(kViewRows))
        return false;
    bViewMade = true;
    return db.Exec("TRUNCATE rvb_rows") &&
           db.Exec("INSERT INTO rvb_rows SELECT g, 'client ' || g || ' & sons', g * 4096, 1767225600 + g * 60 "
                   "FROM generate_series(1, " + std::to_string(nRows) + ") g") &&
           db.Exec("VACUUM ANALYZE rvb_rows");
}

// One request; < 0 when it fails or gives another number of items.
double Ours(const char* pszFormat, int64_t nRows)
{
    ReportViewData_Request_Msg request;
    request.m_Header.m_nViewId = 1;
    std::snprintf(request.m_Header.m_szFormat, sizeof(request.m_Header.m_szFormat), "%s", pszFormat);
    request.m_Header.m_sSortColumns = "1";
    ReportViewData_Response_Msg response;
    const Clock::time_point t = Clock::now();
    OperOnReportViewData(nullptr, nullptr, &request, &response, 0);
    const double dSeconds = SecondsSince(t);
    const size_t nExpected = static_cast<size_t>(nRows) + (std::string(pszFormat) == "csv" ? 1 : 0);
    if (response.m_Error.m_nNumber != 0 || response.m_Items.size() != nExpected) {
        std::fprintf(stderr, "%s rows: %zu items, %s\n", pszFormat, response.m_Items.size(),
                     response.m_Error.m_sText.c_str());
        return -1;
    }
    return dSeconds;
}

bool RunSize(CServerDatabase& db, const std::string& sDir, int64_t nRows, SFigures& f)
{
    f.nRows = nRows;
    if (!Fill(db, nRows))
        return false;
    f.dXml = f.dTab = f.dPsql = 1e30;
    for (int n = 0; n < kRuns; ++n) {
        const double dXml = Ours("xml", nRows);
        const double dTab = Ours("csv", nRows);
        const double dPsql = benchserverdb::PsqlSeconds(db, sDir, "view.sql", kSelect, {"--csv"});
        if (dXml < 0 || dTab < 0 || dPsql < 0)
            return false;
        f.dXml = std::min(f.dXml, dXml);
        f.dTab = std::min(f.dTab, dTab);
        f.dPsql = std::min(f.dPsql, dPsql);
    }
    return true;
}

}  // namespace

int main(int argc, char** argv)
{
    std::vector<int64_t> sizes = {1000, 10000, 100000};
    for (int n = 1; n < argc; ++n) {
        if (TakeSizeOption(argc, argv, n, "--rows", sizes))
            continue;
        std::fprintf(stderr, "usage: bench_reportviewdata [--quick] [--rows N]\n");
        return 2;
    }
    if (!InstallBenchResources())
        return 1;
    std::vector<SFigures> figures;
    const int nResult = benchserverdb::CollectSizes("qvbench_reportviewdata", sizes, RunSize, figures);
    benchserverdb::PrintAgainstPsql<SFigures>(
        "a report view's rows", "rows", figures,
        {{"ReportViewData XML", "psql --csv of the same SELECT", &SFigures::dXml, &SFigures::dPsql},
         {"ReportViewData tab", "psql --csv of the same SELECT", &SFigures::dTab, &SFigures::dPsql}},
        kRuns);
    return figures.empty() ? 1 : nResult;
}
