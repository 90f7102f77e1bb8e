// The link cache's flush into extfs_root_cache on a serving node (batches of
// kRootCacheBatchEntries, each one look-up, one bulk insert and a commit, on
// one connection of the process's database manager) at 1,000 to 100,000 new
// entries, against psql's COPY FROM STDIN of the same rows into the same
// empty table, in the same run.
//
// The entries are set roots, all new, over three locations; the run checks
// that the table then holds them all, empties it and loads the rows the
// other way.  ratio = flush time / psql time (its start and connect
// included, which the run measures on its own with psql -c "SELECT 1");
// growth = time per entry / that at the first size (1.00: linear).  The
// server: the one the PG* environment names, else a throw-away cluster.
//
// Usage: bench_rootcache [--quick] [--entries N]
//   --quick    1,000 and 10,000 entries;  --entries N  one size
//
// The flush's own cost per entry stays flat (its bulk insert is the same
// server-side COPY); psql's time at 1,000 entries is mostly its start and
// connect, so the ratio at the small sizes is well below the large ones'.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "benchcommon.h"
#include "benchratio.h"
#include "benchclock.h"
#include "benchcluster.h"
#include "benchserverdb.h"
#include "common/buildpaths.h"
#include "common/runprogram.h"
#include "common/serverconnection.h"
#include "extendfs/linkcache.h"

namespace fs = std::filesystem;

namespace {

using Clock = BenchClock;

struct SFigures {
    int64_t nEntries = 0;
    double dFlush = 0;
    double dCopy = 0;
    double dStart = 0;
};

// Entry n: account n / 1000 + 1, client n % 1000 + 1, set 1 + n % 7, on
// location 1 + n % 3 (the keys of a set directory each).
void EntryOf(int64_t n, int64_t& nAccount, int64_t& nClient, int64_t& nSet, int64_t& nLocation)
{
    nAccount = n / 1000 + 1;
    nClient = n % 1000 + 1;
    nSet = 1 + n % 7;
    nLocation = 1 + n % 3;
}

bool Psql(CServerDatabase& db, const std::vector<std::string>& extra, const std::string& sStdin)
{
    std::vector<std::string> args = {"psql", "-X", "-q", "-v", "ON_ERROR_STOP=1", "-d", db.Name()};
    args.insert(args.end(), extra.begin(), extra.end());
    std::string sOutput;
    if (RunProgram(args, sStdin, sOutput))
        return true;
    std::fprintf(stderr, "psql: %s\n", sOutput.c_str());
    return false;
}

bool RunSize(CServerDatabase& db, const std::string& sDir, int64_t nEntries, SFigures& f)
{
    f.nEntries = nEntries;
    const std::string sCount = std::to_string(nEntries) + "\n";
    if (!db.Exec("DELETE FROM extfs_root_cache"))
        return false;
    extendfs::g_ExtLinkCache.Clear();
    for (int64_t n = 0; n < nEntries; ++n) {
        int64_t nAccount, nClient, nSet, nLocation;
        EntryOf(n, nAccount, nClient, nSet, nLocation);
        extendfs::g_ExtLinkCache.Insert(nAccount, nClient, nSet, nLocation);
    }
    Clock::time_point t = Clock::now();
    extendfs::g_ExtLinkCache.Flush(true, nullptr, time(nullptr) + extendfs::CLinkCache::kFlushIntervalSeconds + 1);
    f.dFlush = SecondsSince(t);
    if (db.Query("SELECT count(*) FROM extfs_root_cache") != sCount) {
        std::fprintf(stderr, "the flush wrote %s rows, expected %lld\n",
                     db.Query("SELECT count(*) FROM extfs_root_cache").c_str(), static_cast<long long>(nEntries));
        return false;
    }

    const std::string sFile = sDir + "/rows" + std::to_string(nEntries) + ".txt";
    {
        std::ofstream out(sFile);
        for (int64_t n = 0; n < nEntries; ++n) {
            int64_t nAccount, nClient, nSet, nLocation;
            EntryOf(n, nAccount, nClient, nSet, nLocation);
            out << nAccount << '\t' << nClient << '\t' << nSet << '\t' << nLocation << '\n';
        }
    }
    if (!db.Exec("DELETE FROM extfs_root_cache") || !db.Exec("VACUUM extfs_root_cache"))
        return false;
    t = Clock::now();
    if (!Psql(db, {"-c", "COPY extfs_root_cache (acc_id, box_id, req_id, loc_id) FROM STDIN"}, sFile))
        return false;
    f.dCopy = SecondsSince(t);
    if (db.Query("SELECT count(*) FROM extfs_root_cache") != sCount)
        return false;
    t = Clock::now();
    if (!Psql(db, {"-o", "/dev/null", "-c", "SELECT 1"}, ""))
        return false;
    f.dStart = SecondsSince(t);
    return db.Exec("DELETE FROM extfs_root_cache") && db.Exec("VACUUM extfs_root_cache");
}

} // namespace

int main(int argc, char** argv)
{
    std::vector<int64_t> sizes = {1000, 10000, 100000};
    for (int n = 1; n < argc; ++n) {
        if (TakeSizeOption(argc, argv, n, "--entries", sizes))
            continue;
        std::fprintf(stderr, "usage: bench_rootcache [--quick] [--entries N]\n");
        return 2;
    }
    std::vector<SFigures> figures;
    const int nResult = benchserverdb::CollectSizes("qvbench_rootcache", sizes, RunSize, figures);
    const auto Growth = [&](double dNow, int64_t nNow, double dFirst) {
        return (dNow / static_cast<double>(nNow)) / (dFirst / static_cast<double>(figures[0].nEntries));
    };
    std::printf("root-cache flush (ratio = flush / psql COPY; growth = time per entry / that at the first size):\n");
    std::printf("(psql 0 s: psql running SELECT 1, the start and connect inside the copy's time)\n");
    std::printf("%9s %9s %9s %9s %9s %8s %8s\n", "entries", "flush s", "copy s", "psql 0 s", "ratio", "growth",
                "copy gr");
    for (const SFigures& f : figures)
        std::printf("%9lld %9.3f %9.3f %9.3f %9.2f %8.2f %8.2f\n", static_cast<long long>(f.nEntries), f.dFlush,
                    f.dCopy, f.dStart, f.dFlush / f.dCopy, Growth(f.dFlush, f.nEntries, figures[0].dFlush),
                    Growth(f.dCopy, f.nEntries, figures[0].dCopy));
    for (const SFigures& f : figures)
        PrintRatioLine("root-cache flush, " + std::to_string(f.nEntries) + " entries", "psql COPY", f.dFlush / f.dCopy,
                       Growth(f.dFlush, f.nEntries, figures[0].dFlush));
    return nResult;
}
