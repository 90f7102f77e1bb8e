// The monthly invoice run (CreateMonthlyInvoices, then
// RunMonthlyConsolidation) at 1,000 and 10,000 due clients, each with 5
// charges (three plain, one credit, one recurring that is carried into the
// next month) and 2 add-ons in the month, ten clients an account and every
// second one billed through its account, against pgbench running the run's
// per-client statements on the same server in the same run: a script file
// the bench writes, one transaction per client as the run makes it (the
// client, scale, period and size look-ups, the header insert, the storage
// tiers' look-ups and lines, the SLA and archive look-ups, each charge's
// and add-on's next-id look-up with its reads and line, the carried
// charge, the totals and last_invoice), run for as many clients (-t N).
//
// The server: the one the PG* environment names, else a throw-away cluster
// (a database of the bench's own, common/serverdatabase.h); the rows are
// loaded in bulk (INSERT ... SELECT over generate_series), the database
// filled afresh before each of the two.  Times in Europe/Berlin, the run on
// 1 May 2026 at 08:00 (April's invoices).  pgbench's figure is its
// latency average times the transactions (its start and connect not
// counted).  ratio = our time / pgbench's (larger is slower); growth = our
// time per client / that at the first size (1.00: linear: the per-charge
// next-id look-up does not grow with the table).  The run checks the
// invoices, account invoices and carried charges it made, and that pgbench
// wrote as many headers.
//
// Usage: bench_invoicerun [--quick] [--clients N]
//   --quick  1,000 and 10,000 clients (the default as well);  --clients N  one size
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
#include "common/serverconnection.h"
#include "common/serverdatabase.h"
#include "common/timezone.h"
#include "ombrixapi/apierror.h"
#include "ombrixapi/dbmanager.h"
#include "qvsystem/billing/invoicegenerator.h"
#include "qvsystem/director/director.h"

