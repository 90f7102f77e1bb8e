// The invoice engine's header, line, period, storage, charge, add-on and SLA
// credit steps on the test PostgreSQL server, in Berlin time, against the
// input rows of golden/invoiceengine/fixture.sql: the lines each step
// writes are compared with the expected addch_inv rows of the golden files
// there (one section per case).  Whole invoices (AddInvoice from end to
// end, on a server database of the case's own with the rows of
// invoices.sql as well) against invoices.txt: "No Charges", the
// negative-charges adjustment, taxes at 13 % with a blank exemption and the
// archive storage tiers, each on an invoice of its own.
#include <charconv>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "api/eventlog.h"
#include "common/buildpaths.h"
#include "common/pgtestfixture.h"
#include "common/serverconnection.h"
#include "common/serverdatabase.h"
#include "common/timezone.h"
#include "ombrixapi/apierror.h"
#include "ombrixapi/dbmanager.h"
#include "qvsystem/billing/invoicegenerator.h"
#include "qvsystem/billing/slaminutes.h"
#include "qvsystem/director/director.h"

namespace invoiceenginepg {

using billing::CInvoiceGenerator;

// Seconds the generators take for the present. A plain integer is enough, as no test here starts a
// thread.
int64_t g_nNow = 0;
int64_t FixedNow() { return g_nNow; }

// Points into the source tree, so an update run rewrites the golden files where they are kept.
std::string GoldenPath(const std::string& sName)
{
    return std::string(buildpaths::SourceDir()) + "/tests/qvsystem/golden/invoiceengine/" + sName;
}

std::string ReadFile(const std::string& sPath)
{
    // A file that cannot be opened reads as empty text, so a missing golden file shows up as a
    // difference in the comparison, not as an error here.
    std::ifstream file(sPath);
    std::stringstream text;
    text << file.rdbuf();
    return text.str();
}

// The text against the golden file; with QV_UPDATE_GOLDEN set the file is
// written instead (review the difference before committing it).
void ExpectGolden(const std::string& sText, const std::string& sName)
{
    // The stream is a temporary, closed at the end of the statement, so the text is on disk when
    // the comparison reads it back. An update run thus compares the text with itself.
    if (std::getenv("QV_UPDATE_GOLDEN") != nullptr)
        std::ofstream(GoldenPath(sName)) << sText;
    EXPECT_EQ(sText, ReadFile(GoldenPath(sName))) << sName;
}

// The shortest text that reads back as the same double: a value that went
// through single precision shows its lost digits.
std::string Number(double dValue)
{
    // to_chars writes no terminating zero; the end comes from result.ptr. A shortest double fits
    // easily into 64 characters. 0.1 stored in single precision, for instance, would print as
    // 0.10000000149011612.
    char text[64];
    const auto result = std::to_chars(text, text + sizeof text, dValue);
    return std::string(text, result.ptr);
}

// "{{YYYY-MM-DD hh:mm:ss}}" replaced by that local time in seconds.
std::string WithLocalTimes(const std::string& sText)
{
    // The process must already be in Berlin time when this runs: "{{2026-03-31 23:59:59}}" then
    // becomes 1774994399, which is 21:59:59 UTC, as summer time has begun.
    std::string sOut;
    size_t nPos = 0;
    for (size_t nStart; (nStart = sText.find("{{", nPos)) != std::string::npos;) {
        const size_t nEnd = sText.find("}}", nStart);
        // An opening without its closing braces ends the search; the text from nPos on is appended
        // unchanged by the return.
        if (nEnd == std::string::npos)
            break;
        int y = 0, mo = 0, d = 0, h = 0, mi = 0, s = 0;
        std::string sTime = std::to_string(0);
        // Six numbers read means a time. Anything else between the braces is put back with them,
        // so other uses of double braces survive.
        if (std::sscanf(sText.c_str() + nStart + 2, "%d-%d-%d %d:%d:%d", &y, &mo, &d, &h, &mi, &s) == 6)
            sTime = std::to_string(LocalTime(y, mo, d, h, mi, s));
        else
            sTime = sText.substr(nStart, nEnd + 2 - nStart);
        sOut += sText.substr(nPos, nStart - nPos) + sTime;
        // Going on behind the closing braces keeps text already put out from being searched again.
        nPos = nEnd + 2;
    }
    return sOut + sText.substr(nPos);
}

// The generator runs on m_pDb, the connection the fixture also seeds and reads with. That matters
// because some tests put temporary tables in the place of real ones, and PostgreSQL shows those to
// their own session alone.
class InvoiceEnginePg : public CPgTestFixture {
protected:
    void SetUp() override
    {
        CPgTestFixture::SetUp();
        // A skip or fatal failure in the base returns from the base's function alone, so it is
        // asked for before any table is touched.
        if (IsSkipped() || HasFatalFailure())
            return;
        // The tables have to be in place before fixture.sql fills them. The tests delete from,
        // alter and even drop tables under these names; a test that needs a further one shadows it
        // itself, as the outage minutes test does.
        for (const char* pszTable :
             {"var_data", "countries", "sale_groups", "sale_reps", "customer", "location", "location_billing",
              "business_parms", "qvbox", "billing_scale", "billing_options", "charge_items", "charges", "addon_items",
              "addons", "sla_credit_scale", "slahistory", "connection_log", "head_inv", "addch_inv", "event_log"})
            ShadowTable(pszTable);
        Exec(WithLocalTimes(ReadFile(GoldenPath("fixture.sql"))));
        // Two hours into April, so March, the period most tests bill, has just ended.
        g_nNow = LocalTime(2026, 4, 1, 2, 0, 0);
        m_pGenerator = std::make_unique<CInvoiceGenerator>(*m_pDb);
        m_pGenerator->SetClock(&FixedNow);
        // Carried charges get ids above the fixture's.
        GetQvDirector().RaiseSysID(billing::kSequenceCharge, 1000);
    }
    // The generator goes first, as it was built on the connection that the base tears down.
    void TearDown() override
    {
        m_pGenerator.reset();
        CPgTestFixture::TearDown();
    }

    CInvoiceGenerator& Gen() { return *m_pGenerator; }

    // A bare header of C1 (or another client) for the line steps.
    void AddHeader(int64_t nInvoice, const char* pszClient = "C1")
    {
        // Just number, client and currency; the remaining columns keep their defaults. The steps
        // that write lines or mark the header need no more.
        Exec("INSERT INTO head_inv (invoice_num, b_qvbox_snum, currency) VALUES (" + std::to_string(nInvoice) +
             ", '" + pszClient + "', 'EUR')");
    }

