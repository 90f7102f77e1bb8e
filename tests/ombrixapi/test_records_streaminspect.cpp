// The stored-stream and delta-block messages
// (ombrixapi/operator/streaminspectmessages.h) through the record and
// message checks (common/recordcheck.h), then the bytes the consoles rely
// on: the seven ids in 28 bytes, a stream record's numbers, doubles and
// name, the delta-block request's path before its numbers, the answer's
// counts and block items of 12 bytes each (a checksum's 32 bits kept
// whatever its sign), and the bodies of the one operation.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "common/bytes.h"
#include "common/messagebody.h"
#include "common/recordcheck.h"
#include "ombrixapi/operator/streaminspectmessages.h"

using recordcheck::ExpectWireSize;
using recordcheck::ReadRecord;
using recordcheck::WriteRecord;
using recordcheck::kHeaderPart;
using recordcheck::kItemsPart;

namespace {

const recordcheck::RecordType kStreamInspectRecords[] = {
    QV_RECORD_TYPE(ParseStreamInfoReq), QV_RECORD_TYPE(ParseStreamInfoResp), QV_RECORD_TYPE(ParseStreamInfoList),
    QV_RECORD_TYPE(FileDeltaBlockReq),  QV_RECORD_TYPE(FileDeltaBlockResp),  QV_RECORD_TYPE(FileDeltaBlockList),
};

using recordcheck::kAllParts;
constexpr ApiMessageEntry kStreamInspectRows[] = {
    QV_MESSAGE_ROW(ParseStreamInfo, {{kAnyOperation, kAllParts}}, ApiAccess::kAny, nullptr),
    QV_MESSAGE_ROW(FileDeltaBlock, {{kAnyOperation, kAllParts}}, ApiAccess::kAny, nullptr),
};

const CApiMessageTable& StreamInspectMessageTable() {
    static const CApiMessageTable s_Table({kStreamInspectRows});
    return s_Table;
}

}  // namespace

QV_RECORD_CODEC_TESTS(StreamInspectFamily, kStreamInspectRecords);
QV_MESSAGE_CODEC_TESTS(StreamInspectFamily, recordcheck::MessageCases(StreamInspectMessageTable()));

TEST(StreamInspectMessages, TableHasOneConsistentRowPerMessage) {
    static CApiMessageTable s_Table({kStreamInspectRows});
    recordcheck::CheckMessageTable(s_Table);
}

TEST(StreamInspectRecords, NewRecordsTakeTheirStatedSizes) {
    ExpectWireSize(ParseStreamInfoReq(), 28);
    ExpectWireSize(ParseStreamInfoResp(), 0);
    ExpectWireSize(ParseStreamInfoList(), 8 + 16 + 4);
    ExpectWireSize(FileDeltaBlockReq(), 12 + 4);
    ExpectWireSize(FileDeltaBlockResp(), 12);
    ExpectWireSize(FileDeltaBlockList(), 12);
}

TEST(StreamInspectRecords, TheSevenIdsTravelInOrderAsTheirLow32Bits) {
    ParseStreamInfoReq ids;
    ids.m_lAccountID = 12;
    ids.m_lBoxID = 345;
    ids.m_lReqID = 2;
    ids.m_lAppID = 1;
    ids.m_lDirID = 77;
    ids.m_lFileID = (int64_t{1} << 32) + 123;  // the low 32 bits only
    ids.m_lGenID = -1;
    const char* pszWire = "0000000c" "00000159" "00000002" "00000001" "0000004d" "0000007b" "ffffffff";
    EXPECT_EQ(ToHex(WriteRecord(ids)), pszWire);
    ExpectWireSize(ids, 28);
    for (TestChannelMode eMode : {TestChannelMode::Normal, TestChannelMode::OneByte}) {
        ParseStreamInfoReq back;
        ASSERT_TRUE(ReadRecord(back, FromHex(pszWire), eMode));
        EXPECT_EQ(back.m_lBoxID, 345);
        EXPECT_EQ(back.m_lFileID, 123);
        EXPECT_EQ(back.m_lGenID, -1);
    }
}

TEST(StreamInspectRecords, AStreamRecordIsItsNumbersDoublesAndName) {
    ParseStreamInfoList record;
    record.m_lStreamID = 4;
    record.m_lStreamAttributes = -8;
    record.m_dDataOffset = 20 + 10;
    record.m_dDataSize = 5.0e9;  // beyond 32 bits: doubles carry it whole
    record.m_sStreamName = ":ads";
    Bytes expected = Concat(BE32(4), BE32(0xFFFFFFF8u));
    PutBEDouble(expected, 30);
    PutBEDouble(expected, 5.0e9);
    expected = Concat(expected, ByteCountedUnits(":ads"));
    EXPECT_EQ(ToHex(WriteRecord(record)), ToHex(expected));
    ExpectWireSize(record, 24 + 4 + 8);
    for (TestChannelMode eMode : {TestChannelMode::Normal, TestChannelMode::OneByte}) {
        ParseStreamInfoList back;
        ASSERT_TRUE(ReadRecord(back, expected, eMode));
        EXPECT_EQ(back.m_lStreamAttributes, -8);
        EXPECT_EQ(back.m_dDataOffset, 30);
        EXPECT_EQ(back.m_dDataSize, 5.0e9);
        EXPECT_EQ(back.m_sStreamName, ":ads");
    }
}

