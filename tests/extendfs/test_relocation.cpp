// Relocation of stored entries off a storage location and their export out
// of the storage, over five real locations in three extension groups: path
// resolution, the placement of moved files, directories and their links,
// stops, faults in every file operation, a whole client tree moved between
// groups, and the usage compared with a rescan.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <fstream>
#include <map>
#include <set>

#include "common/filetree.h"
#include "common/keynumber.h"
#include "platform/platformfsfaults.h"
#include "relocationfixture.h"

namespace relocationtest {

using extendfs::CStorageLocation;
using extendfs::LocatePath;
using extendfs::RelocateDirectoryTree;

// ---- LocatePath --------------------------------------------------------------------

TEST_F(RelocationTest, LocatePathFollowsLinksAndTrustsASingleLocation)
{
    PutDir(1, "data/x");
    PutLink(1, "data/x/y", 3);
    PutFile(3, "data/x/y/z", "z");
    PutLink(1, "data/bad", 9);
    extendfs::LocationMap map;
    m_Manager.GetLocationMap(map);
    CApiError err;
    CStorageLocation* pHolder = nullptr;
    ASSERT_TRUE(LocatePath(map, "data/x/y/z", pHolder, err)) << err.m_sText;
    ASSERT_NE(pHolder, nullptr);
    EXPECT_EQ(pHolder->GetId(), 3);
    // From a start location only the last component's link is looked at.
    ASSERT_TRUE(LocatePath(map, "data/x/y", pHolder, err, &Location(1))) << err.m_sText;
    EXPECT_EQ(pHolder->GetId(), 3);
    ASSERT_TRUE(LocatePath(map, "data/x/y/z", pHolder, err, &Location(1))) << err.m_sText;
    EXPECT_EQ(pHolder, nullptr);
    ASSERT_TRUE(LocatePath(map, "data/x/none", pHolder, err));
    EXPECT_EQ(pHolder, nullptr);
    // A link to a location that is not loaded names the link.
    EXPECT_FALSE(LocatePath(map, "data/bad/q", pHolder, err));
    EXPECT_EQ(err.m_nNumber, KeyNumber("QVERR_INVALID_STORAGE_LOCATION_ID"));
    EXPECT_NE(err.m_sText.find("data/bad.lnk"), std::string::npos) << err.m_sText;
    EXPECT_FALSE(LocatePath(map, "data/../x", pHolder, err));
    EXPECT_EQ(err.m_nNumber, EINVAL);

    // One location: no link file is looked for, not even a broken one.
    extendfs::LocationMap one{{1, &Location(1)}};
    PutDir(1, "data/bad");
    ASSERT_TRUE(LocatePath(one, "data/bad", pHolder, err)) << err.m_sText;
    ASSERT_NE(pHolder, nullptr);
    EXPECT_EQ(pHolder->GetId(), 1);
}

// ---- single calls ------------------------------------------------------------------

TEST_F(RelocationTest, NothingToDoSucceedsAtOnce)
{
    PutDir(1, "data/n");
    PutFile(3, "data/n/f", "f");
    PutLink(1, "data/n/f", 3);
    Recount();
    struct Case {
        const char* pszPath;
        int64_t nSource;
        int64_t nGroup;
    } const cases[] = {
        {"data/n/f", 3, 1},     // the source is in the target group already
        {"data/n/none", 1, 1},  // not on the source
        {"data/n/f", 2, 1},     // not on the source
        {"data/n", 9, 1},       // the source is not loaded
    };
    for (const Case& c : cases) {
        CTestActivity activity;
        CStorageLocation* pHolder = &Location(5);
        std::vector<std::string> vNames{"stale"};
        int64_t nBytes = 7;
        EXPECT_TRUE(RelocateDirectoryTree(m_Manager, c.pszPath, c.nSource, c.nGroup, nullptr, pHolder, vNames, nBytes,
                                          activity))
            << c.pszPath << ": " << activity.Texts();
        EXPECT_TRUE(vNames.empty()) << c.pszPath;
        EXPECT_EQ(nBytes, 0) << c.pszPath;
        EXPECT_EQ(pHolder, nullptr) << c.pszPath;
        EXPECT_TRUE(activity.m_Errors.empty()) << c.pszPath;
    }
    EXPECT_EQ(ReadLogical("data/n/f"), "f");
    ExpectUsageEqualsRescan("nothing done");
}

TEST_F(RelocationTest, SmallFilesStayBesideTheirParentLargerOnesAreChosen)
{
    // The parent lies on 3 (target group 1); 4 is clearly emptier.
    for (int64_t nId : {3, 4})
        Location(nId).SetCapacity(1 << 20);
    struct Case {
        size_t nSize;
        int64_t nExpected;
    } const cases[] = {{4095, 3}, {4096, 3}, {4097, 4}, {70000, 4}};
    for (const Case& c : cases) {
        const std::string sPath = "data/p/f" + std::to_string(c.nSize);
        const std::string sContent = TreeFileContent(static_cast<int>(c.nSize), c.nSize);
        PutDir(3, "data/p");
        PutLink(1, "data/p", 3);
        PutFile(1, sPath, sContent);
        PutLink(3, sPath, 1);
        Recount();
        Location(3).SetUsage(10, 900 * 1024);
        CTestActivity activity;
        CStorageLocation* pHolder = nullptr;
        std::vector<std::string> vNames;
        int64_t nBytes = 0;
        ASSERT_TRUE(
            RelocateDirectoryTree(m_Manager, sPath, 1, 1, nullptr, pHolder, vNames, nBytes, activity))
            << activity.Texts();
        ASSERT_NE(pHolder, nullptr);
        EXPECT_EQ(pHolder->GetId(), c.nExpected) << c.nSize;
        EXPECT_EQ(HolderOf(sPath), c.nExpected) << c.nSize;
        EXPECT_EQ(nBytes, static_cast<int64_t>(c.nSize));
        EXPECT_TRUE(ReadLogical(sPath) == sContent) << c.nSize;
        EXPECT_FALSE(Exists(OnLocation(1, sPath))) << c.nSize;
        // Beside its parent the link is gone; elsewhere it names the file.
        EXPECT_EQ(Exists(OnLocation(3, sPath + ".lnk")), c.nExpected != 3) << c.nSize;
    }
}

TEST_F(RelocationTest, AStopDuringACopyEndsWithinOneBlockAndLeavesTheSource)
{
    const std::string sContent = TreeFileContent(1, 5 * 65536 + 10);
    PutDir(3, "data/s");
    PutLink(1, "data/s", 3);
    PutFile(1, "data/s/f", sContent);
    PutLink(3, "data/s/f", 1);
    Recount();
    for (uint64_t nStopAt : {1, 2, 4}) {
        CTestActivity activity;
        activity.m_nStopAt = nStopAt;
        CStorageLocation* pHolder = nullptr;
        std::vector<std::string> vNames;
        int64_t nBytes = 0;
        EXPECT_FALSE(RelocateDirectoryTree(m_Manager, "data/s/f", 1, 1, nullptr, pHolder, vNames, nBytes, activity));
        ASSERT_EQ(activity.m_Errors.size(), 1u);
        EXPECT_EQ(activity.m_Errors[0].m_nNumber, KeyNumber("QVERR_OPERATION_INCOMPLETE_DUE_TO_STOP"));
        EXPECT_NE(activity.m_Errors[0].m_sText.find("data/s/f"), std::string::npos);
        // Asked before every block: the blocks before the stop were copied.
        EXPECT_EQ(nBytes, static_cast<int64_t>(nStopAt - 1) * extendfs::kRelocationBlockSize);
        EXPECT_EQ(ReadFileText(OnLocation(1, "data/s/f")), sContent);
        EXPECT_EQ(HolderOf("data/s/f"), 1);
        for (int64_t nId : {3, 4})
            EXPECT_EQ(CountEntries(Root(nId) + "/tmp"), 0u) << nId;
        ExpectUsageEqualsRescan("stopped at check " + std::to_string(nStopAt));
    }
    // The walk looks before every entry, too.
    CTestActivity stopped;
    stopped.Stop();
    int64_t nBytes = 0;
    EXPECT_FALSE(extendfs::RelocateTree(m_Manager, "data/s", 1, 1, nullptr, stopped, nBytes));
    ASSERT_EQ(stopped.m_Errors.size(), 1u);
    EXPECT_EQ(stopped.m_Errors[0].m_nNumber, KeyNumber("QVERR_OPERATION_INCOMPLETE_DUE_TO_STOP"));
}

TEST_F(RelocationTest, ADirectoryIsRemadeWithItsLinksAndRemovedOnceEmpty)
{
    // data/d on 1 holds a and b and the link c.lnk to 5.  To group 1 the new
    // directory gets all three links; to group 2 (location 5 alone) c lies
    // in the new directory itself and needs none.
    for (int64_t nGroup : {1, 2}) {
        Reset();
        PutDir(1, "data/d");
        PutFile(1, "data/d/a", "aa");
        PutFile(1, "data/d/b", "bbb");
        PutFile(5, "data/d/c", "cccc");
        PutLink(1, "data/d/c", 5);
        Recount();
        const std::string sCase = "group " + std::to_string(nGroup);

        CTestActivity activity;
        CStorageLocation* pNew = nullptr;
        std::vector<std::string> vNames;
        int64_t nBytes = 0;
        ASSERT_TRUE(RelocateDirectoryTree(m_Manager, "data/d", 1, nGroup, nullptr, pNew, vNames, nBytes, activity))
            << activity.Texts();
        ASSERT_NE(pNew, nullptr);
        const int64_t nNew = pNew->GetId();
        EXPECT_EQ(nNew, nGroup == 1 ? 3 : 5) << sCase;
        EXPECT_EQ(std::set<std::string>(vNames.begin(), vNames.end()), (std::set<std::string>{"a", "b"})) << sCase;
        EXPECT_EQ(nBytes, 0);
        for (const char* pszName : {"a", "b"}) {
            extendfs::CLinkFile link;
            CApiError err;
            ASSERT_TRUE(link.Read((OnLocation(nNew, "data/d/") + pszName + ".lnk").c_str(), err)) << err.m_sText;
            EXPECT_EQ(link.GetLocationId(), 1) << sCase;
        }
        EXPECT_EQ(Exists(OnLocation(nNew, "data/d/c.lnk")), nNew != 5) << sCase;
        EXPECT_FALSE(Exists(OnLocation(1, "data/d/c.lnk"))) << sCase;
        EXPECT_TRUE(Exists(OnLocation(1, "data/d"))) << sCase;
        EXPECT_EQ(HolderOf("data/d"), nNew);
        EXPECT_EQ(ReadLogical("data/d/a"), "aa") << sCase;
        EXPECT_EQ(ReadLogical("data/d/c"), "cccc") << sCase;
        ExpectUsageEqualsRescan(sCase + ", directory made");

        for (const std::string& sName : vNames) {
            CStorageLocation* pHolder = nullptr;
            std::vector<std::string> vNone;
            ASSERT_TRUE(RelocateDirectoryTree(m_Manager, "data/d/" + sName, 1, nGroup, pNew, pHolder, vNone, nBytes,
                                              activity))
                << activity.Texts();
            EXPECT_EQ(pHolder, pNew) << sName;
        }
        CStorageLocation* pHolder = nullptr;
        std::vector<std::string> vNone;
        ASSERT_TRUE(
            RelocateDirectoryTree(m_Manager, "data/d", 1, nGroup, nullptr, pHolder, vNone, nBytes, activity))
            << activity.Texts();
        EXPECT_TRUE(vNone.empty());
        EXPECT_FALSE(Exists(OnLocation(1, "data/d"))) << sCase;
        EXPECT_EQ(ReadLogical("data/d/a"), "aa") << sCase;
        EXPECT_EQ(ReadLogical("data/d/b"), "bbb") << sCase;
        EXPECT_EQ(ReadLogical("data/d/c"), "cccc") << sCase;
        ExpectUsageEqualsRescan(sCase + ", source removed");
        EXPECT_TRUE(activity.m_Errors.empty()) << activity.Texts();
    }
}

TEST_F(RelocationTest, AFailedLinkWriteIntoTheNewDirectoryEndsTheCallBeforeTheParentsLinkMoves)
{
    // data/p/d on 1 behind its parent's link on 3, holding a and b, and in
    // one case the link c.lnk to 5.  The first link written into the new
    // directory fails: in the first case the source's own link copied, in
    // the second a link to the source for one of its entries.
    for (const bool bSourceLink : {true, false}) {
        Reset();
        PutDir(3, "data/p");
        PutLink(1, "data/p", 3);
        PutDir(1, "data/p/d");
        PutLink(3, "data/p/d", 1);
        PutFile(1, "data/p/d/a", "aa");
        PutFile(1, "data/p/d/b", "bbb");
        std::map<std::string, int64_t> places{{"data/p/d/a", 1}, {"data/p/d/b", 1}};
        if (bSourceLink) {
            PutFile(5, "data/p/d/c", "cccc");
            PutLink(1, "data/p/d/c", 5);
            places["data/p/d/c"] = 5;
        }
        Recount();
        const std::string sCase = bSourceLink ? "source link first" : "link to the source first";
        const std::string sParentLink = OnLocation(3, "data/p/d.lnk");
        const std::string sParentBefore = ReadFileText(sParentLink);
        const std::string sSourceLink = OnLocation(1, "data/p/d/c.lnk");
        const std::string sSourceLinkBefore = bSourceLink ? ReadFileText(sSourceLink) : std::string();

        CTestActivity activity;
        CStorageLocation* pNew = nullptr;
        std::vector<std::string> vNames;
        int64_t nBytes = 0;
        bool bOk = true;
        unsigned nWrites = 0;
        {
            platformfs::CFSFaultInjector faults;
            faults.Arm(FSFaultKind::Write, 1, EIO);
            bOk = RelocateDirectoryTree(m_Manager, "data/p/d", 1, 1, nullptr, pNew, vNames, nBytes, activity);
            ASSERT_TRUE(faults.Fired(FSFaultKind::Write)) << sCase;
            nWrites = faults.Count(FSFaultKind::Write);
        }
        EXPECT_FALSE(bOk) << sCase;
        // Nothing was written after the failed link.
        EXPECT_EQ(nWrites, 1u) << sCase;
        ASSERT_EQ(activity.m_Errors.size(), 1u) << sCase << ": " << activity.Texts();
        EXPECT_EQ(activity.m_Errors[0].m_nNumber, EIO) << sCase;
        ASSERT_NE(pNew, nullptr) << sCase;
        EXPECT_NE(activity.m_Errors[0].m_sText.find(OnLocation(pNew->GetId(), "data/p/d/")), std::string::npos)
            << sCase << ": " << activity.m_Errors[0].m_sText;

        // The parent's link still names the source, whose links are in place.
        EXPECT_EQ(ReadFileText(sParentLink), sParentBefore) << sCase;
        if (bSourceLink) {
            EXPECT_EQ(ReadFileText(sSourceLink), sSourceLinkBefore) << sCase;
        }
        EXPECT_EQ(HolderOf("data/p/d"), 1) << sCase;
        for (const auto& [sPath, nHolder] : places)
            EXPECT_EQ(HolderOf(sPath), nHolder) << sPath << ", " << sCase;
        EXPECT_EQ(ReadLogical("data/p/d/a"), "aa") << sCase;
        EXPECT_EQ(ReadLogical("data/p/d/b"), "bbb") << sCase;
        if (bSourceLink) {
            EXPECT_EQ(ReadLogical("data/p/d/c"), "cccc") << sCase;
        }
        for (int64_t nId : {3, 4})
            EXPECT_EQ(CountEntries(Root(nId) + "/tmp"), 0u) << nId << ", " << sCase;
        ExpectUsageEqualsRescan(sCase + ", failed");

        // Run again without the fault: the directory made is taken again.
        CTestActivity rerun;
        nBytes = 0;
        ASSERT_TRUE(extendfs::RelocateTree(m_Manager, "data/p/d", 1, 1, nullptr, rerun, nBytes))
            << sCase << ": " << rerun.Texts();
        EXPECT_EQ(HolderOf("data/p/d"), pNew->GetId()) << sCase;
        EXPECT_FALSE(Exists(OnLocation(1, "data/p/d"))) << sCase;
        EXPECT_EQ(ReadLogical("data/p/d/a"), "aa") << sCase;
        EXPECT_EQ(ReadLogical("data/p/d/b"), "bbb") << sCase;
        if (bSourceLink) {
            EXPECT_EQ(ReadLogical("data/p/d/c"), "cccc") << sCase;
        }
        ExpectUsageEqualsRescan(sCase + ", run again");
    }
}

TEST_F(RelocationTest, ADirectorysLinksAreForcedToDiskOnceBeforeItsParentsLinkMoves)
{
    // data/p/d on 1 behind its parent's link on 3, holding a, b and c: the
    // three links into the new directory are forced to disk together, then
    // the parent's new link on its own.  A failure of the first leaves the
    // parent's link naming the source.
    for (const bool bFault : {false, true}) {
        Reset();
        PutDir(3, "data/p");
        PutLink(1, "data/p", 3);
        PutDir(1, "data/p/d");
        PutLink(3, "data/p/d", 1);
        PutFile(1, "data/p/d/a", "aa");
        PutFile(1, "data/p/d/b", "bbb");
        PutFile(1, "data/p/d/c", "cccc");
        Recount();
        const std::string sCase = bFault ? "the links' sync fails" : "no fault";
        const std::string sParentLink = OnLocation(3, "data/p/d.lnk");
        const std::string sParentBefore = ReadFileText(sParentLink);

        CTestActivity activity;
        CStorageLocation* pNew = nullptr;
        std::vector<std::string> vNames;
        int64_t nBytes = 0;
        bool bOk = false;
        unsigned nSyncs = 0;
        {
            platformfs::CFSFaultInjector faults;
            if (bFault)
                faults.Arm(FSFaultKind::Sync, 1, EIO);
            bOk = RelocateDirectoryTree(m_Manager, "data/p/d", 1, 1, nullptr, pNew, vNames, nBytes, activity);
            nSyncs = faults.Count(FSFaultKind::Sync);
        }
        ASSERT_NE(pNew, nullptr) << sCase;
        EXPECT_EQ(vNames.size(), 3u) << sCase;
        if (!bFault) {
            EXPECT_TRUE(bOk) << activity.Texts();
            // The parent's link is written (and forced) unless the parent
            // lies where the directory went: then it goes.
            EXPECT_EQ(nSyncs, pNew->GetId() == 3 ? 1u : 2u) << pNew->GetId();
            EXPECT_EQ(HolderOf("data/p/d"), pNew->GetId());
        } else {
            EXPECT_FALSE(bOk);
            EXPECT_EQ(nSyncs, 1u);
            ASSERT_EQ(activity.m_Errors.size(), 1u) << activity.Texts();
            EXPECT_EQ(activity.m_Errors[0].m_nNumber, EIO);
            EXPECT_EQ(ReadFileText(sParentLink), sParentBefore);
            EXPECT_EQ(HolderOf("data/p/d"), 1);
        }
        for (const char* pszName : {"a", "b", "c"})
            EXPECT_EQ(HolderOf(std::string("data/p/d/") + pszName), 1) << pszName << ", " << sCase;
        EXPECT_EQ(ReadLogical("data/p/d/c"), "cccc") << sCase;
        ExpectUsageEqualsRescan(sCase);

        // The walk finishes what the step began, or what it left.
        CTestActivity rerun;
        nBytes = 0;
        ASSERT_TRUE(extendfs::RelocateTree(m_Manager, "data/p/d", 1, 1, nullptr, rerun, nBytes))
            << sCase << ": " << rerun.Texts();
        EXPECT_EQ(HolderOf("data/p/d"), pNew->GetId()) << sCase;
        EXPECT_EQ(ReadLogical("data/p/d/a"), "aa") << sCase;
        EXPECT_EQ(ReadLogical("data/p/d/b"), "bbb") << sCase;
        ExpectUsageEqualsRescan(sCase + ", walked");
    }
}


// Three directories on 1 behind their parent's links on 3, two files in each
// (and in one case the link c.lnk to 5 in d2), relocated together: one
// forcing to disk for all of them before any parent's link moves, a second
// one only before a source's own link goes; each ends where a single call
// ends it.  A failed forcing fails all three with every parent's link still
// naming the source and no temporary link left; the walk then finishes them.
TEST_F(RelocationTest, DirectoriesRelocatedTogetherAreForcedToDiskOnce)
{
    struct Case {
        const char* pszName;
        bool bSourceLink;
        bool bFault;
        unsigned nSyncs;
    } const cases[] = {
        {"plain directories", false, false, 1},
        {"a link of its own on the source", true, false, 2},
        {"the sync fails", false, true, 1},
    };
    const std::vector<std::string> vDirs = {"data/p/d1", "data/p/d2", "data/p/d3"};
    for (const Case& c : cases) {
        Reset();
        PutDir(3, "data/p");
        PutLink(1, "data/p", 3);
        std::vector<extendfs::DirectoryRelocation> entries;
        std::vector<std::string> vParentsBefore;
        for (const std::string& sDir : vDirs) {
            PutDir(1, sDir);
            PutLink(3, sDir, 1);
            PutFile(1, sDir + "/a", "aa");
            PutFile(1, sDir + "/b", "bbb");
            extendfs::DirectoryRelocation e;
            e.sPath = sDir;
            e.nGroup = 1;
            e.pHint = &Location(3);
            entries.push_back(e);
            vParentsBefore.push_back(ReadFileText(OnLocation(3, sDir + ".lnk")));
        }
        if (c.bSourceLink) {
            PutFile(5, "data/p/d2/c", "cccc");
            PutLink(1, "data/p/d2/c", 5);
        }
        Recount();

        CTestActivity activity;
        unsigned nSyncs = 0;
        {
            platformfs::CFSFaultInjector faults;
            if (c.bFault)
                faults.Arm(FSFaultKind::Sync, 1, EIO);
            extendfs::RelocateDirectories(m_Manager, 1, entries, activity);
            nSyncs = faults.Count(FSFaultKind::Sync);
        }
        EXPECT_EQ(nSyncs, c.nSyncs) << c.pszName;
        EXPECT_EQ(activity.m_Errors.size(), c.bFault ? vDirs.size() : 0u) << c.pszName << ": " << activity.Texts();
        for (size_t i = 0; i < entries.size(); ++i) {
            const extendfs::DirectoryRelocation& e = entries[i];
            SCOPED_TRACE(e.sPath + ", " + c.pszName);
            EXPECT_EQ(e.bOk, !c.bFault);
            ASSERT_NE(e.pHolder, nullptr);
            EXPECT_EQ(e.pHolder->GetExtGroupId(), 1);
            std::vector<std::string> vNames = e.vNames;
            std::sort(vNames.begin(), vNames.end());
            EXPECT_EQ(vNames, (std::vector<std::string>{"a", "b"}));
            EXPECT_EQ(e.nBytes, 0);
            if (c.bFault) {
                EXPECT_EQ(activity.m_Errors[i].m_nNumber, EIO);
                EXPECT_NE(activity.m_Errors[i].m_sText.find(e.sPath), std::string::npos)
                    << activity.m_Errors[i].m_sText;
                EXPECT_EQ(ReadFileText(OnLocation(3, e.sPath + ".lnk")), vParentsBefore[i]);
                EXPECT_EQ(HolderOf(e.sPath), 1);
            } else {
                EXPECT_EQ(HolderOf(e.sPath), e.pHolder->GetId());
            }
            EXPECT_EQ(ReadLogical(e.sPath + "/a"), "aa");
            EXPECT_EQ(ReadLogical(e.sPath + "/b"), "bbb");
        }
        if (c.bSourceLink) {
            EXPECT_FALSE(Exists(OnLocation(1, "data/p/d2/c.lnk")));
            EXPECT_EQ(ReadLogical("data/p/d2/c"), "cccc");
        }
        for (int64_t nId : {3, 4})
            EXPECT_EQ(CountEntries(Root(nId) + "/tmp"), 0u) << nId << ", " << c.pszName;
        ExpectUsageEqualsRescan(c.pszName);

        for (const std::string& sDir : vDirs) {
            CTestActivity rerun;
            int64_t nBytes = 0;
            ASSERT_TRUE(extendfs::RelocateTree(m_Manager, sDir, 1, 1, nullptr, rerun, nBytes))
                << c.pszName << ": " << rerun.Texts();
            EXPECT_FALSE(Exists(OnLocation(1, sDir))) << sDir << ", " << c.pszName;
            EXPECT_EQ(ReadLogical(sDir + "/b"), "bbb") << sDir << ", " << c.pszName;
        }
        ExpectUsageEqualsRescan(std::string(c.pszName) + ", walked");
    }
}
TEST_F(RelocationTest, ALeftoverCopyIsTrashedInsteadOfCopied)
{
    PutDir(1, "data/l");
    PutFile(2, "data/l/f", "current");
    PutLink(1, "data/l/f", 2);
    PutFile(1, "data/l/f", "leftover");
    Recount();
    CTestActivity activity;
    CStorageLocation* pHolder = nullptr;
    std::vector<std::string> vNames;
    int64_t nBytes = 0;
    ASSERT_TRUE(RelocateDirectoryTree(m_Manager, "data/l/f", 1, 1, nullptr, pHolder, vNames, nBytes, activity))
        << activity.Texts();
    EXPECT_EQ(nBytes, 0);
    EXPECT_FALSE(Exists(OnLocation(1, "data/l/f")));
    EXPECT_EQ(Location(1).GetTrashFiles(), 1);
    EXPECT_EQ(ReadLogical("data/l/f"), "current");
    ExpectUsageEqualsRescan("leftover trashed");
}

TEST_F(RelocationTest, AGroupWithoutRoomMovesNothing)
{
    // No location of group 8: the choosers can only answer a location of
    // another group, which is refused before anything is made.
    PutDir(1, "data/g");
    PutFile(1, "data/g/f", "f");
    PutDir(3, "data/h");
    PutLink(1, "data/h", 3);
    PutFile(1, "data/h/f", std::string(5000, 'h'));
    PutLink(3, "data/h/f", 1);
    Recount();
    for (const char* pszPath : {"data/g", "data/h/f"}) {
        CTestActivity activity;
        int64_t nBytes = 0;
        EXPECT_FALSE(extendfs::RelocateTree(m_Manager, pszPath, 1, 8, nullptr, activity, nBytes)) << pszPath;
        ASSERT_EQ(activity.m_Errors.size(), 1u) << activity.Texts();
        EXPECT_EQ(activity.m_Errors[0].m_nNumber, KeyNumber("QVERR_RELOCATION_NO_TARGET_LOCATION"));
        EXPECT_NE(activity.m_Errors[0].m_sText.find(pszPath), std::string::npos) << activity.m_Errors[0].m_sText;
    }
    EXPECT_EQ(ReadLogical("data/g/f"), "f");
    EXPECT_EQ(HolderOf("data/g"), 1);
    EXPECT_EQ(HolderOf("data/h/f"), 1);
    ExpectUsageEqualsRescan("nothing moved");
}

// ---- whole trees -------------------------------------------------------------------

TEST_F(RelocationTest, AWholeClientTreeMovesBetweenGroupsByteForByte)
{
    // Small enough that the placement spreads the tree over 3 and 4.
    for (int64_t nId : {3, 4})
        Location(nId).SetCapacity(400 * 1024);
    BuildClientTree();
    Recount();
    int64_t nBytes = 0;
    for (int64_t nSource : {1, 2}) {
        CTestActivity activity;
        ASSERT_TRUE(RelocateClient(nSource, activity, nBytes)) << activity.Texts();
        EXPECT_TRUE(activity.m_Errors.empty()) << activity.Texts();
        ExpectTreeWhole("after location " + std::to_string(nSource));
        ExpectUsageEqualsRescan("after location " + std::to_string(nSource));
    }
    int64_t nTotal = 0;
    for (const auto& [sPath, sContent] : m_Files)
        nTotal += static_cast<int64_t>(sContent.size());
    EXPECT_EQ(nBytes, nTotal);
    ExpectTreeMoved("moved");
    std::set<int64_t> holders;
    for (const auto& [sPath, sContent] : m_Files)
        holders.insert(HolderOf(sPath));
    EXPECT_EQ(holders, (std::set<int64_t>{3, 4}));

    // Again: nothing left to do.
    CTestActivity again;
    int64_t nAgain = 0;
    EXPECT_TRUE(RelocateClient(1, again, nAgain)) << again.Texts();
    EXPECT_TRUE(RelocateClient(2, again, nAgain)) << again.Texts();
    EXPECT_EQ(nAgain, 0);
    ExpectUsageEqualsRescan("run again");
}

TEST_F(RelocationTest, AFaultInEveryFileOperationLeavesEveryEntryReachable)
{
    using platformfs::CFSFaultInjector;
    size_t nFired = 0;
    for (FSFaultKind eKind : {FSFaultKind::Open, FSFaultKind::Write, FSFaultKind::Rename, FSFaultKind::Unlink}) {
        for (unsigned n = 1;; ++n) {
            Reset();
            BuildClientTree();
            Recount();
            const std::string sWhen =
                "fault kind " + std::to_string(static_cast<int>(eKind)) + " at " + std::to_string(n);
            bool bFired = false;
            bool bSilent = false;
            {
                CFSFaultInjector faults;
                faults.Arm(eKind, n, EIO);
                CTestActivity activity;
                int64_t nBytes = 0;
                const bool bOk = RelocateClient(1, activity, nBytes) && RelocateClient(2, activity, nBytes);
                bFired = faults.Fired(eKind);
                if (!bFired) {
                    EXPECT_TRUE(bOk) << sWhen << ": " << activity.Texts();
                }
                bSilent = bFired && bOk && activity.m_Errors.empty();
            }
            // A fault is never swallowed: the walk ends false, or the error
            // reached the activity (a failed link deletion is reported and
            // the walk goes on), or the step that failed was taken another
            // way (a commit's rename redone through a copy, a move into the
            // trash redone after making its directory) and the whole move
            // is done.
            if (bSilent)
                ExpectTreeMoved(sWhen + ", succeeded without an error");
            ExpectTreeWhole(sWhen);
            ExpectUsageEqualsRescan(sWhen);
            // The run again without faults finishes the move.
            CTestActivity rerun;
            int64_t nBytes = 0;
            EXPECT_TRUE(RelocateClient(1, rerun, nBytes) && RelocateClient(2, rerun, nBytes))
                << sWhen << ", run again: " << rerun.Texts();
            ExpectTreeWhole(sWhen + ", run again");
            ExpectTreeMoved(sWhen + ", run again");
            ExpectUsageEqualsRescan(sWhen + ", run again");
            if (!bFired || HasFailure())
                break;
            ++nFired;
        }
    }
    EXPECT_GT(nFired, 40u);
}

// A child process walks the tree and kills itself at the nKill-th change of
// the file system; 0 counts the changes of a whole run instead.
uint64_t s_nChanges = 0;
uint64_t s_nKillAt = 0;
void CountOrKill()
{
    if (++s_nChanges == s_nKillAt)
        kill(getpid(), SIGKILL);
}

TEST_F(RelocationTest, AKilledWalkLeavesEveryEntryReachableAndARerunFinishes)
{
    // How many changes a whole run makes.
    BuildClientTree();
    Recount();
    const FSChangeInterceptFunction pSaved = g_FSChangeIntercept;
    s_nChanges = 0;
    s_nKillAt = 0;
    g_FSChangeIntercept = CountOrKill;
    CTestActivity counting;
    int64_t nBytes = 0;
    const bool bCounted = RelocateClient(1, counting, nBytes) && RelocateClient(2, counting, nBytes);
    g_FSChangeIntercept = pSaved;
    ASSERT_TRUE(bCounted) << counting.Texts();
    const uint64_t nTotal = s_nChanges;
    ASSERT_GT(nTotal, 20u);

    std::mt19937 random(20261218);
    std::vector<uint64_t> vKillAt{1, 2, nTotal / 2, nTotal};
    for (int i = 0; i < 12; ++i)
        vKillAt.push_back(1 + random() % nTotal);
    for (uint64_t nKillAt : vKillAt) {
        const std::string sWhen = "killed at change " + std::to_string(nKillAt) + " of " + std::to_string(nTotal);
        Reset();
        BuildClientTree();
        Recount();
        const pid_t pid = fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            s_nChanges = 0;
            s_nKillAt = nKillAt;
            g_FSChangeIntercept = CountOrKill;
            CTestActivity child;
            int64_t nChildBytes = 0;
            const bool bOk = RelocateClient(1, child, nChildBytes) && RelocateClient(2, child, nChildBytes);
            _exit(bOk ? 0 : 1);
        }
        int nStatus = 0;
        ASSERT_EQ(waitpid(pid, &nStatus, 0), pid);
        EXPECT_TRUE(WIFSIGNALED(nStatus) && WTERMSIG(nStatus) == SIGKILL) << sWhen << ", status " << nStatus;

        // What a restarted server sees: counters from a rescan.
        Reload();
        ExpectTreeWhole(sWhen);
        CTestActivity rerun;
        int64_t nRerunBytes = 0;
        EXPECT_TRUE(RelocateClient(1, rerun, nRerunBytes) && RelocateClient(2, rerun, nRerunBytes))
            << sWhen << ": " << rerun.Texts();
        ExpectTreeWhole(sWhen + ", run again");
        ExpectTreeMoved(sWhen + ", run again");
        ExpectUsageEqualsRescan(sWhen + ", run again");
        if (HasFailure())
            break;
    }
}

