// The session history, load, storage and client status views.
#include "qvsystem/operator/logs/operconnectionlog.h"

#include <cstdio>
#include <memory>
#include <string>

#include "ombrixapi/api_message.h"
#include "ombrixapi/apidatabase.h"
#include "ombrixapi/apierror.h"
#include "ombrixapi/operator/connectionlogmessages.h"
#include "ombrixapi/sysdbaccess.h"
#include "qvsystem/operator/operframe.h"
#include "serv/clnt/recordtext.h"

namespace connectionlog {
namespace {


// Answers the ConnectionLog request: each view runs one SELECT and turns its rows into
// ConnectionLogList items, while the count goes into the answer's header. OperOnConnectionLog
// checks the operation and the messages, gets the connection and passes both on to one function
// per view. All views fill the same item type, so what a field holds depends on the operation:
// m_nConnectTime is a session's connect time, a sample's time or a client's status date. The view
// functions return nothing; a failed query shows only in the error that Run sets. Listing and
// counting sessions share BuildConnectionLogQuery, so both apply the same conditions.
constexpr int kOpSessions = 2;
constexpr int kOpSamples = 3;
constexpr int kOpClientStatus = 5;
constexpr int kOpCount = 7;

// ListSessions reads these columns by position, 0 (session_type) to 26 (client_warnings). A column
// inserted in the middle shifts every later index there, so add new ones at the end. The alias c
// is also used by the ORDER BY in BuildConnectionLogQuery, and the closing blank separates the
// filter text that follows.
constexpr const char* kSessionColumns =
    "SELECT c.session_type, c.connect_time, c.qvbox_snum, c.account_num, c.description, c.status, "
    "c.start_session_time, c.end_session_time, c.files, c.online_delta, c.online_amount, c.arch_amount, "
    "c.session_id, c.transmit_amount, c.completion, c.qvdelta_amount, c.lib_amount, c.system_address, "
    "c.cluster_id, c.sub_type, c.set_id, c.client_stop, c.new_files, c.new_amount, c.warning, "
    "c.client_errors, c.client_warnings FROM connection_log c ";

// Runs the query; null with the database error set when it fails.
std::unique_ptr<ApiResultSet> Run(ApiPreparedStatement& query, ApiDatabase& database, CApiError& error)
{
    // The pointer takes ownership of the result set at once, so it is released on every return
    // path of the callers.
    std::unique_ptr<ApiResultSet> rows(query.ExecuteQuery(&database));
    if (!rows)
        sysdb::SetDatabaseError(error, database);
    return rows;
}

void ListSessions(const ConnectionLogReq& filter, ApiDatabase& database, ApiItems<ConnectionLogList>& items,
                  CApiError& error)
{
    ApiPreparedStatement query;
    BuildConnectionLogQuery(filter, false, database, query);
    std::unique_ptr<ApiResultSet> rows = Run(query, database, error);
    if (!rows)
        return;
    // Zero and negative limits both become 0, which the loop below takes as "no limit".
    const size_t nLimit = filter.m_nRowLimit > 0 ? static_cast<size_t>(filter.m_nRowLimit) : 0;
    // The limit is tested before Next(), so with a limit of 100 no 101st row is fetched. It is
    // compared with items.size(), so entries already in the list would count towards it.
    while ((nLimit == 0 || items.size() < nLimit) && rows->Next() == 0) {
        ConnectionLogList item;
        item.m_nSessionType = static_cast<int32_t>(sysdb::ColumnLong(*rows, 0));
        item.m_nConnectTime = sysdb::ColumnLong(*rows, 1);
        CopyRecordText(item.m_szBoxSerial, sysdb::ColumnText(*rows, 2));
        CopyRecordText(item.m_szAccountNum, sysdb::ColumnText(*rows, 3));
        item.m_sDescription = sysdb::ColumnText(*rows, 4);
        // The session's status column travels in m_nErrors; the errors counted for the client have
        // their own field, m_nClientErrors.
        item.m_nErrors = sysdb::ColumnLong(*rows, 5);
        item.m_nStartTime = sysdb::ColumnLong(*rows, 6);
        item.m_nEndTime = sysdb::ColumnLong(*rows, 7);
        item.m_nFiles = sysdb::ColumnLong(*rows, 8);
        item.m_dOnlineDelta = sysdb::ColumnDouble(*rows, 9);
        item.m_dOnlineAmount = sysdb::ColumnDouble(*rows, 10);
        item.m_dArchivedAmount = sysdb::ColumnDouble(*rows, 11);
        item.m_nSessionId = sysdb::ColumnLong(*rows, 12);
        item.m_dTransmitted = sysdb::ColumnDouble(*rows, 13);
        item.m_nCompletion = static_cast<int32_t>(sysdb::ColumnLong(*rows, 14));
        item.m_dDeltaAmount = sysdb::ColumnDouble(*rows, 15);
        item.m_dLibraryAmount = sysdb::ColumnDouble(*rows, 16);
        // A session without an address keeps its description as stored. With address "host-a" and
        // cluster id 2, "Nightly" becomes "Nightly (On Node 2: host-a)".
        const std::string sAddress = sysdb::ColumnText(*rows, 17);
        if (!sAddress.empty()) {
            // Only the fixed text and the number go through this buffer: 12 characters plus at
            // most 20 for a 64-bit value. The address is appended as a string, so its length does
            // not matter here.
            char szNode[64];
            snprintf(szNode, sizeof(szNode), " (On Node %ld: ", static_cast<long>(sysdb::ColumnLong(*rows, 18)));
            item.m_sDescription += szNode + sAddress + ")";
        }
        item.m_nSubType = sysdb::ColumnLong(*rows, 19);
        item.m_nSetId = sysdb::ColumnLong(*rows, 20);
        item.m_nClientStop = static_cast<int32_t>(sysdb::ColumnLong(*rows, 21));
        item.m_nNewFiles = sysdb::ColumnLong(*rows, 22);
        item.m_dNewAmount = sysdb::ColumnDouble(*rows, 23);
        item.m_nWarnings = sysdb::ColumnLong(*rows, 24);
        item.m_nClientErrors = sysdb::ColumnLong(*rows, 25);
        item.m_nClientWarnings = sysdb::ColumnLong(*rows, 26);
        items.push_back(std::move(item));
    }
}

void CountSessions(const ConnectionLogReq& filter, ApiDatabase& database, ConnectionLogResp& answer,
                   CApiError& error)
{
    ApiPreparedStatement query;
    BuildConnectionLogQuery(filter, true, database, query);
    std::unique_ptr<ApiResultSet> rows = Run(query, database, error);
    // On a failed query m_nRowCount is left as it was, so the error has to be looked at before the
    // count. The header's row limit is not added to this statement: 2500 matching sessions give
    // 2500 even with a limit of 100.
    if (rows && rows->Next() == 0)
        answer.m_nRowCount = sysdb::ColumnLong(*rows, 0);
}

void ListLoad(const ConnectionLogReq& filter, ApiDatabase& database, ApiItems<ConnectionLogList>& items,
              CApiError& error)
{
    ApiPreparedStatement query;
    // The range excludes its start and includes its end, so a sample at 100 belongs to (0, 100]
    // and not to (100, 200]; adjoining ranges neither repeat nor lose it. There is no ORDER BY, so
    // the rows come in the database's order.
    query.m_sSQL = "SELECT sum_time, activities, cpu_load, send, recv, mem_load, mem_commit FROM load_summary "
                   "WHERE sum_time <= :ToTime AND sum_time > :FromTime AND clusterid = :ClusterID";
    query.SetLong(":ToTime", filter.m_nToTime);
    query.SetLong(":FromTime", filter.m_nFromTime);
    query.SetLong(":ClusterID", filter.m_nClusterId);
    std::unique_ptr<ApiResultSet> rows = Run(query, database, error);
    while (rows && rows->Next() == 0) {
        ConnectionLogList item;
        // A sample has a single time, which fills all three time fields.
        item.m_nConnectTime = item.m_nStartTime = item.m_nEndTime = sysdb::ColumnLong(*rows, 0);
        item.m_nErrors = sysdb::ColumnLong(*rows, 1);
        // Session fields carry load figures from here on: m_nFiles the cpu_load, m_nSessionId the
        // mem_load and m_dTransmitted the mem_commit.
        item.m_nFiles = sysdb::ColumnLong(*rows, 2);
        // Converted to double before the division, so fractions survive: 1536 becomes 1.5.
        item.m_dOnlineDelta = static_cast<double>(sysdb::ColumnLong(*rows, 3)) / 1024;
        item.m_dOnlineAmount = static_cast<double>(sysdb::ColumnLong(*rows, 4)) / 1024;
        item.m_nSessionId = sysdb::ColumnLong(*rows, 5);
        item.m_dTransmitted = static_cast<double>(sysdb::ColumnLong(*rows, 6));
        items.push_back(std::move(item));
    }
}

void ListStorage(const ConnectionLogReq& filter, ApiDatabase& database, ApiItems<ConnectionLogList>& items,
                 CApiError& error)
{
    ApiPreparedStatement query;
    query.m_sSQL = "SELECT st_date, qvbox_snum, online_files, qv_size, online_amount, actual_time, "
                   "transmit_amount, online_bck, backup_files, new_files, new_amount FROM storage "
                   "WHERE st_date <= :ToTime AND st_date > :FromTime";
    query.SetLong(":ToTime", filter.m_nToTime);
    query.SetLong(":FromTime", filter.m_nFromTime);
    const std::string sClient = RecordFieldText(filter.m_szBoxSerial);
    const std::string sAccount = RecordFieldText(filter.m_szAccountNum);
    // The client number wins over the account number. An account is resolved to its clients
    // through qvbox; with neither set, the time range alone selects the rows.
    if (!sClient.empty()) {
        query.m_sSQL += " AND qvbox_snum=:UserName";
        query.SetString(":UserName", sClient);
    } else if (!sAccount.empty()) {
        query.m_sSQL += " AND qvbox_snum IN (SELECT qvbox_snum FROM qvbox WHERE account_num=:NodeShare)";
        query.SetString(":NodeShare", sAccount);
    }
    query.m_sSQL += " ORDER BY qvbox_snum, st_date";
    std::unique_ptr<ApiResultSet> rows = Run(query, database, error);
    while (rows && rows->Next() == 0) {
        ConnectionLogList item;
        item.m_nConnectTime = item.m_nStartTime = item.m_nEndTime = sysdb::ColumnLong(*rows, 0);
        CopyRecordText(item.m_szBoxSerial, sysdb::ColumnText(*rows, 1));
        item.m_nFiles = sysdb::ColumnLong(*rows, 2);
        item.m_dOnlineDelta = sysdb::ColumnDouble(*rows, 3);
        item.m_dOnlineAmount = sysdb::ColumnDouble(*rows, 4);
        // In this view m_nSessionId holds actual_time, and m_dLibraryAmount below holds
        // online_bck.
        item.m_nSessionId = sysdb::ColumnLong(*rows, 5);
        item.m_dTransmitted = sysdb::ColumnDouble(*rows, 6);
        item.m_dLibraryAmount = sysdb::ColumnDouble(*rows, 7);
        item.m_nBackupFiles = sysdb::ColumnLong(*rows, 8);
        item.m_nNewFiles = sysdb::ColumnLong(*rows, 9);
        item.m_dNewAmount = sysdb::ColumnDouble(*rows, 10);
        items.push_back(std::move(item));
    }
}

void ListClientStatus(ApiDatabase& database, ApiItems<ConnectionLogList>& items, CApiError& error)
{
    // This view empties the list before it queries; the other views append to what they are given.
    items.clear();
    ApiPreparedStatement query;
    // status_date is selected twice, as columns 1 and 6, to fill both the connect time and the end
    // time; clear_date fills the start time. The inner join leaves out clients whose account has
    // no customer row.
    query.m_sSQL = "SELECT d.status, d.status_date, d.qvbox_snum, c.company_name, d.backup_status, d.clear_date, "
                   "d.status_date FROM qvbox d INNER JOIN customer c ON d.account_num = c.account_num  "
                   "WHERE d.status != 3  ORDER BY d.qvbox_snum ";
    std::unique_ptr<ApiResultSet> rows = Run(query, database, error);
    while (rows && rows->Next() == 0) {
        ConnectionLogList item;
        item.m_nSessionType = static_cast<int32_t>(sysdb::ColumnLong(*rows, 0));
        item.m_nConnectTime = sysdb::ColumnLong(*rows, 1);
        CopyRecordText(item.m_szBoxSerial, sysdb::ColumnText(*rows, 2));
        item.m_sDescription = sysdb::ColumnText(*rows, 3);
        item.m_nErrors = sysdb::ColumnLong(*rows, 4);
        item.m_nStartTime = sysdb::ColumnLong(*rows, 5);
        item.m_nEndTime = sysdb::ColumnLong(*rows, 6);
        items.push_back(std::move(item));
    }
}

}  // namespace
}  // namespace connectionlog

