// The scheduled reports' CSV files at 1,000, 10,000 and 100,000 clients,
// against psql exporting the same rows in the same run: "COPY (SELECT ...)
// TO STDOUT" through "iconv -f UTF-8 -t UTF-16LE" into a file (psql's
// start and connect counted, as the report's own query is).  The clients
// are common/reportcheck/clients.sql's (four to a customer, loaded by
// psql).  Each figure is the best of three.  ratio = the report's time /
// the export's (larger is slower); growth = the report's time per client /
// that at the first size (1.00: linear).  The run checks that each report
// wrote a file.
//
// A report is one line of kReports: its name, report type, its class and
// the SELECT whose rows its file shows.  The backup and restore report runs
// on as many sessions of connection_log as there are clients
// (common/reportcheck/connections.sql, all within its period: yesterday
// and today of the fixed report time), against one GROUP BY giving its
// per-client sums.  The backup sets report runs on the sets of
// common/reportcheck/backupsets.sql (three active ones to most clients).
//
// Usage: bench_reports [--quick] [--clients N]
//   --quick  1,000 and 10,000 clients;  --clients N  one size
#include <algorithm>
#include <cstdio>
#include <ctime>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "benchclock.h"
#include "benchcommon.h"
#include "benchratio.h"
#include "benchserverdb.h"
#include "common/buildpaths.h"
#include "common/overridesettings.h"
#include "common/runprogram.h"
#include "common/serverdatabase.h"
#include "qvsystem/reports/backuprestorereport.h"
#include "qvsystem/reports/backupsetsreport.h"
#include "qvsystem/reports/globallistcustomer.h"
#include "qvsystem/reports/storageusagereport.h"

