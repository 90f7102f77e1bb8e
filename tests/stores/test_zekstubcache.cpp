// The per-activity cache of archive stubs: one open stub per directory for
// all threads, eviction of stubs nobody else holds, stubs that cannot be
// opened, and emptying the cache.
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "extendfs/scanmode.h"
#include "setcachefixture.h"
#include "system/stores/zekstubcache.h"

namespace zekstubcachetest {

using namespace setcachetest;

class ZekStubCacheTest : public SetCacheTest {
protected:
    std::unique_ptr<ZekStubCache> NewStubCache(int nLimit)
    {
        return std::make_unique<ZekStubCache>(&m_Activity, kAccount, kBox, kSet, nLimit, &m_PathManager,
                                              [this] { return m_nNow; });
    }
    std::shared_ptr<CZekStub> Stub(ZekStubCache& cache, int64_t nDir)
    {
        ++m_nNow;
        return cache.GetStub(kAppl, nDir, 0, 0, extendfs::g_DefaultScanModeInfo);
    }
};

TEST_F(ZekStubCacheTest, GetStubOpensTheExistingStubOnceAndRetriesAMissingOne)
{
    MakeStub(kAppl, 1);
    auto cache = NewStubCache(2);
    auto pStub = Stub(*cache, 1);
    ASSERT_NE(pStub, nullptr);
    EXPECT_TRUE(pStub->IsOpen());
    std::vector<CZekStub::Key> keys;
    pStub->ListKeys(keys);
    EXPECT_EQ(keys, (std::vector<CZekStub::Key>{{1, 1}}));
    EXPECT_EQ(Stub(*cache, 1), pStub);
    EXPECT_EQ(cache->Count(), 1);

    // No stub file: empty, but the directory stays cached and a later call
    // opens the file once it exists.
    MakeDir(kAppl, 2);
    EXPECT_EQ(Stub(*cache, 2), nullptr);
    EXPECT_EQ(cache->Count(), 2);
    MakeStub(kAppl, 2);
    auto pSecond = Stub(*cache, 2);
    ASSERT_NE(pSecond, nullptr);
    EXPECT_TRUE(pSecond->IsOpen());
    EXPECT_EQ(cache->Count(), 2);
    EXPECT_TRUE(m_Activity.m_Errors.empty());
}

TEST_F(ZekStubCacheTest, StubsInUseElsewhereAreNeverDroppedAndTheOthersGoLeastRecentlyUsedFirst)
{
    for (int64_t d = 1; d <= 6; ++d)
        MakeStub(kAppl, d);
    auto cache = NewStubCache(1);
    std::vector<std::shared_ptr<CZekStub>> held;
    for (int64_t d = 1; d <= 3; ++d)
        held.push_back(Stub(*cache, d));
    // Above the limit, every stub in use: nothing dropped, the new one added.
    auto pFourth = Stub(*cache, 4);
    ASSERT_NE(pFourth, nullptr);
    EXPECT_EQ(cache->Count(), 4);
    for (const auto& p : held)
        EXPECT_TRUE(p->IsOpen());

    // Released: 1 is used again, so 2, 3 and 4 are the longest unused.
    std::weak_ptr<CZekStub> w[5];
    for (int64_t d = 1; d <= 3; ++d)
        w[d] = held[static_cast<size_t>(d - 1)];
    w[4] = pFourth;
    held.clear();
    pFourth.reset();
    Stub(*cache, 1);
    auto pFifth = Stub(*cache, 5);
    ASSERT_NE(pFifth, nullptr);
    EXPECT_EQ(cache->Count(), 2);
    EXPECT_FALSE(w[1].expired());
    EXPECT_TRUE(w[2].expired());
    EXPECT_TRUE(w[3].expired());
    EXPECT_TRUE(w[4].expired());
}

TEST_F(ZekStubCacheTest, ClearClosesTheStubsNobodyElseHolds)
{
    auto cache = NewStubCache(2);
    cache->Clear();
    EXPECT_EQ(cache->Count(), 0);

    MakeStub(kAppl, 1);
    MakeStub(kAppl, 2);
    auto pHeld = Stub(*cache, 1);
    std::weak_ptr<CZekStub> other = Stub(*cache, 2);
    ASSERT_FALSE(other.expired());
    cache->Clear();
    EXPECT_EQ(cache->Count(), 0);
    EXPECT_TRUE(other.expired());
    EXPECT_TRUE(pHeld->IsOpen());
    // The cache opens a new stub for the directory it no longer holds.
    EXPECT_NE(Stub(*cache, 1), pHeld);

    // The destructor empties the cache the same way.
    std::weak_ptr<CZekStub> last = Stub(*cache, 2);
    cache.reset();
    EXPECT_TRUE(last.expired());
}

}  // namespace zekstubcachetest
