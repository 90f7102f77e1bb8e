// Creating directories, importing, deleting, removing, renaming, moving and
// inspecting stored entries over three real locations, with the usage
// counters compared to what lies on disk after every operation, and file
// operations failed one at a time to show that an entry stays reachable.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "common/keynumber.h"
#include "common/overridesettings.h"
#include "extfsfixture.h"
#include "platform/platformfsfaults.h"
#include "util/configids.h"

namespace entryops_test {

namespace fs = std::filesystem;
using extendfs::CExtendFSManager;
using extendfs::CStorageLocation;

struct DiskUsage {
    int64_t files = 0;
    int64_t size = 0;
    int64_t trashFiles = 0;
    int64_t trashSize = 0;
};

// Text read through a logical path when it does not lead to a file.
constexpr const char* kUnreachable = "<unreachable>";

class EntryOpsTest : public ExtFSTest {
protected:
    void SetUp() override
    {
        ExtFSTest::SetUp();
        UseLocations({1, 2, 3});
    }

    // Fresh, empty locations 1, 2 and 3.
    void Reset()
    {
        for (int64_t nId : {1, 2, 3})
            fs::remove_all(Root(nId));
        UseLocations({1, 2, 3});
    }

    // What lies on the location's disk, counted the way the usage counts it:
    // every file and directory below the root but tmp/ and trash/ is one
    // entry, files add their bytes; the trash counts its files.
    DiskUsage OnDisk(int64_t nId)
    {
        DiskUsage u;
        const fs::path root = Root(nId);
        std::error_code ec;
        for (auto it = fs::recursive_directory_iterator(root, ec); !ec && it != fs::recursive_directory_iterator();
             ++it) {
            if (it.depth() == 0 && (it->path().filename() == "tmp" || it->path().filename() == "trash")) {
                it.disable_recursion_pending();
                continue;
            }
            ++u.files;
            if (it->is_regular_file() && !it->is_symlink())
                u.size += static_cast<int64_t>(it->file_size());
        }
        for (auto it = fs::recursive_directory_iterator(root / "trash", ec);
             !ec && it != fs::recursive_directory_iterator(); ++it) {
            if (it->is_regular_file()) {
                ++u.trashFiles;
                u.trashSize += static_cast<int64_t>(it->file_size());
            }
        }
        return u;
    }
    // The fixture places files without charging them: the counters in use
    // start from what is on disk (the trash's are kept by the operations).
    void Recount()
    {
        for (int64_t nId : {1, 2, 3}) {
            const DiskUsage u = OnDisk(nId);
            Location(nId).SetUsage(u.files, u.size);
        }
    }
    void ExpectUsageMatchesDisk(const std::string& sWhen)
    {
        for (int64_t nId : {1, 2, 3}) {
            const DiskUsage u = OnDisk(nId);
            CStorageLocation& loc = Location(nId);
            EXPECT_EQ(loc.GetUsedFiles(), u.files) << "location " << nId << ", " << sWhen;
            EXPECT_EQ(loc.GetUsedSize(), u.size) << "location " << nId << ", " << sWhen;
            EXPECT_EQ(loc.GetTrashFiles(), u.trashFiles) << "location " << nId << ", " << sWhen;
            EXPECT_EQ(loc.GetTrashSize(), u.trashSize) << "location " << nId << ", " << sWhen;
            EXPECT_EQ(CountEntries(Root(nId) + "/tmp"), 0u) << "location " << nId << ", " << sWhen;
        }
    }

    // The location that holds the path (0: none) and the one whose link led
    // to it; false when the resolution fails.
    bool Locate(const std::string& sPath, int64_t& nEntry, int64_t& nLink)
    {
        extendfs::LocationMap map;
        m_Manager.GetLocationMap(map);
        CStorageLocation* pEntry = nullptr;
        CStorageLocation* pLink = nullptr;
        CApiError err;
        const bool bOk = m_Manager.LocateFileSystemEntry(map, sPath.c_str(), pEntry, pLink, err,
                                                         extendfs::g_DefaultScanModeInfo, nullptr);
        nEntry = pEntry ? pEntry->GetId() : 0;
        nLink = pLink ? pLink->GetId() : 0;
        return bOk;
    }
    int64_t HolderOf(const std::string& sPath)
    {
        int64_t nEntry = 0, nLink = 0;
        return Locate(sPath, nEntry, nLink) ? nEntry : -1;
    }
    // The file's content read through its logical path.
    std::string ReadLogical(const std::string& sPath)
    {
        std::string sPhysical;
        CApiError err;
        if (!m_Manager.GetPhysicalPath(sPath.c_str(), sPhysical, err))
            return kUnreachable;
        return ReadFile(sPhysical);
    }
    // The location id a link file names.
    static int64_t LinkTarget(const std::string& sLinkPath)
    {
        extendfs::CLinkFile link;
        CApiError err;
        return link.Read(sLinkPath.c_str(), err) ? link.GetLocationId() : 0;
    }
    static std::string FirstError(const CSimpleErrorHolder& holder)
    {
        return holder.m_Errors.empty() ? std::string() : holder.m_Errors.front().m_sText;
    }