namespace benchreports {

using Clock = BenchClock;

constexpr int kRuns = 3;

struct SReport {
    const char* pszWhat;
    int32_t nType;
    std::function<std::unique_ptr<ReportGenerator>(const ScheduledReportRow&)> make;
    const char* pszSelect;  // the rows of the report's file, for COPY
};

template <class TReport>
std::unique_ptr<ReportGenerator> Make(const ScheduledReportRow& row)
{
    return std::make_unique<TReport>(row);
}

// One line per report.
const SReport kReports[] = {
    {"customer list", 2, Make<CGlobalListCustomer>,
     "SELECT b.qvbox_snum, c.company_name, c.account_num, s.prot_size, s.qv_size + s.lib_size as stored_size, "
     "s.native_size, b.creation_date, b.status, b.flags, COALESCE(la.state, 0), COALESCE(lb.state, 0) FROM "
     "qvbox_size s, qvbox b LEFT JOIN delete_lock lb ON lb.box_id = b.box_id AND lb.state = 1, customer c LEFT "
     "JOIN delete_lock la ON la.account_id = c.account_id AND la.box_id IS NULL AND la.state = 1 WHERE "
     "c.account_num = b.account_num AND b.box_id = s.box_id AND (s.prot_size!=0 OR s.qv_size + s.lib_size!=0) "
     "ORDER BY b.qvbox_snum"},
    {"backup and restore", 8, Make<CBackupRestoreReport>,
     "SELECT b.account_num, b.qvbox_snum, sum((l.end_session_time - l.start_session_time) / 60), count(*), "
     "sum(CASE WHEN l.session_type = 1 THEN l.files ELSE 0 END), round(sum(CASE WHEN l.session_type = 1 THEN "
     "l.online_amount + l.qvdelta_amount + l.lib_amount ELSE 0 END)::numeric / 1048576), sum(CASE WHEN "
     "l.session_type = 1 THEN 1 ELSE 0 END), sum(CASE WHEN l.session_type = 2 THEN l.files ELSE 0 END), "
     "round(sum(CASE WHEN l.session_type = 2 THEN l.online_amount + l.qvdelta_amount + l.lib_amount ELSE 0 "
     "END)::numeric / 1048576), sum(CASE WHEN l.session_type = 2 THEN 1 ELSE 0 END) FROM connection_log l JOIN "
     "qvbox b ON b.qvbox_snum = l.qvbox_snum WHERE l.session_type IN (1, 2) AND l.end_session_time IS NOT NULL "
     "GROUP BY b.account_num, b.qvbox_snum ORDER BY b.account_num, b.qvbox_snum"},
    {"backup sets", 1, Make<CBackupSetsReport>,
     "SELECT b.qvbox_snum, s.set_name, z.prot_size, z.qv_size + z.lib_size, z.native_size FROM customer c JOIN "
     "qvbox b ON c.account_num = b.account_num JOIN backup_sets s ON s.box_id = b.box_id LEFT JOIN qvset_size z "
     "ON z.box_id = s.box_id AND z.req_id = s.req_id WHERE s.active = 1 ORDER BY c.account_num, b.qvbox_snum, "
     "s.set_name"},
    {"storage usage", 6, Make<CStorageUsageReport>,
     "SELECT d.qvbox_snum, c.company_name, c.account_num, s.prot_size, s.qv_size + s.lib_size, s.prot_avg, "
     "s.qv_avg, s.prot_max, s.qv_max, s.native_size, s.native_avg, s.native_max FROM customer c JOIN qvbox d ON "
     "c.account_num = d.account_num JOIN qvbox_size s ON d.box_id = s.box_id ORDER BY c.account_num, d.qvbox_snum"},
};
constexpr size_t kReportCount = sizeof kReports / sizeof kReports[0];

// The best seconds of each report and of its export, at one size.
struct SFigures {
    int64_t nRows = 0;
    std::vector<double> dOurs = std::vector<double>(kReportCount, 1e30);
    std::vector<double> dExport = std::vector<double>(kReportCount, 1e30);
};

// The reports' time: 23:59:59 local time on 11 June 2024; the sessions
// start from the local midnight before 10 June.
int64_t LocalTime(int nDay, int nHour, int nMinute, int nSecond)
{
    struct tm t = {};
    t.tm_year = 2024 - 1900;
    t.tm_mon = 5;
    t.tm_mday = nDay;
    t.tm_hour = nHour;
    t.tm_min = nMinute;
    t.tm_sec = nSecond;
    t.tm_isdst = -1;
    return static_cast<int64_t>(std::mktime(&t));
}
int64_t ReportTime()
{
    return LocalTime(11, 23, 59, 59);
}

bool Fill(CServerDatabase& db, int64_t nClients)
{
    if (!db.Exec("TRUNCATE customer, qvbox, qvbox_size, delete_lock, countries, connection_log, backup_sets, "
                 "qvset_size"))
        return false;
    std::string sOutput;
    const std::string sSeed = std::string(buildpaths::SourceDir()) + "/tests/common/reportcheck/clients.sql";
    if (!RunProgram({"psql", "-X", "-q", "-v", "ON_ERROR_STOP=1", "-v", "clients=" + std::to_string(nClients), "-d",
                     db.Name(), "-f", sSeed},
                    "", sOutput)) {
        std::fprintf(stderr, "seed: %s\n", sOutput.c_str());
        return false;
    }
    const std::string sSessions = std::string(buildpaths::SourceDir()) + "/tests/common/reportcheck/connections.sql";
    if (!RunProgram({"psql", "-X", "-q", "-v", "ON_ERROR_STOP=1", "-v", "sessions=" + std::to_string(nClients), "-v",
                     "start=" + std::to_string(LocalTime(10, 0, 0, 0)), "-d", db.Name(), "-f", sSessions},
                    "", sOutput)) {
        std::fprintf(stderr, "seed sessions: %s\n", sOutput.c_str());
        return false;
    }
    const std::string sSets = std::string(buildpaths::SourceDir()) + "/tests/common/reportcheck/backupsets.sql";
    if (!RunProgram({"psql", "-X", "-q", "-v", "ON_ERROR_STOP=1", "-d", db.Name(), "-f", sSets}, "", sOutput)) {
        std::fprintf(stderr, "seed sets: %s\n", sOutput.c_str());
        return false;
    }
    return db.Exec("VACUUM ANALYZE backup_sets") && db.Exec("VACUUM ANALYZE qvset_size") &&
           db.Exec("VACUUM ANALYZE connection_log") && db.Exec("VACUUM ANALYZE customer") &&
           db.Exec("VACUUM ANALYZE qvbox") && db.Exec("VACUUM ANALYZE qvbox_size") &&
           db.Exec("VACUUM ANALYZE delete_lock");
}

// The report's CSV file, mailed form, into the work directory's tmp/.
double Ours(const SReport& report)
{
    ScheduledReportRow row;
    row.id = 1;
    row.report_type = report.nType;
    row.schedule_type = kMailedReports;
    row.report_format = kReportCsv;
    std::unique_ptr<ReportGenerator> pReport = report.make(row);
    pReport->SetClock([] { return ReportTime(); });
    std::vector<std::string> paths;
    const Clock::time_point t = Clock::now();
    const bool bBuilt = pReport->Generate(paths);
    const double dSeconds = SecondsSince(t);
    if (!bBuilt || paths.size() != 1) {
        std::fprintf(stderr, "%s: %zu files; %s\n", report.pszWhat, paths.size(), pReport->m_Error.m_sText.c_str());
        return -1;
    }
    return dSeconds;
}

// psql's COPY of the rows through iconv into a file.
double Export(CServerDatabase& db, const std::string& sDir, const SReport& report)
{
    const std::string sScript = sDir + "/copy.sql";
    {
        std::ofstream out(sScript);
        out << "COPY (" << report.pszSelect << ") TO STDOUT;\n";
    }
    const std::string sCommand = "psql -X -q -v ON_ERROR_STOP=1 -d '" + db.Name() + "' -f '" + sScript +
                                 "' | iconv -f UTF-8 -t UTF-16LE > '" + sDir + "/copy.txt'";
    std::string sOutput;
    const Clock::time_point t = Clock::now();
    const bool bRan = RunProgram({"bash", "-c", "set -o pipefail; " + sCommand}, "", sOutput);
    const double dSeconds = SecondsSince(t);
    if (!bRan) {
        std::fprintf(stderr, "%s: the export failed\n", report.pszWhat);
        return -1;
    }
    return dSeconds;
}

bool Best(double dSeconds, double& dBest)
{
    if (dSeconds < 0)
        return false;
    dBest = std::min(dBest, dSeconds);
    return true;
}

bool RunSize(CServerDatabase& db, const std::string& sDir, int64_t nClients, SFigures& f)
{
    f.nRows = nClients;
    if (!Fill(db, nClients))
        return false;
    COverrideSettings settings;
    settings.SetTempDir(sDir + "/tmp/");
    for (int n = 0; n < kRuns; ++n)
        for (size_t r = 0; r < kReportCount; ++r)
            if (!Best(Ours(kReports[r]), f.dOurs[r]) || !Best(Export(db, sDir, kReports[r]), f.dExport[r]))
                return false;
    return true;
}

}  // namespace benchreports

