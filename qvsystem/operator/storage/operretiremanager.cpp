/*
 * Lets an operator look at the retire-storage queue, switch the retirement setting and start or
 * stop the activities that do the work. The queue and the configuration reload belong to the
 * director, while the setting is written through the database with an audit. Both changing
 * operations store the setting first and touch activities only if that succeeded. Failures are
 * reported in the response's error, and the return value is 0 in every case.
 */
#include "qvsystem/operator/storage/operretiremanager.h"

#include <memory>
#include <string>
#include <vector>

#include "cluster/clusterbroadcast.h"
#include "cluster/clustermanager.h"
#include "extendfs/retirestorage.h"
#include "ombrixapi/operator/storageadminmessages.h"
#include "qvsystem/config/qvconfig.h"
#include "qvsystem/director/director.h"
#include "qvsystem/operator/configsetting.h"
#include "qvsystem/operator/operframe.h"
#include "qvsystem/operator/opernodecontext.h"
#include "system/chain/activity.h"
#include "system/chain/activitymanager.h"
#include "util/configids.h"

namespace operretire {

// The retire-storage activities' type.
constexpr int32_t kRetireActivityType = 152;

// Gives one item per queued piece, with its progress so far. The setting goes into the header even
// when the queue is empty.
void ListQueue(ExtRetireManager_Response_Msg& response)
{
    RetireStorageMap queue;
    GetQvDirector().RetireStorageList(queue);
    response.m_Items.reserve(queue.size());
    for (const auto& [piece, entry] : queue) {
        ExtRetireManagerList item;
        item.m_nLocationId = piece.nLocationId;
        item.m_nAccountId = piece.nAccountId;
        item.m_nBoxId = piece.nBoxId;
        item.m_nSetId = piece.nSetId;
        item.m_nStatus = entry.tAttempt;
        item.m_nDirsMoved = entry.nFolders;
        // The message carries bytes as a double, which is exact up to 2 to the power of 53.
        item.m_dBytesMoved = static_cast<double>(entry.nBytes);
        response.m_Items.push_back(item);
    }
    response.m_Header.m_nCfgValue = g_Configure.GetLong(configid::kStorageRetirement);
}

// The audited change of the setting and the reload on every node; false
// (the error set) when the change failed.
bool ChangeSetting(int64_t nValue, const std::string& sUser, CApiError& error)
{
    operframe::CBodyDatabase body;
    ApiDatabase* pDatabase = body.Get(error);
    if (pDatabase == nullptr ||
        !operconfig::WriteSetting(*pDatabase, sUser, configid::kStorageRetirement, std::to_string(nValue), error))
        return false;
    // The setting is already stored at this point, so a reload error stays in error but the result
    // is still true and the caller carries on.
    GetQvDirector().reloadQvConfig(sUser, error);
    return true;
}

// Works from a list taken at the start and looks each activity up again by id. The shared pointer
// keeps it alive while it is told to stop.
void StopLocalRetirements(CActivityManager& activities, const std::string& sUser)
{
    std::vector<ActivityInfo> infos;
    activities.ListActivities(infos, true);
    for (const ActivityInfo& info : infos) {
        if (info.m_nActivityType != kRetireActivityType)
            continue;
        // One that ended meanwhile is simply not found.
        if (const std::shared_ptr<CGenericActivity> pActivity = activities.FindActivity(info.m_nActivityId))
            pActivity->StopWithReason(kStopReasonUser, sUser.c_str());
    }
}

} // namespace operretire

int OperOnExtRetireManager(CApiServer* pListener, Api_Server_Manager* pDispatcher, Abstract_Api_Structure* pRequest,
                           Abstract_Api_Structure* pResponse, int nOperation)
{
    // The cast is unchecked, so the caller has to pass the response type that belongs to this
    // handler.
    auto& response = static_cast<ExtRetireManager_Response_Msg&>(*pResponse);
    const std::string sUser = operframe::OperatorUser(pDispatcher);
    const NodeRequestContext context = GetNodeRequestContext(pListener, pDispatcher);
    switch (nOperation) {
    case 0:
        operretire::ListQueue(response);
        break;
    case 1: {
        const int64_t nValue = static_cast<ExtRetireManager_Request_Msg&>(*pRequest).m_Header.m_nCfgValue;
        if (!operretire::ChangeSetting(nValue, sUser, response.m_Error))
            break;
        // An id above 0 means there is a cluster to tell; otherwise only the call below starts the
        // activities, on this node.
        if (context.pCluster->GetClusterID() > 0)
            context.pCluster->BroadcastClusterEvent(clusterevent::kRetireStorage, sUser);
        StartRetireStorageActivities(true);
        break;
    }
    case 2:
        // Stores 0 before stopping anything; if that fails, running activities go on. Unlike
        // operation 1 this sends no cluster event, and the stop reaches this node's activities
        // only.
        if (operretire::ChangeSetting(0, sUser, response.m_Error))
            operretire::StopLocalRetirements(*context.pActivities, sUser);
        break;
    default:
        operframe::SetInvalidOperation(response.m_Error);
        break;
    }
    return 0;
}
