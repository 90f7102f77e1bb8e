// The billing service's storage series (TovStorageHistory operation 0) of
// 100 and 1,000 clients by 365 days, against psql on the same server in the
// same run: psql's COPY of storage_history's samples (the SELECT the body
// runs).  Each client has samples on two days of three (the third is
// filled from the day before), so each answers 365 items.  The body is
// called as the billing worker calls it (no listener, no dispatcher); the
// bench runs in UTC.  The server: the one the PG* environment names, else a
// throw-away cluster (common/serverdatabase.h).  psql's time is its \timing
// (its start and connect not counted).  Each figure is the best of three.
// ratio = our time / psql's (larger is slower); growth = our time per
// client / that at the first size (1.00: linear).  Also printed: the
// response's items in memory and on the wire.  The run checks the number of
// items and the last item's day.
//
// Usage: bench_billingstorage [--quick] [--rows N]
//   --quick  100 and 300 clients;  --rows N  one size (clients)
#include <algorithm>
#include <cstdio>
#include <ctime>
#include <string>
#include <vector>

#include "benchclock.h"
#include "benchcommon.h"
#include "benchratio.h"
#include "benchserverdb.h"
#include "common/serverdatabase.h"
#include "ombrixapi/records/tovhistoryrecords.h"
#include "platform/platform.h"
#include "qvsystem/billing/billingstoragehistory.h"

namespace benchbillingstorage {

using Clock = BenchClock;

constexpr int kRuns = 3;
constexpr int kDays = 365;
// 2025-01-01 06:00 UTC, the first sample.
constexpr int64_t kFirstSample = 1735711200;
constexpr int64_t kFirstDay = 1735689600;

const char kSamplesSQL[] =
    "SELECT s.box_id, s.record_time, s.stored_size, s.protected_size, s.native_size, s.local_prot_size, "
    "s.local_stored_size, s.local_native_size, s.vm_rep_count_used, s.vm_rep_native_size FROM storage_history s "
    "WHERE s.record_time > 0 AND EXISTS (SELECT 1 FROM qvbox b WHERE b.box_id = s.box_id) "
    "ORDER BY s.box_id, s.record_time";

struct SFigures {
    int64_t nRows = 0;
    double dOurs = 1e30, dPsql = 1e30;
    size_t nItems = 0;
};

// N clients, each with samples on the days of the year that are not the
// third of three.
bool Fill(CServerDatabase& db, int64_t nClients)
{
    return db.Exec("TRUNCATE qvbox, storage_history") &&
           db.Exec("INSERT INTO qvbox (box_id, qvbox_snum) SELECT g, 'S' || g FROM generate_series(1, " +
                   std::to_string(nClients) + ") g") &&
           db.Exec("INSERT INTO storage_history (box_id, record_time, protected_size, stored_size, native_size, "
                   "local_prot_size, local_stored_size, local_native_size, vm_rep_count_used, vm_rep_native_size) "
                   "SELECT g, " + std::to_string(kFirstSample) + " + d * 86400, g * d, g, g * 2, d, d, d, 1, g "
                   "FROM generate_series(1, " + std::to_string(nClients) + ") g, generate_series(0, " +
                   std::to_string(kDays - 1) + ") d WHERE d % 3 <> 1 OR d = " + std::to_string(kDays - 1)) &&
           db.Exec("VACUUM ANALYZE");
}

double Ours(int64_t nClients, size_t& nItems)
{
    TovStorageHistory_Request_Msg request;
    TovStorageHistory_Response_Msg response;
    const Clock::time_point t = Clock::now();
    BillingOnTovStorageHistory(nullptr, nullptr, &request, &response, 0);
    const double dSeconds = SecondsSince(t);
    nItems = response.m_Items.size();
    if (response.m_Error.m_nNumber != 0 || static_cast<int64_t>(nItems) != nClients * kDays ||
        response.m_Items[nItems - 1].m_nRecordTime != kFirstDay + (kDays - 1) * 86400) {
        std::fprintf(stderr, "storage series: %s, %zu items\n", response.m_Error.m_sText.c_str(), nItems);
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
    for (int n = 0; n < kRuns; ++n) {
        if (!Best(Ours(nClients, f.nItems), f.dOurs) ||
            !Best(benchserverdb::PsqlSeconds(db, sDir, "statement.sql",
                                             std::string("COPY (") + kSamplesSQL + ") TO STDOUT"),
                  f.dPsql))
            return false;
    }
    return true;
}

}  // namespace benchbillingstorage

int main(int argc, char** argv)
{
    using namespace benchbillingstorage;
    std::vector<int64_t> sizes = {100, 1000};
    for (int n = 1; n < argc; ++n) {
        if (std::string(argv[n]) == "--quick") {
            sizes = {100, 300};
            continue;
        }
        if (TakeSizeOption(argc, argv, n, "--rows", sizes))
            continue;
        std::fprintf(stderr, "usage: bench_billingstorage [--quick] [--rows N]\n");
        return 2;
    }
    if (!InstallBenchResources())
        return 1;
    QV_setenv("TZ", "UTC", 1);
    tzset();
    std::vector<SFigures> figures;
    const int nResult = benchserverdb::CollectSizes("qvbench_billingstorage", sizes, RunSize, figures);
    if (figures.empty())
        return 1;
    benchserverdb::PrintAgainstPsql<SFigures>(
        "storage series by 365 days", "clients", figures,
        {{"TovStorageHistory per client", "psql COPY of storage_history", &SFigures::dOurs, &SFigures::dPsql}},
        kRuns);
    for (const SFigures& f : figures)
        std::printf("%lld clients: %zu items, %.1f MiB in memory, %.1f MiB on the wire\n",
                    static_cast<long long>(f.nRows), f.nItems,
                    static_cast<double>(f.nItems * sizeof(TovStorageHistoryList)) / (1024.0 * 1024.0),
                    static_cast<double>(f.nItems * 60 + 4) / (1024.0 * 1024.0));
    return nResult;
}
