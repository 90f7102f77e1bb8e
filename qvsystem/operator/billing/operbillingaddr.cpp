#include "qvsystem/operator/billing/operbillingaddr.h"

#include <ctime>
#include <memory>
#include <mutex>
#include <string>

#include "ombrixapi/api_message.h"
#include "ombrixapi/apidatabase.h"
#include "ombrixapi/operator/invoiceaddressmessages.h"
#include "ombrixapi/sysdbaccess.h"
#include "qvsystem/billing/billingregistration.h"
#include "qvsystem/operator/operframe.h"

namespace billingaddrop {
namespace {

constexpr int kOpSet = 0;
constexpr int kOpRead = 1;

// Held by each set, from its look at the table to its write.
std::mutex g_muxBillingAddrSet;

void SetAddress(ApiDatabase& database, const BillingAddrList& item, CApiError& error)
{
    const std::lock_guard<std::mutex> lock(g_muxBillingAddrSet);
    ApiPreparedStatement present;
    present.m_sSQL = "SELECT ip FROM billing_server";
    std::unique_ptr<ApiResultSet> rows(present.ExecuteQuery(&database));
    if (!rows) {
        sysdb::SetDatabaseError(error, database);
        return;
    }
    const bool bEmpty = rows->Next() != 0;
    rows.reset();
    // Each set opens the billing service's registration window anew.
    ApiPreparedStatement write;
    if (bEmpty) {
        write.m_sSQL = "INSERT INTO billing_server (ip, status, register_until) VALUES (:ip, 0, :until)";
    } else {
        write.m_sSQL = "UPDATE billing_server SET ip = :ip, status = :status, register_until = :until";
        write.SetLong(":status", item.m_nStatus);
    }
    write.SetString(":ip", item.m_sIp);
    write.SetLong(":until", BillingRegistrationEnd(static_cast<int64_t>(std::time(nullptr))));
    sysdb::Execute(database, write, error);
}

void ReadAddresses(ApiDatabase& database, ApiItems<BillingAddrList>& answer, CApiError& error)
{
    // The cookie is the billing link's secret: not even read.
    ApiPreparedStatement query;
    query.m_sSQL = "SELECT ip, status FROM billing_server";
    std::unique_ptr<ApiResultSet> rows(query.ExecuteQuery(&database));
    if (!rows) {
        sysdb::SetDatabaseError(error, database);
        return;
    }
    while (rows->Next() == 0) {
        BillingAddrList& item = answer.emplace_back();
        item.m_sIp = sysdb::ColumnText(*rows, 0);
        item.m_nStatus = sysdb::ColumnLong(*rows, 1);
        item.m_nCookieLength = kBillingCookieSent;
    }
}

} // namespace
} // namespace billingaddrop

int OperOnBillingAddr(CApiServer* /*pListener*/, Api_Server_Manager* /*pDispatcher*/, Abstract_Api_Structure* pRequest,
                      Abstract_Api_Structure* pResponse, int nOperation)
{
    using namespace billingaddrop;
    CApiError& error = pResponse->m_Error;
    if (nOperation != kOpSet && nOperation != kOpRead) {
        operframe::SetInvalidOperation(error);
        return 0;
    }
    ApiItems<BillingAddrList>* pItems = MessageItems<BillingAddrList>(nOperation == kOpRead ? pResponse : pRequest);
    if (pItems == nullptr || (nOperation == kOpSet && pItems->empty())) {
        operframe::SetMissingParameter(error);
        return 0;
    }
    operframe::CBodyDatabase body;
    ApiDatabase* pDatabase = body.Get(error);
    if (pDatabase == nullptr)
        return 0;
    if (nOperation == kOpSet)
        SetAddress(*pDatabase, pItems->front(), error);
    else
        ReadAddresses(*pDatabase, *pItems, error);
    return 0;
}
