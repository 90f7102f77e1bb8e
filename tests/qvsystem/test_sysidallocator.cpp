// The id sequences of the main tables, in memory and over a recording store:
// distinct ids under many threads, the largest id, raises that never lower a
// sequence, which kinds are written at once and which at Save, and what a
// reload keeps.
#include <algorithm>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "platform/logger.h"
#include "qvsystem/director/director.h"
#include "qvsystem/director/sysidallocator.h"

namespace {

// A store in memory that records what it is asked.
class CRecordingStore : public ISysIdStore {
public:
    // Copies just the kinds present in stored and leaves other entries of the map alone. It
    // reports success each time, so these tests cover no failing load.
    bool Load(std::map<int64_t, int64_t>& values) override
    {
        ++nLoads;
        for (const auto& [nKind, nValue] : stored)
            values[nKind] = nValue;
        return true;
    }
    // Assigns the seeds without comparing them, so choosing the higher of a stored and a seeded
    // value is left to the allocator: 50 stored and 40 seeded must give 51 as the next id.
    void Seed(std::map<int64_t, int64_t>& values) override
    {
        for (const auto& [nKind, nValue] : seeds)
            values[nKind] = nValue;
    }
    // Keeps the order of the writes as well as the latest value, so a test can tell a late smaller
    // write from a correct one. There is no lock here: the threaded tests rely on the allocator
    // making these calls one at a time.
    bool Save(int64_t nKind, int64_t nValue) override
    {
        singleWrites.push_back({nKind, nValue});
        stored[nKind] = nValue;
        return true;
    }
    bool SaveAll(const std::map<int64_t, int64_t>& values) override
    {
        ++nSaveAlls;
        // Lock ids and kind 10 are passed over, so a later load from this store finds no value for
        // them.
        for (const auto& [nKind, nValue] : values)
            if (nKind != CSysIDAllocator::kLockIds && nKind != 10)
                stored[nKind] = nValue;
        return true;
    }

    std::map<int64_t, int64_t> stored;
    std::map<int64_t, int64_t> seeds;
    std::vector<std::pair<int64_t, int64_t>> singleWrites;
    int nLoads = 0;
    int nSaveAlls = 0;
};

// The system-log lines written while it lives.
class CAllocatorLogLines {
public:
    CAllocatorLogLines()
    {
        // Only the allocator's own lines: an event writer of an earlier case
        // may still be logging the events it could not store.
        CPlatformLogger::SetSink([this](int, const char* pszText) {
            // A prefix test: rfind with position 0 can match only at the start of the text.
            if (std::string(pszText).rfind("Id sequence ", 0) != 0)
                return;
            std::lock_guard<std::mutex> guard(m_Mutex);
            m_Lines.push_back(pszText);
        });
    }
    // The sink captures this object, so it has to be replaced before the mutex and the lines are
    // destroyed.
    ~CAllocatorLogLines() { CPlatformLogger::SetSink({}); }
    // Returns a copy made under the lock, so the caller can examine it while other threads go on
    // logging.
    std::vector<std::string> Lines()
    {
        std::lock_guard<std::mutex> guard(m_Mutex);
        return m_Lines;
    }

private:
    std::mutex m_Mutex;
    std::vector<std::string> m_Lines;
};

TEST(SysIdAllocator, ThreadsDrawingOneSequenceGetDistinctIds)
{
    CSysIDAllocator allocator;
    auto pStore = std::make_shared<CRecordingStore>();
    allocator.SetStore(pStore);
    constexpr int kThreads = 8;
    constexpr int kIdsEach = 2000;
    // One vector per thread, sized before the threads start, so each thread appends to its own
    // without a lock.
    std::vector<std::vector<int64_t>> drawn(kThreads);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&, t] {
            for (int n = 0; n < kIdsEach; ++n)
                drawn[t].push_back(allocator.GetNextID(CQvDirector::kAccountIds));
        });
    for (std::thread& thread : threads)
        thread.join();
    std::set<int64_t> all;
    for (const auto& ids : drawn) {
        // Equal neighbours would still count as sorted; duplicates are caught by the size of the
        // set below.
        EXPECT_TRUE(std::is_sorted(ids.begin(), ids.end()));
        all.insert(ids.begin(), ids.end());
    }
    // 8 threads with 2000 draws each give 16000 distinct ids. With 1 as the smallest and 16000 as
    // the largest, the sequence has no gaps either.
    EXPECT_EQ(all.size(), size_t{kThreads * kIdsEach});
    EXPECT_EQ(*all.begin(), 1);
    EXPECT_EQ(*all.rbegin(), kThreads * kIdsEach);
    EXPECT_EQ(pStore->nLoads, 1) << "one load for all threads";
    EXPECT_EQ(pStore->stored[CQvDirector::kAccountIds], kThreads * kIdsEach) << "the last write is the largest id";
}

