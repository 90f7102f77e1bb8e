// The id cache's close at the end of a maintenance pass: when it deletes,
// keeps or rewrites the file, and a rewrite that fails part-way.
#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <string>

#include "idcachefixture.h"
#include "platform/platformfsfaults.h"

namespace idcachecompact {

using namespace idcachetest;

class IdCacheCompact : public IdCacheTest {
protected:
    // nLive one-block records of keys (1, 1..) and nFree free ones before them.
    std::string Build(int nLive, int nFree, int32_t nInUse = 0)
    {
        std::string file = IdCacheHeaderBlock(128, nInUse);
        for (int i = 0; i < nFree; ++i)
            file += Record(128, 1, 9, 100 + i, EntryData(1, {{1, 1}}));
        // Written in descending key order: a rewrite puts them in key order.
        for (int i = nLive; i >= 1; --i)
            file += Record(128, 0, 1, i, EntryData(i, {{i, 1}}));
        return file;
    }
    std::string KeyOrdered(int nLive, int32_t nInUse = 0)
    {
        std::string file = IdCacheHeaderBlock(128, nInUse);
        for (int i = 1; i <= nLive; ++i)
            file += Record(128, 0, 1, i, EntryData(i, {{i, 1}}));
        return file;
    }
};

TEST_F(IdCacheCompact, ThresholdDecidesBetweenClosingAndRewriting)
{
    struct Case {
        int nLive;
        int nFree;
        bool bRewrite;
    };
    // 1 of 20 free is 5 percent: kept; 2 of 20 is 10 percent: rewritten.
    for (const Case& c : {Case{19, 1, false}, Case{18, 2, true}, Case{99, 1, false}, Case{94, 6, true},
                          Case{20, 0, false}}) {
        SCOPED_TRACE(testing::Message() << c.nLive << " live, " << c.nFree << " free");
        const std::string file = Build(c.nLive, c.nFree);
        WriteCacheFile(file);
        auto cache = NewCache(CBackupIDCache::MODE_READ_WRITE);
        CApiError err;
        ASSERT_TRUE(cache->Load(err)) << err.m_sText;
        ASSERT_TRUE(cache->CompactAndClose(err)) << err.m_sText;
        EXPECT_FALSE(cache->IsOpen());
        EXPECT_EQ(ReadCacheFile(), c.bRewrite ? KeyOrdered(c.nLive) : file);
    }
}

TEST_F(IdCacheCompact, NoLiveRecordDeletesTheFile)
{
    WriteCacheFile(Build(0, 3, 1));
    auto cache = NewCache(CBackupIDCache::MODE_READ_WRITE);
    CApiError err;
    ASSERT_TRUE(cache->Load(err));
    ASSERT_TRUE(cache->CompactAndClose(err)) << err.m_sText;
    EXPECT_FALSE(CacheExists());
    EXPECT_TRUE(cache->CompactAndClose(err));  // closed: nothing to do
}

TEST_F(IdCacheCompact, RewriteOfAnUntrustedCacheKeepsItUntrusted)
{
    WriteCacheFile(Build(3, 3, 1));
    auto cache = NewCache(CBackupIDCache::MODE_READ_WRITE);
    CApiError err;
    ASSERT_TRUE(cache->Load(err));
    ASSERT_TRUE(cache->CompactAndClose(err)) << err.m_sText;
    EXPECT_EQ(ReadCacheFile(), KeyOrdered(3, 1));
}

TEST_F(IdCacheCompact, FailedRewriteKeepsTheOldFileOpenAndUnchanged)
{
    for (FSFaultKind eKind : {FSFaultKind::Open, FSFaultKind::Write, FSFaultKind::Rename}) {
        for (unsigned nCall = 1; nCall < 8; ++nCall) {
            SCOPED_TRACE(testing::Message() << "kind " << static_cast<int>(eKind) << " fault " << nCall);
            WriteCacheFile(Build(4, 2));
            auto cache = NewCache(CBackupIDCache::MODE_READ_WRITE);
            CApiError err;
            ASSERT_TRUE(cache->Load(err));
            const std::string before = ReadCacheFile();  // in use on disk
            bool bOk = false;
            bool bFired = false;
            {
                platformfs::CFSFaultInjector faults;
                faults.Arm(eKind, nCall, EIO);
                bOk = cache->CompactAndClose(err);
                bFired = faults.Fired(eKind);
            }
            if (bOk) {
                EXPECT_EQ(ReadCacheFile(), KeyOrdered(4));
            } else {
                EXPECT_TRUE(bFired);
                // Nothing left behind next to the cache file.
                size_t nFiles = 0;
                for (const auto& it : std::filesystem::directory_iterator(SetDirectory()))
                    nFiles += it.is_regular_file() ? 1 : 0;
                EXPECT_EQ(nFiles, 1u);
                if (cache->IsOpen()) {
                    EXPECT_EQ(ReadCacheFile(), before);
                    Pairs pairs;
                    EXPECT_TRUE(Look(*cache, 1, 3, 3, pairs, err)) << err.m_sText;
                    cache->Reset(false);
                    EXPECT_EQ(ReadCacheFile(), Build(4, 2));
                } else {
                    // The commit itself failed: the old file stays, marked in use.
                    EXPECT_EQ(ReadCacheFile(), before);
                }
            }
            if (!bFired)
                break;
        }
    }
}

}  // namespace idcachecompact
