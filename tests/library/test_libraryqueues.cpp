// The library worker's queues as producers see them: where each task goes,
// what is refused, the statistics, the yield of Abort and StopAndWait
// before a run.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "common/overridesettings.h"
#include "common/waituntil.h"
#include "qvlocale/resourcereader.h"
#include "system/library/privatethread.h"
#include "util/configids.h"

namespace {

using Lengths = std::array<size_t, CPrivateThread::kQueueCount>;

// The ids are fixed, so cases differ only in generation, size and flags, the last two being what
// routing and the size limit look at. Members not set here keep the defaults of LibraryTask.
LibraryTask SizedTask(int64_t nGeneration, int64_t nSize, int64_t nFlags)
{
    LibraryTask task;
    task.nAccountId = 3;
    task.nClientId = 4;
    task.nSetId = 5;
    task.nGeneration = nGeneration;
    task.nFileSize = nSize;
    task.nFlags = nFlags;
    return task;
}

TEST(LibraryQueues, TheWorkerIsTheSysbackupActivityOfNoOwner)
{
    CPrivateThread worker;
    EXPECT_EQ(worker.GetActivityType(), CPrivateThread::kActivityType);
    EXPECT_EQ(worker.GetOwnerId(), -1);
    EXPECT_EQ(std::string(worker.GetDescription()), g_ResourceReader.getActivityName("SYSBACKUP"));
    // Two empty texts would satisfy the comparison above, so an activity name missing from the
    // resources has to be ruled out separately.
    EXPECT_FALSE(std::string(worker.GetDescription()).empty());
}

TEST(LibraryQueues, ReceivedFilesAndCandidatesGoToTheirQueues)
{
    COverrideSettings settings;
    // The setting counts in KB while task sizes are bytes: 40 gives a limit of 40960. The limit is
    // inclusive, so 40959 is refused and 40960 is queued.
    settings.SetLong(configid::kCommonFileMinKB, 40);
    const int64_t nMinimum = 40 * 1024;
    // In lengths, the first position is the new-library queue, the fourth the private-files queue
    // and the last the library-files queue. bQueued is compared only for candidates; for received
    // files the lengths alone decide.
    struct Case {
        const char* pszWhat;
        bool bCandidate;
        int64_t nSize, nFlags;
        bool bQueued;
        Lengths lengths;
    } cases[] = {
        {"system entry wanted", false, 1, kLibraryWantSystem, true, {1, 0, 0, 0, 0}},
        {"account entry wanted", false, 1, kLibraryWantAccount, true, {1, 0, 0, 0, 0}},
        {"client entry wanted", false, 1, kLibraryWantClient, true, {1, 0, 0, 0, 0}},
        {"other bits only: a link", false, 1, 0x10000000, true, {0, 0, 0, 0, 1}},
        {"no bits: a link", false, 1, 0, true, {0, 0, 0, 0, 1}},
        {"candidate one byte short", true, nMinimum - 1, 0, false, {0, 0, 0, 0, 0}},
        {"candidate of the smallest size", true, nMinimum, 0, true, {0, 0, 0, 1, 0}},
        {"candidate with entry bits still a candidate", true, nMinimum + 1, kLibraryWantMask, true, {0, 0, 0, 1, 0}},
    };
    for (const Case& c : cases) {
        // A new worker for each case, so that the lengths show where this one task went and
        // nothing left from the case before.
        CPrivateThread worker;
        const LibraryTask task = SizedTask(7, c.nSize, c.nFlags);
        if (c.bCandidate)
            EXPECT_EQ(worker.AddLibraryCandidate(task), c.bQueued) << c.pszWhat;
        else
            worker.AddReceivedFile(task);
        EXPECT_EQ(worker.QueueLengths(), c.lengths) << c.pszWhat;
    }
}

TEST(LibraryQueues, AStoredFileRecordBecomesATaskFieldByField)
{
    StoredFileRecord record;
    // The ids run from 10 to 16, all different, so that two fields swapped in the conversion show
    // up below.
    for (int i = 0; i < 7; ++i)
        record.ids[i] = 10 + i;
    record.nSize = 1 << 20;
    record.nBackupTime = 1700000000;
    record.nLinkId = 55;
    record.nAttributeFlags = 0x02000000;
    // The trailer holds 0 to 15 and the digest 100 to 115. Their last bytes, 15 and 115, tell the
    // two signatures apart and show that all 16 bytes were copied.
    for (int i = 0; i < 16; ++i) {
        record.trailer[i] = static_cast<unsigned char>(i);
        record.digest[i] = static_cast<unsigned char>(100 + i);
    }
    CPrivateThread worker;
    // Called through the interface, with the stored record; the other tests hand the worker a
    // finished LibraryTask.
    ILibraryQueues& queues = worker;
    queues.AddReceivedFile(record);
    const std::vector<LibraryTask> tasks = worker.QueuedTasks(CPrivateThread::kNewLibraryQueue);
    // The flags of the record must carry an entry bit for the task to land in this queue. The
    // assertion also guards the access to the first element.
    ASSERT_EQ(tasks.size(), 1u);
    const LibraryTask& task = tasks[0];
    EXPECT_EQ(std::vector<int64_t>({task.nAccountId, task.nClientId, task.nSetId, task.nApplicationId,
                                    task.nDirectoryId, task.nFileId, task.nGeneration}),
              std::vector<int64_t>({10, 11, 12, 13, 14, 15, 16}));
    EXPECT_EQ(task.nFileSize, 1 << 20);
    EXPECT_EQ(task.nBackupTime, 1700000000);
    EXPECT_EQ(task.nPublicId, 55);
    EXPECT_EQ(task.nFlags, 0x02000000);
    EXPECT_EQ(task.firstSig[15], 15) << "the trailer is the first signature";
    EXPECT_EQ(task.fullSig[15], 115) << "the digest is the full signature";
}

TEST(LibraryQueues, RemovalsOfPathsWithoutAnAccountOrWithAGapAreRefused)
{
    // Ids run from account down to generation. A path is accepted when its nonzero ids form an
    // unbroken run from the account: 3, 4, 5 and then zeros is a whole set, while 3, 0, 5 has a
    // gap.
    struct Case {
        int64_t ids[7];
        bool bQueued;
    } cases[] = {
        {{3, 4, 5, 6, 7, 8, 9}, true},
        {{3, 4, 5, 0, 0, 0, 0}, true},
        {{3, 0, 0, 0, 0, 0, 0}, true},
        {{0, 4, 5, 6, 7, 8, 9}, false},   // no account: every client's rows
        {{0, 0, 0, 0, 0, 0, 0}, false},   // the whole table
        {{3, 0, 5, 0, 0, 0, 0}, false},   // a set id under "every client"
        {{3, 4, 5, 6, 0, 8, 9}, false},
    };
    for (const Case& c : cases) {
        const int64_t* i = c.ids;
        CPrivateThread worker;
        EXPECT_EQ(worker.QueueLibFilesRemoval(i[0], i[1], i[2], i[3], i[4], i[5], i[6]), c.bQueued) << i[0] << i[1] << i[2] << i[3] << i[4];
        EXPECT_EQ(worker.QueuePrivateFilesRemoval(i[0], i[1], i[2], i[3], i[4], i[5], i[6]), c.bQueued);
        // The same path goes to both methods, so an accepted one adds one task to each of the two
        // queues and a refused one adds none.
        EXPECT_EQ(worker.QueueLengths(), (c.bQueued ? Lengths{0, 0, 0, 1, 1} : Lengths{0, 0, 0, 0, 0}));
        EXPECT_EQ(worker.GetErrorCount(), c.bQueued ? 0 : 2) << "each refusal is an error of the activity";
        if (!c.bQueued) {
            CApiError last;
            worker.GetLastError(last);
            // The private-files removal was called second, so the last error is its refusal and
            // names that table.
            EXPECT_NE(last.m_sText.find("private_files"), std::string::npos) << last.m_sText;
            continue;
        }
        const LibraryTask lib = worker.QueuedTasks(CPrivateThread::kLibFilesQueue)[0];
        const LibraryTask priv = worker.QueuedTasks(CPrivateThread::kPrivateFilesQueue)[0];
        EXPECT_EQ(lib.nGeneration, i[6]);
        // A backup time of 0 is what makes the record step remove rows without adding one, so a
        // removal needs no task type of its own.
        EXPECT_EQ(std::vector<int64_t>({lib.nFileSize, lib.nBackupTime, lib.nPublicId, lib.nFlags}),
                  std::vector<int64_t>({0, 0, 0, 0}));
        // Of these four fields only the public id differs from the link removal: -1 here, as in
        // the candidate tasks, against 0 there.
        EXPECT_EQ(std::vector<int64_t>({priv.nFileSize, priv.nBackupTime, priv.nPublicId, priv.nFlags}),
                  std::vector<int64_t>({0, 0, -1, 0}));
    }
}

TEST(LibraryQueues, StatisticsAddUpAndReachTheMonitorRecordOnRefresh)
{
    CPrivateThread worker;
    const int64_t first[ILibraryQueues::kBackupCounters] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11};
    worker.AddStatistics(first, false);
    worker.AddStatistics(first, false);
    // Adds 1 to the fourth counter and the size to the ninth: after two rounds these stand at 8
    // and 18, and become 9 and 1018.
    worker.CountNewEntry(1000);
    int64_t totals[ILibraryQueues::kBackupCounters];
    worker.GetStatistics(totals);
    EXPECT_EQ(std::vector<int64_t>(std::begin(totals), std::end(totals)),
              std::vector<int64_t>({2, 4, 6, 9, 10, 12, 14, 16, 1018, 20, 22}));
    SysMonitorLogList monitor;
    worker.GetMonitorInfo(monitor);
    EXPECT_EQ(monitor.m_nValue1, 0) << "no refresh asked for yet";
    // The true flag copies the totals to the monitor record. After the third round the fourth
    // counter is 9 + 4 = 13 and the ninth 1018 + 9 = 1027; the double fields checked below hold
    // the sixth, ninth and eleventh counters.
    worker.AddStatistics(first, true);
    worker.GetMonitorInfo(monitor);
    EXPECT_EQ(std::vector<int64_t>({monitor.m_nValue1, monitor.m_nValue4, monitor.m_nValue5}),
              std::vector<int64_t>({3, 13, 15}));
    EXPECT_EQ(std::vector<double>({monitor.m_dCounter1, monitor.m_dCounter4, monitor.m_dCounter6}),
              std::vector<double>({18, 1027, 33}));
}

