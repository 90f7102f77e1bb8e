// The timing of the application's periodic loops, kept apart from the clock
// and the stop condition so that it can be checked on injected time: the
// 300-second pass of the maintenance and scheduled-work threads and the
// interval of the usage flushes.
#pragma once

#include <ctime>
#include <functional>

// Seconds of one pass of the maintenance and scheduled-work threads.
constexpr int kPeriodicPassSeconds = 300;
// The pass's seconds from now on: 1 to kPeriodicPassSeconds (the test runs
// shorten it, testpacing.h); anything else keeps the current value.  Set
// before the threads start.
void SetPeriodicPassSeconds(int nSeconds);
int PeriodicPassSeconds();

// What one pass does and how it waits.  Every member must be set.
struct SPeriodicPassActions {
    // The maintenance tasks; run at the start of seconds 3, 13, 23, ...
    std::function<void()> runMaintenance;
    // Called at the start of every second of the pass with its index (0 to
    // 299), before the maintenance tasks of that second.
    std::function<void(int nSecond)> everySecond;
    // The scheduled application work, after the 300th second.
    std::function<void()> runScheduledWork;
    // Waits one second; true when a stop came (now or before).
    std::function<bool()> waitOneSecond;
    // True while the run goes on.
    std::function<bool()> isRunning;
};

// Whether second nSecond (0-based) of a pass runs the maintenance tasks.
inline bool IsMaintenanceSecond(int nSecond)
{
    return nSecond % 10 == 3;
}

// One pass: PeriodicPassSeconds() (300) seconds of waiting, the maintenance tasks at their seconds,
// then, unless a stop came during the pass, the scheduled work.  Returns
// false when the pass ended by a stop.  Exceptions of the actions pass to
// the caller (the pass ends there).
bool RunPeriodicPass(const SPeriodicPassActions& actions);

// When the usage flush of the file-system flush thread is due: more than
// the serving node's seconds (30 unless given) or the leaf's (5) since the
// last flush, or the clock set back below the last flush.
class CFlushInterval {
public:
    static constexpr time_t kServingSeconds = 30;
    static constexpr time_t kLeafSeconds = 5;

    // The first flush is due one interval after tStart; nServingSeconds and
    // nLeafSeconds take the place of the built-in intervals (a test run's
    // shorter ones).
    explicit CFlushInterval(time_t tStart, time_t nServingSeconds = kServingSeconds,
                            time_t nLeafSeconds = kLeafSeconds)
        : m_tLastFlush(tStart), m_nServingSeconds(nServingSeconds), m_nLeafSeconds(nLeafSeconds)
    {
    }
    bool IsDue(time_t tNow, bool bServing) const;
    void MarkFlushed(time_t tNow) { m_tLastFlush = tNow; }

private:
    time_t m_tLastFlush;
    time_t m_nServingSeconds;
    time_t m_nLeafSeconds;
};
