// The per-activity cache of directory entries over a backup set's id cache:
// eviction order and write-back, entries held elsewhere, backup times,
// Insert and Drop, the forced flush of an untrusted file, and failed
// write-backs that must never leave a stale record trusted.
#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "common/keynumber.h"
#include "platform/platformfsfaults.h"
#include "setcachefixture.h"

namespace direntrycachetest {

using namespace setcachetest;
using idcachetest::InUseOf;

class DirEntryCacheTest : public SetCacheTest {
protected:
    // Records of directories 1 to 5, each with the pair (d, 1).
    void SeedFive() { SeedRecords({{1, {{1, 1}}}, {2, {{2, 1}}}, {3, {{3, 1}}}, {4, {{4, 1}}}, {5, {{5, 1}}}}); }

    std::shared_ptr<CBackupIDCacheDirEntry> Use(DirEntryCache& cache, int32_t nDir)
    {
        ++m_nNow;
        return cache.Get(kAppl, nDir, kTime);
    }
};

TEST_F(DirEntryCacheTest, AMissEvictsTheLongestUnusedEntryAndWritesItBackOnlyWhenChanged)
{
    SeedFive();
    auto cache = NewDirCache(2);
    std::weak_ptr<CBackupIDCacheDirEntry> w[6];
    for (int32_t d : {1, 2, 3}) {
        w[d] = Use(*cache, d);
        ASSERT_FALSE(w[d].expired()) << d;
    }
    // The third miss found two cached (not above the limit): nothing went.
    EXPECT_EQ(cache->Count(), 3);
    // Directory 1 is used again and changed: 2 is now the longest unused.
    {
        auto p1 = Use(*cache, 1);
        EXPECT_EQ(p1, w[1].lock());
        p1->AddEntry(9, 9);
    }
    const std::string sBefore = ReadCacheFile();
    ASSERT_NE(Use(*cache, 4), nullptr);
    EXPECT_EQ(cache->Count(), 3);
    EXPECT_TRUE(w[2].expired());
    EXPECT_FALSE(w[1].expired());
    EXPECT_FALSE(w[3].expired());
    EXPECT_EQ(ReadCacheFile(), sBefore) << "an unchanged entry was written";

    // Directory 3, changed behind the cache's back, is the next to go: it is
    // written when it leaves, not at the flush.
    w[3].lock()->AddEntry(7, 7);
    ASSERT_NE(Use(*cache, 5), nullptr);
    EXPECT_TRUE(w[3].expired());
    EXPECT_NE(ReadCacheFile(), sBefore);
    cache->FlushChanged(false);
    EXPECT_EQ(cache->Count(), 0);
    EXPECT_EQ(InUseOf(ReadCacheFile()), 0);

    CApiError err;
    Pairs pairs;
    ASSERT_TRUE(ReadBack(3, pairs, err)) << err.m_sText;
    EXPECT_EQ(pairs, (Pairs{{3, 1}, {7, 7}}));
    ASSERT_TRUE(ReadBack(1, pairs, err)) << err.m_sText;
    EXPECT_EQ(pairs, (Pairs{{1, 1}, {9, 9}}));
    EXPECT_TRUE(m_Activity.m_Errors.empty());
}

TEST_F(DirEntryCacheTest, EntriesHeldElsewhereAreNeverEvicted)
{
    SeedFive();
    auto cache = NewDirCache(1);
    auto pOldest = Use(*cache, 1);
    auto pSecond = Use(*cache, 2);
    std::weak_ptr<CBackupIDCacheDirEntry> third = Use(*cache, 3);
    EXPECT_EQ(cache->Count(), 3);
    ASSERT_NE(Use(*cache, 4), nullptr);
    // Only the unheld third could go; the count stays above the limit.
    EXPECT_TRUE(third.expired());
    EXPECT_EQ(cache->Count(), 3);

    pSecond.reset();
    ASSERT_NE(Use(*cache, 5), nullptr);
    EXPECT_EQ(cache->Count(), 2);
    EXPECT_EQ(cache->Get(kAppl, 1, kTime), pOldest);
    EXPECT_EQ(cache->Count(), 2);
}

TEST_F(DirEntryCacheTest, AnotherBackupTimeAnswersEmptyAndTheNewEntryIsWrittenWithTheCurrentTime)
{
    SeedRecords({{1, {{1, 1}, {2, 2}}}}, kTime - 86400);
    auto cache = NewDirCache(2);
    EXPECT_EQ(cache->Get(kAppl, 1, kTime), nullptr);
    EXPECT_EQ(cache->Count(), 0);
    auto pNew = NewEntry({{3, 1}});
    EXPECT_EQ(cache->Insert(kAppl, 1, pNew), pNew);
    EXPECT_EQ(cache->Get(kAppl, 1, kTime), pNew);
    pNew.reset();
    cache->FlushChanged(false);

    CApiError err;
    Pairs pairs;
    ASSERT_TRUE(ReadBack(1, pairs, err)) << err.m_sText;
    EXPECT_EQ(pairs, (Pairs{{3, 1}}));
    EXPECT_FALSE(ReadBack(1, pairs, err, kTime - 86400));
    EXPECT_EQ(err.m_nNumber, KeyNumber("QVERR_BACKUP_TIME_NOT_MATCH"));
}

TEST_F(DirEntryCacheTest, InsertOnACachedKeyKeepsTheCachedEntryAndHandsItBack)
{
    SeedRecords({{1, {{1, 1}}}});
    auto cache = NewDirCache(2);
    auto pCached = Use(*cache, 1);
    ASSERT_NE(pCached, nullptr);
    auto pLate = NewEntry({{8, 8}});
    ++m_nNow;
    EXPECT_EQ(cache->Insert(kAppl, 1, pLate), pCached);
    EXPECT_EQ(cache->Count(), 1);
    EXPECT_EQ(cache->Get(kAppl, 1, kTime), pCached);
    pCached->AddEntry(2, 2);
    cache->FlushChanged(false);

    CApiError err;
    Pairs pairs;
    ASSERT_TRUE(ReadBack(1, pairs, err)) << err.m_sText;
    EXPECT_EQ(pairs, (Pairs{{1, 1}, {2, 2}}));
}

TEST_F(DirEntryCacheTest, DropFreesTheRecordWhetherOrNotTheDirectoryIsCached)
{
    struct Case {
        const char* pszName;
        bool bLoadFirst;  // a Get has loaded the id cache
        bool bCached;
        bool bRecordGone;
    };
    const Case cases[] = {
        {"cached", true, true, true},
        {"not cached", true, false, true},
        // Only Get loads the id cache: nothing is removed from the file.
        {"before the first get", false, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pszName);
        std::filesystem::remove(CacheFile());
        SeedRecords({{1, {{1, 1}}}, {2, {{2, 1}}}, {3, {{3, 1}}}});
        auto cache = NewDirCache(5);
        if (c.bLoadFirst) {
            ASSERT_NE(Use(*cache, 2), nullptr);
            if (c.bCached) {
                ASSERT_NE(Use(*cache, 1), nullptr);
            }
            ASSERT_NE(Use(*cache, 3), nullptr);
        }
        const int nBefore = cache->Count();
        cache->Drop(kAppl, 1);
        EXPECT_EQ(cache->Count(), nBefore - (c.bCached ? 1 : 0));
        cache->FlushChanged(false);
        CApiError err;
        Pairs pairs;
        EXPECT_EQ(ReadBack(1, pairs, err), !c.bRecordGone);
        if (c.bRecordGone) {
            EXPECT_EQ(err.m_nNumber, KeyNumber("RODOZIRIZ_DIR_NOT_FOUND_ERR"));
        }
        EXPECT_TRUE(ReadBack(2, pairs, err)) << err.m_sText;
        EXPECT_TRUE(m_Activity.m_Errors.empty());
    }
}

TEST_F(DirEntryCacheTest, ForcedFlushDeclaresAFileFoundInUseTrustedAgain)
{
    for (bool bForce : {false, true}) {
        SCOPED_TRACE(bForce ? "force" : "no force");
        // Left in use by a writer that did not close.
        WriteCacheFile(idcachetest::IdCacheHeaderBlock(128, 1) +
                       idcachetest::Record(128, 0, kAppl, 1, idcachetest::EntryData(kTime, {{1, 1}})));
        auto cache = NewDirCache(2);
        // Untrusted: the record is not used; the activity rebuilds the entry.
        EXPECT_EQ(cache->Get(kAppl, 1, kTime), nullptr);
        cache->Insert(kAppl, 1, NewEntry({{1, 1}, {4, 4}}));
        cache->FlushChanged(bForce);
        EXPECT_EQ(InUseOf(ReadCacheFile()), bForce ? 0 : 1);
        CApiError err;
        Pairs pairs;
        EXPECT_EQ(ReadBack(1, pairs, err), bForce) << err.m_sText;
        if (bForce) {
            EXPECT_EQ(pairs, (Pairs{{1, 1}, {4, 4}}));
        } else {
            EXPECT_EQ(err.m_nNumber, KeyNumber("QVERR_BACKUP_ID_CACHE_NOT_VALID"));
        }
    }
}

// A write-back whose file write fails, at an eviction, an explicit save or
// the flush: one error reaches the activity, a held entry stays changed, and
// the id cache is not trusted again in this run nor by the next reader, even
// after a forced flush.
TEST_F(DirEntryCacheTest, AFailedWriteBackIsReportedAndNeverLeavesAStaleRecordTrusted)
{
    struct Case {
        const char* pszName;
        // Runs the write-back with the changed entry of directory 1; returns
        // the entry when the test still holds it.
        std::function<std::shared_ptr<CBackupIDCacheDirEntry>(DirEntryCache&, std::shared_ptr<CBackupIDCacheDirEntry>)>
            run;
    };
    const std::vector<Case> cases = {
        {"eviction",
         [this](DirEntryCache& cache, std::shared_ptr<CBackupIDCacheDirEntry> p) {
             p.reset();
             Use(cache, 2);  // limit 0: directory 1 leaves the cache
             return std::shared_ptr<CBackupIDCacheDirEntry>();
         }},
        {"save",
         [](DirEntryCache& cache, std::shared_ptr<CBackupIDCacheDirEntry> p) {
             cache.SaveChanged();
             return p;
         }},
        {"flush",
         [](DirEntryCache& cache, std::shared_ptr<CBackupIDCacheDirEntry> p) {
             cache.FlushChanged(true);
             return p;
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pszName);
        std::filesystem::remove(CacheFile());
        m_Activity.m_Errors.clear();
        SeedRecords({{1, {{1, 1}}}, {2, {{2, 1}}}, {3, {{3, 1}}}});
        auto cache = NewDirCache(0);
        auto p = Use(*cache, 1);
        ASSERT_NE(p, nullptr);
        p->AddEntry(6, 6);  // in place: one write
        std::shared_ptr<CBackupIDCacheDirEntry> pHeld;
        {
            platformfs::CFSFaultInjector faults;
            faults.Arm(FSFaultKind::Write, 1, EIO);
            pHeld = c.run(*cache, std::move(p));
            ASSERT_TRUE(faults.Fired(FSFaultKind::Write));
        }
        ASSERT_EQ(m_Activity.m_Errors.size(), 1u);
        EXPECT_NE(m_Activity.m_Errors[0].m_nNumber, 0);
        if (pHeld) {
            std::lock_guard<std::mutex> lock(pHeld->m_mux);
            EXPECT_TRUE(pHeld->m_bChanged);
        }
        // The rest of the run: no record is answered, a forced flush does
        // not declare the file trusted.
        EXPECT_EQ(cache->Get(kAppl, 3, kTime), nullptr);
        cache->FlushChanged(true);
        EXPECT_EQ(InUseOf(ReadCacheFile()), 1);
        EXPECT_EQ(cache->Get(kAppl, 3, kTime), nullptr) << "trusted again after the reload";
        cache.reset();
        EXPECT_EQ(InUseOf(ReadCacheFile()), 1);
        CApiError err;
        Pairs pairs;
        EXPECT_FALSE(ReadBack(1, pairs, err));
        EXPECT_EQ(err.m_nNumber, KeyNumber("QVERR_BACKUP_ID_CACHE_NOT_VALID"));
    }
}

// The id cache refuses a write without an error number when it is closed (no
// Get yet) or open for reading only: the activity still gets an error, and a
// record on disk that may be stale is not trusted afterwards.
TEST_F(DirEntryCacheTest, AWriteBackTheIdCacheRefusesIsStillAnError)
{
    SeedRecords({{1, {{1, 1}}}, {2, {{2, 1}}}});
    {
        auto cache = NewDirCache(2);
        auto p = NewEntry({{1, 1}, {5, 5}});
        cache->Insert(kAppl, 1, p);
        cache->SaveChanged();
        ASSERT_EQ(m_Activity.m_Errors.size(), 1u);
        EXPECT_EQ(m_Activity.m_Errors[0].m_nNumber, KeyNumber("QVERR_FILE_ALREADY_CLOSED"));
        {
            std::lock_guard<std::mutex> lock(p->m_mux);
            EXPECT_TRUE(p->m_bChanged);
        }
        // The record of directory 1 on disk is the old one: the load that
        // follows does not trust the file.
        EXPECT_EQ(cache->Get(kAppl, 2, kTime), nullptr);
        cache->FlushChanged(true);
        EXPECT_EQ(InUseOf(ReadCacheFile()), 1);
    }
    // A reader's cache: its changed entry cannot be written.
    m_Activity.m_Errors.clear();
    {
        auto ok = NewCache(CBackupIDCache::MODE_READ_WRITE);
        CApiError err;
        ASSERT_TRUE(ok->Load(err));
        ok->Reset(true);
    }
    const std::string sBefore = ReadCacheFile();
    auto cache = NewDirCache(2, CBackupIDCache::MODE_READ);
    auto p = cache->Get(kAppl, 1, kTime);
    ASSERT_NE(p, nullptr);
    p->AddEntry(6, 6);
    cache->FlushChanged(false);
    ASSERT_EQ(m_Activity.m_Errors.size(), 1u);
    EXPECT_EQ(m_Activity.m_Errors[0].m_nNumber, KeyNumber("QVERR_ID_CACHE_READ_ONLY"));
    EXPECT_EQ(ReadCacheFile(), sBefore);
}

}  // namespace direntrycachetest
