// What the validation, file optimisation and empty-trash managers share:
// one open schedule run hands out backup sets (or storage locations) one at
// a time and keeps a set number of activities of the manager's kind running
// for them, spread over the nodes of the cluster.  The derived manager says
// what it hands out, which activities count on a node and how one is
// started here or on another node; this class keeps the run.
//
// Run: open from StartSchedule until StopSchedule, or until a top-up finds
// no set left and nothing running.  Each set comes up at most once per run
// (the handed set), even when its start failed.  An activity that ends is
// replaced at the next top-up (the scheduler calls ContinueSchedule once a
// minute while the run is open).
//
// Locks: m_Mutex guards every member of this class and of the derived
// manager's run; it is held for a whole top-up, including the database
// queries, the activity manager's calls (which take that manager's own
// lock) and the synchronous start on another node.  The derived manager's
// hooks run under it and must not take it.
#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "system/schedule/schedule.h"

class CActivityManager;
class CApiError;
struct ActivityInfo;

// A backup set a run hands out, compared by account, client, then set (the
// set's req_id).  The validation manager leaves the account 0.
struct TopUpItem {
    int64_t nAccountId = 0;
    int64_t nClientId = 0;
    int64_t nSetId = 0;
    bool operator<(const TopUpItem& other) const
    {
        return std::tie(nAccountId, nClientId, nSetId) < std::tie(other.nAccountId, other.nClientId, other.nSetId);
    }
    bool operator==(const TopUpItem& other) const
    {
        return nAccountId == other.nAccountId && nClientId == other.nClientId && nSetId == other.nSetId;
    }
};
using HandedItems = std::set<TopUpItem>;

// Where the next activity of a top-up starts: the node (id 1 or more) with
// the smallest count, the smallest id among equals, when its count is not
// above the local count (a tie goes to the other node); 0: here.  No node
// at all: here.
int64_t ChooseStartNode(const std::map<int64_t, int64_t>& nodeCounts, int64_t nLocalCount);

class CActivityTopUpManager : public ISchedule {
public:
    CActivityTopUpManager() = default;
    CActivityTopUpManager(const CActivityTopUpManager&) = delete;
    CActivityTopUpManager& operator=(const CActivityTopUpManager&) = delete;

    // The activities of this process, whose registry the top-ups prune and
    // count and through which local starts go.  The program sets it before
    // the scheduler starts (InstallServerHooks: g_Application's activities);
    // while it is null a top-up starts nothing.
    void SetActivityManager(CActivityManager* pActivities);

    // False while a run is open.  Otherwise opens a run for the schedule
    // detail (para1: activities kept running; the manager keeps what else it
    // needs, KeepRunParameters), forgets the previous run's ids and sets,
    // tops up, and returns whether the run is still open.
    bool StartSchedule(const ScheduleStartInfo& info) override;
    // Asks every activity of the run that is still registered to stop with
    // the reason (no text), then closes the run.
    void StopSchedule(int32_t nReason) override;
    // True while no run is open.
    bool IsScheduleFinished() override;
    // Nothing: the activities are not paced.
    void SetSpeed(int32_t nPercent) override;
    // The top-up: nothing while the director reports system activities
    // disabled or no run is open; else prunes the run's ids (ended or
    // stopping activities), and while fewer than para1 run, hands out the
    // next set and starts its activity on the node ChooseStartNode names
    // (per-node counts from the registered activities the manager counts,
    // only when this node is clustered).  Every attempt counts as running,
    // failed or not; a failure is logged as an event with EventText.  A
    // top-up that ends with nothing running closes the run.
    void ContinueSchedule() override;

    // The open run's detail id (0: none) and the ids its activities got.
    int64_t GetDetailId();
    std::vector<int64_t> GetActivityIds();

protected:
    // Hooks of the derived manager, all called with m_Mutex held.
    //
    // Keeps the run's parameters other than para1.
    virtual void KeepRunParameters(const ScheduleStartInfo& info) = 0;
    // The next set of the run that is not in handed, added to it; false
    // when none is left or the sets cannot be read.
    virtual bool NextItem(int64_t nDetailId, HandedItems& handed, TopUpItem& out) = 0;
    // Whether a registered activity counts towards its node's load.
    virtual bool CountsOnNode(const ActivityInfo& info) = 0;
    // The activity type and parameter text of a start on another node.
    virtual int RemoteActivityType() = 0;
    virtual std::string RemoteStartText(const TopUpItem& item) = 0;
    // Starts the activity of the set here; true with its id.
    virtual bool StartLocal(CActivityManager& activities, const TopUpItem& item, int64_t& nActivityId,
                            CApiError& error) = 0;
    // The extra text of logged start failures.
    virtual const char* EventText() = 0;

    // Guards the run's state and ids.  Held for a whole ContinueSchedule
    // and StopSchedule: the director's flag, the activity manager (find,
    // list, start, stop: its registry mutex), the cluster manager, a start
    // on another node (a request whose answer is awaited) and the event log
    // all run under it, so none of them may call back into this manager.
    std::mutex m_Mutex;

private:
    // Drops the ids whose activity is gone or stopping; the number left.
    // Under m_Mutex.
    int64_t PruneActivities(CActivityManager& activities);
    // Fills the counts of this node and the other nodes; under m_Mutex.
    void CountActivities(CActivityManager& activities, int64_t& nLocal, std::map<int64_t, int64_t>& nodes);
    // One start on node nNode (0: here); true with the new id.  Under
    // m_Mutex.
    bool StartOne(CActivityManager& activities, int64_t nNode, const TopUpItem& item, int64_t& nActivityId);

    HandedItems m_Handed;
    int64_t m_nDetailId = 0;
    int64_t m_nMaxActivities = 0;
    std::vector<int64_t> m_ActivityIds;
    CActivityManager* m_pActivities = nullptr;
};
