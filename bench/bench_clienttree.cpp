// bench_clienttree: the operator's client tree (QvTree operation 1) at
// 1,000, 10,000 and 100,000 clients and items, in one run:
//
// - kind 0, every customer with its clients (the listing's statement and its
//   rows into the answer), against psql running the same statement on the
//   same database (its start and connect measured on their own with SELECT
//   1 and shown as "psql net" beside its whole time);
// - kind 10, the top two item levels of one backup set (the folder walk, one
//   description per item, the rows), against `find SET -mindepth 1
//   -maxdepth 2` over the same set folder, which lists the set's own two
//   folder levels only (the top items and their bucket folders), and
//   against `find SET -mindepth 1 -maxdepth 4`, which reaches every item's
//   folder as the listing's walk does (the listing also reads each item's
//   description from the set's directory store).
//
// The clients: four to a customer, one customer in ten without clients,
// every twentieth client with its delete lock in force.  The set: ten
// top-level items, the rest spread below them, their descriptions in the
// set's directory store, a stored file below each top item.  Both on a server database of the bench's own and a storage
// location in the run's directory (the server: the one the PG* environment
// names, else a throw-away cluster).
//
// ratio = our time / the reference's whole time (larger is slower); growth =
// our time per client or item / that at the first size (1.00: linear).
// Medians of --reps (3).
//
// Usage: bench_clienttree [--quick] [--rows N] [--reps N]
//   --quick  1,000 and 10,000, one repetition;  --rows N  one size
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "benchclock.h"
#include "benchcommon.h"
#include "benchratio.h"
#include "benchserverdb.h"
#include "benchstorage.h"
#include "common/runprogram.h"
#include "common/serverdatabase.h"
#include "common/storedfile.h"
#include "extendfs/dirdesc.h"
#include "extendfs/pathmanager.h"
#include "ombrixapi/records/operatorviewrecords.h"
#include "qvsystem/operator/tree/opertree.h"
#include "system/stores/dirstore.h"

