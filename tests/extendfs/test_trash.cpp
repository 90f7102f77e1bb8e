// Removal of stored entries: the trash, outright deletion, and the removal
// of a tree on one location through its link files.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <regex>

#include "common/keynumber.h"
#include "common/overridesettings.h"
#include "extendfs/treeremoval.h"
#include "extfsfixture.h"
#include "util/configids.h"

namespace trash_test {

namespace fs = std::filesystem;

// Removes entries from real directories and checks, after each removal, both what is left on disk
// and what the location's counters say. A test first makes its locations with UseLocations, puts
// files, and sets round usage figures so that each subtraction shows. TrashNames then reads the
// trash back from disk, and Sequence turns a trashed name into its number, which gives the order
// of removal.
class TrashTest : public ExtFSTest {
protected:
    // Names below the location's trash directory, relative to it.
    std::vector<std::string> TrashNames(int64_t nId)
    {
        std::vector<std::string> v;
        const fs::path trash = Root(nId) + "/trash";
        // With the error code overload a location that has no trash directory yet gives an empty
        // list instead of an exception.
        std::error_code ec;
        for (auto it = fs::recursive_directory_iterator(trash, ec); !ec && it != fs::recursive_directory_iterator();
             ++it)
            if (it->is_regular_file())
                v.push_back(fs::relative(it->path(), trash).string());
        // Directory iteration has no fixed order; sorting lets the tests rely on names[0] and
        // names[1].
        std::sort(v.begin(), v.end());
        return v;
    }
    // The trash sequence number that ends a trashed name.
    static int Sequence(const std::string& sName) { return std::stoi(sName.substr(sName.size() - 3)); }

