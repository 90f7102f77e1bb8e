// The invoice engine's object, the header and line writers, the period step
// and the client look-ups the steps share.
#include "qvsystem/billing/invoicegenerator.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <memory>

#include "api/eventlog.h"
#include "ombrixapi/apidatabase.h"
#include "platform/platform.h"
#include "ombrixapi/apierror.h"
#include "ombrixapi/sysdbaccess.h"
#include "qvlocale/keyerror.h"
#include "qvlocale/localizedstring.h"
#include "qvsystem/billing/invoicedb.h"
#include "qvsystem/shared/textformat.h"
#include "util/datetime.h"

namespace billing {

namespace generatordetail {

// Message errors of the engine.
constexpr int32_t kMessageErrorType = 0x301;

// Session types whose time counts as connection time.
constexpr int kCountedSessions[] = {1, 2, 3, 4, 5, 6, 10, 34, 36, 39, 40};

// The header: provider, customer, sales, both locations and their
// countries, the billing terms, the business parameters in force before the
// period end and the scale, cut to the header's lengths.  A client is
// invoiced without a customer row, sales rep or group, location or business
// parameters (empty texts, zeros); no row without the client, the provider,
// the billing location or its terms, or when a location names a country
// that countries lacks.
constexpr const char* kHeaderInsertSQL =
    "INSERT INTO head_inv (invoice_num, from_date, to_date, creation_date, due_date, "
    "p_company_name, p_addr1, p_city, p_prov_state, p_postal_zip, p_phone, p_fax, "
    "b_qvbox_snum, b_account_num, c_account_id, c_company_name, consolidation, "
    "s_group_id, s_group_name, s_rep_id, s_name, "
    "l_addr1, l_addr2, l_city, l_prov_state, l_postal_zip, l_country, l_phone, l_fax, "
    "bl_addr1, bl_addr2, bl_city, bl_prov_state, bl_postal_zip, bl_country, bl_phone, bl_fax, "
    "bl_po_num, bl_billing_plan, bl_bank_name, bl_bank_account, bl_exp_date, bl_bank_addr, "
    "bp_tax1, bp_tax2, bl_tax1_exemp, bl_tax2_exemp, bl_contact, crt_online, crt_time, crt_archive, "
    "sc_scale_id, error_dscrpt, sc_name, sc_todate, sc_inv_method, sc_cal_method, "
    "sp_email_addr, l_email_addr, l_name, currency, currency_pos, evaluation) "
    "SELECT :Invoice, :From, :To, :Created, :Due, "
    "left(v.company_name, 152), left(v.addr1, 185) || left(v.addr2, 92), left(v.city, 92), "
    "left(v.prov_state, 2), left(v.postal_zip, 10), left(v.phone, 20), left(v.fax, 20), "
    "q.qvbox_snum, left(q.account_num, 20), COALESCE(c.account_id, 0), left(COALESCE(c.company_name, ''), 152), "
    "COALESCE(q.consolidation, 0), "
    "COALESCE(g.group_id, 0), left(COALESCE(g.company_name, ''), 92), COALESCE(r.rep_id, 0), "
    "left(COALESCE(r.name, ''), 92), "
    "left(COALESCE(l.addr1, ''), 92), left(COALESCE(l.addr2, ''), 92), left(COALESCE(l.city, ''), 92), "
    "left(COALESCE(l.prov_state, ''), 2), left(COALESCE(l.postal_zip, ''), 10), "
    "left(COALESCE(lc.country_name, ''), 20), left(COALESCE(l.phone, ''), 20), left(COALESCE(l.fax, ''), 20), "
    "left(bl.addr1, 92), left(bl.addr2, 92), left(bl.city, 92), left(bl.prov_state, 2), "
    "left(bl.postal_zip, 10), left(blc.country_name, 20), left(bl.phone, 20), left(bl.fax, 20), "
    "left(lb.po_num, 20), lb.billing_plan, left(lb.bank_name, 152), left(lb.bank_account, 20), lb.exp_date, "
    "left(lb.bank_addr, 152), COALESCE(bp.tax1 * lb.tax1, 0), COALESCE(bp.tax2 * lb.tax2, 0), "
    "left(lb.tax1_exemp, 92), "
    "left(lb.tax2_exemp, 92), "
    "left(CASE WHEN COALESCE(q.consolidation, 0) = 1 THEN q.contact ELSE lb.contact END, 92), "
    "CAST(:Size AS double precision), :ConnTime, 0, :Scale, NULL, "
    "left(COALESCE(s.name, ''), 99), COALESCE(s.to_date, 0), COALESCE(s.invoice_method, 0), "
    "COALESCE(s.calculate_method, 0), left(v.email_addr, 50), "
    "left(COALESCE(CASE WHEN COALESCE(q.consolidation, 0) = 1 THEN l.email_addr ELSE bl.email_addr END, ''), 50), "
    "left(COALESCE(l.name, ''), 152), left(v.currency, 30), v.currency_pos, q.type "
    "FROM qvbox q "
    "LEFT JOIN customer c ON c.account_num = q.account_num "
    "LEFT JOIN sale_reps r ON r.rep_id = c.rep_id "
    "LEFT JOIN sale_groups g ON g.group_id = r.group_id "
    "LEFT JOIN location l ON l.id = q.location_id "
    "JOIN location bl ON bl.id = q.billing_location_id "
    "LEFT JOIN countries lc ON lc.country_code = l.country "
    "JOIN countries blc ON blc.country_code = bl.country "
    "JOIN location_billing lb ON lb.id = bl.location_billing_id "
    "CROSS JOIN (SELECT * FROM var_data LIMIT 1) v "
    "LEFT JOIN LATERAL (SELECT tax1, tax2 FROM business_parms WHERE effective_date < :To "
    "ORDER BY effective_date DESC, parm_id DESC LIMIT 1) bp ON true "
    "LEFT JOIN billing_scale s ON s.scale_id = :Scale "
    "WHERE q.qvbox_snum = :Client AND (l.id IS NULL OR lc.country_code IS NOT NULL) LIMIT 1 "
    "RETURNING invoice_num";

// Whole days between two times as the local clock reads them: the
// seconds between the local readings, truncated to days, so that a day
// with a clock change still counts as a day (1 March to 1 April is 31 days
// in a zone that springs forward in March).
int LocalDaysBetween(int64_t t1, int64_t t2)
{
    // Shifts a time by its own offset from UTC, so the difference is one of wall-clock readings.
    // With the clock put forward in March, 1 March to 1 April lasts 2,674,800 seconds, which alone
    // would divide to 30 days; the hour gained by the offset makes it 2,678,400, exactly 31 days.
    const auto local = [](int64_t t) {
        struct tm tmLocal {};
        PlatformLocalTime(static_cast<long>(t), &tmLocal);
        return t + tmLocal.tm_gmtoff;
    };
    const int64_t nSeconds = local(t2) - local(t1);
    // The order of the two times does not matter, and a started day is dropped: 16 days and 23
    // hours count as 16.
    return static_cast<int>((nSeconds < 0 ? -nSeconds : nSeconds) / 86400);
}

}  // namespace generatordetail

using namespace generatordetail;

CInvoiceGenerator::CInvoiceGenerator(ApiDatabase& database) : m_Database(database) {}

CInvoiceGenerator::~CInvoiceGenerator() { ClearClients(); }

void CInvoiceGenerator::SetClock(InvoiceClock pfnNow) { m_pfnNow = pfnNow; }

// A clock that was set governs the creation date, the end of a final period and the fallback start
// of a first invoice alike.
int64_t CInvoiceGenerator::Now() const { return m_pfnNow != nullptr ? m_pfnNow() : GetCurrentTimeNormalized(); }

// The name is cut to 12 bytes before the test for duplicates, so two clients alike in those bytes
// count as one and the first added stays.
void CInvoiceGenerator::AddClient(InvoiceClient client)
{
    if (client.sClient.size() > 12)
        client.sClient.resize(12);
    if (!HasClient(client.sClient))
        m_Clients.push_back(std::move(client));
}

bool CInvoiceGenerator::HasClient(const std::string& sClient) const
{
    return std::any_of(m_Clients.begin(), m_Clients.end(),
                       [&](const InvoiceClient& client) { return client.sClient == sClient; });
}

void CInvoiceGenerator::ClearClients() { m_Clients.clear(); }

// Writes the header with one INSERT from a SELECT, whose RETURNING clause gives a row back when
// the joins found what they need; no row means no header. It must run before PrepareInvoicePeriod,
// which updates this row for a final invoice.
bool CInvoiceGenerator::CreateInvoiceHeader(const std::string& sClient, int64_t nFrom, int64_t nTo, int nScaleId,
                                            int64_t nInvoice, double dBilledSize, CApiError& error)
{
    const int32_t nConnTime = GetConnTime(sClient, nFrom, nTo);
    ApiPreparedStatement insert;
    insert.m_sSQL = kHeaderInsertSQL;
    insert.SetLong(":Invoice", nInvoice);
    insert.SetLong(":From", nFrom);
    insert.SetLong(":To", nTo);
    insert.SetLong(":Created", Now());
    insert.SetLong(":Due", AddCalendarDays(nTo, 30));
    invoicedb::SetExactDouble(insert, ":Size", dBilledSize);
    insert.SetLong(":ConnTime", nConnTime);
    insert.SetLong(":Scale", nScaleId);
    insert.SetString(":Client", sClient);
    // A first try without a row may be down to a location with an unlisted country; that is
    // repaired once and the same bound statement runs again. A failed query returns at once with
    // its own error, and a second empty try ends in the key error below.
    for (int nAttempt = 0; nAttempt < 2; ++nAttempt) {
        int64_t nWritten = 0;
        bool bFound = false;
        if (!invoicedb::SelectLong(m_Database, insert, nWritten, bFound, error))
            return false;
        if (bFound)
            return true;
        if (nAttempt == 0)
            FixUnknownLocationCountries();
    }
    SetKeyError(error, kMessageErrorType, "QVERR_INV_FAILED_GET_ELEMENTS");
    return false;
}

// Adds up the seconds in which at least one counted session was open. A session belongs to the
// period by its start: one begun before nFrom is left out, one that runs past nTo counts to its
// end. A failed query is logged and gives 0, with no error for the caller.
int32_t CInvoiceGenerator::GetConnTime(const std::string& sClient, int64_t nFrom, int64_t nTo)
{
    ApiPreparedStatement query;
    query.m_sSQL =
        "SELECT session_type, start_session_time, COALESCE(end_session_time, 0) FROM connection_log "
        "WHERE qvbox_snum = :Client AND start_session_time BETWEEN :From AND :To ORDER BY start_session_time";
    query.SetString(":Client", sClient);
    query.SetLong(":From", nFrom);
    query.SetLong(":To", nTo);
    CApiError error;
    std::unique_ptr<ApiResultSet> rows = invoicedb::Select(m_Database, query, error);
    if (!rows) {
        LogApiError(error, sClient.c_str(), 0, "GetConnTime");
        return 0;
    }
    // nCovered is the time up to which the sum is complete, which works only because the rows come
    // in order of start. Sessions 100-200 and 150-250 add 100 and then 50 (250 - 200), 150 in all.
    // A session without an end reads as 0 and adds nothing.
    int64_t nCovered = 0;
    int32_t nSum = 0;
    while (rows->Next() == 0) {
        const int64_t nType = sysdb::ColumnLong(*rows, 0);
        if (std::find(std::begin(kCountedSessions), std::end(kCountedSessions), nType) == std::end(kCountedSessions))
            continue;
        nCovered = std::max(nCovered, sysdb::ColumnLong(*rows, 1));
        const int64_t nEnd = sysdb::ColumnLong(*rows, 2);
        if (nEnd > nCovered) {
            nSum += static_cast<int32_t>(nEnd - nCovered);
            nCovered = nEnd;
        }
    }
    return nSum;
}

// Works on the whole location table, not just the client's rows. The second header attempt gains
// from it only if countries has an entry for the code set here. The result is not looked at: that
// attempt shows whether it helped.
void CInvoiceGenerator::FixUnknownLocationCountries()
{
    ApiPreparedStatement update;
    update.m_sSQL = "UPDATE location SET country = '?\?\?', prov_state = '?\?' "
                    "WHERE country NOT IN (SELECT country_code FROM countries)";
    CApiError ignored;
    invoicedb::Execute(m_Database, update, ignored);
}

// A quantity of 0 or more is multiplied by the price. A negative one marks an adjustment or a
// plain amount: the amount is then the price with its sign turned, whatever the size of the
// quantity, so price 50 gives -50 and price -20 gives 20.
bool CInvoiceGenerator::AddInvoiceLine(int64_t nInvoice, int nServiceId, int nServiceType,
                                       const std::string& sServiceName, const std::string& sPriceUnit,
                                       double dQuantity, double dPrice, CApiError& error)
{
    double dAmount = 0;
    double dStoredQuantity = dQuantity;
    if (dQuantity >= 0) {
        // The price counts to thousandths and the quantity to hundredths, multiplied as whole
        // numbers. Price 0.1234 times 10.5 gives 123 x 1050 = 129150, divided by 100000 is 1.2915,
        // stored as 1.29. The price column keeps 0.1234 as it was.
        const double a = RoundToDecimals(0, 1000 * dPrice);
        const double b = RoundToDecimals(0, 100 * dQuantity);
        dAmount = RoundToDecimals(2, a * b / 100000);
        dStoredQuantity = RoundToDecimals(2, dQuantity);
    } else {
        dAmount = RoundToDecimals(2, -dPrice);
    }
    ApiPreparedStatement insert;
    insert.m_sSQL = "INSERT INTO addch_inv (invoice_num, service_id, service_type, service_name, qty, price, "
                    "price_unit, amount) VALUES (:Invoice, :Service, :Type, :Name, "
                    "CAST(:Qty AS double precision), CAST(:Price AS double precision), :Unit, "
                    "CAST(:Amount AS double precision))";
    insert.SetLong(":Invoice", nInvoice);
    insert.SetLong(":Service", nServiceId);
    insert.SetLong(":Type", nServiceType);
    insert.SetString(":Name", sServiceName);
    invoicedb::SetExactDouble(insert, ":Qty", dStoredQuantity);
    invoicedb::SetExactDouble(insert, ":Price", dPrice);
    insert.SetString(":Unit", sPriceUnit);
    invoicedb::SetExactDouble(insert, ":Amount", dAmount);
    if (invoicedb::Execute(m_Database, insert, error))
        return true;
    // A line that fails takes the whole invoice with it. DeleteInvoice keeps its own error, so the
    // caller still gets the one from the insert.
    DeleteInvoice(nInvoice);
    return false;
}

// Lines go before the header, so a failure between the two leaves a header without lines and not
// lines without a header. The caller learns only that it failed, not why.
bool CInvoiceGenerator::DeleteInvoice(int64_t nInvoice)
{
    CApiError ignored;
    ApiPreparedStatement lines;
    lines.m_sSQL = "DELETE FROM addch_inv WHERE invoice_num = :Invoice";
    lines.SetLong(":Invoice", nInvoice);
    if (!invoicedb::Execute(m_Database, lines, ignored))
        return false;
    ApiPreparedStatement header;
    header.m_sSQL = "DELETE FROM head_inv WHERE invoice_num = :Invoice";
    header.SetLong(":Invoice", nInvoice);
    return invoicedb::Execute(m_Database, header, ignored);
}

// Decides how much of a month the invoice covers. From 16 to 34 days count as a full month, with
// factor 1 and an empty sPercent; outside that the factor is the days divided by the length of the
// month that starts at nFrom. Ten days from 1 April give 10 / 30 = 0.333, forty days 1.333.
bool CInvoiceGenerator::PrepareInvoicePeriod(int64_t nInvoice, int64_t nFrom, int64_t nTo, bool bFinal,
                                             double& dFactor, std::string& sPercent, CApiError& error)
{
    dFactor = 1.0;
    sPercent.clear();
    int64_t nEnd = nTo;
    // The update needs the header row to be there already. A final invoice is measured up to now
    // and not to nTo, so its factor depends on the day it is made.
    if (bFinal) {
        ApiPreparedStatement update;
        update.m_sSQL = "UPDATE head_inv SET error_dscrpt = :Text, is_final = 1 WHERE invoice_num = :Invoice";
        update.SetString(":Text", CTranslatedLocalizedString("QVERR_FINAL_INVOICE").m_sText);
        update.SetLong(":Invoice", nInvoice);
        if (!invoicedb::Execute(m_Database, update, error))
            return false;
        nEnd = Now();
    }
    const int nDays = LocalDaysBetween(nFrom, nEnd);
    if (nDays >= 16 && nDays <= 34)
        return true;
    const int nMonthDays = LocalDaysBetween(nFrom, AddMonths(nFrom, 1));
    dFactor = nMonthDays > 0 ? static_cast<double>(nDays) / nMonthDays : 1.0;
    if (dFactor != 1.0) {
        char text[64];
        // The text shows how far the factor is from 1, cut and not rounded to 5 characters: 10 /
        // 30 prints 66.666667 and gives 66.66, and 15 / 30 gives 50.00.
        std::snprintf(text, sizeof text, "%lf", std::fabs(1.0 - dFactor) * 100);
        sPercent.assign(text, std::min<size_t>(5, std::char_traits<char>::length(text)));
    }
    return true;
}

// Returns -1 for a failed query and for an unknown scale; the error is set only for the first.
// nCalcMethod is written only when the scale was found.
int CInvoiceGenerator::GetInvoiceMethod(int nScaleId, int& nCalcMethod, CApiError& error)
{
    ApiPreparedStatement query;
    query.m_sSQL = "SELECT invoice_method, calculate_method FROM billing_scale WHERE scale_id = :Scale";
    query.SetLong(":Scale", nScaleId);
    std::unique_ptr<ApiResultSet> rows = invoicedb::Select(m_Database, query, error);
    if (!rows)
        return -1;
    if (rows->Next() != 0)
        return -1;
    nCalcMethod = static_cast<int>(sysdb::ColumnLong(*rows, 1));
    return static_cast<int>(sysdb::ColumnLong(*rows, 0));
}

// 0 means the client has no scale, -1 that the client is unknown or the query failed.
int CInvoiceGenerator::GetClientBillingScale(const std::string& sClient)
{
    ApiPreparedStatement query;
    query.m_sSQL = "SELECT COALESCE(billing_scale, 0) FROM qvbox WHERE qvbox_snum = :Client";
    query.SetString(":Client", sClient);
    CApiError ignored;
    int64_t nScale = -1;
    bool bFound = false;
    if (!invoicedb::SelectLong(m_Database, query, nScale, bFound, ignored) || !bFound)
        return -1;
    return static_cast<int>(nScale);
}

// Moves the client to the second scale once its due date has passed. The date must lie before nTo:
// with nTo 1000, a due date of 999 switches and 1000 waits. Nothing due, or a client that is not
// found, also returns true.
bool CInvoiceGenerator::RotateBillingScale(const std::string& sClient, int64_t nTo)
{
    ApiPreparedStatement query;
    query.m_sSQL = "SELECT COALESCE(billing_scale_due, 0) FROM qvbox WHERE qvbox_snum = :Client";
    query.SetString(":Client", sClient);
    CApiError error;
    int64_t nDue = 0;
    bool bFound = false;
    if (!invoicedb::SelectLong(m_Database, query, nDue, bFound, error))
        return false;
    if (nDue <= 0 || nDue >= nTo)
        return true;
    // SQL reads the right-hand sides from the row as it was, so billing_scale gets the old second
    // scale even though the same statement clears it.
    ApiPreparedStatement update;
    // The columns are NOT NULL here: "none" is 0.
    update.m_sSQL = "UPDATE qvbox SET billing_scale = second_billing_scale, billing_scale_due = 0, "
                    "second_billing_scale = 0 WHERE qvbox_snum = :Client";
    update.SetString(":Client", sClient);
    return invoicedb::Execute(m_Database, update, error);
}

// Takes the date from the stored headers, not from the caller, so after an invoice is deleted it
// falls back to the one before, or to 0 with none left. GetFirstInvoiceStart builds on this
// column.
bool CInvoiceGenerator::UpdateLastInvoiceDate(const std::string& sClient, CApiError& error)
{
    ApiPreparedStatement update;
    update.m_sSQL = "UPDATE qvbox SET last_invoice = COALESCE((SELECT max(to_date) FROM head_inv "
                    "WHERE b_qvbox_snum = :Client), 0) WHERE qvbox_snum = :Client";
    update.SetString(":Client", sClient);
    return invoicedb::Execute(m_Database, update, error);
}

int64_t CInvoiceGenerator::GetLastInvoiceNumber(const std::string& sClient)
{
    ApiPreparedStatement query;
    query.m_sSQL = "SELECT COALESCE(max(invoice_num), 0) FROM head_inv WHERE b_qvbox_snum = :Client";
    query.SetString(":Client", sClient);
    CApiError ignored;
    int64_t nInvoice = 0;
    bool bFound = false;
    if (!invoicedb::SelectLong(m_Database, query, nInvoice, bFound, ignored))
        return -1;
    return nInvoice;
}

// The later of last invoice and activation wins: 500 and 800 give 800. A client with neither gives
// 0; only a client that is not found gets the month end reckoned from Now(). -1 stands for a
// failed query.
int64_t CInvoiceGenerator::GetFirstInvoiceStart(const std::string& sClient, CApiError& error)
{
    ApiPreparedStatement query;
    query.m_sSQL = "SELECT GREATEST(COALESCE(last_invoice, 0), COALESCE(activation_date, 0)) FROM qvbox "
                   "WHERE qvbox_snum = :Client";
    query.SetString(":Client", sClient);
    int64_t nStart = 0;
    bool bFound = false;
    if (!invoicedb::SelectLong(m_Database, query, nStart, bFound, error))
        return -1;
    return bFound ? nStart : GetEndOfMonthMonthsAgo(2, true, Now());
}

// Gives 0 for an unknown client or a failed query, which cannot be told from a stored type 0.
int CInvoiceGenerator::GetClientType(const std::string& sClient)
{
    ApiPreparedStatement query;
    query.m_sSQL = "SELECT type FROM qvbox WHERE qvbox_snum = :Client";
    query.SetString(":Client", sClient);
    CApiError ignored;
    int64_t nType = 0;
    bool bFound = false;
    invoicedb::SelectLong(m_Database, query, nType, bFound, ignored);
    return static_cast<int>(nType);
}

// While a CHeldInvoiceEvents holds events, the event only joins the list, in order; otherwise it
// goes to the event log at once.
void CInvoiceGenerator::LogInvoiceEvent(int32_t nEvent, const std::string& sText)
{
    if (m_bHoldEvents) {
        m_HeldEvents.emplace_back(nEvent, sText);
        return;
    }
    AddEventLog(0, 1, nEvent, sText.c_str(), "", 0, "");
}

// Holds the generator's events until Write or the end of this object, which drops what was not
// written, so work that is given up leaves no such entries. Use one at a time per generator: a
// second would clear the first one's events and end the holding when it goes.
CHeldInvoiceEvents::CHeldInvoiceEvents(CInvoiceGenerator& generator) : m_Generator(generator)
{
    m_Generator.m_HeldEvents.clear();
    m_Generator.m_bHoldEvents = true;
}

CHeldInvoiceEvents::~CHeldInvoiceEvents()
{
    m_Generator.m_bHoldEvents = false;
    m_Generator.m_HeldEvents.clear();
}

// Holding ends first, or LogInvoiceEvent would put each event back into the list. Events that come
// after this go straight to the log.
void CHeldInvoiceEvents::Write()
{
    m_Generator.m_bHoldEvents = false;
    std::vector<std::pair<int32_t, std::string>> events;
    events.swap(m_Generator.m_HeldEvents);
    for (const auto& event : events)
        m_Generator.LogInvoiceEvent(event.first, event.second);
}

// The list is emptied before the query, so a failure leaves no lines of an earlier call. An
// invoice without lines gives true and an empty list.
bool ReadInvoiceLines(ApiDatabase& database, int64_t nInvoice, std::vector<InvoiceLine>& lines, CApiError& error)
{
    lines.clear();
    ApiPreparedStatement query;
    query.m_sSQL = "SELECT invoice_num, service_id, service_type, service_name, qty, price, price_unit, amount "
                   "FROM addch_inv WHERE invoice_num = :Invoice ORDER BY aid";
    query.SetLong(":Invoice", nInvoice);
    std::unique_ptr<ApiResultSet> rows = invoicedb::Select(database, query, error);
    if (!rows)
        return false;
    while (rows->Next() == 0) {
        InvoiceLine line;
        line.nInvoice = sysdb::ColumnLong(*rows, 0);
        line.nServiceId = static_cast<int>(sysdb::ColumnLong(*rows, 1));
        line.nServiceType = static_cast<int>(sysdb::ColumnLong(*rows, 2));
        line.sServiceName = sysdb::ColumnText(*rows, 3);
        line.dQuantity = sysdb::ColumnDouble(*rows, 4);
        line.dPrice = sysdb::ColumnDouble(*rows, 5);
        line.sPriceUnit = sysdb::ColumnText(*rows, 6);
        line.dAmount = sysdb::ColumnDouble(*rows, 7);
        lines.push_back(std::move(line));
    }
    return true;
}

}  // namespace billing
