// The sales group commission report and its local-month rule.
#include "qvsystem/operator/billing/salegroupreport.h"

#include <ctime>
#include <memory>
#include <optional>
#include <string>

#include "ombrixapi/api_message.h"
#include "ombrixapi/apidatabase.h"
#include "ombrixapi/apierror.h"
#include "ombrixapi/operator/billingreportmessages.h"
#include "ombrixapi/records/salesrecords.h"
#include "ombrixapi/sysdbaccess.h"
#include "platform/platform.h"
#include "qvsystem/operator/billing/setupquery.h"
#include "qvsystem/operator/operframe.h"
#include "serv/clnt/recordtext.h"

// A named namespace: the unity build joins this file with other bodies.
namespace salegroupreport {

// The group's address block; no row leaves it empty.
bool ReadGroup(ApiDatabase& database, int64_t nGroupId, SalesGroupsReportResp& answer, CApiError& error)
{
    ApiPreparedStatement query;
    query.m_sSQL = "SELECT company_name, addr1, addr2, city, prov_state, postal_zip, country, phone, email_addr "
                   "FROM sale_groups WHERE group_id = :GroupID ";
    query.SetLong(":GroupID", nGroupId);
    std::unique_ptr<ApiResultSet> rows = billingsetup::Query(database, query, error);
    if (!rows)
        return false;
    if (rows->Next() == 0) {
        CopyRecordText(answer.m_szCompanyName, sysdb::ColumnText(*rows, 0));
        CopyRecordText(answer.m_szAddress1, sysdb::ColumnText(*rows, 1));
        CopyRecordText(answer.m_szAddress2, sysdb::ColumnText(*rows, 2));
        CopyRecordText(answer.m_szCity, sysdb::ColumnText(*rows, 3));
        CopyRecordText(answer.m_szProvince, sysdb::ColumnText(*rows, 4));
        CopyRecordText(answer.m_szPostalCode, sysdb::ColumnText(*rows, 5));
        CopyRecordText(answer.m_szCountryName, sysdb::ColumnText(*rows, 6));
        CopyRecordText(answer.m_szPhone, sysdb::ColumnText(*rows, 7));
        CopyRecordText(answer.m_szEmail, sysdb::ColumnText(*rows, 8));
    }
    return true;
}

// Field 20 holds the country code; its name replaces it when known.
bool ReadCountryName(ApiDatabase& database, SalesGroupsReportResp& answer, CApiError& error)
{
    ApiPreparedStatement query;
    query.m_sSQL = "SELECT country_name FROM countries WHERE country_code = :CountryCode";
    query.SetString(":CountryCode", RecordFieldText(answer.m_szCountryName));
    std::unique_ptr<ApiResultSet> rows = billingsetup::Query(database, query, error);
    if (!rows)
        return false;
    if (rows->Next() == 0)
        CopyRecordText(answer.m_szCountryName, sysdb::ColumnText(*rows, 0));
    return true;
}

bool ReadCommission(ApiDatabase& database, const SalesGroupsReportReq& request, SalesGroupsReportResp& answer,
                    CApiError& error)
{
    ApiPreparedStatement query;
    query.m_sSQL = "SELECT commission, stype FROM group_commission WHERE group_id = :GroupID AND effective_date = "
                   "(SELECT MAX(effective_date) FROM group_commission WHERE group_id = :GroupID AND "
                   "effective_date <= :FromDate)";
    query.SetLong(":GroupID", request.m_nGroupId);
    query.SetTime(":FromDate", static_cast<long>(request.m_nDate + 1));
    std::unique_ptr<ApiResultSet> rows = billingsetup::Query(database, query, error);
    if (!rows)
        return false;
    if (rows->Next() == 0) {
        answer.m_dCommission = sysdb::ColumnDouble(*rows, 0);
        answer.m_nCommissionType = static_cast<int32_t>(sysdb::ColumnLong(*rows, 1));
    }
    return true;
}

void ListInvoices(ApiDatabase& database, const SalesGroupsReportReq& request, ApiItems<SalesGroupsReportList>& items,
                  CApiError& error)
{
    ApiPreparedStatement query;
    query.m_sSQL = "SELECT to_date, s_name, subtotal,        h.b_qvbox_snum, h.b_account_num, h.c_company_name,"
                   "        h.currency, h.currency_pos, h.consolidation, h.invoice_num,        h.l_name, "
                   "h.sc_scale_id FROM   head_inv h WHERE  h.s_group_id = :GroupID ORDER  BY h.s_name, "
                   "h.c_company_name, h.b_account_num, h.consolidation, h.b_qvbox_snum ";
    query.SetLong(":GroupID", request.m_nGroupId);
    std::unique_ptr<ApiResultSet> rows = billingsetup::Query(database, query, error);
    if (!rows)
        return;
    std::optional<SalesGroupsReportList> pending;
    while (rows->Next() == 0) {
        if (!IsSameLocalMonth(sysdb::ColumnLong(*rows, 0), request.m_nDate))
            continue;
        SalesGroupsReportList line;
        CopyRecordText(line.m_szSalesRepName, sysdb::ColumnText(*rows, 1));
        line.m_dSubtotal = sysdb::ColumnDouble(*rows, 2);
        CopyRecordText(line.m_szBoxSnum, sysdb::ColumnText(*rows, 3));
        CopyRecordText(line.m_szAccountNum, sysdb::ColumnText(*rows, 4));
        CopyRecordText(line.m_szCustomerCompanyName, sysdb::ColumnText(*rows, 5));
        line.m_sCurrency = sysdb::ColumnText(*rows, 6);
        line.m_nCurrencyPos = sysdb::ColumnLong(*rows, 7);
        line.m_nConsolidation = static_cast<int32_t>(sysdb::ColumnLong(*rows, 8));
        line.m_nInvoiceNum = static_cast<int32_t>(sysdb::ColumnLong(*rows, 9));
        CopyRecordText(line.m_szLocationName, sysdb::ColumnText(*rows, 10));
        const int64_t nScaleId = sysdb::ColumnLong(*rows, 11);
        if (line.m_szBoxSnum[0] == '\0') {
            if (pending)
                items.push_back(*pending);
            pending = line;
            continue;
        }
        if (nScaleId <= 0)
            continue;
        if (pending && !(line.m_nConsolidation != 0 &&
                         RecordFieldText(line.m_szAccountNum) == RecordFieldText(pending->m_szAccountNum))) {
            items.push_back(*pending);
            pending.reset();
        }
        items.push_back(line);
    }
    if (pending)
        items.push_back(*pending);
}

}  // namespace salegroupreport

