// Opening and creating stored files by logical path, across storage
// locations joined by link files, and the live path manager's hand-out.
#include <gtest/gtest.h>

#include <cerrno>
#include <string>

#include "common/keynumber.h"
#include "extendfs/pathmanager.h"
#include "extfsfixture.h"
#include "platform/platformfsfaults.h"

using extendfs::ExtendBinaryFile;

namespace {

// The flag value the tests pass to OpenFile to read. With it a missing file stays missing and
// gives error 2, whereas 0x10 alone creates the file.
constexpr int kRead = 0x08;

// Sizes the buffer from GetSize, fills it with one Read and cuts it to the count returned. A
// failed read comes back as an empty string, so it shows up in the caller as a content mismatch.
std::string ReadAll(ExtendBinaryFile& file)
{
    CApiError err;
    std::string s(static_cast<size_t>(file.GetSize()), '\0');
    const int n = file.Read(s.data(), static_cast<int>(s.size()), err);
    // A negative count cast to size_t would become a huge length and make resize throw, so zero
    // and below both become an empty string.
    s.resize(n > 0 ? static_cast<size_t>(n) : 0);
    return s;
}

// Tests with a single storage location, id 1, so every path resolves there without link files and
// its usage counters can be compared with exact numbers.
class FileEntryTest : public ExtFSTest {
protected:
    void SetUp() override
    {
        ExtFSTest::SetUp();
        UseLocations({1});
    }
    // Commits a new file with the content; true on success.
    bool CreateAndCommit(const std::string& sPath, const std::string& sContent, int nReplace,
                         CApiError& err)
    {
        // A null writer means the creation was refused and err already holds the reason, so there
        // is nothing to close or delete.
        CStoredFileWriter* pWriter = m_Manager.CreateFile(sPath.c_str(), nReplace, err);
        if (!pWriter)
            return false;
        CSimpleErrorHolder holder;
        // Close runs only after a successful Write. After a failed one the writer is destroyed
        // uncommitted, which removes its temporary file.
        bool bOk = pWriter->Write(sContent.data(), static_cast<int>(sContent.size()), err) &&
                   pWriter->Close(1, &holder);
        // Write reports through err but Close through the holder, so the first error of Close is
        // copied over and the caller has one place to look.
        if (!holder.m_Errors.empty())
            err = holder.m_Errors.front();
        // The writer belongs to the caller and is deleted on both outcomes: after a commit the
        // stored file stays, without one the temporary file goes.
        delete pWriter;
        return bOk;
    }
};

}  // namespace

TEST_F(FileEntryTest, OpensAndReadsAStoredFile)
{
    PutFile(1, "data/1/info.txt", "Name: value\n");
    CApiError err;
    ExtendBinaryFile* pFile = m_Manager.OpenFile("data/1/info.txt", kRead, err);
    ASSERT_NE(pFile, nullptr) << err.m_sText;
    // "Name: value" has 11 characters and the newline makes 12.
    EXPECT_EQ(pFile->GetSize(), 12);
    EXPECT_EQ(ReadAll(*pFile), "Name: value\n");
    // Opened files are given back with Release, unlike the writers from CreateFile, which are
    // deleted.
    pFile->Release();
}

TEST_F(FileEntryTest, MissingFileIsErrorTwoWithPath)
{
    // The parent directory exists, so the missing last component is the sole reason for the
    // failures below.
    PutDir(1, "data/1");
    for (int nFlags : {0x08, 0x18, 0x04}) {
        CApiError err;
        EXPECT_EQ(m_Manager.OpenFile("data/1/none.txt", nFlags, err), nullptr);
        EXPECT_EQ(err.m_nNumber, 2) << nFlags;
        EXPECT_NE(err.m_sText.find("(data/1/none.txt)"), std::string::npos) << err.m_sText;
    }
    // Write alone creates the file and counts it.
    CApiError err;
    ExtendBinaryFile* pFile = m_Manager.OpenFile("data/1/new.txt", 0x10, err);
    ASSERT_NE(pFile, nullptr) << err.m_sText;
    EXPECT_TRUE(pFile->Write("abc", 3, err));
    pFile->Release();
    EXPECT_EQ(ReadFile(OnLocation(1, "data/1/new.txt")), "abc");
    // Creating the directory is not charged: the counters show one file and the 3 bytes of "abc".
    EXPECT_EQ(Location(1).GetUsedFiles(), 1);
    EXPECT_EQ(Location(1).GetUsedSize(), 3);
}

