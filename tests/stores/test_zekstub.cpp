// Archive stub files: the byte format of both versions, built here by hand,
// damaged records and tails, a model run of appends, removals, compactions
// and reopenings with damage between them, and faults during compaction.
#include <gtest/gtest.h>
#include <syslog.h>
#include <zlib.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "api/eventlog.h"
#include "common/capturedlog.h"
#include "common/filetree.h"
#include "common/keynumber.h"
#include "common/tempdir.h"
#include "extendfs/extendfsmanager.h"
#include "extendfs/pathmanager.h"
#include "extendfs/storagelocation.h"
#include "ombrixapi/apierror.h"
#include "platform/platformfsfaults.h"
#include "system/stores/zekstub.h"

namespace zekstub_test {

using Bytes = std::vector<uint8_t>;

// Little-endian byte builder, independent of the code under test.
struct Builder {
    Bytes b;
    Builder& U8(uint8_t n)
    {
        b.push_back(n);
        return *this;
    }
    // Shifting picks the bytes from low to high, so the result does not depend on the machine's
    // own byte order: 777 (0x309) becomes 09 03 00 00.
    Builder& U32(uint32_t n)
    {
        for (int i = 0; i < 4; ++i)
            b.push_back(static_cast<uint8_t>(n >> (8 * i)));
        return *this;
    }
    // The low half goes out first, which makes the two U32 calls together one eight-byte
    // little-endian number.
    Builder& U64(uint64_t n)
    {
        U32(static_cast<uint32_t>(n));
        return U32(static_cast<uint32_t>(n >> 32));
    }
    // Copies the characters alone, with no length and no closing zero. A field that needs the zero
    // gets it from a separate U8(0), as the name does in Body.
    Builder& Raw(const std::string& s)
    {
        b.insert(b.end(), s.begin(), s.end());
        return *this;
    }
    Builder& Raw(const Bytes& v)
    {
        b.insert(b.end(), v.begin(), v.end());
        return *this;
    }
};

// Twelve bytes: seven of signature, one of version and four of push time. Tests rely on that size
// when they compare the end offset of an empty stub or overwrite the header in place.
Bytes FileHeader(uint8_t nVersion, uint32_t nPush)
{
    return Builder().Raw("ZEKSTUB").U8(nVersion).U32(nPush).b;
}

// The values a test record carries; derived from one seed number.
struct Values {
    // Negative in the seeds used here, as are nSecond and nRef1, so that a field read back without
    // its sign would show up in ExpectRecord.
    int32_t nBackupTime;
    uint64_t nFileTime;
    int64_t nFirst, nSecond;
    int32_t nRef1, nRef2;
    std::string sName;
    uint32_t nAttributes;
    std::string sData;
    uint8_t nIVBase;
};

// Neighbouring seeds differ in the times, sizes, name and attributes, so a record read under the
// wrong key is noticed. The data length cycles with the seed: seed 1 gives 7 bytes of 'b', seed 4
// gives 28 of 'e', and multiples of 5 give no data at all. The modulus in nRef2 keeps it at
// 0x7FFFFFFE or less, inside int32_t. The name holds a two-byte UTF-8 character, so its byte count
// is one more than its character count.
Values MakeValues(int n)
{
    return Values{-1000 - n,
                  0x01D2030405060708ULL + static_cast<uint64_t>(n),
                  (int64_t(1) << 40) + n,
                  -7 - n,
                  -2 - n,
                  0x7FFFFFF0 + (n % 15),
                  "n\xC3\xA4me" + std::to_string(n),
                  0xA0000000u + static_cast<uint32_t>(n),
                  std::string(static_cast<size_t>(n % 5) * 7, static_cast<char>('a' + n % 26)),
                  static_cast<uint8_t>(n * 3)};
}

// Lays out the part of a record that the checksum covers. The fixed fields take 36 bytes, then
// come the name with its zero, the attributes in version 2, the data length, the optional block
// and the data. For MakeValues(1) in version 2 with the block that is 36 + 7 + 4 + 4 + 20 + 7 = 78
// bytes.
Bytes Body(const Values& v, uint8_t nVersion, bool bBlock)
{
    Builder w;
    w.U32(static_cast<uint32_t>(v.nBackupTime)).U32(static_cast<uint32_t>(v.nFileTime)).U32(
        static_cast<uint32_t>(v.nFileTime >> 32));
    w.U64(static_cast<uint64_t>(v.nFirst)).U64(static_cast<uint64_t>(v.nSecond));
    w.U32(static_cast<uint32_t>(v.nRef1)).U32(static_cast<uint32_t>(v.nRef2));
    w.Raw(v.sName).U8(0);
    // Version 1 has no room for attributes; ExpectRecord therefore expects 0 for them after
    // reading such a record.
    if (nVersion == 2)
        w.U32(v.nAttributes);
    // Counts the data only. The 20 bytes of the block that may stand between this length and the
    // data are not included.
    w.U32(static_cast<uint32_t>(v.sData.size()));
    if (bBlock) {
        // The block opens with a four-byte value, written as 0 here and checked as nBlockValue,
        // followed by the 16 bytes expected in abIV.
        w.U32(0);
        for (int i = 0; i < 16; ++i)
            w.U8(static_cast<uint8_t>(v.nIVBase + i));
    }
    w.Raw(v.sData);
    return w.b;
}

uint32_t Crc(const Bytes& b) { return static_cast<uint32_t>(crc32(0L, b.data(), static_cast<uInt>(b.size()))); }

// Puts the 17-byte record header before a body: flags at offset 0, file id at 1, generation at 5,
// body length at 9, checksum at 13. The tests that damage single bytes depend on these offsets.
// Length and checksum are taken from the body as passed, so a malformed body still gets a matching
// checksum.
Bytes Record(uint8_t nFlags, int32_t nFile, int32_t nGen, const Bytes& body)
{
    return Builder()
        .U8(nFlags)
        .U32(static_cast<uint32_t>(nFile))
        .U32(static_cast<uint32_t>(nGen))
        .U32(static_cast<uint32_t>(body.size()))
        .U32(Crc(body))
        .Raw(body)
        .b;
}

// Shorthand for a record with the block, which flags 0x02 announces. A record without it has to be
// built through the other overload with flags 0x00 and a body made with bBlock false.
Bytes Record(int32_t nFile, int32_t nGen, const Values& v, uint8_t nVersion)
{
    return Record(0x02, nFile, nGen, Body(v, nVersion, true));
}

// Turns the same values into the form that Append takes, so that the stub's output can be compared
// with the bytes from Record.
void Fill(ZekStubRecord& r, const Values& v)
{
    r.nBackupTime = v.nBackupTime;
    r.nFileTime = v.nFileTime;
    r.nFirstSize = v.nFirst;
    r.nSecondSize = v.nSecond;
    r.nFirstReference = v.nRef1;
    r.nSecondReference = v.nRef2;
    r.sName = v.sName;
    r.nAttributes = v.nAttributes;
    // Tests fill one record object several times. Without this reset the new data would be added
    // behind the data of the previous fill.
    r.ItemData.m_nUsedLength = 0;
    CApiError err;
    if (!v.sData.empty())
        r.ItemData.Append(v.sData.data(), static_cast<unsigned>(v.sData.size()), &err);
    for (int i = 0; i < 16; ++i)
        r.abIV[i] = static_cast<uint8_t>(v.nIVBase + i);
}

// Compares a record that was read with the values it was built from. EXPECT rather than ASSERT
// lets one run show every field that differs.
void ExpectRecord(const ZekStubRecord& r, const Values& v, uint8_t nVersion, bool bBlock)
{
    EXPECT_EQ(r.nBackupTime, v.nBackupTime);
    EXPECT_EQ(r.nFileTime, v.nFileTime);
    EXPECT_EQ(r.nFirstSize, v.nFirst);
    EXPECT_EQ(r.nSecondSize, v.nSecond);
    EXPECT_EQ(r.nFirstReference, v.nRef1);
    EXPECT_EQ(r.nSecondReference, v.nRef2);
    EXPECT_EQ(r.sName, v.sName);
    EXPECT_EQ(r.nAttributes, nVersion == 2 ? v.nAttributes : 0u);
    EXPECT_EQ(r.nDataLength, v.sData.size());
    // The buffer pointer may be null when a record has no data, and a null pointer must not reach
    // the string constructor.
    EXPECT_EQ(std::string(r.ItemData.m_pData ? r.ItemData.m_pData : "", r.ItemData.m_nUsedLength), v.sData);
    EXPECT_EQ(r.nBlockValue, 0u);
    // A record without the block must come back with 16 zero bytes, even if the same object held
    // another record's bytes before. The streamed index names the byte that differs.
    for (int i = 0; i < 16; ++i)
        EXPECT_EQ(r.abIV[i], bBlock ? static_cast<uint8_t>(v.nIVBase + i) : 0) << i;
}

// The ids that together select one stub. SetUp derives the path from them and the helpers pass the
// same five, so each test works on the single file m_sFile.
constexpr int64_t kAcc = 3, kBox = 4, kSet = 5, kApp = 6, kDir = 7;

// Gives each test a fresh directory with one storage location in it, and lets it reach the stub
// file in two ways: through CZekStub, and directly by the path m_sFile for building, damaging and
// comparing bytes.
class ZekStubTest : public ::testing::Test, protected CTestDir {
protected:
    ZekStubTest() : CTestDir("qvzekstub_test_") {}

