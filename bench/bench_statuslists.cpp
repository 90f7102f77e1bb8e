// The per-set size statistics (ClientStatistics operation 2) and the backup
// status overview (BuildCustomerBackupStatus, every set row listed) at
// 1,000 to 100,000 clients with two active sets each, against psql running
// the same statements on the same server, in the same run.
//
// Ten clients a customer; each client a qvbox_size row, each set a
// qvset_size row and a last backup time that makes half the sets old.
// Ours: the in-process call on the pooled connection of a server database
// of the bench's own (common/serverdatabase.h; the server: the one the PG*
// environment names, else a throw-away cluster), the rows into the answer's
// records.  psql: the handler's statements (the status overview's two: the
// versions and the main one, their times added), rows to /dev/null, timed
// by psql's \timing (its start and connect not counted).  Each figure
// is the best of three.  ratio = our time / psql's (larger is slower);
// growth = our time per client / that at the first size (1.00: linear).
// The run checks the number of rows of each answer.
//
// Usage: bench_statuslists [--quick] [--rows N]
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
#include "ombrixapi/operator/mediabackupreportmessages.h"
#include "ombrixapi/operator/salesstatisticsmessages.h"
#include "qvsystem/operator/clients/operclientstatistics.h"
#include "qvsystem/operator/customers/opercustomerbackupstatus.h"

