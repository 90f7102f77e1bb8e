/*
 * Answers two list requests with the rows of a history table, oldest id first, starting after an
 * id the caller sends. Both handlers take the same path: Typed checks the messages and the
 * operation code, then ListRows runs the handler's SELECT and passes each row to the handler's
 * lambda, which copies the columns into a new item. The outcome travels in the response's error
 * field, not in the return value. No state is kept between calls, so a caller reads on by sending
 * the last id it received.
 */
#include "qvsystem/operator/renumbering/operrenumberhistory.h"

#include <memory>

#include "ombrixapi/apidatabase.h"
#include "ombrixapi/operator/renumberinghistorymessages.h"
#include "qvsystem/operator/operframe.h"
#include "serv/clnt/recordtext.h"

namespace renumberhistory {
namespace {

constexpr int kListOperation = 0;

// The rows of the query after nAfterId (bound as :ID), each appended by
// fill; a failed query sets the database error and leaves no items.
template <class Response, class Fill>
void ListRows(const char* pszSql, int64_t nAfterId, Response& response, Fill fill)
{
    // Declared before the query and the rows so that it is destroyed after them; the database
    // pointer is used until the last row is read.
    operframe::CBodyDatabase body;
    ApiDatabase* pDatabase = body.Get(response.m_Error);
    if (pDatabase == nullptr)
        return;
    ApiPreparedStatement query;
    query.m_sSQL = pszSql;
    // The comparison in both statements is strict: with rows 3, 5 and 9, an id of 5 yields just
    // row 9, and an id of 0 yields all three.
    query.SetLong(":ID", nAfterId);
    std::unique_ptr<ApiResultSet> rows(query.ExecuteQuery(pDatabase));
    if (!rows) {
        sysdb::SetDatabaseError(response.m_Error, *pDatabase);
        return;
    }
    // Next returns 0 while there is a row. The item is appended first and filled in place, so fill
    // must not keep the reference beyond its own call.
    while (rows->Next() == 0)
        fill(*rows, response.m_Items.emplace_back());
}

// The typed request and response, or null with "QVERR_INVALID_OPERATION"
// set for another operation or another message.
template <class Request, class Response>
bool Typed(Abstract_Api_Structure* pRequest, Abstract_Api_Structure* pResponse, int nOperation, Request*& pTyped,
           Response*& pAnswer)
{
    // Either pointer may be set even when the result is false, for instance with matching messages
    // but another operation, so callers go by the return value.
    pTyped = dynamic_cast<Request*>(pRequest);
    pAnswer = dynamic_cast<Response*>(pResponse);
    if (pTyped != nullptr && pAnswer != nullptr && nOperation == kListOperation)
        return true;
    // Tested apart from pAnswer: a response of another type still carries the error, while a null
    // one has nowhere to put it.
    if (pResponse != nullptr)
        operframe::SetInvalidOperation(pResponse->m_Error);
    return false;
}

}  // namespace
}  // namespace renumberhistory

int OperOnBoxHistoryList(CApiServer* /*pListener*/, Api_Server_Manager* /*pDispatcher*/,
                         Abstract_Api_Structure* pRequest, Abstract_Api_Structure* pResponse, int nOperation)
{
    BoxHistoryList_Request_Msg* pList = nullptr;
    BoxHistoryList_Response_Msg* pAnswer = nullptr;
    if (!renumberhistory::Typed(pRequest, pResponse, nOperation, pList, pAnswer))
        return 0;
    // The lambda reads columns by position, so a change to the SELECT list has to be matched in
    // the indexes 0 to 3.
    renumberhistory::ListRows(
        "SELECT id, new_box_num, old_box_num, add_date FROM history_box_num WHERE id > :ID ORDER BY id ",
        pList->m_Header.m_nId, *pAnswer, [](ApiResultSet& row, BoxHistoryListList& item) {
            item.m_nId = sysdb::ColumnLong(row, 0);
            CopyRecordText(item.m_szNewBoxNum, sysdb::ColumnText(row, 1));
            item.m_sOldBoxNum = sysdb::ColumnText(row, 2);
            item.m_nAddDate = sysdb::ColumnLong(row, 3);
        });
    return 0;
}

int OperOnCustomerHistoryList(CApiServer* /*pListener*/, Api_Server_Manager* /*pDispatcher*/,
                              Abstract_Api_Structure* pRequest, Abstract_Api_Structure* pResponse, int nOperation)
{
    CustomerHistoryList_Request_Msg* pList = nullptr;
    CustomerHistoryList_Response_Msg* pAnswer = nullptr;
    if (!renumberhistory::Typed(pRequest, pResponse, nOperation, pList, pAnswer))
        return 0;
    // Here the new and old identities are an id and number pair each, which puts the date at index
    // 5.
    renumberhistory::ListRows("SELECT id, new_acc_id, new_account_num, old_acc_id, old_account_num, add_date  "
                              "FROM history_customer_num WHERE id > :ID  ORDER BY id ",
                              pList->m_Header.m_nId, *pAnswer, [](ApiResultSet& row, CustomerHistoryListList& item) {
                                  item.m_nId = sysdb::ColumnLong(row, 0);
                                  item.m_nNewAccId = sysdb::ColumnLong(row, 1);
                                  CopyRecordText(item.m_szNewAccountNum, sysdb::ColumnText(row, 2));
                                  item.m_nOldAccId = sysdb::ColumnLong(row, 3);
                                  item.m_sOldAccountNum = sysdb::ColumnText(row, 4);
                                  item.m_nAddDate = sysdb::ColumnLong(row, 5);
                              });
    return 0;
}
