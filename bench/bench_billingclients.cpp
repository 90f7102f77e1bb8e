// The billing service's client list in its second form (TovQvBox_v2,
// operation 0, no exclusions) of 10,000 and 100,000 clients, called as the
// billing link's worker calls it (no listener, no dispatcher), against
// psql's COPY of the same SELECT to standard output (into /dev/null), on
// the same server in the same run.  Each client has a customer of its own
// and every second one a clients_tools row; no start date is 0, so the
// read writes nothing.  The server: the one the PG* environment names,
// else a throw-away cluster (common/serverdatabase.h, a database of the
// bench's own).  psql's time is its \timing of the statement.  Each figure
// is the best of three.  ratio = our time / psql's (larger is slower);
// growth = our time per client / that at the first size (1.00: linear).
// Besides, the response's memory: the items' own bytes with their texts'
// heap, the wire bytes of the list, and the process's peak resident size.
// The run checks the number of items.
//
// Usage: bench_billingclients [--quick] [--rows N]
//   --quick  1,000 and 10,000 clients;  --rows N  one size
#include <sys/resource.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "benchclock.h"
#include "benchcommon.h"
#include "benchratio.h"
#include "benchserverdb.h"
#include "common/serverdatabase.h"
#include "ombrixapi/api_message.h"
#include "ombrixapi/records/tovsyncrecords.h"
#include "qvsystem/billing/billingsync.h"

namespace benchbillingclients {

using Clock = BenchClock;

constexpr int kRuns = 3;

// The body's statement without exclusions.
const char kClientListSQL[] =
    "SELECT c.account_id, b.box_id, b.qvbox_snum, b.service_start_date, b.service_end_date, b.status, "
    "b.status_date, b.contact, t.tools, t.local_capacity, b.activation_date, b.creation_date, b.description, "
    "b.type, b.flags , t.vm_rep_count_quota, t.vm_rep_native_quota  FROM qvbox b INNER JOIN customer c ON "
    "c.account_num = b.account_num LEFT JOIN clients_tools t ON t.box_id = b.box_id ";

struct SFigures {
    int64_t nRows = 0;
    double dOurs = 1e30, dPsql = 1e30;
    double dItemBytes = 0;   // the response's items with their texts' heap
    double dWireBytes = 0;   // the list on the wire (item count and items)
};

bool Fill(CServerDatabase& db, int64_t nRows)
{
    const std::string sSeries = " FROM generate_series(1, " + std::to_string(nRows) + ") g";
    return db.Exec("TRUNCATE customer, qvbox, clients_tools") &&
           db.Exec("INSERT INTO customer (account_id, account_num, company_name, contact, status) SELECT "
                   "1000000 + g, 'BENCH' || lpad(g::text, 6, '0'), 'Company ' || g, 'Contact ' || g, g % 4" +
                   sSeries) &&
           db.Exec("INSERT INTO qvbox (box_id, account_num, qvbox_snum, contact, status, description, "
                   "creation_date, service_start_date, activation_date) SELECT 2000000 + g, 'BENCH' || "
                   "lpad(g::text, 6, '0'), 'SN' || lpad(g::text, 8, '0'), 'Contact ' || g, 1, 'client ' || g, "
                   "1600000000 + g, 1650000000 + g, 1650000100 + g" +
                   sSeries) &&
           db.Exec("INSERT INTO clients_tools (box_id, tools, local_capacity, vm_rep_count_quota, "
                   "vm_rep_native_quota) SELECT 2000000 + g, '\\x0102030405060000'::bytea, 1.5, 3, 1e9" +
                   sSeries + " WHERE g % 2 = 0") &&
           db.Exec("VACUUM ANALYZE customer") && db.Exec("VACUUM ANALYZE qvbox") &&
           db.Exec("VACUUM ANALYZE clients_tools");
}

size_t HeapBytes(const std::string& s)
{
    return s.capacity() > 15 ? s.capacity() + 1 : 0;
}

// One list through the body; < 0 when it fails or answers other items.
double Ours(int64_t nRows, SFigures& f)
{
    TovQvBox_v2_Request_Msg request;
    TovQvBox_v2_Response_Msg response;
    const Clock::time_point t = Clock::now();
    BillingOnTovQvBox_v2(nullptr, nullptr, &request, &response, 0);
    const double dSeconds = SecondsSince(t);
    if (response.m_Error.m_nNumber != 0) {
        std::fprintf(stderr, "client list: %s\n", response.m_Error.m_sText.c_str());
        return -1;
    }
    if (static_cast<int64_t>(response.m_Items.size()) != nRows) {
        std::fprintf(stderr, "client list: %zu items for %lld clients\n", response.m_Items.size(),
                     static_cast<long long>(nRows));
        return -1;
    }
    size_t nBytes = response.m_Items.size() * sizeof(TovQvBox_v2List);
    for (const TovQvBox_v2List& item : response.m_Items)
        nBytes += HeapBytes(item.m_sBoxNum) + HeapBytes(item.m_sContact) + HeapBytes(item.m_sDescription);
    f.dItemBytes = static_cast<double>(nBytes);
    f.dWireBytes = static_cast<double>(response.GetSize(nullptr, 2));
    return dSeconds;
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
    for (int n = 0; n < kRuns; ++n)
        if (!Best(Ours(nRows, f), f.dOurs) ||
            !Best(benchserverdb::PsqlSeconds(db, sDir, "statement.sql",
                                             std::string("COPY (") + kClientListSQL + ") TO STDOUT"),
                  f.dPsql))
            return false;
    return true;
}

}  // namespace benchbillingclients

int main(int argc, char** argv)
{
    using namespace benchbillingclients;
    std::vector<int64_t> sizes = {10000, 100000};
    for (int n = 1; n < argc; ++n) {
        if (TakeSizeOption(argc, argv, n, "--rows", sizes))
            continue;
        std::fprintf(stderr, "usage: bench_billingclients [--quick] [--rows N]\n");
        return 2;
    }
    if (!InstallBenchResources())
        return 1;
    std::vector<SFigures> figures;
    const int nResult = benchserverdb::CollectSizes("qvbench_billingclients", sizes, RunSize, figures);
    if (figures.empty())
        return 1;
    benchserverdb::PrintAgainstPsql<SFigures>(
        "billing client list", "clients", figures,
        {{"TovQvBox_v2 list (operation 0)", "psql COPY of the same SELECT", &SFigures::dOurs, &SFigures::dPsql}},
        kRuns);
    std::printf("response memory:\n%9s %14s %14s %12s\n", "clients", "item bytes", "wire bytes", "bytes/client");
    for (const SFigures& f : figures)
        std::printf("%9lld %14.0f %14.0f %12.1f\n", static_cast<long long>(f.nRows), f.dItemBytes, f.dWireBytes,
                    f.dItemBytes / static_cast<double>(f.nRows));
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    std::printf("peak resident size: %ld KiB\n", usage.ru_maxrss);
    return nResult;
}
