// The operator's cluster log (ClusterLog) of 1,000 to 100,000 events
// through the real server's operator port, against psql on the same
// server in the same run:
//
// - operation 0, every event of the table (no filter, no row limit): the
//   console's request on its logged-in connection to the answer with every
//   item read, against psql's COPY of the handler's SELECT to standard
//   output (into /dev/null);
// - operation 1, their count, against psql running the handler's count.
//
// The server: qvsystem_dc of this build on an installation of the run's own
// (common/serverinstall.h, a database of its own on the server the PG*
// environment names, else a throw-away cluster), its operators logging in
// through the test host's PAM and accounts (common/operatorservertest.h:
// the wrappers must be installed, scripts/deps.sh); the console is the
// tests' (common/operatorconsole.h) over the encrypted channel, logged in
// once as the administrator.  psql's time is its \timing of the statement
// (its start and connect not counted), so ours carries the channel, the
// encoding and the decoding on top of the same query.  Each figure is the
// best of three.  ratio = our time / psql's (larger is slower); growth =
// our time per event / that at the first size (1.00: linear).  The table
// is filled in one INSERT ... SELECT per size; the run checks the number
// of items, the count and the first and last event's fields.
//
// Usage: bench_clusterlog [--quick] [--rows N]
//   --quick  1,000 and 10,000 events;  --rows N  one size
#include <signal.h>
#include <stdlib.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "benchclock.h"
#include "benchoperatorserver.h"
#include "benchcluster.h"
#include "benchcommon.h"
#include "benchratio.h"
#include "benchserverdb.h"
#include "common/buildpaths.h"
#include "common/filetree.h"
#include "common/loopback.h"
#include "common/operatorconsole.h"
#include "common/operatorservertest.h"
#include "common/serverinstall.h"
#include "common/serverrun.h"
#include "common/waituntil.h"
#include "ombrixapi/operator/clusterlogpasswordmessages.h"
#include "ombrixapi/records/clusterrecords.h"

