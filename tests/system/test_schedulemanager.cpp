// The schedule manager's thread: started once while stopped, ended soon
// after the stop flag, and started again by the next run's Start as the
// service cycle does, also before the stopped thread has ended.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "common/processresources.h"
#include "system/schedulemanager.h"

namespace {

using Clock = std::chrono::steady_clock;

// The stop wakes the idle thread at once; a second and a half leaves room
// for a loaded machine.
constexpr auto kStopBound = std::chrono::milliseconds(1500);

TEST(ScheduleManager, StartsOneThreadThatEndsSoonAfterTheStopFlag)
{
    CScheduleManager manager;
    EXPECT_TRUE(manager.IsStopped()) << "stopped from construction";
    manager.WaitEnded();   // no thread yet: returns at once

    ASSERT_TRUE(manager.Start());
    EXPECT_FALSE(manager.IsStopped());
    EXPECT_FALSE(manager.Start()) << "a second start while it runs is refused";

    const auto tStop = Clock::now();
    manager.SetStopped();
    manager.WaitEnded();
    EXPECT_LT(Clock::now() - tStop, kStopBound);
    EXPECT_TRUE(manager.IsStopped());
}

TEST(ScheduleManager, RunsAgainAfterAStopWithOneThreadAtATimeAndEndsWithItsOwner)
{
    // The manager's own threads, by the file that starts them.
    const auto Threads = [] { return RegisteredThreads("system/schedulemanager.cpp("); };
    CScheduleManager manager;
    EXPECT_EQ(Threads(), 0u);
    ASSERT_TRUE(manager.Start());
    EXPECT_EQ(Threads(), 1u);
    // The next run's Start may come before the stopped thread has ended.
    manager.SetStopped();
    ASSERT_TRUE(manager.Start());
    EXPECT_FALSE(manager.IsStopped());
    EXPECT_EQ(Threads(), 1u) << "the stopped thread ended before the new one began";
    manager.SetStopped();
    manager.SetStopped();   // a second stop changes nothing
    manager.WaitEnded();
    EXPECT_EQ(Threads(), 0u);
    ASSERT_TRUE(manager.Start()) << "after a stop that was waited for";
    // The destructor stops and joins the running thread (the sanitizers
    // would see one left behind).
}

} // namespace