    // The invoice's lines as the golden files hold them:
    // service|type|name|qty|price|unit|amount, one a line.
    std::string Lines(int64_t nInvoice)
    {
        // Reads through the engine's own ReadInvoiceLines, so that function is exercised too. An
        // invoice without lines gives an empty text.
        std::vector<billing::InvoiceLine> lines;
        CApiError error;
        EXPECT_TRUE(billing::ReadInvoiceLines(*m_pDb, nInvoice, lines, error)) << error.m_sText;
        std::string sText;
        // Quantity, price and amount go through Number, so a digit lost or added on the way to the
        // database and back is visible.
        for (const billing::InvoiceLine& line : lines)
            sText += std::to_string(line.nServiceId) + "|" + std::to_string(line.nServiceType) + "|" +
                     line.sServiceName + "|" + Number(line.dQuantity) + "|" + Number(line.dPrice) + "|" +
                     line.sPriceUnit + "|" + Number(line.dAmount) + "\n";
        return sText;
    }

    // First, so that the times below are Berlin's.
    CScopedTimeZone m_Zone{"Europe/Berlin"};
    // These initialisers run in the order of declaration, so they must stay below m_Zone.
    const int64_t m_nMarchStart = LocalTime(2026, 3, 1);
    // March 2026 loses an hour to summer time: the end is 2674799 seconds after the start, not
    // 2678399. Day counts taken from plain seconds would be off.
    const int64_t m_nMarchEnd = LocalTime(2026, 3, 31, 23, 59, 59);
    std::unique_ptr<CInvoiceGenerator> m_pGenerator;
};

// A double, so that sizes with a fraction can be written: 1500.5 * kMB is exactly 1573388288
// bytes.
constexpr double kMB = 1048576.0;

// ---- the header ----------------------------------------------------------

TEST_F(InvoiceEnginePg, TheHeaderJoinsProviderCustomerSalesBothLocationsTermsTaxesAndScale)
{
    CApiError error;
    // Invoice 41 with scale method 1 and 3072 MB stored. It is the one header in the table at this
    // point, which is why the queries that follow need no WHERE.
    ASSERT_TRUE(Gen().CreateInvoiceHeader("C1", m_nMarchStart, m_nMarchEnd, 1, 41, 3072 * kMB, error))
        << error.m_sText;
    EXPECT_EQ(Rows("SELECT from_date, to_date, creation_date, due_date FROM head_inv", 4),
              std::to_string(m_nMarchStart) + "|" + std::to_string(m_nMarchEnd) + "|" + std::to_string(g_nNow) + "|" +
                  // 30 calendar days on, at the same local time (summer time by then).
                  std::to_string(LocalTime(2026, 4, 30, 23, 59, 59)) + "\n");
    std::string sColumns;
    // COALESCE writes out a NULL error_dscrpt, which would otherwise look the same as an empty
    // text.
    const char* pszColumns[] = {
        "invoice_num", "p_company_name", "p_addr1", "p_city", "p_prov_state", "p_postal_zip", "p_phone", "p_fax",
        "b_qvbox_snum", "b_account_num", "c_account_id", "c_company_name", "consolidation", "s_group_id",
        "s_group_name", "s_rep_id", "s_name", "l_addr1", "l_addr2", "l_city", "l_prov_state", "l_postal_zip",
        "l_country", "l_phone", "l_fax", "bl_addr1", "bl_addr2", "bl_city", "bl_prov_state", "bl_postal_zip",
        "bl_country", "bl_phone", "bl_fax", "bl_po_num", "bl_billing_plan", "bl_bank_name", "bl_bank_account",
        "bl_exp_date", "bl_bank_addr", "bp_tax1", "bp_tax2", "bl_tax1_exemp", "bl_tax2_exemp", "bl_contact",
        "crt_online", "crt_time", "crt_archive", "sc_scale_id", "COALESCE(error_dscrpt, 'NULL')", "sc_name",
        "sc_inv_method", "sc_cal_method",
        "sp_email_addr", "l_email_addr", "l_name", "currency", "currency_pos", "evaluation", "is_final"};
    std::string sText;
    // One query and one "column=value" line for each column, so a difference in the golden file
    // names the column it belongs to. Rows supplies the line break.
    for (const char* pszColumn : pszColumns)
        sText += std::string(pszColumn) + "=" + Rows(std::string("SELECT ") + pszColumn + " FROM head_inv", 1);
    ExpectGolden(sText, "header.txt");
    EXPECT_EQ(Rows("SELECT sc_todate FROM head_inv", 1), std::to_string(LocalTime(2026, 12, 31, 23, 59, 59)) + "\n");

    // A consolidating client: its own contact and its location's address.
    Exec("UPDATE qvbox SET consolidation = 1 WHERE qvbox_snum = 'C1'");
    // The second header is asked for with method 9 and gets an empty scale name and method 0. With
    // consolidation set, contact and e-mail address come from the client's side instead of the
    // billing one.
    ASSERT_TRUE(Gen().CreateInvoiceHeader("C1", m_nMarchStart, m_nMarchEnd, 9, 42, 0, error)) << error.m_sText;
    EXPECT_EQ(Rows("SELECT consolidation, bl_contact, l_email_addr, sc_name, sc_inv_method FROM head_inv "
                   "WHERE invoice_num = 42",
                   5),
              "1|Client Contact|site@customer.example||0\n");
}

TEST_F(InvoiceEnginePg, AnUnknownLocationCountryIsRepairedAndTheHeaderFailsWithoutAPlaceholderCountry)
{
    Exec("UPDATE location SET country = 'XX' WHERE id = 11");
    CApiError error;
    // The failing call has a lasting effect: the unknown country and the province of the location
    // are replaced by question marks, though no header is written.
    EXPECT_FALSE(Gen().CreateInvoiceHeader("C1", m_nMarchStart, m_nMarchEnd, 1, 43, 0, error));
    EXPECT_EQ(error.m_nNumber, 135850);
    EXPECT_EQ(error.m_nType, 0x301);
    EXPECT_EQ(error.m_sText, "Failed to retrieve required data for invoice generation.");
    EXPECT_EQ(Rows("SELECT country, prov_state FROM location WHERE id = 11", 2), "???|??\n");
    EXPECT_EQ(Rows("SELECT count(*) FROM head_inv", 1), "0\n");

    // The backslashes keep two question marks and the quote from being read as a trigraph; the
    // database receives three question marks.
    Exec("INSERT INTO countries (country_code, country_name) VALUES ('?\?\?', 'Unknown')");
    // The first call has already rewritten the country, so it is made unknown again to go through
    // the repair once more.
    Exec("UPDATE location SET country = 'XX' WHERE id = 11");
    CApiError second;
    ASSERT_TRUE(Gen().CreateInvoiceHeader("C1", m_nMarchStart, m_nMarchEnd, 1, 43, 0, second)) << second.m_sText;
    // Now the placeholder has a row in countries, so its name is found and the header can be
    // written.
    EXPECT_EQ(Rows("SELECT bl_country, bl_prov_state FROM head_inv", 2), "Unknown|??\n");
}

TEST_F(InvoiceEnginePg, ConnectionTimeCountsOverlapsOnceAndOnlyTheCountedSessionTypes)
{
    // The sum is in seconds: two hours in March, one in February. A client with nothing to count
    // gets 0.
    EXPECT_EQ(Gen().GetConnTime("C1", m_nMarchStart, m_nMarchEnd), 7200);
    EXPECT_EQ(Gen().GetConnTime("C1", LocalTime(2026, 2, 1), LocalTime(2026, 2, 28, 23, 59, 59)), 3600);
    EXPECT_EQ(Gen().GetConnTime("C2", m_nMarchStart, m_nMarchEnd), 0);
}

// ---- lines and periods -----------------------------------------------------

TEST_F(InvoiceEnginePg, LinesRoundTheirAmountsToCentsAndKeepEveryDigitOfThePrice)
{
    AddHeader(1);
    // The quantity is rounded before it is multiplied: 0.333 becomes 0.33, and 0.33 * 3 = 0.99,
    // where the unrounded 0.999 would have given 1. Two negatives give a positive amount, and a
    // line of zeros is still written.
    const struct {
        double dQuantity, dPrice;
    } lines[] = {{3, 9.99}, {-1, -25}, {1, 1234567.89}, {0.333, 3}, {0, 0}};
    CApiError error;
    for (const auto& line : lines)
        ASSERT_TRUE(Gen().AddInvoiceLine(1, 7, 0, "line", "", line.dQuantity, line.dPrice, error)) << error.m_sText;
    EXPECT_EQ(Lines(1), "7|0|line|3|9.99||29.97\n"
                        "7|0|line|-1|-25||25\n"
                        "7|0|line|1|1234567.89||1234567.89\n"
                        "7|0|line|0.33|3||0.99\n"
                        "7|0|line|0|0||0\n");
}

TEST_F(InvoiceEnginePg, AFailedLineReportsTheDatabaseErrorAndRemovesTheInvoice)
{
    AddHeader(1);
    // The constraint refuses one service id, so a single insert can be made to fail while others
    // pass.
    Exec("ALTER TABLE addch_inv ADD CONSTRAINT no_666 CHECK (service_id <> 666)");
    CApiError error;
    // A line that succeeds first, so that the removal has something to undo besides the header.
    ASSERT_TRUE(Gen().AddInvoiceLine(1, 7, 0, "kept?", "", 1, 1, error));
    EXPECT_FALSE(Gen().AddInvoiceLine(1, 666, 0, "refused", "", 1, 1, error));
    EXPECT_EQ(error.m_nType, 0x304);
    EXPECT_NE(error.m_sText.find("check constraint"), std::string::npos) << error.m_sText;
    // A failed line takes the header and the lines already written with it, so no partly filled
    // invoice stays behind.
    EXPECT_EQ(Rows("SELECT (SELECT count(*) FROM head_inv), (SELECT count(*) FROM addch_inv)", 2), "0|0\n");
}

TEST_F(InvoiceEnginePg, ThePeriodFactorIsOneForAMonthAndTheDaysOverTheMonthOtherwise)
{
    // Whole days count. 1 June to 10 June 23:59:59 is 9 full days, 9 / 30 = 0.3; 1 May to 9 June
    // is 39, divided by the 31 of the starting month. The percentage is the distance of the factor
    // from 1, cut and not rounded: 9 / 31 leaves 70.967, shown as "70.96". A factor of 1 has no
    // percentage, and 20 days already count as a month.
    const struct {
        const char* pszCase;
        int64_t nFrom, nTo;
        double dFactor;
        const char* pszPercent;
    } cases[] = {
        {"1 to 10 June: 9 days of 30", LocalTime(2026, 6, 1), LocalTime(2026, 6, 10, 23, 59, 59), 0.3, "70.00"},
        {"20 days", LocalTime(2026, 6, 1), LocalTime(2026, 6, 20, 23, 59, 59), 1, ""},
        {"a month", LocalTime(2026, 3, 1), LocalTime(2026, 3, 31, 23, 59, 59), 1, ""},
        // The clock springs forward on 29 March: the month still has 31 days.
        {"1 to 10 March: 9 days of 31", LocalTime(2026, 3, 1), LocalTime(2026, 3, 10, 23, 59, 59), 9.0 / 31,
         "70.96"},
        {"39 days from 1 May", LocalTime(2026, 5, 1), LocalTime(2026, 6, 9, 23, 59, 59), 39.0 / 31, "25.80"},
        {"leap February 2028: 9 days of 29", LocalTime(2028, 2, 1), LocalTime(2028, 2, 10, 23, 59, 59), 9.0 / 29,
         "68.96"},
        {"February 2100 is no leap month: 9 of 28", LocalTime(2100, 2, 1), LocalTime(2100, 2, 10, 23, 59, 59),
         9.0 / 28, "67.85"},
        {"twice a month", LocalTime(2026, 6, 1), LocalTime(2026, 7, 31, 23, 59, 59), 2, "100.0"},
    };
    for (const auto& c : cases) {
        // Starts at 0, which no case expects, so an output that was never set is noticed.
        double dFactor = 0;
        std::string sPercent;
        CApiError error;
        // No header with number 1 exists here; a period that is not final is worked out without
        // one.
        ASSERT_TRUE(Gen().PrepareInvoicePeriod(1, c.nFrom, c.nTo, false, dFactor, sPercent, error)) << c.pszCase;
        EXPECT_DOUBLE_EQ(dFactor, c.dFactor) << c.pszCase;
        EXPECT_EQ(sPercent, c.pszPercent) << c.pszCase;
    }
}

TEST_F(InvoiceEnginePg, AFinalInvoiceIsMarkedAndItsPeriodEndsNow)
{
    AddHeader(5);
    // Noon on the 10th: nine full days since 1 March and a half one that does not count, so 9 /
    // 31, although the period passed in runs to the end of the month.
    g_nNow = LocalTime(2026, 3, 10, 12);
    double dFactor = 0;
    std::string sPercent;
    CApiError error;
    ASSERT_TRUE(Gen().PrepareInvoicePeriod(5, m_nMarchStart, m_nMarchEnd, true, dFactor, sPercent, error));
    EXPECT_DOUBLE_EQ(dFactor, 9.0 / 31);
    EXPECT_EQ(sPercent, "70.96");
    // Besides the flag the header gets a text, and the invoice number passed in decides which
    // header is marked.
    EXPECT_EQ(Rows("SELECT error_dscrpt, is_final FROM head_inv WHERE invoice_num = 5", 2), "THIS IS THE FINAL|1\n");
}

TEST_F(InvoiceEnginePg, TheClientLookUpsAnswerTheirDefaultsWithoutARow)
{
    // -5 is no answer the look-up gives, so the 0 expected below shows that the output was
    // written.
    int nCalc = -5;
    CApiError error;
    EXPECT_EQ(Gen().GetInvoiceMethod(1, nCalc, error), 1);
    EXPECT_EQ(nCalc, 0);
    // An unknown scale answers -1, which AddInvoice turns into its unknown error in a test further
    // down.
    EXPECT_EQ(Gen().GetInvoiceMethod(99, nCalc, error), -1);
    EXPECT_EQ(Gen().GetClientBillingScale("C2"), 2);
    EXPECT_EQ(Gen().GetClientBillingScale("nobody"), -1);
    EXPECT_EQ(Gen().GetClientType("nobody"), 0);
    EXPECT_EQ(Gen().GetLastInvoiceNumber("C1"), 0);
    AddHeader(12);
    AddHeader(30, "C2");
    // The higher number 30 belongs to C2 and must not be taken for C1's last invoice.
    EXPECT_EQ(Gen().GetLastInvoiceNumber("C1"), 12);
    // Without a client row: the end of February, two months before April.
    EXPECT_EQ(Gen().GetFirstInvoiceStart("nobody", error), LocalTime(2026, 2, 28, 23, 59, 59));
    Exec("UPDATE qvbox SET last_invoice = 100, activation_date = 200 WHERE qvbox_snum = 'C1'");
    // The activation at 200 lies after the last invoice at 100, and the later one is the start.
    EXPECT_EQ(Gen().GetFirstInvoiceStart("C1", error), 200);
    // The same error object went through the look-ups above: a missing row is answered with a
    // default and not reported as an error.
    EXPECT_EQ(error.m_nNumber, 0) << error.m_sText;
}

TEST_F(InvoiceEnginePg, TheSecondScaleTakesOverOnceItsDueDateHasPassed)
{
    Exec("UPDATE qvbox SET second_billing_scale = 2, billing_scale_due = " +
         std::to_string(LocalTime(2026, 3, 15)) + " WHERE qvbox_snum = 'C1'");
    // The due date, 15 March, lies after this period end, so nothing changes; having nothing to
    // rotate still counts as success.
    ASSERT_TRUE(Gen().RotateBillingScale("C1", LocalTime(2026, 2, 28, 23, 59, 59)));
    EXPECT_EQ(Gen().GetClientBillingScale("C1"), 1);
    // The end of March is past the due date: scale 2 moves up, and second scale and due date go to
    // 0, so a later call has nothing left to rotate.
    ASSERT_TRUE(Gen().RotateBillingScale("C1", m_nMarchEnd));
    EXPECT_EQ(Rows("SELECT billing_scale, second_billing_scale, billing_scale_due FROM qvbox "
                   "WHERE qvbox_snum = 'C1'",
                   3),
              "2|0|0\n");
    AddHeader(3);
    // 777 is a recognisable value: last_invoice has to be copied from the to_date of the client's
    // invoice and not taken from the clock.
    Exec("UPDATE head_inv SET to_date = 777 WHERE invoice_num = 3");
    CApiError error;
    ASSERT_TRUE(Gen().UpdateLastInvoiceDate("C1", error)) << error.m_sText;
    EXPECT_EQ(Rows("SELECT last_invoice FROM qvbox WHERE qvbox_snum = 'C1'", 1), "777\n");
}

// ---- storage ------------------------------------------------------------------

TEST_F(InvoiceEnginePg, StorageIsPricedByTheScalesTiersOrFlatRateAsTheGoldenInvoicesShow)
{
    // Sizes are in bytes. Method 1 prices by tiers and 2 by the flat rate. The factor and its
    // percentage text are passed in separately, so a case has to give both in agreement, such as
    // 0.5 and "50.00".
    const struct {
        const char* pszCase;
        const char* pszClient;
        int nMethod;
        double dSize;
        double dFactor;
        const char* pszPercent;
        int nType;
    } cases[] = {
        {"3072 MB", "C1", 1, 3072 * kMB, 1, "", 0},
        {"4096 MB", "C1", 1, 4096 * kMB, 1, "", 0},
        {"5120 MB", "C1", 1, 5120 * kMB, 1, "", 0},
        {"6000 MB", "C1", 1, 6000 * kMB, 1, "", 0},
        {"500 MB", "C1", 1, 500 * kMB, 1, "", 0},
        {"1500.5 MB", "C1", 0, 1500.5 * kMB, 1, "", 0},
        {"0 bytes by tiers", "C1", 1, 0, 0.5, "50.00", 0},
        {"client type 1 at 3072 MB", "C1", 1, 3072 * kMB, 1, "", 1},
        {"client type 1 at 500 MB", "C1", 1, 500 * kMB, 1, "", 1},
        {"5120 MB with factor 0.5", "C1", 1, 5120 * kMB, 0.5, "50.00", 0},
        {"flat with 0 bytes", "C2", 2, 0, 1, "", 0},
        {"flat with 10 GiB", "C2", 2, 10240 * kMB, 1, "", 0},
        {"flat for client type 1", "C2", 2, 10240 * kMB, 1, "", 1},
    };
    std::string sText;
    int64_t nInvoice = 100;
    for (const auto& c : cases) {
        ++nInvoice;
        // Without a WHERE this sets the type of each client, and it also undoes the type of the
        // case before.
        Exec("UPDATE qvbox SET type = " + std::to_string(c.nType));
        AddHeader(nInvoice, c.pszClient);
        double dStorage = 0;
        CApiError error;
        ASSERT_TRUE(Gen().AddStorageCharges(c.pszClient, m_nMarchEnd, nInvoice, c.nMethod, c.pszPercent, c.dSize,
                                            c.dFactor, dStorage, error))
            << c.pszCase << ": " << error.m_sText;
        // Each section ends with the amount the step hands back and the unit it left in the
        // header; Rows closes it with the line break.
        sText += std::string("## ") + c.pszCase + "\n" + Lines(nInvoice) + "storage " + Number(dStorage) +
                 ", amount_unit " +
                 Rows("SELECT amount_unit FROM head_inv WHERE invoice_num = " + std::to_string(nInvoice), 1);
    }
    ExpectGolden(sText, "storage.txt");
}

TEST_F(InvoiceEnginePg, TierTextsNameWholeGigabytesInGBAndOtherTiersInMB)
{
    // 2048 divides evenly by 1024 and is named 2 GB; 1536 does not and stays in MB with a
    // thousands separator. 0 would divide evenly too, but is named in MB.
    EXPECT_EQ(CInvoiceGenerator::FormatTierOptionText("S", 1536), "* <S> billing option, Up To 1,536 MB");
    EXPECT_EQ(CInvoiceGenerator::FormatTierOptionText("S", 2048), "* <S> billing option, Up To 2 GB");
    EXPECT_EQ(CInvoiceGenerator::FormatTierOptionText("S", 0), "* <S> billing option, Up To 0 MB");
    EXPECT_EQ(CInvoiceGenerator::FormatScaleOptionText("S"), "* <S> billing option");
}

TEST_F(InvoiceEnginePg, AFailedOptionLookUpFailsTheStorageStep)
{
    AddHeader(1);
    // The new table lacks the columns the look-up asks for, so the query fails instead of finding
    // no rows. An empty result would not show whether errors are passed on.
    Exec("DROP TABLE billing_options");
    Exec("CREATE TEMP TABLE billing_options (scale_id bigint)");
    double dStorage = 0;
    CApiError error;
    EXPECT_FALSE(Gen().AddStorageCharges("C1", m_nMarchEnd, 1, 1, "", 3072 * kMB, 1, dStorage, error));
    EXPECT_EQ(error.m_nType, 0x304);
    EXPECT_EQ(Lines(1), "");
}

// ---- charges and add-ons ------------------------------------------------------

class InvoiceChargesPg : public InvoiceEnginePg {
protected:
    // The charges the engine carried (ids above the fixture's): effective
    // local day and time, item version, item, quantity, amount, remark.
    std::string Carried()
    {
        // SetUp raised the charge sequence to 1000, so ids above it are charges the engine made
        // itself.
        std::string sText;
        const std::string sRows = Rows("SELECT effective_date, id, item_num, quantity, amount, remark, qvbox_snum "
                                       "FROM charges WHERE charge_id > 1000 ORDER BY charge_id",
                                       7);
        std::istringstream rows(sRows);
        std::string sRow;
        while (std::getline(rows, sRow)) {
            // The effective date is the first column: what stands before the first "|" is turned
            // into a readable time, and the rest of the row is appended from that "|" on.
            const int64_t nDate = std::stoll(sRow.substr(0, sRow.find('|')));
            char szDate[32];
            const time_t t = static_cast<time_t>(nDate);
            struct tm tmLocal {};
            // Uses the process's time zone, which m_Zone has set to Berlin, so a charge carried to
            // midnight local time reads 00:00:00.
            localtime_r(&t, &tmLocal);
            std::strftime(szDate, sizeof szDate, "%Y-%m-%d %H:%M:%S", &tmLocal);
            sText += std::string("carried ") + szDate + sRow.substr(sRow.find('|')) + "\n";
        }
        return sText;
    }
};

TEST_F(InvoiceChargesPg, ThePeriodsChargesCreditsAdjustmentsAndCarryOverAsTheGoldenInvoicesShow)
{
    std::string sText;
    CApiError error;
    // March, half a period: every charge of C1 in March, the recurring one
    // with its adjustment and carried to 1 April at the version of 15 April.
    AddHeader(1);
    double dTotal = 0;
    ASSERT_TRUE(Gen().AddChargeItems("C1", m_nMarchStart, m_nMarchEnd, 1, false, 0.5, "50.00", dTotal, false, error))
        << error.m_sText;
    sText += "## March, factor 0.5\n" + Lines(1) + "total " + Number(dTotal) + "\n" + Carried();
    // April: the carried charge bills as it did and is carried again.
    AddHeader(2);
    // Reset so that April's total stands for itself. April has to be billed after March, as its
    // input includes the charge that March carried.
    dTotal = 0;
    ASSERT_TRUE(Gen().AddChargeItems("C1", LocalTime(2026, 4, 1), LocalTime(2026, 4, 30, 23, 59, 59), 2, false, 1,
                                     "", dTotal, false, error))
        << error.m_sText;
    sText += "## April, carried\n" + Lines(2) + "total " + Number(dTotal) + "\n" + Carried();
    ExpectGolden(sText, "charges.txt");
}

TEST_F(InvoiceChargesPg, AFinalInvoiceAndABarredCarryOverCarryNothing)
{
    // Each round has one of the two reasons for not carrying: the invoice is final, or the last
    // flag bars it.
    for (const bool bFinal : {true, false}) {
        // The header is added under the same number in both rounds, so the first round's rows have
        // to go.
        Exec("DELETE FROM addch_inv");
        Exec("DELETE FROM head_inv");
        AddHeader(1);
        double dTotal = 0;
        CApiError error;
        ASSERT_TRUE(Gen().AddChargeItems("C1", m_nMarchStart, m_nMarchEnd, 1, bFinal, 1, "", dTotal, !bFinal, error))
            << error.m_sText;
        // Neither reason changes what is billed for March itself; the total is the same 65 in both
        // rounds.
        EXPECT_EQ(dTotal, 65) << bFinal;
        EXPECT_EQ(Carried(), "") << bFinal;
    }
}

TEST_F(InvoiceChargesPg, AddOnsOfThePeriodBillTheirItemsPrice)
{
    AddHeader(1);
    // Starts at 1 and not 0 to show that the step adds to the total it is given: 1 + 12.5 = 13.5.
    double dTotal = 1;
    CApiError error;
    ASSERT_TRUE(Gen().AddAddonCharges("C1", m_nMarchStart, m_nMarchEnd, 1, dTotal, error)) << error.m_sText;
    EXPECT_EQ(Lines(1), "900|2|Vault Plug-in (SN-42)|1|12.5||12.5\n");
    EXPECT_EQ(dTotal, 13.5);
    EXPECT_TRUE(Gen().HasPeriodAddons("C1", m_nMarchStart, m_nMarchEnd, error));
    EXPECT_TRUE(Gen().HasPeriodCharges("C1", m_nMarchStart, m_nMarchEnd, error));
    const int64_t nJanuary = LocalTime(2026, 1, 1);
    const int64_t nJanuaryEnd = LocalTime(2026, 1, 31, 23, 59, 59);
    // A period without any add-ons or charges answers false and leaves the error untouched, so
    // false alone does not mean failure.
    EXPECT_FALSE(Gen().HasPeriodAddons("C1", nJanuary, nJanuaryEnd, error));
    EXPECT_FALSE(Gen().HasPeriodCharges("C1", nJanuary, nJanuaryEnd, error));
    EXPECT_EQ(error.m_nNumber, 0) << error.m_sText;
}

TEST_F(InvoiceChargesPg, AFailedCountFailsTheStepInsteadOfBillingNothing)
{
    AddHeader(1);
    // Both tables keep just the client column, so a query that asks for a date fails at the
    // database. Counting such a failure as 0 would quietly produce an invoice without its charges.
    for (const char* pszTable : {"charges", "addons"}) {
        Exec(std::string("DROP TABLE ") + pszTable);
        Exec(std::string("CREATE TEMP TABLE ") + pszTable + " (qvbox_snum text)");
    }
    double dTotal = 0;
    CApiError error;
    EXPECT_FALSE(Gen().AddChargeItems("C1", m_nMarchStart, m_nMarchEnd, 1, false, 1, "", dTotal, false, error));
    EXPECT_EQ(error.m_nType, 0x304);
    // An error object of its own, so that the type checked cannot come from the charges step.
    CApiError addons;
    EXPECT_FALSE(Gen().AddAddonCharges("C1", m_nMarchStart, m_nMarchEnd, 1, dTotal, addons));
    EXPECT_EQ(addons.m_nType, 0x304);
    EXPECT_EQ(Lines(1), "");
}

TEST_F(InvoiceChargesPg, AFailedPriceLookUpOfARecurringChargeFailsTheStepAndIsLogged)
{
    AddHeader(1);
    // The next period's version cannot be read (the versions' dates are
    // gone); the charge's own item reads as before.
    Exec("ALTER TABLE charge_items RENAME COLUMN effective_date TO effective_date_gone");
    double dTotal = 0;
    CApiError error;
    // Carrying a recurring charge needs the item version of the next period. When that cannot be
    // read the step fails as a whole, instead of billing the charge and dropping its continuation.
    EXPECT_FALSE(Gen().AddChargeItems("C1", m_nMarchStart, m_nMarchEnd, 1, false, 1, "", dTotal, false, error));
    EXPECT_EQ(error.m_nType, 0x304);
    FlushEventLog();
    // The entry names the client and the look-up that failed, which the returned error type alone
    // does not tell.
    EXPECT_EQ(Rows("SELECT userid, ex_text FROM event_log", 2), "C1|GetChargeItemPriceID\n");
}

// ---- SLA credit -------------------------------------------------------------------

TEST_F(InvoiceEnginePg, TheSLACreditIsPricedBeyondTheThresholdAndCappedAtTheStorageCharge)
{
    // The set-ups add up, as nothing is restored between cases, so their order matters. The 630
    // minutes are 600 and 30; from the fifth case on the 600 are 269, which makes 299. The cap is
    // the storage amount times the factor: 20 * 0.5 = 10.
    const struct {
        const char* pszCase;
        const char* pszSetUp;
        double dStorage;
        double dFactor;
    } cases[] = {
        {"630 minutes, storage 20", "", 20, 1},
        {"630 minutes, storage 10: capped", "", 10, 1},
        {"630 minutes, storage 20, factor 0.5: capped at 10", "", 20, 0.5},
        {"no storage amount", "", 0, 1},
        {"299 minutes", "UPDATE slahistory SET minutes = 269 WHERE minutes = 600", 20, 1},
        {"a scale without threshold", "UPDATE qvbox SET credit_scale = 2", 20, 1},
        {"no credit scale", "UPDATE qvbox SET credit_scale = 0", 20, 1},
    };
    std::string sText;
    int64_t nInvoice = 200;
    for (const auto& c : cases) {
        ++nInvoice;
        if (*c.pszSetUp != '\0')
            Exec(c.pszSetUp);
        // Emptied for each case, so that a section shows the event of its own credit or none.
        Exec("DELETE FROM event_log");
        AddHeader(nInvoice);
        CApiError error;
        ASSERT_TRUE(Gen().AddSLACredit("C1", 501, m_nMarchStart, m_nMarchEnd, nInvoice, c.dFactor, c.dStorage, error))
            << c.pszCase << ": " << error.m_sText;
        // Without this the event might not be in the table yet and would be missing from the
        // section.
        FlushEventLog();
        sText += std::string("## ") + c.pszCase + "\n" + Lines(nInvoice) +
                 Rows("SELECT 'event ' || type || '|' || category || '|' || error || '|' || ev_text FROM event_log", 1);
    }
    ExpectGolden(sText, "sla.txt");
}

TEST_F(InvoiceEnginePg, AFailedMinutesLookUpFailsTheCredit)
{
    AddHeader(1);
    // The new table has no minutes, so the sum cannot be read. The step must report that and not
    // treat it as an outage of 0 minutes.
    Exec("DROP TABLE slahistory");
    Exec("CREATE TEMP TABLE slahistory (client text)");
    CApiError error;
    EXPECT_FALSE(Gen().AddSLACredit("C1", 501, m_nMarchStart, m_nMarchEnd, 1, 1, 20, error));
    EXPECT_EQ(error.m_nType, 0x304);
    EXPECT_EQ(Lines(1), "");
}

// The rules of the outage minutes' upkeep, one case each: only a client's
// row (not "System") that has server-side errors and no minutes yet is
// filled, with the sum of the monitor's periods of the same start, whatever
// their end or the name they were reported under.
TEST_F(InvoiceEnginePg, MissingOutageMinutesComeFromTheMonitorsPeriodsOfTheSameStart)
{
    // pszHistory and pszMonitor are pieces of SQL put into the INSERTs below. The history row
    // always starts at 100 and ends at 1300, so monitor rows starting at 99 or 101 miss by one,
    // and one ending at 700 still matches.
    const struct {
        const char* pszRule;
        const char* pszHistory;  // client, ssp_errors, minutes of the row starting at 100
        const char* pszMonitor;  // the monitor's rows: (from_date, to_date, client, minutes), ...
        const char* pszMinutes;  // the row's minutes afterwards
    } cases[] = {
        {"a client's row without minutes gets the monitor's minutes of its start", "'C1', 1, 0",
         "(100, 1300, 'SLA_Monitor', 10)", "10"},
        {"several periods of the same start are summed", "'C1', 1, 0",
         "(100, 1300, 'SLA_Monitor', 10), (100, 1300, 'SLA_Monitor', 5)", "15"},
        {"periods of other starts do not count", "'C1', 1, 0",
         "(99, 1300, 'SLA_Monitor', 10), (101, 1300, 'SLA_Monitor', 5)", "0"},
        {"a row that has minutes keeps them", "'C1', 2, 7", "(100, 1300, 'SLA_Monitor', 9)", "7"},
        {"the server's own rows are left", "'System', 1, 0", "(100, 1300, 'SLA_Monitor', 9)", "0"},
        {"a row without server-side errors is left", "'C1', 0, 0", "(100, 1300, 'SLA_Monitor', 9)", "0"},
        {"the start alone matches: another end counts", "'C1', 1, 0", "(100, 700, 'SLA_Monitor', 4)", "4"},
        {"the start alone matches: any reporter counts", "'C1', 1, 0", "(100, 1300, 'Other', 6)", "6"},
        {"a start nobody reported keeps 0", "'C1', 1, 0", "", "0"},
    };
    // Not among the tables SetUp prepares, so it is added here before the first case writes to it.
    ShadowTable("sla_monitor_history");
    for (const auto& c : cases) {
        Exec("DELETE FROM slahistory; DELETE FROM sla_monitor_history");
        Exec(std::string("INSERT INTO slahistory (from_date, to_date, client, ssp_errors, minutes) VALUES (100, 1300, ") +
             c.pszHistory + ")");
        // VALUES needs at least one row, so the case without monitor rows skips the INSERT.
        if (*c.pszMonitor != '\0')
            Exec(std::string("INSERT INTO sla_monitor_history (from_date, to_date, client, minutes) VALUES ") +
                 c.pszMonitor);
        CApiError error;
        ASSERT_TRUE(RecalcSLAHistoryMinutes(error)) << c.pszRule << ": " << error.m_sText;
        // The table holds one row, so this also shows that the upkeep neither adds nor removes
        // any.
        EXPECT_EQ(std::string(c.pszMinutes) + "\n", Rows("SELECT minutes FROM slahistory", 1)) << c.pszRule;
    }
}

// The missing columns make the statement itself fail; the caller gets the database's error type
// and a text.
TEST_F(InvoiceEnginePg, AFailedUpkeepOfTheOutageMinutesIsADatabaseError)
{
    Exec("DROP TABLE slahistory");
    Exec("CREATE TEMP TABLE slahistory (client text)");
    CApiError error;
    EXPECT_FALSE(RecalcSLAHistoryMinutes(error));
    EXPECT_EQ(0x304, error.m_nType);
    EXPECT_NE("", error.m_sText);
}

// ---- whole invoices -----------------------------------------------------------

class InvoiceAssemblyDb : public CServerDatabaseTest {
protected:
    // Each test gets a full server database of its own instead of shadowed tables, since
    // AddInvoice commits or rolls back whole invoices and does so on a pooled connection.
    InvoiceAssemblyDb() : CServerDatabaseTest(buildpaths::SqlDir(), true) {}