    COverrideSettings m_Settings;
};

// Runs the operation with the n-th operation of the kind failed, for n = 1,
// 2, ... until the operation runs to its end without meeting the fault
// (then once more unarmed); check(result, what) sees each outcome.
// With pfnAlso, every run also has that fault armed.
void ForEachFault(const std::function<void()>& build, const std::function<bool()>& operation,
                  const std::function<void(bool, const std::string&)>& check,
                  const std::function<void(platformfs::CFSFaultInjector&)>& pfnAlso = nullptr)
{
    for (FSFaultKind eKind : {FSFaultKind::Open, FSFaultKind::Write, FSFaultKind::Rename, FSFaultKind::Unlink}) {
        for (unsigned n = 1; n < 20; ++n) {
            build();
            bool bResult = false;
            bool bFired = false;
            {
                platformfs::CFSFaultInjector faults;
                if (pfnAlso)
                    pfnAlso(faults);
                faults.Arm(eKind, n, EIO);
                bResult = operation();
                bFired = faults.Fired(eKind);
            }
            check(bResult, "fault kind " + std::to_string(static_cast<int>(eKind)) + " at " + std::to_string(n) +
                               (bFired ? "" : " (not met)"));
            if (!bFired)
                break;
        }
    }
}

// ---- creating directories ------------------------------------------------------

TEST_F(EntryOpsTest, CreateDirectoryPlacesEachMissingLevelWithItsLink)
{
    PutDir(1, "data/a");
    Recount();
    // Location 1 is full by entries: new levels below it go to location 2.
    Location(1).SetMaxFiles(Location(1).GetUsedFiles());
    CSimpleErrorHolder holder;
    CStorageLocation* pLocation = nullptr;
    bool bExisted = true;
    ASSERT_TRUE(m_Manager.CreateDirectory("data/a/b/c", &holder, 0, 0, false, &pLocation, &bExisted))
        << FirstError(holder);
    ASSERT_NE(pLocation, nullptr);
    EXPECT_EQ(pLocation->GetId(), 2);
    EXPECT_FALSE(bExisted);
    EXPECT_EQ(LinkTarget(OnLocation(1, "data/a/b.lnk")), 2);
    EXPECT_TRUE(fs::is_directory(OnLocation(2, "data/a/b/c")));
    EXPECT_FALSE(Exists(OnLocation(2, "data/a/b/c.lnk")));
    EXPECT_EQ(HolderOf("data/a/b/c"), 2);
    ExpectUsageMatchesDisk("created");

    // Again: it exists, wherever it lies, and nothing changes.
    ASSERT_TRUE(m_Manager.CreateDirectory("data/a/b/c/", &holder, 0, 0, false, &pLocation, &bExisted));
    EXPECT_TRUE(bExisted);
    EXPECT_EQ(pLocation->GetId(), 2);
    // On another required location: refused without a report...
    EXPECT_FALSE(m_Manager.CreateDirectory("data/a/b/c", &holder, 0, 3, false, &pLocation, &bExisted));
    EXPECT_EQ(pLocation, nullptr);
    EXPECT_TRUE(holder.m_Errors.empty()) << FirstError(holder);
    // ...or made again there, with the parent's link rewritten.
    ASSERT_TRUE(m_Manager.CreateDirectory("data/a/b/c", &holder, 0, 3, true, &pLocation, &bExisted))
        << FirstError(holder);
    EXPECT_EQ(pLocation->GetId(), 3);
    EXPECT_FALSE(bExisted);
    EXPECT_FALSE(Exists(OnLocation(2, "data/a/b/c")));
    EXPECT_EQ(LinkTarget(OnLocation(2, "data/a/b/c.lnk")), 3);
    EXPECT_EQ(HolderOf("data/a/b/c"), 3);
    ExpectUsageMatchesDisk("made again elsewhere");
    // And back onto its parent's location: the link goes.
    ASSERT_TRUE(m_Manager.CreateDirectory("data/a/b/c", &holder, 0, 2, true, &pLocation, &bExisted))
        << FirstError(holder);
    EXPECT_FALSE(Exists(OnLocation(2, "data/a/b/c.lnk")));
    EXPECT_EQ(HolderOf("data/a/b/c"), 2);
    ExpectUsageMatchesDisk("made again beside its parent");
}

TEST_F(EntryOpsTest, CreateDirectoryRefusals)
{
    PutFile(1, "data/file", "x");
    PutDir(1, "data/d");
    Recount();
    struct Case {
        const char* pszPath;
        int64_t nRequired;
        int64_t nError;
    };
    const Case cases[] = {
        {"data/d/x.lnk", 0, KeyNumber("QVERR_EXTFS_INVALID_NAME")},
        {"data/d/x.lnk/", 0, KeyNumber("QVERR_EXTFS_INVALID_NAME")},
        {"data/file", 0, EEXIST},
        {"data/d/new", 99, EINVAL},
        {"data/../x", 0, EINVAL},
        {"/data/x", 0, EINVAL},
        {"", 0, EINVAL},
    };
    for (const Case& c : cases) {
        CSimpleErrorHolder holder;
        CStorageLocation* pLocation = nullptr;
        EXPECT_FALSE(m_Manager.CreateDirectory(c.pszPath, &holder, 0, c.nRequired, false, &pLocation)) << c.pszPath;
        EXPECT_EQ(pLocation, nullptr);
        ASSERT_EQ(holder.m_Errors.size(), 1u) << c.pszPath;
        EXPECT_EQ(holder.m_Errors[0].m_nNumber, c.nError) << c.pszPath << ": " << holder.m_Errors[0].m_sText;
    }
    EXPECT_FALSE(Exists(OnLocation(1, "data/d/new")));
    ExpectUsageMatchesDisk("refused");
}

TEST_F(EntryOpsTest, CreateDirectoryLeavesNoLinkWhenItFails)
{
    auto build = [&] {
        Reset();
        PutDir(1, "data/a");
        Recount();
        Location(1).SetMaxFiles(Location(1).GetUsedFiles());
    };
    // The level cannot be made on location 2: a file stands in its way.
    build();
    PutFile(2, "data/a", "blocker");
    Recount();
    Location(1).SetMaxFiles(Location(1).GetUsedFiles());
    CSimpleErrorHolder holder;
    EXPECT_FALSE(m_Manager.CreateDirectory("data/a/b", &holder, 0, 0, false));
    EXPECT_FALSE(holder.m_Errors.empty());
    EXPECT_FALSE(Exists(OnLocation(1, "data/a/b.lnk")));
    EXPECT_EQ(HolderOf("data/a/b"), 0);
    ExpectUsageMatchesDisk("blocked");

    CSimpleErrorHolder reports;
    ForEachFault(
        build, [&] { return m_Manager.CreateDirectory("data/a/b", &reports, 0, 0, false); },
        [&](bool bResult, const std::string& sWhen) {
            const int64_t nHolder = HolderOf("data/a/b");
            EXPECT_EQ(nHolder, bResult ? 2 : 0) << sWhen;
            if (!bResult) {
                EXPECT_FALSE(Exists(OnLocation(1, "data/a/b.lnk"))) << sWhen;
            }
            ExpectUsageMatchesDisk(sWhen);
        });
}

TEST_F(EntryOpsTest, OneLocationNeverGetsALinkFile)
{
    Reset();
    fs::remove_all(Root(2));
    fs::remove_all(Root(3));
    UseLocations({1});
    CSimpleErrorHolder holder;
    ASSERT_TRUE(m_Manager.CreateDirectory("data/a/b/c", &holder, 0, 0, false)) << FirstError(holder);
    ASSERT_TRUE(m_Manager.CreateDirectory("data/x", &holder, 0, 0, false)) << FirstError(holder);
    PutFile(1, "data/a/b/c/f", "f");
    ASSERT_TRUE(m_Manager.RenameEntry("data/x/g", "data/a/b/c/f", &holder)) << FirstError(holder);
    ASSERT_TRUE(m_Manager.MoveTree("data/y", "data/a", &holder)) << FirstError(holder);
    EXPECT_EQ(ReadFile(OnLocation(1, "data/x/g")), "f");
    EXPECT_TRUE(fs::is_directory(OnLocation(1, "data/y/b/c")));
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(Root(1), ec); !ec && it != fs::recursive_directory_iterator();
         ++it)
        EXPECT_FALSE(extendfs::IsLinkFileName(it->path().string())) << it->path();
}

