// Listing a stored directory: the lister of one physical directory with and
// without link mode, the directory found through the links on the way, the
// refusals, recovery mode's repairs before the listing, and symbolic links.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "common/keynumber.h"
#include "extendfs/diriterator.h"
#include "platform/platformfsfaults.h"
#include "extfsfixture.h"

namespace listing_test {

const std::string kCorruptLink("LINK\2\0\0\0/v2/\0\1\0\0\0", 17);

class ListingTest : public ExtFSTest {
protected:
    std::vector<std::string> Names(extendfs::CExtDirIterator& it)
    {
        std::vector<std::string> v;
        std::string s;
        while (it.Next(s))
            v.push_back(s);
        std::sort(v.begin(), v.end());
        return v;
    }
    std::unique_ptr<extendfs::CExtDirIterator> List(const char* pszPath, CApiError& err, bool bRecovery = false,
                                                    CApiErrorHolder* pHolder = nullptr)
    {
        extendfs::ScanModeInfo mode;
        mode.m_bRecoveryMode = bRecovery;
        return m_Manager.ListDirectory(pszPath, err, mode, pHolder);
    }
};

TEST_F(ListingTest, LinkModeShowsALinkOnceUnderItsEntrysName)
{
    UseLocations({1});
    PutFile(1, "data/d/a", "a");
    PutFile(1, "data/d/a.lnk", "l");
    PutFile(1, "data/d/b.lnk", "l");
    PutFile(1, "data/d/.lnk", "l");
    extendfs::CExtDirIterator plain(OnLocation(1, "data/d"), false, nullptr);
    CApiError err;
    ASSERT_TRUE(plain.Open(err)) << err.m_sText;
    EXPECT_EQ(Names(plain), (std::vector<std::string>{".lnk", "a", "a.lnk", "b.lnk"}));
    extendfs::CExtDirIterator linked(OnLocation(1, "data/d"), true, &Location(1));
    ASSERT_TRUE(linked.Open(err)) << err.m_sText;
    EXPECT_EQ(Names(linked), (std::vector<std::string>{"a", "b"}));
    EXPECT_EQ(linked.GetLocation(), &Location(1));

    extendfs::CExtDirIterator missing(OnLocation(1, "data/none"), true, nullptr);
    EXPECT_FALSE(missing.Open(err));
    EXPECT_EQ(err.m_nNumber, ENOENT);
    EXPECT_NE(err.m_sText.find("data/none"), std::string::npos);
}

TEST_F(ListingTest, ASingleLocationListsNamesAsTheyAreOnDisk)
{
    UseLocations({1});
    PutFile(1, "data/d/a", "a");
    PutFile(1, "data/d/b.lnk", "l");
    CApiError err;
    auto it = List("data/d", err);
    ASSERT_NE(it, nullptr) << err.m_sText;
    EXPECT_FALSE(it->IsLinkMode());
    EXPECT_EQ(Names(*it), (std::vector<std::string>{"a", "b.lnk"}));
}

// Location 1: data/1.lnk -> 2; location 2: data/1/5.lnk -> 3; location 3
// holds data/1/5 with x, y.lnk -> 1, and the links bad (corrupt) and gone
// (to id 99).
class ListingTreeTest : public ListingTest {
protected:
    void SetUp() override
    {
        ListingTest::SetUp();
        UseLocations({1, 2, 3});
        PutLink(1, "data/1", 2);
        PutDir(2, "data/1");
        PutLink(2, "data/1/5", 3);
        PutFile(3, "data/1/5/x", "x");
        PutLink(3, "data/1/5/y", 1);
        PutDir(1, "data/1/5/y");
        std::ofstream(OnLocation(3, "data/1/5/bad.lnk"), std::ios::binary) << kCorruptLink;
        std::ofstream(OnLocation(3, "data/1/5/gone.lnk"), std::ios::binary)
            << std::string("LINK\1\0\0\0/g/\0\x63\0\0\0", 16);
    }
};

TEST_F(ListingTreeTest, ListsTheDirectoryWhereItsLinksLead)
{
    CApiError err;
    auto it = List("data/1/5/", err);
    ASSERT_NE(it, nullptr) << err.m_sText;
    EXPECT_TRUE(it->IsLinkMode());
    EXPECT_EQ(it->GetLocation(), &Location(3));
    EXPECT_EQ(Names(*it), (std::vector<std::string>{"bad", "gone", "x", "y"}));

    auto root = List("", err);
    ASSERT_NE(root, nullptr) << err.m_sText;
    EXPECT_EQ(root->GetLocation(), &Location(1));
}

TEST_F(ListingTreeTest, RefusesBadPathsAndFailsAtBadLinksWithoutDeletingThem)
{
    const struct {
        const char* pszPath;
        const char* pszKey;  // null: the system error below
        int nErrno;
        const char* pszNamed;  // a text the error must hold
    } kCases[] = {
        {"data/1/5/y.lnk", "QVERR_EXTFS_INVALID_NAME", 0, "data/1/5/y.lnk"},
        {"data/1/5/y.lnk/", "QVERR_EXTFS_INVALID_NAME", 0, "data/1/5/y.lnk"},
        {"data/../etc", nullptr, EINVAL, "data/../etc"},
        {"/data", nullptr, EINVAL, "/data"},
        {"data/1/5/bad", "QVERR_INVALID_LINK_VERSION", 0, "bad.lnk"},
        {"data/1/5/bad/deeper", "QVERR_INVALID_LINK_VERSION", 0, "bad.lnk"},
        {"data/1/5/gone", "QVERR_INVALID_STORAGE_LOCATION_ID", 0, "(data/1/5/gone)"},
        {"data/1/5/missing", nullptr, ENOENT, "loc3/data/1/5/missing"},
        {"data/1/5/x", nullptr, ENOTDIR, "loc3/data/1/5/x"},
    };
    for (const auto& c : kCases) {
        CApiError err;
        EXPECT_EQ(List(c.pszPath, err), nullptr) << c.pszPath;
        EXPECT_EQ(err.m_nNumber, c.pszKey ? KeyNumber(c.pszKey) : c.nErrno) << c.pszPath << ": " << err.m_sText;
        EXPECT_NE(err.m_sText.find(c.pszNamed), std::string::npos) << err.m_sText;
    }
    EXPECT_TRUE(Exists(OnLocation(3, "data/1/5/bad.lnk")));
    EXPECT_TRUE(Exists(OnLocation(3, "data/1/5/gone.lnk")));
}

TEST_F(ListingTreeTest, RecoveryModeRepairsTheWayAndTheDirectoryBeforeListing)
{
    // data/1/5/bad should be the directory on 2 (its link is corrupt), and
    // data/1/5 on 1 holds an entry z without a link.
    PutFile(2, "data/1/5/bad/f", "f");
    PutFile(1, "data/1/5/z", "z");
    CSimpleErrorHolder holder;
    CApiError err;
    auto it = List("data/1/5/bad", err, true, &holder);
    ASSERT_NE(it, nullptr) << err.m_sText;
    EXPECT_EQ(it->GetLocation(), &Location(2));
    EXPECT_EQ(Names(*it), (std::vector<std::string>{"f"}));
    // The corrupt link reported and replaced; on the way the directory's
    // other entries were relinked: z on 1 linked, gone (id 99) deleted.
    std::vector<int64_t> vNumbers;
    for (const CApiError& e : holder.m_Errors)
        vNumbers.push_back(e.m_nNumber);
    EXPECT_EQ(vNumbers.front(), KeyNumber("QVERR_INVALID_LINK_VERSION"));
    EXPECT_NE(std::find(vNumbers.begin(), vNumbers.end(), KeyNumber("QVERR_RECOVERY_RELINK_INFO")), vNumbers.end());
    EXPECT_NE(std::find(vNumbers.begin(), vNumbers.end(), KeyNumber("QVERR_RECOVERY_DEL_ORPHANED_LINK")),
              vNumbers.end());
    EXPECT_FALSE(Exists(OnLocation(3, "data/1/5/gone.lnk")));

    auto dir = List("data/1/5", err);
    ASSERT_NE(dir, nullptr) << err.m_sText;
    EXPECT_EQ(Names(*dir), (std::vector<std::string>{"bad", "x", "y", "z"}));
    auto bad = List("data/1/5/bad", err);
    ASSERT_NE(bad, nullptr) << err.m_sText;
    EXPECT_EQ(bad->GetLocation(), &Location(2));
}

TEST_F(ListingTreeTest, RecoveryModeRelinksTheListedDirectoryItself)
{
    PutFile(2, "data/1/5/w", "w");
    CSimpleErrorHolder holder;
    CApiError err;
    auto it = List("data/1/5", err, true, &holder);
    ASSERT_NE(it, nullptr) << err.m_sText;
    std::vector<std::string> vNames = Names(*it);
    EXPECT_NE(std::find(vNames.begin(), vNames.end(), "w"), vNames.end());
    // bad and gone lead nowhere and were deleted.
    EXPECT_EQ(std::find(vNames.begin(), vNames.end(), "gone"), vNames.end());
    EXPECT_EQ(std::find(vNames.begin(), vNames.end(), "bad"), vNames.end());
}

TEST_F(ListingTreeTest, NeverListsThroughASymbolicLink)
{
    PutDir(3, "data/1/5/real");
    PutFile(3, "data/1/5/real/secret", "s");
    ASSERT_EQ(symlink(OnLocation(3, "data/1/5/real").c_str(), OnLocation(3, "data/1/5/alias").c_str()), 0);
    CApiError err;
    EXPECT_EQ(List("data/1/5/alias", err), nullptr);
    EXPECT_EQ(err.m_nNumber, ELOOP) << err.m_sText;
    // The merged names skip it too, while the entry itself is named.
    std::vector<std::string> vNames;
    EXPECT_FALSE(m_Manager.ListDirectory("data/1/5/alias", vNames, err));
    ASSERT_TRUE(m_Manager.ListDirectory("data/1/5", vNames, err)) << err.m_sText;
    EXPECT_NE(std::find(vNames.begin(), vNames.end(), "alias"), vNames.end());
}

// The merged names of a directory on two locations: an open that fails on
// either is the listing's failure with its own error, never a shorter list
// or "does not exist".
TEST_F(ListingTest, MergedNamesFailWithTheErrorOfALocationThatCannotBeOpened)
{
    UseLocations({1, 2});
    PutFile(1, "data/m/a", "a");
    PutFile(2, "data/m/b", "b");
    std::vector<std::string> vNames;
    CApiError err;
    ASSERT_TRUE(m_Manager.ListDirectory("data/m", vNames, err)) << err.m_sText;
    EXPECT_EQ(vNames, (std::vector<std::string>{"a", "b"}));
    for (unsigned n : {1u, 2u}) {
        SCOPED_TRACE("open " + std::to_string(n));
        platformfs::CFSFaultInjector faults;
        faults.Arm(FSFaultKind::List, n, EIO);
        err = CApiError();
        EXPECT_FALSE(m_Manager.ListDirectory("data/m", vNames, err));
        EXPECT_TRUE(faults.Fired(FSFaultKind::List));
        EXPECT_EQ(err.m_nNumber, EIO) << err.m_sText;
        EXPECT_NE(err.m_sText.find("data/m"), std::string::npos) << err.m_sText;
    }
    // Absent everywhere stays "does not exist".
    err = CApiError();
    EXPECT_FALSE(m_Manager.ListDirectory("data/none", vNames, err));
    EXPECT_EQ(err.m_nNumber, ENOENT) << err.m_sText;
}

}  // namespace listing_test
