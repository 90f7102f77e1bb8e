// The record codec.  The RecordCodec tests below run over the record lists of
// every family (QV_RECORD_CODEC_TESTS in test_records_<family>.cpp) and fill,
// compare and check each record through its layout (common/recordcheck.h),
// so no record needs a test of its own; here they also run over a record
// with every wire type and the empty record.  Golden byte vectors and the
// size rules of a few records follow.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstring>
#include <string>
#include <vector>

#include "api/xdrarchive.h"
#include "common/bytes.h"
#include "common/recordcheck.h"
#include "common/testchannel.h"
#include "ombrixapi/apirecord.h"
#include "ombrixapi/records/transportrecords.h"

using recordcheck::ReadRecord;
using recordcheck::WriteRecord;

namespace {

// A record with every wire type, so that the codec is covered even where no
// protocol record uses a type.
struct EveryWireTypeRecord {
    int32_t m_n32 = 0;
    int64_t m_n64 = 0;
    float m_f = 0;
    double m_d = 0;
    int32_t m_nBlockLength = 0;
    char m_Block[10] = {};
    char m_FixedLen[12] = {};
    char m_szTextBytes[8] = {};
    char m_Raw[5] = {};
    std::string m_sText;
    char m_szChars[63] = {};
    uint16_t m_Wide[3] = {};
    static const ApiRecordLayout& Layout();
};
QV_LOCAL_RECORD_FIELDS(EveryWireTypeRecord, QV_INT32(m_n32), QV_INT32(m_n64), QV_FLOAT(m_f), QV_DOUBLE(m_d),
                       QV_COUNTED_BYTES(m_nBlockLength, m_Block), QV_FIXED_LEN_BYTES(6, m_FixedLen),
                       QV_TEXT_BYTES(m_szTextBytes), QV_FIXED_BYTES(m_Raw), QV_WSTRING(m_sText), QV_WCHAR(m_szChars),
                       QV_WFIXED(m_Wide));

// A trivially copyable record large enough to be read into prepared
// storage, with large arrays of every kind that can be large and small
// fields (and padding) between them.
struct LargeArraysRecord {
    int32_t m_nFirst = 0;
    char m_cSmall[3] = {};
    int32_t m_nBlockLength = 0;
    char m_Block[2000] = {};
    char m_FixedLen[600] = {};
    int64_t m_nMiddle = 0;
    char m_szText[300] = {};
    char m_Raw[257] = {};
    char m_szChars[400] = {};
    uint16_t m_Wide[200] = {};
    static const ApiRecordLayout& Layout();
};
QV_LOCAL_RECORD_FIELDS(LargeArraysRecord, QV_INT32(m_nFirst), QV_FIXED_BYTES(m_cSmall),
                       QV_COUNTED_BYTES(m_nBlockLength, m_Block), QV_FIXED_LEN_BYTES(500, m_FixedLen),
                       QV_INT32(m_nMiddle), QV_TEXT_BYTES(m_szText), QV_FIXED_BYTES(m_Raw), QV_WCHAR(m_szChars),
                       QV_WFIXED(m_Wide));

const recordcheck::RecordType kCoreRecords[] = {
    QV_RECORD_TYPE(EveryWireTypeRecord),
    QV_RECORD_TYPE(__EmptySendItem),
};

}  // namespace

TEST_P(RecordCodec, NewRecordIsZeroAndMinimal) { recordcheck::ForEachRecord(GetParam(), recordcheck::CheckNewRecordIsZeroAndMinimal); }

TEST_P(RecordCodec, RoundTripInEveryChannelMode) { recordcheck::ForEachRecord(GetParam(), recordcheck::CheckRoundTripInEveryChannelMode); }

TEST_P(RecordCodec, InterruptedWriteAtEveryBlockSizeEqualsPlainWrite) {
    recordcheck::ForEachRecord(GetParam(), recordcheck::CheckInterruptedWriteAtEveryBlockSize);
}

TEST_P(RecordCodec, ReadStopsSafelyAtEveryByteOfTheInput) { recordcheck::ForEachRecord(GetParam(), recordcheck::CheckReadStopsSafelyAtEveryByte); }

TEST_P(RecordCodec, ShortBodyReadsZerosAndIsMarked) { recordcheck::ForEachRecord(GetParam(), recordcheck::CheckShortBodyReadsZerosAndIsMarked); }

QV_RECORD_CODEC_TESTS(Core, kCoreRecords);