TEST(LibraryQueues, StopAndWaitBeforeRunReturnsAtOnceAndALaterRunDoesNoWork)
{
    COverrideSettings settings;
    settings.SetLong(configid::kReadOnlyServer, 1);
    CPrivateThread worker;
    // Taken before StopAndWait, so the one-second bound covers that call, Begin and Run together.
    const auto tStart = std::chrono::steady_clock::now();
    worker.StopAndWait();
    // As the activity manager's start would: Begin clears the stop flag (its
    // session row cannot be written here, which does not matter).
    worker.Begin(0);
    worker.Run();
    EXPECT_LT(std::chrono::steady_clock::now() - tStart, std::chrono::seconds(1));
    // Begin cleared the flag, so finding it set after Run means the worker remembers the earlier
    // stop apart from the flag.
    EXPECT_TRUE(worker.IsStopRequested()) << "the earlier StopAndWait still holds";
}

// Abort does not stop the worker: it asks the link worker to yield, and a
// waiting caller returns once the link worker's yield point acknowledged.
TEST(LibraryQueues, AbortWaitsForTheYieldOfTheLinkWorker)
{
    CPrivateThread worker;
    worker.Abort("displaced", true);   // no link worker: acknowledged at once
    EXPECT_FALSE(worker.IsYieldRequested());

    // From here on Abort has someone to wait for. The mark stays until Leave, through the yield
    // point as well.
    worker.Yield().Enter();   // a link worker at work
    std::atomic<bool> bReturned{false};
    std::thread caller([&] {
        worker.Abort("displaced", true);
        bReturned = true;
    });
    // Once the request is visible the caller is inside Abort; only then does the pause below give
    // a premature return time to show.
    ASSERT_TRUE(WaitUntil([&] { return worker.IsYieldRequested(); }));
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_FALSE(bReturned.load()) << "returned before the yield";
    EXPECT_TRUE(worker.IsWaiting());
    EXPECT_FALSE(worker.IsStopRequested());
    EXPECT_EQ(worker.GetStopReasonCode(), kStopReasonConflict);
    bool bQueuedRan = false;
    worker.AddFunction([&] { bQueuedRan = true; }, 0);
    // Acknowledges the request. Without it the join below would not come back.
    worker.Yield().YieldPoint(worker);   // the link worker between two tasks
    caller.join();
    EXPECT_TRUE(bReturned.load());
    EXPECT_TRUE(bQueuedRan) << "the yield point runs the activity's queued functions";
    EXPECT_FALSE(worker.IsYieldRequested());

    // A link worker that ends releases whoever still waits.
    std::thread late([&] { worker.Abort("displaced", true); });
    ASSERT_TRUE(WaitUntil([&] { return worker.IsYieldRequested(); }));
    // The second caller is released without a yield point. Waiting for its request first matters:
    // had Leave come earlier, Abort would have found no link worker and returned at once, testing
    // nothing new.
    worker.Yield().Leave();
    late.join();
    EXPECT_FALSE(worker.IsYieldRequested());
}

} // namespace
