// Resolution in and outside recovery mode over three locations: where the
// entry is found, which links and copies remain, what is reported to the
// caller's holder and what each location is charged or credited.  Then the
// repair of one directory's links, the search for the holders of a path with
// and without a link-target set, and the record of unreadable links.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <syslog.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include <filesystem>
#include <memory>
#include <fstream>
#include <string>
#include <vector>

#include "api/eventlog.h"
#include "common/capturedlog.h"
#include "common/keynumber.h"
#include "common/overridesettings.h"
#include "extendfs/diriterator.h"
#include "extendfs/linktargetset.h"
#include "platform/platformfsfaults.h"
#include "extfsfixture.h"

namespace recovery_test {

// A link file with version 2: malformed.
const std::string kBadLinkBytes("LINK\2\0\0\0/v2/\0\1\0\0\0", 17);

class RecoveryTest : public ExtFSTest {
public:
    using ExtFSTest::OnLocation;
    using ExtFSTest::PutDir;
    using ExtFSTest::PutFile;
    using ExtFSTest::PutLink;

    void SetUp() override
    {
        ExtFSTest::SetUp();
        UseLocations({1, 2, 3});
        for (int64_t nId : {1, 2, 3})
            Location(nId).SetUsage(1000, 100000);
    }

    void PutRaw(int64_t nOn, const std::string& sLogical, const std::string& sBytes)
    {
        std::ofstream(OnLocation(nOn, sLogical), std::ios::binary) << sBytes;
        Location(nOn).UpdateData(static_cast<int64_t>(sBytes.size()), 1);
    }
    // A link on nOn naming id 99, which no location has; the target path
    // has the length of the others.
    void PutUnknownLink(int64_t nOn, const std::string& sLogical)
    {
        extendfs::CLinkFile link;
        link.SetTargetPath(Root(9));
        link.SetLocationId(99);
        CApiError err;
        ASSERT_TRUE(link.Write((OnLocation(nOn, sLogical) + ".lnk").c_str(), Location(nOn), err)) << err.m_sText;
    }
    void PutSetEverywhere(const std::string& sSet)
    {
        for (int64_t nId : {1, 2, 3})
            PutDir(nId, sSet);
    }
    // Size of a link to one of the locations.
    int64_t LinkBytes() const { return static_cast<int64_t>(13 + Root(1).size() + 1); }
    // The id a link names, 0 when it cannot be read.
    int64_t LinkTarget(int64_t nOn, const std::string& sLogical)
    {
        extendfs::CLinkFile link;
        CApiError err;
        return link.Read((OnLocation(nOn, sLogical) + ".lnk").c_str(), err) ? link.GetLocationId() : 0;
    }

    bool Resolve(const std::string& sPath, bool bRecovery, int64_t& nEntry, int64_t& nLink, CApiError& err,
                 CApiErrorHolder* pHolder, extendfs::CLinkTargetSet* pTargetSet = nullptr)
    {
        extendfs::LocationMap map;
        m_Manager.GetLocationMap(map);
        extendfs::ScanModeInfo mode;
        mode.m_bRecoveryMode = bRecovery;
        mode.m_pTargetSet = pTargetSet;
        extendfs::CStorageLocation* pEntry = nullptr;
        extendfs::CStorageLocation* pLink = nullptr;
        const bool bOk = m_Manager.LocateFileSystemEntry(map, sPath.c_str(), pEntry, pLink, err, mode, pHolder);
        nEntry = pEntry ? pEntry->GetId() : 0;
        nLink = pLink ? pLink->GetId() : 0;
        return bOk;
    }

