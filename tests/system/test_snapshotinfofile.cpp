// The snapshot agent's response file and the snapshot path manager over it:
// what a response line may say (a canonical folder below the configured
// agent roots, a location id once), the locations it gives the path manager
// in file order, and the paths and walks the path manager allows (its own
// set only).
#include <gtest/gtest.h>

#include <syslog.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "api/eventlog.h"
#include "common/capturedlog.h"
#include "common/keynumber.h"
#include "common/overridesettings.h"
#include "common/tempdir.h"
#include "extendfs/binaryfile.h"
#include "extendfs/iditerator.h"
#include "ombrixapi/apierror.h"
#include "system/lockers/snapshotinfofile.h"
#include "system/lockers/snapshotpathmanager.h"

namespace {

// The temporary directory is a base class, so it exists before SetUp() fills it and lasts as long
// as the fixture.
class SnapshotInfoFile : public ::testing::Test, protected CTestDir {
protected:
    SnapshotInfoFile() : CTestDir("qvsnapinfo_test_") {}
    void SetUp() override
    {
        ASSERT_TRUE(IsCreated());
        // Resolved, so that the folders named are canonical whatever TMPDIR is.
        m_sDir = std::filesystem::canonical(Dir()).string();
        for (const char* pszFolder : {"snap/a", "snap/b", "snap/c d", "elsewhere/a"})
            std::filesystem::create_directories(m_sDir + "/" + pszFolder);
        // snap/link leads to elsewhere, so snap/link/a exists on disk but its canonical place is
        // elsewhere/a. Both the refusal of links in a path and the resolving of roots are tested
        // with it.
        std::filesystem::create_directory_symlink(m_sDir + "/elsewhere", m_sDir + "/snap/link");
    }
    std::string At(const std::string& sName) const { return m_sDir + "/" + sName; }
    // The stream closes at the end of its statement, so the file is complete when its path is
    // returned. The folder must exist already, as a stream creates no directories.
    std::string WriteFile(const std::string& sName, const std::string& sText) const
    {
        std::ofstream(At(sName), std::ios::binary) << sText;
        return At(sName);
    }

