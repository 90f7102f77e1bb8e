// The link cache in memory: what Insert, Merge and Lookup keep, the switch
// and configuration value -16, and the flush's two-minute interval and its
// leaf side (the batch handed to the sender, in key order).
#include <gtest/gtest.h>

#include <ctime>
#include <map>
#include <vector>

#include "common/overridesettings.h"
#include "extendfs/linkcache.h"

using extendfs::CLinkCache;
using extendfs::LinkCacheEntry;
using extendfs::LinkCacheKey;

namespace linkcachetest {

using Map = std::map<LinkCacheKey, int64_t>;

// The batches a leaf's flush handed over, each as "a/c/s>loc ...".
struct CRecordingSender {
    std::vector<std::string> batches;
    extendfs::LinkCacheSender Sender()
    {
        return [this](const std::vector<LinkCacheEntry>& entries) {
            std::string s;
            for (const LinkCacheEntry& e : entries)
                s += (s.empty() ? "" : " ") + std::to_string(e.nAccount) + "/" + std::to_string(e.nClient) + "/" +
                     std::to_string(e.nSet) + ">" + std::to_string(e.nLocationId);
            batches.push_back(s);
            return true;
        };
    }
};

// A time at which a cache that was never flushed nor cleared flushes.
const time_t kLater = time(nullptr);

} // namespace linkcachetest

TEST(LinkCache, AKeyIsPendingOnceAndAgainOnlyWhenItsLocationChanges)
{
    CLinkCache cache;
    cache.Insert(5, 7, 9, 2);
    cache.Insert(5, 7, 9, 2);
    EXPECT_EQ(cache.Pending(), (linkcachetest::Map{{{5, 7, 9}, 2}}));
    EXPECT_EQ(cache.Lookup(5, 7, 9), 2);

    // Flushed: the same location again changes nothing, another one is
    // cached and pending with the new location.
    linkcachetest::CRecordingSender sent;
    ASSERT_TRUE(cache.Flush(false, sent.Sender(), linkcachetest::kLater));
    cache.Insert(5, 7, 9, 2);
    EXPECT_TRUE(cache.Pending().empty());
    cache.Insert(5, 7, 9, 3);
    EXPECT_EQ(cache.Lookup(5, 7, 9), 3);
    EXPECT_EQ(cache.Pending(), (linkcachetest::Map{{{5, 7, 9}, 3}}));

    // Account, client and set directories are keys of their own.
    cache.Insert(5, 0, 0, 1);
    cache.Insert(5, 7, 0, 4);
    EXPECT_EQ(cache.Lookup(5, 0, 0), 1);
    EXPECT_EQ(cache.Lookup(5, 7, 0), 4);
    EXPECT_EQ(cache.Lookup(5, 7, 8), 0) << "absent";
    EXPECT_EQ(cache.Lookup(6, 7, 9), 0) << "absent";
}

TEST(LinkCache, MergeIsInsertForEveryEntry)
{
    CLinkCache cache;
    cache.Insert(1, 2, 3, 4);
    linkcachetest::CRecordingSender sent;
    ASSERT_TRUE(cache.Flush(false, sent.Sender(), linkcachetest::kLater));
    cache.Merge(linkcachetest::Map{{{1, 2, 3}, 4}, {{1, 2, 5}, 6}, {{1, 0, 0}, 7}});
    EXPECT_EQ(cache.Pending(), (linkcachetest::Map{{{1, 0, 0}, 7}, {{1, 2, 5}, 6}})) << "the known one with its location is not";
    EXPECT_EQ(cache.Known(), (linkcachetest::Map{{{1, 0, 0}, 7}, {{1, 2, 3}, 4}, {{1, 2, 5}, 6}}));
}

TEST(LinkCache, SwitchedOffItAnswersNothingAndLearnsNothing)
{
    CLinkCache cache;
    EXPECT_TRUE(cache.IsEnabled()) << "on at start";
    cache.Insert(1, 1, 1, 5);
    cache.SetEnabled(false);
    EXPECT_FALSE(cache.IsEnabled());
    EXPECT_EQ(cache.Lookup(1, 1, 1), 0) << "known, but off";
    cache.Insert(2, 2, 2, 5);
    cache.Merge(linkcachetest::Map{{{3, 3, 3}, 5}});
    EXPECT_EQ(cache.Known(), (linkcachetest::Map{{{1, 1, 1}, 5}})) << "inserts while off are lost";
    cache.SetEnabled(true);
    EXPECT_EQ(cache.Lookup(1, 1, 1), 5) << "what it held stays";
    EXPECT_EQ(cache.Lookup(2, 2, 2), 0);
}

TEST(LinkCache, ConfigurationValueMinus16OffStopsTheLookupsOnly)
{
    CLinkCache cache;
    cache.Insert(1, 1, 0, 5);
    {
        COverrideSettings settings;
        settings.SetLong(configid::kLinkCacheLookups, 0);
        EXPECT_EQ(cache.Lookup(1, 1, 0), 0);
        cache.Insert(1, 2, 0, 6);
        EXPECT_EQ(cache.Known().size(), 2u) << "still learnt";
    }
    EXPECT_EQ(cache.Lookup(1, 1, 0), 5) << "default 1: on";
    EXPECT_EQ(cache.Lookup(1, 2, 0), 6);
}

