// The empty-trash manager (g_EmptyTrashManager), the scheduled manager of
// schedule type 8: one run empties the trash of every storage location of
// the live storage once, keeping para1 trash-emptying activities ("EMPTY_TRASH",
// activity/maintenance/emptytrashactivity.h) running across the nodes (activitytopup.h),
// each on one location.
//
// The locations are handed out in ascending id order as the extended file
// system lists them, read afresh at each hand-out; a location comes up once
// per run even when its start failed.  Every registered activity counts
// towards its node's load, whatever its type.  Each activity gets the run's
// para2 and para3 as given and the run's trigger text (ScheduleTriggerText
// of the detail id), which is also the extra text of logged start failures.
// A start on another node is the remote start of type 116 with the text
// "detail:location:para2:options".
//
// Locks: the run's mutex (activitytopup.h).
#pragma once

#include <cstdint>
#include <string>

#include "system/scheduled/activitytopup.h"

// The first location of the live storage (g_sPathManager), in ascending id
// order, whose id is not in handed (as a set id), added to it: true with its
// id.  False when every location is handed out.  No lock of its own.
bool NextLocation(HandedItems& handed, int64_t& nLocationId);

class CEmptyTrashManager : public CActivityTopUpManager {
public:
    static constexpr int32_t kScheduleType = 8;

    ~CEmptyTrashManager() override;

protected:
    // para2 and para3 as given, and the trigger text of the detail.
    void KeepRunParameters(const ScheduleStartInfo& info) override;
    bool NextItem(int64_t nDetailId, HandedItems& handed, TopUpItem& out) override;
    bool CountsOnNode(const ActivityInfo& info) override;
    int RemoteActivityType() override;
    std::string RemoteStartText(const TopUpItem& item) override;
    // StartEmptyTrashActivity with the location, para2, the options and the
    // trigger text.
    bool StartLocal(CActivityManager& activities, const TopUpItem& item, int64_t& nActivityId,
                    CApiError& error) override;
    const char* EventText() override { return m_sTrigger.c_str(); }

    // The run's detail id (for the remote start's text), para2, options and
    // trigger text; under m_Mutex.
    int64_t m_nRunDetailId = 0;
    int64_t m_nPara2 = 0;
    int64_t m_nOptions = 0;
    std::string m_sTrigger;
};

// The process's empty-trash manager.
extern CEmptyTrashManager g_EmptyTrashManager;
