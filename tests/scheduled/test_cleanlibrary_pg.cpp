// The clean-library manager on the test PostgreSQL with the real director:
// one library clean-up per run under the library lock, a run that lasts as
// long as its activity, a stop that reaches it, and refusals (read-only
// server, the lock held elsewhere, system activities switched off, a start
// the activity manager refuses) that start nothing, log nothing and are
// taken up again at the next start.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "activity/maintenance/cleanlibraryactivity.h"
#include "api/eventlog.h"
#include "qvsystem/config/qvconfig.h"
#include "qvsystem/director/backupsetlocks.h"
#include "qvsystem/director/director.h"
#include "scheduledfixture.h"
#include "system/scheduled/cleanlibrarymanager.h"
#include "util/configids.h"

namespace {

class CleanLibraryPg : public CGatedManagerTest<CCleanLibraryManager> {
protected:
    void TearDown() override
    {
        g_Configure.SetValue(configid::kReadOnlyServer, "0");
        CGatedManagerTest::TearDown();
    }

    std::shared_ptr<CCleanLibrary> Running()
    {
        return std::dynamic_pointer_cast<CCleanLibrary>(m_Activities.FindActivity(m_Manager.ActivityId()));
    }
    int64_t Rows(const std::string& sSQL) { return std::stoll(m_Db.Query(sSQL)); }
    int64_t Events()
    {
        FlushEventLog();
        return Rows("SELECT count(*) FROM event_log");
    }
};

TEST_F(CleanLibraryPg, ARunIsOneCleanUpUnderTheLibraryLockAndEndsWithIt)
{
    const ScheduleStartInfo info{3, 17, false, 0, 0, 0};
    ASSERT_TRUE(m_Manager.StartSchedule(info));
    const int64_t nId = m_Manager.ActivityId();
    ASSERT_GT(nId, 0);
    std::shared_ptr<CCleanLibrary> pActivity = Running();
    ASSERT_NE(pActivity, nullptr);
    EXPECT_EQ(pActivity->GetActivityType(), CCleanLibrary::kActivityType);
    EXPECT_TRUE(pActivity->HoldsLock());
    // The library lock is the activity's: nobody else gets it meanwhile.
    std::shared_ptr<CBackupSetLock> pOther;
    CApiError error;
    EXPECT_FALSE(LockLibraryForCleaning(pOther, error));

    // A second start while it runs starts nothing and says the run goes on.
    EXPECT_TRUE(m_Manager.StartSchedule(info));
    EXPECT_FALSE(m_Manager.IsScheduleFinished());
    EXPECT_EQ(m_Manager.ActivityId(), nId);
    std::vector<ActivityInfo> all;
    m_Activities.ListActivities(all);
    EXPECT_EQ(all.size(), 1u);

    // Once the activity has ended the run is over, the id forgotten and the
    // lock free again.
    ASSERT_TRUE(m_Activities.Finish(nId));
    pActivity.reset();
    EXPECT_TRUE(m_Manager.IsScheduleFinished());
    EXPECT_EQ(m_Manager.ActivityId(), 0);
    EXPECT_TRUE(LockLibraryForCleaning(pOther, error)) << error.m_sText;
    pOther.reset();
    // The session row keeps the type less 100.
    EXPECT_EQ(m_Db.Query("SELECT session_type, completion FROM connection_log WHERE session_id = " +
                         std::to_string(nId)),
              "19|0\n");

    // The next run starts a new clean-up.
    ASSERT_TRUE(m_Manager.StartSchedule(info));
    EXPECT_GT(m_Manager.ActivityId(), nId);
}

TEST_F(CleanLibraryPg, AStopReachesTheActivityAndAStoppingActivityEndsTheRun)
{
    ASSERT_TRUE(m_Manager.StartSchedule(ScheduleStartInfo{}));
    std::shared_ptr<CCleanLibrary> pFirst = Running();
    ASSERT_NE(pFirst, nullptr);
    m_Manager.StopSchedule(2);
    EXPECT_TRUE(pFirst->IsStopRequested());
    EXPECT_EQ(pFirst->GetStopReasonCode(), 2);
    EXPECT_EQ(m_Manager.ActivityId(), 0);
    EXPECT_TRUE(m_Manager.IsScheduleFinished());
    ASSERT_TRUE(m_Activities.Finish(pFirst->GetActivityId()));

    // An activity asked to stop by someone else no longer counts as running.
    ASSERT_TRUE(m_Manager.StartSchedule(ScheduleStartInfo{}));
    std::shared_ptr<CCleanLibrary> pSecond = Running();
    ASSERT_NE(pSecond, nullptr);
    pSecond->StopWithReason(5, nullptr);
    EXPECT_TRUE(m_Manager.IsScheduleFinished());
    EXPECT_EQ(m_Manager.ActivityId(), 0);
}

TEST_F(CleanLibraryPg, RefusalsStartNothingLogNothingAndAreTakenUpAtTheNextStart)
{
    struct Case {
        const char* pszWhat;
        std::function<void()> refuse;
        std::function<void()> allow;
    };
    std::shared_ptr<CBackupSetLock> pHeld;
    const Case cases[] = {
        {"read-only server", [] { g_Configure.SetValue(configid::kReadOnlyServer, "1"); },
         [] { g_Configure.SetValue(configid::kReadOnlyServer, "0"); }},
        {"library lock held elsewhere",
         [&] {
             CApiError error;
             ASSERT_TRUE(LockLibraryForCleaning(pHeld, error)) << error.m_sText;
         },
         [&] { pHeld.reset(); }},
        {"system activities switched off", [] { GetQvDirector().setSystemActivitiesEnabled(false); },
         [] { GetQvDirector().setSystemActivitiesEnabled(true); }},
        {"activity start refused", [] { GetQvDirector().setSystemActivitiesState(false); },
         [] { GetQvDirector().setSystemActivitiesState(true); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pszWhat);
        c.refuse();
        const int64_t nEvents = Events();
        EXPECT_FALSE(m_Manager.StartSchedule(ScheduleStartInfo{}));
        EXPECT_EQ(m_Manager.ActivityId(), 0);
        EXPECT_TRUE(m_Manager.IsScheduleFinished());
        std::vector<ActivityInfo> all;
        m_Activities.ListActivities(all);
        EXPECT_TRUE(all.empty());
        EXPECT_EQ(Events(), nEvents) << "nothing logged";
        // A refused start let go of the lock it had taken.
        c.allow();
        ASSERT_TRUE(m_Manager.StartSchedule(ScheduleStartInfo{}));
        ASSERT_TRUE(m_Activities.Finish(m_Manager.ActivityId()));
        EXPECT_TRUE(m_Manager.IsScheduleFinished());
    }
}

} // namespace
