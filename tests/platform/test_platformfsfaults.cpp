// Injected faults of the file API on real files: the armed operation fails
// with its errno and leaves the file system as it was, the operations around
// it run, and each kind counts on its own.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "common/filetree.h"
#include "common/killpoint.h"
#include "common/tempdir.h"
#include "ombrixapi/apierror.h"
#include "platform/platformfs.h"
#include "platform/platformfsfaults.h"

using namespace platformfs;

namespace {

namespace fs = std::filesystem;

void WriteFaultFile(const std::string& sPath, const std::string& sData)
{
    std::ofstream out(sPath, std::ios::binary | std::ios::trunc);
    out << sData;
}

class FsFaults : public ::testing::Test, protected CTestDir {
protected:
    FsFaults() : CTestDir("qvfsfaults_test_") {}
    void SetUp() override { ASSERT_TRUE(IsCreated()); }
};

}  // namespace

TEST_F(FsFaults, NothingIsAskedWithoutAnInjector)
{
    EXPECT_EQ(g_FSFaultInject, nullptr);
    {
        CFSFaultInjector faults;
        EXPECT_NE(g_FSFaultInject, nullptr);
    }
    EXPECT_EQ(g_FSFaultInject, nullptr);
}

// Each kind's n-th operation from arming fails once, with the errno and no
// trace on disk; the operations before and after it run.
TEST_F(FsFaults, TheNthOperationOfEachKindFailsOnce)
{
    const struct {
        const char* pszCase;
        FSFaultKind eKind;
        int nErrno;
    } cases[] = {
        {"open", FSFaultKind::Open, EACCES},
        {"write", FSFaultKind::Write, ENOSPC},
        {"rename", FSFaultKind::Rename, EXDEV},
        {"unlink", FSFaultKind::Unlink, EBUSY},
        {"list", FSFaultKind::List, EIO},
        {"read", FSFaultKind::Read, EIO},
        {"sync", FSFaultKind::Sync, EROFS},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.pszCase);
        CFSFaultInjector faults;
        faults.Arm(c.eKind, 2, c.nErrno);
        for (int i = 1; i <= 3; ++i) {
            const std::string sFile = Path(std::string(c.pszCase) + std::to_string(i));
            const std::string sOther = sFile + ".renamed";
            CApiError err;
            bool bOk = false;
            switch (c.eKind) {
            case FSFaultKind::Open: {
                int fd = -1;
                bOk = FileOpen(sFile.c_str(), FileModeWrite, fd, err);
                if (bOk)
                    FileClose(fd, err);
                EXPECT_EQ(fs::exists(sFile), bOk) << i;
                break;
            }
            case FSFaultKind::Write: {
                int fd = -1;
                ASSERT_TRUE(FileOpen(sFile.c_str(), FileModeWrite, fd, err));
                bOk = FileWrite(fd, "abc", 3, err);
                CApiError closeErr;
                FileClose(fd, closeErr);
                EXPECT_EQ(fs::file_size(sFile), bOk ? 3u : 0u) << i;
                break;
            }
            case FSFaultKind::Rename:
                WriteFaultFile(sFile, "x");
                bOk = FileRename(sOther.c_str(), sFile.c_str(), err);
                EXPECT_EQ(fs::exists(sFile), !bOk) << i;
                EXPECT_EQ(fs::exists(sOther), bOk) << i;
                break;
            case FSFaultKind::Unlink:
                WriteFaultFile(sFile, "x");
                bOk = FileDelete(sFile.c_str(), err);
                EXPECT_EQ(fs::exists(sFile), !bOk) << i;
                break;
            case FSFaultKind::Read: {
                WriteFaultFile(sFile, "abc");
                int fd = -1;
                ASSERT_TRUE(FileOpen(sFile.c_str(), FileModeRead, fd, err));
                char buffer[8] = {};
                unsigned nRead = 99;
                bOk = FileRead(fd, buffer, sizeof(buffer), nRead, err);
                CApiError closeErr;
                FileClose(fd, closeErr);
                EXPECT_EQ(nRead, bOk ? 3u : 0u) << i;
                break;
            }
            case FSFaultKind::Sync:
                WriteFaultFile(sFile, "x");
                bOk = FileSync(sFile.c_str(), err);
                break;
            case FSFaultKind::List: {
                fs::create_directories(sFile);
                WriteFaultFile(sFile + "/entry", "x");
                CDirectoryReader reader;
                errno = 0;
                bOk = reader.Open(sFile.c_str());
                std::string sName;
                EXPECT_EQ(reader.ReadNext(sName), bOk) << i;
                if (!bOk) {
                    EXPECT_EQ(errno, c.nErrno) << i;
                }
                break;
            }
            }
            EXPECT_EQ(bOk, i != 2) << i;
            if (!bOk && c.eKind != FSFaultKind::List) {   // the reader reports by errno
                EXPECT_EQ(err.m_nNumber, c.nErrno);
                EXPECT_NE(err.m_sText.find(std::strerror(c.nErrno)), std::string::npos) << err.m_sText;
            }
        }
        EXPECT_TRUE(faults.Fired(c.eKind));
        EXPECT_EQ(faults.Count(c.eKind), 3u);
    }
}