    void SetUp() override
    {
        CServerDatabaseTest::SetUp();
        if (IsSkipped() || HasFatalFailure())
            return;
        // Makes the database reachable through g_DBManager, from which the tests take the
        // connection for their generator.
        ASSERT_TRUE(m_Connection.AddPooled(m_Db, 3)) << m_Connection.Error();
        // The fixture's provider stands alone.
        ASSERT_TRUE(m_Db.Exec("DELETE FROM var_data"));
        // fixture.sql goes in before invoices.sql, whose rows come on top of it. The times in both
        // are turned into seconds first, in the zone m_Zone has set.
        ASSERT_TRUE(m_Db.Exec(WithLocalTimes(ReadFile(GoldenPath("fixture.sql")))));
        ASSERT_TRUE(m_Db.Exec(WithLocalTimes(ReadFile(GoldenPath("invoices.sql")))));
        // Keeps the ids of charges the engine makes clear of those the two SQL files insert.
        GetQvDirector().RaiseSysID(billing::kSequenceCharge, 1000);
        g_nNow = LocalTime(2026, 4, 1, 2, 0, 0);
    }

    // The header's period, scale, rates, exemptions, archive columns and
    // totals, then its lines: service|type|name|qty|price|unit|amount.
    std::string Invoice(const std::string& sClient)
    {
        // Expects one invoice for the client: with two, the subquery that looks up the number for
        // the lines would return more than one row and fail.
        const std::string sWhere = " FROM head_inv WHERE b_qvbox_snum = '" + sClient + "'";
        const auto local = [](const char* pszColumn) {
            // The zone is named in the query, so the text does not depend on the time zone the
            // database session runs in.
            return std::string("to_char(to_timestamp(") + pszColumn +
                   ") AT TIME ZONE 'Europe/Berlin', 'YYYY-MM-DD HH24:MI:SS')";
        };
        // The exemptions are put in quotes so that a blank, which exempts, can be told from an
        // empty text, which does not.
        std::string sText = "period " + m_Db.Query("SELECT " + local("from_date") + ", " + local("to_date") + sWhere) +
                            "scale " + m_Db.Query("SELECT sc_name, sc_inv_method, amount_unit" + sWhere) + "taxes " +
                            m_Db.Query("SELECT bp_tax1, '\"' || bl_tax1_exemp || '\"', bp_tax2, '\"' || "
                                       "bl_tax2_exemp || '\"'" + sWhere) +
                            "zek " + m_Db.Query("SELECT zek_scale_id, zek_size, zek_sc_name" + sWhere) + "totals " +
                            m_Db.Query("SELECT subtotal, tax1_amount, tax2_amount, grand_total" + sWhere);
        return sText + m_Db.Query("SELECT service_id, service_type, service_name, qty, price, price_unit, amount "
                                  "FROM addch_inv WHERE invoice_num = (SELECT invoice_num" + sWhere +
                                  ") ORDER BY aid");
    }