    struct Usage {
        int64_t nFiles, nBytes, nTrashFiles;
    };
    Usage UsageOf(int64_t nId)
    {
        extendfs::CStorageLocation& l = Location(nId);
        return {l.GetUsedFiles(), l.GetUsedSize(), l.GetTrashFiles()};
    }
    std::vector<int64_t> Numbers(const CSimpleErrorHolder& holder)
    {
        std::vector<int64_t> v;
        for (const CApiError& e : holder.m_Errors)
            v.push_back(e.m_nNumber);
        return v;
    }
};

using Setup = void (*)(RecoveryTest&, const std::string& sSet);

struct Presence {
    int64_t nOn;
    const char* pszBelowSet;
    bool bExists;
};
struct LinkTo {
    int64_t nOn;
    const char* pszBelowSet;  // the entry; its link is this + ".lnk"
    int64_t nTarget;
};
struct UsageChange {
    int64_t nOn;
    int64_t nFiles;
    int64_t nLinks;   // times the size of a link
    int64_t nBytes;   // further bytes
    int64_t nTrashFiles;
};

struct Case {
    const char* pszName;
    Setup setup;
    const char* pszBelowSet;
    bool bRecovery;
    bool bOk;
    int64_t nEntry;
    int64_t nLink;
    const char* pszError;                 // the caller's error when false
    std::vector<const char*> vRecords;    // handed to the holder, in order
    std::vector<Presence> vAfter;
    std::vector<LinkTo> vLinks;
    std::vector<UsageChange> vUsage;      // locations not named: unchanged
};

// The first two: the entry's link names location 2, which lacks it; the
// file lies on 1 (beside the link) and on 3.
void FileBesideLinkAndOnThree(RecoveryTest& t, const std::string& s)
{
    t.PutLink(1, s + "/f", 2);
    t.PutFile(1, s + "/f", "abc");
    t.PutFile(3, s + "/f", "abc");
}
void FileBesideLink(RecoveryTest& t, const std::string& s)
{
    t.PutLink(1, s + "/f", 2);
    t.PutFile(1, s + "/f", "abc");
}
void LinkToNothing(RecoveryTest& t, const std::string& s) { t.PutLink(1, s + "/f", 2); }
void FileOnlyOnThree(RecoveryTest& t, const std::string& s) { t.PutFile(3, s + "/f", "abc"); }
void FileOnOneAndTwo(RecoveryTest& t, const std::string& s)
{
    t.PutFile(1, s + "/f", "abc");
    t.PutFile(2, s + "/f", "abc");
}
void DirectoryOnOneAndTwo(RecoveryTest& t, const std::string& s)
{
    t.PutFile(1, s + "/d/a", "a");
    t.PutFile(2, s + "/d/b", "b");
}
void CorruptLinkOnTheWay(RecoveryTest& t, const std::string& s)
{
    t.PutRaw(1, s + "/d.lnk", kBadLinkBytes);
    t.PutFile(2, s + "/d/f", "abc");
}
void UnknownLinkOnTheWay(RecoveryTest& t, const std::string& s)
{
    t.PutUnknownLink(1, s + "/d");
    t.PutFile(3, s + "/d/f", "abc");
}

const int64_t kBad = static_cast<int64_t>(kBadLinkBytes.size());

const Case kCases[] = {
    {"links the higher of two holders and trashes the lower copy", FileBesideLinkAndOnThree, "f", true, true, 3,
     1, nullptr, {"QVERR_RECOVERY_RELINK_INFO", "QVERR_RECOVERY_DUPLICATE"},
     {{1, "f", false}, {3, "f", true}}, {{1, "f", 3}}, {{1, -1, 0, -3, 1}}},
    {"drops a link beside the entry it should name", FileBesideLink, "f", true, true, 1, 0, nullptr,
     {"QVERR_RECOVERY_DEL_ORPHANED_LINK"}, {{1, "f", true}, {1, "f.lnk", false}}, {}, {{1, -1, -1, 0, 0}}},
    {"deletes a link to an entry that exists nowhere", LinkToNothing, "f", true, true, 0, 0, nullptr,
     {"QVERR_RECOVERY_DEL_ORPHANED_LINK"}, {{1, "f.lnk", false}}, {}, {{1, -1, -1, 0, 0}}},
    {"links an entry found only on another location", FileOnlyOnThree, "f", true, true, 3, 1, nullptr,
     {"QVERR_RECOVERY_RELINK_INFO"}, {{3, "f", true}}, {{1, "f", 3}}, {{1, 1, 1, 0, 0}}},
    {"trashes the copy of a file found where it belongs", FileOnOneAndTwo, "f", true, true, 1, 0, nullptr,
     {"QVERR_RECOVERY_DUPLICATE"}, {{1, "f", true}, {2, "f", false}}, {}, {{2, -1, 0, -3, 1}}},
    {"leaves copies of a directory alone", DirectoryOnOneAndTwo, "d", true, true, 1, 0, nullptr, {},
     {{1, "d/a", true}, {2, "d/b", true}}, {}, {}},
    {"replaces a corrupt link on the way by its directory's links", CorruptLinkOnTheWay, "d/f", true, true, 2, 0,
     nullptr, {"QVERR_INVALID_LINK_VERSION", "QVERR_RECOVERY_RELINK_INFO"}, {{2, "d/f", true}}, {{1, "d", 2}},
     {{1, 0, 1, -kBad, 0}}},
    {"replaces a link to an unknown location on the way", UnknownLinkOnTheWay, "d/f", true, true, 3, 0, nullptr,
     {"QVERR_INVALID_STORAGE_LOCATION_ID", "QVERR_RECOVERY_RELINK_INFO"}, {{3, "d/f", true}}, {{1, "d", 3}}, {}},
    // Outside recovery mode the same trees.
    {"outside recovery deletes an orphaned link deep in a set", FileBesideLinkAndOnThree, "f", false, true, 0, 0,
     nullptr, {"QVERR_DELETE_ORPHANED_EXTLINK"}, {{1, "f", true}, {3, "f", true}, {1, "f.lnk", false}}, {},
     {{1, -1, -1, 0, 0}}},
    {"outside recovery an entry without its link stays unfound", FileOnlyOnThree, "f", false, true, 0, 0, nullptr,
     {}, {{3, "f", true}, {1, "f.lnk", false}}, {}, {}},
    {"outside recovery a copy elsewhere is left", FileOnOneAndTwo, "f", false, true, 1, 0, nullptr, {},
     {{1, "f", true}, {2, "f", true}}, {}, {}},
    {"outside recovery a corrupt link on the way is deleted and fails", CorruptLinkOnTheWay, "d/f", false, false, 0,
     0, "QVERR_INVALID_LINK_VERSION", {}, {{1, "d.lnk", false}, {2, "d/f", true}}, {}, {{1, -1, 0, -kBad, 0}}},
    {"outside recovery a link to an unknown location is kept and fails", UnknownLinkOnTheWay, "d/f", false, false, 0,
     0, "QVERR_INVALID_STORAGE_LOCATION_ID", {}, {{1, "d.lnk", true}}, {{1, "d", 99}}, {}},
};

TEST_F(RecoveryTest, RepairsWhatTheWalkFindsAndReportsEachRepair)
{
    int nSet = 0;
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.pszName);
        // Each case has a backup set of its own, present on every location.
        const std::string sSet = "data/1/5/12/" + std::to_string(++nSet);
        PutSetEverywhere(sSet);
        c.setup(*this, sSet);
        const Usage before[] = {UsageOf(1), UsageOf(2), UsageOf(3)};

