// The healing queue manager (g_HealingManager): the queue of backup sets
// the self-healing activities (activity/healing/qvhealing.h) work through, table
// qvset_healing, with one history row per attempt in healing_history.  It
// orders the queue (healingorder.h), hands out the next set, records each
// event of a run (healingevent.h), lets operators re-prioritise and mark
// sets, paces the activities (healingspeed.h), starts them here or on the
// least busy node of the cluster, and is the scheduled manager of schedule
// type 1.
//
// Where the queue lives: NextHealing, UpdateHealing and NeedHealing work on
// this node's table when the node is not clustered or is the director; a
// leaf hands them to the director (GetQvDirector), whose services run the
// *Local forms here on the director node; a leaf still joining answers
// false.  NeedHealing without SelectedOnly answers before any of this:
// true, or false with OncePerWindow.
//
// Locks: m_QueueMutex is held for the whole of every operation that reads
// or writes qvset_healing (taken before the database's locks); the speed's
// lock is never held with it.  Neither is held across a director call, an
// activity start or a remote start.  The activity manager's lock is taken
// under the queue mutex only to list activities.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "activity/healing/qvhealing.h"
#include "qvsystem/director/directorrecords.h"
#include "system/schedule/schedule.h"
#include "system/scheduled/healingspeed.h"

class ApiDatabase;
class CActivityManager;
class CApiError;

class CQvHealingManager : public ISchedule, public IHealingQueue {
public:
    // Kept for the start-up's callers: the running bit of a row.
    static constexpr long kOptionRunning = static_cast<long>(healing::kOptionRunning);
    // qv_config ids read here.
    static constexpr int kConfigScheduledCount = 3;   // healing activities a schedule starts
    static constexpr int kConfigReadOnly = 18;

    using Clock = std::function<int64_t()>;

    CQvHealingManager();

    // ---- wiring (before use; the program and tests) ----
    // The activity manager the activities are started with and counted in.
    // Null: nothing can be started or counted.
    void SetActivityManager(CActivityManager* pManager);
    // Seconds since 1970; the system clock by default.
    void SetClock(Clock clock);
    CHealingSpeed& Speed() { return m_Speed; }

    // ---- the queue ----
    // The queue, refreshed (SyncQueue) and ordered, for an activity or
    // operator with these start flags; rows marked Running with no live
    // activity have the mark cleared in the table (the entries keep it).
    // False with the database's error.  Takes the queue mutex.
    bool GetHealingList(std::vector<HealingEntry>& out, CApiError& error, uint64_t nFlags);
    // IHealingQueue, routed as described above.
    bool NextHealing(HealingEntry& entry, uint64_t nFlags, int64_t nActivityId) override;
    bool UpdateHealing(HealingEntry& entry, int32_t nEvent, int64_t nActivityId) override;
    bool NeedHealing(uint64_t nFlags) override;
    float GetSpeedFactor(uint64_t nFlags) override;
    // On this node's table (the director's services call these):
    // NextHealingLocal hands out the first pickable entry (clearing entry
    // first), with acc_id looked up and Running set in its row, the row's
    // activity_id := nActivityId; false when none is pickable or the
    // account is not found (nothing changed).  UpdateHealingLocal records
    // event nEvent (history row first for 1 and 2); false for another event
    // or a database failure (logged with the activity id; the row as before,
    // the entry changed).  NeedHealingLocal: whether a listed entry is
    // neither running nor of a deactivated client (a failed list: logged,
    // false).
    bool NextHealingLocal(HealingEntry& entry, uint64_t nFlags, int64_t nActivityId);
    bool UpdateHealingLocal(HealingEntry& entry, int32_t nEvent, int64_t nActivityId);
    bool NeedHealingLocal(uint64_t nFlags);

    // ---- the operator ----
    // Stores each entry's options in its row unless the row is Running.
    // True when every update succeeded (a failure fills error, the others
    // go on).
    bool SetOptions(const std::vector<HealingEntry>& entries, CApiError& error);
    // Each entry's priority becomes its row's original_priority, with the
    // description "changed by <user>"; then every row's priority is raised
    // to its original_priority.  True when every entry's update succeeded.
    bool SetPriorityByUser(const std::vector<HealingEntry>& entries, const std::string& sUser, CApiError& error);
    // Starts nCount healing activities with these flags: false with
    // "QVERR_QVSYS_READ_ONLY" on a read-only server (nothing started);
    // not clustered, one after the other here (the first refusal ends it);
    // clustered, each on the node with the fewest healing activities
    // (this node when it has fewer than that node or no node is linked;
    // ties go to the other node).  A failed remote start ends it with the
    // node's error ("QVERR_N1_FAILED_START_REMOTE" added); the ones started
    // keep running.  Takes no lock of its own.
    bool StartHealingActivities(uint64_t nFlags, CApiError& error, int nCount);

    // ---- the other callers ----
    // Clears Running in every row (each start).  False with the database's
    // error.
    bool ResetRunning(CApiError& error);
    bool ClearRunningFlags(CApiError& error) { return ResetRunning(error); }
    // Queues a set (priorities 0, no options) unless it is queued.  False
    // with the database's error.
    bool AddHealingSet(int64_t nBoxId, int64_t nReqId, CApiError& error);
    // Takes a set out of the queue; a failure is logged ("DelBackupSet"),
    // false.
    bool DelBackupSet(int64_t nBoxId, int64_t nReqId) override;

    // ---- ISchedule (schedule type 1) ----
    // Refused while a scheduled healing activity runs; else starts qv_config
    // 3 activities with Scheduled (and OncePerWindow, the window starting
    // now, when para2 is not 0); a failure is logged ("StartSchedule").
    bool StartSchedule(const ScheduleStartInfo& info) override;
    // Stops each registered scheduled healing activity with the reason and
    // the text "Schedule".
    void StopSchedule(int32_t nReason) override;
    // True when no scheduled healing activity (sub type 20) is registered.
    bool IsScheduleFinished() override;
    void SetSpeed(int32_t nPercent) override;
    void ContinueSchedule() override {}

    // When the current once-per-window run began.
    int64_t GetScheduleStart() const { return m_tScheduleStart.load(); }

private:
    // Under m_QueueMutex: the rows of active sets without a queue row get
    // one (errors ignored), then the ordered list.
    void SyncQueue(ApiDatabase& database);
    bool BuildList(ApiDatabase& database, std::vector<HealingEntry>& out, CApiError& error, uint64_t nFlags);
    // One history row of the entry; failures logged.
    void WriteHistory(ApiDatabase& database, const HealingEntry& entry);
    // Whether the operation runs on this node's table; bForward: hand it to
    // the director.  False and no forward while the leaf joins.
    bool RouteLocal(bool& bForward) const;
    // One healing activity started here.
    bool StartLocal(uint64_t nFlags, CApiError& error);
    int64_t Now() const;

    std::mutex m_QueueMutex;   // qvset_healing
    CHealingSpeed m_Speed;
    std::atomic<int64_t> m_tScheduleStart{0};
    std::atomic<CActivityManager*> m_pActivities{nullptr};
    Clock m_Clock;   // set before use
};

// The process's healing manager.
extern CQvHealingManager g_HealingManager;

// The maker of a healing activity that another node asks this node to start
// (activity type 130; the program registers it with RegisterRemoteStart):
// the text is the start flags as one decimal number ("%ld") and nothing
// else; any other text makes nothing (the start is refused).
std::shared_ptr<CGenericActivity> MakeRemoteHealing(const std::string& sParameters, CApiError& error);
