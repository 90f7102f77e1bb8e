// The service-level agreement records and the SLAEvent messages through the
// record and message checks (common/recordcheck.h), then the currency text
// of a credit scale cut to its capacity and the bytes of an event.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "api/apimanager.h"
#include "common/bytes.h"
#include "common/recordcheck.h"
#include "ombrixapi/records/slarecords.h"

using recordcheck::ReadRecord;
using recordcheck::WriteRecord;

namespace {

const recordcheck::RecordType kSlaRecords[] = {
    QV_RECORD_TYPE(SLAConfigurationReq), QV_RECORD_TYPE(SLAConfigurationResp), QV_RECORD_TYPE(SLAConfigurationList),
    QV_RECORD_TYPE(SLACreditScaleReq),   QV_RECORD_TYPE(SLACreditScaleResp),   QV_RECORD_TYPE(SLACreditScaleList),
    QV_RECORD_TYPE(SLAEventReq),         QV_RECORD_TYPE(SLAEventResp),         QV_RECORD_TYPE(SLAEventList),
};

using recordcheck::kAllParts;
// The table only feeds the codec checks below, so the row carries no handler.
constexpr ApiMessageEntry kSlaRows[] = {
    QV_MESSAGE_ROW(SLAEvent, {{kAnyOperation, kAllParts}}, ApiAccess::kAny, nullptr),
};

// Built on the first call, so the table is ready whenever the message checks ask for their cases.
const CApiMessageTable& SlaMessages() {
    static const CApiMessageTable s_Table({kSlaRows});
    return s_Table;
}

}  // namespace

QV_RECORD_CODEC_TESTS(Sla, kSlaRecords);
QV_MESSAGE_CODEC_TESTS(Sla, recordcheck::MessageCases(SlaMessages()));

TEST(SlaRecords, CreditScaleCurrencyArrivesAsAtMost255Characters) {
    SLACreditScaleList scale;
    // 400 characters overrun the 255 that may arrive, and no terminator is written after them.
    memset(scale.m_szCurrency, 'e', 400);
    scale.m_nCurrencyPos = -1;
    SLACreditScaleList back;
    ASSERT_TRUE(ReadRecord(back, WriteRecord(scale)));
    // Building a string from the array stops at the first zero byte, so equality proves both the
    // 255 characters and the terminator behind them.
    EXPECT_EQ(std::string(back.m_szCurrency), std::string(255, 'e'));
    EXPECT_EQ(back.m_nCurrencyPos, -1);
}

TEST(SlaRecords, EventWithEmptyTextsIs28BytesInFieldOrder) {
    SLAEvent_Response_Msg answer;
    SLAEventList& event = answer.m_Items.emplace_back();
    event.m_nType = 104;
    event.m_nEventTime = 0x5F5E1000;
    event.m_fValue = 1.5f;
    // Seven four-byte units: type, time, three zero text lengths, the value and the node's zero
    // length, 7 * 4 = 28.
    recordcheck::ExpectWireSize(event, 28);
    // Part 2 writes the items behind their count, so the body is 4 + 28 = 32 bytes; 1.5f is
    // 3fc00000 as an IEEE single.
    EXPECT_EQ(ToHex(recordcheck::WriteMessage(answer, 2)),
              "00000001"                                  // count
              "00000068" "5f5e1000"                       // type, time
              "00000000" "00000000" "00000000"            // company, account, client: empty
              "3fc00000" "00000000");                     // value, node: empty
    recordcheck::ExpectWireSize(SLAEventReq(), 12);
    recordcheck::ExpectWireSize(SLAEventResp(), 4);
}

TEST(SlaRecords, EventTextsArriveCutToTheirLimitsWithTheNextFieldWhole) {
    SLAEventList event;
    // Both texts exceed their limits, 60 against 50 and 20 against 12.
    memset(event.m_szCompanyName, 'c', 60);
    memset(event.m_szBoxSnum, 's', 20);
    // The value follows the three texts and the node name follows it, so a cut that left the
    // reader at the wrong offset would spoil both. 0.25 is exact in binary, which allows the plain
    // equality below.
    event.m_fValue = 0.25f;
    strcpy(event.m_szClusterName, "node-2");
    SLAEventList back;
    ASSERT_TRUE(ReadRecord(back, WriteRecord(event)));
    EXPECT_EQ(std::string(back.m_szCompanyName), std::string(50, 'c'));
    EXPECT_EQ(std::string(back.m_szBoxSnum), std::string(12, 's'));
    EXPECT_EQ(back.m_fValue, 0.25f);
    EXPECT_STREQ(back.m_szClusterName, "node-2");
}
