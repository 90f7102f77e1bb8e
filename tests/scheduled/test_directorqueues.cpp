// A recovery manager that Initialize has not loaded: it hands out nothing,
// and its running count follows the counted events, floored at 0.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "system/scheduled/recoverymanager.h"

namespace {

TEST(RecoveryRequests, AnUnloadedManagerHandsOutNothingAndTheRunningCountIsFlooredAtZero)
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
    // No request was loaded, so none has a status or is handed out.
    EXPECT_EQ(recovery.GetRequestState(1, 2), 0);
    int64_t a = -1, b = -1, s = -1;
    std::string sName = "kept";
    EXPECT_FALSE(recovery.NextRecovery(a, b, s, sName, false));
    EXPECT_EQ(sName, "kept");
    EXPECT_FALSE(recovery.IsRecovery());
}

} // namespace