TEST_F(FileEntryTest, CommitMovesTheFileIntoPlaceAndChargesTheLocation)
{
    PutDir(1, "data/2");
    CApiError err;
    CStoredFileWriter* pWriter = m_Manager.CreateFile("data/2/cfg.txt", 1, err);
    ASSERT_NE(pWriter, nullptr) << err.m_sText;
    const std::string sTemp = pWriter->GetTempPath();
    // With start position 0, rfind can match only at index 0, so this is a prefix test: the
    // temporary file lies in the tmp directory of the chosen location.
    EXPECT_EQ(sTemp.rfind(Root(1) + "/tmp/", 0), 0u) << sTemp;
    EXPECT_TRUE(pWriter->Write("hello", 5, err));
    EXPECT_FALSE(Exists(OnLocation(1, "data/2/cfg.txt"))) << "temporary name until the commit";
    CSimpleErrorHolder holder;
    // Mode 1 commits: the content appears under its final name and the temporary name disappears.
    // Mode 3, used further down, keeps the temporary file for a later resume.
    EXPECT_TRUE(pWriter->Close(1, &holder));
    EXPECT_TRUE(holder.m_Errors.empty());
    delete pWriter;

    EXPECT_EQ(ReadFile(OnLocation(1, "data/2/cfg.txt")), "hello");
    EXPECT_FALSE(Exists(sTemp));
    EXPECT_EQ(Location(1).GetUsedFiles(), 1);
    EXPECT_EQ(Location(1).GetUsedSize(), 5);
}

TEST_F(FileEntryTest, ReplacingAnExistingFileKeepsUsageExact)
{
    PutDir(1, "data/2");
    CApiError err;
    ASSERT_TRUE(CreateAndCommit("data/2/cfg.txt", "first version", 1, err)) << err.m_sText;
    // The second commit must credit the 13 bytes and one file of "first version" before its own 6
    // bytes and one file count. Adding without the credit would give 2 files and 19 bytes instead
    // of 1 and 6.
    ASSERT_TRUE(CreateAndCommit("data/2/cfg.txt", "second", 1, err)) << err.m_sText;
    EXPECT_EQ(ReadFile(OnLocation(1, "data/2/cfg.txt")), "second");
    EXPECT_EQ(Location(1).GetUsedFiles(), 1);
    EXPECT_EQ(Location(1).GetUsedSize(), 6);
}

TEST_F(FileEntryTest, CreateRefusesExistingFileAndMissingParent)
{
    PutFile(1, "data/3/old.txt", "x");
    CApiError err;
    // A replace argument of 0 turns an existing file into an error; the tests that overwrite pass
    // 1.
    EXPECT_EQ(m_Manager.CreateFile("data/3/old.txt", 0, err), nullptr);
    EXPECT_EQ(err.m_nNumber, KeyNumber("QVERR_FILE_ALREADY_EXISTS"));
    EXPECT_NE(err.m_sText.find("data/3/old.txt"), std::string::npos);

    CApiError parentErr;
    // Permission to replace does not help here: the parent directory has to exist already, since
    // CreateFile does not make it.
    EXPECT_EQ(m_Manager.CreateFile("data/none/new.txt", 1, parentErr), nullptr);
    EXPECT_EQ(parentErr.m_nNumber, KeyNumber("QVERR_PARENT_DIR_NOT_FOUND"));
    // Checked after both refusals, so it covers the existing file as well as the missing parent.
    EXPECT_EQ(CountEntries(Root(1) + "/tmp"), 0u) << "no temporary file left behind";

    // A path of one component lies in the default location's root.
    ASSERT_TRUE(CreateAndCommit("top.txt", "t", 0, err)) << err.m_sText;
    EXPECT_EQ(ReadFile(OnLocation(1, "top.txt")), "t");
}

