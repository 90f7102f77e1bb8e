// The operator's QvLibs: library totals, lists, references, invalidation
// and the library clean-up's start.
#include "qvsystem/operator/stored/operlibs.h"

#include <memory>
#include <string>
#include <vector>

#include "ombrixapi/api_message.h"
#include "ombrixapi/apidatabase.h"
#include "ombrixapi/apierror.h"
#include "ombrixapi/operator/librarylistmessages.h"
#include "ombrixapi/sysdbaccess.h"
#include "qvsystem/operator/operatormessages.h"
#include "qvsystem/operator/operframe.h"
#include "qvsystem/operator/opernodecontext.h"
#include "serv/clnt/recordtext.h"
#include "system/libraryservice/publicfilestatus.h"
#include "system/scheduled/maintenancestarts.h"

namespace operlibs {
namespace {

// The query kinds of operation 0.
constexpr int64_t kKindTotals = 0;
// Values between this group's 2 and 6 have no constant and are answered with neither items nor an
// error.
constexpr int64_t kKindList = 1;
constexpr int64_t kKindReferences = 2;
constexpr int64_t kKindCleanUp = 6;
constexpr int64_t kKindClientTotals = 7;
constexpr int64_t kKindAccountTotals = 8;

// Kind 1's selectors.
constexpr int64_t kSystemLibraries = -1;
// Selectors arrive in m_nClientID, the field that the totals kinds read as a client id; being
// negative, they cannot be mistaken for one.
constexpr int64_t kUnreferenced = -2;
constexpr int64_t kClientLibraries = -3;
constexpr int64_t kAccountLibraries = -4;
constexpr int64_t kOneLibrary = -5;

// Leaves a parenthesis open after "where", which each user must close after its own conditions.
// The inner join means that only library files with at least one reference appear. Its twelve
// columns stand in the same positions as those of kJoinedListHead, so one loop can read both.
const char* const kGroupedListHead = "select p.file_size,count(l.pub_id),0,0,p.pub_id,0,' ', ' ',0,0,pub_date,p.status   "
                                     "from public_files p,lib_files l where (p.pub_id = l.pub_id   ";
// Names every selected column that is neither counted nor constant, as grouping requires.
const char* const kGroupBy = " group by p.pub_id,p.file_size,p.pub_date,p.status ";
// The outer joins keep library files that have no matching account or client row, such as system
// libraries with both ids 0. The second column is a constant 1, not a count of references.
const char* const kJoinedListHead =
    " select file_size,1,0,0,pub_id,0,c.account_num,b.qvbox_snum,0,0,pub_date,p.status from  customer c right  "
    "join public_files p on p.account_id = c.account_id left  join   qvbox b on p.box_id  = b.box_id ";

// Runs the query; a failed one answers the database error and null.
std::unique_ptr<ApiResultSet> RunQuery(ApiDatabase& database, ApiPreparedStatement& query, CApiError& error)
{
    // A null result also ends the callers' loops, which test the pointer before asking for a row.
    std::unique_ptr<ApiResultSet> rows(query.ExecuteQuery(&database));
    if (!rows)
        sysdb::SetDatabaseError(error, database);
    return rows;
}

// Kind 0: one row of totals, or none.
void ReadTotals(ApiDatabase& database, const QvLibsReq& ask, ApiItems<QvLibsList>& items, CApiError& error)
{
    ApiPreparedStatement query;
    // Without GROUP BY the sums give a row even when no file matches, with a count of 0. COALESCE
    // takes a missing size as 0.
    query.m_sSQL = "SELECT SUM(COALESCE(file_size, 0)), SUM(COALESCE(qv_size, 0)),COUNT(pub_id) FROM public_files "
                   "WHERE ";
    // The client id wins: with client 12 and account 3 only box_id = 12 is used. An account alone
    // covers just the files it holds outside its clients, and neither id means the system
    // libraries.
    if (ask.m_nClientID >= 1) {
        query.m_sSQL += "box_id = :BoxID";
        query.SetLong(":BoxID", ask.m_nClientID);
    } else if (ask.m_nAccountID >= 1) {
        query.m_sSQL += "account_id = :AccountID AND box_id = 0";
        query.SetLong(":AccountID", ask.m_nAccountID);
    } else {
        query.m_sSQL += "account_id = 0 AND box_id = 0";
    }
    std::unique_ptr<ApiResultSet> rows = RunQuery(database, query, error);
    if (rows && rows->Next() == 0) {
        QvLibsList item;
        item.m_dFileSize = sysdb::ColumnDouble(*rows, 0);
        item.m_dStoredSizeOrUsers = sysdb::ColumnDouble(*rows, 1);
        item.m_nFileCount = sysdb::ColumnLong(*rows, 2);
        items.push_back(item);
    }
}

// Kinds 7 and 8: totals grouped by client or by account (the id in field 5).
void ReadGroupedTotals(ApiDatabase& database, const QvLibsReq& ask, bool bPerClient, ApiItems<QvLibsList>& items,
                       CApiError& error)
{
    ApiPreparedStatement query;
    if (bPerClient) {
        // The WHERE already has a condition, so each filter below can begin with AND.
        query.m_sSQL = "SELECT box_id, SUM(COALESCE(file_size, 0)), SUM(COALESCE(qv_size, 0)),COUNT(pub_id) FROM   "
                       "public_files WHERE box_id != 0 ";
        if (ask.m_nClientID >= 1) {
            query.m_sSQL += "AND box_id = :BoxID";
            // Here an account id takes in the files of all its clients, unlike in ReadTotals,
            // where it leaves them out.
            query.SetLong(":BoxID", ask.m_nClientID);
        } else if (ask.m_nAccountID >= 1) {
            query.m_sSQL += "AND account_id = :AccountID";
            query.SetLong(":AccountID", ask.m_nAccountID);
        }
        query.m_sSQL += " GROUP BY box_id";
    } else {
        // Files that belong to a client are left out, so an account's figures do not include those
        // of its clients.
        query.m_sSQL = "SELECT account_id, SUM(COALESCE(file_size, 0)), SUM(COALESCE(qv_size, 0)),COUNT(pub_id) FROM   "
                       "public_files WHERE box_id = 0 AND   account_id !=0 ";
        if (ask.m_nAccountID >= 1) {
            query.m_sSQL += "AND account_id = :AccountID";
            query.SetLong(":AccountID", ask.m_nAccountID);
        }
        query.m_sSQL += " GROUP BY account_id";
    }
    std::unique_ptr<ApiResultSet> rows = RunQuery(database, query, error);
    // Grouping yields rows only for ids that have files, so a client or account without any gets
    // no item.
    while (rows && rows->Next() == 0) {
        QvLibsList item;
        // Carries the account id instead when the totals are grouped by account.
        item.m_nClientID = sysdb::ColumnLong(*rows, 0);
        item.m_dFileSize = sysdb::ColumnDouble(*rows, 1);
        item.m_dStoredSizeOrUsers = sysdb::ColumnDouble(*rows, 2);
        item.m_nFileCount = sysdb::ColumnLong(*rows, 3);
        items.push_back(item);
    }
}

// Kind 1: the list of one selector.
void ReadList(ApiDatabase& database, const QvLibsReq& ask, ApiItems<QvLibsList>& items, CApiError& error)
{
    ApiPreparedStatement query;
    // Decides whether sorting and the item limit apply; the two ungrouped selectors ignore both.
    bool bGrouped = true;
    switch (ask.m_nClientID) {
    case kSystemLibraries:
        // The parenthesis closes the one left open by kGroupedListHead.
        query.m_sSQL = std::string(kGroupedListHead) + "and p.account_id=0 and p.box_id=0 ) " + kGroupBy;
        break;
    case kClientLibraries: {
        query.m_sSQL = std::string(kGroupedListHead) + "and p.account_id!=0 and p.box_id != 0 )  ";
        const std::string sClient = RecordFieldText(ask.m_szBoxSnum);
        // An empty client number leaves the filter out and lists the libraries of every client.
        if (!sClient.empty()) {
            query.m_sSQL += " and p.box_id in (select box_id from qvbox where qvbox_snum=:qvboxnumber)  ";
            query.SetString(":qvboxnumber", sClient);
        }
        query.m_sSQL += kGroupBy;
        break;
    }
    case kAccountLibraries: {
        query.m_sSQL = std::string(kGroupedListHead) + "and p.account_id!=0 and p.box_id=0 ) ";
        const std::string sAccount = RecordFieldText(ask.m_szAccountNum);
        // As with clients, an empty account number lists the libraries of every account.
        if (!sAccount.empty()) {
            query.m_sSQL += " and p.box_id=0 and p.account_id in (select account_id from customer where "
                            "account_num=:accountnum) ";
            query.SetString(":accountnum", sAccount);
        }
        query.m_sSQL += kGroupBy;
        break;
    }
    case kUnreferenced:
        // The statement counts nothing, so the grouped sort by l.pub_id would have no lib_files
        // table to refer to.
        bGrouped = false;
        query.m_sSQL = std::string(kJoinedListHead) +
                       " where not exists (select * from lib_files l where p.pub_id=l.pub_id) ";
        break;
    case kOneLibrary:
        bGrouped = false;
        query.m_sSQL = std::string(kJoinedListHead) + " where  pub_id=:AccountID";
        // The request's account field carries the library file's id here, and the parameter is
        // named after the field.
        query.SetLong(":AccountID", ask.m_nAccountID);
        break;
    default:
        // No statement for another selector: the request is refused.
        operframe::SetInvalidOperation(error);
        return;
    }
    int64_t nLimit = 0;
    if (bGrouped) {
        // The sign gives the direction and the number the column: 1 and -1 sort by references, 2
        // and -2 by size, positive values largest first. Any other value leaves the order to the
        // database.
        switch (ask.m_nSortOrder) {
        case 1: query.m_sSQL += " order by count(l.pub_id) DESC "; break;
        case 2: query.m_sSQL += " order by p.file_size  DESC "; break;
        case -2: query.m_sSQL += " order by p.file_size  ASC "; break;
        case -1: query.m_sSQL += " order by count(l.pub_id) ASC "; break;
        default: break;
        }
        // Follows the ORDER BY, so that the limit cuts the sorted list. A value below 1 means no
        // limit.
        if (ask.m_nMaxItems >= 1) {
            nLimit = ask.m_nMaxItems;
            database.ConstructLimitStatement(query.m_sSQL, static_cast<unsigned>(nLimit));
        }
    }
    std::unique_ptr<ApiResultSet> rows = RunQuery(database, query, error);
    // The limit is counted here as well and tested before Next, so no row is fetched once the list
    // is full.
    while (rows && (nLimit == 0 || static_cast<int64_t>(items.size()) < nLimit) && rows->Next() == 0) {
        QvLibsList item;
        item.m_dFileSize = sysdb::ColumnDouble(*rows, 0);
        item.m_dStoredSizeOrUsers = sysdb::ColumnDouble(*rows, 1);
        // Holds the library file's id, not a client's.
        item.m_nClientID = sysdb::ColumnLong(*rows, 4);
        // The joined statement puts the account number here and the client number in the next
        // field; the grouped one gives blanks for both.
        CopyRecordText(item.m_szCompany, sysdb::ColumnText(*rows, 6));
        CopyRecordText(item.m_szBoxSnum, sysdb::ColumnText(*rows, 7));
        item.m_nPubDate = sysdb::ColumnLong(*rows, 10);
        item.m_nStatus = static_cast<int32_t>(sysdb::ColumnLong(*rows, 11));
        items.push_back(item);
    }
}

// Kind 2: the references of the library file m_nAccountID.
void ReadReferences(ApiDatabase& database, const QvLibsReq& ask, ApiItems<QvLibsList>& items, CApiError& error)
{
    ApiPreparedStatement query;
    // The joins are inner, so a reference whose account or client row is gone is not listed. No
    // order is asked for, so the rows come as the database returns them.
    query.m_sSQL = "SELECT l.pub_id, l.account_id, l.gen_id, l.file_id, l.box_id, l.req_id, c.company_name, "
                   "b.qvbox_snum, l.bckappl_id, l.dir_id, c.account_num FROM lib_files l, customer c, qvbox b WHERE "
                   "l.account_id = c.account_id AND l.box_id = b.box_id AND l.pub_id = :AccountID ";
    query.SetLong(":AccountID", ask.m_nAccountID);
    std::unique_ptr<ApiResultSet> rows = RunQuery(database, query, error);
    while (rows && rows->Next() == 0) {
        QvLibsList item;
        // The fields are reused by position: this one carries the library file's id and the next
        // the account id, both as doubles.
        item.m_dFileSize = sysdb::ColumnDouble(*rows, 0);
        item.m_dStoredSizeOrUsers = sysdb::ColumnDouble(*rows, 1);
        item.m_nField3 = static_cast<int32_t>(sysdb::ColumnLong(*rows, 2));
        item.m_nFileCount = sysdb::ColumnLong(*rows, 3);
        item.m_nClientID = sysdb::ColumnLong(*rows, 4);
        item.m_nField6 = sysdb::ColumnLong(*rows, 5);
        CopyRecordText(item.m_szCompany, sysdb::ColumnText(*rows, 6));
        CopyRecordText(item.m_szBoxSnum, sysdb::ColumnText(*rows, 7));
        item.m_nField9 = static_cast<int32_t>(sysdb::ColumnLong(*rows, 8));
        item.m_nField10 = sysdb::ColumnLong(*rows, 9);
        CopyRecordText(item.m_szAccountNum, sysdb::ColumnText(*rows, 10));
        items.push_back(item);
    }
}

// The clean-up changes stored data: a data operator's (or the
// administrator's) on an operator connection, or a request the director
// forwarded after its own check.
bool MayStartCleanUp(const NodeRequestContext& context, Api_Server_Manager* pDispatcher, CApiError& error)
{
    if (context.bForwarded)
        return true;
    // Null for a connection that is not an operator's, which is refused below.
    auto* pOperator = dynamic_cast<COperatorServerManager*>(pDispatcher);
    const int32_t nAllowed = COperatorServerManager::kRoleDataOperator | COperatorServerManager::kRoleAdministrator;
    if (pOperator != nullptr && pOperator->IsLoggedIn() && (pOperator->GetRoleBits() & nAllowed) != 0)
        return true;
    operframe::SetKeyFailure(error, "QVERR_USER_NOT_ALLOWED_OPERATION");
    return false;
}

} // namespace
} // namespace operlibs