// ---- importing -----------------------------------------------------------------

TEST_F(EntryOpsTest, ImportEntryMovesFilesAndDirectoriesIn)
{
    PutDir(1, "data/i");
    Recount();
    const std::string sOutside = Path("outside");
    fs::create_directories(sOutside + "/dir");
    std::ofstream(sOutside + "/f") << "0123456789";
    std::ofstream(sOutside + "/dir/a") << "abc";
    std::ofstream(sOutside + "/dir/b") << "defg";

    CApiError err;
    ASSERT_TRUE(m_Manager.ImportEntry("data/i/f", sOutside + "/f", 2, err, 0, 0)) << err.m_sText;
    EXPECT_FALSE(Exists(sOutside + "/f"));
    EXPECT_EQ(LinkTarget(OnLocation(1, "data/i/f.lnk")), 2);
    EXPECT_EQ(ReadLogical("data/i/f"), "0123456789");
    // A directory is charged what the caller counted: itself and two files.
    ASSERT_TRUE(m_Manager.ImportEntry("data/i/d", sOutside + "/dir/", 1, err, 3, 7)) << err.m_sText;
    EXPECT_EQ(ReadLogical("data/i/d/b"), "defg");
    EXPECT_FALSE(Exists(OnLocation(1, "data/i/d.lnk")));
    ExpectUsageMatchesDisk("imported");

    std::ofstream(sOutside + "/g") << "g";
    struct Case {
        const char* pszPath;
        int64_t nLocation;
        int64_t nError;
        const char* pszText;
    };
    const Case cases[] = {
        {"data/i/f", 1, EEXIST, "(data/i/f)"},
        {"top", 1, EINVAL, "(top)"},
        {"data/none/g", 1, ENOENT, "(data/none)"},
        {"data/i/g", 99, EINVAL, "(data/i/g)"},
        {"data/i/../g", 1, EINVAL, ""},
    };
    for (const Case& c : cases) {
        CApiError refused;
        EXPECT_FALSE(m_Manager.ImportEntry(c.pszPath, sOutside + "/g", c.nLocation, refused, 0, 0)) << c.pszPath;
        EXPECT_EQ(refused.m_nNumber, c.nError) << c.pszPath << ": " << refused.m_sText;
        EXPECT_NE(refused.m_sText.find(c.pszText), std::string::npos) << refused.m_sText;
    }
    EXPECT_TRUE(Exists(sOutside + "/g"));
    ExpectUsageMatchesDisk("refused");

    // A failed move takes its link back and leaves the source where it was.
    fs::create_directories(sOutside + "/dir2");
    platformfs::CFSFaultInjector faults;
    faults.Arm(FSFaultKind::Rename, 2, EXDEV);  // the first rename writes the link
    EXPECT_FALSE(m_Manager.ImportEntry("data/i/d2", sOutside + "/dir2", 2, err, 1, 0));
    EXPECT_TRUE(faults.Fired(FSFaultKind::Rename));
    EXPECT_TRUE(fs::is_directory(sOutside + "/dir2"));
    EXPECT_FALSE(Exists(OnLocation(1, "data/i/d2.lnk")));
    ExpectUsageMatchesDisk("failed move");
}

