// The running monitor on table slahistory of a database of the test's own,
// on a clock whose seconds pass in a millisecond: one 'System' row per run,
// its end time moved every two minutes and at the stop, the gap since the
// previous run written as an outage on the previous row (minutes
// (gap + 58) / 60), the reboot mark, and other clients' rows left alone.
#include <atomic>
#include <chrono>
#include <ctime>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "common/serverconnection.h"
#include "common/waituntil.h"
#include "common/buildpaths.h"
#include "qvsystem/maintenance/runningmonitor.h"

namespace {

// 10:00:00 on some day, as seconds since 1970.
constexpr time_t kTen = 1700042400;

// A clock that stands still until the test lets seconds pass; then each
// pause gains one of them in a fraction of a millisecond.
struct SFastClock {
    std::atomic<time_t> now{0};
    std::atomic<long> nSecondsToPass{0};
    SSecondClock Clock()
    {
        SSecondClock clock;
        clock.Now = [this] { return now.load(); };
        clock.SleepSecond = [this](CSecondWake&) {
            std::this_thread::sleep_for(std::chrono::microseconds(200));
            long nLeft = nSecondsToPass.load();
            while (nLeft > 0 && !nSecondsToPass.compare_exchange_weak(nLeft, nLeft - 1)) {
            }
            if (nLeft > 0)
                ++now;
        };
        return clock;
    }
};

class RunningMonitorRows : public CServerDatabaseTest {
protected:
    RunningMonitorRows() : CServerDatabaseTest(buildpaths::SqlDir(), false) {}

    std::string SystemRows()
    {
        return m_Db.Query("SELECT from_date, to_date, minutes, reboot FROM slahistory "
                          "WHERE client = 'System' ORDER BY from_date");
    }
    static std::string Row(time_t from, time_t to, long nMinutes, int nReboot = 0)
    {
        return std::to_string(from) + "|" + std::to_string(to) + "|" + std::to_string(nMinutes) + "|" +
               std::to_string(nReboot) + "\n";
    }
    // Starts a monitor at the time and waits until its row is written.
    void StartAt(CRunningMonitor& monitor, SFastClock& clock, time_t start)
    {
        const std::string sCount =
            "SELECT count(*) FROM slahistory WHERE client = 'System' AND minutes = 0 AND from_date = " +
            std::to_string(start);
        const std::string sBefore = m_Db.Query(sCount);
        clock.now = start;
        ASSERT_TRUE(monitor.Start(__FILE__, __LINE__));
        ASSERT_TRUE(WaitUntil([&] { return m_Db.Query(sCount) == std::to_string(std::stol(sBefore) + 1) + "\n"; }));
    }
};

} // namespace

TEST_F(RunningMonitorRows, TheGapBecomesAnOutageOnThePreviousRowAndTheRunGetsItsOwnRow)
{
    // The previous run from 9:00 to 10:00; another client's later row does
    // not count as the server's end.
    ASSERT_TRUE(m_Db.Exec("INSERT INTO slahistory (from_date, to_date, client, minutes) VALUES (" +
                          std::to_string(kTen - 3600) + ", " + std::to_string(kTen) + ", 'System', 0), (" +
                          std::to_string(kTen + 100) + ", " + std::to_string(kTen + 9000) + ", '17', 3)"));
    SFastClock clock;
    CRunningMonitor monitor(clock.Clock());
    StartAt(monitor, clock, kTen + 300);
    EXPECT_EQ(SystemRows(), Row(kTen, kTen + 299, 5) + Row(kTen + 300, kTen + 300, 0));

    // The end time follows the run (every 120 pauses of a second).
    clock.nSecondsToPass = 250;
    EXPECT_TRUE(WaitUntil([&] { return SystemRows() == Row(kTen, kTen + 299, 5) + Row(kTen + 300, kTen + 550, 0); }))
        << SystemRows();
    monitor.RequestStop();
    monitor.WaitEnded();
    const time_t end = clock.now.load();
    EXPECT_EQ(SystemRows(), Row(kTen, kTen + 299, 5) + Row(kTen + 300, end, 0));
    EXPECT_EQ(m_Db.Query("SELECT from_date, to_date, minutes FROM slahistory WHERE client = '17'"),
              std::to_string(kTen + 100) + "|" + std::to_string(kTen + 9000) + "|3\n");

    // The next run (a new service cycle) starts a row of its own.
    StartAt(monitor, clock, end + 60);
    monitor.RequestStop();
    monitor.WaitEnded();
    EXPECT_EQ(m_Db.Query("SELECT count(*) FROM slahistory WHERE client = 'System'"), "3\n");
    EXPECT_EQ(m_Db.Query("SELECT from_date, to_date, minutes FROM slahistory WHERE client = 'System' "
                         "AND from_date = " + std::to_string(end)),
              std::to_string(end) + "|" + std::to_string(end + 59) + "|1\n");
}

