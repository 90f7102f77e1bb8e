// The operator's restore-reason report (RestoreReason) at 1,000, 10,000 and
// 100,000 rows against psql running the same statements on the same
// server, in the same run:
//
// - operation 1 for one client holding 1,000 of the rows (the report has no
//   paging: a listing answers every matching row; one client's 1,000 is
//   the page an operator reads), ordered by client number;
// - operation 3, the count of every row.
//
// Ours: the request body called as a direct caller calls it (no listener,
// no dispatcher) on the pooled connection of a server database of the
// bench's own (common/serverdatabase.h; the server: the one the PG*
// environment names, else a throw-away cluster): the statement, its three
// attribute look-ups per row and the reading of the rows into items.
// psql: the statement the body builds with its bound values written into
// the text, rows to /dev/null, timed by psql's \timing.  Each figure is the
// best of five.  ratio = our time / psql's; growth = our time per table
// row / that at the first size (a listing of a fixed 1,000 rows that finds
// them by the client stays about as fast, so its growth falls tenfold a
// step).  The tables are filled in one INSERT ... SELECT each; the run
// checks the number of items and the count.
//
// Usage: bench_restorereasons [--quick] [--rows N]
//   --quick  1,000 and 10,000 rows;  --rows N  one size
#include <algorithm>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "benchclock.h"
#include "benchcommon.h"
#include "benchratio.h"
#include "benchserverdb.h"
#include "common/serverdatabase.h"
#include "ombrixapi/apidatabase.h"
#include "ombrixapi/records/restorereasonrecords.h"
#include "qvsystem/operator/filerestore/operrestorereason.h"

