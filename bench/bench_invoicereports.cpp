// The operator's invoice reading at 1,000 to 100,000 invoices in one month,
// against psql on the same server in the same run:
//   - the credit report of that month (ReportCredit, its stored figures),
//     called as the billing link calls it (no listener, no dispatcher),
//     against psql running the same statements in one script (its work
//     table, the sums and counts, the drop), the sum of their times;
//   - the invoice list of the month (InvoiceManage, no filter) against
//     psql's COPY of the same SELECT to standard output (into /dev/null).
// Each invoice has two lines, a billing scale and a sales group with a
// commission rate.  The server: the one the PG* environment names, else a
// throw-away cluster (common/serverdatabase.h, a database of the bench's
// own).  psql's time is its \timing of the statements (its start and
// connect not counted).  Each figure is the best of three.  ratio = our
// time / psql's (larger is slower); growth = our time per invoice / that at
// the first size (1.00: linear).  The run checks the report's invoice count
// and the list's length.
//
// Usage: bench_invoicereports [--quick] [--rows N]
//   --quick  1,000 and 10,000 invoices;  --rows N  one size
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "benchclock.h"
#include "benchcommon.h"
#include "benchratio.h"
#include "benchserverdb.h"
#include "common/runprogram.h"
#include "common/serverdatabase.h"
#include "ombrixapi/operator/billingreportmessages.h"
#include "ombrixapi/operator/invoiceaddressmessages.h"
#include "qvsystem/operator/billing/opercreditreport.h"
#include "qvsystem/operator/billing/operinvoicelist.h"

