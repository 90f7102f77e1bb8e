// Path resolution with the process-wide link cache: found account, client
// and set directories teach it their location, and a walk below them starts
// where the cache says.
#include <gtest/gtest.h>

#include <filesystem>

#include "common/overridesettings.h"
#include "extendfs/linkcache.h"
#include "extfsfixture.h"
#include "util/configids.h"

namespace resolvelinkcache_test {

class ResolveLinkCacheTest : public ExtFSTest {
protected:
    // The holder of the path, 0 when none, -1 on failure.
    int64_t Holder(const char* pszPath)
    {
        extendfs::LocationMap map;
        m_Manager.GetLocationMap(map);
        extendfs::CStorageLocation* pEntry = nullptr;
        extendfs::CStorageLocation* pLink = nullptr;
        CApiError err;
        if (!m_Manager.LocateFileSystemEntry(map, pszPath, pEntry, pLink, err, extendfs::g_DefaultScanModeInfo,
                                             nullptr))
            return -1;
        return pEntry ? pEntry->GetId() : 0;
    }

    // data/1/12/34 lies on location 3, linked from location 1; below it the
    // set 56 with a file.
    void BuildClientOnThree()
    {
        UseLocations({1, 2, 3});
        PutDir(1, "data/1/12");
        PutLink(1, "data/1/12/34", 3);
        PutFile(3, "data/1/12/34/56/f", "x");
    }

    COverrideSettings m_Settings;
};

TEST_F(ResolveLinkCacheTest, FoundLayoutLevelsAreLearntAndOthersAreNot)
{
    BuildClientOnThree();
    EXPECT_EQ(Holder("data/1/12"), 1);
    EXPECT_EQ(Holder("data/1/12/34"), 3);
    EXPECT_EQ(Holder("data/1/12/34/56"), 3);
    EXPECT_EQ(Holder("data/1/12/34/56/f"), 3);
    auto& cache = extendfs::g_ExtLinkCache;
    EXPECT_EQ(cache.Lookup(12, 0, 0), 1);
    EXPECT_EQ(cache.Lookup(12, 34, 0), 3);
    EXPECT_EQ(cache.Lookup(12, 34, 56), 3);
    EXPECT_EQ(cache.Pending().size(), 3u);
}

TEST_F(ResolveLinkCacheTest, WalksBelowAKnownClientStartWhereTheCacheSays)
{
    BuildClientOnThree();
    ASSERT_EQ(Holder("data/1/12/34"), 3);
    // Without the link the walk from the first level would end on location
    // 1; the cached client directory sends the set's walk to location 3.
    std::filesystem::remove(OnLocation(1, "data/1/12/34.lnk"));
    EXPECT_EQ(Holder("data/1/12/34/56"), 3);

    // Switched off, or with look-ups off, the links alone decide.
    extendfs::g_ExtLinkCache.SetEnabled(false);
    EXPECT_EQ(Holder("data/1/12/34/56"), 0);
    extendfs::g_ExtLinkCache.SetEnabled(true);
    m_Settings.SetLong(configid::kLinkCacheLookups, 0);
    EXPECT_EQ(Holder("data/1/12/34/56"), 0);
}

TEST_F(ResolveLinkCacheTest, AOneLocationSetTeachesNothing)
{
    UseLocations({1});
    PutDir(1, "data/1/12/34/56");
    EXPECT_EQ(Holder("data/1/12/34/56"), 1);
    EXPECT_EQ(extendfs::g_ExtLinkCache.Lookup(12, 34, 56), 0);
    EXPECT_TRUE(extendfs::g_ExtLinkCache.Pending().empty());
}

}  // namespace resolvelinkcache_test
