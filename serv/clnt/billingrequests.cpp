#include "serv/clnt/billingrequests.h"

#include <memory>
#include <mutex>
#include <string>

#include "api/eventlog.h"
#include "ombrixapi/api_message.h"
#include "ombrixapi/apidatabase.h"
#include "ombrixapi/apierror.h"
#include "ombrixapi/dbmanager.h"
#include "ombrixapi/records/billingrecords.h"
#include "ombrixapi/records/slarecords.h"
#include "ombrixapi/records/systemadminrecords.h"
#include "ombrixapi/sysdbaccess.h"
#include "process/apiservermanager.h"
#include "qvlocale/keyerror.h"
#include "serv/clnt/accounthooks.h"
#include "serv/clnt/clientsession.h"
#include "serv/clnt/recordtext.h"

namespace accountbilling {

constexpr int32_t kRefusalType = 0x301;
constexpr int kCreditScaleList = 3;
constexpr int64_t kOwnScales = -1;
constexpr int kCalendarRead = 0;
constexpr int kCalendarReport = 1;
constexpr const char* kMonitorClient = "SLA_Monitor";
constexpr const char* kServiceAccountPrefix = "SLA_";

// One outage report at a time, so that a period is stored once.
std::mutex g_OutageReportMutex;

void Refuse(CApiError& error, const char* pszKey)
{
    SetKeyError(error, kRefusalType, pszKey);
}

std::unique_ptr<ApiResultSet> RunQuery(ApiPreparedStatement& query, ApiDatabase& database, CApiError& error)
{
    std::unique_ptr<ApiResultSet> rows(query.ExecuteQuery(&database));
    if (!rows)
        sysdb::SetDatabaseError(error, database);
    return rows;
}

// The currency and its position from the first var_data row; no row leaves
// both empty.  False with the database's error.
bool ReadCurrency(ApiDatabase& database, std::string& sCurrency, int64_t& nPosition, CApiError& error)
{
    ApiPreparedStatement query;
    query.m_sSQL = "SELECT currency, currency_pos FROM var_data LIMIT 1";
    std::unique_ptr<ApiResultSet> rows = RunQuery(query, database, error);
    if (!rows)
        return false;
    if (rows->Next() == 0) {
        sCurrency = sysdb::ColumnText(*rows, 0);
        nPosition = sysdb::ColumnLong(*rows, 1);
    }
    return true;
}

double ColumnDouble(ApiResultSet& rows, int nColumn)
{
    double d = 0;
    rows.getDouble(nColumn, d);
    return d;
}

void ListCalendar(const SystemCalendarReq& ask, ApiItems<SystemCalendarList>& items, CApiError& error)
{
    DBManager::ProcessManagerUser user;
    ApiDatabase* pDatabase = sysdb::Connection(user.Get(), error);
    if (pDatabase == nullptr)
        return;
    ApiPreparedStatement query;
    query.m_sSQL = "SELECT from_date, to_date, ssp_errors, minutes, min_credit, reboot FROM slahistory "
                   "WHERE to_date <= :ToTime AND from_date >= :FromTime AND minutes <> 0 ORDER BY from_date";
    query.SetLong(":ToTime", ask.m_nToDate);
    query.SetLong(":FromTime", ask.m_nFromDate);
    std::unique_ptr<ApiResultSet> rows = RunQuery(query, *pDatabase, error);
    if (!rows)
        return;
    while (rows->Next() == 0) {
        SystemCalendarList& item = items.emplace_back();
        item.m_nFromDate = sysdb::ColumnLong(*rows, 0);
        item.m_nToDate = sysdb::ColumnLong(*rows, 1);
        item.m_nErrors = static_cast<int32_t>(sysdb::ColumnLong(*rows, 2));
        item.m_nMinutes = sysdb::ColumnLong(*rows, 3);
        item.m_nMinCredit = sysdb::ColumnLong(*rows, 4);
        item.m_nReboot = static_cast<int32_t>(sysdb::ColumnLong(*rows, 5));
    }
}

void StoreOutageReport(const ApiItems<SystemCalendarList>& items, const std::string& sUser, CApiError& error)
{
    const SLAMinutesRecalcFn pfnRecalc = SLAMinutesRecalc();
    if (pfnRecalc == nullptr) {
        Refuse(error, "QVERR_OPERATION_UNKNOWN");
        return;
    }
    std::lock_guard<std::mutex> serial(g_OutageReportMutex);
    DBManager::ProcessManagerUser user;
    ApiDatabase* pDatabase = sysdb::Connection(user.Get(), error);
    if (pDatabase == nullptr)
        return;
    ApiPreparedStatement latestQuery;
    latestQuery.m_sSQL = "SELECT MAX(from_date) FROM sla_monitor_history WHERE client = :Client";
    latestQuery.SetString(":Client", kMonitorClient);
    std::unique_ptr<ApiResultSet> rows = RunQuery(latestQuery, *pDatabase, error);
    if (!rows)
        return;
    int64_t nLatest = rows->Next() == 0 ? sysdb::ColumnLong(*rows, 0) : 0;
    rows.reset();
    if (nLatest == kSystemCalendarNoSample)
        nLatest = 0;

    for (const SystemCalendarList& item : items) {
        if (item.m_nFromDate <= nLatest)
            continue;
        ApiPreparedStatement insert;
        insert.m_sSQL = "INSERT INTO sla_monitor_history (from_date, to_date, client, qvi_errors, ssp_errors, minutes) "
                        "SELECT :FromDate, :ToDate, :Client, 0, :Errors, :Minutes WHERE NOT EXISTS "
                        "(SELECT 1 FROM sla_monitor_history WHERE client = :Client AND from_date = :FromDate)";
        insert.SetLong(":FromDate", item.m_nFromDate);
        insert.SetLong(":ToDate", item.m_nToDate);
        insert.SetString(":Client", kMonitorClient);
        insert.SetLong(":Errors", item.m_nErrors);
        insert.SetLong(":Minutes", ReportedOutageMinutes(item.m_nFromDate, item.m_nToDate, item.m_nMinutes));
        CApiError failed;
        if (!sysdb::Execute(*pDatabase, insert, failed)) {
            // The answer carries the database's error; the samples already
            // stored still get their minutes below.
            LogApiError(failed, sUser.c_str(), item.m_nFromDate, "SystemCalendar outage report");
            CApiError recalcError;
            pfnRecalc(recalcError);
            error = failed;
            return;
        }
    }
    pfnRecalc(error);
}

}  // namespace accountbilling

