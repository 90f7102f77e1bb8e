// The storage statistics at 1,000 to 100,000 clients with two backup sets
// each, against psql on the same server in the same run:
//   - BreakdownSize operation 0 by country and set type (one statement,
//     grouped in memory) against psql's COPY of the same SELECT;
//   - BackupSetAvgSize operation 0 of a month with three history rows per
//     set (six statements matched to the items through maps) against the
//     sum of psql's times of COPY of the same six SELECTs (the attribute
//     statement once per attribute).
// Both bodies are called as an in-process caller calls them (no listener,
// no dispatcher).  The server: the one the PG* environment names, else a
// throw-away cluster (common/serverdatabase.h).  psql's time is its \timing
// (its start and connect not counted).  Each figure is the best of three.
// ratio = our time / psql's (larger is slower); growth = our time per
// client / that at the first size (1.00: linear).  The run checks the
// number of items and the sets summed.
//
// Usage: bench_storagestatistics [--quick] [--rows N]
//   --quick  1,000 and 10,000 clients;  --rows N  one size
#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "benchclock.h"
#include "benchcommon.h"
#include "benchratio.h"
#include "benchserverdb.h"
#include "common/serverdatabase.h"
#include "ombrixapi/operator/sizebreakdownmessages.h"
#include "qvsystem/operator/reports/operbackupsetavgsize.h"
#include "qvsystem/operator/reports/opersizebreakdown.h"

