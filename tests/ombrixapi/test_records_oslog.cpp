// The server OS log message (ombrixapi/operator/oslogmessages.h) through
// the record and message checks (common/recordcheck.h), then its bytes: the
// request's three numbers in 12 bytes, the empty answer header, an item of
// 20 bytes and its text (24 when empty), and the request of operation 0 as
// its header alone, read to its end also a byte at a time.
#include <gtest/gtest.h>

#include <cstdint>
#include <initializer_list>

#include "api/apimanager.h"
#include "common/bytes.h"
#include "common/messagebody.h"
#include "common/recordcheck.h"
#include "ombrixapi/operator/oslogmessages.h"

using recordcheck::ExpectWireSize;
using recordcheck::ReadRecord;
using recordcheck::WriteRecord;
using recordcheck::kHeaderPart;
using recordcheck::kItemsPart;

namespace {

const recordcheck::RecordType kOSLogRecords[] = {
    QV_RECORD_TYPE(OSLogReq),
    QV_RECORD_TYPE(OSLogResp),
    QV_RECORD_TYPE(OSLogList),
};

using recordcheck::kAllParts;
constexpr ApiMessageEntry kOSLogRows[] = {
    QV_MESSAGE_ROW(OSLog, {{kAnyOperation, kAllParts}}, ApiAccess::kAny, nullptr),
};

const CApiMessageTable& OSLogMessageTable() {
    static const CApiMessageTable s_Table({kOSLogRows});
    return s_Table;
}

}  // namespace

QV_RECORD_CODEC_TESTS(OSLogFamily, kOSLogRecords);
QV_MESSAGE_CODEC_TESTS(OSLogFamily, recordcheck::MessageCases(OSLogMessageTable()));

TEST(OSLogMessages, TableHasOneConsistentRowPerMessage) {
    static CApiMessageTable s_Table({kOSLogRows});
    recordcheck::CheckMessageTable(s_Table);
}

TEST(OSLogRecords, RecordsTakeTheirStatedBytes) {
    ExpectWireSize(OSLogReq(), 12);
    ExpectWireSize(OSLogResp(), 0);
    ExpectWireSize(OSLogList(), 24);

    OSLogReq req;
    req.m_lParam1 = 1;
    req.m_lParam2 = -1;
    req.m_lParam3 = (int64_t{1} << 32) + 5;  // the low 32 bits only
    EXPECT_EQ(ToHex(WriteRecord(req)), "00000001" "ffffffff" "00000005");

    OSLogList item;
    item.m_lValue1 = 1;
    item.m_lValue2 = 2;
    item.m_lValue3 = 3;
    item.m_lValue4 = 4;
    item.m_lValue5 = 5;
    item.m_sText = "disk";
    const Bytes expected = Concat(BE32Words({1, 2, 3, 4, 5}), ByteCountedUnits("disk"));
    EXPECT_EQ(ToHex(WriteRecord(item)), ToHex(expected));
    ExpectWireSize(item, 20 + 12);
    for (TestChannelMode eMode : {TestChannelMode::Normal, TestChannelMode::OneByte}) {
        OSLogList back;
        ASSERT_TRUE(ReadRecord(back, expected, eMode));
        EXPECT_EQ(recordcheck::DifferentFields(OSLogList::Layout(), &item, &back), "");
    }
}

TEST(OSLogRecords, TheRequestOfOperationZeroIsItsHeaderAloneAndReadsToItsEnd) {
    OSLog_Request_Msg request;
    request.m_Header.m_lParam1 = 7;
    request.m_Header.m_lParam2 = 8;
    request.m_Header.m_lParam3 = 9;
    request.m_Items.resize(2);
    const Bytes body = WriteBody(request, kHeaderPart);
    EXPECT_EQ(ToHex(body), "00000007" "00000008" "00000009");
    for (TestChannelMode eMode : {TestChannelMode::Normal, TestChannelMode::OneByte, TestChannelMode::RefuseEveryOther}) {
        OSLog_Request_Msg back;
        ASSERT_TRUE(ReadBody(body, back, kHeaderPart, eMode).bExact);
        EXPECT_EQ(back.m_Header.m_lParam3, 9);
        EXPECT_TRUE(back.m_Items.empty());
    }
    // The answer's items follow an empty header: the count comes first.
    OSLog_Response_Msg answer;
    answer.m_Items.resize(1);
    EXPECT_EQ(ToHex(WriteBody(answer, kHeaderPart | kItemsPart)),
              ToHex(BE32Words({1, 0, 0, 0, 0, 0, 0})));
}
