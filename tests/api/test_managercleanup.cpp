// The clean-up pool and the job pool: thread counts, growth under load,
// the idle limit, exceptions in items, destruction off the caller's thread
// and the stop's bounded wait, which first works off the queue; the end
// of the clean-up pool in a test program.
#include <syslog.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <stdexcept>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "api/apimanager.h"
#include "api/asynchandler.h"
#include "api/managercleanup.h"
#include "common/capturedlog.h"
#include "common/cleanuppoolend.h"
#include "common/testgate.h"
#include "common/waituntil.h"
#include "process/apiservermanager.h"

namespace {

using namespace std::chrono_literals;

// A settable clock shared by a pool and its test.
struct CFakeClock {
    std::atomic<time_t> now{1000000};
    std::function<time_t()> Fn()
    {
        return [this] { return now.load(); };
    }
};

// Starts the pool on the fake clock and keeps both of its first threads busy
// with jobs waiting at the gate.
void StartWithTwoWaitingJobs(AsyncHandler& pool, CFakeClock& clock, CTestGate& gate)
{
    pool.SetClock(clock.Fn());
    pool.Start();
    ASSERT_TRUE(WaitUntil([&] { return pool.GetIdleThreads() == 2; }));
    pool.Add([&] { gate.Wait(); });
    pool.Add([&] { gate.Wait(); });
    ASSERT_TRUE(WaitUntil([&] { return gate.Waiting() == 2; }));
}

TEST(JobPool, StartBringsTwoIdleThreadsAndASecondStartAddsNone)
{
    AsyncHandler pool;
    EXPECT_EQ(pool.GetRunningThreads(), 0);
    pool.Start();
    ASSERT_TRUE(WaitUntil([&] { return pool.GetIdleThreads() == 2; }));
    pool.Start();
    std::this_thread::sleep_for(50ms);
    EXPECT_EQ(pool.GetRunningThreads(), 2);
    EXPECT_EQ(pool.GetIdleThreads(), 2);
}

TEST(JobPool, ThrowingAndEmptyJobsAreReportedAndTheNextJobStillRuns)
{
    CCapturedLog log;
    AsyncHandler pool;
    pool.Start();
    // Jobs added before the first threads wait would count as a busy pool,
    // which starts one more thread.
    ASSERT_TRUE(WaitUntil([&] { return pool.GetIdleThreads() == 2; }));
    std::atomic<int> nRan{0};
    pool.Add([] { throw std::runtime_error("job failed on purpose"); });
    pool.Add(AsyncHandler::Job());   // empty: bad_function_call
    pool.Add([&] { ++nRan; });
    ASSERT_TRUE(WaitUntil([&] { return nRan.load() == 1; }));
    // The failed jobs may run on the other thread and be logged after the
    // good one has run: wait for both reports.
    bool bReportedThrow = false;
    bool bReportedEmpty = false;
    WaitUntil([&] {
        for (const std::string& sLine : log.Texts(LOG_ERR)) {
            if (sLine.find("job failed on purpose") != std::string::npos)
                bReportedThrow = true;
            if (sLine.find("function") != std::string::npos)
                bReportedEmpty = true;
        }
        return bReportedThrow && bReportedEmpty;
    });
    EXPECT_TRUE(bReportedThrow);
    EXPECT_TRUE(bReportedEmpty);
    EXPECT_EQ(pool.GetRunningThreads(), 2);
}

TEST(JobPool, BusyPoolGrowsByOneThreadPerFiveMinutes)
{
    CFakeClock clock;
    CTestGate gate;
    AsyncHandler pool;
    ASSERT_NO_FATAL_FAILURE(StartWithTwoWaitingJobs(pool, clock, gate));

    // Both busy, but the last take is not more than 2 s old: no new thread.
    clock.now += 2;
    pool.Add([&] { gate.Wait(); });
    std::this_thread::sleep_for(50ms);
    EXPECT_EQ(pool.GetRunningThreads(), 2);

    // Busy for more than 2 s: one more thread, which takes the queued job.
    clock.now += 1;
    pool.Add([&] { gate.Wait(); });
    ASSERT_TRUE(WaitUntil([&] { return pool.GetRunningThreads() == 3 && gate.Waiting() == 3; }));

    // Within 300 s of that start no further thread, however busy.
    clock.now += 300;
    pool.Add([&] { gate.Wait(); });
    std::this_thread::sleep_for(50ms);
    EXPECT_EQ(pool.GetRunningThreads(), 3);
    clock.now += 1;
    pool.Add([&] { gate.Wait(); });
    ASSERT_TRUE(WaitUntil([&] { return pool.GetRunningThreads() == 4; }));

    gate.Open();
    ASSERT_TRUE(WaitUntil([&] { return pool.GetQueueSize() == 0 && gate.Waiting() == 0; }));
}

TEST(JobPool, ThreadEndsWhenElevenOthersAreIdle)
{
    CFakeClock clock;
    CTestGate gate;
    AsyncHandler pool;
    ASSERT_NO_FATAL_FAILURE(StartWithTwoWaitingJobs(pool, clock, gate));
    // Grow to 12 busy threads: every add finds all busy and the times old.
    for (int n = 3; n <= 12; ++n) {
        clock.now += 301;
        pool.Add([&] { gate.Wait(); });
        ASSERT_TRUE(WaitUntil([&] { return gate.Waiting() == n; })) << n;
    }
    EXPECT_EQ(pool.GetRunningThreads(), 12);
    gate.Open();
    // The last thread to finish finds 11 idle and ends.
    ASSERT_TRUE(WaitUntil([&] { return pool.GetRunningThreads() == 11; }));
    std::this_thread::sleep_for(50ms);
    EXPECT_EQ(pool.GetRunningThreads(), 11);
    EXPECT_EQ(pool.GetIdleThreads(), 11);
}

TEST(JobPool, DestructorWaitsForRunningJobAndDropsQueuedOnes)
{
    std::atomic<bool> bFinished{false};
    auto queued = std::make_shared<int>(7);
    std::weak_ptr<int> watch = queued;
    {
        AsyncHandler pool;
        pool.Start();
        CTestGate started;
        pool.Add([&] {
            started.Open();
            std::this_thread::sleep_for(300ms);
            bFinished = true;
        });
        started.Wait();
        pool.Stop();
        // Added after the stop: stays queued until the destructor.
        pool.Add([queued] { FAIL() << "a job queued after Stop ran"; });
        queued.reset();
        EXPECT_FALSE(watch.expired());
    }
    EXPECT_TRUE(bFinished.load());
    EXPECT_TRUE(watch.expired());
}

// A dispatcher that records the thread its destructor runs on.
class CRecordingDispatcher : public EmptyApiServerManager {
public:
    CRecordingDispatcher(std::atomic<std::thread::id>* pThread, std::atomic<bool>* pDone)
        : EmptyApiServerManager(nullptr), m_pThread(pThread), m_pDone(pDone)
    {
    }
    ~CRecordingDispatcher() override
    {
        WaitForActiveCalls();
        m_pThread->store(std::this_thread::get_id());
        m_pDone->store(true);
    }

private:
    std::atomic<std::thread::id>* m_pThread;
    std::atomic<bool>* m_pDone;
};

TEST(ManagerCleanup, DestroysManagerOnPoolThreadAfterRunningDispatchEnds)
{
    std::atomic<std::thread::id> destroyedOn{};
    std::atomic<bool> bDestroyed{false};
    CManagerClean pool;
    pool.Start();
    {
        auto dispatcher = std::make_shared<CRecordingDispatcher>(&destroyedOn, &bDestroyed);
        auto manager = std::make_shared<Api_Manager>(0, false);
        manager->Init(nullptr, nullptr, nullptr, dispatcher, false);
        // A dispatch still running when the connection is handed over.
        dispatcher->BeginCall();
        Api_Server_Manager* pRaw = dispatcher.get();
        dispatcher.reset();
        const auto start = std::chrono::steady_clock::now();
        pool.Add(std::move(manager));
        EXPECT_LT(std::chrono::steady_clock::now() - start, 100ms);
        std::this_thread::sleep_for(200ms);
        // The pool thread waits in the dispatcher's destructor.
        EXPECT_FALSE(bDestroyed.load());
        pRaw->EndCall();
    }
    ASSERT_TRUE(WaitUntil([&] { return bDestroyed.load(); }));
    EXPECT_NE(destroyedOn.load(), std::this_thread::get_id());
}

TEST(ManagerCleanup, ExtraThreadIsLoggedAsWarning)
{
    CCapturedLog log;
    CFakeClock clock;
    CManagerClean pool;
    pool.SetClock(clock.Fn());
    // Not started: no idle thread, so the first add starts one.
    pool.Add(std::make_shared<Api_Manager>(0, false));
    ASSERT_TRUE(WaitUntil([&] { return pool.GetQueueSize() == 0; }));
    const auto warnings = log.Texts(LOG_WARNING);
    ASSERT_EQ(warnings.size(), 1u);
    EXPECT_NE(warnings[0].find("additional clean-up thread"), std::string::npos) << warnings[0];
    // Within 300 s: none.
    clock.now += 10;
    pool.Add(std::make_shared<Api_Manager>(0, false));
    ASSERT_TRUE(WaitUntil([&] { return pool.GetQueueSize() == 0; }));
    EXPECT_EQ(log.Texts(LOG_WARNING).size(), 1u);
    EXPECT_EQ(pool.GetRunningThreads(), 1);
}

// The stop's bounded wait: an idle pool stops at once and logs nothing; a
// shut-down held by a dispatch that does not end holds it only up to the
// bound (logged), and once it has ended the wait finds every thread gone.
TEST(ManagerCleanup, StopAndWaitWaitsForARunningShutdownOnlyWithinItsBound)
{
    CCapturedLog log;
    CManagerClean pool;
    pool.Start();
    ASSERT_TRUE(WaitUntil([&] { return pool.GetIdleThreads() == 2; }));
    EXPECT_TRUE(pool.StopAndWait(5s));
    EXPECT_EQ(pool.GetRunningThreads(), 0);

    pool.Start();
    ASSERT_TRUE(WaitUntil([&] { return pool.GetIdleThreads() == 2; }));
    std::atomic<std::thread::id> destroyedOn{};
    std::atomic<bool> bDestroyed{false};
    auto dispatcher = std::make_shared<CRecordingDispatcher>(&destroyedOn, &bDestroyed);
    dispatcher->BeginCall();
    Api_Server_Manager* pRaw = dispatcher.get();
    auto manager = std::make_shared<Api_Manager>(0, false);
    manager->Init(nullptr, nullptr, nullptr, dispatcher, false);
    dispatcher.reset();
    pool.Add(std::move(manager));
    ASSERT_TRUE(WaitUntil([&] { return pool.GetQueueSize() == 0 && pool.GetIdleThreads() == 1; }));

    const auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(pool.StopAndWait(300ms));
    const auto waited = std::chrono::steady_clock::now() - start;
    EXPECT_GE(waited, 300ms);
    EXPECT_LT(waited, 5s);
    EXPECT_FALSE(bDestroyed.load());
    const auto warnings = log.Texts(LOG_WARNING);
    ASSERT_EQ(warnings.size(), 1u);
    EXPECT_NE(warnings[0].find("did not end within the time allowed for the stop"), std::string::npos)
        << warnings[0];

    pRaw->EndCall();
    EXPECT_TRUE(pool.StopAndWait(30s));
    EXPECT_TRUE(bDestroyed.load());
    EXPECT_EQ(pool.GetRunningThreads(), 0);
    EXPECT_EQ(log.Texts(LOG_WARNING).size(), 1u);
}

// A manager as a connection leaves it: initialised, so that it keeps itself
// alive until it is shut down, with a recording dispatcher.
std::shared_ptr<Api_Manager> NewSelfKeepingManager(const std::shared_ptr<CRecordingDispatcher>& dispatcher)
{
    auto manager = std::make_shared<Api_Manager>(0, false);
    manager->Init(nullptr, nullptr, nullptr, dispatcher, false);
    return manager;
}

// The end of a run: a manager handed over while both threads are still
// shutting down others is shut down before the stop returns, although the
// shut-downs end only once the stop is under way; and a stopped pool that
// still holds one is started again for it.  A stopped pool would only drop
// it, and it keeps itself alive until it is shut down.
TEST(ManagerCleanup, StopAndWaitShutsDownTheManagersStillQueuedBeforeItStops)
{
    // A clock that stands still: no extra thread takes the queued manager.
    CFakeClock clock;
    CManagerClean pool;
    pool.SetClock(clock.Fn());
    pool.Start();
    ASSERT_TRUE(WaitUntil([&] { return pool.GetIdleThreads() == 2; }));
    std::atomic<std::thread::id> runningOn[2]{};
    std::atomic<bool> bRunningDestroyed[2]{};
    std::vector<Api_Server_Manager*> running;
    for (int i = 0; i < 2; ++i) {
        auto dispatcher = std::make_shared<CRecordingDispatcher>(&runningOn[i], &bRunningDestroyed[i]);
        dispatcher->BeginCall();
        running.push_back(dispatcher.get());
        // The pool's is the last reference: its thread, not this one, waits
        // in the destructor for the call to end.
        std::shared_ptr<Api_Manager> manager = NewSelfKeepingManager(dispatcher);
        dispatcher.reset();
        pool.Add(std::move(manager));
    }
    ASSERT_TRUE(WaitUntil([&] { return pool.GetQueueSize() == 0 && pool.GetIdleThreads() == 0; }));

    std::atomic<std::thread::id> queuedOn{};
    std::atomic<bool> bQueuedDestroyed{false};
    std::weak_ptr<Api_Manager> queued;
    {
        auto manager = NewSelfKeepingManager(std::make_shared<CRecordingDispatcher>(&queuedOn, &bQueuedDestroyed));
        queued = manager;
        pool.Add(std::move(manager));
    }
    ASSERT_EQ(pool.GetQueueSize(), 1u);
    std::thread ender([&] {
        std::this_thread::sleep_for(200ms);
        for (Api_Server_Manager* pRaw : running)
            pRaw->EndCall();
    });
    EXPECT_TRUE(pool.StopAndWait(kWaitUntilDefault));
    ender.join();
    EXPECT_TRUE(bRunningDestroyed[0].load() && bRunningDestroyed[1].load());
    EXPECT_TRUE(queued.expired()) << "the manager queued behind them was left in the queue";
    EXPECT_TRUE(bQueuedDestroyed.load());
    EXPECT_NE(queuedOn.load(), std::this_thread::get_id());
    EXPECT_EQ(pool.GetQueueSize(), 0u);
    EXPECT_EQ(pool.GetRunningThreads(), 0);

    // Stopped already, then handed one.
    bQueuedDestroyed = false;
    {
        auto manager = NewSelfKeepingManager(std::make_shared<CRecordingDispatcher>(&queuedOn, &bQueuedDestroyed));
        queued = manager;
        pool.Add(std::move(manager));
    }
    EXPECT_TRUE(pool.StopAndWait(kWaitUntilDefault));
    EXPECT_TRUE(queued.expired()) << "a stopped pool keeps what it holds";
    EXPECT_TRUE(bQueuedDestroyed.load());
    EXPECT_EQ(pool.GetQueueSize(), 0u);
    EXPECT_EQ(pool.GetRunningThreads(), 0);
}

TEST(CleanupPoolEnd, AManagerQueuedInAStoppedPoolIsShutDownAndThePoolEnds)
{
    std::atomic<std::thread::id> destroyedOn{};
    std::atomic<bool> bDestroyed{false};
    CManagerClean pool;
    pool.Start();
    ASSERT_TRUE(WaitUntil([&] { return pool.GetIdleThreads() == 2; }));
    pool.Stop();
    ASSERT_TRUE(WaitUntil([&] { return pool.GetRunningThreads() == 0; }));
    std::weak_ptr<Api_Manager> watch;
    {
        auto dispatcher = std::make_shared<CRecordingDispatcher>(&destroyedOn, &bDestroyed);
        auto manager = NewSelfKeepingManager(dispatcher);
        watch = manager;
        pool.Add(std::move(manager));
    }
    // Only shutting it down frees it: dropping the queue's reference would not.
    EXPECT_FALSE(watch.expired());

    EXPECT_TRUE(FinishCleanupPool(pool));
    EXPECT_TRUE(watch.expired());
    EXPECT_TRUE(bDestroyed.load());
    EXPECT_NE(destroyedOn.load(), std::this_thread::get_id());
    EXPECT_EQ(pool.GetQueueSize(), 0u);
    EXPECT_EQ(pool.GetRunningThreads(), 0);
}

TEST(CleanupPoolEnd, AShutdownStillRunningIsWaitedForBeforeThePoolStops)
{
    std::atomic<std::thread::id> destroyedOn{};
    std::atomic<bool> bDestroyed{false};
    CManagerClean pool;
    pool.Start();
    ASSERT_TRUE(WaitUntil([&] { return pool.GetIdleThreads() == 2; }));
    auto dispatcher = std::make_shared<CRecordingDispatcher>(&destroyedOn, &bDestroyed);
    // A dispatch still running: the pool thread waits in the dispatcher's
    // destructor.
    dispatcher->BeginCall();
    Api_Server_Manager* pRaw = dispatcher.get();
    std::shared_ptr<Api_Manager> manager = NewSelfKeepingManager(dispatcher);
    dispatcher.reset();
    pool.Add(std::move(manager));
    ASSERT_TRUE(WaitUntil([&] { return pool.GetQueueSize() == 0; }));

    std::atomic<bool> bFinished{false};
    std::thread finisher([&] {
        EXPECT_TRUE(FinishCleanupPool(pool));
        bFinished = true;
    });
    std::this_thread::sleep_for(200ms);
    EXPECT_FALSE(bFinished.load());
    EXPECT_FALSE(bDestroyed.load());
    // Not stopped under the running shutdown: a second manager handed over
    // now is shut down too.
    std::atomic<std::thread::id> secondOn{};
    std::atomic<bool> bSecondDestroyed{false};
    pool.Add(NewSelfKeepingManager(std::make_shared<CRecordingDispatcher>(&secondOn, &bSecondDestroyed)));
    pRaw->EndCall();
    finisher.join();
    EXPECT_TRUE(bFinished.load());
    EXPECT_TRUE(bDestroyed.load());
    EXPECT_TRUE(bSecondDestroyed.load());
    EXPECT_EQ(pool.GetRunningThreads(), 0);
}

}  // namespace
