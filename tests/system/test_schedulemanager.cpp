// The schedule manager's thread: started once while stopped, ended soon
// after the stop flag, and started again by the next run's Start as the
// service cycle does, also before the stopped thread has ended.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "common/processresources.h"
#include "system/schedule/schedulemanager.h"

namespace {

using Clock = std::chrono::steady_clock;

// The stop wakes the idle thread at once; a second and a half leaves room
// for a loaded machine.
constexpr auto kStopBound = std::chrono::milliseconds(1500);

TEST(ScheduleManager, StartsOneThreadThatEndsSoonAfterTheStopFlag)
{
    CScheduleManager manager;
    EXPECT_TRUE(manager.IsStopped()) << "stopped from construction";
    manager.WaitEnded();   // no thread yet: returns at once

    ASSERT_TRUE(manager.Start());
    EXPECT_FALSE(manager.IsStopped());
    EXPECT_FALSE(manager.Start()) << "a second start while it runs is refused";

    const auto tStop = Clock::now();
    manager.SetStopped();
    manager.WaitEnded();
    EXPECT_LT(Clock::now() - tStop, kStopBound);
    EXPECT_TRUE(manager.IsStopped());
}

TEST(ScheduleManager, RunsAgainAfterAStopWithOneThreadAtATimeAndEndsWithItsOwner)
{
    // The manager's own threads, by the file that starts them.
    const auto Threads = [] { return RegisteredThreads("system/schedule/schedulemanager.cpp("); };
    CScheduleManager manager;
    EXPECT_EQ(Threads(), 0u);
    ASSERT_TRUE(manager.Start());
    EXPECT_EQ(Threads(), 1u);
    // The next run's Start may come before the stopped thread has ended.
    manager.SetStopped();
    ASSERT_TRUE(manager.Start());
    EXPECT_FALSE(manager.IsStopped());
    EXPECT_EQ(Threads(), 1u) << "the stopped thread ended before the new one began";
    manager.SetStopped();
    manager.SetStopped();   // a second stop changes nothing
    manager.WaitEnded();
    EXPECT_EQ(Threads(), 0u);
    ASSERT_TRUE(manager.Start()) << "after a stop that was waited for";
    // The destructor stops and joins the running thread (the sanitizers
    // would see one left behind).
}

} // namespace

// ---- passes over the schedule tables of a database of the test's own ----
//
// The scheduler runs its passes on the test's thread at moments of an
// injected clock (Europe/Berlin), with recording managers behind ISchedule.

#include <algorithm>
#include <atomic>
#include <functional>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

#include "common/buildpaths.h"
#include "common/overridesettings.h"
#include "common/serverconnection.h"
#include "common/serverdatabase.h"
#include "common/timezone.h"
#include "util/configids.h"

namespace {

// Records every call as a line ("start 5 7 0 0", "finished? 5", "continue",
// "speed 30", "stop 2"); starts when told to accept, finished when told.
class CRecordingManager : public ISchedule {
public:
    bool StartSchedule(const ScheduleStartInfo& info) override
    {
        Add("start " + std::to_string(info.detail_id) + " " + std::to_string(info.para1) + " " +
            std::to_string(info.para2) + " " + std::to_string(info.para3) + (info.allow_speed_control ? " speed" : ""));
        if (m_OnStart)
            m_OnStart();
        if (m_nThrowStarts > 0) {
            --m_nThrowStarts;
            throw std::runtime_error("manager failed");
        }
        return m_bAccept.load();
    }
    void StopSchedule(int32_t nReason) override { Add("stop " + std::to_string(nReason)); }
    bool IsScheduleFinished() override
    {
        Add("finished?");
        return m_bFinished.load();
    }
    void SetSpeed(int32_t nPercent) override { Add("speed " + std::to_string(nPercent)); }
    void ContinueSchedule() override { Add("continue"); }

    // The calls since the last Take, and forgets them.
    std::vector<std::string> Take()
    {
        std::lock_guard<std::mutex> lock(m_Lock);
        std::vector<std::string> calls;
        calls.swap(m_Calls);
        return calls;
    }
    size_t CountOf(const std::string& sPrefix)
    {
        std::lock_guard<std::mutex> lock(m_Lock);
        return static_cast<size_t>(std::count_if(m_Calls.begin(), m_Calls.end(), [&](const std::string& s) {
            return s.compare(0, sPrefix.size(), sPrefix) == 0;
        }));
    }

