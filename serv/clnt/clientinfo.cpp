/*
 * Stores a client node's report of named attributes, derives the client's type from it, and lists
 * the media kinds. The report handler first checks that the request's client number is the
 * session's own, then turns the items into one ordered list and hands it to StoreReport. That
 * reads the node's rows once, writes only the differences, deletes what the report left out and
 * sets the type last. Failures travel back through the response's error, while both handlers
 * return 0.
 */
#include "serv/clnt/clientinfo.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "api/apimanager.h"
#include "api/eventlog.h"
#include "ombrixapi/api_message.h"
#include "ombrixapi/apidatabase.h"
#include "ombrixapi/apierror.h"
#include "ombrixapi/dbmanager.h"
#include "ombrixapi/records/clientsessionrecords.h"
#include "ombrixapi/sysdbaccess.h"
#include "process/apiservermanager.h"
#include "qvlocale/keyerror.h"
#include "serv/clnt/clientsession.h"
#include "serv/clnt/clienttype.h"

namespace {

// Type word of the errors raised here; database failures get theirs through SetDatabaseError.
constexpr int32_t kClientInfoErrorType = 0x301;
constexpr int32_t kClientInfoWarningType = 0x201;
// Answered as not allowed, where other non-zero operations are answered as invalid.
constexpr int kRefusedOperation = 1;

// Keeps its id inside, since the report is a list in which order matters and an id may repeat.
struct ReportedAttribute {
    int64_t nId;
    std::string sName;
    std::string sValue;
};

// Has no id of its own: it is the key of the map that ReadStored fills.
struct StoredAttribute {
    std::string sName;
    std::string sValue;
};

// The rows of one node of the client.
struct NodeKey {
    int64_t nClientId;
    int32_t nNode;
};

// For statements that name both :BoxID and :Node; those on the whole client bind :BoxID
// themselves.
void BindNode(ApiPreparedStatement& statement, const NodeKey& node)
{
    statement.SetLong(":BoxID", node.nClientId);
    statement.SetLong(":Node", node.nNode);
}

// The row condition of one attribute id: id 0 also matches rows whose id
// is null, which read as 0.
const char* IdCondition(int64_t nId)
{
    // In SQL a comparison with null is not true, so "attr_id=0" alone would miss the rows that
    // ReadStored files under 0.
    return nId == 0 ? "(attr_id=0 OR attr_id IS NULL)" : "attr_id=:AttrID";
}

// True when the number names the session's client: a number of no client
// is "QVERR_FAILED_GET_CLIENT_ID", one of another client (of any customer)
// "QVERR_CLIENT_NOT_ALLOWED_OPERATION".
bool IsSessionClient(ApiDatabase& database, const char* pszNumber, int64_t nClientId, CApiError& error)
{
    ApiPreparedStatement query;
    query.m_sSQL = "SELECT box_id FROM qvbox WHERE qvbox_snum=:Number";
    query.SetString(":Number", pszNumber);
    std::unique_ptr<ApiResultSet> rows(query.ExecuteQuery(&database));
    if (!rows) {
        sysdb::SetDatabaseError(error, database);
        return false;
    }
    // Tells the two refusals apart: rows came back but none was the session's client, or no row
    // came at all.
    bool bFound = false;
    while (rows->Next() == 0) {
        // One matching row is enough, so a number shared by several clients still passes for each
        // of them.
        if (sysdb::ColumnLong(*rows, 0) == nClientId)
            return true;
        bFound = true;
    }
    if (bFound)
        SetKeyError(error, kClientInfoErrorType, "QVERR_CLIENT_NOT_ALLOWED_OPERATION");
    else
        SetKeyError(error, kClientInfoErrorType, "QVERR_FAILED_GET_CLIENT_ID", std::string(pszNumber));
    return false;
}

// Rows of the client whose node no longer belongs to it.
bool DeleteDepartedNodes(ApiDatabase& database, int64_t nClientId, CApiError& error)
{
    ApiPreparedStatement statement;
    // If the client has no qvbox_cluster rows, the inner list is empty, NOT IN holds for each row,
    // and all of the client's attributes go.
    statement.m_sSQL = "DELETE FROM qvclientinfo WHERE box_id=:BoxID AND box_cluster_id NOT IN "
                       "(SELECT box_cluster_id FROM qvbox_cluster WHERE box_id=:BoxID)";
    statement.SetLong(":BoxID", nClientId);
    return sysdb::Execute(database, statement, error);
}

// The node's stored attributes by id (a null id reads 0; of two rows with
// one id the later wins).
bool ReadStored(ApiDatabase& database, const NodeKey& node, std::map<int64_t, StoredAttribute>& stored,
                CApiError& error)
{
    ApiPreparedStatement query;
    // Without an ORDER BY, the database decides which of two rows with one id comes later and
    // wins.
    query.m_sSQL = "SELECT attr_id, attrname, attrvalue FROM qvclientinfo WHERE box_id=:BoxID AND box_cluster_id=:Node";
    BindNode(query, node);
    std::unique_ptr<ApiResultSet> rows(query.ExecuteQuery(&database));
    if (!rows) {
        sysdb::SetDatabaseError(error, database);
        return false;
    }
    while (rows->Next() == 0)
        stored[sysdb::ColumnLong(*rows, 0)] = StoredAttribute{sysdb::ColumnText(*rows, 1), sysdb::ColumnText(*rows, 2)};
    return true;
}

// Called only for ids missing from the rows read before; id 0 is written as 0, not as null.
bool InsertAttribute(ApiDatabase& database, const NodeKey& node, const ReportedAttribute& attribute,
                     CApiError& error)
{
    ApiPreparedStatement statement;
    statement.m_sSQL = "INSERT INTO qvclientinfo (box_id, box_cluster_id, attr_id, attrname, attrvalue) "
                       "VALUES (:BoxID, :Node, :AttrID, :Name, :Value)";
    BindNode(statement, node);
    statement.SetLong(":AttrID", attribute.nId);
    statement.SetString(":Name", attribute.sName);
    statement.SetString(":Value", attribute.sValue);
    return sysdb::Execute(database, statement, error);
}

bool UpdateAttribute(ApiDatabase& database, const NodeKey& node, const ReportedAttribute& attribute,
                     CApiError& error)
{
    ApiPreparedStatement statement;
    // Setting attr_id as well turns a null id into 0: a row with a null id and value "a", reported
    // as id 0 with "b", ends as id 0 with "b".
    statement.m_sSQL = std::string("UPDATE qvclientinfo SET attr_id=:NewID, attrname=:Name, attrvalue=:Value "
                                   "WHERE box_id=:BoxID AND box_cluster_id=:Node AND ") +
                       IdCondition(attribute.nId);
    BindNode(statement, node);
    statement.SetLong(":NewID", attribute.nId);
    statement.SetLong(":AttrID", attribute.nId);
    statement.SetString(":Name", attribute.sName);
    statement.SetString(":Value", attribute.sValue);
    return sysdb::Execute(database, statement, error);
}

// Removes all rows of the node with this id, so duplicates that ReadStored folded into one entry
// go together.
bool DeleteAttribute(ApiDatabase& database, const NodeKey& node, int64_t nId, CApiError& error)
{
    ApiPreparedStatement statement;
    statement.m_sSQL =
        std::string("DELETE FROM qvclientinfo WHERE box_id=:BoxID AND box_cluster_id=:Node AND ") + IdCondition(nId);
    BindNode(statement, node);
    statement.SetLong(":AttrID", nId);
    return sysdb::Execute(database, statement, error);
}

bool SetClientType(ApiDatabase& database, int64_t nClientId, int32_t nType, CApiError& error)
{
    ApiPreparedStatement statement;
    statement.m_sSQL = "UPDATE qvbox SET type=:Type WHERE box_id=:BoxID";
    statement.SetLong(":Type", nType);
    statement.SetLong(":BoxID", nClientId);
    return sysdb::Execute(database, statement, error);
}

// The warning of an id that came before in the report, as the session's.
void LogDuplicate(Api_Server_Manager& dispatcher, IClientSession& session, const std::string& sName)
{
    // A separate error object, so a duplicate reaches the event log but leaves the response's
    // error untouched.
    CApiError warning;
    SetKeyError(warning, kClientInfoWarningType, "QVERR_DUPLICATE_CLIENTINFO", sName);
    LogApiError(warning, dispatcher.GetUserName().c_str(), session.ActivityId(), dispatcher.GetOriginText().c_str());
}

// The reported items with the server's "Received" item after them.
std::vector<ReportedAttribute> ReportOf(const ApiItems<QvClientInfoList>& items)
{
    std::vector<ReportedAttribute> report;
    report.reserve(items.size() + 1);
    for (const QvClientInfoList& item : items)
        report.push_back(ReportedAttribute{item.m_nAttrId, item.m_szAttrName, item.m_szAttrValue});
    char szNow[32];
    // The cast matches "%lu"; even a 64-bit value has at most 20 digits, which fits the 32 bytes
    // with the terminator.
    std::snprintf(szNow, sizeof(szNow), "%lu", static_cast<unsigned long>(std::time(nullptr)));
    report.push_back(ReportedAttribute{clientattr::kReceived, "Received At", szNow});
    return report;
}

void StoreReport(ApiDatabase& database, Api_Server_Manager& dispatcher, IClientSession& session, const NodeKey& node,
                 const std::vector<ReportedAttribute>& report, CApiError& error)
{
    // The clean-ups of rows that are no longer reported do not decide the
    // report: a failed one leaves its rows for the next report.
    CApiError cleanupError;
    DeleteDepartedNodes(database, node.nClientId, cleanupError);
    std::map<int64_t, StoredAttribute> stored;
    // Without the stored rows, new and changed items cannot be told apart, so nothing is written
    // and the type stays.
    if (!ReadStored(database, node, stored, error))
        return;

    std::string sPlatform;
    // Stays 0 when the report has no attribute 12.
    int64_t nTypeChoice = 0;
    std::set<int64_t> carried;
    for (const ReportedAttribute& attribute : report) {
        // A repeat still names the platform, though it is not stored.
        if (attribute.nId == clientattr::kPlatform)
            sPlatform = attribute.sValue;
        else if (attribute.nId == clientattr::kTypeChoice)
            nTypeChoice = TypeChoiceOf(attribute.sValue.c_str());
        // The first item of an id is the one stored. With 6="A" followed by 6="B", the row holds
        // "A" while sPlatform ends as "B", and the type follows "B".
        if (!carried.insert(attribute.nId).second) {
            LogDuplicate(dispatcher, session, attribute.sName);
            continue;
        }
        // The map is not updated after a write; it stays valid because carried lets each id get
        // here only once.
        const auto it = stored.find(attribute.nId);
        bool bWritten = true;
        if (it == stored.end())
            bWritten = InsertAttribute(database, node, attribute, error);
        else if (it->second.sName != attribute.sName || it->second.sValue != attribute.sValue)
            bWritten = UpdateAttribute(database, node, attribute, error);
        if (!bWritten)
            return;
    }

    // Compares ids only: with 3, 6 and 9 stored and 6, 9 and 10 reported, just 3 is deleted.
    for (const auto& [nId, attribute] : stored) {
        if (carried.count(nId) == 0)
            DeleteAttribute(database, node, nId, cleanupError);
    }
    // Reached only when each insert and update succeeded, and run even if no attribute changed. A
    // report without attribute 6 passes an empty platform word.
    SetClientType(database, node.nClientId, ClientTypeOf(sPlatform, nTypeChoice), error);
}

}  // namespace