int64_t ReportedOutageMinutes(int64_t nFrom, int64_t nTo, int64_t nMinutes)
{
    const int64_t nPeriod = nTo - nFrom;
    return nMinutes * 60 > nPeriod ? nPeriod / 60 : nMinutes;
}

int SysOnBillingParameters(CApiServer* /*pListener*/, Api_Server_Manager* pDispatcher,
                           Abstract_Api_Structure* /*pRequest*/, Abstract_Api_Structure* pResponse, int nOperation)
{
    CApiError& error = pResponse->m_Error;
    IClientSession* pSession = ClientSessionOf(pDispatcher);
    auto* pAnswer = MessageHeader<BillingParametersResp>(pResponse);
    auto* pItems = MessageItems<BillingParametersList>(pResponse);
    if (nOperation != 0 || pSession == nullptr || pAnswer == nullptr || pItems == nullptr) {
        accountbilling::Refuse(error, "QVERR_INVALID_OPERATION");
        return 0;
    }
    DBManager::ProcessManagerUser user;
    ApiDatabase* pDatabase = sysdb::Connection(user.Get(), error);
    if (pDatabase == nullptr)
        return 0;
    if (!accountbilling::ReadCurrency(*pDatabase, pAnswer->m_sCurrency, pAnswer->m_nCurrencyPos, error))
        return 0;
    ApiPreparedStatement query;
    query.m_sSQL = "SELECT s.invoice_method, o.max_amount, o.base_price, o.extra_price, o.extra_price_unit "
                   "FROM qvbox q JOIN billing_scale s ON s.scale_id = q.billing_scale "
                   "JOIN billing_options o ON o.scale_id = s.scale_id "
                   "WHERE q.box_id = :BoxID AND o.from_date = (SELECT MAX(b.from_date) FROM billing_options b "
                   "WHERE b.scale_id = s.scale_id AND b.from_date <= :tnow) "
                   "ORDER BY o.max_amount";
    query.SetLong(":BoxID", pSession->SessionIds().nClientId);
    query.SetTime(":tnow", static_cast<long>(AccountRequestsNow()));
    std::unique_ptr<ApiResultSet> rows = accountbilling::RunQuery(query, *pDatabase, error);
    if (!rows)
        return 0;
    while (rows->Next() == 0) {
        BillingParametersList& item = pItems->emplace_back();
        item.m_nInvoiceMethod = static_cast<int32_t>(sysdb::ColumnLong(*rows, 0));
        item.m_nMaxAmount = sysdb::ColumnLong(*rows, 1);
        item.m_dBasePrice = accountbilling::ColumnDouble(*rows, 2);
        item.m_dExtraPrice = accountbilling::ColumnDouble(*rows, 3);
        item.m_nExtraPriceUnit = sysdb::ColumnLong(*rows, 4);
    }
    return 0;
}