        CSimpleErrorHolder holder;
        CApiError err;
        int64_t nEntry = -1;
        int64_t nLink = -1;
        const bool bOk = Resolve(sSet + "/" + c.pszBelowSet, c.bRecovery, nEntry, nLink, err, &holder);
        EXPECT_EQ(bOk, c.bOk) << err.m_sText;
        EXPECT_EQ(nEntry, c.nEntry);
        EXPECT_EQ(nLink, c.nLink);
        if (c.pszError) {
            EXPECT_EQ(err.m_nNumber, KeyNumber(c.pszError)) << err.m_sText;
        }

        std::vector<int64_t> vWanted;
        for (const char* pszKey : c.vRecords)
            vWanted.push_back(KeyNumber(pszKey));
        EXPECT_EQ(Numbers(holder), vWanted);
        for (const CApiError& e : holder.m_Errors) {
            if (e.m_nNumber == KeyNumber("QVERR_RECOVERY_RELINK_INFO") || e.m_nNumber == KeyNumber("QVERR_RECOVERY_DUPLICATE") ||
                e.m_nNumber == KeyNumber("QVERR_RECOVERY_DEL_ORPHANED_LINK")) {
                EXPECT_EQ(e.m_nType, 0x101) << e.m_sText;
            }
        }

        for (const Presence& p : c.vAfter)
            EXPECT_EQ(Exists(OnLocation(p.nOn, sSet + "/" + p.pszBelowSet)), p.bExists)
                << p.nOn << " " << p.pszBelowSet;
        for (const LinkTo& l : c.vLinks)
            EXPECT_EQ(LinkTarget(l.nOn, sSet + "/" + l.pszBelowSet), l.nTarget) << l.pszBelowSet;

