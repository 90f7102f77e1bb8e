// The audit trail and the additional-charges report.
#include "qvsystem/operator/logs/operaudittrail.h"

#include <memory>
#include <string>
#include <vector>

#include "ombrixapi/api_message.h"
#include "ombrixapi/apidatabase.h"
#include "ombrixapi/apierror.h"
#include "ombrixapi/operator/activityauditmessages.h"
#include "ombrixapi/operator/countrycurrencymessages.h"
#include "ombrixapi/sysdbaccess.h"
#include "qvlocale/keyerror.h"
#include "serv/clnt/recordtext.h"

// Answers the audit trail and the additional-charges report, each by turning the request's header
// into SQL with bound values and the result rows into response items. Both handlers check the
// messages and the operation first, then get the connection, and return 0 on every path, so the
// caller learns of a failure from the response's error alone. The audit trail needs one query; the
// charges report lists the clients first and then runs one sum query for each item. The handlers
// share no state with each other.
int OperOnAuditTrail(CApiServer* /*pListener*/, Api_Server_Manager* /*pDispatcher*/, Abstract_Api_Structure* pRequest,
                     Abstract_Api_Structure* pResponse, int nOperation)
{
    const AuditTrailReq* pHeader = MessageHeader<AuditTrailReq>(pRequest);
    auto* pItems = MessageItems<AuditTrailList>(pResponse);
    if (pHeader == nullptr || pItems == nullptr || nOperation != 0) {
        SetKeyError(pResponse->m_Error, 0x301, "QVERR_INVALID_OPERATION");
        return 0;
    }
    ApiDatabase* pDatabase = sysdb::Connection(pResponse->m_Error);
    if (pDatabase == nullptr)
        return 0;

    ApiPreparedStatement query;
    // Each filter adds its condition and binds its value in the same step, so the statement never
    // names a parameter that has no value.
    std::vector<std::string> conditions;
    const std::string sUser = RecordFieldText(pHeader->m_szUserId);
    if (!sUser.empty()) {
        conditions.push_back(" userid = :UserID ");
        query.SetString(":UserID", sUser);
    }
    if (pHeader->m_nEarliestTime > 0) {
        conditions.push_back(" time >= :FromTime ");
        query.SetTime(":FromTime", static_cast<long>(pHeader->m_nEarliestTime));
    }
    if (pHeader->m_nLatestTime > 0) {
        conditions.push_back(" time <= :ToTime ");
        query.SetTime(":ToTime", static_cast<long>(pHeader->m_nLatestTime));
    }
    // Type and table number use 0 for "no filter", so rows holding 0 in these columns cannot be
    // selected on their own.
    if (pHeader->m_nType != 0) {
        conditions.push_back(" type = :Type ");
        query.SetLong(":Type", pHeader->m_nType);
    }
    if (pHeader->m_nTableId != 0) {
        conditions.push_back(" table_id = :TableID ");
        query.SetLong(":TableID", pHeader->m_nTableId);
    }
    query.m_sSQL = "SELECT time, userid, type, table_id, remark FROM qv_audit";
    // The first condition gets WHERE, the later ones AND: with a user and a type set the text ends
    // in "WHERE userid = :UserID AND type = :Type"; with no condition the loop adds nothing.
    for (size_t i = 0; i < conditions.size(); ++i)
        query.m_sSQL += (i == 0 ? " WHERE " : " AND ") + conditions[i];

    std::unique_ptr<ApiResultSet> rows(query.ExecuteQuery(pDatabase));
    if (!rows) {
        sysdb::SetDatabaseError(pResponse->m_Error, *pDatabase);
        return 0;
    }
    while (rows->Next() == 0) {
        AuditTrailList item;
        item.m_nTime = sysdb::ColumnLong(*rows, 0);
        CopyRecordText(item.m_szUserId, sysdb::ColumnText(*rows, 1));
        item.m_nType = static_cast<int32_t>(sysdb::ColumnLong(*rows, 2));
        item.m_nTableId = static_cast<int32_t>(sysdb::ColumnLong(*rows, 3));
        rows->getText(4, item.m_sRemark);
        pItems->push_back(std::move(item));
    }
    return 0;
}

