// The stored-data path layout of the live path manager and its iterators
// over customer, client, set and library folders, on real storage locations
// in a temporary directory.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "extendfs/pathmanager.h"
#include "extfsfixture.h"

namespace {

struct SetPathCase {
    int64_t ids[7];
    std::string sPrefix;
    std::string sExpected;
};

TEST(PathManagerLayout, SetPathsOfEveryLevel)
{
    const SetPathCase cases[] = {
        {{5, 12, 3, 1, 20000, 7, 2}, "", "data/1/5/12/3/1/2/20000/7.2"},
        {{5, 12, 3, 1, 20000, 7, 0}, "", "data/1/5/12/3/1/2/20000/7"},
        {{5, 12, 3, 1, 9, 4, -2}, "", "data/1/5/12/3/1/1/9/4.-2"},
        {{5, 12, 3, 0, 0, 0, 0}, "", "data/1/5/12/3/"},
        {{16384, 0, 0, 0, 0, 0, 0}, "", "data/2/16384/"},
        {{16383, 0, 0, 0, 0, 0, 0}, "", "data/1/16383/"},
        // A caller's own root is kept when no account is given; with one it
        // is replaced.
        {{0, 0, 3, 0, 0, 0, 0}, "X/mig_root/", "X/mig_root/3/"},
        {{5, 12, 0, 0, 0, 0, 0}, "X/mig_root/", "data/1/5/12/"},
        // Negative ids count as not given.
        {{5, -1, -3, 0, 0, 0, 0}, "", "data/1/5/"},
    };
    CPathManager manager;
    for (const SetPathCase& c : cases) {
        std::string sOut = c.sPrefix;
        manager.GetSetPath(sOut, c.ids[0], c.ids[1], c.ids[2], c.ids[3], c.ids[4], c.ids[5], c.ids[6]);
        EXPECT_EQ(sOut, c.sExpected) << c.ids[0] << "/" << c.ids[1] << "/" << c.ids[2];
    }
}

TEST(PathManagerLayout, LibraryFoldersAndFiles)
{
    CPathManager manager;
    std::string sOut;
    manager.GetAccountPath(sOut, 5, 12);
    EXPECT_EQ(sOut, "data/1/5/12/cln");
    manager.GetAccountPath(sOut, 5, 0);
    EXPECT_EQ(sOut, "data/1/5/acc");
    manager.GetAccountPath(sOut, 0, 0);
    EXPECT_EQ(sOut, "data/pub");

    manager.GetIdDirName(sOut, 5, 12, 100);
    EXPECT_EQ(sOut, "data/1/5/12/cln/1/11/100");
    manager.GetIdDirName(sOut, 5, 0, 100);
    EXPECT_EQ(sOut, "data/1/5/acc/1/11/100");
    manager.GetIdDirName(sOut, 0, 0, 100);
    EXPECT_EQ(sOut, "data/pub/1/11/100");
    manager.GetIdDirName(sOut, 0, 0, 40000);
    EXPECT_EQ(sOut, "data/pub/2/41/40000");
}

TEST(PathManagerLayout, SecondLibraryBucketIsTheStoredBitMapping)
{
    const std::pair<int64_t, uint64_t> cases[] = {
        {100, 11}, {4096, 1}, {0, 1}, {4097, 2}, {16384, 129}, {32767, 192}};
    for (const auto& [nId, nBucket] : cases)
        EXPECT_EQ(CBasicPathManager::LibrarySecondBucket(nId), nBucket) << nId;
}

// A path manager of its own over locations below a temporary directory.
class PathManagerIterators : public ExtFSTest {
protected:
    void SetUp() override
    {
        ExtFSTest::SetUp();
        // The fixture's own manager over the same roots writes the links.
        UseLocations({1, 2});
        std::vector<extendfs::CStorageLocation*> vList;
        for (int64_t nId : {1, 2}) {
            vList.push_back(new extendfs::CStorageLocation(nId, Root(nId), 1000000, 1LL << 40, 0, 0, 0, 0, 0));
        }
        extendfs::CStorageLocation* pDefault = vList.front();
        vList.erase(vList.begin());
        m_PathManager.GetExtendFS()->SetStorageLocations(pDefault, vList);
    }

    // The ids in ascending order (the walk keeps the listers' order).
    static std::vector<int64_t> Ids(extendfs::CIDIterator& it)
    {
        std::vector<int64_t> ids;
        int64_t nId = 0;
        while (it.Next(&nId, nullptr))
            ids.push_back(nId);
        EXPECT_FALSE(it.Next(&nId, nullptr));
        std::sort(ids.begin(), ids.end());
        return ids;
    }

