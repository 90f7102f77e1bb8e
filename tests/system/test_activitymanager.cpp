// The least activity framework: activities run on threads of their own, are
// listed while they run, stop with the reason given, and are all waited for;
// the event thread delivers monitor records in order to the subscribers of
// their activity only, and drops them while it does not run.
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
#include "system/eventthread.h"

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

TEST(EventThread, DeliversInOrderToTheSubscribersOfTheActivityOnly)
{
    CEventThread events;
    SMonitorRecord record;
    EXPECT_FALSE(events.Post(1, record)) << "nothing runs yet";
    EXPECT_EQ(events.AddSubscriber(1, [](int64_t, const SMonitorRecord&) {}), 0);

    ASSERT_TRUE(events.Start());
    std::mutex lock;
    std::vector<std::string> seen;
    const int64_t nHandle = events.AddSubscriber(7, [&](int64_t nId, const SMonitorRecord& r) {
        std::lock_guard<std::mutex> guard(lock);
        seen.push_back(std::to_string(nId) + ":" + r.m_sText);
    });
    ASSERT_GT(nHandle, 0);
    for (const char* pszText : {"a", "b", "c"}) {
        record.m_sText = pszText;
        EXPECT_TRUE(events.Post(7, record));
        record.m_sText = std::string("other-") + pszText;
        EXPECT_TRUE(events.Post(8, record));
    }
    ASSERT_TRUE(WaitUntil([&] {
        std::lock_guard<std::mutex> guard(lock);
        return seen.size() == 3;
    }));
    {
        std::lock_guard<std::mutex> guard(lock);
        EXPECT_EQ(seen, (std::vector<std::string>{"7:a", "7:b", "7:c"}));
    }

    events.RemoveSubscriber(nHandle);
    record.m_sText = "late";
    events.Post(7, record);
    events.Stop();
    EXPECT_FALSE(events.IsRunning());
    std::lock_guard<std::mutex> guard(lock);
    EXPECT_EQ(seen.size(), 3u) << "a removed subscriber gets nothing";
}
