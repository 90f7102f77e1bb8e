// The critical-status check of logged events: a configured pair of error
// number and category switches the system into critical status, and only
// while monitoring is enabled.
#include <gtest/gtest.h>

#include "criticalstatus/criticalstatusmanager.h"

TEST(CriticalStatus, ConfiguredPairSwitchesIntoCriticalStatus)
{
    CCriticalStatusManager manager;
    manager.SetCriticalErrors({{1001, 4}, {2002, 1}});
    EXPECT_EQ(manager.IsCritical(), 0);

    // The number alone is not enough: the category must match too.
    manager.CheckEvent(1001, 1);
    manager.CheckEvent(2002, 4);
    manager.CheckEvent(3003, 4);
    EXPECT_EQ(manager.IsCritical(), 0);

    manager.CheckEvent(2002, 1);
    EXPECT_EQ(manager.IsCritical(), 1);
    // It stays critical until cleared.
    manager.CheckEvent(3003, 4);
    EXPECT_EQ(manager.IsCritical(), 1);
    manager.SetCritical(0);
    EXPECT_EQ(manager.IsCritical(), 0);
}

TEST(CriticalStatus, DisabledMonitoringNeverGoesCritical)
{
    CCriticalStatusManager manager;
    manager.SetCriticalErrors({{1001, 4}});
    manager.SetEnabled(false);
    manager.CheckEvent(1001, 4);
    EXPECT_EQ(manager.IsCritical(), 0);

    // Switching monitoring off ends critical status.
    manager.SetEnabled(true);
    manager.CheckEvent(1001, 4);
    EXPECT_EQ(manager.IsCritical(), 1);
    manager.SetEnabled(false);
    EXPECT_EQ(manager.IsCritical(), 0);
    manager.SetEnabled(true);
    EXPECT_EQ(manager.IsCritical(), 0);
}

TEST(CriticalStatus, ReplacedListIsUsed)
{
    CCriticalStatusManager manager;
    manager.SetCriticalErrors({{1001, 4}});
    manager.SetCriticalErrors({{5005, 2}});
    manager.CheckEvent(1001, 4);
    EXPECT_EQ(manager.IsCritical(), 0);
    manager.CheckEvent(5005, 2);
    EXPECT_EQ(manager.IsCritical(), 1);
}
