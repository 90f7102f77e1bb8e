// The after-backup processing activity (the private library thread,
// activity "SYSBACKUP", type 109): the application creates it once, starts
// it through the activity manager at the start of each run and stops it at
// the run's end.
//
// Today its run only waits for the stop: the library work on backed-up
// files (its link, unlink and candidate queues, the private-file count that
// the scheduled work trims) comes with the library processing subsystem.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>

#include "system/systemactivity.h"

class CPrivateThread : public CGenericSystemActivity {
public:
    static constexpr int kActivityType = 109;

    CPrivateThread();

    // Waits, woken by a stop, until a stop is asked for; returns at once
    // when one was asked for before it began.  Its session ends clean (it
    // runs for the whole run and is stopped by design).
    void Run() override;
    // Wakes Run.
    void OnStop() override;
    // Asks for a stop (server stop) and waits until Run has ended.  After it
    // no Run does any work: one that had not begun returns at once.
    void StopAndWait();

    // Private-file rows the library processing tried to add since the
    // scheduled work last trimmed private_files: raised after every insert
    // attempt, read and reset by the scheduled work.  Any thread.
    void AddPrivateFilesAdded(int64_t nRows) { m_PrivateFilesAdded.fetch_add(nRows); }
    int64_t GetPrivateFilesAdded() const { return m_PrivateFilesAdded.load(); }
    void ResetPrivateFilesAdded() { m_PrivateFilesAdded.store(0); }

private:
    std::mutex m_Lock; // a leaf
    std::condition_variable m_Changed;
    // Set by StopAndWait: a Begin (which clears the stop flag) of a later
    // start does not bring the activity back.
    bool m_bFinished = false;
    bool m_bRunning = false;
    std::atomic<int64_t> m_PrivateFilesAdded{0};
};
