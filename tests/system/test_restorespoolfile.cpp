// The restore spool against real temporary files: memory up to the limit,
// then an enciphered file in the server's temporary directory that goes
// with the spool; the open states and the read refusals.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "common/bytes.h"
#include "common/overridesettings.h"
#include "common/tempdir.h"
#include "ombrixapi/apierror.h"
#include "system/streams/restorespoolfile.h"

namespace restorespoolfile_test {

// Takes restore spools through writing, closing and reading back, and checks where the bytes lie
// at each stage. The fixture points the temporary directory at a fresh test directory and replaces
// the clock, so spilled files can be counted and idle time set at will. Contents stay in memory
// until their total reaches MEMORY_LIMIT and then move to an enciphered file, whose path
// GetSpillPath gives. A spool is open for writing or for reading, not both, so writers must close
// before a reader opens.
constexpr long kNotOpenWrite = 115260;
constexpr long kNotOpenRead = 115261;
constexpr long kInvalidSeek = -1072692994;

// The server's temporary directory of a test.
class CSpoolSettings : public COverrideSettings {
public:
    // The member is read at each call, so a test may change the directory after SetUp. The values
    // given to it end in "/".
    std::string GetTempDir() const override { return m_sTempDir; }
    std::string m_sTempDir;
};

// One read: true with the count in nRead, false (nRead 0) on -1.
bool ReadInto(CRestoreSpoolFile& buffer, int64_t nOffset, void* pTo, uint32_t nSize, uint32_t& nRead, CApiError& error)
{
    const int n = buffer.Read(pTo, nSize, error, nOffset);
    // The sign is tested before the cast, since -1 as an unsigned count would be 4294967295.
    nRead = n < 0 ? 0 : static_cast<uint32_t>(n);
    return n >= 0;
}

// The clock is a plain function without state of its own, so its time lives here. The value
// carries over from test to test; a test that depends on the time sets it first.
int64_t g_nFakeNow = 1000;
int64_t FakeNow()
{
    return g_nFakeNow;
}

class RestoreSpoolFileTest : public ::testing::Test, protected CTestDir {
protected:
    RestoreSpoolFileTest() : CTestDir("qvspool_test_") {}
    void SetUp() override
    {
        ASSERT_TRUE(IsCreated());
        m_pSettings = std::make_unique<CSpoolSettings>();
        m_pSettings->m_sTempDir = Dir() + "/";
        // The clock belongs to the class and not to one spool, so it holds for the whole process
        // until TearDown puts null in its place.
        CRestoreSpoolFile::SetClock(&FakeNow);
    }
    void TearDown() override { CRestoreSpoolFile::SetClock(nullptr); }

    // Looks at the top level of the directory only and counts regular files, so subdirectories add
    // nothing.
    size_t FilesInTempDir() const
    {
        size_t n = 0;
        for (const auto& entry : std::filesystem::directory_iterator(Dir()))
            n += entry.is_regular_file() ? 1 : 0;
        return n;
    }

    // Reads the whole spool in pieces of nPiece bytes.
    static Bytes ReadAll(CRestoreSpoolFile& spool, uint32_t nPiece)
    {
        // The size gathered so far doubles as the next read offset, so the pieces follow one
        // another without a gap.
        Bytes all;
        std::vector<unsigned char> piece(nPiece);
        CApiError error;
        for (;;) {
            uint32_t nRead = 0;
            EXPECT_TRUE(ReadInto(spool, static_cast<int64_t>(all.size()), piece.data(), nPiece, nRead, error));
            // Zero means the end of the data. ReadInto also gives zero for a failed read, so an
            // error ends the loop instead of repeating for ever.
            if (nRead == 0)
                break;
            // The last piece is usually short: 1048575 bytes in pieces of 100000 end with one of
            // 48575, and the rest of the buffer still holds old bytes.
            all.insert(all.end(), piece.begin(), piece.begin() + nRead);
        }
        return all;
    }

