// The file deletion log (DeleteLogs) at 1,000, 10,000 and 100,000 rows
// against psql running the same statements on the same server, in the same
// run:
//
// - operation 0, the first page of 1,000 rows (no last row id);
// - operation 0, the page of 1,000 after the row in the middle of the
//   listing's order (a further page: read by the last row's
//   (delete_time, idx_id));
// - operation 1, the distinct combinations of every row.
//
// The rows' deletion times run against their ids (time = a permutation of
// the ids, several rows a second), so that a page boundary needs the pair.
// Ours: the request body called as a direct caller calls it (no listener,
// no dispatcher) on the pooled connection of a server database of the
// bench's own (common/serverdatabase.h; the server: the one the PG*
// environment names, else a throw-away cluster), statement and reading of
// the rows into the answer's items.  psql: the statement the body builds,
// its integer values written into the text, rows to /dev/null, timed by
// psql's \timing.  Each figure is the best of five.  ratio = our time /
// psql's (larger is slower); growth = our time per table row / that at the
// first size (a page that walks the index stays about as fast at every
// size, so its growth falls tenfold a step).  The run checks the number of
// items, the first item of each page and the summary's count.
//
// Usage: bench_deletelogs [--quick] [--rows N]
//   --quick  1,000 and 10,000 rows;  --rows N  one size
#include <algorithm>
#include <cstdio>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "benchclock.h"
#include "benchcommon.h"
#include "benchratio.h"
#include "benchserverdb.h"
#include "common/serverdatabase.h"
#include "ombrixapi/apidatabase.h"
#include "ombrixapi/operator/filedeletionlogmessages.h"
#include "ombrixapi/sysdbaccess.h"
#include "qvsystem/operator/logs/operdeletelogs.h"