TEST_F(FileEntryTest, WriterDestroyedWithoutCommitLeavesNothing)
{
    PutDir(1, "data/4");
    CApiError err;
    CStoredFileWriter* pWriter = m_Manager.CreateFile("data/4/a.txt", 1, err);
    ASSERT_NE(pWriter, nullptr);
    const std::string sTemp = pWriter->GetTempPath();
    EXPECT_TRUE(pWriter->Write("0123456789", 10, err));
    EXPECT_TRUE(Exists(sTemp));
    // Bytes are charged while they are written, before any commit. That is why destroying the
    // writer has to give these 10 back.
    EXPECT_EQ(Location(1).GetUsedSize(), 10);
    delete pWriter;
    EXPECT_FALSE(Exists(sTemp));
    EXPECT_FALSE(Exists(OnLocation(1, "data/4/a.txt")));
    EXPECT_EQ(Location(1).GetUsedSize(), 0) << "the written size is credited back";
    EXPECT_EQ(Location(1).GetUsedFiles(), 0);
}

TEST_F(FileEntryTest, ClosedWriterRefusesEverything)
{
    PutDir(1, "data/5");
    CApiError err;
    CStoredFileWriter* pWriter = m_Manager.CreateFile("data/5/a.txt", 1, err);
    ASSERT_NE(pWriter, nullptr);
    CSimpleErrorHolder holder;
    // Mode 2 ends the writer without an error, and no temporary file is left once it is deleted.
    ASSERT_TRUE(pWriter->Close(2, &holder));
    EXPECT_FALSE(pWriter->Write("x", 1, err));
    EXPECT_EQ(err.m_nNumber, KeyNumber("QVERR_FILE_ALREADY_CLOSED"));
    // Nothing was written before the close, and the refused write must not move the position.
    EXPECT_EQ(pWriter->GetPosition(), 0);
    EXPECT_FALSE(pWriter->Close(1, &holder));
    // The same holder served both closes, so a size of 1 shows that the first added no error and
    // the second added exactly one.
    ASSERT_EQ(holder.m_Errors.size(), 1u);
    EXPECT_EQ(holder.m_Errors[0].m_nNumber, KeyNumber("QVERR_FILE_ALREADY_CLOSED"));
    delete pWriter;
    EXPECT_EQ(CountEntries(Root(1) + "/tmp"), 0u);
}

TEST_F(FileEntryTest, KeptTemporaryFileResumesAtItsEnd)
{
    PutDir(1, "data/6");
    long nGroup = 0;
    std::string sTemp;
    CApiError err;
    // This longer form also reports the chosen location's id in nGroup and the temporary path in
    // sTemp. A later ResumeFile needs both to find the partial content again.
    CStoredFileWriter* pWriter = m_Manager.CreateFile("data/6/up.bin", false, err, nGroup, sTemp, nullptr, false);
    ASSERT_NE(pWriter, nullptr);
    EXPECT_EQ(nGroup, 1) << "the chosen location's id";
    ASSERT_TRUE(pWriter->Write("part1", 5, err));
    CSimpleErrorHolder holder;
    // After mode 3, deleting the writer no longer removes the temporary file, in contrast to a
    // writer destroyed without any close.
    ASSERT_TRUE(pWriter->Close(3, &holder));
    delete pWriter;
    ASSERT_TRUE(Exists(sTemp));

    // The 5 is the length of "part1", already in the temporary file. The new writer starts at that
    // position and appends instead of overwriting.
    pWriter = m_Manager.ResumeFile("data/6/up.bin", false, err, 1, sTemp, 5);
    ASSERT_NE(pWriter, nullptr) << err.m_sText;
    EXPECT_EQ(pWriter->GetPosition(), 5);
    ASSERT_TRUE(pWriter->Write("part2", 5, err));
    ASSERT_TRUE(pWriter->Close(1, &holder));
    delete pWriter;
    EXPECT_EQ(ReadFile(OnLocation(1, "data/6/up.bin")), "part1part2");
    EXPECT_EQ(Location(1).GetUsedFiles(), 1);
    // The first 5 bytes are counted once although two writers handled the file: 5 from "part1"
    // plus 5 from "part2" is 10, not 15.
    EXPECT_EQ(Location(1).GetUsedSize(), 10);

    // A temporary path outside the location's tmp directory is refused.
    EXPECT_EQ(m_Manager.ResumeFile("data/6/x", false, err, 1, Path("elsewhere"), 0), nullptr);
    EXPECT_EQ(err.m_nNumber, EINVAL);
}

