/*
 * Gives the top-up base class what is special to emptying trash: the next storage location, the
 * run's parameters and the local and remote start. RemoteStartText and StartLocal read the members
 * that KeepRunParameters fills, so it has to run first. NextLocation keeps no position of its own;
 * a run's progress lives in the handed set.
 */
#include "system/scheduled/emptytrashmanager.h"

#include <algorithm>
#include <memory>
#include <vector>

#include "activity/maintenance/emptytrashactivity.h"
#include "extendfs/extendfsmanager.h"
#include "extendfs/pathmanager.h"
#include "extendfs/storagelocation.h"
#include "ombrixapi/apierror.h"
#include "system/chain/activitymanager.h"

CEmptyTrashManager g_EmptyTrashManager;

bool NextLocation(HandedItems& handed, int64_t& nLocationId)
{
    std::vector<extendfs::StorageLocationInfo> vLocations;
    g_sPathManager.GetExtendFS()->GetLocationList(vLocations);
    std::sort(vLocations.begin(), vLocations.end(),
              [](const extendfs::StorageLocationInfo& a, const extendfs::StorageLocationInfo& b) {
                  return a.id < b.id;
              });
    for (const extendfs::StorageLocationInfo& location : vLocations) {
        TopUpItem item;
        item.nSetId = location.id;
        // The insert both tests and records the location. With 7, 2 and 5 listed and 2 already
        // handed out, the sorted walk fails to insert 2, inserts 5 and returns it, leaving 7 for a
        // later call.
        if (handed.insert(item).second) {
            nLocationId = location.id;
            return true;
        }
    }
    return false;
}

CEmptyTrashManager::~CEmptyTrashManager() = default;

void CEmptyTrashManager::KeepRunParameters(const ScheduleStartInfo& info)
{
    m_nRunDetailId = info.detail_id;
    m_nPara2 = info.para2;
    m_nOptions = info.para3;
    // EventText returns a pointer into this string, so one fetched earlier may dangle after this
    // assignment.
    m_sTrigger = ScheduleTriggerText(info.detail_id);
}

bool CEmptyTrashManager::NextItem(int64_t /*nDetailId*/, HandedItems& handed, TopUpItem& out)
{
    out = TopUpItem{};
    return NextLocation(handed, out.nSetId);
}

bool CEmptyTrashManager::CountsOnNode(const ActivityInfo& /*info*/)
{
    return true;
}

int CEmptyTrashManager::RemoteActivityType()
{
    return CEmptyTrash::kActivityType;
}

std::string CEmptyTrashManager::RemoteStartText(const TopUpItem& item)
{
    // Carries the detail id where a local start passes the trigger text itself.
    return FormatEmptyTrashParameters(m_nRunDetailId, item.nSetId, static_cast<int32_t>(m_nPara2),
                                      static_cast<int32_t>(m_nOptions));
}

bool CEmptyTrashManager::StartLocal(CActivityManager& activities, const TopUpItem& item, int64_t& nActivityId,
                                    CApiError& error)
{
    std::shared_ptr<CEmptyTrash> pActivity;
    if (!StartEmptyTrashActivity(activities, item.nSetId, static_cast<int32_t>(m_nPara2),
                                 static_cast<int32_t>(m_nOptions), m_sTrigger, error, &pActivity))
        return false;
    nActivityId = pActivity->GetActivityId();
    return true;
}
