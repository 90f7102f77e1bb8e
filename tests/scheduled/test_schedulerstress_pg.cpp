// The scheduler's thread driving the real daily administration, validation
// and empty-trash managers, whose real activities run on the activity
// manager's threads, for a few seconds of simulated days, while other
// threads edit schedules and ask for reloads, add administration requests
// and invalidate the client list, stamp validations and end activities.
// No manager is started twice or called from two threads at once, the
// thread's end stops every run, and nothing hangs.  scripts/tsan.sh runs it
// under ThreadSanitizer.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <ctime>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "common/timezone.h"
#include "common/waituntil.h"
#include "scheduledfixture.h"
#include "system/chain/activitymanager.h"
#include "system/chain/genericactivity.h"
#include "system/schedule/schedulemanager.h"
#include "system/scheduled/emptytrashmanager.h"
#include "system/scheduled/sysadminentry.h"
#include "system/scheduled/sysadminmanager.h"
#include "system/scheduled/validationmanager.h"
#include "system/streams/stoppable.h"

namespace {

using SteadyClock = std::chrono::steady_clock;

// Passes the scheduler's calls on to a real manager and checks them: one
// call at a time, no start while the scheduler's last run of the type has
// neither been stopped nor reported finished, and no start while the real
// manager still holds a run (runOpen).
class CCheckedSchedule : public ISchedule {
public:
    CCheckedSchedule(ISchedule& real, std::function<bool()> runOpen) : m_Real(real), m_RunOpen(std::move(runOpen)) {}

    bool StartSchedule(const ScheduleStartInfo& info) override
    {
        CCall call(*this);
        if (m_bOpen.load() || m_RunOpen())
            ++m_nOverlaps;
        ++m_nStarts;
        const bool bOpen = m_Real.StartSchedule(info);
        m_bOpen.store(bOpen);
        return bOpen;
    }
    void StopSchedule(int32_t nReason) override
    {
        CCall call(*this);
        m_Real.StopSchedule(nReason);
        m_bOpen.store(false);
    }
    bool IsScheduleFinished() override
    {
        CCall call(*this);
        const bool bFinished = m_Real.IsScheduleFinished();
        if (bFinished)
            m_bOpen.store(false);
        return bFinished;
    }
    void SetSpeed(int32_t nPercent) override
    {
        CCall call(*this);
        m_Real.SetSpeed(nPercent);
    }
    void ContinueSchedule() override
    {
        CCall call(*this);
        m_Real.ContinueSchedule();
    }

    std::atomic<bool> m_bOpen{false};        // a run as the scheduler sees it
    std::atomic<int> m_nStarts{0};
    std::atomic<int> m_nOverlaps{0};         // starts over an open run
    std::atomic<int> m_nConcurrentCalls{0};  // calls that met another one

private:
    struct CCall {
        explicit CCall(CCheckedSchedule& owner) : m_Owner(owner)
        {
            if (m_Owner.m_nInCall.fetch_add(1) != 0)
                ++m_Owner.m_nConcurrentCalls;
        }
        ~CCall() { m_Owner.m_nInCall.fetch_sub(1); }
        CCheckedSchedule& m_Owner;
    };

    ISchedule& m_Real;
    std::function<bool()> m_RunOpen;
    std::atomic<int> m_nInCall{0};
};

std::atomic<int64_t> s_tNow{0};
int64_t SimulatedNow()
{
    return s_tNow.load();
}

class SchedulerStressPg : public CScheduledManagerTest {
protected:
    void SetUp() override
    {
        CScheduledManagerTest::SetUp();
        if (IsSkipped() || HasFatalFailure())
            return;
        // The scheduler, the activities and the other threads query at the
        // same time: a pool as the server has, not one shared connection.
        ASSERT_TRUE(m_Connection.AddPooled(m_Db, 7)) << m_Connection.Error();
        MakeLocations({1, 2, 3});
        // Clients 10 to 12, due for administration; their sets never
        // validated.  Validation detail 1: every set of clients 10 and 11;
        // detail 2: set 1 of client 12.
        Exec("INSERT INTO customer (account_id, account_num) VALUES (1, 'A1')");
        Exec("INSERT INTO qvbox (box_id, account_num, qvbox_snum, last_sysadm) VALUES (10, 'A1', 'C10', 0), "
             "(11, 'A1', 'C11', 0), (12, 'A1', 'C12', 0)");
        Exec("INSERT INTO backup_sets (box_id, req_id, set_name, active) VALUES (10, 1, 's10-1', 1), "
             "(10, 2, 's10-2', 1), (11, 1, 's11-1', 1), (12, 1, 's12-1', 1)");
        Exec("INSERT INTO scheduled_validation (detail_id, box_id, req_id) VALUES (1, 10, 0), (1, 11, 0), "
             "(2, 12, 1)");
    }
    void TearDown() override
    {
        s_tNow = 0;
        CScheduledManagerTest::TearDown();
    }