int SysOnQvClientInfo(CApiServer*, Api_Server_Manager* pDispatcher, Abstract_Api_Structure* pRequest,
                      Abstract_Api_Structure* pResponse, int nOperation)
{
    CApiError& error = pResponse->m_Error;
    const QvClientInfoReq* pHeader = MessageHeader<QvClientInfoReq>(pRequest);
    const ApiItems<QvClientInfoList>* pItems = MessageItems<QvClientInfoList>(pRequest);
    IClientSession* pSession = ClientSessionOf(pDispatcher);
    if (pHeader == nullptr || pItems == nullptr || pSession == nullptr) {
        SetKeyError(error, kClientInfoErrorType, "QVERR_INVALID_OPERATION");
        return 0;
    }
    // Copied once, so the number check and the writes use the same client and node.
    const ClientSessionIds ids = pSession->SessionIds();
    DBManager::ProcessManagerUser user;
    ApiDatabase* pDatabase = sysdb::Connection(user.Get(), error);
    // Checked before the operation: operation 1 with an unknown number gets
    // "QVERR_FAILED_GET_CLIENT_ID", not the operation's refusal.
    if (pDatabase == nullptr || !IsSessionClient(*pDatabase, pHeader->m_szClientNumber, ids.nClientId, error))
        return 0;
    if (nOperation == kRefusedOperation) {
        SetKeyError(error, kClientInfoErrorType, "QVERR_CLIENT_NOT_ALLOWED_OPERATION");
        return 0;
    }
    if (nOperation != 0) {
        SetKeyError(error, kClientInfoErrorType, "QVERR_INVALID_OPERATION");
        return 0;
    }
    StoreReport(*pDatabase, *pDispatcher, *pSession, NodeKey{ids.nClientId, ids.nBoxClusterId}, ReportOf(*pItems), error);
    return 0;
}