        for (int64_t nId : {1, 2, 3}) {
            UsageChange want{nId, 0, 0, 0, 0};
            for (const UsageChange& u : c.vUsage) {
                if (u.nOn == nId)
                    want = u;
            }
            const Usage now = UsageOf(nId);
            const Usage& was = before[nId - 1];
            EXPECT_EQ(now.nFiles - was.nFiles, want.nFiles) << "location " << nId;
            EXPECT_EQ(now.nBytes - was.nBytes, want.nLinks * LinkBytes() + want.nBytes) << "location " << nId;
            EXPECT_EQ(now.nTrashFiles - was.nTrashFiles, want.nTrashFiles) << "location " << nId;
        }
    }
}

TEST_F(RecoveryTest, ARepairedPathResolvesPlainlyAfterwards)
{
    PutSetEverywhere("data/1/5/12/3");
    FileBesideLinkAndOnThree(*this, "data/1/5/12/3");
    CSimpleErrorHolder holder;
    CApiError err;
    int64_t nEntry = 0;
    int64_t nLink = 0;
    ASSERT_TRUE(Resolve("data/1/5/12/3/f", true, nEntry, nLink, err, &holder)) << err.m_sText;
    holder.m_Errors.clear();
    ASSERT_TRUE(Resolve("data/1/5/12/3/f", false, nEntry, nLink, err, &holder)) << err.m_sText;
    EXPECT_EQ(nEntry, 3);
    EXPECT_EQ(nLink, 1);
    ASSERT_TRUE(Resolve("data/1/5/12/3/f", true, nEntry, nLink, err, &holder)) << err.m_sText;
    EXPECT_TRUE(holder.m_Errors.empty()) << holder.m_Errors.front().m_sText;
}

TEST_F(RecoveryTest, RecordsGoToTheEventLogWithoutAHolder)
{
    PutSetEverywhere("data/1/5/12/3");
    LinkToNothing(*this, "data/1/5/12/3");
    CCapturedLog log;
    CApiError err;
    int64_t nEntry = 0;
    int64_t nLink = 0;
    ASSERT_TRUE(Resolve("data/1/5/12/3/f", true, nEntry, nLink, err, nullptr)) << err.m_sText;
    FlushEventLog();
    bool bFound = false;
    for (const auto& line : log.Lines())
        bFound = bFound || line.second.find("Recovery process deleted an orphaned link.") != std::string::npos;
    EXPECT_TRUE(bFound);
}

// The repair of one directory: home 1 holds a, a link b -> 2 whose entry is
// gone and a link c -> 3; location 2 holds x and a stray link; location 3
// holds c and x (so 3, the higher id, wins x) and a symbolic link s.
TEST_F(RecoveryTest, RelinkDirectoryRebuildsTheLinksOfItsHome)
{
    const std::string sDir = "data/1/5/12/3/d";
    PutFile(1, sDir + "/a", "a");
    PutLink(1, sDir + "/b", 2);
    PutLink(1, sDir + "/c", 3);
    PutFile(2, sDir + "/x", "x");
    PutLink(2, sDir + "/stray", 1);
    PutFile(3, sDir + "/c", "c");
    PutFile(3, sDir + "/x", "x");
    ASSERT_EQ(symlink(OnLocation(3, sDir + "/c").c_str(), OnLocation(3, sDir + "/s").c_str()), 0);
    const Usage before1 = UsageOf(1);
    const Usage before2 = UsageOf(2);

    extendfs::LocationMap map;
    m_Manager.GetLocationMap(map);
    CSimpleErrorHolder holder;
    m_Manager.RelinkDirectory(map, sDir + "/", &Location(1), nullptr, &holder);

    EXPECT_EQ(LinkTarget(1, sDir + "/x"), 3);
    EXPECT_EQ(LinkTarget(1, sDir + "/c"), 3);
    EXPECT_FALSE(Exists(OnLocation(1, sDir + "/b.lnk")));
    EXPECT_FALSE(Exists(OnLocation(2, sDir + "/stray.lnk")));
    EXPECT_FALSE(Exists(OnLocation(1, sDir + "/s.lnk")));
    EXPECT_TRUE(Exists(OnLocation(2, sDir + "/x")));
    // Location 3 is listed first: its names come first, then 2's stray link,
    // then the links of the home that lead nowhere.
    EXPECT_EQ(Numbers(holder), (std::vector<int64_t>{KeyNumber("QVERR_RECOVERY_RELINK_INFO"),
                                                      KeyNumber("QVERR_RECOVERY_DEL_ORPHANED_LINK"),
                                                      KeyNumber("QVERR_RECOVERY_DEL_ORPHANED_LINK")}));
    const Usage after1 = UsageOf(1);
    const Usage after2 = UsageOf(2);
    EXPECT_EQ(after1.nFiles, before1.nFiles);  // x.lnk written, b.lnk deleted
    EXPECT_EQ(after1.nBytes, before1.nBytes);
    EXPECT_EQ(after2.nFiles, before2.nFiles - 1);
    EXPECT_EQ(after2.nBytes, before2.nBytes - LinkBytes());
}

