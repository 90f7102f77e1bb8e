// A customer account's locations (Location, operation 5) on a server
// database of N customers, each with its own location (also its billing
// location) and one client on a location of its own, against psql on the
// same server in the same run running the same statements:
//   - operation 5 as it is called by default: the removal of unused
//     locations first (its unused-location query over every location; with
//     every location in use it deletes nothing), then the account's two
//     queries, against psql's times of those three SELECTs summed;
//   - operation 5 with the header's flag that skips the removal, against
//     psql's times of the account's two SELECTs summed.
// The body is called as the billing link calls it (no listener, no
// dispatcher), for the customer in the middle of the numbers.  The server:
// the one the PG* environment names, else a throw-away cluster
// (common/serverdatabase.h, a database of the bench's own).  psql's time is
// its \timing of each statement (its start and connect not counted).  Each
// figure is the best of three.  ratio = our time / psql's (larger is
// slower); growth = our time per customer / that at the first size (1.00:
// linear; a query that does not scan every customer falls below 1).  The
// run checks the two items answered.
//
// Usage: bench_locations [--quick] [--rows N]
//   --quick  1,000 and 10,000 customers;  --rows N  one size
#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "benchclock.h"
#include "benchcommon.h"
#include "benchratio.h"
#include "benchserverdb.h"
#include "common/serverdatabase.h"
#include "ombrixapi/operator/coremessages.h"
#include "qvsystem/operator/locations/operlocation.h"
#include "serv/clnt/recordtext.h"