namespace {

namespace fs = std::filesystem;
using Clock = BenchClock;

constexpr int64_t kAccount = 1, kClient = 1;
constexpr int64_t kTopItems = 10;

// The listing's statement as psql runs it (the parameter as its value).
const char* kCustomerSQL =
    "SELECT c.account_num, b.qvbox_snum, c.company_name,  b.description, b.box_id, c.account_id, c.status,  "
    "b.status, b.flags, b.type, c.flag,  COALESCE(la.state, 0), COALESCE(lb.state, 0) FROM customer c LEFT JOIN "
    "qvbox b ON c.account_num = b.account_num  LEFT JOIN delete_lock lb ON lb.box_id = b.box_id AND lb.state = 1 "
    "LEFT JOIN delete_lock la ON la.account_id = c.account_id AND la.box_id IS NULL AND la.state = 1 "
    "ORDER BY c.account_num, b.qvbox_snum";

struct SFigures {
    int64_t nSize = 0;
    double dTree = 0, dPsql = 0, dPsqlStart = 0;
    double dItems = 0, dFind = 0, dFindItems = 0;
};

bool Psql(CServerDatabase& db, const std::string& sSQL, size_t* pnLines = nullptr)
{
    std::string sOutput;
    if (!RunProgram({"psql", "-X", "-q", "-A", "-t", "-v", "ON_ERROR_STOP=1", "-d", db.Name(), "-c", sSQL}, "",
                    sOutput)) {
        std::fprintf(stderr, "psql: %s\n", sOutput.substr(0, 400).c_str());
        return false;
    }
    if (pnLines != nullptr)
        *pnLines = static_cast<size_t>(std::count(sOutput.begin(), sOutput.end(), '\n')) +
                   (!sOutput.empty() && sOutput.back() != '\n' ? 1 : 0);
    return true;
}

bool Exec(CServerDatabase& db, const std::string& sSQL)
{
    if (db.Exec(sSQL))
        return true;
    std::fprintf(stderr, "failed: %s\n", sSQL.substr(0, 200).c_str());
    return false;
}

bool FillClients(CServerDatabase& db, int64_t nClients)
{
    const std::string n = std::to_string(nClients);
    const std::string nCustomers = std::to_string(nClients / 4 + nClients / 40);
    return Exec(db, "TRUNCATE customer, qvbox, delete_lock CASCADE") &&
           Exec(db, "INSERT INTO customer (account_id, account_num, company_name, status, flag) SELECT g, "
                   "'A' || lpad(g::text, 7, '0'), 'Company ' || (g % 997), g % 3, g % 2 FROM generate_series(1, " +
                   nCustomers + ") g") &&
           Exec(db, "INSERT INTO qvbox (box_id, account_num, qvbox_snum, description, status, flags, type) SELECT g, "
                   "'A' || lpad((1 + (g - 1) / 4)::text, 7, '0'), 'C' || lpad(g::text, 9, '0'), 'client ' || g, "
                   "g % 4, g % 8, g % 3 FROM generate_series(1, " + n + ") g") &&
           Exec(db, "INSERT INTO delete_lock (account_id, box_id, state) SELECT 1 + (g - 1) / 4, g, 1 "
                   "FROM generate_series(20, " + n + ", 20) g") &&
           Exec(db, "ANALYZE customer") && Exec(db, "ANALYZE qvbox") && Exec(db, "ANALYZE delete_lock");
}

// Set nSet with nItems items: kTopItems at the top, the rest below them,
// their descriptions in the set's directory store as a backup leaves them,
// and one stored file in the first directory below each top item.
bool MakeSet(const std::string& sRoot, int64_t nSet, int64_t nItems)
{
    CDirStore store(kAccount, kClient, nSet, &g_sPathManager);
    CApiError error;
    std::string sSet;
    g_sPathManager.GetSetPath(sSet, kAccount, kClient, nSet);
    fs::create_directories(sRoot + "/" + sSet);
    if (!store.Open(error, CDirStore::MODE_READ_WRITE)) {
        std::fprintf(stderr, "directory store: %s\n", error.m_sText.c_str());
        return false;
    }
    for (int64_t i = 0; i < nItems; ++i) {
        const int64_t nTop = 1 + i % kTopItems;
        const int64_t nSub = i / kTopItems;
        std::string sLogical;
        g_sPathManager.GetSetPath(sLogical, kAccount, kClient, nSet, nTop, nSub);
        fs::create_directories(sRoot + "/" + sLogical);
        CDirDesc desc(g_sPathManager.GetExtendFS());
        desc.text1 = nSub == 0 ? "C:" : "C:\\Users\\dir" + std::to_string(i);
        desc.syncTime = 1700000000 + i;
        if (!store.PutEntry(nTop, nSub, desc, error, true)) {
            std::fprintf(stderr, "entry: %s\n", error.m_sText.c_str());
            return false;
        }
        if (nSub == 1) {
            std::string sFile;
            g_sPathManager.GetSetPath(sFile, kAccount, kClient, nSet, nTop, nSub, 1, 1);
            const std::string sBytes = StoredFileOf(NoCipherHeader(), "file.txt", "data");
            std::ofstream(sRoot + "/" + sFile, std::ios::binary).write(sBytes.data(),
                                                                       static_cast<std::streamsize>(sBytes.size()));
        }
    }
    return store.CloseAndCompact(error);
}

bool RunSize(CServerDatabase& db, const std::string& sDir, int64_t nSize, int nReps, SFigures& f)
{
    f.nSize = nSize;
    if (!FillClients(db, nSize)) {
        std::fprintf(stderr, "the clients were not made\n");
        return false;
    }
    const size_t nRows = static_cast<size_t>(nSize + nSize / 40);
    std::vector<double> tree, psql, starts;
    for (int r = 0; r <= nReps; ++r) {
        QvTree_Request_Msg request;
        request.m_Header.m_nCommand = kQvTreeListCustomers;
        QvTree_Response_Msg response;
        Clock::time_point t = Clock::now();
        OperOnQvTree(nullptr, nullptr, &request, &response, 1);
        const double dTree = SecondsSince(t);
        if (response.m_Error.m_nNumber != 0 || response.m_Items.size() != nRows) {
            std::fprintf(stderr, "kind 0: %zu rows, %s\n", response.m_Items.size(), response.m_Error.m_sText.c_str());
            return false;
        }
        size_t nLines = 0;
        t = Clock::now();
        if (!Psql(db, kCustomerSQL, &nLines))
            return false;
        if (nLines != nRows) {
            std::fprintf(stderr, "psql: %zu rows of %zu\n", nLines, nRows);
            return false;
        }
        const double dPsql = SecondsSince(t);
        t = Clock::now();
        if (!Psql(db, "SELECT 1"))
            return false;
        const double dStart = SecondsSince(t);
        if (r == 0)
            continue;  // warm: the connection, the plans, the caches
        tree.push_back(dTree);
        psql.push_back(dPsql);
        starts.push_back(dStart);
    }
    f.dTree = Median(tree);
    f.dPsql = Median(psql);
    f.dPsqlStart = Median(starts);

    const std::string sRoot = sDir + "/loc1";
    static int64_t s_nSet = 0;
    const int64_t nSet = ++s_nSet;
    if (!MakeSet(sRoot, nSet, nSize))
        return false;
    std::string sSet;
    g_sPathManager.GetSetPath(sSet, kAccount, kClient, nSet);
    const std::string sText = std::to_string(kAccount) + "/" + std::to_string(kClient) + "/" + std::to_string(nSet);
    std::vector<double> items, finds, itemFinds;
    for (int r = 0; r <= nReps; ++r) {
        QvTree_Request_Msg request;
        request.m_Header.m_nCommand = kQvTreeListSetItems;
        request.m_Header.m_sText = sText;
        QvTree_Response_Msg response;
        Clock::time_point t = Clock::now();
        OperOnQvTree(nullptr, nullptr, &request, &response, 1);
        const double dItems = SecondsSince(t);
        if (response.m_Error.m_nNumber != 0 || response.m_Items.size() != static_cast<size_t>(nSize)) {
            std::fprintf(stderr, "kind 10: %zu rows, %s\n", response.m_Items.size(),
                         response.m_Error.m_sText.c_str());
            return false;
        }
        std::string sOut;
        t = Clock::now();
        if (!RunProgram({"find", sRoot + "/" + sSet, "-mindepth", "1", "-maxdepth", "2"}, "", sOut)) {
            std::fprintf(stderr, "find failed\n");
            return false;
        }
        const double dFind = SecondsSince(t);
        t = Clock::now();
        if (!RunProgram({"find", sRoot + "/" + sSet, "-mindepth", "1", "-maxdepth", "4"}, "", sOut)) {
            std::fprintf(stderr, "find failed\n");
            return false;
        }
        const double dFindItems = SecondsSince(t);
        if (r == 0)
            continue;
        items.push_back(dItems);
        finds.push_back(dFind);
        itemFinds.push_back(dFindItems);
    }
    f.dItems = Median(items);
    f.dFind = Median(finds);
    f.dFindItems = Median(itemFinds);
    return true;
}

}  // namespace