// ---- deleting and removing -------------------------------------------------------

class DeleteTest : public EntryOpsTest {
protected:
    // data/d on 1, its file f on 2 behind a link on 1.
    void Build()
    {
        Reset();
        PutDir(1, "data/d");
        PutFile(2, "data/d/f", std::string(100, 'f'));
        PutLink(1, "data/d/f", 2);
        Recount();
    }
};

TEST_F(DeleteTest, DeleteFileTrashesTheEntryThenItsLink)
{
    Build();
    CSimpleErrorHolder holder;
    ASSERT_TRUE(m_Manager.DeleteFile("data/d/f", &holder)) << FirstError(holder);
    EXPECT_FALSE(Exists(OnLocation(2, "data/d/f")));
    EXPECT_FALSE(Exists(OnLocation(1, "data/d/f.lnk")));
    EXPECT_EQ(OnDisk(2).trashFiles, 1);
    EXPECT_EQ(HolderOf("data/d/f"), 0);
    ExpectUsageMatchesDisk("deleted");

    // Missing: nothing to do.
    ASSERT_TRUE(m_Manager.DeleteFile("data/d/f", &holder));
    EXPECT_TRUE(holder.m_Errors.empty());
    ExpectUsageMatchesDisk("deleted twice");
    // A directory is not a file; unsafe paths are refused.
    for (const char* pszPath : {"data/d", "data/d/", "", "../d", "data//d"}) {
        CSimpleErrorHolder refused;
        EXPECT_FALSE(m_Manager.DeleteFile(pszPath, &refused)) << pszPath;
        ASSERT_EQ(refused.m_Errors.size(), 1u) << pszPath;
        EXPECT_EQ(refused.m_Errors[0].m_nNumber, std::string(pszPath).rfind("data/d", 0) == 0 ? EISDIR : EINVAL)
            << pszPath;
    }
    EXPECT_TRUE(fs::is_directory(OnLocation(1, "data/d")));
}

TEST_F(DeleteTest, AFailedDeleteNeverLeavesAnEntryWithoutItsLink)
{
    CSimpleErrorHolder reports;
    for (long nTrash : {1L, 0L}) {
        m_Settings.SetLong(configid::kTrashRemovedFiles, nTrash);
        ForEachFault(
            [&] { Build(); }, [&] { return m_Manager.DeleteFile("data/d/f", &reports); },
            [&](bool bResult, const std::string& sWhen) {
                const std::string sCase = sWhen + (nTrash ? ", trash" : ", no trash");
                if (Exists(OnLocation(2, "data/d/f"))) {
                    EXPECT_FALSE(bResult) << sCase;
                    EXPECT_EQ(ReadLogical("data/d/f"), std::string(100, 'f')) << sCase;
                } else if (bResult) {
                    EXPECT_FALSE(Exists(OnLocation(1, "data/d/f.lnk"))) << sCase;
                }
                ExpectUsageMatchesDisk(sCase);
            });
    }
}

TEST_F(DeleteTest, RemoveTreeRemovesEveryLocationsPart)
{
    // data/t on 2 behind a link on 1; t/x on 2; t/y on 3 behind a link on 2,
    // with z in it; and a stray part of t on 3 itself.
    PutDir(1, "data");
    PutLink(1, "data/t", 2);
    PutFile(2, "data/t/x", "xx");
    PutLink(2, "data/t/y", 3);
    PutFile(3, "data/t/y/z", "zzz");
    PutFile(3, "data/t/stray", "s");
    const std::string sOutside = Path("outside");
    fs::create_directories(sOutside);
    std::ofstream(sOutside + "/keep") << "keep";
    Recount();
    CSimpleErrorHolder holder;
    ASSERT_TRUE(m_Manager.RemoveTree("data/t", &holder)) << FirstError(holder);
    for (int64_t nId : {1, 2, 3}) {
        EXPECT_FALSE(Exists(OnLocation(nId, "data/t"))) << nId;
        EXPECT_FALSE(Exists(OnLocation(nId, "data/t.lnk"))) << nId;
    }
    EXPECT_EQ(OnDisk(2).trashFiles, 1);
    EXPECT_EQ(OnDisk(3).trashFiles, 2);
    ExpectUsageMatchesDisk("removed");
    ASSERT_TRUE(m_Manager.RemoveTree("data/t", &holder)) << "missing is done";
    EXPECT_FALSE(m_Manager.RemoveTree("", &holder));

    // A symbolic link in the tree goes; what it points to stays.
    PutDir(1, "data/s");
    ASSERT_EQ(symlink(sOutside.c_str(), OnLocation(1, "data/s/out").c_str()), 0);
    ASSERT_TRUE(m_Manager.RemoveTree("data/s", &holder)) << FirstError(holder);
    EXPECT_FALSE(Exists(OnLocation(1, "data/s")));
    EXPECT_EQ(ReadFile(sOutside + "/keep"), "keep");
}

// ---- renaming --------------------------------------------------------------------

class RenameTest : public EntryOpsTest {
protected:
    // data/r on 1 with its file f on 2 behind a link on 1; data/s on 3
    // behind a link on 1, holding h.
    void Build()
    {
        Reset();
        PutDir(1, "data/r");
        PutFile(2, "data/r/f", "content of f");
        PutLink(1, "data/r/f", 2);
        PutLink(1, "data/s", 3);
        PutFile(3, "data/s/h", "old h");
        Recount();
    }
};

