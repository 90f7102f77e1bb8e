// The timing of the run's periodic threads on given times: the daily
// database backup window, the 300-second maintenance pass, the usage flush
// interval, which threads a run starts, and that every one of them leaves
// within about a second of a stop.
#include <chrono>
#include <ctime>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "platform/threadstart.h"
#include "qvsystem/app/application.h"
#include "qvsystem/maintenance/dbbackupdue.h"
#include "qvsystem/maintenance/periodicpass.h"
#include "qvsystem/maintenance/periodicthreads.h"

namespace {

std::tm LocalTm(int nYearDay, int nHour, int nMinute)
{
    std::tm t {};
    t.tm_year = 126;
    t.tm_yday = nYearDay;
    t.tm_hour = nHour;
    t.tm_min = nMinute;
    return t;
}

} // namespace

TEST(DatabaseBackupDue, WindowTable)
{
    struct Case {
        bool bDisabled;
        int nFirst;
        int nLast;
        int nHour;
        bool bDue;
    };
    const Case cases[] = {
        // A window past midnight, 22 to 4.
        {false, 22, 4, 23, true},  {false, 22, 4, 3, true},   {false, 22, 4, 12, false},
        {false, 22, 4, 22, true},  {false, 22, 4, 4, true},   {false, 22, 4, 5, false},
        {false, 22, 4, 21, false},
        // Equal hours: that hour only.
        {false, 5, 5, 5, true},    {false, 5, 5, 4, false},   {false, 5, 5, 6, false},
        // A plain window, both ends included.
        {false, 1, 3, 1, true},    {false, 1, 3, 3, true},    {false, 1, 3, 0, false},
        {false, 1, 3, 4, false},
        // Id 35 on: never.
        {true, 22, 4, 23, false},  {true, 0, 23, 12, false},
    };
    for (const Case& c : cases) {
        CDbBackupDue due;
        const SDbBackupWindow window{c.bDisabled, c.nFirst, c.nLast};
        EXPECT_EQ(due.IsDue(window, LocalTm(100, c.nHour, 30)), c.bDue)
            << c.bDisabled << " " << c.nFirst << "-" << c.nLast << " at " << c.nHour << ":30";
    }
}

TEST(DatabaseBackupDue, AtMostOneStartPerLocalDay)
{
    const SDbBackupWindow window{false, 22, 4};
    CDbBackupDue due;
    // 23:30 on day 100 starts; the checks after midnight (day 101) start one
    // backup only, which also counts for the evening of day 101; the next
    // comes after the following midnight.
    ASSERT_TRUE(due.IsDue(window, LocalTm(100, 23, 30)));
    due.MarkStarted(LocalTm(100, 23, 30));
    EXPECT_FALSE(due.IsDue(window, LocalTm(100, 23, 59)));
    ASSERT_TRUE(due.IsDue(window, LocalTm(101, 0, 30)));
    due.MarkStarted(LocalTm(101, 0, 30));
    EXPECT_FALSE(due.IsDue(window, LocalTm(101, 3, 30)));
    EXPECT_FALSE(due.IsDue(window, LocalTm(101, 22, 0)));
    EXPECT_TRUE(due.IsDue(window, LocalTm(102, 0, 10)));
    // The same day of the year in another year is another day.
    std::tm nextYear = LocalTm(101, 1, 0);
    nextYear.tm_year += 1;
    EXPECT_TRUE(due.IsDue(window, nextYear));
}

namespace {

// One pass on a counted second: the seconds at which the maintenance tasks
// ran, whether the scheduled work ran, and a stop after nStopAfter waits.
struct PassRecord {
    std::vector<int> maintenanceSeconds;
    int nScheduled = 0;
    int nWaits = 0;
    bool bResult = false;
};

PassRecord RunCountedPass(int nStopAfter)
{
    PassRecord record;
    int nSecond = -1;
    bool bStopped = false;
    SPeriodicPassActions actions;
    actions.everySecond = [&](int n) { nSecond = n; };
    actions.runMaintenance = [&] { record.maintenanceSeconds.push_back(nSecond); };
    actions.runScheduledWork = [&] { ++record.nScheduled; };
    actions.waitOneSecond = [&] {
        bStopped = ++record.nWaits >= nStopAfter;
        return bStopped;
    };
    actions.isRunning = [&] { return !bStopped; };
    record.bResult = RunPeriodicPass(actions);
    return record;
}

} // namespace

