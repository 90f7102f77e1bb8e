// The spill of the library worker's queues to pub_resume and their reload,
// against the test PostgreSQL (the table shadowed per test), and whole runs
// that stop with queued tasks and bring them back at the next start.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "common/overridesettings.h"
#include "common/pgplugin.h"
#include "common/pgtestfixture.h"
#include "common/serverdatabase.h"
#include "common/tcpforwarder.h"
#include "common/waituntil.h"
#include "ombrixapi/dbmanager.h"
#include "qvsystem/director/backupsetlocks.h"
#include "qvsystem/director/director.h"
#include "system/library/privatethread.h"
#include "system/libraryservice/publicfilestatus.h"
#include "system/library/resumerecord.h"
#include "util/configids.h"

namespace {

using Lengths = std::array<size_t, CPrivateThread::kQueueCount>;

LibraryTask GenerationTask(int64_t nGeneration, int64_t nPublicId, int64_t nFlags)
{
    LibraryTask task;
    task.nAccountId = 3;
    task.nClientId = 4;
    task.nSetId = 5;
    task.nGeneration = nGeneration;
    task.nFileSize = 1 << 20;
    task.nPublicId = nPublicId;
    task.nFlags = nFlags;
    return task;
}

std::vector<int64_t> Generations(const std::vector<LibraryTask>& tasks)
{
    std::vector<int64_t> generations;
    for (const LibraryTask& task : tasks)
        generations.push_back(task.nGeneration);
    return generations;
}

class LibrarySpill : public CPgTestFixture {
protected:
    void SetUp() override
    {
        CPgTestFixture::SetUp();
        if (IsSkipped() || HasFatalFailure())
            return;
        ShadowTable("pub_resume");
    }

