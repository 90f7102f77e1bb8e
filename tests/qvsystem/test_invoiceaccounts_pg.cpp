// The invoice engine's totals, archive storage step and account invoices on
// a server database of the test's own, read back with psql: taxes at the
// stored rates and exemptions, the sums an account invoice gathers, one
// account invoice when two consolidations of the account run at once, and a
// rebuild that keeps number and period or, failing, leaves the old invoice.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "api/eventlog.h"
#include "common/buildpaths.h"
#include "common/serverconnection.h"
#include "common/serverdatabase.h"
#include "common/timezone.h"
#include "ombrixapi/apidatabase.h"
#include "ombrixapi/apierror.h"
#include "ombrixapi/dbmanager.h"
#include "ombrixapi/sysdbaccess.h"
#include "qvsystem/billing/invoicegenerator.h"
#include "qvsystem/billing/invoicezek.h"
#include "util/datetime.h"

namespace invoiceaccountspg {

// The moment the generators take for the present. It is atomic because the test with two
// consolidations at once reads it from two threads.
std::atomic<int64_t> g_tNow{0};
// Handed to SetClock as a function, so a generator built earlier sees a later change of g_tNow;
// the rebuild test moves the clock that way.
int64_t FixedNow() { return g_tNow.load(); }

// Rows are seeded and read back through m_Db, while the generators work on pooled connections of
// g_DBManager. What a test reads back is therefore what the engine committed, not what its own
// transaction still holds.
class InvoiceEngineDb : public CServerDatabaseTest {
protected:
    // m_Zone is set up before SetUp or a test body runs, so the LocalTime calls there give Berlin
    // times.
    InvoiceEngineDb() : CServerDatabaseTest(buildpaths::SqlDir(), true), m_Zone("Europe/Berlin") {}

    void SetUp() override
    {
        CServerDatabaseTest::SetUp();
        // A skip or a fatal assertion in the base's SetUp leaves that function alone, so its
        // outcome has to be asked for here before the database is used.
        if (IsSkipped() || HasFatalFailure())
            return;
        // The test with two consolidations at once needs three different connections from
        // g_DBManager, one for each run and one for the lock it holds, and it asserts that it got
        // them.
        ASSERT_TRUE(m_Connection.AddPooled(m_Db, 3)) << m_Connection.Error();
        m_pDatabase = g_DBManager.GetConnection(0, false);
        ASSERT_NE(nullptr, m_pDatabase);
        // Noon on 10 May 2026: the month last completed is April, which ends at 23:59:59 on the
        // 30th. Setting it here undoes the change the rebuild test makes.
        g_tNow = LocalTime(2026, 5, 10, 12, 0, 0);
    }

    // Columns come joined by "|" and each row ends in a line break; no rows give an empty string.
    // The expected texts below are written to match.
    std::string Row(const std::string& sSQL) { return m_Db.Query(sSQL); }
    static std::string N(int64_t n) { return std::to_string(n); }