    // Only the test with the trash off changes a setting here; the others expect trashing without
    // asking for it.
    COverrideSettings m_Settings;
};

TEST_F(TrashTest, TrashedFileMovesFromUseToTheTrash)
{
    UseLocations({1});
    PutFile(1, "data/1/2/3/4/f", std::string(100, 'x'));
    // Set after the file is put, so the start is exactly 10 files and 500 bytes. Removing one file
    // of 100 bytes must then leave 9 and 400, both away from zero.
    Location(1).SetUsage(10, 500);
    CApiError err;
    ASSERT_TRUE(Location(1).DeleteOrTrashFile("data/1/2/3/4/f", err)) << err.m_sText;
    EXPECT_FALSE(Exists(OnLocation(1, "data/1/2/3/4/f")));
    EXPECT_EQ(Location(1).GetUsedSize(), 400);
    EXPECT_EQ(Location(1).GetUsedFiles(), 9);
    EXPECT_EQ(Location(1).GetTrashSize(), 100);
    EXPECT_EQ(Location(1).GetTrashFiles(), 1);
    const auto names = TrashNames(1);
    ASSERT_EQ(names.size(), 1u);
    // The directories are kept below the trash; the name gains ".DEL_", fourteen digits and the
    // three-digit sequence, 001 for this first removal.
    EXPECT_TRUE(std::regex_match(names[0], std::regex(R"(data/1/2/3/4/f\.DEL_[0-9]{14}001)"))) << names[0];
    // The same move must also show in the deltas: 100 bytes and one file leave use, and the same
    // amounts enter the trash.
    const auto delta = Location(1).TakeDeltas();
    EXPECT_EQ(delta.sizeRemoved, 100);
    EXPECT_EQ(delta.filesRemoved, 1);
    EXPECT_EQ(delta.trashSizeAdded, 100);
    EXPECT_EQ(delta.trashFilesAdded, 1);
}

TEST_F(TrashTest, WithTheTrashOffTheFileIsDeleted)
{
    // Must be set before the removal. The used counters still fall to 400 and 9, but nothing may
    // be added to the trash counters.
    m_Settings.SetLong(configid::kTrashRemovedFiles, 0);
    UseLocations({1});
    PutFile(1, "data/f", std::string(100, 'x'));
    Location(1).SetUsage(10, 500);
    CApiError err;
    ASSERT_TRUE(Location(1).DeleteOrTrashFile("data/f", err)) << err.m_sText;
    EXPECT_FALSE(Exists(OnLocation(1, "data/f")));
    EXPECT_TRUE(TrashNames(1).empty());
    EXPECT_EQ(Location(1).GetUsedSize(), 400);
    EXPECT_EQ(Location(1).GetUsedFiles(), 9);
    EXPECT_EQ(Location(1).GetTrashSize(), 0);
    EXPECT_EQ(Location(1).GetTrashFiles(), 0);
}

TEST_F(TrashTest, SequenceNumbersCountUpAndWrapAtAThousand)
{
    UseLocations({1});
    for (const char* psz : {"data/a", "data/b"})
        PutFile(1, psz, "x");
    CApiError err;
    ASSERT_TRUE(Location(1).DeleteOrTrashFile("data/a", err));
    ASSERT_TRUE(Location(1).DeleteOrTrashFile("data/b", err));
    // Sorted, the name from data/a comes first, so the numbers 1 and 2 follow the order of the two
    // removals.
    const auto names = TrashNames(1);
    ASSERT_EQ(names.size(), 2u);
    EXPECT_EQ(Sequence(names[0]), 1);
    EXPECT_EQ(Sequence(names[1]), 2);
    // Asking for the name directly saves a thousand removals. 1000 must end in "000", not spill
    // into a fourth digit, because Sequence reads exactly the last three characters.
    const std::string s1000 = Location(1).TrashName("data/z", 0, 1000);
    EXPECT_EQ(s1000.substr(s1000.size() - 3), "000");
    // rfind from position 0 can match only at the start, so this is a prefix test.
    EXPECT_EQ(s1000.rfind(Location(1).GetTrashPath() + "data/z.DEL_", 0), 0u);
}

TEST_F(TrashTest, FailuresLeaveTheFileAndTheUsage)
{
    UseLocations({1});
    PutFile(1, "data/sub/f", "0123456789");
    Location(1).SetUsage(5, 50);
    // A file where the trash directory's level belongs: neither rename can
    // succeed.
    PutFile(1, "trash/data", "blocker");
    CApiError err;
    // trash/data is a regular file, so no trash/data/sub can be made to receive the entry. The
    // stored file must stay where it was.
    EXPECT_FALSE(Location(1).DeleteOrTrashFile("data/sub/f", err));
    EXPECT_NE(err.m_nNumber, 0);
    EXPECT_TRUE(Exists(OnLocation(1, "data/sub/f")));
    // The error still holds the first failure here, so only the return value is checked.
    EXPECT_FALSE(Location(1).DeleteOrTrashFile("data/missing", err));
    // Neither failure may touch the counters: usage may change only once a file has really gone.
    EXPECT_EQ(Location(1).GetUsedFiles(), 5);
    EXPECT_EQ(Location(1).GetUsedSize(), 50);
    EXPECT_EQ(Location(1).GetTrashFiles(), 0);
}

TEST_F(TrashTest, DeleteFileAndAccountCreditsTheLocationOrNone)
{
    UseLocations({1, 2});
    PutFile(2, "data/f", std::string(30, 'x'));
    PutFile(2, "data/g", std::string(30, 'x'));
    Location(2).SetUsage(4, 100);
    CApiError err;
    // The path is absolute and the id only says whom to credit: 100 - 30 = 70 bytes and 4 - 1 = 3
    // files.
    ASSERT_TRUE(m_Manager.DeleteFileAndAccount(2, OnLocation(2, "data/f"), err)) << err.m_sText;
    EXPECT_EQ(Location(2).GetUsedSize(), 70);
    EXPECT_EQ(Location(2).GetUsedFiles(), 3);
    // An id that names no location: deleted all the same, no error kept.
    ASSERT_TRUE(m_Manager.DeleteFileAndAccount(99, OnLocation(2, "data/g"), err));
    EXPECT_EQ(err.m_nNumber, 0);
    EXPECT_FALSE(Exists(OnLocation(2, "data/g")));
    // The second file lay on location 2 as well, yet its usage stays at 70: the credit follows the
    // id, not the path.
    EXPECT_EQ(Location(2).GetUsedSize(), 70);
    EXPECT_FALSE(m_Manager.DeleteFileAndAccount(2, OnLocation(2, "data/none"), err));
}

TEST_F(TrashTest, TreeRemovalTakesMetadataLastAndCountsTheDirectory)
{
    UseLocations({1});
    // Both the order of creation and the alphabetical order put a metadata name first ('_' sorts
    // before 'x'), so neither would pass the order check below.
    for (const char* psz : {"_dirdesc", "x", "_id_cache", "y"})
        PutFile(1, std::string("data/d/") + psz, "1234");
    // Four files of 4 bytes make 16; the fifth entry is the directory data/d, which counts as a
    // file without size.
    Location(1).SetUsage(5, 16);
    extendfs::LocationMap map;
    m_Manager.GetLocationMap(map);
    CSimpleErrorHolder holder;
    ASSERT_TRUE(extendfs::RemoveTreeEntry(m_Manager, map, Location(1), "data/d", &holder));
    EXPECT_TRUE(holder.m_Errors.empty());
    EXPECT_FALSE(Exists(OnLocation(1, "data/d")));
    EXPECT_TRUE(Exists(OnLocation(1, "data")));
    // The trash sequence shows the order: both plain entries before both
    // metadata entries.
    int nLastPlain = 0, nFirstMeta = 1000;
    for (const std::string& s : TrashNames(1)) {
        // Matches names such as data/d/_dirdesc.DEL_...; the underscore in ".DEL_" does not follow
        // a slash and cannot match.
        const bool bMeta = s.find("/_") != std::string::npos;
        if (bMeta)
            nFirstMeta = std::min(nFirstMeta, Sequence(s));
        else
            nLastPlain = std::max(nLastPlain, Sequence(s));
    }
    // With four removals the plain entries hold 1 and 2 and the metadata 3 and 4, so this compares
    // 2 with 3. The start values 0 and 1000 would pass too, which is why the count of four is
    // checked next.
    EXPECT_LT(nLastPlain, nFirstMeta);
    EXPECT_EQ(TrashNames(1).size(), 4u);
    EXPECT_EQ(Location(1).GetUsedFiles(), 0);  // four files and the directory
    EXPECT_EQ(Location(1).GetUsedSize(), 0);
    EXPECT_EQ(Location(1).GetTrashSize(), 16);

    // A missing path is done.  The root empties, but itself, its trash
    // and its temporary directory stay.
    ASSERT_TRUE(extendfs::RemoveTreeEntry(m_Manager, map, Location(1), "data/none", &holder));
    PutFile(1, "tmp/partial", "t");
    ASSERT_TRUE(extendfs::RemoveTreeEntry(m_Manager, map, Location(1), "", &holder))
        << (holder.m_Errors.empty() ? "" : holder.m_Errors[0].m_sText);
    EXPECT_TRUE(Exists(Root(1)));
    EXPECT_FALSE(Exists(OnLocation(1, "data")));
    EXPECT_TRUE(Exists(OnLocation(1, "tmp/partial")));
    // The emptied directory data leaves no trash entry, and the four files trashed before are not
    // taken again.
    EXPECT_EQ(TrashNames(1).size(), 4u);
}

TEST_F(TrashTest, TreeRemovalFollowsLinkFilesToTheirLocation)
{
    UseLocations({1, 3});
    PutDir(1, "data/p");
    PutFile(3, "data/p/d/f", "abc");
    PutLink(1, "data/p/d", 3);
    const int64_t nLinkFiles = Location(1).GetUsedFiles();
    // The link file itself counts as one used file on location 1; the zero expected at the end
    // depends on this.
    ASSERT_EQ(nLinkFiles, 1);
    extendfs::LocationMap map;
    m_Manager.GetLocationMap(map);

    // With location 3 missing from the map nothing is removed.
    extendfs::LocationMap partial = map;
    // Erased from a copy, so that the full map can serve for the second attempt.
    partial.erase(3);
    CSimpleErrorHolder refused;
    EXPECT_FALSE(extendfs::RemoveTreeEntry(m_Manager, partial, Location(1), "data/p/d.lnk", &refused));
    ASSERT_EQ(refused.m_Errors.size(), 1u);
    EXPECT_EQ(refused.m_Errors[0].m_nNumber, KeyNumber("QVERR_INVALID_STORAGE_LOCATION_ID"));
    // The link must outlive the refusal: without it nothing on location 1 would lead to the tree
    // on location 3.
    EXPECT_TRUE(Exists(OnLocation(1, "data/p/d.lnk")));
    EXPECT_TRUE(Exists(OnLocation(3, "data/p/d/f")));

    CSimpleErrorHolder holder;
    // The path names the link file, but the directory it stands for on location 3 must go with it.
    ASSERT_TRUE(extendfs::RemoveTreeEntry(m_Manager, map, Location(1), "data/p/d.lnk", &holder));
    EXPECT_FALSE(Exists(OnLocation(1, "data/p/d.lnk")));
    EXPECT_FALSE(Exists(OnLocation(3, "data/p/d")));
    EXPECT_EQ(Location(1).GetUsedFiles(), 0);
    EXPECT_EQ(Location(1).GetUsedSize(), 0);
}

TEST_F(TrashTest, TreeRemovalNeverFollowsSymbolicLinks)
{
    UseLocations({1});
    PutFile(1, "outside/keep", "precious");
    PutDir(1, "data/d");
    // The link points to a directory beside data/d, so a removal that descended through it would
    // delete outside/keep.
    fs::create_directory_symlink(OnLocation(1, "outside"), OnLocation(1, "data/d/ln"));
    extendfs::LocationMap map;
    m_Manager.GetLocationMap(map);
    CSimpleErrorHolder holder;
    ASSERT_TRUE(extendfs::RemoveTreeEntry(m_Manager, map, Location(1), "data/d", &holder));
    // The directory can go only once it is empty, so the link itself has been removed, not
    // skipped.
    EXPECT_FALSE(Exists(OnLocation(1, "data/d")));
    EXPECT_TRUE(Exists(OnLocation(1, "outside/keep")));
}

}  // namespace trash_test
