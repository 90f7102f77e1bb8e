// The operator's ClusterStatus request.
#include "qvsystem/operator/status/operclusterstatus.h"

#include <climits>
#include <string>
#include <vector>

#include "cluster/clustereventlog.h"
#include "cluster/clustermanager.h"
#include "cluster/noderoute.h"
#include "cluster/nodestopper.h"
#include "ombrixapi/api_message.h"
#include "ombrixapi/dbmanager.h"
#include "ombrixapi/records/clusterrecords.h"
#include "process/apiservermanager.h"
#include "qvlocale/keyerror.h"
#include "qvlocale/localizedstring.h"
#include "qvsystem/app/application.h"
#include "qvsystem/app/leafstatus.h"
#include "qvsystem/database/qvsdbmanager.h"

namespace {

constexpr int32_t kRefusal = 0x301;
constexpr int64_t kRateUnit = 1024;

std::string OperatorName(Api_Server_Manager* pDispatcher)
{
    return pDispatcher != nullptr ? pDispatcher->GetUserName() : std::string();
}

void LogUserEvent(const CTranslatedLocalizedString& message)
{
    LogClusterEvent(clusterevent::kWarning, message);
}

ClusterStatusList RowItem(const NodeStatusRow& row)
{
    ClusterStatusList item;
    item.m_nNodeId = row.nNodeId;
    item.m_nNodeState = row.nState;
    item.m_sHost = row.sHost;
    item.m_nPort = row.nPort;
    return item;
}

void SetFigures(ClusterStatusList& item, const LeafStatusWords& words)
{
    item.m_nSendRate = words[0] / kRateUnit;
    item.m_nReceiveRate = words[1] / kRateUnit;
    item.m_nActivities = static_cast<int32_t>(words[2]);
    item.m_tStartTime = words[3];
    item.m_nCounter1 = words[4];
    item.m_dCounter1 = static_cast<double>(words[5]);
    item.m_nCounter3 = words[6];
    item.m_dCounter3 = static_cast<double>(words[7]);
    item.m_nCounter2 = words[8];
    item.m_dCounter2 = static_cast<double>(words[9]);
    item.m_dCounter4 = static_cast<double>(words[10]);
    item.m_nCounter4 = words[11];
    item.m_dCounter5 = static_cast<double>(words[12]);
}

void AddNodes(Api_Server_Manager* pDispatcher, Abstract_Api_Structure* pRequest, CApiError& error)
{
    const auto* pItems = MessageItems<ClusterStatusList>(pRequest);
    if (pItems == nullptr)
        return;
    for (const ClusterStatusList& item : *pItems) {
        if (!g_ClusterManager.AddNode(item.m_sHost, item.m_nPort, error))
            return;
        LogUserEvent(CTranslatedLocalizedString("QVERR_USER_ADD_NODE_WARN",
                                                CFormattableData(OperatorName(pDispatcher)),
                                                CFormattableData(item.m_sHost)));
    }
}

void DeleteNode(Api_Server_Manager* pDispatcher, int64_t nNodeId, CApiError& error)
{
    const int nNode = nNodeId < 1 ? 0 : nNodeId > INT_MAX ? INT_MAX : static_cast<int>(nNodeId);
    if (!g_ClusterManager.DelNode(nNode, error))
        return;
    LogUserEvent(CTranslatedLocalizedString("QVERR_USER_DEL_NODE_WARN", CFormattableData(OperatorName(pDispatcher)),
                                            CFormattableData(nNodeId)));
}

void ListNodes(Abstract_Api_Structure* pResponse, bool bFigures)
{
    auto* pItems = MessageItems<ClusterStatusList>(pResponse);
    if (pItems == nullptr)
        return;
    pItems->clear();
    std::vector<NodeStatusRow> rows;
    g_ClusterManager.GetNodeStatusList(rows);
    std::vector<LeafStatusRecord> reports;
    if (bFigures)
        g_ClusterManager.GetLeafStatusList(reports);
    const int64_t nOwnId = g_ClusterManager.GetClusterID();
    for (const NodeStatusRow& row : rows) {
        ClusterStatusList item = RowItem(row);
        if (bFigures) {
            if (row.nNodeId == nOwnId) {
                SetFigures(item, CurrentNodeStatusWords(g_Application.Activities().CountLocalActivities()));
            } else {
                for (const LeafStatusRecord& report : reports)
                    if (report.nNodeId == row.nNodeId)
                        SetFigures(item, report.words);
            }
        }
        pItems->push_back(std::move(item));
    }
}

void ListDatabaseServers(Abstract_Api_Structure* pResponse)
{
    auto* pItems = MessageItems<ClusterStatusList>(pResponse);
    if (pItems == nullptr)
        return;
    std::vector<DBServerState> servers;
    g_DBManager.CheckServers(servers);
    int64_t nOrdinal = 0;
    for (const DBServerState& server : servers) {
        ClusterStatusList item;
        item.m_nNodeId = --nOrdinal;
        item.m_nNodeState = server.m_nState;
        item.m_sHost = server.m_sHost;
        item.m_nPort = server.m_nPort;
        pItems->push_back(std::move(item));
    }
}

// bForwarded: the director sent it here over its link (admitted already).
void StopNode(Api_Server_Manager* pDispatcher, Abstract_Api_Structure* pRequest, Abstract_Api_Structure* pResponse,
              const ClusterStatusReq& header, bool bForwarded)
{
    if (!bForwarded) {
        if (g_ClusterManager.IsDirector())
            LogUserEvent(CTranslatedLocalizedString("QVERR_USER_ASKED_FOR_NODE_STOP_WARN",
                                                    CFormattableData(OperatorName(pDispatcher)),
                                                    CFormattableData(header.m_nNodeId)));
        // A server of its own stops only for its own id (0); any other id
        // names no configured node.
        if (!g_ClusterManager.IsClustered() && header.m_nNodeId != g_ClusterManager.GetClusterID()) {
            SetKeyError(pResponse->m_Error, kRefusal, "QVERR_INVALID_N_PLUS_1_ID", header.m_nNodeId);
            return;
        }
        if (!RouteNodeRequest(g_ClusterManager, pDispatcher, header.m_nNodeId, NodeIdZero::kNoNode, pRequest,
                              pResponse, 5))
            return;
    }
    const long nLimit = header.m_nWaitSeconds < 0 ? -1 : static_cast<long>(header.m_nWaitSeconds);
    g_sNodeStopper.Start(nLimit);
}

}  // namespace

