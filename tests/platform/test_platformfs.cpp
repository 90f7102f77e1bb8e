// The file API on real files in a per-test directory.
#include <fcntl.h>
#include <grp.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "ombrixapi/apierror.h"
#include "platform/platform.h"
#include "platform/platformfs.h"
#include "qvlocale/localizedstring.h"
#include "common/tempdir.h"

using namespace platformfs;

namespace {

// Expected texts are built from strerror at run time, so the tests hold whatever wording the C
// library or locale gives.
std::string FsSysText(int nErrno)
{
    return std::strerror(nErrno);
}

// Goes through ofstream rather than the file API, so preparing a file adds nothing to the hook
// count. The stream closes on return, which puts the data in the file before the next call looks
// at it.
void WriteFile(const std::string& sPath, const std::string& sData)
{
    std::ofstream out(sPath, std::ios::binary | std::ios::trunc);
    out << sData;
}

// The i / 251 term shifts the sequence by one letter after each 251 bytes: index 251 gives 'q',
// where i * 7 alone would give 'p'. Without it the text would repeat every 26 bytes, and a
// misplaced block could go unnoticed.
std::string FilePattern(size_t n)
{
    std::string s(n, '\0');
    for (size_t i = 0; i < n; ++i)
        s[i] = static_cast<char>('a' + (i * 7 + i / 251) % 26);
    return s;
}

// Uses lstat, so a link is judged by itself and not by its target. The failure value has bits
// outside 07777, so it cannot equal a real mode; even masked with 0777 it gives 0777, which
// differs from the 0700 the directory tests expect.
unsigned Mode(const std::string& sPath)
{
    struct stat sb;
    if (lstat(sPath.c_str(), &sb) != 0)
        return 0xFFFFFFFFu;
    return sb.st_mode & 07777;
}

// Counts the calls of the change hook while installed.
int g_nHookCalls = 0;
// Optional extra step for a test, given the number of the current call. Counting starts at 1,
// because the counter goes up before the action runs.
std::function<void(int)> g_HookAction;
// The hook takes no arguments, so the count and the action have to live in globals that the
// fixture resets.
void CountingHook()
{
    ++g_nHookCalls;
    if (g_HookAction)
        g_HookAction(g_nHookCalls);
}

// gtest builds a new fixture object for each test, so each one starts with its own directory from
// CTestDir and a hook count of zero.
class FileApiTest : public ::testing::Test, protected CTestDir {
protected:
    FileApiTest() : CTestDir("qvfileapi_test_") {}
    void SetUp() override
    {
        // A fatal failure here makes gtest skip the test body, so no test goes on without its
        // directory.
        ASSERT_TRUE(IsCreated());
        g_nHookCalls = 0;
        g_HookAction = nullptr;
        g_FSChangeIntercept = CountingHook;
    }
    void TearDown() override
    {
        // The hook and its action are globals that outlive the test. An action may hold references
        // to locals of the test body, which are gone by now, so both must be cleared before other
        // code can trigger them.
        g_FSChangeIntercept = nullptr;
        g_HookAction = nullptr;
    }
};

// ---- FileOpen and descriptor operations ------------------------------------

TEST_F(FileApiTest, OpenModesDecideAccessCreationAndHook)
{
    // The mode is a set of bits: 1 reads, 2 writes, 4 appends and 8 truncates. Every row that can
    // write also creates a missing file and calls the hook; reading alone does neither.
    const struct {
        int nMode;
        bool bCreates;   // creates a missing file
        bool bCanRead;
        bool bCanWrite;
        bool bHook;
    } cases[] = {
        {1, false, true, false, false},
        {2, true, false, true, true},
        {4, true, false, true, true},
        {3, true, true, true, true},
        {5, true, true, true, true},
        {2 | 8, true, false, true, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.nMode);
        // Each mode gets its own file name, for example "m10" for 2 | 8, so no case finds a file
        // that an earlier one created.
        std::string sPath = Path(std::string("m") + std::to_string(c.nMode));
        CApiError err;
        // Starts at a value that is neither valid nor -1, so the check for -1 below proves that a
        // failed open sets the descriptor itself.
        int fd = -5;
        g_nHookCalls = 0;
        bool bOk = FileOpen(sPath.c_str(), c.nMode, fd, err);
        EXPECT_EQ(g_nHookCalls > 0, c.bHook);
        if (!c.bCreates) {
            EXPECT_FALSE(bOk);
            EXPECT_EQ(fd, -1);
            EXPECT_EQ(err.m_nNumber, ENOENT);
            EXPECT_EQ(err.m_nType, 0x307);
            EXPECT_EQ(err.m_sText, FsSysText(ENOENT) + " (" + sPath + ")");
            continue;
        }
        ASSERT_TRUE(bOk) << err.m_sText;
        EXPECT_EQ(Mode(sPath), 0600u);
        // Close-on-exec keeps the descriptor from leaking into programs started later.
        EXPECT_NE(fcntl(fd, F_GETFD) & FD_CLOEXEC, 0);
        char c1;
        // The file is new and empty, so a permitted read returns 0 and a forbidden one returns -1.
        // That is why the test is for >= 0 and not for a byte count.
        EXPECT_EQ(read(fd, &c1, 1) >= 0, c.bCanRead);
        EXPECT_EQ(write(fd, "z", 1) == 1, c.bCanWrite);
        EXPECT_TRUE(FileClose(fd, err));
    }
}

TEST_F(FileApiTest, OpenWithoutReadWriteOrAppendIsInvalid)
{
    // Truncate (8) by itself grants no access, so it is refused just like 0. The last check in the
    // loop shows that the refusal comes before any file is made.
    for (int nMode : {0, 8}) {
        CApiError err;
        int fd = 0;
        std::string sPath = Path("never");
        EXPECT_FALSE(FileOpen(sPath.c_str(), nMode, fd, err));
        EXPECT_EQ(err.m_nNumber, EINVAL);
        EXPECT_EQ(err.m_nType, 0x307);
        EXPECT_EQ(err.m_sText, FsSysText(EINVAL) + " (" + sPath + ")");
        EXPECT_NE(access(sPath.c_str(), F_OK), 0);
    }
}

TEST_F(FileApiTest, AppendAndTruncateModes)
{
    std::string sPath = Path("f");
    WriteFile(sPath, "start");
    CApiError err;
    int fd = -1;
    // Mode 4 puts the data after the existing "start" without a seek.
    ASSERT_TRUE(FileOpen(sPath.c_str(), 4, fd, err));
    ASSERT_TRUE(FileWrite(fd, "+more", 5, err));
    FileClose(fd, err);
    EXPECT_EQ(ReadFile(sPath), "start+more");

    // Bit 8 empties the file first; otherwise "new" would replace three bytes and leave "rt+more"
    // behind them.
    ASSERT_TRUE(FileOpen(sPath.c_str(), 2 | 8, fd, err));
    ASSERT_TRUE(FileWrite(fd, "new", 3, err));
    FileClose(fd, err);
    EXPECT_EQ(ReadFile(sPath), "new");

    // Write without truncate overwrites in place.
    ASSERT_TRUE(FileOpen(sPath.c_str(), 2, fd, err));
    ASSERT_TRUE(FileWrite(fd, "N", 1, err));
    FileClose(fd, err);
    // Writing begins at offset 0, so one byte turns "new" into "New" and the rest stays.
    EXPECT_EQ(ReadFile(sPath), "New");
}

TEST_F(FileApiTest, ReadWriteSeekTellSizeTruncate)
{
    std::string sPath = Path("data");
    CApiError err;
    int fd = -1;
    ASSERT_TRUE(FileOpen(sPath.c_str(), 3, fd, err));
    std::string sData = FilePattern(300000);
    // Opening in mode 3 has already called the hook, so the count must start again to measure the
    // write alone.
    g_nHookCalls = 0;
    // One FileWrite calls the hook once, even for 300000 bytes.
    ASSERT_TRUE(FileWrite(fd, sData.data(), static_cast<unsigned>(sData.size()), err));
    EXPECT_EQ(g_nHookCalls, 1);

    long long n = -1;
    ASSERT_TRUE(FileTell(fd, n, err));
    EXPECT_EQ(n, 300000);
    ASSERT_TRUE(FileSize(fd, n, err));
    EXPECT_EQ(n, 300000);
    ASSERT_TRUE(FileSize(sPath.c_str(), n, err));
    EXPECT_EQ(n, 300000);

    // The rows build on each other and must stay in this order: the first goes to 10, the second
    // adds 5 to that, and the third counts back from the end, 300000 - 100 = 299900.
    const struct {
        long long nOffset;
        _tag_seek_type eType;
        long long nExpect;
    } seeks[] = {{10, SeekFromStart, 10}, {5, SeekFromCurrent, 15}, {-100, SeekFromEnd, 299900}};
    for (const auto& s : seeks) {
        ASSERT_TRUE(FileSeek(fd, s.nOffset, s.eType, err));
        ASSERT_TRUE(FileTell(fd, n, err));
        EXPECT_EQ(n, s.nExpect);
    }
    char buf[200];
    unsigned nRead = 0;
    // Only 100 bytes remain after offset 299900, so the 200-byte request succeeds with a smaller
    // count. Callers must look at nRead, not just at the result.
    ASSERT_TRUE(FileRead(fd, buf, sizeof(buf), nRead, err));
    EXPECT_EQ(nRead, 100u);
    EXPECT_EQ(std::string(buf, 100), sData.substr(299900));
    // The end of the file is no error.
    ASSERT_TRUE(FileRead(fd, buf, sizeof(buf), nRead, err));
    EXPECT_EQ(nRead, 0u);

    // Values on either side of the valid seek types are refused with EINVAL. The text carries no
    // path, because the call knows only a descriptor.
    for (int nType : {0, 4}) {
        CApiError e;
        EXPECT_FALSE(FileSeek(fd, 0, static_cast<_tag_seek_type>(nType), e));
        EXPECT_EQ(e.m_nNumber, EINVAL);
        EXPECT_EQ(e.m_nType, 0x307);
        EXPECT_EQ(e.m_sText, FsSysText(EINVAL));
    }

    g_nHookCalls = 0;
    ASSERT_TRUE(FileTruncate(fd, 1000, err));
    EXPECT_EQ(g_nHookCalls, 1);
    // The size is asked by path while the descriptor is still open, so the new length must show
    // without a close.
    ASSERT_TRUE(FileSize(sPath.c_str(), n, err));
    EXPECT_EQ(n, 1000);
    EXPECT_TRUE(FileFlushBuffers(fd));
    ASSERT_TRUE(FileClose(fd, err));

    // Operations on a closed descriptor report the system error.
    CApiError e;
    EXPECT_FALSE(FileRead(fd, buf, 1, nRead, e));
    EXPECT_EQ(e.m_nNumber, EBADF);
    EXPECT_EQ(e.m_sText, FsSysText(EBADF));
    // FileFlushBuffers takes no error object, so its result is all there is to check.
    EXPECT_FALSE(FileFlushBuffers(fd));
    CApiError e2;
    EXPECT_FALSE(FileSize(Path("missing").c_str(), n, e2));
    EXPECT_EQ(e2.m_sText, FsSysText(ENOENT) + " (" + Path("missing") + ")");
}

TEST_F(FileApiTest, StatKindsAndTimes)
{
    std::string sFile = Path("file");
    WriteFile(sFile, "12345");
    std::string sDir = Path("dir");
    ASSERT_EQ(mkdir(sDir.c_str(), 0700), 0);
    std::string sFifo = Path("fifo");
    ASSERT_EQ(mkfifo(sFifo.c_str(), 0600), 0);

    CApiError err;
    _tag_stat_struct st;
    // The last time given is the modification time, as the check of mtime shows. Setting times
    // also makes the system stamp ctime with the present, hence the comparison with now and a
    // tolerance of five seconds.
    ASSERT_TRUE(FileSetTime(sFile.c_str(), 1000000000, 1200000000, err));
    ASSERT_TRUE(FileStat(sFile.c_str(), st, err));
    EXPECT_EQ(st.kind, 0);
    EXPECT_EQ(st.size, 5);
    EXPECT_EQ(st.mtime, 1200000000);
    EXPECT_NEAR(static_cast<double>(st.ctime), static_cast<double>(time(nullptr)), 5.0);

    ASSERT_TRUE(FileStat(sDir.c_str(), st, err));
    EXPECT_EQ(st.kind, 1);

    CApiError e;
    // The system can stat a fifo without trouble; EIO is the API's own answer for something that
    // is neither a file (kind 0) nor a directory (kind 1).
    EXPECT_FALSE(FileStat(sFifo.c_str(), st, e));
    EXPECT_EQ(e.m_nNumber, EIO);
    EXPECT_EQ(e.m_nType, 0x307);
    EXPECT_EQ(e.m_sText, FsSysText(EIO) + " (" + sFifo + ")");

    // On Linux, opening a fifo with O_RDWR returns at once, while O_RDONLY would block until a
    // writer came.
    int fd = open(sFifo.c_str(), O_RDWR);
    ASSERT_GE(fd, 0);
    CApiError e2;
    EXPECT_FALSE(FileStat(fd, st, e2));
    EXPECT_EQ(e2.m_nNumber, EIO);
    EXPECT_EQ(e2.m_sText, FsSysText(EIO));
    close(fd);

    fd = open(sFile.c_str(), O_RDONLY);
    ASSERT_TRUE(FileStat(fd, st, err));
    EXPECT_EQ(st.kind, 0);
    EXPECT_EQ(st.size, 5);
    // The value may carry the file type bits, as st_mode does; what ends up in the permissions is
    // 0640.
    ASSERT_TRUE(FileSetAttr(fd, 0100640, err));
    EXPECT_EQ(Mode(sFile), 0640u);
    close(fd);

    // Failures add the system text once more.
    CApiError e3;
    EXPECT_FALSE(FileSetTime(Path("missing").c_str(), 1, 1, e3));
    EXPECT_EQ(e3.m_nNumber, ENOENT);
    // The parentheses hold the system text where other calls put the path, so callers cannot learn
    // the file name from this message.
    EXPECT_EQ(e3.m_sText, FsSysText(ENOENT) + " (" + FsSysText(ENOENT) + ")");
    CApiError e4;
    int fdBad = 100000;
    EXPECT_FALSE(FileSetAttr(fdBad, 0600, e4));
    EXPECT_EQ(e4.m_sText, FsSysText(EBADF) + " (" + FsSysText(EBADF) + ")");
}

// ---- path operations -------------------------------------------------------

TEST_F(FileApiTest, DeleteCreateRemoveRenameCallTheHookAndNamePaths)
{
    std::string sDir = Path("d");
    CApiError err;
    g_nHookCalls = 0;
    ASSERT_TRUE(DirectoryCreate(sDir.c_str(), err));
    EXPECT_EQ(Mode(sDir) & 0777, 0700u);
    // The EEXIST of the system must not reach the caller either, so the error number has to stay
    // 0.
    EXPECT_TRUE(DirectoryCreate(sDir.c_str(), err));  // existing counts as success
    EXPECT_EQ(err.m_nNumber, 0);

    std::string sA = Path("d/a"), sB = Path("d/b");
    WriteFile(sA, "A");
    ASSERT_TRUE(FileRename(sB.c_str(), sA.c_str(), err));  // destination first
    EXPECT_EQ(ReadFile(sB), "A");
    EXPECT_NE(access(sA.c_str(), F_OK), 0);

    CApiError e;
    // The earlier rename took d/a away, so the source is missing. The message names the source
    // first and then the destination, the reverse of the argument order.
    EXPECT_FALSE(FileRename(sB.c_str(), sA.c_str(), e));
    EXPECT_EQ(e.m_sText, FsSysText(ENOENT) + " (" + sA + ") (" + sB + ")");

    CApiError e2;
    // The directory still holds d/b, so removal must fail here; it works further down only because
    // the file is deleted first.
    EXPECT_FALSE(DirectoryRemove(sDir.c_str(), e2));
    EXPECT_EQ(e2.m_nNumber, ENOTEMPTY);
    EXPECT_EQ(e2.m_sText, FsSysText(ENOTEMPTY) + " (" + sDir + ")");
    ASSERT_TRUE(FileDelete(sB.c_str(), err));
    CApiError e3;
    EXPECT_FALSE(FileDelete(sB.c_str(), e3));
    EXPECT_EQ(e3.m_sText, FsSysText(ENOENT) + " (" + sB + ")");
    ASSERT_TRUE(DirectoryRemove(sDir.c_str(), err));
    CApiError e4;
    EXPECT_FALSE(DirectoryCreate(Path("no/such").c_str(), e4));
    EXPECT_EQ(e4.m_sText, FsSysText(ENOENT) + " (" + Path("no/such") + ")");
    // Every one of these calls changes or tries to change the file system.
    EXPECT_EQ(g_nHookCalls, 9);
}

TEST_F(FileApiTest, CopyAndCatMoveWholeContents)
{
    // The sizes cover an empty file, a single byte, exactly 131072, one byte more, and 400000,
    // which is three times 131072 plus a rest of 6784.
    const size_t sizes[] = {0, 1, 131072, 131073, 400000};
    for (size_t n : sizes) {
        SCOPED_TRACE(n);
        std::string sSrc = Path("src"), sDst = Path("dst");
        std::string sData = FilePattern(n);
        WriteFile(sSrc, sData);
        // These 28 bytes outlast the smallest sources, so a copy that did not empty the
        // destination would show up for sizes 0 and 1.
        WriteFile(sDst, "old contents that are longer");
        CApiError err;
        ASSERT_TRUE(FileCopy(sDst.c_str(), sSrc.c_str(), err)) << err.m_sText;
        EXPECT_EQ(ReadFile(sDst), sData);

        // The destination already equals the source after the copy, so appending it once more must
        // give the data twice.
        ASSERT_TRUE(FileCat(sDst.c_str(), sSrc.c_str(), err)) << err.m_sText;
        EXPECT_EQ(ReadFile(sDst), sData + sData);
        // With the destination gone, FileCat has to create it, and the file gets the private mode
        // 0600.
        unlink(sDst.c_str());
        ASSERT_TRUE(FileCat(sDst.c_str(), sSrc.c_str(), err)) << err.m_sText;
        EXPECT_EQ(ReadFile(sDst), sData);
        EXPECT_EQ(Mode(sDst), 0600u);
    }
}

TEST_F(FileApiTest, CopyFailuresNameBothFilesAndLeaveNoDestination)
{
    std::string sSrc = Path("src"), sDst = Path("dst");
    CApiError e;
    EXPECT_FALSE(FileCopy(sDst.c_str(), sSrc.c_str(), e));
    EXPECT_EQ(e.m_nNumber, ENOENT);
    // The first pair of parentheses names the file that could not be opened, and the copy then
    // adds source and destination. With a missing source its name therefore appears twice.
    EXPECT_EQ(e.m_sText, FsSysText(ENOENT) + " (" + sSrc + ") (" + sSrc + ") (" + sDst + ")");
    EXPECT_NE(access(sDst.c_str(), F_OK), 0);

    WriteFile(sSrc, "abc");
    std::string sBadDst = Path("nodir/dst");
    CApiError e2;
    EXPECT_FALSE(FileCopy(sBadDst.c_str(), sSrc.c_str(), e2));
    // Here opening the destination fails, so its path comes first, ahead of the same source and
    // destination pair.
    EXPECT_EQ(e2.m_sText, FsSysText(ENOENT) + " (" + sBadDst + ") (" + sSrc + ") (" + sBadDst + ")");

    // A directory as source: opening works, reading fails; the destination
    // made for it is removed again.
    std::string sDirSrc = Path("dirsrc");
    ASSERT_EQ(mkdir(sDirSrc.c_str(), 0700), 0);
    CApiError e3;
    EXPECT_FALSE(FileCopy(sDst.c_str(), sDirSrc.c_str(), e3));
    EXPECT_NE(access(sDst.c_str(), F_OK), 0);
}

TEST_F(FileApiTest, SourceThatShrinksDuringCopyIsAShortRead)
{
    std::string sSrc = Path("src"), sDst = Path("dst");
    std::string sData = FilePattern(3 * 131072);
    WriteFile(sSrc, sData);
    // The hook runs before the destination is opened (call 1) and before each
    // chunk is written (call 2 onwards): cut the source after the first chunk.
    g_HookAction = [&](int nCall) {
        // By call 2 the first 131072 bytes are in memory. Cutting the file to 100 bytes leaves
        // nothing at the next read position, so the read returns 0 while two thirds of the data
        // are still due.
        if (nCall == 2)
            truncate(sSrc.c_str(), 100);
    };
    CApiError err;
    g_nHookCalls = 0;
    EXPECT_FALSE(FileCopy(sDst.c_str(), sSrc.c_str(), err));
    // A read that merely ends early sets no errno, so the API reports its own number with type
    // 0x301 instead of 0x307, and its text comes from the localized strings.
    EXPECT_EQ(err.m_nNumber, 101003);
    EXPECT_EQ(err.m_nType, 0x301);
    EXPECT_EQ(err.m_sText, CTranslatedLocalizedString("QVERR_SHORT_DATA_READ").m_sText + " (" + sSrc +
                               ") (" + sDst + ")");
    EXPECT_NE(access(sDst.c_str(), F_OK), 0);

    // Appending to an existing file: its former contents survive the failure.
    WriteFile(sSrc, sData);
    WriteFile(sDst, "precious");
    // The action fires on call 2 exactly. Without this reset the count would go on from the copy
    // above and the source would not be cut at all.
    g_nHookCalls = 0;
    CApiError err2;
    EXPECT_FALSE(FileCat(sDst.c_str(), sSrc.c_str(), err2));
    EXPECT_EQ(err2.m_nNumber, 101003);
    // The failure comes after the first chunk was due to be appended, so getting just the old
    // eight bytes back requires the append to be undone.
    EXPECT_EQ(ReadFile(sDst), "precious");
}

TEST_F(FileApiTest, MoveRenamesOrCopiesAcrossFileSystems)
{
    std::string sSrc = Path("src"), sDst = Path("dst");
    WriteFile(sSrc, "payload");
    CApiError err;
    ASSERT_TRUE(FileMove(sDst.c_str(), sSrc.c_str(), err));
    EXPECT_EQ(ReadFile(sDst), "payload");
    EXPECT_NE(access(sSrc.c_str(), F_OK), 0);

    // Across file systems: the first writable one of these that is not the
    // test directory's (the test directory may itself be on /dev/shm).
    struct stat here;
    // Two paths lie on different file systems when their st_dev differs. A plain rename cannot
    // cross that border, so the move has to copy and then delete.
    ASSERT_EQ(stat(m_sDir.c_str(), &here), 0);
    const char* pszOtherFs = nullptr;
    for (const char* psz : {"/dev/shm", "/tmp", "/var/tmp", "/run"}) {
        struct stat st;
        if (stat(psz, &st) == 0 && st.st_dev != here.st_dev && access(psz, W_OK) == 0) {
            pszOtherFs = psz;
            break;
        }
    }
    if (pszOtherFs != nullptr) {
        // The process id keeps parallel runs apart. The file lies outside the test directory, so
        // the test has to unlink it itself.
        std::string sOther = std::string(pszOtherFs) + "/qvfileapi_move_" + std::to_string(getpid());
        ASSERT_TRUE(FileMove(sOther.c_str(), sDst.c_str(), err)) << err.m_sText;
        EXPECT_EQ(ReadFile(sOther), "payload");
        EXPECT_NE(access(sDst.c_str(), F_OK), 0);
        unlink(sOther.c_str());
    }

    CApiError e;
    EXPECT_FALSE(FileMove(sDst.c_str(), Path("missing").c_str(), e));
    EXPECT_EQ(e.m_nNumber, ENOENT);
    EXPECT_NE(access(sDst.c_str(), F_OK), 0);
}

TEST_F(FileApiTest, MakeSureDirExistsCreatesAndCountsLevels)
{
    // The count is what this call created, whatever the caller's variable
    // held before.
    struct {
        const char* pszPath;
        // The rows share one tree and depend on their order: the first creates a, b and c, the
        // next two find them there, with or without the final slash, and the last adds only d and
        // e.
        int nCreated;
    } const cases[] = {
        {"a/b/c/", 3},
        {"a/b/c/", 0},
        {"a/b/c", 0},
        {"a/b/c/d/e", 2},
    };
    CApiError err;
    for (const auto& c : cases) {
        int nCreated = 7;
        ASSERT_TRUE(MakeSureDirExists(Path(c.pszPath).c_str(), &err, &nCreated)) << err.m_sText;
        EXPECT_EQ(nCreated, c.nCreated) << c.pszPath;
    }
    for (const char* psz : {"a", "a/b", "a/b/c", "a/b/c/d/e"})
        EXPECT_EQ(Mode(Path(psz)) & 0777, 0700u) << psz;

    // Both output pointers may be null, for callers who care only about the result.
    EXPECT_TRUE(MakeSureDirExists(Path("a/b/c/f").c_str(), nullptr, nullptr));
    EXPECT_EQ(Mode(Path("a/b/c/f")) & 0777, 0700u);
    // An empty path and the root leave nothing to create, which counts as success.
    EXPECT_TRUE(MakeSureDirExists("", nullptr, nullptr));
    EXPECT_TRUE(MakeSureDirExists("/", nullptr, nullptr));

    CApiError e;
    // A name without a slash has no higher level to climb to, so the call gives up with its own
    // error instead of creating the directory in the current one.
    EXPECT_FALSE(MakeSureDirExists("qv_relative_missing_dir", &e, nullptr));
    EXPECT_EQ(e.m_nNumber, 101004);
    EXPECT_EQ(e.m_nType, 0x301);
    EXPECT_EQ(e.m_sText, CTranslatedLocalizedString("QVERR_CANNOT_TRUNCATE_PATH").m_sText +
                             " (qv_relative_missing_dir)");

    // A file in the way.
    WriteFile(Path("file"), "x");
    CApiError e2;
    int nCreated = 7;
    EXPECT_FALSE(MakeSureDirExists(Path("file/sub/x").c_str(), &e2, &nCreated));
    // The count is set on failure too, so the 7 from before must not survive.
    EXPECT_EQ(nCreated, 0);
    EXPECT_EQ(e2.m_nNumber, ENOTDIR);
    // The message names the level where creation stopped, file/sub, and not the full path that was
    // asked for.
    EXPECT_EQ(e2.m_sText, FsSysText(ENOTDIR) + " (" + Path("file/sub") + ")");
}

TEST_F(FileApiTest, MakeSureDirExistsUnderUnsearchableDirectory)
{
    std::string sLocked = Path("locked");
    ASSERT_EQ(mkdir(sLocked.c_str(), 0755), 0);
    // Without the search bit nothing below the directory can be looked up, though its own entry
    // still exists. Root is exempt from this check, which is why the call runs in a child that
    // gives up its rights.
    chmod(sLocked.c_str(), 0644);
    std::string sTarget = sLocked + "/x/y";
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    // Dropping privileges cannot be taken back, so a forked child does it and the test process
    // keeps its identity.
    pid_t pid = fork();
    if (pid == 0) {
        close(fds[0]);
        std::string s;
        // The order matters: groups and group id must change while the process is still root,
        // because after setuid it may no longer do so.
        if (geteuid() == 0 && (setgroups(0, nullptr) != 0 || setgid(65534) != 0 || setuid(65534) != 0)) {
            // Sent through the pipe like a result, so the comparison at the end fails and shows
            // the reason.
            s = "cannot drop privileges";
        } else {
            CApiError e;
            int n = 0;
            bool b = MakeSureDirExists(sTarget.c_str(), &e, &n);
            s = std::to_string(b) + "|" + std::to_string(n) + "|" + std::to_string(e.m_nNumber) + "|" + e.m_sText;
        }
        // An expectation that failed in the child would be recorded only in the child's copy of
        // gtest, so the outcome goes to the parent as text.
        ssize_t w = write(fds[1], s.data(), s.size());
        (void)w;
        // Ends the child here. Returning would let it carry on with the remaining tests, and a
        // normal exit would flush stdio buffers inherited from the parent.
        _exit(0);
    }
    // The parent must close its own write end; as long as it stayed open, read would not report
    // the end and the loop below would hang.
    close(fds[1]);
    std::string sOut;
    char buf[512];
    ssize_t r;
    while ((r = read(fds[0], buf, sizeof(buf))) > 0)
        sOut.append(buf, static_cast<size_t>(r));
    close(fds[0]);
    // Waiting comes after the pipe is drained, so the child cannot be stuck on a full pipe, and no
    // zombie is left.
    waitpid(pid, nullptr, 0);
    // The fields are result, created count, error number and text. The path is the first level
    // that could not be reached, locked/x, not the whole target.
    EXPECT_EQ(sOut, "0|0|" + std::to_string(EACCES) + "|" + FsSysText(EACCES) + " (" + sLocked + "/x)");
}

TEST_F(FileApiTest, TemporaryFilesAreUniqueAndPrivate)
{
    std::string sPrefix = g_FileApiConfig.m_szTempPrefix;
    ASSERT_EQ(sPrefix.size(), 7u);
    EXPECT_EQ(sPrefix.substr(0, 3), "qvb");
    EXPECT_EQ(sPrefix.find_first_not_of("0123456789abcdef", 3), std::string::npos);
    // The four hex digits hold two bytes. A value of at most 254 means the upper byte, which
    // carries the node number, is 0 at this point.
    EXPECT_LE(std::stoul(sPrefix.substr(3), nullptr, 16), 254u);

    CApiError err;
    std::string sA, sB;
    int fdA = -1, fdB = -1;
    ASSERT_TRUE(FileTemporary(m_sDir.c_str(), sA, fdA, err)) << err.m_sText;
    // The same directory with a final slash must not lead to a double one; the length check below
    // would catch the extra character.
    ASSERT_TRUE(FileTemporary((m_sDir + "/").c_str(), sB, fdB, err)) << err.m_sText;
    EXPECT_NE(sA, sB);
    for (const std::string& s : {sA, sB}) {
        EXPECT_EQ(s.rfind(m_sDir + "/" + sPrefix, 0), 0u) << s;
        // Directory, one slash, the seven characters of the prefix and six more that make the name
        // unique.
        EXPECT_EQ(s.size(), m_sDir.size() + 1 + 7 + 6) << s;
        EXPECT_EQ(Mode(s), 0600u);
    }
    EXPECT_NE(fcntl(fdA, F_GETFD) & FD_CLOEXEC, 0);
    ASSERT_EQ(write(fdA, "rw", 2), 2);
    // The offset stands behind the two written bytes, so it must go back to the start before the
    // read can show that the descriptor works both ways.
    ASSERT_EQ(lseek(fdA, 0, SEEK_SET), 0);
    char c2[2];
    EXPECT_EQ(read(fdA, c2, 2), 2);
    close(fdA);
    close(fdB);

    std::string sName = GetTemporaryFileName(m_sDir.c_str());
    EXPECT_FALSE(sName.empty());
    // Because the file exists, the name stays taken until the caller deletes it.
    EXPECT_EQ(access(sName.c_str(), F_OK), 0);  // stays on disk
    EXPECT_EQ(GetTemporaryFileName(Path("missing").c_str()), "");

    CApiError e;
    int fd = -1;
    std::string sOut;
    EXPECT_FALSE(FileTemporary(Path("missing").c_str(), sOut, fd, e));
    EXPECT_EQ(e.m_nNumber, ENOENT);
    // The text names the file tried: directory, prefix and six characters.
    std::string sTried = FsSysText(ENOENT) + " (" + Path("missing") + "/" + sPrefix;
    EXPECT_EQ(e.m_sText.rfind(sTried, 0), 0u) << e.m_sText;
    // The seven extra characters are the six varying ones and the closing parenthesis, whose
    // values cannot be known beforehand.
    EXPECT_EQ(e.m_sText.size(), sTried.size() + 7) << e.m_sText;
    EXPECT_EQ(e.m_sText.back(), ')');

    std::string sLong(600, 'd');
    CApiError e2;
    EXPECT_FALSE(FileTemporary(sLong.c_str(), sOut, fd, e2));
    EXPECT_EQ(e2.m_nNumber, ENAMETOOLONG);
}

TEST_F(FileApiTest, TemporaryPrefixCarriesTheNodeNumber)
{
    std::string sOld = g_FileApiConfig.m_szTempPrefix;
    const struct {
        // Node numbers wrap at 255, not 256: 255 becomes 0 and 256 becomes 1. A negative number is
        // folded into the same range, so -1 gives 254.
        long nNode;
        unsigned nHigh;
    } cases[] = {{0, 0}, {1, 1}, {254, 254}, {255, 0}, {256, 1}, {-1, 254}};
    for (const auto& c : cases) {
        g_FileApiConfig.setTempPrefix(c.nNode);
        std::string s = g_FileApiConfig.m_szTempPrefix;
        ASSERT_EQ(s.size(), 7u) << s;
        unsigned long n = std::stoul(s.substr(3), nullptr, 16);
        // Dividing by 256 takes the first two hex digits, the node; the remainder is the second
        // byte, which the test only limits to 254.
        EXPECT_EQ(n / 256, c.nHigh) << c.nNode << " " << s;
        EXPECT_LE(n % 256, 254u);
    }
    // The prefix is global to the process, and the test of temporary files expects node 0 in it,
    // so the old value goes back.
    snprintf(g_FileApiConfig.m_szTempPrefix, sizeof(g_FileApiConfig.m_szTempPrefix), "%s", sOld.c_str());
}

TEST_F(FileApiTest, CanRenameWithinOneFileSystem)
{
    std::string sA = Path("a"), sB = Path("b");
    ASSERT_EQ(mkdir(sA.c_str(), 0700), 0);
    ASSERT_EQ(mkdir(sB.c_str(), 0700), 0);
    EXPECT_TRUE(CanRename(sA.c_str(), sB.c_str()));
    // Nothing is left behind.
    std::vector<std::string> names;
    CDirectoryReader reader;
    reader.ReadAll(sA.c_str(), names);
    EXPECT_TRUE(names.empty());
    reader.ReadAll(sB.c_str(), names);
    EXPECT_TRUE(names.empty());
    EXPECT_FALSE(CanRename(Path("missing").c_str(), sB.c_str()));
    EXPECT_FALSE(CanRename(sA.c_str(), Path("missing").c_str()));
    // The first directory exists in the failing call just above, so anything put there for the
    // trial must be gone even though the second is missing.
    reader.ReadAll(sA.c_str(), names);
    EXPECT_TRUE(names.empty());

    struct stat a, b;
    if (stat("/dev/shm", &a) == 0 && stat(m_sDir.c_str(), &b) == 0 && a.st_dev != b.st_dev &&
        access("/dev/shm", W_OK) == 0) {
        EXPECT_FALSE(CanRename(sA.c_str(), "/dev/shm"));
    }
}

TEST(FileApiPaths, LocalPathsAndTemporaryPath)
{
    EXPECT_FALSE(IsLocalPath(""));
    EXPECT_FALSE(IsLocalPath("qv_relative_missing"));  // the walk ends
    EXPECT_FALSE(IsLocalPath("/proc/self"));
    if (access("/dev/shm", F_OK) == 0) {
        EXPECT_TRUE(IsLocalPath("/dev/shm"));
        // The missing levels are skipped until an existing one is found, and that one decides.
        EXPECT_TRUE(IsLocalPath("/dev/shm/qv/no/such/file"));  // walks up to /dev/shm
    }
    std::string sTemp = GetTemporaryPath();
    // An empty result stands for no usable directory among the candidates.
    EXPECT_TRUE(sTemp == "/tmp" || sTemp == "/usr/tmp" || sTemp == "/var/tmp" || sTemp.empty()) << sTemp;
    // /tmp has to win whenever it can be read, written and searched, even if the others would do
    // as well.
    if (access("/tmp", R_OK | W_OK | X_OK) == 0) {
        EXPECT_EQ(sTemp, "/tmp");
    }
    EXPECT_TRUE(CheckOldStorage("/any"));
    EXPECT_TRUE(FileClearAttributes("/any"));
}

// ---- text operations ---------------------------------------------------------

TEST(FileApiText, SlashesAndLevels)
{
    EXPECT_STREQ(GetStringSeparator(), "/");
    EXPECT_EQ(GetCharSeparator(), '/');

    // Each function handles a single slash: "a//" loses one and keeps the other. Cutting a level
    // ignores a final slash, turns "/x" into an empty text and leaves "abc" alone, as it has no
    // higher level.
    const struct {
        const char* in;
        const char* add;
        const char* remove;
        const char* truncate;
    } cases[] = {
        {"", "/", "", ""},
        {"/", "/", "", ""},
        {"abc", "abc/", "abc", "abc"},
        {"abc/", "abc/", "abc", "abc"},
        {"a/b/c", "a/b/c/", "a/b/c", "a/b"},
        {"a/b/c/", "a/b/c/", "a/b/c", "a/b"},
        {"/x", "/x/", "/x", ""},
        {"a//", "a//", "a/", "a"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.in);
        std::string s = c.in;
        AddLastSlash(s);
        EXPECT_EQ(s, c.add);
        // The char* form works in place and needs room for one more character, so the buffer must
        // be larger than the text.
        char buf[64];
        strcpy(buf, c.in);
        AddLastSlash(buf);
        EXPECT_STREQ(buf, c.add);

        s = c.in;
        RemoveLastSlash(s);
        EXPECT_EQ(s, c.remove);
        strcpy(buf, c.in);
        RemoveLastSlash(buf);
        EXPECT_STREQ(buf, c.remove);

        s = c.in;
        TruncateLastLevel(s);
        EXPECT_EQ(s, c.truncate);
    }
    // A null pointer is accepted and ignored.
    RemoveLastSlash(static_cast<char*>(nullptr));

    std::string s = "c:\\dir\\sub/x\\";
    NormalizePathSeparators(s);
    EXPECT_EQ(s, "c:/dir/sub/x/");
    char buf[] = "\\a\\b";
    NormalizePathSeparators(buf);
    EXPECT_STREQ(buf, "/a/b");
}

TEST(FileApiText, FormatOfNumberedPaths)
{
    const struct {
        int nLevels;
        // Above 0 it adds ".%ld" for one more number, without the value itself appearing; -1 ends
        // the format with a slash, while 0 and -2 add nothing.
        int nLast;
        const char* out;
    } cases[] = {
        {3, -1, "%ld/%ld/%ld/"}, {2, 5, "%ld/%ld.%ld"}, {1, 0, "%ld"}, {0, -1, "/"}, {2, -2, "%ld/%ld"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(GetFormat(c.nLevels, c.nLast), c.out) << c.nLevels << "," << c.nLast;
}

// ---- CDirectoryReader ------------------------------------------------------

TEST_F(FileApiTest, DirectoryReaderListsEntriesWithoutDots)
{
    for (const char* psz : {"b", "a", "B", "\xC3\xA4", "_z", ".hidden"})
        WriteFile(Path(psz), "");
    ASSERT_EQ(mkdir(Path("sub").c_str(), 0700), 0);

    CDirectoryReader reader;
    // A value from before must not look like an entry, so a failed ReadNext has to clear the name.
    std::string sName = "keep";
    EXPECT_FALSE(reader.ReadNext(sName));  // no stream open
    EXPECT_EQ(sName, "");

    ASSERT_TRUE(reader.Open(m_sDir.c_str()));
    std::vector<std::string> seen;
    while (reader.ReadNext(sName)) {
        EXPECT_NE(sName, ".");
        EXPECT_NE(sName, "..");
        seen.push_back(sName);
    }
    EXPECT_EQ(sName, "");
    // Six files and one directory; the hidden file counts, only "." and ".." are left out.
    EXPECT_EQ(seen.size(), 7u);
    EXPECT_FALSE(reader.ReadNext(sName));  // at once after the end

    std::vector<std::string> all = {"stale"};
    reader.ReadAll(m_sDir.c_str(), all);
    // ReadAll sorts by unsigned bytes, not by language: the dot comes first, capitals precede "_"
    // and small letters, and the UTF-8 bytes 0xC3 0xA4 come last. ReadNext promises no such order.
    const std::vector<std::string> expected = {".hidden", "B", "_z", "a", "b", "sub", "\xC3\xA4"};
    EXPECT_EQ(all, expected);
    EXPECT_FALSE(reader.ReadNext(sName));  // ReadAll closed the stream

    // When the directory cannot be opened the list is still emptied, so old names cannot pass for
    // a result.
    reader.ReadAll(Path("missing").c_str(), all);
    EXPECT_TRUE(all.empty());
    EXPECT_FALSE(reader.Open(Path("missing").c_str()));

    // Reopening another directory replaces the open stream.
    ASSERT_TRUE(reader.Open(m_sDir.c_str()));
    ASSERT_TRUE(reader.Open(Path("sub").c_str()));
    // The new directory is empty, so any name returned here would come from the stream opened
    // before.
    EXPECT_FALSE(reader.ReadNext(sName));
    reader.Close();
    // Closing a reader that is already closed must do no harm.
    reader.Close();
}

TEST_F(FileApiTest, DirectoryReaderTellsAnEntrysKindButNeverWhatALinkLeadsTo)
{
    WriteFile(Path("file"), "x");
    ASSERT_EQ(mkdir(Path("dir").c_str(), 0700), 0);
    ASSERT_EQ(symlink(Path("dir").c_str(), Path("link-to-dir").c_str()), 0);
    ASSERT_EQ(symlink(Path("file").c_str(), Path("link-to-file").c_str()), 0);
    ASSERT_EQ(mkfifo(Path("fifo").c_str(), 0600), 0);

    CDirectoryReader reader;
    EXPECT_EQ(reader.GetEntryKind(), CDirectoryReader::kKindUnknown);
    ASSERT_TRUE(reader.Open(m_sDir.c_str()));
    std::map<std::string, int> kinds;
    std::string sName;
    while (reader.ReadNext(sName)) {
        // A file system that does not tell says unknown, never a wrong kind.
        struct stat st;
        // lstat looks at the entry itself; stat would follow the links and compare against the
        // wrong kind.
        ASSERT_EQ(lstat(Path(sName).c_str(), &st), 0) << sName;
        const int nKind = reader.GetEntryKind();
        if (nKind == CDirectoryReader::kKindDirectory) {
            EXPECT_TRUE(S_ISDIR(st.st_mode)) << sName;
        } else if (nKind == CDirectoryReader::kKindFile) {
            EXPECT_TRUE(S_ISREG(st.st_mode)) << sName;
        }
        kinds[sName] = nKind;
    }
    EXPECT_EQ(reader.GetEntryKind(), CDirectoryReader::kKindUnknown);  // after the end
    // This must come before the lookups below, because operator[] on a map would silently add a
    // missing name with kind 0.
    ASSERT_EQ(kinds.size(), 5u);
    EXPECT_EQ(kinds["link-to-dir"], CDirectoryReader::kKindUnknown);
    EXPECT_EQ(kinds["link-to-file"], CDirectoryReader::kKindUnknown);
    EXPECT_EQ(kinds["fifo"], CDirectoryReader::kKindUnknown);
}

}  // namespace
