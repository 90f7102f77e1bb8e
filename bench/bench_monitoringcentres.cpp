// What a monitoring centre reads of a server, at 1,000 to 100,000 clients,
// against psql on the same machine in the same run:
//   - ours: one request from an operator console over a loopback TCP
//     connection to the real server program (qvsystem_dc on an
//     installation of the bench's own, its database on the bench's
//     PostgreSQL server, the account manager logged in through the test
//     host's PAM and host files as common/operatorservertest.h has them);
//     the clock runs from the request until the whole answer is read.
//     NOCClientDetails operation 0 without filters (every client with its
//     customer, location, intervals, bandwidth, sizes and tools) and
//     BoxGeoLocInfo operation 2 since 0 (every reported location of the
//     centre, which traces every client).
//   - the reference: psql's COPY of the handler's SELECT (its parameters
//     written in) to standard output, into /dev/null (psql's \timing, its
//     start and connect not counted).
// The server: the one the PG* environment names, else a throw-away cluster
// (benchserverdb.h).  Each figure is the best of three.  ratio = our time
// / psql's (larger is slower); growth = our time per client / that at the
// first size (1.00: linear).  The run checks the number of items and that
// the tool bits and intervals came out as filled.
//
// Usage: bench_monitoringcentres [--quick] [--clients N]
//   --quick  1,000 and 10,000 clients;  --clients N  one size
#include <signal.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "benchclock.h"
#include "benchoperatorserver.h"
#include "benchcommon.h"
#include "benchratio.h"
#include "benchserverdb.h"
#include "common/buildpaths.h"
#include "common/loopback.h"
#include "common/operatorconsole.h"
#include "common/operatorservertest.h"
#include "common/serverinstall.h"
#include "common/serverrun.h"
#include "common/waituntil.h"
#include "ombrixapi/operator/nocdetailmessages.h"
#include "ombrixapi/records/boxcontrolrecords.h"

