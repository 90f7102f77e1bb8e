// Caps the bytes per second that one or more channels may send.  The limit
// is fixed or follows a weekly schedule; a percentage scales it.
#pragma once

#include <atomic>
#include <cstdint>
#include <ctime>
#include <mutex>
#include <vector>

class VirtualSender;

// One schedule entry: from this minute of the week (minutes since Sunday
// 00:00 local time, 0 to 10079) on, the limit in bytes per second.
struct _bandwidth_schedule_detail {
    int64_t nWeekMinute;
    int64_t nLimit;
};

// Sort order of schedule entries: true when a's week minute is smaller.
bool UDsmaller(const _bandwidth_schedule_detail& a, const _bandwidth_schedule_detail& b);

class CBandwidthControl {
public:
    CBandwidthControl();
    explicit CBandwidthControl(const std::vector<_bandwidth_schedule_detail>& schedule);
    CBandwidthControl(const CBandwidthControl&) = delete;
    CBandwidthControl& operator=(const CBandwidthControl&) = delete;

    // Fixed mode with this many bytes per second (0 or less: no limit).
    void SetLimit(int64_t nBytesPerSecond);
    // Weekly schedule mode.
    void SetSchedule(const std::vector<_bandwidth_schedule_detail>& schedule);
    // Share of the limit in force; clamped to 1..100.
    void SetPercent(int64_t nPercent);

    // Bytes per second in force now (0 or less: no limit).
    int64_t GetCurrentLimit();
    // Sends through the sender at most what the current one-second window
    // allows; sets bThrottled when the window is used up.
    long Send(VirtualSender* pSender, const void* pData, unsigned nLen, bool& bThrottled);
    // True while the current window is used up.
    bool IsOverLimit();

    // Read-only views for status reports.
    bool IsScheduled() const { return m_bScheduled.load(); }
    time_t GetNextChange() const { return m_tNextChange.load(); }
    int64_t GetPercent() const { return m_nPercent.load(); }

    // Replaces the time sources (seconds since the epoch, milliseconds of the
    // clock count) so that tests can evaluate schedules and windows at chosen
    // times; null restores the system's source.
    typedef time_t (*NowFunction)();
    typedef uint64_t (*ClockFunction)();
    void SetTimeSources(NowFunction pfnNow, ClockFunction pfnClockMs);

protected:
    NowFunction m_pfnNow;
    ClockFunction m_pfnClockMs;
    // The one-second window: its start on the clock count, the bytes taken
    // (reserved before they are handed to the sender) and a number that
    // changes whenever a new window opens.  Changed only under m_muxWindow,
    // and the clock is read under it too: a clock value read before another
    // thread opened a later window would otherwise look like the clock going
    // back and open an extra window.
    std::atomic<uint64_t> m_nWindowStart{0};
    std::atomic<int64_t> m_nSentInWindow{0};
    uint64_t m_nWindowNumber = 0;
    // A leaf, taken under the socket selector's mutex and a message
    // manager's channel and send mutexes; never held with m_muxSchedule.
    std::mutex m_muxWindow;
    std::atomic<bool> m_bScheduled{false};
    std::atomic<int64_t> m_nLimit{0};
    std::atomic<time_t> m_tNextChange{0};
    std::atomic<int64_t> m_nPercent{100};
    // Guards m_Schedule; a leaf (taken under the bandwidth manager's loads).
    std::vector<_bandwidth_schedule_detail> m_Schedule;
    std::mutex m_muxSchedule;
};