namespace {

using Clock = BenchClock;

constexpr int kRuns = 5;
constexpr int64_t kPage = 1000;
// Distinct (client, set, delete type, user, set type) of the fill.
constexpr int64_t kCombinations = 7 * 3;

struct SFigure {
    std::string sName;
    int64_t nRows = 0;
    double dOurs = 0;
    double dPsql = 0;
};

// Row g (1..n) deleted at 1,000,000 + ((g * 7919) mod n) / 4: ids run
// against the times, four rows share a second.
bool Fill(CServerDatabase& db, int64_t nRows)
{
    const std::string sRows = std::to_string(nRows);
    return db.Exec("TRUNCATE file_delete_logs") &&
           db.Exec("INSERT INTO file_delete_logs (idx_id, delete_time, delete_type, bset_type, qvbox_snum, bset_name, "
                   "dir_name, file_name, user_name, backup_time, modify_time, file_size) "
                   "SELECT g, 1000000 + ((g * 7919) % " + sRows + ") / 4, 1 + g % 3, 0, 'BOX' || (g % 7), "
                   "'set ' || (g % 7), '/data/dir' || (g % 100), 'file' || g, 'user' || (g % 7), 900000 + g, "
                   "800000 + g, g * 10 FROM generate_series(1, " + sRows + ") g") &&
           db.Exec("VACUUM ANALYZE file_delete_logs");
}

DeleteLogsReq Filter(int64_t nLastId)
{
    DeleteLogsReq filter;
    filter.m_lBsetType = -1;
    filter.m_lMaxRows = kPage;
    filter.m_lIdxID = nLastId;
    return filter;
}

// The id of the row at the middle of the listing's order.
int64_t MiddleId(CServerDatabase& db, int64_t nRows)
{
    CApiError error;
    ApiDatabase* pDatabase = sysdb::Connection(error);
    if (pDatabase == nullptr)
        return 0;
    ApiPreparedStatement query;
    query.m_sSQL = "SELECT idx_id FROM file_delete_logs ORDER BY delete_time, idx_id OFFSET " +
                   std::to_string(nRows / 2) + " LIMIT 1";
    std::unique_ptr<ApiResultSet> rows(query.ExecuteQuery(pDatabase));
    (void)db;
    return rows && rows->Next() == 0 ? sysdb::ColumnLong(*rows, 0) : 0;
}

// One call; its seconds, < 0 on a failure or a wrong answer.
double Ours(bool bSummary, int64_t nLastId, size_t nExpected)
{
    DeleteLogs_Request_Msg request;
    request.m_Header = Filter(nLastId);
    DeleteLogs_Response_Msg response;
    const Clock::time_point t = Clock::now();
    OperOnDeleteLogs(nullptr, nullptr, &request, &response, bSummary ? 1 : 0);
    const double dSeconds = SecondsSince(t);
    if (response.m_Error.m_nNumber != 0) {
        std::fprintf(stderr, "DeleteLogs: %s\n", response.m_Error.m_sText.c_str());
        return -1;
    }
    if (response.m_Items.size() != nExpected) {
        std::fprintf(stderr, "DeleteLogs: %zu items, %zu expected\n", response.m_Items.size(), nExpected);
        return -1;
    }
    if (!bSummary && nLastId > 0 && response.m_Items.front().m_lIdxID == nLastId) {
        std::fprintf(stderr, "DeleteLogs: the page repeats its last row\n");
        return -1;
    }
    return dSeconds;
}

// The statement the body builds with its integer values in the text
// (longest names first); empty when a value is not an integer.
std::string Statement(bool bSummary, int64_t nLastId)
{
    CApiError error;
    ApiDatabase* pDatabase = sysdb::Connection(error);
    if (pDatabase == nullptr)
        return "";
    ApiPreparedStatement statement;
    BuildDeleteLogsQuery(Filter(nLastId), bSummary, *pDatabase, statement);
    std::vector<std::pair<std::string, long>> values;
    for (const auto& [sName, pParameter] : statement.m_Parameters) {
        if (pParameter->m_nType != ApiParameter::TYPE_LONG)
            return "";
        values.emplace_back(sName, pParameter->m_nLongValue);
    }
    std::sort(values.begin(), values.end(),
              [](const auto& a, const auto& b) { return a.first.size() > b.first.size(); });
    std::string sSQL = statement.m_sSQL;
    for (const auto& [sName, nValue] : values) {
        const std::string sValue = std::to_string(nValue);
        for (size_t n = sSQL.find(sName); n != std::string::npos; n = sSQL.find(sName, n + sValue.size()))
            sSQL.replace(n, sName.size(), sValue);
    }
    return sSQL;
}

struct SCase {
    const char* pszName;
    bool bSummary;
    bool bMiddle;
};
const SCase kCases[] = {
    {"DeleteLogs first page of 1000", false, false},
    {"DeleteLogs page after the middle", false, true},
    {"DeleteLogs summary", true, false},
};

bool RunSize(CServerDatabase& db, const std::string& sDir, int64_t nRows, std::vector<SFigure>& figures)
{
    if (!Fill(db, nRows))
        return false;
    const int64_t nMiddle = MiddleId(db, nRows);
    if (nMiddle == 0)
        return false;
    for (const SCase& c : kCases) {
        const int64_t nLastId = c.bMiddle ? nMiddle : 0;
        const int64_t nLeft = c.bMiddle ? nRows - nRows / 2 - 1 : nRows;
        const size_t nExpected = static_cast<size_t>(c.bSummary ? kCombinations : std::min(kPage, nLeft));
        const std::string sSQL = Statement(c.bSummary, nLastId);
        if (sSQL.empty()) {
            std::fprintf(stderr, "%s: no statement\n", c.pszName);
            return false;
        }
        SFigure f;
        f.sName = c.pszName;
        f.nRows = nRows;
        f.dOurs = f.dPsql = 1e30;
        for (int n = 0; n < kRuns; ++n) {
            const double dOurs = Ours(c.bSummary, nLastId, nExpected);
            const double dPsql = benchserverdb::PsqlSeconds(db, sDir, "deletelogs.sql", sSQL);
            if (dOurs < 0 || dPsql < 0)
                return false;
            f.dOurs = std::min(f.dOurs, dOurs);
            f.dPsql = std::min(f.dPsql, dPsql);
        }
        figures.push_back(f);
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
        std::fprintf(stderr, "usage: bench_deletelogs [--quick] [--rows N]\n");
        return 2;
    }
    if (!InstallBenchResources())
        return 1;
    std::vector<SFigure> figures;
    const int nResult = benchserverdb::RunSizes(
        "qvbench_deletelogs", sizes, [&](CServerDatabase& db, const std::string& sDir, int64_t nRows) {
            return RunSize(db, sDir, nRows, figures);
        });
    if (figures.empty())
        return 1;
    std::printf("deletion log (ratio = ours / psql's time of the same statement; growth = time per table row / "
                "that at the first size; best of %d):\n",
                kRuns);
    std::printf("%-34s %9s %10s %10s %7s %7s\n", "request", "rows", "ours s", "psql s", "ratio", "growth");
    for (const SCase& c : kCases) {
        const SFigure* pFirst = nullptr;
        for (const SFigure& f : figures) {
            if (f.sName != c.pszName)
                continue;
            if (pFirst == nullptr)
                pFirst = &f;
            const double dGrowth = PerItemGrowth(static_cast<double>(pFirst->nRows), pFirst->dOurs,
                                                 static_cast<double>(f.nRows), f.dOurs);
            std::printf("%-34s %9lld %10.5f %10.5f %7.2f %7.2f\n", c.pszName, static_cast<long long>(f.nRows),
                        f.dOurs, f.dPsql, f.dOurs / f.dPsql, dGrowth);
            PrintRatioLine(std::string(c.pszName) + ", " + std::to_string(f.nRows) + " rows",
                           "psql, same statement", f.dOurs / f.dPsql, dGrowth);
        }
    }
    return nResult;
}