    // The account ACC1 with everything its header reads; tax rate 19 % on
    // the first tax, none on the second.
    void AddAccount()
    {
        // Location 10 is the customer's own and 11 the billing one; both point at billing terms 1,
        // so deleting that single row takes the terms from either. The sales group is reached
        // through the rep (6 to 5). Empty exemption texts mean taxed, and last_invoice 0 means no
        // account invoice so far.
        ASSERT_TRUE(m_Db.Exec(
            "UPDATE var_data SET company_name = 'Provider GmbH', addr1 = 'Hauptstr. 1', addr2 = 'Haus B', "
            "city = 'Berlin', currency = 'EUR', currency_pos = 1, email_addr = 'info@example.com';"
            "INSERT INTO countries (country_code, country_name) VALUES ('DE', 'Germany');"
            "INSERT INTO location_billing (id, po_num, tax1, tax2, tax1_exemp, tax2_exemp, contact, bill_on) "
            "VALUES (1, 'PO-7', 1, 1, '', '', 'Billing Desk', 0);"
            "INSERT INTO location (id, name, addr1, city, country, location_billing_id, email_addr) VALUES "
            "(10, 'Head Office', 'Alexanderplatz 1', 'Berlin', 'DE', 1, 'office@example.com'), "
            "(11, 'Accounts', 'Kantstr. 2', 'Berlin', 'DE', 1, 'bill@example.com');"
            "INSERT INTO sale_groups (group_id, company_name) VALUES (5, 'Resellers North');"
            "INSERT INTO sale_reps (rep_id, name, group_id) VALUES (6, 'Rep One', 5);"
            "INSERT INTO business_parms (effective_date, tax1, tax2) VALUES (" +
            N(LocalTime(2026, 1, 1)) +
            ", 19, 0);"
            "INSERT INTO customer (account_id, account_num, company_name, location_id, billing_location_id, "
            "rep_id, last_invoice) VALUES (100, 'ACC1', 'Customer AG', 10, 11, 6, 0)"));
    }
    // A client invoice of ACC1.
    void AddClientInvoice(int64_t nInvoice, const char* pszClient, int64_t nFrom, int64_t nTo, int64_t nStamp,
                          double dSubtotal, double dTax1, double dOnline, double dTime)
    {
        // A filled b_qvbox_snum marks a client invoice, an empty one an account invoice. nStamp
        // goes into consolidation_date: 0 is still waiting, anything else is the end of the period
        // that gathered it. The grand total is subtotal plus first tax, for 501 10 + 1.9 = 11.9.
        ASSERT_TRUE(m_Db.Exec("INSERT INTO head_inv (invoice_num, b_qvbox_snum, b_account_num, consolidation, "
                              "consolidation_date, from_date, to_date, subtotal, tax1_amount, tax2_amount, "
                              "grand_total, crt_online, crt_time) VALUES (" +
                              N(nInvoice) + ", '" + pszClient + "', 'ACC1', 1, " + N(nStamp) + ", " + N(nFrom) +
                              ", " + N(nTo) + ", " + std::to_string(dSubtotal) + ", " + std::to_string(dTax1) +
                              ", 0, " + std::to_string(dSubtotal + dTax1) + ", " + std::to_string(dOnline) + ", " +
                              std::to_string(dTime) + ")"));
    }
    // April's two client invoices, one of May, one gathered in March.
    void AddWaitingInvoices()
    {
        // 501 and 502 are the two an April run has to gather: subtotal 10 + 20 = 30, tax 1.9 + 3.8
        // = 5.7, total 35.7, online 3000, time 180.
        AddClientInvoice(501, "C1", LocalTime(2026, 4, 1), LocalTime(2026, 4, 30, 23, 59, 59), 0, 10, 1.9, 1000, 60);
        AddClientInvoice(502, "C2", LocalTime(2026, 4, 1), LocalTime(2026, 4, 30, 23, 59, 59), 0, 20, 3.8, 2000, 120);
        // Waiting as well, but its period ends after April, so it must stay at consolidation_date
        // 0.
        AddClientInvoice(503, "C3", LocalTime(2026, 5, 1), LocalTime(2026, 5, 31, 23, 59, 59), 0, 5, 0.95, 500, 30);
        // Already stamped with the end of March. Its 99 would stand out in a sum: 129 instead of
        // 30.
        AddClientInvoice(504, "C4", LocalTime(2026, 3, 1), LocalTime(2026, 3, 31, 23, 59, 59),
                         LocalTime(2026, 3, 31, 23, 59, 59), 99, 0, 9, 9);
    }
    std::string AccountInvoices()
    {
        // COALESCE takes a NULL client number and an empty one alike. Neither invoice number nor
        // creation date is selected, so texts from before and after a rebuild differ by period and
        // sums alone.
        return Row("SELECT from_date, to_date, consolidation_date, subtotal, tax1_amount, grand_total, crt_online, "
                   "crt_time FROM head_inv WHERE COALESCE(b_qvbox_snum, '') = '' ORDER BY invoice_num");
    }

