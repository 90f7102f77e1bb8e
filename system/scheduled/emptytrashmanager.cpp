#include "system/scheduled/emptytrashmanager.h"

#include <algorithm>

#include "activity/emptytrashactivity.h"
#include "api/eventlog.h"
#include "cluster/remotestart.h"
#include "extendfs/extendfsmanager.h"
#include "extendfs/pathmanager.h"
#include "extendfs/storagelocation.h"
#include "ombrixapi/apierror.h"
#include "qvsystem/director/director.h"
#include "system/activitymanager.h"
#include "system/scheduled/nodeplacement.h"

CEmptyTrashManager g_EmptyTrashManager;

bool CEmptyTrashManager::StartSchedule(const ScheduleStartInfo& info)
{
    {
        std::lock_guard<std::mutex> lock(m_Mutex);
        if (m_nDetailId > 0)
            return false;
        m_nDetailId = info.detail_id;
        m_nMaxActivities = info.para1;
        m_nPara2 = info.para2;
        m_nOptions = info.para3;
        m_ActivityIds.clear();
        m_Handed.clear();
    }
    ContinueSchedule();
    return !IsScheduleFinished();
}

void CEmptyTrashManager::StopSchedule(int32_t nReason)
{
    std::lock_guard<std::mutex> lock(m_Mutex);
    if (CActivityManager* pActivities = m_pActivities.load()) {
        for (int64_t nId : m_ActivityIds) {
            if (std::shared_ptr<CGenericActivity> pActivity = pActivities->FindActivity(nId))
                pActivity->StopWithReason(nReason, nullptr);
        }
    }
    m_ActivityIds.clear();
    m_Handed.clear();
    m_nDetailId = 0;
}

bool CEmptyTrashManager::IsScheduleFinished()
{
    std::lock_guard<std::mutex> lock(m_Mutex);
    return m_nDetailId <= 0;
}

int64_t CEmptyTrashManager::PruneActivities(CActivityManager& activities)
{
    m_ActivityIds.erase(std::remove_if(m_ActivityIds.begin(), m_ActivityIds.end(),
                                       [&](int64_t nId) {
                                           std::shared_ptr<CGenericActivity> pActivity = activities.FindActivity(nId);
                                           return !pActivity || pActivity->IsStopRequested();
                                       }),
                        m_ActivityIds.end());
    return static_cast<int64_t>(m_ActivityIds.size());
}

bool CEmptyTrashManager::NextLocation(int64_t& nLocationId)
{
    std::vector<extendfs::StorageLocationInfo> vLocations;
    g_sPathManager.GetExtendFS()->GetLocationList(vLocations);
    std::sort(vLocations.begin(), vLocations.end(),
              [](const extendfs::StorageLocationInfo& a, const extendfs::StorageLocationInfo& b) { return a.id < b.id; });
    for (const extendfs::StorageLocationInfo& location : vLocations) {
        if (m_Handed.insert(location.id).second) {
            nLocationId = location.id;
            return true;
        }
    }
    return false;
}

void CEmptyTrashManager::ContinueSchedule()
{
    if (!GetQvDirector().getSystemActivitiesEnabled())
        return;
    CActivityManager* pActivities = m_pActivities.load();
    if (pActivities == nullptr)
        return;
    std::lock_guard<std::mutex> lock(m_Mutex);
    if (m_nDetailId <= 0)
        return;
    int64_t nRunning = PruneActivities(*pActivities);
    if (nRunning >= m_nMaxActivities)
        return;
    NodeCounts counts;
    GatherActivitiesPerNode(*pActivities, 0, counts);
    const std::string sTrigger = ScheduleTriggerText(m_nDetailId);
    const int32_t nPara2 = static_cast<int32_t>(m_nPara2);
    const int32_t nOptions = static_cast<int32_t>(m_nOptions);
    while (nRunning < m_nMaxActivities) {
        int64_t nLocationId = 0;
        if (!NextLocation(nLocationId))
            break;
        const int64_t nNode = ChooseStartNode(counts);
        CApiError error;
        if (nNode > 0) {
            int64_t nActivityId = 0;
            if (StartActivityOnNode(nNode, CEmptyTrash::kActivityType,
                                    FormatEmptyTrashParameters(m_nDetailId, nLocationId, nPara2, nOptions),
                                    nActivityId, error))
                m_ActivityIds.push_back(nActivityId);
            else
                LogApiError(error, "", 0, sTrigger.c_str());
            ++counts.nodes[nNode];
        } else {
            std::shared_ptr<CEmptyTrash> pActivity;
            if (StartEmptyTrashActivity(*pActivities, nLocationId, nPara2, nOptions, sTrigger, error, &pActivity))
                m_ActivityIds.push_back(pActivity->GetActivityId());
            else
                LogApiError(error, "", 0, sTrigger.c_str());
            ++counts.nLocal;
        }
        ++nRunning;
    }
    if (nRunning == 0) {
        m_nDetailId = 0;
        m_Handed.clear();
    }
}

int64_t CEmptyTrashManager::DetailId()
{
    std::lock_guard<std::mutex> lock(m_Mutex);
    return m_nDetailId;
}

std::vector<int64_t> CEmptyTrashManager::ActivityIds()
{
    std::lock_guard<std::mutex> lock(m_Mutex);
    return m_ActivityIds;
}

std::set<int64_t> CEmptyTrashManager::HandedLocations()
{
    std::lock_guard<std::mutex> lock(m_Mutex);
    return m_Handed;
}