TEST_F(FileEntryTest, UnsafeLogicalPathsAreRefused)
{
    // This file really exists, and "data/../secret" would lead to it if ".." were collapsed.
    // EINVAL therefore shows that the path is rejected by its form, not because a lookup found
    // nothing.
    PutFile(1, "secret", "outside data");
    PutDir(1, "data/7");
    // Covers an absolute path, ".." at the start and in the middle, an empty component, a trailing
    // slash and the empty path. Opening and creating must refuse them alike.
    for (const char* pszPath : {"/etc/passwd", "../loc1/secret", "data/../secret", "data/7/../../x", "data//7/a",
                                "data/7/", ""}) {
        CApiError err;
        EXPECT_EQ(m_Manager.OpenFile(pszPath, kRead, err), nullptr) << pszPath;
        EXPECT_EQ(err.m_nNumber, EINVAL) << pszPath;
        CApiError createErr;
        EXPECT_EQ(m_Manager.CreateFile(pszPath, 1, createErr), nullptr) << pszPath;
        EXPECT_EQ(createErr.m_nNumber, EINVAL) << pszPath;
    }
    // The trailing slash and the empty path are left out here; this test holds only the file calls
    // above to refusing them.
    for (const char* pszPath : {"/etc/passwd", "../loc1/secret", "data/../secret", "data//7"}) {
        CApiError err;
        std::string sOut;
        EXPECT_FALSE(m_Manager.GetPhysicalPath(pszPath, sOut, err)) << pszPath;
        EXPECT_EQ(err.m_nNumber, EINVAL) << pszPath;
    }
}

TEST_F(FileEntryTest, NoLocationsIsAnError)
{
    m_Manager.ClearLocations();
    CApiError err;
    EXPECT_EQ(m_Manager.OpenFile("data/x", kRead, err), nullptr);
    // Without a default location the walk cannot begin, so the error names the location and not a
    // missing file.
    EXPECT_EQ(err.m_nNumber, KeyNumber("QVERR_INVALID_STORAGE_LOCATION_ID"));
}

// OpenFile and OpenExistingFile must agree on outcome, error number and error text, and differ
// only in the number of file opens. For "data/1/none.txt" OpenFile finds the file missing without
// an open (0), while OpenExistingFile tries one and learns it from the failure (1).
TEST_F(FileEntryTest, OpeningAFileExpectedThereFailsAsOpenFileDoes)
{
    PutFile(1, "data/1/info.txt", "Name: value\n");
    PutFile(1, "data/1/plain", "x");
    PutDir(1, "data/1/sub");
    struct Case {
        const char* pszPath;
        unsigned nExistingOpens;  // a missing file costs the attempt that finds it missing
    };
    // The cases are a present file, a missing file, a missing directory, a path below a plain
    // file, a directory, and two malformed paths. The malformed ones are refused before any open,
    // hence their count of 0.
    for (const Case& c : {Case{"data/1/info.txt", 1}, Case{"data/1/none.txt", 1}, Case{"data/2/none.txt", 1},
                          Case{"data/1/plain/below", 1}, Case{"data/1/sub", 1}, Case{"data/../secret", 0},
                          Case{"data/1/", 0}}) {
        const char* pszPath = c.pszPath;
        SCOPED_TRACE(pszPath);
        CApiError openErr, existingErr;
        unsigned nOpens = 0, nExistingOpens = 0;
        ExtendBinaryFile* pOpened = nullptr;
        ExtendBinaryFile* pExisting = nullptr;
        {
            // An injector with nothing armed just counts. Its own block limits the count to one
            // call, and the count has to be read before the block ends.
            platformfs::CFSFaultInjector faults;
            pOpened = m_Manager.OpenFile(pszPath, kRead, openErr);
            nOpens = faults.Count(FSFaultKind::Open);
        }
        {
            platformfs::CFSFaultInjector faults;
            pExisting = m_Manager.OpenExistingFile(pszPath, existingErr);
            nExistingOpens = faults.Count(FSFaultKind::Open);
        }
        EXPECT_EQ(pExisting != nullptr, pOpened != nullptr);
        EXPECT_EQ(existingErr.m_nNumber, openErr.m_nNumber);
        EXPECT_EQ(existingErr.m_sText, openErr.m_sText);
        EXPECT_EQ(nExistingOpens, c.nExistingOpens);
        EXPECT_EQ(nOpens, pOpened != nullptr ? 1u : 0u);
        // The EXPECT checks above do not end the test, so one pointer may still be null if the two
        // calls disagreed.
        if (pOpened != nullptr && pExisting != nullptr) {
            EXPECT_EQ(pExisting->GetSize(), pOpened->GetSize());
            EXPECT_EQ(ReadAll(*pExisting), ReadAll(*pOpened));
        }
        if (pOpened != nullptr)
            pOpened->Release();
        if (pExisting != nullptr)
            pExisting->Release();
    }
    // A failed open is the open's own failure, not a missing file.
    platformfs::CFSFaultInjector faults;
    // Makes the first open fail with EIO although the file exists. The error must come through
    // unchanged, and the count of 1 below shows that the open is not tried again.
    faults.Arm(FSFaultKind::Open, 1, EIO);
    CApiError err;
    EXPECT_EQ(m_Manager.OpenExistingFile("data/1/info.txt", err), nullptr);
    EXPECT_EQ(err.m_nNumber, EIO) << err.m_sText;
    EXPECT_EQ(faults.Count(FSFaultKind::Open), 1u);
}