    std::string m_sDir;
};

TEST_F(SnapshotInfoFile, LinesInFileOrderWithAnyLineEnds)
{
    // The text mixes what the parser must cope with: empty lines with different ends, a tab and a
    // blank after an id, a lone CR between two entries and a last line with no end. Three entries
    // remain.
    const std::string sText = "\r\n5 " + At("snap/a") + "/\r\r\n\n9\t " + At("snap/c d") + "\r" + "12 " +
                              At("snap/b");
    std::vector<SnapshotInfoEntry> entries;
    CApiError error;
    ASSERT_TRUE(ParseSnapshotInfo(sText, {At("snap")}, entries, error)) << error.m_sText;
    ASSERT_EQ(entries.size(), 3u);
    EXPECT_EQ(entries[0].nLocationId, 5);
    // The path is kept as written: the closing slash stays, and in the next entry the blank inside
    // "c d" does not end the path.
    EXPECT_EQ(entries[0].sPath, At("snap/a") + "/");
    EXPECT_EQ(entries[1].nLocationId, 9);
    EXPECT_EQ(entries[1].sPath, At("snap/c d"));
    EXPECT_EQ(entries[2].nLocationId, 12);
    EXPECT_EQ(entries[2].sPath, At("snap/b"));
}

TEST_F(SnapshotInfoFile, RefusedLinesNameThemselves)
{
    // 5003 characters, longer than a line may be; the error then quotes the first
    // kSnapshotInfoMaxLine of them instead of the whole line.
    const std::string sLong = "7 /" + std::string(5000, 'x');
    const struct {
        const char* pszCase;
        std::string sText;
        // Given in just two rows. In "a root's name as a prefix" the root "sna" begins the text of
        // "snap/a" but is no folder above it, so comparing characters alone is not enough.
        std::vector<std::string> roots;
        // The text the error must quote: the refused line, or <NULL> when the text holds no line.
        std::string sArgument;
    } cases[] = {
        {"a leading space", " 5 " + At("snap/a"), {}, " 5 " + At("snap/a")},
        {"a letter", "x5 " + At("snap/a"), {}, "x5 " + At("snap/a")},
        {"no line", "", {}, "<NULL>"},
        {"only line ends", "\n\r\n\r", {}, "<NULL>"},
        {"the good line before a bad one", "5 " + At("snap/a") + "\nabc", {}, "abc"},
        {"a location twice", "5 " + At("snap/a") + "\n5 " + At("snap/b"), {}, "5 " + At("snap/b")},
        {"an id beyond 64 bits", "99999999999999999999 " + At("snap/a"), {}, "99999999999999999999 " + At("snap/a")},
        {"no path", "5", {}, "5"},
        {"a relative path", "5 snap/a", {}, "5 snap/a"},
        {"a .. component", "5 " + At("snap/a/../b"), {}, "5 " + At("snap/a/../b")},
        {"a . component", "5 " + At("snap/./a"), {}, "5 " + At("snap/./a")},
        {"a doubled separator", "5 " + At("snap//a"), {}, "5 " + At("snap//a")},
        {"a symbolic link on the way", "5 " + At("snap/link/a"), {}, "5 " + At("snap/link/a")},
        {"a missing folder", "5 " + At("snap/none"), {}, "5 " + At("snap/none")},
        {"outside the roots", "5 " + At("elsewhere/a"), {At("snap")}, "5 " + At("elsewhere/a")},
        {"a root's name as a prefix", "5 " + At("snap/a"), {At("sna")}, "5 " + At("snap/a")},
        {"a line too long", sLong, {}, sLong.substr(0, kSnapshotInfoMaxLine)},
    };
    for (const auto& c : cases) {
        // A preset entry shows that a failure leaves the caller's list as it was, also when a good
        // line came before the bad one.
        std::vector<SnapshotInfoEntry> entries{{1, "/kept"}};
        CApiError error;
        EXPECT_FALSE(ParseSnapshotInfo(c.sText, c.roots, entries, error)) << c.pszCase;
        EXPECT_TRUE(HasKey(error, "QVERR_INVALID_SNAP_INFO_FILE")) << c.pszCase << ": " << error.m_sText;
        EXPECT_EQ(error.Severity(), 3) << c.pszCase;
        EXPECT_NE(error.m_sText.find("'" + c.sArgument + "'"), std::string::npos) << c.pszCase << ": " << error.m_sText;
        ASSERT_EQ(entries.size(), 1u) << c.pszCase;
        EXPECT_EQ(entries[0].sPath, "/kept") << c.pszCase;
    }
}

TEST_F(SnapshotInfoFile, RootsAsTheSystemResolvesThem)
{
    // A root given through a link is the folder it leads to; the root itself
    // and "/" are allowed.
    EXPECT_TRUE(IsAllowedSnapshotPath(At("elsewhere/a"), {At("snap/link")}));
    // A closing slash, on the root here or on the path in the next check, makes no difference.
    EXPECT_TRUE(IsAllowedSnapshotPath(At("snap"), {At("snap/")}));
    EXPECT_TRUE(IsAllowedSnapshotPath(At("snap/a/"), {"/"}));
    EXPECT_FALSE(IsAllowedSnapshotPath(At("snap/a"), {At("elsewhere"), At("snap/b")}));
    EXPECT_TRUE(IsAllowedSnapshotPath(At("snap/a"), {At("elsewhere"), At("snap")}));
}

TEST_F(SnapshotInfoFile, AFileThatCannotBeReadNamesItself)
{
    std::vector<SnapshotInfoEntry> entries;
    CApiError error;
    EXPECT_FALSE(ReadSnapshotInfoFile(At("missing.txt"), {}, entries, error));
    // A read failure carries the system's error number, where a bad line is told by its
    // QVERR_INVALID_SNAP_INFO_FILE key.
    EXPECT_EQ(error.m_nNumber, ENOENT);
    EXPECT_NE(error.m_sText.find(At("missing.txt")), std::string::npos);
}

class SnapshotPathManager : public SnapshotInfoFile {
protected:
    // Location 5's copy of set 1/12/34 holds application 1, directory 9,
    // file 4 generation 2, and the link of application 2, which location
    // 9's copy holds (the live storage's link, copied as it was).
    void SetUp() override
    {
        // Has to come first, because it sets m_sDir, which At() and WriteFile() use below.
        SnapshotInfoFile::SetUp();
        // The parts are application 1, a folder 1 and directory 9. The middle one depends on the
        // directory: GetSetPath() is expected to give 1 for directory 9 and 2 for directory 16384.
        std::filesystem::create_directories(At("snap/a/1/1/9"));
        std::filesystem::create_directories(At("snap/b/2"));
        WriteFile("snap/a/1/1/9/4.2", "generation 2");
        WriteFile("snap/a/2.lnk", LinkFile("/live/loc9/", 9));
        m_Settings.SetSnapshotAgentRoots({At("snap")});
    }
    // A link file's bytes: "LINK", version 1, the target root and its NUL,
    // the target location id (little-endian).
    static std::string LinkFile(const std::string& sTarget, int32_t nId)
    {
        // For "/live/loc9/" and 9 this makes 4 + 4 + 11 + 1 + 4 = 24 bytes. The numbers are copied
        // in the host's own byte order, so the little-endian form holds on a little-endian host.
        std::string sBytes = "LINK";
        const int32_t nVersion = 1;
        sBytes.append(reinterpret_cast<const char*>(&nVersion), 4);
        sBytes += sTarget;
        sBytes += '\0';
        sBytes.append(reinterpret_cast<const char*>(&nId), 4);
        return sBytes;
    }
    COverrideSettings m_Settings;
};

TEST_F(SnapshotPathManager, ResponseLinesBecomeTheLocationsInOrder)
{
    CSnapshotPathManager manager(1, 12, 34);
    CApiError error;
    // One path has a closing slash, the other none; both root paths are expected to end in one.
    // The first line's location, 5, becomes the default.
    const std::string sFile = WriteFile("sresp_1.txt", "5 " + At("snap/a") + "/\r\n\r\n9 " + At("snap/b") + "\n");
    ASSERT_TRUE(manager.LoadSnapshotInfo(sFile, error)) << error.m_sText;
    extendfs::CExtendFSManager* pFS = manager.GetExtendFS();
    ASSERT_NE(pFS->GetDefaultLocation(), nullptr);
    EXPECT_EQ(pFS->GetDefaultLocation()->GetId(), 5);
    EXPECT_EQ(pFS->GetDefaultLocation()->GetRootPath(), At("snap/a") + "/");
    extendfs::LocationMap map;
    pFS->GetLocationMap(map);
    ASSERT_EQ(map.size(), 2u);
    EXPECT_EQ(map.at(9)->GetRootPath(), At("snap/b") + "/");

    // Own set: paths relative to the set folder, read from the snapshot.
    std::string sPath = "kept?";
    // The path starts below the set's folder, so 1/12/34 does not appear in it, and it is passed
    // to OpenFile() as it is.
    manager.GetSetPath(sPath, 1, 12, 34, 1, 9, 4, 2);
    EXPECT_EQ(sPath, "1/1/9/4.2");
    extendfs::ExtendBinaryFile* pFile = pFS->OpenFile(sPath.c_str(), extendfs::CExtendFSManager::OPEN_READ, error);
    ASSERT_NE(pFile, nullptr) << error.m_sText;
    char buffer[32] = {};
    // "generation 2" has 12 bytes, fewer than the zeroed buffer holds, so the text read is
    // terminated.
    EXPECT_EQ(pFile->Read(buffer, sizeof(buffer), error), 12);
    EXPECT_EQ(std::string(buffer), "generation 2");
    pFile->Release();
    manager.GetSetPath(sPath, 1, 12, 34);
    EXPECT_EQ(sPath, "");
    manager.GetSetPath(sPath, 1, 12, 34, 3, 16384);
    EXPECT_EQ(sPath, "3/2/16384/");

    // The set's applications over both locations; a directory's files.
    CSimpleErrorHolder holder;
    // Application 2 is a link in location 5 and a folder in location 9, and must come out once.
    // The ids are sorted before the comparison, so the test does not depend on the order of the
    // walk.
    auto applications = manager.NewDirectoryIterator(&holder, 1, 12, 34);
    ASSERT_NE(applications, nullptr);
    std::vector<int64_t> ids;
    for (int64_t nId = 0; applications->Next(&nId, nullptr);)
        ids.push_back(nId);
    std::sort(ids.begin(), ids.end());
    EXPECT_EQ(ids, (std::vector<int64_t>{1, 2}));
    auto files = manager.NewDirectoryIterator(&holder, 1, 12, 34, 1, 9);
    ASSERT_NE(files, nullptr);
    int64_t nFile = 0;
    int64_t nGeneration = 0;
    ASSERT_TRUE(files->Next(&nFile, &nGeneration));
    EXPECT_EQ(nFile, 4);
    EXPECT_EQ(nGeneration, 2);
    EXPECT_TRUE(holder.m_Errors.empty()) << holder.m_Errors[0].m_sText;
}

TEST_F(SnapshotPathManager, AnotherSetIsRefused)
{
    CSnapshotPathManager manager(1, 12, 34);
    CApiError error;
    ASSERT_TRUE(manager.LoadSnapshotInfo(WriteFile("sresp_2.txt", "5 " + At("snap/a") + "\n"), error));
    std::string sPath;
    {
        // No database here: the event becomes a system-log line.
        CCapturedLog log;
        manager.GetSetPath(sPath, 1, 12, 35, 1, 9, 4, 2);
        EXPECT_EQ(sPath, "invalid_request");
        // A request that names no set is refused too, as it would reach beyond the manager's own
        // set.
        manager.GetSetPath(sPath, 1, 12);
        EXPECT_EQ(sPath, "invalid_request");
        // Flushed before the lines are counted, so that both events are in the log by then.
        FlushEventLog();
        const auto lines = log.Texts(LOG_ERR);
        ASSERT_EQ(lines.size(), 2u);
        EXPECT_NE(lines[0].find("(Acc: 1, Cln: 12, Set: 35)"), std::string::npos) << lines[0];
    }

    CSimpleErrorHolder holder;
    // The iterator call gives null and reports to the caller's error holder, where GetSetPath()
    // logs an event and puts a marker in the path.
    EXPECT_EQ(manager.NewDirectoryIterator(&holder, 2, 12, 34), nullptr);
    ASSERT_EQ(holder.m_Errors.size(), 1u);
    EXPECT_TRUE(HasKey(holder.m_Errors[0], "QVERR_INVALID_SNAP_PATH_REQUESTED"));
    EXPECT_EQ(holder.m_Errors[0].Severity(), 3);
    EXPECT_NE(holder.m_Errors[0].m_sText.find("Acc: 2, Cln: 12, Set: 34"), std::string::npos)
        << holder.m_Errors[0].m_sText;
}

TEST_F(SnapshotPathManager, AnInvalidResponseKeepsTheLocations)
{
    CSnapshotPathManager manager(1, 12, 34);
    CApiError error;
    ASSERT_TRUE(manager.LoadSnapshotInfo(WriteFile("sresp_3.txt", "5 " + At("snap/a") + "\n"), error));
    // Outside the configured roots.
    EXPECT_FALSE(manager.LoadSnapshotInfo(WriteFile("sresp_4.txt", "6 " + At("elsewhere/a") + "\n"), error));
    EXPECT_TRUE(HasKey(error, "QVERR_INVALID_SNAP_INFO_FILE"));
    // The refused file named location 6, yet 5 is still the default: a file that fails the check
    // does not replace the locations loaded before.
    ASSERT_NE(manager.GetExtendFS()->GetDefaultLocation(), nullptr);
    EXPECT_EQ(manager.GetExtendFS()->GetDefaultLocation()->GetId(), 5);
}

}  // namespace
