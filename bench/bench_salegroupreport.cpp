// The sales group commission report (SalesGroupsReport, operation 0) over
// 1,000 to 100,000 invoice lines of one group, against psql on the same
// server in the same run:
//   - over the wire: one report request through the operator message stack
//     on a loopback TCP connection (benchstack.h: the server end's
//     dispatcher is the operator table's, logged in as a viewer, running
//     the real body against the database);
//   - the body alone, called directly (no listener);
// both against psql's COPY of the body's four statements to standard output
// (into /dev/null; the sum of their \timing, psql's start and connect not
// counted).  Three lines in four lie in the reported month, the rest in the
// month before; one account in four is invoiced together (its account line
// held back behind its client lines), every tenth client line has no
// billing scale.  The server: the one the PG* environment names, else a
// throw-away cluster (common/serverdatabase.h, a database of the bench's
// own).  Each figure is the best of three.  ratio = our time / psql's
// (larger is slower); growth = our time per line / that at the first size
// (1.00: linear).  The run checks the number of listed lines and the rate.
//
// Usage: bench_salegroupreport [--quick] [--rows N]
//   --quick  1,000 and 10,000 lines;  --rows N  one size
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
#include "ombrixapi/operator/billingreportmessages.h"
#include "qvsystem/operator/billing/salegroupreport.h"
#include "qvsystem/operator/operatormessages.h"

namespace benchsalegroupreport {

using Clock = BenchClock;

constexpr int kRuns = 3;
constexpr int64_t kGroupId = 1;
// Mid-month of the reported month in any zone a server may run in (15th,
// noon UTC); the lines end on the 10th of that month or of the one before.
constexpr int64_t kReportTime = 1781524800;  // 2026-06-15 12:00 UTC
constexpr int64_t kInMonth = 1781092800;     // 2026-06-10 12:00 UTC
constexpr int64_t kMonthBefore = 1778414400; // 2026-05-10 12:00 UTC

// The body's statements, as it runs them for group 1 and the report time.
const char* const kStatements[] = {
    "SELECT company_name, addr1, addr2, city, prov_state, postal_zip, country, phone, email_addr FROM sale_groups "
    "WHERE group_id = 1 ",
    "SELECT country_name FROM countries WHERE country_code = 'DE'",
    "SELECT commission, stype FROM group_commission WHERE group_id = 1 AND effective_date = (SELECT "
    "MAX(effective_date) FROM group_commission WHERE group_id = 1 AND effective_date <= 1781524801)",
    "SELECT to_date, s_name, subtotal,        h.b_qvbox_snum, h.b_account_num, h.c_company_name,        "
    "h.currency, h.currency_pos, h.consolidation, h.invoice_num,        h.l_name, h.sc_scale_id FROM   head_inv h "
    "WHERE  h.s_group_id = 1 ORDER  BY h.s_name, h.c_company_name, h.b_account_num, h.consolidation, "
    "h.b_qvbox_snum ",
};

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
    int64_t nListed = 0;
    double dWireOurs = 1e30, dBodyOurs = 1e30, dPsql = 1e30;
};

// N lines of group 1 (and N of group 2, which the report leaves out): line
// g belongs to account g / 4 (each account an account line, g % 4 == 0,
// and three client lines), representative g % 7; accounts with a number
// divisible by 4 invoiced together.
bool Fill(CServerDatabase& db, int64_t nRows)
{
    return db.Exec("TRUNCATE head_inv, sale_groups, countries, group_commission") &&
           db.Exec("INSERT INTO sale_groups (group_id, company_name, addr1, city, country) VALUES "
                   "(1, 'North Sales', 'Main St 1', 'Hamburg', 'DE')") &&
           db.Exec("INSERT INTO countries (country_code, country_name) VALUES ('DE', 'Germany')") &&
           db.Exec("INSERT INTO group_commission (group_id, effective_date, commission, stype) VALUES "
                   "(1, 0, 0.1, 0), (1, " + std::to_string(kMonthBefore) + ", 0.2, 1)") &&
           db.Exec("INSERT INTO head_inv (invoice_num, to_date, s_group_id, s_name, subtotal, b_qvbox_snum, "
                   "b_account_num, c_company_name, currency, currency_pos, consolidation, l_name, sc_scale_id) "
                   "SELECT g, CASE WHEN g % 4 = 3 THEN " + std::to_string(kMonthBefore) + " ELSE " +
                   std::to_string(kInMonth) + " END, CASE WHEN g <= " + std::to_string(nRows) + " THEN 1 ELSE 2 END, 'rep ' || (g / 4) % 7, g * 1.5, "
                   "CASE WHEN g % 4 = 0 THEN '' ELSE 'C' || g END, 'A' || g / 4, 'Company ' || g / 4, 'EUR', 1, "
                   "CASE WHEN (g / 4) % 4 = 0 THEN 1 ELSE 0 END, 'Berlin', CASE WHEN g % 10 = 5 THEN 0 ELSE 2 END "
                   "FROM generate_series(1, " + std::to_string(2 * nRows) + ") g") &&
           db.Exec("VACUUM ANALYZE head_inv");
}

