/*
 * Turns activity counts into percentages on the bandwidth limiters, by two routes. A caller that
 * works out the percentage itself counts first and then hands the result to one of the Set
 * methods. A node acting on an event's text goes through an Apply method, which counts its own
 * activities and works out the percentage here. Both routes reach the activity and bandwidth
 * managers through the two private accessors, so a manager given at construction replaces the
 * global one throughout.
 */
#include "qvsystem/app/bandwidthshares.h"

#include <vector>

#include "api/bandwidthcontrol.h"
#include "qvsystem/app/application.h"
#include "system/chain/activitymanager.h"
#include "system/bandwidth/bandwidthmanager.h"
#include "system/chain/genericactivity.h"

CServerBandwidthShares g_ServerBandwidthShares;

CActivityManager& CServerBandwidthShares::Activities()
{
    return m_pActivities != nullptr ? *m_pActivities : g_Application.Activities();
}

CQvBandWidthManager& CServerBandwidthShares::Bandwidth()
{
    return m_pBandwidth != nullptr ? *m_pBandwidth : g_BandWidthManager;
}

ActivityCount CServerBandwidthShares::CountActivities(int32_t nType)
{
    std::vector<ActivityInfo> infos;
    Activities().ListActivitiesOfType(infos, nType);
    ActivityCount count;
    for (const ActivityInfo& info : infos) {
        ++count.nTotal;
        if (info.m_bIsLocal)
            ++count.nLocal;
    }
    return count;
}

// The list is fetched by type alone, so the group is filtered here. With three activities of the
// type, two of them in the group and one of those two local, the result is nTotal 2 and nLocal 1.
ActivityCount CServerBandwidthShares::CountGroupActivities(int32_t nType, int64_t nGroupId)
{
    std::vector<ActivityInfo> infos;
    Activities().ListActivitiesOfType(infos, nType);
    ActivityCount count;
    for (const ActivityInfo& info : infos) {
        if (info.m_nGroupId != nGroupId)
            continue;
        ++count.nTotal;
        if (info.m_bIsLocal)
            ++count.nLocal;
    }
    return count;
}

void CServerBandwidthShares::SetArchivingShare(int64_t nPercent)
{
    Bandwidth().GetZekServerControl(false)->SetPercent(nPercent);
}

void CServerBandwidthShares::SetGroupShare(int64_t nGroupId, int64_t nPercent)
{
    Bandwidth().GetGroupControl(nGroupId, false)->SetPercent(nPercent);
}

void CServerBandwidthShares::ApplyArchivingEvent(const std::string& sText)
{
    const ActivityCount count = CountActivities(kArchivingActivityType);
    // Just the local count is used, because the total in the text already covers the whole
    // cluster.
    Bandwidth().GetZekServerControl(true)->SetPercent(BandwidthSharePercent(count.nLocal, ReadArchivingShareText(sText)));
}

void CServerBandwidthShares::ApplyGroupEvent(const std::string& sText)
{
    int64_t nGroupId = 0;
    int64_t nTotal = 0;
    ReadGroupShareText(sText, nGroupId, nTotal);
    // Both values start at 0, so a text that yields no group id also ends here, before any limiter
    // is looked up.
    if (nGroupId == 0)
        return;
    const ActivityCount count = CountGroupActivities(kReplicationSendActivityType, nGroupId);
    Bandwidth().GetGroupControl(nGroupId, true)->SetPercent(BandwidthSharePercent(count.nLocal, nTotal));
}
