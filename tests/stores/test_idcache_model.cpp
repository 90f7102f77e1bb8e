// The id cache against a model: random saves, removes, rekeys, lookups,
// closes, reloads and maintenance closes; after every step each key holds
// what the model says, and every reload reads the same back from disk.
#include <gtest/gtest.h>

#include <map>
#include <random>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "common/keynumber.h"
#include "idcachefixture.h"

namespace idcachemodel {

using namespace idcachetest;
using Key = std::pair<int32_t, int32_t>;

// What the model expects of one key. The time is part of it because a lookup must name the saved
// backup time to get the pairs.
struct Value {
    int64_t nTime = 0;
    Pairs pairs;
};

class IdCacheModel : public IdCacheTest {
protected:
    // Looks up all 18 keys the test can draw; the count also catches a surplus entry under a key
    // outside that grid. A failing ASSERT leaves only this helper, so the caller has to test
    // HasFailure itself.
    void ExpectModel(CBackupIDCache& cache, const std::map<Key, Value>& model)
    {
        ASSERT_TRUE(cache.IsTrusted());
        EXPECT_EQ(cache.EntryCount(), model.size());
        for (int32_t a = 1; a <= 3; ++a) {
            for (int32_t d = 1; d <= 6; ++d) {
                CApiError err;
                Pairs pairs;
                const auto it = model.find({a, d});
                if (it == model.end()) {
                    // Saved times lie in 1000..1004, so a leftover record would be refused for its
                    // time instead; the error number tells the two apart.
                    EXPECT_FALSE(Look(cache, a, d, 0, pairs, err));
                    EXPECT_EQ(err.m_nNumber, KeyNumber("RODOZIRIZ_DIR_NOT_FOUND_ERR")) << a << "." << d;
                    continue;
                }
                ASSERT_TRUE(Look(cache, a, d, it->second.nTime, pairs, err)) << a << "." << d << " " << err.m_sText;
                EXPECT_EQ(pairs, it->second.pairs) << a << "." << d;
            }
        }
    }
};

TEST_F(IdCacheModel, RandomOperationsMatchTheModel)
{
    for (unsigned nSeed = 1; nSeed <= 6; ++nSeed) {
        SCOPED_TRACE(testing::Message() << "seed " << nSeed);
        std::filesystem::remove(CacheFile());
        std::mt19937 rng(nSeed);
        auto pick = [&](int n) { return static_cast<int>(rng() % static_cast<unsigned>(n)); };
        std::map<Key, Value> model;
        auto cache = NewCache(CBackupIDCache::MODE_READ_WRITE);
        CApiError err;
        ASSERT_TRUE(cache->Load(err)) << err.m_sText;
        for (int nStep = 0; nStep < 300; ++nStep) {
            // Only 18 keys for 300 steps, so saves often overwrite, and removes and rekeys meet
            // both live and absent keys.
            const Key key{1 + pick(3), 1 + pick(6)};
            const int nOp = pick(20);
            if (nOp < 10) {
                Value v;
                v.nTime = 1000 + pick(5);
                // From none to a few blocks' worth of pairs.
                const int nPairs = pick(4) == 0 ? pick(60) : pick(14);
                // Repeated pairs collapse in the set. A record takes 37 + 8n bytes: 11 pairs (125)
                // fit one 128-byte block, 12 (133) need two, 59 (509) need four, so saves both
                // stay in place and move.
                for (int i = 0; i < nPairs; ++i)
                    v.pairs.insert({1 + pick(100), 1 + pick(4)});
                ASSERT_TRUE(cache->Save(key.first, key.second, MakeEntry(v.nTime, v.pairs), err)) << err.m_sText;
                model[key] = v;
            } else if (nOp < 13) {
                ASSERT_TRUE(cache->Remove(key.first, key.second, err)) << err.m_sText;
                model.erase(key);
            } else if (nOp < 15) {
                const Key to{1 + pick(3), 1 + pick(6)};
                ASSERT_TRUE(cache->Rekey(key.first, key.second, to.first, to.second, err)) << err.m_sText;
                // An absent source leaves the target untouched. The value is copied before the
                // erase, so a rekey onto the same key keeps its entry.
                if (model.count(key) != 0) {
                    const Value v = model[key];
                    model.erase(key);
                    model[to] = v;
                }
            } else if (nOp < 17) {
                cache->Reset(false);
                // Read between close and load, because loading for writing sets the flag to 1
                // again.
                EXPECT_EQ(InUseOf(ReadCacheFile()), 0);
                ASSERT_TRUE(cache->Load(err)) << err.m_sText;
                EXPECT_FALSE(cache->IsDamaged());
            } else if (nOp < 18) {
                ASSERT_TRUE(cache->CompactAndClose(err)) << err.m_sText;
                // Compacting deletes a file without live records; the load below then starts a new
                // one.
                EXPECT_EQ(CacheExists(), !model.empty());
                ASSERT_TRUE(cache->Load(err)) << err.m_sText;
                EXPECT_FALSE(cache->IsDamaged());
            } else {
                Pairs pairs;
                const auto it = model.find(key);
                if (it != model.end()) {
                    EXPECT_FALSE(Look(*cache, key.first, key.second, it->second.nTime + 1, pairs, err));
                    EXPECT_EQ(err.m_nNumber, KeyNumber("QVERR_BACKUP_TIME_NOT_MATCH"));
                }
            }
            if (nStep % 25 == 0 || nOp >= 15)
                ExpectModel(*cache, model);
            // Once cache and model differ, further steps would only report follow-up failures.
            if (HasFailure())
                return;
        }
        // The last step, 299, is no multiple of 25, so late changes may still be unchecked.
        ExpectModel(*cache, model);
        cache->Reset(false);
    }
}

// Threads saving and looking up their own directories through one cache
// while another changes the shared entries under their mutex.
TEST_F(IdCacheModel, ConcurrentUsersKeepTheirEntries)
{
    auto cache = NewCache(CBackupIDCache::MODE_READ_WRITE);
    CApiError err;
    ASSERT_TRUE(cache->Load(err)) << err.m_sText;
    constexpr int kThreads = 4;
    std::vector<std::shared_ptr<CBackupIDCacheDirEntry>> entries;
    // Filled before any thread starts and not resized afterwards, so the threads can index it
    // without a lock.
    for (int t = 0; t < kThreads; ++t)
        entries.push_back(MakeEntry(50 + t, {}));
    std::vector<std::thread> threads;
    std::vector<int> failures(kThreads, 0);
    for (int t = 0; t < kThreads; ++t) {
        // t is copied because the loop goes on changing it. Each thread keeps to its own entry,
        // failure slot and first key number; only the cache is shared.
        threads.emplace_back([&, t] {
            CApiError e;
            for (int i = 1; i <= 60; ++i) {
                // The entry gains a pair per round and is saved under five keys in turn, so each
                // key's record has grown by five pairs, 40 bytes, when it is next written.
                entries[static_cast<size_t>(t)]->AddEntry(i, 1);
                if (!cache->Save(t + 1, i % 5 + 1, entries[static_cast<size_t>(t)], e))
                    ++failures[static_cast<size_t>(t)];
                std::shared_ptr<CBackupIDCacheDirEntry> p;
                if (!cache->Lookup(t + 1, i % 5 + 1, 50 + t, p, e))
                    ++failures[static_cast<size_t>(t)];
            }
        });
    }
    for (auto& th : threads)
        th.join();
    for (int t = 0; t < kThreads; ++t)
        EXPECT_EQ(failures[static_cast<size_t>(t)], 0) << t;
    // Closing and loading again makes the check below read the file, not what the threads left in
    // memory.
    cache->Reset(false);
    ASSERT_TRUE(cache->Load(err));
    for (int t = 0; t < kThreads; ++t) {
        Pairs pairs;
        // Round 60 saved under 60 % 5 + 1 = 1, the only key written with all 60 pairs; key 5, last
        // saved in round 59, has 59.
        ASSERT_TRUE(Look(*cache, t + 1, 60 % 5 + 1, 50 + t, pairs, err)) << err.m_sText;
        EXPECT_EQ(pairs.size(), 60u);
    }
}

}  // namespace idcachemodel
