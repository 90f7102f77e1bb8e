/*
 * Serves two client requests: the list of public files that a client's library refers to more than
 * once, and the listing, changing and cancelling of its media orders. Both handlers check message
 * and session first, then take a database connection for the length of the call and write rows and
 * errors straight into the response. The client id in each statement comes from the session and
 * not from the request, so a client reaches only its own rows.
 */
#include "serv/clnt/mediarequests.h"

#include <memory>
#include <string>

#include "ombrixapi/api_message.h"
#include "ombrixapi/apidatabase.h"
#include "ombrixapi/apierror.h"
#include "ombrixapi/dbmanager.h"
#include "ombrixapi/records/clientlibraryrecords.h"
#include "ombrixapi/records/mediaorderrecords.h"
#include "ombrixapi/sysdbaccess.h"
#include "process/apiservermanager.h"
#include "qvlocale/keyerror.h"
#include "qvsystem/director/backupsetlocks.h"
#include "qvsystem/director/director.h"
#include "serv/clnt/accounthooks.h"
#include "serv/clnt/clientsession.h"
#include "serv/clnt/recordtext.h"

namespace mediaorders {

constexpr int32_t kRefusalType = 0x301;
constexpr int kCancel = 0;
constexpr int kListOrders = 1;
constexpr int kContact = 2;
constexpr int64_t kCancelledState = -3;
constexpr int kMediaOrdersTable = 25;

void Refuse(CApiError& error, const char* pszKey)
{
    SetKeyError(error, kRefusalType, pszKey);
}

// Null means the query failed and the error is already set, so callers just return. A query that
// finds nothing gives a result set whose first Next() is not 0.
std::unique_ptr<ApiResultSet> RunQuery(ApiPreparedStatement& query, ApiDatabase& database, CApiError& error)
{
    std::unique_ptr<ApiResultSet> rows(query.ExecuteQuery(&database));
    if (!rows)
        sysdb::SetDatabaseError(error, database);
    return rows;
}

double ColumnDouble(ApiResultSet& rows, int nColumn)
{
    // Starts at 0, so a column that getDouble does not fill reads as 0.
    double d = 0;
    rows.getDouble(nColumn, d);
    return d;
}

void ListOrders(ApiDatabase& database, const ClientSessionIds& ids, int64_t nSetId,
                ApiItems<CDRstRequestList>& items, CApiError& error)
{
    ApiPreparedStatement query;
    query.m_sSQL = "SELECT id, username, accountid, accountnum, boxid, qvboxnumber, setid, settype, bsetname, "
                   "receivedtime, producetime, state, price, disknums, media, options, mailing, telephone, "
                   "person, numfiles, fbytes, vbytes, failedfiles FROM cdrequests WHERE boxid = :BoxID";
    // A set id above 0 narrows the list to that set; 0 or less lists all of the client's orders.
    if (nSetId > 0) {
        // Added before the ORDER BY, and bound only here, so that the parameter is there only when
        // its placeholder is.
        query.m_sSQL += " AND setid = :SetID";
        query.SetLong(":SetID", nSetId);
    }
    query.m_sSQL += " ORDER BY id";
    query.SetLong(":BoxID", ids.nClientId);
    std::unique_ptr<ApiResultSet> rows = RunQuery(query, database, error);
    if (!rows)
        return;
    while (rows->Next() == 0) {
        CDRstRequestList& item = items.emplace_back();
        // The column numbers follow the SELECT list from 0 to 22. A column added in the middle
        // shifts each number after it, so new ones belong at the end.
        item.m_nId = sysdb::ColumnLong(*rows, 0);
        CopyRecordText(item.m_szUserName, sysdb::ColumnText(*rows, 1));
        item.m_nAccountID = sysdb::ColumnLong(*rows, 2);
        CopyRecordText(item.m_szAccountNum, sysdb::ColumnText(*rows, 3));
        item.m_nBoxId = sysdb::ColumnLong(*rows, 4);
        CopyRecordText(item.m_szBoxNumber, sysdb::ColumnText(*rows, 5));
        item.m_nSetId = sysdb::ColumnLong(*rows, 6);
        item.m_nSetType = static_cast<int32_t>(sysdb::ColumnLong(*rows, 7));
        item.m_sSetName = sysdb::ColumnText(*rows, 8);
        CopyRecordText(item.m_szReceivedTime, sysdb::ColumnText(*rows, 9));
        CopyRecordText(item.m_szProduceTime, sysdb::ColumnText(*rows, 10));
        item.m_nState = static_cast<int32_t>(sysdb::ColumnLong(*rows, 11));
        item.m_dPrice = ColumnDouble(*rows, 12);
        item.m_nDiskNums = static_cast<int32_t>(sysdb::ColumnLong(*rows, 13));
        CopyRecordText(item.m_szMedia, sysdb::ColumnText(*rows, 14));
        item.m_nOptions = sysdb::ColumnLong(*rows, 15);
        CopyRecordText(item.m_szMailing, sysdb::ColumnText(*rows, 16));
        CopyRecordText(item.m_szTelephone, sysdb::ColumnText(*rows, 17));
        const std::string sPerson = sysdb::ColumnText(*rows, 18);
        CopyRecordText(item.m_szPerson, sPerson);
        // An order without a contact person is reported with state 0 whatever the table holds: a
        // stored 2 is listed as 0. This has to follow the reading of column 11, which would
        // overwrite it.
        if (sPerson.empty())
            item.m_nState = 0;
        item.m_nNumFiles = sysdb::ColumnLong(*rows, 19);
        item.m_dFileBytes = ColumnDouble(*rows, 20);
        item.m_dVBytes = ColumnDouble(*rows, 21);
        item.m_nFailedFiles = sysdb::ColumnLong(*rows, 22);
    }
}

// Writes all three contact fields together, so the request must carry the ones that are to stay as
// they are too. An order id that belongs to another client matches no row and changes nothing.
void ChangeContact(ApiDatabase& database, const ClientSessionIds& ids, const CDRstRequestReq& ask, CApiError& error)
{
    ApiPreparedStatement statement;
    statement.m_sSQL = "UPDATE cdrequests SET person = :Person, mailing = :Mailing, telephone = :Telephone "
                       "WHERE id = :ID AND boxid = :BoxID";
    statement.SetString(":Person", RecordFieldText(ask.m_szPerson));
    statement.SetString(":Mailing", RecordFieldText(ask.m_szMailing));
    statement.SetString(":Telephone", RecordFieldText(ask.m_szTelephone));
    statement.SetLong(":ID", ask.m_nId);
    statement.SetLong(":BoxID", ids.nClientId);
    sysdb::Execute(database, statement, error);
}

void CancelOrder(ApiDatabase& database, const ClientSessionIds& ids, int64_t nId, const std::string& sUser,
                 CApiError& error)
{
    // Looked up before anything is written: without the delete function the order would be marked
    // as cancelled but never removed.
    const ClientAuditedDeleteFn pfnDelete = ClientAuditedDelete();
    if (pfnDelete == nullptr) {
        Refuse(error, "QVERR_OPERATION_UNKNOWN");
        return;
    }
    ApiPreparedStatement query;
    // The set id is needed for the unlock at the end and has to be read now, while the order's row
    // still exists.
    query.m_sSQL = "SELECT setid FROM cdrequests WHERE id = :ID AND boxid = :BoxID";
    query.SetLong(":ID", nId);
    query.SetLong(":BoxID", ids.nClientId);
    std::unique_ptr<ApiResultSet> rows = RunQuery(query, database, error);
    // A failed query has set its error; an id that is not among this client's orders ends the call
    // with no change and no error.
    if (!rows || rows->Next() != 0)
        return;
    const int64_t nSetId = sysdb::ColumnLong(*rows, 0);
    // The result set is released before the next statement runs on the same connection.
    rows.reset();

    ApiPreparedStatement cancel;
    cancel.m_sSQL = "UPDATE cdrequests SET state = :State WHERE id = :ID AND boxid = :BoxID";
    cancel.SetLong(":State", kCancelledState);
    cancel.SetLong(":ID", nId);
    cancel.SetLong(":BoxID", ids.nClientId);
    // The deletion is tried only once the cancelled state has been written.
    if (!sysdb::Execute(database, cancel, error))
        return;
    ApiPreparedStatement condition;
    // Just the condition of a WHERE clause with its values, not a whole statement; the delete
    // function gets the table as a number beside it.
    condition.m_sSQL = "id = :ID AND boxid = :BoxID";
    condition.SetLong(":ID", nId);
    condition.SetLong(":BoxID", ids.nClientId);
    if (!pfnDelete(error, sUser, condition, kMediaOrdersTable, {"accountnum", "qvboxnumber", "setid", "bsetname"}))
        return;
    // Last, and only after the row is deleted: if an earlier step fails, the set keeps its
    // media-request lock.
    GetQvDirector().PersistentUnlock(ids.nAccountId, ids.nClientId, nSetId, kPersistentLockMediaRequest);
}

}  // namespace mediaorders

