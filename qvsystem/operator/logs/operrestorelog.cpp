#include "qvsystem/operator/logs/operrestorelog.h"

#include <algorithm>
#include <ctime>
#include <memory>
#include <set>
#include <string>

#include "ombrixapi/api_message.h"
#include "ombrixapi/apidatabase.h"
#include "ombrixapi/apierror.h"
#include "ombrixapi/sysdbaccess.h"
#include "qvsystem/operator/operframe.h"
#include "sysrecords/recordfiles.h"

namespace restorelog {

// The flags condition: above 0 any of the bits, 0 no flags, below 0 none.
void AppendFlags(ApiPreparedStatement& query, int64_t nFlags)
{
    if (nFlags > 0) {
        query.m_sSQL += " AND (r.flags & :Flag) !=0 ";
        query.SetLong(":Flag", nFlags);
    } else if (nFlags == 0) {
        query.m_sSQL += " AND r.flags = 0 ";
    }
}

// The count of operation 4 into the answer's header.
bool CountRestoreLog(const RestoreLogReq& header, RestoreLogResp& answer, ApiDatabase& database, CApiError& error)
{
    ApiPreparedStatement query;
    query.m_sSQL = "SELECT count(*) FROM restore_log r";
    if (header.m_lSetID != 0)
        query.m_sSQL += ", backup_sets s ";
    if (!header.m_sQvBoxNumber.empty() || !header.m_sAccountNum.empty())
        query.m_sSQL += ", qvbox b";
    query.m_sSQL += " WHERE (1=1)";
    if (header.m_nRestoreType != 0) {
        query.m_sSQL += " AND r.rst_type = :RestoreType";
        query.SetLong(":RestoreType", header.m_nRestoreType);
    }
    if (header.m_lFrom != 0) {
        query.m_sSQL += " AND r.rst_time >= :from ";
        query.SetLong(":from", header.m_lFrom);
    }
    if (header.m_lTo != 0) {
        query.m_sSQL += " AND r.rst_time <= :to ";
        query.SetLong(":to", header.m_lTo);
    }
    if (header.m_lSetID != 0) {
        query.m_sSQL += " AND s.box_id=r.box_id AND s.req_id=r.req_id AND s.set_id = :SetID";
        query.SetLong(":SetID", header.m_lSetID);
    }
    if (!header.m_sQvBoxNumber.empty()) {
        query.m_sSQL += " AND b.box_id=r.box_id AND b.qvbox_snum = :QvBoxNumber ";
        query.SetString(":QvBoxNumber", header.m_sQvBoxNumber);
    } else if (!header.m_sAccountNum.empty()) {
        query.m_sSQL += " AND b.box_id=r.box_id AND b.account_num = :AccountNum ";
        query.SetString(":AccountNum", header.m_sAccountNum);
    }
    AppendFlags(query, header.m_lFlags);
    std::unique_ptr<ApiResultSet> rows(query.ExecuteQuery(&database));
    if (!rows) {
        sysdb::SetDatabaseError(error, database);
        return false;
    }
    answer.m_lCount = rows->Next() == 0 ? sysdb::ColumnLong(*rows, 0) : 0;
    return true;
}

// The terms of operation 5: the recorded term ends other than the current
// one, then the current one.
bool ListTerms(const RestoreLogReq& header, ApiItems<RestoreLogList>& items, ApiDatabase& database,
               CApiError& error)
{
    const int64_t nCurrent = RestoreTermEnd(static_cast<int64_t>(time(nullptr)));
    if (header.m_lFlags == 0) {
        ApiPreparedStatement query;
        query.m_sSQL = "SELECT term_end FROM restore_log GROUP BY term_end ORDER BY term_end";
        std::unique_ptr<ApiResultSet> rows(query.ExecuteQuery(&database));
        if (!rows) {
            sysdb::SetDatabaseError(error, database);
            return false;
        }
        while (rows->Next() == 0) {
            const int64_t nTermEnd = sysdb::ColumnLong(*rows, 0);
            if (nTermEnd != nCurrent)
                items.emplace_back().m_lTermEnd = nTermEnd;
        }
    }
    items.emplace_back().m_lTermEnd = nCurrent;
    return true;
}

}  // namespace restorelog

