// The tool-settings list (Configuration_v2, operation 6: every client's
// tools and quotas) at 1,000 to 100,000 clients against psql running the
// same statement on the same server, in the same run.
//
// Ours: the request body called as the billing link calls it (no listener,
// no dispatcher) on the pooled connection of a server database of the
// bench's own (common/serverdatabase.h; the server: the one the PG*
// environment names, else a throw-away cluster): the SELECT, and per row
// the tools value unscrambled, its quota bits set, stamped and scrambled
// again into the answer's item.  psql: the same SELECT with its rows
// written to /dev/null, timed by psql's \timing (its start and connect not
// counted).  Each figure is the best of three.  ratio = our time / psql's
// (larger is slower); growth = our time per client / that at the first size
// (1.00: linear).  The run checks the number of items and one client's
// derived tools.
//
// Usage: bench_toolsettings [--quick] [--clients N]
//   --quick  1,000 and 10,000 clients;  --clients N  one size
#include <algorithm>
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
#include "ombrixapi/operator/coremessages.h"
#include "qvsystem/operator/clients/operconfiguration.h"
#include "qvsystem/operator/clients/quotatools.h"

namespace {

using Clock = BenchClock;

constexpr int kRuns = 3;
constexpr int kReadAllClients = 6;

const char kListSQL[] =
    "SELECT box_id, tools, COALESCE(local_type, 1), COALESCE(local_capacity, 0), COALESCE(vuv_local_cnt,0), "
    "COALESCE(vuv_remote_cnt,0), COALESCE(vm_rep_native_quota, 0), COALESCE(vm_rep_count_quota, 0) FROM "
    "clients_tools";

struct SFigures {
    int64_t nClients = 0;
    double dOurs = 0;
    double dPsql = 0;
};

std::string StoredToolsHex()
{
    char tools[quotatools::kToolsSize];
    quotatools::Scramble({0x00000001, 0}, tools);
    std::string s;
    char szByte[3];
    for (const char c : tools) {
        std::snprintf(szByte, sizeof szByte, "%02x", static_cast<unsigned char>(c));
        s += szByte;
    }
    return s;
}

bool Fill(CServerDatabase& db, int64_t nClients)
{
    // Every third client has a local-only store, every fifth local standby
    // machines, every seventh remote ones, every second VM-replication
    // quotas.
    return db.Exec("TRUNCATE clients_tools") &&
           db.Exec("INSERT INTO clients_tools (box_id, tools, local_type, local_capacity, vuv_local_cnt, "
                   "vuv_remote_cnt, vm_rep_native_quota, vm_rep_count_quota) SELECT g, decode('" +
                   StoredToolsHex() +
                   "', 'hex'), 1 + g % 3, CASE WHEN g % 3 = 0 THEN 50 ELSE 0 END, CASE WHEN g % 5 = 0 THEN 2 "
                   "ELSE 0 END, CASE WHEN g % 7 = 0 THEN 1 ELSE 0 END, CASE WHEN g % 2 = 0 THEN 1073741824 "
                   "ELSE NULL END, CASE WHEN g % 2 = 0 THEN 3 ELSE NULL END FROM generate_series(1, " +
                   std::to_string(nClients) + ") g") &&
           db.Exec("VACUUM ANALYZE clients_tools");
}

// One list through the body; < 0 when it fails or answers other items.
double Ours(int64_t nClients)
{
    Configuration_v2_Request_Msg request;
    Configuration_v2_Response_Msg response;
    const Clock::time_point t = Clock::now();
    OperOnConfiguration_v2(nullptr, nullptr, &request, &response, kReadAllClients);
    const double dSeconds = SecondsSince(t);
    if (response.m_Error.m_nNumber != 0) {
        std::fprintf(stderr, "list: %s\n", response.m_Error.m_sText.c_str());
        return -1;
    }
    if (static_cast<int64_t>(response.m_Items.size()) != nClients) {
        std::fprintf(stderr, "list: %zu items for %lld clients\n", response.m_Items.size(),
                     static_cast<long long>(nClients));
        return -1;
    }
    // Client 15: a store (15 % 3), local machines (15 % 5), no remote ones.
    for (const Configuration_v2List& item : response.m_Items)
        if (item.m_nBoxId == 15 && quotatools::Unscramble(item.m_Tools).nMask != 0x00030001) {
            std::fprintf(stderr, "list: client 15 has mask %08x\n", quotatools::Unscramble(item.m_Tools).nMask);
            return -1;
        }
    return dSeconds;
}

bool RunSize(CServerDatabase& db, const std::string& sDir, int64_t nClients, SFigures& f)
{
    f.nClients = nClients;
    if (!Fill(db, nClients))
        return false;
    f.dOurs = f.dPsql = 1e30;
    for (int n = 0; n < kRuns; ++n) {
        const double dOurs = Ours(nClients);
        const double dPsql = benchserverdb::PsqlSeconds(db, sDir, "list.sql", kListSQL);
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
        if (TakeSizeOption(argc, argv, n, "--clients", sizes))
            continue;
        std::fprintf(stderr, "usage: bench_toolsettings [--quick] [--clients N]\n");
        return 2;
    }
    if (!InstallBenchResources())
        return 1;
    std::vector<SFigures> figures;
    const int nResult = benchserverdb::CollectSizes("qvbench_toolsettings", sizes, RunSize, figures);
    if (figures.empty())
        return 1;
    const auto Growth = [&](const SFigures& f) {
        return PerItemGrowth(static_cast<double>(figures[0].nClients), figures[0].dOurs,
                             static_cast<double>(f.nClients), f.dOurs);
    };
    std::printf("tool-settings list, operation 6 (ratio = ours / psql's time of the same statement; growth = time "
                "per client / that at the first size; best of %d):\n",
                kRuns);
    std::printf("%9s %10s %10s %7s %7s\n", "clients", "ours s", "psql s", "ratio", "growth");
    for (const SFigures& f : figures)
        std::printf("%9lld %10.4f %10.4f %7.2f %7.2f\n", static_cast<long long>(f.nClients), f.dOurs, f.dPsql,
                    f.dOurs / f.dPsql, Growth(f));
    for (const SFigures& f : figures)
        PrintRatioLine("Configuration_v2 list, " + std::to_string(f.nClients) + " clients",
                       "psql, same statement", f.dOurs / f.dPsql, Growth(f));
    return nResult;
}