    std::atomic<bool> m_bAccept{true};
    std::atomic<bool> m_bFinished{false};
    std::atomic<int> m_nThrowStarts{0};
    std::function<void()> m_OnStart;  // set before the scheduler runs

protected:
    void Add(std::string sCall)
    {
        std::lock_guard<std::mutex> lock(m_Lock);
        m_Calls.push_back(std::move(sCall));
    }

private:
    std::mutex m_Lock;
    std::vector<std::string> m_Calls;
};

// The same for several schedules at once: it is told which one each call
// concerns, and records it with the finished question.
class CRecordingPerDetailManager : public CRecordingManager, public IPerDetailSchedule {
public:
    void SetCurrentDetailId(int64_t nDetailId) override { m_nCurrent = nDetailId; }
    bool IsScheduleFinished() override
    {
        Add("finished? " + std::to_string(m_nCurrent));
        return m_bFinished.load();
    }
    void StopSchedule(int32_t nReason) override { Add("stop " + std::to_string(nReason) + " " + std::to_string(m_nCurrent)); }

private:
    int64_t m_nCurrent = 0;
};

using Calls = std::vector<std::string>;
constexpr int32_t kType = 1;
constexpr int32_t kOtherType = 2;
constexpr int32_t kStandbyType = 11;

class ScheduleManagerPg : public CServerDatabaseTest {
protected:
    ScheduleManagerPg() : CServerDatabaseTest(buildpaths::SqlDir(), false), m_Zone("Europe/Berlin") {}

    void SetUp() override
    {
        CServerDatabaseTest::SetUp();
        m_Scheduler.SetClock([this] { return m_tNow.load(); });
        m_Scheduler.SetManager(kType, &m_Manager);
        m_Scheduler.SetManager(kOtherType, &m_Other);
        m_Scheduler.SetManager(kStandbyType, &m_Standby);
    }

    // A schedule; times as local hour and minute (-1: no end).
    void Schedule(int32_t nType, int64_t nDetail, int nCategory, int nEvery, int64_t nPara, int nFromHour,
                  int nFromMinute, int nEndHour = -1, int nEndMinute = 0, int nEndAfter = 0, int nSpeed = 0,
                  const std::string& sParams = "0, 0, 0")
    {
        const int64_t tFrom = LocalTime(2025, 6, 1, nFromHour, nFromMinute);
        const int64_t tEnd = nEndHour < 0 ? 0 : LocalTime(2025, 6, 1, nEndHour, nEndMinute);
        ASSERT_TRUE(m_Db.Exec("INSERT INTO schedule_details VALUES (" + std::to_string(nType) + ", " +
                              std::to_string(nDetail) + ", " + std::to_string(nCategory) + ", " +
                              std::to_string(nEvery) + ", " + std::to_string(nPara) + ", " + std::to_string(tFrom) +
                              ", " + std::to_string(tEnd) + ", " + std::to_string(nEndAfter) + ", " + sParams +
                              ", " + std::to_string(nSpeed) + ")"));
    }
    // The query's rows without the last line's end.
    std::string Rows(const std::string& sSQL)
    {
        std::string s = m_Db.Query(sSQL);
        if (!s.empty() && s.back() == '\n')
            s.pop_back();
        return s;
    }
    std::string LastStart(int32_t nType, int64_t nDetail)
    {
        return Rows("SELECT last_start_time FROM schedule_status WHERE schedule_type = " +
                          std::to_string(nType) + " AND detail_id = " + std::to_string(nDetail));
    }
    // One pass at that local time of 10 March 2026 (or the given day).
    void PassAt(int nHour, int nMinute, int nDay = 10, int nMonth = 3)
    {
        m_tNow = LocalTime(2026, nMonth, nDay, nHour, nMinute);
        m_Scheduler.RunPass();
    }
    // The state of the entry of that key; 0 when it has none.
    int StateOf(int32_t nType, int64_t nDetail)
    {
        for (const ScheduleEntry& entry : m_Scheduler.GetEntries())
            if (entry.schedule_type == nType && entry.detail_id == nDetail)
                return static_cast<int>(entry.state);
        return 0;
    }

    CScopedTimeZone m_Zone;
    std::atomic<int64_t> m_tNow{0};
    CRecordingManager m_Manager;
    CRecordingManager m_Other;
    CRecordingPerDetailManager m_Standby;
    CScheduleManager m_Scheduler;
};

constexpr int kWaiting = 1, kRunning = 2, kDone = 3, kBlocked = 5;

} // namespace

