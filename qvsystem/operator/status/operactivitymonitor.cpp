// The operator's Monitor request.
#include "qvsystem/operator/status/operactivitymonitor.h"

#include <cstdint>
#include <string>
#include <vector>

#include "api/socketsender.h"
#include "cluster/clustermanager.h"
#include "cluster/nodestatuslist.h"
#include "ombrixapi/api_message.h"
#include "ombrixapi/operator/clientnodeaddressmessages.h"
#include "qvsystem/app/application.h"
#include "qvsystem/operator/operframe.h"
#include "system/chain/activitytypes.h"
#include "system/chain/genericactivity.h"

// A named namespace: the unity build joins this file with other bodies.
namespace operactivitymonitor {

// The title of an activity entry: the type's name, " - " and the
// description.
std::string ActivityTitle(const ActivityInfo& info)
{
    std::string sTitle;
    GetActivityTypeName(sTitle, info.m_nActivityType);
    if (!sTitle.empty())
        sTitle += " - ";
    sTitle += info.m_szDescription;
    return sTitle;
}

// Puts transfer figures into the record of an activity: the type field marks the entry, and id and
// status hold numbers of another meaning. Received comes before sent here, the reverse of
// SocketSender::GetTransferRates.
MonitorList& MonitorNodeEntry(ApiItems<MonitorList>& items, int64_t nNodeId, uint64_t nReceived, uint64_t nSent,
                       int64_t nActivities)
{
    MonitorList& item = items.emplace_back();
    item.m_nActivityType = kMonitorNodeEntry;
    // Whole KiB, rounded down: 2047 bytes show as 1 and 1023 as 0. Dividing before the conversion
    // also brings each unsigned value into the signed range.
    item.m_nActivityId = static_cast<int64_t>(nReceived / 1024);
    item.m_nSentRate = static_cast<int64_t>(nSent / 1024);
    item.m_nNodeId = nNodeId;
    item.m_nStatus = nActivities;
    return item;
}

}  // namespace operactivitymonitor

int OperOnMonitor(CApiServer* /*pListener*/, Api_Server_Manager* /*pDispatcher*/, Abstract_Api_Structure* /*pRequest*/,
                  Abstract_Api_Structure* pResponse, int nOperation)
{
    using namespace operactivitymonitor;
    CApiError& error = pResponse->m_Error;
    if (nOperation != 0) {
        operframe::SetInvalidOperation(error);
        return 0;
    }
    ApiItems<MonitorList>* pItems = MessageItems<MonitorList>(pResponse);
    if (pItems == nullptr) {
        operframe::SetMissingParameter(error);
        return 0;
    }
    pItems->clear();
    std::vector<ActivityInfo> activities;
    g_Application.Activities().ListActivities(activities);
    // Each activity gets an item, but only those marked local are counted, so the count can be
    // lower than the number of activity items.
    int64_t nLocal = 0;
    for (const ActivityInfo& info : activities) {
        MonitorList& item = pItems->emplace_back();
        item.m_nActivityId = static_cast<int32_t>(info.m_nActivityId);
        item.m_sOwnerName = info.m_szClientNumber;
        item.m_nStartTime = info.m_nStartTime;
        item.m_nActivityType = info.m_nActivityType;
        item.m_sDescription = ActivityTitle(info);
        item.m_nNodeId = info.m_nNodeId;
        item.m_nStatus = info.m_nSubType;
        if (info.m_bIsLocal)
            ++nLocal;
    }
    uint64_t nSent = 0;
    uint64_t nReceived = 0;
    // Sent is the first argument and received the second; both have the same type, so the compiler
    // would not notice a swap.
    SocketSender::GetTransferRates(nSent, nReceived);
    const int nClusterId = g_ClusterManager.GetClusterID();
    // A cluster id of 0 or below is reported as node 0, and the leaf reports below are then not
    // asked for.
    MonitorNodeEntry(*pItems, nClusterId > 0 ? nClusterId : 0, nReceived, nSent, nLocal);
    if (nClusterId > 0) {
        std::vector<LeafStatusRecord> reports;
        g_ClusterManager.GetLeafStatusList(reports);
        // In a leaf's report word 0 is sent, word 1 received and word 2 the activity count, hence
        // the crossed order of the arguments.
        for (const LeafStatusRecord& report : reports)
            MonitorNodeEntry(*pItems, report.nNodeId, static_cast<uint64_t>(report.words[1]),
                      static_cast<uint64_t>(report.words[0]), report.words[2]);
    }
    return 0;
}