int SysOnPubFile(CApiServer* /*pListener*/, Api_Server_Manager* pDispatcher, Abstract_Api_Structure* /*pRequest*/,
                 Abstract_Api_Structure* pResponse, int nOperation)
{
    CApiError& error = pResponse->m_Error;
    IClientSession* pSession = ClientSessionOf(pDispatcher);
    auto* pItems = MessageItems<PubFileList>(pResponse);
    if (nOperation != 0 || pSession == nullptr || pItems == nullptr) {
        mediaorders::Refuse(error, "QVERR_INVALID_OPERATION");
        return 0;
    }
    const ClientSessionIds ids = pSession->SessionIds();
    // The connection is obtained through this object, so it stays in scope until the last row has
    // been read.
    DBManager::ProcessManagerUser user;
    ApiDatabase* pDatabase = sysdb::Connection(user.Get(), error);
    if (pDatabase == nullptr)
        return 0;
    ApiPreparedStatement query;
    // The inner query counts this client's references to each public file and keeps those above 1;
    // the outer one lists the references themselves. With three references to file 7 and one to
    // file 8, the answer has three items for file 7, each with a use count of 3, and none for file
    // 8. gen_id only sorts, so references that differ in nothing else come out as equal items.
    query.m_sSQL = "SELECT l.req_id, l.bckappl_id, l.dir_id, l.file_id, l.pub_id, s.cnt FROM lib_files l "
                   "JOIN (SELECT f.pub_id, count(*) AS cnt FROM lib_files f "
                   "JOIN public_files p ON p.pub_id = f.pub_id "
                   "WHERE f.account_id = :AccountID AND f.box_id = :BoxID GROUP BY f.pub_id "
                   "HAVING count(*) > 1) s ON s.pub_id = l.pub_id "
                   "WHERE l.account_id = :AccountID AND l.box_id = :BoxID "
                   "ORDER BY l.pub_id, l.req_id, l.bckappl_id, l.dir_id, l.file_id, l.gen_id";
    // One binding by name serves both places where the parameter stands.
    query.SetLong(":AccountID", ids.nAccountId);
    query.SetLong(":BoxID", ids.nClientId);
    std::unique_ptr<ApiResultSet> rows = mediaorders::RunQuery(query, *pDatabase, error);
    if (!rows)
        return 0;
    while (rows->Next() == 0) {
        PubFileList& item = pItems->emplace_back();
        item.m_nSetId = sysdb::ColumnLong(*rows, 0);
        item.m_nApplicationId = sysdb::ColumnLong(*rows, 1);
        item.m_nDirId = sysdb::ColumnLong(*rows, 2);
        item.m_nFileId = sysdb::ColumnLong(*rows, 3);
        item.m_nPubId = sysdb::ColumnLong(*rows, 4);
        item.m_nUseCount = sysdb::ColumnLong(*rows, 5);
    }
    return 0;
}