TEST(PathManager, HandsOutItsOwnExtendedFileSystem)
{
    CBasicPathManager& manager = g_sPathManager;
    extendfs::CExtendFSManager* pFS = manager.GetExtendFS();
    ASSERT_NE(pFS, nullptr);
    // A second call returns the same object, so callers share one file system instead of getting a
    // new one per call.
    EXPECT_EQ(pFS, g_sPathManager.GetExtendFS());
    EXPECT_EQ(pFS->GetOwner(), &manager);
}

// ---- several locations joined by link files --------------------------------

namespace {

// Tests with locations 1 and 2. A walk starts on location 1 and moves to the other where a link
// file, the entry's name plus ".lnk", points there.
class LinkedEntryTest : public ExtFSTest {
protected:
    void SetUp() override
    {
        ExtFSTest::SetUp();
        UseLocations({1, 2});
    }
    // Resolves a path and turns the two resulting locations into ids, with 0 for none. A true
    // result does not mean that the entry exists: true with nEntry 0 says that the walk succeeded
    // and found nothing.
    bool Locate(const std::string& sPath, int64_t& nEntry, int64_t& nLink, CApiError& err,
                CApiErrorHolder* pHolder = nullptr)
    {
        extendfs::LocationMap map;
        m_Manager.GetLocationMap(map);
        extendfs::CStorageLocation* pEntry = nullptr;
        extendfs::CStorageLocation* pLink = nullptr;
        const bool bOk = m_Manager.LocateFileSystemEntry(map, sPath.c_str(), pEntry, pLink, err,
                                                         extendfs::g_DefaultScanModeInfo, pHolder);
        nEntry = pEntry ? pEntry->GetId() : 0;
        nLink = pLink ? pLink->GetId() : 0;
        return bOk;
    }
};

}  // namespace

TEST_F(LinkedEntryTest, FollowsLinksFromLocationToLocation)
{
    // data/9 lies on location 2, linked from location 1.
    PutLink(1, "data/9", 2);
    PutFile(2, "data/9/f.txt", "on two");
    int64_t nEntry = 0, nLink = 0;
    CApiError err;
    ASSERT_TRUE(Locate("data/9/f.txt", nEntry, nLink, err)) << err.m_sText;
    EXPECT_EQ(nEntry, 2);
    EXPECT_EQ(nLink, 0) << "no link led to the last component";
    // Now the linked component is the last one, so the location holding its link file is reported
    // too: the entry is on 2, the link on 1.
    ASSERT_TRUE(Locate("data/9", nEntry, nLink, err));
    EXPECT_EQ(nEntry, 2);
    EXPECT_EQ(nLink, 1);

    ExtendBinaryFile* pFile = m_Manager.OpenFile("data/9/f.txt", kRead, err);
    ASSERT_NE(pFile, nullptr) << err.m_sText;
    EXPECT_EQ(ReadAll(*pFile), "on two");
    pFile->Release();

    std::string sPhysical;
    ASSERT_TRUE(m_Manager.GetPhysicalPath("data/9/f.txt", sPhysical, err));
    EXPECT_EQ(sPhysical, OnLocation(2, "data/9/f.txt"));
    // Resolution accepts the empty path, although opening or creating a file by it is refused.
    ASSERT_TRUE(Locate("", nEntry, nLink, err));
    EXPECT_EQ(nEntry, 1) << "the empty path is the root of the first location";
}