// A listing the repair cannot make leaves everything as it was: a repair
// from a listing short of names would delete the links of entries it did
// not see.  The listings run home first, then 3, then 2; each failure is
// reported with its directory, as a failure (severity 3) that a recovery
// walk counts against itself.
TEST_F(RecoveryTest, RelinkDirectoryThatCannotListChangesNothing)
{
    const std::string sDir = "data/1/5/12/3/d";
    struct {
        unsigned nListing;
        int64_t nFailsOn;
    } const kCases[] = {{1, 1}, {2, 3}, {3, 2}};
    for (const auto& c : kCases) {
        SCOPED_TRACE("listing " + std::to_string(c.nListing));
        std::filesystem::remove_all(OnLocation(1, "data/1"));
        std::filesystem::remove_all(OnLocation(2, "data/1"));
        std::filesystem::remove_all(OnLocation(3, "data/1"));
        PutFile(1, sDir + "/a", "a");
        PutLink(1, sDir + "/b", 2);
        PutLink(1, sDir + "/c", 3);
        PutFile(2, sDir + "/b", "b");
        PutFile(2, sDir + "/x", "x");
        PutLink(2, sDir + "/stray", 1);
        PutFile(3, sDir + "/c", "c");
        const Usage before[] = {UsageOf(1), UsageOf(2), UsageOf(3)};

        extendfs::LocationMap map;
        m_Manager.GetLocationMap(map);
        CSimpleErrorHolder holder;
        {
            platformfs::CFSFaultInjector faults;
            faults.Arm(FSFaultKind::List, c.nListing, EIO);
            EXPECT_FALSE(m_Manager.RelinkDirectory(map, sDir, &Location(1), nullptr, &holder));
            EXPECT_TRUE(faults.Fired(FSFaultKind::List));
        }
        ASSERT_EQ(holder.m_Errors.size(), 1u);
        const CApiError& reported = holder.m_Errors[0];
        EXPECT_EQ(reported.m_nNumber, EIO);
        EXPECT_GE((reported.m_nType >> 8) & 7, 3);
        EXPECT_NE(reported.m_sText.find(OnLocation(c.nFailsOn, sDir)), std::string::npos) << reported.m_sText;
        EXPECT_EQ(LinkTarget(1, sDir + "/b"), 2);
        EXPECT_EQ(LinkTarget(1, sDir + "/c"), 3);
        EXPECT_FALSE(Exists(OnLocation(1, sDir + "/x.lnk")));
        EXPECT_TRUE(Exists(OnLocation(2, sDir + "/stray.lnk")));
        for (int64_t nId : {1, 2, 3}) {
            EXPECT_EQ(UsageOf(nId).nFiles, before[nId - 1].nFiles) << nId;
            EXPECT_EQ(UsageOf(nId).nBytes, before[nId - 1].nBytes) << nId;
        }
        // Once the listings succeed the same repair runs.
        holder.m_Errors.clear();
        EXPECT_TRUE(m_Manager.RelinkDirectory(map, sDir, &Location(1), nullptr, &holder));
        EXPECT_EQ(LinkTarget(1, sDir + "/x"), 2);
        EXPECT_FALSE(Exists(OnLocation(2, sDir + "/stray.lnk")));
    }

    // Nor is a missing home directory made when another holder cannot be
    // listed.
    std::filesystem::remove_all(OnLocation(1, "data/1"));
    const Usage before = UsageOf(1);
    extendfs::LocationMap map;
    m_Manager.GetLocationMap(map);
    CSimpleErrorHolder holder;
    {
        platformfs::CFSFaultInjector faults;
        faults.Arm(FSFaultKind::List, 1, EIO);
        EXPECT_FALSE(m_Manager.RelinkDirectory(map, sDir, &Location(1), nullptr, &holder));
    }
    EXPECT_EQ(Numbers(holder), std::vector<int64_t>{EIO});
    EXPECT_FALSE(Exists(OnLocation(1, "data/1")));
    EXPECT_EQ(UsageOf(1).nFiles, before.nFiles);
}

