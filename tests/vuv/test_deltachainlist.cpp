// The delta-chain list over real stored directories: generation files with
// data headers on storage locations in a temporary directory, listed
// through the extended file system; the look-ups over hand-made lists.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "common/keynumber.h"
#include "common/storedfile.h"
#include "extendfs/dataheader.h"
#include "extendfs/extendfsmanager.h"
#include "extendfs/extfsfixture.h"
#include "extendfs/pathmanager.h"
#include "ombrixapi/apierror.h"
#include "system/stores/filestore.h"
#include "vuv/deltachainlist.h"
#include "vuv/generationmark.h"

namespace deltachainlist_test {

constexpr uint64_t kMaster = 0x8000;
constexpr uint64_t kDelta = 0x4000;

// The stored directory of the cases: account 5, client 12, set 3,
// application 1, directory 9.
constexpr int64_t kAccount = 5;
constexpr int64_t kClient = 12;
constexpr int64_t kSet = 3;
constexpr int64_t kApplication = 1;
constexpr int64_t kDirectory = 9;

// The bytes of a current data header with the given file flags, followed
// by a short name.
std::string HeaderBytes(uint64_t nFileFlags)
{
    extendfs::CDataHeader header = NoCipherHeader();
    header.fileFlags = nFileFlags;
    return StoredFileOf(header, "a", std::string(), false);
}

// Storage locations 1 and 2; the set folder lives on location 2 behind a
// link on location 1, as a set moved to a second location does.  A path
// manager of its own reads them; a case may point the live storage's path
// manager at them too.
class DeltaChainListTest : public ExtFSTest {
protected:
    void SetUp() override
    {
        ExtFSTest::SetUp();
        UseLocations({1, 2});
        PutDir(1, "data/1/5/12");
        PutDir(2, "data/1/5/12/3");
        PutLink(1, "data/1/5/12/3", 2);
        AttachLocations(*m_PathManager.GetExtendFS());
    }
    void TearDown() override { g_sPathManager.GetExtendFS()->ClearLocations(); }

    void AttachLocations(extendfs::CExtendFSManager& fs)
    {
        std::vector<extendfs::CStorageLocation*> vList;
        for (int64_t nId : {1, 2})
            vList.push_back(new extendfs::CStorageLocation(nId, Root(nId), 1000000, 1LL << 40, 0, 0, 0, 0, 0));
        extendfs::CStorageLocation* pDefault = vList.front();
        vList.erase(vList.begin());
        fs.SetStorageLocations(pDefault, vList);
    }

    std::string DirectoryPath()
    {
        std::string s;
        m_PathManager.GetSetPath(s, kAccount, kClient, kSet, kApplication, kDirectory);
        return s;
    }
    // A file of the stored directory by name, on the location that holds it.
    void PutStored(const std::string& sName, const std::string& sContent)
    {
        PutFile(2, DirectoryPath() + sName, sContent);
    }
    void PutGeneration(int64_t nFile, int64_t nGeneration, uint64_t nFlags)
    {
        PutStored(std::to_string(nFile) + "." + std::to_string(nGeneration), HeaderBytes(nFlags));
    }

    bool Build(int64_t nFile, DeltaChainList& out, CApiError& error)
    {
        return BuildDeltaChainList(m_PathManager, kAccount, kClient, kSet, kApplication, kDirectory, nFile, out,
                                   error);
    }

