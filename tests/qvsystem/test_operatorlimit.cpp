// The per-operator request limit on a fake clock: a sliding window, each
// operator counted apart, a refused request not counted, the wait answered.
#include <gtest/gtest.h>

#include <cstdint>

#include "qvsystem/operator/keys/operatorlimit.h"

namespace operatorlimittest {

namespace {

int64_t s_tNow = 0;
int64_t FakeNow()
{
    return s_tNow;
}

} // namespace

TEST(OperatorLimit, ASlidingWindowPerOperator)
{
    COperatorLimit limit(3, 60);
    limit.SetClock(&FakeNow);
    s_tNow = 1000;
    EXPECT_EQ(limit.Admit("ann"), 0);
    s_tNow = 1010;
    EXPECT_EQ(limit.Admit("ann"), 0);
    EXPECT_EQ(limit.Admit("ann"), 0);
    EXPECT_EQ(limit.Admit("ann"), 50) << "the first request leaves the window at 1060";
    EXPECT_EQ(limit.Admit("bob"), 0) << "another operator has a count of his own";
    s_tNow = 1059;
    EXPECT_EQ(limit.Admit("ann"), 1);
    s_tNow = 1060;
    EXPECT_EQ(limit.Admit("ann"), 0) << "refusals were not counted";
    EXPECT_EQ(limit.Admit("ann"), 10);
    s_tNow = 1200;
    for (int n = 0; n < 3; ++n)
        EXPECT_EQ(limit.Admit("ann"), 0) << n;
    limit.Reset();
    EXPECT_EQ(limit.Admit("ann"), 0);
}

} // namespace operatorlimittest