int SysOnQvMedia(CApiServer*, Api_Server_Manager* pDispatcher, Abstract_Api_Structure*, Abstract_Api_Structure* pResponse,
                 int nOperation)
{
    CApiError& error = pResponse->m_Error;
    ApiItems<QvMediaList>* pItems = MessageItems<QvMediaList>(pResponse);
    // Refused before a database connection is requested.
    if (nOperation != 0 || pItems == nullptr || ClientSessionOf(pDispatcher) == nullptr) {
        SetKeyError(error, kClientInfoErrorType, "QVERR_INVALID_OPERATION");
        return 0;
    }
    DBManager::ProcessManagerUser user;
    ApiDatabase* pDatabase = sysdb::Connection(user.Get(), error);
    if (pDatabase == nullptr)
        return 0;
    ApiPreparedStatement query;
    query.m_sSQL = "SELECT media, type FROM cdspecs";
    std::unique_ptr<ApiResultSet> rows(query.ExecuteQuery(pDatabase));
    if (!rows) {
        sysdb::SetDatabaseError(error, *pDatabase);
        return 0;
    }
    while (rows->Next() == 0) {
        QvMediaList& item = pItems->emplace_back();
        const std::string sMedia = sysdb::ColumnText(*rows, 0);
        // A longer name is cut; the field's last byte is never written by the copy.
        const size_t nLength = std::min(sMedia.size(), sizeof item.m_szMedia - 1);
        std::memcpy(item.m_szMedia, sMedia.data(), nLength);
        item.m_nType = static_cast<int32_t>(sysdb::ColumnLong(*rows, 1));
    }
    return 0;
}
