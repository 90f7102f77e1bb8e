// The SLA monitor's registration and the SLA calendar.
#include "qvsystem/operator/sla/opersystemcalendar.h"

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "api/eventlog.h"
#include "ombrixapi/api_message.h"
#include "ombrixapi/apidatabase.h"
#include "ombrixapi/apierror.h"
#include "ombrixapi/records/slarecords.h"
#include "ombrixapi/records/systemadminrecords.h"
#include "ombrixapi/sysdbaccess.h"
#include "qvsystem/billing/slaminutes.h"
#include "qvsystem/database/auditmanager.h"
#include "qvsystem/operator/billing/setupquery.h"
#include "qvsystem/operator/operframe.h"
#include "serv/clnt/billingrequests.h"
#include "serv/clnt/recordtext.h"

// A named namespace: the unity build joins this file with other bodies.
namespace opersystemcalendar {

constexpr int kMonitorClear = 0;
constexpr int kMonitorRead = 1;
constexpr int kCalendarList = 0;
constexpr int kCalendarImport = 1;

// The characters before the monitor's name in var_data.mon_name.
constexpr size_t kMonitorNamePrefix = 4;

// One import at a time: each reads the latest imported start before it
// inserts, and two imports side by side would both store the same items.
std::mutex g_CalendarImports;

// The text after its first nCharacters UTF-8 characters; empty when it has
// no more than those.
std::string AfterCharacters(const std::string& sText, size_t nCharacters)
{
    size_t nAt = 0;
    for (size_t nSeen = 0; nSeen < nCharacters && nAt < sText.size(); ++nSeen) {
        ++nAt;
        // UTF-8 continuation bytes have the top bits 10 and belong to the character before them.
        // For the bytes 61 C3 A9 62 and two characters, nAt goes 1, 2, 3 and the last byte
        // remains.
        while (nAt < sText.size() && (static_cast<unsigned char>(sText[nAt]) & 0xC0) == 0x80)
            ++nAt;
    }
    // nAt never passes the size, so substr cannot throw; at the size itself it yields the empty
    // text.
    return sText.substr(nAt);
}

void ClearMonitor(Api_Server_Manager* pDispatcher, CApiError& error)
{
    ApiPreparedStatement condition;
    // AuditedUpdate is given a condition and bound values instead of a whole UPDATE. This
    // condition holds for each row, and the column list below pairs the columns with the values'
    // names.
    condition.m_sSQL = "1=1";
    condition.SetString(":MonName", "");
    condition.SetString(":MonIP", "");
    g_sAuditManager.AuditedUpdate(error, operframe::OperatorUser(pDispatcher), condition, CAuditManager::kVarData,
                                  {{"mon_name", ":MonName"}, {"mon_ip", ":MonIP"}});
}

void ReadMonitor(ApiItems<SLAConfigurationList>& items, CApiError& error)
{
    operframe::CBodyDatabase body;
    ApiDatabase* pDatabase = body.Get(error);
    if (pDatabase == nullptr)
        return;
    ApiPreparedStatement query;
    query.m_sSQL = "SELECT mon_name, mon_ip FROM var_data";
    std::unique_ptr<ApiResultSet> rows = billingsetup::Query(*pDatabase, query, error);
    // An empty table is a normal outcome and leaves the list empty. Next is reached only when
    // there is a result set.
    if (!rows || rows->Next() != 0)
        return;
    SLAConfigurationList& item = items.emplace_back();
    // Only the name carries the prefix; the address is copied whole.
    CopyRecordText(item.m_szStationName, AfterCharacters(sysdb::ColumnText(*rows, 0), kMonitorNamePrefix));
    CopyRecordText(item.m_szStationAddress, sysdb::ColumnText(*rows, 1));
}

void ListCalendar(const SystemCalendarReq& ask, ApiItems<SystemCalendarList>& items, CApiError& error)
{
    operframe::CBodyDatabase body;
    ApiDatabase* pDatabase = body.Get(error);
    if (pDatabase == nullptr)
        return;
    ApiPreparedStatement query;
    // For a period of 100 to 200, an interval 50 to 150 matches by its end and 150 to 250 by its
    // start. DISTINCT works on all seven columns, so rows that differ in any of them stay separate
    // items.
    query.m_sSQL = "SELECT DISTINCT from_date, to_date, ssp_errors, minutes, min_credit, reboot, client "
                   "FROM slahistory WHERE (((to_date >= :FromTime ) AND (to_date <= :ToTime)) OR "
                   "((from_date >= :FromTime) AND (from_date <= :ToTime))) AND minutes > 0 AND "
                   "(client = 'System' OR ssp_errors > 0) ORDER BY from_date";
    // Each name occurs twice in the statement and is bound once.
    query.SetLong(":FromTime", ask.m_nFromDate);
    query.SetLong(":ToTime", ask.m_nToDate);
    std::unique_ptr<ApiResultSet> rows = billingsetup::Query(*pDatabase, query, error);
    if (!rows)
        return;
    while (rows->Next() == 0) {
        SystemCalendarList& item = items.emplace_back();
        item.m_nFromDate = sysdb::ColumnLong(*rows, 0);
        item.m_nToDate = sysdb::ColumnLong(*rows, 1);
        // The same field carries the SSP errors in both directions: ImportIntervals stores it in
        // SSP_ERRORS.
        item.m_nErrors = static_cast<int32_t>(sysdb::ColumnLong(*rows, 2));
        item.m_nMinutes = sysdb::ColumnLong(*rows, 3);
        item.m_nMinCredit = sysdb::ColumnLong(*rows, 4);
        item.m_nReboot = static_cast<int32_t>(sysdb::ColumnLong(*rows, 5));
        CopyRecordText(item.m_szClient, sysdb::ColumnText(*rows, 6));
    }
}

void ImportIntervals(const std::string& sUser, const ApiItems<SystemCalendarList>& items, CApiError& error)
{
    // Taken before the latest start is read and held until the recalculation is done, so the next
    // import sees the rows this one has stored.
    std::lock_guard<std::mutex> serial(g_CalendarImports);
    operframe::CBodyDatabase body;
    ApiDatabase* pDatabase = body.Get(error);
    if (pDatabase == nullptr)
        return;
    ApiPreparedStatement latestQuery;
    latestQuery.m_sSQL = "SELECT max(FROM_DATE) from sla_monitor_history where client='SLA_Monitor'";
    std::unique_ptr<ApiResultSet> rows = billingsetup::Query(*pDatabase, latestQuery, error);
    if (!rows)
        return;
    // An aggregate without GROUP BY answers one row even for an empty table; should there be no
    // row, 0 stands for nothing imported yet.
    int64_t nLatest = rows->Next() == 0 ? sysdb::ColumnLong(*rows, 0) : 0;
    // Released here and not at the end of the function, so the result set is closed before the
    // inserts run on the same handle.
    rows.reset();
    // Left as it is, the marker would be compared like a time and hold back the items that start
    // at or before it.
    if (nLatest == kSystemCalendarNoSample)
        nLatest = 0;
    for (const SystemCalendarList& item : items) {
        // With a latest start of 500, items starting at 400 and 500 are skipped and 600 is stored.
        // nLatest is not raised inside the loop, so the items may come in any order, and two new
        // items with the same start are both inserted.
        if (item.m_nFromDate <= nLatest)
            continue;
        ApiPreparedStatement insert;
        insert.m_sSQL = "INSERT INTO sla_monitor_history (FROM_DATE, TO_DATE, CLIENT, QVI_ERRORS, SSP_ERRORS, "
                        "MINUTES) VALUES(:FromTime, :ToTime, 'SLA_Monitor',0,:SPError, :Minutes)";
        insert.SetLong(":FromTime", item.m_nFromDate);
        insert.SetLong(":ToTime", item.m_nToDate);
        insert.SetLong(":SPError", item.m_nErrors);
        insert.SetLong(":Minutes", ReportedOutageMinutes(item.m_nFromDate, item.m_nToDate, item.m_nMinutes));
        // A separate error for each item keeps a failed insert out of the response's error and
        // lets the loop go on.
        CApiError failed;
        if (!sysdb::Execute(*pDatabase, insert, failed))
            LogApiError(failed, sUser.c_str(), item.m_nFromDate, "SystemCalendar import");
    }
    // Runs after the inserts because it works from the imported rows, and also when each item was
    // skipped. The lock is still held.
    RecalcSLAHistoryMinutes(error);
}

}  // namespace opersystemcalendar

