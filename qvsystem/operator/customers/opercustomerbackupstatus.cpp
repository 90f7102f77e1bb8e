/*
 * Answers the backup status request from two reads: a map from each client to its reported
 * version, then one ordered query whose conditions are assembled from the header's flag bits. Both
 * results go to the request's FillStatusList, which fills the response. The entry function checks
 * the message types and the operation before it calls the builder. Failures are reported in the
 * response's m_Error, not in the return value.
 */
#include "qvsystem/operator/customers/opercustomerbackupstatus.h"

#include <map>
#include <memory>
#include <string>

#include "ombrixapi/api_message.h"
#include "ombrixapi/apidatabase.h"
#include "ombrixapi/records/clientinforecords.h"
#include "ombrixapi/operator/mediabackupreportmessages.h"
#include "ombrixapi/sysdbaccess.h"
#include "qvsystem/operator/operframe.h"
#include "serv/clnt/recordtext.h"

namespace customerbackupstatus_handler {


// Bits of the header's m_nFlags that shape the SQL. They can be combined: 0x41 lifts both status
// filters, while 0x8 makes the query ignore the other bits named here.
constexpr int64_t kWithRetired = 0x1;
constexpr int64_t kOneCustomer = 0x4;
constexpr int64_t kOneClient = 0x8;
constexpr int64_t kWithInactive = 0x40;
constexpr int64_t kReportCustomers = 0x2000;
constexpr int64_t kReportClients = 0x4000;

// A scheduled report's number from its decimal text; -1 (no report) when
// the text is not a whole number.
int64_t ReportNumber(const std::string& sText)
{
    // Eighteen digits fit in int64_t, so std::stoll below cannot overflow and throw. A sign or a
    // blank also ends in -1.
    if (sText.empty() || sText.size() > 18)
        return -1;
    for (char c : sText) {
        if (c < '0' || c > '9')
            return -1;
    }
    return std::stoll(sText);
}

}  // namespace customerbackupstatus_handler

