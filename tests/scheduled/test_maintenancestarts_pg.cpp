// The operators' starts of the library clean-up and the log clean-up with
// the real director: refusals (read-only server, the lock held, an
// operation other than 0) start nothing and keep the lock free; a start
// answers at once with the activity running under its lock, and a log
// clean-up gets its tasks in order and ends when they are done.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "activity/maintenance/cleanlibraryactivity.h"
#include "activity/maintenance/cleanlogsactivity.h"
#include "qvlocale/localizedstring.h"
#include "qvsystem/config/qvconfig.h"
#include "qvsystem/director/director.h"
#include "qvsystem/director/backupsetlocks.h"
#include "scheduledfixture.h"
#include "system/scheduled/maintenancestarts.h"
#include "util/configids.h"

namespace {

class MaintenanceStartsPg : public CScheduledManagerTest {
protected:
    void TearDown() override
    {
        g_Configure.SetValue(configid::kReadOnlyServer, "0");
        m_Activities.Open();
        CScheduledManagerTest::TearDown();
    }
    size_t Running()
    {
        std::vector<ActivityInfo> all;
        m_Activities.ListActivities(all);
        return all.size();
    }

    CGatedActivityManager m_Activities;
};

TEST_F(MaintenanceStartsPg, TheLibraryCleanUpStartsUnderItsLockOrIsRefused)
{
    CApiError error;
    g_Configure.SetValue(configid::kReadOnlyServer, "1");
    EXPECT_FALSE(StartCleanLibraryOnRequest(m_Activities, error));
    EXPECT_NE(error.m_nNumber, 0);
    g_Configure.SetValue(configid::kReadOnlyServer, "0");

    std::shared_ptr<CBackupSetLock> pHeld;
    ASSERT_TRUE(LockLibraryForCleaning(pHeld, error)) << error.m_sText;
    error = CApiError();
    EXPECT_FALSE(StartCleanLibraryOnRequest(m_Activities, error));
    EXPECT_NE(error.m_nNumber, 0);
    pHeld.reset();
    EXPECT_EQ(Running(), 0u);

    std::shared_ptr<CCleanLibrary> pActivity;
    ASSERT_TRUE(StartCleanLibraryOnRequest(m_Activities, error, &pActivity)) << error.m_sText;
    ASSERT_NE(pActivity, nullptr);
    EXPECT_TRUE(pActivity->HoldsLock());
    // A second request meets the running one's lock.
    EXPECT_FALSE(StartCleanLibraryOnRequest(m_Activities, error));
    ASSERT_TRUE(m_Activities.Finish(pActivity->GetActivityId()));
    EXPECT_FALSE(pActivity->HoldsLock());
}

TEST_F(MaintenanceStartsPg, TheLogCleanUpTakesTheOperatorsTasksInOrder)
{
    CApiError error;
    EXPECT_FALSE(StartDeleteSystemLogsOnRequest(m_Activities, 1, {{1, 3}}, Path("root") + "/", error));
    EXPECT_NE(error.m_nNumber, 0);
    EXPECT_EQ(Running(), 0u);

    // The manager refuses the start: its own reason comes back, and the
    // lock taken for the activity goes with it.
    GetQvDirector().setSystemActivitiesState(false);
    error = CApiError();
    EXPECT_FALSE(StartDeleteSystemLogsOnRequest(m_Activities, 0, {{1, 3}}, Path("root") + "/", error));
    GetQvDirector().setSystemActivitiesState(true);
    EXPECT_EQ(error.m_sText, CTranslatedLocalizedString("QVERR_SYSTEM_ACT_DISABLED").m_sText);
    EXPECT_EQ(Running(), 0u);
    {
        std::shared_ptr<CBackupSetLock> pFree;
        EXPECT_TRUE(LockCleanLogs(pFree, error)) << error.m_sText;
    }

    // An empty list: an activity that ends at once.
    std::shared_ptr<CCleanLogsActivity> pEmpty;
    ASSERT_TRUE(StartDeleteSystemLogsOnRequest(m_Activities, 0, {}, Path("root") + "/", error, &pEmpty))
        << error.m_sText;
    ASSERT_TRUE(m_Activities.Finish(pEmpty->GetActivityId()));
    EXPECT_TRUE(pEmpty->TakenTasks().empty());
    EXPECT_EQ(pEmpty->GetErrorCount(), 0);

    // Tasks that archive nothing (no rows old enough) are still taken, in
    // the order given; the lock is free again afterwards.
    std::shared_ptr<CCleanLogsActivity> pActivity;
    ASSERT_TRUE(StartDeleteSystemLogsOnRequest(m_Activities, 0, {{7, 1}, {4, 0}, {12, 2}}, Path("root") + "/",
                                               error, &pActivity))
        << error.m_sText;
    std::shared_ptr<CBackupSetLock> pOther;
    EXPECT_FALSE(LockCleanLogs(pOther, error));
    ASSERT_TRUE(m_Activities.Finish(pActivity->GetActivityId()));
    EXPECT_EQ(pActivity->TakenTasks(), (std::vector<CCleanLogsActivity::Task>{{7, 1}, {4, 0}, {12, 2}}));
    EXPECT_EQ(pActivity->GetErrorCount(), 0);
    pActivity.reset();
    pEmpty.reset();
    EXPECT_TRUE(LockCleanLogs(pOther, error)) << error.m_sText;
}

} // namespace