// The kinds count apart: opens and writes do not bring an armed rename
// nearer, re-arming restarts the count, and 0 disarms.
TEST_F(FsFaults, KindsCountApartAndArmingRestartsTheCount)
{
    CFSFaultInjector faults;
    faults.Arm(FSFaultKind::Rename, 1, EIO);
    CApiError err;
    int fd = -1;
    ASSERT_TRUE(FileOpen(Path("a").c_str(), FileModeWrite, fd, err));
    ASSERT_TRUE(FileWrite(fd, "a", 1, err));
    ASSERT_TRUE(FileClose(fd, err));
    EXPECT_EQ(faults.Count(FSFaultKind::Open), 1u);
    EXPECT_EQ(faults.Count(FSFaultKind::Write), 1u);
    EXPECT_EQ(faults.Count(FSFaultKind::Rename), 0u);
    EXPECT_FALSE(faults.Fired(FSFaultKind::Rename));

    faults.Arm(FSFaultKind::Open, 2, EIO);
    faults.Arm(FSFaultKind::Open, 1, EMFILE);  // replaces the fault above
    EXPECT_FALSE(FileOpen(Path("b").c_str(), FileModeWrite, fd, err));
    EXPECT_EQ(err.m_nNumber, EMFILE);
    ASSERT_TRUE(FileOpen(Path("c").c_str(), FileModeWrite, fd, err));
    ASSERT_TRUE(FileClose(fd, err));

    faults.Arm(FSFaultKind::Rename, 0, EIO);
    EXPECT_TRUE(FileRename(Path("d").c_str(), Path("a").c_str(), err));
    EXPECT_FALSE(faults.Fired(FSFaultKind::Rename));
    EXPECT_EQ(faults.Count(FSFaultKind::Rename), 1u);
}

// The composite operations meet the faults at their own steps and keep
// their promises: a failed copy leaves no destination, a failed append cuts
// the destination back, a move whose rename fails across devices copies.
TEST_F(FsFaults, CompositeOperationsMeetFaultsAtTheirSteps)
{
    const std::string sSource = Path("source");
    const std::string sCopy = Path("copy");
    WriteFaultFile(sSource, std::string(300000, 's'));  // three chunks of the copy
    {
        CFSFaultInjector faults;
        faults.Arm(FSFaultKind::Open, 2, EACCES);  // the destination
        CApiError err;
        EXPECT_FALSE(FileCopy(sCopy.c_str(), sSource.c_str(), err));
        EXPECT_EQ(err.m_nNumber, EACCES);
        EXPECT_FALSE(fs::exists(sCopy));
    }
    {
        CFSFaultInjector faults;
        faults.Arm(FSFaultKind::Write, 2, ENOSPC);
        CApiError err;
        EXPECT_FALSE(FileCopy(sCopy.c_str(), sSource.c_str(), err));
        EXPECT_EQ(err.m_nNumber, ENOSPC);
        EXPECT_FALSE(fs::exists(sCopy));
        EXPECT_EQ(faults.Count(FSFaultKind::Unlink), 1u);  // the clean-up
    }
    {
        WriteFaultFile(sCopy, "head");
        CFSFaultInjector faults;
        faults.Arm(FSFaultKind::Write, 3, ENOSPC);
        CApiError err;
        EXPECT_FALSE(FileCat(sCopy.c_str(), sSource.c_str(), err));
        EXPECT_EQ(ReadFile(sCopy), "head");
    }
    {
        // A failed rename is taken for a move across devices: copy, then
        // delete the source.
        const std::string sMoved = Path("moved");
        CFSFaultInjector faults;
        faults.Arm(FSFaultKind::Rename, 1, EXDEV);
        CApiError err;
        EXPECT_TRUE(FileMove(sMoved.c_str(), sSource.c_str(), err)) << err.m_sText;
        EXPECT_TRUE(faults.Fired(FSFaultKind::Rename));
        EXPECT_FALSE(fs::exists(sSource));
        EXPECT_EQ(fs::file_size(sMoved), 300000u);
        // And when the deletion of the source fails too, both stay whole.
        faults.Arm(FSFaultKind::Rename, 1, EXDEV);
        faults.Arm(FSFaultKind::Unlink, 1, EPERM);
        EXPECT_FALSE(FileMove(sSource.c_str(), sMoved.c_str(), err));
        EXPECT_EQ(err.m_nNumber, EPERM);
        EXPECT_EQ(fs::file_size(sMoved), 300000u);
        EXPECT_EQ(fs::file_size(sSource), 300000u);
    }
    {
        CFSFaultInjector faults;
        faults.Arm(FSFaultKind::Open, 1, EMFILE);
        std::string sTemp;
        int fd = 7;
        CApiError err;
        EXPECT_FALSE(FileTemporary(Dir().c_str(), sTemp, fd, err));
        EXPECT_EQ(fd, -1);
        EXPECT_EQ(err.m_nNumber, EMFILE);
        EXPECT_TRUE(GetTemporaryFileName(Dir().c_str()).size() > 0);
    }
}