namespace benchinvoicerun {

using Clock = BenchClock;

// Fill numbers charge c * 5 + k and ClientScript steps through the same ids, both with a literal
// 5, so this value, those literals and the five-entry arrays in Fill have to change together.
// Client 1 owns ids 5 to 9, client 1,000 owns 5,000 to 5,004.
constexpr int64_t kChargesPerClient = 5;
// Client c belongs to account (c - 1) / 10 + 1: clients 1 to 10 to A1, client 11 to A2.
constexpr int64_t kClientsPerAccount = 10;

// RunNow is a plain function without captures, so it reads the run's time from here. RunSize sets
// it before either generator starts.
int64_t g_tNow = 0;
int64_t RunNow() { return g_tNow; }

std::string N(int64_t n) { return std::to_string(n); }

// Seconds since the epoch. tAprilEnd is the last second of April, so tAprilEnd + 1 is midnight on
// 1 May, the date a carried charge gets.
struct STimes {
    int64_t tLongAgo, tMarchEnd, tAprilFirst, tAprilEnd, tNow;
};

STimes Times()
{
    // Worked out in the process's current time zone, on each call. Fill, ClientScript and RunSize
    // call it separately and compare the results for equality in SQL, so the zone main sets has to
    // stay in force across all of them.
    return {LocalTime(2020, 1, 1), LocalTime(2026, 3, 31, 23, 59, 59), LocalTime(2026, 4, 1),
            LocalTime(2026, 4, 30, 23, 59, 59), LocalTime(2026, 5, 1, 8, 0, 0)};
}

// The provider, sales, terms, scale and items, and N clients of N / 10
// accounts with their charges, add-ons and April's size recordings.
bool Fill(CServerDatabase& db, int64_t nClients)
{
    const STimes t = Times();
    const std::string sClients = " FROM generate_series(1, " + N(nClients) + ") c";
    // Rounded up, so that a last, partly filled account exists too: 1,005 clients need 101
    // accounts. With 100, clients 1,001 to 1,005 would name a missing A101, and the script's inner
    // join on customer would find no row for them.
    const int64_t nAccounts = (nClients + kClientsPerAccount - 1) / kClientsPerAccount;
    // The chain stops at the first statement that fails. The TRUNCATE makes every call start from
    // the same state; var_data is not in it and is only updated, so it must already hold its row.
    // last_invoice is set to the end of March, which leaves April as the month to bill. The VACUUM
    // ANALYZE calls come last, so that the planner's statistics describe the loaded rows, and each
    // is its own Exec because VACUUM cannot run inside a transaction block.
    return db.Exec("TRUNCATE head_inv, addch_inv, qvbox, customer, location, location_billing, countries, "
                   "sale_groups, sale_reps, business_parms, billing_scale, billing_options, charge_items, charges, "
                   "addon_items, addons, sla_credit_scale, slahistory, storage_history, qv_credit, "
                   "sla_monitor_history, connection_log, event_log") &&
           db.Exec("UPDATE var_data SET company_name = 'Provider GmbH', currency = 'EUR', currency_pos = 1") &&
           db.Exec("INSERT INTO countries (country_code, country_name) VALUES ('DE', 'Germany')") &&
           db.Exec("INSERT INTO location_billing (id, tax1, tax2, bill_on) VALUES (1, 1, 1, 0)") &&
           db.Exec("INSERT INTO location (id, name, country, location_billing_id) VALUES (10, 'Office', 'DE', 1), "
                   "(20, 'Accounts', 'DE', 1)") &&
           db.Exec("INSERT INTO sale_groups (group_id, company_name) VALUES (5, 'Resellers')") &&
           db.Exec("INSERT INTO sale_reps (rep_id, name, group_id) VALUES (6, 'Rep', 5)") &&
           db.Exec("INSERT INTO business_parms (effective_date, tax1, tax2) VALUES (" + N(t.tLongAgo) + ", 19, 0)") &&
           db.Exec("INSERT INTO billing_scale (scale_id, name, invoice_method, calculate_method) VALUES "
                   "(1, 'Tiered', 0, 0)") &&
           db.Exec("INSERT INTO billing_options (scale_id, from_date, max_amount, base_price, extra_price, "
                   "extra_price_unit) VALUES (1, " + N(t.tLongAgo) + ", 1024, 5, 2, 1), (1, " + N(t.tLongAgo) +
                   ", 5120, 10, 2, 1)") &&
           db.Exec("INSERT INTO sla_credit_scale (slascale_id, unavailable_time, unavailable_price) VALUES "
                   "(1, 4, 2.5)") &&
           db.Exec("INSERT INTO charge_items (id, item_num, item_name, c_u, charge_type, price, effective_date) VALUES "
                   "(1, 100, 'Tape', 'pc', 0, 10, 0), (2, 161, 'SLA credit', '', 0, 0, 0), "
                   "(5, 200, 'Monthly support', 'month', 2, 8, 0)") &&
           db.Exec("INSERT INTO addon_items (id, price, addon_num, product_name) VALUES (1, 12.5, 900, 'Plug-in')") &&
           db.Exec("INSERT INTO customer (account_id, account_num, company_name, location_id, billing_location_id, "
                   "rep_id, last_invoice) SELECT a, 'A' || a, 'Customer ' || a, 10, 20, 6, 0 FROM "
                   "generate_series(1, " + N(nAccounts) + ") a") &&
           db.Exec("INSERT INTO qvbox (box_id, qvbox_snum, account_num, location_id, billing_location_id, "
                   "billing_scale, credit_scale, status, last_invoice, activation_date, consolidation) SELECT c, "
                   "'C' || c, 'A' || ((c - 1) / " + N(kClientsPerAccount) + " + 1), 10, 20, 1, 1, 1, " +
                   N(t.tMarchEnd) + ", " + N(t.tLongAgo) + ", c % 2" + sClients) &&
           db.Exec("INSERT INTO storage_history (box_id, record_time, protected_size, stored_size) SELECT c, " +
                   N(t.tAprilEnd) + ", 3221225472.0 + c * 1048576.0, 2147483648.0" + sClients) &&
           db.Exec("INSERT INTO charges (charge_id, id, qvbox_snum, effective_date, item_num, quantity, amount, "
                   "remark) SELECT c * 5 + k, (ARRAY[1, 1, 1, 2, 5])[k + 1], 'C' || c, " + N(t.tAprilFirst) +
                   " + 86400 + k * 3600, (ARRAY[100, 100, 100, 161, 200])[k + 1], 1, (ARRAY[10, 20, 30, 5, 8])[k + 1], "
                   "'r'" + sClients + ", generate_series(0, 4) k") &&
           db.Exec("INSERT INTO addons (addon_id, id, serial_num, qvbox_snum, effective_date) SELECT c * 2 + k, 1, "
                   "'SN' || c || '-' || k, 'C' || c, " + N(t.tAprilFirst) + " + 2 * 86400 + k * 3600" + sClients +
                   ", generate_series(0, 1) k") &&
           db.Exec("VACUUM ANALYZE qvbox") && db.Exec("VACUUM ANALYZE charges") && db.Exec("VACUUM ANALYZE addons") &&
           db.Exec("VACUUM ANALYZE storage_history") && db.Exec("VACUUM ANALYZE customer");
}

// One client's transaction as the run issues it, for pgbench: :box the
// client (qvbox_snum 'C' || box), :inv its invoice number.
std::string ClientScript()
{
    const STimes t = Times();
    // An SQL expression, not a value: pgbench puts the number in for :box at each transaction, so
    // box 7 reads as 'C' || 7 and matches the C7 that Fill stored.
    const std::string sClient = "('C' || :box)";
    const std::string sFrom = N(t.tAprilFirst), sTo = N(t.tAprilEnd);
    // BETWEEN includes both ends. The carried charge is dated one second after the upper end, so
    // it does not count among April's charges.
    const std::string sPeriod = " AND effective_date BETWEEN " + sFrom + " AND " + sTo;
    std::string s;
    // Ends each statement with its semicolon. The \gset line is appended without this helper,
    // since \gset itself ends the statement and has to close its line.
    auto add = [&](const std::string& sStatement) { s += sStatement + ";\n"; };
    // Both sequences start at 1 and a single session draws from them, so transaction n handles
    // client n, and N transactions visit each client once. \gset keeps the two numbers as :box and
    // :inv for the rest of the script.
    s += "SELECT nextval('bench_box') AS box, nextval('bench_inv') AS inv \\gset\n";
    add("SELECT max(to_date) FROM slahistory WHERE client = " + sClient);
    // From here to COMMIT all of a client's writes share one commit. Without the block, each
    // INSERT and UPDATE would commit by itself and pgbench's figure would contain many more
    // commits than clients.
    add("BEGIN");
    add("SELECT box_id, status, activation_date FROM qvbox WHERE qvbox_snum = " + sClient);
    add("SELECT COALESCE(billing_scale_due, 0) FROM qvbox WHERE qvbox_snum = " + sClient);
    add("SELECT COALESCE(billing_scale, 0) FROM qvbox WHERE qvbox_snum = " + sClient);
    add("SELECT invoice_method, calculate_method FROM billing_scale WHERE scale_id = 1");
    add("SELECT COALESCE(max(invoice_num), 0) FROM head_inv WHERE b_qvbox_snum = " + sClient);
    add("SELECT GREATEST(COALESCE(last_invoice, 0), COALESCE(activation_date, 0)) FROM qvbox WHERE qvbox_snum = " +
        sClient);
    // Finds its row by equality, because Fill dates every size recording at exactly tAprilEnd.
    add("SELECT protected_size FROM storage_history WHERE box_id = :box AND record_time = " + sTo);
    // Fill empties connection_log and loads nothing into it, so this costs a look-up that returns
    // no rows.
    add("SELECT session_type, start_session_time, COALESCE(end_session_time, 0) FROM connection_log "
        "WHERE qvbox_snum = " + sClient + " AND start_session_time BETWEEN " + sFrom + " AND " + sTo +
        " ORDER BY start_session_time");
    // One statement gathers the whole header. Apart from the scale, the tables are inner-joined:
    // if the customer, rep, group, either location, its country or the terms are missing, the
    // INSERT writes nothing and still succeeds. Only the header count after pgbench shows that.
    // The LATERAL part picks the newest terms in force before the month's end, here 19 percent,
    // multiplied by the location's factor of 1.
    add("INSERT INTO head_inv (invoice_num, from_date, to_date, creation_date, due_date, p_company_name, "
        "b_qvbox_snum, b_account_num, c_account_id, c_company_name, consolidation, s_group_id, s_group_name, "
        "s_rep_id, s_name, l_addr1, l_country, bl_addr1, bl_country, bl_po_num, bp_tax1, bp_tax2, bl_tax1_exemp, "
        "bl_tax2_exemp, bl_contact, crt_online, crt_time, crt_archive, sc_scale_id, sc_name, sc_inv_method, "
        "sc_cal_method, currency, currency_pos, evaluation) "
        "SELECT :inv, " + sFrom + ", " + sTo + ", 0, 0, v.company_name, q.qvbox_snum, q.account_num, c.account_id, "
        "c.company_name, q.consolidation, g.group_id, g.company_name, r.rep_id, r.name, l.addr1, lc.country_name, "
        "bl.addr1, blc.country_name, lb.po_num, bp.tax1 * lb.tax1, bp.tax2 * lb.tax2, lb.tax1_exemp, lb.tax2_exemp, "
        "lb.contact, 0, 0, 0, 1, s.name, s.invoice_method, s.calculate_method, v.currency, v.currency_pos, q.type "
        "FROM qvbox q JOIN customer c ON c.account_num = q.account_num JOIN sale_reps r ON r.rep_id = c.rep_id "
        "JOIN sale_groups g ON g.group_id = r.group_id JOIN location l ON l.id = q.location_id "
        "JOIN location bl ON bl.id = q.billing_location_id JOIN countries lc ON lc.country_code = l.country "
        "JOIN countries blc ON blc.country_code = bl.country "
        "JOIN location_billing lb ON lb.id = bl.location_billing_id "
        "CROSS JOIN (SELECT * FROM var_data LIMIT 1) v "
        "JOIN LATERAL (SELECT * FROM business_parms WHERE effective_date < " + sTo +
        " ORDER BY effective_date DESC LIMIT 1) bp ON true LEFT JOIN billing_scale s ON s.scale_id = 1 "
        "WHERE q.qvbox_snum = " + sClient);
    // The common start of every invoice line. What is appended supplies service id, type, name,
    // quantity, price, unit and amount, and the closing parenthesis.
    const std::string sLine = "INSERT INTO addch_inv (invoice_num, service_id, service_type, service_name, qty, "
                              "price, price_unit, amount) VALUES (:inv, ";
    // Storage by the scale's tiers.
    add("SELECT name FROM billing_scale WHERE scale_id = 1");
    // The newest price list not later than the month's end. The script does not keep the result;
    // the statements below name the date it yields, tLongAgo, as a literal.
    add("SELECT COALESCE(max(from_date), 0) FROM billing_options WHERE scale_id = 1 AND from_date <= " + sTo);
    // The tiers around 3,072 MB: of the loaded limits 1,024 and 5,120, this finds the one above,
    // 5,120, and the next statement the one below, 1,024.
    add("SELECT min(max_amount) FROM billing_options WHERE scale_id = 1 AND from_date = " + N(t.tLongAgo) +
        " AND max_amount >= 3072");
    add("SELECT max(max_amount) FROM billing_options WHERE scale_id = 1 AND from_date = " + N(t.tLongAgo) +
        " AND max_amount <= 3072");
    add("SELECT base_price FROM billing_options WHERE scale_id = 1 AND from_date = " + N(t.tLongAgo) +
        " ORDER BY max_amount LIMIT 1");
    // The lower tier sets the price: 5 for the first 1,024 MB. The remaining 2,048 MB are 2 GB at
    // 2 each, which makes the 4 of the second line below.
    add("SELECT base_price, extra_price, extra_price_unit FROM billing_options WHERE scale_id = 1 AND from_date = " +
        N(t.tLongAgo) + " AND max_amount = 1024");
    add(sLine + "1, 0, '* <Tiered> billing option, Up To 1 GB', -1, -5, '', 5)");
    add(sLine + "2, 0, '* Extra GB', 2, 2, '', 4)");
    // The header row is updated here and again with the totals. PostgreSQL writes a new row
    // version for each UPDATE, so these belong to the cost of a client.
    add("UPDATE head_inv SET amount_unit = 1 WHERE invoice_num = :inv");
    // SLA credit and archive storage.
    add("SELECT COALESCE(credit_scale, 0) FROM qvbox WHERE qvbox_snum = " + sClient);
    add("SELECT unavailable_time, unavailable_price FROM sla_credit_scale WHERE slascale_id = 1");
    // slahistory is empty after Fill, so the sum is NULL and COALESCE turns it into 0; the script
    // writes no storage or outage line for it.
    add("SELECT COALESCE(sum(minutes), 0) FROM slahistory WHERE client = " + sClient + " AND from_date BETWEEN " +
        sFrom + " AND " + sTo);
    add("SELECT box_id, COALESCE(zek_scale_id, 0), COALESCE(type, 0) FROM qvbox WHERE qvbox_snum = " + sClient);
    // Charges: the count, then each one's next-id look-up, reads and line.
    add("SELECT count(*) FROM charges WHERE qvbox_snum = " + sClient + sPeriod);
    // Runs one step past the last charge, as walking by next id needs a final look-up that finds
    // nothing and gives 0. For box 7, with ids 35 to 39, the look-ups ask for ids above 0, 35, 36,
    // 37, 38 and 39: six look-ups for five charges.
    for (int64_t k = 0; k <= kChargesPerClient; ++k) {
        add("SELECT COALESCE(min(charge_id), 0) FROM charges WHERE qvbox_snum = " + sClient + sPeriod +
            " AND charge_id > " + (k == 0 ? std::string("0") : ":box * 5 + " + N(k - 1)));
        // Leaves after the look-up and before the reads, since there is no sixth charge to read.
        if (k == kChargesPerClient)
            break;
        add("SELECT id, amount, quantity, COALESCE(remark, '*') FROM charges WHERE charge_id = :box * 5 + " + N(k));
        // Follows the item ids Fill gives the charges, 1, 1, 1, 2, 5: k = 3 is the credit and k =
        // 4 the recurring support.
        add("SELECT item_num, COALESCE(item_name, '*'), c_u, charge_type FROM charge_items WHERE id = " +
            std::string(k == 3 ? "2" : k == 4 ? "5" : "1"));
        // The credit goes in with a negative price and amount. The other four charges write one
        // constant line; the script is there to cost what such an insert costs, and its amounts
        // are not checked.
        add(sLine + (k == 3 ? "161, 0, 'SLA credit (r )', 1, -5, '', -5)" : "100, 0, 'Tape', 1, 10, 'pc', 10)"));
    }
    // The recurring charge carried into May.
    add("SELECT lb.bill_on FROM qvbox q JOIN location l ON l.id = q.billing_location_id JOIN location_billing lb "
        "ON lb.id = l.location_billing_id WHERE q.qvbox_snum = " + sClient);
    // The price in force on the day the charge is carried to: the newest entry dated no later than
    // 1 May.
    add("SELECT price, id FROM charge_items WHERE item_num = 200 AND effective_date <= " + N(t.tAprilEnd + 1) +
        " ORDER BY effective_date DESC LIMIT 1");
    // bench_charge starts at 5 * N + 100, above the highest loaded id of 5 * N + 4, so a carried
    // charge never repeats one. For 1,000 clients that is 5,100 against 5,004.
    add("INSERT INTO charges (charge_id, id, qvbox_snum, effective_date, item_num, quantity, amount, remark) VALUES "
        "(nextval('bench_charge'), 5, " + sClient + ", " + N(t.tAprilEnd + 1) + ", 200, 1, 8, 'r')");
    // Add-ons.
    add("SELECT count(*) FROM addons WHERE qvbox_snum = " + sClient + sPeriod);
    // The same walk for ids box * 2 and box * 2 + 1: three look-ups for two add-ons. The literal 2
    // has to agree with the numbering in Fill.
    for (int64_t k = 0; k <= 2; ++k) {
        add("SELECT COALESCE(min(addon_id), 0) FROM addons WHERE qvbox_snum = " + sClient + sPeriod +
            " AND addon_id > " + (k == 0 ? std::string("0") : ":box * 2 + " + N(k - 1)));
        if (k == 2)
            break;
        add("SELECT id, serial_num FROM addons WHERE addon_id = :box * 2 + " + N(k));
        add("SELECT price, addon_num, product_name FROM addon_items WHERE id = 1");
        add(sLine + "900, 2, 'Plug-in (SN)', 1, 12.5, '', 12.5)");
    }
    // Totals and the client's last invoice.
    add("SELECT COALESCE(sum(amount), 0) FROM addch_inv WHERE invoice_num = :inv");
    add("SELECT bp_tax1, bl_tax1_exemp, bp_tax2, bl_tax2_exemp FROM head_inv WHERE invoice_num = :inv");
    // Constants, not the sum read just before: 19 percent of 74 is 14.06, together 88.06.
    add("UPDATE head_inv SET subtotal = 74, tax1_amount = 14.06, tax2_amount = 0, grand_total = 88.06 "
        "WHERE invoice_num = :inv");
    // Sees the header inserted earlier in this same transaction, so last_invoice moves from the
    // end of March to the end of April. COALESCE gives 0 for a client without any header.
    add("UPDATE qvbox SET last_invoice = COALESCE((SELECT max(to_date) FROM head_inv WHERE b_qvbox_snum = " +
        sClient + "), 0) WHERE qvbox_snum = " + sClient);
    add("COMMIT");
    return s;
}

// dOurs includes the consolidation, while the pgbench script writes no account invoices. The
// separate figure shows how much of the ratio comes from that step.
struct SFigures {
    int64_t nRows = 0;
    double dOurs = 0, dPgbench = 0;
    double dConsolidation = 0;  // of dOurs: RunMonthlyConsolidation
};

bool RunSize(CServerDatabase& db, const std::string& sDir, int64_t nClients, SFigures& f)
{
    // Runs in a fixed order: fill, timed run, check of its rows, fill again, pgbench, check of its
    // headers. Any failure returns false and leaves f partly set, so the caller keeps f only on
    // true.
    f.nRows = nClients;
    if (!Fill(db, nClients))
        return false;
    // Carried charges are numbered above the bench's.
    GetQvDirector().RaiseSysID(billing::kSequenceCharge, nClients * kChargesPerClient + 100);
    ApiDatabase* pDatabase = g_DBManager.GetConnection(0, false);
    if (pDatabase == nullptr)
        return false;
    // Has to be set before the generators run, as they take the date from RunNow: on 1 May the
    // month to invoice is April.
    g_tNow = Times().tNow;
    CApiError error;
    // Started after the fill and the connection, so neither is counted; creating the generators
    // is.
    const Clock::time_point t = Clock::now();
    billing::CInvoiceGenerator invoices(*pDatabase);
    invoices.SetClock(&RunNow);
    if (!invoices.CreateMonthlyInvoices("bench", error, 0, 0)) {
        std::fprintf(stderr, "run: %s\n", error.m_sText.c_str());
        return false;
    }
    const Clock::time_point tAccounts = Clock::now();
    billing::CInvoiceGenerator accounts(*pDatabase);
    accounts.SetClock(&RunNow);
    if (!accounts.RunMonthlyConsolidation(error)) {
        std::fprintf(stderr, "consolidation: %s\n", error.m_sText.c_str());
        return false;
    }
    // Both times are taken before the checking query, which therefore stays out of the figures.
    f.dOurs = SecondsSince(t);
    f.dConsolidation = SecondsSince(tAccounts);
    // Client invoices carry a client number and account invoices have none, which tells the two
    // kinds apart in head_inv. Carried charges are found by their date, as no loaded charge is
    // dated 1 May.
    const std::string sMade = db.Query(
        "SELECT (SELECT count(*) FROM head_inv WHERE COALESCE(b_qvbox_snum, '') <> ''), (SELECT count(*) FROM "
        "head_inv WHERE COALESCE(b_qvbox_snum, '') = ''), (SELECT count(*) FROM charges WHERE effective_date = " +
        N(Times().tAprilEnd + 1) + ")");
    const int64_t nAccounts = (nClients + kClientsPerAccount - 1) / kClientsPerAccount;
    // One row, its columns joined by bars: "1000|100|1000" for 1,000 clients. Every account is
    // expected to have an invoice, because the first client of each has an odd number and so
    // consolidation 1, even in an account with a single client.
    if (sMade != N(nClients) + "|" + N(nAccounts) + "|" + N(nClients) + "\n") {
        std::fprintf(stderr, "the run made %s", sMade.c_str());
        return false;
    }

    // Both sides start from equally filled tables. The sequences are made anew for each size; if
    // bench_box went on from an earlier size, its numbers would run past the last client and the
    // INSERT would find nobody.
    if (!Fill(db, nClients) ||
        !db.Exec("DROP SEQUENCE IF EXISTS bench_box, bench_inv, bench_charge; CREATE SEQUENCE bench_box; "
                 "CREATE SEQUENCE bench_inv; CREATE SEQUENCE bench_charge START " +
                 N(nClients * kChargesPerClient + 100)))
        return false;
    const std::string sScript = sDir + "/client.sql";
    // The stream is a temporary, destroyed at the end of this statement, so the script is flushed
    // and closed before pgbench opens it.
    std::ofstream(sScript) << ClientScript();
    std::string sOutput;
    // -n skips the vacuum of pgbench's own tables, which this database does not have. One session
    // (-c 1) keeps the clients in order and free of lock waits among themselves, and -t gives one
    // transaction per client.
    if (!RunProgram({"pgbench", "-n", "-c", "1", "-t", N(nClients), "-f", sScript, db.Name()}, "", sOutput)) {
        std::fprintf(stderr, "pgbench: %s\n", sOutput.c_str());
        return false;
    }
    const size_t nAt = sOutput.find("latency average = ");
    if (nAt == std::string::npos) {
        std::fprintf(stderr, "pgbench gave no latency: %s\n", sOutput.c_str());
        return false;
    }
    // 18 is the length of the searched text, and atof stops at the unit after the number. The
    // latency is in milliseconds: 2.5 ms over 1,000 clients gives 2.5 s. It covers the whole
    // script, the statements before BEGIN included.
    f.dPgbench = std::atof(sOutput.c_str() + nAt + 18) / 1000.0 * static_cast<double>(nClients);
    // Fill emptied head_inv, so these are pgbench's headers alone. A header INSERT whose joins
    // found nothing raises no error and shows up only here.
    if (db.Query("SELECT count(*) FROM head_inv") != N(nClients) + "\n") {
        std::fprintf(stderr, "pgbench wrote %s headers\n", db.Query("SELECT count(*) FROM head_inv").c_str());
        return false;
    }
    std::printf("%lld clients: run %.3f s (consolidation %.3f s), pgbench %.3f s\n",
                static_cast<long long>(nClients), f.dOurs, f.dConsolidation, f.dPgbench);
    // Shows the progress at once even when standard output is a pipe or a file, as the next size
    // can take long.
    std::fflush(stdout);
    return true;
}

}  // namespace benchinvoicerun