TEST_F(ScheduleManagerPg, DailyRunStartsOnceADayAndARestartDoesNotRepeatIt)
{
    // para1 holds more than 32 bits: the manager gets the low ones.
    Schedule(kType, 5, 1, 1, 0, 2, 0, -1, 0, 0, 0, "4294967303, -2, 9");
    PassAt(1, 59);
    EXPECT_EQ(StateOf(kType, 5), kWaiting);
    EXPECT_EQ(m_Manager.Take(), Calls{});
    PassAt(2, 0);
    EXPECT_EQ(m_Manager.Take(), (Calls{"start 5 7 -2 9"}));
    EXPECT_EQ(StateOf(kType, 5), kRunning);
    PassAt(2, 1);
    EXPECT_EQ(m_Manager.Take(), (Calls{"finished?", "continue"}));
    EXPECT_EQ(LastStart(kType, 5), "") << "no status while it runs";
    m_Manager.m_bFinished = true;
    PassAt(2, 2);
    EXPECT_EQ(m_Manager.Take(), (Calls{"finished?"}));
    EXPECT_EQ(StateOf(kType, 5), kDone);
    EXPECT_EQ(LastStart(kType, 5), std::to_string(LocalTime(2026, 3, 10, 2, 0)));
    PassAt(2, 3);
    m_Scheduler.SetReload();
    PassAt(2, 4);
    EXPECT_EQ(m_Manager.Take(), Calls{}) << "once that day, also after a reload";

    // A restarted scheduler within the half hour: it already started since.
    CScheduleManager restarted;
    restarted.SetClock([this] { return m_tNow.load(); });
    restarted.SetManager(kType, &m_Manager);
    m_tNow = LocalTime(2026, 3, 10, 2, 20);
    restarted.RunPass();
    EXPECT_EQ(m_Manager.Take(), Calls{});

    // The next day: the done entry goes, the schedule is due again.
    PassAt(0, 0, 11);
    EXPECT_EQ(StateOf(kType, 5), kWaiting);
    PassAt(2, 0, 11);
    EXPECT_EQ(m_Manager.Take(), (Calls{"start 5 7 -2 9"}));
}

TEST_F(ScheduleManagerPg, ALateScheduleIsMissedUnlessItsTypeIsBusy)
{
    Schedule(kType, 1, 1, 1, 0, 2, 0);
    PassAt(2, 30);  // 1800 seconds late
    EXPECT_EQ(StateOf(kType, 1), 0) << "missed for today";
    EXPECT_EQ(m_Manager.Take(), Calls{});

    // The same type busy: blocked, and started once the first has ended,
    // hours later in the same pass that finds it finished.
    Schedule(kOtherType, 1, 1, 1, 0, 1, 0);
    Schedule(kOtherType, 2, 1, 1, 0, 2, 0);
    m_Scheduler.SetReload();  // as the operator's requests do after a change
    PassAt(1, 0);
    EXPECT_EQ(m_Other.Take(), (Calls{"start 1 0 0 0"}));
    PassAt(2, 0);
    EXPECT_EQ(StateOf(kOtherType, 2), kBlocked);
    PassAt(5, 0);
    EXPECT_EQ(StateOf(kOtherType, 2), kBlocked);
    EXPECT_EQ(m_Other.Take(), (Calls{"finished?", "continue", "finished?", "continue"}));
    m_Other.m_bFinished = true;
    PassAt(5, 1);
    EXPECT_EQ(m_Other.Take(), (Calls{"finished?", "start 2 0 0 0"}));
    EXPECT_EQ(StateOf(kOtherType, 1), kDone);
    EXPECT_EQ(StateOf(kOtherType, 2), kRunning);
}

TEST_F(ScheduleManagerPg, RefusedStartIsRetriedAndATypeWithoutManagerIsDropped)
{
    Schedule(kType, 1, 1, 1, 0, 2, 0);
    Schedule(3, 1, 1, 1, 0, 2, 0);  // no manager
    m_Manager.m_bAccept = false;
    PassAt(2, 0);
    PassAt(2, 1);
    EXPECT_EQ(m_Manager.Take(), (Calls{"start 1 0 0 0", "start 1 0 0 0"}));
    EXPECT_EQ(StateOf(3, 1), kWaiting);
    m_Manager.m_bAccept = true;
    PassAt(2, 2);
    EXPECT_EQ(StateOf(kType, 1), kRunning);
    PassAt(2, 31);
    EXPECT_EQ(StateOf(3, 1), 0) << "more than 1799 seconds past its start";
}