    std::string Count(const std::string& sWhere = "")
    {
        return Rows("SELECT count(*) FROM pub_resume" + (sWhere.empty() ? "" : " WHERE " + sWhere), 1);
    }
    // The packed generation id of a row (offset 24, low 16 bits suffice here).
    static std::string GenerationOfRow() { return "(get_byte(resume_buff, 24) + 256 * get_byte(resume_buff, 25))"; }
};

TEST_F(LibrarySpill, SpillWritesEveryTaskOfTheQueueInOnePass)
{
    CPrivateThread worker;
    CSimpleErrorHolder errors;
    worker.SpillQueues(errors, 0);
    EXPECT_EQ(Count(), "0\n") << "empty queues write nothing";

    // Tasks without rows (as a worker queues them when their rows cannot
    // be written), and a producer's, whose row is written as it is queued.
    for (int64_t n = 1; n <= 1001; ++n)
        worker.QueueLibraryFile(GenerationTask(n, 0, 0));   // library-files queue
    worker.QueueCheckLink(CheckLinkTask{});
    worker.AddReceivedFile(GenerationTask(5000, 0, kLibraryWantClient));
    EXPECT_EQ(Count(), "1\n");
    worker.SpillQueues(errors, CPrivateThread::kLibFilesQueue);
    EXPECT_TRUE(errors.m_Errors.empty());
    EXPECT_EQ(worker.QueueLengths(), (Lengths{1, 1, 0, 0, 0})) << "only the queue asked for";
    EXPECT_EQ(Rows("SELECT resume_type, resume_len, length(resume_buff), count(*) FROM pub_resume "
                   "GROUP BY 1, 2, 3 ORDER BY 1",
                   4),
              "1|80|80|1\n5|80|80|1001\n");

    worker.SpillQueues(errors, 0);
    EXPECT_EQ(worker.QueueLengths(), (Lengths{0, 0, 0, 0, 0}));
    EXPECT_EQ(Rows("SELECT resume_type, resume_len, length(resume_buff), count(*) FROM pub_resume "
                   "GROUP BY 1, 2, 3 ORDER BY 1",
                   4),
              "1|80|80|1\n2|28|28|1\n5|80|80|1001\n");
}

// A producer's task is queued with its pub_resume row (a kill before a
// worker takes it loses nothing), the row held so that a reload passes
// over it and a spill writes no second one; what is refused or dropped gets
// none.  A task whose row cannot be written is queued all the same and
// written by a later spill.
TEST_F(LibrarySpill, AProducersTaskIsQueuedWithItsRow)
{
    Exec("ALTER TABLE pub_resume ADD CONSTRAINT refuse_generation_9 CHECK (get_byte(resume_buff, 24) <> 9)");
    CPrivateThread worker;
    worker.AddReceivedFile(GenerationTask(1, 0, kLibraryWantAccount));   // new-library
    worker.AddReceivedFile(GenerationTask(2, 7, 0));                     // library-files
    worker.AddLibraryCandidate(GenerationTask(3, -1, 0));                // private-files
    worker.QueueLibFilesRemoval(3, 4, 5, 1, 1, 1, 4);
    worker.QueuePrivateFilesRemoval(3, 4, 5, 1, 1, 1, 5);
    LibraryTask small = GenerationTask(6, -1, 0);
    small.nFileSize = 1;
    EXPECT_FALSE(worker.AddLibraryCandidate(small));
    EXPECT_FALSE(worker.QueueLibFilesRemoval(3, 0, 5, 0, 0, 0, 0));
    worker.AddReceivedFile(GenerationTask(9, 7, 0));   // its row refused
    EXPECT_EQ(worker.QueueLengths(), (Lengths{1, 0, 0, 2, 3}));
    EXPECT_EQ(Rows("SELECT resume_type, " + GenerationOfRow() + " FROM pub_resume ORDER BY idx_id", 2),
              "1|1\n5|2\n4|3\n5|4\n4|5\n");
    std::string sHeld;
    for (const int nQueue : {CPrivateThread::kNewLibraryQueue, CPrivateThread::kPrivateFilesQueue,
                             CPrivateThread::kLibFilesQueue})
        for (const LibraryTask& task : worker.QueuedTasks(nQueue))
            sHeld += std::to_string(task.nGeneration) + ":" + (task.nResumeId > 0 ? "row" : "none") + " ";
    EXPECT_EQ(sHeld, "1:row 3:row 5:row 2:row 4:row 9:none ");

    CSimpleErrorHolder errors;
    worker.LoadSpilledTasks(errors, 0, 100);
    EXPECT_EQ(worker.QueueLengths(), (Lengths{1, 0, 0, 2, 3})) << "held rows are passed over";
    Exec("ALTER TABLE pub_resume DROP CONSTRAINT refuse_generation_9");
    worker.SpillQueues(errors, 0);
    EXPECT_TRUE(errors.m_Errors.empty());
    EXPECT_EQ(worker.QueueLengths(), (Lengths{0, 0, 0, 0, 0}));
    EXPECT_EQ(Rows("SELECT resume_type, " + GenerationOfRow() + " FROM pub_resume ORDER BY idx_id", 2),
              "1|1\n5|2\n4|3\n5|4\n4|5\n5|9\n")
        << "one row each";
}

// Producers on many threads at once: every task is queued once with a row
// of its own, and each producer's tasks keep their order.
TEST_F(LibrarySpill, ProducersAtOnceQueueEveryTaskOnceWithItsOwnRow)
{
    constexpr int kProducers = 8;
    constexpr int kEach = 150;
    CPrivateThread worker;
    std::vector<std::thread> producers;
    for (int p = 0; p < kProducers; ++p) {
        producers.emplace_back([&worker, p] {
            for (int n = 0; n < kEach; ++n) {
                LibraryTask task = GenerationTask(n, 7, 0);
                task.nDirectoryId = p;
                worker.AddReceivedFile(task);
            }
        });
    }
    for (std::thread& producer : producers)
        producer.join();
    const std::vector<LibraryTask> queued = worker.QueuedTasks(CPrivateThread::kLibFilesQueue);
    ASSERT_EQ(queued.size(), static_cast<size_t>(kProducers * kEach));
    std::vector<int64_t> next(kProducers, 0);
    std::vector<int64_t> ids;
    for (const LibraryTask& task : queued) {
        EXPECT_EQ(task.nGeneration, next[task.nDirectoryId]++) << "producer " << task.nDirectoryId;
        ids.push_back(task.nResumeId);
    }
    std::sort(ids.begin(), ids.end());
    EXPECT_EQ(std::adjacent_find(ids.begin(), ids.end()), ids.end()) << "a row of its own each";
    EXPECT_GT(ids.front(), 0);
    EXPECT_EQ(Count(), std::to_string(kProducers * kEach) + "\n");
    EXPECT_EQ(Rows("SELECT min(idx_id), max(idx_id), count(DISTINCT (get_byte(resume_buff, 16), " + GenerationOfRow() +
                       ")) FROM pub_resume",
                   3),
              std::to_string(ids.front()) + "|" + std::to_string(ids.back()) + "|" +
                  std::to_string(kProducers * kEach) + "\n");
}

// With the database away, a producer waits for a connection once, briefly,
// and the producers after it not at all until a write goes through again;
// their tasks are queued all the same, without rows.
TEST(LibraryHandOver, ADatabaseThatIsAwayHoldsProducersUpOnceAndBriefly)
{
    if (const char* pszReason = PgSkipReason())
        GTEST_SKIP() << pszReason;
    CTcpForwarder forwarder(CServerDatabase::Host(), std::atoi(CServerDatabase::Port().c_str()));
    ASSERT_TRUE(forwarder.Start());
    CPgTestManager manager;
    ASSERT_EQ(manager.AddTestDatabase(0, 1, forwarder.Port()), 0) << manager.GetLastErrorText();
    DBManager::SetProcessManager(&manager);
    forwarder.Cut();
    {
        CPrivateThread worker;
        const auto tStart = std::chrono::steady_clock::now();
        for (int64_t n = 1; n <= 5; ++n)
            worker.AddReceivedFile(GenerationTask(n, 7, 0));
        EXPECT_LT(std::chrono::steady_clock::now() - tStart,
                  std::chrono::milliseconds(2 * CPrivateThread::kHandOverWaitMs));
        const std::vector<LibraryTask> queued = worker.QueuedTasks(CPrivateThread::kLibFilesQueue);
        EXPECT_EQ(Generations(queued), std::vector<int64_t>({1, 2, 3, 4, 5}));
        for (const LibraryTask& task : queued)
            EXPECT_EQ(task.nResumeId, 0);
    }
    DBManager::SetProcessManager(nullptr);
    manager.RemoveAllDatabases();
}

// The rows read stay in the table with their tasks (a kill would lose the
// tasks otherwise); the next reload passes over them and a spill of the
// tasks writes no second row.
TEST_F(LibrarySpill, AReloadOfNTasksQueuesTheOldestAndKeepsTheirRowsWithThem)
{
    {
        CPrivateThread spilling;
        for (int64_t n = 1; n <= 3000; ++n)
            spilling.AddReceivedFile(GenerationTask(n, 0, 0));
        CSimpleErrorHolder errors;
        spilling.SpillQueues(errors, CPrivateThread::kLibFilesQueue);
        ASSERT_TRUE(errors.m_Errors.empty());
        ASSERT_EQ(Count(), "3000\n");
    }
    CPrivateThread worker;
    CSimpleErrorHolder errors;
    worker.LoadSpilledTasks(errors, CPrivateThread::kNewLibraryQueue, 1000);
    EXPECT_EQ(worker.QueueLengths(), (Lengths{0, 0, 0, 0, 0})) << "no row of that type";
    EXPECT_EQ(Count(), "3000\n");

    worker.LoadSpilledTasks(errors, CPrivateThread::kLibFilesQueue, 1000);
    EXPECT_TRUE(errors.m_Errors.empty());
    const std::vector<int64_t> generations = Generations(worker.QueuedTasks(CPrivateThread::kLibFilesQueue));
    ASSERT_EQ(generations.size(), 1000u);
    EXPECT_EQ(generations.front(), 1) << "oldest first";
    EXPECT_EQ(generations.back(), 1000);
    EXPECT_EQ(Count(), "3000\n") << "the rows read stay while their tasks are held";

    worker.LoadSpilledTasks(errors, CPrivateThread::kLibFilesQueue, 1000);
    const std::vector<int64_t> more = Generations(worker.QueuedTasks(CPrivateThread::kLibFilesQueue));
    ASSERT_EQ(more.size(), 2000u) << "the held rows are passed over, not counted";
    EXPECT_EQ(more[1000], 1001);
    EXPECT_EQ(more.back(), 2000);

    worker.SpillQueues(errors, 0);
    EXPECT_TRUE(errors.m_Errors.empty());
    EXPECT_EQ(worker.QueueLengths(), (Lengths{0, 0, 0, 0, 0}));
    EXPECT_EQ(Count(), "3000\n") << "a held task's spill writes no second row";
    worker.LoadSpilledTasks(errors, CPrivateThread::kLibFilesQueue, 1000);
    EXPECT_EQ(Generations(worker.QueuedTasks(CPrivateThread::kLibFilesQueue)).front(), 1)
        << "spilled again: loaded again, oldest first";
}

TEST_F(LibrarySpill, ReloadedTasksAreRoutedByTypeLibraryIdAndFlags)
{
    {
        CPrivateThread spilling;
        spilling.AddReceivedFile(GenerationTask(1, -1, kLibraryWantSystem));   // type 1, no library id
        spilling.AddReceivedFile(GenerationTask(2, 0, kLibraryWantAccount));   // type 1
        spilling.AddReceivedFile(GenerationTask(3, 9, 0));                      // type 5
        spilling.AddLibraryCandidate(GenerationTask(4, -1, 0));                 // type 4
        spilling.QueueLibFilesRemoval(3, 4, 5, 0, 0, 0, 0);                     // type 5
        CheckLinkTask check;
        check.nPublicId = 77;
        spilling.QueueCheckLink(check);                                          // type 2
        CSimpleErrorHolder errors;
        spilling.SpillQueues(errors, 0);
        ASSERT_TRUE(errors.m_Errors.empty());
    }
    // A type-1 row without library bits and with a library id: a link.
    unsigned char packed[kPackedLibraryTaskBytes];
    PackResumeRecord(GenerationTask(6, 12, 0x10000000), packed);
    std::string sHex;
    for (unsigned char c : packed) {
        char sz[3];
        snprintf(sz, sizeof(sz), "%02x", c);
        sHex += sz;
    }
    const std::string sBytes = "decode('" + sHex + "', 'hex')";
    Exec("INSERT INTO pub_resume (resume_type, resume_len, resume_buff) VALUES (1, 80, " + sBytes + ")");
    // A row of a type no queue has, and one too long to be read.
    Exec("INSERT INTO pub_resume (resume_type, resume_len, resume_buff) VALUES (9, 80, " + sBytes + ")");
    Exec("INSERT INTO pub_resume (resume_type, resume_len, resume_buff) "
         "VALUES (5, 5000, decode(repeat('00', 5000), 'hex'))");

    CPrivateThread worker;
    CSimpleErrorHolder errors;
    worker.LoadSpilledTasks(errors, 0, 100);
    EXPECT_TRUE(errors.m_Errors.empty());
    EXPECT_EQ(Generations(worker.QueuedTasks(CPrivateThread::kNewLibraryQueue)), std::vector<int64_t>({2}));
    EXPECT_EQ(Generations(worker.QueuedTasks(CPrivateThread::kPrivateFilesQueue)), std::vector<int64_t>({1, 4}))
        << "a type-1 task without a library id is a candidate";
    EXPECT_EQ(Generations(worker.QueuedTasks(CPrivateThread::kLibFilesQueue)), std::vector<int64_t>({3, 0, 6}));
    ASSERT_EQ(worker.QueuedCheckLinks().size(), 1u);
    EXPECT_EQ(worker.QueuedCheckLinks()[0].nPublicId, 77);
    EXPECT_EQ(Rows("SELECT resume_type, resume_len, count(*) FROM pub_resume GROUP BY 1, 2 ORDER BY 1, 2", 3),
              "1|80|3\n2|28|1\n4|80|1\n5|80|2\n5|5000|1\n")
        << "the loaded tasks keep their rows, the row too long to read stays, the row of no queue goes";
}

TEST_F(LibrarySpill, ALongRowStaysAndCountsAgainstTheLimit)
{
    Exec("INSERT INTO pub_resume (resume_type, resume_len, resume_buff) "
         "VALUES (5, 4097, decode(repeat('00', 4097), 'hex'))");
    {
        CPrivateThread spilling;
        spilling.AddReceivedFile(GenerationTask(1, 0, 0));
        CSimpleErrorHolder errors;
        spilling.SpillQueues(errors, 0);
    }
    CPrivateThread worker;
    CSimpleErrorHolder errors;
    worker.LoadSpilledTasks(errors, CPrivateThread::kLibFilesQueue, 1);
    EXPECT_EQ(worker.QueueLengths(), (Lengths{0, 0, 0, 0, 0}));
    EXPECT_EQ(Count(), "2\n");
    worker.LoadSpilledTasks(errors, CPrivateThread::kLibFilesQueue, 2);
    EXPECT_EQ(worker.QueueLengths(), (Lengths{0, 0, 0, 0, 1}));
    EXPECT_EQ(Rows("SELECT resume_len FROM pub_resume ORDER BY 1 DESC", 1), "4097\n80\n")
        << "the loaded task keeps its row";
}

TEST_F(LibrarySpill, ADamagedRowIsReportedAndDropped)
{
    Exec("INSERT INTO pub_resume (resume_type, resume_len, resume_buff) VALUES (3, 20, decode(repeat('01', 20), 'hex'))");
    CPrivateThread worker;
    CSimpleErrorHolder errors;
    worker.LoadSpilledTasks(errors, 0, 10);
    EXPECT_EQ(worker.QueueLengths(), (Lengths{0, 0, 0, 0, 0}));
    ASSERT_EQ(errors.m_Errors.size(), 1u);
    EXPECT_EQ(Count(), "0\n");
}

TEST_F(LibrarySpill, NoReloadWhileTheReloadLockIsHeldElsewhere)
{
    {
        CPrivateThread spilling;
        spilling.AddReceivedFile(GenerationTask(1, 0, 0));
        CSimpleErrorHolder errors;
        spilling.SpillQueues(errors, 0);
    }
    std::shared_ptr<CBackupSetLock> pHeld;
    CApiError error;
    ASSERT_TRUE(GetQvDirector().LockBackupSet(-1, -1, -3, kLockModeReadWrite, 27, "other", pHeld, error))
        << error.m_sText;
    CPrivateThread worker;
    CSimpleErrorHolder errors;
    worker.LoadSpilledTasks(errors, 0, 10);
    EXPECT_EQ(worker.QueueLengths(), (Lengths{0, 0, 0, 0, 0}));
    EXPECT_TRUE(errors.m_Errors.empty()) << "a refused lock is no error: the next pass tries again";
    EXPECT_EQ(Count(), "1\n");
    pHeld.reset();
    worker.LoadSpilledTasks(errors, 0, 10);
    EXPECT_EQ(worker.QueueLengths(), (Lengths{0, 0, 0, 0, 1}));
}

// A task whose insert fails is not lost: it stays at the front of its
// queue with the tasks behind it, and the next spill writes them.
TEST_F(LibrarySpill, AFailedInsertKeepsItsTaskForTheNextSpill)
{
    Exec("ALTER TABLE pub_resume ADD CONSTRAINT refuse_generation_3 CHECK (get_byte(resume_buff, 24) <> 3)");
    CPrivateThread worker;
    for (int64_t n = 1; n <= 5; ++n)
        worker.QueueLibraryFile(GenerationTask(n, 0, 0));   // without rows
    worker.AddReceivedFile(GenerationTask(9, 0, kLibraryWantSystem));
    CSimpleErrorHolder errors;
    worker.SpillQueues(errors, 0);
    ASSERT_EQ(errors.m_Errors.size(), 1u) << "one report for the queue";
    EXPECT_EQ(errors.m_Errors[0].m_nType, 0x304);
    EXPECT_EQ(Generations(worker.QueuedTasks(CPrivateThread::kLibFilesQueue)), std::vector<int64_t>({3, 4, 5}));
    EXPECT_EQ(Rows("SELECT resume_type, " + GenerationOfRow() + " FROM pub_resume ORDER BY idx_id", 2),
              "1|9\n5|1\n5|2\n")
        << "the other queues are spilled";

    Exec("ALTER TABLE pub_resume DROP CONSTRAINT refuse_generation_3");
    errors.m_Errors.clear();
    worker.SpillQueues(errors, 0);
    EXPECT_TRUE(errors.m_Errors.empty());
    EXPECT_EQ(worker.QueueLengths(), (Lengths{0, 0, 0, 0, 0}));
    EXPECT_EQ(Count(), "6\n");
}

// A run with setting 18 (a read-only server) starts no worker: tasks
// accumulate, and the stop spills them all.  The next run's first pass
// brings them back; its record workers work theirs off, its new-library
// worker, refused the director's library lock, keeps its tasks and hands
// them back at the stop, when they are spilled again.
TEST_F(LibrarySpill, AStopWithQueuedTasksAndARestartBringThemBack)
{
    ShadowTable("private_files");
    ShadowTable("lib_files");
    std::unique_ptr<COverrideSettings> pSettings = std::make_unique<COverrideSettings>();
    pSettings->SetLong(configid::kReadOnlyServer, 1);
    const Lengths queued{3, 1, 0, 2, 1};
    // Run's first pass is over once it publishes its waiting line.
    auto waiting = [](CPrivateThread& worker) {
        SysMonitorLogList monitor;
        worker.GetMonitorInfo(monitor);
        return !monitor.m_sText.empty();
    };
    {
        CPrivateThread first;
        std::thread run([&] { first.Run(); });
        ASSERT_TRUE(WaitUntil([&] { return waiting(first); }, std::chrono::seconds(20)));
        for (int64_t n = 1; n <= 3; ++n)
            first.AddReceivedFile(GenerationTask(n, 0, kLibraryWantAccount));
        for (int64_t n = 4; n <= 5; ++n) {
            LibraryTask candidate = GenerationTask(n, -1, 0);
            candidate.nBackupTime = 1700000000 + n;
            first.AddLibraryCandidate(candidate);
        }
        first.QueueLibFilesRemoval(3, 4, 5, 6, 7, 8, 9);
        first.QueueCheckLink(CheckLinkTask{});
        EXPECT_EQ(first.QueueLengths(), queued) << "nothing is processed with setting 18";
        first.StopAndWait();
        EXPECT_EQ(first.QueueLengths(), (Lengths{0, 0, 0, 0, 0}));
        EXPECT_EQ(Rows("SELECT resume_type, count(*) FROM pub_resume GROUP BY 1 ORDER BY 1", 2),
                  "1|3\n2|1\n4|2\n5|1\n")
            << "written before StopAndWait returned";
        run.join();
        EXPECT_EQ(first.GetErrorCount(), 0);
    }
    // A read-only server's director grants no reload lock: the rows stay.
    {
        CPrivateThread readOnly;
        CSimpleErrorHolder errors;
        readOnly.LoadSpilledTasks(errors, 0, 100);
        EXPECT_EQ(readOnly.QueueLengths(), (Lengths{0, 0, 0, 0, 0}));
        EXPECT_EQ(Count(), "7\n");
    }
    pSettings.reset();

    std::shared_ptr<CBackupSetLock> pLibraryLock;
    CApiError error;
    ASSERT_TRUE(GetQvDirector().LockBackupSet(-1, -1, -1, kLockModeReadWrite, 24, "other", pLibraryLock, error))
        << error.m_sText;
    CPrivateThread second;
    std::thread run([&] { second.Run(); });
    EXPECT_TRUE(WaitUntil([&] { return second.QueueLengths() == Lengths{0, 0, 0, 0, 0}; },
                          std::chrono::seconds(20)))
        << "the new-library tasks are with their worker, the check-link and record tasks worked off";
    EXPECT_TRUE(WaitUntil([&] { return waiting(second); }, std::chrono::seconds(20)));
    // A worked task's row goes with its work; the held new-library tasks
    // keep theirs.
    EXPECT_TRUE(WaitUntil([&] { return Count("resume_type <> 1") == "0\n"; }, std::chrono::seconds(20)))
        << Rows("SELECT resume_type, count(*) FROM pub_resume GROUP BY 1 ORDER BY 1", 2);
    EXPECT_EQ(Count("resume_type = 1"), "3\n");
    std::this_thread::sleep_for(std::chrono::milliseconds(2500));   // a few refused tries
    second.StopAndWait();
    run.join();
    // The new-library tasks come back; the check-link task was worked off.
    // What the check-link step queued for the record workers meanwhile may
    // or may not be done by the stop (it is spilled then).
    EXPECT_EQ(Rows("SELECT resume_type, count(*) FROM pub_resume WHERE resume_type IN (1, 2) GROUP BY 1 "
                   "ORDER BY 1",
                   2),
              "1|3\n");
    EXPECT_EQ(Rows("SELECT gen_id, backup_time FROM private_files WHERE gen_id IN (4, 5) ORDER BY 1", 2),
              "4|1700000004\n5|1700000005\n");
    // One report for the refused library lock; the link pass may add its
    // own for candidates this fixture has no stored files for.
    EXPECT_GE(second.GetErrorCount(), 1) << "one report for the refused library lock";
}

// The read-only switch (setting 18), turned while a run reads it.
class CReadOnlySwitch : public COverrideSettings {
public:
    void Set(bool bReadOnly) { m_bReadOnly.store(bReadOnly); }
    long GetLong(int nId) const override
    {
        return nId == configid::kReadOnlyServer ? (m_bReadOnly.load() ? 1 : 0) : COverrideSettings::GetLong(nId);
    }
    bool GetBool(int nId) const override { return GetLong(nId) != 0; }

private:
    std::atomic<bool> m_bReadOnly{true};
};

// A run that begins on a read-only server keeps its tasks; once the server
// may write again its workers start and it works off both what it held and
// what was spilled to pub_resume meanwhile (the pass after the switch
// begins at once).
TEST_F(LibrarySpill, ARunStartedReadOnlyWorksOffItsTasksOnceWritingIsAllowed)
{
    ShadowTable("private_files");
    ShadowTable("lib_files");
    CReadOnlySwitch settings;
    auto candidate = [](int64_t nGeneration) {
        LibraryTask task = GenerationTask(nGeneration, -1, 0);
        task.nBackupTime = 1700000000 + nGeneration;
        return task;
    };
    {
        CPrivateThread spilling;
        spilling.AddLibraryCandidate(candidate(4));
        CSimpleErrorHolder errors;
        spilling.SpillQueues(errors, 0);
        ASSERT_TRUE(errors.m_Errors.empty());
    }
    ASSERT_EQ(Count(), "1\n");
    auto waiting = [](CPrivateThread& worker) {
        SysMonitorLogList monitor;
        worker.GetMonitorInfo(monitor);
        return !monitor.m_sText.empty();
    };
    CPrivateThread worker;
    std::thread run([&] { worker.Run(); });
    ASSERT_TRUE(WaitUntil([&] { return waiting(worker); }, std::chrono::seconds(20)));
    worker.AddLibraryCandidate(candidate(5));
    EXPECT_EQ(worker.QueueLengths(), (Lengths{0, 0, 0, 1, 0})) << "nothing is processed while read-only";
    EXPECT_EQ(Count(), "2\n") << "the queued task has its row";

    settings.Set(false);
    EXPECT_TRUE(WaitUntil(
        [&] {
            // The reloaded rows leave pub_resume after their tasks are
            // queued, so a worker may have done them before.
            return Rows("SELECT count(*) FROM private_files WHERE gen_id IN (4, 5)", 1) == "2\n" &&
                   worker.QueueLengths() == Lengths{0, 0, 0, 0, 0} && Count() == "0\n";
        },
        std::chrono::seconds(60)))
        << Rows("SELECT gen_id FROM private_files", 1) << Count();
    worker.StopAndWait();
    run.join();
    EXPECT_EQ(Rows("SELECT gen_id, backup_time FROM private_files WHERE gen_id IN (4, 5) ORDER BY 1", 2),
              "4|1700000004\n5|1700000005\n");
    EXPECT_EQ(Count(), "0\n");
}

// Tasks queued without a run (or after its final spill) are spilled by
// StopAndWait itself.
TEST_F(LibrarySpill, StopAndWaitSpillsWhatNoRunSpilled)
{
    CPrivateThread worker;
    worker.AddReceivedFile(GenerationTask(1, 0, 0));
    worker.StopAndWait();
    EXPECT_EQ(worker.QueueLengths(), (Lengths{0, 0, 0, 0, 0}));
    EXPECT_EQ(Count(), "1\n");
}

using LibraryPublicFile = CPgTestFixture;

TEST_F(LibraryPublicFile, InvalidationMarksTheEntryAtOnceAndReportsAFailure)
{
    ShadowTable("public_files");
    Exec("INSERT INTO public_files (pub_id, status, pub_date) VALUES (7, 1, 0), (8, 1, 0)");
    CSimpleErrorHolder activity;
    InvalidatePublicFile(activity, 7);
    EXPECT_TRUE(activity.m_Errors.empty());
    EXPECT_EQ(Rows("SELECT pub_id, status, pub_date > 0 FROM public_files ORDER BY pub_id", 3), "7|0|t\n8|1|f\n");

    Exec("ALTER TABLE public_files RENAME COLUMN status TO state");
    InvalidatePublicFile(activity, 8);
    ASSERT_EQ(activity.m_Errors.size(), 1u);
    EXPECT_EQ(activity.m_Errors[0].m_nType, 0x304);
    EXPECT_NE(activity.m_Errors[0].m_nNumber, 0);
}

} // namespace