TEST_F(LinkedEntryTest, AFileExpectedThereIsFoundThroughItsLinks)
{
    PutLink(1, "data/9", 2);
    PutFile(2, "data/9/f.txt", "on two");
    CApiError err;
    ExtendBinaryFile* pFile = m_Manager.OpenExistingFile("data/9/f.txt", err);
    ASSERT_NE(pFile, nullptr) << err.m_sText;
    EXPECT_EQ(pFile->GetLocation()->GetId(), 2);
    EXPECT_EQ(ReadAll(*pFile), "on two");
    pFile->Release();
    CApiError missing;
    EXPECT_EQ(m_Manager.OpenExistingFile("data/9/g.txt", missing), nullptr);
    // The link is followed first and the name is then missing on location 2; the caller sees the
    // same plain ENOENT as without links.
    EXPECT_EQ(missing.m_nNumber, ENOENT) << missing.m_sText;
}

TEST_F(LinkedEntryTest, PathCacheStartsBelowKnownComponents)
{
    PutLink(1, "data/9", 2);
    PutFile(2, "data/9/d/a", "a");
    PutFile(2, "data/9/d/b", "b");
    extendfs::CExtFSPath cache;
    extendfs::ScanModeInfo scanMode;
    // The walk records its components and their locations in the cache, and the next walk with the
    // same scanMode starts from what the two paths share.
    scanMode.m_pPathCache = &cache;
    extendfs::LocationMap map;
    m_Manager.GetLocationMap(map);
    for (const char* pszPath : {"data/9/d/a", "data/9/d/b"}) {
        extendfs::CStorageLocation* pEntry = nullptr;
        extendfs::CStorageLocation* pLink = nullptr;
        CApiError err;
        ASSERT_TRUE(m_Manager.LocateFileSystemEntry(map, pszPath, pEntry, pLink, err, scanMode, nullptr));
        ASSERT_NE(pEntry, nullptr) << pszPath;
        EXPECT_EQ(pEntry->GetId(), 2) << pszPath;
        // The components are data, 9, d and the file name. The second path replaces the last one
        // instead of adding a fifth.
        ASSERT_EQ(cache.GetComponentCount(), 4u);
        EXPECT_EQ(cache.GetComponentLocation(1), 2) << "data/9 lies on location 2";
        // "data/9/d/" is 9 characters long, so substr(9) leaves the file name, "a" or "b".
        EXPECT_EQ(cache.GetComponent(3), std::string(pszPath).substr(9));
    }
    // The link is gone: a fresh walk finds nothing, while a walk sharing
    // "data/9/d" with the cached path starts on the location of "data/9".
    std::filesystem::remove(OnLocation(1, "data/9.lnk"));
    extendfs::CStorageLocation* pEntry = nullptr;
    extendfs::CStorageLocation* pLink = nullptr;
    CApiError err;
    // The cache holds "data/9/d/b" at this point. The shared part "data/9/d" puts the start on
    // location 2, so the removed link is not needed.
    ASSERT_TRUE(m_Manager.LocateFileSystemEntry(map, "data/9/d/a", pEntry, pLink, err, scanMode, nullptr));
    EXPECT_NE(pEntry, nullptr);
    // The assignment clears the result of the previous walk and still yields pEntry itself, so it
    // can be passed as the output argument. Without the reset an old pointer could pass for a
    // find.
    ASSERT_TRUE(m_Manager.LocateFileSystemEntry(map, "data/9/d/a", pEntry = nullptr, pLink, err,
                                                extendfs::g_DefaultScanModeInfo, nullptr));
    EXPECT_EQ(pEntry, nullptr);
}

