// Send-rate cap: fixed limits, percentages, weekly schedules and the
// one-second window, driven by a chosen clock.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <ctime>
#include <thread>
#include <vector>

#include "api/bandwidthcontrol.h"
#include "api/sendreceivebuffer.h"
#include "common/timezone.h"
#include "platform/platform.h"

namespace {

// The clock the controls under test read.
std::atomic<time_t> g_tNow{0};
std::atomic<uint64_t> g_nClockMs{0};
time_t TestNow() { return g_tNow.load(); }
uint64_t TestClockMs() { return g_nClockMs.load(); }

// The same clock, but once armed, the next reading is held back after the
// value was taken (as if its thread were preempted right there) until the
// test lets it go on.
std::atomic<bool> g_bHoldNextReading{false};
std::atomic<bool> g_bReadingHeld{false};
std::atomic<bool> g_bReleaseReading{false};
uint64_t HoldingClockMs()
{
    const uint64_t nValue = g_nClockMs.load();
    if (g_bHoldNextReading.exchange(false)) {
        g_bReadingHeld = true;
        while (!g_bReleaseReading.load())
            std::this_thread::yield();
    }
    return nValue;
}

// A peer that takes every byte offered and counts them.
class CountingSender : public VirtualSender {
public:
    long Send(const void*, unsigned nLen) override
    {
        m_nSent += nLen;
        ++m_nCalls;
        return nLen;
    }
    long Receive(void*, unsigned) override { return 0; }
    void Close(bool) override { m_bConnected = false; }
    bool IsConnected() override { return m_bConnected; }
    uint64_t GetPeerAddress() override { return 0; }
    bool LastSendMoved() override { return true; }
    bool LastReceiveMoved() override { return false; }
    int GetLastErrno() override { return 0; }
    bool IsAccepted() override { return false; }

    std::atomic<uint64_t> m_nSent{0};
    std::atomic<uint64_t> m_nCalls{0};
    bool m_bConnected = true;
};

// 14 December 2026 is a Monday, the 13th a Sunday.
const time_t kMonday1200 = LocalTime(2026, 12, 14, 12, 0);
const time_t kMonday1800 = LocalTime(2026, 12, 14, 18, 0);
const time_t kMonday0800 = LocalTime(2026, 12, 14, 8, 0);
const time_t kSunday1000 = LocalTime(2026, 12, 13, 10, 0);

class BandwidthControlTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        g_tNow = kMonday1200;
        g_nClockMs = 5'000'000;
        m_Control.SetTimeSources(TestNow, TestClockMs);
    }

    CBandwidthControl m_Control;
    CountingSender m_Sender;
    std::vector<char> m_Data = std::vector<char>(4000, 'x');
};

TEST_F(BandwidthControlTest, NoLimitSendsEverything)
{
    for (int64_t nLimit : {int64_t(0), int64_t(-5)}) {
        m_Control.SetLimit(nLimit);
        bool bThrottled = true;
        EXPECT_EQ(m_Control.Send(&m_Sender, m_Data.data(), 4000, bThrottled), 4000);
        EXPECT_FALSE(bThrottled);
        EXPECT_EQ(m_Control.Send(&m_Sender, m_Data.data(), 4000, bThrottled), 4000);
        EXPECT_FALSE(m_Control.IsOverLimit());
    }
}