// ---- golden bytes and the size rules of individual records ----

TEST(RecordWire, GoldenBytes) {
    SpecialKeepAliveReq keep;
    keep.m_nProbe = 3;
    EXPECT_EQ(WriteRecord(keep), (Bytes{0, 0, 0, 0, 0, 0, 0, 3}));

    MessageStatusReq status;
    status.m_nMessageId = 5562;
    status.m_nVersion = 1;
    EXPECT_EQ(WriteRecord(status), (Bytes{0, 0, 0x15, 0xBA, 0, 0, 0, 1}));

    NotifyMsgReq notify;
    notify.m_nType = 2;
    notify.m_sText = "abc";
    EXPECT_EQ(WriteRecord(notify), (Bytes{0, 0, 0, 2, 0, 0, 0, 6, 0, 'a', 0, 'b', 0, 'c', 0, 0}));

    LocateResp locate;
    strcpy(locate.m_szHostName, "abc");
    locate.m_nShortNameLength = 2;
    locate.m_ShortName[0] = 'Q';
    locate.m_ShortName[1] = 'V';
    locate.m_nReserved2 = (1L << 32) + 9;
    EXPECT_EQ(WriteRecord(locate), (Bytes{0, 0, 0, 0, 0, 0, 0, 3, 0, 'a', 0, 'b', 0, 'c', 0, 0, 0, 0, 0, 0, 0, 0,
                                          0, 2, 'Q', 'V', 0, 0, 0, 0, 0, 9}));

    // "abc" in a character field: unit count 3, the units, two fill bytes.
    SysStatusList row;
    strcpy(row.m_szUser, "abc");
    const Bytes b = WriteRecord(row);
    const Bytes user(b.begin() + 20, b.begin() + 32);
    EXPECT_EQ(user, (Bytes{0, 0, 0, 3, 0, 0x61, 0, 0x62, 0, 0x63, 0, 0}));
}

TEST(RecordWire, EmptyRecordsTakeTheirFixedSizes) {
    // Every layout against the sizes of its fields: ints 4 bytes, counted
    // values 4 when empty.
    EXPECT_EQ(apirecord::GetSize(KeepAliveReq()), 0);
    EXPECT_EQ(apirecord::GetSize(KeepAliveList()), 0);
    EXPECT_EQ(apirecord::GetSize(SpecialKeepAliveReq()), 8);
    EXPECT_EQ(apirecord::GetSize(SpecialKeepAliveResp()), 8);
    EXPECT_EQ(apirecord::GetSize(NotifyMsgReq()), 8);
    EXPECT_EQ(apirecord::GetSize(NotifyMsgList()), 0);
    EXPECT_EQ(apirecord::GetSize(SysStatusList()), 28);
    EXPECT_EQ(apirecord::GetSize(LocateReq()), 0);
    EXPECT_EQ(apirecord::GetSize(LocateResp()), 20);
    EXPECT_EQ(apirecord::GetSize(LocateList()), 4);
    EXPECT_EQ(apirecord::GetSize(MessageStatusReq()), 8);
    EXPECT_EQ(apirecord::GetSize(MessageStatusResp()), 4);
    EXPECT_EQ(apirecord::GetSize(MessageStatusList()), 0);
}

TEST(RecordWire, SizesFollowTheFieldRules) {
    LocateResp locate;
    strcpy(locate.m_szHostName, "host.example");
    strcpy(locate.m_szServiceName, "svc");
    const int64_t nStrings = XDRArchive::StringSize("host.example", 99) + XDRArchive::StringSize("svc", 99);
    EXPECT_EQ(apirecord::GetSize(locate), nStrings + 12);
    for (int n : {1, 2, 3}) {
        locate.m_nShortNameLength = n;
        EXPECT_EQ(apirecord::GetSize(locate), nStrings + 16);
    }
    // A 40-character host name travels as 32 characters.
    memset(locate.m_szHostName, 'h', 40);
    EXPECT_EQ(apirecord::GetSize(locate), 68 + XDRArchive::StringSize("svc", 99) + 16);
    LocateResp readBack;
    ASSERT_TRUE(ReadRecord(readBack, WriteRecord(locate)));
    EXPECT_EQ(std::string(readBack.m_szHostName), std::string(32, 'h'));

    LocateList item;
    item.m_sText = "#VERSION:1.0";
    EXPECT_EQ(apirecord::GetSize(item), XDRArchive::StdStringSize(item.m_sText));

    SysStatusList row;
    EXPECT_EQ(apirecord::GetSize(row), 4 * 4 + 4 + 4 + 4);
    // A 93-byte name field carries 30 characters.
    memset(row.m_szUser, 'u', sizeof row.m_szUser - 1);
    EXPECT_EQ(apirecord::GetSize(row), 4 * 4 + 4 + (4 + 2 * 30) + 4);

    // 64-bit values travel as their low 32 bits and come back sign-extended.
    row.m_nConnectionId = (1L << 32) + 5;
    row.m_nConnectedSince = -1;
    SysStatusList copy;
    ASSERT_TRUE(ReadRecord(copy, WriteRecord(row)));
    EXPECT_EQ(copy.m_nConnectionId, 5);
    EXPECT_EQ(copy.m_nConnectedSince, -1);
    EXPECT_EQ(std::string(copy.m_szUser), std::string(30, 'u'));
}