namespace benchstoragestatistics {

using Clock = BenchClock;

constexpr int kRuns = 3;
// 2024-03-10 12:00 UTC and the month around it (the bench runs in UTC).
constexpr int64_t kMonthTime = 1710072000;
constexpr int64_t kMonthStart = 1709251200;
constexpr int64_t kMonthEnd = 1711929599;

// The statement BreakdownSize runs for country by set type.
const char kBreakdownSQL[] =
    "SELECT cust.account_num, box.qvbox_snum, bset.set_id,size.prot_size,size.qv_size + size.lib_size as "
    "stored_size,size.native_size,size.zek_prot_size,size.zek_qv_size,bset.set_type,country.attrvalue FROM  "
    "qvset_size size JOIN qvbox box ON size.box_id=box.box_id JOIN customer cust ON box.account_num = "
    "cust.account_num JOIN backup_sets bset ON size.box_id=bset.box_id AND size.req_id = bset.req_id LEFT JOIN "
    "(SELECT box_id, max(attrvalue) as attrvalue FROM   qvclientinfo WHERE  attr_id=14 GROUP BY box_id ) country "
    "ON country.box_id = box.box_id";

// BackupSetAvgSize's four statements for operation 0 and the bench's month.
std::vector<std::string> AvgSizeStatements()
{
    const auto window = [&](const char* pszColumn) {
        return std::string(pszColumn) + " >=" + std::to_string(kMonthStart) + " AND   " + pszColumn +
               " <=" + std::to_string(kMonthEnd);
    };
    std::vector<std::string> statements = {
        "SELECT box_id, req_id, min(record_time),max(record_time),avg(protected_size), avg(stored_size), "
        "avg(coalesce(native_size,0)), avg(coalesce(zek_prot_size,0)), avg(coalesce(zek_qv_size,0)) FROM "
        "bset_storage_history WHERE " + window("record_time") + " GROUP BY box_id, req_id",
        "SELECT c.account_id, b.box_id, s.req_id, s.set_id, s.set_type  FROM backup_sets s, qvbox b, customer c "
        "WHERE s.box_id = b.box_id AND   b.account_num = c.account_num",
        "SELECT box_id, req_id, count(*), sum(rst_size)  FROM  restore_log WHERE " + window("rst_time") +
            " AND   flags = 0 GROUP BY box_id, req_id",
    };
    for (int nAttr : {14, 15, 16})
        statements.push_back("SELECT box_id, max(attrvalue)  FROM  qvclientinfo WHERE attr_id = " +
                             std::to_string(nAttr) + " GROUP BY box_id");
    return statements;
}

struct SFigures {
    int64_t nRows = 0;
    double dBreakdownOurs = 1e30, dBreakdownPsql = 1e30;
    double dAvgOurs = 1e30, dAvgPsql = 1e30;
};

// N customers with one client each, two sets per client with their sizes,
// country and company-size attributes, three history rows per set in the
// month and one restore per client.
bool Fill(CServerDatabase& db, int64_t nRows)
{
    const std::string sSeries = " FROM generate_series(1, " + std::to_string(nRows) + ") g";
    const std::string sSets = " FROM generate_series(1, " + std::to_string(nRows) + ") g, generate_series(1, 2) r";
    return db.Exec("TRUNCATE customer, qvbox, backup_sets, qvset_size, qvclientinfo, bset_storage_history, "
                   "restore_log") &&
           db.Exec("INSERT INTO customer (account_id, account_num, company_name) SELECT g, 'B' || g, 'Company ' "
                   "|| g" + sSeries) &&
           db.Exec("INSERT INTO qvbox (box_id, account_num, qvbox_snum, type) SELECT g, 'B' || g, 'S' || g, "
                   "100 + g % 3" + sSeries) &&
           db.Exec("INSERT INTO backup_sets (set_id, box_id, req_id, set_type) SELECT g * 2 + r, g, r, r" + sSets) &&
           db.Exec("INSERT INTO qvset_size (box_id, req_id, prot_size, qv_size, lib_size, native_size) SELECT g, "
                   "r, g * 10, g * 4, g, g * 9" + sSets) &&
           db.Exec("INSERT INTO qvclientinfo (box_id, attr_id, attrvalue) SELECT g, 14, (g % 50)::text" +
                   sSeries) &&
           db.Exec("INSERT INTO qvclientinfo (box_id, attr_id, attrvalue) SELECT g, 15, (g % 5)::text" + sSeries) &&
           db.Exec("INSERT INTO bset_storage_history (box_id, req_id, record_time, protected_size, stored_size) "
                   "SELECT g, r, " + std::to_string(kMonthStart) + " + d * 86400, g * d, g" + sSets +
                   ", generate_series(1, 3) d") &&
           db.Exec("INSERT INTO restore_log (rst_type, rst_size, rst_time, box_id, req_id) SELECT 1, g, " +
                   std::to_string(kMonthTime) + ", g, 1" + sSeries) &&
           db.Exec("VACUUM ANALYZE");
}

double BreakdownOurs(int64_t nRows)
{
    BreakdownSize_Request_Msg request;
    request.m_Header.m_lGroupBy1 = kBreakdownByCountry;
    request.m_Header.m_lGroupBy2 = kBreakdownBySetType;
    BreakdownSize_Response_Msg response;
    const Clock::time_point t = Clock::now();
    OperOnBreakdownSize(nullptr, nullptr, &request, &response, 0);
    const double dSeconds = SecondsSince(t);
    int64_t nSets = 0;
    for (const BreakdownSizeList& item : response.m_Items)
        nSets += item.m_lSetCount;
    if (response.m_Error.m_nNumber != 0 || nSets != 2 * nRows || response.m_Items.size() != 100) {
        std::fprintf(stderr, "breakdown: %s, %zu groups, %lld sets\n", response.m_Error.m_sText.c_str(),
                     response.m_Items.size(), static_cast<long long>(nSets));
        return -1;
    }
    return dSeconds;
}

double AvgOurs(int64_t nRows)
{
    BackupSetAvgSize_Request_Msg request;
    request.m_Header.m_lMonthTime = kMonthTime;
    BackupSetAvgSize_Response_Msg response;
    const Clock::time_point t = Clock::now();
    OperOnBackupSetAvgSize(nullptr, nullptr, &request, &response, 0);
    const double dSeconds = SecondsSince(t);
    if (response.m_Error.m_nNumber != 0 || static_cast<int64_t>(response.m_Items.size()) != 2 * nRows ||
        response.m_Items[0].m_lDays != 3) {
        std::fprintf(stderr, "average sizes: %s, %zu items\n", response.m_Error.m_sText.c_str(),
                     response.m_Items.size());
        return -1;
    }
    return dSeconds;
}

std::string CopyOf(const std::string& sSelect)
{
    return "COPY (" + sSelect + ") TO STDOUT";
}

bool Best(double dSeconds, double& dBest)
{
    if (dSeconds < 0)
        return false;
    dBest = std::min(dBest, dSeconds);
    return true;
}

bool RunSize(CServerDatabase& db, const std::string& sDir, int64_t nRows, SFigures& f)
{
    f.nRows = nRows;
    if (!Fill(db, nRows))
        return false;
    for (int n = 0; n < kRuns; ++n) {
        if (!Best(BreakdownOurs(nRows), f.dBreakdownOurs) ||
            !Best(benchserverdb::PsqlSeconds(db, sDir, "statement.sql", CopyOf(kBreakdownSQL)), f.dBreakdownPsql) ||
            !Best(AvgOurs(nRows), f.dAvgOurs))
            return false;
        double dPsql = 0;
        for (const std::string& sStatement : AvgSizeStatements()) {
            const double dSeconds = benchserverdb::PsqlSeconds(db, sDir, "statement.sql", CopyOf(sStatement));
            if (dSeconds < 0)
                return false;
            dPsql += dSeconds;
        }
        f.dAvgPsql = std::min(f.dAvgPsql, dPsql);
    }
    return true;
}

}  // namespace benchstoragestatistics

int main(int argc, char** argv)
{
    using namespace benchstoragestatistics;
    std::vector<int64_t> sizes = {1000, 10000, 100000};
    for (int n = 1; n < argc; ++n) {
        if (TakeSizeOption(argc, argv, n, "--rows", sizes))
            continue;
        std::fprintf(stderr, "usage: bench_storagestatistics [--quick] [--rows N]\n");
        return 2;
    }
    if (!InstallBenchResources())
        return 1;
    std::vector<SFigures> figures;
    const int nResult = benchserverdb::CollectSizes("qvbench_storagestatistics", sizes, RunSize, figures);
    if (figures.empty())
        return 1;
    benchserverdb::PrintAgainstPsql<SFigures>(
        "storage statistics", "clients", figures,
        {
            {"BreakdownSize by country and set type", "psql COPY of the same SELECT", &SFigures::dBreakdownOurs,
             &SFigures::dBreakdownPsql},
            {"BackupSetAvgSize per set", "psql COPY of the same six SELECTs", &SFigures::dAvgOurs,
             &SFigures::dAvgPsql},
        },
        kRuns);
    return nResult;
}
