// The audit manager's audited changes at 1,000 to 100,000 rows against
// pgbench running the same statements on the same server, in the same run:
//
// - update: one AuditedUpdate whose condition matches every row (the read of
//   the rows, one audit row per changed row, the UPDATE; one transaction);
//   pgbench runs one transaction of the same SELECT, the same audit INSERTs
//   (the same remarks as literals) and the same UPDATE.
// - insert: one AuditedInsert per row, all inside one caller transaction
//   (each the INSERT, the read-back by its values, its audit row); pgbench
//   runs the same three statements per row.
//
// Both on one connection each to a server database of the bench's own
// (common/serverdatabase.h; the server: the one the PG* environment names,
// else a throw-away cluster).  pgbench runs the statements as scripts of
// 3,000 statements, each one transaction (-t 1; one script of 100,000
// statements takes pgbench minutes to read); its figure is the sum of its
// own latencies, without its starts and connects.  ratio = our time /
// pgbench's (larger is slower); growth = our time per row / that at the
// first size (1.00: linear).  The run checks the rows and audit rows both
// ways leave.
//
// Usage: bench_audit [--quick] [--rows N]
//   --quick  1,000 and 10,000 rows;  --rows N  one size
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <string>
#include <vector>

#include "benchcommon.h"
#include "benchclock.h"
#include "benchratio.h"
#include "benchserverdb.h"
#include "common/runprogram.h"
#include "common/serverdatabase.h"
#include "ombrixapi/apidatabase.h"
#include "ombrixapi/apierror.h"
#include "ombrixapi/dbmanager.h"
#include "ombrixapi/sysdbaccess.h"
#include "qvsystem/database/auditmanager.h"