namespace {

using Clock = BenchClock;

constexpr int kRuns = 3;
constexpr int64_t kThreshold = 1700000000;
constexpr int64_t kStatusFlags = 0x1 | 0x40 | 0x10 | 0x80 | 0x800;

const char kPerSetSQL[] =
    "SELECT b.box_id, b.qvbox_snum, z.req_id, z.qv_size, z.prot_size, z.zek_qv_size,        z.zek_prot_size, "
    "s.lastbkup_time, z.qv_size+z.lib_size, z.native_size, s.set_id FROM  qvbox b       JOIN backup_sets s ON "
    "b.box_id = s.box_id       LEFT JOIN qvset_size z ON (b.box_id = z.box_id AND z.req_id = s.req_id) WHERE "
    "s.active = 1 ";
const char kStatusSQL[] =
    "SELECT b.box_id, b.qvbox_snum, b.status, c.account_id, c.account_num, c.company_name,  s.lastbkup_time, "
    "s.lastbkup_comp, s.set_name,  b.description, s.lastbkup_sys_err, s.lastbkup_sys_warn,  s.lastbkup_clt_err, "
    "s.lastbkup_clt_warn, s.lastbkup_clt_stop  FROM qvbox b LEFT JOIN customer c on b.account_num = c.account_num  "
    "LEFT JOIN (select * FROM backup_sets WHERE active = 1) s ON b.box_id = s.box_id WHERE 1=1  ORDER BY "
    "c.company_name ASC, b.account_num ASC, b.qvbox_snum ASC, s.set_name ASC";

// The clients' versions, read before the main statement.
const char kVersionsSQL[] =
    "SELECT i2.box_id, i2.attrvalue FROM   QvClientInfo i1, QvClientInfo i2 WHERE  i1.box_id = i2.box_id AND    "
    "i1.box_cluster_id = i2.box_cluster_id AND    i1.attr_id = 10 AND    i2.attr_id = 4 AND    i1.attrvalue = "
    "(SELECT max(i3.attrvalue) FROM QvClientInfo i3                        WHERE i3.box_id = i1.box_id         "
    "               AND i3.attr_id = 10) ";

struct SFigures {
    int64_t nRows = 0;  // clients
    double dSetsOurs = 0;
    double dSetsPsql = 0;
    double dStatusOurs = 0;
    double dStatusPsql = 0;
};

bool Fill(CServerDatabase& db, int64_t nClients)
{
    const std::string sClients = std::to_string(nClients);
    const std::string sCustomers = std::to_string(std::max<int64_t>(nClients / 10, 1));
    return db.Exec("TRUNCATE customer, qvbox, backup_sets, qvbox_size, qvset_size, qvclientinfo") &&
           db.Exec("INSERT INTO customer (account_id, account_num, company_name) SELECT g, 'A' || g, 'Company ' || g "
                   "FROM generate_series(1, " + sCustomers + ") g") &&
           db.Exec("INSERT INTO qvbox (box_id, account_num, qvbox_snum, status, description) SELECT g, 'A' || (g % " +
                   sCustomers + " + 1), 'C' || g, 1, 'client ' || g FROM generate_series(1, " + sClients + ") g") &&
           db.Exec("INSERT INTO backup_sets (box_id, req_id, active, set_name, lastbkup_time, lastbkup_comp) "
                   "SELECT g / 2 + 1, g % 2 + 1, 1, 'Set ' || (g % 2), " + std::to_string(kThreshold) +
                   " - 50 + g % 100, (g % 3) - 1 FROM generate_series(0, 2 * " + sClients + " - 1) g") &&
           db.Exec("INSERT INTO qvbox_size (box_id, qv_size, prot_size) SELECT box_id, 100, 200 FROM qvbox") &&
           db.Exec("INSERT INTO qvset_size (box_id, req_id, qv_size, prot_size) SELECT box_id, req_id, 50, 100 "
                   "FROM backup_sets") &&
           db.Exec("INSERT INTO qvclientinfo (box_id, box_cluster_id, attr_id, attrvalue) SELECT box_id, 1, 10, "
                   "'1700000000' FROM qvbox UNION ALL SELECT box_id, 1, 4, '6.0.0.1' FROM qvbox") &&
           db.Exec("VACUUM ANALYZE");
}

// One call each; < 0 when it fails or answers the wrong number of rows.
double PerSetOurs(int64_t nClients)
{
    ClientStatistics_Request_Msg request;
    ClientStatistics_Response_Msg response;
    const Clock::time_point t = Clock::now();
    OperOnClientStatistics(nullptr, nullptr, &request, &response, 2);
    const double dSeconds = SecondsSince(t);
    if (response.m_Error.m_nNumber != 0 || static_cast<int64_t>(response.m_Items.size()) != 2 * nClients) {
        std::fprintf(stderr, "statistics: %zu rows, %s\n", response.m_Items.size(), response.m_Error.m_sText.c_str());
        return -1;
    }
    return dSeconds;
}

double StatusOurs(int64_t nClients)
{
    CustomerBackupStatus_Request_Msg request;
    request.m_Header.m_nReferenceTime = kThreshold;
    request.m_Header.m_nFlags = kStatusFlags;
    CustomerBackupStatus_Response_Msg response;
    const Clock::time_point t = Clock::now();
    BuildCustomerBackupStatus(request, response);
    const double dSeconds = SecondsSince(t);
    // A customer row per customer, a client row per client; of the sets,
    // the old ones and the recent ones with completion 0.
    if (response.m_Error.m_nNumber != 0 || static_cast<int64_t>(response.m_Items.size()) < 2 * nClients) {
        std::fprintf(stderr, "status: %zu rows, %s\n", response.m_Items.size(), response.m_Error.m_sText.c_str());
        return -1;
    }
    return dSeconds;
}

bool RunSize(CServerDatabase& db, const std::string& sDir, int64_t nClients, SFigures& f)
{
    f.nRows = nClients;
    if (!Fill(db, nClients))
        return false;
    f.dSetsOurs = f.dSetsPsql = f.dStatusOurs = f.dStatusPsql = 1e30;
    for (int n = 0; n < kRuns; ++n) {
        const double dSetsOurs = PerSetOurs(nClients);
        const double dSetsPsql = benchserverdb::PsqlSeconds(db, sDir, "persets.sql", kPerSetSQL);
        const double dStatusOurs = StatusOurs(nClients);
        const double dVersionsPsql = benchserverdb::PsqlSeconds(db, sDir, "versions.sql", kVersionsSQL);
        const double dMainPsql = benchserverdb::PsqlSeconds(db, sDir, "status.sql", kStatusSQL);
        const double dStatusPsql = dVersionsPsql < 0 || dMainPsql < 0 ? -1 : dVersionsPsql + dMainPsql;
        if (dSetsOurs < 0 || dSetsPsql < 0 || dStatusOurs < 0 || dStatusPsql < 0)
            return false;
        f.dSetsOurs = std::min(f.dSetsOurs, dSetsOurs);
        f.dSetsPsql = std::min(f.dSetsPsql, dSetsPsql);
        f.dStatusOurs = std::min(f.dStatusOurs, dStatusOurs);
        f.dStatusPsql = std::min(f.dStatusPsql, dStatusPsql);
    }
    return true;
}

}  // namespace

int main(int argc, char** argv)
{
    std::vector<int64_t> sizes = {1000, 10000, 100000};
    for (int n = 1; n < argc; ++n) {
        if (TakeSizeOption(argc, argv, n, "--rows", sizes))
            continue;
        std::fprintf(stderr, "usage: bench_statuslists [--quick] [--rows N]\n");
        return 2;
    }
    if (!InstallBenchResources())
        return 1;
    std::vector<SFigures> figures;
    const int nResult = benchserverdb::CollectSizes("qvbench_statuslists", sizes, RunSize, figures);
    benchserverdb::PrintAgainstPsql<SFigures>(
        "size statistics per set and backup status overview", "clients", figures,
        {{"ClientStatistics 2", "psql, the same statement", &SFigures::dSetsOurs, &SFigures::dSetsPsql},
         {"CustomerBackupStatus", "psql, the same two statements", &SFigures::dStatusOurs, &SFigures::dStatusPsql}},
        kRuns);
    return figures.empty() ? 1 : nResult;
}