bool IsSameLocalMonth(int64_t nFirst, int64_t nSecond)
{
    struct tm first = {};
    struct tm second = {};
    PlatformLocalTime(static_cast<long>(nFirst), &first);
    PlatformLocalTime(static_cast<long>(nSecond), &second);
    return first.tm_year == second.tm_year && first.tm_mon == second.tm_mon;
}

int OperOnSalesGroupsReport(CApiServer*, Api_Server_Manager*, Abstract_Api_Structure* pRequest,
                            Abstract_Api_Structure* pResponse, int nOperation)
{
    using namespace salegroupreport;
    CApiError& error = pResponse->m_Error;
    if (nOperation != 0) {
        operframe::SetInvalidOperation(error);
        return 0;
    }
    const SalesGroupsReportReq* pHeader = MessageHeader<SalesGroupsReportReq>(pRequest);
    SalesGroupsReportResp* pAnswer = MessageHeader<SalesGroupsReportResp>(pResponse);
    ApiItems<SalesGroupsReportList>* pItems = MessageItems<SalesGroupsReportList>(pResponse);
    if (pHeader == nullptr || pAnswer == nullptr || pItems == nullptr) {
        operframe::SetMissingParameter(error);
        return 0;
    }
    operframe::CBodyDatabase body;
    ApiDatabase* pDatabase = body.Get(error);
    if (pDatabase == nullptr)
        return 0;
    if (ReadGroup(*pDatabase, pHeader->m_nGroupId, *pAnswer, error) && ReadCountryName(*pDatabase, *pAnswer, error) &&
        ReadCommission(*pDatabase, *pHeader, *pAnswer, error))
        ListInvoices(*pDatabase, *pHeader, *pItems, error);
    return 0;
}
