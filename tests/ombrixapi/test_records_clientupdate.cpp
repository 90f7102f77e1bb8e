// The upgrade, configuration-update, configuration-download and library
// re-send records and their messages through the record and message checks
// (common/recordcheck.h), then their exact bytes, the cuts of over-long
// verdicts, blocks and texts with the next value whole, the memory bound of
// the upgrade list, and the error report's bytes.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>

#include "api/apimanager.h"
#include "api/apimessagebase.h"
#include "api/xdrarchive.h"
#include "common/bytes.h"
#include "common/messagebody.h"
#include "common/recordcheck.h"
#include "common/testchannel.h"
#include "ombrixapi/records/clientupdaterecords.h"

using recordcheck::ExpectWireSize;
using recordcheck::ReadRecord;
using recordcheck::WriteMessage;
using recordcheck::WriteRecord;

namespace {

const recordcheck::RecordType kClientUpdateRecords[] = {
    QV_RECORD_TYPE(AutoUpgradeReq),      QV_RECORD_TYPE(AutoUpgradeResp),      QV_RECORD_TYPE(AutoUpgradeList),
    QV_RECORD_TYPE(ConfigUpdateReq),     QV_RECORD_TYPE(ConfigUpdateResp),     QV_RECORD_TYPE(ConfigUpdateList),
    QV_RECORD_TYPE(ConfigUpdateDataReq), QV_RECORD_TYPE(ConfigUpdateDataResp), QV_RECORD_TYPE(ConfigUpdateDataList),
    QV_RECORD_TYPE(CheckResendLibReq),   QV_RECORD_TYPE(CheckResendLibResp),   QV_RECORD_TYPE(CheckResendLibList),
};

using recordcheck::kAllParts;
constexpr ApiMessageEntry kClientUpdateRows[] = {
    QV_MESSAGE_ROW(AutoUpgrade, {{kAnyOperation, kAllParts}}, ApiAccess::kAny, nullptr),
    QV_MESSAGE_ROW(ConfigUpdate, {{kAnyOperation, kAllParts}}, ApiAccess::kAny, nullptr),
    QV_MESSAGE_ROW(ConfigUpdateData, {{kAnyOperation, kAllParts}}, ApiAccess::kAny, nullptr),
    QV_MESSAGE_ROW(CheckResendLib, {{kAnyOperation, kAllParts}}, ApiAccess::kAny, nullptr),
};

const CApiMessageTable& ClientUpdateMessages() {
    static const CApiMessageTable s_Table({kClientUpdateRows});
    return s_Table;
}

}  // namespace

QV_RECORD_CODEC_TESTS(ClientUpdate, kClientUpdateRecords);
QV_MESSAGE_CODEC_TESTS(ClientUpdate, recordcheck::MessageCases(ClientUpdateMessages()));

TEST(ClientUpdateRecords, ExactBytes) {
    AutoUpgradeReq report;
    report.m_nVersion1 = 9;
    report.m_nVersion2 = 2;
    report.m_nVersion3 = 0;
    report.m_nVersion4 = 123;
    report.m_nClientType = 2;
    report.m_nReportFlag = 1;
    report.m_nReserved1 = 7;
    report.m_nReserved2 = -1;
    EXPECT_EQ(ToHex(WriteRecord(report)),
              "00000009" "00000002" "00000000" "0000007b" "00000002" "00000001" "00000007" "ffffffff");
    ExpectWireSize(AutoUpgradeReq(), 32);

    // "OK": length 2, the two bytes, two fill bytes and the two longs.
    AutoUpgradeResp verdict;
    strcpy(verdict.m_szVerdict, "OK");
    EXPECT_EQ(ToHex(WriteRecord(verdict)), "00000002" "4f4b0000" "00000000" "00000000");
    ExpectWireSize(AutoUpgradeResp(), 12);
    strcpy(verdict.m_szVerdict, "NOSILENT_SP");
    ExpectWireSize(verdict, 12 + 12);

    ConfigUpdateReq digest;
    for (int i = 0; i < kConfigDigestSize; ++i) digest.m_Digest[i] = static_cast<char>(0xf0 + i);
    EXPECT_EQ(ToHex(WriteRecord(digest)), "f0f1f2f3f4f5f6f7f8f9fafbfcfdfeff");
    ConfigUpdateResp flags;
    flags.m_nUpdateFlags = kConfigUpdateAvailable;
    EXPECT_EQ(ToHex(WriteRecord(flags)), "00000001");

    // A piece of 5 bytes: the length, the bytes and 3 fill bytes; the empty
    // piece at the end of the file is the length alone.
    ConfigUpdateDataResp piece;
    piece.m_nDataLength = 5;
    memcpy(piece.m_Data, "abcde", 5);
    EXPECT_EQ(ToHex(WriteRecord(piece)), "00000005" "6162636465000000");
    ExpectWireSize(ConfigUpdateDataResp(), 4);
    ConfigUpdateDataReq step;
    step.m_nStep = kConfigUpdateNextPiece;
    EXPECT_EQ(ToHex(WriteRecord(step)), "00000001");

    CheckResendLibList file;
    file.m_nFileId = 10;
    file.m_nGenId = 3;
    file.m_nBackupTime = 1700000000;
    EXPECT_EQ(ToHex(WriteRecord(file)), "0000000a" "00000003" "6553f100");
    CheckResendLibReq set;
    set.m_nBackupSet = 4;
    EXPECT_EQ(ToHex(WriteRecord(set)), "00000004");
    ExpectWireSize(CheckResendLibResp(), 0);
    ExpectWireSize(ConfigUpdateList(), 0);
    ExpectWireSize(ConfigUpdateDataList(), 0);
}

