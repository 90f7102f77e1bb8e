// The directory generation map: generation files and file-store entries of
// one directory grouped by file id, read once per directory until reset.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "extendfs/storagelocation.h"
#include "ombrixapi/apierror.h"
#include "storefixture.h"
#include "system/stores/dirgenerationmap.h"
#include "system/stores/filestorecache.h"

namespace dirgenerationmaptest {

using namespace storetest;
using Gens = std::vector<int64_t>;

class DirGenerationMapTest : public StoreTest {
protected:
    void WriteGeneration(int64_t nFile, int64_t nGen)
    {
        std::string s;
        m_PathManager.GetSetPath(s, kAccount, kBox, kSet, kApplication, kDirectory, nFile, nGen);
        std::ofstream(m_sRoot + "/" + s, std::ios::binary) << "data";
    }
    std::shared_ptr<FileStoreCache> MakeGenMapCache()
    {
        return std::make_shared<FileStoreCache>(&m_Holder, kAccount, kBox, kSet, 4, &m_PathManager);
    }
    void PutEntry(FileStoreCache& cache, int32_t nFile, int32_t nGen)
    {
        CApiError err;
        std::shared_ptr<CFileStore> pStore = cache.Get(kApplication, kDirectory, CFileStore::MODE_READ_WRITE);
        ASSERT_TRUE(pStore->WriteEntry(nFile, nGen, "entry", 5, err)) << err.m_sText;
    }
    // The directory listing comes in the file system's order: sorted here.
    static Gens SortedGens(const std::optional<Gens>& gens)
    {
        Gens v = gens.value_or(Gens{});
        std::sort(v.begin(), v.end());
        return v;
    }
    void LoadDir(DirGenerationMap& map) { map.Load(kAccount, kBox, kSet, kApplication, kDirectory); }

    CSimpleErrorHolder m_Holder;
};

TEST_F(DirGenerationMapTest, GroupsFilesAndStoreEntriesByFileIdKeepingDuplicates)
{
    auto pCache = MakeGenMapCache();
    WriteGeneration(7, 1);
    WriteGeneration(7, 2);
    WriteGeneration(8, -3);  // recycled
    WriteGeneration(9, 0);   // an element without a generation
    PutEntry(*pCache, 7, 2);
    PutEntry(*pCache, 11, 4);

    DirGenerationMap map(&m_Holder, pCache, &m_PathManager);
    LoadDir(map);
    // The file-store entry comes after the generation files.
    ASSERT_TRUE(map.Lookup(7).has_value());
    EXPECT_EQ(map.Lookup(7)->back(), 2);
    EXPECT_EQ(SortedGens(map.Lookup(7)), (Gens{1, 2, 2}));
    EXPECT_EQ(map.Lookup(8), (Gens{-3}));
    EXPECT_EQ(map.Lookup(9), (Gens{0}));
    EXPECT_EQ(map.Lookup(11), (Gens{4}));
    EXPECT_FALSE(map.Lookup(10).has_value());
    // Ids are 64-bit: a wider id is another file, never the one of its low half.
    EXPECT_FALSE(map.Lookup((int64_t{1} << 32) + 7).has_value());
    EXPECT_EQ(map.GetMap().size(), 4u);
    ASSERT_NE(map.GetLocation(), nullptr);
    EXPECT_EQ(map.GetLocation()->GetId(), 1);
    EXPECT_TRUE(m_Holder.m_Errors.empty());
}

TEST_F(DirGenerationMapTest, ReadsTheSameDirectoryOnceUntilReset)
{
    DirGenerationMap map(&m_Holder, MakeGenMapCache(), &m_PathManager);
    WriteGeneration(7, 1);
    LoadDir(map);
    WriteGeneration(7, 2);
    LoadDir(map);
    EXPECT_EQ(map.Lookup(7), (Gens{1}));

    map.Reset();
    EXPECT_TRUE(map.GetMap().empty());
    EXPECT_EQ(map.GetLocation(), nullptr);
    LoadDir(map);
    EXPECT_EQ(SortedGens(map.Lookup(7)), (Gens{1, 2}));

    // Another directory replaces the map; it does not exist: nothing, no location.
    map.Load(kAccount, kBox, kSet, kApplication, kDirectory + 1);
    EXPECT_TRUE(map.GetMap().empty());
    EXPECT_EQ(map.GetLocation(), nullptr);
}

TEST_F(DirGenerationMapTest, WithoutCacheListsOnlyGenerationFiles)
{
    auto pCache = MakeGenMapCache();
    WriteGeneration(7, 1);
    PutEntry(*pCache, 7, 5);
    PutEntry(*pCache, 12, 1);
    pCache->Clear();

    DirGenerationMap map(&m_Holder, nullptr, &m_PathManager);
    LoadDir(map);
    EXPECT_EQ(map.Lookup(7), (Gens{1}));
    EXPECT_FALSE(map.Lookup(12).has_value());
}

}  // namespace dirgenerationmaptest
