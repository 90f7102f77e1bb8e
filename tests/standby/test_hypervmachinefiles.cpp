// The member files of a Hyper-V standby machine: the component list writer
// against the parser, the entries a document gives, the host paths made
// from source paths and machine names (hostile ones refused), the old
// temporary folders chosen for removal, and the stored files' map, presence
// and sizes over a stored set of one full and three incremental
// generations on a storage location in a temporary directory.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

#include "activity/vdractivity/hyperv/hypervbackupset.h"
#include "activity/vdractivity/hyperv/hypervmachinefiles.h"
#include "common/hypervset/storedhypervset.h"
#include "common/hypervset/vsscomponentwriter.h"
#include "common/keynumber.h"
#include "common/storedfile.h"
#include "extendfs/extfsfixture.h"
#include "extendfs/pathmanager.h"
#include "ombrixapi/apierror.h"
#include "system/stores/filestore.h"
#include "system/stores/vsscompinfo.h"

namespace hypervmachinefiles_test {

// Tests how a standby machine's component list becomes file entries, host target paths and lookups
// in the stored backup set. The small builders here make list entries, a backup set and a machine;
// the tests serialize entries to bytes, hand them to CHyperVMachineFiles with SetDocument and
// question the result. Path tests need the document alone, while tests of stored files also call
// MapStoredFiles before asking for locations or missing files. Those run over a set written to a
// temporary storage location that is registered with the global path manager, which the backup set
// uses too.
VssComponentEntry Component(int32_t nFile, int32_t nGen, int32_t nFlags, const std::string& sPath)
{
    VssComponentEntry entry;
    entry.nFirst = nFile;
    entry.nSecond = nGen;
    entry.nThird = nFlags;
    entry.sFirst = sPath;
    entry.sSecond = "second";
    entry.sThird = "third";
    return entry;
}

// The ids 5, 12 and 3 are the ones the tests also pass to GetSetPath, WalkHyperVStoredSet and
// CFileStore::Open. Changing them here alone would make lookups miss the files stored by the
// tests.
std::unique_ptr<CHyperVBackupSet> NewSet()
{
    return std::make_unique<CHyperVBackupSet>(5, 12, 3, &g_sPathManager);
}

// The application id 1 and directory id 10 match the location the stored-file tests expect.
// m_nConfigId and m_nGeneration identify the component document itself: its own entry, listed with
// file id 0, takes these two values.
CHyperVVirtualMachine MachineNamed(const std::string& sName, const std::string& sFolder = "D:\\Standby")
{
    CHyperVVirtualMachine machine;
    machine.m_sName = sName;
    machine.m_sFolder = sFolder;
    machine.m_nApplId = 1;
    machine.m_nDirId = 10;
    machine.m_nConfigId = kHyperVDocumentFile;
    machine.m_nGeneration = 1700259200;
    return machine;
}

// 2023-11-14 22:13:20 UTC.
constexpr int64_t kRestorePoint = 1700000000;

// The temporary folder is named after the restore point in local time, so the expected
// 20231114-221320 holds only with the zone fixed to UTC.
class HyperVPathsTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        setenv("TZ", "UTC", 1);
        tzset();
    }
};

