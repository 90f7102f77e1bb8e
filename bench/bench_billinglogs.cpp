// The restore log (TovRestoreLog 5390/1, operation 0) paged through from
// the start, 5,000 rows a page, each request naming the last id of the
// page before, at 1,000 to 100,000 rows, against psql on the same server in
// the same run:
//   - over the wire: each page a request through the billing message stack
//     on a loopback TCP connection (benchstack.h: the server end's
//     dispatcher is the billing table's, logged in, running the real body
//     against the database; the client end reads every item);
//   - the body alone, called as the billing dispatcher calls it;
// both against psql's COPY of the same joined SELECT over every row at
// once to standard output (into /dev/null).  The server: the one the PG*
// environment names, else a throw-away cluster (common/serverdatabase.h, a
// database of the bench's own).  psql's time is its \timing of the
// statement.  Each figure is the best of three.  ratio = our time / psql's
// (larger is slower); growth = our time per row / that at the first size
// (1.00: linear).  The run checks that every row arrives once, in order.
//
// Usage: bench_billinglogs [--quick] [--rows N]
//   --quick  1,000 and 10,000 rows;  --rows N  one size
//   (default: 1,000, 10,000 and 100,000)
#include <algorithm>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "benchclock.h"
#include "benchcommon.h"
#include "benchratio.h"
#include "benchserverdb.h"
#include "benchstack.h"
#include "common/serverdatabase.h"
#include "ombrixapi/records/tovreferencerecords.h"
#include "qvsystem/billing/billinglogs.h"
#include "qvsystem/billing/billingmessages.h"
#include "qvsystem/billing/billingserver.h"