int OperOnQvLibs(CApiServer* pListener, Api_Server_Manager* pDispatcher, Abstract_Api_Structure* pRequest,
                 Abstract_Api_Structure* pResponse, int nOperation)
{
    using namespace operlibs;
    // Bound before any check, so the response must not be null.
    CApiError& error = pResponse->m_Error;
    const QvLibsReq* pAsk = MessageHeader<QvLibsReq>(pRequest);
    if (pAsk == nullptr || (nOperation != 0 && nOperation != 1)) {
        operframe::SetInvalidOperation(error);
        return 0;
    }
    if (nOperation == 1) {
        CSimpleErrorHolder holder;
        // For this operation m_nMaxItems carries the id of the library file to invalidate.
        InvalidatePublicFile(holder, pAsk->m_nMaxItems);
        if (!holder.m_Errors.empty())
            error = holder.m_Errors.front();
        return 0;
    }
    // Handled before the item list and the database connection are fetched, as the start needs
    // neither.
    if (pAsk->m_nKind == kKindCleanUp) {
        const NodeRequestContext context = GetNodeRequestContext(pListener, pDispatcher);
        // Both calls report into the same error; the start is not tried after a refusal.
        if (MayStartCleanUp(context, pDispatcher, error))
            StartCleanLibraryOnRequest(*context.pActivities, error);
        return 0;
    }
    // Turns away unknown kinds before a connection is opened, which also leaves the switch's
    // default below with nothing to do.
    if (pAsk->m_nKind != kKindTotals && pAsk->m_nKind != kKindList && pAsk->m_nKind != kKindReferences &&
        pAsk->m_nKind != kKindClientTotals && pAsk->m_nKind != kKindAccountTotals)
        return 0;
    auto* pItems = MessageItems<QvLibsList>(pResponse);
    if (pItems == nullptr) {
        operframe::SetInvalidOperation(error);
        return 0;
    }
    // Lives until the function returns, so it outlasts the statements and rows of the reader
    // called below.
    operframe::CBodyDatabase connection;
    ApiDatabase* pDatabase = connection.Get(error);
    if (pDatabase == nullptr)
        return 0;
    switch (pAsk->m_nKind) {
    case kKindTotals: ReadTotals(*pDatabase, *pAsk, *pItems, error); break;
    case kKindList: ReadList(*pDatabase, *pAsk, *pItems, error); break;
    case kKindReferences: ReadReferences(*pDatabase, *pAsk, *pItems, error); break;
    case kKindClientTotals: ReadGroupedTotals(*pDatabase, *pAsk, true, *pItems, error); break;
    case kKindAccountTotals: ReadGroupedTotals(*pDatabase, *pAsk, false, *pItems, error); break;
    default: break;
    }
    return 0;
}
