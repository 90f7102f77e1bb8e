// The session history message (ombrixapi/operator/connectionlogmessages.h)
// through the record and message checks (common/recordcheck.h), then the
// bytes the consoles rely on: the filter's and the row's fixed parts in
// field order, the texts cut to their fields with the reader in step, and
// the count answer (header, no items).
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>

#include "api/apimanager.h"
#include "common/bytes.h"
#include "common/messagebody.h"
#include "common/recordcheck.h"
#include "ombrixapi/operator/connectionlogmessages.h"

using recordcheck::ExpectWireSize;
using recordcheck::ReadRecord;
using recordcheck::WriteRecord;

namespace {

const recordcheck::RecordType kConnectionLogRecords[] = {
    QV_RECORD_TYPE(ConnectionLogReq),
    QV_RECORD_TYPE(ConnectionLogResp),
    QV_RECORD_TYPE(ConnectionLogList),
};

using recordcheck::kAllParts;
constexpr ApiMessageEntry kConnectionLogRows[] = {
    QV_MESSAGE_ROW(ConnectionLog, {{kAnyOperation, kAllParts}}, ApiAccess::kAny, nullptr),
};

const CApiMessageTable& ConnectionLogMessages() {
    static const CApiMessageTable s_Table({kConnectionLogRows});
    return s_Table;
}

}  // namespace

QV_RECORD_CODEC_TESTS(ConnectionLog, kConnectionLogRecords);
QV_MESSAGE_CODEC_TESTS(ConnectionLog, recordcheck::MessageCases(ConnectionLogMessages()));

TEST(ConnectionLogMessages, TableHasOneConsistentRowPerMessage) {
    static CApiMessageTable s_Table({kConnectionLogRows});
    recordcheck::CheckMessageTable(s_Table);
}

TEST(ConnectionLogRecords, EmptyRecordsTakeTheirStatedSizes) {
    const ConnectionLogReq filter;
    ExpectWireSize(filter, 64);  // 13 numbers, two texts, one string
    EXPECT_EQ(WriteRecord(filter), Bytes(64, 0));
    const ConnectionLogList row;
    ExpectWireSize(row, 152);  // 18 numbers, 8 doubles, two texts, two strings
    EXPECT_EQ(WriteRecord(row), Bytes(152, 0));
    ExpectWireSize(ConnectionLogResp(), 4);
}

TEST(ConnectionLogRecords, TheFilterTravelsInFieldOrderAndComesBackWhole) {
    ConnectionLogReq filter;
    filter.m_nSessionType = -2;
    filter.m_nFromTime = 0x11111111;
    filter.m_nToTime = (int64_t{5} << 32) + 0x22222222;  // its low 32 bits only
    filter.m_nRangeMode = -1;
    strcpy(filter.m_szAccountNum, "ACC");
    filter.m_nField6 = 6;
    strcpy(filter.m_szBoxSerial, "SN1");
    filter.m_nField8 = 8;
    filter.m_nField9 = 9;
    filter.m_nClusterId = 10;
    filter.m_nWithRunning = 1;
    filter.m_sField12 = "x";
    filter.m_nSetId = 13;
    filter.m_nSessionId = 14;
    filter.m_nRowLimit = 15;
    filter.m_nField16 = 16;
    ExpectWireSize(filter, 64 + 8 + 8 + 4);
    EXPECT_EQ(ToHex(WriteRecord(filter)),
              "fffffffe" "11111111" "22222222" "ffffffff" "00000003" "004100430043" "0000" "00000006"
              "00000003" "0053004e0031" "0000" "00000008" "00000009" "0000000a" "00000001"
              "00000002" "00780000" "0000000d" "0000000e" "0000000f" "00000010");
    for (TestChannelMode eMode : {TestChannelMode::Normal, TestChannelMode::OneByte}) {
        ConnectionLogReq back;
        ASSERT_TRUE(ReadRecord(back, WriteRecord(filter), eMode));
        EXPECT_EQ(back.m_nSessionType, -2);
        EXPECT_EQ(back.m_nToTime, 0x22222222);
        EXPECT_EQ(back.m_nRangeMode, -1);
        EXPECT_STREQ(back.m_szAccountNum, "ACC");
        EXPECT_STREQ(back.m_szBoxSerial, "SN1");
        EXPECT_EQ(back.m_nClusterId, 10);
        EXPECT_EQ(back.m_nWithRunning, 1);
        EXPECT_EQ(back.m_sField12, "x");
        EXPECT_EQ(back.m_nSessionId, 14);
        EXPECT_EQ(back.m_nRowLimit, 15);
        EXPECT_EQ(back.m_nField16, 16);
    }
}