TEST_F(RenameTest, EntryKeepsItsLocationAndGetsALinkInItsNewParent)
{
    Build();
    CSimpleErrorHolder holder;
    ASSERT_TRUE(m_Manager.RenameEntry("data/s/g", "data/r/f", &holder)) << FirstError(holder);
    EXPECT_TRUE(Exists(OnLocation(2, "data/s/g")));
    EXPECT_EQ(LinkTarget(OnLocation(3, "data/s/g.lnk")), 2);
    EXPECT_FALSE(Exists(OnLocation(1, "data/r/f.lnk")));
    EXPECT_EQ(ReadLogical("data/s/g"), "content of f");
    EXPECT_EQ(HolderOf("data/r/f"), 0);
    ExpectUsageMatchesDisk("renamed");

    // Onto an existing file: that one goes to its trash first.
    ASSERT_TRUE(m_Manager.RenameEntry("data/s/h", "data/s/g", &holder)) << FirstError(holder);
    EXPECT_EQ(ReadLogical("data/s/h"), "content of f");
    EXPECT_EQ(OnDisk(3).trashFiles, 1);
    EXPECT_EQ(LinkTarget(OnLocation(3, "data/s/h.lnk")), 2);
    EXPECT_FALSE(Exists(OnLocation(3, "data/s/g.lnk")));
    ExpectUsageMatchesDisk("renamed onto a file");

    // Back beside its parent's location: no link at all.
    PutDir(2, "data/q");
    PutLink(1, "data/q", 2);
    Recount();
    ASSERT_TRUE(m_Manager.RenameEntry("data/q/f", "data/s/h", &holder)) << FirstError(holder);
    EXPECT_FALSE(Exists(OnLocation(2, "data/q/f.lnk")));
    EXPECT_FALSE(Exists(OnLocation(3, "data/s/h.lnk")));
    EXPECT_EQ(ReadLogical("data/q/f"), "content of f");
    ExpectUsageMatchesDisk("renamed beside its parent");
    EXPECT_TRUE(holder.m_Errors.empty()) << FirstError(holder);
}

TEST_F(RenameTest, Refusals)
{
    Build();
    struct Case {
        const char* pszNew;
        const char* pszOld;
        int64_t nError;
        const char* pszText;
    };
    const Case cases[] = {
        {"data/none/x", "data/r/f", KeyNumber("QVERR_PARENT_DIR_NOT_FOUND"), "(data/none)"},
        {"data/r/x", "data/r/missing", ENOENT, "(data/r/missing)"},
        {"data/s", "data/r", EISDIR, "(data/s)"},
        {"data/r/f/x", "data/r/f", EINVAL, ""},
        {"data", "data/r", EINVAL, ""},
        {"../x", "data/r/f", EINVAL, ""},
        {"data/r/x", "/etc/passwd", EINVAL, ""},
        {"", "data/r/f", EINVAL, ""},
    };
    for (const Case& c : cases) {
        CSimpleErrorHolder holder;
        EXPECT_FALSE(m_Manager.RenameEntry(c.pszNew, c.pszOld, &holder)) << c.pszNew;
        ASSERT_FALSE(holder.m_Errors.empty()) << c.pszNew;
        EXPECT_EQ(holder.m_Errors.back().m_nNumber, c.nError) << c.pszNew << ": " << holder.m_Errors.back().m_sText;
        EXPECT_NE(holder.m_Errors.back().m_sText.find(c.pszText), std::string::npos)
            << holder.m_Errors.back().m_sText;
    }
    // The same path twice changes nothing.
    CSimpleErrorHolder holder;
    EXPECT_TRUE(m_Manager.RenameEntry("data/r/f", "data/r/f/", &holder));
    EXPECT_EQ(ReadLogical("data/r/f"), "content of f");
    ExpectUsageMatchesDisk("refused");
}

TEST_F(RenameTest, EntryStaysReachableByOldOrNewPathAfterAnyFault)
{
    CSimpleErrorHolder reports;
    auto check = [&](bool bResult, const std::string& sWhen) {
        const std::string sOld = ReadLogical("data/r/f");
        const std::string sNew = ReadLogical("data/s/g");
        EXPECT_TRUE(sOld == "content of f" || sNew == "content of f") << sWhen;
        if (bResult) {
            EXPECT_EQ(sNew, "content of f") << sWhen;
        }
        ExpectUsageMatchesDisk(sWhen);
    };
    auto rename = [&] { return m_Manager.RenameEntry("data/s/g", "data/r/f", &reports); };
    ForEachFault([&] { Build(); }, rename, check);
    // A rename that fails falls back to a copy: fail that copy too (the
    // first write is the new link's), so that the move itself fails.
    ForEachFault([&] { Build(); }, rename, check,
                 [](platformfs::CFSFaultInjector& faults) { faults.Arm(FSFaultKind::Write, 2, ENOSPC); });
}

// ---- moving trees ----------------------------------------------------------------

