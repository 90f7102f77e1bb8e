// The operators' listing of stored archive requests (ZekArchiveRequests,
// operation 1, no filter) at 1,000 to 100,000 requests, against psql and
// cat on the same machine in the same run:
//   - ours: one list request from an operator console over a loopback TCP
//     connection to the real server program (qvsystem_dc on an
//     installation of the bench's own, its database on the bench's
//     PostgreSQL server, operators logged in through the test host's PAM
//     and host files as common/operatorservertest.h has them); the clock
//     runs from the request until the whole answer is read.  Each request
//     is on a set of its own whose folder holds a description, which the
//     listing reads for the set's name: one file read per item.
//   - the reference: psql's COPY of the handler's SELECT to standard output
//     (into /dev/null; psql's \timing, its start and connect not counted)
//     plus cat of every description file (xargs over a list written before,
//     into /dev/null; process starts counted).
// The server: the one the PG* environment names, else a throw-away cluster
// (benchserverdb.h).  Each figure is the best of three.  ratio = our time
// / the reference's (larger is slower); growth = our time per request /
// that at the first size (1.00: linear).  The run checks the number of
// items and that every one carries its set's name.
//
// Usage: bench_zekarchiverequests [--quick] [--requests N]
//   --quick  1,000 and 10,000 requests;  --requests N  one size
#include <signal.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "benchclock.h"
#include "benchoperatorserver.h"
#include "benchcommon.h"
#include "benchratio.h"
#include "benchserverdb.h"
#include "benchshell.h"
#include "common/buildpaths.h"
#include "common/loopback.h"
#include "common/operatorconsole.h"
#include "common/operatorservertest.h"
#include "common/serverinstall.h"
#include "common/serverrun.h"
#include "common/waituntil.h"
#include "extendfs/dirdesc.h"
#include "ombrixapi/operator/archivingadminmessages.h"

