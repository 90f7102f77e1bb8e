// The billing service's invoice read-outs at 1,000 to 100,000 invoices
// with ten lines each (10,000 to 1,000,000 lines), against psql on the same
// server in the same run:
//   - TovInvoice page by page (2,000 a page, each asking above the last
//     number of the page before) over the wire (benchstack.h: the billing
//     table's dispatcher, logged in, on a loopback TCP connection; the
//     client end reads every answer into a new response) and through the
//     body alone, against psql running the same SELECT with LIMIT 2000 for
//     each page in one script (the sum of its \timing lines);
//   - TovInvCharges, every line in one answer, the same two ways, against
//     psql's COPY of the same SELECT to standard output (into /dev/null).
// The server: the one the PG* environment names, else a throw-away cluster
// (a database of the bench's own).  psql's time is its \timing of the
// statements (its start and connect not counted).  Each figure is the best
// of three.  ratio = our time / psql's (larger is slower); growth = our
// time per row / that at the first size (1.00: linear).  The run checks the
// number of items, the last invoice number and the last line's invoice.
//
// Usage: bench_billinginvoices [--quick] [--invoices N]
//   --quick  1,000 and 10,000 invoices;  --invoices N  one size
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "benchclock.h"
#include "benchcommon.h"
#include "benchratio.h"
#include "benchserverdb.h"
#include "benchstack.h"
#include "common/runprogram.h"
#include "common/serverdatabase.h"
#include "ombrixapi/records/tovinvoicerecords.h"
#include "qvsystem/billing/billinginvoices.h"
#include "qvsystem/billing/billingmessages.h"
#include "qvsystem/billing/billingserver.h"

