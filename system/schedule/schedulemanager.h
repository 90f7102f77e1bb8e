// The schedule manager: the server's clock for background work.  One thread,
// started by the application's run and ended by its stop, passes over the
// operators' schedules (schedule_details, schedule_status, speed_control)
// about once a minute and drives the scheduled managers through ISchedule
// (schedule.h): it starts a manager when its schedule is due and its type
// free, continues it while the window is open, hands it the speed of the
// schedule's speed windows, stops it (reason 2) at the window's end or when
// the schedule is deleted, and stores the start of every ended run in
// schedule_status.  It never starts an activity itself.
//
// The program registers the managers by schedule type (SetManager) before
// the first Start; the scheduler does not own them.  Types without a
// manager wait like any other until they are dropped.  Type 11 runs several
// schedules at once (up to the configuration's kScheduleSetting); its
// manager also implements IPerDetailSchedule and is told which schedule a
// call concerns (entries of type 11 whose manager lacks it are skipped).
//
// Files: schedulemanager.cpp (start, stop, the thread), schedulepass.cpp
// (one pass: the day's change, the list's processing), schedulereload.cpp
// (reading the tables into the lists); the rules of recurrence are in
// scheduleoccurrence.h, those of the speed windows in schedulespeed.h, the
// statements in schedulestore.h.
//
// Threads and locks: only the scheduler's thread (or, while no thread runs,
// a test's RunPass) reads or changes the entry list, the speed list and the
// type-11 count, and calls the managers, one call at a time.  m_Mutex is
// held while the lists are reloaded and while done entries are purged;
// other threads only set the reload and stop flags (atomics).  m_StartLock
// (a whole Start, including its wait for a thread already told to stop, and
// SetStopped) comes before m_Mutex and m_WakeLock.  No lock of the manager
// is held across a call to a scheduled manager (the reload's
// IsScheduleFinished calls come before it takes m_Mutex).
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <list>
#include <map>
#include <mutex>
#include <vector>

#include "ombrixapi/records/schedulerecords.h"
#include "platform/threadstart.h"
#include "system/schedule/schedule.h"
#include "system/schedule/scheduleentry.h"
#include "system/schedule/scheduleoccurrence.h"

class CScheduleManager {
public:
    // Seconds since 1970.
    using Clock = std::function<int64_t()>;
    // Sleeps about a second; may return early once the stop flag is set.
    using SleepSecond = std::function<void()>;

    CScheduleManager();
    // Stops the thread and waits for it.
    ~CScheduleManager();
    CScheduleManager(const CScheduleManager&) = delete;
    CScheduleManager& operator=(const CScheduleManager&) = delete;

    // Registers the manager of a schedule type (null removes it).  Before
    // Start, from the program's start-up (or a test): the map is not locked.
    // The same manager registered again changes nothing.
    void SetManager(int32_t nScheduleType, ISchedule* pManager);
    // The registered manager of the type, or null.  Same threads as
    // SetManager.
    ISchedule* GetManager(int32_t nScheduleType) const;
    // Replaces the clock and the second's sleep (tests).  Before Start.
    void SetClock(Clock clock);
    void SetSleep(SleepSecond sleep);
    // The seconds' sleeps between two passes: 60 from construction; a value
    // outside 1-60 restores the 60.  The program's test runs shorten it
    // (qvsystem/app/testpacing.h).  Before Start.
    void SetPassSeconds(int nSeconds);

