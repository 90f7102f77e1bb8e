// The lock-schedule cache: the priority of each backup-set lock type for a
// client at this moment.  Every lock type has a built-in default priority;
// operators keep weekly lock schedules in the system database whose time
// windows give chosen lock types other priorities, either for every client
// (the global schedule, id 0) or for the clients put on a schedule of their
// own (qvbox.lock_sched_id above 0).  The director asks the cache while it
// decides lock requests and invalidates it when it drops its customer data
// and when it initialises (the cache is attached to the director as its
// ILockPriorities at start-up).
//
// Tables read (sql/310_lock_schedule.sql, qvbox):
//   qvbox (box_id, lock_sched_id)            NULL or 0: no schedule of its own
//   lock_schedule (lock_sched_id)            one row per schedule
//   lock_sched_const (lock_sched_const_id, lock_sched_id, lock_flag,
//                     from_time, to_time)    the windows of a schedule
//   lock_sched_detail (lock_sched_const_id, lock_type, lock_priority)
// A window applies on the days of its lock_flag (bit 0 Monday ... bit 6
// Sunday) from minute from_time to minute to_time of the local day, both
// included; from_time above to_time never applies.
//
// Loaded lazily: at the first look-up after construction and after each
// Invalidate; between those it does not see changes of the tables.  A failed
// query goes to the event log (extra text "Lock Schedule") and leaves out
// what it would have read; the cache still counts as loaded.
//
// Locks: one mutex, held for a whole look-up including its load, so the
// database's locks and the event writer's lock come after it.  The director
// calls in with its lock table's mutex held or not; the cache calls nothing
// of the director.
#pragma once

#include <cstdint>
#include <ctime>
#include <functional>
#include <map>
#include <mutex>
#include <vector>

#include "qvsystem/director/director.h"

// One time window of a lock schedule.
struct LockScheduleWindow {
    int64_t lock_flag = 0;   // days: bit 0 Monday ... bit 6 Sunday
    int64_t from_time = 0;   // first minute after local midnight
    int64_t to_time = 0;     // last minute, included
    std::map<int32_t, int32_t> priorities;   // lock type -> priority
};

class CLockScheduleCache : public ILockPriorities {
public:
    // The current time in seconds since 1970.
    using Clock = std::function<time_t()>;

    // Nothing loaded; the clock gives the moment of each look-up (empty:
    // the system clock).
    explicit CLockScheduleCache(Clock clock = {});
    CLockScheduleCache(const CLockScheduleCache&) = delete;
    CLockScheduleCache& operator=(const CLockScheduleCache&) = delete;

    // The priority of the lock type for the client at the clock's local
    // time: the type's default, replaced by each applying window of the
    // global schedule that sets the type, then by each applying window of
    // the client's own schedule that sets it.  Windows are visited by
    // from_time ascending, to_time descending, window id ascending: the last
    // one that sets the type wins.  Loads first when not loaded.
    int32_t GetLockPriority(int64_t nClientId, int32_t nLockType) override;
    // The next look-up loads everything again.
    void Invalidate() override;

    // The built-in priority of a lock type (types 1 to 34; any other 0).
    static int32_t DefaultPriority(int32_t nLockType);

private:
    // Reads the four tables unless loaded; under m_Mutex.
    void Load();
    // Applies the windows of the schedule that hold for the day bit and
    // minute to nPriority; under m_Mutex.
    void ApplySchedule(int32_t nScheduleId, int32_t nLockType, int64_t nDayBit, int64_t nMinute,
                       int32_t& nPriority) const;

    const Clock m_Clock;
    std::mutex m_Mutex;   // everything below
    bool m_bLoaded = false;
    std::map<int64_t, int32_t> m_ClientSchedules;   // box_id -> schedule id (> 0)
    std::map<int32_t, std::vector<LockScheduleWindow>> m_Schedules;
};

// The process's lock-schedule cache; the server attaches it to the local
// director at start-up (InstallServerHooks).
extern CLockScheduleCache g_LockScheduleCache;
