// Run-functions queue: the three add modes, one draining thread at a time,
// job order, failures, destruction; stop requests.
#include <syslog.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "util/runfunctionsqueue.h"
#include "common/capturedlog.h"
#include "common/waituntil.h"

namespace {

using namespace std::chrono_literals;

// Order and thread of the jobs that ran.
class CJournal {
public:
    // The closure keeps a raw pointer to this journal, so the journal must still exist when the
    // job runs. Id and thread go in under one lock, so the same index in both vectors describes
    // the same job.
    std::function<void()> Job(int nId)
    {
        return [this, nId] {
            std::lock_guard<std::mutex> guard(m_Mutex);
            m_Ids.push_back(nId);
            m_Threads.push_back(std::this_thread::get_id());
        };
    }
    // Returns a copy made under the lock, so a test can poll it while a worker is still appending.
    std::vector<int> Ids()
    {
        std::lock_guard<std::mutex> guard(m_Mutex);
        return m_Ids;
    }
    std::vector<std::thread::id> Threads()
    {
        std::lock_guard<std::mutex> guard(m_Mutex);
        return m_Threads;
    }

private:
    std::mutex m_Mutex;
    std::vector<int> m_Ids;
    std::vector<std::thread::id> m_Threads;
};

} // namespace

TEST(RunFunctionsQueue, AddInCallerRunsAtOnceAndQueuedJobsWaitForIt)
{
    CRunFunctionsQueue queue;
    CJournal journal;
    // Mode 0 only stores a job. The sleep below gives a wrongly started worker time to show itself
    // before the journal is checked for being empty.
    queue.AddFunction(journal.Job(1), 0);
    queue.AddFunction(journal.Job(2), 0);
    std::this_thread::sleep_for(50ms);
    EXPECT_TRUE(journal.Ids().empty());

    // Mode 2 drains in the calling thread and returns when the queue is empty: the waiting jobs 1
    // and 2 go first, then 3. That is why the journal can be read without waiting.
    queue.AddFunction(journal.Job(3), 2);
    EXPECT_EQ(journal.Ids(), (std::vector<int>{1, 2, 3}));
    for (auto id : journal.Threads())
        EXPECT_EQ(id, std::this_thread::get_id());

    // A second add in mode 2 shows that the first drain gave the queue back. If it still counted
    // as being drained, job 4 would only be queued and would be absent from the journal.
    queue.AddFunction(journal.Job(4), 2);
    EXPECT_EQ(journal.Ids(), (std::vector<int>{1, 2, 3, 4}));
}

TEST(RunFunctionsQueue, RunQueueDrainsInTheCallingThread)
{
    CRunFunctionsQueue queue;
    CJournal journal;
    queue.AddFunction(journal.Job(1), 0);
    queue.AddFunction(journal.Job(2), 0);
    queue.RunQueue();
    EXPECT_EQ(journal.Ids(), (std::vector<int>{1, 2}));
    EXPECT_EQ(journal.Threads().at(0), std::this_thread::get_id());
    queue.RunQueue(); // empty: nothing happens
    EXPECT_EQ(journal.Ids().size(), 2u);
}

TEST(RunFunctionsQueue, WorkerModeRunsQueuedJobsInOrderOnAnotherThread)
{
    CRunFunctionsQueue queue;
    CJournal journal;
    queue.AddFunction(journal.Job(1), 0);
    // Mode 1 hands the draining to another thread, which also takes job 1, left waiting by the
    // mode 0 add.
    queue.AddFunction(journal.Job(2), 1);
    // The add can return before the jobs have run, so the test polls. It asserts because at(0) and
    // at(1) below need two entries.
    ASSERT_TRUE(WaitUntil([&] { return journal.Ids().size() == 2; }));
    EXPECT_EQ(journal.Ids(), (std::vector<int>{1, 2}));
    EXPECT_NE(journal.Threads().at(0), std::this_thread::get_id());
    EXPECT_EQ(journal.Threads().at(0), journal.Threads().at(1));
}