TEST_F(BandwidthControlTest, FixedLimitFillsOneSecondWindow)
{
    m_Control.SetLimit(1024);
    bool bThrottled = true;
    EXPECT_EQ(m_Control.Send(&m_Sender, m_Data.data(), 4000, bThrottled), 1024);
    EXPECT_FALSE(bThrottled);
    EXPECT_TRUE(m_Control.IsOverLimit());

    g_nClockMs += 999;
    EXPECT_EQ(m_Control.Send(&m_Sender, m_Data.data(), 4000, bThrottled), 0);
    EXPECT_TRUE(bThrottled);
    EXPECT_TRUE(m_Control.IsOverLimit());

    // 1000 ms after the window start the next window opens.
    g_nClockMs += 1;
    EXPECT_FALSE(m_Control.IsOverLimit());
    EXPECT_EQ(m_Control.Send(&m_Sender, m_Data.data(), 4000, bThrottled), 1024);
    EXPECT_FALSE(bThrottled);
    EXPECT_EQ(m_Sender.m_nSent.load(), 2048u);

    // Small sends share the window.
    g_nClockMs += 1000;
    EXPECT_EQ(m_Control.Send(&m_Sender, m_Data.data(), 1000, bThrottled), 1000);
    EXPECT_FALSE(m_Control.IsOverLimit());
    EXPECT_EQ(m_Control.Send(&m_Sender, m_Data.data(), 1000, bThrottled), 24);
    EXPECT_TRUE(m_Control.IsOverLimit());
}

TEST_F(BandwidthControlTest, ClockGoingBackOpensNewWindow)
{
    m_Control.SetLimit(100);
    bool bThrottled = false;
    EXPECT_EQ(m_Control.Send(&m_Sender, m_Data.data(), 4000, bThrottled), 100);
    EXPECT_TRUE(m_Control.IsOverLimit());
    // The count wrapped: a clock far below the window start counts from 0.
    g_nClockMs = 500;
    EXPECT_TRUE(m_Control.IsOverLimit());
    g_nClockMs = 1500;
    EXPECT_EQ(m_Control.Send(&m_Sender, m_Data.data(), 4000, bThrottled), 100);
}

TEST_F(BandwidthControlTest, DisconnectedSenderGetsNothing)
{
    m_Sender.m_bConnected = false;
    bool bThrottled = true;
    EXPECT_EQ(m_Control.Send(&m_Sender, m_Data.data(), 4000, bThrottled), 0);
    EXPECT_EQ(m_Sender.m_nCalls.load(), 0u);
}

TEST_F(BandwidthControlTest, PercentScalesLimit)
{
    struct Case {
        int64_t nLimit, nPercent, nExpected;
    } cases[] = {
        {1000, 50, 500}, {1000, 0, 10},  {1000, -7, 10},  {1000, 250, 1000},
        {1000, 100, 1000}, {999, 33, 329}, {1000, 1, 10},
    };
    for (const Case& c : cases) {
        m_Control.SetLimit(c.nLimit);
        m_Control.SetPercent(c.nPercent);
        EXPECT_EQ(m_Control.GetCurrentLimit(), c.nExpected)
            << c.nLimit << " at " << c.nPercent << "%";
    }
}

TEST_F(BandwidthControlTest, WeeklySchedule)
{
    // Given out of order: the control sorts by week minute.
    m_Control.SetSchedule({{2520, 1048576}, {1920, 102400}});

    struct Case {
        time_t tNow;
        int64_t nLimit;
        time_t tNextChange;
    } cases[] = {
        {kMonday1200, 102400, kMonday1200 + 360 * 60},
        // The last entry of the week covers the time before the first.
        {kSunday1000, 1048576, kMonday0800},
        // An entry applies from its own minute on.
        {kMonday0800, 102400, kMonday1800},
        {kMonday1800, 1048576, kMonday0800 + 7 * 24 * 3600},
    };
    for (const Case& c : cases) {
        g_tNow = c.tNow;
        m_Control.SetSchedule({{2520, 1048576}, {1920, 102400}});
        EXPECT_EQ(m_Control.GetCurrentLimit(), c.nLimit) << c.tNow;
        EXPECT_EQ(m_Control.GetNextChange(), c.tNextChange) << c.tNow;
    }
}