TEST(SysIdAllocator, ASequenceAtTheLargestIdRefusesAndSaysSo)
{
    CAllocatorLogLines log;
    CSysIDAllocator allocator;
    // One below the limit leaves exactly one id to draw. No store is set, so the sequence lives in
    // memory alone.
    allocator.SetID(CQvDirector::kActivityIds, CSysIDAllocator::kLargestId - 1);
    EXPECT_EQ(allocator.GetNextID(CQvDirector::kActivityIds), CSysIDAllocator::kLargestId);
    EXPECT_TRUE(log.Lines().empty());
    // 0 is the refusal value, which is why a sequence hands out its first id as 1.
    EXPECT_EQ(allocator.GetNextID(CQvDirector::kActivityIds), 0);
    EXPECT_EQ(allocator.GetNextID(CQvDirector::kActivityIds), 0) << "stays refused, never restarts at 1";
    EXPECT_EQ(allocator.GetID(CQvDirector::kActivityIds), CSysIDAllocator::kLargestId);
    const std::vector<std::string> lines = log.Lines();
    // One line for each of the two refused draws, none for the draw that reached the limit.
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_NE(lines[0].find("sequence 8"), std::string::npos) << lines[0];

    // A value set beyond the largest id refuses as well; one set below 0
    // starts again at 1.
    allocator.SetID(CQvDirector::kBoxIds, int64_t{3000000000});
    EXPECT_EQ(allocator.GetNextID(CQvDirector::kBoxIds), 0);
    allocator.SetID(CQvDirector::kBoxIds, -5);
    EXPECT_EQ(allocator.GetNextID(CQvDirector::kBoxIds), 1);
}

TEST(SysIdAllocator, ConcurrentRaisesNeverLowerASequence)
{
    for (int nRound = 0; nRound < 20; ++nRound) {
        CSysIDAllocator allocator;
        auto pStore = std::make_shared<CRecordingStore>();
        allocator.SetStore(pStore);
        std::vector<int64_t> targets(400);
        for (size_t n = 0; n < targets.size(); ++n)
            targets[n] = static_cast<int64_t>(n + 1) * 10;
        // Seeding with the round number gives each round its own order, the same on every run of a
        // given library.
        std::shuffle(targets.begin(), targets.end(), std::mt19937(static_cast<unsigned>(nRound)));
        constexpr int kThreads = 8;
        std::vector<std::thread> threads;
        std::vector<int> failures(kThreads, 0);
        for (int t = 0; t < kThreads; ++t)
            threads.emplace_back([&, t] {
                // Thread t takes entries t, t + 8, t + 16 and so on, so the 400 targets are split
                // without overlap. RaiseID may return more than the target when another thread has
                // already gone higher, but never less.
                for (size_t n = static_cast<size_t>(t); n < targets.size(); n += kThreads)
                    if (allocator.RaiseID(CQvDirector::kPublicFileIds, targets[n]) < targets[n])
                        ++failures[t];
            });
        for (std::thread& thread : threads)
            thread.join();
        for (int nFailures : failures)
            EXPECT_EQ(nFailures, 0);
        EXPECT_EQ(allocator.GetID(CQvDirector::kPublicFileIds), 4000) << "round " << nRound;
        EXPECT_EQ(pStore->stored[CQvDirector::kPublicFileIds], 4000) << "round " << nRound;
        int64_t nWritten = 0;
        for (const auto& [nKind, nValue] : pStore->singleWrites) {
            // Strictly greater, so a raise that changes nothing must not be written: 500 followed
            // by 300 leaves only the 500 in the list.
            EXPECT_GT(nValue, nWritten) << "a write never lowers the stored value";
            nWritten = nValue;
        }
    }
}

