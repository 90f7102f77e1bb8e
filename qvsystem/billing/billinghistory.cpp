// The billing service's history pulls over the system database.
#include "qvsystem/billing/billinghistory.h"

#include <memory>

#include "ombrixapi/api_message.h"
#include "ombrixapi/apidatabase.h"
#include "ombrixapi/apierror.h"
#include "ombrixapi/records/tovhistoryrecords.h"
#include "ombrixapi/sysdbaccess.h"
#include "qvlocale/keyerror.h"
#include "qvsystem/billing/billingsizes.h"
#include "qvsystem/operator/operframe.h"

namespace billinghistory {
namespace {

// Answers three history requests with one shared template, Answer, which checks the messages,
// binds the caller's marker, runs the query and turns each row into an item. The handlers differ
// only in their SQL, the request field that holds the marker, and a small function that reads one
// row. No position is stored here: the caller sends the last id it has, and the strict comparison
// with rising order lets it continue from there.
constexpr int kList = 0;

// With a marker of 120 the answer starts at the next higher id that exists; gaps in the ids do no
// harm. Because of the order, the last item's id is the marker for the next request.
constexpr const char* kCustomerHistorySQL =
    "SELECT id, new_acc_id, new_account_num, old_acc_id, old_account_num FROM history_customer_num "
    "WHERE id > :ID ORDER BY id";
constexpr const char* kBoxHistorySQL =
    "SELECT id, new_box_num, new_box_id, old_box_num, old_box_id FROM history_box_num WHERE id > :ID ORDER BY id";
// The server's own rows never take a client's id, whatever qvbox holds.
// Only intervals that ended within the look-back period (:time) come.
constexpr const char* kSlaHistorySQL =
    "SELECT s.idx_id, b.box_id, s.from_date, s.to_date, s.qvi_errors, s.ssp_errors, s.minutes, s.min_credit, "
    "s.status, s.reboot FROM slahistory s LEFT JOIN qvbox b ON s.client = b.qvbox_snum AND s.client <> 'System' "
    "WHERE s.idx_id > :id AND s.to_date > :time ORDER BY s.idx_id, b.box_id";

// Runs the marker's query and fills the response with one item per row,
// read by fill; the items stay empty when the query fails (the database
// error is set) or when the operation or the messages are not the
// handler's ("QVERR_INVALID_OPERATION").
template <typename Req, typename List, typename Fill>
void Answer(Abstract_Api_Structure* pRequest, Abstract_Api_Structure* pResponse, int nOperation, const char* pszSQL,
            const char* pszMarker, int64_t Req::*pMarker, Fill fill, bool bLookBack = false)
{
    CApiError& error = pResponse->m_Error;
    const Req* pAsked = MessageHeader<Req>(pRequest);
    ApiItems<List>* pItems = MessageItems<List>(pResponse);
    // Checked before either pointer is used. The error is set and the response's items are left as
    // they were.
    if (nOperation != kList || pAsked == nullptr || pItems == nullptr) {
        operframe::SetInvalidOperation(error);
        return;
    }
    ApiPreparedStatement query;
    query.m_sSQL = pszSQL;
    // The placeholder's name comes from the handler because the statements spell it differently:
    // ":ID" in two of them and ":id" in the interval query. The member pointer picks the matching
    // request field.
    query.SetLong(pszMarker, pAsked->*pMarker);
    // Only the interval query contains :time, so it is bound only when the handler asks for the
    // look-back.
    if (bLookBack)
        query.SetLong(":time", BillingNow() - kBillingLookBackSeconds);
    // The error is passed along to be filled by the call, so a null result needs no further
    // handling here.
    std::unique_ptr<ApiResultSet> rows = sysdb::Query(query, error);
    if (!rows)
        return;
    // Rows are gathered in a local list and moved into the response after the last one, so the
    // response never holds a half-read result.
    ApiItems<List> found;
    while (rows->Next() == 0) {
        List item;
        fill(*rows, item);
        found.push_back(std::move(item));
    }
    *pItems = std::move(found);
}

}  // namespace
}  // namespace billinghistory

int BillingOnTovCustomerHistory(CApiServer*, Api_Server_Manager*, Abstract_Api_Structure* pRequest,
                                Abstract_Api_Structure* pResponse, int nOperation)
{
    billinghistory::Answer<TovCustomerHistoryReq, TovCustomerHistoryList>(
        pRequest, pResponse, nOperation, billinghistory::kCustomerHistorySQL, ":ID", &TovCustomerHistoryReq::m_nLastId,
        [](ApiResultSet& row, TovCustomerHistoryList& item) {
            // The numbers are positions in kCustomerHistorySQL; a column added there in the middle
            // shifts those after it.
            item.m_nId = sysdb::ColumnLong(row, 0);
            item.m_nNewAccId = sysdb::ColumnLong(row, 1);
            item.m_sNewAccountNum = sysdb::ColumnText(row, 2);
            item.m_nOldAccId = sysdb::ColumnLong(row, 3);
            item.m_sOldAccountNum = sysdb::ColumnText(row, 4);
        });
    return 0;
}

int BillingOnTovQvBoxHistory(CApiServer*, Api_Server_Manager*, Abstract_Api_Structure* pRequest,
                             Abstract_Api_Structure* pResponse, int nOperation)
{
    billinghistory::Answer<TovQvBoxHistoryReq, TovQvBoxHistoryList>(
        pRequest, pResponse, nOperation, billinghistory::kBoxHistorySQL, ":ID", &TovQvBoxHistoryReq::m_nLastId,
        [](ApiResultSet& row, TovQvBoxHistoryList& item) {
            // Here the number comes before the id, in both the new and the old pair, whereas the
            // customer history has the id first. Copying one reader for the other would swap the
            // fields.
            item.m_nId = sysdb::ColumnLong(row, 0);
            item.m_sNewBoxNum = sysdb::ColumnText(row, 1);
            item.m_nNewBoxId = sysdb::ColumnLong(row, 2);
            item.m_sOldBoxNum = sysdb::ColumnText(row, 3);
            item.m_nOldBoxId = sysdb::ColumnLong(row, 4);
        });
    return 0;
}

int BillingOnTovSLAHistory(CApiServer*, Api_Server_Manager*, Abstract_Api_Structure* pRequest,
                           Abstract_Api_Structure* pResponse, int nOperation)
{
    billinghistory::Answer<TovSLAHistoryReq, TovSLAHistoryList>(
        pRequest, pResponse, nOperation, billinghistory::kSlaHistorySQL, ":id", &TovSLAHistoryReq::m_nLastIdxId,
        [](ApiResultSet& row, TovSLAHistoryList& item) {
            item.m_nIdxId = sysdb::ColumnLong(row, 0);
            // The left join keeps an interval whose client is not found; its box id is then NULL
            // and reads as 0. If several clients shared a number, the interval would come once for
            // each, ordered by box id.
            item.m_nBoxId = sysdb::ColumnLong(row, 1);
            item.m_nFromDate = sysdb::ColumnLong(row, 2);
            item.m_nToDate = sysdb::ColumnLong(row, 3);
            item.m_nQviErrors = sysdb::ColumnLong(row, 4);
            item.m_nSspErrors = sysdb::ColumnLong(row, 5);
            item.m_nMinutes = sysdb::ColumnLong(row, 6);
            item.m_nMinCredit = sysdb::ColumnLong(row, 7);
            item.m_nStatus = sysdb::ColumnLong(row, 8);
            item.m_nReboot = sysdb::ColumnLong(row, 9);
        },
        true);
    return 0;
}