    CScopedTimeZone m_Zone{"Europe/Berlin"};
};

TEST_F(InvoiceAssemblyDb, WholeInvoicesAsTheGoldenInvoicesShow)
{
    ApiDatabase* pDatabase = g_DBManager.GetConnection(0, false);
    ASSERT_NE(nullptr, pDatabase);
    // 19.99 at 13 % is 2.5987, so 2.6 of tax. For N2 the charges of -12.50 need an adjustment of
    // 12.50 to reach zero. 1048575 bytes are one short of a MB and count as 0 MB.
    const struct {
        const char* pszCase;
        const char* pszClient;
    } cases[] = {
        {"nothing stored, nothing charged: No Charges", "N1"},
        {"charges of -12.50: the adjustment lifts them to zero", "N2"},
        {"19.99 at 13 % and a blank second exemption", "T1"},
        {"archive storage of 500 MB: the first tier's base", "Z1"},
        {"archive storage of 3000 MB: the tier and one extra GB", "Z2"},
        {"archive storage of 9000 MB at 10 per extra GB: capped at the next tier", "Z3"},
        {"archive storage of 1048575 bytes: 0 MB, no line", "Z4"},
    };
    std::string sText;
    for (const auto& c : cases) {
        // A generator for each client, so nothing it may hold passes from one invoice to the next.
        CInvoiceGenerator generator(*pDatabase);
        generator.SetClock(&FixedNow);
        CApiError error;
        int nCreated = 0;
        ASSERT_TRUE(generator.AddInvoice(c.pszClient, LocalTime(2026, 3, 31, 12, 0, 0), nCreated, false, error))
            << c.pszCase << ": " << error.m_sText;
        EXPECT_EQ(1, nCreated) << c.pszCase;
        sText += std::string("## ") + c.pszCase + "\n" + Invoice(c.pszClient);
    }
    ExpectGolden(sText, "invoices.txt");
}

TEST_F(InvoiceAssemblyDb, AnInvoiceRolledBackAfterItsSLACreditLeavesNoCreditEvent)
{
    // S1: flat 19.99 with 630 minutes of outage in March beyond 4 free
    // hours: a credit of 15 and its event.  Its last_invoice cannot be
    // moved, the invoice's last step.
    ASSERT_TRUE(m_Db.Exec(WithLocalTimes(
        "INSERT INTO qvbox (qvbox_snum, box_id, account_num, contact, location_id, billing_location_id, "
        "billing_scale, credit_scale, zek_scale_id, type, consolidation, status, last_invoice, activation_date) "
        "VALUES ('S1', 531, 'A1', '', 10, 12, 3, 1, 0, 0, 0, 1, {{2026-02-28 23:59:59}}, {{2025-01-01 00:00:00}});"
        "INSERT INTO storage_history (box_id, record_time, protected_size, stored_size, zek_prot_size) "
        "VALUES (531, {{2026-03-31 23:59:59}}, 0, 0, 0);"
        "INSERT INTO slahistory (from_date, to_date, client, minutes, min_credit) "
        "VALUES ({{2026-03-03 08:00:00}}, {{2026-03-03 18:00:00}}, 'S1', 600, 600), "
        "({{2026-03-20 08:00:00}}, {{2026-03-20 08:30:00}}, 'S1', 30, 30);"
        "CREATE FUNCTION s1_refuse() RETURNS trigger LANGUAGE plpgsql AS $$ BEGIN "
        "RAISE EXCEPTION 'S1 stays'; END $$;"
        "CREATE TRIGGER s1_refuse BEFORE UPDATE OF last_invoice ON qvbox FOR EACH ROW "
        "WHEN (OLD.qvbox_snum = 'S1') EXECUTE FUNCTION s1_refuse()")));
    // Narrowed to S1 by the start of the text, so other entries with the same error number are not
    // counted.
    const std::string sCreditEvents =
        "SELECT count(*) FROM event_log WHERE error = 1073742093 AND ev_text LIKE 'S1 has received %'";
    ApiDatabase* pDatabase = g_DBManager.GetConnection(0, false);
    ASSERT_NE(nullptr, pDatabase);
    CInvoiceGenerator generator(*pDatabase);
    generator.SetClock(&FixedNow);
    CApiError error;
    int nCreated = 0;
    // By the time the trigger refuses, the credit line is written and its event is due, so this
    // shows that the event waits for the outcome of the whole invoice.
    EXPECT_FALSE(generator.AddInvoice("S1", LocalTime(2026, 3, 31, 12, 0, 0), nCreated, false, error));
    EXPECT_NE(std::string::npos, error.m_sText.find("S1 stays")) << error.m_sText;
    // Anything still queued is written out first; otherwise a count of 0 could simply mean that
    // the event had not arrived.
    FlushEventLog();
    EXPECT_EQ("0\n", m_Db.Query("SELECT count(*) FROM head_inv WHERE b_qvbox_snum = 'S1'"));
    EXPECT_EQ("0\n", m_Db.Query(sCreditEvents));

    // Made once the client can be moved: the credit line and one event.
    ASSERT_TRUE(m_Db.Exec("DROP TRIGGER s1_refuse ON qvbox"));
    // The same generator and connection are used again, so the failed attempt must not leave a
    // transaction open or a credit event waiting.
    ASSERT_TRUE(generator.AddInvoice("S1", LocalTime(2026, 3, 31, 12, 0, 0), nCreated, false, error))
        << error.m_sText;
    EXPECT_EQ(1, nCreated);
    FlushEventLog();
    // The credit of 15 stays below the storage charge of 19.99, so the cap does not come into
    // play.
    EXPECT_EQ("-15\n", m_Db.Query("SELECT amount FROM addch_inv WHERE service_id = 3 AND invoice_num = "
                                  "(SELECT invoice_num FROM head_inv WHERE b_qvbox_snum = 'S1')"));
    // One event after two attempts: the one rolled back has not been made up for later.
    EXPECT_EQ("1\n", m_Db.Query(sCreditEvents));
}

TEST_F(InvoiceAssemblyDb, AClientWhoseScaleHasNoMethodFailsWithAnUnknownError)
{
    // N1 is pointed at a scale that does not exist: no method, no invoice.
    ASSERT_TRUE(m_Db.Exec("UPDATE qvbox SET billing_scale = 77 WHERE qvbox_snum = 'N1'"));
    ApiDatabase* pDatabase = g_DBManager.GetConnection(0, false);
    ASSERT_NE(nullptr, pDatabase);
    CInvoiceGenerator generator(*pDatabase);
    generator.SetClock(&FixedNow);
    CApiError error;
    int nCreated = 0;
    EXPECT_FALSE(generator.AddInvoice("N1", LocalTime(2026, 3, 31, 12, 0, 0), nCreated, false, error));
    EXPECT_EQ(0, nCreated);
    // The look-up answers -1 for scale 77 without an error text of its own, so AddInvoice supplies
    // one that names the look-up.
    EXPECT_EQ("Unknown error (GetInvoiceMethod)", error.m_sText);
    EXPECT_EQ(error.m_nType, 0x301);
    // The method is needed before anything is written, and no header is left behind.
    EXPECT_EQ("0\n", m_Db.Query("SELECT count(*) FROM head_inv WHERE b_qvbox_snum = 'N1'"));
}

}  // namespace invoiceenginepg