SalesGroupsReport_Request_Msg ReportRequest()
{
    SalesGroupsReport_Request_Msg request;
    request.m_Header.m_nDate = kReportTime;
    request.m_Header.m_nGroupId = kGroupId;
    return request;
}

// Whether the answer has the group, the rate and as many lines as the first
// run; the first run's count is kept.
bool Checked(const char* pszWhat, const SalesGroupsReport_Response_Msg& response, SFigures& f)
{
    if (response.m_Error.m_nNumber != 0) {
        std::fprintf(stderr, "%s: %s\n", pszWhat, response.m_Error.m_sText.c_str());
        return false;
    }
    const int64_t nListed = static_cast<int64_t>(response.m_Items.size());
    if (response.m_Header.m_dCommission != 0.2 || nListed == 0 || (f.nListed != 0 && nListed != f.nListed)) {
        std::fprintf(stderr, "%s: rate %g, %lld lines (before: %lld)\n", pszWhat, response.m_Header.m_dCommission,
                     static_cast<long long>(nListed), static_cast<long long>(f.nListed));
        return false;
    }
    f.nListed = nListed;
    return true;
}

double BodyOurs(SFigures& f)
{
    SalesGroupsReport_Request_Msg request = ReportRequest();
    SalesGroupsReport_Response_Msg response;
    const Clock::time_point t = Clock::now();
    OperOnSalesGroupsReport(nullptr, nullptr, &request, &response, 0);
    const double dSeconds = SecondsSince(t);
    return Checked("body", response, f) ? dSeconds : -1;
}

double WireOurs(CStackPair<CBenchOperatorDispatcher>& stack, SFigures& f)
{
    SalesGroupsReport_Request_Msg request = ReportRequest();
    SalesGroupsReport_Response_Msg response;
    const Clock::time_point t = Clock::now();
    stack.m_pClient->m_pManager->CallOperation(&request, &response, 0, 0);
    const double dSeconds = SecondsSince(t);
    return Checked("over the wire", response, f) ? dSeconds : -1;
}

double PsqlOfStatements(CServerDatabase& db, const std::string& sDir)
{
    double dSum = 0;
    for (const char* pszStatement : kStatements) {
        const double dSeconds = benchserverdb::PsqlSeconds(db, sDir, "statement.sql",
                                                           std::string("COPY (") + pszStatement + ") TO STDOUT");
        if (dSeconds < 0)
            return -1;
        dSum += dSeconds;
    }
    return dSum;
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
    for (int n = 0; n < kRuns; ++n)
        if (!Best(WireOurs(stack, f), f.dWireOurs) || !Best(BodyOurs(f), f.dBodyOurs) ||
            !Best(PsqlOfStatements(db, sDir), f.dPsql))
            return false;
    std::printf("%lld lines: %lld listed\n", static_cast<long long>(nRows), static_cast<long long>(f.nListed));
    return true;
}

}  // namespace benchsalegroupreport

int main(int argc, char** argv)
{
    using namespace benchsalegroupreport;
    std::vector<int64_t> sizes = {1000, 10000, 100000};
    for (int n = 1; n < argc; ++n) {
        if (TakeSizeOption(argc, argv, n, "--rows", sizes))
            continue;
        std::fprintf(stderr, "usage: bench_salegroupreport [--quick] [--rows N]\n");
        return 2;
    }
    if (!InstallBenchResources())
        return 1;
    std::vector<SFigures> figures;
    const int nResult = benchserverdb::CollectSizes("qvbench_salegroupreport", sizes, RunSize, figures);
    if (figures.empty())
        return 1;
    benchserverdb::PrintAgainstPsql<SFigures>(
        "a sales group's commission report", "lines", figures,
        {
            {"SalesGroupsReport over the wire", "psql COPY of the same four SELECTs", &SFigures::dWireOurs,
             &SFigures::dPsql},
            {"SalesGroupsReport body alone", "psql COPY of the same four SELECTs", &SFigures::dBodyOurs,
             &SFigures::dPsql},
        },
        kRuns);
    return nResult;
}
