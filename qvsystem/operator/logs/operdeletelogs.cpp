// The file deletion log's rows and its summary (DeleteLogs).
#include "qvsystem/operator/logs/operdeletelogs.h"

#include <memory>

#include "ombrixapi/api_message.h"
#include "ombrixapi/apidatabase.h"
#include "ombrixapi/apierror.h"
#include "ombrixapi/operator/filedeletionlogmessages.h"
#include "ombrixapi/sysdbaccess.h"
#include "qvsystem/operator/operframe.h"

// A named namespace: the unity build joins this file with other bodies.
namespace operdeletelogs {

// Lists the rows of file_delete_logs page by page, or sums them up as distinct combinations
// without times and file names. OperOnDeleteLogs checks the operation and the messages, has
// BuildDeleteLogsQuery compose the statement and copies the rows into the response's items.
// BuildDeleteLogsQuery in turn calls AppendDeleteLogsFilter, so both operations select by the same
// conditions, and adds paging and order for the detail listing only. Conditions and their bound
// values are always added together.
constexpr int kDetails = 0;
constexpr int kSummary = 1;

}  // namespace operdeletelogs

void AppendDeleteLogsFilter(const DeleteLogsReq& filter, std::string& sSQL, ApiPreparedStatement& statement)
{
    // Both time bounds are inclusive, and a value of 0 or less leaves that side open.
    if (filter.m_lStart > 0) {
        sSQL += " AND delete_time >= :start";
        statement.SetLong(":start", filter.m_lStart);
    }
    if (filter.m_lEnd > 0) {
        sSQL += " AND delete_time <= :end";
        statement.SetLong(":end", filter.m_lEnd);
    }
    if (!filter.m_sQvBoxNumber.empty()) {
        sSQL += " AND qvbox_snum = :qvbox_snum";
        statement.SetString(":qvbox_snum", filter.m_sQvBoxNumber);
    }
    if (!filter.m_sBsetName.empty()) {
        sSQL += " AND bset_name = :bset_name";
        statement.SetString(":bset_name", filter.m_sBsetName);
    }
    if (!filter.m_sUserName.empty()) {
        sSQL += " AND user_name = :user_name";
        statement.SetString(":user_name", filter.m_sUserName);
    }
    // Set type 0 is a value that can be filtered for, so "any type" needs a negative number here;
    // for the delete type below, 0 already means any.
    if (filter.m_lBsetType >= 0) {
        sSQL += " AND bset_type = :bset_type";
        statement.SetLong(":bset_type", filter.m_lBsetType);
    }
    if (filter.m_lDeleteType > 0) {
        sSQL += " AND delete_type = :delete_type";
        statement.SetLong(":delete_type", filter.m_lDeleteType);
    }
}

void BuildDeleteLogsQuery(const DeleteLogsReq& filter, bool bSummary, ApiDatabase& database,
                          ApiPreparedStatement& statement)
{
    // WHERE 1=1 lets every appended condition start with " AND ", and keeps the statement valid
    // when no filter is set.
    std::string sSQL = !bSummary ? "SELECT qvbox_snum, bset_name, delete_time, delete_type, user_name, dir_name, "
                                   "file_name, backup_time, modify_time, file_size, bset_type, idx_id "
                                   "FROM file_delete_logs WHERE 1=1"
                                 : "SELECT DISTINCT qvbox_snum, bset_name, delete_type, user_name, bset_type "
                                   "FROM file_delete_logs WHERE 1=1";
    AppendDeleteLogsFilter(filter, sSQL, statement);
    if (!bSummary) {
        if (filter.m_lIdxID > 0) {
            // After the last row in the listing's own order: its id alone
            // would skip rows with a later time and a lower id.  When that
            // row has gone meanwhile (a clean-up of the log), the rows above
            // its id follow.
            sSQL += " AND CASE WHEN EXISTS (SELECT 1 FROM file_delete_logs g WHERE g.idx_id = :kept_id) "
                    "THEN (delete_time, idx_id) > ((SELECT l.delete_time FROM file_delete_logs l "
                    "WHERE l.idx_id = :last_id), :idx_id) ELSE idx_id > :above_id END";
            // Each use of the id in the text has its own parameter name, so all four must be
            // bound. Example: the last row has id 7 and time 100. A row with id 5 and time 120
            // follows it, one with id 9 and time 90 does not; if row 7 is gone, ids from 8 upwards
            // follow.
            statement.SetLong(":kept_id", filter.m_lIdxID);
            statement.SetLong(":last_id", filter.m_lIdxID);
            statement.SetLong(":idx_id", filter.m_lIdxID);
            statement.SetLong(":above_id", filter.m_lIdxID);
        }
        // The order must stay the same as in the (delete_time, idx_id) comparison above, or pages
        // would skip or repeat rows. The id decides between rows deleted at the same time.
        sSQL += " ORDER BY delete_time, idx_id ";
        if (filter.m_lMaxRows > 0)
            database.ConstructLimitStatement(sSQL, static_cast<unsigned>(filter.m_lMaxRows));
    }
    statement.m_sSQL = sSQL;
}

