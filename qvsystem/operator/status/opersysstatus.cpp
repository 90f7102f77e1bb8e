// The operator's SysStatus request.
#include "qvsystem/operator/status/opersysstatus.h"

#include <ctime>
#include <map>
#include <string>
#include <vector>

#include "api/socketsender.h"
#include "cluster/clustermanager.h"
#include "cluster/noderoute.h"
#include "ombrixapi/api_message.h"
#include "ombrixapi/records/systemadminrecords.h"
#include "ombrixapi/records/transportrecords.h"
#include "platform/qvdebug.h"
#include "qvlocale/keyerror.h"
#include "qvsystem/app/application.h"
#include "qvsystem/database/qvsdbmanager.h"
#include "qvsystem/director/director.h"
#include "qvsystem/operator/status/statusrows.h"
#include "system/chain/genericactivity.h"

void AppendSysStatusRows(std::vector<SysStatusList>& out)
{
    // Each source copies its part under its own lock, one at a time; the
    // rows are made after the copy.
    g_Application.GetStatusRows(out);

    std::vector<ActivityInfo> activities;
    g_Application.Activities().GetActivityInfoList(activities);
    statusrows::AppendActivityRows(activities, out);

    std::vector<DBConnectionState> connections;
    g_DBManager.GetConnectionStates(connections);
    statusrows::AppendDatabaseRows(connections, out);

    statusrows::AppendPublicThreadRow(g_Application.GetPublicQueueCount(), out);
    size_t nPrivateQueued = 0;
    if (g_Application.GetPrivateQueueCount(nPrivateQueued))
        statusrows::AppendPrivateThreadRow(nPrivateQueued, out);

    std::map<long, std::string> positions;
    std::map<long, std::string> histories;
    g_Debug.GetThreadPositions(positions);
    g_Debug.GetObjectHistories(histories);
    statusrows::AppendDebugRows(statusrows::kThreadKind, positions, out);
    statusrows::AppendDebugRows(statusrows::kObjectKind, histories, out);

    CQvDirector& director = GetQvDirector();
    std::vector<LockListItem> locks;
    director.GetLockList(locks);
    statusrows::AppendLockRows(locks, out);
    std::vector<ReplicationRequest> work;
    director.GetGroupReplicationList(work);
    statusrows::AppendReplicationRows(work, out);

    uint64_t nSentRate = 0;
    uint64_t nReceivedRate = 0;
    SocketSender::GetTransferRates(nSentRate, nReceivedRate);
    statusrows::AppendSocketRow(nReceivedRate, nSentRate, static_cast<int64_t>(time(nullptr)), out);
}

int OperOnSysStatus(CApiServer* /*pListener*/, Api_Server_Manager* pDispatcher, Abstract_Api_Structure* pRequest,
                    Abstract_Api_Structure* pResponse, int nOperation)
{
    const SysStatusReq* pHeader = MessageHeader<SysStatusReq>(pRequest);
    auto* pItems = MessageItems<SysStatusList>(pResponse);
    if (pHeader == nullptr || pItems == nullptr || nOperation != 0) {
        SetKeyError(pResponse->m_Error, 0x301, "QVERR_INVALID_OPERATION");
        return 0;
    }
    if (!RouteNodeRequest(g_ClusterManager, pDispatcher, pHeader->m_nNodeId, NodeIdZero::kNoNode, pRequest, pResponse,
                          nOperation))
        return 0;
    std::vector<SysStatusList> rows;
    AppendSysStatusRows(rows);
    for (SysStatusList& row : rows)
        pItems->push_back(std::move(row));
    return 0;
}