class MoveTest : public EntryOpsTest {
protected:
    // data/m on 2 behind a link on 1, with x on 2 and y on 3 behind a link
    // on 2 (y holding z); data/n exists on 1 with a file that the move
    // replaces.
    void Build()
    {
        Reset();
        PutDir(1, "data");
        PutLink(1, "data/m", 2);
        PutFile(2, "data/m/x", "x on 2");
        PutLink(2, "data/m/y", 3);
        PutFile(3, "data/m/y/z", "z on 3");
        PutFile(1, "data/n/old", "replaced");
        Recount();
    }
    // Where each file of the tree is read from: "m", "n", or "" when from
    // neither.
    std::string Prefix(const std::string& sRel, const std::string& sContent)
    {
        if (ReadLogical("data/m/" + sRel) == sContent)
            return "m";
        return ReadLogical("data/n/" + sRel) == sContent ? "n" : "";
    }
};

TEST_F(MoveTest, TreeMovesOnEveryLocation)
{
    Build();
    CSimpleErrorHolder holder;
    ASSERT_TRUE(m_Manager.MoveTree("data/n", "data/m", &holder)) << FirstError(holder);
    EXPECT_EQ(ReadLogical("data/n/x"), "x on 2");
    EXPECT_EQ(ReadLogical("data/n/y/z"), "z on 3");
    EXPECT_EQ(ReadLogical("data/n/old"), kUnreachable);
    EXPECT_EQ(OnDisk(1).trashFiles, 1);
    EXPECT_EQ(LinkTarget(OnLocation(1, "data/n.lnk")), 2);
    EXPECT_FALSE(Exists(OnLocation(1, "data/m.lnk")));
    for (int64_t nId : {1, 2, 3})
        EXPECT_FALSE(Exists(OnLocation(nId, "data/m"))) << nId;
    EXPECT_EQ(HolderOf("data/m"), 0);
    EXPECT_TRUE(holder.m_Errors.empty()) << FirstError(holder);
    ExpectUsageMatchesDisk("moved");

    // Refusals: missing, nested, unsafe; the same path changes nothing.
    struct Case {
        const char* pszNew;
        const char* pszOld;
        int64_t nError;
    };
    const Case cases[] = {
        {"data/k", "data/m", ENOENT},
        {"data/n/y/k", "data/n", EINVAL},
        {"data", "data/n/y", EINVAL},
        {"data/k", "data/./n", EINVAL},
    };
    for (const Case& c : cases) {
        CSimpleErrorHolder refused;
        EXPECT_FALSE(m_Manager.MoveTree(c.pszNew, c.pszOld, &refused)) << c.pszNew;
        ASSERT_FALSE(refused.m_Errors.empty()) << c.pszNew;
        EXPECT_EQ(refused.m_Errors.back().m_nNumber, c.nError) << c.pszNew;
    }
    EXPECT_TRUE(m_Manager.MoveTree("data/n", "data/n", &holder));
    EXPECT_EQ(ReadLogical("data/n/y/z"), "z on 3");
    ExpectUsageMatchesDisk("refused");
}

TEST_F(MoveTest, TreeStaysWholeUnderOnePathAfterAnyFault)
{
    CSimpleErrorHolder reports;
    ForEachFault(
        [&] { Build(); }, [&] { return m_Manager.MoveTree("data/n", "data/m", &reports); },
        [&](bool bResult, const std::string& sWhen) {
            const std::string sX = Prefix("x", "x on 2");
            const std::string sZ = Prefix("y/z", "z on 3");
            EXPECT_FALSE(sX.empty()) << sWhen;
            EXPECT_EQ(sX, sZ) << sWhen;
            if (bResult) {
                EXPECT_EQ(sX, "n") << sWhen;
            }
            ExpectUsageMatchesDisk(sWhen);
        });
}

TEST_F(MoveTest, MergeKeepsWhatLiesAtTheNewPathAndLinksTheMovedChildren)
{
    using Mode = extendfs::CExtendFSManager::TreeMoveMode;
    Build();
    CSimpleErrorHolder holder;
    ASSERT_TRUE(m_Manager.MoveTree("data/n", "data/m", &holder, Mode::Merge)) << FirstError(holder);
    EXPECT_EQ(ReadLogical("data/n/old"), "replaced");
    EXPECT_EQ(ReadLogical("data/n/x"), "x on 2");
    EXPECT_EQ(ReadLogical("data/n/y/z"), "z on 3");
    EXPECT_EQ(OnDisk(1).trashFiles, 0);
    EXPECT_FALSE(Exists(OnLocation(1, "data/m.lnk")));
    for (int64_t nId : {1, 2, 3})
        EXPECT_FALSE(Exists(OnLocation(nId, "data/m"))) << nId;
    EXPECT_TRUE(holder.m_Errors.empty()) << FirstError(holder);
    ExpectUsageMatchesDisk("merged");

    // A name on both sides: the new one stays, the old one waits at the old
    // path and is reported; the rest moves.
    Build();
    PutFile(1, "data/n/x", "x at the new path");
    Recount();
    CSimpleErrorHolder clash;
    EXPECT_FALSE(m_Manager.MoveTree("data/n", "data/m", &clash, Mode::Merge));
    ASSERT_FALSE(clash.m_Errors.empty());
    EXPECT_NE(clash.m_Errors.front().m_sText.find("data/m/x"), std::string::npos) << FirstError(clash);
    EXPECT_EQ(ReadLogical("data/n/x"), "x at the new path");
    EXPECT_EQ(ReadLogical("data/m/x"), "x on 2");
    EXPECT_EQ(ReadLogical("data/n/y/z"), "z on 3");
    ExpectUsageMatchesDisk("clash");
}

