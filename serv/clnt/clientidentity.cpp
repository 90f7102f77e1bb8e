/*
 * Answers a client's questions about its identity and surroundings (sibling clients, current
 * notices, server versions, its status) and registers the nodes of a clustered client. The
 * handlers check operation and session, take one pooled connection and hand it to a helper that
 * fills the response items or sets the error. The registration is the only part that writes to the
 * database: it compares the reported nodes with the stored ones, then tells the director, so that
 * operators see the change. Problems travel in the response's error, and the handlers return 0
 * either way.
 */
#include "serv/clnt/clientidentity.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <ctime>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "ombrixapi/api_message.h"
#include "ombrixapi/apidatabase.h"
#include "ombrixapi/apierror.h"
#include "ombrixapi/dbmanager.h"
#include "ombrixapi/records/boxcontrolrecords.h"
#include "ombrixapi/records/clientclusterrecords.h"
#include "ombrixapi/records/loginrecords.h"
#include "ombrixapi/records/usermessagerecords.h"
#include "ombrixapi/records/versionrecords.h"
#include "ombrixapi/sysdbaccess.h"
#include "process/apiservermanager.h"
#include "qvlocale/keyerror.h"
#include "qvsystem/director/director.h"
#include "serv/clnt/clientsession.h"
#include "serv/clnt/programservices.h"