TEST_F(RunningMonitorRows, OutageMinutesRoundAsTheHistoryAlwaysHas)
{
    struct Case {
        time_t gap;
        long nMinutes;
    };
    // (gap + 58) / 60: a one-second gap is no outage minute, two are one.
    const Case cases[] = {{1, 0}, {2, 1}, {61, 1}, {62, 2}, {300, 5}, {302, 6}};
    for (const Case& c : cases) {
        ASSERT_TRUE(m_Db.Exec("DELETE FROM slahistory"));
        ASSERT_TRUE(m_Db.Exec("INSERT INTO slahistory (from_date, to_date, client) VALUES (" +
                              std::to_string(kTen - 60) + ", " + std::to_string(kTen) + ", 'System')"));
        SFastClock clock;
        CRunningMonitor monitor(clock.Clock());
        StartAt(monitor, clock, kTen + c.gap);
        monitor.RequestStop();
        monitor.WaitEnded();
        EXPECT_EQ(m_Db.Query("SELECT to_date, minutes FROM slahistory WHERE client = 'System' "
                             "AND from_date = " + std::to_string(kTen)),
                  std::to_string(kTen + c.gap - 1) + "|" + std::to_string(c.nMinutes) + "\n")
            << "gap " << c.gap;
    }
}

TEST_F(RunningMonitorRows, AFirstRunOrARestartInTheSameSecondWritesNoOutage)
{
    SFastClock clock;
    CRunningMonitor monitor(clock.Clock());
    StartAt(monitor, clock, kTen);
    monitor.RequestStop();
    monitor.WaitEnded();
    EXPECT_EQ(SystemRows(), Row(kTen, kTen, 0));

    // The previous run ended in the second this one starts.
    StartAt(monitor, clock, kTen);
    monitor.RequestStop();
    monitor.WaitEnded();
    EXPECT_EQ(SystemRows(), Row(kTen, kTen, 0) + Row(kTen, kTen, 0));
}

TEST_F(RunningMonitorRows, ARunEndedForARestartIsMarkedRebootAndTheMarkIsClearedByTheNextRun)
{
    SFastClock clock;
    CRunningMonitor monitor(clock.Clock());
    // A mark left from before the run does not count: the run clears it.
    monitor.SetReboot(true);
    StartAt(monitor, clock, kTen);
    EXPECT_FALSE(monitor.IsRebootSet());
    monitor.SetReboot(true);
    monitor.RequestStop();
    monitor.WaitEnded();
    const time_t end = clock.now.load();
    EXPECT_EQ(SystemRows(), Row(kTen, end, 0, 1));

    StartAt(monitor, clock, end + 600);
    monitor.RequestStop();
    monitor.WaitEnded();
    EXPECT_EQ(m_Db.Query("SELECT reboot FROM slahistory WHERE from_date = " + std::to_string(end + 600)), "0\n");
}

TEST(RunningMonitor, AStopEndsTheWaitWithinASecondAndWithoutADatabaseNothingIsWritten)
{
    // Real seconds and no system database: the run only waits.
    CRunningMonitor monitor;
    ASSERT_TRUE(monitor.Start(__FILE__, __LINE__));
    EXPECT_FALSE(monitor.Start(__FILE__, __LINE__)) << "one run at a time";
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    const auto before = std::chrono::steady_clock::now();
    monitor.RequestStop();
    monitor.WaitEnded();
    EXPECT_LT(std::chrono::steady_clock::now() - before, std::chrono::milliseconds(1500));
    EXPECT_TRUE(monitor.Start(__FILE__, __LINE__)) << "a new run once the last has ended";
}