TEST_F(MoveTest, AMergeCutByAnyFaultIsFinishedByCallingItAgain)
{
    using Mode = extendfs::CExtendFSManager::TreeMoveMode;
    CSimpleErrorHolder reports;
    ForEachFault(
        [&] { Build(); }, [&] { return m_Manager.MoveTree("data/n", "data/m", &reports, Mode::Merge); },
        [&](bool bResult, const std::string& sWhen) {
            // What lay at the new path is never touched; a cut merge is
            // finished by the next call.
            EXPECT_EQ(ReadLogical("data/n/old"), "replaced") << sWhen;
            // (A cut between the last part's move and the old link's
            // deletion leaves only that link: the next call finds no old
            // tree, the resolver drops the link.)
            CSimpleErrorHolder again;
            if (!bResult)
                m_Manager.MoveTree("data/n", "data/m", &again, Mode::Merge);
            EXPECT_EQ(Prefix("x", "x on 2"), "n") << sWhen;
            EXPECT_EQ(Prefix("y/z", "z on 3"), "n") << sWhen;
            for (int64_t nId : {1, 2, 3})
                EXPECT_FALSE(Exists(OnLocation(nId, "data/m"))) << sWhen << " " << nId;
            ExpectUsageMatchesDisk(sWhen);
        });
}

// A directory that both trees hold, each side's on a location of its own:
// the merge joins them whole, every file of either side read through the
// new path and nothing left at the old one; a merge cut by any fault keeps
// every file under the old or the new path and the next call finishes it.
class MergeBothSidesTest : public MoveTest {
protected:
    struct Side {
        const char* pszFile;  // below the tree's top
        const char* pszContent;
    };
    struct Case {
        const char* pszName;
        std::function<void(MergeBothSidesTest&)> build;
        std::vector<Side> files;
    };

    static std::vector<Case> Cases()
    {
        // Old files "a" and "deep/b" in s, new file "c" in s, unless told.
        const std::vector<Side> files = {
            {"s/a", "old a"}, {"s/deep/b", "old b"}, {"s/c", "new c"}, {"top", "old top"}};
        return {
            {"old s behind a link, new s on the top's location",
             [](MergeBothSidesTest& t) {
                 t.PutFile(1, "data/m/top", "old top");
                 t.PutLink(1, "data/m/s", 2);
                 t.PutFile(2, "data/m/s/a", "old a");
                 t.PutFile(2, "data/m/s/deep/b", "old b");
                 t.PutFile(1, "data/n/s/c", "new c");
             },
             files},
            {"old s on the top's location, new s behind a link",
             [](MergeBothSidesTest& t) {
                 t.PutFile(1, "data/m/top", "old top");
                 t.PutFile(1, "data/m/s/a", "old a");
                 t.PutFile(1, "data/m/s/deep/b", "old b");
                 t.PutDir(1, "data/n");
                 t.PutLink(1, "data/n/s", 2);
                 t.PutFile(2, "data/n/s/c", "new c");
             },
             files},
            {"each s behind a link to a location of its own",
             [](MergeBothSidesTest& t) {
                 t.PutFile(1, "data/m/top", "old top");
                 t.PutLink(1, "data/m/s", 2);
                 t.PutFile(2, "data/m/s/a", "old a");
                 t.PutLink(2, "data/m/s/deep", 3);
                 t.PutFile(3, "data/m/s/deep/b", "old b");
                 t.PutDir(1, "data/n");
                 t.PutLink(1, "data/n/s", 3);
                 t.PutFile(3, "data/n/s/c", "new c");
             },
             files},
            {"both s behind links to one location",
             [](MergeBothSidesTest& t) {
                 t.PutFile(1, "data/m/top", "old top");
                 t.PutLink(1, "data/m/s", 2);
                 t.PutFile(2, "data/m/s/a", "old a");
                 t.PutFile(2, "data/m/s/deep/b", "old b");
                 t.PutDir(1, "data/n");
                 t.PutLink(1, "data/n/s", 2);
                 t.PutFile(2, "data/n/s/c", "new c");
             },
             files},
            {"the tops on two locations, s below each on another",
             [](MergeBothSidesTest& t) {
                 t.PutLink(1, "data/m", 2);
                 t.PutFile(2, "data/m/top", "old top");
                 t.PutFile(2, "data/m/s/a", "old a");
                 t.PutFile(2, "data/m/s/deep/b", "old b");
                 t.PutDir(1, "data/n");
                 t.PutLink(1, "data/n/s", 3);
                 t.PutFile(3, "data/n/s/c", "new c");
             },
             files},
            {"a directory below s on both sides on two locations",
             [](MergeBothSidesTest& t) {
                 t.PutFile(1, "data/m/top", "old top");
                 t.PutFile(1, "data/m/s/a", "old a");
                 t.PutLink(1, "data/m/s/deep", 3);
                 t.PutFile(3, "data/m/s/deep/b", "old b");
                 t.PutFile(1, "data/n/s/c", "new c");
                 t.PutFile(1, "data/n/s/deep/d", "new d");
             },
             {{"s/a", "old a"}, {"s/deep/b", "old b"}, {"s/c", "new c"}, {"s/deep/d", "new d"},
              {"top", "old top"}}},
        };
    }

    void BuildCase(const Case& c)
    {
        Reset();
        c.build(*this);
        Recount();
    }
    // Where the file is read from: "m", "n", or "" when from neither.
    std::string SideOf(const Side& file) { return Prefix(file.pszFile, file.pszContent); }
};