TEST_F(ScheduleManagerPg, TheWindowsEndStopsTheRunAndRecordsIt)
{
    Schedule(kType, 1, 1, 1, 0, 22, 0, 1, 30, 1);  // 22:00 to 01:30 the next day
    PassAt(22, 0);
    EXPECT_EQ(m_Manager.Take(), (Calls{"start 1 0 0 0"}));
    // The day changes while it runs: the window moves with the run.
    PassAt(0, 0, 11);
    EXPECT_EQ(StateOf(kType, 1), kRunning);
    PassAt(1, 29, 11);
    m_Manager.Take();
    PassAt(1, 30, 11);
    EXPECT_EQ(m_Manager.Take(), (Calls{"finished?", "continue", "stop 2"}));
    EXPECT_EQ(StateOf(kType, 1), kWaiting) << "done, and waiting for tonight's run";
    EXPECT_EQ(LastStart(kType, 1), std::to_string(LocalTime(2026, 3, 10, 22, 0)));
}

TEST_F(ScheduleManagerPg, DeletingARunningScheduleStopsItWithoutRecordingIt)
{
    Schedule(kType, 1, 1, 1, 0, 2, 0);
    Schedule(kType, 2, 6, 1, 0, 2, 0);
    ASSERT_TRUE(m_Db.Exec("INSERT INTO schedule_status VALUES (1, 1, 100), (1, 2, 200), (1, 3, 300)"));
    PassAt(2, 0);
    EXPECT_EQ(StateOf(kType, 1), kRunning);
    ASSERT_TRUE(m_Db.Exec("DELETE FROM schedule_details WHERE detail_id = 1"));
    m_Manager.Take();
    PassAt(2, 5);
    EXPECT_EQ(m_Manager.Take(), (Calls{"finished?", "continue"})) << "no reload asked for yet";
    m_Scheduler.SetReload();
    PassAt(2, 6);
    EXPECT_EQ(m_Manager.Take(), (Calls{"finished?", "finished?", "stop 2"}));
    EXPECT_EQ(StateOf(kType, 1), 0);
    EXPECT_EQ(Rows("SELECT detail_id FROM schedule_status ORDER BY detail_id"), "2")
        << "rows without their schedule are gone";
}

// A run whose schedule is deleted keeps its type busy until it is stopped:
// another schedule of the type, waiting before it in the list, starts only
// in the pass after the stop, never beside it.
TEST_F(ScheduleManagerPg, ADeletedRunKeepsItsTypeBusyUntilItsStop)
{
    Schedule(kType, 1, 1, 1, 0, 3, 0);
    Schedule(kType, 2, 1, 1, 0, 2, 0);
    PassAt(2, 0);
    PassAt(3, 0);
    EXPECT_EQ(StateOf(kType, 2), kRunning);
    EXPECT_EQ(StateOf(kType, 1), kBlocked);
    ASSERT_TRUE(m_Db.Exec("DELETE FROM schedule_details WHERE detail_id = 2"));
    m_Manager.Take();
    m_Scheduler.SetReload();
    PassAt(3, 1);
    EXPECT_EQ(m_Manager.Take(), (Calls{"finished?", "finished?", "stop 2"})) << "no start beside the run";
    EXPECT_EQ(StateOf(kType, 1), kBlocked);
    PassAt(3, 2);
    EXPECT_EQ(m_Manager.Take(), (Calls{"start 1 0 0 0"}));
    EXPECT_EQ(StateOf(kType, 1), kRunning);
}

