// bench_schedulepicks: how long a scheduled manager takes to pick its next
// item of work from its queue in the system database, at 1,000, 10,000 and
// 100,000 queued rows, against psql reading the same rows in the same run.
//
// The kinds: healing (NextHealingLocal, which refreshes, orders and takes
// the first set), validation (NextBackupSet of one schedule covering every
// client: the active sets, oldest validation first) and optimisation
// (NextOptimizeSet in mode 3: the active sets with changed delta chains,
// oldest optimisation first); each pick sees the same rows (with no activity
// alive the healing set it took competes again, the other two get a fresh
// handed set).
// Each kind of pick is one row of kPickKinds: how to fill its queue with n
// rows, the pick itself (through the manager, on a connection made before
// the clock starts) and the SELECT that reads the same rows through psql.
//
// The server: the one the PG* environment names, or (without PGHOST) a
// throw-away cluster started with scripts/pg-cluster.sh and removed at the
// end.  A database of its own is made from the source tree's sql/ files and
// dropped at the end.
//
// psql runs `psql -c "SELECT ..."` of the same columns of the same rows; its
// start and connect are measured on their own with SELECT 1 and taken off
// in the "psql net" column.  ratio = pick / psql (whole); growth = the time
// against that of the size before (x10 rows).  Medians of --reps (5);
// --quick: 1,000 and 10,000 rows, one run.
//
// The picks grow with the rows (about x10 per x10) where psql's read grows
// less: the healing pick reads the whole queue and orders it in memory, the
// validation and optimisation picks read every candidate set in order and
// skip those handed out.
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "benchratio.h"
#include "benchclock.h"
#include "benchcluster.h"
#include "benchpaths.h"
#include "common/runprogram.h"
#include "ombrixapi/apierror.h"
#include "ombrixapi/dbmanager.h"
#include "qvlocale/resourcereader.h"
#include "system/scheduled/fileoptimizemanager.h"
#include "system/scheduled/healingmanager.h"
#include "system/scheduled/validationmanager.h"