TEST(RecordWire, TextByteFieldKeepsItsCapacityAndSkipsTheRest) {
    // A 7-byte text field (8 with its NUL) receiving 13 bytes keeps 7, stores
    // the NUL behind them, and the next field starts right after the value.
    EveryWireTypeRecord r;
    int32_t nField = 6;  // the text field
    Bytes body = {0, 0, 0, 13};
    for (int i = 0; i < 13; ++i) body.push_back(static_cast<unsigned char>('a' + i));
    body.insert(body.end(), {0, 0, 0, 1, 2, 3, 4, 5, 0, 0, 0});
    auto* pChannel = new CTestChannel();
    pChannel->Feed(body);
    XDRArchive archive(pChannel, 1024, 1024);
    r.m_szTextBytes[7] = 'X';
    // The string field that follows has no bytes yet.
    EXPECT_FALSE(apirecord::Read(r, nField, &archive));
    EXPECT_EQ(nField, 8);
    EXPECT_STREQ(r.m_szTextBytes, "abcdefg");
    EXPECT_EQ(0, memcmp(r.m_Raw, "\x01\x02\x03\x04\x05", 5));

    // Counted bytes: a stored length beyond the array is never sent.
    EveryWireTypeRecord w;
    w.m_nBlockLength = 1000;
    const Bytes out = WriteRecord(w, 1024, TestChannelMode::Normal, 4);  // from the counted field on
    EXPECT_EQ(Bytes(out.begin(), out.begin() + 4), (Bytes{0, 0, 0, 10}));
}

// ---- reading into prepared storage, and the record memory ----

TEST(RecordRead, OverlongValuesKeepTheirCapacityWhenTheRestTakesSeveralCalls) {
    // 3000 bytes for the 10-byte block: the excess is skipped in several
    // calls, and the field keeps its 10 bytes and their length.
    EveryWireTypeRecord r;
    r.m_Block[9] = 'X';
    Bytes body = {0, 0, 0x0B, 0xB8};
    for (int i = 0; i < 3000; ++i) body.push_back(static_cast<unsigned char>('0' + i % 10));
    body.insert(body.end(), {0, 0, 0, 6, 'f', 'i', 'x', 'e', 'd', '!', 0, 0});
    auto* pChannel = new CTestChannel();
    pChannel->Feed(body);
    XDRArchive archive(pChannel, 1024, 1024);
    int32_t nField = 4;  // the counted block
    int nFalse = 0;
    while (!apirecord::Read(r, nField, &archive) && nField < 6) ASSERT_LT(++nFalse, 100);
    EXPECT_GT(nFalse, 1);
    EXPECT_EQ(r.m_nBlockLength, 10);
    EXPECT_EQ(std::string(r.m_Block, 10), "0123456789");
    EXPECT_EQ(std::string(r.m_FixedLen, 6), "fixed!");
}

