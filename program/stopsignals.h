// The worker's signal traps, and the thread that turns a stop signal into a
// stop of the application.  The traps only record the signal; everything the
// stop involves runs on an ordinary thread of the relay.
#pragma once

#include <condition_variable>
#include <functional>
#include <mutex>

#include "platform/threadstart.h"

// Installs the worker's traps with sigaction: SIGTERM, SIGABRT, SIGINT and
// SIGQUIT record a stop request (the handler sets an atomic word, nothing
// else); SIGPIPE, SIGHUP and SIGUSR1 are caught and do nothing.  A trap that
// cannot be installed is reported with perror ("Trapping SIGTERM", ...); the
// others are installed all the same.  Calls interrupted by a trap are resumed
// (SA_RESTART).
void InstallWorkerSignalTraps();

// The stop signal recorded since the last call (0: none); clears it.
int TakeStopSignal();

// Polls the recorded stop signal at least every 100 ms and calls the stop
// action for each one it takes, on the relay's own thread.
class CStopSignalRelay {
public:
    explicit CStopSignalRelay(std::function<void()> fnStop);
    CStopSignalRelay(const CStopSignalRelay&) = delete;
    CStopSignalRelay& operator=(const CStopSignalRelay&) = delete;
    // Stop().
    ~CStopSignalRelay();

    // Starts the relay thread (once; later calls do nothing).  A worker
    // process starts it after the traps, with its application's stop as the
    // action, and stops it before its body returns.
    void Start();
    // Ends the relay thread and waits for it.  Not from the stop action.
    void Stop();

private:
    void Run();

    std::function<void()> m_fnStop;
    // Guards the flags; a leaf, released while the stop action runs.
    std::mutex m_Mutex;
    std::condition_variable m_Wake;
    bool m_bStarted = false;  // guarded by m_Mutex
    bool m_bStopping = false; // guarded by m_Mutex
    CThreadGroup m_Thread;
};