int OperOnAdditionalChargesReport(CApiServer* /*pListener*/, Api_Server_Manager* /*pDispatcher*/,
                                  Abstract_Api_Structure* pRequest, Abstract_Api_Structure* pResponse,
                                  int nOperation)
{
    const AdditionalChargesReportReq* pHeader = MessageHeader<AdditionalChargesReportReq>(pRequest);
    auto* pItems = MessageItems<AdditionalChargesReportList>(pResponse);
    if (pHeader == nullptr || pItems == nullptr || nOperation != 0) {
        SetKeyError(pResponse->m_Error, 0x301, "QVERR_INVALID_OPERATION");
        return 0;
    }
    ApiDatabase* pDatabase = sysdb::Connection(pResponse->m_Error);
    if (pDatabase == nullptr)
        return 0;

    ApiPreparedStatement query;
    // The joins are inner: a customer drops out of the report when it has no client in qvbox, no
    // matching representative, or a representative without a matching group.
    query.m_sSQL =
        "SELECT s.company_name, c.account_num, c.company_name, b.qvbox_snum "
        "FROM customer c, qvbox b, sale_reps r, sale_groups s "
        "WHERE c.account_num = b.account_num AND c.rep_id = r.rep_id AND r.group_id = s.group_id ";
    const std::string sAccount = RecordFieldText(pHeader->m_szAccountNum);
    const std::string sClient = RecordFieldText(pHeader->m_szBoxSnum);
    // One filter applies at most. With an account number and a group id both set, the group id is
    // ignored, even if the account belongs to another group.
    if (!sAccount.empty()) {
        query.m_sSQL += "AND c.account_num = :AccountNum ";
        query.SetString(":AccountNum", sAccount);
    } else if (!sClient.empty()) {
        query.m_sSQL += "AND b.qvbox_snum = :BoxSnum ";
        query.SetString(":BoxSnum", sClient);
    } else if (pHeader->m_nGroupId != 0) {
        query.m_sSQL += "AND s.group_id = :GroupID ";
        query.SetLong(":GroupID", pHeader->m_nGroupId);
    }
    query.m_sSQL += "ORDER BY s.company_name, c.company_name, b.qvbox_snum ";
    {
        // The inner block ends the life of this result set before the sum queries below run on the
        // same connection.
        std::unique_ptr<ApiResultSet> rows(query.ExecuteQuery(pDatabase));
        if (!rows) {
            sysdb::SetDatabaseError(pResponse->m_Error, *pDatabase);
            return 0;
        }
        while (rows->Next() == 0) {
            AdditionalChargesReportList item;
            CopyRecordText(item.m_szGroupCompanyName, sysdb::ColumnText(*rows, 0));
            CopyRecordText(item.m_szAccountNum, sysdb::ColumnText(*rows, 1));
            CopyRecordText(item.m_szCustomerCompanyName, sysdb::ColumnText(*rows, 2));
            CopyRecordText(item.m_szBoxSnum, sysdb::ColumnText(*rows, 3));
            pItems->push_back(std::move(item));
        }
    }

    // One statement serves all items: the two dates are bound once, and the loop replaces only
    // :Snum.
    ApiPreparedStatement sum;
    sum.m_sSQL = "SELECT sum(amount) FROM charges WHERE qvbox_snum = :Snum AND effective_date >= :FromTime "
                 "AND effective_date <= :ToTime";
    // Unlike the audit trail's time bounds, both dates apply even when they are 0: an end date of
    // 0 matches only charges dated 0 or earlier.
    sum.SetLong(":FromTime", pHeader->m_nStartDate);
    sum.SetLong(":ToTime", pHeader->m_nEndDate);
    // The number of queries grows with the list: 500 clients cost 500 sums after the listing. A
    // failure ends the loop, and the items summed before it keep their amounts.
    for (AdditionalChargesReportList& item : *pItems) {
        sum.SetString(":Snum", RecordFieldText(item.m_szBoxSnum));
        std::unique_ptr<ApiResultSet> rows(sum.ExecuteQuery(pDatabase));
        if (!rows) {
            sysdb::SetDatabaseError(pResponse->m_Error, *pDatabase);
            return 0;
        }
        double dAmount = 0;
        // In SQL, sum() over no rows still returns one row, holding NULL; the isNULL test keeps
        // the amount at 0 for a client without charges in the period.
        if (rows->Next() == 0 && !rows->isNULL(0))
            rows->getDouble(0, dAmount);
        item.m_dAmount = dAmount;
    }
    return 0;
}
