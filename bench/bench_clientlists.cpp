// The global client list and the client export at 1,000 to 100,000
// clients, against psql on the same server in the same run:
//   - LoadGlobalClientList (GlobalListCustomer's body, sort code 0, empty
//     clients included), as the customer-list report calls it, against
//     psql running the same SELECT;
//   - LoadExportBoxInfoRows (ExportBoxInfo's body, current sizes, order 0),
//     as the storage-usage report calls it, against psql running the same
//     SELECT.
// Each client has two backup sets with their size rows, a size row of its
// own and a tools value; every tenth customer holds an active delete lock.
// The server: the one the PG* environment names, else a throw-away cluster
// (common/serverdatabase.h, a database of the bench's own).  psql's time is
// its \timing of the statement (its start and connect not counted).  Each
// figure is the best of three.  ratio = our time / psql's (larger is
// slower); growth = our time per row / that at the first size (1.00:
// linear).  The run checks the number of items and the lock bits.
//
// Usage: bench_clientlists [--quick] [--rows N]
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
#include "ombrixapi/operator/clientlistmessages.h"
#include "ombrixapi/operator/migrationmessages.h"
#include "qvsystem/operator/clients/operclientlists.h"

namespace benchclientlists {

using Clock = BenchClock;

constexpr int kRuns = 3;

// The bodies' statements with the bound values as literals.
const char kGlobalSQL[] =
    "SELECT b.qvbox_snum, c.company_name, c.account_num, s.prot_size, s.qv_size + s.lib_size as stored_size, "
    "s.native_size, b.creation_date, b.status, b.flags, COALESCE(la.state, 0), COALESCE(lb.state, 0) FROM "
    "qvbox_size s, qvbox b LEFT JOIN delete_lock lb ON lb.box_id = b.box_id AND lb.state = 1, customer c LEFT "
    "JOIN delete_lock la ON la.account_id = c.account_id AND la.box_id IS NULL AND la.state = 1 WHERE "
    "c.account_num = b.account_num AND b.box_id = s.box_id ORDER BY b.qvbox_snum ";
const char kExportSQL[] =
    "SELECT d.BOX_ID, d.qvbox_snum, c.company_name, s.prot_size,        s.QV_SIZE + s.LIB_SIZE as stored_size, "
    "d.CREATION_DATE,        d.SERVICE_START_DATE, d.SERVICE_END_DATE, d.STATUS,        d.ACCOUNT_NUM, d.contact, "
    "t.tools,        s.QV_SIZE, s.LIB_SIZE, s.prot_avg, s.qv_avg, s.prot_max, s.qv_max,        s.zek_prot_size, "
    "s.zek_qv_size, s.zek_prot_size_avg,        s.zek_qv_size_avg, s.zek_prot_size_max, s.zek_qv_size_max,        "
    "s.native_size, s.native_max, s.native_avg, d.description FROM   customer c        INNER JOIN qvbox d ON "
    "c.ACCOUNT_NUM = d.ACCOUNT_NUM        INNER JOIN qvbox_size s ON d.BOX_ID = s.BOX_ID        LEFT JOIN "
    "clients_tools t on d.BOX_ID = t.BOX_ID  ORDER BY  d.qvbox_snum ";

struct SFigures {
    int64_t nRows = 0;
    double dGlobalOurs = 1e30, dGlobalPsql = 1e30;
    double dExportOurs = 1e30, dExportPsql = 1e30;
};

// N customers with one client each, its sizes, two sets and a tools value.
bool Fill(CServerDatabase& db, int64_t nRows)
{
    const std::string sSeries = " FROM generate_series(1, " + std::to_string(nRows) + ") g";
    return db.Exec("TRUNCATE customer, qvbox, qvbox_size, qvset_size, backup_sets, delete_lock, clients_tools") &&
           db.Exec("INSERT INTO customer (account_id, account_num, company_name) SELECT 1000000 + g, 'CL' || "
                   "(1000000 + g), 'Company ' || g" + sSeries) &&
           db.Exec("INSERT INTO qvbox (box_id, account_num, qvbox_snum, creation_date, status, flags) SELECT "
                   "2000000 + g, 'CL' || (1000000 + g), 'S' || (2000000 + g), g, g % 3, g % 4" + sSeries) &&
           db.Exec("INSERT INTO qvbox_size (box_id, prot_size, qv_size, lib_size, native_size) SELECT 2000000 + g, "
                   "g * 3, g * 2, g, g * 4" + sSeries) &&
           db.Exec("INSERT INTO backup_sets (box_id, req_id, set_name) SELECT 2000000 + g, r, 'Set ' || r" +
                   sSeries + ", generate_series(1, 2) r") &&
           db.Exec("INSERT INTO qvset_size (box_id, req_id, prot_size, qv_size) SELECT 2000000 + g, r, g, g" +
                   sSeries + ", generate_series(1, 2) r") &&
           db.Exec("INSERT INTO clients_tools (box_id, tools) SELECT 2000000 + g, '\\x0102030405'::bytea || "
                   "decode(lpad(to_hex(g % 256), 2, '0'), 'hex')" + sSeries) &&
           db.Exec("INSERT INTO delete_lock (account_id, box_id, state) SELECT 1000000 + g, NULL, 1" + sSeries +
                   " WHERE g % 10 = 0") &&
           db.Exec("VACUUM ANALYZE customer") && db.Exec("VACUUM ANALYZE qvbox") &&
           db.Exec("VACUUM ANALYZE qvbox_size") && db.Exec("VACUUM ANALYZE delete_lock") &&
           db.Exec("VACUUM ANALYZE clients_tools");
}

// The global list; < 0 when it fails or lists other than every client with
// the lock bit on every tenth.
double Global(int64_t nRows)
{
    GlobalListCustomer_Response_Msg response;
    const Clock::time_point t = Clock::now();
    const bool bBuilt = LoadGlobalClientList(response, 0, true);
    const double dSeconds = SecondsSince(t);
    if (!bBuilt) {
        std::fprintf(stderr, "global list: %s\n", response.m_Error.m_sText.c_str());
        return -1;
    }
    int64_t nLocked = 0;
    for (const GlobalListCustomerList& i : response.m_Items)
        nLocked += (i.m_nFlags & 0x80) != 0;
    if (static_cast<int64_t>(response.m_Items.size()) != nRows || nLocked != nRows / 10) {
        std::fprintf(stderr, "global list: %zu items, %lld locked\n", response.m_Items.size(),
                     static_cast<long long>(nLocked));
        return -1;
    }
    return dSeconds;
}

// The export of current sizes; < 0 when it fails or lists another count.
double Export(int64_t nRows)
{
    ExportBoxInfoReq request;
    ExportBoxInfo_Response_Msg response;
    const Clock::time_point t = Clock::now();
    const bool bBuilt = LoadExportBoxInfoRows(request, response, 0);
    const double dSeconds = SecondsSince(t);
    if (!bBuilt || static_cast<int64_t>(response.m_Items.size()) != nRows) {
        std::fprintf(stderr, "export: %zu rows; %s\n", response.m_Items.size(), response.m_Error.m_sText.c_str());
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

bool RunSize(CServerDatabase& db, const std::string& sDir, int64_t nRows, SFigures& f)
{
    f.nRows = nRows;
    if (!Fill(db, nRows))
        return false;
    for (int n = 0; n < kRuns; ++n)
        if (!Best(Global(nRows), f.dGlobalOurs) ||
            !Best(benchserverdb::PsqlSeconds(db, sDir, "global.sql", kGlobalSQL), f.dGlobalPsql) ||
            !Best(Export(nRows), f.dExportOurs) ||
            !Best(benchserverdb::PsqlSeconds(db, sDir, "export.sql", kExportSQL), f.dExportPsql))
            return false;
    return true;
}

}  // namespace benchclientlists

int main(int argc, char** argv)
{
    using namespace benchclientlists;
    std::vector<int64_t> sizes = {1000, 10000, 100000};
    for (int n = 1; n < argc; ++n) {
        if (TakeSizeOption(argc, argv, n, "--rows", sizes))
            continue;
        std::fprintf(stderr, "usage: bench_clientlists [--quick] [--rows N]\n");
        return 2;
    }
    if (!InstallBenchResources())
        return 1;
    std::vector<SFigures> figures;
    const int nResult = benchserverdb::CollectSizes("qvbench_clientlists", sizes, RunSize, figures);
    if (figures.empty())
        return 1;
    benchserverdb::PrintAgainstPsql<SFigures>(
        "the global client list and the client export", "clients", figures,
        {
            {"GlobalListCustomer list", "psql, the same SELECT", &SFigures::dGlobalOurs, &SFigures::dGlobalPsql},
            {"ExportBoxInfo, current", "psql, the same SELECT", &SFigures::dExportOurs, &SFigures::dExportPsql},
        },
        kRuns);
    return nResult;
}