TEST(ClientUpdateRecords, MessagesCarryTheirCountsAndItems) {
    // The answer to a set with n files to send again: the count and 12 bytes
    // a file.
    for (int n : {0, 1, 3}) {
        CheckResendLib_Response_Msg answer;
        for (int i = 0; i < n; ++i) answer.m_Items.push_back(CheckResendLibList{i + 1, 2, 0});
        const Bytes body = WriteMessage(answer, API_FLAG_REQ_HEADER | API_FLAG_REQ_LIST);
        EXPECT_EQ(body.size(), 4u + 12u * n) << n;
        CheckResendLib_Response_Msg back;
        ASSERT_TRUE(ReadBody(body, back, API_FLAG_REQ_HEADER | API_FLAG_REQ_LIST, TestChannelMode::OneByte).bExact);
        ASSERT_EQ(back.m_Items.size(), static_cast<size_t>(n));
        if (n == 3) {
            EXPECT_EQ(back.m_Items[2].m_nFileId, 3);
        }
    }

    // Items of the configuration list take no bytes: three are the count 3.
    ConfigUpdate_Request_Msg offer;
    offer.m_Items.resize(3);
    EXPECT_EQ(ToHex(WriteMessage(offer, API_FLAG_REQ_HEADER | API_FLAG_REQ_LIST)),
              std::string(32, '0') + "00000003");
    ConfigUpdate_Request_Msg back;
    ASSERT_TRUE(ReadBody(FromHex("00000003"), back, API_FLAG_REQ_LIST).bExact);
    EXPECT_EQ(back.m_Items.size(), 3u);

    // The download's request and piece travel as their headers alone (the
    // client table's parts); with a list the count 0 follows.
    ConfigUpdateData_Request_Msg step;
    step.m_Header.m_nStep = kConfigUpdateNextPiece;
    EXPECT_EQ(WriteMessage(step, API_FLAG_REQ_HEADER).size(), 4u);
    EXPECT_EQ(WriteMessage(step, API_FLAG_REQ_HEADER | API_FLAG_REQ_LIST).size(), 8u);
    ConfigUpdateData_Response_Msg piece;
    piece.m_Header.m_nDataLength = 5;
    EXPECT_EQ(WriteMessage(piece, API_FLAG_REQ_HEADER).size(), 12u);
    EXPECT_EQ(WriteMessage(piece, API_FLAG_REQ_HEADER | API_FLAG_REQ_LIST).size(), 16u);

    // The verdict with its empty list, in every channel mode.
    for (TestChannelMode eMode : {TestChannelMode::Normal, TestChannelMode::OneByte, TestChannelMode::RefuseEveryOther}) {
        AutoUpgrade_Response_Msg verdict;
        strcpy(verdict.m_Header.m_szVerdict, "NOSILENT");
        const Bytes body = WriteMessage(verdict, API_FLAG_REQ_HEADER | API_FLAG_REQ_LIST);
        EXPECT_EQ(body.size(), 12u + 8u + 4u);
        AutoUpgrade_Response_Msg got;
        ASSERT_TRUE(ReadBody(body, got, API_FLAG_REQ_HEADER | API_FLAG_REQ_LIST, eMode).bExact);
        EXPECT_STREQ(got.m_Header.m_szVerdict, "NOSILENT");
        EXPECT_TRUE(got.m_Items.empty());
    }
}

TEST(ClientUpdateRecords, StepAndNumbersArriveAsTheirLow32Bits) {
    ConfigUpdateDataReq step;
    step.m_nStep = 4294967297LL;
    ConfigUpdateDataReq back;
    ASSERT_TRUE(ReadRecord(back, WriteRecord(step)));
    EXPECT_EQ(back.m_nStep, kConfigUpdateNextPiece);

    CheckResendLibList file{0xFFFFFFFFLL, (1LL << 32) + 2, 0x80000000LL};
    CheckResendLibList fileBack;
    ASSERT_TRUE(ReadRecord(fileBack, WriteRecord(file)));
    EXPECT_EQ(fileBack.m_nFileId, -1);
    EXPECT_EQ(fileBack.m_nGenId, 2);
    EXPECT_EQ(fileBack.m_nBackupTime, -0x80000000LL);
}

