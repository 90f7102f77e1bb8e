// The scheduled manager of the standby-machine restore schedules (schedule
// type 11), g_RVDRManager, and the registry of the running standby-VM
// restores by backup set.
//
// Schedules: several may run at once, so before asking whether a run
// finished, continuing it or stopping it the schedule manager names the
// schedule the call concerns (SetCurrentDetailId); a start names it too.
// Per schedule detail the manager is idle or watches one restore it
// started.  A pass (the start, and ContinueSchedule while the schedule
// runs) finds the active backup set the detail names (scheduled_validation,
// schedule_details type 11, backup_sets active 1) and, when the detail
// watches no restore, makes one start attempt: here, or in a cluster on the
// connected node that runs the fewest standby-VM restores (type 166; the
// smallest id among equals; a node whose count equals this node's wins
// over this node).  A failed attempt is written to the event log and
// counted as load on the node tried; the next pass tries again.  Nothing
// is started while the director reports system activities disabled.
//
// What lives above vuv/ (this node's cluster id, its linked nodes, the
// start on another node, the restore's own start) comes through
// RVDRServices, which the program installs (InstallServerHooks); the
// activities through the activity manager it sets.  Without an activity
// manager a pass starts nothing.
//
// Locks: the run lock serialises the ISchedule calls and the pass and is
// held across the database statement, the activity manager's calls, the
// start (on another node: a request whose answer is awaited) and the event
// log, so none of them may call back into the scheduling side; the map lock
// guards the detail map, is taken inside the run lock and never held while
// the activity manager is asked; the registry lock stands alone (the
// restores call RegisterRunningRestore from their own threads).
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "system/schedule/schedule.h"

class CActivityManager;
class CApiError;

// The activity type of a standby-VM restore ("VUV_REMOTE").
constexpr int kRVDRActivityType = 166;

// What the manager needs from above vuv/.  An empty member acts as told on
// it.
struct RVDRServices {
    // Whether system activities may start (empty: the director's answer).
    std::function<bool()> systemActivitiesEnabled;
    // This node's cluster id; below 1 (and when empty): not clustered, every
    // start is local.
    std::function<int64_t()> thisNode;
    // The nodes with a live link (empty: none).
    std::function<std::vector<int64_t>()> connectedNodes;
    // Asks node nNode to start a restore (ActivityManagement operation 3,
    // type 166, text "client:request:0"); true with the id of the activity
    // started there; false with the error ("QVERR_N1_LEAF_NOT_FOUND" without
    // a link, followed by the text of "QVERR_N1_FAILED_START_REMOTE" as for
    // a refusal there).  Empty: every remote start fails without a link.
    std::function<bool(int64_t nNode, const std::string& sText, int64_t& nActivityId, CApiError& error)> startOnNode;
    // Starts the restore of a set here (restore point 0, invalid machines
    // restored); true with the new activity's id, 0 when the set is no
    // standby set and nothing started; false with the error.  Empty:
    // StartVUVActivity.
    std::function<bool(int64_t nClientId, int64_t nRequestId, int64_t& nActivityId, CApiError& error)> startLocal;
};

class CRVDRManager : public ISchedule, public IPerDetailSchedule {
public:
    CRVDRManager() = default;
    CRVDRManager(const CRVDRManager&) = delete;
    CRVDRManager& operator=(const CRVDRManager&) = delete;

    // Installed by the program before the scheduler starts, or by tests;
    // under the run lock.
    void SetServices(RVDRServices services);
    void SetActivityManager(CActivityManager* pActivities);

    // Makes info.detail_id current (the parameters are not used), runs the
    // pass and answers whether a restore started for the detail still runs.
    bool StartSchedule(const ScheduleStartInfo& info) override;
    // Stops the current detail's restore with the reason (no text) when it
    // runs, and forgets it in any case.
    void StopSchedule(int32_t nReason) override;
    // True unless the current detail's restore still runs; a restore that
    // ended or is stopping is forgotten.
    bool IsScheduleFinished() override;
    // Nothing: restores are not paced.
    void SetSpeed(int32_t nPercent) override;
    // The pass for the current detail.
    void ContinueSchedule() override;
    void SetCurrentDetailId(int64_t nDetailId) override;
    // The schedule the last call concerned (0 before any).
    int64_t GetCurrentDetailId() const { return m_nCurrentDetailId.load(); }

    // Enters the running restore of a set: first drops every entry whose
    // activity no longer runs, then false when the set is still entered,
    // else enters (set id -> activity id) and true.  Any thread; under the
    // registry lock (and the activity manager's, asked for each entry).
    bool RegisterRunningRestore(int64_t nBackupSetId, int64_t nActivityId);
    // Takes the set's entry out when it names this activity; another
    // activity's entry stays.  Any thread; under the registry lock.
    void UnregisterRunningRestore(int64_t nBackupSetId, int64_t nActivityId);
    // The activity entered for the set; 0 without an entry.  For tests.
    int64_t GetRunningRestore(int64_t nBackupSetId);

    // The restore the detail watches (0: none), and the ids of the
    // restores this manager started and still watches.  For tests and the
    // status view.
    int64_t GetDetailActivity(int64_t nDetailId);
    std::vector<int64_t> GetStartedActivities();

private:
    // The pass; takes the run lock.
    void RunPass();
    // Under the run lock: whether the activity is registered and not
    // stopping.
    bool IsRunning(int64_t nActivityId);
    // Under the run lock: drops the started ids whose activity no longer
    // runs.
    void PruneStartedActivities();
    // The first row of the current detail's active scheduled set; false
    // when none or the statement fails.
    bool GetScheduledBackupSet(int64_t& nClientId, int64_t& nRequestId);
    // The detail map, under the map lock.
    void SetDetailActivity(int64_t nActivityId);
    void ClearDetailActivity();
    bool FindDetailActivity(int64_t& nActivityId);
    // Drops the first occurrence of the id from the started list (run lock).
    void ForgetStarted(int64_t nActivityId);
    // This node's count and the other nodes' counts of running restores.
    void CountRestores(int64_t& nLocal, std::map<int64_t, int64_t>& nodes);

    std::mutex m_RunLock;
    std::mutex m_MapLock;
    std::mutex m_RegistryLock;
    std::map<int64_t, int64_t> m_DetailMap;   // detail id -> activity id
    std::atomic<int64_t> m_nCurrentDetailId{0};
    std::vector<int64_t> m_Started;
    std::map<int64_t, int64_t> m_Registry;    // backup set id -> activity id
    RVDRServices m_Services;                  // under the run lock
    std::atomic<CActivityManager*> m_pActivities{nullptr};
};

// Where the next restore of a pass starts: the node (id 1 or more) with the
// smallest count, the smallest id among equals, unless this node's count is
// below it; 0: here.  No node: here.
int64_t ChooseRVDRNode(const std::map<int64_t, int64_t>& nodeCounts, int64_t nLocalCount);

extern CRVDRManager g_RVDRManager;
