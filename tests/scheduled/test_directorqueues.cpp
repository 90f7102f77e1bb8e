// What the recovery and healing managers keep of the director's forwarding
// operations: the running counts and the healing queue by priority.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "system/scheduled/healingmanager.h"
#include "system/scheduled/recoverymanager.h"

namespace {

TEST(RecoveryRequests, NoneKeptAndTheRunningCountFollowsTheStates)
{
    CQvRecoveryManager recovery;
    struct Step {
        int32_t nState;
        bool bCounted;
        int64_t nRunning;
    };
    const Step steps[] = {
        {4, true, 1}, {4, true, 2}, {4, false, 2}, {2, true, 1}, {3, true, 1},
        {5, true, 0}, {5, true, 0},   // never below 0
        {1, true, 0}, {0, true, 0},
    };
    for (const Step& step : steps) {
        recovery.UpdateRequest(1, 2, step.nState, step.bCounted);
        EXPECT_EQ(recovery.RunningCount(), step.nRunning) << step.nState << " " << step.bCounted;
    }
    EXPECT_EQ(recovery.GetRequestState(1, 2), 0);
    int64_t a = -1, b = -1, s = -1;
    std::string sName = "kept";
    EXPECT_FALSE(recovery.NextRecovery(a, b, s, sName, false));
    EXPECT_EQ(sName, "kept");
    EXPECT_FALSE(recovery.IsRecovery());
}

TEST(HealingQueue, SmallestPriorityFirstAndNeverTwice)
{
    CQvHealingManager healing;
    EXPECT_EQ(healing.SetPriorityByUser(HealingRequest{1, 2, 3, 0, 5}), 1);
    EXPECT_EQ(healing.SetPriorityByUser(HealingRequest{1, 2, 4, 0, 7}), 2);
    EXPECT_EQ(healing.SetPriorityByUser(HealingRequest{1, 2, 5, 0, 7}), 3);
    // Re-prioritised by the user: set 4 comes first now.
    EXPECT_EQ(healing.SetPriorityByUser(HealingRequest{1, 2, 4, 0, 1}), 3);

    std::vector<int64_t> order;
    HealingRequest next;
    int64_t nOut = 0;
    while (healing.UpdateHealingRequest(next, 0, nOut) == 1) {
        order.push_back(next.nSetId);
        EXPECT_EQ(nOut, next.nPriority);
        EXPECT_NE(next.nOptions & CQvHealingManager::kOptionRunning, 0);
    }
    EXPECT_EQ(order, (std::vector<int64_t>{4, 3, 5}));

    EXPECT_EQ(healing.StartHealing(HealingRequest{1, 2, 3, 0, 0}, 0x10, nOut), 1);
    EXPECT_EQ(nOut, 0x10 | CQvHealingManager::kOptionRunning);
    EXPECT_EQ(healing.StartHealing(HealingRequest{1, 2, 9, 0, 0}, 0x10, nOut), 0);
    healing.DelBackupSet(2, 3);
    EXPECT_EQ(healing.StartHealing(HealingRequest{1, 2, 3, 0, 0}, 0x10, nOut), 0);
    EXPECT_EQ(healing.SetPriorityByUser(HealingRequest{1, 2, 3, 0, 0}), 3);
}

} // namespace