TEST_F(ScheduleManagerPg, StandbyRestoresRunUpToTheSettingAndAreNamedInEachCall)
{
    for (int64_t nDetail = 1; nDetail <= 11; ++nDetail)
        Schedule(kStandbyType, nDetail, 1, 1, 0, 3, 0);
    PassAt(3, 0);
    EXPECT_EQ(m_Scheduler.GetRunningVUV(), 10) << "default of the setting: 10";
    EXPECT_EQ(StateOf(kStandbyType, 11), kBlocked);
    m_Standby.Take();
    PassAt(3, 1);
    const Calls calls = m_Standby.Take();
    EXPECT_EQ(calls.front(), "finished? 1");
    EXPECT_EQ(calls.back(), "continue");
    EXPECT_NE(std::find(calls.begin(), calls.end(), "finished? 10"), calls.end());

    // One of them ends at its window: the blocked one takes its place.
    COverrideSettings settings;
    settings.SetLong(configid::kScheduleSetting, 10);
    ASSERT_TRUE(m_Db.Exec("UPDATE schedule_details SET end_time = " + std::to_string(LocalTime(2025, 6, 1, 3, 2)) +
                          " WHERE detail_id = 4"));
    m_Scheduler.SetReload();
    PassAt(3, 2);
    const Calls ended = m_Standby.Take();
    EXPECT_NE(std::find(ended.begin(), ended.end(), "stop 2 4"), ended.end());
    EXPECT_EQ(ended.back(), "start 11 0 0 0");
    EXPECT_EQ(StateOf(kStandbyType, 11), kRunning);

    // A lower setting: new schedules wait until enough runs have ended, and
    // those that end in a pass make room in the same pass.
    settings.SetLong(configid::kScheduleSetting, 2);
    for (int64_t nDetail = 12; nDetail <= 14; ++nDetail)
        Schedule(kStandbyType, nDetail, 1, 1, 0, 3, 3);
    m_Scheduler.SetReload();
    PassAt(3, 3);
    EXPECT_EQ(StateOf(kStandbyType, 12), kBlocked);
    m_Standby.m_bFinished = true;
    PassAt(3, 4);
    EXPECT_EQ(StateOf(kStandbyType, 12), kRunning);
    EXPECT_EQ(StateOf(kStandbyType, 13), kRunning);
    EXPECT_EQ(StateOf(kStandbyType, 14), kBlocked);
    EXPECT_EQ(m_Scheduler.GetRunningVUV(), 2);
}

TEST_F(ScheduleManagerPg, AStandbyManagerThatCannotBeToldTheScheduleIsNotUsed)
{
    m_Scheduler.SetManager(kStandbyType, &m_Other);
    Schedule(kStandbyType, 1, 1, 1, 0, 3, 0);
    PassAt(3, 0);
    EXPECT_EQ(m_Other.Take(), Calls{});
    EXPECT_EQ(StateOf(kStandbyType, 1), kWaiting);
}

TEST_F(ScheduleManagerPg, SpeedWindowsOfARunningSchedule)
{
    Schedule(kType, 1, 1, 1, 0, 7, 0, -1, 0, 0, 1);
    Schedule(kOtherType, 1, 1, 1, 0, 7, 0);  // speed control not allowed
    auto Window = [&](int nIdx, int nFrom, int nTo, int nSpeed) {
        ASSERT_TRUE(m_Db.Exec("INSERT INTO speed_control VALUES (" + std::to_string(nIdx) + ", 1, 1, " +
                              std::to_string(LocalTime(2025, 6, 1, nFrom, 0)) + ", " +
                              std::to_string(LocalTime(2025, 6, 1, nTo, 0)) + ", " + std::to_string(nSpeed) + ")"));
    };
    Window(1, 8, 18, 30);
    Window(2, 22, 6, 10);  // never
    Window(3, 20, 0, 60);  // to the end of the day
    PassAt(7, 0);
    EXPECT_EQ(m_Manager.Take(), (Calls{"start 1 0 0 0 speed"}));
    struct Case {
        int nHour, nMinute;
        const char* pszSpeed;
    };
    const Case cases[] = {{7, 59, "speed 100"}, {8, 0, "speed 30"}, {18, 0, "speed 30"}, {18, 1, "speed 100"},
                          {20, 0, "speed 60"},  {23, 59, "speed 60"}};
    for (const Case& c : cases) {
        PassAt(c.nHour, c.nMinute);
        EXPECT_EQ(m_Manager.Take(), (Calls{"finished?", "continue", c.pszSpeed})) << c.nHour << ":" << c.nMinute;
    }
    EXPECT_EQ(m_Other.CountOf("speed"), 0u);

    // A changed window applies after the reload that the change asks for.
    ASSERT_TRUE(m_Db.Exec("UPDATE speed_control SET speed = 45 WHERE idx_id = 3"));
    PassAt(23, 58);
    EXPECT_EQ(m_Manager.Take().back(), "speed 60");
    m_Scheduler.SetReload();
    PassAt(23, 59);
    EXPECT_EQ(m_Manager.Take().back(), "speed 45");
}

