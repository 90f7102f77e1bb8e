// The plain file stream against real files in a temporary directory.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <string>

#include "common/tempdir.h"
#include "common/testlocale.h"
#include "ombrixapi/apierror.h"
#include "system/streams/filestream.h"

namespace {

constexpr unsigned kRead = 0x0C;    // what callers pass for reading
constexpr unsigned kWrite = 0x14;   // ... and for writing
// kRead and kWrite both contain bit 0x04, yet 0x04 alone is refused with EINVAL further down. Of
// the four modes, kRead needs an existing file, kWrite empties one, and kReadWrite and kAppend
// keep its content.
constexpr unsigned kReadWrite = 0x18;
constexpr unsigned kAppend = 0x01;

// Goes around the stream under test, so a fault there can't hide in the test data. The ofstream
// closes when it leaves scope, so the text is in the file on return. Errors aren't reported; a
// failed write shows only in the caller's later checks.
void WriteText(const std::string& sPath, const std::string& sText)
{
    std::ofstream out(sPath, std::ios::binary | std::ios::trunc);
    out << sText;
}

// Any failure of stat counts as absent, not just a missing file.
bool Exists(const std::string& sPath)
{
    struct stat st;
    return stat(sPath.c_str(), &st) == 0;
}

// gtest builds a new fixture object for each test, so each test gets a CTestDir of its own and
// file names can repeat between tests. Streams are locals of the test bodies and are therefore
// destroyed, and their descriptors closed, before the directory object goes.
class FileStreamTest : public ::testing::Test, protected CTestDir {
protected:
    FileStreamTest() : CTestDir("qvfilestream_test_") {}
    // The check sits here because ASSERT macros can't be used in a constructor. A fatal failure in
    // SetUp also keeps gtest from running the test body without a directory.
    void SetUp() override { ASSERT_TRUE(IsCreated()); }