int SysOnSLACreditScale(CApiServer* /*pListener*/, Api_Server_Manager* pDispatcher, Abstract_Api_Structure* pRequest,
                        Abstract_Api_Structure* pResponse, int nOperation)
{
    CApiError& error = pResponse->m_Error;
    IClientSession* pSession = ClientSessionOf(pDispatcher);
    const auto* pAsk = MessageHeader<SLACreditScaleReq>(pRequest);
    auto* pItems = MessageItems<SLACreditScaleList>(pResponse);
    if (nOperation >= 0 && nOperation < accountbilling::kCreditScaleList) {
        accountbilling::Refuse(error, "QVERR_CLIENT_NOT_ALLOWED_OPERATION");
        return 0;
    }
    if (nOperation != accountbilling::kCreditScaleList || pSession == nullptr || pAsk == nullptr || pItems == nullptr) {
        accountbilling::Refuse(error, "QVERR_INVALID_OPERATION");
        return 0;
    }
    if (pAsk->m_nScaleId != accountbilling::kOwnScales) {
        accountbilling::Refuse(error, "QVERR_CLIENT_NOT_ALLOWED_OPERATION");
        return 0;
    }
    DBManager::ProcessManagerUser user;
    ApiDatabase* pDatabase = sysdb::Connection(user.Get(), error);
    if (pDatabase == nullptr)
        return 0;
    std::string sCurrency;
    int64_t nCurrencyPos = 0;
    CApiError currencyError;
    if (!accountbilling::ReadCurrency(*pDatabase, sCurrency, nCurrencyPos, currencyError)) {
        LogApiError(currencyError, pDispatcher->GetUserName().c_str(), 0, "SLACreditScale currency");
        sCurrency.clear();
        nCurrencyPos = 0;
    }
    ApiPreparedStatement query;
    query.m_sSQL = "SELECT slascale_id, scale_name, unavailable_time, unavailable_price, disctape_time, "
                   "disctape_price FROM qvbox_sla WHERE qvbox_id = :BoxID";
    query.SetLong(":BoxID", pSession->SessionIds().nClientId);
    std::unique_ptr<ApiResultSet> rows = accountbilling::RunQuery(query, *pDatabase, error);
    if (!rows)
        return 0;
    while (rows->Next() == 0) {
        SLACreditScaleList& item = pItems->emplace_back();
        item.m_nScaleId = sysdb::ColumnLong(*rows, 0);
        CopyRecordText(item.m_szScaleName, sysdb::ColumnText(*rows, 1));
        item.m_nUnavailableTime = static_cast<int32_t>(sysdb::ColumnLong(*rows, 2));
        item.m_dUnavailablePrice = accountbilling::ColumnDouble(*rows, 3);
        item.m_nDiscTapeTime = static_cast<int32_t>(sysdb::ColumnLong(*rows, 4));
        item.m_dDiscTapePrice = accountbilling::ColumnDouble(*rows, 5);
        CopyRecordText(item.m_szCurrency, sCurrency);
        item.m_nCurrencyPos = nCurrencyPos;
    }
    return 0;
}

int SysOnSystemCalendar(CApiServer* /*pListener*/, Api_Server_Manager* pDispatcher, Abstract_Api_Structure* pRequest,
                        Abstract_Api_Structure* pResponse, int nOperation)
{
    CApiError& error = pResponse->m_Error;
    IClientSession* pSession = ClientSessionOf(pDispatcher);
    if (pSession == nullptr || (nOperation != accountbilling::kCalendarRead && nOperation != accountbilling::kCalendarReport)) {
        accountbilling::Refuse(error, "QVERR_INVALID_OPERATION");
        return 0;
    }
    if (nOperation == accountbilling::kCalendarRead) {
        const auto* pAsk = MessageHeader<SystemCalendarReq>(pRequest);
        auto* pItems = MessageItems<SystemCalendarList>(pResponse);
        if (pAsk == nullptr || pItems == nullptr)
            accountbilling::Refuse(error, "QVERR_INVALID_OPERATION");
        else
            accountbilling::ListCalendar(*pAsk, *pItems, error);
        return 0;
    }
    const auto* pReported = MessageItems<SystemCalendarList>(pRequest);
    if (pReported == nullptr) {
        accountbilling::Refuse(error, "QVERR_INVALID_OPERATION");
        return 0;
    }
    // An empty report has no effect, whoever sends it.
    if (pReported->empty())
        return 0;
    if (pDispatcher->GetSecondText().rfind(accountbilling::kServiceAccountPrefix, 0) != 0) {
        accountbilling::Refuse(error, "QVERR_CLIENT_NOT_ALLOWED_OPERATION");
        return 0;
    }
    accountbilling::StoreOutageReport(*pReported, pDispatcher->GetUserName(), error);
    return 0;
}
