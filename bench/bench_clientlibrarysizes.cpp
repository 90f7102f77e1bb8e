// A client's library size shared out among its sets
// (CalculateClientLibrarySizes) at 1,000 to 100,000 lib_files rows of the
// client against psql running the aggregate of the same shares on the same
// server, in the same run.
//
// The client has 20 backup sets; its lib_files rows name half as many
// public files as there are rows, each file used by one to three sets
// (rows of other clients use the same files).  Ours: the call on the
// pooled connection of a server database of the bench's own
// (common/serverdatabase.h; the server: the one the PG* environment names,
// else a throw-away cluster): the read of the sets, the one aggregate of
// the shares and the 20 UPDATEs of qvset_size.  psql: the aggregate alone,
// its rows to /dev/null, timed by psql's \timing (its start and connect not
// counted).  Each figure is the best of three.  ratio = our time / psql's
// (larger is slower); growth = our time per row / that at the first size
// (1.00: linear).  The run checks that the shares add up to the client's
// public files' sizes.
//
// Usage: bench_clientlibrarysizes [--quick] [--rows N]
//   --quick  1,000 and 10,000 rows;  --rows N  one size
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "benchclock.h"
#include "benchcommon.h"
#include "benchratio.h"
#include "benchserverdb.h"
#include "common/runprogram.h"
#include "common/serverdatabase.h"
#include "ombrixapi/apierror.h"
#include "qvsystem/operator/clients/clientlibrarysizes.h"

namespace {

using Clock = BenchClock;

constexpr int kRuns = 3;
constexpr int kSets = 20;
constexpr int64_t kClient = 1;

// The shares per set as one aggregate: each file's size times the set's
// uses over the client's uses.
const char kAggregateSQL[] =
    "SELECT l.req_id, SUM(p.qv_size * l.uses::float8 / t.uses::float8) FROM "
    "(SELECT req_id, pub_id, count(*) AS uses FROM lib_files WHERE box_id = 1 GROUP BY req_id, pub_id) l "
    "JOIN public_files p ON p.pub_id = l.pub_id "
    "JOIN (SELECT pub_id, count(*) AS uses FROM lib_files WHERE box_id = 1 GROUP BY pub_id) t "
    "ON t.pub_id = l.pub_id GROUP BY l.req_id";

struct SFigures {
    int64_t nRows = 0;
    double dOurs = 0;
    double dPsql = 0;
};

bool Fill(CServerDatabase& db, int64_t nRows)
{
    const std::string sRows = std::to_string(nRows);
    const std::string sFiles = std::to_string(std::max<int64_t>(nRows / 2, 1));
    return db.Exec("TRUNCATE lib_files, public_files, backup_sets, qvset_size") &&
           db.Exec("INSERT INTO backup_sets (box_id, req_id) SELECT 1, g FROM generate_series(1, " +
                   std::to_string(kSets) + ") g") &&
           db.Exec("INSERT INTO qvset_size (box_id, req_id) SELECT box_id, req_id FROM backup_sets") &&
           db.Exec("INSERT INTO public_files (pub_id, qv_size) SELECT g, 1000 + g % 977 FROM generate_series(1, " +
                   sFiles + ") g") &&
           // Row g of the client: file (g % files) + 1 in set (g * 7 % 20) + 1.
           db.Exec("INSERT INTO lib_files (pub_id, account_id, box_id, req_id, bckappl_id, dir_id, file_id, gen_id) "
                   "SELECT g % " + sFiles + " + 1, 1, 1, (g * 7) % " + std::to_string(kSets) +
                   " + 1, 1, 1, g, 1 FROM generate_series(1, " + sRows + ") g") &&
           // As many rows of other clients over the same files.
           db.Exec("INSERT INTO lib_files (pub_id, account_id, box_id, req_id, bckappl_id, dir_id, file_id, gen_id) "
                   "SELECT g % " + sFiles + " + 1, 2, 2 + g % 50, 1, 1, 1, g, 1 FROM generate_series(1, " + sRows +
                   ") g") &&
           db.Exec("VACUUM ANALYZE lib_files") && db.Exec("VACUUM ANALYZE public_files");
}

// One call; < 0 when it fails or its shares do not add up.
double Ours(CServerDatabase& db)
{
    CApiError error;
    const Clock::time_point t = Clock::now();
    const bool bDone = CalculateClientLibrarySizes(kClient, error);
    const double dSeconds = SecondsSince(t);
    if (!bDone) {
        std::fprintf(stderr, "shares: %s\n", error.m_sText.c_str());
        return -1;
    }
    const double dShares = std::atof(db.Query("SELECT sum(lib_size) FROM qvset_size WHERE box_id = 1").c_str());
    const double dFiles = std::atof(
        db.Query("SELECT sum(qv_size) FROM public_files WHERE pub_id IN (SELECT pub_id FROM lib_files WHERE box_id = 1)")
            .c_str());
    if (std::fabs(dShares - dFiles) > 0.5) {
        std::fprintf(stderr, "shares: %.1f shared, %.1f in the files\n", dShares, dFiles);
        return -1;
    }
    return dSeconds;
}

bool RunSize(CServerDatabase& db, const std::string& sDir, int64_t nRows, SFigures& f)
{
    f.nRows = nRows;
    if (!Fill(db, nRows))
        return false;
    f.dOurs = f.dPsql = 1e30;
    for (int n = 0; n < kRuns; ++n) {
        const double dOurs = Ours(db);
        const double dPsql = benchserverdb::PsqlSeconds(db, sDir, "shares.sql", kAggregateSQL);
        if (dOurs < 0 || dPsql < 0)
            return false;
        f.dOurs = std::min(f.dOurs, dOurs);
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
        std::fprintf(stderr, "usage: bench_clientlibrarysizes [--quick] [--rows N]\n");
        return 2;
    }
    if (!InstallBenchResources())
        return 1;
    std::vector<SFigures> figures;
    const int nResult = benchserverdb::CollectSizes("qvbench_clientlibrarysizes", sizes, RunSize, figures);
    if (figures.empty())
        return 1;
    const auto Growth = [&](const SFigures& f) {
        return PerItemGrowth(static_cast<double>(figures[0].nRows), figures[0].dOurs, static_cast<double>(f.nRows),
                             f.dOurs);
    };
    std::printf("library shares of one client (ratio = ours / psql's time of the aggregate; growth = time per "
                "lib_files row / that at the first size; best of %d):\n",
                kRuns);
    std::printf("%9s %10s %10s %7s %7s\n", "rows", "ours s", "psql s", "ratio", "growth");
    for (const SFigures& f : figures)
        std::printf("%9lld %10.4f %10.4f %7.2f %7.2f\n", static_cast<long long>(f.nRows), f.dOurs, f.dPsql,
                    f.dOurs / f.dPsql, Growth(f));
    for (const SFigures& f : figures)
        PrintRatioLine("CalculateClientLibrarySizes, " + std::to_string(f.nRows) + " lib_files rows",
                       "psql, the shares' aggregate", f.dOurs / f.dPsql, Growth(f));
    return nResult;
}