    // Opens the path, asserting success.
    void OpenOk(CQvBinaryFileStream& stream, const std::string& sPath, unsigned nFlags)
    {
        CApiError err;
        // A failed ASSERT returns from this helper only. The calling test carries on, so one
        // failed open can be followed by further failures from the same cause.
        ASSERT_TRUE(stream.Open(sPath.c_str(), nFlags, err)) << err.m_sText;
        ASSERT_TRUE(stream.IsOpen());
    }
    void WriteOk(CQvBinaryFileStream& stream, const std::string& sText)
    {
        CApiError err;
        ASSERT_TRUE(stream.Write(sText.data(), static_cast<uint32_t>(sText.size()), err)) << err.m_sText;
        // Write returns just success or failure; the number of bytes comes from GetLastCount,
        // which is signed because -1 marks a failed call.
        EXPECT_EQ(stream.GetLastCount(), static_cast<int>(sText.size()));
    }
    // Reads from the current position, not from the start of the file. The loop ends on a count of
    // 0, the end of the file, or on a failed Read, and the check of err afterwards tells the two
    // apart.
    std::string ReadAll(CQvBinaryFileStream& stream)
    {
        std::string sOut;
        // Deliberately smaller than some of the contents: the 8 bytes of "attached" take a read of
        // 7, one of 1 and a last one of 0.
        char buf[7];
        CApiError err;
        while (stream.Read(buf, sizeof(buf), err) && stream.GetLastCount() > 0)
            sOut.append(buf, static_cast<size_t>(stream.GetLastCount()));
        EXPECT_EQ(err.m_nNumber, 0) << err.m_sText;
        return sOut;
    }
};

// ---- opening modes -------------------------------------------------------

TEST_F(FileStreamTest, ReadWriteCreatesWithOwnerOnlyModeAndKeepsContent)
{
    const std::string sPath = Path("rw.dat");
    {
        // No Close here: the end of the block leaves closing to the destructor before the file is
        // looked at again.
        CQvBinaryFileStream stream;
        OpenOk(stream, sPath, kReadWrite);
        WriteOk(stream, "hello world");
    }
    struct stat st;
    ASSERT_EQ(stat(sPath.c_str(), &st), 0);
    // The mask drops the file type bits. The usual umask of 022 clears only group and other bits,
    // which 0600 doesn't have, so it doesn't affect the result.
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    // Read/write again: no truncation, writing overwrites in place.
    CQvBinaryFileStream stream;
    OpenOk(stream, sPath, kReadWrite);
    // Five bytes replace the first five of eleven, and " world" stays behind them.
    WriteOk(stream, "HELLO");
    CApiError err;
    ASSERT_TRUE(stream.Close(err));
    EXPECT_EQ(ReadFile(sPath), "HELLO world");
}

TEST_F(FileStreamTest, WriteTruncatesAndAppendAppends)
{
    const std::string sPath = Path("modes.dat");
    WriteText(sPath, "old content");
    CQvBinaryFileStream stream;
    OpenOk(stream, sPath, kWrite);
    WriteOk(stream, "new");
    CApiError err;
    ASSERT_TRUE(stream.Close(err));
    EXPECT_EQ(ReadFile(sPath), "new");

    OpenOk(stream, sPath, kAppend);
    // Moves to the start on purpose: in append mode the write still lands at the end. Without
    // that, "+tail" would cover "new" and the file would hold just "+tail".
    ASSERT_TRUE(stream.Seek(0, 0, err));
    WriteOk(stream, "+tail");
    ASSERT_TRUE(stream.Close(err));
    EXPECT_EQ(ReadFile(sPath), "new+tail");

    // Append on a missing path creates it.
    OpenOk(stream, Path("fresh.log"), kAppend);
    WriteOk(stream, "x");
    ASSERT_TRUE(stream.Close(err));
    EXPECT_EQ(ReadFile(Path("fresh.log")), "x");
}

TEST_F(FileStreamTest, ReadOnlyRefusesWrites)
{
    const std::string sPath = Path("ro.dat");
    WriteText(sPath, "abc");
    CQvBinaryFileStream stream;
    OpenOk(stream, sPath, kRead);
    CApiError err;
    // The refused write leaves the stream open and its position at 0, which is why ReadAll below
    // still gets the whole "abc".
    EXPECT_FALSE(stream.Write("z", 1, err));
    EXPECT_EQ(err.m_nNumber, EBADF);
    EXPECT_EQ(stream.GetLastCount(), -1);
    EXPECT_EQ(ReadAll(stream), "abc");
    EXPECT_EQ(ReadFile(sPath), "abc");
}

TEST_F(FileStreamTest, FailedOpensLeaveTheStreamClosed)
{
    struct Case {
        const char* pszName;
        unsigned nFlags;
        int nErrno;
    } const cases[] = {
        {"flag 0x04 alone", 0x04, EINVAL},
        {"no flags", 0x00, EINVAL},
        {"missing file for reading", kRead, ENOENT},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pszName);
        // The path is missing in all three cases, so the Exists check also shows that a refused
        // open creates no file.
        const std::string sPath = Path("missing.dat");
        CQvBinaryFileStream stream;
        CApiError err;
        EXPECT_FALSE(stream.Open(sPath.c_str(), c.nFlags, err));
        EXPECT_FALSE(stream.IsOpen());
        EXPECT_EQ(err.m_nNumber, c.nErrno);
        EXPECT_NE(err.m_sText.find(sPath), std::string::npos) << err.m_sText;
        EXPECT_FALSE(Exists(sPath));
        EXPECT_EQ(stream.GetSize(), -1);
    }
}

TEST_F(FileStreamTest, ReopenClosesThePreviousDescriptor)
{
    WriteText(Path("a"), "first");
    WriteText(Path("b"), "second");
    CQvBinaryFileStream stream;
    OpenOk(stream, Path("a"), kRead);
    // Opened again without a Close in between; the read must deliver the second file's content.
    OpenOk(stream, Path("b"), kRead);
    EXPECT_EQ(ReadAll(stream), "second");

    // A failed reopen closes the old file and leaves the stream closed.
    CApiError err;
    EXPECT_FALSE(stream.Open(Path("none").c_str(), kRead, err));
    EXPECT_FALSE(stream.IsOpen());
    // Closing a stream that is already closed is a success, so callers can close without asking
    // IsOpen first.
    EXPECT_TRUE(stream.Close(err));
}