TEST(HyperVComponentWriter, WrittenListsParseBackWholeAndPieceByPiece)
{
    // The values sit at the edges: negative numbers, the largest int32, text outside ASCII and a
    // character that needs a surrogate pair in UTF-16, where one character takes four bytes.
    const std::vector<VssComponentEntry> entries = {
        Component(0, 0, 0, "C:\\VMs\\Web01\\components.dat"),
        Component(4, 1700000000, 0x18, "C:\\VMs\\Web01\\Snapshots\\Web01_1.avhdx"),
        Component(-7, -1, 0x7fffffff, "D:\\Ünïcode\\名前\\\xF0\x9F\x98\x80.vhdx"),
        Component(9, 2, 0, std::string(1024, 'x')),  // 2048 bytes of UTF-16: the longest first text
    };
    const std::string sBytes = VssComponentBytes(entries, 3);
    // Pieces of 1, 7 and 100 bytes make the input end inside numbers and texts, so the parser has
    // to leave an incomplete entry for the next call. The last size passes the whole list at once.
    for (size_t nCut : {size_t(1), size_t(7), size_t(100), sBytes.size()}) {
        VssComponentList list;
        std::string sPending;
        for (size_t nFrom = 0; nFrom < sBytes.size(); nFrom += nCut) {
            sPending += sBytes.substr(nFrom, nCut);
            const bool bFinal = nFrom + nCut >= sBytes.size();
            // Goes in as the number of pending bytes and comes back as the number not yet
            // consumed.
            int64_t nRemaining = static_cast<int64_t>(sPending.size());
            ASSERT_TRUE(ParseVssComponents(list, reinterpret_cast<const unsigned char*>(sPending.data()), nRemaining,
                                           bFinal, false))
                << nCut;
            // Keeps just the unconsumed tail, which the next piece is appended to. With 100 bytes
            // pending and 30 left over, the first 70 are erased; dropping more would lose the
            // start of an entry.
            sPending.erase(0, sPending.size() - static_cast<size_t>(nRemaining));
        }
        EXPECT_EQ(list.nVersion, 3);
        ASSERT_EQ(list.entries.size(), entries.size()) << nCut;
        for (size_t i = 0; i < entries.size(); ++i) {
            EXPECT_EQ(list.entries[i].nFirst, entries[i].nFirst);
            EXPECT_EQ(list.entries[i].nSecond, entries[i].nSecond);
            EXPECT_EQ(list.entries[i].nThird, entries[i].nThird);
            EXPECT_EQ(list.entries[i].sFirst, entries[i].sFirst);
            EXPECT_EQ(list.entries[i].sSecond, entries[i].sSecond);
            EXPECT_EQ(list.entries[i].sThird, entries[i].sThird);
        }
    }
    // One byte more in the first text than the parser takes.
    std::string sLong = VssComponentBytes({Component(1, 1, 0, std::string(1025, 'y'))});
    VssComponentList list;
    int64_t nRemaining = static_cast<int64_t>(sLong.size());
    // 1025 characters are 2050 bytes of UTF-16, past the 2048 that the last entry above just
    // reaches, so the whole parse fails instead of cutting the text.
    EXPECT_FALSE(ParseVssComponents(list, reinterpret_cast<const unsigned char*>(sLong.data()), nRemaining, true, true));
}

TEST_F(HyperVPathsTest, TheDocumentGivesTheEntriesWithoutFlrFilesAndItselfForFileIdZero)
{
    // Two entries carry the flr extension, in upper and lower case and with different flags, so
    // neither case nor flags may decide the drop. The last entry is cut to its first 20 bytes.
    const std::string sDocument =
        VssComponentBytes({Component(0, 0, 0, "C:\\VMs\\components.dat"), Component(4, 11, 0, "C:\\VMs\\a.FLR"),
                           Component(5, 12, 0x80, "C:\\VMs\\b.flr"), Component(6, 13, 0, "C:\\VMs\\c.vhdx"),
                           Component(7, 14, 0, "C:\\VMs\\noext")}) +
        VssComponentEntryBytes(Component(8, 15, 0, "C:\\VMs\\cut.vhdx")).substr(0, 20);
    auto pSet = NewSet();
    CHyperVMachineFiles files(*pSet, MachineNamed("Web01"), kRestorePoint);
    files.SetDocument(sDocument);
    const std::vector<HyperVFileEntry>& entries = files.Entries();
    ASSERT_EQ(entries.size(), 3u);  // the cut entry ends the list; the flr ones are dropped
    // The list gives this entry file id 0 and generation 0. Both are replaced by the machine's
    // config id and generation, under which the document itself is stored.
    EXPECT_EQ(entries[0].nFileId, kHyperVDocumentFile);
    EXPECT_EQ(entries[0].nGeneration, 1700259200);
    EXPECT_EQ(entries[1].nFileId, 6);
    EXPECT_EQ(entries[1].nGeneration, 13);
    EXPECT_EQ(entries[2].sSourcePath, "C:\\VMs\\noext");
    EXPECT_EQ(files.GetSourcePath(6), "C:\\VMs\\c.vhdx");
    // File 4 was listed but dropped as an flr file, so asking for it gives the same empty text as
    // an unknown id.
    EXPECT_EQ(files.GetSourcePath(4), "");
}

