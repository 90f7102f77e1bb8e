// The least activity framework: activities run on threads of their own, are
// listed while they run, stop with the reason given, and are all waited for.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "common/waitingactivity.h"
#include "common/waituntil.h"
#include "system/activitymanager.h"

TEST(ActivityManager, RunsListsStopsAndWaitsForEveryActivity)
{
    CActivityManager manager;
    auto pBackup = std::make_shared<CWaitingActivity>(101);
    auto pOther = std::make_shared<CWaitingActivity>(4);
    int64_t nFirst = 0, nSecond = 0;
    ASSERT_TRUE(manager.StartActivity(pBackup, nFirst));
    ASSERT_TRUE(manager.StartActivity(pOther, nSecond));
    EXPECT_EQ(nFirst, 1);
    EXPECT_EQ(nSecond, 2);

    std::vector<SActivityInfo> list;
    manager.ListActivities(list);
    ASSERT_EQ(list.size(), 2u);
    EXPECT_EQ(list[0].m_nActivityId, 1);
    EXPECT_EQ(list[0].m_nActivityType, 101);
    EXPECT_EQ(list[1].m_nActivityType, 4);
    EXPECT_EQ(manager.FindActivity(2), pOther);
    EXPECT_EQ(manager.FindActivity(3), nullptr);

    manager.StopAll(kStopReasonServerStop, "stop");
    manager.WaitAllEnded();
    EXPECT_EQ(pBackup->Reason(), kStopReasonServerStop);
    EXPECT_EQ(pOther->Reason(), kStopReasonServerStop);
    EXPECT_EQ(manager.CountActivities(), 0u);
    EXPECT_EQ(manager.FindActivity(1), nullptr);

    // Stopped: no new start until the next run.
    int64_t nId = 0;
    EXPECT_FALSE(manager.StartActivity(std::make_shared<CWaitingActivity>(4), nId));
    manager.Reset();
    auto pNext = std::make_shared<CWaitingActivity>(4);
    ASSERT_TRUE(manager.StartActivity(pNext, nId));
    EXPECT_EQ(nId, 3);
    // The destructor stops and joins what still runs.
}
