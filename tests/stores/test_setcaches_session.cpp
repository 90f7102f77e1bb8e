// A backup session's threads working through the three caches of one backup
// set at once: they add and replace generations of many directories (file
// store entry, id cache pair, stub record), sharing directories, while the
// caches evict at their limit and one thread saves the changed entries now
// and then.  After the session's end the files, read afresh, must hold
// exactly what the threads did.
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <mutex>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "extendfs/scanmode.h"
#include "setcachefixture.h"
#include "system/stores/direntrycache.h"
#include "system/stores/filestorecache.h"
#include "system/stores/zekstubcache.h"

namespace setcachesession {

using namespace setcachetest;

constexpr int kThreads = 4;
constexpr int kOpsPerThread = 150;
// More directories than either cache limit of the test, so the caches have to evict while the
// threads work.
constexpr int32_t kDirectories = 12;
constexpr int32_t kFilesPerThread = 4;
constexpr int64_t kPushTime = 1000;

// (directory, file id) -> current generation.
using Current = std::map<std::pair<int32_t, int32_t>, int32_t>;

// The content follows from the three numbers alone, so the check at the end can compute it again
// instead of keeping it. The length changes with the generation: generation 1 adds 13 letters, 6
// adds 78 and 7 adds none, so a replacement usually differs in size from what it replaces.
std::string Payload(int32_t nDir, int32_t nFile, int32_t nGen)
{
    return "d" + std::to_string(nDir) + "f" + std::to_string(nFile) + "g" + std::to_string(nGen) +
           std::string(static_cast<size_t>(nGen % 7) * 13, 'x');
}

class SessionCaches : public SetCacheTest, public ::testing::WithParamInterface<int> {
protected:
    struct Caches {
        std::unique_ptr<FileStoreCache> pStores;
        std::unique_ptr<ZekStubCache> pStubs;
        std::unique_ptr<DirEntryCache> pEntries;
    };

