// The monthly invoice run: the due clients, one invoice each, and the
// month's usage row.
#include <memory>
#include <string>

#include "api/eventlog.h"
#include "ombrixapi/apidatabase.h"
#include "ombrixapi/apierror.h"
#include "ombrixapi/sysdbaccess.h"
#include "qvlocale/localizedstring.h"
#include "qvsystem/billing/invoicegenerator.h"
#include "qvsystem/billing/slaminutes.h"
#include "qvsystem/director/director.h"
#include "util/datetime.h"

namespace billing {

namespace invoicerun {

// The candidates of one query: client number, bill-on day (column 1 unless
// nBillOnColumn is negative), consolidation (the last column).
bool CollectClients(CInvoiceGenerator& generator, ApiPreparedStatement& query, int nBillOnColumn, int nConsolidation,
                    int64_t tNow, int64_t tEndOfPreviousMonth, bool bBillOnDay, CApiError& error)
{
    // Rows are added to the generator's own list through AddClient, so successive calls build up
    // one list for the run. A failed query adds nothing and ends the run in CreateMonthlyInvoices.
    ApiDatabase& database = generator.Database();
    std::unique_ptr<ApiResultSet> rows(query.ExecuteQuery(&database));
    if (!rows) {
        sysdb::SetDatabaseError(error, database);
        return false;
    }
    while (rows->Next() == 0) {
        InvoiceClient client;
        client.sClient = sysdb::ColumnText(*rows, 0);
        // The month-end query selects no bill_on column and passes -1; nBillOn then keeps its
        // initial value.
        if (nBillOnColumn >= 0)
            client.nBillOn = static_cast<int>(sysdb::ColumnLong(*rows, nBillOnColumn));
        client.nConsolidation = static_cast<int>(sysdb::ColumnLong(*rows, nConsolidation));
        // In a run on 20 May, a client with bill-on day 15 gets 15 May, and one with day 0 gets
        // the end of April. With bBillOnDay false the end of the previous month is used whatever
        // the day.
        client.nBillDate = bBillOnDay && client.nBillOn != 0 ? SetDayOfMonth(tNow, client.nBillOn) : tEndOfPreviousMonth;
        generator.AddClient(client);
    }
    return true;
}

// AND binds before OR here: a client is due when its bill-on day has passed, or when its last
// invoice is older than the start of last month. On 20 May, day 15 with a last invoice of 15 April
// is due; day 20 is not until the 21st, as the comparison is strict. Clients activated this month
// are left out.
constexpr const char* kBillDaySQL =
    "SELECT qvbox_snum, bl.bill_on, consolidation FROM qvbox, location l, location_billing bl "
    "WHERE billing_location_id = l.ID AND l.location_billing_id = bl.ID AND status <> 3 AND bill_on > 0 "
    "AND last_invoice < :LastDayPrevMonth AND (bill_on < :Today AND (last_invoice < :FirstDayOfThisMonth OR "
    "last_invoice > :LastDayOfThisMonth) OR (last_invoice < :FirstDayOfLastMonth)) AND (activation_date < "
    ":FirstDayOfThisMonth OR activation_date > :LastDayOfThisMonth)";
// For clients billed by whole months (bill_on 0). They are due when their last invoice lies
// outside the period given by the two bounds, so one already invoiced in it is not picked again.
// The column order differs from the other two queries: consolidation is column 1.
constexpr const char* kMonthEndSQL =
    "SELECT qvbox_snum, consolidation FROM  qvbox d, location l, location_billing bl WHERE billing_location_id = "
    "l.ID AND l.location_billing_id = bl.ID AND status <> 3 AND bill_on = 0 AND (last_invoice < "
    ":firstOneDayBe4OfMonth OR last_invoice > :lastOneDayBe4OfMonth) AND (activation_date < :FirstDayOfThisMonth "
    "OR activation_date > :LastDayOfThisMonth) ";
// There is no condition on bill_on, so this also finds whole-month clients when the run did not
// take place on the first.
constexpr const char* kCatchUpSQL =
    "SELECT qvbox_snum, bill_on, consolidation FROM qvbox d, location l, location_billing bl WHERE "
    "billing_location_id = l.ID AND l.location_billing_id = bl.ID AND status <> 3 AND last_invoice < "
    ":FirstDayOfThisMonth AND activation_date < :FirstDayOfThisMonth";

// Creates or refreshes the usage row of the month before the run (the row's
// from_date is that month's last second, so a run on the first of a month
// and a run in the middle of it keep one row) and empties the monitor's SLA
// history, in one transaction.
bool WriteUsage(ApiDatabase& database, int64_t tNow, const std::string& sComputer, double dCapacity, double dUsed,
                int nMissing, int64_t tEndOfPreviousMonth, CApiError& error)
{
    sysdb::CTransaction transaction(database);
    if (!transaction.Begin(error))
        return false;
    // Both functions change their argument in place, so each limit starts from its own copy of the
    // previous month's end.
    int64_t tMonthStart = tEndOfPreviousMonth, tMonthEnd = tEndOfPreviousMonth;
    GetStartOfMonth(tMonthStart);
    GetEndOfMonth(tMonthEnd);
    ApiPreparedStatement count;
    count.m_sSQL = "SELECT count(*) FROM qv_credit WHERE from_date >= :Start AND from_date <= :End";
    count.SetLong(":Start", tMonthStart);
    count.SetLong(":End", tMonthEnd);
    std::unique_ptr<ApiResultSet> counted(count.ExecuteQuery(&database));
    if (!counted) {
        sysdb::SetDatabaseError(error, database);
        return false;
    }
    // This count decides between insert and update. The inserted from_date lies inside the counted
    // range, so a second run in the same month finds the row and updates it.
    const int64_t nRows = counted->Next() == 0 ? sysdb::ColumnLong(*counted, 0) : 0;
    ApiPreparedStatement write;
    if (nRows == 0) {
        ApiPreparedStatement currency;
        currency.m_sSQL = "SELECT currency, currency_pos FROM var_data";
        std::unique_ptr<ApiResultSet> rows(currency.ExecuteQuery(&database));
        if (!rows) {
            sysdb::SetDatabaseError(error, database);
            return false;
        }
        std::string sCurrency;
        int64_t nPosition = 0;
        // If var_data has several rows the last one counts; with none, the currency is empty and
        // the position 0.
        while (rows->Next() == 0) {
            sCurrency = sysdb::ColumnText(*rows, 0);
            nPosition = sysdb::ColumnLong(*rows, 1);
        }
        // The limit counts bytes, not characters.
        if (sCurrency.size() > 30)
            sCurrency.resize(30);
        write.m_sSQL = "INSERT INTO qv_credit (credit_id, from_date, creation_date, computer_name, capacity, used, "
                       "currency, currency_pos, missing) VALUES (:Id, :From, :Now, :Computer, :Capacity, :Used, "
                       ":Currency, :Position, :Missing)";
        write.SetLong(":Id", GetQvDirector().getNextSysID(kSequenceCredit));
        write.SetLong(":From", tEndOfPreviousMonth);
        write.SetString(":Currency", sCurrency);
        write.SetLong(":Position", nPosition);
    } else {
        // The update leaves credit_id, from_date and both currency columns as the first run wrote
        // them.
        write.m_sSQL = "UPDATE qv_credit SET creation_date = :Now, computer_name = :Computer, capacity = :Capacity, "
                       "used = :Used, missing = :Missing WHERE from_date >= :Start AND from_date <= :End";
        write.SetLong(":Start", tMonthStart);
        write.SetLong(":End", tMonthEnd);
    }
    // These parameters appear in both statements, so they are bound once after the branch. A
    // parameter used by only one statement belongs in its branch.
    write.SetLong(":Now", tNow);
    write.SetString(":Computer", sComputer);
    write.SetDouble(":Capacity", dCapacity);
    write.SetDouble(":Used", dUsed);
    write.SetLong(":Missing", nMissing);
    if (!sysdb::Execute(database, write, error))
        return false;
    // The whole table is emptied, without a condition. Sharing the transaction with the usage row
    // means the commit is reached only when both statements have succeeded.
    ApiPreparedStatement empty;
    empty.m_sSQL = "DELETE FROM sla_monitor_history";
    if (!sysdb::Execute(database, empty, error))
        return false;
    return transaction.Commit(error);
}

}  // namespace invoicerun

using namespace invoicerun;

bool CInvoiceGenerator::DeleteUnusedLocations(CApiError& error)
{
    ApiPreparedStatement remove;
    // COALESCE is essential: a single NULL in the list would make NOT IN true for no row, and
    // nothing would be deleted. A location stays when a qvbox or customer row names it, either as
    // its location or as its billing location.
    remove.m_sSQL = "DELETE FROM location WHERE id NOT IN (SELECT COALESCE(location_id, 0) FROM qvbox UNION "
                    "SELECT COALESCE(billing_location_id, 0) FROM qvbox UNION SELECT COALESCE(location_id, 0) FROM "
                    "customer UNION SELECT COALESCE(billing_location_id, 0) FROM customer)";
    return sysdb::Execute(m_Database, remove, error);
}

// Collects the due clients with up to three queries, invoices them one by one, then writes the
// month's usage row. False means that a collecting query or the usage write failed; a single
// client's failure shows only in the log and in the missing count.
bool CInvoiceGenerator::CreateMonthlyInvoices(const std::string& sComputer, CApiError& error, double dCapacity,
                                              double dUsed)
{
    // Locations are left alone: an operator's new location is named by
    // nobody yet.
    const int64_t tNow = Now();
    // The id sequences are loaded (on first use, through a pooled
    // connection) before any invoice's transaction holds this connection.
    GetQvDirector().getSysID(kSequenceInvoice);
    // The limits below derive from the one tNow, so they agree with each other even if the run
    // passes midnight.
    const int64_t tEndOfPreviousMonth = GetEndOfMonthMonthsAgo(1, true, tNow);
    const int nToday = GetDayOfMonthOf(&tNow);
    int64_t tFirstOfThisMonth = tNow, tLastOfThisMonth = tNow;
    GetStartOfMonth(tFirstOfThisMonth);
    GetEndOfMonth(tLastOfThisMonth);
    const int64_t tFirstOfLastMonth = GetStartOfMonthMonthsAgo(1, tNow);

    ApiPreparedStatement billDay;
    billDay.m_sSQL = kBillDaySQL;
    billDay.SetLong(":LastDayPrevMonth", tEndOfPreviousMonth);
    billDay.SetLong(":Today", nToday);
    billDay.SetLong(":FirstDayOfThisMonth", tFirstOfThisMonth);
    billDay.SetLong(":LastDayOfThisMonth", tLastOfThisMonth);
    billDay.SetLong(":FirstDayOfLastMonth", tFirstOfLastMonth);
    if (!CollectClients(*this, billDay, 1, 2, tNow, tEndOfPreviousMonth, true, error))
        return false;
    // Whole-month clients are collected here only on the first; on later days the catch-up query
    // finds those still open.
    if (nToday == 1) {
        ApiPreparedStatement monthEnd;
        monthEnd.m_sSQL = kMonthEndSQL;
        monthEnd.SetLong(":firstOneDayBe4OfMonth", GetPeriodStartForDay(1, tNow));
        monthEnd.SetLong(":lastOneDayBe4OfMonth", GetPeriodEndForDay(1, tNow));
        monthEnd.SetLong(":FirstDayOfThisMonth", tFirstOfThisMonth);
        monthEnd.SetLong(":LastDayOfThisMonth", tLastOfThisMonth);
        if (!CollectClients(*this, monthEnd, -1, 1, tNow, tEndOfPreviousMonth, false, error))
            return false;
    }
    ApiPreparedStatement catchUp;
    catchUp.m_sSQL = kCatchUpSQL;
    // One second before the month starts is the last second of the previous month. A client
    // invoiced up to exactly then is not below the limit and is not picked again. Clients already
    // found by the bill-day query can match here too, so AddClient may be called twice for one
    // client.
    catchUp.SetLong(":FirstDayOfThisMonth", tFirstOfThisMonth - 1);
    if (!CollectClients(*this, catchUp, 1, 2, tNow, tEndOfPreviousMonth, true, error))
        return false;

    // The SLA minutes are recalculated before the first invoice is made. A failure is only logged,
    // and its separate error object keeps it out of the caller's error.
    if (!m_Clients.empty()) {
        CApiError slaError;
        if (!RecalcSLAHistoryMinutes(slaError))
            LogInvoiceEvent(-1, "Failed to validate SLA History");
    }
    int nInvoices = 0, nReferences = 0;
    // The loop walks a copy, so a change to m_Clients during AddInvoice cannot invalidate it, and
    // the size used for the missing count stays fixed.
    const std::vector<InvoiceClient> clients = m_Clients;
    for (const InvoiceClient& client : clients) {
        int nCreated = 0;
        // One client's failure must not stop the others, so it is logged and the loop goes on.
        if (!AddInvoice(client.sClient, client.nBillDate, nCreated, false, error)) {
            LogApiError(error, client.sClient.c_str(), 0, "AddInvoice");
            continue;
        }
        // The conditional yields the counter itself, which is then incremented: consolidation
        // below 1 counts as an invoice, anything else as a reference. A client for whom nothing
        // was created raises neither.
        if (nCreated == 1)
            ++(client.nConsolidation < 1 ? nInvoices : nReferences);
    }
    if (nInvoices > 0) {
        CTranslatedLocalizedString text("RODOZIRIZ_CREATE_INVOICE_INF", CFormattableData(nInvoices));
        LogInvoiceEvent(static_cast<int32_t>(text.m_nNumber), text.m_sText);
    }
    if (nReferences > 0) {
        CTranslatedLocalizedString text("RODOZIRIZ_CREATE_REFERENCE_INF", CFormattableData(nReferences));
        LogInvoiceEvent(static_cast<int32_t>(text.m_nNumber), text.m_sText);
    }
    // When nothing was created, no usage row is written and the SLA history is not emptied.
    if (nInvoices == 0 && nReferences == 0)
        return true;
    // Missing are the clients that were due but got nothing, whether by failure or because none
    // was created: 10 clients with 6 invoices and 3 references leave 1.
    const int nMissing = static_cast<int>(clients.size()) - nInvoices - nReferences;
    return WriteUsage(m_Database, tNow, sComputer, dCapacity, dUsed, nMissing, tEndOfPreviousMonth, error);
}

}  // namespace billing