TEST_F(LinkedEntryTest, NewFileGoesBesideItsLinkedParent)
{
    PutLink(1, "data/9", 2);
    PutDir(2, "data/9");
    CApiError err;
    CStoredFileWriter* pWriter = m_Manager.CreateFile("data/9/new.txt", 0, err);
    ASSERT_NE(pWriter, nullptr) << err.m_sText;
    ASSERT_TRUE(pWriter->Write("n", 1, err));
    CSimpleErrorHolder holder;
    ASSERT_TRUE(pWriter->Close(1, &holder));
    delete pWriter;
    EXPECT_TRUE(Exists(OnLocation(2, "data/9/new.txt")));
    EXPECT_FALSE(Exists(OnLocation(1, "data/9/new.txt")));
    // The file is charged to the location that stores it, not to location 1, where the path began.
    EXPECT_EQ(Location(2).GetUsedFiles(), 1);
    EXPECT_EQ(Location(2).GetUsedSize(), 1);
}

TEST_F(LinkedEntryTest, ReplacingALinkedFileKeepsItsLink)
{
    // The file itself lies on location 2, linked from its parent on 1.
    PutDir(1, "data/8");
    PutDir(2, "data/8");
    PutLink(1, "data/8/f", 2);
    PutFile(2, "data/8/f", "old");
    CApiError err;
    CStoredFileWriter* pWriter = m_Manager.CreateFile("data/8/f", 1, err);
    ASSERT_NE(pWriter, nullptr) << err.m_sText;
    ASSERT_TRUE(pWriter->Write("newer", 5, err));
    CSimpleErrorHolder holder;
    // The message is built only on failure, after Close has filled the holder; the empty check
    // keeps the index 0 access valid.
    ASSERT_TRUE(pWriter->Close(1, &holder)) << (holder.m_Errors.empty() ? "" : holder.m_Errors[0].m_sText);
    delete pWriter;
    ExtendBinaryFile* pFile = m_Manager.OpenFile("data/8/f", kRead, err);
    ASSERT_NE(pFile, nullptr) << err.m_sText;
    EXPECT_EQ(ReadAll(*pFile), "newer");
    pFile->Release();
    // This form of CreateFile leaves the link in place, while the longer call in the next test
    // drops it.
    EXPECT_TRUE(Exists(OnLocation(1, "data/8/f.lnk")));
}

TEST_F(LinkedEntryTest, FileMovedBackBesideItsParentDropsTheStaleLink)
{
    PutDir(1, "data/8");
    PutDir(2, "data/8");
    PutLink(1, "data/8/f", 2);   // charged to 1: one entry and its bytes
    // Read now because the commit deletes the link file; the last check of the test needs its
    // size.
    const int64_t nLinkSize = static_cast<int64_t>(ReadFile(OnLocation(1, "data/8/f.lnk")).size());
    PutFile(2, "data/8/f", "old copy");
    // Books the 8 bytes and one file of "old copy" on location 2, so that removing the copy has
    // something to credit and must bring both counters back to 0.
    Location(2).UpdateData(8, 1);

    long nGroup = 0;
    std::string sTemp;
    CApiError err;
    // The link leads to location 2, yet this call chooses location 1, where the parent directory
    // is. The commit then has to clear away both the link and the old copy.
    CStoredFileWriter* pWriter = m_Manager.CreateFile("data/8/f", true, err, nGroup, sTemp, nullptr, true);
    ASSERT_NE(pWriter, nullptr) << err.m_sText;
    EXPECT_EQ(nGroup, 1) << "kept on the parent's location";
    ASSERT_TRUE(pWriter->Write("back", 4, err));
    CSimpleErrorHolder holder;
    ASSERT_TRUE(pWriter->Close(1, &holder));
    delete pWriter;

    EXPECT_EQ(ReadFile(OnLocation(1, "data/8/f")), "back");
    EXPECT_FALSE(Exists(OnLocation(1, "data/8/f.lnk")));
    EXPECT_FALSE(Exists(OnLocation(2, "data/8/f"))) << "the replaced copy is removed";
    EXPECT_EQ(Location(1).GetUsedFiles(), 1);
    // Location 1 began with the link's bytes and one entry. The commit adds 4 bytes and one file
    // and credits the link, which leaves 4 and 1.
    EXPECT_EQ(Location(1).GetUsedSize(), 4);
    EXPECT_EQ(Location(2).GetUsedFiles(), 0);
    EXPECT_EQ(Location(2).GetUsedSize(), 0);
    // Had the link been empty, the size check on location 1 could not tell whether its bytes were
    // credited.
    EXPECT_GT(nLinkSize, 0);
}

