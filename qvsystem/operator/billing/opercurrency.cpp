// The currency of prices and invoices.
#include "qvsystem/operator/billing/opercurrency.h"

#include <memory>
#include <string>

#include "ombrixapi/api_message.h"
#include "ombrixapi/apidatabase.h"
#include "ombrixapi/apierror.h"
#include "ombrixapi/records/chargerecords.h"
#include "ombrixapi/sysdbaccess.h"
#include "qvsystem/database/auditmanager.h"
#include "qvsystem/operator/operframe.h"
#include "serv/clnt/recordtext.h"

namespace currencyop {
namespace {

// Serves two operations on the currency fields of var_data. The read path takes a database from
// the operator frame and turns the first row into one item; the set path hands the request's first
// item to the audit manager and asks the frame only for the user's name. Both leave their errors
// in the response and the return value stays 0.
constexpr int kOpSet = 0;
constexpr int kOpRead = 1;

void ReadCurrency(Abstract_Api_Structure* pResponse)
{
    CApiError& error = pResponse->m_Error;
    auto* pItems = MessageItems<CurrencyList>(pResponse);
    if (pItems == nullptr) {
        operframe::SetInvalidOperation(error);
        return;
    }
    operframe::CBodyDatabase body;
    ApiDatabase* pDatabase = body.Get(error);
    if (pDatabase == nullptr)
        return;
    ApiPreparedStatement query;
    query.m_sSQL = "SELECT currency, currency_pos FROM var_data";
    std::unique_ptr<ApiResultSet> rows(query.ExecuteQuery(pDatabase));
    if (!rows) {
        sysdb::SetDatabaseError(error, *pDatabase);
        return;
    }
    // Next() answers 0 while it has a row, so an empty table ends here with an empty list and no
    // error set.
    if (rows->Next() != 0)
        return;
    CurrencyList item;
    CopyRecordText(item.m_szCurrency, sysdb::ColumnText(*rows, 0));
    item.m_nCurrencyPos = sysdb::ColumnLong(*rows, 1);
    pItems->push_back(item);
}

void SetCurrency(Api_Server_Manager* pDispatcher, Abstract_Api_Structure* pRequest, CApiError& error)
{
    auto* pAsked = MessageItems<CurrencyList>(pRequest);
    if (pAsked == nullptr || pAsked->empty())
        return;
    const CurrencyList& first = pAsked->front();
    ApiPreparedStatement condition;
    // The condition matches every row and uses neither parameter. :Text and :Position only carry
    // the new values, which the column list of the update picks up by name, so the names must
    // agree in both places.
    condition.m_sSQL = "1=1";
    condition.SetString(":Text", RecordFieldText(first.m_szCurrency));
    condition.SetLong(":Position", first.m_nCurrencyPos);
    g_sAuditManager.AuditedUpdate(error, operframe::OperatorUser(pDispatcher), condition, CAuditManager::kVarData,
                                  {{"currency", ":Text"}, {"currency_pos", ":Position"}});
}

} // namespace
} // namespace currencyop

int OperOnCurrency(CApiServer* /*pListener*/, Api_Server_Manager* pDispatcher, Abstract_Api_Structure* pRequest,
                   Abstract_Api_Structure* pResponse, int nOperation)
{
    using namespace currencyop;
    if (nOperation == kOpRead)
        ReadCurrency(pResponse);
    else if (nOperation == kOpSet)
        SetCurrency(pDispatcher, pRequest, pResponse->m_Error);
    else
        operframe::SetInvalidOperation(pResponse->m_Error);
    return 0;
}