namespace benchbillinginvoices {

using Clock = BenchClock;

constexpr int kRuns = 3;
constexpr int64_t kLinesPerInvoice = 10;

// The body's statements (billinginvoices.cpp), for psql.
const char kPageSQL[] =
    "SELECT invoice_num, from_date, to_date, creation_date, due_date, p_company_name, p_addr1, p_city, "
    "p_prov_state, p_postal_zip, p_phone, p_fax, sp_email_addr, b_qvbox_snum, b_account_num, c_company_name, "
    "s_group_id, s_group_name, s_rep_id, s_name, consolidation, consolidation_date, l_name, l_addr1, l_addr2, "
    "l_city, l_prov_state, l_postal_zip, l_country, l_phone, l_fax, l_email_addr, bl_po_num, bl_billing_plan, "
    "bl_bank_name, bl_bank_account, bl_exp_date, bl_bank_addr, bl_contact, bp_tax1, bp_tax2, bl_tax1_exemp, "
    "bl_tax2_exemp, crt_online, zek_size, crt_time, error_dscrpt, currency, currency_pos, sc_scale_id, sc_name, "
    "sc_inv_method, sc_cal_method, zek_scale_id, zek_sc_name, zek_sc_inv_method, zek_sc_cal_method, "
    "c_account_id, subtotal, tax1_amount, tax2_amount, grand_total FROM head_inv WHERE invoice_num > ";
const char kLinesSQL[] =
    "SELECT invoice_num, service_id, service_type, service_name, qty, price, amount FROM addch_inv ORDER BY aid";

// The server end: the billing table's dispatcher, logged in.
class CBenchBillingDispatcher : public CBillingServerManager {
public:
    explicit CBenchBillingDispatcher(std::shared_ptr<Api_Manager> pConnection)
        : CBillingServerManager(std::move(pConnection))
    {
        SetLoginEx(kBillingUserName, "", "127.0.0.1");
    }
    ~CBenchBillingDispatcher() override { WaitForActiveCalls(); }
};

struct SFigures {
    int64_t nRows = 0;
    double dPagesWire = 1e30, dPagesBody = 1e30, dPagesPsql = 1e30;
    double dLinesWire = 1e30, dLinesBody = 1e30, dLinesPsql = 1e30;
};

// N invoices numbered 1 to N with their texts filled as an invoice run
// fills them, and ten lines each.
bool Fill(CServerDatabase& db, int64_t nInvoices)
{
    const std::string sN = std::to_string(nInvoices);
    return db.Exec("TRUNCATE head_inv, addch_inv") &&
           db.Exec("INSERT INTO head_inv (invoice_num, from_date, to_date, creation_date, due_date, p_company_name, "
                   "p_addr1, p_city, b_qvbox_snum, b_account_num, c_company_name, s_group_name, s_name, l_name, "
                   "l_addr1, l_city, l_email_addr, bl_bank_name, crt_online, zek_size, crt_time, currency, "
                   "sc_name, subtotal, grand_total) SELECT g, 1700000000 + g, 1702592000 + g, 1702600000, "
                   "1705200000, 'Backup Provider Ltd', 'Harbour Road 12', 'Dublin', 'SN' || lpad(g::text, 8, '0'), "
                   "'A' || (g % 5000), 'Customer ' || g, 'North', 'Rep ' || (g % 40), 'Head office', 'Main Street 1', "
                   "'Cork', 'billing' || g || '@example.com', 'First Bank', g * 1048576.0, g % 100, 3600 * (g % 24), "
                   "'EUR', 'Standard', g * 1.5, g * 1.8 FROM generate_series(1, " + sN + ") g") &&
           db.Exec("INSERT INTO addch_inv (aid, invoice_num, service_id, service_type, service_name, qty, price, "
                   "amount) SELECT g, (g - 1) / " + std::to_string(kLinesPerInvoice) + " + 1, g % 7, g % 3, "
                   "'Storage option ' || (g % 7), 1 + g % 4, 9.99, (1 + g % 4) * 9.99 FROM generate_series(1, " +
                   std::to_string(nInvoices * kLinesPerInvoice) + ") g") &&
           db.Exec("VACUUM ANALYZE head_inv") && db.Exec("VACUUM ANALYZE addch_inv");
}

// Pages until one holds fewer than a page: whether they held every invoice.
template <class Ask>
bool AllPages(const char* pszWhat, int64_t nInvoices, Ask ask)
{
    int64_t nMarker = 0;
    int64_t nSeen = 0;
    for (;;) {
        TovInvoice_Request_Msg request;
        request.m_Header.m_nLastInvoiceNum = nMarker;
        TovInvoice_Response_Msg response;
        ask(request, response);
        if (response.m_Error.m_nNumber != 0) {
            std::fprintf(stderr, "%s: %s\n", pszWhat, response.m_Error.m_sText.c_str());
            return false;
        }
        nSeen += static_cast<int64_t>(response.m_Items.size());
        if (!response.m_Items.empty())
            nMarker = response.m_Items.back().m_nInvoiceNum;
        if (response.m_Items.size() < kInvoicePageRows)
            break;
    }
    if (nSeen != nInvoices || nMarker != nInvoices) {
        std::fprintf(stderr, "%s: %lld invoices up to %lld of %lld\n", pszWhat, static_cast<long long>(nSeen),
                     static_cast<long long>(nMarker), static_cast<long long>(nInvoices));
        return false;
    }
    return true;
}

bool LinesChecked(const char* pszWhat, const TovInvCharges_Response_Msg& response, int64_t nInvoices)
{
    if (response.m_Error.m_nNumber != 0) {
        std::fprintf(stderr, "%s: %s\n", pszWhat, response.m_Error.m_sText.c_str());
        return false;
    }
    if (static_cast<int64_t>(response.m_Items.size()) != nInvoices * kLinesPerInvoice ||
        response.m_Items.back().m_nInvoiceNum != nInvoices) {
        std::fprintf(stderr, "%s: %zu lines\n", pszWhat, response.m_Items.size());
        return false;
    }
    return true;
}

template <class Run>
bool Timed(Run run, double& dBest)
{
    const Clock::time_point t = Clock::now();
    if (!run())
        return false;
    dBest = std::min(dBest, SecondsSince(t));
    return true;
}

// psql's time of the pages' statements (one script, the sum of its \timing
// lines).
double PsqlPagesSeconds(CServerDatabase& db, const std::string& sDir, int64_t nInvoices)
{
    const std::string sScript = sDir + "/pages.sql";
    {
        std::ofstream out(sScript);
        out << "\\o /dev/null\n\\timing on\n";
        for (int64_t nMarker = 0; nMarker <= nInvoices; nMarker += kInvoicePageRows)
            out << kPageSQL << nMarker << "  ORDER BY invoice_num  LIMIT " << kInvoicePageRows << ";\n";
    }
    std::string sOutput;
    if (!RunProgram({"psql", "-X", "-q", "-v", "ON_ERROR_STOP=1", "-d", db.Name(), "-f", sScript}, "", sOutput)) {
        std::fprintf(stderr, "psql: %s\n", sOutput.c_str());
        return -1;
    }
    double dSeconds = 0;
    int nTimes = 0;
    for (size_t nAt = sOutput.find("Time: "); nAt != std::string::npos; nAt = sOutput.find("Time: ", nAt + 6)) {
        dSeconds += std::atof(sOutput.c_str() + nAt + 6) / 1000.0;
        ++nTimes;
    }
    return nTimes > 0 ? dSeconds : -1;
}

bool Best(double dSeconds, double& dBest)
{
    if (dSeconds < 0)
        return false;
    dBest = std::min(dBest, dSeconds);
    return true;
}

bool RunSize(CServerDatabase& db, const std::string& sDir, int64_t nInvoices, SFigures& f)
{
    f.nRows = nInvoices;
    if (!Fill(db, nInvoices))
        return false;
    CStackPair<CBenchBillingDispatcher> stack(BillingMessages());
    auto overTheWire = [&](Abstract_Api_Structure& request, Abstract_Api_Structure& response) {
        stack.m_pClient->m_pManager->CallOperation(&request, &response, 0, 0);
    };
    auto body = [](TovInvoice_Request_Msg& request, TovInvoice_Response_Msg& response) {
        BillingOnTovInvoice(nullptr, nullptr, &request, &response, 0);
    };
    const std::string sCopy = std::string("COPY (") + kLinesSQL + ") TO STDOUT";
    for (int n = 0; n < kRuns; ++n) {
        if (!Timed([&] { return AllPages("pages over the wire", nInvoices, overTheWire); }, f.dPagesWire) ||
            !Timed([&] { return AllPages("pages, body", nInvoices, body); }, f.dPagesBody) ||
            !Best(PsqlPagesSeconds(db, sDir, nInvoices), f.dPagesPsql))
            return false;
        if (!Timed(
                [&] {
                    TovInvCharges_Request_Msg request;
                    TovInvCharges_Response_Msg response;
                    overTheWire(request, response);
                    return LinesChecked("lines over the wire", response, nInvoices);
                },
                f.dLinesWire) ||
            !Timed(
                [&] {
                    TovInvCharges_Request_Msg request;
                    TovInvCharges_Response_Msg response;
                    BillingOnTovInvCharges(nullptr, nullptr, &request, &response, 0);
                    return LinesChecked("lines, body", response, nInvoices);
                },
                f.dLinesBody) ||
            !Best(benchserverdb::PsqlSeconds(db, sDir, "lines.sql", sCopy), f.dLinesPsql))
            return false;
    }
    return true;
}

}  // namespace benchbillinginvoices