void BuildConnectionLogQuery(const ConnectionLogReq& filter, bool bCount, ApiDatabase& database,
                             ApiPreparedStatement& statement)
{
    std::string sWhere;
    // BuildWhere gets both the text and the statement. Its text is placed directly after the table
    // and its alias c, so it has to bring its own WHERE keyword when it is not empty.
    filter.BuildWhere(sWhere, statement);
    if (bCount) {
        statement.m_sSQL = "SELECT count(*) FROM connection_log c " + sWhere;
        return;
    }
    statement.m_sSQL = connectionlog::kSessionColumns + sWhere + " ORDER BY c.start_session_time DESC ";
    // Applied after the ORDER BY has been added, so a limit of 50 keeps the 50 sessions with the
    // latest start. The call works on the statement's text in place.
    if (filter.m_nRowLimit > 0)
        database.ConstructLimitStatement(statement.m_sSQL, static_cast<unsigned>(filter.m_nRowLimit));
}

int OperOnConnectionLog(CApiServer* /*pListener*/, Api_Server_Manager* /*pDispatcher*/,
                        Abstract_Api_Structure* pRequest, Abstract_Api_Structure* pResponse, int nOperation)
{
    using namespace connectionlog;
    const ConnectionLogReq* pFilter = MessageHeader<ConnectionLogReq>(pRequest);
    auto* pItems = MessageItems<ConnectionLogList>(pResponse);
    auto* pAnswer = MessageHeader<ConnectionLogResp>(pResponse);
    const bool bKnown = nOperation == kOpSessions || nOperation == kOpSamples || nOperation == kOpClientStatus ||
                        nOperation == kOpCount;
    // Checked before a connection is requested, so a refused request never reaches the database.
    if (!bKnown || pFilter == nullptr || pItems == nullptr || pAnswer == nullptr) {
        operframe::SetInvalidOperation(pResponse->m_Error);
        return 0;
    }
    // pDatabase is obtained from this object, which therefore stays in scope until the handler
    // returns.
    operframe::CBodyDatabase body;
    ApiDatabase* pDatabase = body.Get(pResponse->m_Error);
    if (pDatabase == nullptr)
        return 0;
    switch (nOperation) {
    case kOpSessions:
        ListSessions(*pFilter, *pDatabase, *pItems, pResponse->m_Error);
        break;
    case kOpSamples:
        // Only -1 selects the load samples; every other range mode, 0 included, lists storage
        // rows.
        if (pFilter->m_nRangeMode == -1)
            ListLoad(*pFilter, *pDatabase, *pItems, pResponse->m_Error);
        else
            ListStorage(*pFilter, *pDatabase, *pItems, pResponse->m_Error);
        break;
    case kOpClientStatus:
        ListClientStatus(*pDatabase, *pItems, pResponse->m_Error);
        break;
    // Only kOpCount gets here, because bKnown has refused all other values. An operation added to
    // bKnown without its own case would be answered as a count.
    default:
        CountSessions(*pFilter, *pDatabase, *pAnswer, pResponse->m_Error);
        break;
    }
    return 0;
}
