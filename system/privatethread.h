// The after-backup processing activity (the private library thread,
// activity "SYSBACKUP", type 109): the application creates it once, starts
// it through the activity manager at the start of each run and stops it at
// the run's end.
//
// Today its run only waits for the stop: the library work on backed-up
// files (its link, unlink and candidate queues, the private-file count that
// the scheduled work trims) comes with the library processing subsystem.
#pragma once

#include <condition_variable>
#include <mutex>
#include <string>

#include "system/activitymanager.h"

class CPrivateThread : public IActivity {
public:
    static constexpr int kActivityType = 109;

    // Waits, woken by a stop, until a stop is asked for; returns at once
    // when one was asked for before it began.
    void Run() override;
    // Asks Run to end; any thread, any number of times.
    void StopWithReason(int nReason, const std::string& sText) override;
    int GetActivityType() const override { return kActivityType; }
    bool IsStopRequested() const override;
    // Asks for a stop (server stop) and waits until Run has ended.  After it
    // no Run does any work: one that had not begun returns at once.
    void Stop();

private:
    mutable std::mutex m_Lock; // a leaf
    std::condition_variable m_Changed;
    bool m_bStop = false;
    bool m_bRunning = false;
};