TEST_F(FileStreamTest, AttachAdoptsAndClosesTheDescriptor)
{
    WriteText(Path("att"), "attached");
    // Opened outside the stream so that the test knows the descriptor number and can ask the
    // system about it afterwards.
    const int fd = open(Path("att").c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    {
        CQvBinaryFileStream stream;
        CApiError err;
        WriteText(Path("other"), "x");
        // The stream holds another file when Attach is called, so the adopted descriptor has to
        // replace it. The size of 8 is that of "attached"; the replaced file has 1 byte.
        OpenOk(stream, Path("other"), kRead);
        EXPECT_TRUE(stream.Attach(fd, 0, err));
        EXPECT_TRUE(stream.IsOpen());
        EXPECT_EQ(stream.GetSize(), 8);
        EXPECT_EQ(ReadAll(stream), "attached");
    }
    // The destructor closed the adopted descriptor.
    errno = 0;
    // F_GETFD fails with EBADF on a closed descriptor. Open nothing between the end of the block
    // and this line, since the system hands out the lowest free number and could reuse this one.
    EXPECT_EQ(fcntl(fd, F_GETFD), -1);
    EXPECT_EQ(errno, EBADF);
}

// ---- closed stream ---------------------------------------------------------

TEST_F(FileStreamTest, ClosedStreamReportsAlreadyClosed)
{
    CQvBinaryFileStream stream;
    char buf[4];
    // Lambdas without captures convert to plain function pointers, so calls with different
    // signatures fit one table. Each returns false on failure; GetPosition signals it with -1 and
    // is translated.
    struct Op {
        const char* pszName;
        bool (*pfn)(CQvBinaryFileStream&, char*, CApiError&);
    } const ops[] = {
        {"Read", [](CQvBinaryFileStream& s, char* p, CApiError& e) { return s.Read(p, 4, e); }},
        {"Write", [](CQvBinaryFileStream& s, char* p, CApiError& e) { return s.Write(p, 4, e); }},
        {"Seek", [](CQvBinaryFileStream& s, char*, CApiError& e) { return s.Seek(0, 0, e); }},
        {"GetPosition", [](CQvBinaryFileStream& s, char*, CApiError& e) { return s.GetPosition(e) != -1; }},
        {"Truncate", [](CQvBinaryFileStream& s, char*, CApiError& e) { return s.Truncate(e); }},
        {"Flush", [](CQvBinaryFileStream& s, char*, CApiError& e) { return s.Flush(e); }},
    };
    for (const Op& op : ops) {
        SCOPED_TRACE(op.pszName);
        CApiError err;
        EXPECT_FALSE(op.pfn(stream, buf, err));
        EXPECT_EQ(err.m_nNumber, CQvBinaryFileStream::ERR_FILE_ALREADY_CLOSED);
        EXPECT_EQ(err.m_sText, "The file is not open");
    }
    // The failed calls leave -1, which keeps them distinct from the 0 of a read at the end of the
    // file.
    EXPECT_EQ(stream.GetLastCount(), -1);

    CApiError err;
    EXPECT_EQ(stream.GetSize(), -1);
    // Unlike the operations in the table, Close on a stream that was never opened succeeds and
    // leaves the error number at 0.
    EXPECT_TRUE(stream.Close(err));
    EXPECT_EQ(err.m_nNumber, 0);

    // The text and its ending zero fill all 8 bytes, so the empty result below can come only from
    // ReadLine writing a zero at the front.
    char line[8] = "garbage";
    stream.ReadLine(line, sizeof(line));
    EXPECT_STREQ(line, "");
    // ReadLine gives 0 here, not -1, so its count alone can't tell a closed stream from the end of
    // the file.
    EXPECT_EQ(stream.GetLastCount(), 0);
}

// ---- reading, seeking, size ------------------------------------------------

TEST_F(FileStreamTest, ReadAtEndOfFileSucceedsWithCountZero)
{
    WriteText(Path("eof"), "ab");
    CQvBinaryFileStream stream;
    OpenOk(stream, Path("eof"), kRead);
    char buf[16];
    CApiError err;
    ASSERT_TRUE(stream.Read(buf, sizeof(buf), err));
    // Getting fewer bytes than asked for is still a success; callers must use the count, not the
    // buffer size.
    EXPECT_EQ(stream.GetLastCount(), 2);
    ASSERT_TRUE(stream.Read(buf, sizeof(buf), err));
    EXPECT_EQ(stream.GetLastCount(), 0);
    EXPECT_EQ(err.m_nNumber, 0);
}

TEST_F(FileStreamTest, SeekFromEveryOriginAndPosition)
{
    WriteText(Path("seek"), "0123456789");
    CQvBinaryFileStream stream;
    OpenOk(stream, Path("seek"), kRead);
    // The order matters, because whence 1 counts from where the previous case stopped: 3, then 3 +
    // 2 = 5, then 5 - 1 = 4. Whence 2 counts from the end, 10 - 2 = 8. A position past the end, 20
    // of 10, is allowed.
    struct Case {
        int64_t nOffset;
        int nWhence;
        int64_t nExpected;
    } const cases[] = {
        {3, 0, 3}, {2, 1, 5}, {-1, 1, 4}, {-2, 2, 8}, {0, 2, 10}, {0, 0, 0}, {20, 0, 20},
    };
    for (const Case& c : cases) {
        CApiError err;
        ASSERT_TRUE(stream.Seek(c.nOffset, c.nWhence, err)) << err.m_sText;
        EXPECT_EQ(stream.GetPosition(err), c.nExpected);
        EXPECT_EQ(stream.Tell(err), c.nExpected);
    }
    CApiError err;
    ASSERT_TRUE(stream.SeekTo(4, 0, err));
    // This overload takes the error object before the whence. From 4 it moves 1 on to 5, and
    // reading one byte then leaves the position at 6, the value checked at the end.
    ASSERT_TRUE(stream.Seek(1, err, 1));
    char c = 0;
    ASSERT_TRUE(stream.Read(&c, 1, err));
    EXPECT_EQ(c, '5');
    // Still 10: the earlier seek to 20 didn't make the file longer.
    EXPECT_EQ(stream.GetSize(), 10);

    // Before the start: the system refuses, the position stays.
    EXPECT_FALSE(stream.Seek(-1, 0, err));
    EXPECT_EQ(err.m_nNumber, EINVAL);
    EXPECT_EQ(stream.GetPosition(err), 6);
}

TEST_F(FileStreamTest, SeekWithUnknownOriginFailsAndDoesNotMove)
{
    WriteText(Path("w"), "0123456789");
    CQvBinaryFileStream stream;
    OpenOk(stream, Path("w"), kRead);
    CApiError err;
    // Starts at 4 so that a wrongly accepted seek to 7 would show in the position.
    ASSERT_TRUE(stream.Seek(4, 0, err));
    for (int nWhence : {3, -1, 100}) {
        SCOPED_TRACE(nWhence);
        CApiError seekErr;
        EXPECT_FALSE(stream.Seek(7, nWhence, seekErr));
        // An unknown whence gets the stream's own error number, whereas a target before the start
        // gets the system's EINVAL.
        EXPECT_EQ(seekErr.m_nNumber, CQvBinaryFileStream::ERR_INVALID_SEEK_OFFSET);
        EXPECT_EQ(seekErr.m_sText, "Seek: invalid offset location (offset: 7, whence: " + std::to_string(nWhence) + ").");
        EXPECT_EQ(stream.GetPosition(err), 4);
    }
}

TEST_F(FileStreamTest, TruncateCutsAtThePosition)
{
    const std::string sPath = Path("trunc");
    CQvBinaryFileStream stream;
    OpenOk(stream, sPath, kReadWrite);
    WriteOk(stream, "0123456789");
    CApiError err;
    ASSERT_TRUE(stream.Seek(4, 0, err));
    // Truncate takes no length; the current position is the new size. It also leaves the position
    // at 4, so "xy" continues right behind "0123".
    ASSERT_TRUE(stream.Truncate(err)) << err.m_sText;
    EXPECT_EQ(stream.GetSize(), 4);
    WriteOk(stream, "xy");
    ASSERT_TRUE(stream.Close(err));
    EXPECT_EQ(ReadFile(sPath), "0123xy");
}

TEST_F(FileStreamTest, StreamIsReusable)
{
    CQvBinaryFileStream stream;
    CApiError err;
    for (int i = 0; i < 3; ++i) {
        const std::string sPath = Path("reuse" + std::to_string(i));
        OpenOk(stream, sPath, kWrite);
        WriteOk(stream, std::to_string(i));
        // Each round must end with a closed stream that takes the next path without carrying
        // anything over.
        ASSERT_TRUE(stream.Close(err));
        EXPECT_FALSE(stream.IsOpen());
        EXPECT_EQ(ReadFile(sPath), std::to_string(i));
    }
}

// ---- line reading ----------------------------------------------------------

TEST_F(FileStreamTest, ReadLineSkipsLeadingLineEnds)
{
    // The first call skips "\r\n" and returns "abc" without its line end; what remains of that
    // line end is skipped by the second call. "def" ends with the file instead of a line end and
    // still counts as a line.
    WriteText(Path("lines"), "\r\nabc\r\ndef");
    CQvBinaryFileStream stream;
    OpenOk(stream, Path("lines"), kRead);
    char line[64];
    stream.ReadLine(line, sizeof(line));
    EXPECT_STREQ(line, "abc");
    EXPECT_EQ(stream.GetLastCount(), 3);
    stream.ReadLine(line, sizeof(line));
    EXPECT_STREQ(line, "def");
    EXPECT_EQ(stream.GetLastCount(), 3);
    stream.ReadLine(line, sizeof(line));
    // As blank lines are skipped, an empty result with count 0 means that no more text follows.
    EXPECT_STREQ(line, "");
    EXPECT_EQ(stream.GetLastCount(), 0);
}

TEST_F(FileStreamTest, ReadLineStopsAtTheBufferSize)
{
    WriteText(Path("long"), "abcdef\nxy\n\n\nz");
    CQvBinaryFileStream stream;
    OpenOk(stream, Path("long"), kRead);
    char line[8];
    // A size of 4 holds three characters and the ending zero, so "abcdef" comes in two pieces. The
    // next call skips the line end after "def" and returns "xy", and the three line ends before
    // "z" go in one call.
    struct Step {
        unsigned nSize;
        const char* pszExpected;
    } const steps[] = {
        {4, "abc"}, {4, "def"}, {8, "xy"}, {8, "z"}, {8, ""},
    };
    for (const Step& s : steps) {
        // Filling the buffer first makes a missing ending zero or leftovers of the previous line
        // visible.
        std::memset(line, 'Q', sizeof(line));
        stream.ReadLine(line, s.nSize);
        EXPECT_STREQ(line, s.pszExpected);
        EXPECT_EQ(stream.GetLastCount(), static_cast<int>(std::strlen(s.pszExpected)));
    }
}

TEST_F(FileStreamTest, ReadLineWithTinyBuffersReadsNothing)
{
    WriteText(Path("tiny"), "abc");
    CQvBinaryFileStream stream;
    OpenOk(stream, Path("tiny"), kRead);
    char line[2] = {'Q', 'Q'};
    // One byte has room for the ending zero alone, and the second byte must stay untouched.
    stream.ReadLine(line, 1);
    EXPECT_EQ(line[0], '\0');
    EXPECT_EQ(line[1], 'Q');
    EXPECT_EQ(stream.GetLastCount(), 0);
    // Size 0 has no room even for the ending zero: the buffer is untouched.
    line[0] = 'Q';
    stream.ReadLine(line, 0);
    EXPECT_EQ(line[0], 'Q');
    EXPECT_EQ(stream.GetLastCount(), 0);
    CApiError err;
    // Neither call consumed any input, so a caller can try again with a larger buffer.
    EXPECT_EQ(stream.GetPosition(err), 0);
}

// ---- write test ----------------------------------------------------------

TEST_F(FileStreamTest, DeleteFileCreatesAndRemoves)
{
    CQvBinaryFileStream stream;
    CApiError err;
    const std::string sNew = Path("probe");
    // The path doesn't exist beforehand, and the call still succeeds and leaves nothing behind.
    ASSERT_TRUE(stream.DeleteFile(sNew.c_str(), err)) << err.m_sText;
    EXPECT_FALSE(Exists(sNew));
    EXPECT_FALSE(stream.IsOpen());

    // An open stream is closed first; an existing file is removed.
    const std::string sOld = Path("old");
    WriteText(sOld, "data");
    // The open stream belongs to a different path than the one deleted; the call closes it all the
    // same.
    OpenOk(stream, Path("probe2"), kWrite);
    ASSERT_TRUE(stream.DeleteFile(sOld.c_str(), err)) << err.m_sText;
    EXPECT_FALSE(Exists(sOld));
    EXPECT_FALSE(stream.IsOpen());
}

TEST_F(FileStreamTest, DeleteFileFailsWhenThePathCannotBeCreated)
{
    CQvBinaryFileStream stream;
    CApiError err;
    // The missing parent directory makes creating the file fail, and the error text must name the
    // full path.
    const std::string sPath = Path("no-such-dir/probe");
    EXPECT_FALSE(stream.DeleteFile(sPath.c_str(), err));
    EXPECT_EQ(err.m_nNumber, ENOENT);
    EXPECT_NE(err.m_sText.find(sPath), std::string::npos) << err.m_sText;
    EXPECT_FALSE(stream.IsOpen());
}

// ---- texts -------------------------------------------------------------------

TEST(FileStreamTexts, GermanTextsCarryTheSameNumbers)
{
    // Set before the failing call, so that the error text is produced under the German locale.
    CTestLocale german(CTestLocale::German);
    CQvBinaryFileStream stream;
    CApiError err;
    // The null buffer does no harm because the closed stream is reported before any data is read.
    // Callers should compare the number, as the text changes with the locale.
    EXPECT_FALSE(stream.Read(nullptr, 0, err));
    EXPECT_EQ(err.m_nNumber, CQvBinaryFileStream::ERR_FILE_ALREADY_CLOSED);
    EXPECT_EQ(err.m_sText, "Die Datei ist nicht geöffnet");
}

}  // namespace
