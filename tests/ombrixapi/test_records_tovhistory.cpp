// The billing history records through the record checks, and their wire
// forms: the account row with its id first, the client row with its id
// last, the service-level row of ten numbers, the storage items of 60 and
// 72 bytes; 64-bit fields as their low 32 bits.
#include <gtest/gtest.h>

#include <string>

#include "api/apimanager.h"
#include "common/bytes.h"
#include "common/recordcheck.h"
#include "ombrixapi/records/tovhistoryrecords.h"

using recordcheck::ReadRecord;
using recordcheck::WriteRecord;

namespace tovhistoryrecordstest {
namespace {

// Puts the billing history types through the shared record and message checks, then pins the row
// layouts field by field. As the array feeds the record checks and the rows feed the message
// table, a history message has to be entered in both. The wire form test gives fields distinct
// values where it can, so that a changed field order shows up in the hex.
const recordcheck::RecordType kTovHistoryRecords[] = {
    QV_RECORD_TYPE(TovCustomerHistoryReq),   QV_RECORD_TYPE(TovCustomerHistoryResp),
    QV_RECORD_TYPE(TovCustomerHistoryList),  QV_RECORD_TYPE(TovQvBoxHistoryReq),
    QV_RECORD_TYPE(TovQvBoxHistoryResp),     QV_RECORD_TYPE(TovQvBoxHistoryList),
    QV_RECORD_TYPE(TovSLAHistoryReq),        QV_RECORD_TYPE(TovSLAHistoryResp),
    QV_RECORD_TYPE(TovSLAHistoryList),       QV_RECORD_TYPE(TovStorageHistoryReq),
    QV_RECORD_TYPE(TovStorageHistoryResp),   QV_RECORD_TYPE(TovStorageHistoryList),
    QV_RECORD_TYPE(TovStorageHistory_v2Req), QV_RECORD_TYPE(TovStorageHistory_v2Resp),
    QV_RECORD_TYPE(TovStorageHistory_v2List),
};

using recordcheck::kAllParts;
constexpr ApiMessageEntry kTovHistoryRows[] = {
    QV_MESSAGE_ROW(TovCustomerHistory, {{kAnyOperation, kAllParts}}, ApiAccess::kAny, nullptr),
    QV_MESSAGE_ROW(TovQvBoxHistory, {{kAnyOperation, kAllParts}}, ApiAccess::kAny, nullptr),
    QV_MESSAGE_ROW(TovSLAHistory, {{kAnyOperation, kAllParts}}, ApiAccess::kAny, nullptr),
    QV_MESSAGE_ROW(TovStorageHistory, {{kAnyOperation, kAllParts}}, ApiAccess::kAny, nullptr),
    QV_MESSAGE_ROW(TovStorageHistory_v2, {{kAnyOperation, kAllParts}}, ApiAccess::kAny, nullptr),
};

const CApiMessageTable& TovHistoryMessages() {
    static const CApiMessageTable s_Table({kTovHistoryRows});
    return s_Table;
}

}  // namespace

QV_RECORD_CODEC_TESTS(TovHistory, kTovHistoryRecords);
QV_MESSAGE_CODEC_TESTS(TovHistory, recordcheck::MessageCases(TovHistoryMessages()));

TEST(TovHistoryRecords, RowsAndSeriesItemsWireForms) {
    TovCustomerHistoryList account;
    account.m_nId = 0x100000005;
    // 2^31 is the first value a signed 32-bit number cannot hold. Its low 32 bits go out unchanged
    // as 80000000, but the reader extends the sign and gives back -2147483648, so such an id does
    // not survive the trip.
    account.m_nNewAccId = 0x80000000;
    account.m_sNewAccountNum = "a";
    account.m_nOldAccId = 2;
    // The first 00000002 is the byte count of "a", the second the old account id. The closing zero
    // word belongs to a field left unset.
    EXPECT_EQ(ToHex(WriteRecord(account)), ToHex(FromHex("00000005" "80000000" "00000002" "00610000" "00000002"
                                                         "00000000")));
    TovCustomerHistoryList accountBack;
    ASSERT_TRUE(ReadRecord(accountBack, WriteRecord(account)));
    EXPECT_EQ(accountBack.m_nId, 5);
    EXPECT_EQ(accountBack.m_nNewAccId, -2147483648LL);

    TovQvBoxHistoryList box;
    box.m_sNewBoxNum = "b";
    box.m_nNewBoxId = 3;
    box.m_nOldBoxId = 4;
    box.m_nId = 9;
    // Here the new number comes ahead of its id, the reverse of the account row, and the record's
    // own id closes the row. The two layouts cannot be swapped.
    EXPECT_EQ(ToHex(WriteRecord(box)), ToHex(FromHex("00000002" "00620000" "00000003" "00000000" "00000004"
                                                     "00000009")));

    TovSLAHistoryList sla;
    sla.m_nIdxId = 1;
    sla.m_nReboot = 1;
    // Ten numbers of 4 bytes each make 40, whatever their values.
    EXPECT_EQ(WriteRecord(sla).size(), 40u);

    TovStorageHistory_v2List day;
    day.m_nBoxId = 7;
    day.m_nRecordTime = 0x10;
    day.m_dProtectedSize = 1.0;
    day.m_nVmRepCountUsed = 2;
    day.m_dVmRepNativeSize = 0.5;
    // Three words (12 bytes), six doubles (48), the count 2 (4) and a last double (8) add up to
    // 72. Only the first of the six doubles was set, so the five zero ones hold the place of the
    // fields between.
    EXPECT_EQ(ToHex(WriteRecord(day)),
              ToHex(FromHex("00000007" "00000000" "00000010" "3ff0000000000000" "0000000000000000" "0000000000000000"
                            "0000000000000000" "0000000000000000" "0000000000000000" "00000002"
                            "3fe0000000000000")));
    // 60 is 12 less than the item above, the size of that item's closing count and double.
    EXPECT_EQ(WriteRecord(TovStorageHistoryList()).size(), 60u);
}

}  // namespace tovhistoryrecordstest