namespace benchclusterlog {

using Clock = BenchClock;

constexpr int kRuns = 3;
constexpr int kList = 0;
constexpr int kCount = 1;
// Events at one second apart from this time on.
constexpr int64_t kFirstTime = 1700000000;
// The latest to-time the request carries (its times travel as 32 bits).
constexpr int64_t kLastTime = 2147483647;
constexpr int64_t kFirstSystem = 1;

// The handler's statements without a filter, the bound times written in.
const std::string kWhere = " WHERE ev_time >= " + std::to_string(kFirstTime) + "  AND ev_time <= " +
                           std::to_string(kLastTime) + " ";
const std::string kListSQL =
    "SELECT ev_time, system_id, ev_no, ev_type, ev_text , ipaddress FROM cluster_events " + kWhere;
const std::string kCountSQL = "SELECT COUNT(*) FROM cluster_events" + kWhere;

struct SFigures {
    int64_t nRows = 0;
    double dListOurs = 1e30, dListPsql = 1e30;
    double dCountOurs = 1e30, dCountPsql = 1e30;
};


// nRows events a second apart, from three nodes, of the three types.
bool Fill(CServerDatabase& db, int64_t nRows)
{
    return db.Exec("TRUNCATE cluster_events") &&
           db.Exec("INSERT INTO cluster_events (ev_time, system_id, ev_no, ev_type, ev_text, ipaddress) SELECT " +
                   std::to_string(kFirstTime) + " + g, " + std::to_string(kFirstSystem) +
                   " + g % 3, 108054 + g % 5, g % 3, 'Node event ' || g || ' of the cluster', '10.0.0.' || (1 + g "
                   "% 3) FROM generate_series(0, " +
                   std::to_string(nRows - 1) + ") g") &&
           db.Exec("VACUUM ANALYZE cluster_events");
}

ClusterLog_Request_Msg EveryEvent()
{
    ClusterLog_Request_Msg request;
    request.m_Header.m_nFromTime = kFirstTime;
    request.m_Header.m_nToTime = kLastTime;
    request.m_Header.m_nEventType = -1;
    return request;
}

// One list of every event; < 0 when it fails or answers other items.
double ListOurs(COperatorConsole& console, int64_t nRows)
{
    ClusterLog_Request_Msg request = EveryEvent();
    ClusterLog_Response_Msg response;
    const Clock::time_point t = Clock::now();
    const CApiError error = console.Call(request, response, kList);
    const double dSeconds = SecondsSince(t);
    if (error.m_nNumber != 0) {
        std::fprintf(stderr, "list: %s\n", error.m_sText.c_str());
        return -1;
    }
    if (static_cast<int64_t>(response.m_Items.size()) != nRows) {
        std::fprintf(stderr, "list: %zu items for %lld events\n", response.m_Items.size(),
                     static_cast<long long>(nRows));
        return -1;
    }
    int64_t nFirst = kLastTime;
    int64_t nLast = 0;
    for (const ClusterLogList& item : response.m_Items) {
        nFirst = std::min(nFirst, item.m_nEventTime);
        nLast = std::max(nLast, item.m_nEventTime);
    }
    const ClusterLogList& any = response.m_Items[0];
    const int64_t g = any.m_nEventTime - kFirstTime;
    if (nFirst != kFirstTime || nLast != kFirstTime + nRows - 1 || any.m_nSystemId != kFirstSystem + g % 3 ||
        any.m_sEventText != "Node event " + std::to_string(g) + " of the cluster") {
        std::fprintf(stderr, "list: events from %lld to %lld, one of system %lld: %s\n",
                     static_cast<long long>(nFirst), static_cast<long long>(nLast),
                     static_cast<long long>(any.m_nSystemId), any.m_sEventText.c_str());
        return -1;
    }
    return dSeconds;
}

double CountOurs(COperatorConsole& console, int64_t nRows)
{
    ClusterLog_Request_Msg request = EveryEvent();
    ClusterLog_Response_Msg response;
    const Clock::time_point t = Clock::now();
    const CApiError error = console.Call(request, response, kCount);
    const double dSeconds = SecondsSince(t);
    if (error.m_nNumber != 0 || response.m_Header.m_nCount != nRows) {
        std::fprintf(stderr, "count: %lld for %lld events %s\n", static_cast<long long>(response.m_Header.m_nCount),
                     static_cast<long long>(nRows), error.m_sText.c_str());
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

bool RunSize(CBenchOperatorServer& server, const std::string& sDir, int64_t nRows, SFigures& f)
{
    f.nRows = nRows;
    if (!Fill(server.Database(), nRows))
        return false;
    CServerDatabase& db = server.Database();
    for (int n = 0; n < kRuns; ++n)
        if (!Best(ListOurs(server.Console(), nRows), f.dListOurs) ||
            !Best(benchserverdb::PsqlSeconds(db, sDir, "statement.sql", "COPY (" + kListSQL + ") TO STDOUT"),
                  f.dListPsql) ||
            !Best(CountOurs(server.Console(), nRows), f.dCountOurs) ||
            !Best(benchserverdb::PsqlSeconds(db, sDir, "statement.sql", kCountSQL), f.dCountPsql))
            return false;
    return true;
}

}  // namespace benchclusterlog

int main(int argc, char** argv)
{
    using namespace benchclusterlog;
    std::vector<int64_t> sizes = {1000, 10000, 100000};
    for (int n = 1; n < argc; ++n) {
        if (TakeSizeOption(argc, argv, n, "--rows", sizes))
            continue;
        std::fprintf(stderr, "usage: bench_clusterlog [--quick] [--rows N]\n");
        return 2;
    }
    if (!InstallBenchResources())
        return 1;
    std::string sDir = "/tmp/qvbench_clusterlog_XXXXXX";
    if (mkdtemp(sDir.data()) == nullptr)
        return 1;
    std::string sClusterDir;
    std::vector<SFigures> figures;
    int nResult = 1;
    if (benchcluster::StartClusterUnlessNamed("/tmp/qvbench_clusterlog_pg_XXXXXX", sClusterDir)) {
        CBenchOperatorServer server(sDir + "/server");
        if (server.Start("root")) {
            nResult = 0;
            for (const int64_t nSize : sizes) {
                SFigures f;
                if (!RunSize(server, sDir, nSize, f)) {
                    nResult = 1;
                    break;
                }
                figures.push_back(f);
            }
        }
    }
    if (!sClusterDir.empty())
        benchcluster::StopCluster(sClusterDir);
    std::error_code ec;
    std::filesystem::remove_all(sDir, ec);
    benchserverdb::PrintAgainstPsql<SFigures>(
        "cluster log through the operator port", "events", figures,
        {
            {"ClusterLog list (operation 0)", "psql COPY of the same SELECT", &SFigures::dListOurs,
             &SFigures::dListPsql},
            {"ClusterLog count (operation 1)", "psql of the same count", &SFigures::dCountOurs,
             &SFigures::dCountPsql},
        },
        kRuns);
    return figures.empty() ? 1 : nResult;
}
