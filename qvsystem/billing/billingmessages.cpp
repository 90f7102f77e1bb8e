// The billing table and its gate.
#include "qvsystem/billing/billingmessages.h"

#include "api/apimanager.h"
#include "ombrixapi/records/tovconfigrecords.h"
#include "ombrixapi/records/tovhistoryrecords.h"
#include "ombrixapi/records/tovreferencerecords.h"
#include "ombrixapi/records/tovinvoicerecords.h"
#include "ombrixapi/records/tovsessionrecords.h"
#include "ombrixapi/records/tovsyncrecords.h"
#include "ombrixapi/records/tovsizerecords.h"
#include "ombrixapi/records/transportrecords.h"
#include "ombrixapi/records/wexrecords.h"
#include "process/apiservermanager.h"
#include "qvsystem/billing/billingactivities.h"
#include "qvsystem/billing/billingconfig.h"
#include "qvsystem/billing/billinghistory.h"
#include "qvsystem/billing/billingbranding.h"
#include "qvsystem/billing/billingconfig.h"
#include "qvsystem/billing/billinglogs.h"
#include "qvsystem/billing/billingmedia.h"
#include "qvsystem/billing/billingcredits.h"
#include "qvsystem/billing/billinginvoices.h"
#include "qvsystem/billing/billingoperatorrows.h"
#include "qvsystem/billing/billingreference.h"
#include "qvsystem/billing/billingsession.h"
#include "qvsystem/billing/billingsync.h"
#include "qvsystem/billing/billingsizes.h"
#include "qvsystem/billing/billingstoragehistory.h"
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

// After login, on the connection's worker: the customers (1 list: a list
// each way, the request's ignored; 0 set branding folders: the request's
// list only), the clients in both forms and the backup sets (a list each
// way), the archive servers (a list each way, the request's normally
// empty).
constexpr int kLists = API_FLAG_REQ_LIST | API_FLAG_RESP_LIST;
constexpr ApiMessageEntry kSyncRows[] = {
    QV_MESSAGE_ROW(TovCustomer, {{0, API_FLAG_REQ_LIST}, {1, kLists}}, ApiAccess::kLoggedIn, &BillingOnTovCustomer),
    QV_MESSAGE_ROW(TovQvBox, {{0, kLists}}, ApiAccess::kLoggedIn, &BillingOnTovQvBox),
    QV_MESSAGE_ROW(TovBackupSet, {{0, kLists}}, ApiAccess::kLoggedIn, &BillingOnTovBackupSet),
    QV_MESSAGE_ROW(TovZekServers, {{0, kLists}}, ApiAccess::kLoggedIn, &BillingOnTovZekServers),
    QV_MESSAGE_ROW(TovQvBox_v2, {{0, kLists}}, ApiAccess::kLoggedIn, &BillingOnTovQvBox_v2),
};

// After login, on the connection's worker: the size and session read-outs.
// Each answers a list; the sessions take a list of ids (0), nothing (1,
// the running activities) or the header naming one client (2).
constexpr ApiMessageEntry kSizeRows[] = {
    QV_MESSAGE_ROW(TovSetSize, {{0, API_FLAG_RESP_LIST}}, ApiAccess::kLoggedIn, &BillingOnTovSetSize),
    QV_MESSAGE_ROW(TovQvBoxActivities,
                   {{0, API_FLAG_REQ_LIST | API_FLAG_RESP_LIST},
                    {1, API_FLAG_RESP_LIST},
                    {2, API_FLAG_REQ_HEADER | API_FLAG_RESP_LIST}},
                   ApiAccess::kLoggedIn, &BillingOnTovQvBoxActivities),
    QV_MESSAGE_ROW(TovBoxSizeHistory, {{0, API_FLAG_RESP_LIST}}, ApiAccess::kLoggedIn, &BillingOnTovBoxSizeHistory),
    QV_MESSAGE_ROW(TovLocalOnlySize, {{0, API_FLAG_RESP_LIST}}, ApiAccess::kLoggedIn, &BillingOnTovLocalOnlySize),
    QV_MESSAGE_ROW(TovLocalOnlySize_v2, {{0, API_FLAG_RESP_LIST}}, ApiAccess::kLoggedIn,
                   &BillingOnTovLocalOnlySize_v2),
};

// History pulls after login: the marker in the request's header, the rows
// in the response's list; the storage series per client (0) or per set (1).
constexpr int kMarkerPull = API_FLAG_REQ_HEADER | API_FLAG_RESP_LIST;
constexpr ApiMessageEntry kHistoryRows[] = {
    QV_MESSAGE_ROW(TovCustomerHistory, {{0, kMarkerPull}}, ApiAccess::kLoggedIn, &BillingOnTovCustomerHistory),
    QV_MESSAGE_ROW(TovQvBoxHistory, {{0, kMarkerPull}}, ApiAccess::kLoggedIn, &BillingOnTovQvBoxHistory),
    QV_MESSAGE_ROW(TovSLAHistory, {{0, kMarkerPull}}, ApiAccess::kLoggedIn, &BillingOnTovSLAHistory),
    QV_MESSAGE_ROW(TovStorageHistory, {{0, kMarkerPull}, {1, kMarkerPull}}, ApiAccess::kLoggedIn,
                   &BillingOnTovStorageHistory),
    QV_MESSAGE_ROW(TovStorageHistory_v2, {{0, kMarkerPull}, {1, kMarkerPull}}, ApiAccess::kLoggedIn,
                   &BillingOnTovStorageHistory_v2),
};

// After login, on the connection's worker: the reference pushes (the
// request's list only; a logo's default by the request's header, the logo
// list back alone), the media orders and log pages (the request's header,
// items back), the media prices (0 write: the request's list; 1 read: a
// list each way) and the log counts (a header each way).
constexpr ApiMessageEntry kReferenceRows[] = {
    QV_MESSAGE_ROW(TovCountry, {{0, API_FLAG_REQ_LIST}}, ApiAccess::kLoggedIn, &BillingOnTovCountry),
    QV_MESSAGE_ROW(TovProvince, {{0, API_FLAG_REQ_LIST}}, ApiAccess::kLoggedIn, &BillingOnTovProvince),
    QV_MESSAGE_ROW(TovBranding,
                   {{0, API_FLAG_REQ_LIST}, {1, API_FLAG_REQ_LIST}, {2, API_FLAG_REQ_HEADER}, {3, API_FLAG_RESP_LIST}},
                   ApiAccess::kLoggedIn, &BillingOnTovBranding),
    QV_MESSAGE_ROW(TovCDRequests, {{0, API_FLAG_REQ_HEADER | API_FLAG_RESP_LIST}}, ApiAccess::kLoggedIn,
                   &BillingOnTovCDRequests),
    QV_MESSAGE_ROW(TovMedia, {{0, API_FLAG_REQ_LIST}, {1, API_FLAG_REQ_LIST | API_FLAG_RESP_LIST}},
                   ApiAccess::kLoggedIn, &BillingOnTovMedia),
    QV_MESSAGE_ROW(TovRestoreLog, {{0, API_FLAG_REQ_HEADER | API_FLAG_RESP_LIST}, {1, kHeaders}},
                   ApiAccess::kLoggedIn, &BillingOnTovRestoreLog),
    QV_MESSAGE_ROW(TovDrill, {{0, API_FLAG_REQ_HEADER | API_FLAG_RESP_LIST}, {1, kHeaders}}, ApiAccess::kLoggedIn,
                   &BillingOnTovDrill),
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
                                     billingmessages::kSyncRows, billingmessages::kSizeRows,
                                     billingmessages::kHistoryRows, billingmessages::kReferenceRows,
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