    // When the manager is stopped (as it is from construction): clears the
    // stop flag, asks for a reload, deletes the schedule_status rows of the
    // schedules of categories 6 and 4, sets from_time of the category-4
    // schedules to now (so each runs once after every start) and starts the
    // scheduler thread; true.  False, changing nothing, while the stop flag
    // is clear (the thread runs).  A thread that was asked to stop but has
    // not ended yet is waited for first, so at most one scheduler thread
    // exists.  False, the manager staying stopped, when no thread can be
    // made.
    bool Start();
    // Sets the stop flag and wakes the thread, which stops every running
    // schedule (reason 5) and ends within about a second; returns without
    // waiting for it (at most for a Start under way).  Any thread, also the
    // stop-signal relay; idempotent.
    void SetStopped();
    // The stop flag: true from construction and after SetStopped, false
    // after a successful Start.
    bool IsStopped() const { return m_bStopped.load(); }
    // Blocks until the thread started by the last Start has ended (at once
    // without one).  Call after SetStopped, never from the thread itself.
    void WaitEnded();
    // Makes the next pass read every schedule and speed window again; the
    // operator's schedule and speed-limit requests call it after they
    // committed a change.  Any thread.
    void SetReload() { m_bReload.store(true); }
    // Whether a reload was asked for since the last pass or the last call,
    // and the ask cleared: what a caller that checks who asked sees.  Only
    // while no scheduler thread runs (tests).
    bool TakeReload() { return m_bReload.exchange(false); }

    // One pass at the clock's time, on the caller's thread: the day's
    // change, a reload when asked for, the processing of the entry list.
    // Exceptions of the managers or the database go to the caller.  Only
    // while no scheduler thread runs (tests).
    void RunPass();
    // Stops every running schedule with reason 5 and marks it done, as the
    // thread does when it ends.  Only while no scheduler thread runs (tests).
    void StopRunning();
    // A copy of the entry list, in its order.  Only while no scheduler
    // thread runs, or from a scheduled manager's call.
    std::vector<ScheduleEntry> GetEntries() const;
    // Running entries of type 11 as counted at the last pass.
    int32_t GetRunningVUV() const { return m_nRunningVUV; }

    // Today's occurrence of the schedule with that key at tNow (its row and
    // its last start read from the database); false when it has none or a
    // read fails.
    static bool LoadScheduleEntry(int32_t nType, int64_t nDetailId, int64_t tNow, ScheduleOccurrence& out);

private:
    static constexpr int32_t kPerDetailType = 11;

    void Run();
    void Pass(int64_t tNow);
    void Reload(int64_t tNow);
    void ReloadLists(int64_t tNow);  // Reload's reading, under m_Mutex
    void Process(int64_t tNow);
    void StopAllRunning();
    void DefaultSleep();
    // The manager of the entry's type; for type 11 only one that implements
    // IPerDetailSchedule, which is first told the entry's detail id.  Null
    // when there is none.
    ISchedule* ManagerOf(const ScheduleEntry& entry);
    // The entry becomes Done and not started; its last start goes to
    // schedule_status.
    static void MarkDone(ScheduleEntry& entry);
    // After a run ended: marks it done and, when the schedule has another
    // occurrence today with another start, makes it Waiting for that one.
    static void EndRun(ScheduleEntry& entry, int64_t tNow);
    static bool HasStartedSince(const ScheduleEntry& entry);
    static ScheduleStartInfo LoadStartInfo(const ScheduleEntry& entry);

    mutable std::mutex m_Mutex;  // reload and purge of the lists
    std::atomic<bool> m_bReload{true};
    std::atomic<bool> m_bStopped{true};
    std::list<ScheduleEntry> m_Entries;
    std::vector<SpeedControlList> m_Speeds;
    std::map<int32_t, ISchedule*> m_Managers;
    std::atomic<int32_t> m_nRunningVUV{0};
    int m_nNotedDay = -1;  // local day of the year at the last day's change

    Clock m_Clock;
    SleepSecond m_Sleep;
    int m_nPassSeconds;
    std::mutex m_WakeLock;  // the stop flag's store against the sleep's wait
    std::condition_variable m_Wake;
    std::mutex m_StartLock;  // Start and SetStopped against each other
    CThreadGroup m_Thread;
};

// The process-wide schedule manager.
extern CScheduleManager g_ScheduleManager;