int main(int argc, char** argv)
{
    using namespace benchreports;
    std::vector<int64_t> sizes = {1000, 10000, 100000};
    for (int n = 1; n < argc; ++n) {
        if (TakeSizeOption(argc, argv, n, "--clients", sizes))
            continue;
        std::fprintf(stderr, "usage: bench_reports [--quick] [--clients N]\n");
        return 2;
    }
    if (!InstallBenchResources())
        return 1;
    std::vector<SFigures> figures;
    const int nResult = benchserverdb::CollectSizes("qvbench_reports", sizes, RunSize, figures);
    if (figures.empty())
        return 1;
    std::printf("the report CSV files against psql's COPY through iconv (ratio = ours / the export's time; growth = "
                "time per client / that at the first size; best of %d):\n",
                kRuns);
    std::printf("%9s %-20s %10s %10s %7s %7s\n", "clients", "report", "ours s", "export s", "ratio", "growth");
    for (size_t r = 0; r < kReportCount; ++r)
        for (const SFigures& f : figures) {
            const double dGrowth = PerItemGrowth(static_cast<double>(figures[0].nRows), figures[0].dOurs[r],
                                                 static_cast<double>(f.nRows), f.dOurs[r]);
            std::printf("%9lld %-20s %10.4f %10.4f %7.2f %7.2f\n", static_cast<long long>(f.nRows),
                        kReports[r].pszWhat, f.dOurs[r], f.dExport[r], f.dOurs[r] / f.dExport[r], dGrowth);
            NoteRatio(std::string(kReports[r].pszWhat) + " CSV, " + std::to_string(f.nRows) + " clients",
                      "psql COPY through iconv into a file", f.dOurs[r] / f.dExport[r], dGrowth);
        }
    PrintRatioLines();
    return nResult;
}
