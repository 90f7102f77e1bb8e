// The maintenance message records and their messages through the record and
// message checks (common/recordcheck.h), then the bytes of one message.
#include <gtest/gtest.h>

#include "api/apimanager.h"
#include "common/bytes.h"
#include "common/recordcheck.h"
#include "ombrixapi/records/usermessagerecords.h"

using recordcheck::ExpectWireSize;
using recordcheck::ReadRecord;
using recordcheck::WriteRecord;

namespace {

const recordcheck::RecordType kUserMessageRecords[] = {
    QV_RECORD_TYPE(UserMsgReq),
    QV_RECORD_TYPE(UserMsgResp),
    QV_RECORD_TYPE(UserMsgList),
};

// The family's messages as a protocol table lists them: every operation code,
// every part, no handler.
using recordcheck::kAllParts;
constexpr ApiMessageEntry kUserMessageRows[] = {
    QV_MESSAGE_ROW(UserMsg, {{kAnyOperation, kAllParts}}, ApiAccess::kAny, nullptr),
};

const CApiMessageTable& UserMessageMessages() {
    static const CApiMessageTable s_Table({kUserMessageRows});
    return s_Table;
}

}  // namespace

QV_RECORD_CODEC_TESTS(UserMessage, kUserMessageRecords);
QV_MESSAGE_CODEC_TESTS(UserMessage, recordcheck::MessageCases(UserMessageMessages()));

TEST(UserMessageMessages, TableHasOneConsistentRowPerMessage) {
    static CApiMessageTable s_Table({kUserMessageRows});
    recordcheck::CheckMessageTable(s_Table);
}

TEST(UserMessageRecords, OneMessageIs16BytesPlusItsTextAndALateExpiryArrivesNegative) {
    ExpectWireSize(UserMsgList(), 16 + 4);
    ExpectWireSize(UserMsgReq(), 4);
    ExpectWireSize(UserMsgResp(), 0);

    UserMsgList message;
    message.m_nMessageId = 12;
    message.m_sText = "Hi";
    message.m_nExpiryDate = 0x80000010LL;  // beyond 2^31 - 1 seconds
    message.m_nInterval = 60;
    message.m_nType = 2;
    const Bytes bytes = WriteRecord(message);
    EXPECT_EQ(ToHex(bytes), "0000000c" "00000004" "00480069" "80000010" "0000003c" "00000002");
    UserMsgList back;
    ASSERT_TRUE(ReadRecord(back, bytes));
    EXPECT_EQ(back.m_sText, "Hi");
    EXPECT_EQ(back.m_nExpiryDate, -2147483632LL);
}
