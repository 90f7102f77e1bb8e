// What the recovery and daily-administration managers keep of the
// director's forwarding operations: the running counts and the
// administration requests in order of registration.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "system/scheduled/recoverymanager.h"
#include "system/scheduled/sysadminmanager.h"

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
    EXPECT_FALSE(recovery.NextRequest(a, b, s, sName, 0));
    EXPECT_EQ(sName, "kept");
    EXPECT_FALSE(recovery.IsEnabled());
}

TEST(SysAdminRequests, HandedOutInOrderAndChangedByTheStates)
{
    CQvSysAdminManager admin;
    admin.RegisterRequest(SysAdminRequest{1, 10, 0, 1, "C10"});
    admin.RegisterRequest(SysAdminRequest{1, 11, 3, 2, "set 3"});
    admin.RegisterRequest(SysAdminRequest{1, 10, 0, 4, "C10"});   // known: new options, same place
    SysAdminRequest next;
    ASSERT_TRUE(admin.NextClient(next, 0));
    EXPECT_EQ(next.nBoxId, 10);
    EXPECT_EQ(next.nOptions, 4);
    ASSERT_TRUE(admin.NextClient(next, 0));
    EXPECT_EQ(next.nBoxId, 11);
    EXPECT_FALSE(admin.NextClient(next, 0));   // both running

    // Start refused: waits again and comes next.
    EXPECT_TRUE(admin.UpdateAdminState(2, 0, 10, 0, false));
    ASSERT_TRUE(admin.NextClient(next, 0));
    EXPECT_EQ(next.nBoxId, 10);
    // Counted: 3 adds one running administration, 4, 5 and 8 take one.
    EXPECT_TRUE(admin.UpdateAdminState(3, 0, 10, 0, true));
    EXPECT_TRUE(admin.UpdateAdminState(3, 0, 11, 3, true));
    EXPECT_EQ(admin.RunningCount(), 2);
    EXPECT_TRUE(admin.UpdateAdminState(5, 0, 11, 3, true));   // done: gone
    EXPECT_TRUE(admin.UpdateAdminState(8, 0, 10, 0, true));   // waits again
    EXPECT_EQ(admin.RunningCount(), 0);
    EXPECT_TRUE(admin.UpdateAdminState(4, 0, 10, 0, true));
    EXPECT_EQ(admin.RunningCount(), 0);   // never below 0
    ASSERT_TRUE(admin.NextClient(next, 0));
    EXPECT_EQ(next.nBoxId, 10);
    EXPECT_FALSE(admin.NextClient(next, 0));
    // A set never registered changes nothing but the count.
    EXPECT_FALSE(admin.UpdateAdminState(3, 0, 99, 1, true));
    EXPECT_EQ(admin.RunningCount(), 1);
}

} // namespace
