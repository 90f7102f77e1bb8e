// bench_pgsql_copy: the PostgreSQL plug-in's bulk insert (COPY ... FROM
// STDIN through StartBulkInsert / BulkInsert / EndBulkInsert) against psql
// sending the same rows with COPY FROM STDIN, into the same table of the same
// server, in the same run.
//
// - Rows: --rows (200,000) of an id, a text with quotes, backslashes, tabs,
//   line feeds and non-ASCII letters (every tenth NULL), 64 random bytes as
//   bytea text and a number, in COPY text form (about 36 MiB).  Each run
//   empties the table, loads it one way, takes a checksum of every stored
//   row through psql, and does the same the other way; the run fails when
//   the checksums differ.
// - The plug-in (loaded as the database manager loads it) inserts on one
//   connection made before the clock starts; psql gets the rows as its
//   standard input.
// - ratio = plug-in time / psql time (below 1.00 the plug-in is faster), and
//   a second ratio with psql's start taken out.  Medians of --reps (5), the
//   ways alternating; --quick: 20,000 rows, one run.
//
// The server: the one the PG* environment names, or (without PGHOST) a
// throw-away cluster started with scripts/pg-cluster.sh and removed at the
// end.  The plug-in: the one built with the program (--plugin PATH for
// another).
//
// Both ways end in the same server-side COPY; what differs is the client:
// the plug-in checks each row (UTF-8, no line break) and hands it to libpq's
// buffer, psql reads its input in lines.  psql's time includes its start and
// connect, measured apart with psql -c "SELECT 1" and printed beside it.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "benchratio.h"
#include "benchclock.h"
#include "benchcluster.h"
#include "benchpaths.h"
#include "common/runprogram.h"
#include "ombrixapi/apidatabase.h"
#include "platform/libraryloader.h"
#include "platform/platformfs.h"

namespace {

using benchcluster::Env;
using benchcluster::StartCluster;
using benchcluster::StopCluster;

using Clock = BenchClock;

bool Psql(const std::string& sSQL, std::string& sOutput, const std::string& sStdinFile = "")
{
    return RunProgram({"psql", "-X", "-q", "-A", "-t", "-v", "ON_ERROR_STOP=1", "-c", sSQL}, sStdinFile, sOutput);
}

// A value in COPY text form.
std::string CopyText(const std::string& s)
{
    std::string sOut;
    for (char c : s) {
        if (c == '\\')
            sOut += "\\\\";
        else if (c == '\t')
            sOut += "\\t";
        else if (c == '\n')
            sOut += "\\n";
        else
            sOut += c;
    }
    return sOut;
}

// The rows of the measurement in COPY text form (tab-separated): an id, a
// text with quotes, backslashes, tabs and non-ASCII letters, 64 random bytes
// as bytea text, a time.  Every tenth row has a NULL text.
std::vector<std::string> MakeRows(size_t nRows)
{
    static const char* const kWords[] = {"backup", "it's", "C:\\Users\\data", "tab\there",
                                         "caf\xC3\xA9", "\xE4\xB8\xAD\xE6\x96\x87", "50%_off", "line\nfeed"};
    std::mt19937_64 random(12345);
    std::vector<std::string> rows;
    rows.reserve(nRows);
    static const char kHex[] = "0123456789abcdef";
    for (size_t i = 0; i < nRows; ++i) {
        std::string sRow = std::to_string(i) + "\t";
        if (i % 10 == 9) {
            sRow += "NULL";
        } else {
            std::string sText;
            for (int w = 0; w < 4; ++w)
                sText += std::string(kWords[random() % 8]) + " ";
            sRow += CopyText(sText + std::to_string(i));
        }
        sRow += "\t\\\\x";
        for (int b = 0; b < 64; ++b) {
            const unsigned c = static_cast<unsigned>(random() & 0xFF);
            sRow += kHex[c >> 4];
            sRow += kHex[c & 15];
        }
        sRow += '\t';
        sRow += std::to_string(1700000000 + i);
        rows.push_back(std::move(sRow));
    }
    return rows;
}

struct CBench {
    ApiDatabase* pDb = nullptr;
    std::vector<std::string> rows;
    std::string sDataFile;
    std::string sCopy;  // psql's COPY statement