namespace {

using benchcluster::Env;
using benchcluster::StopCluster;

using Clock = BenchClock;

std::string g_sDatabase = "qvbench_picks";

// psql on the bench's database (sDatabase empty: the server's default one).
bool Psql(const std::string& sSQL, std::string& sOutput, const std::string& sDatabase = g_sDatabase)
{
    std::vector<std::string> args{"psql", "-X", "-q", "-A", "-t", "-v", "ON_ERROR_STOP=1"};
    if (!sDatabase.empty()) {
        args.push_back("-d");
        args.push_back(sDatabase);
    }
    args.push_back("-c");
    args.push_back(sSQL);
    return RunProgram(args, "", sOutput);
}

bool PsqlFile(const std::string& sFile, std::string& sOutput)
{
    return RunProgram({"psql", "-X", "-q", "-v", "ON_ERROR_STOP=1", "-d", g_sDatabase, "-f", sFile}, "", sOutput);
}

// A fresh database with the tables of sql/, in file-name order.
bool MakeDatabase()
{
    std::string sOutput;
    Psql("DROP DATABASE IF EXISTS " + g_sDatabase, sOutput, "postgres");
    if (!Psql("CREATE DATABASE " + g_sDatabase, sOutput, "postgres")) {
        std::fprintf(stderr, "cannot create the database: %s\n", sOutput.c_str());
        return false;
    }
    std::vector<std::string> files;
    for (const auto& entry : std::filesystem::directory_iterator(std::string(benchpaths::SourceDir()) + "/sql"))
        if (entry.path().extension() == ".sql")
            files.push_back(entry.path().string());
    std::sort(files.begin(), files.end());
    for (const std::string& sFile : files) {
        if (!PsqlFile(sFile, sOutput)) {
            std::fprintf(stderr, "%s: %s\n", sFile.c_str(), sOutput.c_str());
            return false;
        }
    }
    return true;
}

// ---- the kinds of pick ----

// One kind: fills its queue with n rows (replacing the previous ones),
// picks once (true when something was picked), and the SELECT psql runs
// to read the same rows.
struct PickKind {
    const char* pszName;
    std::function<bool(size_t)> fill;
    std::function<bool()> pick;
    const char* pszReadSQL;
};

// Healing: n sets of 100 clients of one customer, priorities 0 to 4, a
// quarter completed some hours ago, a tenth interrupted, one in fifty
// urgent, one client deactivated.
bool FillHealing(size_t nRows)
{
    const std::string n = std::to_string(nRows);
    std::string sOutput;
    const bool bDone = Psql(
        "BEGIN;"
        "DELETE FROM qvset_healing; DELETE FROM qvbox; DELETE FROM customer;"
        "INSERT INTO customer (account_id, account_num, company_name) VALUES (1, 'A1', 'Bench');"
        "INSERT INTO qvbox (box_id, account_num, qvbox_snum, status) "
        "  SELECT b, 'A1', 'C' || b, CASE WHEN b = 100 THEN 3 ELSE 0 END FROM generate_series(1, 100) b;"
        "INSERT INTO qvset_healing (box_id, req_id, priority, original_priority, options, last_end, last_try) "
        "  SELECT 1 + i % 100, i, i % 5, 0, "
        "    CASE WHEN i % 4 = 0 THEN 131072 WHEN i % 10 = 1 THEN 65536 ELSE 0 END "
        "      | CASE WHEN i % 50 = 7 THEN 16 ELSE 0 END, "
        "    CASE WHEN i % 4 = 0 OR i % 10 = 1 THEN 1700000000 - i * 7 ELSE 0 END, 0 "
        "  FROM generate_series(1, " + n + ") i;"
        "COMMIT; ANALYZE qvset_healing;",
        sOutput);
    if (!bDone)
        std::fprintf(stderr, "fill: %s\n", sOutput.c_str());
    return bDone;
}

CQvHealingManager g_BenchHealing;

// The database manager of the bench: a failure is printed.
class CBenchDBManager : public DBManager {
public:
    CBenchDBManager() { RegisterDriver(DB_TYPE_POSTGRESQL, "libqvdb_pgsql.so"); }
    void ReportDatabaseError(int nStatus, const char* pszMessage, const char* pszStatement) override
    {
        std::fprintf(stderr, "database error %d: %s (%s)\n", nStatus, pszMessage != nullptr ? pszMessage : "",
                     pszStatement != nullptr ? pszStatement : "");
    }
};

bool PickHealing()
{
    // No activity lives: the set taken by the previous pick is stale and
    // competes again, so every pick sees the same queue.
    HealingEntry entry;
    return g_BenchHealing.NextHealingLocal(entry, 0, 1);
}

// The sets of the validation and optimisation picks: n active sets of 100
// clients of one customer, each validated or optimised at some time (a
// tenth never); the validation schedule covers every client with all its
// sets, and a third of the sets have changed delta chains.
bool FillSets(size_t nRows)
{
    const std::string n = std::to_string(nRows);
    std::string sOutput;
    const bool bDone = Psql(
        "BEGIN;"
        "DELETE FROM scheduled_validation; DELETE FROM deltachain_change_log; DELETE FROM backup_sets;"
        "DELETE FROM qvbox; DELETE FROM customer;"
        "INSERT INTO customer (account_id, account_num, company_name) VALUES (1, 'A1', 'Bench');"
        "INSERT INTO qvbox (box_id, account_num, qvbox_snum, status) "
        "  SELECT b, 'A1', 'C' || b, 0 FROM generate_series(1, 100) b;"
        "INSERT INTO backup_sets (box_id, req_id, active, last_validation, last_delta_fix) "
        "  SELECT 1 + i % 100, i, 1, "
        "    CASE WHEN i % 10 = 3 THEN NULL ELSE 1700000000 - i * 13 % 100000 END, "
        "    CASE WHEN i % 10 = 4 THEN NULL ELSE 1700000000 - i * 17 % 100000 END "
        "  FROM generate_series(1, " + n + ") i;"
        "INSERT INTO scheduled_validation (detail_id, box_id, req_id) "
        "  SELECT 1, b, 0 FROM generate_series(1, 100) b;"
        "INSERT INTO deltachain_change_log (account_id, box_id, set_id, appl_id, dir_id) "
        "  SELECT 1, 1 + i % 100, i, 1, 1 FROM generate_series(1, " + n + ") i WHERE i % 3 = 0;"
        "COMMIT; ANALYZE backup_sets; ANALYZE deltachain_change_log;",
        sOutput);
    if (!bDone)
        std::fprintf(stderr, "fill: %s\n", sOutput.c_str());
    return bDone;
}

bool PickValidation()
{
    // A fresh run each time: every pick sees the same sets.
    HandedItems handed;
    int64_t nClientId = 0, nSetId = 0;
    return NextBackupSet(1, handed, nClientId, nSetId);
}

bool PickOptimisation()
{
    HandedItems handed;
    int64_t nAccountId = 0, nClientId = 0, nSetId = 0;
    return NextOptimizeSet(3, handed, nAccountId, nClientId, nSetId);
}

const PickKind kPickKinds[] = {
    {"healing", FillHealing, PickHealing,
     "SELECT box_id, req_id, breakpoint, checked_files, errors, warnings, fixed, checked_size, checked_qvsize, "
     "priority, original_priority, healing_start, healing_end, last_try, last_end, description, options, "
     "activity_id FROM qvset_healing"},
    {"validation", FillSets, PickValidation,
     "SELECT v.box_id, b.req_id, b.last_validation FROM scheduled_validation v JOIN backup_sets b "
     "ON b.box_id = v.box_id WHERE v.detail_id = 1 AND b.active = 1"},
    {"optimisation", FillSets, PickOptimisation,
     "SELECT c.account_id, b.box_id, b.req_id, b.last_delta_fix FROM customer c JOIN qvbox q "
     "ON q.account_num = c.account_num JOIN backup_sets b ON b.box_id = q.box_id WHERE b.active = 1"},
};

} // namespace