namespace benchbillinglogs {

using Clock = BenchClock;

constexpr int kRuns = 3;
constexpr int kPage = 0;

// The page query's rows without the limit, as psql copies them.
const char kRowsSQL[] =
    "SELECT c.account_num, c.company_name, b.qvbox_snum, s.req_id, s.set_name, r.rst_type, r.rst_size, "
    "r.rst_time, r.rst_id, r.flags, r.reason, r.term_end FROM restore_log r JOIN qvbox b ON r.box_id = b.box_id "
    "JOIN customer c ON b.account_num = c.account_num "
    "JOIN backup_sets s ON r.box_id = s.box_id AND r.req_id = s.req_id ORDER BY r.rst_id";

// The server end: the billing table's dispatcher, logged in.
class CBenchBillingDispatcher : public CBillingServerManager {
public:
    explicit CBenchBillingDispatcher(std::shared_ptr<Api_Manager> pConnection)
        : CBillingServerManager(std::move(pConnection))
    {
        SetLoginEx("Billing", "", "127.0.0.1");
    }
    ~CBenchBillingDispatcher() override { WaitForActiveCalls(); }
};

struct SFigures {
    int64_t nRows = 0;
    double dWireOurs = 1e30, dBodyOurs = 1e30, dPsql = 1e30;
};

// N restore rows of 50 clients of 10 customers, two backup sets each.
bool Fill(CServerDatabase& db, int64_t nRows)
{
    return db.Exec("TRUNCATE restore_log, qvbox, customer, backup_sets") &&
           db.Exec("INSERT INTO customer (account_id, account_num, company_name) SELECT g, 'A' || g, "
                   "'Company ' || g FROM generate_series(1, 10) g") &&
           db.Exec("INSERT INTO qvbox (box_id, account_num, qvbox_snum) SELECT g, 'A' || (1 + g % 10), "
                   "'SN' || g FROM generate_series(1, 50) g") &&
           db.Exec("INSERT INTO backup_sets (box_id, req_id, set_name) SELECT g, r, 'Set ' || r FROM "
                   "generate_series(1, 50) g, generate_series(1, 2) r") &&
           db.Exec("INSERT INTO restore_log (rst_id, rst_type, rst_size, rst_time, box_id, req_id, flags, reason, "
                   "term_end) SELECT g, g % 3, g * 4096, 1700000000 + g, 1 + g % 50, 1 + g % 2, g % 4, g % 5, 0 "
                   "FROM generate_series(1, " + std::to_string(nRows) + ") g") &&
           db.Exec("VACUUM ANALYZE restore_log") && db.Exec("VACUUM ANALYZE qvbox") &&
           db.Exec("VACUUM ANALYZE customer") && db.Exec("VACUUM ANALYZE backup_sets");
}

// Pages through the log with call(request, response) answering one page;
// seconds, or -1 on an error or when the rows do not come once in order.
template <class Call>
double PageThrough(const char* pszWhat, int64_t nRows, Call call)
{
    int64_t nLast = 0;
    int64_t nSeen = 0;
    const Clock::time_point t = Clock::now();
    for (;;) {
        TovRestoreLog_Request_Msg request;
        request.m_Header.m_nLastId = nLast;
        TovRestoreLog_Response_Msg response;
        call(request, response);
        if (response.m_Error.m_nNumber != 0) {
            std::fprintf(stderr, "%s: %s\n", pszWhat, response.m_Error.m_sText.c_str());
            return -1;
        }
        for (const TovRestoreLogList& item : response.m_Items) {
            if (item.m_nRestoreId != nLast + 1) {
                std::fprintf(stderr, "%s: row %lld after %lld\n", pszWhat,
                             static_cast<long long>(item.m_nRestoreId), static_cast<long long>(nLast));
                return -1;
            }
            nLast = item.m_nRestoreId;
            ++nSeen;
        }
        if (response.m_Items.size() < kBillingLogPageRows)
            break;
    }
    const double dSeconds = SecondsSince(t);
    if (nSeen != nRows) {
        std::fprintf(stderr, "%s: %lld rows of %lld\n", pszWhat, static_cast<long long>(nSeen),
                     static_cast<long long>(nRows));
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
    CStackPair<CBenchBillingDispatcher> stack(BillingMessages());
    const std::string sCopy = std::string("COPY (") + kRowsSQL + ") TO STDOUT";
    auto overTheWire = [&](TovRestoreLog_Request_Msg& request, TovRestoreLog_Response_Msg& response) {
        stack.m_pClient->m_pManager->CallOperation(&request, &response, kPage, 0);
    };
    auto body = [](TovRestoreLog_Request_Msg& request, TovRestoreLog_Response_Msg& response) {
        BillingOnTovRestoreLog(nullptr, nullptr, &request, &response, kPage);
    };
    for (int n = 0; n < kRuns; ++n)
        if (!Best(PageThrough("over the wire", nRows, overTheWire), f.dWireOurs) ||
            !Best(PageThrough("body", nRows, body), f.dBodyOurs) ||
            !Best(benchserverdb::PsqlSeconds(db, sDir, "statement.sql", sCopy), f.dPsql))
            return false;
    return true;
}

}  // namespace benchbillinglogs

int main(int argc, char** argv)
{
    using namespace benchbillinglogs;
    std::vector<int64_t> sizes = {1000, 10000, 100000};
    for (int n = 1; n < argc; ++n) {
        if (TakeSizeOption(argc, argv, n, "--rows", sizes))
            continue;
        std::fprintf(stderr, "usage: bench_billinglogs [--quick] [--rows N]\n");
        return 2;
    }
    if (!InstallBenchResources())
        return 1;
    std::vector<SFigures> figures;
    const int nResult = benchserverdb::CollectSizes("qvbench_billinglogs", sizes, RunSize, figures);
    if (figures.empty())
        return 1;
    benchserverdb::PrintAgainstPsql<SFigures>(
        "the restore log paged through, 5,000 rows a page", "rows", figures,
        {
            {"TovRestoreLog over the wire", "psql COPY of the joined SELECT", &SFigures::dWireOurs,
             &SFigures::dPsql},
            {"TovRestoreLog body alone", "psql COPY of the joined SELECT", &SFigures::dBodyOurs, &SFigures::dPsql},
        },
        kRuns);
    return nResult;
}