TEST(StreamInspectRecords, TheDeltaBlockRequestsPathComesBeforeItsNumbers) {
    FileDeltaBlockReq req;
    req.m_sPath = "12/345/2/1/77/123.3";
    req.m_lStartBlock = 40;
    req.m_lScanCount = 100000;
    req.m_lMaxItems = 0;  // 10000
    const Bytes expected =
        Concat(ByteCountedUnits("12/345/2/1/77/123.3"), Concat(Concat(BE32(40), BE32(100000)), BE32(0)));
    EXPECT_EQ(ToHex(WriteRecord(req)), ToHex(expected));
    EXPECT_EQ(ToHex(Bytes(expected.begin(), expected.begin() + 4)), "00000026");  // 19 units, 38 bytes
    ExpectWireSize(req, 4 + 40 + 12);
    FileDeltaBlockReq back;
    ASSERT_TRUE(ReadRecord(back, expected, TestChannelMode::OneByte));
    EXPECT_EQ(back.m_sPath, "12/345/2/1/77/123.3");
    EXPECT_EQ(back.m_lStartBlock, 40);
    EXPECT_EQ(back.m_lScanCount, 100000);
}

// Operation 0's answer: the three counts, the item count, then 12 bytes per
// stored block; a checksum of 2^31 or more arrives as the signed value of
// its 32 bits.
TEST(StreamInspectMessages, TheDeltaBlockAnswerIsItsCountsThenTheBlocks) {
    FileDeltaBlock_Response_Msg answer;
    EXPECT_EQ(answer.m_nMessageId, 5682);
    EXPECT_EQ(answer.m_nVersion, 3);
    answer.m_Header.m_lTotalBlocks = 300;
    answer.m_Header.m_lDeltaBlocks = 20;
    answer.m_Header.m_bMore = 1;
    struct Block {
        int64_t nNo;
        int64_t nSize;
        int64_t nChecksum;
        int64_t nChecksumBack;
    };
    const Block blocks[] = {
        {0, 65536, 0x11E60398, 0x11E60398},
        {7, 1, 0x00620062, 0x00620062},
        {299, 4096, 0xFFFFFFF0, -16},  // the same 32 bits, signed
        {300, 0, 0, 0},
    };
    Bytes expected = Concat(Concat(BE32(300), BE32(20)), Concat(BE32(1), BE32(4)));
    for (const Block& b : blocks) {
        FileDeltaBlockList& item = answer.m_Items.emplace_back();
        item.m_lBlockNo = b.nNo;
        item.m_lBlockSize = b.nSize;
        item.m_lChecksum = b.nChecksum;
        PutBE32(expected, static_cast<uint32_t>(b.nNo));
        PutBE32(expected, static_cast<uint32_t>(b.nSize));
        PutBE32(expected, static_cast<uint32_t>(b.nChecksum));
    }
    EXPECT_EQ(expected.size(), 12u + 4 + 4 * 12);
    EXPECT_EQ(ToHex(WriteBody(answer, kHeaderPart | kItemsPart)), ToHex(expected));
    for (TestChannelMode eMode : {TestChannelMode::Normal, TestChannelMode::RefuseEveryOther}) {
        FileDeltaBlock_Response_Msg back;
        ASSERT_TRUE(ReadBody(expected, back, kHeaderPart | kItemsPart, eMode).bExact);
        EXPECT_EQ(back.m_Header.m_lTotalBlocks, 300);
        EXPECT_EQ(back.m_Header.m_bMore, 1);
        ASSERT_EQ(back.m_Items.size(), 4u);
        for (size_t i = 0; i < 4; ++i) {
            EXPECT_EQ(back.m_Items[i].m_lBlockNo, blocks[i].nNo);
            EXPECT_EQ(back.m_Items[i].m_lChecksum, blocks[i].nChecksumBack);
            EXPECT_EQ(static_cast<uint32_t>(back.m_Items[i].m_lChecksum), static_cast<uint32_t>(blocks[i].nChecksum));
        }
    }

    // The request of operation 0: its header alone; ParseStreamInfo's answer:
    // no header bytes, the count and the records.
    FileDeltaBlock_Request_Msg request;
    request.m_Header.m_sPath = "1/2/3/4/5/6.7";
    request.m_Items.resize(2);  // not sent
    EXPECT_EQ(WriteBody(request, kHeaderPart).size(), 4u + 28 + 12);
    ParseStreamInfo_Response_Msg records;
    records.m_Items.emplace_back().m_lStreamID = 1;
    Bytes recordsBody = Concat(BE32(1), Concat(BE32(1), BE32(0)));
    PutBEDouble(recordsBody, 0);
    PutBEDouble(recordsBody, 0);
    recordsBody = Concat(recordsBody, BE32(0));
    EXPECT_EQ(ToHex(WriteBody(records, kHeaderPart | kItemsPart)), ToHex(recordsBody));
}