    void Exec(const std::string& sSQL) { ASSERT_TRUE(m_Db.Exec(sSQL)) << sSQL; }
    // A daily schedule (category 1) from the local hour to the end hour
    // (-1: none) of 1 June 2026; or with nCategory 4 once after the start.
    void Schedule(int32_t nType, int64_t nDetail, int nFromHour, int nEndHour, int64_t nPara1, int nCategory = 1)
    {
        const int64_t tFrom = LocalTime(2026, 6, 1, nFromHour, 0);
        const int64_t tEnd = nEndHour < 0 ? 0 : LocalTime(2026, 6, 1, nEndHour, 0);
        m_Db.Exec("INSERT INTO schedule_details (schedule_type, detail_id, category, type_every, from_time, "
                  "end_time, para1) VALUES (" +
                  std::to_string(nType) + ", " + std::to_string(nDetail) + ", " + std::to_string(nCategory) +
                  ", 1, " + std::to_string(tFrom) + ", " + std::to_string(tEnd) + ", " + std::to_string(nPara1) +
                  ")");
    }
};

} // namespace

TEST_F(SchedulerStressPg, RealManagersUnderTheThreadWhileOtherThreadsEditReportAndEndActivities)
{
    CActivityManager activities;
    CValidationManager validation;
    validation.SetActivityManager(&activities);
    validation.SetClock(&SimulatedNow);
    CEmptyTrashManager trash;
    trash.SetActivityManager(&activities);
    CQvSysAdminManager sysadmin;
    sysadmin.AttachActivityManager(&activities);
    SysAdminHooks hooks;
    hooks.now = [] { return static_cast<time_t>(s_tNow.load()); };
    sysadmin.SetHooks(std::move(hooks));
    sysadmin.SetLocalMode(true);

    CCheckedSchedule checkedAdmin(sysadmin, [&] { return sysadmin.IsActive(); });
    CCheckedSchedule checkedValidation(validation, [&] { return validation.GetDetailId() != 0; });
    CCheckedSchedule checkedTrash(trash, [&] { return trash.GetDetailId() != 0; });
    CCheckedSchedule* const checked[] = {&checkedAdmin, &checkedValidation, &checkedTrash};

    // Each second's sleep moves the clock ten seconds: a pass every ten
    // simulated minutes, a simulated day in 144 passes.
    CScheduleManager scheduler;
    s_tNow = LocalTime(2026, 6, 2, 0, 0);
    scheduler.SetClock(&SimulatedNow);
    scheduler.SetSleep([] {
        s_tNow += 10;
        std::this_thread::yield();
    });
    scheduler.SetManager(2, &checkedAdmin);
    scheduler.SetManager(7, &checkedValidation);
    scheduler.SetManager(CEmptyTrashManager::kScheduleType, &checkedTrash);
    // Two validation windows that overlap (one type: one run at a time), an
    // administration window, an empty-trash window and an empty-trash run
    // after every start.
    Schedule(2, 1, 0, 5, 0x40);
    Schedule(7, 1, 1, 3, 2);
    Schedule(7, 2, 2, 6, 1);
    Schedule(8, 1, 1, 4, 2);
    Schedule(8, 2, 0, -1, 1, 4);
    ASSERT_TRUE(scheduler.Start());

    std::atomic<bool> bDone{false};
    std::vector<std::thread> others;
    // Administration requests for every client, one client and one set, and
    // invalidations of the client list.
    others.emplace_back([&] {
        for (int i = 0; !bDone.load(); ++i) {
            const int64_t nBox = i % 3 == 0 ? 0 : 10 + i % 3;
            sysadmin.UpdateClientAdminState(sysadmin::kModeRequest, 0x8 << (i % 3), nBox, i % 2 == 0 ? -1 : 1,
                                            i % 4 == 0);
            if (i % 5 == 0)
                sysadmin.InvalidateClients();
            (void)sysadmin.Entries();
            (void)sysadmin.RunningCount();
            (void)sysadmin.IsLoaded();
            (void)sysadmin.ActivityIds();
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    });
    // Validation stamps and the top-up managers' monitoring.
    others.emplace_back([&] {
        for (int i = 0; !bDone.load(); ++i) {
            validation.SetLastValidation(10 + i % 3, 1 + i % 2);
            (void)validation.GetActivityIds();
            (void)validation.GetDetailId();
            (void)trash.GetActivityIds();
            (void)trash.GetDetailId();
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    });
    // Activities that end early: every few milliseconds one of the
    // registered ones is asked to stop.
    others.emplace_back([&] {
        for (int i = 0; !bDone.load(); ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(3));
            std::vector<ActivityInfo> running;
            activities.ListActivities(running, true);
            if (running.empty())
                continue;
            const int64_t nId = running[static_cast<size_t>(i) % running.size()].m_nActivityId;
            if (std::shared_ptr<CGenericActivity> pActivity = activities.FindActivity(nId))
                static_cast<IStoppable&>(*pActivity).StopWithReason(1, "");
        }
    });

    // This thread edits the schedules: moves a window's start, or deletes a
    // validation schedule and adds it again, and asks for a reload.
    const auto tEnd = SteadyClock::now() + std::chrono::seconds(3);
    for (int i = 0; SteadyClock::now() < tEnd; ++i) {
        if (i % 7 == 0) {
            const int64_t nDetail = 1 + (i / 7) % 2;
            m_Db.Exec("DELETE FROM schedule_details WHERE schedule_type = 7 AND detail_id = " +
                      std::to_string(nDetail));
            Schedule(7, nDetail, i % 5, 1 + i % 5 + static_cast<int>(nDetail), static_cast<int64_t>(nDetail));
        } else {
            const int32_t nType = i % 3 == 0 ? 2 : 8;
            m_Db.Exec("UPDATE schedule_details SET from_time = " + std::to_string(LocalTime(2026, 6, 1, i % 4, 0)) +
                      " WHERE schedule_type = " + std::to_string(nType) + " AND detail_id = 1");
        }
        scheduler.SetReload();
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    bDone = true;
    for (std::thread& other : others)
        other.join();

    // The thread ends within a second of its stop flag; the bound leaves
    // room for a loaded machine under ThreadSanitizer.
    const auto tStop = SteadyClock::now();
    scheduler.SetStopped();
    scheduler.WaitEnded();
    EXPECT_LT(SteadyClock::now() - tStop, std::chrono::seconds(10));
    EXPECT_TRUE(WaitUntil([&] { return activities.CountLocalActivities() == 0; }))
        << "the stopped runs' activities end";
    activities.WaitForActivities();

    for (CCheckedSchedule* pChecked : checked) {
        EXPECT_GT(pChecked->m_nStarts.load(), 0);
        EXPECT_EQ(pChecked->m_nOverlaps.load(), 0);
        EXPECT_EQ(pChecked->m_nConcurrentCalls.load(), 0);
        EXPECT_FALSE(pChecked->m_bOpen.load()) << "the thread's end stopped the run";
    }
    EXPECT_FALSE(sysadmin.IsActive());
    EXPECT_EQ(validation.GetDetailId(), 0);
    EXPECT_EQ(trash.GetDetailId(), 0);
    for (const ScheduleEntry& entry : scheduler.GetEntries())
        EXPECT_NE(entry.state, ScheduleEntryState::Running);
}
