// The billing service's restore-log and drill-log pages.
#include "qvsystem/billing/billinglogs.h"

#include <memory>
#include <string>

#include "api/eventlog.h"
#include "ombrixapi/api_message.h"
#include "ombrixapi/apidatabase.h"
#include "ombrixapi/apierror.h"
#include "ombrixapi/dbmanager.h"
#include "ombrixapi/records/tovreferencerecords.h"
#include "ombrixapi/sysdbaccess.h"
#include "qvlocale/keyerror.h"
#include "qvsystem/operator/operframe.h"

namespace billinglogs {
namespace {

// Answers two log requests through one template, Serve, which each public handler instantiates
// with its own record types and its own set of SQL fragments. A request either pulls one page of
// rows in rising id or asks only for their number, and both can start behind the last id the
// request names. Serve builds the statement, runs it on a connection it holds for the call, and
// hands each row to the Fill overload of the item type. Nothing is kept between calls, so a caller
// moves on by sending a higher last id.
constexpr int kPage = 0;
constexpr int kCount = 1;
// The flag bit a restore row is sent without.
constexpr int64_t kHiddenRestoreFlag = 2;

// One log: its page query (base, id condition, order) and its count.
struct LogQueries {
    // The pieces are joined without separators, so pszPage and pszCount end in a space and
    // pszOrder begins with one. The two After pieces are added only when the request names a last
    // id.
    const char* pszPage;
    const char* pszPageAfter;
    const char* pszOrder;
    const char* pszCount;
    const char* pszCountAfter;
};

// Fill for TovRestoreLogList reads these columns by position, 0 to 11, so a column added or moved
// here has to move there too. The count can exceed the rows the pages deliver, because the inner
// joins drop rows without a partner.
constexpr LogQueries kRestoreLog = {
    "SELECT c.account_num, c.company_name, b.qvbox_snum, s.req_id, s.set_name, r.rst_type, r.rst_size, "
    "r.rst_time, r.rst_id, r.flags, r.reason, r.term_end FROM restore_log r JOIN qvbox b ON r.box_id = b.box_id "
    "JOIN customer c ON b.account_num = c.account_num "
    "JOIN backup_sets s ON r.box_id = s.box_id AND r.req_id = s.req_id ",
    "WHERE r.rst_id > :ID", " ORDER BY r.rst_id", "SELECT count(*) FROM restore_log ", "WHERE rst_id > :ID"};

// Positions 0 to 13 belong to Fill for TovDrillList. Paging runs on d.id; drill_id is only passed
// through as data. Condition, order and count must stay on the same column, or pages and counts no
// longer match.
constexpr LogQueries kDrillLog = {
    "SELECT d.id, d.drill_id, c.account_num, c.company_name, b.qvbox_snum, s.req_id, s.set_name, d.request_date, "
    "d.commit_date, d.start_date, d.end_date, d.capacity_allocated, d.capacity_used, d.flags FROM drill_log d "
    "JOIN qvbox b ON d.box_id = b.box_id JOIN customer c ON b.account_num = c.account_num "
    "JOIN backup_sets s ON d.box_id = s.box_id AND d.req_id = s.req_id ",
    "WHERE d.id > :ID", " ORDER BY d.id", "SELECT count(*) FROM drill_log ", "WHERE id > :ID"};

void Fill(ApiResultSet& row, TovRestoreLogList& item)
{
    item.m_sAccountNum = sysdb::ColumnText(row, 0);
    item.m_sCompanyName = sysdb::ColumnText(row, 1);
    item.m_sBoxNumber = sysdb::ColumnText(row, 2);
    item.m_nReqId = sysdb::ColumnLong(row, 3);
    item.m_sSetName = sysdb::ColumnText(row, 4);
    item.m_nRestoreType = sysdb::ColumnLong(row, 5);
    item.m_dRestoreSize = sysdb::ColumnDouble(row, 6);
    item.m_nRestoreTime = sysdb::ColumnLong(row, 7);
    item.m_nRestoreId = sysdb::ColumnLong(row, 8);
    // Clears that one bit and keeps the others: stored flags 7 are sent as 5, and 2 as 0.
    item.m_nFlags = sysdb::ColumnLong(row, 9) & ~kHiddenRestoreFlag;
    item.m_nReason = sysdb::ColumnLong(row, 10);
    item.m_nTermEnd = sysdb::ColumnLong(row, 11);
}

void Fill(ApiResultSet& row, TovDrillList& item)
{
    item.m_nId = sysdb::ColumnLong(row, 0);
    item.m_nDrillId = sysdb::ColumnLong(row, 1);
    item.m_sAccountNum = sysdb::ColumnText(row, 2);
    item.m_sCompanyName = sysdb::ColumnText(row, 3);
    item.m_sBoxNumber = sysdb::ColumnText(row, 4);
    item.m_nReqId = sysdb::ColumnLong(row, 5);
    item.m_sSetName = sysdb::ColumnText(row, 6);
    item.m_nRequestDate = sysdb::ColumnLong(row, 7);
    item.m_nCommitDate = sysdb::ColumnLong(row, 8);
    item.m_nStartDate = sysdb::ColumnLong(row, 9);
    item.m_nEndDate = sysdb::ColumnLong(row, 10);
    item.m_dCapacityAllocated = sysdb::ColumnDouble(row, 11);
    item.m_dCapacityUsed = sysdb::ColumnDouble(row, 12);
    item.m_nFlags = sysdb::ColumnLong(row, 13);
}

// A failed query: the response's error, and the same in the event log.
void Failed(CApiError& error, ApiDatabase& database)
{
    sysdb::SetDatabaseError(error, database);
    LogApiError(error, "", 0, "");
}

// Req, Resp and List must belong to the same message as the queries. List also selects the Fill
// overload at compile time, and with it the column positions the page query has to match.
template <class Req, class Resp, class List>
void Serve(const LogQueries& queries, Abstract_Api_Structure* pRequest, Abstract_Api_Structure* pResponse,
           int nOperation)
{
    CApiError& error = pResponse->m_Error;
    const auto* pHeader = MessageHeader<Req>(pRequest);
    auto* pCount = MessageHeader<Resp>(pResponse);
    auto* pAnswer = MessageItems<List>(pResponse);
    // Both operations need all three parts, although a page fills only the items and a count only
    // the response's header.
    if ((nOperation != kPage && nOperation != kCount) || pHeader == nullptr || pCount == nullptr ||
        pAnswer == nullptr) {
        operframe::SetInvalidOperation(error);
        return;
    }
    // Declared before the statement and the rows, so it is destroyed after them and the connection
    // outlasts what was run on it.
    DBManager::ProcessManagerUser user;
    ApiDatabase* pDatabase = sysdb::Connection(user.Get(), error);
    if (pDatabase == nullptr) {
        LogApiError(error, "", 0, "");
        return;
    }
    const bool bAfter = pHeader->m_nLastId > 0;
    ApiPreparedStatement query;
    // The text contains :ID only when an After piece is appended, so the value is bound under the
    // same test.
    if (bAfter)
        query.SetLong(":ID", pHeader->m_nLastId);
    if (nOperation == kCount) {
        // Set before the query runs, so a failed or empty result leaves 0.
        pCount->m_nRowCount = 0;
        query.m_sSQL = std::string(queries.pszCount) + (bAfter ? queries.pszCountAfter : "");
        std::unique_ptr<ApiResultSet> rows(query.ExecuteQuery(pDatabase));
        if (!rows) {
            Failed(error, *pDatabase);
            return;
        }
        if (rows->Next() == 0)
            pCount->m_nRowCount = sysdb::ColumnLong(*rows, 0);
        return;
    }
    query.m_sSQL = std::string(queries.pszPage) + (bAfter ? queries.pszPageAfter : "") + queries.pszOrder;
    // The limit is put on the finished, sorted text, so a page holds the lowest ids that qualify:
    // with ids 1 to 12000 and last_id 5000 it is 5001 to 10000.
    pDatabase->ConstructLimitStatement(query.m_sSQL, kBillingLogPageRows);
    std::unique_ptr<ApiResultSet> rows(query.ExecuteQuery(pDatabase));
    if (!rows) {
        Failed(error, *pDatabase);
        return;
    }
    while (rows->Next() == 0) {
        List item;
        Fill(*rows, item);
        pAnswer->push_back(std::move(item));
    }
}

}  // namespace
}  // namespace billinglogs

int BillingOnTovRestoreLog(CApiServer*, Api_Server_Manager*, Abstract_Api_Structure* pRequest,
                           Abstract_Api_Structure* pResponse, int nOperation)
{
    billinglogs::Serve<TovRestoreLogReq, TovRestoreLogResp, TovRestoreLogList>(billinglogs::kRestoreLog, pRequest,
                                                                               pResponse, nOperation);
    return 0;
}

int BillingOnTovDrill(CApiServer*, Api_Server_Manager*, Abstract_Api_Structure* pRequest,
                      Abstract_Api_Structure* pResponse, int nOperation)
{
    billinglogs::Serve<TovDrillReq, TovDrillResp, TovDrillList>(billinglogs::kDrillLog, pRequest, pResponse,
                                                                nOperation);
    return 0;
}