TEST(SysIdAllocator, KindsOneToFourAreWrittenAtOnceTheOthersAtSave)
{
    CSysIDAllocator allocator;
    auto pStore = std::make_shared<CRecordingStore>();
    // The store exists but is not attached yet, so this Save must cope with having none.
    allocator.Save();
    EXPECT_EQ(pStore->nSaveAlls, 0);
    allocator.SetStore(pStore);
    allocator.Save();
    EXPECT_EQ(pStore->nSaveAlls, 0) << "nothing before a load";

    // Filling the store after SetStore still works because the sequences are loaded at first use,
    // here the first GetNextID.
    pStore->stored = {{1, 10}, {5, 50}, {22, 7}};
    pStore->seeds = {{1, 12}, {5, 40}, {8, 300}};
    EXPECT_EQ(allocator.GetNextID(1), 13) << "the seed above the stored value";
    EXPECT_EQ(allocator.GetNextID(5), 51) << "the stored value above the seed";
    EXPECT_EQ(allocator.GetNextID(8), 301);
    EXPECT_EQ(allocator.GetNextID(22), 8);
    // Neither stored nor seeded, so the sequence begins at 1.
    EXPECT_EQ(allocator.GetNextID(10), 1);
    allocator.SetID(4, 90);
    EXPECT_EQ(allocator.RaiseID(3, 70), 70);
    EXPECT_EQ(allocator.RaiseID(3, 20), 70);
    // Listed in call order. The raise to 20 is below 70 and adds no entry, and the draws of kinds
    // 5, 8, 22 and 10 add none either.
    const std::vector<std::pair<int64_t, int64_t>> expected{{1, 13}, {4, 90}, {3, 70}};
    EXPECT_EQ(pStore->singleWrites, expected);
    EXPECT_EQ(pStore->stored[5], 50) << "not written before Save";

    allocator.Save();
    EXPECT_EQ(pStore->nSaveAlls, 1);
    EXPECT_EQ(pStore->stored[5], 51);
    EXPECT_EQ(pStore->stored[8], 301);
    EXPECT_EQ(pStore->stored[22], 8);
}

TEST(SysIdAllocator, AReloadKeepsWhatMemoryHoldsAboveTheStoreAndLockIdsCountOn)
{
    CSysIDAllocator allocator;
    auto pStore = std::make_shared<CRecordingStore>();
    allocator.SetStore(pStore);
    pStore->stored = {{6, 5}};
    EXPECT_EQ(allocator.GetNextID(6), 6);
    // Kind 6 is not written at once, so 500 exists only in memory when the reload comes.
    allocator.SetID(6, 500);
    const int64_t nLock = allocator.GetNextID(CSysIDAllocator::kLockIds);

    // Makes the next access load again; the store then offers 100 for kind 6, below the 500 in
    // memory.
    allocator.Invalidate();
    pStore->stored = {{6, 100}, {7, 30}};
    EXPECT_EQ(allocator.GetID(6), 500) << "raised in memory, survives the reload";
    EXPECT_EQ(allocator.GetID(7), 30);
    EXPECT_EQ(pStore->nLoads, 2);
    // Handles of earlier grants may still be held: a new grant never gets
    // their id.
    EXPECT_EQ(allocator.GetNextID(CSysIDAllocator::kLockIds), nLock + 1);
}

TEST(SysIdAllocator, TheDirectorForwardsAndSavesAtShutdown)
{
    CLocalQvDirector director;
    auto pStore = std::make_shared<CRecordingStore>();
    director.SetSequenceStore(pStore);
    pStore->seeds = {{CQvDirector::kActivityIds, 41}};
    EXPECT_EQ(director.getNextSysID(CQvDirector::kActivityIds), 42);
    // A raise below the current id returns the current one, 42, and not the requested 40.
    EXPECT_EQ(director.RaiseSysID(CQvDirector::kActivityIds, 40), 42);
    EXPECT_EQ(director.RaiseSysID(CQvDirector::kActivityIds, 60), 60);
    // Activity ids are not written when drawn or raised, so the 60 reaches the store only through
    // the save made here.
    director.Shutdown();
    EXPECT_EQ(pStore->stored[CQvDirector::kActivityIds], 60);
    EXPECT_FALSE(director.SysIds().IsLoaded());
    ASSERT_TRUE(director.Initialize());
    // The reload meets the stored 60 and the seed 41 again; the higher one counts.
    EXPECT_EQ(director.getSysID(CQvDirector::kActivityIds), 60);
    EXPECT_EQ(pStore->nLoads, 2);
}

}  // namespace