namespace {

constexpr int32_t kIdentityErrorType = 0x301;
// The operators' refresh of one client's view.
constexpr int32_t kRefreshClientNodes = 7;
// qvbox.status values.
constexpr int64_t kStatusActive = 1;

// UserID operations.
constexpr int kUserIdLastRefused = 5;
constexpr int kUserIdList = 6;
// Accepted and answered with an empty success, unlike the refused numbers below the list
// operation.
constexpr int kUserIdNothing = 7;
// UserMsg's client operation.
constexpr int kUserMsgCurrent = 3;
// Upper end of the range that is refused as not allowed; the current-notices operation lies inside
// it and is excepted by the handler.
constexpr int kUserMsgLastOperator = 4;

// The products of the version list, in the order the clients expect them.
const std::vector<int32_t> kVersionProducts = {2, 3, 4, 13, 14, 5, 19, 6, 8};

void RefuseIdentity(CApiError& error, const char* pszKey)
{
    SetKeyError(error, kIdentityErrorType, pszKey);
}

// Copies the text into a fixed field, cut to fit with its terminating zero.
template <size_t N>
void CopyIdentityText(char (&field)[N], const std::string& sText)
{
    // Cuts by bytes: into a field of 8, "ABCDEFGHIJ" becomes "ABCDEFG" plus the zero. One byte is
    // always kept for the zero, and bytes behind it keep their old content.
    const size_t nLength = std::min(sText.size(), N - 1);
    std::memcpy(field, sText.data(), nLength);
    field[nLength] = '\0';
}

// The text of a fixed field, up to its first zero.
template <size_t N>
std::string IdentityFieldText(const char (&field)[N])
{
    // strnlen stops at the field's end, so a field filled to its last byte without a zero is read
    // whole and not beyond.
    return std::string(field, strnlen(field, N));
}

// The session's ids; false (with "QVERR_INVALID_OPERATION") when the
// dispatcher is no client session.
bool SessionIdsOf(Api_Server_Manager* pDispatcher, ClientSessionIds& ids, CApiError& error)
{
    // ids is left untouched on failure, so callers return at once on false; the error is already
    // set for them.
    IClientSession* pSession = ClientSessionOf(pDispatcher);
    if (pSession == nullptr) {
        RefuseIdentity(error, "QVERR_INVALID_OPERATION");
        return false;
    }
    ids = pSession->SessionIds();
    return true;
}

// Runs a query on the caller's connection and turns a missing result into the database's error. A
// result without rows is not an error. The returned object owns the result set and should not
// outlive the connection it was read from.
std::unique_ptr<ApiResultSet> IdentityQuery(ApiDatabase& database, ApiPreparedStatement& query, CApiError& error)
{
    std::unique_ptr<ApiResultSet> rows(query.ExecuteQuery(&database));
    if (!rows)
        sysdb::SetDatabaseError(error, database);
    return rows;
}

// Lists the account's clients except the asking one, ordered by id. The account comes from the
// session, so the list cannot reach into another customer's clients. A query error leaves the
// items empty.
void ListOtherClients(ApiDatabase& database, const ClientSessionIds& ids, ApiItems<UserIDList>& items,
                      CApiError& error)
{
    ApiPreparedStatement query;
    query.m_sSQL = "SELECT q.box_id, q.qvbox_snum FROM qvbox q JOIN customer c ON q.account_num = c.account_num "
                   "WHERE c.account_id = :AccountID ORDER BY q.box_id";
    query.SetLong(":AccountID", ids.nAccountId);
    std::unique_ptr<ApiResultSet> rows = IdentityQuery(database, query, error);
    if (!rows)
        return;
    while (rows->Next() == 0) {
        const int64_t nBoxId = sysdb::ColumnLong(*rows, 0);
        // Left out here and not in the statement; an account with just this client gives an empty
        // list and no error.
        if (nBoxId == ids.nClientId)
            continue;
        const std::string sNumber = sysdb::ColumnText(*rows, 1);
        UserIDList& item = items.emplace_back();
        item.m_nBoxId = nBoxId;
        // The same number goes into both fields, each cut to its own size.
        CopyIdentityText(item.m_szBoxSnum, sNumber);
        CopyIdentityText(item.m_szBoxSnum2, sNumber);
        item.m_nField5 = 1;
    }
}

// Lists the notices that have not run out, newest id first. They are not tied to a client, so the
// session's ids are not needed here.
void ListCurrentNotices(ApiDatabase& database, ApiItems<UserMsgList>& items, CApiError& error)
{
    ApiPreparedStatement query;
    query.m_sSQL = "SELECT message_id, message_text, expiry_date, main_interval FROM maintenance_message "
                   "WHERE expiry_date > :Now ORDER BY message_id DESC, expiry_date DESC";
    // The comparison is strict: a notice whose expiry is exactly the current second is no longer
    // listed.
    query.SetLong(":Now", static_cast<int64_t>(std::time(nullptr)));
    std::unique_ptr<ApiResultSet> rows = IdentityQuery(database, query, error);
    if (!rows)
        return;
    while (rows->Next() == 0) {
        UserMsgList& item = items.emplace_back();
        item.m_nMessageId = sysdb::ColumnLong(*rows, 0);
        item.m_sText = sysdb::ColumnText(*rows, 1);
        item.m_nExpiryDate = sysdb::ColumnLong(*rows, 2);
        item.m_nInterval = static_cast<int32_t>(sysdb::ColumnLong(*rows, 3));
    }
}

// ---- the node registration ----

struct ClusterNodeReport {
    // Carries what the registration steps share. Database and error are references, so both must
    // outlive the object; the two flags start false and are only ever raised. bChanged stands for
    // an added node or an activated client, bNodeDeleted for a removed node, and together they
    // decide on the clean-up and the refresh.
    ApiDatabase& database;
    int64_t nClientId;
    CApiError& error;
    bool bChanged = false;
    bool bNodeDeleted = false;
};

// Appends the stored node ids to known; a client that has none yet gives an empty list and true.
bool ReadKnownNodes(ClusterNodeReport& reg, std::vector<int64_t>& known)
{
    ApiPreparedStatement query;
    query.m_sSQL = "SELECT box_cluster_id FROM qvbox_cluster WHERE box_id = :BoxID";
    query.SetLong(":BoxID", reg.nClientId);
    std::unique_ptr<ApiResultSet> rows = IdentityQuery(reg.database, query, reg.error);
    if (!rows)
        return false;
    while (rows->Next() == 0)
        known.push_back(sysdb::ColumnLong(*rows, 0));
    return true;
}

// Also runs for a name that is the same as before, since the stored names are not read; that is
// why it leaves bChanged alone.
bool NameNode(ClusterNodeReport& reg, int64_t nNode, const std::string& sName)
{
    ApiPreparedStatement statement;
    statement.m_sSQL = "UPDATE qvbox_cluster SET name = :Name WHERE box_id = :BoxID AND box_cluster_id = :Node";
    statement.SetString(":Name", sName);
    statement.SetLong(":BoxID", reg.nClientId);
    statement.SetLong(":Node", nNode);
    return sysdb::Execute(reg.database, statement, reg.error);
}

// Only for a node without a row; the caller keeps track of the ids already stored or inserted.
bool AddNode(ClusterNodeReport& reg, int64_t nNode, const std::string& sName)
{
    ApiPreparedStatement statement;
    statement.m_sSQL = "INSERT INTO qvbox_cluster (box_id, box_cluster_id, name) VALUES (:BoxID, :Node, :Name)";
    statement.SetLong(":BoxID", reg.nClientId);
    statement.SetLong(":Node", nNode);
    statement.SetString(":Name", sName);
    return sysdb::Execute(reg.database, statement, reg.error);
}

// Removes the node's registration only; its qvclientinfo rows are cleared later by
// DropDepartedNodeInfo in one go.
bool DeleteNode(ClusterNodeReport& reg, int64_t nNode)
{
    ApiPreparedStatement statement;
    statement.m_sSQL = "DELETE FROM qvbox_cluster WHERE box_id = :BoxID AND box_cluster_id = :Node";
    statement.SetLong(":BoxID", reg.nClientId);
    statement.SetLong(":Node", nNode);
    return sysdb::Execute(reg.database, statement, reg.error);
}

// A client waiting for its first registration (0) or taken back into
// service (4) becomes active; a suspended or deactivated one stays as it is.
// One conditional statement, so an operator's change in between is never
// undone.
bool ActivateClient(ClusterNodeReport& reg)
{
    ApiPreparedStatement statement;
    // RETURNING yields a row only if the update changed one, which tells an activation from a
    // client that was active, suspended or deactivated already. For those no row comes back,
    // status_date stays as it was, and the step still succeeds.
    statement.m_sSQL = "UPDATE qvbox SET status = :Active, status_date = :Now "
                       "WHERE box_id = :BoxID AND status IN (0, 4) RETURNING box_id";
    statement.SetLong(":Active", kStatusActive);
    statement.SetLong(":Now", static_cast<int64_t>(std::time(nullptr)));
    statement.SetLong(":BoxID", reg.nClientId);
    std::unique_ptr<ApiResultSet> rows = IdentityQuery(reg.database, statement, reg.error);
    if (!rows)
        return false;
    if (rows->Next() == 0)
        reg.bChanged = true;
    return true;
}

// Has to run after the nodes are deleted: it keeps the information of every node still in
// qvbox_cluster, so a departed node whose row still existed would be kept too.
bool DropDepartedNodeInfo(ClusterNodeReport& reg)
{
    ApiPreparedStatement statement;
    statement.m_sSQL = "DELETE FROM qvclientinfo WHERE box_id = :BoxID AND box_cluster_id NOT IN "
                       "(SELECT box_cluster_id FROM qvbox_cluster WHERE box_id = :BoxID)";
    statement.SetLong(":BoxID", reg.nClientId);
    return sysdb::Execute(reg.database, statement, reg.error);
}

// Brings the stored nodes in line with the reported list, which is taken as complete. With 1 and 2
// stored and 2 and 3 reported, 2 is renamed, 3 added and 1 deleted. An empty list therefore
// deletes all of the client's nodes. The first failing statement ends the work with its error set.
void RegisterNodes(ClusterNodeReport& reg, const ApiItems<RegisterClientClusterList>& items)
{
    std::vector<int64_t> known;
    if (!ReadKnownNodes(reg, known))
        return;
    // Needed besides known, because a new node is not in known and a stored one is erased from it
    // at first sight; without this set a repeated id would be inserted twice.
    std::set<int64_t> reported;
    for (const RegisterClientClusterList& item : items) {
        const std::string sName = IdentityFieldText(item.m_szNodeName);
        const auto it = std::find(known.begin(), known.end(), item.m_nNodeId);
        bool bWritten;
        if (it != known.end()) {
            // What is left in known after the loop is what the client no longer reports, and is
            // deleted below.
            known.erase(it);
            bWritten = NameNode(reg, item.m_nNodeId, sName);
        } else if (reported.count(item.m_nNodeId) != 0) {
            // A node listed twice keeps one row.
            bWritten = NameNode(reg, item.m_nNodeId, sName);
        } else {
            bWritten = AddNode(reg, item.m_nNodeId, sName);
            reg.bChanged = true;
        }
        if (!bWritten)
            return;
        reported.insert(item.m_nNodeId);
    }
    for (const int64_t nNode : known) {
        if (!DeleteNode(reg, nNode))
            return;
        reg.bNodeDeleted = true;
    }
    // Done on every registration, with or without node changes, as a client may report the same
    // nodes again after being taken back into service.
    if (!ActivateClient(reg))
        return;
    if (reg.bNodeDeleted && !DropDepartedNodeInfo(reg))
        return;
    // A report that only confirms or renames nodes stops here, so clients registering again and
    // again do not cause a refresh each time.
    if (!reg.bNodeDeleted && !reg.bChanged)
        return;
    CQvDirector& director = GetQvDirector();
    // The cached customer list is invalidated before the refresh is forced, so that operators who
    // reload on it do not get the old list.
    director.InvalidateInternalCustomerList();
    director.ForceOperatorRefresh(kRefreshClientNodes, 0, static_cast<int32_t>(reg.nClientId), nullptr, nullptr);
}

}  // namespace