    CPathManager m_PathManager;
};

TEST_F(DeltaChainListTest, GenerationsAscendByAbsoluteValueWithTheirMasterMarks)
{
    PutGeneration(40, 10, 0);
    PutGeneration(40, 5, kMaster | kDelta);
    PutGeneration(40, 3, kDelta);
    PutGeneration(40, -7, kMaster);
    PutGeneration(40, 1, kMaster);
    PutGeneration(40, 2, 0x2000 | 0x10000);
    // Another file of the directory, and names that are not generations.
    PutGeneration(41, 4, kMaster);
    PutGeneration(4, 6, kMaster);
    for (const char* pszName : {"_file_store", "_dirdesc", "abc", "40.x", "40.3-4", "40.", "x40.8", "040a"})
        PutStored(pszName, HeaderBytes(kMaster));

    DeltaChainList list;
    CApiError error;
    ASSERT_TRUE(Build(40, list, error)) << error.m_sText;
    const DeltaChainList expected = {{1, true}, {2, false}, {3, false}, {5, true}, {-7, true}, {10, false}};
    EXPECT_EQ(list, expected);
    EXPECT_EQ(FindDeltaChainEntry(list, 7), 4);
    EXPECT_EQ(FindNextMarkedChainEntry(list, FindDeltaChainEntry(list, 2)), 3);
}

// Generations packed into the directory's file store join the list, never
// marked, whatever their header says.
TEST_F(DeltaChainListTest, FileStoreGenerationsJoinUnmarked)
{
    PutGeneration(40, 1, kMaster);
    PutGeneration(40, 6, kDelta);
    {
        CFileStore store(&m_PathManager);
        CApiError error;
        ASSERT_TRUE(store.Open(kAccount, kClient, kSet, kApplication, kDirectory, error, CFileStore::MODE_READ_WRITE))
            << error.m_sText;
        const std::string sMaster = HeaderBytes(kMaster);
        for (const auto& key : {std::pair<int32_t, int32_t>{40, 4}, {40, 3}, {41, 2}})
            ASSERT_TRUE(store.WriteEntry(key.first, key.second, sMaster.data(), static_cast<int32_t>(sMaster.size()),
                                         error))
                << error.m_sText;
        store.Close();
    }
    DeltaChainList list;
    CApiError error;
    ASSERT_TRUE(Build(40, list, error)) << error.m_sText;
    EXPECT_EQ(list, (DeltaChainList{{1, true}, {3, false}, {4, false}, {6, false}}));
}

// Directory generations 3 and 5 (5 a master) and generation 4 in the file
// store: the list and the look-ups a disk worker makes in it.
TEST_F(DeltaChainListTest, DirectoryAndStoreGenerationsInterleaveForTheLookUps)
{
    PutGeneration(40, 3, kDelta);
    PutGeneration(40, 5, kMaster);
    {
        CFileStore store(&m_PathManager);
        CApiError error;
        ASSERT_TRUE(store.Open(kAccount, kClient, kSet, kApplication, kDirectory, error, CFileStore::MODE_READ_WRITE))
            << error.m_sText;
        const std::string sBytes = HeaderBytes(kDelta);
        ASSERT_TRUE(store.WriteEntry(40, 4, sBytes.data(), static_cast<int32_t>(sBytes.size()), error))
            << error.m_sText;
        store.Close();
    }
    DeltaChainList list;
    CApiError error;
    ASSERT_TRUE(Build(40, list, error)) << error.m_sText;
    EXPECT_EQ(list, (DeltaChainList{{3, false}, {4, false}, {5, true}}));
    EXPECT_EQ(FindDeltaChainEntry(list, 4), 1);
    EXPECT_EQ(FindNextMarkedChainEntry(list, 0), 2);
    EXPECT_EQ(FindNextMarkedChainEntry(list, 2), 2);
    EXPECT_EQ(FindNextMarkedChainEntry(list, 3), -1);
}

// A file without a generation suffix is generation 0 of its file.
TEST_F(DeltaChainListTest, NameWithoutGenerationIsGenerationZero)
{
    PutStored("40", HeaderBytes(kMaster));
    PutGeneration(40, 2, 0);
    DeltaChainList list;
    CApiError error;
    ASSERT_TRUE(Build(40, list, error)) << error.m_sText;
    EXPECT_EQ(list, (DeltaChainList{{0, true}, {2, false}}));
}

// Only a whole, decodable header with the master bit marks a generation;
// anything else is listed unmarked and fails nothing.
TEST_F(DeltaChainListTest, GenerationsWithoutAReadableHeaderAreListedUnmarked)
{
    const std::string sWhole = HeaderBytes(kMaster);
    std::string sBadMagic = sWhole;
    sBadMagic[0] = 'X';
    std::string sBadVersion = sWhole;
    sBadVersion[2] = 99;
    const struct {
        int64_t nGeneration;
        std::string sContent;
    } cases[] = {
        {1, ""},
        {2, "QV"},
        {3, sWhole.substr(0, 55)},
        {4, sWhole.substr(0, 60)},   // more than the shortest header, less than this one
        {5, sWhole.substr(0, 78)},
        {6, sBadMagic},
        {7, sBadVersion},
        {8, sWhole.substr(0, 79)},   // whole header, no name: the mark reads the header only
    };
    for (const auto& c : cases)
        PutStored("40." + std::to_string(c.nGeneration), c.sContent);
    // A directory where a generation file should be.
    PutDir(2, DirectoryPath() + "40.9");

    DeltaChainList list;
    CApiError error;
    ASSERT_TRUE(Build(40, list, error)) << error.m_sText;
    ASSERT_EQ(list.size(), 9u);
    for (const DeltaChainEntry& entry : list)
        EXPECT_EQ(entry.second, entry.first == 8) << entry.first;
    EXPECT_TRUE(ReadGenerationMark(m_PathManager, kAccount, kClient, kSet, kApplication, kDirectory, 40, 8));
    EXPECT_FALSE(ReadGenerationMark(m_PathManager, kAccount, kClient, kSet, kApplication, kDirectory, 40, 77));
}

// The list is appended to and sorted as a whole.
TEST_F(DeltaChainListTest, WhatTheListHeldIsSortedIn)
{
    PutGeneration(40, 5, kMaster);
    PutGeneration(40, 2, 0);
    DeltaChainList list = {{9, false}, {-3, true}};
    CApiError error;
    ASSERT_TRUE(Build(40, list, error)) << error.m_sText;
    EXPECT_EQ(list, (DeltaChainList{{2, false}, {-3, true}, {5, true}, {9, false}}));
}

// Nothing stored (no directory, an empty one, no generation of the file) is
// an empty list, not a failure.
TEST_F(DeltaChainListTest, MissingAndEmptyDirectoriesGiveAnEmptyList)
{
    DeltaChainList list;
    CApiError error;
    EXPECT_TRUE(Build(40, list, error)) << error.m_sText;
    EXPECT_TRUE(list.empty());
    EXPECT_TRUE(BuildDeltaChainList(m_PathManager, 77, 1, 1, 1, 1, 40, list, error)) << error.m_sText;
    EXPECT_TRUE(list.empty());

    PutDir(2, DirectoryPath());
    EXPECT_TRUE(Build(40, list, error)) << error.m_sText;
    EXPECT_TRUE(list.empty());

    PutGeneration(41, 1, kMaster);
    EXPECT_TRUE(Build(40, list, error)) << error.m_sText;
    EXPECT_TRUE(list.empty());
}

// A storage that cannot be listed is a failure, never an empty chain; so
// is a key that names no stored directory.
TEST_F(DeltaChainListTest, UnlistableStorageAndInvalidIdsFail)
{
    PutGeneration(40, 1, kMaster);
    CPathManager unloaded;
    DeltaChainList list = {{1, true}};
    CApiError error;
    EXPECT_FALSE(BuildDeltaChainList(unloaded, kAccount, kClient, kSet, kApplication, kDirectory, 40, list, error));
    EXPECT_EQ(error.m_nNumber, KeyNumber("QVERR_INVALID_STORAGE_LOCATION_ID")) << error.m_sText;
    EXPECT_EQ(list, (DeltaChainList{{1, true}}));

    const int64_t keys[][6] = {
        {0, kClient, kSet, kApplication, kDirectory, 40}, {kAccount, 0, kSet, kApplication, kDirectory, 40},
        {kAccount, kClient, -1, kApplication, kDirectory, 40}, {kAccount, kClient, kSet, 0, kDirectory, 40},
        {kAccount, kClient, kSet, kApplication, 0, 40},       {kAccount, kClient, kSet, kApplication, kDirectory, 0},
    };
    for (const auto& k : keys) {
        CApiError invalid;
        EXPECT_FALSE(BuildDeltaChainList(m_PathManager, k[0], k[1], k[2], k[3], k[4], k[5], list, invalid));
        EXPECT_EQ(invalid.m_nNumber, EINVAL) << k[0] << k[1] << k[2] << k[3] << k[4] << k[5];
    }
    EXPECT_EQ(list, (DeltaChainList{{1, true}}));
}

// The short forms read the live storage.
TEST_F(DeltaChainListTest, LiveStorageForms)
{
    AttachLocations(*g_sPathManager.GetExtendFS());
    PutGeneration(40, 4, kMaster);
    PutGeneration(40, 3, 0);
    DeltaChainList list;
    CApiError error;
    ASSERT_TRUE(BuildDeltaChainList(kAccount, kClient, kSet, kApplication, kDirectory, 40, list, error))
        << error.m_sText;
    EXPECT_EQ(list, (DeltaChainList{{3, false}, {4, true}}));
    EXPECT_TRUE(ReadGenerationMark(kAccount, kClient, kSet, kApplication, kDirectory, 40, 4));
}

TEST(DeltaChainLookup, EntryByAbsoluteGeneration)
{
    constexpr int64_t kMin = std::numeric_limits<int64_t>::min();
    constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
    const DeltaChainList list = {{3, false}, {-4, false}, {4, true}, {5, true}, {kMax, false}, {kMin, true}};
    const std::pair<int64_t, int32_t> cases[] = {
        {3, 0}, {-3, 0}, {4, 1}, {-4, 1}, {5, 3}, {6, -1}, {0, -1}, {kMax, 4}, {-kMax, 4}, {kMin, 5}};
    for (const auto& [nGeneration, nIndex] : cases)
        EXPECT_EQ(FindDeltaChainEntry(list, nGeneration), nIndex) << nGeneration;
    EXPECT_EQ(FindDeltaChainEntry(DeltaChainList{}, 0), -1);

    EXPECT_TRUE(deltaCompare({3, true}, {-4, false}));
    EXPECT_FALSE(deltaCompare({-4, false}, {4, true}));
    EXPECT_FALSE(deltaCompare({4, true}, {-4, false}));
    EXPECT_TRUE(deltaCompare({kMax, false}, {kMin, false}));
}

TEST(DeltaChainLookup, NextMarkedEntry)
{
    const DeltaChainList list = {{3, false}, {4, false}, {5, true}, {6, false}};
    const std::pair<int32_t, int32_t> cases[] = {{0, 2}, {1, 2}, {2, 2}, {3, -1}, {4, -1}, {99, -1}, {-1, -1}};
    for (const auto& [nStart, nIndex] : cases)
        EXPECT_EQ(FindNextMarkedChainEntry(list, nStart), nIndex) << nStart;
    EXPECT_EQ(FindNextMarkedChainEntry(DeltaChainList{}, 0), -1);
    EXPECT_EQ(FindNextMarkedChainEntry(DeltaChainList{{1, false}, {2, false}}, 0), -1);

    // Whether a marked generation lies between two generations: 3 and 4
    // lead to the same master, 4 and 6 do not.
    const DeltaChainList chain = {{1, true}, {3, false}, {4, false}, {5, true}, {6, false}};
    EXPECT_EQ(FindNextMarkedChainEntry(chain, FindDeltaChainEntry(chain, 3)),
              FindNextMarkedChainEntry(chain, FindDeltaChainEntry(chain, 4)));
    EXPECT_NE(FindNextMarkedChainEntry(chain, FindDeltaChainEntry(chain, 4)),
              FindNextMarkedChainEntry(chain, FindDeltaChainEntry(chain, 6)));
}

}  // namespace deltachainlist_test
