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
    // A sanitizer's runtime may start a thread of its own with the process's
    // first new thread: let that happen before the count.
    std::thread([] {}).join();
    const size_t nBefore = ProcessThreadCount();
    CScheduleManager manager;
    ASSERT_TRUE(manager.Start());
    EXPECT_EQ(ProcessThreadCount(), nBefore + 1);
    // The next run's Start may come before the stopped thread has ended.
    manager.SetStopped();
    ASSERT_TRUE(manager.Start());
    EXPECT_FALSE(manager.IsStopped());
    EXPECT_EQ(ProcessThreadCount(), nBefore + 1) << "the stopped thread ended before the new one began";
    manager.SetStopped();
    manager.SetStopped();   // a second stop changes nothing
    manager.WaitEnded();
    EXPECT_EQ(ProcessThreadCount(), nBefore);
    ASSERT_TRUE(manager.Start()) << "after a stop that was waited for";
    // The destructor stops and joins the running thread (the sanitizers
    // would see one left behind).
}

} // namespace