TEST(RecordRead, PreparedStorageReadsLikeANewRecord) {
    // Storage full of an earlier record's bytes, prepared and read, holds
    // byte for byte what a new record holds after the same read: shorter
    // values leave no old bytes behind them, nor does the padding.
    ASSERT_GE(sizeof(LargeArraysRecord), apirecord::PREPARE_MIN);
    LargeArraysRecord source;
    source.m_nFirst = -3;
    memcpy(source.m_cSmall, "abc", 3);
    source.m_nBlockLength = 5;
    memcpy(source.m_Block, "short", 5);
    memcpy(source.m_FixedLen, "fixed", 5);
    source.m_nMiddle = 77;
    strcpy(source.m_szText, "text");
    for (size_t i = 0; i < sizeof source.m_Raw; ++i) source.m_Raw[i] = static_cast<char>(i);
    strcpy(source.m_szChars, "chars \xC3\xA9");
    for (size_t i = 0; i < 200; ++i) source.m_Wide[i] = static_cast<uint16_t>(0x100 + i);
    const Bytes wire = WriteRecord(source);

    alignas(LargeArraysRecord) unsigned char fresh[sizeof(LargeArraysRecord)];
    memset(fresh, 0, sizeof fresh);
    LargeArraysRecord::Layout().pfnConstruct(fresh);
    ASSERT_TRUE(ReadRecord(LargeArraysRecord::Layout(), fresh, wire));

    alignas(LargeArraysRecord) unsigned char reused[sizeof(LargeArraysRecord)];
    memset(reused, 0xAB, sizeof reused);
    apirecord::PrepareForRead(LargeArraysRecord::Layout(), reused);
    ASSERT_TRUE(ReadRecord(LargeArraysRecord::Layout(), reused, wire));
    EXPECT_EQ(0, memcmp(fresh, reused, sizeof fresh));
    EXPECT_TRUE(apirecord::Equal(LargeArraysRecord::Layout(), reused, &source));

    // A record with a text object, or a small one, is constructed.
    for (const ApiRecordLayout* pLayout : {&EveryWireTypeRecord::Layout(), &LocateList::Layout()}) {
        alignas(std::max_align_t) unsigned char storage[sizeof(EveryWireTypeRecord) + sizeof(LocateList)];
        memset(storage, 0xAB, sizeof storage);
        apirecord::PrepareForRead(*pLayout, storage);
        alignas(std::max_align_t) unsigned char made[sizeof storage];
        pLayout->pfnConstruct(made);
        EXPECT_TRUE(apirecord::Equal(*pLayout, storage, made)) << pLayout->pszName;
        pLayout->pfnDestroy(storage);
        pLayout->pfnDestroy(made);
    }
}

TEST(RecordMemory, LargeBlocksComeBackFromTheStore) {
    const ApiRecordLayout& layout = LargeArraysRecord::Layout();
    // Sizes far above any other block of this program (the store serves the
    // whole process), so that the store's best fit is the block given back
    // here.
    const size_t nLarge = apirecord::STORE_BYTES / 4 - 64;
    auto* pFirst = static_cast<unsigned char*>(apirecord::AllocateRecords(layout, nLarge));
    memset(pFirst, 0x5A, nLarge);
    apirecord::FreeRecords(layout, pFirst, nLarge);
    // Reused for the same size and for a smaller one it fits without
    // wasting half of it; not for a larger one, nor for one it would waste
    // more than half of.
    auto* pAgain = static_cast<unsigned char*>(apirecord::AllocateRecords(layout, nLarge));
    EXPECT_EQ(pAgain, pFirst);
    memset(pAgain, 0x33, nLarge);
    apirecord::FreeRecords(layout, pAgain, nLarge);
    const size_t nSmaller = nLarge - 1024 * 1024;
    ASSERT_GT(nSmaller, nLarge / 2);
    auto* pSmaller = static_cast<unsigned char*>(apirecord::AllocateRecords(layout, nSmaller));
    EXPECT_EQ(pSmaller, pFirst);
    apirecord::FreeRecords(layout, pSmaller, nSmaller);
    for (const size_t nOther : {nLarge + 4096, nLarge / 2 - 4096}) {
        auto* pOther = static_cast<unsigned char*>(apirecord::AllocateRecords(layout, nOther));
        EXPECT_NE(pOther, pFirst) << nOther;
        memset(pOther, 0x11, nOther);
        apirecord::FreeRecords(layout, pOther, nOther);
    }

    // The store is bounded: of more blocks than it keeps, the rest go.
    std::vector<void*> blocks;
    for (size_t i = 0; i < apirecord::STORE_BLOCKS + 3; ++i)
        blocks.push_back(apirecord::AllocateRecords(layout, apirecord::LARGE_BLOCK + i * 64));
    for (size_t i = 0; i < blocks.size(); ++i)
        apirecord::FreeRecords(layout, blocks[i], apirecord::LARGE_BLOCK + i * 64);

    // Small blocks are ordinary allocations.
    void* pSmall = apirecord::AllocateRecords(layout, 100);
    memset(pSmall, 0, 100);
    apirecord::FreeRecords(layout, pSmall, 100);
}
