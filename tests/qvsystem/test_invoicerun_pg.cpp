// The monthly invoice run on a server database of the test's own, read back
// with psql: which clients each run date invoices and for which period
// (bill-on days, the month's end, a day past the month's length, new and
// deactivated clients, a second run the same day), the month's usage row,
// the final invoice of a deactivated client, and an invoice that fails at
// any of its writes: nothing of it stays and a later run makes it; the
// run's own events (each failed invoice, a failed check of the outage
// minutes, a deactivated client's last invoice) word for word.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <string>

#include "api/eventlog.h"
#include "common/buildpaths.h"
#include "common/keynumber.h"
#include "common/serverconnection.h"
#include "common/serverdatabase.h"
#include "common/timezone.h"
#include "ombrixapi/apidatabase.h"
#include "ombrixapi/apierror.h"
#include "ombrixapi/dbmanager.h"
#include "qvsystem/billing/invoicegenerator.h"

namespace invoicerunpg {

std::atomic<int64_t> g_tNow{0};
int64_t FixedNow() { return g_tNow.load(); }

std::string N(int64_t n) { return std::to_string(n); }
std::string G(double d)
{
    char sz[40];
    std::snprintf(sz, sizeof sz, "%.15g", d);
    return sz;
}
std::string EndOfDay(int nYear, int nMonth, int nDay) { return N(LocalTime(nYear, nMonth, nDay, 23, 59, 59)); }

class InvoiceRunDb : public CServerDatabaseTest {
protected:
    InvoiceRunDb() : CServerDatabaseTest(buildpaths::SqlDir(), true), m_Zone("Europe/Berlin") {}

    void SetUp() override
    {
        CServerDatabaseTest::SetUp();
        if (IsSkipped() || HasFatalFailure())
            return;
        if (m_nMoreConnections > 0) {
            ASSERT_TRUE(m_Connection.AddPooled(m_Db, m_nMoreConnections)) << m_Connection.Error();
        }
        m_pDatabase = g_DBManager.GetConnection(0, false);
        ASSERT_NE(nullptr, m_pDatabase);
        // Provider, account, sales, a tiered scale priced since 2020, and
        // billing terms for the bill-on days 0, 10, 20 and 31 (locations
        // 20, 30, 40, 41).
        ASSERT_TRUE(m_Db.Exec(
            "UPDATE var_data SET company_name = 'Provider GmbH', currency = 'EUR', currency_pos = 1;"
            "INSERT INTO countries (country_code, country_name) VALUES ('DE', 'Germany');"
            "INSERT INTO location_billing (id, tax1, tax2, bill_on) VALUES (1, 1, 1, 0), (2, 1, 1, 10), "
            "(3, 1, 1, 20), (4, 1, 1, 31);"
            "INSERT INTO location (id, name, country, location_billing_id) VALUES (10, 'Office', 'DE', 1), "
            "(20, 'End', 'DE', 1), (30, 'Tenth', 'DE', 2), (40, 'Twentieth', 'DE', 3), (41, 'Last', 'DE', 4);"
            "INSERT INTO sale_groups (group_id, company_name) VALUES (5, 'Resellers');"
            "INSERT INTO sale_reps (rep_id, name, group_id) VALUES (6, 'Rep', 5);"
            "INSERT INTO business_parms (effective_date, tax1, tax2) VALUES (" +
            N(LocalTime(2020, 1, 1)) +
            ", 19, 0);"
            "INSERT INTO customer (account_id, account_num, company_name, location_id, billing_location_id, "
            "rep_id) VALUES (100, 'ACC1', 'Customer AG', 10, 20, 6);"
            "INSERT INTO billing_scale (scale_id, name, invoice_method, calculate_method) VALUES (1, 'Tiered', 0, 0);"
            "INSERT INTO billing_options (scale_id, from_date) VALUES (1, " +
            N(LocalTime(2020, 1, 1)) + ")"));
    }