TEST(PeriodicPass, MaintenanceEveryTenSecondsFromTheThirdThenTheScheduledWork)
{
    const PassRecord record = RunCountedPass(1000);
    std::vector<int> expected;
    for (int n = 3; n < 300; n += 10)
        expected.push_back(n);
    EXPECT_EQ(record.maintenanceSeconds, expected);
    EXPECT_EQ(record.nWaits, 300);
    EXPECT_EQ(record.nScheduled, 1);
    EXPECT_TRUE(record.bResult);
}

TEST(PeriodicPass, AStopDuringThePassSkipsTheScheduledWork)
{
    for (int nStopAfter : {1, 150, 300}) {
        const PassRecord record = RunCountedPass(nStopAfter);
        EXPECT_EQ(record.nScheduled, 0) << nStopAfter;
        EXPECT_EQ(record.nWaits, nStopAfter);
        EXPECT_FALSE(record.bResult);
    }
}

TEST(FlushInterval, ThirtySecondsServingFiveOnALeafAndAClockSetBack)
{
    struct Case {
        time_t tNow;
        bool bServing;
        bool bDue;
    };
    const time_t tLast = 1000000;
    const Case cases[] = {
        {tLast + 30, true, false}, {tLast + 31, true, true},  {tLast + 5, false, false},
        {tLast + 6, false, true},  {tLast, true, false},      {tLast - 1, true, true},
        {tLast - 3600, false, true},
    };
    for (const Case& c : cases) {
        CFlushInterval interval(tLast);
        EXPECT_EQ(interval.IsDue(c.tNow, c.bServing), c.bDue) << c.tNow - tLast << " " << c.bServing;
    }
    CFlushInterval interval(tLast);
    interval.MarkFlushed(tLast + 40);
    EXPECT_FALSE(interval.IsDue(tLast + 41, true)) << "counted from the last flush";
}

TEST(FlushInterval, GivenIntervalsTakeThePlaceOfTheBuiltInOnes)
{
    const time_t tLast = 1000000;
    CFlushInterval shorter(tLast, 2, 1);
    EXPECT_FALSE(shorter.IsDue(tLast + 2, true));
    EXPECT_TRUE(shorter.IsDue(tLast + 3, true));
    EXPECT_FALSE(shorter.IsDue(tLast + 1, false));
    EXPECT_TRUE(shorter.IsDue(tLast + 2, false));
}

TEST(PeriodicThreads, StartedByRoleAndSettingsInTheirOrder)
{
    using T = EPeriodicThread;
    struct Case {
        SPeriodicThreadRoles roles;
        std::vector<T> threads;
    };
    const Case cases[] = {
        {{true, false, false, false}, {T::ScheduledActivities, T::DatabaseBackup, T::ExtendFSFlush}},
        {{true, false, true, true},
         {T::ScheduledActivities, T::DatabaseBackup, T::StorageLock, T::ExtendFSFlush, T::GroupReplication}},
        // Read-only (id 18): none of the maintenance, scheduled, backup or
        // flush threads.
        {{true, true, true, true}, {T::StorageLock, T::GroupReplication}},
        {{false, true, true, false}, {}},
        // A leaf: maintenance, flush; never the storage lock poll.
        {{false, false, true, true}, {T::Maintenance, T::ExtendFSFlush, T::GroupReplication}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(SelectPeriodicThreads(c.roles), c.threads)
            << c.roles.bServing << c.roles.bReadOnly << c.roles.bStorageLock << c.roles.bGroup;
}

TEST(PeriodicThreads, EveryThreadLeavesWithinASecondOfAStop)
{
    using T = EPeriodicThread;
    for (int nState : {kStopStateClusterRestart, kStopStateFinal}) {
        CQvSystemApplication application;
        CThreadGroup group;
        for (T thread : {T::Maintenance, T::ScheduledActivities, T::DatabaseBackup, T::StorageLock,
                         T::ExtendFSFlush, T::GroupReplication})
            application.StartPeriodicThread(thread, group);
        application.SetReplicateNow();
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        const auto start = std::chrono::steady_clock::now();
        application.SetStopState(nState);
        group.JoinAll();
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(1500)) << nState;
    }
}