namespace {

using Clock = BenchClock;

constexpr int kVarData = 15;  // var_data in the audit table list

struct SFigures {
    int64_t nRows = 0;
    double dUpdate = 0;
    double dUpdateRef = 0;
    double dInsert = 0;
    double dInsertRef = 0;
};

std::string Quoted(const std::string& s)
{
    std::string sOut = "'";
    for (char c : s)
        sOut += c == '\'' ? std::string("''") : std::string(1, c);
    return sOut + "'";
}

std::string Name(int64_t n)
{
    return "client " + std::to_string(n) + " of O'Brien";
}

// pgbench's latency of its one transaction, in seconds; < 0 on failure.
double Pgbench(CServerDatabase& db, const std::string& sScript)
{
    std::string sOutput;
    if (!RunProgram({"pgbench", "-n", "-t", "1", "-c", "1", "-f", sScript, db.Name()}, "", sOutput)) {
        std::fprintf(stderr, "pgbench: %s\n", sOutput.c_str());
        return -1;
    }
    const size_t nAt = sOutput.find("latency average = ");
    if (nAt == std::string::npos) {
        std::fprintf(stderr, "pgbench gave no latency: %s\n", sOutput.c_str());
        return -1;
    }
    return std::atof(sOutput.c_str() + nAt + 18) / 1000.0;
}

// The statements in pgbench scripts of at most kScriptStatements each
// (pgbench's reading of a script grows faster than its length: 100,000
// statements in one script took it minutes before it ran the first), run
// one after the other, each as one transaction; the sum of their
// latencies.  < 0 on failure.
constexpr size_t kScriptStatements = 3000;

double PgbenchStatements(CServerDatabase& db, const std::string& sPrefix, const std::vector<std::string>& statements)
{
    double dTotal = 0;
    for (size_t nFirst = 0, nScript = 0; nFirst < statements.size(); nFirst += kScriptStatements, ++nScript) {
        const std::string sScript = sPrefix + "_" + std::to_string(nScript) + ".sql";
        {
            std::ofstream out(sScript);
            out << "BEGIN;\n";
            for (size_t n = nFirst; n < statements.size() && n < nFirst + kScriptStatements; ++n)
                out << statements[n] << ";\n";
            out << "COMMIT;\n";
        }
        const double dSeconds = Pgbench(db, sScript);
        if (dSeconds < 0)
            return -1;
        dTotal += dSeconds;
    }
    return dTotal;
}

bool Reset(CServerDatabase& db, int64_t nRows)
{
    return db.Exec("TRUNCATE var_data, qv_audit") &&
           (nRows == 0 || db.Exec("INSERT INTO var_data (id, grp, amount, name) SELECT g, 1, g, 'client ' || g || "
                                  "' of O''Brien' FROM generate_series(1, " + std::to_string(nRows) + ") g")) &&
           db.Exec("VACUUM ANALYZE var_data") && db.Exec("VACUUM ANALYZE qv_audit");
}

bool Expect(CServerDatabase& db, const std::string& sSQL, const std::string& sWanted)
{
    const std::string sGot = db.Query(sSQL);
    if (sGot == sWanted)
        return true;
    std::fprintf(stderr, "%s: %s, expected %s\n", sSQL.c_str(), sGot.c_str(), sWanted.c_str());
    return false;
}

bool RunSize(CServerDatabase& db, const std::string& sDir, int64_t nRows, SFigures& f)
{
    f.nRows = nRows;
    const std::string sCount = std::to_string(nRows) + "\n";
    const std::string sAuditSQL = "INSERT INTO qv_audit(time, userid, type, table_id, table_name, remark) VALUES (";
    const std::string sNow = std::to_string(time(nullptr));

    // Update: every row's amount to 0.
    if (!Reset(db, nRows))
        return false;
    {
        ApiPreparedStatement condition;
        condition.m_sSQL = "grp = :Grp";
        condition.SetLong(":Grp", 1);
        condition.SetLong(":Amount", 0);
        CApiError error;
        const Clock::time_point t = Clock::now();
        if (!g_sAuditManager.AuditedUpdate(error, "bench", condition, kVarData, {{"amount", ":Amount"}},
                                           {"id", "amount", "name"})) {
            std::fprintf(stderr, "audited update: %s\n", error.m_sText.c_str());
            return false;
        }
        f.dUpdate = SecondsSince(t);
    }
    if (!Expect(db, "SELECT count(*) FROM qv_audit WHERE type = 3", sCount) ||
        !Expect(db, "SELECT count(*) FROM var_data WHERE amount = 0", sCount))
        return false;
    {
        std::vector<std::string> statements = {"SELECT id,amount,name FROM var_data WHERE grp = 1"};
        for (int64_t n = 1; n <= nRows; ++n)
            statements.push_back(sAuditSQL + sNow + ", 'bench', 3, 15, 'var_data', " +
                                 Quoted("Update: id='" + std::to_string(n) + "', amount: '" + std::to_string(n) +
                                        "'->'0', name='" + Name(n) + "'") +
                                 ")");
        statements.push_back("UPDATE var_data SET amount=0 WHERE grp = 1");
        if (!Reset(db, nRows) ||
            (f.dUpdateRef = PgbenchStatements(db, sDir + "/update" + std::to_string(nRows), statements)) < 0)
            return false;
    }
    if (!Expect(db, "SELECT count(*) FROM qv_audit WHERE type = 3", sCount) ||
        !Expect(db, "SELECT count(*) FROM var_data WHERE amount = 0", sCount))
        return false;

    // Insert: the rows one by one in one transaction.
    if (!Reset(db, 0))
        return false;
    {
        ApiDatabase* pDatabase = nullptr;
        {
            DBManager::ProcessManagerUser user;
            if (user.Get() != nullptr)
                pDatabase = user.Get()->GetConnection(0, false);
        }
        if (pDatabase == nullptr)
            return false;
        CApiError error;
        const Clock::time_point t = Clock::now();
        sysdb::CTransaction transaction(*pDatabase);
        if (!transaction.Begin(error))
            return false;
        for (int64_t n = 1; n <= nRows; ++n) {
            ApiPreparedStatement values;
            values.SetLong(":Id", n);
            values.SetLong(":Grp", 2);
            values.SetLong(":Amount", n);
            values.SetString(":Name", Name(n));
            if (!g_sAuditManager.AuditedInsert(error, "bench", values, kVarData,
                                               {{"id", ":Id"}, {"grp", ":Grp"}, {"amount", ":Amount"}, {"name", ":Name"}},
                                               {"id", "amount", "name"}, pDatabase)) {
                std::fprintf(stderr, "audited insert: %s\n", error.m_sText.c_str());
                return false;
            }
        }
        if (!transaction.Commit(error))
            return false;
        f.dInsert = SecondsSince(t);
    }
    if (!Expect(db, "SELECT count(*) FROM qv_audit WHERE type = 1", sCount) ||
        !Expect(db, "SELECT count(*) FROM var_data", sCount))
        return false;
    {
        std::vector<std::string> statements;
        for (int64_t n = 1; n <= nRows; ++n) {
            const std::string sId = std::to_string(n);
            const std::string sName = Quoted(Name(n));
            statements.push_back("INSERT INTO var_data(id,grp,amount,name) VALUES (" + sId + ",2," + sId + "," +
                                 sName + ")");
            statements.push_back("SELECT DISTINCT id,amount,name FROM var_data WHERE 1=1  AND id=" + sId +
                                 " AND grp=2 AND amount=" + sId + " AND name=" + sName);
            statements.push_back(sAuditSQL + sNow + ", 'bench', 1, 15, 'var_data', " +
                                 Quoted("Insert: id='" + sId + "', amount='" + sId + "', name='" + Name(n) + "'") +
                                 ")");
        }
        if (!Reset(db, 0) ||
            (f.dInsertRef = PgbenchStatements(db, sDir + "/insert" + std::to_string(nRows), statements)) < 0)
            return false;
    }
    return Expect(db, "SELECT count(*) FROM qv_audit WHERE type = 1", sCount) &&
           Expect(db, "SELECT count(*) FROM var_data", sCount);
}

}  // namespace