namespace benchinvoicereports {

using Clock = BenchClock;

constexpr int kRuns = 3;
// 15 June 2026 12:00 UTC and the month's bounds in UTC; the invoices and
// the credit row lie a day inside them, so the month of any zone the bench
// runs in holds them all.
constexpr int64_t kMonthTime = 1781524800;
constexpr int64_t kJuneFirst = 1780272000;
constexpr int64_t kJuneLast = 1782863999;

const char kListSQL[] =
    "SELECT h.invoice_num, h.consolidation, h.b_account_num, h.b_qvbox_snum, h.from_date, h.to_date, "
    "h.creation_date, h.sc_scale_id, h.sc_name, h.zek_scale_id, h.zek_sc_name, h.subtotal, h.tax1_amount, "
    "h.tax2_amount, h.grand_total FROM head_inv h WHERE h.to_date >= 1780272000 and h.to_date <= 1782863999 "
    "ORDER  BY h.b_account_num, h.b_qvbox_snum";

// The credit report's statements as the body runs them, with the month's
// bounds written in.
std::vector<std::string> CreditStatements()
{
    const std::string sFrom = std::to_string(kJuneFirst);
    const std::string sTo = std::to_string(kJuneLast);
    const std::string sAddOn = "SELECT SUM(a.AMOUNT) FROM addch_inv a, get_bcpTemp t WHERE a.INVOICE_NUM = t.N AND (";
    const std::string sCommission =
        "SELECT COALESCE(SUM(h.subtotal * g.COMMISSION), 0), COUNT(DISTINCT h.s_group_id) FROM get_bcpTemp t, "
        "group_commission g, head_inv h WHERE h.INVOICE_NUM = t.N AND g.GROUP_ID = h.S_GROUP_ID AND g.STYPE = ";
    const std::string sLatest = " AND g.EFFECTIVE_DATE = (SELECT MAX(g2.EFFECTIVE_DATE) FROM group_commission g2 "
                                "WHERE g2.GROUP_ID = g.GROUP_ID AND g2.EFFECTIVE_DATE <= h.TO_DATE)";
    return {
        "SELECT credit_id FROM qv_credit WHERE from_date >= " + sFrom + " AND from_date <= " + sTo,
        "select sum (crt_online ) from head_inv where to_date >= " + sFrom + " and to_date <= " + sTo,
        "CREATE TEMPORARY TABLE get_bcpTemp(n float, i_method int)",
        "INSERT INTO get_bcptemp SELECT head_inv.INVOICE_NUM, billing_scale.INVOICE_METHOD FROM head_inv, "
        "billing_scale WHERE head_inv.to_date >= " + sFrom + " AND head_inv.to_date <= " + sTo +
            " AND billing_scale.SCALE_ID = head_inv.SC_SCALE_ID",
        sCommission + "0" + sLatest,
        sCommission + "1" + sLatest,
        " SELECT SUM(CRT_ONLINE)  FROM head_inv, get_bcpTemp  WHERE INVOICE_NUM = N ",
        sAddOn + "SERVICE_ID IN (1,2,3) AND SERVICE_TYPE IN (0,1))",
        sAddOn + "SERVICE_ID BETWEEN 20 AND 29 AND SERVICE_TYPE IN (0,1))",
        sAddOn + "SERVICE_ID = 30 AND SERVICE_TYPE IN (0,1))",
        sAddOn + "SERVICE_ID BETWEEN 80 AND 150 AND SERVICE_TYPE IN (0,1))",
        sAddOn + "SERVICE_TYPE = 2 OR (SERVICE_TYPE IN (0,1) AND SERVICE_ID IN (40,50,60,70,160,170)))",
        sAddOn + "SERVICE_TYPE IN (0,1) AND SERVICE_ID > 170)",
        "SELECT  COUNT(N)  FROM get_bcpTemp ",
        "SELECT COUNT(N) FROM get_bcpTemp WHERE I_METHOD = 0",
        "SELECT COUNT(N) FROM get_bcpTemp WHERE I_METHOD = 1",
        "SELECT COUNT(N) FROM get_bcpTemp WHERE I_METHOD = 2",
        "SELECT SUM(qvi_errors) FROM slahistory WHERE from_date >= " + sFrom + " AND from_date < " + sTo,
        "SELECT SUM(ssp_errors) FROM slahistory WHERE from_date >= " + sFrom + " AND from_date < " + sTo,
        "SELECT SUM(to_date - from_date) FROM slahistory WHERE from_date >= " + sFrom + " AND from_date < " + sTo +
            " AND minutes > 0 AND reboot = 0 AND client = 'System' ",
        "SELECT country, currency, currency_pos FROM var_data ",
        "SELECT CAPACITY, USED, CREATION_DATE, MISSING, COMPUTER_NAME, currency, currency_pos FROM qv_credit "
        "where from_date >= " + sFrom + " and from_date <= " + sTo,
        "SELECT company_name, addr1, city, prov_state, postal_zip, phone, fax, email_addr, country_name, addr2 FROM "
        "var_data LEFT JOIN countries ON country = country_code",
        "drop table get_bcptemp",
    };
}

struct SFigures {
    int64_t nRows = 0;
    double dCreditOurs = 1e30, dCreditPsql = 1e30;
    double dListOurs = 1e30, dListPsql = 1e30;
};

// N invoices ending in June, each with two lines, a scale of three and
// one of ten sales groups with two commission rates.
bool Fill(CServerDatabase& db, int64_t nRows)
{
    const std::string sSeries = " FROM generate_series(1, " + std::to_string(nRows) + ") g";
    return db.Exec("TRUNCATE head_inv, addch_inv, billing_scale, group_commission, qv_credit, var_data, countries") &&
           db.Exec("INSERT INTO billing_scale (scale_id, name, invoice_method) VALUES (1, 'One', 0), (2, 'Two', 1), "
                   "(3, 'Three', 2)") &&
           db.Exec("INSERT INTO group_commission (group_id, stype, commission, effective_date) SELECT g % 10, "
                   "g % 2, 0.05 * (g % 3 + 1), 1700000000 + g * 1000 FROM generate_series(1, 20) g") &&
           db.Exec("INSERT INTO var_data (company_name, country, currency) VALUES ('Bench', 'CDA', '$')") &&
           db.Exec("INSERT INTO countries (country_code, country_name) VALUES ('CDA', 'Home')") &&
           db.Exec("INSERT INTO qv_credit (credit_id, from_date, creation_date, capacity, used) VALUES (1, " +
                   std::to_string(kJuneFirst + 86400) + ", 1, 1048576, 524288)") &&
           db.Exec("INSERT INTO head_inv (invoice_num, b_qvbox_snum, b_account_num, from_date, to_date, "
                   "sc_scale_id, sc_name, subtotal, grand_total, crt_online, s_group_id) SELECT g, 'SN' || "
                   "lpad(g::text, 8, '0'), 'A' || (g % 1000), " +
                   std::to_string(kJuneFirst) + ", " + std::to_string(kJuneFirst) +
                   " + 86400 + g % 2000000, g % 3 + 1, 'Scale', 100 + g % 50, 119 + g % 50, 1048576.0 * (g % 100), g % 10" +
                   sSeries) &&
           db.Exec("INSERT INTO addch_inv (aid, invoice_num, service_id, service_type, service_name, qty, price, "
                   "amount) SELECT 2 * g + k, g, CASE WHEN k = 0 THEN 1 ELSE 20 + g % 200 END, k, 'Line', 1, 5, "
                   "5" + sSeries + ", generate_series(0, 1) k") &&
           db.Exec("VACUUM ANALYZE head_inv") && db.Exec("VACUUM ANALYZE addch_inv");
}

double CreditOurs(int64_t nRows)
{
    ReportCredit_Request_Msg request;
    request.m_Header.m_nTime = kMonthTime;
    ReportCredit_Response_Msg response;
    const Clock::time_point t = Clock::now();
    OperOnReportCredit(nullptr, nullptr, &request, &response, 0);
    const double dSeconds = SecondsSince(t);
    if (response.m_Error.m_nNumber != 0 || response.m_Items.size() != 1) {
        std::fprintf(stderr, "credit report: %zu items, %s\n", response.m_Items.size(),
                     response.m_Error.m_sText.c_str());
        return -1;
    }
    if (response.m_Items[0].m_nField9 != nRows) {
        std::fprintf(stderr, "credit report: %lld invoices of %lld\n",
                     static_cast<long long>(response.m_Items[0].m_nField9), static_cast<long long>(nRows));
        return -1;
    }
    return dSeconds;
}

double ListOurs(int64_t nRows)
{
    InvoiceManage_Request_Msg request;
    request.m_Header.m_nFromTime = kJuneFirst;
    request.m_Header.m_nToTime = kJuneLast;
    InvoiceManage_Response_Msg response;
    const Clock::time_point t = Clock::now();
    OperOnInvoiceManage(nullptr, nullptr, &request, &response, 0);
    const double dSeconds = SecondsSince(t);
    if (response.m_Error.m_nNumber != 0 || static_cast<int64_t>(response.m_Items.size()) != nRows) {
        std::fprintf(stderr, "invoice list: %zu items, %s\n", response.m_Items.size(),
                     response.m_Error.m_sText.c_str());
        return -1;
    }
    return dSeconds;
}

// psql's \timing of every statement of the script, summed; < 0 on failure.
double PsqlTotalSeconds(CServerDatabase& db, const std::string& sDir, const std::vector<std::string>& statements)
{
    const std::string sScript = sDir + "/credit.sql";
    {
        std::ofstream out(sScript);
        out << "\\o /dev/null\n\\timing on\n";
        for (const std::string& sSQL : statements)
            out << sSQL << ";\n";
    }
    std::string sOutput;
    if (!RunProgram({"psql", "-X", "-q", "-v", "ON_ERROR_STOP=1", "-d", db.Name(), "-f", sScript}, "", sOutput)) {
        std::fprintf(stderr, "psql: %s\n", sOutput.c_str());
        return -1;
    }
    double dTotal = 0;
    size_t nCount = 0;
    for (size_t nAt = sOutput.find("Time: "); nAt != std::string::npos; nAt = sOutput.find("Time: ", nAt + 6)) {
        dTotal += std::atof(sOutput.c_str() + nAt + 6) / 1000.0;
        ++nCount;
    }
    if (nCount != statements.size()) {
        std::fprintf(stderr, "psql gave %zu times for %zu statements\n", nCount, statements.size());
        return -1;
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
    const std::vector<std::string> credit = CreditStatements();
    for (int n = 0; n < kRuns; ++n)
        if (!Best(CreditOurs(nRows), f.dCreditOurs) ||
            !Best(PsqlTotalSeconds(db, sDir, credit), f.dCreditPsql) || !Best(ListOurs(nRows), f.dListOurs) ||
            !Best(benchserverdb::PsqlSeconds(db, sDir, "statement.sql",
                                             std::string("COPY (") + kListSQL + ") TO STDOUT"),
                  f.dListPsql))
            return false;
    return true;
}

}  // namespace benchinvoicereports

int main(int argc, char** argv)
{
    using namespace benchinvoicereports;
    std::vector<int64_t> sizes = {1000, 10000, 100000};
    for (int n = 1; n < argc; ++n) {
        if (TakeSizeOption(argc, argv, n, "--rows", sizes))
            continue;
        std::fprintf(stderr, "usage: bench_invoicereports [--quick] [--rows N]\n");
        return 2;
    }
    if (!InstallBenchResources())
        return 1;
    std::vector<SFigures> figures;
    const int nResult = benchserverdb::CollectSizes("qvbench_invoicereports", sizes, RunSize, figures);
    if (figures.empty())
        return 1;
    benchserverdb::PrintAgainstPsql<SFigures>(
        "invoice reports", "invoices", figures,
        {
            {"ReportCredit of the month", "psql running its statements", &SFigures::dCreditOurs,
             &SFigures::dCreditPsql},
            {"InvoiceManage of the month", "psql COPY of the same SELECT", &SFigures::dListOurs,
             &SFigures::dListPsql},
        },
        kRuns);
    return nResult;
}