// A recovery-mode listing whose repair could not list a holder still lists
// the directory; the failure reaches the caller's holder, else the event
// log, and the links stay as they were.
TEST_F(RecoveryTest, ARecoveryListingReportsARepairThatCouldNotList)
{
    const std::string sDir = "data/1/5/12/3/d";
    PutSetEverywhere("data/1/5/12/3");
    PutFile(1, sDir + "/a", "a");
    PutLink(1, sDir + "/b", 2);
    PutFile(2, sDir + "/b", "b");
    extendfs::ScanModeInfo mode;
    mode.m_bRecoveryMode = true;
    auto list = [&](CApiErrorHolder* pHolder) {
        platformfs::CFSFaultInjector faults;
        faults.Arm(FSFaultKind::List, 2, EIO);  // the repair's listing of 2
        CApiError err;
        std::unique_ptr<extendfs::CExtDirIterator> pLister = m_Manager.ListDirectory(sDir.c_str(), err, mode, pHolder);
        EXPECT_TRUE(faults.Fired(FSFaultKind::List));
        std::vector<std::string> vNames;
        std::string sName;
        while (pLister && pLister->Next(sName))
            vNames.push_back(sName);
        EXPECT_NE(pLister, nullptr) << err.m_sText;
        std::sort(vNames.begin(), vNames.end());
        EXPECT_EQ(vNames, (std::vector<std::string>{"a", "b"}));
        EXPECT_EQ(LinkTarget(1, sDir + "/b"), 2);
    };
    CSimpleErrorHolder holder;
    list(&holder);
    ASSERT_EQ(holder.m_Errors.size(), 1u);
    EXPECT_EQ(holder.m_Errors[0].m_nNumber, EIO);
    EXPECT_NE(holder.m_Errors[0].m_sText.find(OnLocation(2, sDir)), std::string::npos);

    CCapturedLog log;
    list(nullptr);
    FlushEventLog();
    bool bFound = false;
    for (const auto& line : log.Lines())
        bFound = bFound || line.second.find(OnLocation(2, sDir)) != std::string::npos;
    EXPECT_TRUE(bFound);
}

TEST_F(RecoveryTest, RelinkDirectoryMakesAMissingHomeDirectoryAndCountsIt)
{
    const std::string sDir = "data/1/5/12/3/d";
    PutFile(2, sDir + "/x", "x");
    const Usage before = UsageOf(1);
    extendfs::LocationMap map;
    m_Manager.GetLocationMap(map);
    CSimpleErrorHolder holder;
    m_Manager.RelinkDirectory(map, sDir, &Location(1), nullptr, &holder);
    EXPECT_EQ(LinkTarget(1, sDir + "/x"), 2);
    // data/1/5/12/3/d made on 1 (five levels) and the link.
    EXPECT_EQ(UsageOf(1).nFiles, before.nFiles + 5 + 1);
}