// FileSync forces a file and a directory; a missing path fails with its
// error and the path.
TEST_F(FsFaults, FileSyncTakesFilesAndDirectories)
{
    WriteFaultFile(Path("synced"), "x");
    CApiError err;
    EXPECT_TRUE(FileSync(Path("synced").c_str(), err)) << err.m_sText;
    EXPECT_TRUE(FileSync(Dir().c_str(), err)) << err.m_sText;
    EXPECT_FALSE(FileSync(Path("missing").c_str(), err));
    EXPECT_EQ(err.m_nNumber, ENOENT);
    EXPECT_NE(err.m_sText.find(Path("missing")), std::string::npos) << err.m_sText;
}

// FileSystemSync forces each file system of the paths once: paths on one
// file system take one forcing (one Sync operation); a missing path fails
// with its error and the path, and an injected fault fails the call.
TEST_F(FsFaults, FileSystemSyncForcesEachFileSystemOnce)
{
    WriteFaultFile(Path("a"), "a");
    WriteFaultFile(Path("b"), "b");
    CApiError err;
    {
        CFSFaultInjector faults;
        EXPECT_TRUE(FileSystemSync({Path("a"), Path("b"), Dir()}, err)) << err.m_sText;
        EXPECT_EQ(faults.Count(FSFaultKind::Sync), 1u);
        EXPECT_TRUE(FileSystemSync({}, err)) << err.m_sText;
        EXPECT_EQ(faults.Count(FSFaultKind::Sync), 1u);
        faults.Arm(FSFaultKind::Sync, 1, EIO);
        EXPECT_FALSE(FileSystemSync({Path("a")}, err));
        EXPECT_EQ(err.m_nNumber, EIO);
    }
    EXPECT_FALSE(FileSystemSync({Path("a"), Path("missing")}, err));
    EXPECT_EQ(err.m_nNumber, ENOENT);
    EXPECT_NE(err.m_sText.find(Path("missing")), std::string::npos) << err.m_sText;
}