TEST(LinkCache, ClearForgetsEverythingAndHoldsTheNextFlushForTwoMinutes)
{
    CLinkCache cache;
    cache.Insert(1, 1, 1, 2);
    const time_t tBefore = time(nullptr);
    cache.Clear();
    const time_t tAfter = time(nullptr);
    EXPECT_TRUE(cache.Known().empty());
    EXPECT_TRUE(cache.Pending().empty());
    EXPECT_EQ(cache.Lookup(1, 1, 1), 0);

    cache.Insert(1, 1, 1, 3);
    linkcachetest::CRecordingSender sent;
    EXPECT_FALSE(cache.Flush(false, sent.Sender(), tBefore + CLinkCache::kFlushIntervalSeconds));
    EXPECT_TRUE(sent.batches.empty());
    EXPECT_EQ(cache.Pending().size(), 1u) << "kept for the next flush";
    EXPECT_TRUE(cache.Flush(false, sent.Sender(), tAfter + CLinkCache::kFlushIntervalSeconds + 1));
    EXPECT_EQ(sent.batches, (std::vector<std::string>{"1/1/1>3"}));
}

TEST(LinkCache, ALeafFlushHandsOneBatchInKeyOrderEveryTwoMinutesAtMost)
{
    CLinkCache cache;
    linkcachetest::CRecordingSender sent;
    const time_t t0 = linkcachetest::kLater;
    // Nothing pending: nothing sent, but the interval starts again.
    EXPECT_TRUE(cache.Flush(false, sent.Sender(), t0));
    EXPECT_TRUE(sent.batches.empty());
    cache.Insert(9, 1, 1, 2);
    cache.Insert(2, 8, 0, 3);
    cache.Insert(2, 0, 0, 1);
    cache.Insert(2, 8, 4, 3);
    cache.Insert(-1, 0, 0, 5);
    EXPECT_FALSE(cache.Flush(false, sent.Sender(), t0 + 120)) << "120 seconds are not enough";
    EXPECT_TRUE(sent.batches.empty());
    EXPECT_TRUE(cache.Flush(false, sent.Sender(), t0 + 121));
    EXPECT_EQ(sent.batches, (std::vector<std::string>{"-1/0/0>5 2/0/0>1 2/8/0>3 2/8/4>3 9/1/1>2"}));
    EXPECT_TRUE(cache.Pending().empty());
    EXPECT_EQ(cache.Lookup(2, 8, 4), 3) << "the cache keeps what it sent";

    // Without a sender (no director link) the batch is lost, not kept.
    cache.Insert(3, 3, 3, 3);
    EXPECT_TRUE(cache.Flush(false, nullptr, t0 + 242));
    EXPECT_TRUE(cache.Pending().empty());
    EXPECT_EQ(sent.batches.size(), 1u);
}

TEST(LinkCache, FiveHundredKeysLearntWithinTheIntervalLeaveInOneBatch)
{
    CLinkCache cache;
    linkcachetest::CRecordingSender sent;
    ASSERT_TRUE(cache.Flush(false, sent.Sender(), linkcachetest::kLater));
    for (int64_t n = 1; n <= 500; ++n)
        cache.Insert(1, n, 0, 1 + n % 3);
    std::vector<size_t> sizes;
    ASSERT_TRUE(cache.Flush(false,
                            [&](const std::vector<LinkCacheEntry>& e) {
                                sizes.push_back(e.size());
                                return true;
                            },
                            linkcachetest::kLater + 121));
    EXPECT_EQ(sizes, (std::vector<size_t>{500}));
}

// A leaf whose sender had no director link keeps the batch pending for the
// next flush; what the cache learnt while the batch was out wins over it.
TEST(LinkCache, ABatchWithoutALinkGoesBackUnlessTheKeyChangedMeanwhile)
{
    CLinkCache cache;
    ASSERT_TRUE(cache.Flush(false, nullptr, linkcachetest::kLater));
    cache.Insert(1, 1, 0, 2);
    cache.Insert(1, 2, 0, 2);
    cache.Insert(1, 3, 0, 2);
    cache.Insert(1, 4, 0, 2);
    size_t nOffered = 0;
    ASSERT_TRUE(cache.Flush(false,
                            [&](const std::vector<LinkCacheEntry>& entries) {
                                nOffered = entries.size();
                                cache.Insert(1, 2, 0, 3);   // moved while the batch was out
                                cache.Insert(1, 5, 0, 1);   // learnt meanwhile
                                return false;
                            },
                            linkcachetest::kLater + 121));
    EXPECT_EQ(nOffered, 4u);
    EXPECT_EQ(cache.Pending(),
              (linkcachetest::Map{{{1, 1, 0}, 2}, {{1, 2, 0}, 3}, {{1, 3, 0}, 2}, {{1, 4, 0}, 2}, {{1, 5, 0}, 1}}));

    // The next flush with a link sends them all once.
    linkcachetest::CRecordingSender sent;
    ASSERT_TRUE(cache.Flush(false, sent.Sender(), linkcachetest::kLater + 242));
    EXPECT_EQ(sent.batches, (std::vector<std::string>{"1/1/0>2 1/2/0>3 1/3/0>2 1/4/0>2 1/5/0>1"}));
    EXPECT_TRUE(cache.Pending().empty());

    // A cache emptied while the batch was out takes nothing back.
    cache.Insert(2, 0, 0, 1);
    ASSERT_TRUE(cache.Flush(false,
                            [&](const std::vector<LinkCacheEntry>&) {
                                cache.Clear();
                                return false;
                            },
                            linkcachetest::kLater + 363));
    EXPECT_TRUE(cache.Pending().empty());
    EXPECT_TRUE(cache.Known().empty());
}