void BuildCustomerBackupStatus(const CustomerBackupStatus_Request_Msg& request,
                               CustomerBackupStatus_Response_Msg& response)
{
    using namespace customerbackupstatus_handler;
    operframe::CBodyDatabase body;
    ApiDatabase* pDatabase = body.Get(response.m_Error);
    if (pDatabase == nullptr)
        return;
    std::map<int64_t, std::string> versions;
    {
        // The inner scope releases this result set before the status query runs. i1 picks the
        // client's newest received-at row and i2 the version with the same box_cluster_id, so the
        // version comes from that report and not from an older one. If several rows match one
        // client, the last one read stays in the map.
        ApiPreparedStatement query;
        query.m_sSQL = "SELECT i2.box_id, i2.attrvalue FROM   QvClientInfo i1, QvClientInfo i2 WHERE  i1.box_id = "
                       "i2.box_id AND    i1.box_cluster_id = i2.box_cluster_id AND    i1.attr_id = :ReceivedAt AND "
                       "   i2.attr_id = :QvClientVersion AND    i1.attrvalue = (SELECT max(i3.attrvalue) FROM "
                       "QvClientInfo i3                        WHERE i3.box_id = i1.box_id                        AND "
                       "i3.attr_id = :ReceivedAt) ";
        query.SetLong(":ReceivedAt", clientattr::kReceivedAt);
        query.SetLong(":QvClientVersion", clientattr::kClientVersion);
        std::unique_ptr<ApiResultSet> rows(query.ExecuteQuery(pDatabase));
        if (!rows) {
            sysdb::SetDatabaseError(response.m_Error, *pDatabase);
            return;
        }
        while (rows->Next() == 0)
            versions[sysdb::ColumnLong(*rows, 0)] = sysdb::ColumnText(*rows, 1);
    }

    const CustomerBackupStatusReq& header = request.m_Header;
    const int64_t nFlags = header.m_nFlags;
    ApiPreparedStatement query;
    // The left joins keep clients without a customer or an active set, with nulls in those
    // columns; testing active = 1 in the outer WHERE would drop the latter. A client with three
    // active sets gives three rows. WHERE 1=1 lets each condition below start with AND.
    query.m_sSQL = "SELECT b.box_id, b.qvbox_snum, b.status, c.account_id, c.account_num, c.company_name,  "
                   "s.lastbkup_time, s.lastbkup_comp, s.set_name,  b.description, s.lastbkup_sys_err, "
                   "s.lastbkup_sys_warn,  s.lastbkup_clt_err, s.lastbkup_clt_warn, s.lastbkup_clt_stop  FROM qvbox b "
                   "LEFT JOIN customer c on b.account_num = c.account_num  LEFT JOIN (select * FROM backup_sets WHERE "
                   "active = 1) s ON b.box_id = s.box_id WHERE 1=1 ";
    if ((nFlags & kOneClient) != 0) {
        query.m_sSQL += " AND b.qvbox_snum = :box ";
        query.SetString(":box", RecordFieldText(header.m_szBoxSerial));
    } else {
        if ((nFlags & kWithRetired) == 0)
            query.m_sSQL += " AND b.status != 3 ";
        if ((nFlags & kWithInactive) == 0)
            query.m_sSQL += " AND b.status != 0 ";
        // One value per name: with both report bits the customers' report
        // number is the one both conditions use.
        int64_t nReport = -1;
        if ((nFlags & kReportClients) != 0) {
            query.m_sSQL += " AND b.qvbox_snum IN (SELECT qvbox_snum FROM sched_report_selection WHERE report_id = "
                            ":report_id) ";
            nReport = ReportNumber(RecordFieldText(header.m_szBoxSerial));
        }
        // A single account wins over a report's customers: with 0x2004 only :acc is applied. With
        // 0x6000 a client must pass both report conditions, and the number from m_szAccountNum
        // replaces the one from m_szBoxSerial.
        if ((nFlags & kOneCustomer) != 0) {
            query.m_sSQL += " AND b.account_num = :acc ";
            query.SetString(":acc", RecordFieldText(header.m_szAccountNum));
        } else if ((nFlags & kReportCustomers) != 0) {
            query.m_sSQL += " AND b.account_num IN (SELECT account_num FROM sched_report_selection WHERE report_id = "
                            ":report_id) ";
            nReport = ReportNumber(RecordFieldText(header.m_szAccountNum));
        }
        if ((nFlags & (kReportClients | kReportCustomers)) != 0)
            query.SetLong(":report_id", nReport);
    }
    // The account number separates customers of the same name, so their clients do not mix.
    query.m_sSQL += " ORDER BY c.company_name ASC, b.account_num ASC, b.qvbox_snum ASC, s.set_name ASC";
    std::unique_ptr<ApiResultSet> rows(query.ExecuteQuery(pDatabase));
    if (!rows) {
        sysdb::SetDatabaseError(response.m_Error, *pDatabase);
        return;
    }
    request.FillStatusList(response, *rows, versions);
}

int OperOnCustomerBackupStatus(CApiServer* /*pListener*/, Api_Server_Manager* /*pDispatcher*/,
                               Abstract_Api_Structure* pRequest, Abstract_Api_Structure* pResponse, int nOperation)
{
    auto* pAsk = dynamic_cast<CustomerBackupStatus_Request_Msg*>(pRequest);
    auto* pAnswer = dynamic_cast<CustomerBackupStatus_Response_Msg*>(pResponse);
    // A message of another type becomes a null pointer in the cast and is answered like an unknown
    // operation. pResponse itself must not be null, because the error is written through it.
    if (pAsk == nullptr || pAnswer == nullptr || nOperation != 0) {
        operframe::SetInvalidOperation(pResponse->m_Error);
        return 0;
    }
    BuildCustomerBackupStatus(*pAsk, *pAnswer);
    return 0;
}
