// The customers or clients of a scheduled report (ScheduledReportSelection).
#include "qvsystem/operator/reports/operreportselection.h"

#include <memory>

#include "ombrixapi/api_message.h"
#include "ombrixapi/apidatabase.h"
#include "ombrixapi/apierror.h"
#include "ombrixapi/operator/schedulesetmessages.h"
#include "ombrixapi/sysdbaccess.h"
#include "qvsystem/operator/operframe.h"
#include "serv/clnt/recordtext.h"
#include "system/schedule/schedulemanager.h"

// A named namespace: the unity build joins this file with other bodies.
namespace operreportselection {

// The operation numbers of this message; the entry point refuses all others before it looks at the
// request.
constexpr int kReplace = 0;
constexpr int kList = 1;

void List(ApiDatabase& database, int64_t nReportId, ApiItems<ScheduledReportSelectionList>& items,
          CApiError& error)
{
    ApiPreparedStatement query;
    query.m_sSQL = "SELECT report_id, account_num, qvbox_snum FROM  sched_report_selection WHERE report_id = :ReportID";
    query.SetLong(":ReportID", nReportId);
    std::unique_ptr<ApiResultSet> rows(query.ExecuteQuery(&database));
    if (!rows) {
        sysdb::SetDatabaseError(error, database);
        return;
    }
    // The report id is read back from each row, so an item taken from the list can be sent as it
    // is in a replace.
    while (rows->Next() == 0) {
        ScheduledReportSelectionList& item = items.emplace_back();
        item.m_nReportId = sysdb::ColumnLong(*rows, 0);
        CopyRecordText(item.m_szAccountNum, sysdb::ColumnText(*rows, 1));
        CopyRecordText(item.m_szBoxSerial, sysdb::ColumnText(*rows, 2));
    }
}

// The delete and the inserts in one transaction; true once committed.
bool Replace(ApiDatabase& database, int64_t nReportId, const ApiItems<ScheduledReportSelectionList>& wanted,
             CApiError& error)
{
    // Each early return below leaves the transaction uncommitted. That is what preserves the old
    // selection when an insert fails, since the delete has already run by then.
    sysdb::CTransaction transaction(database);
    if (!transaction.Begin(error))
        return false;
    ApiPreparedStatement statement;
    statement.m_sSQL = "DELETE FROM sched_report_selection WHERE report_id = :ReportID";
    // The delete goes by the header's id alone; the ids in the items play no part in it.
    statement.SetLong(":ReportID", nReportId);
    if (!sysdb::Execute(database, statement, error))
        return false;
    for (const ScheduledReportSelectionList& item : wanted) {
        ApiPreparedStatement insert;
        insert.m_sSQL = "INSERT into sched_report_selection(report_id, account_num, qvbox_snum) VALUES "
                        "(:ReportID, :AccountNum, :QvBoxNum)";
        // The item's own id decides where the row is stored. With header id 5 and an item of id 7,
        // the rows of report 5 are deleted and the new row is added to report 7, whose existing
        // rows stay.
        insert.SetLong(":ReportID", item.m_nReportId);
        insert.SetString(":AccountNum", RecordFieldText(item.m_szAccountNum));
        insert.SetString(":QvBoxNum", RecordFieldText(item.m_szBoxSerial));
        if (!sysdb::Execute(database, insert, error))
            return false;
    }
    // With an empty list the loop adds nothing and only the delete is committed.
    return transaction.Commit(error);
}

}  // namespace operreportselection

int OperOnScheduledReportSelection(CApiServer* /*pListener*/, Api_Server_Manager* /*pDispatcher*/,
                                   Abstract_Api_Structure* pRequest, Abstract_Api_Structure* pResponse,
                                   int nOperation)
{
    CApiError& error = pResponse->m_Error;
    if (nOperation != operreportselection::kReplace && nOperation != operreportselection::kList) {
        operframe::SetInvalidOperation(error);
        return 0;
    }
    const ScheduledReportSelectionReq* pHeader = MessageHeader<ScheduledReportSelectionReq>(pRequest);
    const ApiItems<ScheduledReportSelectionList>* pWanted = MessageItems<ScheduledReportSelectionList>(pRequest);
    ApiItems<ScheduledReportSelectionList>* pItems = MessageItems<ScheduledReportSelectionList>(pResponse);
    const bool bReplace = nOperation == operreportselection::kReplace;
    // Each operation needs only its own container: the replace reads the request's items, the list
    // fills the answer's. The other pointer may be null, as it is not dereferenced for that
    // operation. The header is needed by both, since it names the report.
    if (pHeader == nullptr || (bReplace ? pWanted == nullptr : pItems == nullptr)) {
        operframe::SetMissingParameter(error);
        return 0;
    }
    // The connection is requested only after the checks, so a refused request does not take one.
    operframe::CBodyDatabase body;
    ApiDatabase* pDatabase = body.Get(error);
    if (pDatabase == nullptr)
        return 0;
    // The reload is asked for only when Replace returned true, that is after the commit. Asked for
    // earlier, the schedule manager could read the old selection again.
    if (nOperation == operreportselection::kList)
        operreportselection::List(*pDatabase, pHeader->m_nReportId, *pItems, error);
    else if (operreportselection::Replace(*pDatabase, pHeader->m_nReportId, *pWanted, error))
        g_ScheduleManager.SetReload();
    return 0;
}
