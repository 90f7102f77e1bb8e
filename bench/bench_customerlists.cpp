// The customer records at 1,000 to 100,000 rows, against psql on the same
// server in the same run:
//   - the customer list (Customer, operation 4, no filter) and the client
//     list (Box_v2, operation 6, no filter) of N customers with one client
//     each, called as the billing link calls them (no listener, no
//     dispatcher), against psql's COPY of the same SELECT to standard output (into /dev/null);
//   - SaveCustomer of a new customer whose number comes from a template of
//     which N numbers are already taken (it reads them once and walks past
//     them), against one psql INSERT of a customer row.
// The server: the one the PG* environment names, else a throw-away cluster
// (common/serverdatabase.h, a database of the bench's own).  psql's time is
// its \timing of the statement (its start and connect not counted).  Each
// figure is the best of three.  ratio = our time / psql's (larger is
// slower); growth = our time per row / that at the first size (1.00:
// linear).  The run checks the number of items and the number stored.
//
// Usage: bench_customerlists [--quick] [--rows N]
//   --quick  1,000 and 10,000 rows;  --rows N  one size
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "benchclock.h"
#include "benchcommon.h"
#include "benchratio.h"
#include "benchserverdb.h"
#include "common/runprogram.h"
#include "common/serverdatabase.h"
#include "ombrixapi/apierror.h"
#include "ombrixapi/operator/clientrecordmessages.h"
#include "ombrixapi/operator/coremessages.h"
#include "qvsystem/operator/clients/operbox.h"
#include "qvsystem/operator/customers/customersave.h"
#include "qvsystem/operator/customers/opercustomer.h"