TEST_F(MergeBothSidesTest, ADirectoryOnBothSidesOnTwoLocationsIsJoinedWhole)
{
    using Mode = extendfs::CExtendFSManager::TreeMoveMode;
    for (const Case& c : Cases()) {
        BuildCase(c);
        CSimpleErrorHolder holder;
        EXPECT_TRUE(m_Manager.MoveTree("data/n", "data/m", &holder, Mode::Merge)) << c.pszName;
        EXPECT_TRUE(holder.m_Errors.empty()) << c.pszName << ": " << FirstError(holder);
        for (const Side& file : c.files)
            EXPECT_EQ(ReadLogical(std::string("data/n/") + file.pszFile), file.pszContent)
                << c.pszName << ": " << file.pszFile;
        for (int64_t nId : {1, 2, 3}) {
            EXPECT_FALSE(Exists(OnLocation(nId, "data/m"))) << c.pszName << ": " << nId;
            EXPECT_FALSE(Exists(OnLocation(nId, "data/m.lnk"))) << c.pszName << ": " << nId;
        }
        ExpectUsageMatchesDisk(c.pszName);
    }
}

TEST_F(MergeBothSidesTest, AJoinCutByAnyFaultKeepsEveryFileAndIsFinishedByCallingItAgain)
{
    using Mode = extendfs::CExtendFSManager::TreeMoveMode;
    for (const Case& c : Cases()) {
        CSimpleErrorHolder reports;
        ForEachFault(
            [&] { BuildCase(c); }, [&] { return m_Manager.MoveTree("data/n", "data/m", &reports, Mode::Merge); },
            [&](bool bResult, const std::string& sWhen) {
                const std::string sCase = std::string(c.pszName) + ", " + sWhen;
                for (const Side& file : c.files)
                    EXPECT_NE(SideOf(file), "") << sCase << ": " << file.pszFile;
                CSimpleErrorHolder again;
                if (!bResult)
                    m_Manager.MoveTree("data/n", "data/m", &again, Mode::Merge);
                for (const Side& file : c.files)
                    EXPECT_EQ(SideOf(file), "n") << sCase << ": " << file.pszFile;
                for (int64_t nId : {1, 2, 3})
                    EXPECT_FALSE(Exists(OnLocation(nId, "data/m"))) << sCase << ": " << nId;
                ExpectUsageMatchesDisk(sCase);
            });
    }
}

// ---- inspecting and truncating -------------------------------------------------------

TEST_F(EntryOpsTest, StatExistenceAndTruncation)
{
    PutDir(1, "data/d");
    PutFile(2, "data/d/f", std::string(100, 'f'));
    PutLink(1, "data/d/f", 2);
    Recount();

    CExtendFSManager::EntryStat stat;
    CApiError err;
    ASSERT_TRUE(m_Manager.GetFileStat("data/d/f", stat, err)) << err.m_sText;
    EXPECT_FALSE(stat.bIsDirectory);
    EXPECT_EQ(stat.nSize, 100);
    ASSERT_TRUE(m_Manager.GetFileStat("data/d", stat, err)) << err.m_sText;
    EXPECT_TRUE(stat.bIsDirectory);
    struct stat st {};
    ASSERT_EQ(::stat(OnLocation(1, "data/d").c_str(), &st), 0);
    EXPECT_EQ(stat.nSize, static_cast<int64_t>(st.st_size));
    EXPECT_TRUE(m_Manager.CheckExists("data/d/f", err));
    EXPECT_TRUE(m_Manager.CheckExists("", err)) << "the root";
    for (const char* pszPath : {"data/d/none", "data/none/f"}) {
        CApiError missing;
        EXPECT_FALSE(m_Manager.CheckExists(pszPath, missing)) << pszPath;
        EXPECT_EQ(missing.m_nNumber, ENOENT) << pszPath;
        CApiError statMissing;
        EXPECT_FALSE(m_Manager.GetFileStat(pszPath, stat, statMissing)) << pszPath;
        EXPECT_EQ(statMissing.m_nNumber, ENOENT) << pszPath;
        CApiError truncMissing;
        EXPECT_FALSE(m_Manager.TruncateFile(pszPath, 0, truncMissing)) << pszPath;
        EXPECT_EQ(truncMissing.m_nNumber, ENOENT) << pszPath;
    }

    const int64_t nSize2 = Location(2).GetUsedSize();
    ASSERT_TRUE(m_Manager.TruncateFile("data/d/f", 40, err)) << err.m_sText;
    EXPECT_EQ(fs::file_size(OnLocation(2, "data/d/f")), 40u);
    EXPECT_EQ(Location(2).GetUsedSize(), nSize2 - 60);
    ASSERT_TRUE(m_Manager.TruncateFile("data/d/f", 100, err)) << err.m_sText;
    EXPECT_EQ(Location(2).GetUsedSize(), nSize2);
    ExpectUsageMatchesDisk("truncated");
    CApiError negative;
    EXPECT_FALSE(m_Manager.TruncateFile("data/d/f", -1, negative));
    EXPECT_EQ(negative.m_nNumber, EINVAL);
    CApiError unsafe;
    EXPECT_FALSE(m_Manager.GetFileStat("data/../loc1", stat, unsafe));
    EXPECT_EQ(unsafe.m_nNumber, EINVAL);

    // A failed open or cut leaves the file and its usage as they were.
    platformfs::CFSFaultInjector faults;
    faults.Arm(FSFaultKind::Open, 1, EACCES);
    EXPECT_FALSE(m_Manager.TruncateFile("data/d/f", 10, err));
    EXPECT_EQ(fs::file_size(OnLocation(2, "data/d/f")), 100u);
    ExpectUsageMatchesDisk("truncation failed");
}

}  // namespace entryops_test
