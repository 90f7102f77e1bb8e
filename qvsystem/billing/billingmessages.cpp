// The billing table and its gate.
#include "qvsystem/billing/billingmessages.h"

#include "api/apimanager.h"
#include "ombrixapi/records/tovconfigrecords.h"
#include "ombrixapi/records/tovinvoicerecords.h"
#include "ombrixapi/records/tovsessionrecords.h"
#include "ombrixapi/records/transportrecords.h"
#include "ombrixapi/records/wexrecords.h"
#include "process/apiservermanager.h"
#include "qvsystem/billing/billingconfig.h"
#include "qvsystem/billing/billingcredits.h"
#include "qvsystem/billing/billinginvoices.h"
#include "qvsystem/billing/billingoperatorrows.h"
#include "qvsystem/billing/billingsession.h"
#include "qvsystem/billing/billingtunnel.h"

namespace billingmessages {
namespace {

constexpr int kHeaders = API_FLAG_REQ_HEADER | API_FLAG_RESP_HEADER;

// Answered before login: KeepAlive (no body), MessageStatus and the
// version check at operation 0; the login cookie at 0 register (its
// response carries billing_option), 1 deregister and 2 log in (nothing but
// the response's header).
constexpr ApiMessageEntry kSessionRows[] = {
    QV_MESSAGE_ROW(KeepAlive, {{0, 0}}, ApiAccess::kAny, &Api_Server_Manager::OnKeepAlive),
    QV_MESSAGE_ROW(MessageStatus, {{0, kHeaders}}, ApiAccess::kAny, &Api_Server_Manager::OnMessageStatus),
    QV_MESSAGE_ROW(TovCheckVersion, {{0, kHeaders}}, ApiAccess::kAny, &BillingOnTovCheckVersion),
    QV_MESSAGE_ROW(TovLoginCookie, {{0, kHeaders}, {1, API_FLAG_REQ_HEADER}, {2, API_FLAG_REQ_HEADER}},
                   ApiAccess::kAny, &BillingOnTovLoginCookie),
};

// After login, on the connection's worker: the configuration values (0
// write: the request's list only; 1 read: a list each way) and the tool
// block (the response's header record).
constexpr ApiMessageEntry kConfigRows[] = {
    QV_MESSAGE_ROW(TovAdvConfig, {{0, API_FLAG_REQ_LIST}, {1, API_FLAG_REQ_LIST | API_FLAG_RESP_LIST}},
                   ApiAccess::kLoggedIn, &BillingOnTovAdvConfig),
    QV_MESSAGE_ROW(TovTools, {{0, API_FLAG_RESP_HEADER}}, ApiAccess::kLoggedIn, &BillingOnTovTools),
};

// Operator requests tunnelled in WexMessageMarshaller (billingtunnel.h):
// operation 0, header and chunks both ways; logged-in connections only.
constexpr ApiMessageEntry kWexRows[] = {
    QV_MESSAGE_ROW(WexMessageMarshaller,
                   {{0, API_FLAG_REQ_HEADER | API_FLAG_REQ_LIST | API_FLAG_RESP_HEADER | API_FLAG_RESP_LIST}},
                   ApiAccess::kLoggedIn, &BillingOnWexMessageMarshaller),
};

// After login, on the connection's worker: the invoice headers (the
// request's header, the response's list) and lines, the SLA scales (0 the
// request's list; 1 its header and list; the answer is the error alone)
// and the monthly credit figures (nothing sent, a list back).
constexpr ApiMessageEntry kInvoiceRows[] = {
    QV_MESSAGE_ROW(TovInvoice, {{0, API_FLAG_REQ_HEADER | API_FLAG_RESP_LIST}}, ApiAccess::kLoggedIn,
                   &BillingOnTovInvoice),
    QV_MESSAGE_ROW(TovInvCharges, {{0, API_FLAG_REQ_HEADER | API_FLAG_RESP_LIST}}, ApiAccess::kLoggedIn,
                   &BillingOnTovInvCharges),
    QV_MESSAGE_ROW(TovSLAScale, {{0, API_FLAG_REQ_LIST}, {1, API_FLAG_REQ_HEADER | API_FLAG_REQ_LIST}},
                   ApiAccess::kLoggedIn, &BillingOnTovSLAScale),
    QV_MESSAGE_ROW(TovQvCredit, {{0, API_FLAG_RESP_LIST}}, ApiAccess::kLoggedIn, &BillingOnTovQvCredit),
};

}  // namespace
}  // namespace billingmessages

CApiMessageTable& BillingMessages()
{
    static CApiMessageTable s_Table({billingmessages::kSessionRows, billingmessages::kConfigRows,
                                     kBillingOperatorRows, billingmessages::kWexRows,
                                     billingmessages::kInvoiceRows});
    return s_Table;
}

int CBillingOperationManager::GetOperationFlags(Api_Server_Manager* pServerManager, int nId, int nVersion,
                                                int nOperation)
{
    const ApiMessageEntry* pRow = m_Table.Find(nId, nVersion);
    if (pRow != nullptr && pRow->eAccess == ApiAccess::kAny) {
        const int nFlags = pRow->operations.Flags(nOperation);
        if (nFlags >= 0)
            return nFlags;
    }
    if (pServerManager == nullptr || !pServerManager->IsLoggedIn())
        return kNotAuthorised;
    return pRow != nullptr ? pRow->operations.Flags(nOperation) : kUnknownOperation;
}

CBillingCreator::CBillingCreator(CApiMessageTable& table) : m_Table(table) {}

CBillingCreator::~CBillingCreator() = default;

Abstract_Api_Structure* CBillingCreator::Create(int nId, int nVersion, int nDirection)
{
    return m_Table.Create(nId, nVersion, nDirection);
}

namespace {
CBillingOperationManager s_BillingOperationManager(BillingMessages());
}  // namespace

CBillingCreator g_BillingCreator(BillingMessages());
Api_Operation_Manager& g_BillingOperationManager = s_BillingOperationManager;