namespace benchcustomerlists {

using Clock = BenchClock;

constexpr int kRuns = 3;
constexpr int kListCustomers = 4;
constexpr int kListClients = 6;
// Six placeholders: room for 100,000 taken numbers and the new ones.
const char kTemplate[] = "BENCH######";

// The bodies' statements without a filter (the PostgreSQL plug-in's time
// columns are the columns themselves).
const char kCustomerListSQL[] =
    "SELECT company_name, account_num, status, account_id, rep_id, flag, location.email_addr, contact, "
    "ext_group_id FROM customer LEFT JOIN location on customer.location_id = location.id WHERE 1 = 1 ";
const char kClientListSQL[] =
    "SELECT b.account_num, b.status, b.status_date, b.connect_type, b.type, b.qvbox_snum, b.ip_phone, "
    "b.service_start_date, b.service_end_date, b.location_id, b.billing_location_id, b.contact, "
    "b.billing_scale, b.second_billing_scale, b.billing_scale_due, s1.name, s2.name, s1.to_date, b.flags, "
    "b.consolidation, b.credit_scale, b.description, b.zek_scale_id, b.ext_group_id, CASE WHEN b.enc_cookie "
    "IS NULL THEN 0 ELSE 1 END, b.multiple, b.box_id, c.account_id FROM qvbox b LEFT JOIN customer c ON "
    "b.account_num = c.account_num LEFT JOIN billing_scale s1 ON s1.scale_id = b.billing_scale LEFT JOIN "
    "billing_scale s2 ON s2.scale_id = b.second_billing_scale";

struct SFigures {
    int64_t nRows = 0;
    double dCustomersOurs = 1e30, dCustomersPsql = 1e30;
    double dClientsOurs = 1e30, dClientsPsql = 1e30;
    double dSaveOurs = 1e30, dSavePsql = 1e30;
};

// N customers numbered BENCH000001 on (the template's first N numbers),
// each with one client.
bool Fill(CServerDatabase& db, int64_t nRows)
{
    const std::string sSeries = " FROM generate_series(1, " + std::to_string(nRows) + ") g";
    return db.Exec("TRUNCATE customer, qvbox") &&
           db.Exec("INSERT INTO customer (account_id, account_num, company_name, contact, status) SELECT "
                   "1000000 + g, 'BENCH' || lpad(g::text, 6, '0'), 'Company ' || g, 'Contact ' || g, g % 4" +
                   sSeries) &&
           db.Exec("INSERT INTO qvbox (box_id, account_num, qvbox_snum, contact, status, description) SELECT "
                   "2000000 + g, 'BENCH' || lpad(g::text, 6, '0'), 'SN' || lpad(g::text, 8, '0'), 'Contact ' "
                   "|| g, 1, 'client ' || g" +
                   sSeries) &&
           db.Exec("VACUUM ANALYZE customer") && db.Exec("VACUUM ANALYZE qvbox");
}

// One customer list through the body; < 0 when it fails or answers other
// items.
double CustomersOurs(int64_t nRows)
{
    Customer_Request_Msg request;
    Customer_Response_Msg response;
    const Clock::time_point t = Clock::now();
    OperOnCustomer(nullptr, nullptr, &request, &response, kListCustomers);
    const double dSeconds = SecondsSince(t);
    if (response.m_Error.m_nNumber != 0) {
        std::fprintf(stderr, "customer list: %s\n", response.m_Error.m_sText.c_str());
        return -1;
    }
    if (static_cast<int64_t>(response.m_Items.size()) < nRows) {
        std::fprintf(stderr, "customer list: %zu items for %lld customers\n", response.m_Items.size(),
                     static_cast<long long>(nRows));
        return -1;
    }
    return dSeconds;
}

double ClientsOurs(int64_t nRows)
{
    Box_v2_Request_Msg request;
    Box_v2_Response_Msg response;
    const Clock::time_point t = Clock::now();
    OperOnBox_v2(nullptr, nullptr, &request, &response, kListClients);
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
    return dSeconds;
}

// A new customer from the template; nRun customers were saved before it at
// this size, so its number is the (N + nRun + 1)th.
double SaveOurs(int64_t nRows, int nRun)
{
    CustomerRecord record;
    record.sAccountNumber = kTemplate;
    record.sCompanyName = "Bench Company " + std::to_string(nRows) + "-" + std::to_string(nRun);
    record.sContact = "Bench Contact";
    record.nStatus = kStatusPrepareNames;
    record.sUser = "bench";
    CApiError error;
    const Clock::time_point t = Clock::now();
    const bool bSaved = SaveCustomer(record, error);
    const double dSeconds = SecondsSince(t);
    if (!bSaved) {
        std::fprintf(stderr, "save: %s\n", error.m_sText.c_str());
        return -1;
    }
    std::string sExpected = std::to_string(nRows + nRun + 1);
    sExpected = "BENCH" + std::string(sExpected.size() < 6 ? 6 - sExpected.size() : 0, '0') + sExpected;
    if (record.sAccountNumber != sExpected) {
        std::fprintf(stderr, "save: stored %s, expected %s\n", record.sAccountNumber.c_str(), sExpected.c_str());
        return -1;
    }
    return dSeconds;
}

std::string CopyOf(const char* pszSelect)
{
    return std::string("COPY (") + pszSelect + ") TO STDOUT";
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
        if (!Best(CustomersOurs(nRows), f.dCustomersOurs) ||
            !Best(benchserverdb::PsqlSeconds(db, sDir, "statement.sql", CopyOf(kCustomerListSQL)), f.dCustomersPsql) ||
            !Best(ClientsOurs(nRows), f.dClientsOurs) ||
            !Best(benchserverdb::PsqlSeconds(db, sDir, "statement.sql", CopyOf(kClientListSQL)), f.dClientsPsql))
            return false;
    for (int n = 0; n < kRuns; ++n) {
        const std::string sId = std::to_string(9000000 + n);
        if (!Best(SaveOurs(nRows, n), f.dSaveOurs) ||
            !Best(benchserverdb::PsqlSeconds(db, sDir, "statement.sql",
                       "INSERT INTO customer (account_id, account_num, company_name, contact, status) VALUES (" +
                           sId + ", 'PSQL" + sId + "', 'Psql Company', 'Psql Contact', 0)"),
                  f.dSavePsql))
            return false;
    }
    return true;
}

}  // namespace benchcustomerlists

int main(int argc, char** argv)
{
    using namespace benchcustomerlists;
    std::vector<int64_t> sizes = {1000, 10000, 100000};
    for (int n = 1; n < argc; ++n) {
        if (TakeSizeOption(argc, argv, n, "--rows", sizes))
            continue;
        std::fprintf(stderr, "usage: bench_customerlists [--quick] [--rows N]\n");
        return 2;
    }
    if (!InstallBenchResources())
        return 1;
    std::vector<SFigures> figures;
    const int nResult = benchserverdb::CollectSizes("qvbench_customerlists", sizes, RunSize, figures);
    if (figures.empty())
        return 1;
    benchserverdb::PrintAgainstPsql<SFigures>(
        "customer records", "rows", figures,
        {
            {"Customer list (operation 4)", "psql COPY of the same SELECT", &SFigures::dCustomersOurs,
             &SFigures::dCustomersPsql},
            {"Box_v2 list (operation 6)", "psql COPY of the same SELECT", &SFigures::dClientsOurs,
             &SFigures::dClientsPsql},
            {"SaveCustomer from a template", "one psql INSERT", &SFigures::dSaveOurs, &SFigures::dSavePsql},
        },
        kRuns);
    return nResult;
}
