// The supervisor process of a daemon of the system (the storage server, the
// command service): it runs one worker process at a time, starts a new one a
// second after the last one has ended, and gives up after the tenth failed
// worker of a calendar day or after a worker that was stopped for good.  What a worker is, what
// time it is and how the supervisor pauses come through hooks, so that the
// loop can run without processes and without waiting for real days.
#pragma once

#include <sys/types.h>

#include <ctime>
#include <functional>

// Exit status of a worker whose configuration, initialisation or start
// failed; the supervisor counts these.
constexpr int kWorkerFailedStatus = 123;
// Exit status of a worker that was stopped for good (the server after an
// operator's shutdown of the host): the supervisor ends as well, and the
// program stays down until it is started again.
constexpr int kWorkerStoppedForGoodStatus = 124;

// Failed workers counted per calendar day.
class CWorkerFailureCount {
public:
    // tStart (the supervisor's start) is the first "most recent failure".
    explicit CWorkerFailureCount(time_t tStart);

    // Counts a failure at tNow (local time).  When the day of month, the
    // month or the year of tNow is greater than that of the most recent
    // failure, a new day starts with a count of 1; otherwise the count grows
    // by one.  tNow becomes the most recent failure.  False when the count
    // before this failure was already 9 or more: the tenth failure of a day
    // stops the restarts.
    bool Count(time_t tNow);
    // Failures counted on the current day.
    int Failures() const { return m_nFailed; }

private:
    int m_nFailed = 0;
    struct tm m_tmMostRecentFail {};
};

// What the supervisor loop needs of the system.
struct SupervisorHooks {
    // Starts one worker and waits until it has ended.  In the supervisor:
    // the worker's process id (> 0), with its wait status (as waitpid gives
    // it) in nStatus.  In the worker process itself, once its body has
    // returned: 0, with the body's exit status in nStatus.  -1 (errno set)
    // when no worker could be started.
    std::function<pid_t(int& nStatus)> fnRunWorker;
    // The current time.
    std::function<time_t()> fnNow;
    // Sleeps one second.
    std::function<void()> fnPause;
    // True while a process with this id exists.
    std::function<bool(pid_t nPid)> fnProcessExists;
};

// The hooks of the program: fork (the child runs fnWorkerBody), a blocking
// waitpid, time, a one-second sleep and kill(pid, 0).  Standard streams are
// flushed before each fork.
SupervisorHooks ProcessSupervisorHooks(std::function<int()> fnWorkerBody);

// The supervisor loop.  Starts a worker; after it has ended, counts it when
// it exited with kWorkerFailedStatus (any other end, such as status 0 after
// the server's failed encryption self-test or a signal, is not counted),
// pauses one second (longer while the old process id still exists) and
// starts the next.  A worker that exited with kWorkerStoppedForGoodStatus
// is not followed by another.  Answers the exit status of the process that
// returns from it: 0 in the supervisor, after a worker stopped for good,
// after the tenth failure of a day or when a worker could not be started
// (the system error with "Failed to start the process" is printed and
// logged); in a worker process, its body's status.
int service_main(const SupervisorHooks& hooks);