TEST_F(RecoveryTest, RelinkDirectoryDoesNotWorkThroughASymbolicLinkOrAboveTheRoot)
{
    PutDir(2, "data/1/5/real");
    PutFile(2, "data/1/5/real/x", "x");
    PutDir(1, "data/1/5");
    ASSERT_EQ(symlink(OnLocation(2, "data/1/5/real").c_str(), OnLocation(1, "data/1/5/real").c_str()), 0);
    extendfs::LocationMap map;
    m_Manager.GetLocationMap(map);
    CSimpleErrorHolder holder;
    m_Manager.RelinkDirectory(map, "data/1/5/real", &Location(1), nullptr, &holder);
    EXPECT_TRUE(holder.m_Errors.empty());
    EXPECT_FALSE(Exists(OnLocation(2, "data/1/5/real/x.lnk")));
    EXPECT_FALSE(Exists(OnLocation(1, "data/1/5/real/x.lnk")));

    // Nor above a location root.
    m_Manager.RelinkDirectory(map, "data/../..", &Location(1), nullptr, &holder);
    ASSERT_EQ(holder.m_Errors.size(), 1u);
    EXPECT_EQ(holder.m_Errors[0].m_nNumber, EINVAL);
    std::vector<extendfs::CStorageLocation*> vOut;
    m_Manager.FindLocationsHolding(map, vOut, "../loc2/data", 0, nullptr);
    EXPECT_TRUE(vOut.empty());
}

TEST_F(RecoveryTest, HoldersComeFromTheTargetSetOnceKnown)
{
    const std::string sSet = "data/1/5/12/3";
    PutDir(1, sSet);
    PutDir(3, sSet);
    extendfs::LocationMap map;
    m_Manager.GetLocationMap(map);
    extendfs::CLinkTargetSet targets;
    std::vector<extendfs::CStorageLocation*> vOut;
    auto ids = [&] {
        std::vector<int64_t> v;
        for (auto* p : vOut)
            v.push_back(p->GetId());
        return v;
    };

    // Without a set: every location is examined, highest id first.
    m_Manager.FindLocationsHolding(map, vOut, sSet, 0, nullptr);
    EXPECT_EQ(ids(), (std::vector<int64_t>{3, 1}));
    EXPECT_EQ(targets.Size(), 0u);

    // With a set: the first search is remembered, the next is answered from
    // it without looking (the directory on 3 is gone and still named).
    m_Manager.FindLocationsHolding(map, vOut, sSet, 1, &targets);
    EXPECT_EQ(ids(), (std::vector<int64_t>{3}));
    std::filesystem::remove_all(OnLocation(3, sSet));
    std::vector<extendfs::CStorageLocation*> vSelected;
    EXPECT_TRUE(m_Manager.SelectLocationsForPath(map, vSelected, sSet.c_str(), &targets));
    m_Manager.FindLocationsHolding(map, vOut, sSet, 0, &targets);
    EXPECT_EQ(ids(), (std::vector<int64_t>{3, 1}));

    // Below the recorded directory only its locations are candidates, and
    // they are examined: 2 holds the child but is not asked.
    PutDir(1, sSet + "/7");
    PutDir(2, sSet + "/7");
    EXPECT_FALSE(m_Manager.SelectLocationsForPath(map, vSelected, (sSet + "/7").c_str(), &targets));
    EXPECT_EQ(vSelected.size(), 2u);
    m_Manager.FindLocationsHolding(map, vOut, sSet + "/7", 0, &targets);
    EXPECT_EQ(ids(), (std::vector<int64_t>{1}));

    // Without a record for the path or an ancestor: every location.
    EXPECT_FALSE(m_Manager.SelectLocationsForPath(map, vSelected, "data/1/5/12/4", &targets));
    EXPECT_EQ(vSelected.size(), 3u);
}

TEST_F(RecoveryTest, UnreadableLinksAreRecordedWhenConfigured)
{
    const std::string sSet = "data/1/5/12/3";
    auto countRecords = [&](bool bOn) {
        COverrideSettings settings;
        settings.SetLong(configid::kLogUnreadableLinks, bOn ? 1 : 0);
        PutRaw(1, sSet + "/d.lnk", kBadLinkBytes);
        CCapturedLog log;
        CApiError err;
        int64_t nEntry = 0;
        int64_t nLink = 0;
        EXPECT_FALSE(Resolve(sSet + "/d/f", false, nEntry, nLink, err, nullptr));
        FlushEventLog();
        int n = 0;
        for (const auto& line : log.Lines()) {
            if (line.second.find("Failed to open the link.") != std::string::npos &&
                line.second.find(sSet + "/d/f") != std::string::npos)
                ++n;
        }
        return n;
    };
    PutDir(1, sSet);
    EXPECT_EQ(countRecords(false), 0);
    EXPECT_EQ(countRecords(true), 1);
}

}  // namespace recovery_test
