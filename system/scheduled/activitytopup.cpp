/*
 * Works through one schedule detail at a time by keeping a target number of activities going.
 * StartSchedule opens the run and makes the first top-up; each later ContinueSchedule prunes the
 * ids, counts the load per node and starts replacements until the target is met or no item is
 * left. An m_nDetailId above 0 marks the run as open, and a top-up that ends with nothing running
 * resets it.
 */
#include "system/scheduled/activitytopup.h"

#include <memory>

#include "api/eventlog.h"
#include "cluster/clustermanager.h"
#include "cluster/remotestart.h"
#include "ombrixapi/apierror.h"
#include "qvsystem/director/director.h"
#include "system/chain/activitymanager.h"

// With counts {2: 1, 3: 1} and 1 here, node 2 is chosen; with 0 here, 1 <= 0 fails and the start
// stays local.
int64_t ChooseStartNode(const std::map<int64_t, int64_t>& nodeCounts, int64_t nLocalCount)
{
    int64_t nBest = 0;
    int64_t nBestCount = 0;
    bool bFound = false;
    for (const auto& [nNode, nCount] : nodeCounts) {   // ascending ids: the first of equals stays
        if (!bFound || nCount < nBestCount) {
            nBest = nNode;
            nBestCount = nCount;
            bFound = true;
        }
    }
    return bFound && nBest >= 1 && nBestCount <= nLocalCount ? nBest : 0;
}

void CActivityTopUpManager::SetActivityManager(CActivityManager* pActivities)
{
    std::lock_guard<std::mutex> lock(m_Mutex);
    m_pActivities = pActivities;
}

bool CActivityTopUpManager::StartSchedule(const ScheduleStartInfo& info)
{
    {
        // Released before the calls below, which lock m_Mutex themselves.
        std::lock_guard<std::mutex> lock(m_Mutex);
        if (m_nDetailId > 0)
            return false;
        m_nDetailId = info.detail_id;
        m_nMaxActivities = info.para1;
        KeepRunParameters(info);
        m_ActivityIds.clear();
        m_Handed.clear();
    }
    ContinueSchedule();
    // Also true when system activities are disabled: the top-up then returns early and leaves the
    // run open for later ones.
    return !IsScheduleFinished();
}

void CActivityTopUpManager::StopSchedule(int32_t nReason)
{
    std::lock_guard<std::mutex> lock(m_Mutex);
    if (m_pActivities != nullptr) {
        for (int64_t nId : m_ActivityIds) {
            // The shared_ptr keeps the activity alive through the stop call even if the registry
            // drops it meanwhile.
            if (std::shared_ptr<CGenericActivity> pActivity = m_pActivities->FindActivity(nId))
                static_cast<IStoppable&>(*pActivity).StopWithReason(nReason, nullptr);
        }
    }
    m_ActivityIds.clear();
    m_Handed.clear();
    m_nDetailId = 0;
}

bool CActivityTopUpManager::IsScheduleFinished()
{
    std::lock_guard<std::mutex> lock(m_Mutex);
    return m_nDetailId <= 0;
}

void CActivityTopUpManager::SetSpeed(int32_t /*nPercent*/) {}

// An activity asked to stop no longer counts, even while still registered, so its replacement need
// not wait for it to end.
int64_t CActivityTopUpManager::PruneActivities(CActivityManager& activities)
{
    std::vector<int64_t> kept;
    for (int64_t nId : m_ActivityIds) {
        std::shared_ptr<CGenericActivity> pActivity = activities.FindActivity(nId);
        if (pActivity && !static_cast<IStoppable&>(*pActivity).IsStopRequested())
            kept.push_back(nId);
    }
    m_ActivityIds.swap(kept);
    return static_cast<int64_t>(m_ActivityIds.size());
}

void CActivityTopUpManager::CountActivities(CActivityManager& activities, int64_t& nLocal,
                                            std::map<int64_t, int64_t>& nodes)
{
    nLocal = 0;
    nodes.clear();
    const int64_t nThisNode = g_ClusterManager.GetClusterID();
    // Leaves the map empty, so ChooseStartNode keeps every start here.
    if (nThisNode < 1)
        return;
    std::vector<int64_t> connected;
    CApiError ignored;
    g_ClusterManager.GetConnectedNodeIds(connected, ignored);
    // Idle nodes need an entry with 0, or ChooseStartNode would not see them; this must precede
    // the counting, which adds to it.
    for (int64_t nNode : connected)
        nodes[nNode] = 0;
    std::vector<ActivityInfo> registered;
    activities.ListActivities(registered);
    for (const ActivityInfo& info : registered) {
        if (!CountsOnNode(info))
            continue;
        if (info.m_nNodeId == nThisNode)
            ++nLocal;
        else
            ++nodes[info.m_nNodeId];
    }
}

bool CActivityTopUpManager::StartOne(CActivityManager& activities, int64_t nNode, const TopUpItem& item,
                                     int64_t& nActivityId)
{
    CApiError error;
    bool bStarted = false;
    if (nNode == 0) {
        bStarted = StartLocal(activities, item, nActivityId, error);
    } else {
        bStarted = StartActivityOnNode(nNode, RemoteActivityType(), RemoteStartText(item), nActivityId, error);
    }
    if (!bStarted)
        LogApiError(error, "", 0, EventText());
    return bStarted;
}

void CActivityTopUpManager::ContinueSchedule()
{
    if (!GetQvDirector().getSystemActivitiesEnabled())
        return;
    std::lock_guard<std::mutex> lock(m_Mutex);
    if (m_nDetailId <= 0 || m_pActivities == nullptr)
        return;
    CActivityManager& activities = *m_pActivities;
    int64_t nRunning = PruneActivities(activities);
    if (nRunning >= m_nMaxActivities)
        return;
    int64_t nLocal = 0;
    std::map<int64_t, int64_t> nodes;
    CountActivities(activities, nLocal, nodes);
    while (nRunning < m_nMaxActivities) {
        TopUpItem item;
        if (!NextItem(m_nDetailId, m_Handed, item))
            break;
        const int64_t nNode = ChooseStartNode(nodes, nLocal);
        int64_t nActivityId = 0;
        if (StartOne(activities, nNode, item, nActivityId))
            m_ActivityIds.push_back(nActivityId);
        // Failed attempts count too, which bounds the tries of one top-up. From 0 here and 0 on
        // node 2, three starts go to node 2, here, then node 2.
        if (nNode == 0)
            ++nLocal;
        else
            ++nodes[nNode];
        ++nRunning;
    }
    // Still 0 only if nothing was alive and NextItem had nothing to give; a failed attempt keeps
    // the run open for the next top-up.
    if (nRunning == 0) {
        m_nDetailId = 0;
        m_Handed.clear();
    }
}

int64_t CActivityTopUpManager::GetDetailId()
{
    std::lock_guard<std::mutex> lock(m_Mutex);
    return m_nDetailId;
}

std::vector<int64_t> CActivityTopUpManager::GetActivityIds()
{
    std::lock_guard<std::mutex> lock(m_Mutex);
    return m_ActivityIds;
}