// ---- export ------------------------------------------------------------------------

TEST_F(RelocationTest, MoveEntryOutCreditsWhatLeftDropsTheLinkAndRefusesADirectory)
{
    PutDir(1, "data/m");
    PutFile(2, "data/m/f", "moved file");
    PutLink(1, "data/m/f", 2);
    PutDir(2, "data/m/t/sub");
    PutFile(2, "data/m/t/x", "xxxxx");
    PutFile(2, "data/m/t/sub/y", "yyyyyyy");
    PutLink(1, "data/m/t", 2);
    Recount();
    const std::string sOut = Path("outside");
    fs::create_directories(sOut);

    // Into an existing directory: under the entry's last name.
    CSimpleErrorHolder holder;
    ASSERT_TRUE(extendfs::MoveEntryOut(m_Manager, sOut, "data/m/f", &holder)) << FirstText(holder);
    EXPECT_EQ(ReadFileText(sOut + "/f"), "moved file");
    EXPECT_FALSE(Exists(OnLocation(2, "data/m/f")));
    EXPECT_FALSE(Exists(OnLocation(1, "data/m/f.lnk")));
    ExpectUsageEqualsRescan("file moved out");

    EXPECT_TRUE(holder.m_Errors.empty());

    // A directory is refused: its tree and its link stay where they were.
    CSimpleErrorHolder directory;
    EXPECT_FALSE(extendfs::MoveEntryOut(m_Manager, sOut + "/tree", "data/m/t", &directory, &Location(1)));
    ASSERT_EQ(directory.m_Errors.size(), 1u);
    EXPECT_EQ(directory.m_Errors[0].m_nNumber, EISDIR) << directory.m_Errors[0].m_sText;
    EXPECT_FALSE(Exists(sOut + "/tree"));
    EXPECT_TRUE(Exists(OnLocation(2, "data/m/t/x")));
    EXPECT_TRUE(Exists(OnLocation(2, "data/m/t/sub/y")));
    EXPECT_TRUE(Exists(OnLocation(1, "data/m/t.lnk")));
    ExpectUsageEqualsRescan("directory refused");

    // Refusals change nothing.
    PutFile(1, "data/m/g", "g");
    Recount();
    struct Case {
        std::string sDestination;
        const char* pszPath;
        int64_t nNumber;
    } const cases[] = {
        {"relative/dir", "data/m/g", KeyNumber("QVERR_PATH_NOT_ABSOLUTE")},
        {sOut, "data/m/none", ENOENT},
        {sOut, "data/../m/g", EINVAL},
    };
    for (const Case& c : cases) {
        CSimpleErrorHolder refused;
        EXPECT_FALSE(extendfs::MoveEntryOut(m_Manager, c.sDestination, c.pszPath, &refused)) << c.pszPath;
        ASSERT_EQ(refused.m_Errors.size(), 1u) << c.pszPath;
        EXPECT_EQ(refused.m_Errors[0].m_nNumber, c.nNumber) << c.pszPath << ": " << refused.m_Errors[0].m_sText;
    }
    EXPECT_EQ(ReadLogical("data/m/g"), "g");
    ExpectUsageEqualsRescan("refused");
}