    void SetUp() override
    {
        ASSERT_TRUE(IsCreated());
        const std::string sRoot = Path("loc1");
        std::filesystem::create_directories(sRoot + "/data");
        m_PathManager.GetExtendFS()->SetStorageLocations(
            new extendfs::CStorageLocation(1, sRoot, 1000000, 1LL << 40, 0, 0, 0, 0, 0), {});
        // The stub object serves only to work out the logical path; it is never opened, so no file
        // exists when a test begins.
        CZekStub probe(&m_PathManager);
        probe.GetStubPath(m_sLogical, kAcc, kBox, kSet, kApp, kDir);
        m_sFile = sRoot + "/" + m_sLogical;
        // An ofstream does not create missing directories, so PutBytes and AddBytes need the
        // parent to be there already.
        std::filesystem::create_directories(std::filesystem::path(m_sFile).parent_path());
    }

    // Opens the fixture's stub. A push time of 0 opens an existing file without changing its
    // header and creates nothing; any other value used here is stored in the header, and a missing
    // file is created.
    bool Open(CZekStub& stub, int64_t nPush, CApiError& err)
    {
        return stub.Open(kAcc, kBox, kSet, kApp, kDir, err, 0, nPush, extendfs::g_DefaultScanModeInfo);
    }
    Bytes FileBytes() const { return ReadFileBytes(m_sFile); }
    void PutBytes(const Bytes& b)
    {
        if (FileExists())
            Charge(-static_cast<int64_t>(FileBytes().size()), 0);
        Charge(static_cast<int64_t>(b.size()), 1);
        std::ofstream out(m_sFile, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(b.data()), static_cast<std::streamsize>(b.size()));
    }
    void AddBytes(const Bytes& b)
    {
        // Must run before the stream is opened: append mode creates a missing file, after which
        // FileExists would report true and the new file would not be counted.
        Charge(static_cast<int64_t>(b.size()), FileExists() ? 0 : 1);
        std::ofstream out(m_sFile, std::ios::binary | std::ios::app);
        out.write(reinterpret_cast<const char*>(b.data()), static_cast<std::streamsize>(b.size()));
    }
    // Bytes written around the file system are charged to the location as
    // the file system's own writes are.
    void Charge(int64_t nBytes, int64_t nFiles)
    {
        // An ASSERT leaves only the function it stands in. If the location is not found, Charge
        // returns early and the calling test goes on with a recorded failure.
        CApiError err;
        extendfs::CStorageLocation* p = m_PathManager.GetExtendFS()->FindLocation(1, err);
        ASSERT_NE(p, nullptr);
        p->AddSize(nBytes);
        p->AddFiles(nFiles);
    }
    void RemoveFile()
    {
        // The size has to be read while the file is still there. With no file the charge is
        // skipped and the removal below does nothing, so the call is fine on a fresh fixture.
        if (FileExists())
            Charge(-static_cast<int64_t>(FileBytes().size()), -1);
        std::filesystem::remove(m_sFile);
    }
    bool FileExists() const { return std::filesystem::exists(m_sFile); }