namespace {

using Clock = BenchClock;

constexpr int kRuns = 5;
constexpr int64_t kPage = 1000;
// The listed client holds the first kPage rows; the others are spread over
// 99 more clients.
constexpr int64_t kListedClient = 1;
constexpr int64_t kClients = 100;

struct SView {
    const char* pszName;
    int nOperation;
    std::function<RestoreReasonReq()> filter;
};

struct SFigure {
    std::string sName;
    int64_t nRows = 0;
    double dOurs = 0;
    double dPsql = 0;
};

RestoreReasonReq ClientFilter()
{
    RestoreReasonReq filter;
    filter.m_nClientID = kListedClient;
    filter.m_nSortOrder = kRestoreReasonByClient;
    return filter;
}

// Two customers, kClients clients with three attributes each; row g of
// restore_reason belongs to the listed client for g <= kPage, else to one
// of the others.
bool Fill(CServerDatabase& db, int64_t nRows)
{
    const std::string sRows = std::to_string(nRows);
    const std::string sClients = std::to_string(kClients);
    return db.Exec("TRUNCATE restore_reason") && db.Exec("TRUNCATE qvclientinfo") && db.Exec("TRUNCATE qvbox") &&
           db.Exec("TRUNCATE customer") &&
           db.Exec("INSERT INTO customer (account_id, account_num, company_name) VALUES (1, 'AC1', 'One'), "
                   "(2, 'AC2', 'Two')") &&
           db.Exec("INSERT INTO qvbox (box_id, account_num, qvbox_snum) SELECT b, 'AC' || (1 + b % 2), "
                   "'QV' || lpad(b::text, 6, '0') FROM generate_series(1, " + sClients + ") b") &&
           db.Exec("INSERT INTO qvclientinfo (box_id, attr_id, attrvalue) SELECT b, a, (b % 7 + a)::text FROM "
                   "generate_series(1, " + sClients + ") b, generate_series(14, 16) a") &&
           db.Exec("INSERT INTO restore_reason (box_id, req_id, act_id, type, req_name, share, restore_type, "
                   "license_type, reason, pnum_tot, pnum_res, psize_tot, psize_res, tstart, tfinish, status) "
                   "SELECT CASE WHEN g <= " + std::to_string(kPage) + " THEN 1 ELSE 2 + g % " +
                   std::to_string(kClients - 1) + " END, g % 5, g, 3, '\\\\C:\\set' || (g % 5), 'C:', 2, 1, "
                   "g % 9, 10, 1, 1000.0 * g, 500.0, 1000000 + g, 1000010 + g, 2 FROM generate_series(1, " +
                   sRows + ") g") &&
           db.Exec("VACUUM ANALYZE restore_reason") && db.Exec("VACUUM ANALYZE qvclientinfo") &&
           db.Exec("VACUUM ANALYZE qvbox");
}

double Ours(const SView& view, int64_t nRows)
{
    RestoreReason_Request_Msg request;
    request.m_Header = view.filter();
    RestoreReason_Response_Msg response;
    const Clock::time_point t = Clock::now();
    OperOnRestoreReason(nullptr, nullptr, &request, &response, view.nOperation);
    const double dSeconds = SecondsSince(t);
    if (response.m_Error.m_nNumber != 0) {
        std::fprintf(stderr, "%s: %s\n", view.pszName, response.m_Error.m_sText.c_str());
        return -1;
    }
    const bool bRight = view.nOperation == kRestoreReasonOpCount
                            ? response.m_Header.m_nCount == nRows
                            : static_cast<int64_t>(response.m_Items.size()) == std::min(kPage, nRows);
    if (!bRight) {
        std::fprintf(stderr, "%s: %zu items, count %lld\n", view.pszName, response.m_Items.size(),
                     static_cast<long long>(response.m_Header.m_nCount));
        return -1;
    }
    return dSeconds;
}

// The statement with its values in the text (longest names first, so that
// no name replaces the start of another); empty for a value of another
// kind than an integer or a plain text.
std::string Statement(const SView& view)
{
    ApiPreparedStatement statement;
    BuildRestoreReasonQuery(view.filter(), view.nOperation == kRestoreReasonOpList, statement);
    std::vector<std::pair<std::string, std::string>> values;
    for (const auto& [sName, pParameter] : statement.m_Parameters) {
        if (pParameter->m_nType == ApiParameter::TYPE_LONG)
            values.emplace_back(sName, std::to_string(pParameter->m_nLongValue));
        else
            return "";
    }
    std::sort(values.begin(), values.end(),
              [](const auto& a, const auto& b) { return a.first.size() > b.first.size(); });
    std::string sSQL = statement.m_sSQL;
    for (const auto& [sName, sValue] : values)
        for (size_t n = sSQL.find(sName); n != std::string::npos; n = sSQL.find(sName, n + sValue.size()))
            sSQL.replace(n, sName.size(), sValue);
    return sSQL;
}

const std::vector<SView>& Views()
{
    static const std::vector<SView> s_Views = {
        {"RestoreReason list, one client", kRestoreReasonOpList, ClientFilter},
        {"RestoreReason count, all", kRestoreReasonOpCount, [] { return RestoreReasonReq(); }},
    };
    return s_Views;
}

bool RunSize(CServerDatabase& db, const std::string& sDir, int64_t nRows, std::vector<SFigure>& figures)
{
    if (!Fill(db, nRows))
        return false;
    for (const SView& view : Views()) {
        const std::string sSQL = Statement(view);
        if (sSQL.empty()) {
            std::fprintf(stderr, "%s: no statement\n", view.pszName);
            return false;
        }
        SFigure f;
        f.sName = view.pszName;
        f.nRows = nRows;
        f.dOurs = f.dPsql = 1e30;
        for (int n = 0; n < kRuns; ++n) {
            const double dOurs = Ours(view, nRows);
            const double dPsql = benchserverdb::PsqlSeconds(db, sDir, "view.sql", sSQL);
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
        std::fprintf(stderr, "usage: bench_restorereasons [--quick] [--rows N]\n");
        return 2;
    }
    if (!InstallBenchResources())
        return 1;
    std::vector<SFigure> figures;
    const int nResult = benchserverdb::RunSizes(
        "qvbench_restorereasons", sizes, [&](CServerDatabase& db, const std::string& sDir, int64_t nRows) {
            return RunSize(db, sDir, nRows, figures);
        });
    if (figures.empty())
        return 1;
    std::printf("restore reasons (ratio = ours / psql's time of the same statement; growth = time per table row / "
                "that at the first size; best of %d):\n",
                kRuns);
    std::printf("%-32s %9s %10s %10s %7s %7s\n", "view", "rows", "ours s", "psql s", "ratio", "growth");
    for (const SView& view : Views()) {
        const SFigure* pFirst = nullptr;
        for (const SFigure& f : figures) {
            if (f.sName != view.pszName)
                continue;
            if (pFirst == nullptr)
                pFirst = &f;
            const double dGrowth = PerItemGrowth(static_cast<double>(pFirst->nRows), pFirst->dOurs,
                                                 static_cast<double>(f.nRows), f.dOurs);
            std::printf("%-32s %9lld %10.5f %10.5f %7.2f %7.2f\n", view.pszName, static_cast<long long>(f.nRows),
                        f.dOurs, f.dPsql, f.dOurs / f.dPsql, dGrowth);
            PrintRatioLine(std::string(view.pszName) + ", " + std::to_string(f.nRows) + " rows",
                           "psql, same statement", f.dOurs / f.dPsql, dGrowth);
        }
    }
    return nResult;
}
