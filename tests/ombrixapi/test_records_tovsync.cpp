// The billing sync records through the record checks, and the client
// record's wire form: 64-bit fields as their low 32 bits, the tool block's
// 6 bytes padded to 8 ahead of the stamp, the capacity as an XDR double.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "api/apimanager.h"
#include "common/bytes.h"
#include "common/recordcheck.h"
#include "ombrixapi/records/tovsyncrecords.h"

using recordcheck::ReadRecord;
using recordcheck::WriteRecord;

namespace tovsyncrecordstest {
namespace {

const recordcheck::RecordType kTovSyncRecords[] = {
    QV_RECORD_TYPE(TovCustomerReq),  QV_RECORD_TYPE(TovCustomerResp),  QV_RECORD_TYPE(TovCustomerList),
    QV_RECORD_TYPE(TovQvBoxReq),     QV_RECORD_TYPE(TovQvBoxResp),     QV_RECORD_TYPE(TovQvBoxList),
    QV_RECORD_TYPE(TovQvBox_v2Req),  QV_RECORD_TYPE(TovQvBox_v2Resp),  QV_RECORD_TYPE(TovQvBox_v2List),
    QV_RECORD_TYPE(TovBackupSetReq), QV_RECORD_TYPE(TovBackupSetResp), QV_RECORD_TYPE(TovBackupSetList),
};

using recordcheck::kAllParts;
// Every row lets all parts travel for any operation, so the message checks cover header and items
// in both directions. A new message needs a row here as well as its records in kTovSyncRecords.
constexpr ApiMessageEntry kTovSyncRows[] = {
    QV_MESSAGE_ROW(TovCustomer, {{kAnyOperation, kAllParts}}, ApiAccess::kAny, nullptr),
    QV_MESSAGE_ROW(TovQvBox, {{kAnyOperation, kAllParts}}, ApiAccess::kAny, nullptr),
    QV_MESSAGE_ROW(TovQvBox_v2, {{kAnyOperation, kAllParts}}, ApiAccess::kAny, nullptr),
    QV_MESSAGE_ROW(TovBackupSet, {{kAnyOperation, kAllParts}}, ApiAccess::kAny, nullptr),
};

const CApiMessageTable& TovSyncMessages() {
    static const CApiMessageTable s_Table({kTovSyncRows});
    return s_Table;
}

}  // namespace

QV_RECORD_CODEC_TESTS(TovSync, kTovSyncRecords);
QV_MESSAGE_CODEC_TESTS(TovSync, recordcheck::MessageCases(TovSyncMessages()));

TEST(TovSyncRecords, ClientWireForm) {
    TovQvBox_v2List client;
    client.m_nAccountId = 0x100000005;   // 2^32 + 5
    client.m_nBoxId = 0x80000000;        // 2^31
    client.m_sBoxNum = "a";
    // The block holds raw bytes, not text, so it is copied by count. It travels without a length
    // word: the word ahead of it in the expected bytes is zero, not 6.
    std::memcpy(client.m_Tools, "\x01\x02\x03\x04\x05\x06", 6);
    client.m_nToolsStamp = 0x0605;
    client.m_dLocalCapacity = 1.0;
    client.m_nType = 7;
    client.m_nVmRepCountQuota = 3;
    client.m_dVmRepNativeQuota = 0.5;
    // The text "a" is one UTF-16 unit: length 2, then 0061 and two bytes of padding. The zero
    // words come from fields the test leaves unset, so inserting, removing or moving a field
    // shifts the values behind it and fails here. The whole record takes 96 bytes.
    EXPECT_EQ(ToHex(WriteRecord(client)),
              ToHex(FromHex("00000005" "80000000" "00000002" "00610000" "00000000" "00000000" "00000000"
                            "00000000" "00000000" "010203040506" "0000" "00000605" "00000000" "00000000"
                            "3ff0000000000000" "00000000" "00000007" "00000000" "00000000" "00000000"
                            "00000003" "3fe0000000000000")));
    TovQvBox_v2List back;
    ASSERT_TRUE(ReadRecord(back, WriteRecord(client)));
    EXPECT_EQ(back.m_nAccountId, 5);
    // The id was sent as positive 2^31 and comes back negative, because the reader extends the
    // sign of the 32-bit word.
    EXPECT_EQ(back.m_nBoxId, INT32_MIN);
    EXPECT_EQ(back.m_nType, 7);
    // This field is the last on the wire, so its correct value also shows that the reader stayed
    // in step past the padded text and tool block.
    EXPECT_EQ(back.m_dVmRepNativeQuota, 0.5);
}

}  // namespace tovsyncrecordstest