namespace benchlocations {

using Clock = BenchClock;

constexpr int kRuns = 3;

// The body's statements with the account as a literal (the queries of the
// removal of unused locations and of the account's locations).
const char kUnusedSQL[] =
    "SELECT l.id,COALESCE(l.location_billing_id,0),"
    "CASE WHEN l.added_time > CAST(EXTRACT(EPOCH FROM now()) AS bigint) - 86400 THEN 1 ELSE 0 END "
    "FROM location l "
    "LEFT JOIN customer c1 ON l.id = c1.location_id  LEFT JOIN customer c2 ON l.id = c2.billing_location_id  "
    "LEFT JOIN qvbox b1 ON l.id = b1.location_id  LEFT JOIN qvbox b2 ON l.id = b2.billing_location_id  "
    "WHERE  c1.location_id IS NULL and c2.billing_location_id IS NULL and  b1.location_id IS NULL and "
    "b2.billing_location_id IS NULL ORDER BY l.id";
const char kSelectList[] =
    "SELECT l.id,COALESCE(l.location_billing_id,0), l.name, l.addr1, l.addr2,l.city, l.prov_state, "
    "l.postal_zip, l.country, l.phone, l.fax, l.email_addr FROM location l";
std::string OwnSQL(const std::string& sAccount)
{
    return std::string(kSelectList) +
           ", customer c WHERE  (l.id = c.location_id OR  (c.billing_location_id IS NOT NULL AND "
           "c.billing_location_id=l.id))  AND c.account_num='" +
           sAccount + "'";
}
std::string ClientsSQL(const std::string& sAccount)
{
    return std::string(kSelectList) +
           ", qvbox b, customer c  WHERE (b.location_id = l.id OR  (b.billing_location_id IS NOT NULL AND "
           "b.billing_location_id = l.id))  AND (NOT (l.id = c.location_id OR  (c.billing_location_id IS NOT "
           "NULL AND c .billing_location_id=l.id))) AND b.account_num = '" +
           sAccount + "' AND c.account_num = b.account_num";
}

struct SFigures {
    int64_t nRows = 0;
    double dPurgedOurs = 1e30, dPurgedPsql = 1e30;
    double dPlainOurs = 1e30, dPlainPsql = 1e30;
};

std::string Account(int64_t n)
{
    return "LOC" + std::to_string(1000000 + n);
}

// N customers LOC1000001 on with location g (their billing location too),
// each with one client on location N + g.
bool Fill(CServerDatabase& db, int64_t nRows)
{
    const std::string sN = std::to_string(nRows);
    const std::string sSeries = " FROM generate_series(1, " + sN + ") g";
    return db.Exec("TRUNCATE customer, qvbox, location, location_billing") &&
           db.Exec("INSERT INTO location (id, name, addr1, city, country, phone, email_addr) SELECT g, "
                   "'Contact ' || g, 'Street ' || g, 'City', 'CAN', '555-' || g, 'c' || g || '@example.org' FROM "
                   "generate_series(1, 2 * " +
                   sN + ") g") &&
           db.Exec("INSERT INTO customer (account_id, account_num, location_id, billing_location_id) SELECT "
                   "1000000 + g, 'LOC' || (1000000 + g), g, g" +
                   sSeries) &&
           db.Exec("INSERT INTO qvbox (box_id, account_num, location_id) SELECT 2000000 + g, 'LOC' || (1000000 + "
                   "g), " + sN + " + g" + sSeries) &&
           db.Exec("VACUUM ANALYZE location") && db.Exec("VACUUM ANALYZE customer") && db.Exec("VACUUM ANALYZE qvbox");
}

// Operation 5 for the account; < 0 when it fails or answers other items
// than the customer's and its client's locations.
double Ours(int64_t nRows, bool bPurge)
{
    const int64_t nCustomer = nRows / 2;
    Location_Request_Msg request;
    CopyRecordText(request.m_Header.m_szField2, Account(nCustomer));
    request.m_Header.m_nField3 = bPurge ? 0 : 1;
    Location_Response_Msg response;
    const Clock::time_point t = Clock::now();
    OperOnLocation(nullptr, nullptr, &request, &response, operlocation::kAccountLocations);
    const double dSeconds = SecondsSince(t);
    if (response.m_Error.m_nNumber != 0) {
        std::fprintf(stderr, "operation 5: %s\n", response.m_Error.m_sText.c_str());
        return -1;
    }
    if (response.m_Items.size() != 2 || response.m_Items[0].m_nId != nCustomer ||
        response.m_Items[1].m_nId != nRows + nCustomer) {
        std::fprintf(stderr, "operation 5: %zu items for one customer and its client\n", response.m_Items.size());
        return -1;
    }
    return dSeconds;
}

// psql's times of the statements, summed; < 0 when one fails.
double Psql(CServerDatabase& db, const std::string& sDir, const std::vector<std::string>& statements)
{
    double dTotal = 0;
    for (const std::string& sSQL : statements) {
        const double dSeconds = benchserverdb::PsqlSeconds(db, sDir, "statement.sql", sSQL);
        if (dSeconds < 0)
            return -1;
        dTotal += dSeconds;
    }
    return dTotal;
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
    const std::string sAccount = Account(nRows / 2);
    for (int n = 0; n < kRuns; ++n)
        if (!Best(Ours(nRows, true), f.dPurgedOurs) ||
            !Best(Psql(db, sDir, {kUnusedSQL, OwnSQL(sAccount), ClientsSQL(sAccount)}), f.dPurgedPsql) ||
            !Best(Ours(nRows, false), f.dPlainOurs) ||
            !Best(Psql(db, sDir, {OwnSQL(sAccount), ClientsSQL(sAccount)}), f.dPlainPsql))
            return false;
    return true;
}

}  // namespace benchlocations

int main(int argc, char** argv)
{
    using namespace benchlocations;
    std::vector<int64_t> sizes = {1000, 10000, 100000};
    for (int n = 1; n < argc; ++n) {
        if (TakeSizeOption(argc, argv, n, "--rows", sizes))
            continue;
        std::fprintf(stderr, "usage: bench_locations [--quick] [--rows N]\n");
        return 2;
    }
    if (!InstallBenchResources())
        return 1;
    std::vector<SFigures> figures;
    const int nResult = benchserverdb::CollectSizes("qvbench_locations", sizes, RunSize, figures);
    if (figures.empty())
        return 1;
    benchserverdb::PrintAgainstPsql<SFigures>(
        "a customer account's locations", "customers", figures,
        {
            {"Location op 5, with removal", "psql, the same three SELECTs", &SFigures::dPurgedOurs,
             &SFigures::dPurgedPsql},
            {"Location op 5, removal off", "psql, the same two SELECTs", &SFigures::dPlainOurs,
             &SFigures::dPlainPsql},
        },
        kRuns);
    return nResult;
}