int OperOnSLAConfiguration(CApiServer* /*pListener*/, Api_Server_Manager* pDispatcher,
                           Abstract_Api_Structure* /*pRequest*/, Abstract_Api_Structure* pResponse, int nOperation)
{
    using namespace opersystemcalendar;
    CApiError& error = pResponse->m_Error;
    auto* pItems = MessageItems<SLAConfigurationList>(pResponse);
    // Clearing needs no item list. Reading without one falls through to the last branch and is
    // answered as an invalid operation.
    if (nOperation == kMonitorClear)
        ClearMonitor(pDispatcher, error);
    else if (nOperation == kMonitorRead && pItems != nullptr)
        ReadMonitor(*pItems, error);
    else
        operframe::SetInvalidOperation(error);
    return 0;
}

int OperOnSystemCalendar(CApiServer* /*pListener*/, Api_Server_Manager* pDispatcher, Abstract_Api_Structure* pRequest,
                         Abstract_Api_Structure* pResponse, int nOperation)
{
    using namespace opersystemcalendar;
    CApiError& error = pResponse->m_Error;
    const auto* pAsk = MessageHeader<SystemCalendarReq>(pRequest);
    // The request and the response use the same item type: an import brings the items in, a
    // listing sends them out.
    const auto* pImported = MessageItems<SystemCalendarList>(pRequest);
    auto* pItems = MessageItems<SystemCalendarList>(pResponse);
    if (nOperation == kCalendarList && pAsk != nullptr && pItems != nullptr)
        ListCalendar(*pAsk, *pItems, error);
    else if (nOperation == kCalendarImport && pImported != nullptr) {
        // Tested inside the branch: as part of the condition above, it would turn an empty import
        // into an invalid operation.
        if (!pImported->empty())
            ImportIntervals(operframe::OperatorUser(pDispatcher), *pImported, error);
    } else
        operframe::SetInvalidOperation(error);
    return 0;
}