int OperOnClusterStatus(CApiServer* /*pListener*/, Api_Server_Manager* pDispatcher, Abstract_Api_Structure* pRequest,
                        Abstract_Api_Structure* pResponse, int nOperation)
{
    const ClusterStatusReq* pHeader = MessageHeader<ClusterStatusReq>(pRequest);
    if (pHeader == nullptr || nOperation < 0 || nOperation > 5) {
        SetKeyError(pResponse->m_Error, kRefusal, "QVERR_INVALID_OPERATION");
        return 0;
    }
    // Over a node link only what the director forwarded runs (a stop, as a
    // rule); the route refuses the rest.
    CClusterManager* pCluster = &g_ClusterManager;
    CApiApplication* pApplication = nullptr;
    const bool bForwarded = NodeLinkContext(pDispatcher, pCluster, pApplication);
    if (bForwarded && !RouteNodeRequest(*pCluster, pDispatcher, pHeader->m_nNodeId, NodeIdZero::kReceiver, pRequest,
                                        pResponse, nOperation))
        return 0;
    // A server of its own has no node list to change: nothing is done and
    // nothing refused.  A clustered node other than the director refuses.
    if ((nOperation == 0 || nOperation == 1) && !g_ClusterManager.IsClustered())
        return 0;
    if ((nOperation == 0 || nOperation == 1) && !g_ClusterManager.IsDirector()) {
        SetKeyError(pResponse->m_Error, kRefusal, "QVERR_N1_INVALID_REQUEST_NOT_DIRECTOR");
        return 0;
    }
    switch (nOperation) {
    case 0:
        AddNodes(pDispatcher, pRequest, pResponse->m_Error);
        break;
    case 1:
        DeleteNode(pDispatcher, pHeader->m_nNodeId, pResponse->m_Error);
        break;
    case 2:
    case 4:
        ListNodes(pResponse, nOperation == 4);
        break;
    case 3:
        ListDatabaseServers(pResponse);
        break;
    default:
        StopNode(pDispatcher, pRequest, pResponse, *pHeader, bForwarded);
        break;
    }
    return 0;
}