TEST_F(ScheduleManagerPg, EditsMoveAWaitingStartAndEndARunOutsideItsNewWindow)
{
    Schedule(kType, 1, 1, 1, 0, 10, 0);
    Schedule(kOtherType, 1, 1, 1, 0, 9, 0, 17, 0);
    PassAt(9, 0);
    EXPECT_EQ(m_Other.Take(), (Calls{"start 1 0 0 0"}));
    ASSERT_TRUE(m_Db.Exec("UPDATE schedule_details SET from_time = " + std::to_string(LocalTime(2025, 6, 1, 10, 30)) +
                          " WHERE schedule_type = 1"));
    ASSERT_TRUE(m_Db.Exec("UPDATE schedule_details SET from_time = " + std::to_string(LocalTime(2025, 6, 1, 11, 0)) +
                          ", end_time = " + std::to_string(LocalTime(2025, 6, 1, 12, 0)) + " WHERE schedule_type = 2"));
    m_Scheduler.SetReload();
    PassAt(9, 30);
    EXPECT_EQ(m_Other.Take(), (Calls{"finished?", "finished?", "continue", "stop 2"}))
        << "9:30 lies outside 11:00 to 12:00: ended at once";
    EXPECT_EQ(StateOf(kOtherType, 1), kWaiting) << "its new start today is still to come";
    PassAt(10, 0);
    EXPECT_EQ(m_Manager.Take(), Calls{}) << "moved to 10:30";
    PassAt(10, 30);
    EXPECT_EQ(m_Manager.Take(), (Calls{"start 1 0 0 0"}));
}

TEST_F(ScheduleManagerPg, OneRunOnEachDayOfADaylightSavingChange)
{
    Schedule(kType, 1, 1, 1, 0, 2, 30);
    m_Manager.m_bFinished = true;
    for (const int nDay : {29, 30}) {
        for (int64_t t = LocalTime(2026, 3, nDay, 0, 0); t < LocalTime(2026, 3, nDay, 6, 0); t += 60) {
            m_tNow = t;
            m_Scheduler.RunPass();
        }
    }
    EXPECT_EQ(m_Manager.CountOf("start"), 2u) << "spring: the skipped 02:30 runs once, and the next day once";
    m_Manager.Take();
    for (int64_t t = LocalTime(2026, 10, 25, 0, 0); t < LocalTime(2026, 10, 25, 6, 0); t += 60) {
        m_tNow = t;
        m_Scheduler.RunPass();
    }
    EXPECT_EQ(m_Manager.CountOf("start"), 1u) << "autumn: 02:30 happens twice, the schedule runs once";
}

TEST_F(ScheduleManagerPg, AfterEachStartItsScheduleRunsOnceAndTheStopEndsItWithReasonFive)
{
    std::atomic<int> nSleeps{0};
    m_Scheduler.SetSleep([&] {
        ++nSleeps;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    });
    Schedule(kType, 1, 4, 0, 0, 0, 0);
    Schedule(kType, 2, 6, 0, 0, 0, 0);
    ASSERT_TRUE(m_Db.Exec("INSERT INTO schedule_status VALUES (1, 1, 5), (1, 2, 6)"));
    m_tNow = LocalTime(2026, 3, 10, 14, 17) + 25;
    ASSERT_TRUE(m_Scheduler.Start());
    EXPECT_EQ(Rows("SELECT count(*) FROM schedule_status"), "0") << "categories 4 and 6 reset at start";
    EXPECT_EQ(Rows("SELECT from_time FROM schedule_details WHERE detail_id = 1"), std::to_string(m_tNow.load()));
    const auto tDeadline = Clock::now() + std::chrono::seconds(10);
    while (m_Manager.CountOf("start") == 0 && Clock::now() < tDeadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    m_Scheduler.SetStopped();
    m_Scheduler.WaitEnded();
    Calls calls = m_Manager.Take();
    ASSERT_FALSE(calls.empty());
    EXPECT_EQ(calls.front(), "start 1 0 0 0");
    EXPECT_EQ(calls.back(), "stop 5");
    EXPECT_EQ(LastStart(kType, 1), std::to_string(LocalTime(2026, 3, 10, 14, 17) + 25));

    // A second start an hour later runs it again, once.
    m_tNow += 3600;
    m_Manager.m_bFinished = true;
    ASSERT_TRUE(m_Scheduler.Start());
    const auto tSecond = Clock::now() + std::chrono::seconds(10);
    while (m_Manager.CountOf("finished?") == 0 && Clock::now() < tSecond)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    while (nSleeps.load() < 200 && Clock::now() < tSecond)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));  // several passes more
    m_Scheduler.SetStopped();
    m_Scheduler.WaitEnded();
    EXPECT_EQ(m_Manager.CountOf("start"), 1u);
    EXPECT_EQ(m_Manager.CountOf("stop"), 0u) << "it had finished";
    EXPECT_EQ(LastStart(kType, 1), std::to_string(m_tNow.load()));
}