int SysOnUserID(CApiServer*, Api_Server_Manager* pDispatcher, Abstract_Api_Structure*,
                Abstract_Api_Structure* pResponse, int nOperation)
{
    CApiError& error = pResponse->m_Error;
    // Checked first, so operations 0 to 5 are answered as "not allowed" for a client, while a
    // negative number or one above 7 falls through to "invalid".
    if (nOperation >= 0 && nOperation <= kUserIdLastRefused) {
        RefuseIdentity(error, "QVERR_CLIENT_NOT_ALLOWED_OPERATION");
        return 0;
    }
    if (nOperation == kUserIdNothing)
        return 0;
    ApiItems<UserIDList>* pItems = MessageItems<UserIDList>(pResponse);
    ClientSessionIds ids;
    if (nOperation != kUserIdList || pItems == nullptr) {
        RefuseIdentity(error, "QVERR_INVALID_OPERATION");
        return 0;
    }
    if (!SessionIdsOf(pDispatcher, ids, error))
        return 0;
    // The user object holds the pooled connection and must live until the helper is done with it;
    // a connection that cannot be had leaves the error set by Connection.
    DBManager::ProcessManagerUser user;
    if (ApiDatabase* pDatabase = sysdb::Connection(user.Get(), error))
        ListOtherClients(*pDatabase, ids, *pItems, error);
    return 0;
}

