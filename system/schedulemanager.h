// The schedule manager: the server's clock for background work.  One thread,
// started by the application's run and ended by its stop, wakes about once a
// minute to drive the scheduled managers through their schedules.
//
// Today no schedule exists on this server (the schedule tables and the
// scheduled managers come with the scheduler's own work), so nothing is ever
// due: the thread idles until it is stopped, and Start has no reboot time to
// apply.  The later work adds the schedule and speed-limit tables, the
// per-minute pass that starts, continues and stops the managers, and the
// reboot time of the run-once-after-start schedules.
//
// The thread is a CServiceThread (servicethread.h).  Locks: m_StartLock
// (held for a whole Start, including the wait for a previous thread that
// was already told to stop, and for SetStopped) comes before the service
// thread's own locks.
#pragma once

#include <atomic>
#include <mutex>

#include "system/servicethread.h"

class CScheduleManager {
public:
    // When the manager is stopped (as it is from construction): clears the
    // stop flag, applies the reboot time to the schedules (none today) and
    // starts the scheduler thread; true.  False, changing nothing, while
    // the stop flag is clear (the thread runs).  A thread that was asked to
    // stop but has not ended yet is waited for first, so at most one
    // scheduler thread exists.  False, the manager staying stopped, when no
    // thread can be made.
    bool Start();
    // Sets the stop flag and wakes the thread, which ends at once; returns
    // without waiting for it (at most for a Start under way).  Any thread,
    // also the stop-signal relay; idempotent.
    void SetStopped();
    // The stop flag: true from construction and after SetStopped, false
    // after a successful Start.
    bool IsStopped() const { return m_bStopped.load(); }
    // Blocks until the thread started by the last Start has ended (at once
    // without one).  Call after SetStopped, never from the thread itself.
    // The destructor stops and waits for a thread still running.
    void WaitEnded();

private:
    std::atomic<bool> m_bStopped{true};
    std::mutex m_StartLock;    // Start and SetStopped against each other
    CServiceThread m_Thread;   // idles until stopped: nothing is due today
};

// The process-wide schedule manager.
extern CScheduleManager g_ScheduleManager;