int main(int argc, char** argv)
{
    using namespace benchinvoicerun;
    std::vector<int64_t> sizes = {1000, 10000};
    for (int n = 1; n < argc; ++n) {
        if (TakeSizeOption(argc, argv, n, "--clients", sizes))
            continue;
        std::fprintf(stderr, "usage: bench_invoicerun [--quick] [--clients N]\n");
        return 2;
    }
    if (!InstallBenchResources())
        return 1;
    // Comes before the first call of Times() and lasts to the end of main, so that the loaded
    // rows, the script and the run's clock agree on where April begins and ends.
    CScopedTimeZone zone("Europe/Berlin");
    std::vector<SFigures> figures;
    const int nResult = benchserverdb::RunSizes(
        "qvbench_invoicerun", sizes, [&](CServerDatabase& db, const std::string& sDir, int64_t nClients) {
            // The run's invoice holds its connection while the SLA history
            // and the event log take others, as in the server's pool.
            static bool s_bPooled = false;
            // The callback runs once per size, but the extra connections are wanted once. The flag
            // is set only after they were added, so a failed attempt is not taken for done.
            if (!s_bPooled) {
                CServerConnection more;
                if (!more.AddPooled(db, 2)) {
                    std::fprintf(stderr, "no more connections: %s\n", more.Error().c_str());
                    return false;
                }
                s_bPooled = true;
            }
            SFigures f;
            if (!RunSize(db, sDir, nClients, f))
                return false;
            figures.push_back(f);
            return true;
        });
    // Sizes finished before a failure are still printed, and nResult then carries the outcome.
    // With none finished there is no first figure to measure growth against.
    if (figures.empty())
        return 1;
    std::printf("monthly invoice run (ratio = ours / pgbench's latency of the run's per-client statements; growth = "
                "time per client / that at the first size):\n");
    std::printf("%9s %10s %10s %10s %7s %7s %7s\n", "clients", "run s", "of it cons.", "pgbench s", "ratio",
                "growth", "pgbench growth");
    // Growth compares with the first size, whose own row shows 1.00. If 1,000 clients take 10 s
    // and 10,000 take 120 s, that is 10 ms against 12 ms a client, or 1.20. pgbench's own growth
    // stands beside it, to tell a slower server from a slower run.
    for (const SFigures& f : figures)
        std::printf("%9lld %10.3f %10.3f %10.3f %7.2f %7.2f %7.2f\n", static_cast<long long>(f.nRows), f.dOurs,
                    f.dConsolidation, f.dPgbench, f.dOurs / f.dPgbench,
                    PerItemGrowth(static_cast<double>(figures[0].nRows), figures[0].dOurs,
                                  static_cast<double>(f.nRows), f.dOurs),
                    PerItemGrowth(static_cast<double>(figures[0].nRows), figures[0].dPgbench,
                                  static_cast<double>(f.nRows), f.dPgbench));
    for (const SFigures& f : figures)
        PrintRatioLine("monthly run, " + std::to_string(f.nRows) + " clients (5 charges, 2 add-ons each)",
                       "pgbench, the run's per-client statements", f.dOurs / f.dPgbench,
                       PerItemGrowth(static_cast<double>(figures[0].nRows), figures[0].dOurs,
                                     static_cast<double>(f.nRows), f.dOurs));
    return nResult;
}