    CPathManager m_PathManager;
    std::string m_sLogical;
    std::string m_sFile;
};

TEST_F(ZekStubTest, OpenWithPushTimeCreatesHeaderOnlyVersion2File)
{
    CZekStub stub(&m_PathManager);
    CApiError err;
    // A missing stub gives push time 0, the same answer as a file that is no stub.
    EXPECT_EQ(stub.ReadPushTime(kAcc, kBox, kSet, kApp, kDir, 0, extendfs::g_DefaultScanModeInfo), 0u);
    EXPECT_FALSE(Open(stub, 0, err));
    EXPECT_FALSE(FileExists());
    err.Clear();
    ASSERT_TRUE(Open(stub, 0x1234567890LL, err)) << err.m_sText;
    // The header has four bytes for the push time, so only the low 32 bits of 0x1234567890 are
    // kept, here and in what ReadPushTime returns.
    EXPECT_EQ(FileBytes(), FileHeader(2, 0x34567890));
    EXPECT_EQ(stub.GetVersion(), 2);
    EXPECT_EQ(stub.GetEndOffset(), 12);
    EXPECT_EQ(stub.ReadPushTime(kAcc, kBox, kSet, kApp, kDir, 0, extendfs::g_DefaultScanModeInfo), 0x34567890u);
    EXPECT_TRUE(m_sLogical.size() > 13 && m_sLogical.substr(m_sLogical.size() - 14) == "/_zek_timepush");
}

TEST_F(ZekStubTest, AStubThatCannotBeCreatedIsToldInTheEventLog)
{
    // With the parent directory gone, the file cannot be created although the push time asks for
    // it.
    std::filesystem::remove_all(std::filesystem::path(m_sFile).parent_path());
    CCapturedLog log;
    CZekStub stub(&m_PathManager);
    CApiError err;
    EXPECT_FALSE(Open(stub, 5, err));
    EXPECT_FALSE(FileExists());
    // Flushed first, so that the lines are in the captured log when they are counted.
    FlushEventLog();
    int nLines = 0;
    for (const std::string& sLine : log.Texts(LOG_ERR))
        if (sLine.find("FAILED TO ADD EVENT: ") != std::string::npos && sLine.find(m_sLogical) != std::string::npos)
            ++nLines;
    // One for the creation; the open's own failure is the caller's.
    EXPECT_EQ(nLines, 1);
}

// A stub written by hand in either version reads back field for field, and
// appending the same records to a stub of that version writes the same bytes.
TEST_F(ZekStubTest, HandBuiltFilesOfBothVersionsReadAndWriteAlike)
{
    for (uint8_t nVersion : {uint8_t(1), uint8_t(2)}) {
        SCOPED_TRACE(int(nVersion));
        // Seeds 1, 2 and 9 carry 7, 14 and 28 bytes of data, so the records differ in length and a
        // wrong step from one to the next would lose the following key.
        const Values a = MakeValues(1), b = MakeValues(2), c = MakeValues(9);
        Builder file;
        file.Raw(FileHeader(nVersion, 777)).Raw(Record(5, 1, a, nVersion)).Raw(Record(5, 2, b, nVersion));
        // A record without the block (flags 0) reads a zero block.
        file.Raw(Record(0x00, 7, 1, Body(c, nVersion, false)));
        PutBytes(file.b);
        {
            CZekStub stub(&m_PathManager);
            CApiError err;
            ASSERT_TRUE(Open(stub, 0, err)) << err.m_sText;
            EXPECT_EQ(err.m_nNumber, 0);
            EXPECT_EQ(stub.GetVersion(), nVersion);
            EXPECT_EQ(stub.GetPushTime(), 777);
            EXPECT_FALSE(stub.IsDamaged());
            std::vector<CZekStub::Key> keys;
            stub.ListKeys(keys);
            EXPECT_EQ(keys, (std::vector<CZekStub::Key>{{5, 1}, {5, 2}, {7, 1}}));
            ZekStubRecord r;
            // Starts at a value that neither record has, so the comparisons below prove that Read
            // set it.
            uint8_t nFlags = 0xFF;
            ASSERT_TRUE(stub.Read(5, 2, r, nFlags, err)) << err.m_sText;
            EXPECT_EQ(nFlags, 0x02);
            ExpectRecord(r, b, nVersion, true);
            ASSERT_TRUE(stub.Read(7, 1, r, nFlags, err)) << err.m_sText;
            EXPECT_EQ(nFlags, 0x00);
            ExpectRecord(r, c, nVersion, false);
        }
        // Reopened for writing: the version stays, the push time is new, and
        // an appended record has the hand-built bytes.
        {
            CZekStub stub(&m_PathManager);
            CApiError err;
            ASSERT_TRUE(Open(stub, 999, err)) << err.m_sText;
            ZekStubRecord r;
            Fill(r, MakeValues(4));
            ASSERT_TRUE(stub.Append(8, 3, r, err)) << err.m_sText;
        }
        Bytes expected = file.b;
        const Bytes header = FileHeader(nVersion, 999);
        // Both headers are 12 bytes, so this replaces the push time 777 by 999 and leaves the
        // records behind it as they were.
        std::copy(header.begin(), header.end(), expected.begin());
        const Bytes added = Record(8, 3, MakeValues(4), nVersion);
        expected.insert(expected.end(), added.begin(), added.end());
        EXPECT_EQ(FileBytes(), expected);
        // Compaction keeps the version and the live records' bytes.
        {
            CZekStub stub(&m_PathManager);
            CApiError err;
            ASSERT_TRUE(stub.OpenExisting(kAcc, kBox, kSet, kApp, kDir, err, 0, 1000, extendfs::g_DefaultScanModeInfo,
                                          true))
                << err.m_sText;
            // Without a deleted record there would be nothing for the compaction to drop. The
            // expected file below lacks exactly this record, and its flags-0 record is still
            // without a block.
            ASSERT_TRUE(stub.Remove(5, 1, err)) << err.m_sText;
            ASSERT_TRUE(stub.Compact(err)) << err.m_sText;
        }
        EXPECT_EQ(FileBytes(), Builder()
                                   .Raw(FileHeader(nVersion, 1000))
                                   .Raw(Record(5, 2, b, nVersion))
                                   .Raw(Record(0x00, 7, 1, Body(c, nVersion, false)))
                                   .Raw(added)
                                   .b);
    }
}

TEST_F(ZekStubTest, KeysRemovalsReplacementsAndCompaction)
{
    CZekStub stub(&m_PathManager);
    CApiError err;
    ASSERT_TRUE(Open(stub, 100, err)) << err.m_sText;
    ZekStubRecord r;
    Fill(r, MakeValues(1));
    // Appended out of order on purpose of the check below: ListKeys must return the keys sorted by
    // file id and then generation, not in file order.
    for (auto key : std::vector<CZekStub::Key>{{7, 1}, {5, 2}, {5, 1}})
        ASSERT_TRUE(stub.Append(key.first, key.second, r, err)) << err.m_sText;
    Fill(r, MakeValues(2));
    ASSERT_TRUE(stub.Append(7, 1, r, err)) << err.m_sText;  // replaces the first (7, 1)
    // A replacement leaves the old record in the file as a deleted one, so the count rises without
    // any call to Remove.
    EXPECT_EQ(stub.GetDeletedCount(), 1);
    std::vector<CZekStub::Key> keys;
    stub.ListKeys(keys);
    EXPECT_EQ(keys, (std::vector<CZekStub::Key>{{5, 1}, {5, 2}, {7, 1}}));
    // Generation 0 stands for all generations of the file id. It takes (5, 1) and (5, 2), which
    // brings the deleted count from 1 to 3.
    ASSERT_TRUE(stub.Remove(5, 0, err)) << err.m_sText;
    EXPECT_EQ(stub.GetDeletedCount(), 3);
    // The vector still holds three keys from the call before; ListKeys replaces the contents
    // rather than adding to them.
    stub.ListKeys(keys);
    EXPECT_EQ(keys, (std::vector<CZekStub::Key>{{7, 1}}));
    uint8_t nFlags = 0;
    EXPECT_FALSE(stub.Read(5, 1, r, nFlags, err));
    EXPECT_TRUE(HasKey(err, "RODOZIRIZ_RESOURCE_NOT_FOUND_ERR")) << err.m_sText;
    // Refused: ids outside 1 to 2^31-1, a name with a zero byte.
    const std::vector<std::pair<int64_t, int64_t>> badKeys = {{0, 1}, {1, 0}, {-1, 1}, {int64_t(1) << 31, 1}};
    for (auto key : badKeys) {
        err.Clear();
        EXPECT_FALSE(stub.Append(key.first, key.second, r, err)) << key.first << "," << key.second;
        EXPECT_TRUE(HasKey(err, "QVERR_INVALID_ARG")) << err.m_sText;
    }
    // The length is given explicitly, because a plain literal would end at the zero. In the file
    // the name is ended by a zero byte, so a name containing one could not be read back whole.
    r.sName = std::string("a\0b", 3);
    EXPECT_FALSE(stub.Append(9, 9, r, err));

    err.Clear();
    ASSERT_TRUE(stub.Compact(err)) << err.m_sText;
    // A compaction that succeeds closes the stub, so it has to be opened again before further use.
    EXPECT_FALSE(stub.IsOpen());
    EXPECT_EQ(FileBytes(), Builder().Raw(FileHeader(2, 100)).Raw(Record(7, 1, MakeValues(2), 2)).b);
    // Closed: reads and writes fail, compaction does nothing.
    EXPECT_FALSE(stub.Append(1, 1, r, err));
    // The name in r still holds its zero byte here, yet the error is the one for a closed file:
    // that state is reported ahead of the bad argument.
    EXPECT_TRUE(HasKey(err, "QVERR_FILE_ALREADY_CLOSED")) << err.m_sText;
    EXPECT_TRUE(stub.Compact(err));

    ASSERT_TRUE(Open(stub, 0, err)) << err.m_sText;
    ASSERT_TRUE(stub.Read(7, 1, r, nFlags, err)) << err.m_sText;
    ExpectRecord(r, MakeValues(2), 2, true);
    // Read-only and nothing deleted: compaction leaves the file alone.
    const Bytes before = FileBytes();
    ASSERT_TRUE(stub.Compact(err));
    EXPECT_EQ(FileBytes(), before);
    // Every record deleted: the file goes.
    ASSERT_TRUE(Open(stub, 100, err)) << err.m_sText;
    ASSERT_TRUE(stub.Remove(7, 1, err)) << err.m_sText;
    ASSERT_TRUE(stub.Compact(err)) << err.m_sText;
    EXPECT_FALSE(FileExists());
}

// The record count is what the records say, whatever push time the header
// carries after pushes: live records with a sound header only; none without a stub, and
// "not known" (-1) for a stub that is there but is no stub.
TEST_F(ZekStubTest, TheRecordCountFollowsTheRecordsNotTheHeaderAfterPushes)
{
    // Uses a new stub object for each count, so the number comes from the file and not from the
    // index of a stub that a test still has open.
    auto count = [&] {
        return CZekStub(&m_PathManager).GetRecordCount(kAcc, kBox, kSet, kApp, kDir, 0,
                                                      extendfs::g_DefaultScanModeInfo);
    };
    EXPECT_EQ(count(), 0);
    ZekStubRecord r;
    Fill(r, MakeValues(1));
    {
        CZekStub stub(&m_PathManager);
        CApiError err;
        ASSERT_TRUE(Open(stub, 5, err)) << err.m_sText;
        EXPECT_EQ(count(), 0) << "a header only";
        for (auto key : std::vector<CZekStub::Key>{{7, 1}, {5, 2}, {5, 1}})
            ASSERT_TRUE(stub.Append(key.first, key.second, r, err)) << err.m_sText;
        ASSERT_TRUE(stub.Append(7, 1, r, err)) << err.m_sText;  // a replacement is one record
        ASSERT_TRUE(stub.Remove(5, 1, err)) << err.m_sText;
    }
    // Four appends, one replacement and one removal leave (5, 2) and (7, 1).
    EXPECT_EQ(count(), 2);
    // Later pushes rewrite the header's value; the records stay what they were.
    for (int64_t nPush : {int64_t(1700000000), int64_t(3)}) {
        CZekStub stub(&m_PathManager);
        CApiError err;
        ASSERT_TRUE(Open(stub, nPush, err)) << err.m_sText;
        EXPECT_EQ(count(), 2) << nPush;
    }
    // A record whose body was damaged still names its archived generation:
    // it counts; a torn one at the end does not.
    Bytes bytes = FileBytes();
    bytes.back() ^= 0x40;  // the body of the last record, the live (7, 1)
    PutBytes(bytes);
    EXPECT_EQ(count(), 2);
    // One byte less and the last record's stated length runs past the end of the file, so it no
    // longer counts. The older (7, 1) stays deleted and does not come back in its place, which
    // leaves only (5, 2).
    bytes.resize(bytes.size() - 1);
    PutBytes(bytes);
    EXPECT_EQ(count(), 1);
    // Not a stub at all: not known.
    PutBytes(Builder().Raw("NOTASTUB").U32(2).b);
    EXPECT_EQ(count(), -1);
}

TEST_F(ZekStubTest, OpenExistingNeverCreates)
{
    CZekStub stub(&m_PathManager);
    CApiError err;
    EXPECT_FALSE(stub.OpenExisting(kAcc, kBox, kSet, kApp, kDir, err, 0, 5, extendfs::g_DefaultScanModeInfo, true));
    // The caller can tell a missing stub from other failures by this number, even though a push
    // time was passed.
    EXPECT_EQ(err.m_nNumber, ENOENT) << err.m_sText;
    EXPECT_FALSE(FileExists());
    err.Clear();
    PutBytes(FileHeader(1, 4));
    ASSERT_TRUE(stub.OpenExisting(kAcc, kBox, kSet, kApp, kDir, err, 0, 0, extendfs::g_DefaultScanModeInfo, true))
        << err.m_sText;
    // Push time 0 leaves the value that the file carries.
    EXPECT_EQ(stub.GetPushTime(), 4);
    // Already open: nothing is done, not even with another push time.
    ASSERT_TRUE(stub.OpenExisting(kAcc, kBox, kSet, kApp, kDir, err, 0, 8, extendfs::g_DefaultScanModeInfo, false));
    EXPECT_EQ(FileBytes(), FileHeader(1, 4));
    // With true as the last argument the stub that is already open does take the new push time
    // into its header; the version 1 of the file is kept.
    ASSERT_TRUE(stub.OpenExisting(kAcc, kBox, kSet, kApp, kDir, err, 0, 8, extendfs::g_DefaultScanModeInfo, true));
    EXPECT_EQ(FileBytes(), FileHeader(1, 8));
    EXPECT_EQ(stub.GetVersion(), 1);
}

// Threads sharing one stub append and remove side by side; every record
// ends up whole in the file.
TEST_F(ZekStubTest, SharedStubTakesConcurrentAppends)
{
    // Each thread's lambda copies the shared pointer, so the stub lives as long as any thread uses
    // it.
    auto pStub = std::make_shared<CZekStub>(&m_PathManager);
    CApiError err;
    ASSERT_TRUE(Open(*pStub, 3, err)) << err.m_sText;
    std::vector<std::thread> threads;
    for (int t = 1; t <= 4; ++t)
        threads.emplace_back([pStub, t]() {
            for (int g = 1; g <= 25; ++g) {
                // Record and error object belong to one thread; only the stub is shared, so the
                // stub's own locking is what this test exercises.
                ZekStubRecord r;
                Fill(r, MakeValues(t * 100 + g));
                CApiError e;
                EXPECT_TRUE(pStub->Append(t, g, r, e)) << e.m_sText;
                // Removes the record that this same thread appended one round earlier, at g = 4,
                // 9, 14, 19 and 24. Since file id t belongs to one thread, the result does not
                // depend on how the threads interleave.
                if (g % 5 == 0) {
                    EXPECT_TRUE(pStub->Remove(t, g - 1, e)) << e.m_sText;
                }
            }
        });
    for (auto& th : threads)
        th.join();
    // Dropping the open state and opening again rebuilds the index from the file, so the counts
    // below describe what was really written.
    pStub->Reset();
    ASSERT_TRUE(Open(*pStub, 0, err)) << err.m_sText;
    EXPECT_FALSE(pStub->IsDamaged());
    // Four threads with five removals each give 20 deleted records, and 100 appends less those
    // leave 80 keys.
    EXPECT_EQ(pStub->GetDeletedCount(), 20);
    std::vector<CZekStub::Key> keys;
    pStub->ListKeys(keys);
    EXPECT_EQ(keys.size(), 80u);
    ZekStubRecord r;
    uint8_t nFlags = 0;
    ASSERT_TRUE(pStub->Read(3, 25, r, nFlags, err)) << err.m_sText;
    // Thread 3 in round 25 used seed 3 * 100 + 25 = 325, a multiple of 5, so this also reads back
    // a record without data.
    ExpectRecord(r, MakeValues(325), 2, true);
}

// Damage of every kind costs only the damaged bytes: the records after it
// are found, appends go after the last byte, and compaction leaves a clean
// file of the live records.
TEST_F(ZekStubTest, DamagedRecordsCostOnlyThemselves)
{
    const Bytes r1 = Record(5, 1, MakeValues(1), 2);
    const Bytes r2 = Record(6, 1, MakeValues(2), 2);
    Bytes badCrc = Record(9, 9, MakeValues(3), 2);
    badCrc.back() ^= 0x40;
    Bytes zeroId = Record(9, 9, MakeValues(3), 2);
    // Offsets 1 to 4 hold the file id. Zero is outside the range of valid ids, so the header
    // cannot be taken for a record's.
    zeroId[1] = zeroId[2] = zeroId[3] = zeroId[4] = 0;
    Bytes longBody = Record(9, 9, MakeValues(3), 2);
    // Offset 10 is the second byte of the length. The body of seed 3 has 92 bytes (0x5C), which
    // becomes 0x7F5C, or 32604, in a file of a few hundred bytes.
    longBody[10] = 0x7F;  // body length far beyond the file
    // Keeps the 17-byte header and 13 of the 78 body bytes. The header still claims the full body,
    // so its stated end lies 65 bytes inside whatever follows. It also names the key (5, 1), so
    // trusting it would both hide the next record and displace the sound r1.
    const Bytes torn(r1.begin(), r1.begin() + 30);
    struct Case {
        const char* pszName;
        Bytes middle;  // between r1 and r2; empty: none
        Bytes tail;    // after r2
        bool bSecondSurvives;
    };
    const std::vector<Case> cases = {
        {"file id 0", zeroId, {}, true},
        {"body length past the end", longBody, {}, true},
        {"stray bytes", Bytes{1, 2, 3}, {}, true},
        {"torn record mid-file", torn, {}, true},
        {"short tail", {}, Bytes{2, 0, 0}, true},
        {"torn tail", {}, torn, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pszName);
        const Bytes file = Builder().Raw(FileHeader(2, 50)).Raw(r1).Raw(c.middle).Raw(r2).Raw(c.tail).b;
        PutBytes(file);
        CZekStub stub(&m_PathManager);
        CApiError err;
        ASSERT_TRUE(Open(stub, 60, err)) << err.m_sText;
        // Open returns true and still fills err: damage is reported as a warning while the stub
        // stays usable.
        EXPECT_TRUE(HasKey(err, "QVERR_INVALID_DATA_HEADER")) << err.m_sText;
        EXPECT_TRUE(stub.IsDamaged());
        std::vector<CZekStub::Key> keys;
        stub.ListKeys(keys);
        EXPECT_EQ(keys, (std::vector<CZekStub::Key>{{5, 1}, {6, 1}}));
        // The end offset counts the damaged tail too, so the append below goes behind it instead
        // of writing over it.
        EXPECT_EQ(stub.GetEndOffset(), static_cast<int64_t>(file.size()));
        ZekStubRecord r;
        Fill(r, MakeValues(4));
        err.Clear();
        ASSERT_TRUE(stub.Append(7, 1, r, err)) << err.m_sText;
        // Forces the next Open to find the appended record by scanning. In the tail cases that
        // record now follows the damage directly and must be recognised behind it.
        stub.Reset();
        // Reopened: the damage is still there and so is every record.
        ASSERT_TRUE(Open(stub, 60, err)) << err.m_sText;
        EXPECT_TRUE(stub.IsDamaged());
        stub.ListKeys(keys);
        EXPECT_EQ(keys, (std::vector<CZekStub::Key>{{5, 1}, {6, 1}, {7, 1}}));
        uint8_t nFlags = 0;
        ASSERT_TRUE(stub.Read(7, 1, r, nFlags, err)) << err.m_sText;
        ExpectRecord(r, MakeValues(4), 2, true);
        // Damaged but nothing deleted: compaction still rewrites.
        ASSERT_TRUE(stub.Compact(err)) << err.m_sText;
        EXPECT_EQ(FileBytes(), Builder().Raw(FileHeader(2, 60)).Raw(r1).Raw(r2).Raw(Record(7, 1, MakeValues(4), 2)).b);
        err.Clear();
        // A fresh open is the proof that the stray bytes are gone: no error number and no damage
        // this time.
        ASSERT_TRUE(Open(stub, 0, err));
        EXPECT_EQ(err.m_nNumber, 0) << err.m_sText;
        EXPECT_FALSE(stub.IsDamaged());
    }
}

// A sound record header over a changed body keeps its key: the open indexes
// it without a complaint, the read reports the checksum, and compaction
// copies the record as it is.
TEST_F(ZekStubTest, ABodyFailingItsChecksumIsIndexedAndFailsItsRead)
{
    const Bytes r1 = Record(5, 1, MakeValues(1), 2);
    const Bytes r2 = Record(6, 1, MakeValues(2), 2);
    Bytes badCrc = Record(9, 9, MakeValues(3), 2);
    // Changes the last data byte after the checksum was calculated. The record header stays
    // intact, unlike in the damage cases above.
    badCrc.back() ^= 0x40;
    PutBytes(Builder().Raw(FileHeader(2, 50)).Raw(r1).Raw(badCrc).Raw(r2).b);
    CZekStub stub(&m_PathManager);
    CApiError err;
    ASSERT_TRUE(Open(stub, 60, err)) << err.m_sText;
    EXPECT_EQ(err.m_nNumber, 0) << err.m_sText;
    std::vector<CZekStub::Key> keys;
    stub.ListKeys(keys);
    EXPECT_EQ(keys, (std::vector<CZekStub::Key>{{5, 1}, {6, 1}, {9, 9}}));
    ZekStubRecord r;
    uint8_t nFlags = 0;
    EXPECT_FALSE(stub.Read(9, 9, r, nFlags, err));
    EXPECT_TRUE(HasKey(err, "QVERR_STREAM_CHECKSUM_INVALID")) << err.m_sText;
    err.Clear();
    ASSERT_TRUE(stub.Read(6, 1, r, nFlags, err)) << err.m_sText;
    ExpectRecord(r, MakeValues(2), 2, true);
    // Removing another record makes compaction rewrite the file.
    ASSERT_TRUE(stub.Remove(5, 0, err)) << err.m_sText;
    ASSERT_TRUE(stub.Compact(err)) << err.m_sText;
    // The bad record keeps its changed byte and its old checksum, so a later read still reports it
    // instead of accepting the changed data.
    EXPECT_EQ(FileBytes(), Builder().Raw(FileHeader(2, 60)).Raw(r2).Raw(badCrc).b);
}

TEST_F(ZekStubTest, ReadChecksBodyAndHeader)
{
    const Values v = MakeValues(1);
    Bytes noZero = Body(v, 2, true);
    // The fixed fields end at offset 36, so four bytes of name remain. Record computes the
    // checksum over this short body, which means Read passes the checksum and fails only when it
    // looks for the end of the name.
    noZero.resize(40);  // cut inside the name: no zero byte
    std::fill(noZero.begin() + 36, noZero.end(), 'x');
    PutBytes(Builder()
                 .Raw(FileHeader(2, 1))
                 .Raw(Record(1, 1, v, 2))
                 .Raw(Record(0x02, 2, 1, noZero))
                 .Raw(Record(0x02, 3, 1, Body(v, 2, true)))
                 .b);
    CZekStub stub(&m_PathManager);
    CApiError err;
    ASSERT_TRUE(Open(stub, 0, err)) << err.m_sText;
    ZekStubRecord r;
    uint8_t nFlags = 0;
    EXPECT_FALSE(stub.Read(2, 1, r, nFlags, err));
    EXPECT_TRUE(HasKey(err, "QVERR_NOT_ENOUGH_DATA")) << err.m_sText;
    EXPECT_NE(err.m_sText.find(m_sLogical), std::string::npos) << err.m_sText;
    // A body changed after the open fails its checksum.
    std::fstream f(m_sFile, std::ios::binary | std::ios::in | std::ios::out);
    // Skips the 12-byte file header, the 17-byte record header and 5 body bytes, landing in the
    // second byte of the file time, which was 0x07. The stream is opened for reading and writing
    // so that the file is not truncated.
    f.seekp(12 + 17 + 5);
    f.put('\x55');
    // Closing writes the buffered byte out. The stub's next Read must then see it, although the
    // stub was opened before the change.
    f.close();
    err.Clear();
    EXPECT_FALSE(stub.Read(1, 1, r, nFlags, err));
    EXPECT_TRUE(HasKey(err, "QVERR_STREAM_CHECKSUM_INVALID")) << err.m_sText;
    // A failed read affects neither the stub nor its other records.
    ASSERT_TRUE(stub.Read(3, 1, r, nFlags, err)) << err.m_sText;
    ExpectRecord(r, v, 2, true);
    // Not a stub header.
    stub.Reset();
    PutBytes(Builder().Raw("ZEKSTUX").U8(2).U32(0).b);
    err.Clear();
    EXPECT_FALSE(Open(stub, 5, err));
    EXPECT_TRUE(HasKey(err, "RODOZIRIZ_INVALID_FILE_ERR")) << err.m_sText;
    EXPECT_EQ(stub.ReadPushTime(kAcc, kBox, kSet, kApp, kDir, 0, extendfs::g_DefaultScanModeInfo), 0u);
    // The signature is right but the version is neither 1 nor 2, and the open refuses it.
    PutBytes(Builder().Raw("ZEKSTUB").U8(3).U32(0).b);
    EXPECT_FALSE(Open(stub, 5, err));
}

// Random appends, removals, compactions and reopenings, with torn appends
// and stray bytes added at the end between steps, against a map of what the
// stub must hold.
TEST_F(ZekStubTest, ModelOfAppendRemoveCompactReopenWithDamage)
{
    // The fixed seed repeats the same sequence on every run of a build, so a failing step can be
    // reached again.
    std::mt19937 rng(20261218);
    std::map<CZekStub::Key, int> model;  // key -> values seed
    CZekStub stub(&m_PathManager);
    CApiError err;
    ASSERT_TRUE(Open(stub, 1, err)) << err.m_sText;
    int nSeed = 0;
    // Compares both the key list and the contents. Names and first sizes differ for every seed, so
    // a key that still leads to an older, replaced record is noticed. The ASSERTs leave only this
    // lambda.
    const auto check = [&]() {
        std::vector<CZekStub::Key> keys;
        stub.ListKeys(keys);
        std::vector<CZekStub::Key> want;
        for (const auto& e : model)
            want.push_back(e.first);
        ASSERT_EQ(keys, want);
        for (const auto& e : model) {
            ZekStubRecord r;
            uint8_t nFlags = 0;
            ASSERT_TRUE(stub.Read(e.first.first, e.first.second, r, nFlags, err)) << err.m_sText;
            EXPECT_EQ(r.sName, MakeValues(e.second).sName);
            EXPECT_EQ(r.nFirstSize, MakeValues(e.second).nFirst);
        }
    };
    for (int step = 0; step < 300; ++step) {
        SCOPED_TRACE(step);
        const int op = static_cast<int>(rng() % 10);
        // Six file ids with three generations give just 18 keys, so over 300 steps replacements
        // and removals of existing records come up often.
        const CZekStub::Key key(1 + rng() % 6, 1 + rng() % 3);
        if (op < 5) {
            ZekStubRecord r;
            Fill(r, MakeValues(++nSeed));
            ASSERT_TRUE(stub.Append(key.first, key.second, r, err)) << err.m_sText;
            model[key] = nSeed;
        } else if (op < 7) {
            const int64_t nGen = rng() % 2 ? 0 : key.second;
            // The random key may not be in the stub at that moment; removing nothing must succeed
            // as well.
            ASSERT_TRUE(stub.Remove(key.first, nGen, err)) << err.m_sText;
            for (auto it = model.begin(); it != model.end();)
                it = it->first.first == key.first && (nGen == 0 || it->first.second == nGen) ? model.erase(it)
                                                                                              : std::next(it);
        } else if (op == 7) {
            ASSERT_TRUE(stub.Compact(err)) << err.m_sText;
            // With no live record left the compaction deletes the file, and the open below creates
            // it anew from its push time.
            EXPECT_EQ(FileExists(), !model.empty());
            if (FileExists()) {
                err.Clear();
                ASSERT_TRUE(Open(stub, 2, err));
                // Damage from earlier steps must not outlive a compaction, so this open has to be
                // free of complaints.
                EXPECT_EQ(err.m_nNumber, 0) << err.m_sText;
            } else {
                ASSERT_TRUE(Open(stub, 2, err)) << err.m_sText;
            }
        } else {
            // The stub is closed before bytes are added from outside, and the open that follows
            // must discover them.
            stub.Reset();
            if (op == 8) {
                const Bytes full = Record(3, 3, MakeValues(++nSeed), 2);
                // The cut leaves between 1 byte and all but the last one. The key (3, 3) is one
                // the model uses, so a torn record wrongly taken as valid would make check fail.
                AddBytes(Bytes(full.begin(), full.begin() + static_cast<long>(1 + rng() % (full.size() - 1))));
            } else {
                // Four bytes are too few for a record header, but later appends land behind them
                // and turn them into damage in the middle of the file.
                AddBytes(Bytes{static_cast<uint8_t>(rng()), 0, 0, 0});
            }
            ASSERT_TRUE(Open(stub, 2, err)) << err.m_sText;
            EXPECT_TRUE(stub.IsDamaged());
        }
        check();
    }
}

// A replacement whose write fails keeps the record it was to replace.
TEST_F(ZekStubTest, FailedReplacementKeepsTheOldRecord)
{
    CZekStub stub(&m_PathManager);
    CApiError err;
    ASSERT_TRUE(Open(stub, 1, err)) << err.m_sText;
    ZekStubRecord r;
    Fill(r, MakeValues(1));
    ASSERT_TRUE(stub.Append(5, 1, r, err)) << err.m_sText;
    Fill(r, MakeValues(2));
    {
        platformfs::CFSFaultInjector faults;
        // Makes the first write fail as on a full disk. The old record may be marked deleted only
        // after its replacement is in the file; the other order would lose both.
        faults.Arm(FSFaultKind::Write, 1, ENOSPC);
        EXPECT_FALSE(stub.Append(5, 1, r, err));
        EXPECT_TRUE(faults.Fired(FSFaultKind::Write));
    }
    uint8_t nFlags = 0;
    ASSERT_TRUE(stub.Read(5, 1, r, nFlags, err)) << err.m_sText;
    ExpectRecord(r, MakeValues(1), 2, true);
    stub.Reset();
    // The first read used the index in memory. Reading again after a reopen shows that the file
    // itself still has the old record as live.
    ASSERT_TRUE(Open(stub, 0, err)) << err.m_sText;
    ASSERT_TRUE(stub.Read(5, 1, r, nFlags, err)) << err.m_sText;
    ExpectRecord(r, MakeValues(1), 2, true);
}

// A fault at any file operation of a compaction leaves the old file whole
// (and the stub usable on it) or the new file whole.
TEST_F(ZekStubTest, FaultsDuringCompactionLeaveOldOrNewFileWhole)
{
    const Bytes expectedNew =
        Builder().Raw(FileHeader(2, 9)).Raw(Record(1, 1, MakeValues(1), 2)).Raw(Record(3, 1, MakeValues(3), 2)).b;
    // Counts failed compactions over all kinds, so that the test cannot pass with faults that
    // never made a compaction fail.
    int nFailed = 0;
    for (FSFaultKind kind : {FSFaultKind::Open, FSFaultKind::Write,
                                         FSFaultKind::Rename, FSFaultKind::Unlink}) {
        // Lets the first operation of the kind fail, then the second, and so on. The loop ends at
        // the first nCall for which no fault fired, since the compaction then had fewer such
        // operations.
        for (unsigned nCall = 1;; ++nCall) {
            SCOPED_TRACE(std::to_string(static_cast<int>(kind)) + "/" + std::to_string(nCall));
            // Each round starts from the same state; a file left by the round before would change
            // the bytes to compare.
            RemoveFile();
            CZekStub stub(&m_PathManager);
            CApiError err;
            ASSERT_TRUE(Open(stub, 9, err)) << err.m_sText;
            for (int n = 1; n <= 3; ++n) {
                ZekStubRecord r;
                Fill(r, MakeValues(n));
                ASSERT_TRUE(stub.Append(n, 1, r, err)) << err.m_sText;
            }
            // Two stray bytes and one deleted record give the compaction both sorts of content to
            // leave out.
            AddBytes(Bytes{7, 7});
            ASSERT_TRUE(stub.Remove(2, 0, err)) << err.m_sText;
            const Bytes old = FileBytes();
            bool bOk = false;
            bool bFired = false;
            {
                platformfs::CFSFaultInjector faults;
                // Armed after the file is prepared, so that only operations of the compaction are
                // counted. The inner scope ends before the checks and the second try.
                faults.Arm(kind, nCall, EIO);
                bOk = stub.Compact(err);
                bFired = faults.Fired(kind);
            }
            const Bytes now = FileBytes();
            EXPECT_TRUE(now == old || now == expectedNew);
            // A fault may fire and the compaction still succeed, but then the new file must be
            // complete.
            if (bOk) {
                EXPECT_EQ(now, expectedNew);
            }
            if (!bOk) {
                ++nFailed;
                EXPECT_EQ(now, old);
                EXPECT_TRUE(stub.IsOpen());
            }
            // Repeats the conditions because a failed EXPECT does not stop the test; the second
            // try makes sense only on the intact old file with the stub still open.
            if (!bOk && now == old && stub.IsOpen()) {
                // The stub still works on the old file, and a second try succeeds.
                ZekStubRecord r;
                uint8_t nFlags = 0;
                ASSERT_TRUE(stub.Read(3, 1, r, nFlags, err)) << err.m_sText;
                ASSERT_TRUE(stub.Compact(err)) << err.m_sText;
                EXPECT_EQ(FileBytes(), expectedNew);
            }
            if (!bFired)
                break;
        }
    }
    // The creation of the temporary file and each of its writes failed once.
    EXPECT_GE(nFailed, 6);
}

}  // namespace zekstub_test