    // A client of ACC1 billed through the location's terms.
    void AddClient(int nBox, const std::string& sClient, int nLocation, int64_t tLastInvoice, int64_t tActivation,
                   int nStatus = 1)
    {
        ASSERT_TRUE(m_Db.Exec("INSERT INTO qvbox (box_id, qvbox_snum, account_num, location_id, billing_location_id, "
                              "billing_scale, status, last_invoice, activation_date) VALUES (" +
                              N(nBox) + ", '" + sClient + "', 'ACC1', 10, " + N(nLocation) + ", 1, " + N(nStatus) +
                              ", " + N(tLastInvoice) + ", " + N(tActivation) + ")"));
    }
    bool Run(int64_t tNow, CApiError& error)
    {
        g_tNow = tNow;
        billing::CInvoiceGenerator generator(*m_pDatabase);
        generator.SetClock(FixedNow);
        return generator.CreateMonthlyInvoices("host1", error, 1000, 250);
    }
    // client|from|to of every invoice, by client.
    std::string Invoices()
    {
        return m_Db.Query("SELECT b_qvbox_snum, from_date, to_date FROM head_inv ORDER BY b_qvbox_snum, to_date");
    }

    CScopedTimeZone m_Zone;
    ApiDatabase* m_pDatabase = nullptr;
    // Pooled connections beside the one the fixture connects with.
    int m_nMoreConnections = 3;
};

// The server configured with "Database Connections : 1": the pool is the
// one connection the run is given.  A wait for a second one ends at a
// limit, so a run that needs one fails its case instead of hanging.
class InvoiceRunOneConnectionDb : public InvoiceRunDb {
protected:
    InvoiceRunOneConnectionDb() { m_nMoreConnections = 0; }
    void SetUp() override
    {
        g_DBManager.LimitWaits(DBManager::Clock::now() + std::chrono::seconds(20));
        InvoiceRunDb::SetUp();
    }
    void TearDown() override
    {
        g_DBManager.EndWaitLimit();
        InvoiceRunDb::TearDown();
    }
};

TEST_F(InvoiceRunDb, TheMidMonthRunTakesPassedAndComingBillDaysAndLeavesNewAndDeactivatedClients)
{
    const int64_t tLongAgo = LocalTime(2025, 1, 1);
    AddClient(1, "TENTH", 30, LocalTime(2026, 4, 10, 23, 59, 59), tLongAgo);
    AddClient(2, "TWENTIETH", 40, LocalTime(2026, 4, 20, 23, 59, 59), tLongAgo);
    AddClient(3, "MONTHEND", 20, LocalTime(2026, 3, 31, 23, 59, 59), tLongAgo);
    AddClient(4, "NEW", 20, 0, LocalTime(2026, 5, 3, 10, 0, 0));
    AddClient(5, "GONE", 20, LocalTime(2026, 3, 31, 23, 59, 59), tLongAgo, 3);
    CApiError error;
    ASSERT_TRUE(Run(LocalTime(2026, 5, 15, 12, 0, 0), error)) << error.m_sText;
    EXPECT_EQ("MONTHEND|" + N(LocalTime(2026, 4, 1)) + "|" + EndOfDay(2026, 4, 30) + "\nTENTH|" +
                  N(LocalTime(2026, 4, 11)) + "|" + EndOfDay(2026, 5, 10) + "\nTWENTIETH|" +
                  N(LocalTime(2026, 4, 21)) + "|" + EndOfDay(2026, 5, 20) + "\n",
              Invoices());
    EXPECT_EQ("GONE|" + EndOfDay(2026, 3, 31) + "\nMONTHEND|" + EndOfDay(2026, 4, 30) + "\nNEW|0\nTENTH|" +
                  EndOfDay(2026, 5, 10) + "\nTWENTIETH|" + EndOfDay(2026, 5, 20) + "\n",
              m_Db.Query("SELECT qvbox_snum, last_invoice FROM qvbox ORDER BY 1"));
    // The month's usage row: 3 candidates, 3 invoices.
    EXPECT_EQ(EndOfDay(2026, 4, 30) + "|" + N(LocalTime(2026, 5, 15, 12, 0, 0)) + "|host1|1000|250|EUR|1|0\n",
              m_Db.Query("SELECT from_date, creation_date, computer_name, capacity, used, currency, currency_pos, "
                         "missing FROM qv_credit"));

    // A second run the same day invoices nobody and writes no usage row.
    ASSERT_TRUE(m_Db.Exec("DELETE FROM qv_credit"));
    const std::string sBefore = Invoices();
    ASSERT_TRUE(Run(LocalTime(2026, 5, 15, 18, 0, 0), error)) << error.m_sText;
    EXPECT_EQ(sBefore, Invoices());
    EXPECT_EQ("0\n", m_Db.Query("SELECT count(*) FROM qv_credit"));
}

TEST_F(InvoiceRunDb, TheMonthsEndIsBilledOnTheFirstAndOnTheSecondAndADayPastTheMonthIsItsLast)
{
    const int64_t tLongAgo = LocalTime(2025, 1, 1);
    const struct {
        const char* pszCase;
        int nLocation;
        int64_t tLastInvoice;
        int64_t tRun;
        std::string sPeriod;
    } cases[] = {
        {"bill-on 0 on 1 May", 20, LocalTime(2026, 3, 31, 23, 59, 59), LocalTime(2026, 5, 1, 12, 0, 0),
         N(LocalTime(2026, 4, 1)) + "|" + EndOfDay(2026, 4, 30)},
        {"bill-on 0 on 2 May", 20, LocalTime(2026, 3, 31, 23, 59, 59), LocalTime(2026, 5, 2, 12, 0, 0),
         N(LocalTime(2026, 4, 1)) + "|" + EndOfDay(2026, 4, 30)},
        // Last billed on February's last day; in April the 31st is the 30th.
        {"bill-on 31 in April", 41, LocalTime(2026, 2, 28, 23, 59, 59), LocalTime(2026, 4, 15, 12, 0, 0),
         N(LocalTime(2026, 3, 1)) + "|" + EndOfDay(2026, 4, 30)},
        // October's last Sunday leaves summer time: the period still ends
        // at 23:59:59 local time.
        {"a month that leaves daylight saving", 20, LocalTime(2026, 9, 30, 23, 59, 59),
         LocalTime(2026, 11, 1, 12, 0, 0), N(LocalTime(2026, 10, 1)) + "|" + EndOfDay(2026, 10, 31)},
        {"leap February", 20, LocalTime(2028, 1, 31, 23, 59, 59), LocalTime(2028, 3, 1, 12, 0, 0),
         N(LocalTime(2028, 2, 1)) + "|" + EndOfDay(2028, 2, 29)},
    };
    int nBox = 10;
    for (const auto& c : cases) {
        ++nBox;
        ASSERT_TRUE(m_Db.Exec("DELETE FROM addch_inv; DELETE FROM head_inv; DELETE FROM qvbox; DELETE FROM qv_credit"));
        AddClient(nBox, "C" + N(nBox), c.nLocation, c.tLastInvoice, tLongAgo);
        CApiError error;
        ASSERT_TRUE(Run(c.tRun, error)) << c.pszCase << ": " << error.m_sText;
        EXPECT_EQ("C" + N(nBox) + "|" + c.sPeriod + "\n", Invoices()) << c.pszCase;
    }
}

TEST_F(InvoiceRunDb, AnInvoiceThatFailsAtAnyWriteLeavesNothingAndALaterRunMakesIt)
{
    AddClient(1, "TENTH", 30, LocalTime(2026, 4, 10, 23, 59, 59), LocalTime(2025, 1, 1));
    // Fails the n-th write of the invoice tables and of qvbox.
    ASSERT_TRUE(m_Db.Exec(
        "CREATE TABLE write_fault (n integer NOT NULL, seen integer NOT NULL);"
        "INSERT INTO write_fault VALUES (0, 0);"
        "CREATE FUNCTION write_fault_check() RETURNS trigger LANGUAGE plpgsql AS $$ BEGIN "
        "UPDATE write_fault SET seen = seen + 1; "
        "IF (SELECT n = seen FROM write_fault) THEN RAISE EXCEPTION 'write fault'; END IF; "
        "RETURN NEW; END $$;"
        "CREATE TRIGGER head_fault BEFORE INSERT OR UPDATE ON head_inv FOR EACH ROW EXECUTE FUNCTION write_fault_check();"
        "CREATE TRIGGER line_fault BEFORE INSERT OR UPDATE ON addch_inv FOR EACH ROW EXECUTE FUNCTION write_fault_check();"
        "CREATE TRIGGER box_fault BEFORE UPDATE ON qvbox FOR EACH ROW EXECUTE FUNCTION write_fault_check()"));
    const std::string sLastInvoice = EndOfDay(2026, 4, 10) + "\n";
    int nFailures = 0;
    for (int n = 1; n <= 40; ++n) {
        ASSERT_TRUE(m_Db.Exec("UPDATE write_fault SET n = " + N(n) + ", seen = 0"));
        CApiError error;
        ASSERT_TRUE(Run(LocalTime(2026, 5, 15, 12, 0, 0), error)) << error.m_sText;
        if (m_Db.Query("SELECT count(*) FROM head_inv") != "0\n")
            break;
        ++nFailures;
        EXPECT_EQ("0\n", m_Db.Query("SELECT count(*) FROM addch_inv")) << n;
        EXPECT_EQ(sLastInvoice, m_Db.Query("SELECT last_invoice FROM qvbox")) << n;
        EXPECT_EQ("0\n", m_Db.Query("SELECT count(*) FROM qv_credit")) << n;
    }
    // Header, at least one line, the totals and last_invoice each failed once.
    EXPECT_GE(nFailures, 4);
    // Each failure is in the event log under the client with the step.
    FlushEventLog();
    EXPECT_EQ(N(nFailures) + "\n", m_Db.Query("SELECT count(*) FROM event_log WHERE userid = 'TENTH' AND "
                                              "ex_text = 'AddInvoice' AND ev_text LIKE '%write fault%'"));
    EXPECT_EQ("TENTH|" + N(LocalTime(2026, 4, 11)) + "|" + EndOfDay(2026, 5, 10) + "\n", Invoices());
    EXPECT_EQ(EndOfDay(2026, 5, 10) + "\n", m_Db.Query("SELECT last_invoice FROM qvbox"));
}

TEST_F(InvoiceRunDb, EveryCandidateIsInvoicedWithoutSalesRepLocationCustomerOrBusinessParameters)
{
    const struct {
        const char* pszCase;
        const char* pszChange;
        const char* pszHeader;  // c_account_id|c_company_name|s_group_id|s_rep_id|s_name|l_name|l_country|bp_tax1
    } cases[] = {
        {"everything there", "SELECT 1", "100|Customer AG|5|6|Rep|Office|Germany|19"},
        {"a sales rep nobody has", "UPDATE customer SET rep_id = 99", "100|Customer AG|0|0||Office|Germany|19"},
        {"a rep without a group", "UPDATE sale_reps SET group_id = 99", "100|Customer AG|0|6|Rep|Office|Germany|19"},
        {"no location", "UPDATE qvbox SET location_id = 0", "100|Customer AG|5|6|Rep|||19"},
        {"a location nobody has", "UPDATE qvbox SET location_id = 99", "100|Customer AG|5|6|Rep|||19"},
        {"no business parameters", "DELETE FROM business_parms", "100|Customer AG|5|6|Rep|Office|Germany|0"},
        {"no customer row", "UPDATE qvbox SET account_num = 'NOBODY'", "0||0|0||Office|Germany|19"},
    };
    for (const auto& c : cases) {
        ASSERT_TRUE(m_Db.Exec("DELETE FROM addch_inv; DELETE FROM head_inv; DELETE FROM qvbox; "
                              "DELETE FROM qv_credit; DELETE FROM event_log"));
        ASSERT_TRUE(m_Db.Exec("DELETE FROM business_parms; INSERT INTO business_parms (effective_date, tax1, tax2) "
                              "VALUES (" + N(LocalTime(2020, 1, 1)) + ", 19, 0); "
                              "UPDATE customer SET rep_id = 6; UPDATE sale_reps SET group_id = 5"));
        AddClient(1, "TENTH", 30, LocalTime(2026, 4, 10, 23, 59, 59), LocalTime(2025, 1, 1));
        ASSERT_TRUE(m_Db.Exec(c.pszChange)) << c.pszCase;
        CApiError error;
        ASSERT_TRUE(Run(LocalTime(2026, 5, 15, 12, 0, 0), error)) << c.pszCase << ": " << error.m_sText;
        EXPECT_EQ("TENTH|" + N(LocalTime(2026, 4, 11)) + "|" + EndOfDay(2026, 5, 10) + "\n", Invoices())
            << c.pszCase;
        EXPECT_EQ(std::string(c.pszHeader) + "\n",
                  m_Db.Query("SELECT c_account_id, c_company_name, s_group_id, s_rep_id, s_name, l_name, l_country, "
                             "bp_tax1 FROM head_inv"))
            << c.pszCase;
        EXPECT_EQ("0\n", m_Db.Query("SELECT missing FROM qv_credit")) << c.pszCase;
    }
}

TEST_F(InvoiceRunDb, TheRunsOfAMonthKeepOneUsageRowOfTheMonthBefore)
{
    const int64_t tLongAgo = LocalTime(2026, 1, 1);
    AddClient(3, "MONTHEND", 20, LocalTime(2026, 3, 31, 23, 59, 59), tLongAgo);
    CApiError error;
    ASSERT_TRUE(Run(LocalTime(2026, 5, 1, 12, 0, 0), error)) << error.m_sText;
    const std::string sUsage =
        "SELECT from_date, creation_date, computer_name, capacity, used, currency, missing FROM qv_credit";
    EXPECT_EQ(EndOfDay(2026, 4, 30) + "|" + N(LocalTime(2026, 5, 1, 12, 0, 0)) + "|host1|1000|250|EUR|0\n",
              m_Db.Query(sUsage));
    // Mid-month runs that invoice refresh April's row; one that invoices
    // nobody leaves it.
    AddClient(1, "TENTH", 30, LocalTime(2026, 4, 10, 23, 59, 59), tLongAgo);
    ASSERT_TRUE(Run(LocalTime(2026, 5, 15, 12, 0, 0), error)) << error.m_sText;
    AddClient(2, "TWENTIETH", 40, LocalTime(2026, 4, 20, 23, 59, 59), tLongAgo);
    ASSERT_TRUE(Run(LocalTime(2026, 5, 21, 12, 0, 0), error)) << error.m_sText;
    ASSERT_TRUE(Run(LocalTime(2026, 5, 22, 12, 0, 0), error)) << error.m_sText;
    EXPECT_EQ("3\n", m_Db.Query("SELECT count(*) FROM head_inv"));
    EXPECT_EQ(EndOfDay(2026, 4, 30) + "|" + N(LocalTime(2026, 5, 21, 12, 0, 0)) + "|host1|1000|250|EUR|0\n",
              m_Db.Query(sUsage));
    // June's first run starts May's row.
    AddClient(4, "MAYEND", 20, LocalTime(2026, 4, 30, 23, 59, 59), tLongAgo);
    ASSERT_TRUE(Run(LocalTime(2026, 6, 1, 12, 0, 0), error)) << error.m_sText;
    EXPECT_EQ(EndOfDay(2026, 4, 30) + "\n" + EndOfDay(2026, 5, 31) + "\n",
              m_Db.Query("SELECT from_date FROM qv_credit ORDER BY from_date"));
}

TEST_F(InvoiceRunDb, TheFinalInvoiceOfADeactivatedClientEndsTodayAndKeepsLastInvoice)
{
    AddClient(1, "LEAVING", 20, LocalTime(2026, 4, 30, 23, 59, 59), LocalTime(2025, 1, 1), 3);
    g_tNow = LocalTime(2026, 5, 16, 9, 30, 0);
    billing::CInvoiceGenerator generator(*m_pDatabase);
    generator.SetClock(FixedNow);
    CApiError error;
    int nCreated = 0;
    ASSERT_TRUE(generator.AddInvoice("LEAVING", g_tNow, nCreated, true, error)) << error.m_sText;
    EXPECT_EQ(1, nCreated);
    EXPECT_EQ("LEAVING|" + N(LocalTime(2026, 5, 1)) + "|" + EndOfDay(2026, 5, 16) + "\n", Invoices());
    EXPECT_EQ("1|THIS IS THE FINAL\n", m_Db.Query("SELECT is_final, error_dscrpt FROM head_inv"));
    EXPECT_EQ(EndOfDay(2026, 4, 30) + "\n", m_Db.Query("SELECT last_invoice FROM qvbox"));
    EXPECT_EQ("0\n", m_Db.Query("SELECT count(*) FROM storage_history WHERE record_time > " + N(g_tNow)));
    FlushEventLog();
    EXPECT_EQ("0|1|" + KeyNumberText("QVERR_CREATED_LAST_INVOICE") +
                  "|Created 1 invoice (the last invoice for the deactivated Qv-Client #LEAVING)\n",
              m_Db.Query("SELECT type, category, error, ev_text FROM event_log WHERE error = " +
                         KeyNumberText("QVERR_CREATED_LAST_INVOICE")));
}

TEST_F(InvoiceRunDb, AFailedCheckOfTheOutageMinutesIsLoggedAndTheInvoicesAreMade)
{
    AddClient(1, "TENTH", 30, LocalTime(2026, 4, 10, 23, 59, 59), LocalTime(2025, 1, 1));
    // The monitor's periods cannot be read (nor emptied at the end).
    ASSERT_TRUE(m_Db.Exec("ALTER TABLE sla_monitor_history RENAME TO sla_monitor_history_away"));
    CApiError error;
    EXPECT_FALSE(Run(LocalTime(2026, 5, 15, 12, 0, 0), error));
    EXPECT_EQ(0x304, error.m_nType);
    EXPECT_NE(std::string::npos, error.m_sText.find("sla_monitor_history")) << error.m_sText;
    FlushEventLog();
    EXPECT_EQ("0|1|-1|Failed to validate SLA History\n",
              m_Db.Query("SELECT type, category, error, ev_text FROM event_log WHERE error = -1"));
    EXPECT_EQ("TENTH|" + N(LocalTime(2026, 4, 11)) + "|" + EndOfDay(2026, 5, 10) + "\n", Invoices());
    // The usage row went with the failed emptying.
    EXPECT_EQ("0\n", m_Db.Query("SELECT count(*) FROM qv_credit"));
}

TEST_F(InvoiceRunDb, TheNextPeriodStartsAtTheMidnightAfterTheLastInvoiceOrTheEarliestStart)
{
    AddClient(1, "S1", 20, 0, LocalTime(2025, 1, 1));
    AddClient(2, "S2", 20, LocalTime(2026, 5, 31, 23, 59, 59), LocalTime(2025, 1, 1));
    AddClient(3, "S3", 20, 0, LocalTime(2026, 5, 5, 10, 0, 0));
    ASSERT_TRUE(m_Db.Exec("INSERT INTO head_inv (invoice_num, b_qvbox_snum, from_date, to_date) VALUES (50, 'S1', " +
                          N(LocalTime(2026, 5, 1)) + ", " + EndOfDay(2026, 5, 31) + ")"));
    const struct {
        const char* pszClient;
        int64_t tEarliest;
        int64_t tExpected;
    } cases[] = {
        {"S1", LocalTime(2026, 4, 1), LocalTime(2026, 6, 1)},
        {"S1", LocalTime(2026, 6, 10, 15, 0, 0), LocalTime(2026, 6, 10)},
        // Without invoices: the day after last_invoice, or of the activation.
        {"S2", LocalTime(2026, 7, 1), LocalTime(2026, 6, 1)},
        {"S3", 0, LocalTime(2026, 5, 5)},
    };
    billing::CInvoiceGenerator generator(*m_pDatabase);
    for (const auto& c : cases) {
        CApiError error;
        int64_t tStart = 0;
        ASSERT_TRUE(generator.GetNextInvoiceFromDate(c.pszClient, c.tEarliest, tStart, error)) << c.pszClient;
        EXPECT_EQ(c.tExpected, tStart) << c.pszClient << " from " << c.tEarliest;
    }
}

TEST_F(InvoiceRunDb, TheBilledSizeIsTheMonthEndRecordingOrTodaysSizesForATimeToCome)
{
    AddClient(1, "S1", 20, 0, LocalTime(2025, 1, 1));
    ASSERT_TRUE(m_Db.Exec("INSERT INTO qvbox_size (box_id, prot_size, qv_size, lib_size) VALUES (1, 700, 300, 20) "
                          "ON CONFLICT (box_id) DO UPDATE SET prot_size = 700, qv_size = 300, lib_size = 20"));
    g_tNow = LocalTime(2026, 5, 10, 12, 0, 0);
    billing::CInvoiceGenerator generator(*m_pDatabase);
    generator.SetClock(FixedNow);
    double dSize = -1;
    // April has ended: its last second is recorded from the sizes of now
    // (once: a second call keeps the recording).
    generator.RecordBilledStorage(1, LocalTime(2026, 4, 15, 23, 59, 59), false);
    generator.GetBillableStorageSize(1, LocalTime(2026, 4, 15, 23, 59, 59), 0, 0, false, dSize);
    const std::string sRecorded =
        m_Db.Query("SELECT protected_size, stored_size FROM storage_history WHERE record_time = " +
                   EndOfDay(2026, 4, 30));
    ASSERT_NE("", sRecorded);
    EXPECT_EQ(sRecorded.substr(0, sRecorded.find('|')), G(dSize));
    // A recording that is there is billed as it stands: the stored size
    // for method 1, the protected one for the flat method 2.
    ASSERT_TRUE(m_Db.Exec("UPDATE qvbox_size SET prot_size = 900, qv_size = 400"));
    generator.RecordBilledStorage(1, LocalTime(2026, 4, 15, 23, 59, 59), false);
    generator.GetBillableStorageSize(1, LocalTime(2026, 4, 15, 23, 59, 59), 1, 0, false, dSize);
    EXPECT_EQ(sRecorded.substr(sRecorded.find('|') + 1), G(dSize) + "\n");
    generator.GetBillableStorageSize(1, LocalTime(2026, 4, 15, 23, 59, 59), 2, 0, false, dSize);
    EXPECT_EQ(sRecorded.substr(0, sRecorded.find('|')), G(dSize));
    // May's end and a final invoice's end of today lie ahead: the sizes of
    // now, nothing recorded.
    generator.RecordBilledStorage(1, LocalTime(2026, 5, 15, 23, 59, 59), false);
    generator.GetBillableStorageSize(1, LocalTime(2026, 5, 15, 23, 59, 59), 1, 0, false, dSize);
    EXPECT_EQ(420, dSize);
    generator.RecordBilledStorage(1, 0, true);
    generator.GetBillableStorageSize(1, 0, 0, 0, true, dSize);
    EXPECT_EQ(900, dSize);
    EXPECT_EQ("0\n", m_Db.Query("SELECT count(*) FROM storage_history WHERE record_time > " + N(g_tNow)));
}

TEST_F(InvoiceRunDb, ABillDateOfZeroIsRefusedUnlessFinal)
{
    AddClient(1, "TENTH", 30, LocalTime(2026, 4, 10, 23, 59, 59), LocalTime(2025, 1, 1));
    billing::CInvoiceGenerator generator(*m_pDatabase);
    CApiError error;
    int nCreated = 7;
    EXPECT_FALSE(generator.AddInvoice("TENTH", 0, nCreated, false, error));
    EXPECT_EQ(0, nCreated);
    EXPECT_EQ("Invalid date (before last invoice). (AddInvoice)", error.m_sText);
    EXPECT_EQ("0\n", m_Db.Query("SELECT count(*) FROM head_inv"));
}

TEST_F(InvoiceRunDb, RebuildingAClientInvoiceKeepsNumberAndPeriodAndAFailureKeepsTheOld)
{
    AddClient(1, "TENTH", 30, LocalTime(2026, 4, 10, 23, 59, 59), LocalTime(2025, 1, 1));
    CApiError error;
    ASSERT_TRUE(Run(LocalTime(2026, 5, 15, 12, 0, 0), error)) << error.m_sText;
    const std::string sHeader = m_Db.Query("SELECT invoice_num, from_date, to_date FROM head_inv");
    ASSERT_NE("", sHeader);
    const int64_t nInvoice = std::stoll(sHeader);
    // The provider renamed afterwards: the rebuild reads today's data.
    ASSERT_TRUE(m_Db.Exec("UPDATE var_data SET company_name = 'Provider AG'"));
    billing::CInvoiceGenerator generator(*m_pDatabase);
    generator.SetClock(FixedNow);
    ASSERT_TRUE(generator.RecreateClientInvoice("TENTH", nInvoice, error)) << error.m_sText;
    EXPECT_EQ(sHeader, m_Db.Query("SELECT invoice_num, from_date, to_date FROM head_inv"));
    EXPECT_EQ("Provider AG\n", m_Db.Query("SELECT p_company_name FROM head_inv"));
    const std::string sLines = m_Db.Query("SELECT service_name, amount FROM addch_inv ORDER BY aid, service_name");

    // Failing halfway (the billing terms are gone): the rebuilt invoice stays.
    const std::string sTotals = m_Db.Query("SELECT subtotal, grand_total FROM head_inv");
    ASSERT_TRUE(m_Db.Exec("DELETE FROM location_billing"));
    EXPECT_FALSE(generator.RecreateClientInvoice("TENTH", nInvoice, error));
    EXPECT_EQ(sHeader, m_Db.Query("SELECT invoice_num, from_date, to_date FROM head_inv"));
    EXPECT_EQ(sTotals, m_Db.Query("SELECT subtotal, grand_total FROM head_inv"));
    EXPECT_EQ(sLines, m_Db.Query("SELECT service_name, amount FROM addch_inv ORDER BY aid, service_name"));

    CApiError unknown;
    EXPECT_FALSE(generator.RecreateClientInvoice("NOBODY", nInvoice, unknown));
    EXPECT_EQ("Failed to read Qv-Client information. (NOBODY)", unknown.m_sText);
}

TEST_F(InvoiceRunOneConnectionDb, TheRunRecordsTheBilledMonthAndInvoicesOnASingleConnection)
{
    ASSERT_EQ(1u, g_DBManager.GetPoolSize(0));
    AddClient(3, "MONTHEND", 20, LocalTime(2026, 3, 31, 23, 59, 59), LocalTime(2025, 1, 1));
    ASSERT_TRUE(m_Db.Exec("INSERT INTO qvbox_size (box_id, prot_size, qv_size, lib_size) VALUES (3, 700, 300, 20) "
                          "ON CONFLICT (box_id) DO UPDATE SET prot_size = 700, qv_size = 300, lib_size = 20"));
    CApiError error;
    ASSERT_TRUE(Run(LocalTime(2026, 5, 1, 12, 0, 0), error)) << error.m_sText;
    EXPECT_FALSE(g_DBManager.WaitLimitReached());
    // April's last second is recorded and billed.
    EXPECT_EQ("700\n", m_Db.Query("SELECT protected_size FROM storage_history WHERE box_id = 3 AND record_time = " +
                                  EndOfDay(2026, 4, 30)));
    EXPECT_EQ("MONTHEND|700\n", m_Db.Query("SELECT b_qvbox_snum, crt_online FROM head_inv"));
    EXPECT_EQ("1\n", m_Db.Query("SELECT count(*) FROM qv_credit"));

    // The rebuild records a month that has gone missing the same way.
    ASSERT_TRUE(m_Db.Exec("DELETE FROM storage_history; UPDATE qvbox_size SET prot_size = 800"));
    billing::CInvoiceGenerator generator(*m_pDatabase);
    generator.SetClock(FixedNow);
    ASSERT_TRUE(generator.RecreateClientInvoice("MONTHEND", std::stoll(m_Db.Query("SELECT invoice_num FROM head_inv")),
                                                error))
        << error.m_sText;
    EXPECT_FALSE(g_DBManager.WaitLimitReached());
    EXPECT_EQ("MONTHEND|800\n", m_Db.Query("SELECT b_qvbox_snum, crt_online FROM head_inv"));
}

}  // namespace invoicerunpg
