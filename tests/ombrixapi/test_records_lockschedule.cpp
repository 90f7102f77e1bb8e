// The lock-schedule and deletion-lock messages
// (ombrixapi/operator/lockschedulemessages.h) through the record and message
// checks (common/recordcheck.h), then the bytes the consoles rely on: every
// record's fields in their order, each number carrying its own value so
// that a swapped pair shows, the field-less headers that leave a message
// its count and items, and DeleteLock's header-only request.
#include <gtest/gtest.h>

#include <cstdint>
#include <initializer_list>
#include <memory>
#include <string>

#include "api/apimanager.h"
#include "common/bytes.h"
#include "common/messagebody.h"
#include "common/recordcheck.h"
#include "ombrixapi/operator/lockschedulemessages.h"

using recordcheck::ExpectWireSize;
using recordcheck::ReadRecord;
using recordcheck::WriteRecord;

namespace {

const recordcheck::RecordType kLockScheduleRecords[] = {
    QV_RECORD_TYPE(LockScheduleReq),  QV_RECORD_TYPE(LockScheduleResp),  QV_RECORD_TYPE(LockScheduleList),
    QV_RECORD_TYPE(LockDetailReq),    QV_RECORD_TYPE(LockDetailResp),    QV_RECORD_TYPE(LockDetailList),
    QV_RECORD_TYPE(LockPriorityReq),  QV_RECORD_TYPE(LockPriorityResp),  QV_RECORD_TYPE(LockPriorityList),
    QV_RECORD_TYPE(LockClientReq),    QV_RECORD_TYPE(LockClientResp),    QV_RECORD_TYPE(LockClientList),
    QV_RECORD_TYPE(DeleteLockReq),    QV_RECORD_TYPE(DeleteLockResp),    QV_RECORD_TYPE(DeleteLockList),
};

using recordcheck::kAllParts;
constexpr ApiMessageEntry kLockScheduleMessageRows[] = {
    QV_MESSAGE_ROW(LockSchedule, {{kAnyOperation, kAllParts}}, ApiAccess::kAny, nullptr),
    QV_MESSAGE_ROW(LockDetail, {{kAnyOperation, kAllParts}}, ApiAccess::kAny, nullptr),
    QV_MESSAGE_ROW(LockPriority, {{kAnyOperation, kAllParts}}, ApiAccess::kAny, nullptr),
    QV_MESSAGE_ROW(LockClient, {{kAnyOperation, kAllParts}}, ApiAccess::kAny, nullptr),
    QV_MESSAGE_ROW(DeleteLock, {{kAnyOperation, kAllParts}}, ApiAccess::kAny, nullptr),
};

const CApiMessageTable& LockScheduleMessageTable() {
    static const CApiMessageTable s_Table({kLockScheduleMessageRows});
    return s_Table;
}

// The record read back from its bytes, in a one-byte channel, equals it.
template <typename R>
void ExpectReadBackWhole(const R& record, const Bytes& bytes) {
    R back;
    ASSERT_TRUE(ReadRecord(back, bytes, TestChannelMode::OneByte));
    EXPECT_TRUE(recordcheck::DifferentFields(R::Layout(), &record, &back).empty())
        << recordcheck::DifferentFields(R::Layout(), &record, &back);
}

}  // namespace

QV_RECORD_CODEC_TESTS(LockSchedule, kLockScheduleRecords);
QV_MESSAGE_CODEC_TESTS(LockSchedule, recordcheck::MessageCases(LockScheduleMessageTable()));

TEST(LockScheduleMessageTable, HasOneConsistentRowPerMessage) {
    static CApiMessageTable s_Table({kLockScheduleMessageRows});
    recordcheck::CheckMessageTable(s_Table);
}

TEST(LockScheduleRecords, TheNumberRecordsTravelInFieldOrder) {
    LockDetailReq schedule;
    schedule.lock_sched_id = (int64_t{1} << 32) + 7;  // its low 32 bits only
    EXPECT_EQ(ToHex(WriteRecord(schedule)), "00000007");
    LockPriorityReq window;
    window.lock_sched_const_id = 9;
    EXPECT_EQ(ToHex(WriteRecord(window)), "00000009");

    LockDetailList detail;
    detail.lock_sched_const_id = 1;
    detail.lock_flag = 0x7f;  // Monday to Sunday
    detail.from_time = 480;
    detail.to_time = 1439;
    ExpectWireSize(detail, 16);
    EXPECT_EQ(ToHex(WriteRecord(detail)), "00000001" "0000007f" "000001e0" "0000059f");
    ExpectReadBackWhole(detail, WriteRecord(detail));

    LockPriorityList priority;
    priority.lock_type = 3;
    priority.lock_priority = -4;
    ExpectWireSize(priority, 8);
    EXPECT_EQ(ToHex(WriteRecord(priority)), "00000003" "fffffffc");
    ExpectReadBackWhole(priority, WriteRecord(priority));
}