TEST(ClientUpdateRecords, VerdictIsCutAt255BytesAndTheLongsAfterItStayWhole) {
    // A verdict field without a zero byte sends its first 255 bytes.
    AutoUpgradeResp full;
    memset(full.m_szVerdict, 'V', sizeof full.m_szVerdict);
    full.m_nReserved1 = 5;
    const Bytes sent = WriteRecord(full);
    ASSERT_EQ(sent.size(), 4u + 256u + 8u);
    EXPECT_EQ(ToHex(Bytes(sent.begin(), sent.begin() + 4)), "000000ff");
    AutoUpgradeResp back;
    ASSERT_TRUE(ReadRecord(back, sent));
    EXPECT_EQ(std::string(back.m_szVerdict), std::string(255, 'V'));
    EXPECT_EQ(back.m_nReserved1, 5);

    // A peer's verdict of 256 bytes (and one of 300) is kept to 255; the
    // excess is skipped and the two longs behind it read whole.
    for (uint32_t nLength : {256u, 300u}) {
        Bytes body = BE32(nLength);
        body = Concat(std::move(body), Bytes(nLength, 'W'));
        body.resize((body.size() + 3) / 4 * 4, 0);
        body = Concat(std::move(body), FromHex("00000011 00000022"));
        for (TestChannelMode eMode : {TestChannelMode::Normal, TestChannelMode::OneByte, TestChannelMode::RefuseEveryOther}) {
            AutoUpgradeResp cut;
            ASSERT_TRUE(ReadRecord(cut, body, eMode)) << nLength;
            EXPECT_EQ(std::string(cut.m_szVerdict), std::string(255, 'W'));
            EXPECT_EQ(cut.m_nReserved1, 0x11);
            EXPECT_EQ(cut.m_nReserved2, 0x22);
        }
    }
}

TEST(ClientUpdateRecords, BlocksAreCutTo32800AndTheNextItemStaysWhole) {
    // An upgrade list of two blocks, the first announced with 32801 bytes:
    // it keeps 32800, the byte past them is skipped, the second reads whole.
    const Bytes data = Pattern(kMaxFileBlock + 1, 9);
    Bytes body = BE32(2);
    body = Concat(std::move(body), BE32(static_cast<uint32_t>(data.size())));
    body = Concat(std::move(body), data);
    body.resize((body.size() + 3) / 4 * 4, 0);
    body = Concat(std::move(body), FromHex("00000002 4142 0000"));
    for (TestChannelMode eMode : {TestChannelMode::Normal, TestChannelMode::OneByte, TestChannelMode::RefuseEveryOther}) {
        AutoUpgrade_Response_Msg answer;
        ASSERT_TRUE(ReadBody(body, answer, API_FLAG_REQ_LIST, eMode).bExact);
        ASSERT_EQ(answer.m_Items.size(), 2u);
        EXPECT_EQ(answer.m_Items[0].m_nDataLength, kMaxFileBlock);
        EXPECT_EQ(0, memcmp(answer.m_Items[0].m_Data, data.data(), kMaxFileBlock));
        EXPECT_EQ(answer.m_Items[1].m_nDataLength, 2);
        EXPECT_EQ(std::string(answer.m_Items[1].m_Data, 2), "AB");
    }

    // The download's piece alike: 32801 announced, 32800 kept, nothing left.
    Bytes piece = BE32(kMaxFileBlock + 1);
    piece = Concat(std::move(piece), data);
    piece.resize((piece.size() + 3) / 4 * 4, 0);
    ConfigUpdateDataResp got;
    ASSERT_TRUE(ReadRecord(got, piece, TestChannelMode::OneByte));
    EXPECT_EQ(got.m_nDataLength, kMaxFileBlock);
    EXPECT_EQ(0, memcmp(got.m_Data, data.data(), kMaxFileBlock));
}

TEST(ClientUpdateRecords, UpgradeListOfEmptyBlocksIsBoundedFullBlocksPass) {
    // A list of empty blocks arrives in 4 bytes a block and would take
    // 32 KiB a record: 1 MiB of them is refused whole.
    const uint32_t nEmpty = (1u << 20) / 4 - 1;
    Bytes bomb = BE32(nEmpty);
    bomb.resize(bomb.size() + 4 * size_t(nEmpty), 0);
    AutoUpgrade_Response_Msg refused;
    const BodyRead read = ReadBody(bomb, refused, API_FLAG_REQ_LIST);
    EXPECT_FALSE(read.bExact);
    EXPECT_TRUE(read.bComplete && read.bProtocolError);  // the read ends on the protocol error
    EXPECT_TRUE(refused.m_Items.empty());
    EXPECT_GT(int64_t(nEmpty) * int64_t(sizeof(AutoUpgradeList)), apimessage::ItemMemoryLimit(int64_t(bomb.size())));

    // Full blocks take about their own bytes: 64 of them (2 MiB) pass.
    AutoUpgrade_Response_Msg full;
    full.m_Items.resize(64);
    for (AutoUpgradeList& block : full.m_Items) block.m_nDataLength = kMaxFileBlock;
    const Bytes body = WriteMessage(full, API_FLAG_REQ_LIST);
    AutoUpgrade_Response_Msg got;
    ASSERT_TRUE(ReadBody(body, got, API_FLAG_REQ_LIST).bExact);
    EXPECT_EQ(got.m_Items.size(), 64u);
}