extern "C" const char qvsystem_locale_dat[];

int main(int argc, char** argv)
{
    // The texts of the queue's descriptions and of the errors.
    CApiError localeError;
    if (!g_ResourceReader.Init(qvsystem_locale_dat, "qvsystem_locale", localeError)) {
        std::fprintf(stderr, "cannot install the resource package: %s\n", localeError.m_sText.c_str());
        return 1;
    }
    int nReps = 5;
    std::vector<size_t> sizes{1000, 10000, 100000};
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--reps") == 0 && i + 1 < argc)
            nReps = std::max(1, std::atoi(argv[++i]));
        else if (std::strcmp(argv[i], "--quick") == 0) {
            nReps = 1;
            sizes = {1000, 10000};
        } else {
            std::fprintf(stderr, "usage: %s [--reps N] [--quick]\n", argv[0]);
            return 2;
        }
    }
    std::string sClusterDir;
    if (!benchcluster::StartClusterUnlessNamed("/tmp/qvbench_picks_XXXXXX", sClusterDir))
        return 1;
    int nResult = 1;
    CBenchDBManager manager;
    if (MakeDatabase()) {
        const std::string sPluginDir = std::filesystem::path(benchpaths::PgSQLPlugin()).parent_path().string();
        const std::string sUser = Env("PGUSER").empty() ? "postgres" : Env("PGUSER");
        if (!manager.SetLibraryDirectory(sPluginDir.c_str()) ||
            manager.AddDatabase(0, 1, "PostgreSQL", Env("PGHOST").c_str(), "", sUser.c_str(), "",
                                g_sDatabase.c_str(), std::atol(Env("PGPORT").c_str()), nullptr) != 0) {
            std::fprintf(stderr, "cannot connect: %s\n", manager.GetLastErrorText().c_str());
        } else {
            DBManager::SetProcessManager(&manager);
            nResult = 0;
        }
    }
    // psql's own start and connect, measured on its own.
    std::vector<double> starts;
    std::string sOutput;
    for (int r = 0; nResult == 0 && r < nReps; ++r) {
        const Clock::time_point t = Clock::now();
        Psql("SELECT 1", sOutput);
        starts.push_back(SecondsSince(t));
    }
    if (nResult == 0)
        std::printf("psql start and connect: %.1f ms (median of %d)\n\n", Median(starts) * 1e3, nReps);
    std::printf("%-10s %9s %10s %10s %10s %8s %12s %12s\n", "pick", "rows", "pick ms", "psql ms", "psql net",
                "ratio", "pick growth", "psql growth");
    for (const PickKind& kind : kPickKinds) {
        double dPreviousPick = 0;
        double dPreviousPsql = 0;
        double dFirstPickPerRow = 0;
        for (size_t nRows : sizes) {
            if (nResult != 0 || !kind.fill(nRows)) {
                nResult = 1;
                break;
            }
            kind.pick();   // warm: the connection and the plans
            std::vector<double> picks;
            std::vector<double> reads;
            for (int r = 0; r < nReps; ++r) {
                Clock::time_point t = Clock::now();
                if (!kind.pick()) {
                    std::fprintf(stderr, "%s: nothing picked of %zu rows\n", kind.pszName, nRows);
                    nResult = 1;
                }
                picks.push_back(SecondsSince(t));
                t = Clock::now();
                Psql(kind.pszReadSQL, sOutput);
                reads.push_back(SecondsSince(t));
            }
            const double dPick = Median(picks);
            const double dPsql = std::max(Median(reads), 1e-6);
            const double dPsqlNet = std::max(dPsql - Median(starts), 0.0);
            char szPickGrowth[32] = "";
            char szPsqlGrowth[32] = "";
            if (dPreviousPick > 0) {
                std::snprintf(szPickGrowth, sizeof szPickGrowth, "x%.1f", dPick / dPreviousPick);
                std::snprintf(szPsqlGrowth, sizeof szPsqlGrowth, "x%.1f", dPsql / dPreviousPsql);
            }
            std::printf("%-10s %9zu %10.2f %10.2f %10.2f %8.2f %12s %12s\n", kind.pszName, nRows, dPick * 1e3,
                        dPsql * 1e3, dPsqlNet * 1e3, dPick / dPsql, szPickGrowth, szPsqlGrowth);
            dPreviousPick = dPick;
            dPreviousPsql = dPsql;
            if (dFirstPickPerRow == 0)
                dFirstPickPerRow = dPick / static_cast<double>(nRows);
            NoteRatio(std::string(kind.pszName) + " pick, " + std::to_string(nRows) + " rows", "psql SELECT",
                      dPick / dPsql, dPick / static_cast<double>(nRows) / dFirstPickPerRow);
        }
    }
    if (nResult == 0)
        PrintRatioLines();
    DBManager::SetProcessManager(nullptr);
    manager.RemoveAllDatabases();
    Psql("DROP DATABASE IF EXISTS " + g_sDatabase, sOutput, "postgres");
    if (!sClusterDir.empty())
        StopCluster(sClusterDir);
    return nResult;
}