TEST(RunFunctionsQueue, TwoConcurrentWorkerAddsShareOneWorker)
{
    // Whether the two adds really collide depends on scheduling, so the race is tried 50 times,
    // each time with a new queue.
    for (int nRound = 0; nRound < 50; ++nRound) {
        CRunFunctionsQueue queue;
        CJournal journal;
        std::promise<void> bothAdded;
        // A shared future because each job holds its own copy; a plain std::future cannot be
        // copied, and std::function needs a copyable target.
        std::shared_future<void> added = bothAdded.get_future().share();
        // Each job waits until both adds have returned, so the first worker
        // is still busy when the second add looks at the queue.
        auto job = [&journal, added](int nId) {
            return [&journal, added, nId] {
                added.wait();
                journal.Job(nId)();
            };
        };
        // A starting gate: each thread counts itself in and spins until both have arrived, so the
        // two adds happen as close together as possible.
        std::atomic<int> nGo{0};
        std::thread a([&] {
            ++nGo;
            while (nGo < 2) {
            }
            queue.AddFunction(job(1), 1);
        });
        std::thread b([&] {
            ++nGo;
            while (nGo < 2) {
            }
            queue.AddFunction(job(2), 1);
        });
        a.join();
        b.join();
        // Released only after both joins. A mode 1 add that ran its job in the calling thread
        // would block in added.wait(), and the join would not return.
        bothAdded.set_value();
        ASSERT_TRUE(WaitUntil([&] { return journal.Ids().size() == 2; })) << nRound;
        auto threads = journal.Threads();
        // Either thread may add first, so the order of the ids is not checked. Two workers would
        // both be blocked at the same time and so have different thread ids; an id can be reused
        // only after its thread has ended.
        ASSERT_EQ(threads[0], threads[1]) << "round " << nRound << ": two workers ran the jobs";
    }
}

TEST(RunFunctionsQueue, JobAddedWhileDrainingRunsOnTheDrainingThread)
{
    CRunFunctionsQueue queue;
    CJournal journal;
    std::promise<void> entered;
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    std::thread drainer([&] {
        queue.AddFunction(
            [&, released] {
                entered.set_value();
                released.wait();
                journal.Job(1)();
            },
            2);
    });
    // Job 1 must be inside the drain before the next adds. Otherwise the mode 2 add below could
    // find the queue idle and drain it in the test thread.
    entered.get_future().wait();
    // The queue is being drained: each mode only queues the job.
    queue.AddFunction(journal.Job(2), 2);
    queue.AddFunction(journal.Job(3), 1);
    queue.AddFunction(journal.Job(4), 0);
    EXPECT_TRUE(journal.Ids().empty());
    // Read before the join, because a joined std::thread reports the default id.
    const auto drainerId = drainer.get_id();
    release.set_value();
    // The drainer's own AddFunction returns only after it has also run jobs 2, 3 and 4, which
    // arrived during the drain, so nothing has to be polled after the join.
    drainer.join();
    EXPECT_EQ(journal.Ids(), (std::vector<int>{1, 2, 3, 4}));
    for (auto id : journal.Threads())
        EXPECT_EQ(id, drainerId);
}

TEST(RunFunctionsQueue, FailingJobEndsDrainingAndReachesTheCaller)
{
    CRunFunctionsQueue queue;
    CJournal journal;
    queue.AddFunction([] { throw std::runtime_error("job failed"); }, 0);
    queue.AddFunction(journal.Job(2), 0);
    // The failing job is first in line, so its exception leaves through this add although the add
    // brought job 3. The failed job is gone from the queue, and 2 and 3 stay: the next add makes
    // it 2, 3, 4.
    EXPECT_THROW(queue.AddFunction(journal.Job(3), 2), std::runtime_error);
    EXPECT_TRUE(journal.Ids().empty());

    // The queue is free again: the next add drains the rest.
    queue.AddFunction(journal.Job(4), 2);
    EXPECT_EQ(journal.Ids(), (std::vector<int>{2, 3, 4}));

    // A job without a target.
    EXPECT_THROW(queue.AddFunction(CRunFunctionsQueue::Function(), 2), std::bad_function_call);
    queue.AddFunction(journal.Job(5), 2);
    EXPECT_EQ(journal.Ids().back(), 5);
}

