// The charges of one client (ChargeDetails, operation 3) at 1,000 to
// 100,000 rows, against psql on the same server in the same run:
//   - over the wire: one list request through the operator message stack
//     on a loopback TCP connection (benchstack.h: the server end's
//     dispatcher is the operator table's, logged in as a viewer, running
//     the real body against the database; the client end reads the answer
//     into a new response);
//   - the body alone, called as the billing link calls it (no listener);
// both against psql's COPY of the body's SELECT to standard output (into
// /dev/null).  The server: the one the PG* environment names, else a
// throw-away cluster (common/serverdatabase.h, a database of the bench's
// own).  psql's time is its \timing of the statement (its start and
// connect not counted).  Each figure is the best of three.  ratio = our
// time / psql's (larger is slower); growth = our time per row / that at the
// first size (1.00: linear).  The run checks the number of items and the
// invoiced flag of the first and last charge.
//
// Usage: bench_chargedetails [--quick] [--rows N]
//   --quick  1,000 and 10,000 rows;  --rows N  one size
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
#include "ombrixapi/operator/billingtablemessages.h"
#include "qvsystem/operator/billing/operchargeitems.h"
#include "qvsystem/operator/operatormessages.h"
#include "serv/clnt/recordtext.h"

namespace benchchargedetails {

using Clock = BenchClock;

constexpr int kRuns = 3;
constexpr int kList = 3;
const char kSerial[] = "SN00000001";
// The charges run from kFirst one a minute; the client's last invoice lies
// in the middle.
constexpr int64_t kFirst = 1700000000;

// The body's statement for a client's every charge (no item or day filter).
const char kListSQL[] =
    "select amount, effective_date, remark, item_num, quantity, charge_id, id, c.qvbox_snum, case when "
    "effective_date > last_invoice then 0 else 1 end from charges c , qvbox d where c.qvbox_snum = "
    "d.qvbox_snum  and c.qvbox_snum ='SN00000001'";

// The server end: the operator table's dispatcher of a logged-in viewer.
class CBenchOperatorDispatcher : public COperatorServerManager {
public:
    explicit CBenchOperatorDispatcher(std::shared_ptr<Api_Manager> pConnection)
        : COperatorServerManager(std::move(pConnection))
    {
        SetLoginEx("viewer", "", "127.0.0.1");
        SetRoleBits(kRoleViewLogs);
    }
    ~CBenchOperatorDispatcher() override { WaitForActiveCalls(); }
};

struct SFigures {
    int64_t nRows = 0;
    double dWireOurs = 1e30, dBodyOurs = 1e30, dPsql = 1e30;
};

// N charges of the client (and as many of another client, which the list
// leaves out).
bool Fill(CServerDatabase& db, int64_t nRows)
{
    const std::string sLast = std::to_string(kFirst + 60 * nRows);
    return db.Exec("TRUNCATE charges, qvbox") &&
           db.Exec("INSERT INTO qvbox (box_id, account_num, qvbox_snum, last_invoice) VALUES (1, 'A1', '" +
                   std::string(kSerial) + "', " + sLast + "), (2, 'A2', 'SN00000002', 0)") &&
           db.Exec("INSERT INTO charges (charge_id, id, amount, effective_date, remark, qvbox_snum, item_num, "
                   "quantity) SELECT g, g, g * 0.25, " + std::to_string(kFirst) +
                   " + 60 * g, 'courier and extra discs ' || g, CASE WHEN g % 2 = 0 THEN '" + kSerial +
                   "' ELSE 'SN00000002' END, 171 + g % 7, 1 + g % 3 FROM generate_series(1, " +
                   std::to_string(2 * nRows) + ") g") &&
           db.Exec("VACUUM ANALYZE charges") && db.Exec("VACUUM ANALYZE qvbox");
}

ChargeDetails_Request_Msg ListRequest()
{
    ChargeDetails_Request_Msg request;
    CopyRecordText(request.m_Header.m_szBoxSerial, kSerial);
    return request;
}

// Whether the answer holds the client's N charges, invoiced in the first
// half only.
bool Checked(const char* pszWhat, const ChargeDetails_Response_Msg& response, int64_t nRows)
{
    if (response.m_Error.m_nNumber != 0) {
        std::fprintf(stderr, "%s: %s\n", pszWhat, response.m_Error.m_sText.c_str());
        return false;
    }
    if (static_cast<int64_t>(response.m_Items.size()) != nRows) {
        std::fprintf(stderr, "%s: %zu items for %lld charges\n", pszWhat, response.m_Items.size(),
                     static_cast<long long>(nRows));
        return false;
    }
    int64_t nInvoiced = 0;
    for (const ChargeDetailsList& charge : response.m_Items)
        nInvoiced += charge.m_nInvoiced;
    if (nInvoiced != nRows / 2) {
        std::fprintf(stderr, "%s: %lld invoiced of %lld\n", pszWhat, static_cast<long long>(nInvoiced),
                     static_cast<long long>(nRows));
        return false;
    }
    return true;
}

double BodyOurs(int64_t nRows)
{
    ChargeDetails_Request_Msg request = ListRequest();
    ChargeDetails_Response_Msg response;
    const Clock::time_point t = Clock::now();
    OperOnChargeDetails(nullptr, nullptr, &request, &response, kList);
    const double dSeconds = SecondsSince(t);
    return Checked("body", response, nRows) ? dSeconds : -1;
}

double WireOurs(CStackPair<CBenchOperatorDispatcher>& stack, int64_t nRows)
{
    ChargeDetails_Request_Msg request = ListRequest();
    ChargeDetails_Response_Msg response;
    const Clock::time_point t = Clock::now();
    stack.m_pClient->m_pManager->CallOperation(&request, &response, kList, 0);
    const double dSeconds = SecondsSince(t);
    return Checked("over the wire", response, nRows) ? dSeconds : -1;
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
    CStackPair<CBenchOperatorDispatcher> stack(OperatorMessages());
    const std::string sCopy = std::string("COPY (") + kListSQL + ") TO STDOUT";
    for (int n = 0; n < kRuns; ++n)
        if (!Best(WireOurs(stack, nRows), f.dWireOurs) || !Best(BodyOurs(nRows), f.dBodyOurs) ||
            !Best(benchserverdb::PsqlSeconds(db, sDir, "statement.sql", sCopy), f.dPsql))
            return false;
    return true;
}

}  // namespace benchchargedetails

int main(int argc, char** argv)
{
    using namespace benchchargedetails;
    std::vector<int64_t> sizes = {1000, 10000, 100000};
    for (int n = 1; n < argc; ++n) {
        if (TakeSizeOption(argc, argv, n, "--rows", sizes))
            continue;
        std::fprintf(stderr, "usage: bench_chargedetails [--quick] [--rows N]\n");
        return 2;
    }
    if (!InstallBenchResources())
        return 1;
    std::vector<SFigures> figures;
    const int nResult = benchserverdb::CollectSizes("qvbench_chargedetails", sizes, RunSize, figures);
    if (figures.empty())
        return 1;
    benchserverdb::PrintAgainstPsql<SFigures>(
        "a client's charges", "rows", figures,
        {
            {"ChargeDetails over the wire", "psql COPY of the same SELECT", &SFigures::dWireOurs,
             &SFigures::dPsql},
            {"ChargeDetails body alone", "psql COPY of the same SELECT", &SFigures::dBodyOurs, &SFigures::dPsql},
        },
        kRuns);
    return nResult;
}