    bool Reset()
    {
        return pDb->ExecuteSQL("TRUNCATE bench_copy.rows", 0) == 0;
    }

    // Seconds for the plug-in's bulk insert of every row; < 0 on failure.
    double PluginCopy()
    {
        const Clock::time_point tStart = Clock::now();
        if (pDb->StartBulkInsert("bench_copy.rows", "id, name, data, t") != 0)
            return -1;
        for (const std::string& sRow : rows) {
            if (pDb->BulkInsert(sRow.c_str()) != 0) {
                pDb->EndBulkInsert();
                return -1;
            }
        }
        if (pDb->EndBulkInsert() != 0)
            return -1;
        return SecondsSince(tStart);
    }

    // Seconds for psql to send the same rows (start and connect included).
    double PsqlCopy()
    {
        std::string sOutput;
        const Clock::time_point tStart = Clock::now();
        if (!Psql(sCopy, sOutput, sDataFile))
            return -1;
        return SecondsSince(tStart);
    }

    std::string Checksum()
    {
        std::string sSum;
        Psql("SELECT count(*) || ' ' || md5(string_agg(id || '|' || coalesce(name, '<null>') || '|' || "
             "encode(data, 'hex') || '|' || t, E'\\n' ORDER BY id)) FROM bench_copy.rows",
             sSum);
        return sSum;
    }
};

} // namespace