    std::unique_ptr<CSpoolSettings> m_pSettings;
};

TEST_F(RestoreSpoolFileTest, ContentsBelowOneMebibyteStayInMemoryAndTheMebibyteSpillsAtItsLastByte)
{
    CRestoreSpoolFile spool;
    CApiError error;
    ASSERT_TRUE(spool.OpenForWrite(error));
    const Bytes data = Pattern(CRestoreSpoolFile::MEMORY_LIMIT - 1, 7);  // 1048575 bytes
    ASSERT_GE(spool.Write(data.data(), static_cast<uint32_t>(data.size()), error), 0);
    EXPECT_EQ(spool.GetSpillPath(), "");
    EXPECT_EQ(FilesInTempDir(), 0u);

    ASSERT_TRUE(spool.Close(error));
    ASSERT_TRUE(spool.OpenForRead(error));
    EXPECT_EQ(ReadAll(spool, 100000), data);
    EXPECT_EQ(FilesInTempDir(), 0u);
    ASSERT_TRUE(spool.Close(error));

    // The 1048576th byte makes the file at once, the writer still open.
    ASSERT_TRUE(spool.OpenForWrite(error));
    ASSERT_EQ(spool.Write("z", 1, error), 1);
    EXPECT_NE(spool.GetSpillPath(), "");
    EXPECT_EQ(FilesInTempDir(), 1u);
    EXPECT_EQ(spool.GetPosition(), 0);  // nothing held in memory
    ASSERT_TRUE(spool.Close(error));
    ASSERT_TRUE(spool.OpenForRead(error));
    Bytes expected = data;
    expected.push_back('z');
    EXPECT_EQ(ReadAll(spool, 100000), expected);
}

TEST_F(RestoreSpoolFileTest, ALargeRestoreSpillsToAPrivateEncipheredFileThatGoesWithTheSpool)
{
    const Bytes data = Pattern(3 * CRestoreSpoolFile::MEMORY_LIMIT + 123, 11);
    // Declared outside the inner block, so the path is still known once the spool is destroyed.
    std::string sPath;
    {
        CRestoreSpoolFile spool;
        CApiError error;
        ASSERT_TRUE(spool.OpenForWrite(error));
        // Sixteen pieces make one mebibyte, so the sixteenth write creates the file. After 48
        // pieces three mebibytes are full, and the 49th brings the last 123 bytes.
        for (size_t n = 0; n < data.size(); n += 65536) {
            const uint32_t nPiece = static_cast<uint32_t>(std::min<size_t>(65536, data.size() - n));
            ASSERT_GE(spool.Write(data.data() + n, nPiece, error), 0) << error.m_sText;
        }
        EXPECT_EQ(spool.GetTotalSize(), static_cast<int64_t>(data.size()));
        sPath = spool.GetSpillPath();
        // rfind with position 0 can match only at the start, so this tests that the path begins
        // with the test directory.
        ASSERT_EQ(sPath.rfind(Dir(), 0), 0u) << sPath;

        struct stat st {};
        ASSERT_EQ(stat(sPath.c_str(), &st), 0);
        // Only the owner may read and write the file; the mask drops the file type bits from the
        // mode.
        EXPECT_EQ(st.st_mode & 0777, 0600u);
        // Whole mebibytes go to the file as they fill; the rest at the
        // writer's close.
        EXPECT_EQ(ReadFile(sPath).size(), 3 * CRestoreSpoolFile::MEMORY_LIMIT + 24);
        // Closing writes out the 123 bytes still in memory: the file grows from 3145752 to 3145875
        // bytes, 24 of them in front of the data.
        ASSERT_TRUE(spool.Close(error));
        const std::string sRaw = ReadFile(sPath);
        EXPECT_EQ(sRaw.size(), data.size() + 24);
        // This marker lies within the first 24 bytes and is not enciphered.
        EXPECT_EQ(sRaw.substr(0, 14), "OMBRIX OFFLINE");
        // No piece of the data lies in the file in the clear.
        const std::string sPlain(data.begin(), data.end());
        // Takes 64 bytes about every 100000 and looks for them anywhere in the file, not just at
        // their own place. The bound keeps each sample at its full 64 bytes, long enough that a
        // chance match is practically impossible.
        for (size_t n = 0; n + 64 <= sPlain.size(); n += 100003)
            EXPECT_EQ(sRaw.find(sPlain.substr(n, 64)), std::string::npos) << n;

        ASSERT_TRUE(spool.OpenForRead(error)) << error.m_sText;
        EXPECT_EQ(ReadAll(spool, 50000), data);
        // Reads at any offset, backwards too.
        unsigned char buffer[10];
        uint32_t nRead = 0;
        // The ten bytes span the first mebibyte boundary at 1048576: six lie before it and four
        // after.
        ASSERT_TRUE(ReadInto(spool, 1048570, buffer, 10, nRead, error));
        EXPECT_EQ(Bytes(buffer, buffer + nRead), Bytes(data.begin() + 1048570, data.begin() + 1048580));
        EXPECT_EQ(spool.GetPosition(), 1048580);
        ASSERT_TRUE(ReadInto(spool, 5, buffer, 10, nRead, error));
        EXPECT_EQ(Bytes(buffer, buffer + nRead), Bytes(data.begin() + 5, data.begin() + 15));
    }
    // The inner block has ended and with it the spool, although it was still open for reading; its
    // destructor must have removed the file.
    EXPECT_NE(access(sPath.c_str(), F_OK), 0) << "the spool's file outlived it";
    EXPECT_EQ(FilesInTempDir(), 0u);
}

TEST_F(RestoreSpoolFileTest, EachSpoolHasItsOwnKey)
{
    // The same zero bytes in two spools: each body is its keystream, drawn
    // from the spool's own key and IV, so the bodies and files differ.
    const Bytes data(CRestoreSpoolFile::MEMORY_LIMIT + 1, 0);
    std::vector<std::string> bodies;
    // Both spools live until the end of the test, so their files exist side by side and need
    // different names.
    CRestoreSpoolFile first;
    CRestoreSpoolFile second;
    for (CRestoreSpoolFile* pSpool : {&first, &second}) {
        CApiError error;
        ASSERT_TRUE(pSpool->OpenForWrite(error));
        ASSERT_GE(pSpool->Write(data.data(), static_cast<uint32_t>(data.size()), error), 0);
        // Skips the 24 bytes before the body, which could differ by themselves, and compares
        // enciphered data only. The writer is still open, but the first full mebibyte is already
        // in the file.
        bodies.push_back(ReadFile(pSpool->GetSpillPath()).substr(24, 64));
    }
    EXPECT_NE(first.GetSpillPath(), second.GetSpillPath());
    EXPECT_NE(bodies[0], bodies[1]);
}

TEST_F(RestoreSpoolFileTest, OpenStatesCountAndRefuseTheOtherWay)
{
    CRestoreSpoolFile spool;
    CApiError error;
    g_nFakeNow = 5000;
    ASSERT_TRUE(spool.OpenForWrite(error));
    // Seven seconds later, so the last access shows that a second open renews the time as well as
    // raising the count.
    g_nFakeNow = 5007;
    ASSERT_TRUE(spool.OpenForWrite(error));
    EXPECT_EQ(spool.GetState(), CRestoreSpoolFile::STATE_WRITE);
    EXPECT_EQ(spool.GetOpenCount(), 2);
    EXPECT_EQ(spool.GetLastAccess(), 5007);

    // The wrong way round: false, and the error untouched.
    EXPECT_FALSE(spool.OpenForRead(error));
    EXPECT_EQ(error.m_nNumber, 0);
    unsigned char buffer[4];
    // A value other than 0, so that the check below proves the count was reset by the refused
    // read.
    uint32_t nRead = 7;
    EXPECT_FALSE(ReadInto(spool, 0, buffer, 4, nRead, error));
    EXPECT_EQ(error.m_nNumber, kNotOpenRead);
    EXPECT_EQ(nRead, 0u);

    ASSERT_GE(spool.Write("abcd", 4, error), 0);
    // Two opens need two closes.
    ASSERT_TRUE(spool.Close(error));
    EXPECT_EQ(spool.GetState(), CRestoreSpoolFile::STATE_WRITE);
    EXPECT_EQ(spool.GetOpenCount(), 1);
    ASSERT_TRUE(spool.Close(error));
    EXPECT_EQ(spool.GetState(), CRestoreSpoolFile::STATE_CLOSED);
    EXPECT_EQ(spool.GetOpenCount(), 0);
    // The number of the refused read is still in the error; cleared, it cannot be mistaken for the
    // result of the write.
    error.Clear();
    EXPECT_EQ(spool.Write("e", 1, error), -1);
    EXPECT_EQ(error.m_nNumber, kNotOpenWrite);
    ASSERT_TRUE(spool.OpenForRead(error));
    error.Clear();
    EXPECT_FALSE(spool.OpenForWrite(error));
    EXPECT_EQ(error.m_nNumber, 0);

    // Offsets: the end reads nothing, beyond it is refused.
    ASSERT_TRUE(ReadInto(spool, 4, buffer, 4, nRead, error));
    EXPECT_EQ(nRead, 0u);
    // One past the end and one before the start, the nearest offsets on either side that are out
    // of range.
    for (int64_t nBad : {int64_t{5}, int64_t{-1}}) {
        error.Clear();
        EXPECT_FALSE(ReadInto(spool, nBad, buffer, 4, nRead, error));
        EXPECT_EQ(error.m_nNumber, kInvalidSeek);
    }
}

TEST_F(RestoreSpoolFileTest, ASpilledSpoolReopenedForWritingAppendsAtItsEnd)
{
    const Bytes data = Pattern(CRestoreSpoolFile::MEMORY_LIMIT + 10, 3);
    CRestoreSpoolFile spool;
    CApiError error;
    ASSERT_TRUE(spool.OpenForWrite(error));
    ASSERT_GE(spool.Write(data.data(), static_cast<uint32_t>(data.size()), error), 0);
    ASSERT_TRUE(spool.Close(error));
    // The first close left 1048586 bytes in the file, which is no whole number of mebibytes. The
    // new bytes must be enciphered for that very offset, or the tail would not read back.
    ASSERT_TRUE(spool.OpenForWrite(error)) << error.m_sText;
    ASSERT_GE(spool.Write("tail", 4, error), 0);
    ASSERT_TRUE(spool.Close(error));
    ASSERT_TRUE(spool.OpenForRead(error));
    Bytes expected = data;
    expected.insert(expected.end(), {'t', 'a', 'i', 'l'});
    // Pieces of one mebibyte split the 1048590 bytes into a full read and one of 14, the second
    // holding both the old end and the tail.
    EXPECT_EQ(ReadAll(spool, 1 << 20), expected);
}

TEST_F(RestoreSpoolFileTest, AFailedSpillKeepsTheBytesInMemory)
{
    // No such directory exists, so creating the spill file must fail.
    m_pSettings->m_sTempDir = Path("missing/");
    CRestoreSpoolFile spool;
    CApiError error;
    ASSERT_TRUE(spool.OpenForWrite(error));
    const Bytes data = Pattern(1000, 5);
    ASSERT_GE(spool.Write(data.data(), 1000, error), 0);
    const Bytes big(CRestoreSpoolFile::MEMORY_LIMIT, 1);
    // Together with the 1000 bytes held, this write passes the limit and needs the file. It is
    // refused as a whole: the total stays at 1000 and none of the new bytes are kept.
    EXPECT_EQ(spool.Write(big.data(), static_cast<uint32_t>(big.size()), error), -1);
    EXPECT_NE(error.m_nNumber, 0);
    EXPECT_EQ(spool.GetTotalSize(), 1000);
    EXPECT_EQ(spool.GetSpillPath(), "");
    ASSERT_TRUE(spool.Close(error));
    ASSERT_TRUE(spool.OpenForRead(error));
    EXPECT_EQ(ReadAll(spool, 4096), data);
}

TEST_F(RestoreSpoolFileTest, ReadersOfOneSpilledSpoolDoNotDisturbEachOthersSeeks)
{
    const Bytes data = Pattern(2 * CRestoreSpoolFile::MEMORY_LIMIT, 19);
    CRestoreSpoolFile spool;
    CApiError error;
    ASSERT_TRUE(spool.OpenForWrite(error));
    ASSERT_GE(spool.Write(data.data(), static_cast<uint32_t>(data.size()), error), 0);
    ASSERT_TRUE(spool.Close(error));
    ASSERT_TRUE(spool.OpenForRead(error));
    // Two opens of the same object, one for each thread; the count of 2 at the end shows that
    // reading closed neither.
    ASSERT_TRUE(spool.OpenForRead(error));

    // Each thread reads its own half in small pieces, so the two keep
    // seeking the one stream to and fro.
    std::vector<int> ok(2, 0);  // not vector<bool>: one element per thread
    std::vector<std::thread> threads;
    for (size_t t = 0; t < 2; ++t) {
        // t is captured by value because the loop goes on changing it while the threads run; by
        // reference a thread could read the wrong half.
        threads.emplace_back([&, t]() {
            const size_t nHalf = data.size() / 2;
            const size_t nStart = t * nHalf;
            // 4093 does not divide the half of 1048576 bytes, so reads start at uneven offsets and
            // the last one is cut to 768 bytes, which keeps the thread within its half.
            unsigned char piece[4093];
            bool bSame = true;
            CApiError err;
            for (size_t n = 0; n < nHalf && bSame; n += sizeof(piece)) {
                uint32_t nRead = 0;
                const uint32_t nWant = static_cast<uint32_t>(std::min(sizeof(piece), nHalf - n));
                bSame = ReadInto(spool, static_cast<int64_t>(nStart + n), piece, nWant, nRead, err) &&
                        nRead == nWant &&
                        std::equal(piece, piece + nRead, data.begin() + static_cast<std::ptrdiff_t>(nStart + n));
            }
            ok[t] = bSame ? 1 : 0;
        });
    }
    for (auto& thread : threads)
        thread.join();
    // Checked only after both joins, which make the values written by the threads visible here.
    EXPECT_EQ(ok[0], 1);
    EXPECT_EQ(ok[1], 1);
    EXPECT_EQ(spool.GetOpenCount(), 2);
}

TEST_F(RestoreSpoolFileTest, AnIdleBufferExpiresAfterAnHourInMemoryOrADaySpilled)
{
    g_nFakeNow = 100000;
    CRestoreSpoolFile memory;
    CRestoreSpoolFile spilled;
    CApiError error;
    const Bytes big(CRestoreSpoolFile::MEMORY_LIMIT, 4);
    for (CRestoreSpoolFile* pBuffer : {&memory, &spilled}) {
        ASSERT_TRUE(pBuffer->OpenForWrite(error));
        // Ten bytes keep the first spool in memory, while exactly MEMORY_LIMIT bytes are enough to
        // spill the second. Both were last used at 100000.
        ASSERT_GE(pBuffer->Write(big.data(), static_cast<uint32_t>(pBuffer == &memory ? 10 : big.size()), error), 0);
        ASSERT_TRUE(pBuffer->Close(error));
    }
    ASSERT_NE(spilled.GetSpillPath(), "");
    // The pairs sit on either side of each limit: 3600 seconds idle is still within the hour and
    // 3601 is over it, and likewise 86400 and 86401 for a spilled spool.
    struct Case {
        int64_t nIdle;
        bool bMemoryExpired;
        bool bSpilledExpired;
    } cases[] = {{3600, false, false}, {3601, true, false}, {7200, true, false}, {86400, true, false},
                 {86401, true, true}};
    for (const Case& c : cases) {
        g_nFakeNow = 100000 + c.nIdle;
        EXPECT_EQ(memory.IsExpired(), c.bMemoryExpired) << c.nIdle;
        EXPECT_EQ(spilled.IsExpired(), c.bSpilledExpired) << c.nIdle;
    }
    // A read is an access.
    ASSERT_TRUE(memory.OpenForRead(error));
    // The clock stands at 186401, where the loop last found this spool expired. Opening it moved
    // its last access to that time, so it is idle for 0 seconds again.
    EXPECT_FALSE(memory.IsExpired());
}

}  // namespace restorespoolfile_test