int main(int argc, char** argv)
{
    std::vector<int64_t> sizes = {1000, 10000, 100000};
    int nReps = 3;
    for (int n = 1; n < argc; ++n) {
        if (TakeSizeOption(argc, argv, n, "--rows", sizes)) {
            if (std::strcmp(argv[n], "--quick") == 0)
                nReps = 1;
            continue;
        }
        if (std::strcmp(argv[n], "--reps") == 0 && n + 1 < argc) {
            nReps = std::max(1, std::atoi(argv[++n]));
            continue;
        }
        std::fprintf(stderr, "usage: bench_clienttree [--quick] [--rows N] [--reps N]\n");
        return 2;
    }
    if (!InstallBenchResources())
        return 1;
    std::vector<SFigures> figures;
    const int nResult = benchserverdb::RunSizes(
        "qvbench_clienttree", sizes, [&](CServerDatabase& db, const std::string& sDir, int64_t nSize) {
            if (figures.empty())
                benchstorage::UseOneLocation(sDir);
            SFigures f;
            if (!RunSize(db, sDir, nSize, nReps, f)) {
                std::fprintf(stderr, "size %lld failed\n", static_cast<long long>(nSize));
                return false;
            }
            figures.push_back(f);
            return true;
        });
    benchstorage::ClearLocations();
    if (figures.empty())
        return 1;
    const auto Growth = [&](double dNow, int64_t nNow, double dFirst) {
        return PerItemGrowth(static_cast<double>(figures[0].nSize), dFirst, static_cast<double>(nNow), dNow);
    };
    std::printf("client tree (ratio = ours / the reference's whole time; growth = time per client or item / that "
                "at the first size):\n");
    std::printf("%9s %10s %10s %10s %7s %7s %10s %10s %7s %10s %7s %7s\n", "size", "kind 0 ms", "psql ms",
                "psql net", "ratio", "growth", "kind 10 ms", "find 2 ms", "ratio", "find 4 ms", "ratio", "growth");
    for (const SFigures& f : figures)
        std::printf("%9lld %10.2f %10.2f %10.2f %7.2f %7.2f %10.2f %10.2f %7.2f %10.2f %7.2f %7.2f\n",
                    static_cast<long long>(f.nSize), f.dTree * 1e3, f.dPsql * 1e3,
                    std::max(f.dPsql - f.dPsqlStart, 0.0) * 1e3, f.dTree / f.dPsql,
                    Growth(f.dTree, f.nSize, figures[0].dTree), f.dItems * 1e3, f.dFind * 1e3, f.dItems / f.dFind,
                    f.dFindItems * 1e3, f.dItems / f.dFindItems, Growth(f.dItems, f.nSize, figures[0].dItems));
    for (const SFigures& f : figures) {
        PrintRatioLine("QvTree kind 0, " + std::to_string(f.nSize) + " clients", "psql, the same statement",
                       f.dTree / f.dPsql, Growth(f.dTree, f.nSize, figures[0].dTree));
        PrintRatioLine("QvTree kind 10, " + std::to_string(f.nSize) + " items", "find -mindepth 1 -maxdepth 2",
                       f.dItems / f.dFind, Growth(f.dItems, f.nSize, figures[0].dItems));
        PrintRatioLine("QvTree kind 10, " + std::to_string(f.nSize) + " items", "find -mindepth 1 -maxdepth 4",
                       f.dItems / f.dFindItems, Growth(f.dItems, f.nSize, figures[0].dItems));
    }
    return nResult;
}