TEST_F(BandwidthControlTest, ScheduleFollowsTheClockAcrossBoundaries)
{
    m_Control.SetSchedule({{1920, 102400}, {2520, 1048576}});
    m_Control.SetPercent(50);
    EXPECT_EQ(m_Control.GetCurrentLimit(), 51200);
    // Before the boundary the evaluated limit stays.
    g_tNow = kMonday1800 - 1;
    EXPECT_EQ(m_Control.GetCurrentLimit(), 51200);
    g_tNow = kMonday1200 + 360 * 60;
    EXPECT_EQ(m_Control.GetCurrentLimit(), 524288);
    EXPECT_EQ(m_Control.GetNextChange(), kMonday0800 + 7 * 24 * 3600);

    // A fixed limit ends the schedule.
    m_Control.SetLimit(2000);
    EXPECT_FALSE(m_Control.IsScheduled());
    EXPECT_EQ(m_Control.GetCurrentLimit(), 1000);
}

TEST_F(BandwidthControlTest, DuplicateWeekMinuteKeepsOneEntry)
{
    m_Control.SetSchedule({{1920, 100}, {2520, 300}, {1920, 200}});
    const int64_t nLimit = m_Control.GetCurrentLimit();
    EXPECT_TRUE(nLimit == 100 || nLimit == 200) << nLimit;
    EXPECT_EQ(m_Control.GetNextChange(), kMonday1800);
    g_tNow = kMonday1800;
    EXPECT_EQ(m_Control.GetCurrentLimit(), 300);
    // Only one entry for minute 1920 is left: from Monday 18:00 the next
    // change is that single entry a week later.
    EXPECT_EQ(m_Control.GetNextChange(), kMonday0800 + 7 * 24 * 3600);
}

TEST_F(BandwidthControlTest, EmptyScheduleTurnsSchedulingOff)
{
    CBandwidthControl control(std::vector<_bandwidth_schedule_detail>{});
    control.SetTimeSources(TestNow, TestClockMs);
    EXPECT_TRUE(control.IsScheduled());
    EXPECT_EQ(control.GetCurrentLimit(), 0);
    EXPECT_FALSE(control.IsScheduled());
    bool bThrottled = true;
    EXPECT_EQ(control.Send(&m_Sender, m_Data.data(), 4000, bThrottled), 4000);
    EXPECT_FALSE(control.IsOverLimit());
}

TEST_F(BandwidthControlTest, ScheduleWithSystemClock)
{
    // With the system's own clock a one-entry schedule is always in force.
    CBandwidthControl control({{0, 4096}});
    EXPECT_EQ(control.GetCurrentLimit(), 4096);
    EXPECT_GE(control.GetNextChange(), time(nullptr) - 1);
    EXPECT_LE(control.GetNextChange(), time(nullptr) + 7 * 24 * 3600);
}

TEST_F(BandwidthControlTest, ConcurrentSendsKeepEveryCount)
{
    // Threads share one control; a frozen clock keeps one window.  Each send
    // offers one byte, so the window may overshoot by at most one byte per
    // thread -- a lost count would let far more through.
    constexpr int kThreads = 8;
    constexpr int64_t kLimit = 20000;
    m_Control.SetLimit(kLimit);
    std::vector<std::thread> threads;
    for (int i = 0; i < kThreads; ++i) {
        threads.emplace_back([this] {
            char c = 'y';
            bool bThrottled = false;
            for (int n = 0; n < 100000 && !bThrottled; ++n)
                m_Control.Send(&m_Sender, &c, 1, bThrottled);
        });
    }
    for (auto& t : threads)
        t.join();
    EXPECT_GE(m_Sender.m_nSent.load(), static_cast<uint64_t>(kLimit));
    EXPECT_LE(m_Sender.m_nSent.load(), static_cast<uint64_t>(kLimit + kThreads));
    EXPECT_TRUE(m_Control.IsOverLimit());
}