int main(int argc, char** argv)
{
    std::vector<int64_t> sizes = {1000, 10000, 100000};
    for (int n = 1; n < argc; ++n) {
        if (TakeSizeOption(argc, argv, n, "--rows", sizes))
            continue;
        std::fprintf(stderr, "usage: bench_audit [--quick] [--rows N]\n");
        return 2;
    }
    std::vector<SFigures> figures;
    bool bTable = false;
    const int nResult = benchserverdb::RunSizes(
        "qvbench_audit", sizes, [&](CServerDatabase& db, const std::string& sDir, int64_t nRows) {
            // The audited table of the bench: ids with an index, as the
            // administration tables have.
            if (!bTable) {
                if (!db.Exec("DROP TABLE IF EXISTS var_data CASCADE") ||
                    !db.Exec("CREATE TABLE var_data (id bigint PRIMARY KEY, grp integer NOT NULL DEFAULT 0, "
                             "amount bigint NOT NULL DEFAULT 0, name text NOT NULL DEFAULT '')"))
                    return false;
                bTable = true;
            }
            SFigures f;
            if (!RunSize(db, sDir, nRows, f))
                return false;
            figures.push_back(f);
            return true;
        });
    if (figures.empty())
        return 1;
    const auto Growth = [&](double dNow, int64_t nNow, double dFirst) {
        return PerItemGrowth(static_cast<double>(figures[0].nRows), dFirst, static_cast<double>(nNow), dNow);
    };
    std::printf("audited changes (ratio = ours / pgbench's latency of the same statements; growth = time per row /"
                " that at the first size):\n");
    std::printf("%9s %10s %10s %7s %7s %10s %10s %7s %7s\n", "rows", "update s", "pgbench s", "ratio", "growth",
                "insert s", "pgbench s", "ratio", "growth");
    for (const SFigures& f : figures)
        std::printf("%9lld %10.3f %10.3f %7.2f %7.2f %10.3f %10.3f %7.2f %7.2f\n", static_cast<long long>(f.nRows),
                    f.dUpdate, f.dUpdateRef, f.dUpdate / f.dUpdateRef, Growth(f.dUpdate, f.nRows, figures[0].dUpdate),
                    f.dInsert, f.dInsertRef, f.dInsert / f.dInsertRef, Growth(f.dInsert, f.nRows, figures[0].dInsert));
    for (const SFigures& f : figures) {
        PrintRatioLine("audited update, " + std::to_string(f.nRows) + " rows in one statement",
                       "pgbench, same statements", f.dUpdate / f.dUpdateRef,
                       Growth(f.dUpdate, f.nRows, figures[0].dUpdate));
        PrintRatioLine("audited insert, " + std::to_string(f.nRows) + " rows in one transaction",
                       "pgbench, same statements", f.dInsert / f.dInsertRef,
                       Growth(f.dInsert, f.nRows, figures[0].dInsert));
    }
    return nResult;
}