// Short reads of named paths: each read of a matching file gives half of
// what was asked (none of one byte) until the limit is spent; other files
// read whole, and an empty list turns them off.
TEST_F(FsFaults, ShortReadsHalveEveryReadOfANamedFileUpToTheLimit)
{
    struct Off {
        ~Off() { SetShortReadPaths({}); }
    } off;
    WriteFaultFile(Path("short.dat"), std::string(100, 's'));
    WriteFaultFile(Path("whole.dat"), std::string(100, 'w'));
    auto readsOf = [&](const std::string& sName) {
        std::vector<unsigned> counts;
        int fd = -1;
        CApiError err;
        EXPECT_TRUE(FileOpen(Path(sName).c_str(), FileModeRead, fd, err)) << err.m_sText;
        char buffer[100];
        for (unsigned nAsk : {64u, 1u, 36u}) {
            unsigned nRead = 0;
            EXPECT_TRUE(FileRead(fd, buffer, nAsk, nRead, err)) << err.m_sText;
            counts.push_back(nRead);
        }
        FileClose(fd, err);
        return counts;
    };
    const std::string sFragment = fs::canonical(Path("short.dat")).string();
    SetShortReadPaths({"", sFragment});
    EXPECT_EQ(readsOf("short.dat"), (std::vector<unsigned>{32, 0, 18}));
    EXPECT_EQ(readsOf("whole.dat"), (std::vector<unsigned>{64, 1, 35}));
    EXPECT_EQ(ShortReadsGiven(), 3u);
    SetShortReadPaths({sFragment}, 2);
    EXPECT_EQ(readsOf("short.dat"), (std::vector<unsigned>{32, 0, 36}));
    EXPECT_EQ(ShortReadsGiven(), 2u);
    SetShortReadPaths({});
    EXPECT_EQ(readsOf("short.dat"), (std::vector<unsigned>{64, 1, 35}));
}

// Failed writes: the writes to a named file past the ones let through fail
// with EIO and write nothing; other files are written as always; an empty
// list turns them off.
TEST_F(FsFaults, WritesToANamedFileFailWithEIOOnceTheFirstOnesPassed)
{
    struct Off {
        ~Off() { SetFailedWritePaths({}); }
    } off;
    WriteFaultFile(Path("failing.dat"), "");
    WriteFaultFile(Path("healthy.dat"), "");
    auto writesTo = [&](const std::string& sName) {
        std::vector<int> results;  // 0 written, else the errno
        int fd = -1;
        CApiError err;
        EXPECT_TRUE(FileOpen(Path(sName).c_str(), FileModeWrite | FileModeTruncate, fd, err)) << err.m_sText;
        for (const char* pszData : {"one", "two", "six"}) {
            CApiError writeError;
            results.push_back(FileWrite(fd, pszData, 3, writeError) ? 0 : static_cast<int>(writeError.m_nNumber));
        }
        FileClose(fd, err);
        return results;
    };
    SetFailedWritePaths({"", "failing.dat"}, 1);
    EXPECT_EQ(writesTo("failing.dat"), (std::vector<int>{0, EIO, EIO}));
    EXPECT_EQ(ReadFileText(Path("failing.dat")), "one");
    EXPECT_EQ(writesTo("healthy.dat"), (std::vector<int>{0, 0, 0}));
    EXPECT_EQ(FailedWritesGiven(), 2u);
    SetFailedWritePaths({"failing.dat"});
    EXPECT_EQ(writesTo("failing.dat"), (std::vector<int>{EIO, EIO, EIO}));
    SetFailedWritePaths({});
    EXPECT_EQ(writesTo("failing.dat"), (std::vector<int>{0, 0, 0}));
    EXPECT_EQ(FailedWritesGiven(), 0u);
}

// A kill armed at the n-th write ends the child process there: the files
// written before it are whole, the one whose write was armed has no byte,
// the later ones were never made.  Armed past the last write, the work ends
// and the killer says so.
TEST_F(FsFaults, AnArmedKillEndsTheChildAtTheNthWrite)
{
    const auto writeFiles = [this] {
        for (int i = 1; i <= 5; ++i) {
            CApiError err;
            int fd = -1;
            if (!FileOpen(Path("k" + std::to_string(i)).c_str(), FileModeWrite, fd, err) ||
                !FileWrite(fd, "12345", 5, err) || !FileClose(fd, err))
                _exit(5);
        }
    };
    CKillPoint killer;
    EXPECT_EQ(killer.AtFileOp(FSFaultKind::Write, 3, writeFiles), "");
    EXPECT_EQ(fs::file_size(Path("k1")), 5u);
    EXPECT_EQ(fs::file_size(Path("k2")), 5u);
    EXPECT_EQ(fs::file_size(Path("k3")), 0u);
    EXPECT_FALSE(fs::exists(Path("k4")));

    EXPECT_EQ(killer.AtFileOp(FSFaultKind::Write, 6, writeFiles), "the work ended before the kill point");
    EXPECT_EQ(fs::file_size(Path("k5")), 5u);
}