    // One thread of the session: its own files in every directory, so the
    // threads' models never overlap.  Returns the generations it left.
    Current RunThread(Caches& caches, int nThread)
    {
        // A fixed seed per thread makes each thread's choice of directories and files repeatable.
        // How the threads interleave still varies from run to run.
        std::mt19937 random(static_cast<unsigned>(1234 + nThread));
        Current current;
        for (int nOp = 0; nOp < kOpsPerThread; ++nOp) {
            const int32_t nDir = 1 + static_cast<int32_t>(random() % kDirectories);
            // Thread 0 uses the files 100 to 103, thread 3 those from 400 to 403. No two threads
            // touch the same file, so current needs no lock, while the directories are shared.
            const int32_t nFile = 100 * (nThread + 1) + static_cast<int32_t>(random() % kFilesPerThread);
            // The directory's entry, made afresh when the cache has none.
            std::shared_ptr<CBackupIDCacheDirEntry> pEntry = caches.pEntries->Get(kAppl, nDir, kTime);
            if (!pEntry) {
                auto pNew = std::make_shared<CBackupIDCacheDirEntry>();
                {
                    // The entry's fields are set under its own mutex, before the cache and thereby
                    // other threads can reach it.
                    std::lock_guard<std::mutex> lock(pNew->m_mux);
                    pNew->m_nBackupTime = kTime;
                    pNew->m_bChanged = true;
                }
                // Two threads may miss the same directory at the same time. Work goes on with the
                // entry that Insert returns, not with pNew.
                pEntry = caches.pEntries->Insert(kAppl, nDir, pNew);
            }
            // The shared pointers keep the three objects alive for this round even if another
            // thread's request makes a cache evict them meanwhile.
            std::shared_ptr<CFileStore> pStore = caches.pStores->Get(kAppl, nDir, CFileStore::MODE_READ_WRITE);
            std::shared_ptr<CZekStub> pStub =
                caches.pStubs->GetStub(kAppl, nDir, 0, kPushTime, extendfs::g_DefaultScanModeInfo);
            if (!pEntry || !pStore->IsOpen() || !pStub) {
                // ASSERT cannot be used in a function that returns a value, so the failure is
                // recorded and the thread ends with the model it has so far.
                ADD_FAILURE() << "thread " << nThread << " directory " << nDir << ": a cache gave nothing";
                return current;
            }

            const auto key = std::make_pair(nDir, nFile);
            const auto it = current.find(key);
            // 0 stands for a file not written yet, so real generations start at 1.
            const int32_t nOld = it == current.end() ? 0 : it->second;
            const int32_t nGen = nOld + 1;
            const std::string sData = Payload(nDir, nFile, nGen);
            CApiError err;
            ZekStubRecord record;
            record.sName = sData;
            // The new generation is written to the store and the stub before the old one is
            // deleted, and the entry follows in the same order. The file thus has a generation at
            // each step.
            if (!pStore->WriteEntry(nFile, nGen, sData.data(), static_cast<int32_t>(sData.size()), err) ||
                !pStub->Append(nFile, nGen, record, err)) {
                ADD_FAILURE() << "thread " << nThread << ": " << err.m_sText;
                return current;
            }
            pEntry->AddEntry(nFile, nGen);
            if (nOld != 0) {
                // The new generation replaces the old one.
                if (!pStore->DeleteEntry(nFile, nOld, err) || !pStub->Remove(nFile, nOld, err)) {
                    ADD_FAILURE() << "thread " << nThread << ": " << err.m_sText;
                    return current;
                }
                pEntry->RemoveEntry(nFile, nOld);
            }
            // The model moves on only after all three caches have taken the change.
            current[key] = nGen;
            // With 150 rounds this saves after the 40th, 80th and 120th, while the other threads
            // may still be changing entries.
            if (nThread == 0 && nOp % 40 == 39)
                caches.pEntries->SaveChanged();
        }
        return current;
    }
};

TEST_P(SessionCaches, ThreadsReplacingGenerationsLeaveFilesThatMatchTheModel)
{
    const int nLimit = GetParam();
    for (int32_t d = 1; d <= kDirectories; ++d)
        MakeStub(kAppl, d);  // holds (1, 1)

    Caches caches;
    caches.pStores = std::make_unique<FileStoreCache>(&m_Activity, kAccount, kBox, kSet, nLimit, &m_PathManager);
    caches.pStubs = std::make_unique<ZekStubCache>(&m_Activity, kAccount, kBox, kSet, nLimit, &m_PathManager);
    caches.pEntries = NewDirCache(nLimit);

    // Sized before the threads start, so each one writes to its own element and the vector never
    // moves. The loop variable t is captured by value because it changes while the threads run.
    std::vector<Current> results(kThreads);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&, t] { results[static_cast<size_t>(t)] = RunThread(caches, t); });
    for (std::thread& thread : threads)
        thread.join();

    // The session's end.
    caches.pStores->Clear();
    caches.pStubs->Clear();
    caches.pEntries->FlushChanged(false);
    EXPECT_EQ(caches.pStores->Count(), 0);
    EXPECT_EQ(caches.pStubs->Count(), 0);
    EXPECT_EQ(caches.pEntries->Count(), 0);
    // Destroys the caches, so that everything checked below is read through newly opened objects.
    caches = Caches();
    EXPECT_TRUE(m_Activity.m_Errors.empty());

    // The model: per directory, the files' current generations.
    std::map<int32_t, std::map<std::pair<int32_t, int32_t>, std::string>> model;
    // The threads' results can be merged without conflicts because their file numbers do not
    // overlap.
    for (const Current& current : results)
        for (const auto& it : current)
            model[it.first.first][{it.first.second, it.second}] = Payload(it.first.first, it.first.second, it.second);

    auto idCache = NewCache(CBackupIDCache::MODE_READ);
    CApiError err;
    ASSERT_TRUE(idCache->Load(err)) << err.m_sText;
    ASSERT_TRUE(idCache->IsTrusted());
    for (int32_t d = 1; d <= kDirectories; ++d) {
        SCOPED_TRACE(testing::Message() << "directory " << d);
        // For a directory that no thread touched this creates an empty map, and the id cache must
        // then have no entry for it.
        const auto& expected = model[d];
        Pairs wanted;
        for (const auto& it : expected)
            wanted.insert(it.first);

        Pairs pairs;
        if (expected.empty()) {
            EXPECT_FALSE(Look(*idCache, kAppl, d, kTime, pairs, err));
        } else {
            ASSERT_TRUE(Look(*idCache, kAppl, d, kTime, pairs, err)) << err.m_sText;
            EXPECT_EQ(pairs, wanted);
        }

        CFileStore store(&m_PathManager);
        ASSERT_TRUE(store.Open(kAccount, kBox, kSet, kAppl, d, err, CFileStore::MODE_READ)) << err.m_sText;
        std::vector<std::pair<int32_t, int32_t>> listed;
        store.ListEntries(listed);
        // The lists must be equal, so an old generation left behind fails the test just as a
        // missing new one does.
        EXPECT_EQ(Pairs(listed.begin(), listed.end()), wanted);
        for (const auto& it : expected) {
            // ReadEntry is given no buffer size, so the buffer must exceed any payload. The
            // longest here stay under 100 bytes.
            std::vector<char> buffer(65536);
            const int32_t n = store.ReadEntry(it.first.first, it.first.second, buffer.data(), err);
            ASSERT_GE(n, 0) << err.m_sText;
            EXPECT_EQ(std::string(buffer.data(), static_cast<size_t>(n)), it.second);
        }

        CZekStub stub(&m_PathManager);
        ASSERT_TRUE(stub.OpenExisting(kAccount, kBox, kSet, kAppl, d, err, 0, 0, extendfs::g_DefaultScanModeInfo,
                                      false))
            << err.m_sText;
        std::vector<CZekStub::Key> keys;
        stub.ListKeys(keys);
        // The record that MakeStub put in must survive all the changes. The threads' files start
        // at 100 and cannot collide with it.
        std::set<CZekStub::Key> wantedKeys{{1, 1}};
        for (const auto& it : wanted)
            wantedKeys.insert(it);
        EXPECT_EQ(std::set<CZekStub::Key>(keys.begin(), keys.end()), wantedKeys);
    }
}

// Both limits are below the 12 directories: 2 forces evictions nearly all the time, 10 only now
// and then.
INSTANTIATE_TEST_SUITE_P(Limits, SessionCaches, ::testing::Values(2, 10));

}  // namespace setcachesession
