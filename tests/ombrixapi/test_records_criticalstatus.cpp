// The critical-status records and messages (records/criticalstatusrecords.h,
// operator/criticalstatusmessages.h) through the record and message checks
// (common/recordcheck.h), then the bytes the consoles rely on: a monitored
// event and the administration header and item in field order, the numbers'
// low 32 bits read back sign-extended, and the bodies that the operations'
// parts give (the empty headers of the event list write nothing).
#include <gtest/gtest.h>

#include <cstdint>
#include <initializer_list>

#include "api/apimanager.h"
#include "common/bytes.h"
#include "common/messagebody.h"
#include "common/recordcheck.h"
#include "ombrixapi/operator/criticalstatusmessages.h"
#include "ombrixapi/records/criticalstatusrecords.h"

using recordcheck::ExpectWireSize;
using recordcheck::ReadRecord;
using recordcheck::WriteRecord;

namespace {

const recordcheck::RecordType kCriticalStatusRecords[] = {
    QV_RECORD_TYPE(CriticalStatusErrorsReq),
    QV_RECORD_TYPE(CriticalStatusErrorsResp),
    QV_RECORD_TYPE(CriticalStatusErrorsList),
    QV_RECORD_TYPE(CriticalStatusAdminProcessReq),
    QV_RECORD_TYPE(CriticalStatusAdminProcessResp),
    QV_RECORD_TYPE(CriticalStatusAdminProcessList),
};

using recordcheck::kAllParts;
constexpr ApiMessageEntry kCriticalStatusRows[] = {
    QV_MESSAGE_ROW(CriticalStatusErrors, {{kAnyOperation, kAllParts}}, ApiAccess::kAny, nullptr),
    QV_MESSAGE_ROW(CriticalStatusAdminProcess, {{kAnyOperation, kAllParts}}, ApiAccess::kAny, nullptr),
};

const CApiMessageTable& CriticalStatusMessageTable() {
    static const CApiMessageTable s_Table({kCriticalStatusRows});
    return s_Table;
}

// The big-endian words, one after another.
}  // namespace

QV_RECORD_CODEC_TESTS(CriticalStatus, kCriticalStatusRecords);
QV_MESSAGE_CODEC_TESTS(CriticalStatusFamily, recordcheck::MessageCases(CriticalStatusMessageTable()));

TEST(CriticalStatusMessages, TableHasOneConsistentRowPerMessage) {
    static CApiMessageTable s_Table({kCriticalStatusRows});
    recordcheck::CheckMessageTable(s_Table);
}

TEST(CriticalStatusRecords, NewRecordsTakeTheirStatedSizes) {
    ExpectWireSize(CriticalStatusErrorsReq(), 0);
    ExpectWireSize(CriticalStatusErrorsResp(), 0);
    ExpectWireSize(CriticalStatusErrorsList(), 20);
    ExpectWireSize(CriticalStatusAdminProcessReq(), 12);
    ExpectWireSize(CriticalStatusAdminProcessResp(), 16);
    ExpectWireSize(CriticalStatusAdminProcessList(), 8);
}

TEST(CriticalStatusRecords, AMonitoredEventTravelsInFieldOrderAndComesBackWhole) {
    CriticalStatusErrorsList event;
    event.m_lID = 7;
    event.m_lEventNo = -1015;
    event.m_lEventType = 1;
    event.m_lEventCategory = (int64_t{1} << 32) + 4;  // its low 32 bits only
    event.m_sEventText = "Disk";
    const Bytes expected = Concat(BE32Words({7, 0xfffffc09, 1, 4}), ByteCountedUnits("Disk"));
    EXPECT_EQ(ToHex(WriteRecord(event)), ToHex(expected));
    ExpectWireSize(event, expected.size());

    // The list answer (operation 3): the count and the events, no header.
    CriticalStatusErrors_Response_Msg answer;
    answer.m_Items.push_back(event);
    answer.m_Items.back().m_lEventCategory = 4;
    const Bytes body = WriteBody(answer, 3);
    EXPECT_EQ(ToHex(body), "00000001" + ToHex(expected));
    for (TestChannelMode eMode : {TestChannelMode::Normal, TestChannelMode::OneByte}) {
        CriticalStatusErrors_Response_Msg back;
        ASSERT_TRUE(ReadBody(body, back, 3, eMode).bExact);
        ASSERT_EQ(back.m_Items.size(), 1u);
        EXPECT_EQ(back.m_Items[0].m_lEventNo, -1015);
        EXPECT_EQ(back.m_Items[0].m_sEventText, "Disk");
    }
}

TEST(CriticalStatusRecords, TheAdministrationRecordsTravelInFieldOrder) {
    CriticalStatusAdminProcessReq settings;
    settings.m_lEventThreshold = 100;
    settings.m_lEventPeriod = 60;
    settings.m_nMonitorEnabled = 5;  // any value but 0 is on
    EXPECT_EQ(ToHex(WriteRecord(settings)), "00000064" "0000003c" "00000005");

    CriticalStatusAdminProcessResp state;
    state.m_nCriticalStatus = 1;
    state.m_lEventThreshold = -1;
    state.m_lEventPeriod = (int64_t{1} << 32) + 60;
    state.m_nMonitorEnabled = 1;
    const Bytes stateBytes = WriteRecord(state);
    EXPECT_EQ(ToHex(stateBytes), "00000001" "ffffffff" "0000003c" "00000001");
    CriticalStatusAdminProcessResp stateBack;
    ASSERT_TRUE(ReadRecord(stateBack, stateBytes, TestChannelMode::OneByte));
    EXPECT_EQ(stateBack.m_lEventThreshold, -1);
    EXPECT_EQ(stateBack.m_lEventPeriod, 60);

    // Operation 1's answer: the state, then the stopped activity types.
    CriticalStatusAdminProcess_Response_Msg answer;
    answer.m_Header = stateBack;
    answer.m_Items.push_back(CriticalStatusAdminProcessList{101, 0});
    answer.m_Items.push_back(CriticalStatusAdminProcessList{102, -2});
    const Bytes body = WriteBody(answer, 3);
    EXPECT_EQ(ToHex(body), ToHex(Concat(stateBytes, BE32Words({2, 101, 0, 102, 0xfffffffe}))));
    EXPECT_EQ(answer.GetSize(nullptr, 3), static_cast<int64_t>(body.size()));
    // Operation 2's answer: the state alone.
    EXPECT_EQ(ToHex(WriteBody(answer, 1)), ToHex(stateBytes));
}
