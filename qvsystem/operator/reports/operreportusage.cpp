// The usage report: clients, their nodes' identity and their sizes.
#include "qvsystem/operator/reports/operreportusage.h"

#include <memory>

#include "ombrixapi/api_message.h"
#include "ombrixapi/apidatabase.h"
#include "ombrixapi/apierror.h"
#include "ombrixapi/operator/usagereportmessages.h"
#include "ombrixapi/sysdbaccess.h"
#include "qvsystem/operator/operframe.h"
#include "serv/clnt/recordtext.h"

// A named namespace: the unity build joins this file with other bodies.
namespace operreportusage {

// Per (client, node): the two attributes; a node with only one of them is
// listed too (the full join), its id from whichever side has it.
constexpr char kUsageQuery[] =
    "SELECT c.company_name, c.account_num, b.qvbox_snum, COALESCE(i.clus_id, 0), i.computername, i.hwid, "
    "s.qv_size, (CASE t.local_type WHEN 1 THEN s.local_stored_size WHEN 2 THEN s.local_native_size "
    "ELSE COALESCE(s.local_prot_size, 0) END) AS local_used "
    "FROM customer c JOIN qvbox b ON c.account_num = b.account_num "
    "JOIN clients_tools t ON t.box_id = b.box_id "
    "LEFT JOIN qvbox_size s ON s.box_id = b.box_id "
    "LEFT JOIN (SELECT COALESCE(n.box_id, h.box_id) AS box_id, COALESCE(n.box_cluster_id, h.box_cluster_id) AS clus_id, "
    "  n.attrvalue AS computername, h.attrvalue AS hwid "
    "  FROM (SELECT box_id, box_cluster_id, attrvalue FROM qvclientinfo WHERE attrname = 'Computer Name') n "
    "  FULL OUTER JOIN (SELECT box_id, box_cluster_id, attrvalue FROM qvclientinfo WHERE attrname = 'Custom HWID') h "
    "  ON n.box_id = h.box_id AND n.box_cluster_id = h.box_cluster_id) i ON i.box_id = b.box_id "
    "ORDER BY b.box_id, COALESCE(i.clus_id, 0)";

}  // namespace operreportusage

int OperOnReportUsage(CApiServer* /*pListener*/, Api_Server_Manager* /*pDispatcher*/,
                      Abstract_Api_Structure* /*pRequest*/, Abstract_Api_Structure* pResponse, int nOperation)
{
    CApiError& error = pResponse->m_Error;
    if (nOperation != 0) {
        operframe::SetInvalidOperation(error);
        return 0;
    }
    // Only the answer is checked, because the report takes no parameters and the request is not
    // read.
    ApiItems<ReportUsageList>* pItems = MessageItems<ReportUsageList>(pResponse);
    if (pItems == nullptr) {
        operframe::SetMissingParameter(error);
        return 0;
    }
    operframe::CBodyDatabase body;
    ApiDatabase* pDatabase = body.Get(error);
    if (pDatabase == nullptr)
        return 0;
    ApiPreparedStatement query;
    // The inner joins drop a client without a customer or clients_tools row, while the left joins
    // keep one without sizes or node attributes. If node 1 of a client reported only its computer
    // name and node 2 both attributes, the client gets two lines, the first with an empty hardware
    // id.
    query.m_sSQL = operreportusage::kUsageQuery;
    std::unique_ptr<ApiResultSet> rows(query.ExecuteQuery(pDatabase));
    if (!rows) {
        sysdb::SetDatabaseError(error, *pDatabase);
        return 0;
    }
    // Columns are read by position, so this loop and the select list of kUsageQuery must change
    // together.
    while (rows->Next() == 0) {
        ReportUsageList& item = pItems->emplace_back();
        item.m_sCompanyName = sysdb::ColumnText(*rows, 0);
        item.m_sAccountNum = sysdb::ColumnText(*rows, 1);
        // The char array fields go through CopyRecordText, which fits the text to the field; the
        // string fields are assigned whole.
        CopyRecordText(item.m_szQvBoxNumber, sysdb::ColumnText(*rows, 2));
        item.m_lClusID = sysdb::ColumnLong(*rows, 3);
        CopyRecordText(item.m_szComputerName, sysdb::ColumnText(*rows, 4));
        item.m_sHWID = sysdb::ColumnText(*rows, 5);
        // Sizes are joined by client only, so each node's line repeats the client's figures.
        // Adding up the lines of a client with three nodes would count its size three times.
        item.m_dQvSize = sysdb::ColumnDouble(*rows, 6);
        // The CASE in the statement has already picked the size that fits the client's local type,
        // so no choice is left to make here.
        item.m_dLocalUsed = sysdb::ColumnDouble(*rows, 7);
    }
    return 0;
}