    CPathManager m_PathManager;
};

TEST_F(PathManagerIterators, CustomersClientsAndSetsOverAllLocations)
{
    // Customers 5 and 16384 (another bucket); customer 7 and set 9 only on
    // location 2 behind links on location 1; names that are not ids are
    // skipped.
    PutFile(1, "data/1/5/_cust.ini", "x");
    PutDir(1, "data/1/5/acc");
    PutDir(1, "data/1/5/12/3");
    PutDir(1, "data/1/5/12/4");
    PutFile(1, "data/1/5/12/_client.ini", "x");
    PutDir(2, "data/1/5/12/9");
    PutLink(1, "data/1/5/12/9", 2);
    PutDir(2, "data/1/7/1");
    PutLink(1, "data/1/7", 2);
    PutDir(1, "data/2/16384");
    PutDir(1, "data/pub");
    PutDir(1, "data/x1/99");

    CSimpleErrorHolder holder;
    auto customers = m_PathManager.NewDirectoryIterator(&holder, 0, 0);
    ASSERT_NE(customers, nullptr);
    EXPECT_EQ(Ids(*customers), (std::vector<int64_t>{5, 7, 16384}));

    auto clients = m_PathManager.NewDirectoryIterator(&holder, 5, 0);
    ASSERT_NE(clients, nullptr);
    EXPECT_EQ(Ids(*clients), (std::vector<int64_t>{12}));

    auto sets = m_PathManager.NewDirectoryIterator(&holder, 5, 12);
    ASSERT_NE(sets, nullptr);
    EXPECT_EQ(Ids(*sets), (std::vector<int64_t>{3, 4, 9}));
    EXPECT_TRUE(holder.m_Errors.empty());
}

TEST_F(PathManagerIterators, MissingFolderGivesNoIteratorAndReportsIt)
{
    CSimpleErrorHolder holder;
    EXPECT_EQ(m_PathManager.NewDirectoryIterator(&holder, 8, 0), nullptr);
    ASSERT_EQ(holder.m_Errors.size(), 1u);
    EXPECT_EQ(holder.m_Errors[0].m_nNumber, ENOENT);
    EXPECT_EQ(m_PathManager.NewSubElementsIterator(nullptr, 8, 1), nullptr);
}

TEST_F(PathManagerIterators, LibraryFilesThreeLevelsDown)
{
    PutFile(1, "data/1/5/12/cln/1/11/100", "x");
    PutFile(2, "data/1/5/12/cln/2/41/40000", "x");
    PutLink(1, "data/1/5/12/cln/2", 2);
    PutFile(1, "data/1/5/12/cln/1/11/tmp.txt", "x");
    PutFile(1, "data/1/5/12/cln/stray", "x");
    CSimpleErrorHolder holder;
    auto files = m_PathManager.NewSubElementsIterator(&holder, 5, 12);
    ASSERT_NE(files, nullptr);
    EXPECT_EQ(Ids(*files), (std::vector<int64_t>{100, 40000}));
}

TEST_F(PathManagerIterators, GenerationsAndFilterOfAStoredDirectory)
{
    const std::string sDir = "data/1/5/12/3/1/1/9";
    for (const char* pszName : {"12.3", "12.-4", "15", "_file_store", "abc", "12.3-4", "7."})
        PutFile(1, sDir + "/" + pszName, "x");
    auto walk = [&](int64_t nFilter) {
        extendfs::CSubElementsIterator it(m_PathManager.GetExtendFS(), sDir, nullptr, 1, nFilter);
        std::vector<std::string> found;
        int64_t nId = 0;
        int64_t nGeneration = 0;
        while (it.Next(&nId, &nGeneration))
            found.push_back(std::to_string(nId) + "/" + std::to_string(nGeneration));
        std::sort(found.begin(), found.end());
        return found;
    };
    EXPECT_EQ(walk(0), (std::vector<std::string>{"12/-4", "12/3", "15/0"}));
    EXPECT_EQ(walk(12), (std::vector<std::string>{"12/-4", "12/3"}));
}

TEST_F(PathManagerIterators, ListingMergesLocationsAndStripsLinkSuffix)
{
    PutDir(1, "data/1/5/1");
    PutDir(2, "data/1/5/1");
    PutDir(2, "data/1/5/2");
    PutLink(1, "data/1/5/2", 2);
    std::vector<std::string> vNames;
    CApiError error;
    ASSERT_TRUE(m_PathManager.GetExtendFS()->ListDirectory("data/1/5", vNames, error)) << error.m_sText;
    EXPECT_EQ(vNames, (std::vector<std::string>{"1", "2"}));
    EXPECT_FALSE(m_PathManager.GetExtendFS()->ListDirectory("data/../x", vNames, error));
    EXPECT_EQ(error.m_nNumber, EINVAL);
}

}  // namespace