int SysOnUserMsg(CApiServer*, Api_Server_Manager* pDispatcher, Abstract_Api_Structure*,
                 Abstract_Api_Structure* pResponse, int nOperation)
{
    CApiError& error = pResponse->m_Error;
    // Refuses 0, 1, 2 and 4 as not allowed for a client; 3 is let through, and numbers outside 0
    // to 4 get the invalid-operation answer below.
    if (nOperation >= 0 && nOperation <= kUserMsgLastOperator && nOperation != kUserMsgCurrent) {
        RefuseIdentity(error, "QVERR_CLIENT_NOT_ALLOWED_OPERATION");
        return 0;
    }
    ApiItems<UserMsgList>* pItems = MessageItems<UserMsgList>(pResponse);
    // The session is only tested for its presence: the notices are the same for each client, but
    // the caller still has to be one.
    if (nOperation != kUserMsgCurrent || pItems == nullptr || ClientSessionOf(pDispatcher) == nullptr) {
        RefuseIdentity(error, "QVERR_INVALID_OPERATION");
        return 0;
    }
    DBManager::ProcessManagerUser user;
    if (ApiDatabase* pDatabase = sysdb::Connection(user.Get(), error))
        ListCurrentNotices(*pDatabase, *pItems, error);
    return 0;
}

