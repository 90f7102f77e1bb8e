// The per-activity file-store cache: look-ups open the directory's store,
// eviction takes the least recently used store nobody else holds, and
// failed opens reach the error holder.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "ombrixapi/apierror.h"
#include "storefixture.h"
#include "system/stores/filestorecache.h"

namespace filestorecachetest {

using namespace storetest;

// Checks which CFileStore object the cache hands out and when it lets one go. Tests hold a
// shared_ptr where a store has to count as in use, and a weak_ptr where they only watch whether
// the cache has released it. Time comes from a counter in the fixture, so the order of look-ups
// alone decides which store is oldest.
class FileStoreCacheTest : public StoreTest {
protected:
    FileStoreCache MakeCache(int nMaximum)
    {
        // The clock steps by one per reading (1001, 1002 and so on), so no two readings tie. The
        // lambda captures this fixture, so the cache must not outlive it.
        return FileStoreCache(&m_Holder, kAccount, kBox, kSet, nMaximum, &m_PathManager, [this] { return ++m_nNow; });
    }

    CSimpleErrorHolder m_Holder;
    int64_t m_nNow = 1000;
};

TEST_F(FileStoreCacheTest, GetOpensTheDirectoryStoreOnceAndReusesIt)
{
    FileStoreCache cache = MakeCache(2);
    std::shared_ptr<CFileStore> pStore = cache.Get(kApplication, kDirectory, CFileStore::MODE_READ_WRITE);
    ASSERT_TRUE(pStore->IsOpen());
    CApiError err;
    ASSERT_TRUE(pStore->WriteEntry(1, 1, "abc", 3, err)) << err.m_sText;
    EXPECT_EQ(cache.Get(kApplication, kDirectory, CFileStore::MODE_READ), pStore);
    EXPECT_EQ(cache.Count(), 1);
    EXPECT_TRUE(m_Holder.m_Errors.empty());
    // A directory without a store in mode 0: a closed store, no error.
    std::shared_ptr<CFileStore> pNone = cache.Get(kApplication, kDirectory + 1, CFileStore::MODE_READ);
    EXPECT_FALSE(pNone->IsOpen());
    EXPECT_TRUE(m_Holder.m_Errors.empty());
}

TEST_F(FileStoreCacheTest, EvictsTheLeastRecentlyUsedUnsharedStore)
{
    FileStoreCache cache = MakeCache(2);
    std::weak_ptr<CFileStore> first = cache.Get(1, 1, CFileStore::MODE_READ);
    std::weak_ptr<CFileStore> second = cache.Get(1, 2, CFileStore::MODE_READ);
    std::weak_ptr<CFileStore> third = cache.Get(1, 3, CFileStore::MODE_READ);
    // Three stores with a maximum of 2: eviction starts only once the count is above the maximum,
    // so the third look-up drops nothing and the one for (1, 4) drops one.
    EXPECT_EQ(cache.Count(), 3);
    // Without this look-up (1, 1) would be the oldest and would go in place of (1, 2).
    cache.Get(1, 1, CFileStore::MODE_READ);  // the first is used again
    cache.Get(1, 4, CFileStore::MODE_READ);
    EXPECT_EQ(cache.Count(), 3);
    EXPECT_FALSE(first.expired());
    EXPECT_TRUE(second.expired());
    EXPECT_FALSE(third.expired());

    // Every store held elsewhere: nothing goes, the cache grows.
    std::shared_ptr<CFileStore> a = cache.Get(1, 1, CFileStore::MODE_READ);
    std::shared_ptr<CFileStore> b = cache.Get(1, 3, CFileStore::MODE_READ);
    std::shared_ptr<CFileStore> c = cache.Get(1, 4, CFileStore::MODE_READ);
    cache.Get(1, 5, CFileStore::MODE_READ);
    EXPECT_EQ(cache.Count(), 4);
}

TEST_F(FileStoreCacheTest, PutKeepsTheCachedStoreAndRemoveDropsIt)
{
    FileStoreCache cache = MakeCache(2);
    std::shared_ptr<CFileStore> pCached = cache.Get(1, 1, CFileStore::MODE_READ);
    auto pOther = std::make_shared<CFileStore>(&m_PathManager);
    cache.Put(1, 1, pOther);
    // Put on a taken key leaves the cached store in place; on a free key, as below, Get returns
    // the very object that was put.
    EXPECT_EQ(cache.Get(1, 1, CFileStore::MODE_READ), pCached);
    cache.Put(1, 2, pOther);
    EXPECT_EQ(cache.Get(1, 2, CFileStore::MODE_READ), pOther);
    EXPECT_EQ(cache.Count(), 2);
    cache.Remove(1, 9);
    EXPECT_EQ(cache.Count(), 2);
    cache.Remove(1, 1);
    EXPECT_EQ(cache.Count(), 1);
    // pCached is still held, so its address cannot be reused and a different pointer proves a new
    // store.
    EXPECT_NE(cache.Get(1, 1, CFileStore::MODE_READ), pCached);
}

TEST_F(FileStoreCacheTest, FailedOpensGoToTheHolder)
{
    // A directory entry where the store file should be: it cannot be opened.
    std::filesystem::create_directories(StoreFile());
    FileStoreCache cache = MakeCache(2);
    std::shared_ptr<CFileStore> pStore = cache.Get(kApplication, kDirectory, CFileStore::MODE_READ_WRITE);
    ASSERT_NE(pStore, nullptr);
    EXPECT_FALSE(pStore->IsOpen());
    // The caller still gets a store object, only closed, so the failure shows in IsOpen and in the
    // holder, not as a null pointer.
    EXPECT_EQ(m_Holder.m_Errors.size(), 1u);
}

TEST_F(FileStoreCacheTest, ClearClosesTheStoresNobodyElseHolds)
{
    FileStoreCache cache = MakeCache(2);
    cache.Clear();
    EXPECT_EQ(cache.Count(), 0);

    std::shared_ptr<CFileStore> pHeld = cache.Get(kApplication, kDirectory, CFileStore::MODE_READ_WRITE);
    ASSERT_TRUE(pHeld->IsOpen());
    std::weak_ptr<CFileStore> other = cache.Get(1, 2, CFileStore::MODE_READ);
    ASSERT_FALSE(other.expired());
    cache.Clear();
    EXPECT_EQ(cache.Count(), 0);
    EXPECT_TRUE(other.expired());
    // A store the activity still holds stays open and usable.
    CApiError err;
    EXPECT_TRUE(pHeld->WriteEntry(1, 1, "x", 1, err)) << err.m_sText;
    EXPECT_NE(cache.Get(kApplication, kDirectory, CFileStore::MODE_READ), pHeld);
    EXPECT_TRUE(m_Holder.m_Errors.empty());
}

TEST_F(FileStoreCacheTest, DestructionReleasesEveryStore)
{
    std::weak_ptr<CFileStore> cached;
    {
        FileStoreCache cache = MakeCache(2);
        cached = cache.Get(kApplication, kDirectory, CFileStore::MODE_READ_WRITE);
        ASSERT_FALSE(cached.expired());
    }
    // The weak_ptr outlives the cache's block without keeping the store alive, so its expiry shows
    // that the cache gave up the last reference.
    EXPECT_TRUE(cached.expired());
}

}  // namespace filestorecachetest