TEST_F(ScheduleManagerPg, APassThatThrowsIsFollowedByTheNextAfterASecond)
{
    std::atomic<int> nSleeps{0};
    std::mutex lock;
    std::vector<int> sleepsAtStart;
    m_Scheduler.SetSleep([&] {
        ++nSleeps;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    });
    m_Manager.m_OnStart = [&] {
        std::lock_guard<std::mutex> guard(lock);
        sleepsAtStart.push_back(nSleeps.load());
    };
    Schedule(kType, 1, 1, 1, 0, 14, 0);
    m_tNow = LocalTime(2026, 3, 10, 14, 0);
    m_Manager.m_nThrowStarts = 2;
    ASSERT_TRUE(m_Scheduler.Start());
    const auto tDeadline = Clock::now() + std::chrono::seconds(10);
    while (m_Manager.CountOf("start") < 3 && Clock::now() < tDeadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    while (nSleeps.load() < 70 && Clock::now() < tDeadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    m_Scheduler.SetStopped();
    m_Scheduler.WaitEnded();
    std::lock_guard<std::mutex> guard(lock);
    // Each failed pass sleeps one second, not the minute; the pass that
    // started the schedule then waits its minute, and the next pass only
    // asks whether the run finished.
    EXPECT_EQ(sleepsAtStart, (std::vector<int>{0, 1, 2}));
    EXPECT_EQ(m_Manager.CountOf("start"), 3u);
}

// The seconds' sleeps between two passes: the program's test runs shorten
// the minute; a value outside 1-60 gives the minute back.  The clock is read
// once by the start, once by the thread's start and once by every pass.
TEST_F(ScheduleManagerPg, PassesComeAfterTheSetSecondsAndAValueOutsideOneToSixtyGivesTheMinute)
{
    struct Row {
        std::vector<int> settings;  // SetPassSeconds calls, in order
        int nExpected;              // sleeps between two passes
    };
    const Row rows[] = {{{}, 60},      {{3}, 3},     {{1}, 1},      {{60}, 60},
                        {{0}, 60},     {{61}, 60},   {{-5}, 60},    {{3, 0}, 60}};
    for (const Row& row : rows) {
        SCOPED_TRACE(::testing::PrintToString(row.settings));
        std::atomic<int> nSleeps{0};
        std::mutex lock;
        std::vector<int> sleepsAtClock;
        CScheduleManager scheduler;
        scheduler.SetClock([&] {
            std::lock_guard<std::mutex> guard(lock);
            sleepsAtClock.push_back(nSleeps.load());
            return m_tNow.load();
        });
        scheduler.SetSleep([&] {
            ++nSleeps;
            std::this_thread::yield();
        });
        for (const int nSeconds : row.settings)
            scheduler.SetPassSeconds(nSeconds);
        m_tNow = LocalTime(2026, 3, 10, 14, 0);
        ASSERT_TRUE(scheduler.Start());
        const auto tDeadline = Clock::now() + std::chrono::seconds(20);
        const auto calls = [&] {
            std::lock_guard<std::mutex> guard(lock);
            return sleepsAtClock.size();
        };
        while (calls() < 5 && Clock::now() < tDeadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        scheduler.SetStopped();
        scheduler.WaitEnded();
        std::lock_guard<std::mutex> guard(lock);
        ASSERT_GE(sleepsAtClock.size(), 5u);
        EXPECT_EQ(std::vector<int>(sleepsAtClock.begin(), sleepsAtClock.begin() + 5),
                  (std::vector<int>{0, 0, 0, row.nExpected, 2 * row.nExpected}));
    }
}

namespace {

// One schedule of its type at a time: a start while the last one has
// neither finished nor been stopped is counted as a fault.  Finishes every
// third question.
class CExclusiveManager : public ISchedule {
public:
    bool StartSchedule(const ScheduleStartInfo& /*info*/) override
    {
        if (m_bRunning.exchange(true))
            ++m_nOverlaps;
        ++m_nStarts;
        return true;
    }
    void StopSchedule(int32_t /*nReason*/) override { m_bRunning = false; }
    bool IsScheduleFinished() override
    {
        if (++m_nQuestions % 3 != 0)
            return false;
        m_bRunning = false;
        return true;
    }
    void SetSpeed(int32_t /*nPercent*/) override {}
    void ContinueSchedule() override {}

    std::atomic<bool> m_bRunning{false};
    std::atomic<int> m_nOverlaps{0};
    std::atomic<int> m_nStarts{0};
    std::atomic<int> m_nQuestions{0};
};

} // namespace

// The scheduler's thread over simulated hours (each second's sleep moves
// the clock a second) while other threads edit, delete and re-add
// schedules and ask for reloads: no type runs twice at once, and the stop
// ends every run.
TEST_F(ScheduleManagerPg, StressOfEditsAndReloadsWhileTheThreadRuns)
{
    CExclusiveManager exclusive;
    m_Scheduler.SetManager(kType, &exclusive);
    m_tNow = LocalTime(2026, 3, 10, 0, 0);
    m_Scheduler.SetSleep([this] {
        m_tNow += 1;
        std::this_thread::yield();
    });
    for (int64_t nDetail = 1; nDetail <= 6; ++nDetail)
        Schedule(kType, nDetail, 1, 1, 0, static_cast<int>(nDetail), 0, static_cast<int>(nDetail) + 2, 0);
    for (int64_t nDetail = 1; nDetail <= 4; ++nDetail)
        Schedule(kStandbyType, nDetail, 1, 1, 0, 1, static_cast<int>(nDetail), -1, 0, 0, 1);
    ASSERT_TRUE(m_Scheduler.Start());

    std::atomic<bool> bDone{false};
    std::thread reloads([&] {
        while (!bDone.load()) {
            m_Scheduler.SetReload();
            (void)m_Scheduler.IsStopped();
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    });
    const auto tEnd = Clock::now() + std::chrono::milliseconds(1500);
    for (int i = 0; Clock::now() < tEnd; ++i) {
        const int64_t nDetail = i % 6 + 1;
        if (i % 7 == 0) {
            m_Db.Exec("DELETE FROM schedule_details WHERE schedule_type = 1 AND detail_id = " +
                      std::to_string(nDetail));
            Schedule(kType, nDetail, 1, 1, 0, i % 24, i % 60, (i + 3) % 24, 0);
        } else {
            m_Db.Exec("UPDATE schedule_details SET from_time = " + std::to_string(LocalTime(2025, 6, 1, i % 24, 0)) +
                      " WHERE schedule_type = 1 AND detail_id = " + std::to_string(nDetail));
        }
        m_Scheduler.SetReload();
    }
    bDone = true;
    reloads.join();
    m_Scheduler.SetStopped();
    m_Scheduler.WaitEnded();
    EXPECT_GT(exclusive.m_nStarts.load(), 0);
    EXPECT_EQ(exclusive.m_nOverlaps.load(), 0);
    EXPECT_FALSE(exclusive.m_bRunning.load()) << "the thread's end stopped the run";
    for (const ScheduleEntry& entry : m_Scheduler.GetEntries())
        EXPECT_NE(entry.state, ScheduleEntryState::Running);
}

// Failing reads count as empty results: no speed window (100), and a
// schedule whose row cannot be read is deleted, its run stopped with
// reason 2 and nothing recorded.
TEST_F(ScheduleManagerPg, FailingReadsCountAsEmpty)
{
    Schedule(kType, 1, 1, 1, 0, 8, 0, -1, 0, 0, 1);
    ASSERT_TRUE(m_Db.Exec("INSERT INTO speed_control VALUES (1, 1, 1, " + std::to_string(LocalTime(2025, 6, 1, 8, 0)) +
                          ", " + std::to_string(LocalTime(2025, 6, 1, 18, 0)) + ", 30)"));
    PassAt(8, 0);
    PassAt(8, 1);
    EXPECT_EQ(m_Manager.Take().back(), "speed 30");
    ASSERT_TRUE(m_Db.Exec("ALTER TABLE speed_control RENAME TO speed_control_away"));
    m_Scheduler.SetReload();
    PassAt(8, 2);
    EXPECT_EQ(m_Manager.Take().back(), "speed 100");
    ASSERT_TRUE(m_Db.Exec("ALTER TABLE schedule_details RENAME TO schedule_details_away"));
    m_Scheduler.SetReload();
    PassAt(8, 3);
    EXPECT_EQ(m_Manager.Take(), (Calls{"finished?", "finished?", "stop 2"}));
    EXPECT_TRUE(m_Scheduler.GetEntries().empty());
    EXPECT_EQ(Rows("SELECT count(*) FROM schedule_status"), "0");
}