// Takes any operation number, since the parameter is not looked at. It needs no database; the
// versions come from the installed program services.
int SysOnVersion(CApiServer*, Api_Server_Manager* pDispatcher, Abstract_Api_Structure*,
                 Abstract_Api_Structure* pResponse, int)
{
    ApiItems<VersionList>* pItems = MessageItems<VersionList>(pResponse);
    IClientSession* pSession = ClientSessionOf(pDispatcher);
    if (pItems == nullptr || pSession == nullptr) {
        RefuseIdentity(pResponse->m_Error, "QVERR_INVALID_OPERATION");
        return 0;
    }
    // A side effect on the session besides the answer: it is marked as having been told the
    // version, even if only the platform line follows.
    pSession->SetVersionReported(true);
    pItems->push_back(VersionList{"Platform", "LINUX"});
    // Without installed services the answer is still a success and holds the platform item alone.
    // The product list is a temporary that lives for the whole loop, so its strings can be moved
    // out.
    if (IClientProgramServices* pServices = ClientProgramServices()) {
        for (ServerVersionItem& product : pServices->ProductVersions(kVersionProducts))
            pItems->push_back(VersionList{std::move(product.sName), std::move(product.sVersion)});
    }
    return 0;
}

int SysOnBoxStatus(CApiServer*, Api_Server_Manager* pDispatcher, Abstract_Api_Structure*,
                   Abstract_Api_Structure* pResponse, int nOperation)
{
    CApiError& error = pResponse->m_Error;
    BoxStatusResp* pAnswer = MessageHeader<BoxStatusResp>(pResponse);
    ClientSessionIds ids;
    if (nOperation != 0 || pAnswer == nullptr) {
        RefuseIdentity(error, "QVERR_INVALID_OPERATION");
        return 0;
    }
    if (!SessionIdsOf(pDispatcher, ids, error))
        return 0;
    DBManager::ProcessManagerUser user;
    ApiDatabase* pDatabase = sysdb::Connection(user.Get(), error);
    if (pDatabase == nullptr)
        return 0;
    ApiPreparedStatement query;
    query.m_sSQL = "SELECT status FROM qvbox WHERE box_id = :BoxID";
    query.SetLong(":BoxID", ids.nClientId);
    std::unique_ptr<ApiResultSet> rows = IdentityQuery(*pDatabase, query, error);
    if (!rows)
        return 0;
    // A client without a row is told so by a status value of its own and not by an error, which
    // keeps it apart from a failed query.
    pAnswer->m_nStatus = rows->Next() == 0 ? sysdb::ColumnLong(*rows, 0) : kBoxStatusNoRow;
    if (pAnswer->m_nStatus == kBoxStatusSuspended) {
        // The status goes back with the error.
        RefuseIdentity(error, "QVERR_BOX_SUSPENDED");
        pResponse->m_bBodyWithError = true;
    }
    return 0;
}

int SysOnRegisterClientCluster(CApiServer*, Api_Server_Manager* pDispatcher, Abstract_Api_Structure* pRequest,
                               Abstract_Api_Structure* pResponse, int nOperation)
{
    CApiError& error = pResponse->m_Error;
    const ApiItems<RegisterClientClusterList>* pItems = MessageItems<RegisterClientClusterList>(pRequest);
    ClientSessionIds ids;
    if (nOperation != 0 || pItems == nullptr) {
        RefuseIdentity(error, "QVERR_INVALID_OPERATION");
        return 0;
    }
    if (!SessionIdsOf(pDispatcher, ids, error))
        return 0;
    // One connection serves the whole registration. It is declared before reg, which keeps a
    // reference to the database, and so is released after it.
    DBManager::ProcessManagerUser user;
    ApiDatabase* pDatabase = sysdb::Connection(user.Get(), error);
    if (pDatabase == nullptr)
        return 0;
    ClusterNodeReport reg{*pDatabase, ids.nClientId, error};
    // There is no result to check: the steps write their error through reg straight into this
    // response.
    RegisterNodes(reg, *pItems);
    return 0;
}
