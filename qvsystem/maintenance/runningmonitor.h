// The running monitor: records in table slahistory, under the client name
// 'System', when the server is up.  Each run of a serving node gets one
// row, whose end time moves forward every two minutes while it runs; the
// gap since the previous run is written as an outage on the previous row.
#pragma once

#include <atomic>
#include <ctime>
#include <mutex>

#include "qvsystem/maintenance/detachedrun.h"
#include "qvsystem/maintenance/secondclock.h"

class CRunningMonitor {
public:
    // Seeds the process's standard random generator with the current time.
    explicit CRunningMonitor(SSecondClock clock = SSecondClock::System());
    // Asks a run to stop and waits for its end.
    virtual ~CRunningMonitor();
    CRunningMonitor(const CRunningMonitor&) = delete;
    CRunningMonitor& operator=(const CRunningMonitor&) = delete;

    // Clears the stop flag and runs Run on a detached thread (the run of a
    // serving node).  False, nothing started, while an earlier Run has not
    // ended or when no thread can be made.
    bool Start(const char* pszFile, int nLine);
    // The thread body.  Holds the run mutex throughout: reboot flag cleared,
    // start = now; the previous run's row (the largest to_date of 'System'),
    // when it ended before the start, becomes the outage from its end to
    // start - 1 with minutes (start - end + 58) / 60; a new row from start
    // to start with minutes 0; then, until the stop flag, every 120 seconds
    // (a stop ends the wait at once) its to_date := now; after the
    // stop once more, with reboot = 1 when the reboot flag is set.  Each
    // statement takes a connection of DBManager::GetConnection (database id
    // 0) and its failure is not reported; an exception of a periodic update
    // is logged with its source location and the loop goes on.
    virtual void Run();
    // Stop flag := true; any thread.
    void RequestStop();
    // Reboot flag := value (the run ends with a restart of the host); any
    // thread.
    void SetReboot(bool bReboot);
    bool IsRebootSet() const { return m_bReboot.load(); }
    // Returns once the Run of the last Start has ended (at once without
    // one); then also once no other thread is inside Run.
    void WaitEnded();

    // Seconds between two moves of the end time.
    static constexpr int kUpdateSeconds = 120;

private:
    // Writes the run's end time; with bFinal and the reboot flag also
    // reboot = 1.
    void UpdateEnd(time_t start, bool bFinal);

    SSecondClock m_Clock;
    std::atomic<bool> m_bStop{false};
    std::atomic<bool> m_bReboot{false};
    // Ends the pause between two updates at a stop.
    CSecondWake m_Wake;
    // The run lock: held by Run for its whole duration (the database's
    // locks are taken under it); WaitEnded takes it to wait for the end.
    std::mutex m_RunLock;
    CDetachedRun m_Thread;
};