    CScopedTimeZone m_Zone;
    // Borrowed from g_DBManager; the fixture does not free it.
    ApiDatabase* m_pDatabase = nullptr;
};

// The sum of the lines is rounded first, then each tax is worked out on it and rounded to cents,
// and the grand total adds the rounded parts.
TEST_F(InvoiceEngineDb, ClientTotalsTaxTheRoundedSubtotalAtTheStoredRatesUnlessExempt)
{
    // Worked through: 19.99 at 13 % is 2.5987, stored as 2.6, total 22.59. 10 - 25.55 = -15.55
    // gives a tax of -2.0215, stored as -2.02, total -17.57. 100.4 gives 19.076 and 7.028, stored
    // as 19.08 and 7.03, total 126.51.
    const struct {
        const char* pszCase;
        std::vector<double> lines;
        double dRate1;
        // An empty text taxes, while a single blank already counts as an exemption, so the text
        // must not be trimmed before the test. In the second case the first tax is 0 and the
        // second still 1.4.
        const char* pszExempt1;
        double dRate2;
        const char* pszExempt2;
        const char* pszTotals;  // subtotal|tax1|tax2|grand total
    } cases[] = {
        {"19.99 at 13 %", {19.99}, 13, "", 0, "", "19.99|2.6|0|22.59"},
        {"a blank exemption text exempts", {19.99}, 13, " ", 7, "", "19.99|0|1.4|21.39"},
        {"no lines", {}, 13, "", 7, "", "0|0|0|0"},
        {"credits above the charges: negative taxes", {10, -25.55}, 13, "", 0, "", "-15.55|-2.02|0|-17.57"},
        {"both taxes", {100, 0.4}, 19, "", 7, "", "100.4|19.08|7.03|126.51"},
    };
    int64_t nInvoice = 700;
    for (const auto& c : cases) {
        ++nInvoice;
        // Subtotal and grand total start at a wrong 99, so a total the engine failed to write
        // would show, above all in the case without lines, where 0 is expected.
        ASSERT_TRUE(m_Db.Exec("INSERT INTO head_inv (invoice_num, b_qvbox_snum, bp_tax1, bl_tax1_exemp, bp_tax2, "
                              "bl_tax2_exemp, subtotal, grand_total) VALUES (" +
                              N(nInvoice) + ", 'C1', " + std::to_string(c.dRate1) + ", '" + c.pszExempt1 + "', " +
                              std::to_string(c.dRate2) + ", '" + c.pszExempt2 + "', 99, 99)"));
        for (double dAmount : c.lines)
            ASSERT_TRUE(m_Db.Exec("INSERT INTO addch_inv (invoice_num, amount) VALUES (" + N(nInvoice) + ", " +
                                  std::to_string(dAmount) + ")"));
        billing::CInvoiceGenerator generator(*m_pDatabase);
        CApiError error;
        ASSERT_TRUE(generator.CalculateInvoiceTotals(nInvoice, false, error)) << c.pszCase << ": " << error.m_sText;
        EXPECT_EQ(std::string(c.pszTotals) + "\n",
                  Row("SELECT subtotal, tax1_amount, tax2_amount, grand_total FROM head_inv WHERE invoice_num = " +
                      N(nInvoice)))
            << c.pszCase;
    }
    // An invoice without a header is no error.
    billing::CInvoiceGenerator generator(*m_pDatabase);
    // The cases used 701 to 705, so 999 has neither header nor lines.
    CApiError error;
    EXPECT_TRUE(generator.CalculateInvoiceTotals(999, false, error));
}

TEST_F(InvoiceEngineDb, ArchiveStorageRecordsScaleAndSizeAndBillsTheChosenColumn)
{
    // One scale with two tiers, up to 1024 MB and up to 10240 MB. Z1 and Z2 are of type 0 with
    // that scale; Z3 differs by its type and Z4 by having no scale.
    ASSERT_TRUE(m_Db.Exec(
        "INSERT INTO zek_billing_scale (zek_scale_id, zek_scale_name, invoice_method, calculate_methon) VALUES "
        "(1, 'Arch', 0, 2);"
        "INSERT INTO zek_billing_option (zek_scale_id, max_amount, base_price, extra_price, extra_price_unit) "
        "VALUES (1, 1024, 10, 1, 1), (1, 10240, 50, 2, 1);"
        "INSERT INTO qvbox (box_id, qvbox_snum, zek_scale_id, type) VALUES (1, 'Z1', 1, 0), (2, 'Z2', 1, 0), "
        "(3, 'Z3', 1, 1), (4, 'Z4', 0, 0);"
        "INSERT INTO head_inv (invoice_num, b_qvbox_snum) VALUES (11, 'Z1'), (12, 'Z2'), (13, 'Z3'), (14, 'Z4')"));
    // The recordings carry exactly the second that is passed to AddZekStorageLines as the end of
    // the period.
    const int64_t tRecord = LocalTime(2026, 4, 30, 23, 59, 59);
    // Z1: the protected maximum is 3000 MB, the other columns mislead.
    // Z2: one byte short of a MB.  Z3 (type 1), Z4 (no scale): untouched.
    ASSERT_TRUE(m_Db.Exec("INSERT INTO storage_history (box_id, record_time, zek_prot_size, zek_qv_size, "
                          "zek_prot_size_max, zek_qv_size_max) VALUES (1, " +
                          N(tRecord) + ", 1, 1, 3145728000, 1), (2, " + N(tRecord) +
                          ", 0, 0, 1048575, 0), (3, " + N(tRecord) + ", 0, 0, 3145728000, 0), (4, " + N(tRecord) +
                          ", 0, 0, 3145728000, 0)"));
    // Invoice and client share their last digit: 11 - 10 gives "Z1", 14 - 10 gives "Z4".
    for (int64_t nInvoice : {11, 12, 13, 14}) {
        std::vector<billing::ZekLine> lines;
        CApiError error;
        const std::string sClient = "Z" + N(nInvoice - 10);
        ASSERT_TRUE(billing::AddZekStorageLines(
            *m_pDatabase, sClient, tRecord, g_tNow.load(), nInvoice, "", 1.0,
            [&](const billing::ZekLine& line, CApiError&) {
                // The lines are collected here instead of being written to the invoice; returning
                // true reports the line as taken.
                lines.push_back(line);
                return true;
            },
            error))
            << sClient;
        // 3145728000 / 1048576 = 3000 MB lies between the two tiers and gives two lines. The 0 MB
        // of Z2 gives none, although its scale is still recorded in the header.
        EXPECT_EQ(nInvoice == 11 ? 2u : 0u, lines.size()) << sClient;
    }
    // Invoice 12 shows that scale and size are recorded even when nothing is billed; 13 and 14
    // keep the values a fresh header has.
    EXPECT_EQ("11|1|3000|Arch|0|2\n12|1|0|Arch|0|2\n13|0|0||0|0\n14|0|0||0|0\n",
              Row("SELECT invoice_num, zek_scale_id, zek_size, zek_sc_name, zek_sc_inv_method, zek_sc_cal_method "
                  "FROM head_inv ORDER BY invoice_num"));

    // The end of this month has no recording yet: the sizes of now are
    // billed and no recording is made.
    ASSERT_TRUE(m_Db.Exec("INSERT INTO qvbox_size (box_id, zek_prot_size_max) VALUES (1, 10485760000) "
                          "ON CONFLICT (box_id) DO UPDATE SET zek_prot_size_max = 10485760000"));
    // The clock stands at 10 May, so this end of month lies ahead.
    const int64_t tMonthEnd = LocalTime(2026, 5, 31, 23, 59, 59);
    CApiError error;
    std::vector<billing::ZekLine> lines;
    ASSERT_TRUE(billing::AddZekStorageLines(
        *m_pDatabase, "Z1", tMonthEnd, g_tNow.load(), 11, "", 1.0,
        [&](const billing::ZekLine& line, CApiError&) {
            lines.push_back(line);
            return true;
        },
        error));
    // 10485760000 / 1048576 = 10000. The same invoice 11 is used again, so the 3000 of the first
    // call has to be overwritten.
    EXPECT_EQ("10000\n", Row("SELECT zek_size FROM head_inv WHERE invoice_num = 11"));
    EXPECT_EQ("0\n", Row("SELECT count(*) FROM storage_history WHERE record_time = " + N(tMonthEnd)));
}

// Covers which client invoices are taken, the stamp they get, the header joined from the account's
// rows, and the refusal of a second invoice for the same period.
TEST_F(InvoiceEngineDb, AnAccountInvoiceGathersOnlyTheWaitingInvoicesOfItsPeriod)
{
    AddAccount();
    AddWaitingInvoices();
    billing::CInvoiceGenerator generator(*m_pDatabase);
    generator.SetClock(FixedNow);
    CApiError error;
    int nCreated = 0;
    ASSERT_TRUE(generator.ConsolidateAccountInvoices("ACC1", nCreated, error, false)) << error.m_sText;
    EXPECT_EQ(1, nCreated);
    // The period's last second serves as the end of the account invoice, as the stamp on the
    // gathered invoices and as the account's new last_invoice.
    const int64_t tAprilEnd = LocalTime(2026, 4, 30, 23, 59, 59);
    // April from its first second; the May invoice neither counted nor summed.
    EXPECT_EQ(N(LocalTime(2026, 4, 1)) + "|" + N(tAprilEnd) + "|" + N(tAprilEnd) + "|30|5.7|35.7|3000|180\n",
              AccountInvoices());
    // Just 501 and 502 get the new stamp. 503 goes on waiting for May's run, and 504 keeps its
    // March stamp.
    EXPECT_EQ("501|" + N(tAprilEnd) + "\n502|" + N(tAprilEnd) + "\n503|0\n504|" +
                  N(LocalTime(2026, 3, 31, 23, 59, 59)) + "\n",
              Row("SELECT invoice_num, consolidation_date FROM head_inv WHERE b_qvbox_snum <> '' ORDER BY 1"));
    // The header: the account's data, due 30 days after the end at the same
    // time of day, the provider's address lines joined.
    EXPECT_EQ(N(LocalTime(2026, 5, 30, 23, 59, 59)) +
                  "|Provider GmbH|Hauptstr. 1Haus B|ACC1|100|Customer AG|1|5|Resellers North|6|Rep One|"
                  "Alexanderplatz 1|Germany|Kantstr. 2|PO-7|19|Billing Desk|EUR|1|Head Office|bill@example.com|t\n",
              Row("SELECT due_date, p_company_name, p_addr1, b_account_num, c_account_id, c_company_name, "
                  "consolidation, s_group_id, s_group_name, s_rep_id, s_name, l_addr1, l_country, bl_addr1, "
                  "bl_po_num, bp_tax1, bl_contact, currency, currency_pos, l_name, l_email_addr, "
                  "b_qvbox_snum IS NULL FROM head_inv WHERE COALESCE(b_qvbox_snum, '') = ''"));
    // The account is moved on to the end of the invoiced period.
    EXPECT_EQ(N(tAprilEnd) + "\n", Row("SELECT last_invoice FROM customer WHERE account_num = 'ACC1'"));

    // The period's account invoice exists: no second one, even with a new
    // waiting invoice of April.
    AddClientInvoice(505, "C5", LocalTime(2026, 4, 1), tAprilEnd, 0, 1, 0, 1, 1);
    // With last_invoice back at 0 the account no longer says that April is done, so the refusal
    // has to come from finding the account invoice itself.
    ASSERT_TRUE(m_Db.Exec("UPDATE customer SET last_invoice = 0"));
    ASSERT_TRUE(generator.ConsolidateAccountInvoices("ACC1", nCreated, error, false)) << error.m_sText;
    // nCreated was still 1 from the first call; the call has to set it back, as finding nothing to
    // do is a success with 0.
    EXPECT_EQ(0, nCreated);
    EXPECT_EQ("1\n", Row("SELECT count(*) FROM head_inv WHERE COALESCE(b_qvbox_snum, '') = ''"));
}

TEST_F(InvoiceEngineDb, TheMonthlyConsolidationTakesAccountsWithABillingLocationAndRotatesDueScales)
{
    AddAccount();
    AddWaitingInvoices();
    // ACC2 waits as well but has no billing location; ACC1's next scale is
    // due, ACC2's is not.
    ASSERT_TRUE(m_Db.Exec(
        "INSERT INTO customer (account_id, account_num, company_name, location_id, billing_location_id, rep_id, "
        "last_invoice, bill_scale1, bill_scale2, bill_expire) VALUES (101, 'ACC2', 'Other AG', 10, 0, 6, 0, 1, 2, " +
        N(g_tNow + 86400) +
        ");"
        "UPDATE customer SET bill_scale1 = 1, bill_scale2 = 2, bill_expire = " +
        N(g_tNow - 60) +
        " WHERE account_num = 'ACC1';"
        "INSERT INTO head_inv (invoice_num, b_qvbox_snum, b_account_num, consolidation, consolidation_date, "
        "to_date) VALUES (601, 'D1', 'ACC2', 1, 0, " +
        N(LocalTime(2026, 4, 30, 23, 59, 59)) + ")"));
    billing::CInvoiceGenerator generator(*m_pDatabase);
    generator.SetClock(FixedNow);
    CApiError error;
    ASSERT_TRUE(generator.RunMonthlyConsolidation(error)) << error.m_sText;
    // ACC2 had 601 waiting for the same period, yet no account invoice is made for it while its
    // billing_location_id is 0.
    EXPECT_EQ("ACC1\n", Row("SELECT b_account_num FROM head_inv WHERE COALESCE(b_qvbox_snum, '') = ''"));
    // ACC1's bill_expire lay 60 seconds back: scale 2 moves into bill_scale1, and the second scale
    // and the date become 0. ACC2's lies a day ahead and stays as it was.
    EXPECT_EQ("ACC1|2|0|0\nACC2|1|2|" + N(g_tNow + 86400) + "\n",
              Row("SELECT account_num, bill_scale1, bill_scale2, bill_expire FROM customer ORDER BY 1"));
    // A second run the same month finds ACC1 invoiced up to last month.
    ASSERT_TRUE(generator.RunMonthlyConsolidation(error)) << error.m_sText;
    EXPECT_EQ("1\n", Row("SELECT count(*) FROM head_inv WHERE COALESCE(b_qvbox_snum, '') = ''"));
}

TEST_F(InvoiceEngineDb, MissingHeaderDataFailsAndLeavesNothing)
{
    AddAccount();
    AddWaitingInvoices();
    // Without the billing terms the header cannot be put together, although invoices are waiting.
    ASSERT_TRUE(m_Db.Exec("DELETE FROM location_billing"));
    billing::CInvoiceGenerator generator(*m_pDatabase);
    generator.SetClock(FixedNow);
    CApiError error;
    int nCreated = 0;
    EXPECT_FALSE(generator.ConsolidateAccountInvoices("ACC1", nCreated, error, false));
    EXPECT_EQ(0, nCreated);
    EXPECT_EQ("Failed to retrieve required data for invoice generation.", error.m_sText);
    EXPECT_EQ(0x301, error.m_nType);
    EXPECT_EQ("", AccountInvoices());
    // 504 was stamped from the start and is left out. A stamp on any other would keep that invoice
    // from being gathered by a later run.
    EXPECT_EQ("0\n", Row("SELECT count(*) FROM head_inv WHERE consolidation_date <> 0 AND invoice_num <> 504"));

    // In the monthly consolidation the failing account is logged and the
    // run goes on.
    ASSERT_TRUE(generator.RunMonthlyConsolidation(error)) << error.m_sText;
    EXPECT_EQ("", AccountInvoices());
    // Flushed first, so that the entry is in the table when it is read.
    FlushEventLog();
    EXPECT_EQ("ACC1|ConsolidateAccountInvoices|Failed to retrieve required data for invoice generation.\n",
              Row("SELECT userid, ex_text, ev_text FROM event_log WHERE ex_text = 'ConsolidateAccountInvoices'"));
}

// These rows are optional for the header, unlike the billing terms: what cannot be found is left
// at 0 or empty and the invoice is still made.
TEST_F(InvoiceEngineDb, AnAccountWithoutSalesRepLocationOrBusinessParametersGetsItsInvoice)
{
    const struct {
        const char* pszCase;
        const char* pszChange;
        // The group hangs on the rep: an unknown rep loses both, a rep with an unknown group keeps
        // id and name. Without a location the l_ columns are empty, while the billing address,
        // read through billing_location_id, remains. Without business parameters the rate is 0.
        const char* pszHeader;  // s_group_id|s_rep_id|s_name|l_addr1|l_country|l_name|bp_tax1|bl_addr1
    } cases[] = {
        {"a sales rep nobody has", "UPDATE customer SET rep_id = 99", "0|0||Alexanderplatz 1|Germany|Head Office|19|Kantstr. 2"},
        {"a rep without a group", "UPDATE sale_reps SET group_id = 99", "0|6|Rep One|Alexanderplatz 1|Germany|Head Office|19|Kantstr. 2"},
        {"no location", "UPDATE customer SET location_id = 0", "5|6|Rep One||||19|Kantstr. 2"},
        {"no business parameters", "DELETE FROM business_parms", "5|6|Rep One|Alexanderplatz 1|Germany|Head Office|0|Kantstr. 2"},
    };
    for (const auto& c : cases) {
        // AddAccount inserts fixed ids and each case spoils a row, so the tables are emptied for a
        // fresh start. var_data is left alone because AddAccount updates it rather than inserting.
        ASSERT_TRUE(m_Db.Exec("DELETE FROM head_inv; DELETE FROM customer; DELETE FROM location; "
                              "DELETE FROM location_billing; DELETE FROM countries; DELETE FROM sale_reps; "
                              "DELETE FROM sale_groups; DELETE FROM business_parms"));
        AddAccount();
        AddWaitingInvoices();
        ASSERT_TRUE(m_Db.Exec(c.pszChange)) << c.pszCase;
        billing::CInvoiceGenerator generator(*m_pDatabase);
        generator.SetClock(FixedNow);
        CApiError error;
        int nCreated = 0;
        ASSERT_TRUE(generator.ConsolidateAccountInvoices("ACC1", nCreated, error, false))
            << c.pszCase << ": " << error.m_sText;
        EXPECT_EQ(1, nCreated) << c.pszCase;
        EXPECT_EQ(std::string(c.pszHeader) + "\n",
                  Row("SELECT s_group_id, s_rep_id, s_name, l_addr1, l_country, l_name, bp_tax1, bl_addr1 "
                      "FROM head_inv WHERE COALESCE(b_qvbox_snum, '') = ''"))
            << c.pszCase;
    }
}

TEST_F(InvoiceEngineDb, TwoConsolidationsOfOneAccountAtOnceMakeOneAccountInvoice)
{
    AddAccount();
    AddWaitingInvoices();
    ApiDatabase* pFirst = g_DBManager.GetConnection(0, false);
    ApiDatabase* pSecond = g_DBManager.GetConnection(0, false);
    ApiDatabase* pHolder = g_DBManager.GetConnection(0, false);
    // One shared connection would put two of the parties into the same transaction, and a
    // transaction does not wait for its own row locks.
    ASSERT_TRUE(pFirst != pSecond && pSecond != pHolder && pFirst != pHolder);
    // The test holds the account's row so that both runs are under way
    // before either can go on.
    CApiError holdError;
    auto pHold = std::make_unique<sysdb::CTransaction>(*pHolder);
    ASSERT_TRUE(pHold->Begin(holdError));
    // FOR UPDATE makes others wait who want to lock or change this row; plain reads still pass.
    ASSERT_EQ(0, pHolder->ExecuteSQL("SELECT 1 FROM customer WHERE account_num = 'ACC1' FOR UPDATE", 0));

    std::atomic<int> nCreatedSum{0};
    // Generator, error and counter are local to the thread; the atomic sum is what the two runs
    // share.
    auto run = [&](ApiDatabase* pDatabase) {
        billing::CInvoiceGenerator generator(*pDatabase);
        generator.SetClock(FixedNow);
        CApiError error;
        int nCreated = 0;
        EXPECT_TRUE(generator.ConsolidateAccountInvoices("ACC1", nCreated, error, false)) << error.m_sText;
        nCreatedSum += nCreated;
    };
    std::thread first(run, pFirst), second(run, pSecond);
    const auto tLimit = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    // Two sessions waiting for a lock in this database mean that both runs have reached the held
    // row. The time limit merely ends the wait, so that the threads are released and joined in
    // either case.
    while (Row("SELECT count(*) FROM pg_stat_activity WHERE wait_event_type = 'Lock' AND datname = "
               "current_database()") != "2\n" &&
           std::chrono::steady_clock::now() < tLimit)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    // EXPECT rather than ASSERT: returning here would destroy threads that are not joined, which
    // ends the program.
    EXPECT_TRUE(pHold->Commit(holdError));
    first.join();
    second.join();
    // Both runs report success. One creates the invoice; the other, let in afterwards, finds it
    // and adds 0.
    EXPECT_EQ(1, nCreatedSum.load());
    EXPECT_EQ("1\n", Row("SELECT count(*) FROM head_inv WHERE COALESCE(b_qvbox_snum, '') = ''"));
}

TEST_F(InvoiceEngineDb, RebuildingAnAccountInvoiceKeepsNumberAndPeriodAndAFailureKeepsTheOld)
{
    AddAccount();
    AddWaitingInvoices();
    billing::CInvoiceGenerator generator(*m_pDatabase);
    generator.SetClock(FixedNow);
    CApiError error;
    int nCreated = 0;
    ASSERT_TRUE(generator.ConsolidateAccountInvoices("ACC1", nCreated, error, false)) << error.m_sText;
    // Kept with its line break for the comparison after the rebuild; stoll stops reading at it.
    const std::string sNumber =
        Row("SELECT invoice_num FROM head_inv WHERE COALESCE(b_qvbox_snum, '') = ''");
    const int64_t nInvoice = std::stoll(sNumber);
    const std::string sBefore = AccountInvoices();

    // A client invoice corrected afterwards: the rebuild sums it anew.
    ASSERT_TRUE(m_Db.Exec("UPDATE head_inv SET subtotal = 15, grand_total = 16.9 WHERE invoice_num = 501"));
    // Two days on, so that the new creation date can be told from the first one.
    g_tNow = LocalTime(2026, 5, 12, 9, 0, 0);
    ASSERT_TRUE(generator.RecreateConsolidatedInvoice("ACC1", nInvoice, error)) << error.m_sText;
    const int64_t tAprilEnd = LocalTime(2026, 4, 30, 23, 59, 59);
    EXPECT_EQ(sNumber, Row("SELECT invoice_num FROM head_inv WHERE COALESCE(b_qvbox_snum, '') = ''"));
    // 15 + 20 = 35 and 16.9 + 23.8 = 40.7. The tax column of 501 was not touched, so the tax stays
    // 5.7.
    EXPECT_EQ(N(LocalTime(2026, 4, 1)) + "|" + N(tAprilEnd) + "|" + N(tAprilEnd) + "|35|5.7|40.7|3000|180\n",
              AccountInvoices());
    EXPECT_EQ(N(g_tNow) + "\n",
              Row("SELECT creation_date FROM head_inv WHERE COALESCE(b_qvbox_snum, '') = ''"));

    // Failing halfway (no billing terms): the invoice as it was.
    const std::string sRebuilt = AccountInvoices();
    ASSERT_TRUE(m_Db.Exec("DELETE FROM location_billing"));
    // The rebuild replaces an existing invoice, so failing must bring that one back instead of
    // leaving the period without any.
    EXPECT_FALSE(generator.RecreateConsolidatedInvoice("ACC1", nInvoice, error));
    EXPECT_EQ(sRebuilt, AccountInvoices());
    // Makes sure that the correction changed the text, so the comparison above is with the rebuilt
    // invoice and not the first one.
    EXPECT_NE(sBefore, sRebuilt);

    // An account nobody has.
    CApiError unknown;
    // A fresh error object, so that the text cannot be left over from the failure before.
    EXPECT_FALSE(generator.RecreateConsolidatedInvoice("NOPE", nInvoice, unknown));
    EXPECT_EQ("Failed to read customer information. (NOPE)", unknown.m_sText);
}

}  // namespace invoiceaccountspg
