// A client's registered nodes and the address ranges it may connect from.
#include "qvsystem/operator/clients/operclientnodes.h"

#include <cstdint>
#include <memory>
#include <string>

#include "ombrixapi/api_message.h"
#include "ombrixapi/apidatabase.h"
#include "ombrixapi/apierror.h"
#include "ombrixapi/operator/clientnodeaddressmessages.h"
#include "ombrixapi/sysdbaccess.h"
#include "qvsystem/director/director.h"
#include "qvsystem/operator/operframe.h"
#include "serv/clnt/recordtext.h"

// A named namespace: the unity build joins this file with other bodies.
namespace operclientnodes {

constexpr int kReplace = 0;
constexpr int kListRanges = 1;

void ListNodes(ApiDatabase& database, int64_t nBoxId, ApiItems<QvBoxClusterList>& items, CApiError& error)
{
    ApiPreparedStatement query;
    query.m_sSQL = "SELECT box_id, box_cluster_id, name FROM qvbox_cluster WHERE box_id = :BoxID";
    query.SetLong(":BoxID", nBoxId);
    std::unique_ptr<ApiResultSet> rows(query.ExecuteQuery(&database));
    if (!rows) {
        sysdb::SetDatabaseError(error, database);
        return;
    }
    while (rows->Next() == 0) {
        QvBoxClusterList& item = items.emplace_back();
        item.m_nBoxId = sysdb::ColumnLong(*rows, 0);
        item.m_nNodeId = sysdb::ColumnLong(*rows, 1);
        CopyRecordText(item.m_szName, sysdb::ColumnText(*rows, 2));
    }
}

void ListRanges(ApiDatabase& database, const BoxIPAddrReq& header, ApiItems<BoxIPAddrList>& items, CApiError& error)
{
    ApiPreparedStatement query;
    if (header.m_nBoxId < 1) {
        query.m_sSQL = "SELECT qvbox_address.from_addr, qvbox_address.to_addr FROM qvbox_address, qvbox "
                       "WHERE qvbox_address.box_id = qvbox.box_id AND qvbox.qvbox_snum = :BoxNum";
        query.SetString(":BoxNum", RecordFieldText(header.m_szBoxSnum));
    } else {
        query.m_sSQL = "SELECT from_addr, to_addr FROM qvbox_address WHERE box_id = :BoxID";
        query.SetLong(":BoxID", header.m_nBoxId);
    }
    std::unique_ptr<ApiResultSet> rows(query.ExecuteQuery(&database));
    if (!rows) {
        sysdb::SetDatabaseError(error, database);
        return;
    }
    while (rows->Next() == 0) {
        BoxIPAddrList& item = items.emplace_back();
        CopyRecordText(item.m_szFromAddr, sysdb::ColumnText(*rows, 0));
        CopyRecordText(item.m_szToAddr, sysdb::ColumnText(*rows, 1));
    }
}

// The client's box_id: the header's, or the one of its client number; 0
// when no client has that number (false with the error when the query
// fails).
bool ResolveClient(ApiDatabase& database, const BoxIPAddrReq& header, int64_t& nBoxId, CApiError& error)
{
    nBoxId = header.m_nBoxId;
    if (nBoxId >= 1)
        return true;
    nBoxId = 0;
    ApiPreparedStatement query;
    query.m_sSQL = "SELECT box_id FROM qvbox WHERE qvbox_snum = :BoxNum";
    query.SetString(":BoxNum", RecordFieldText(header.m_szBoxSnum));
    std::unique_ptr<ApiResultSet> rows(query.ExecuteQuery(&database));
    if (!rows) {
        sysdb::SetDatabaseError(error, database);
        return false;
    }
    if (rows->Next() == 0)
        nBoxId = sysdb::ColumnLong(*rows, 0);
    return true;
}

void ReplaceRanges(ApiDatabase& database, const BoxIPAddrReq& header, const ApiItems<BoxIPAddrList>& items,
                   CApiError& error)
{
    int64_t nBoxId = 0;
    if (!ResolveClient(database, header, nBoxId, error) || nBoxId == 0)
        return;
    sysdb::CTransaction transaction(database);
    if (!transaction.Begin(error))
        return;
    ApiPreparedStatement remove;
    remove.m_sSQL = "DELETE FROM qvbox_address WHERE box_id = :BoxID";
    remove.SetLong(":BoxID", nBoxId);
    if (!sysdb::Execute(database, remove, error))
        return;
    for (const BoxIPAddrList& item : items) {
        ApiPreparedStatement insert;
        insert.m_sSQL = "INSERT INTO qvbox_address (box_id, from_addr, to_addr) VALUES (:BoxID, :IPFrom, :IPTo)";
        insert.SetLong(":BoxID", nBoxId);
        insert.SetString(":IPFrom", RecordFieldText(item.m_szFromAddr));
        insert.SetString(":IPTo", RecordFieldText(item.m_szToAddr));
        if (!sysdb::Execute(database, insert, error))
            return;
    }
    if (!transaction.Commit(error))
        return;
    GetQvDirector().InvalidateInternalCustomerList();
}

}  // namespace operclientnodes

int OperOnQvBoxCluster(CApiServer* /*pListener*/, Api_Server_Manager* /*pDispatcher*/, Abstract_Api_Structure* pRequest,
                       Abstract_Api_Structure* pResponse, int nOperation)
{
    CApiError& error = pResponse->m_Error;
    if (nOperation != 0) {
        operframe::SetInvalidOperation(error);
        return 0;
    }
    QvBoxClusterReq* pHeader = MessageHeader<QvBoxClusterReq>(pRequest);
    ApiItems<QvBoxClusterList>* pItems = MessageItems<QvBoxClusterList>(pResponse);
    if (pHeader == nullptr || pItems == nullptr) {
        operframe::SetMissingParameter(error);
        return 0;
    }
    operframe::CBodyDatabase body;
    if (ApiDatabase* pDatabase = body.Get(error))
        operclientnodes::ListNodes(*pDatabase, pHeader->m_nBoxId, *pItems, error);
    return 0;
}

int OperOnBoxIPAddr(CApiServer* /*pListener*/, Api_Server_Manager* /*pDispatcher*/, Abstract_Api_Structure* pRequest,
                    Abstract_Api_Structure* pResponse, int nOperation)
{
    using namespace operclientnodes;
    CApiError& error = pResponse->m_Error;
    if (nOperation != kReplace && nOperation != kListRanges) {
        operframe::SetInvalidOperation(error);
        return 0;
    }
    BoxIPAddrReq* pHeader = MessageHeader<BoxIPAddrReq>(pRequest);
    ApiItems<BoxIPAddrList>* pItems =
        MessageItems<BoxIPAddrList>(nOperation == kReplace ? pRequest : pResponse);
    if (pHeader == nullptr || pItems == nullptr) {
        operframe::SetMissingParameter(error);
        return 0;
    }
    operframe::CBodyDatabase body;
    ApiDatabase* pDatabase = body.Get(error);
    if (pDatabase == nullptr)
        return 0;
    if (nOperation == kReplace)
        ReplaceRanges(*pDatabase, *pHeader, *pItems, error);
    else
        ListRanges(*pDatabase, *pHeader, *pItems, error);
    return 0;
}