int SysOnCDRstRequest(CApiServer* /*pListener*/, Api_Server_Manager* pDispatcher, Abstract_Api_Structure* pRequest,
                      Abstract_Api_Structure* pResponse, int nOperation)
{
    CApiError& error = pResponse->m_Error;
    IClientSession* pSession = ClientSessionOf(pDispatcher);
    const auto* pAsk = MessageHeader<CDRstRequestReq>(pRequest);
    auto* pItems = MessageItems<CDRstRequestList>(pResponse);
    // Other operations are refused here, so the last branch below can only mean a cancellation.
    if ((nOperation != mediaorders::kCancel && nOperation != mediaorders::kListOrders && nOperation != mediaorders::kContact) || pSession == nullptr ||
        pAsk == nullptr || pItems == nullptr) {
        mediaorders::Refuse(error, "QVERR_INVALID_OPERATION");
        return 0;
    }
    const ClientSessionIds ids = pSession->SessionIds();
    DBManager::ProcessManagerUser user;
    ApiDatabase* pDatabase = sysdb::Connection(user.Get(), error);
    if (pDatabase == nullptr)
        return 0;
    // The request's m_nId changes its meaning with the operation: a set id for the list, an order
    // id for the other two.
    if (nOperation == mediaorders::kListOrders)
        mediaorders::ListOrders(*pDatabase, ids, pAsk->m_nId, *pItems, error);
    else if (nOperation == mediaorders::kContact)
        mediaorders::ChangeContact(*pDatabase, ids, *pAsk, error);
    else
        mediaorders::CancelOrder(*pDatabase, ids, pAsk->m_nId, pDispatcher->GetUserName(), error);
    return 0;
}