int main(int argc, char** argv)
{
    using namespace benchbillinginvoices;
    std::vector<int64_t> sizes = {1000, 10000, 100000};
    for (int n = 1; n < argc; ++n) {
        if (TakeSizeOption(argc, argv, n, "--invoices", sizes))
            continue;
        std::fprintf(stderr, "usage: bench_billinginvoices [--quick] [--invoices N]\n");
        return 2;
    }
    if (!InstallBenchResources())
        return 1;
    std::vector<SFigures> figures;
    const int nResult = benchserverdb::CollectSizes("qvbench_billinginvoices", sizes, RunSize, figures);
    if (figures.empty())
        return 1;
    benchserverdb::PrintAgainstPsql<SFigures>(
        "the billing service's invoice headers (pages of 2,000) and lines (ten an invoice)", "invoices", figures,
        {
            {"TovInvoice pages over the wire", "psql, the same SELECT with LIMIT 2000 a page",
             &SFigures::dPagesWire, &SFigures::dPagesPsql},
            {"TovInvoice pages, body alone", "psql, the same SELECT with LIMIT 2000 a page", &SFigures::dPagesBody,
             &SFigures::dPagesPsql},
            {"TovInvCharges over the wire", "psql COPY of the same SELECT", &SFigures::dLinesWire,
             &SFigures::dLinesPsql},
            {"TovInvCharges body alone", "psql COPY of the same SELECT", &SFigures::dLinesBody,
             &SFigures::dLinesPsql},
        },
        kRuns);
    return nResult;
}