TEST_F(RelocationTest, CopyEntryOutCopiesAndAccountsNothing)
{
    PutDir(1, "data/c");
    PutFile(3, "data/c/f", "copied");
    PutLink(1, "data/c/f", 3);
    Recount();
    const std::string sOut = Path("copies");
    fs::create_directories(sOut);
    CSimpleErrorHolder holder;
    ASSERT_TRUE(extendfs::CopyEntryOut(m_Manager, sOut, "data/c/f", &holder)) << FirstText(holder);
    ASSERT_TRUE(extendfs::CopyEntryOut(m_Manager, sOut + "/g", "data/c/f", &holder)) << FirstText(holder);
    EXPECT_EQ(ReadFileText(sOut + "/f"), "copied");
    EXPECT_EQ(ReadFileText(sOut + "/g"), "copied");
    EXPECT_EQ(ReadLogical("data/c/f"), "copied");
    EXPECT_TRUE(Exists(OnLocation(1, "data/c/f.lnk")));
    ExpectUsageEqualsRescan("copied");
    EXPECT_FALSE(extendfs::CopyEntryOut(m_Manager, sOut, "data/c/none", &holder));
}

TEST_F(RelocationTest, ACopyLeftByAnInterruptedRunIsTakenAgain)
{
    // An earlier run made data/d on 4 and linked a there, and moved f into
    // place on 4 before it could write f's link; the choosers alone would
    // pick 3 (4 is fuller).
    for (int64_t nId : {3, 4})
        Location(nId).SetCapacity(1 << 20);
    PutFile(4, "data/other/big", std::string(700 * 1024, 'b'));
    PutDir(1, "data/d");
    PutFile(1, "data/d/a", "aa");
    PutFile(1, "data/d/f", "ff");
    PutDir(4, "data/d");
    PutLink(4, "data/d/a", 1);
    PutFile(4, "data/d/f", "ff");
    Recount();
    CTestActivity activity;
    int64_t nBytes = 0;
    ASSERT_TRUE(extendfs::RelocateTree(m_Manager, "data/d", 1, 1, nullptr, activity, nBytes)) << activity.Texts();
    EXPECT_EQ(HolderOf("data/d"), 4);
    EXPECT_EQ(HolderOf("data/d/a"), 4);
    EXPECT_EQ(HolderOf("data/d/f"), 4);
    EXPECT_EQ(ReadLogical("data/d/a"), "aa");
    EXPECT_EQ(ReadLogical("data/d/f"), "ff");
    EXPECT_FALSE(Exists(OnLocation(3, "data/d")));
    EXPECT_FALSE(Exists(OnLocation(1, "data/d")));
    ExpectUsageEqualsRescan("taken again");
}

}  // namespace relocationtest