namespace benchzekarchiverequests {

namespace fs = std::filesystem;
using Clock = BenchClock;

constexpr int kRuns = 3;
constexpr int kList = 1;
// Requests (sets) per client and clients per customer.
constexpr int64_t kSetsPerClient = 100;
constexpr int64_t kClientsPerCustomer = 10;
constexpr int64_t kFirstAccount = 1000;
constexpr int64_t kFirstClient = 10000;

// The handler's statement of a listing without filters.
const char kListSQL[] =
    "SELECT r.archive_id, r.request_time, r.box_id, r.set_id,  b.qvbox_snum, b.account_num, r.session_label, "
    "r.archive_options,  r.zek_archive_id, r.status, c.company_name, c.account_id  FROM archive_request r, "
    "qvbox b, customer c  WHERE r.box_id = b.box_id and b.account_num = c.account_num";

struct SFigures {
    int64_t nRows = 0;
    double dOurs = 1e30, dPsql = 1e30, dCat = 1e30, dReference = 1e30;
};


// N requests, each on a set of its own with its description; the list of
// the description files into sList.
bool Fill(CBenchOperatorServer& server, int64_t nRequests, const std::string& sList)
{
    CServerDatabase& db = server.Database();
    const std::string sClients = std::to_string((nRequests + kSetsPerClient - 1) / kSetsPerClient);
    const std::string sCustomers =
        std::to_string((nRequests + kSetsPerClient * kClientsPerCustomer - 1) / (kSetsPerClient * kClientsPerCustomer));
    if (!db.Exec("TRUNCATE archive_request") ||
        !db.Exec("DELETE FROM qvbox WHERE box_id >= " + std::to_string(kFirstClient)) ||
        !db.Exec("DELETE FROM customer WHERE account_id >= " + std::to_string(kFirstAccount)) ||
        !db.Exec("INSERT INTO customer (account_id, account_num, company_name) SELECT " +
                 std::to_string(kFirstAccount) + " + g, 'ACC' || g, 'Company ' || g FROM generate_series(0, " +
                 sCustomers + " - 1) g") ||
        !db.Exec("INSERT INTO qvbox (box_id, account_num, qvbox_snum) SELECT " + std::to_string(kFirstClient) +
                 " + g, 'ACC' || (g / " + std::to_string(kClientsPerCustomer) + "), 'QV' || lpad(g::text, 8, '0') "
                 "FROM generate_series(0, " + sClients + " - 1) g") ||
        !db.Exec("INSERT INTO archive_request (archive_id, request_time, box_id, set_id, session_label, "
                 "archive_options, zek_archive_id, status) SELECT g, 1700000000 + g, " +
                 std::to_string(kFirstClient) + " + (g - 1) / " + std::to_string(kSetsPerClient) + ", 1 + (g - 1) % " +
                 std::to_string(kSetsPerClient) + ", 'nightly ' || g, 131072, 0, 2 FROM generate_series(1, " +
                 std::to_string(nRequests) + ") g") ||
        !db.Exec("VACUUM ANALYZE archive_request") || !db.Exec("VACUUM ANALYZE qvbox") ||
        !db.Exec("VACUUM ANALYZE customer"))
        return false;
    std::ofstream list(sList, std::ios::trunc);
    for (int64_t n = 0; n < nRequests; ++n) {
        const int64_t nClient = n / kSetsPerClient;
        const int64_t nAccount = kFirstAccount + nClient / kClientsPerCustomer;
        // The account ids stay below 16384: their bucket folder is "1".
        const std::string sFolder = server.StoragePath() + "/data/1/" + std::to_string(nAccount) + "/" +
                                    std::to_string(kFirstClient + nClient) + "/" +
                                    std::to_string(1 + n % kSetsPerClient);
        const std::string sFile = sFolder + "/_dirdesc";
        list << sFile << "\n";
        if (fs::exists(sFile))
            continue;
        fs::create_directories(sFolder);
        CDirDesc desc(nullptr);
        desc.text1 = "Documents of set " + std::to_string(n + 1);
        const std::vector<unsigned char> bytes = desc.BuildFile(3);
        std::ofstream out(sFile, std::ios::binary);
        out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
        if (!out) {
            std::fprintf(stderr, "cannot write %s\n", sFile.c_str());
            return false;
        }
    }
    return static_cast<bool>(list.flush());
}

double Ours(COperatorConsole& console, int64_t nRequests)
{
    ZekArchiveRequests_Request_Msg request;
    ZekArchiveRequests_Response_Msg response;
    const Clock::time_point t = Clock::now();
    const CApiError error = console.Call(request, response, kList);
    const double dSeconds = SecondsSince(t);
    if (error.m_nNumber != 0) {
        std::fprintf(stderr, "ZekArchiveRequests: %s\n", error.m_sText.c_str());
        return -1;
    }
    const auto nNamed = std::count_if(response.m_Items.begin(), response.m_Items.end(),
                                      [](const ZekArchiveRequestsList& item) { return !item.m_sSetName.empty(); });
    if (static_cast<int64_t>(response.m_Items.size()) != nRequests || nNamed != nRequests) {
        std::fprintf(stderr, "%zu items, %lld with a set name, for %lld requests\n", response.m_Items.size(),
                     static_cast<long long>(nNamed), static_cast<long long>(nRequests));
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

}  // namespace benchzekarchiverequests

int main(int argc, char** argv)
{
    using namespace benchzekarchiverequests;
    std::vector<int64_t> sizes = {1000, 10000, 100000};
    for (int n = 1; n < argc; ++n) {
        if (TakeSizeOption(argc, argv, n, "--requests", sizes))
            continue;
        std::fprintf(stderr, "usage: bench_zekarchiverequests [--quick] [--requests N]\n");
        return 2;
    }
    if (!InstallBenchResources())
        return 1;
    std::unique_ptr<CBenchOperatorServer> pServer;
    std::vector<SFigures> figures;
    const int nResult = benchserverdb::CollectSizes<SFigures>(
        "qvbench_zekarchiverequests", sizes,
        [&](CServerDatabase&, const std::string& sDir, int64_t nRequests, SFigures& f) {
            if (!pServer) {
                fs::create_directories(sDir + "/server");
                pServer = std::make_unique<CBenchOperatorServer>(sDir + "/server");
                if (!pServer->Start("viewer") || pServer->StoragePath().empty())
                    return false;
            }
            f.nRows = nRequests;
            const std::string sList = sDir + "/descriptions.txt";
            if (!Fill(*pServer, nRequests, sList))
                return false;
            const std::string sCopy = std::string("COPY (") + kListSQL + ") TO STDOUT";
            for (int n = 0; n < kRuns; ++n) {
                const double dPsql = benchserverdb::PsqlSeconds(pServer->Database(), sDir, "list.sql", sCopy);
                const double dCat = TimeShell("xargs -a " + Quoted(sList) + " cat > /dev/null");
                if (!Best(Ours(pServer->Console(), nRequests), f.dOurs) || !Best(dPsql, f.dPsql) ||
                    !Best(dCat, f.dCat) || !Best(dPsql + dCat, f.dReference))
                    return false;
            }
            // The server ends before the cluster does.
            if (nRequests == sizes.back())
                pServer.reset();
            return true;
        },
        figures);
    pServer.reset();
    if (figures.empty())
        return 1;
    for (const SFigures& f : figures)
        std::printf("%lld requests: psql %.4f s, cat %.4f s\n", static_cast<long long>(f.nRows), f.dPsql, f.dCat);
    benchserverdb::PrintAgainstPsql<SFigures>(
        "the operators' archive request listing", "requests", figures,
        {
            {"ZekArchiveRequests listing", "psql COPY of the SELECT + cat of the descriptions", &SFigures::dOurs,
             &SFigures::dReference},
        },
        kRuns);
    return nResult;
}