TEST(RunFunctionsQueue, FailingJobOnWorkerIsLoggedWithTheQueueStarter)
{
    std::vector<std::string> lines;
    // Declared outside the queue's scope so that it outlives the queue and the jobs that point to
    // it.
    CJournal journal;
    {
        CCapturedLog log;
        {
            CRunFunctionsQueue queue;
            queue.AddFunction(
                [] {
                    // Keeps the worker busy long enough for job 2 to be queued and the destructor
                    // to start while this job is still running.
                    std::this_thread::sleep_for(100ms);
                    throw std::runtime_error("worker job failed");
                },
                1);
            queue.AddFunction(journal.Job(2), 0);
            // Destruction waits for the worker; the job left behind never runs.
        }
        // The worker logs after it has let go of the queue.
        WaitUntil([&] { return log.Texts(LOG_ERR).size() >= 2; });
        lines = log.Texts(LOG_ERR);
    }
    EXPECT_TRUE(journal.Ids().empty());
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0], "worker job failed");
    EXPECT_EQ(lines[1], "(file: ../../util/runqueue, line: 30)");
}

TEST(RunFunctionsQueue, DestructionWaitsForTheWorkerAndDropsQueuedJobs)
{
    auto pQueue = std::make_unique<CRunFunctionsQueue>();
    std::atomic<bool> bDone{false};
    auto pDropped = std::make_shared<int>(0);
    std::weak_ptr<int> dropped = pDropped;
    pQueue->AddFunction(
        [&bDone] {
            std::this_thread::sleep_for(300ms);
            bDone = true;
        },
        1);
    // Must block until the 300 ms job has ended; otherwise bDone would still be false in the next
    // line.
    pQueue.reset();
    EXPECT_TRUE(bDone);

    // Jobs that were only queued are destroyed, not run.
    auto pIdle = std::make_unique<CRunFunctionsQueue>();
    bool bRan = false;
    pIdle->AddFunction([&bRan, pDropped] { bRan = true; }, 0);
    pDropped.reset();
    // The test has given up its own pointer, so the queued closure is now the only owner. The weak
    // pointer expires exactly when the queue destroys that closure.
    EXPECT_FALSE(dropped.expired());
    pIdle.reset();
    EXPECT_FALSE(bRan);
    EXPECT_TRUE(dropped.expired());
}

TEST(StopRequest, OneAcknowledgeReleasesEveryRequester)
{
    CStopRequest stop;
    EXPECT_FALSE(stop.IsRequested());
    std::atomic<int> nRequested{0};
    std::atomic<int> nReleased{0};
    std::vector<std::thread> requesters;
    for (int i = 0; i < 2; ++i) {
        requesters.emplace_back([&] {
            stop.Request();
            ++nRequested;
            stop.WaitAcknowledged();
            ++nReleased;
        });
    }
    // Both requests must be in before the acknowledge. One that came after it would stay
    // unanswered, and its thread could not be joined.
    ASSERT_TRUE(WaitUntil([&] { return nRequested == 2; }));
    EXPECT_TRUE(stop.IsRequested());
    std::this_thread::sleep_for(50ms);
    EXPECT_EQ(nReleased.load(), 0);

    stop.AcknowledgeAll();
    EXPECT_FALSE(stop.IsRequested());
    EXPECT_TRUE(WaitUntil([&] { return nReleased == 2; }));
    for (auto& requester : requesters)
        requester.join();
}

TEST(StopRequest, WorkerLoopAcknowledgesAndRunsQueuedJobs)
{
    // The pattern of a worker loop: between items it checks for requests,
    // acknowledges them and runs the jobs others queued for it.
    CStopRequest stop;
    CRunFunctionsQueue queue;
    CJournal journal;
    std::atomic<bool> bQuit{false};
    std::thread worker([&] {
        while (!bQuit) {
            while (stop.IsRequested()) {
                // Acknowledging comes before the drain, so a requester can continue while its job
                // is still waiting or running.
                stop.AcknowledgeAll();
                queue.RunQueue();
            }
            std::this_thread::sleep_for(1ms);
        }
    });
    // The job is queued before the request, so it is already there when the worker reacts to the
    // request.
    queue.AddFunction(journal.Job(1), 0);
    stop.Request();
    stop.WaitAcknowledged();
    bQuit = true;
    worker.join();
    // The worker does not look at bQuit between acknowledging and draining, so job 1 has already
    // run by the join. This extra drain must not add a second entry.
    queue.RunQueue();
    EXPECT_EQ(journal.Ids(), (std::vector<int>{1}));
}
