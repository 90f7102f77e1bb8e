/*
 * Takes events that arrive over node links and turns each event number into one action.
 * NodeClusterBroadcast checks where the request came from and hands number and text to
 * ApplyClusterEvent, which looks in the table of registered actions first and falls back to the
 * switch in ApplyOwnAction. The table and the observer share one mutex; both are copied out under
 * it and called after it is released.
 */
#include "cluster/clusterbroadcast.h"

#include <cstdlib>
#include <map>
#include <mutex>
#include <utility>
#include <vector>

#include "api/apimanager.h"
#include "cluster/clustermanager.h"
#include "cluster/linkcacheevents.h"
#include "cluster/nodedispatcher.h"
#include "extendfs/filesysmonitor.h"
#include "extendfs/linkcache.h"
#include "extendfs/retirestorage.h"
#include "ombrixapi/records/clusterrecords.h"
#include "qvsystem/director/storagegroup.h"
#include "system/chain/activitymanager.h"
#include "system/chain/apiapplication.h"
#include "system/deltachain/deltachainmanager.h"
#include "system/notify/notifymanager.h"
#include "system/notify/smtpsender.h"
#include "system/notify/snmpmanager.h"

namespace {

std::mutex s_Lock;   // a leaf: the table and the observer below
std::map<int, ClusterEventAction> s_Actions;
ClusterEventObserver s_Observer;

// Returns a copy, so the action runs without the lock and may itself register or remove actions;
// an empty function means that none is registered.
ClusterEventAction FindAction(int nEvent)
{
    std::lock_guard<std::mutex> lock(s_Lock);
    auto it = s_Actions.find(nEvent);
    return it != s_Actions.end() ? it->second : ClusterEventAction();
}

// The event's own action; false when it has none here.
bool ApplyOwnAction(int nEvent, const SClusterEventTarget& target)
{
    using namespace clusterevent;
    switch (nEvent) {
    case kSnmpSettings:
        g_SnmpManager.Invalidate();
        return true;
    case kMailSettings:
        g_SmtpSender.Invalidate();
        return true;
    case kNotifySettings:
        g_NotifyManager.Invalidate();
        return true;
    case kFileSysMonitor:
        g_FileSysMonitor.Invalidate();
        return true;
    case kStorageGroup:
        g_StorageGroup.Invalidate();
        return true;
    case kLinkCacheDropped:
    case kLinkCacheOn:
    case kLinkCacheOff:
        return ApplyLinkCacheEvent(nEvent, extendfs::g_ExtLinkCache);
    case kRetireStorage:
        StartRetireStorageActivities(true);
        return true;
    case kNodeList: {
        if (target.pCluster == nullptr)
            return false;
        CApiError error;   // a list that cannot be read keeps the old one
        // The error is not looked at, so the event counts as applied even when the reload fails.
        target.pCluster->ReloadNodeList(error);
        return true;
    }
    case kDeltaChainSettings:
        g_DeltaChainManager.Invalidate();
        return true;
    default:
        // 6, 7, 8, 14, 15, 17 and 18 act above the cluster: the program registers them.
        return false;
    }
}

} // namespace

void SetClusterEventObserver(ClusterEventObserver observer)
{
    std::lock_guard<std::mutex> lock(s_Lock);
    s_Observer = std::move(observer);
}

void RegisterClusterEventAction(int nEvent, ClusterEventAction action)
{
    // A second registration replaces the first. The number is not checked here, but
    // ApplyClusterEvent drops those outside its range before it looks in the table.
    std::lock_guard<std::mutex> lock(s_Lock);
    if (action)
        s_Actions[nEvent] = std::move(action);
    else
        s_Actions.erase(nEvent);
}

int64_t ParseEventNumber(const std::string& sText)
{
    // Reading stops at the first character that is no digit, so "12x" gives 12; a value too large
    // for the type is held at its limit.
    return std::strtoll(sText.c_str(), nullptr, 10);
}

void ParseGroupShareText(const std::string& sText, int64_t& nGroupId, int64_t& nCount)
{
    const size_t nBreak = sText.find('\n');
    nGroupId = ParseEventNumber(sText.substr(0, nBreak));
    // "7\n3" gives group 7 and count 3, "7" gives group 7 and count 0. Without the npos test, npos
    // + 1 would wrap to 0 and the group would be read as the count.
    nCount = nBreak == std::string::npos ? 0 : ParseEventNumber(sText.substr(nBreak + 1));
}

bool ApplyClusterEvent(int64_t nEvent, const std::string& sText, const SClusterEventTarget& target)
{
    // The range is tested on the 64-bit value, before the cast: 4294967297 could otherwise be
    // narrowed to 1 and pass as a real event.
    if (nEvent < clusterevent::kFirstEvent || nEvent > clusterevent::kLastEvent)
        return false;
    const int nNumber = static_cast<int>(nEvent);
    // A registered action takes the place of the event's own. It returns nothing, so the event
    // counts as applied whatever the action did.
    if (const ClusterEventAction action = FindAction(nNumber)) {
        action(sText);
        return true;
    }
    return ApplyOwnAction(nNumber, target);
}

int NodeClusterBroadcast(CApiServer* /*pListener*/, Api_Server_Manager* pDispatcher, Abstract_Api_Structure* pRequest,
                         Abstract_Api_Structure* /*pResponse*/, int nOperation)
{
    auto* pNode = dynamic_cast<CNodeDispatcher*>(pDispatcher);
    auto* pEvent = dynamic_cast<ClusterBroadCast_Request_Msg*>(pRequest);
    if (pNode == nullptr || pEvent == nullptr || nOperation != 0)
        return Api_Server_Manager::kResultNoSend;
    // Only a node's link carries events.
    const std::shared_ptr<Api_Manager> pLink = pNode->Link();
    int64_t nNodeId = 0;
    CNodeService& service = pNode->Service();
    // The lookup by connection id serves only as a test that the link belongs to a node; the node
    // id it yields is not used further.
    if (!pLink || !service.Cluster().FindNodeOfConnection(pLink->GetUniqueID(), nNodeId))
        return Api_Server_Manager::kResultNoSend;
    SClusterEventTarget target;
    target.pCluster = &service.Cluster();
    const bool bApplied = ApplyClusterEvent(pEvent->m_Header.m_nEvent, pEvent->m_Header.m_sArgument, target);
    ClusterEventObserver observer;
    {
        std::lock_guard<std::mutex> lock(s_Lock);
        observer = s_Observer;
    }
    // Requests turned away above never reach the observer, but an event number out of range does,
    // with bApplied false.
    if (observer)
        observer(pEvent->m_Header.m_nEvent, pEvent->m_Header.m_sArgument, bApplied);
    return Api_Server_Manager::kResultNoSend;
}