TEST_F(LinkedEntryTest, BadLinksFailTheResolution)
{
    // A corrupt link is deleted; one naming a location that is not loaded
    // is kept, since the location may come later.
    const struct {
        const char* pszName;
        // A std::string with an explicit length, because the second case contains zero bytes that
        // would end a C string early.
        std::string sBytes;
        const char* pszKey;
        bool bDeleted;
    } kCases[] = {
        {"data/corrupt", "LINX garbage here", "QVERR_INVALID_LINK_HEADER", true},
        {"data/unknown", std::string("LINK\1\0\0\0/x/\0\x63\0\0\0", 16), "QVERR_INVALID_STORAGE_LOCATION_ID", false},
    };
    for (const auto& c : kCases) {
        const std::string sLink = OnLocation(1, c.pszName) + ".lnk";
        // The temporary stream closes at the end of the statement, so the bytes are on disk before
        // the path is resolved.
        std::ofstream(sLink, std::ios::binary) << c.sBytes;
        // Clears what the previous case left, then charges this link as one file, so the checks
        // below see whether a deletion credits it.
        Location(1).SetUsage(0, 0);
        Location(1).UpdateData(static_cast<int64_t>(c.sBytes.size()), 1);
        int64_t nEntry = 0, nLink = 0;
        CApiError err;
        // The added "/f" puts the link in the middle of the path, so it has to be followed to go
        // on.
        EXPECT_FALSE(Locate(std::string(c.pszName) + "/f", nEntry, nLink, err)) << c.pszName;
        EXPECT_EQ(err.m_nNumber, KeyNumber(c.pszKey)) << c.pszName << ": " << err.m_sText;
        EXPECT_EQ(Exists(sLink), !c.bDeleted) << c.pszName;
        // The corrupt link's 17 bytes go back to 0 with its deletion; the kept link's 16 bytes
        // stay charged.
        EXPECT_EQ(Location(1).GetUsedSize(), c.bDeleted ? 0 : static_cast<int64_t>(c.sBytes.size())) << c.pszName;
        EXPECT_EQ(Location(1).GetUsedFiles(), c.bDeleted ? 0 : 1) << c.pszName;
    }
}

TEST_F(LinkedEntryTest, OrphanedLinkIsDetectedShallowAndDeletedDeep)
{
    // Five components: only detected.
    PutDir(1, "data/1/5/12");
    // Nothing is put on location 2 under this path, so the link points to an entry that does not
    // exist.
    PutLink(1, "data/1/5/12/3", 2);
    int64_t nEntry = 0, nLink = 0;
    CApiError err;
    EXPECT_FALSE(Locate("data/1/5/12/3", nEntry, nLink, err));
    EXPECT_EQ(err.m_nNumber, KeyNumber("QVERR_DETECT_ORPHANED_EXTLINK"));
    EXPECT_TRUE(Exists(OnLocation(1, "data/1/5/12/3.lnk")));

    // Six components of the stored-data layout: deleted and reported.
    PutDir(1, "data/1/5/12/3");
    // The link has the same name as the directory just made, and it has to go so that the next
    // walk enters the directory on location 1.
    std::filesystem::remove(OnLocation(1, "data/1/5/12/3.lnk"));
    PutLink(1, "data/1/5/12/3/7", 2);
    CSimpleErrorHolder holder;
    CApiError deepErr;
    // Deleting the orphan does not fail the call: the result is true with no entry found, and the
    // deletion is reported through the holder instead of deepErr.
    EXPECT_TRUE(Locate("data/1/5/12/3/7", nEntry, nLink, deepErr, &holder)) << deepErr.m_sText;
    EXPECT_EQ(nEntry, 0);
    EXPECT_FALSE(Exists(OnLocation(1, "data/1/5/12/3/7.lnk")));
    ASSERT_EQ(holder.m_Errors.size(), 1u);
    EXPECT_EQ(holder.m_Errors[0].m_nNumber, KeyNumber("QVERR_DELETE_ORPHANED_EXTLINK"));
}
