/*
 * Sends queue calls to the node that holds the queue, and starts, stops and watches the scheduled
 * healing activities. RouteLocal decides between the local form of a call and the director. No
 * list of started activities is kept here: StopSchedule and IsScheduleFinished ask the activity
 * manager each time and pick out the scheduled ones by sub type.
 */
#include "system/scheduled/healingmanager.h"

#include <ctime>
#include <utility>

#include "api/eventlog.h"
#include "cluster/clustermanager.h"
#include "ombrixapi/apierror.h"
#include "qvsystem/director/director.h"
#include "system/chain/activitymanager.h"
#include "util/configids.h"
#include "util/settings.h"

CQvHealingManager g_HealingManager;

namespace {

constexpr const char* kHealingStopCaller = "Schedule";

} // namespace

CQvHealingManager::CQvHealingManager() : m_Clock([] { return static_cast<int64_t>(std::time(nullptr)); }) {}

void CQvHealingManager::SetActivityManager(CActivityManager* pManager)
{
    m_pActivities.store(pManager);
}

void CQvHealingManager::SetClock(Clock clock)
{
    // Replaced without a lock; an empty function would make the next Now() throw.
    m_Clock = std::move(clock);
}

int64_t CQvHealingManager::Now() const
{
    return m_Clock();
}

// Has three outcomes: an unclustered node or the director gives true; a leaf that has joined gives
// false with bForward true; a joining leaf gives false for both, and the && in the callers then
// skips the director call.
bool CQvHealingManager::RouteLocal(bool& bForward) const
{
    bForward = false;
    if (!g_ClusterManager.IsClustered() || g_ClusterManager.IsDirector())
        return true;
    bForward = !g_ClusterManager.IsJoining();
    return false;
}

bool CQvHealingManager::NextHealing(HealingEntry& entry, uint64_t nFlags, int64_t nActivityId)
{
    bool bForward = false;
    if (RouteLocal(bForward))
        return NextHealingLocal(entry, nFlags, nActivityId);
    return bForward && GetQvDirector().NextHealing(entry, nFlags, nActivityId);
}

bool CQvHealingManager::UpdateHealing(HealingEntry& entry, int32_t nEvent, int64_t nActivityId)
{
    bool bForward = false;
    if (RouteLocal(bForward))
        return UpdateHealingLocal(entry, nEvent, nActivityId);
    return bForward && GetQvDirector().UpdateHealing(entry, nEvent, nActivityId);
}

bool CQvHealingManager::NeedHealing(uint64_t nFlags)
{
    // Background and scheduled activities wait for work, except one meant
    // to run once, which ends as soon as nothing is handed out.
    if ((nFlags & healing::HEAL_SELECTED) == 0)
        return (nFlags & healing::HEAL_RUN_ONCE) == 0;
    bool bForward = false;
    if (RouteLocal(bForward))
        return NeedHealingLocal(nFlags);
    return bForward && GetQvDirector().NeedHealing(nFlags);
}

float CQvHealingManager::GetSpeedFactor(uint64_t nFlags)
{
    return m_Speed.Factor(nFlags, Now());
}

bool CQvHealingManager::StartSchedule(const ScheduleStartInfo& info)
{
    if (!IsScheduleFinished())
        return false;
    uint64_t nFlags = healing::HEAL_SCHEDULED;
    if (info.para2 != 0) {
        // Stored before the activities start, so that one reading GetScheduleStart at once sees
        // this window and not the previous one.
        m_tScheduleStart.store(Now());
        nFlags |= healing::HEAL_RUN_ONCE;
    }
    CApiError error;
    const int nCount = static_cast<int>(Settings().GetLong(configid::kHealingSchedule));
    // False does not mean that nothing runs: activities started before the refusal keep going, and
    // IsScheduleFinished counts those registered here.
    if (!StartHealingActivities(nFlags, error, nCount)) {
        LogApiError(error, "", 0, "StartSchedule");
        return false;
    }
    return true;
}

void CQvHealingManager::StopSchedule(int32_t nReason)
{
    CActivityManager* pActivities = m_pActivities.load();
    if (pActivities == nullptr)
        return;
    std::vector<ActivityInfo> infos;
    pActivities->ListActivitiesOfType(infos, healing::kActivityType);
    for (const ActivityInfo& info : infos) {
        if (info.m_nSubType != healing::kSubTypeScheduled)
            continue;
        // The list is a snapshot, so an activity may be gone by now; a null result is passed over.
        if (std::shared_ptr<CGenericActivity> pActivity = pActivities->FindActivity(info.m_nActivityId))
            pActivity->StopWithReason(nReason, kHealingStopCaller);
    }
}

bool CQvHealingManager::IsScheduleFinished()
{
    CActivityManager* pActivities = m_pActivities.load();
    if (pActivities == nullptr)
        return true;
    std::vector<ActivityInfo> infos;
    pActivities->ListActivitiesOfType(infos, healing::kActivityType);
    for (const ActivityInfo& info : infos)
        if (info.m_nSubType == healing::kSubTypeScheduled)
            return false;
    return true;
}

void CQvHealingManager::SetSpeed(int32_t nPercent)
{
    m_Speed.SetSpeedPercent(nPercent);
}