TEST_F(BandwidthControlTest, ConcurrentWindowChangesKeepCounts)
{
    // Threads cross window boundaries while sending: no window lets through
    // more than its limit plus one byte per thread.
    constexpr int kThreads = 6;
    constexpr int64_t kLimit = 5000;
    constexpr int kWindows = 20;
    m_Control.SetLimit(kLimit);
    std::atomic<bool> bStop{false};
    std::vector<std::thread> threads;
    for (int i = 0; i < kThreads; ++i) {
        threads.emplace_back([this, &bStop] {
            char c = 'z';
            bool bThrottled = false;
            while (!bStop)
                m_Control.Send(&m_Sender, &c, 1, bThrottled);
        });
    }
    for (int w = 0; w < kWindows; ++w) {
        while (!m_Control.IsOverLimit())
            std::this_thread::yield();
        g_nClockMs += 1000;
    }
    bStop = true;
    for (auto& t : threads)
        t.join();
    // At most kWindows + 1 windows were opened.
    EXPECT_GE(m_Sender.m_nSent.load(), static_cast<uint64_t>(kLimit));
    EXPECT_LE(m_Sender.m_nSent.load(),
              static_cast<uint64_t>((kLimit + kThreads) * (kWindows + 1)));
}

TEST_F(BandwidthControlTest, LateClockReadingOpensNoExtraWindow)
{
    // One sender reads the clock, then stalls while a second sender opens
    // the next window at a later time.  The stalled sender's earlier reading
    // must not count as the clock going back: that opened one window too
    // many, and the window in force let through twice its limit.
    g_bHoldNextReading = false;
    g_bReadingHeld = false;
    g_bReleaseReading = false;
    m_Control.SetTimeSources(TestNow, HoldingClockMs);
    constexpr int64_t kLimit = 1000;
    m_Control.SetLimit(kLimit);
    bool bThrottled = false;
    ASSERT_EQ(m_Control.Send(&m_Sender, m_Data.data(), 4000, bThrottled), kLimit);

    g_nClockMs += 1000;
    g_bHoldNextReading = true;
    long nSlow = -1;
    std::thread slow([this, &nSlow] {
        bool b = false;
        nSlow = m_Control.Send(&m_Sender, m_Data.data(), 4000, b);
    });
    while (!g_bReadingHeld.load())
        std::this_thread::yield();

    g_nClockMs += 1000;
    long nFast = -1;
    std::atomic<bool> bFastDone{false};
    std::thread fast([this, &nFast, &bFastDone] {
        bool b = false;
        nFast = m_Control.Send(&m_Sender, m_Data.data(), 4000, b);
        bFastDone = true;
    });
    // The second sender may finish meanwhile or wait for the first.
    for (int i = 0; i < 200 && !bFastDone.load(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    g_bReleaseReading = true;
    slow.join();
    fast.join();

    // Each had a window of its own to fill.
    EXPECT_EQ(nSlow, kLimit);
    EXPECT_EQ(nFast, kLimit);
    // The window of the clock's current second is used up.
    bThrottled = false;
    EXPECT_EQ(m_Control.Send(&m_Sender, m_Data.data(), 4000, bThrottled), 0);
    EXPECT_TRUE(bThrottled);
    EXPECT_TRUE(m_Control.IsOverLimit());
    EXPECT_EQ(m_Sender.m_nSent.load(), static_cast<uint64_t>(3 * kLimit));
}

TEST_F(BandwidthControlTest, BytesTheSenderDidNotTakeStayInTheWindow)
{
    // A sender that takes only part of what is offered: the window counts
    // only the bytes that moved.
    class HalfSender : public CountingSender {
    public:
        long Send(const void* p, unsigned nLen) override
        {
            return CountingSender::Send(p, nLen / 2);
        }
    } sender;
    m_Control.SetLimit(1000);
    bool bThrottled = false;
    EXPECT_EQ(m_Control.Send(&sender, m_Data.data(), 4000, bThrottled), 500);
    EXPECT_FALSE(m_Control.IsOverLimit());
    EXPECT_EQ(m_Control.Send(&sender, m_Data.data(), 4000, bThrottled), 250);
    EXPECT_EQ(m_Control.Send(&sender, m_Data.data(), 250, bThrottled), 125);
    EXPECT_EQ(m_Control.Send(&sender, m_Data.data(), 250, bThrottled), 62);
    EXPECT_FALSE(bThrottled);
    EXPECT_EQ(sender.m_nSent.load(), 937u);
}

} // namespace