TEST_F(HyperVPathsTest, FileNamesAndRelativePaths)
{
    struct Case {
        const char* pszSource;
        bool bDisk;
        const char* pszRelative;
    };
    // A virtual disk keeps only its file name, below "\Virtual Hard Disks". Another file keeps the
    // part from its "Virtual Machines" or "Snapshots" folder on; where a path has two such folders
    // the later one counts. Without one, the last two components remain, and a path with fewer
    // than two backslashes stays whole. Case is ignored, and "vhdx" without a dot is no disk.
    const Case cases[] = {
        {"C:\\VMs\\Web01\\disk0.vhdx", true, "\\Virtual Hard Disks\\disk0.vhdx"},
        {"C:\\VMs\\Snapshots\\disk0_1.AVHDX", true, "\\Virtual Hard Disks\\disk0_1.AVHDX"},
        {"disk.vhd", true, "\\Virtual Hard Disks\\disk.vhd"},
        {"C:\\x\\d.avhd", true, "\\Virtual Hard Disks\\d.avhd"},
        {"C:\\VMs\\Web01\\Virtual Machines\\1A.vmcx", false, "\\Virtual Machines\\1A.vmcx"},
        {"C:\\Virtual Machines\\a\\Virtual Machines\\1A.vmcx", false, "\\Virtual Machines\\1A.vmcx"},
        {"C:\\VMs\\snapshots\\s\\virtual machines\\2B.vmrs", false, "\\virtual machines\\2B.vmrs"},
        {"C:\\VMs\\Virtual Machines\\x\\Snapshots\\3C.vmcx", false, "\\Snapshots\\3C.vmcx"},
        {"C:\\VMs\\Web01\\notes.txt", false, "\\Web01\\notes.txt"},
        {"C:\\notes.txt", false, "C:\\notes.txt"},
        {"notes.txt", false, "notes.txt"},
        {"C:\\VMs\\vhdx", false, "\\VMs\\vhdx"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(IsVirtualDiskFileName(c.pszSource), c.bDisk) << c.pszSource;
        std::string sRelative;
        GetHostRelativePath(c.pszSource, sRelative);
        EXPECT_EQ(sRelative, c.pszRelative) << c.pszSource;
    }
    // The tail starts at the last backslash before ".VM ", and reserved characters after that
    // marker become "_". A path without the marker is cut at its last backslash.
    EXPECT_EQ(GetHyperVMetadataTail("C:\\VMs\\Web01.VM Config:1|2.xml"), "\\Web01.VM Config_1_2.xml");
    EXPECT_EQ(GetHyperVMetadataTail("C:\\VMs\\a:b.xml"), "\\a:b.xml");  // before ".VM " nothing is replaced
    EXPECT_EQ(GetHyperVMetadataTail("state.xml"), "state.xml");
    // ".VM " marks where the replacing starts: a "\" after it becomes "_".
    EXPECT_EQ(GetHyperVMetadataTail("C:\\x.VM a\\b.xml"), "\\x.VM a_b.xml");
}

TEST_F(HyperVPathsTest, TargetsLieBelowTheTemporaryFolderOfTheDisplayName)
{
    const std::string sDocument = VssComponentBytes({
        Component(0, 0, 0, "C:\\VMs\\Web01\\components.dat"),
        Component(3, 1, 0, "C:\\VMs\\Web01\\Virtual Machines\\1A.vmcx"),
        Component(4, 1, 0, "C:\\VMs\\Web01\\Virtual Hard Disks\\disk0.vhdx"),
        Component(5, 1, 0x80, "C:\\VMs\\Web01.VM Config.xml"),
        Component(6, 1, 0x08, "meta.xml"),
    });
    auto pSet = NewSet();
    // The folder comes from the text in the parentheses, Web:01 "a", with the colon and both
    // quotes replaced: Web_01 _a_.
    CHyperVMachineFiles files(*pSet, MachineNamed("web server (Web:01 \"a\")"), kRestorePoint);
    files.SetDocument(sDocument);
    CApiError error;
    EXPECT_TRUE(files.CheckHostPaths(error)) << error.m_sText;
    EXPECT_EQ(files.GetMachineFolder(), "D:\\Standby\\Web_01 _a_");
    const std::string sTemp = "D:\\Standby\\Web_01 _a_\\temp\\20231114-221320";
    EXPECT_EQ(files.GetTempFolder(), sTemp);
    EXPECT_EQ(files.GetTargetPath(kHyperVDocumentFile), sTemp + "\\data\\Web01\\components.dat");
    EXPECT_EQ(files.GetTargetPath(3), sTemp + "\\data\\Virtual Machines\\1A.vmcx");
    EXPECT_EQ(files.GetTargetPath(4), sTemp + "\\data\\Virtual Hard Disks\\disk0.vhdx");
    // Flags 0x80 and 0x08 send files 5 and 6 to the metadata branch, where the tail is made by the
    // metadata rule and not by the disk or folder rules.
    EXPECT_EQ(files.GetTargetPath(5), sTemp + "\\metadata\\Web01.VM Config.xml");
    // The tail normally brings its own leading backslash. "meta.xml" has none, so it is joined
    // directly to "metadata"; the result still lies below the temporary folder.
    EXPECT_EQ(files.GetTargetPath(6), sTemp + "\\metadatameta.xml");

    // Many disk threads at once get the same paths.
    std::vector<std::thread> threads;
    // Sized before the threads start, so the elements do not move while they are written. Each
    // thread writes only its own element, and the texts are read after the joins.
    std::vector<std::string> seen(8);
    for (size_t i = 0; i < seen.size(); ++i)
        threads.emplace_back([&, i] { seen[i] = files.GetTargetPath(4); });
    for (std::thread& t : threads)
        t.join();
    for (const std::string& s : seen)
        EXPECT_EQ(s, sTemp + "\\data\\Virtual Hard Disks\\disk0.vhdx");

    struct Name {
        const char* pszName;
        const char* pszFolder;
    };
    // The name runs from the first "(" to the last ")", so "a (b) c (d)" gives "b) c (d". With no
    // ")" at all the whole name is used, while "x) y (z" has one before the "(" and gives "z".
    for (const Name& n : {Name{"Web01", "Web01"}, Name{"a (b) c (d)", "b) c (d"}, Name{"x) y (z", "z"},
                          Name{"only (open", "only (open"}, Name{"a<b>c/d\\e|f?g*h", "a_b_c_d_e_f_g_h"}}) {
        CHyperVMachineFiles named(*pSet, MachineNamed(n.pszName), kRestorePoint);
        EXPECT_EQ(named.GetMachineFolder(), std::string("D:\\Standby\\") + n.pszFolder) << n.pszName;
    }
}

TEST_F(HyperVPathsTest, HostileNamesAndSourcePathsAreRefusedBeforeAnyPathIsMade)
{
    // Source paths whose part below the temporary folder would leave it, name
    // a drive, a stream or a share, or hold control characters.
    struct Source {
        const char* pszPath;
        int32_t nFlags;
    };
    // What counts is the part kept for the target, not the whole source path.
    // "C:\VMs\Windows\..\evil.dll" is cut to "\..\evil.dll", which would climb out of the data
    // folder.
    const std::vector<Source> hostileSources = {
        {"C:\\VMs\\Windows\\..\\evil.dll", 0},
        {"C:\\VMs\\Virtual Machines\\..\\..\\evil.vmcx", 0},
        {"C:\\VMs\\Snapshots\\.\\x", 0},
        {"C:\\VMs\\..\\evil", 0},
        {"C:\\VMs\\...\\evil", 0},
        {"C:\\evil", 0},                                      // the tail keeps the drive
        {"\\\\evil", 0},                                      // UNC: "\\data\\\\evil"
        {"C:\\VMs\\Virtual Machines\\\\server\\x", 0},        // an empty component
        {"C:\\VMs\\a\\b:stream", 0},
        {"C:\\VMs\\a\\b/..", 0},
        {"C:\\VMs\\a\\b\x01.txt", 0},
        {"C:\\VMs\\a\\line\nbreak", 0},
        {"C:\\VMs\\..", 0x80},                                // metadata: the tail is "\.."
        {"C:\\VMs\\evil:stream.xml", 0x80},
        {"C:\\VMs\\x.VM a\\..", 0x80},                        // replaced: "\x.VM a_.." is a plain name
        {"C:\\VMs\\Virtual Hard Disks\\..vhdx", 0},           // a disk keeps its file name, "..vhdx" is plain
        {"", 0},
    };
    // Runs parallel to hostileSources by index. The two false values belong to the ".VM " path,
    // whose backslash is replaced, and to "..vhdx"; a new source needs its value at the same
    // place.
    const std::vector<bool> refused = {true, true, true, true, true, true, true, true, true, true,
                                       true, true, true, true, false, false, true};
    ASSERT_EQ(hostileSources.size(), refused.size());
    auto pSet = NewSet();
    for (size_t i = 0; i < hostileSources.size(); ++i) {
        CHyperVMachineFiles files(*pSet, MachineNamed("Web01"), kRestorePoint);
        // File 3 is sound and file 7 is the one under test, so the checks below can tell a refusal
        // of one file from a refusal of the whole machine.
        files.SetDocument(VssComponentBytes({Component(3, 1, 0, "C:\\VMs\\Virtual Machines\\1A.vmcx"),
                                             Component(7, 1, hostileSources[i].nFlags, hostileSources[i].pszPath)}));
        CApiError error;
        // CheckHostPaths judges the machine as a whole and fails on a single bad entry, whereas
        // GetTargetPath answers for one file and gives an empty text for the bad one only.
        EXPECT_EQ(!files.CheckHostPaths(error), refused[i]) << i << " " << hostileSources[i].pszPath;
        EXPECT_EQ(files.GetTargetPath(7).empty(), refused[i]) << i;
        if (refused[i]) {
            EXPECT_TRUE(HasKey(error, "ERR_VUV_HOST_PATH_REFUSED")) << error.m_sText;
            EXPECT_NE(error.m_sText.find("Web01"), std::string::npos) << error.m_sText;
        }
        EXPECT_FALSE(files.GetTargetPath(3).empty());  // a sound file of the same machine keeps its path
    }

    // Machine names whose display name cannot be a folder.
    for (const char* pszName : {"vm (..)", "vm (.)", "()", "vm ( . )", "vm (a\tb)", "..", ""}) {
        CHyperVMachineFiles files(*pSet, MachineNamed(pszName), kRestorePoint);
        files.SetDocument(VssComponentBytes({Component(3, 1, 0, "C:\\VMs\\Virtual Machines\\1A.vmcx")}));
        CApiError error;
        EXPECT_FALSE(files.CheckHostPaths(error)) << pszName;
        EXPECT_TRUE(HasKey(error, "ERR_VUV_HOST_PATH_REFUSED")) << pszName;
        // The source path is sound here, but the machine folder is part of every target, so a
        // refused display name leaves no path for any file.
        EXPECT_EQ(files.GetTargetPath(3), "") << pszName;
    }
    // Reserved characters are replaced, not refused: "vm (..\x)" is ".._x".
    CHyperVMachineFiles replaced(*pSet, MachineNamed("vm (..\\x)"), kRestorePoint);
    CApiError error;
    EXPECT_TRUE(replaced.CheckHostPaths(error)) << error.m_sText;
    // The backslash is replaced before the name is judged, so what remains is one folder name that
    // merely begins with two dots.
    EXPECT_EQ(replaced.GetMachineFolder(), "D:\\Standby\\.._x");
}

TEST(HyperVTempFolders, OnlyOlderTimeStampsAreRemoved)
{
    // Stamps of this fixed width sort as text in the order of their times. An equal stamp is this
    // run's own folder and must stay.
    const std::string sNew = "20231114-221320";
    const std::vector<std::string> listing = {
        "20231113-080000",   // older: removed
        sNew,                // the new one: kept
        "20231115-000000",   // newer: kept
        "backup",            // any other name: kept
        "2023111-3080000",   // "-" not at the ninth place
        "20231113_080000",
        "2023111a-080000",
        "20231113-08000",    // one short
        "20231113-0800000",  // one long
        "20221231-235959",   // older: removed
    };
    // The result keeps the order of the listing: the 2023 folder comes before the 2022 one, as
    // listed, and is not sorted by age.
    EXPECT_EQ(SelectOldTempFolders(listing, sNew), (std::vector<std::string>{"20231113-080000", "20221231-235959"}));
    EXPECT_TRUE(SelectOldTempFolders({}, sNew).empty());
}

// The stored set written by the shared fixture, on location 1.
class HyperVStoredFilesTest : public ExtFSTest {
protected:
    void SetUp() override
    {
        ExtFSTest::SetUp();
        UseLocations({1});
        std::vector<extendfs::CStorageLocation*> none;
        // The reading code finds files through this global path manager, so location 1 must be
        // registered with the same root that PutFile writes to.
        g_sPathManager.GetExtendFS()->SetStorageLocations(
            new extendfs::CStorageLocation(1, Root(1), 1000000, 1LL << 40, 0, 0, 0, 0, 0), none);
        // The fixture writer hands over logical paths with their bytes, and the callback puts each
        // file on location 1. m_Set keeps what was written, so the tests can compare against it.
        m_Set = WriteStoredHyperVSet({}, [this](const std::string& sPath, const std::string& sBytes) {
            PutFile(1, sPath, sBytes);
        });
    }
    // The path manager outlives the test, so the location is taken out again; otherwise later
    // tests would still see a root in this test's temporary directory.
    void TearDown() override { g_sPathManager.GetExtendFS()->ClearLocations(); }

    // Takes the generation of the chosen backup, because the document's own entry uses the
    // machine's generation. With the default one from MachineNamed, the stored document would not
    // be found.
    CHyperVVirtualMachine Machine(size_t nGeneration) const
    {
        CHyperVVirtualMachine machine = MachineNamed("Web01");
        machine.m_nGeneration = m_Set.generations[nGeneration].nGeneration;
        return machine;
    }

    StoredHyperVSet m_Set;
};

TEST_F(HyperVStoredFilesTest, EveryListedFileIsMappedFoundAndSized)
{
    auto pSet = NewSet();
    for (size_t nGen = 0; nGen < m_Set.generations.size(); ++nGen) {
        const StoredHyperVGeneration& generation = m_Set.generations[nGen];
        CHyperVMachineFiles files(*pSet, Machine(nGen), generation.nGeneration);
        files.SetDocument(generation.document);
        // The flr entry of the full generation is dropped.
        EXPECT_EQ(files.Entries().size(), generation.entries.size() - (nGen == 0 ? 1 : 0));
        // Fills the map from file id to application and directory id that StoredLocation reads, so
        // it has to run after SetDocument and before the lookups below.
        files.MapStoredFiles();
        EXPECT_TRUE(files.FindMissingFiles().empty()) << nGen;
        CApiError error;
        EXPECT_TRUE(files.CheckHostPaths(error)) << error.m_sText;
        for (const HyperVFileEntry& entry : files.Entries()) {
            EXPECT_EQ(files.StoredLocation(entry.nFileId), std::make_pair(int64_t(1), int64_t(10)));
            // Starts at a value no file can have, so a call that returns true without setting the
            // size would fail the comparison.
            int64_t nSize = -1;
            ASSERT_TRUE(files.GetStoredFileSize(files.RefOf(entry), nSize, error)) << error.m_sText;
            bool bFound = false;
            for (const StoredHyperVFile& stored : generation.files) {
                // A file id alone is not enough, since the same file can be stored once per
                // generation. The expected size is that of the file's data, without the header and
                // name stored around it.
                if (stored.nFileId == entry.nFileId && stored.nGeneration == entry.nGeneration) {
                    EXPECT_EQ(nSize, static_cast<int64_t>(stored.sData.size())) << stored.sStoredName;
                    bFound = true;
                }
            }
            // The full generation's base disk is listed by its own generation only.
            EXPECT_TRUE(bFound || entry.nFileId == kHyperVBaseDiskFile) << entry.nFileId;
        }
        // Only the full backup, generation 0, has no entry flagged as incremental; the three later
        // ones must have at least one.
        const bool bIncremental = std::any_of(files.Entries().begin(), files.Entries().end(),
                                              [](const HyperVFileEntry& e) { return IsHyperVIncrementalFile(e.nFlags); });
        EXPECT_EQ(bIncremental, nGen != 0);
    }
}

TEST_F(HyperVStoredFilesTest, MissingFilesAndTheLastLocationOfAFileId)
{
    auto pSet = NewSet();
    const StoredHyperVGeneration& full = m_Set.generations[0];
    // The base disk removed; an unknown file id added; file 3 also stored in
    // a directory that is listed later.
    std::filesystem::remove(OnLocation(1, full.files[0].sLogical.substr(0, full.files[0].sLogical.rfind('/') + 1) +
                                              std::to_string(kHyperVBaseDiskFile) + "." +
                                              std::to_string(full.nGeneration)));
    std::string sOther;
    // Asks the path manager for the path of the same file and generation under application 2 and
    // directory 20, so that the id has two possible locations.
    g_sPathManager.GetSetPath(sOther, 5, 12, 3, 2, 20, kHyperVConfigFile, full.nGeneration);
    PutFile(1, sOther, StoredFileOf(NoCipherHeader(3), "other.vmcx", std::string("abc"), false));

    CHyperVMachineFiles files(*pSet, Machine(0), full.nGeneration);
    std::vector<VssComponentEntry> entries = full.entries;
    // File id 99 is listed in the document but was never stored, unlike the base disk, which was
    // stored and then deleted.
    entries.push_back(Component(99, 1, 0, "C:\\VMs\\gone.vhdx"));
    files.SetDocument(VssComponentBytes(entries));
    files.MapStoredFiles();
    // The directory the walk of the set reaches last holds the location.
    std::pair<int64_t, int64_t> last;
    // Returning true continues the walk. Each hit overwrites the one before, so the last directory
    // visited remains, which is the rule the map must follow too.
    WalkHyperVStoredSet(g_sPathManager, 5, 12, 3, [&](const HyperVStoredItem& item) {
        if (item.ref.nFileId == kHyperVConfigFile)
            last = {item.ref.nApplId, item.ref.nDirId};
        return true;
    });
    EXPECT_EQ(files.StoredLocation(kHyperVConfigFile), last);
    // Either directory may come last, so the test accepts both and does not fix the order of the
    // walk.
    EXPECT_TRUE(last == std::make_pair(int64_t(2), int64_t(20)) || last == std::make_pair(int64_t(1), int64_t(10)));
    // Both directories were seen: the walk reached the second copy too.
    int nSeen = 0;
    WalkHyperVStoredSet(g_sPathManager, 5, 12, 3, [&](const HyperVStoredItem& item) {
        // Counts only copies of the full generation, so the same file stored by another generation
        // cannot make up for a copy that was not reached.
        nSeen += item.ref.nFileId == kHyperVConfigFile && item.ref.nGeneration == full.nGeneration;
        return true;
    });
    EXPECT_EQ(nSeen, 2);
    // An id without a stored file gets the pair of zeros, not an error.
    EXPECT_EQ(files.StoredLocation(99), std::make_pair(int64_t(0), int64_t(0)));
    std::vector<int64_t> missing;
    for (const HyperVFileEntry* pEntry : files.FindMissingFiles())
        missing.push_back(pEntry->nFileId);
    // The missing files come in the order of the document, where the added entry 99 stands last.
    EXPECT_EQ(missing, (std::vector<int64_t>{kHyperVBaseDiskFile, 99}));
    int64_t nSize = -1;
    CApiError error;
    const HyperVFileEntry* pDisk = nullptr;
    for (const HyperVFileEntry& entry : files.Entries())
        if (entry.nFileId == kHyperVBaseDiskFile)
            pDisk = &entry;
    ASSERT_NE(pDisk, nullptr);
    EXPECT_FALSE(files.GetStoredFileSize(files.RefOf(*pDisk), nSize, error));
    // nSize was -1 before the call, so 0 shows that a failure resets the size and does not leave
    // the old value standing.
    EXPECT_EQ(nSize, 0);
    // The stored name is the file id, a dot and the generation, as in the removal above; the error
    // must contain its start so the missing file can be identified.
    EXPECT_NE(error.m_sText.find(std::to_string(kHyperVBaseDiskFile) + "."), std::string::npos) << error.m_sText;
}

TEST_F(HyperVStoredFilesTest, AFileStoreEntryCountsAsStoredAndIsSized)
{
    auto pSet = NewSet();
    const StoredHyperVGeneration& full = m_Set.generations[0];
    const std::string sBytes = StoredFileOf(NoCipherHeader(5), "late.vhdx", std::string("12345"), false);
    {
        // The inner block closes the store before the lookups start, so they read a finished entry
        // and not one still held open for writing.
        CFileStore store(&g_sPathManager);
        CApiError error;
        ASSERT_TRUE(store.Open(5, 12, 3, 1, 10, error, CFileStore::MODE_READ_WRITE)) << error.m_sText;
        // The entry is keyed by file id 42 and generation 7, the same pair the document lists
        // below. This test writes no separate file for it, so it can be found only through the
        // store.
        ASSERT_TRUE(store.WriteEntry(42, 7, sBytes.data(), static_cast<int32_t>(sBytes.size()), error))
            << error.m_sText;
        store.Close();
    }
    CHyperVMachineFiles files(*pSet, Machine(0), full.nGeneration);
    files.SetDocument(VssComponentBytes({Component(42, 7, 0, "C:\\VMs\\late.vhdx")}));
    files.MapStoredFiles();
    EXPECT_TRUE(files.FindMissingFiles().empty());
    int64_t nSize = 0;
    CApiError error;
    EXPECT_TRUE(files.GetStoredFileSize(files.RefOf(files.Entries()[0]), nSize, error)) << error.m_sText;
    // The five characters of "12345". The entry itself is longer because sBytes also holds the
    // header and the name, so the size must come from the content and not from the entry's length.
    EXPECT_EQ(nSize, 5);
}

}  // namespace hypervmachinefiles_test