TEST(ConnectionLogRecords, TheAccountNumberGoesOutAsAtMostAHundredCharactersAndAPeersLongerTextsAreCut) {
    const std::string sAccount(120, 'a');
    const std::string sSerial(25, 's');
    ConnectionLogReq filter;
    strcpy(filter.m_szAccountNum, sAccount.c_str());
    strcpy(filter.m_szBoxSerial, sSerial.c_str());
    filter.m_nClusterId = 3;
    Bytes expected = Concat(Bytes(16, 0), CountedUnits(sAccount.substr(0, 100)));
    expected = Concat(expected, Bytes(4, 0));
    expected = Concat(expected, CountedUnits(sSerial.substr(0, 20)));
    expected = Concat(expected, FromHex("00000000" "00000000" "00000003"));
    expected = Concat(expected, Bytes(4 + 4 + 16, 0));
    EXPECT_EQ(ToHex(WriteRecord(filter)), ToHex(expected));

    // A peer that sends the whole 120 and 25 characters: 100 and 20 are
    // kept, terminated, and the cluster id after them is read where it
    // stands.
    Bytes peer = Concat(Bytes(16, 0), CountedUnits(sAccount));
    peer = Concat(peer, Bytes(4, 0));
    peer = Concat(peer, CountedUnits(sSerial));
    peer = Concat(peer, FromHex("00000000" "00000000" "00000003"));
    peer = Concat(peer, Bytes(4 + 4 + 16, 0));
    for (TestChannelMode eMode : {TestChannelMode::Normal, TestChannelMode::OneByte}) {
        ConnectionLogReq back;
        memset(back.m_szAccountNum, 'x', sizeof back.m_szAccountNum);
        ASSERT_TRUE(ReadRecord(back, peer, eMode));
        EXPECT_EQ(std::string(back.m_szAccountNum), sAccount.substr(0, 100));
        EXPECT_EQ(std::string(back.m_szBoxSerial), sSerial.substr(0, 20));
        EXPECT_EQ(back.m_nClusterId, 3);
    }
}

TEST(ConnectionLogRecords, ASessionRowTravelsInFieldOrder) {
    ConnectionLogList row;
    row.m_nSessionType = 1;
    row.m_nConnectTime = 2;
    strcpy(row.m_szBoxSerial, "S");
    strcpy(row.m_szAccountNum, "A");
    row.m_sDescription = "d (On Node 3: 10.0.0.1)";
    row.m_nStartTime = 6;
    row.m_nEndTime = 7;
    row.m_nFiles = 8;
    row.m_dOnlineDelta = 9;
    row.m_dOnlineAmount = 10;
    row.m_dArchivedAmount = 11;
    row.m_nSessionId = 12;
    row.m_dTransmitted = 13;
    row.m_nCompletion = 14;
    row.m_dDeltaAmount = 15;
    row.m_dLibraryAmount = 16;
    row.m_nBackupFiles = 17;
    row.m_nNewFiles = 18;
    row.m_dNewAmount = 19;
    row.m_nField20 = 20;
    row.m_nSubType = 21;
    row.m_nSetId = 22;
    row.m_nClientStop = 23;
    row.m_dField24 = 24;
    row.m_nWarnings = 25;
    row.m_nErrors = 26;
    row.m_sField27 = "z";
    row.m_nField28 = 28;
    row.m_nClientErrors = 29;
    row.m_nClientWarnings = 30;

    // Each field carries its own number, so that a swapped pair shows.
    Bytes expected;
    PutBE32(expected, 1);
    PutBE32(expected, 2);
    expected = Concat(expected, CountedUnits("S"));
    expected = Concat(expected, CountedUnits("A"));
    expected = Concat(expected, ByteCountedUnits(row.m_sDescription));
    for (uint32_t n : {6u, 7u, 8u})
        PutBE32(expected, n);
    for (double d : {9.0, 10.0, 11.0})
        PutBEDouble(expected, d);
    PutBE32(expected, 12);
    PutBEDouble(expected, 13);
    PutBE32(expected, 14);
    PutBEDouble(expected, 15);
    PutBEDouble(expected, 16);
    PutBE32(expected, 17);
    PutBE32(expected, 18);
    PutBEDouble(expected, 19);
    for (uint32_t n : {20u, 21u, 22u, 23u})
        PutBE32(expected, n);
    PutBEDouble(expected, 24);
    PutBE32(expected, 25);
    PutBE32(expected, 26);
    expected = Concat(expected, ByteCountedUnits("z"));
    for (uint32_t n : {28u, 29u, 30u})
        PutBE32(expected, n);
    EXPECT_EQ(ToHex(WriteRecord(row)), ToHex(expected));
    ExpectWireSize(row, expected.size());

    ConnectionLogList back;
    ASSERT_TRUE(ReadRecord(back, expected, TestChannelMode::OneByte));
    EXPECT_TRUE(recordcheck::DifferentFields(ConnectionLogList::Layout(), &row, &back).empty())
        << recordcheck::DifferentFields(ConnectionLogList::Layout(), &row, &back);
}

TEST(ConnectionLogMessages, TheCountAnswerIsItsHeaderAndAnEmptyList) {
    ConnectionLog_Response_Msg answer;
    answer.m_Header.m_nRowCount = 42;
    EXPECT_EQ(ToHex(WriteBody(answer, 1)), "0000002a");
    EXPECT_EQ(ToHex(WriteBody(answer, 3)), "0000002a" "00000000");
    ConnectionLog_Response_Msg back;
    ASSERT_TRUE(ReadBody(WriteBody(answer, 3), back, 3, TestChannelMode::OneByte).bExact);
    EXPECT_EQ(back.m_Header.m_nRowCount, 42);
    EXPECT_TRUE(back.m_Items.empty());
}
