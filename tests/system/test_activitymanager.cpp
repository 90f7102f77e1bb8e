// The least activity framework: activities run on threads of their own, are
// listed while they run, stop with the reason given, and are all waited for.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "common/waitingactivity.h"
#include "common/waituntil.h"
#include "qvlocale/localizedstring.h"
#include "qvsystem/director/director.h"
#include "system/chain/activitymanager.h"

TEST(ActivityManager, RunsListsStopsAndWaitsForEveryActivity)
{
    CActivityManager manager;
    auto pBackup = std::make_shared<CWaitingActivity>(101);
    auto pOther = std::make_shared<CWaitingActivity>(130);
    const int64_t nNext = GetQvDirector().getSysID(CQvDirector::kActivityIds) + 1;
    ASSERT_TRUE(StartTestActivity(manager, pBackup));
    ASSERT_TRUE(StartTestActivity(manager, pOther));
    EXPECT_EQ(pBackup->GetActivityId(), nNext) << "ids come from the director's sequence 8";
    EXPECT_EQ(pOther->GetActivityId(), nNext + 1);

    std::vector<ActivityInfo> list;
    manager.ListActivities(list);
    ASSERT_EQ(list.size(), 2u);
    EXPECT_EQ(list[0].m_nActivityId, nNext);
    EXPECT_EQ(list[0].m_nActivityType, 101);
    EXPECT_EQ(list[0].m_nTypeIndex, 1);
    EXPECT_TRUE(list[0].m_bIsLocal);
    EXPECT_EQ(list[1].m_nActivityType, 130);
    EXPECT_EQ(manager.FindActivity(nNext + 1), pOther);
    EXPECT_EQ(manager.FindActivity(nNext + 2), nullptr);
    std::set<int64_t> ids;
    manager.ListActivityIds(ids, 0);
    EXPECT_EQ(ids, (std::set<int64_t>{nNext, nNext + 1}));
    manager.ListActivityIds(ids, 130);
    EXPECT_EQ(ids, std::set<int64_t>{nNext + 1});
    EXPECT_EQ(manager.CountActivitiesOfType(130), 1);
    EXPECT_FALSE(manager.HasActivityForOwner(0, 5)) << "every activity's match key is -1";
    EXPECT_TRUE(manager.HasActivityForOwner(0, -1));

    // A given id is used as it is.
    auto pGiven = std::make_shared<CWaitingActivity>(102);
    CApiError error;
    ASSERT_TRUE(manager.StartActivity(pGiven, error, 77));
    EXPECT_EQ(pGiven->GetActivityId(), 77);
    EXPECT_EQ(GetQvDirector().getSysID(CQvDirector::kActivityIds), nNext + 1) << "nothing asked of the director";

    // One stopped before for a reason of its own keeps it.
    static_cast<IStoppable&>(*pGiven).StopWithReason(kStopReasonMountFailure, nullptr);
    manager.StopAllActivities(kStopReasonServerStop, "stop");
    manager.WaitForActivities();
    EXPECT_EQ(pBackup->How(), "5 stop");
    EXPECT_EQ(pOther->How(), "5 stop");
    EXPECT_EQ(pGiven->How(), "20 ");
    EXPECT_EQ(manager.CountLocalActivities(), 0);
    EXPECT_EQ(manager.FindActivity(nNext), nullptr);

    // Stopped: no new start until the next run.
    EXPECT_FALSE(manager.StartActivity(std::make_shared<CWaitingActivity>(4), error));
    EXPECT_EQ(error.m_nNumber, CTranslatedLocalizedString("QVERR_ACTIVITIES_STOPPING").m_nNumber);
    manager.Reset();
    ASSERT_TRUE(StartTestActivity(manager, std::make_shared<CWaitingActivity>(4)));
    // The destructor waits for what still runs: stop it first.
    manager.StopAllActivities(kStopReasonServerStop, nullptr);
}

// The activities of one client connection run, one after the other, under
// the connection's id: one that ends while its successor is already
// registered takes only its own entry away.
TEST(ActivityManager, ActivitiesSharingAnIdEachLeaveWithTheirOwnEntry)
{
    CActivityManager manager;
    auto pFirst = std::make_shared<CWaitingActivity>(101);
    auto pSecond = std::make_shared<CWaitingActivity>(104);
    CApiError error;
    ASSERT_TRUE(manager.StartActivity(pFirst, error, 91)) << error.m_sText;
    ASSERT_TRUE(manager.StartActivity(pSecond, error, 91)) << error.m_sText;
    EXPECT_TRUE(manager.IsRegistered(pFirst));
    EXPECT_TRUE(manager.IsRegistered(pSecond));
    EXPECT_FALSE(manager.IsRegistered(std::make_shared<CWaitingActivity>(101)));
    EXPECT_FALSE(manager.IsRegistered(nullptr));

    // The later one ends first: the entry found first by the id is not its.
    static_cast<IStoppable&>(*pSecond).StopWithReason(kStopReasonServerStop, "second");
    ASSERT_TRUE(WaitUntil([&] { return !manager.IsRegistered(pSecond); }));
    EXPECT_TRUE(manager.IsRegistered(pFirst));
    EXPECT_EQ(manager.FindActivity(91), pFirst);
    EXPECT_EQ(pFirst->How(), "running");

    manager.StopAllActivities(kStopReasonServerStop, nullptr);
    manager.WaitForActivities();
    EXPECT_FALSE(manager.IsRegistered(pFirst));
}