int OperOnDeleteLogs(CApiServer* /*pListener*/, Api_Server_Manager* /*pDispatcher*/, Abstract_Api_Structure* pRequest,
                     Abstract_Api_Structure* pResponse, int nOperation)
{
    CApiError& error = pResponse->m_Error;
    // An unknown operation is refused before the messages are looked at, so it gets its own error
    // even when the header is missing too.
    if (nOperation != operdeletelogs::kDetails && nOperation != operdeletelogs::kSummary) {
        operframe::SetInvalidOperation(error);
        return 0;
    }
    const DeleteLogsReq* pFilter = MessageHeader<DeleteLogsReq>(pRequest);
    ApiItems<DeleteLogsList>* pItems = MessageItems<DeleteLogsList>(pResponse);
    if (pFilter == nullptr || pItems == nullptr) {
        operframe::SetMissingParameter(error);
        return 0;
    }
    operframe::CBodyDatabase body;
    ApiDatabase* pDatabase = body.Get(error);
    if (pDatabase == nullptr)
        return 0;
    // This flag chooses both the statement and the column positions read below; the two must
    // change together.
    const bool bDetails = nOperation == operdeletelogs::kDetails;
    ApiPreparedStatement query;
    BuildDeleteLogsQuery(*pFilter, !bDetails, *pDatabase, query);
    std::unique_ptr<ApiResultSet> rows(query.ExecuteQuery(pDatabase));
    if (!rows) {
        sysdb::SetDatabaseError(error, *pDatabase);
        return 0;
    }
    while (rows->Next() == 0) {
        // The item is created in the list and filled in place. The reference is good only until
        // the next append, so each pass takes a new one.
        DeleteLogsList& item = pItems->emplace_back();
        item.m_sQvBoxNumber = sysdb::ColumnText(*rows, 0);
        item.m_sBsetName = sysdb::ColumnText(*rows, 1);
        // The two statements agree only in their first two columns: delete_type is column 3 in the
        // listing but column 2 in the summary.
        if (bDetails) {
            item.m_lDeleteTime = sysdb::ColumnLong(*rows, 2);
            item.m_lDeleteType = sysdb::ColumnLong(*rows, 3);
            item.m_sUserName = sysdb::ColumnText(*rows, 4);
            item.m_sDirName = sysdb::ColumnText(*rows, 5);
            item.m_sFileName = sysdb::ColumnText(*rows, 6);
            item.m_lBackupTime = sysdb::ColumnLong(*rows, 7);
            item.m_lModifyTime = sysdb::ColumnLong(*rows, 8);
            item.m_dFileSize = sysdb::ColumnDouble(*rows, 9);
            item.m_lBsetType = sysdb::ColumnLong(*rows, 10);
            item.m_lIdxID = sysdb::ColumnLong(*rows, 11);
        } else {
            // Summary items get no times, directory, file name, size or row id; those fields keep
            // the values a new item starts with.
            item.m_lDeleteType = sysdb::ColumnLong(*rows, 2);
            item.m_sUserName = sysdb::ColumnText(*rows, 3);
            item.m_lBsetType = sysdb::ColumnLong(*rows, 4);
        }
    }
    return 0;
}
