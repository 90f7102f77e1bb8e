/*
 * Builds the standby-VM usage report from one SELECT whose filters and order depend on the request
 * header. OperOnReportVUV checks the message types and the operation, then hands both messages to
 * BuildStandbyVMUsageReport, which takes a database, completes the statement and turns each row
 * into a response item. Failures travel in the response's error, so the operation's return value
 * does not show them.
 */
#include "qvsystem/operator/reports/operreportvuv.h"

#include <memory>
#include <string>

#include "ombrixapi/apidatabase.h"
#include "ombrixapi/operator/vuvreportmessages.h"
#include "qvsystem/operator/operframe.h"

namespace reportvuv {
namespace {

constexpr int kReportOperation = 0;

// The ORDER BY fragment of a sort order; empty for the database's own.
const char* OrderFragment(int64_t nSortOrder)
{
    // The number only picks one of these fixed texts, so nothing from the request enters the ORDER
    // BY. The client number breaks ties; for the last local report a NULL, read as 0, sorts first.
    switch (nSortOrder) {
    case kReportVUVByClientNumber: return " ORDER BY b.qvbox_snum";
    case kReportVUVByCompanyName: return " ORDER BY c.company_name, b.qvbox_snum";
    case kReportVUVByLocalQuota: return " ORDER BY local_cnt DESC, b.qvbox_snum";
    case kReportVUVByLocalInUse: return " ORDER BY used_local_cnt DESC, b.qvbox_snum";
    case kReportVUVByRemoteQuota: return " ORDER BY remote_cnt DESC, b.qvbox_snum";
    case kReportVUVByRemoteInUse: return " ORDER BY used_remote_cnt DESC, b.qvbox_snum";
    case kReportVUVByLastLocalReport: return " ORDER BY local_renew, b.qvbox_snum";
    default: return "";
    }
}

}  // namespace
}  // namespace reportvuv

bool BuildStandbyVMUsageReport(const ReportVUV_Request_Msg& request, ReportVUV_Response_Msg& response)
{
    operframe::CBodyDatabase body;
    ApiDatabase* pDatabase = body.Get(response.m_Error);
    if (pDatabase == nullptr)
        return false;
    const ReportVUVReq& header = request.m_Header;
    ApiPreparedStatement query;
    // The last column counts backup sets, not machines: EXISTS makes a set with three flagged
    // machines add 1. The flag test is bitwise, so flags 3 counts and flags 1 does not. The
    // closing WHERE is always present, which lets the filters below start with AND.
    query.m_sSQL =
        "SELECT b.qvbox_snum, c.account_num, c.company_name, coalesce(t.local_renew,0) AS local_renew, "
        "coalesce(t.vuv_local_cnt,0) AS local_cnt, coalesce(s.used_vuv_local_cnt,0) AS used_local_cnt, "
        "coalesce(t.vuv_remote_cnt,0) AS remote_cnt, (SELECT count(*) FROM backup_sets bs WHERE bs.box_id = "
        "b.box_id AND EXISTS (SELECT 1 FROM vuv_vbs v WHERE v.set_id = bs.set_id AND (v.flags & 2) <> 0)) AS "
        "used_remote_cnt FROM qvbox b JOIN customer c ON c.account_num = b.account_num JOIN clients_tools t ON "
        "t.box_id = b.box_id JOIN qvbox_size s ON s.box_id = b.box_id WHERE (coalesce(t.vuv_local_cnt,0) > 0 OR "
        "coalesce(t.vuv_remote_cnt,0) > 0)";
    // An empty account number adds neither text nor parameter, so the report covers every
    // customer.
    if (!header.m_sAccountNum.empty()) {
        query.m_sSQL += " AND c.account_num = :AccountNum";
        query.SetString(":AccountNum", header.m_sAccountNum);
    }
    if (!header.m_sQvBoxNumber.empty()) {
        query.m_sSQL += " AND b.qvbox_snum = :QvBoxNum";
        query.SetString(":QvBoxNum", header.m_sQvBoxNumber);
    }
    // Must come after the filters, since ORDER BY ends the statement.
    query.m_sSQL += reportvuv::OrderFragment(header.m_lSortOrder);
    std::unique_ptr<ApiResultSet> rows(query.ExecuteQuery(pDatabase));
    if (!rows) {
        sysdb::SetDatabaseError(response.m_Error, *pDatabase);
        return false;
    }
    while (rows->Next() == 0) {
        ReportVUVList& item = response.m_Items.emplace_back();
        // Columns are read by position, so a column added to the SELECT shifts the indexes behind
        // it.
        item.m_sQvBoxNumber = sysdb::ColumnText(*rows, 0);
        item.m_sAccountNum = sysdb::ColumnText(*rows, 1);
        item.m_sCompanyName = sysdb::ColumnText(*rows, 2);
        item.m_lLocalRenew = sysdb::ColumnLong(*rows, 3);
        item.m_lVuvLocalCnt = sysdb::ColumnLong(*rows, 4);
        item.m_lUsedVuvLocalCnt = sysdb::ColumnLong(*rows, 5);
        item.m_lVuvRemoteCnt = sysdb::ColumnLong(*rows, 6);
        item.m_lUsedVuvRemoteCnt = sysdb::ColumnLong(*rows, 7);
    }
    return true;
}

int OperOnReportVUV(CApiServer* /*pListener*/, Api_Server_Manager* /*pDispatcher*/, Abstract_Api_Structure* pRequest,
                    Abstract_Api_Structure* pResponse, int nOperation)
{
    auto* pReport = dynamic_cast<ReportVUV_Request_Msg*>(pRequest);
    auto* pAnswer = dynamic_cast<ReportVUV_Response_Msg*>(pResponse);
    // A null request also ends here, because dynamic_cast of a null pointer gives null. A response
    // of another type still receives the error.
    if (pReport == nullptr || pAnswer == nullptr || nOperation != reportvuv::kReportOperation) {
        if (pResponse != nullptr)
            operframe::SetInvalidOperation(pResponse->m_Error);
        return 0;
    }
    BuildStandbyVMUsageReport(*pReport, *pAnswer);
    return 0;
}