bool QueryRestoreLog(const RestoreLogReq& header, const ApiItems<RestoreLogList>& wanted,
                     ApiItems<RestoreLogList>& items, ApiDatabase& database, int nOperation, CApiError& error)
{
    std::set<int64_t> sets;
    std::set<std::string> clients;
    std::set<std::string> customers;
    for (const RestoreLogList& item : wanted) {
        if (item.m_lSetID >= 1)
            sets.insert(item.m_lSetID);
        else if (!item.m_sQvBoxNumber.empty())
            clients.insert(item.m_sQvBoxNumber);
        else if (!item.m_sAccountNum.empty())
            customers.insert(item.m_sAccountNum);
    }
    const bool bHasItems = wanted.size() != 0;
    const bool bNoSelection = sets.empty() && clients.empty() && customers.empty();

    ApiPreparedStatement query;
    query.m_sSQL = "SELECT r.rst_id, r.rst_type, r.rst_size, r.rst_time, r.box_id, r.req_id, r.session_id, "
                   "r.flags, r.reason, r.term_end, c.account_id, c.account_num, c.company_name, b.qvbox_snum, "
                   "s.set_name, s.set_id, s.set_type FROM restore_log r, customer c, qvbox b, backup_sets s WHERE "
                   "s.box_id=r.box_id AND s.req_id=r.req_id AND b.box_id=s.box_id AND "
                   "c.account_num=b.account_num";
    if (header.m_nRestoreType != 0) {
        query.m_sSQL += " AND r.rst_type = :RestoreType";
        query.SetLong(":RestoreType", header.m_nRestoreType);
    }
    if (header.m_lReasonID != 0) {
        query.m_sSQL += " AND r.reason = :ReasonID";
        query.SetLong(":ReasonID", header.m_lReasonID);
    }
    if (header.m_lTermEnd != 0) {
        query.m_sSQL += " AND r.term_end = :TermEnd ";
        query.SetLong(":TermEnd", header.m_lTermEnd);
    }
    if (header.m_lFrom != 0) {
        query.m_sSQL += " AND r.rst_time >= :from ";
        query.SetLong(":from", header.m_lFrom);
    }
    if (header.m_lTo != 0) {
        query.m_sSQL += " AND r.rst_time <= :to ";
        query.SetLong(":to", header.m_lTo);
    }
    if (header.m_lSetID != 0) {
        query.m_sSQL += " AND s.set_id = :SetID ";
        query.SetLong(":SetID", header.m_lSetID);
    }
    if (!header.m_sQvBoxNumber.empty()) {
        query.m_sSQL += " AND b.qvbox_snum = :QvBoxNumber ";
        query.SetString(":QvBoxNumber", header.m_sQvBoxNumber);
    } else if (!header.m_sAccountNum.empty()) {
        query.m_sSQL += " AND c.account_num = :AccountNum ";
        query.SetString(":AccountNum", header.m_sAccountNum);
    }
    restorelog::AppendFlags(query, header.m_lFlags);
    query.m_sSQL += nOperation == 2 || nOperation == 3 ? " ORDER BY r.rst_size DESC"
                                                       : " ORDER BY r.rst_time DESC, r.rst_id DESC";
    if (nOperation == 2 && !bHasItems)
        database.ConstructLimitStatement(query.m_sSQL, 1);
    else if (header.m_lMaxRows > 0)
        database.ConstructLimitStatement(query.m_sSQL, static_cast<unsigned>(std::min<int64_t>(
                                                           header.m_lMaxRows, 0x7fffffff)));
    std::unique_ptr<ApiResultSet> rows(query.ExecuteQuery(&database));
    if (!rows) {
        sysdb::SetDatabaseError(error, database);
        return false;
    }
    while (rows->Next() == 0) {
        RestoreLogList row;
        row.m_lRestoreID = sysdb::ColumnLong(*rows, 0);
        row.m_nRestoreType = static_cast<int32_t>(sysdb::ColumnLong(*rows, 1));
        row.m_dRestoreSize = sysdb::ColumnDouble(*rows, 2);
        row.m_lRestoreTime = sysdb::ColumnLong(*rows, 3);
        row.m_lBoxID = sysdb::ColumnLong(*rows, 4);
        row.m_lReqID = sysdb::ColumnLong(*rows, 5);
        row.m_lSessionID = sysdb::ColumnLong(*rows, 6);
        row.m_lFlags = sysdb::ColumnLong(*rows, 7);
        row.m_lReasonID = sysdb::ColumnLong(*rows, 8);
        row.m_lTermEnd = sysdb::ColumnLong(*rows, 9);
        row.m_lAccountID = sysdb::ColumnLong(*rows, 10);
        row.m_sAccountNum = sysdb::ColumnText(*rows, 11);
        row.m_sCompanyName = sysdb::ColumnText(*rows, 12);
        row.m_sQvBoxNumber = sysdb::ColumnText(*rows, 13);
        row.m_sSetName = sysdb::ColumnText(*rows, 14);
        row.m_lSetID = sysdb::ColumnLong(*rows, 15);
        row.m_lSetType = sysdb::ColumnLong(*rows, 16);
        const bool bPasses = !bHasItems || bNoSelection || customers.count(row.m_sAccountNum) != 0 ||
                             clients.count(row.m_sQvBoxNumber) != 0 || sets.count(row.m_lSetID) != 0;
        if (!bPasses)
            continue;
        items.push_back(row);
        if (nOperation == 2)
            break;
    }
    return true;
}

int OperOnRestoreLog(CApiServer* /*pListener*/, Api_Server_Manager* /*pDispatcher*/, Abstract_Api_Structure* pRequest,
                     Abstract_Api_Structure* pResponse, int nOperation)
{
    const RestoreLogReq* pHeader = MessageHeader<RestoreLogReq>(pRequest);
    auto* pWanted = MessageItems<RestoreLogList>(pRequest);
    RestoreLogResp* pAnswer = MessageHeader<RestoreLogResp>(pResponse);
    auto* pItems = MessageItems<RestoreLogList>(pResponse);
    if (pHeader == nullptr || pWanted == nullptr || pAnswer == nullptr || pItems == nullptr || nOperation < 0 ||
        nOperation > 5) {
        operframe::SetInvalidOperation(pResponse->m_Error);
        return 0;
    }
    if (nOperation == 3 && pHeader->m_lMaxRows < 1)
        return 0;
    operframe::CBodyDatabase body;
    ApiDatabase* pDatabase = body.Get(pResponse->m_Error);
    if (pDatabase == nullptr)
        return 0;
    switch (nOperation) {
    case 1: {
        RestoreLogReq current = *pHeader;
        current.m_lTermEnd = RestoreTermEnd(static_cast<int64_t>(time(nullptr)));
        QueryRestoreLog(current, *pWanted, *pItems, *pDatabase, nOperation, pResponse->m_Error);
        break;
    }
    case 4:
        restorelog::CountRestoreLog(*pHeader, *pAnswer, *pDatabase, pResponse->m_Error);
        break;
    case 5:
        restorelog::ListTerms(*pHeader, *pItems, *pDatabase, pResponse->m_Error);
        break;
    default:
        QueryRestoreLog(*pHeader, *pWanted, *pItems, *pDatabase, nOperation, pResponse->m_Error);
        break;
    }
    return 0;
}