TEST(LockScheduleRecords, TheTextRecordsTravelInFieldOrder) {
    LockScheduleList schedule;
    schedule.lock_sched_id = 2;
    schedule.lock_sched_name = "night";
    Bytes expected = Concat(BE32(2), ByteCountedUnits("night"));
    EXPECT_EQ(ToHex(WriteRecord(schedule)), ToHex(expected));
    ExpectWireSize(schedule, expected.size());
    ExpectReadBackWhole(schedule, expected);

    LockClientReq filter;
    filter.lock_sched_id = -1;
    filter.account_num = "A1";
    filter.qvbox_snum = "S22";
    expected = Concat(Concat(BE32(0xffffffff), ByteCountedUnits("A1")), ByteCountedUnits("S22"));
    EXPECT_EQ(ToHex(WriteRecord(filter)), ToHex(expected));
    ExpectReadBackWhole(filter, expected);

    LockClientList client;
    client.account_num = "A1";
    client.company_name = "Co";
    client.qvbox_snum = "S22";
    client.lock_sched_id = 5;
    expected = Concat(Concat(Concat(ByteCountedUnits("A1"), ByteCountedUnits("Co")), ByteCountedUnits("S22")),
                      BE32(5));
    EXPECT_EQ(ToHex(WriteRecord(client)), ToHex(expected));
    ExpectReadBackWhole(client, expected);

    DeleteLockReq set;
    set.reserved_text = "r";
    set.account_num = "A1";
    set.qvbox_snum = "S22";
    set.description = "hold";
    set.state = 1;
    set.opertime_from = 2;
    set.opertime_to = 3;
    expected = ByteCountedUnits("r");
    for (const char* psz : {"A1", "S22", "hold"})
        expected = Concat(expected, ByteCountedUnits(psz));
    for (uint32_t n : {1u, 2u, 3u})
        PutBE32(expected, n);
    EXPECT_EQ(ToHex(WriteRecord(set)), ToHex(expected));
    ExpectWireSize(set, expected.size());
    ExpectReadBackWhole(set, expected);

    DeleteLockList record;
    record.reserved_text = "";
    record.account_num = "A1";
    record.qvbox_snum = "";
    record.userid = "op";
    record.description = "hold";
    record.opertime = 1700000000;
    record.state = 3;
    expected = ByteCountedUnits("");
    for (const char* psz : {"A1", "", "op", "hold"})
        expected = Concat(expected, ByteCountedUnits(psz));
    for (uint32_t n : {1700000000u, 3u})
        PutBE32(expected, n);
    EXPECT_EQ(ToHex(WriteRecord(record)), ToHex(expected));
    ExpectReadBackWhole(record, expected);
}

TEST(LockScheduleMessages, FieldlessHeadersWriteNothingAndAMessageWithoutItemsIsItsCount) {
    LockSchedule_Request_Msg request;
    EXPECT_TRUE(WriteBody(request, 1).empty());
    EXPECT_EQ(ToHex(WriteBody(request, 3)), "00000000");
    request.m_Items.resize(1);
    request.m_Items[0].lock_sched_id = 4;
    request.m_Items[0].lock_sched_name = "x";
    EXPECT_EQ(ToHex(WriteBody(request, 3)), "00000001" "00000004" "00000002" "00780000");
    LockSchedule_Request_Msg back;
    ASSERT_TRUE(ReadBody(WriteBody(request, 3), back, 3, TestChannelMode::OneByte).bExact);
    ASSERT_EQ(back.m_Items.size(), 1u);
    EXPECT_EQ(back.m_Items[0].lock_sched_name, "x");

    for (Abstract_Api_Structure* pEmpty : std::initializer_list<Abstract_Api_Structure*>{
             new LockSchedule_Response_Msg, new LockDetail_Response_Msg, new LockPriority_Response_Msg,
             new LockClient_Response_Msg, new DeleteLock_Response_Msg}) {
        std::unique_ptr<Abstract_Api_Structure> pAnswer(pEmpty);
        EXPECT_TRUE(WriteBody(*pAnswer, 1).empty()) << pAnswer->m_nMessageId;
        EXPECT_EQ(ToHex(WriteBody(*pAnswer, 3)), "00000000") << pAnswer->m_nMessageId;
    }

    // DeleteLock's setting goes as its header alone: items held are not sent.
    DeleteLock_Request_Msg set;
    set.m_Header.account_num = "A";
    set.m_Header.state = 1;
    set.m_Items.resize(2);
    const Bytes header = WriteBody(set, 1);
    EXPECT_EQ(ToHex(header), "00000000" "00000002" "00410000" "00000000" "00000000" "00000001" "00000000"
                             "00000000");
    DeleteLock_Request_Msg setBack;
    ASSERT_TRUE(ReadBody(header, setBack, 1, TestChannelMode::OneByte).bExact);
    EXPECT_EQ(setBack.m_Header.account_num, "A");
    EXPECT_EQ(setBack.m_Header.state, 1);
    EXPECT_TRUE(setBack.m_Items.empty());
}
