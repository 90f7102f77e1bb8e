// An archiving job's walk over its set (ombrixapi/zek/zekjobscanmessages.h):
// every record and message through the shared checks, the start request's
// field order, the file batches both ways, a generation's times before 1970,
// and the 16-byte blocks that travel without a length.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>

#include "api/apimanager.h"
#include "common/bytes.h"
#include "common/messagebody.h"
#include "common/recordcheck.h"
#include "ombrixapi/zek/zekjobscanmessages.h"
#include "ombrixapi/zek/zekmessageset.h"
#include "system/stores/storeditemreader.h"

using recordcheck::ExpectWireSize;
using recordcheck::ReadRecord;
using recordcheck::WriteRecord;

namespace zekjobscanrecords {
namespace {

// Checks the requests and answers with which a job walks its set: the start request, file batches,
// generations, library entries and encryption blocks. Small helpers build the expected blocks and
// doubles, and most tests compare whole records with those bytes. The file batch test first
// derives from the operation flags which parts the request and the answer carry, then writes and
// reads with just those parts. Generation times go through the sender's own conversion from
// Windows file times, so its rounding is tested together with the wire form.
const recordcheck::RecordType kZekJobScanRecords[] = {
    QV_RECORD_TYPE(ZekJobStartArchivingReq),       QV_RECORD_TYPE(ZekJobStartArchivingResp),
    QV_RECORD_TYPE(ZekJobStartArchivingList),      QV_RECORD_TYPE(ZekJobScanDirReq),
    QV_RECORD_TYPE(ZekJobScanDirResp),             QV_RECORD_TYPE(ZekJobScanDirList),
    QV_RECORD_TYPE(ZekJobScanFileReq),             QV_RECORD_TYPE(ZekJobScanFileResp),
    QV_RECORD_TYPE(ZekJobScanFileList),            QV_RECORD_TYPE(ZekJobGenerationReq),
    QV_RECORD_TYPE(ZekJobGenerationResp),          QV_RECORD_TYPE(ZekJobGenerationList),
    QV_RECORD_TYPE(ZekJobLibraryReq),              QV_RECORD_TYPE(ZekJobLibraryResp),
    QV_RECORD_TYPE(ZekJobLibraryList),             QV_RECORD_TYPE(ZekJobCheckFileEncryptionReq),
    QV_RECORD_TYPE(ZekJobCheckFileEncryptionResp), QV_RECORD_TYPE(ZekJobCheckFileEncryptionList),
};

using recordcheck::kAllParts;
constexpr ApiMessageEntry kZekJobScanRows[] = {
    QV_MESSAGE_ROW(ZekJobStartArchiving, {{kAnyOperation, kAllParts}}, ApiAccess::kAny, nullptr),
    QV_MESSAGE_ROW(ZekJobScanDir, {{kAnyOperation, kAllParts}}, ApiAccess::kAny, nullptr),
    QV_MESSAGE_ROW(ZekJobScanFile, {{kAnyOperation, kAllParts}}, ApiAccess::kAny, nullptr),
    QV_MESSAGE_ROW(ZekJobGeneration, {{kAnyOperation, kAllParts}}, ApiAccess::kAny, nullptr),
    QV_MESSAGE_ROW(ZekJobLibrary, {{kAnyOperation, kAllParts}}, ApiAccess::kAny, nullptr),
    QV_MESSAGE_ROW(ZekJobCheckFileEncryption, {{kAnyOperation, kAllParts}}, ApiAccess::kAny, nullptr),
};

const CApiMessageTable& ZekJobScanMessages()
{
    static const CApiMessageTable s_Table({kZekJobScanRows});
    return s_Table;
}

// Sixteen consecutive values, such as A0 to AF for 0xA0, so that a shifted, reversed or shortened
// block cannot pass for the right one.
Bytes Block16(unsigned char cFirst)
{
    Bytes block(16);
    for (size_t i = 0; i < block.size(); ++i)
        block[i] = static_cast<unsigned char>(cFirst + i);
    return block;
}

Bytes Double(double d)
{
    Bytes out;
    PutBEDouble(out, d);
    return out;
}

// A Windows file time as the stored data header holds it, in seconds since
// 1970 the way the sender converts it.
int64_t UnixSeconds(uint64_t nFileTime)
{
    // The converter takes the file time as two 32-bit halves, the low one first. Swapping them
    // would give a wholly different time.
    return storeditems::FileTimeToUnix(static_cast<uint32_t>(nFileTime), static_cast<uint32_t>(nFileTime >> 32));
}

}  // namespace

QV_RECORD_CODEC_TESTS(ZekJobScan, kZekJobScanRecords);
QV_MESSAGE_CODEC_TESTS(ZekJobScan, recordcheck::MessageCases(ZekJobScanMessages()));

TEST(ZekJobScanRecords, TheStartRequestSendsTheSetRootValuesInItsOwnOrder)
{
    ZekJobStartArchivingReq start;
    start.m_lJobId = 9;
    start.m_lArchiveFlags = kZekArchiveFlagOption2 | kZekArchiveFlagOption40;
    // The five values and the texts all differ, because the wire order is not the order of their
    // names and equal values would hide a swap.
    start.m_lSetDescValue1 = 101;
    start.m_nSetDescValue2 = 102;
    start.m_lSetDescValue3 = 103;
    start.m_lSetDescValue4 = 104;
    start.m_lSetDescValue5 = 105;
    start.m_sSetDescText2 = "t2";
    start.m_sSetDescText3 = "t3";
    memcpy(start.m_abClientEncCookie, Block16(0x10).data(), 16);
    memcpy(start.m_abAccountEncCookie, Block16(0x20).data(), 16);
    start.m_dExtraValue = 42.0;
    start.m_sSessionLabel = "L";
    start.m_lZekArchiveId = 77;
    // After the job id and flags come values 2, 3, 5 and 4, then text 3 before text 2; value 1
    // goes at the very end, behind the archive id. The eight numbers and the two 16-byte blocks
    // make up 64 fixed bytes.
    Bytes expected = BE32Words({9, 0x41, 102, 103, 105, 104});
    expected = Concat(expected, Concat(ByteCountedUnits("t3"), ByteCountedUnits("t2")));
    expected = Concat(expected, Concat(Block16(0x10), Block16(0x20)));
    expected = Concat(expected, Concat(Double(42.0), ByteCountedUnits("L")));
    expected = Concat(expected, BE32Words({77, 101}));
    EXPECT_EQ(ToHex(WriteRecord(start)), ToHex(expected));
    // 64 bytes of fixed fields, the double and three empty texts.
    ExpectWireSize(ZekJobStartArchivingReq(), 64 + 8 + 3 * 4);
}

TEST(ZekJobScanRecords, AFileBatchGoesAsTheJobIdAndItemsAndComesBackAsItemsAlone)
{
    const int nParts = zekmessageset::OperationFlags(true, zekmessageset::kJobScanFile, 6, 0);
    // 11 is binary 1011. The low two bits are the request's parts, the next two the answer's.
    ASSERT_EQ(nParts, 11);
    // 11 & 3 = 3, the header and the items.
    const int nRequestParts = nParts & 3;
    // (11 >> 2) & 3 = 2, the items without a header, which is why the answer below starts with its
    // count.
    const int nResponseParts = (nParts >> 2) & 3;

    ZekJobScanFile_Request_Msg batch;
    batch.m_Header.m_lJobId = 9;
    for (int64_t nFile : {3, 8}) {
        // The reference is good only until the next emplace_back, which may move the items, so
        // each item is filled before the loop goes on.
        ZekJobScanFileList& item = batch.m_Items.emplace_back();
        item.m_lZekDirId = 40;
        item.m_lFileId = nFile;
        item.m_sFileName = "f" + std::to_string(nFile);
        item.m_lFileFlags = kZekScanFileHeaderFlag;
    }
    // Behind the name stand the archive's file id, still 0 because the answer supplies it, and the
    // flags, here 2.
    const Bytes item3 = Concat(Concat(BE32Words({40, 3}), ByteCountedUnits("f3")), BE32Words({0, 2}));
    const Bytes item8 = Concat(Concat(BE32Words({40, 8}), ByteCountedUnits("f8")), BE32Words({0, 2}));
    // The job id 9 is the whole header; the 2 behind it is the item count.
    EXPECT_EQ(ToHex(WriteBody(batch, nRequestParts)), ToHex(Concat(BE32Words({9, 2}), Concat(item3, item8))));

    // The answer: the count and the items, no header; a name in it is
    // read but not relied on.
    const Bytes answer =
        Concat(BE32(1), Concat(Concat(BE32Words({40, 8}), ByteCountedUnits("x")), BE32Words({5000, 1})));
    ZekJobScanFile_Response_Msg response;
    ASSERT_TRUE(ReadBody(answer, response, nResponseParts, TestChannelMode::OneByte).bExact);
    ASSERT_EQ(response.m_Items.size(), 1u);
    // Items are told apart by their file id: the answer holds file 8 alone, although the request
    // asked about 3 and 8.
    EXPECT_EQ(response.m_Items[0].m_lFileId, 8);
    EXPECT_EQ(response.m_Items[0].m_lZekFileId, 5000);
    // Masking looks at the one bit in question, so other flags in the answer would not matter.
    EXPECT_EQ(response.m_Items[0].m_lFileFlags & kZekScanFileKnown, kZekScanFileKnown);
}

TEST(ZekJobScanRecords, AFullBatchOfTenThousandFilesRoundTrips)
{
    ZekJobScanFile_Request_Msg batch;
    batch.m_Header.m_lJobId = 9;
    for (size_t i = 0; i < kZekScanFileBatch; ++i) {
        ZekJobScanFileList& item = batch.m_Items.emplace_back();
        item.m_lZekDirId = 40;
        item.m_lFileId = static_cast<int64_t>(i + 1);
        // The remainder keeps the name at two characters for every item, which the size below
        // relies on.
        item.m_sFileName = "n" + std::to_string(i % 10);  // two units: 8 bytes
    }
    const Bytes body = WriteBody(batch, 3);
    // Each item is four numbers, 16 bytes, and a name of 4 length bytes and 4 text bytes. With the
    // job id and the count this makes 8 + 10,000 * 24 = 240,008 bytes.
    EXPECT_EQ(body.size(), 4 + 4 + kZekScanFileBatch * (16 + 8));
    // The count sits at offset 4, right behind the job id.
    EXPECT_EQ(GetBE32(body.data() + 4), kZekScanFileBatch);
    ZekJobScanFile_Request_Msg back;
    ASSERT_TRUE(ReadBody(body, back, 3).bExact);
    ASSERT_EQ(back.m_Items.size(), kZekScanFileBatch);
    // The last index is 9,999, so the id is 10,000 and the name ends in 9,999 % 10 = 9.
    EXPECT_EQ(back.m_Items[kZekScanFileBatch - 1].m_lFileId, 10000);
    EXPECT_EQ(back.m_Items[kZekScanFileBatch - 1].m_sFileName, "n9");
}

TEST(ZekJobScanRecords, AGenerationsFileTimesBefore1970GoAsNegativeSecondsTruncatedTowardZero)
{
    // 1960-01-01 00:00:00.9999999: -315619199.0000001 s, sent as -315619199
    // (floor would give -315619200); 1.5 s before 1970 gives -1.
    const uint64_t nIn1960 = 113288544000000000ull + 9999999ull;
    // File times count units of 100 nanoseconds, and 116444736000000000 is the start of 1970.
    // Taking off 15,000,000 units goes back 1.5 seconds.
    const uint64_t nJustBefore1970 = 116444736000000000ull - 15000000ull;
    ZekJobGenerationReq generation;
    generation.m_lJobId = 9;
    generation.m_lZekDirId = 40;
    generation.m_lZekFileId = 5000;
    generation.m_lBackupTime = 1700000000;
    // 2 to the power of 40 does not fit in 32 bits but is exact in a double, so the sizes can be
    // compared byte for byte.
    generation.m_dFirstSize = static_cast<double>(int64_t{1} << 40);
    generation.m_dSecondSize = 12345.0;
    generation.m_lFirstTime = UnixSeconds(nIn1960);
    generation.m_lSecondTime = UnixSeconds(nJustBefore1970);
    EXPECT_EQ(generation.m_lFirstTime, -315619199);
    EXPECT_EQ(generation.m_lSecondTime, -1);
    // 0xED300881 is -315619199 in 32 bits. The 0 at the end is the last number, which this test
    // leaves unset. Four numbers, two doubles and three numbers give 16 + 16 + 12 = 44 bytes.
    const Bytes expected =
        Concat(Concat(BE32Words({9, 40, 5000, 1700000000}), Concat(Double(1099511627776.0), Double(12345.0))),
               BE32Words({0xED300881, 0xFFFFFFFF, 0}));
    EXPECT_EQ(ToHex(WriteRecord(generation)), ToHex(expected));
    ExpectWireSize(generation, 44);
    ZekJobGenerationReq back;
    ASSERT_TRUE(ReadRecord(back, expected));
    // The sign has to be restored on reading; without that the time would come back as 3979348097.
    EXPECT_EQ(back.m_lFirstTime, -315619199);
    EXPECT_EQ(back.m_lSecondTime, -1);
}

TEST(ZekJobScanRecords, SixteenByteBlocksTravelWithoutALength)
{
    ZekJobLibraryReq library;
    library.m_lJobId = 9;
    library.m_lLibraryFileId = 66;
    library.m_dFileSize = 4096.0;
    memcpy(library.m_abFullSignature, Block16(0xA0).data(), 16);
    // The signature follows the size directly. A length word in front of it would make the record
    // 36 bytes instead of 4 + 4 + 8 + 16 = 32.
    EXPECT_EQ(ToHex(WriteRecord(library)), ToHex(Concat(Concat(BE32Words({9, 66}), Double(4096.0)), Block16(0xA0))));
    ExpectWireSize(library, 32);

    ZekJobCheckFileEncryptionResp iv;
    // These 16 bytes are the whole answer, so a reader expecting a length would take the first
    // four of them for it.
    ASSERT_TRUE(ReadRecord(iv, Block16(0x70), TestChannelMode::OneByte));
    EXPECT_EQ(Bytes(iv.m_abIV, iv.m_abIV + 16), Block16(0x70));

    struct Size {
        const char* pszRecord;
        int64_t nSize;
        size_t nExpected;
    };
    // The sizes are those of unfilled records, so a text counts only its 4-byte length. The file
    // scan's answer header takes no bytes at all.
    const Size sizes[] = {
        {"ZekJobCheckFileEncryptionReq", apirecord::GetSize(ZekJobCheckFileEncryptionReq()), 16},
        {"ZekJobCheckFileEncryptionResp", apirecord::GetSize(ZekJobCheckFileEncryptionResp()), 16},
        {"ZekJobGenerationResp", apirecord::GetSize(ZekJobGenerationResp()), 8},
        {"ZekJobScanDirReq (empty path)", apirecord::GetSize(ZekJobScanDirReq()), 16},
        {"ZekJobScanFileReq", apirecord::GetSize(ZekJobScanFileReq()), 4},
        {"ZekJobScanFileResp", apirecord::GetSize(ZekJobScanFileResp()), 0},
    };
    for (const Size& s : sizes)
        EXPECT_EQ(s.nSize, static_cast<int64_t>(s.nExpected)) << s.pszRecord;
}

}  // namespace zekjobscanrecords