int main(int argc, char** argv)
{
    size_t nRows = 200000;
    int nReps = 5;
    std::string sPlugin = benchpaths::PgSQLPlugin();
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--rows" && i + 1 < argc) {
            nRows = std::max<size_t>(1, std::strtoul(argv[++i], nullptr, 10));
        } else if (arg == "--reps" && i + 1 < argc) {
            nReps = std::max(1, std::atoi(argv[++i]));
        } else if (arg == "--plugin" && i + 1 < argc) {
            sPlugin = argv[++i];
        } else if (arg == "--quick") {
            nRows = 20000;
            nReps = 1;
        } else {
            std::fprintf(stderr, "usage: %s [--rows N] [--reps N] [--quick] [--plugin PATH]\n", argv[0]);
            return 2;
        }
    }

    // Never unloaded: the plug-in's objects and state live until exit.
    static CPlatformLibraryLoader* pLoader = new CPlatformLibraryLoader;
    std::string sError;
    if (!pLoader->Load(sPlugin.c_str(), sError)) {
        std::fprintf(stderr, "cannot load the plug-in: %s\n", sError.c_str());
        return 1;
    }
    auto pfnCreate =
        reinterpret_cast<ApiDatabase* (*)(DBErrorHandler*)>(pLoader->GetSymbol("CreateDatabaseObject"));
    if (pfnCreate == nullptr) {
        std::fprintf(stderr, "the plug-in has no CreateDatabaseObject\n");
        return 1;
    }

    // The cluster's server runs under another account when the program runs
    // as root: the directory must let it through.
    std::string sWorkDir = platformfs::GetTemporaryPath();
    if (sWorkDir.empty() || sWorkDir.back() != '/')
        sWorkDir += '/';
    sWorkDir += "qvbench_pgsql_XXXXXX";
    if (mkdtemp(sWorkDir.data()) == nullptr || chmod(sWorkDir.c_str(), 0755) != 0) {
        std::perror("temporary directory");
        return 1;
    }
    const bool bOwnCluster = Env("PGHOST").empty();
    const std::string sClusterDir = sWorkDir + "/pg";
    if (bOwnCluster && !StartCluster(sClusterDir)) {
        std::fprintf(stderr, "cannot start a PostgreSQL cluster with scripts/pg-cluster.sh\n");
        StopCluster(sClusterDir);
        rmdir(sWorkDir.c_str());
        return 1;
    }

    int nExit = 0;
    CBench bench;
    bench.pDb = pfnCreate(nullptr);
    bench.rows = MakeRows(nRows);
    bench.sDataFile = sWorkDir + "/rows.copy";
    bench.sCopy = "COPY bench_copy.rows (id, name, data, t) FROM STDIN WITH DELIMITER E'\\t' NULL AS 'NULL'";
    size_t nBytes = 0;
    {
        std::ofstream file(bench.sDataFile, std::ios::binary);
        for (const std::string& sRow : bench.rows) {
            file << sRow << '\n';
            nBytes += sRow.size() + 1;
        }
    }
    const long nPort = std::atol(Env("PGPORT").c_str());
    std::string sOutput;
    if (bench.pDb->Connect(Env("PGHOST").c_str(), "", Env("PGUSER").c_str(), Env("PGPASSWORD").c_str(),
                           Env("PGDATABASE").c_str(), nPort, "") != 0) {
        std::fprintf(stderr, "cannot connect: %s\n", bench.pDb->GetErrorString());
        nExit = 1;
    } else if (!Psql("SET client_min_messages = warning; DROP SCHEMA IF EXISTS bench_copy CASCADE; CREATE SCHEMA bench_copy; "
                     "CREATE TABLE bench_copy.rows (id bigint, name text, data bytea, t bigint)",
                     sOutput)) {
        std::fprintf(stderr, "cannot create the table: %s\n", sOutput.c_str());
        nExit = 1;
    } else {
        std::string sPsqlStart;
        std::vector<double> plugin, psql, start;
        std::printf("%zu rows, %.1f MiB of COPY text, median of %d\n", nRows, nBytes / 1048576.0, nReps);
        for (int r = 0; r < nReps && nExit == 0; ++r) {
            // psql's own start and connect, for reading its figure.
            const Clock::time_point tStart = Clock::now();
            Psql("SELECT 1", sOutput);
            start.push_back(SecondsSince(tStart));

            const double dPlugin = bench.Reset() ? bench.PluginCopy() : -1;
            const std::string sPluginSum = bench.Checksum();
            const double dPsql = bench.Reset() ? bench.PsqlCopy() : -1;
            const std::string sPsqlSum = bench.Checksum();
            if (dPlugin < 0 || dPsql < 0 || sPluginSum != sPsqlSum) {
                std::fprintf(stderr, "run %d failed: plug-in %s, psql %s\n  %s\n  %s\n", r + 1,
                             dPlugin < 0 ? "failed" : "ok", dPsql < 0 ? "failed" : "ok",
                             sPluginSum.c_str(), sPsqlSum.c_str());
                if (dPlugin < 0)
                    std::fprintf(stderr, "  plug-in error: %s\n", bench.pDb->GetErrorString());
                nExit = 1;
                break;
            }
            plugin.push_back(dPlugin);
            psql.push_back(dPsql);
        }
        if (nExit == 0) {
            const double dPlugin = Median(plugin);
            const double dPsql = Median(psql);
            const double dStart = Median(start);
            std::printf("plug-in bulk insert   %8.3f s  %8.1f MiB/s\n", dPlugin, nBytes / 1048576.0 / dPlugin);
            std::printf("psql COPY FROM STDIN  %8.3f s  %8.1f MiB/s  (of which start and connect %.3f s)\n",
                        dPsql, nBytes / 1048576.0 / dPsql, dStart);
            std::printf("ratio plug-in / psql  %8.2f\n", dPlugin / dPsql);
            if (dPsql > dStart)
                std::printf("ratio plug-in / psql without its start  %8.2f\n", dPlugin / (dPsql - dStart));
            PrintRatioLine("bulk insert, " + std::to_string(nRows) + " rows", "psql COPY FROM STDIN", dPlugin / dPsql);
        }
        Psql("SET client_min_messages = warning; DROP SCHEMA IF EXISTS bench_copy CASCADE", sOutput);
    }
    delete bench.pDb;
    unlink(bench.sDataFile.c_str());
    if (bOwnCluster)
        StopCluster(sClusterDir);
    rmdir(sWorkDir.c_str());
    return nExit;
}