namespace benchmonitoringcentres {

namespace fs = std::filesystem;
using Clock = BenchClock;

constexpr int kRuns = 3;
constexpr int64_t kClientsPerCustomer = 10;
constexpr int64_t kFirstAccount = 1000;
constexpr int64_t kFirstClient = 10000;
constexpr const char* kGuid = "bench-centre-guid";

// The handlers' statements, with the values they bind written in.
const char kDetailsSQL[] =
    "SELECT c.account_id, c.account_num, c.company_name, b.box_id, b.qvbox_snum, b.description, b.contact, "
    "b.location_id, b.flags, b.service_start_date, b.service_end_date, b.status, b.creation_date, "
    "b.ext_group_id,l.email_addr, hb.interval, ha.interval, w.limit_tosystem, w.limit_toclient,w.schedid_tosystem, "
    "w.schedid_toclient, s.prot_size, s.lib_size + s.qv_size, s.native_size, s.zek_prot_size, s.zek_qv_size, "
    "t.tools, t.local_capacity, t.vuv_local_cnt, t.vuv_remote_cnt  FROM qvbox b       JOIN customer c on "
    "b.account_num = c.account_num       LEFT JOIN location l on b.location_id = l.id       LEFT JOIN "
    "storage_his_settings hb on hb.box_id=b.box_id       LEFT JOIN storage_his_settings ha on (c.account_id = "
    "ha.cust_id AND ha.box_id=0)       LEFT JOIN bandwidth w  on w.box_id = b.box_id       LEFT JOIN qvbox_size "
    "s on s.box_id = b.box_id       LEFT JOIN clients_tools t on t.box_id = b.box_id  WHERE 1 = 1 ";
const char kLocationsSQL[] =
    "SELECT c.account_id, b.box_id, l.geo_time, l.geo_type, l.geo_latitude,       l.geo_longitude, "
    "l.geo_country, l.geo_region, l.geo_city,       l.geo_zipcode, l.geo_accuracy, l.geo_computer_name, "
    "l.geo_ip_address,       l.status_date FROM  client_geo_location l, qvbox b, customer c  WHERE l.status_date "
    "> 0  AND   l.box_id = b.box_id  AND   b.account_num = c.account_num AND   noc_id = 1";

struct SFigures {
    int64_t nRows = 0;
    double dDetails = 1e30, dDetailsPsql = 1e30;
    double dLocations = 1e30, dLocationsPsql = 1e30;
};


// N clients of N/10 customers, each with its size, tools, bandwidth and
// location row; every customer with an interval of its own, every tenth
// client too; one centre tracing every client, each with a location.
bool Fill(CServerDatabase& db, int64_t nClients)
{
    const std::string sClients = std::to_string(nClients);
    const std::string sCustomers = std::to_string((nClients + kClientsPerCustomer - 1) / kClientsPerCustomer);
    const std::string sFirst = std::to_string(kFirstClient);
    const std::string sPer = std::to_string(kClientsPerCustomer);
    return db.Exec("TRUNCATE qvbox, customer, qvbox_size, clients_tools, bandwidth, storage_his_settings, "
                   "client_geo_location, monitoring_settings, monitoring_clients") &&
           db.Exec("DELETE FROM location WHERE id >= 1000") &&
           db.Exec("INSERT INTO location (id, email_addr) SELECT 1000 + g, 'owner' || g || '@example.org' FROM "
                   "generate_series(0, " + sClients + " - 1) g") &&
           db.Exec("INSERT INTO customer (account_id, account_num, company_name) SELECT " +
                   std::to_string(kFirstAccount) + " + g, 'ACC' || g, 'Company ' || g FROM generate_series(0, " +
                   sCustomers + " - 1) g") &&
           db.Exec("INSERT INTO qvbox (box_id, account_num, qvbox_snum, description, location_id) SELECT " + sFirst +
                   " + g, 'ACC' || (g / " + sPer + "), 'QV' || lpad(g::text, 8, '0'), 'Client ' || g, 1000 + g "
                   "FROM generate_series(0, " + sClients + " - 1) g") &&
           db.Exec("INSERT INTO qvbox_size (box_id, prot_size, lib_size, qv_size) SELECT " + sFirst +
                   " + g, 1e9, 1e8, 2e8 FROM generate_series(0, " + sClients + " - 1) g") &&
           db.Exec("INSERT INTO clients_tools (box_id, tools, local_capacity, vuv_local_cnt, vuv_remote_cnt) SELECT " +
                   sFirst + " + g, '\\x000000000000'::bytea, 10, 1, 0 FROM generate_series(0, " + sClients +
                   " - 1) g") &&
           db.Exec("INSERT INTO bandwidth (cust_id, box_id, limit_tosystem, limit_toclient) SELECT 0, " + sFirst +
                   " + g, 100, 200 FROM generate_series(0, " + sClients + " - 1) g") &&
           db.Exec("INSERT INTO storage_his_settings (cust_id, box_id, interval) VALUES (0, 0, 1440)") &&
           db.Exec("INSERT INTO storage_his_settings (cust_id, box_id, interval) SELECT " +
                   std::to_string(kFirstAccount) + " + g, 0, 60 FROM generate_series(0, " + sCustomers + " - 1) g") &&
           db.Exec("INSERT INTO storage_his_settings (cust_id, box_id, interval) SELECT 0, " + sFirst +
                   " + g, 15 FROM generate_series(0, " + sClients + " - 1, 10) g") &&
           db.Exec(std::string("INSERT INTO monitoring_settings (noc_id, noc_guid) VALUES (1, '") + kGuid + "')") &&
           db.Exec("INSERT INTO monitoring_clients (noc_id, acc_id, box_id, monitored) VALUES (1, NULL, NULL, 1)") &&
           db.Exec("INSERT INTO client_geo_location (noc_id, box_id, trace_device, geo_interval, geo_latitude, "
                   "geo_longitude, geo_country, geo_city, geo_ip_address, status_date) SELECT 1, " + sFirst +
                   " + g, 1, 30, 52.5, 13.25, 'DEU', 'Town', '192.0.2.' || (g % 250), 1700000000 + g FROM "
                   "generate_series(0, " + sClients + " - 1) g") &&
           db.Exec("ANALYZE");
}

double Details(COperatorConsole& console, int64_t nClients)
{
    NOCClientDetails_Request_Msg request;
    NOCClientDetails_Response_Msg response;
    const Clock::time_point t = Clock::now();
    const CApiError error = console.Call(request, response, 0);
    const double dSeconds = SecondsSince(t);
    if (error.m_nNumber != 0) {
        std::fprintf(stderr, "NOCClientDetails: %s\n", error.m_sText.c_str());
        return -1;
    }
    const auto nRight = std::count_if(response.m_Items.begin(), response.m_Items.end(), [](const auto& item) {
        return (item.m_lTools & (kNocToolLocalCapacity | kNocToolVuvLocal)) ==
                   (kNocToolLocalCapacity | kNocToolVuvLocal) &&
               (item.m_lInterval == 15 || item.m_lInterval == 60);
    });
    if (static_cast<int64_t>(response.m_Items.size()) != nClients || nRight != nClients) {
        std::fprintf(stderr, "%zu client items, %lld as filled, for %lld clients\n", response.m_Items.size(),
                     static_cast<long long>(nRight), static_cast<long long>(nClients));
        return -1;
    }
    return dSeconds;
}

double Locations(COperatorConsole& console, int64_t nClients)
{
    BoxGeoLocInfo_Request_Msg request;
    request.m_Header.m_sCentreGuid = kGuid;
    BoxGeoLocInfo_Response_Msg response;
    const Clock::time_point t = Clock::now();
    const CApiError error = console.Call(request, response, 2);
    const double dSeconds = SecondsSince(t);
    if (error.m_nNumber != 0) {
        std::fprintf(stderr, "BoxGeoLocInfo: %s\n", error.m_sText.c_str());
        return -1;
    }
    if (static_cast<int64_t>(response.m_Items.size()) != nClients ||
        response.m_Header.m_nLatestStatusDate != 1700000000 + nClients - 1) {
        std::fprintf(stderr, "%zu locations, latest %lld, for %lld clients\n", response.m_Items.size(),
                     static_cast<long long>(response.m_Header.m_nLatestStatusDate), static_cast<long long>(nClients));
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

}  // namespace benchmonitoringcentres

int main(int argc, char** argv)
{
    using namespace benchmonitoringcentres;
    std::vector<int64_t> sizes = {1000, 10000, 100000};
    for (int n = 1; n < argc; ++n) {
        if (TakeSizeOption(argc, argv, n, "--clients", sizes))
            continue;
        std::fprintf(stderr, "usage: bench_monitoringcentres [--quick] [--clients N]\n");
        return 2;
    }
    if (!InstallBenchResources())
        return 1;
    std::unique_ptr<CBenchOperatorServer> pServer;
    std::vector<SFigures> figures;
    const int nResult = benchserverdb::CollectSizes<SFigures>(
        "qvbench_monitoringcentres", sizes,
        [&](CServerDatabase&, const std::string& sDir, int64_t nClients, SFigures& f) {
            if (!pServer) {
                fs::create_directories(sDir + "/server");
                pServer = std::make_unique<CBenchOperatorServer>(sDir + "/server");
                if (!pServer->Start("acctmgr"))
                    return false;
            }
            f.nRows = nClients;
            if (!Fill(pServer->Database(), nClients)) {
                std::fprintf(stderr, "cannot fill %lld clients\n", static_cast<long long>(nClients));
                return false;
            }
            const std::string sDetails = std::string("COPY (") + kDetailsSQL + ") TO STDOUT";
            const std::string sLocations = std::string("COPY (") + kLocationsSQL + ") TO STDOUT";
            for (int n = 0; n < kRuns; ++n) {
                if (!Best(Details(pServer->Console(), nClients), f.dDetails) ||
                    !Best(benchserverdb::PsqlSeconds(pServer->Database(), sDir, "details.sql", sDetails),
                          f.dDetailsPsql) ||
                    !Best(Locations(pServer->Console(), nClients), f.dLocations) ||
                    !Best(benchserverdb::PsqlSeconds(pServer->Database(), sDir, "locations.sql", sLocations),
                          f.dLocationsPsql))
                    return false;
            }
            // The server ends before the cluster does.
            if (nClients == sizes.back())
                pServer.reset();
            return true;
        },
        figures);
    pServer.reset();
    benchserverdb::PrintAgainstPsql<SFigures>(
        "what a monitoring centre reads", "clients", figures,
        {
            {"NOCClientDetails listing", "psql COPY of the SELECT", &SFigures::dDetails, &SFigures::dDetailsPsql},
            {"BoxGeoLocInfo locations", "psql COPY of the SELECT", &SFigures::dLocations, &SFigures::dLocationsPsql},
        },
        kRuns);
    return figures.empty() ? 1 : nResult;
}
