// The schedule messages (ombrixapi/operator/schedulemessages.h) through the
// record and message checks (common/recordcheck.h), then the bytes the
// consoles rely on: the list filters in field order, the field-less response
// headers that leave an answer its count and items, a schedule item of
// exactly 60 bytes behind the count, and the scheduled report row with its
// description cut to 80 characters and the reader in step behind it.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <memory>
#include <string>

#include "api/apimanager.h"
#include "common/bytes.h"
#include "common/messagebody.h"
#include "common/recordcheck.h"
#include "ombrixapi/operator/schedulemessages.h"

using recordcheck::ExpectWireSize;
using recordcheck::ReadRecord;
using recordcheck::WriteRecord;

namespace {

// Headers and rows are both listed, because the record checks take each type by itself and not
// through the message that carries it; a new record type has to be added by hand.
const recordcheck::RecordType kScheduleMessageRecords[] = {
    QV_RECORD_TYPE(ScheduleReq),        QV_RECORD_TYPE(ScheduleResp),
    QV_RECORD_TYPE(SpeedControlReq),    QV_RECORD_TYPE(SpeedControlResp),
    QV_RECORD_TYPE(ScheduledReportReq), QV_RECORD_TYPE(ScheduledReportResp),
    QV_RECORD_TYPE(ScheduledReportList),
};

using recordcheck::kAllParts;
constexpr ApiMessageEntry kScheduleMessageRows[] = {
    QV_MESSAGE_ROW(Schedule, {{kAnyOperation, kAllParts}}, ApiAccess::kAny, nullptr),
    QV_MESSAGE_ROW(SpeedControl, {{kAnyOperation, kAllParts}}, ApiAccess::kAny, nullptr),
    QV_MESSAGE_ROW(ScheduledReport, {{kAnyOperation, kAllParts}}, ApiAccess::kAny, nullptr),
};

// The table is built on the first call, so a caller during static initialisation gets a finished
// one, and the reference stays valid for the later tests. The rows are constexpr and need no
// construction order either.
const CApiMessageTable& ScheduleMessageTable() {
    static const CApiMessageTable s_Table({kScheduleMessageRows});
    return s_Table;
}

}  // namespace

QV_RECORD_CODEC_TESTS(ScheduleMessages, kScheduleMessageRecords);
QV_MESSAGE_CODEC_TESTS(ScheduleMessages, recordcheck::MessageCases(ScheduleMessageTable()));

TEST(ScheduleMessageTable, HasOneConsistentRowPerMessage) {
    // A second table from the same rows, not const, so the one shared through
    // ScheduleMessageTable() is left out of this check.
    static CApiMessageTable s_Table({kScheduleMessageRows});
    recordcheck::CheckMessageTable(s_Table);
}

TEST(ScheduleMessageRecords, TheListFiltersTravelInFieldOrder) {
    ScheduleReq schedule;
    schedule.schedule_type = 11;
    // The value is 0x300000005; the 3 in the upper half is dropped, so the word is 00000005 and 5
    // comes back.
    schedule.detail_id = (int64_t{3} << 32) + 5;  // its low 32 bits only
    schedule.reserved = -1;
    ExpectWireSize(schedule, 12);
    // The adjacent literals join into one string of 24 hex digits, one literal for each four-byte
    // field; 11 is 0b.
    EXPECT_EQ(ToHex(WriteRecord(schedule)), "0000000b" "00000005" "ffffffff");
    ScheduleReq scheduleBack;
    ASSERT_TRUE(ReadRecord(scheduleBack, WriteRecord(schedule), TestChannelMode::OneByte));
    EXPECT_EQ(scheduleBack.schedule_type, 11);
    EXPECT_EQ(scheduleBack.detail_id, 5);
    EXPECT_EQ(scheduleBack.reserved, -1) << "sign-extended";

    SpeedControlReq speed;
    speed.schedule_type = 1;
    speed.detail_id = 2;
    ExpectWireSize(speed, 8);
    EXPECT_EQ(ToHex(WriteRecord(speed)), "00000001" "00000002");

    ScheduledReportReq report;
    report.schedule_type = 0;
    report.detail_id = 5;
    ExpectWireSize(report, 8);
    EXPECT_EQ(ToHex(WriteRecord(report)), "00000000" "00000005");
}

TEST(ScheduleMessages, AnAnswerIsItsCountAndItsItemsTheScheduleItemSixtyBytes) {
    // The elements of an initializer_list are const, so unique_ptrs could not be moved out of it;
    // raw pointers go in and each gets its owner at the top of its turn. The body uses EXPECT and
    // not ASSERT, so a failed check does not leave the loop before the later objects have theirs.
    for (Abstract_Api_Structure* pEmpty : std::initializer_list<Abstract_Api_Structure*>{
             new Schedule_Response_Msg, new SpeedControl_Response_Msg, new ScheduledReport_Response_Msg}) {
        std::unique_ptr<Abstract_Api_Structure> pAnswer(pEmpty);
        // The second argument selects how much of the body is written: with 1 an empty answer
        // yields no bytes, as its header has no fields, and with 3 it yields the zero count as
        // well.
        EXPECT_TRUE(WriteBody(*pAnswer, 1).empty()) << pAnswer->m_nMessageId;
        EXPECT_EQ(ToHex(WriteBody(*pAnswer, 3)), "00000000") << pAnswer->m_nMessageId;
    }

    Schedule_Response_Msg answer;
    // The reference points into m_Items and is used again in the comparison at the end, so no
    // further item may be added to this answer in between.
    ScheduleList& row = answer.m_Items.emplace_back();
    // Each field holds its own position, 1 to 15, so two fields written in the wrong order show up
    // as two swapped words.
    row.schedule_type = 1;
    row.detail_id = 2;
    row.category = 3;
    row.type_every = 4;
    row.type_para = 5;
    row.from_time = 6;
    row.end_time = 7;
    row.end_after = 8;
    row.para1 = 9;
    row.para2 = 10;
    row.para3 = 11;
    row.allow_speed_control = 12;
    row.last_start_time = 13;
    row.box_id = 14;
    row.req_id = 15;
    // The first word is the item count and the loop adds the fields, so the body starts 00000001
    // 00000001 00000002.
    Bytes expected = BE32(1);
    for (uint32_t n = 1; n <= 15; ++n)
        PutBE32(expected, n);
    const Bytes body = WriteBody(answer, 3);
    EXPECT_EQ(ToHex(body), ToHex(expected));
    EXPECT_EQ(body.size(), 4u + 60u);
    Schedule_Response_Msg back;
    ASSERT_TRUE(ReadBody(body, back, 3, TestChannelMode::OneByte).bExact);
    ASSERT_EQ(back.m_Items.size(), 1u);
    // The layout reads both records through plain pointers, so both have to be ScheduleList
    // objects; an empty result means that no field differs.
    EXPECT_TRUE(recordcheck::DifferentFields(ScheduleList::Layout(), &row, &back.m_Items[0]).empty());

    SpeedControl_Request_Msg windows;
    windows.m_Header.schedule_type = 1;
    // Only one field of the two items is set; the others keep what a new record starts with.
    windows.m_Items.resize(2);
    windows.m_Items[1].speed = 30;
    const Bytes request = WriteBody(windows, 3);
    // Unlike the answers, this request has header fields: 8 bytes of header, 4 of count and two
    // windows of 24 bytes, 60 in all.
    EXPECT_EQ(request.size(), 8u + 4u + 2u * 24u);
    // The middle word is the header's detail_id, which is never assigned here, so the check also
    // holds a new header to starting at zero.
    EXPECT_EQ(ToHex(Bytes(request.begin(), request.begin() + 12)), "00000001" "00000000" "00000002");
    // speed is the last field of the last item, so 30, or 0x1e, has to be the last word of the
    // body.
    EXPECT_EQ(ToHex(Bytes(request.end() - 4, request.end())), "0000001e");
}

TEST(ScheduleMessageRecords, AReportRowTravelsInFieldOrderItsDescriptionCutToEightyCharacters) {
    ScheduledReportList row;
    row.id = 1;
    strcpy(row.description, "weekly");
    row.report_type = 3;
    row.schedule_type = 6;
    row.detail_id = 5;
    row.report_format = 1;
    row.selection = 2;
    row.report_opt = 7;
    row.order_by = 8;
    row.email = "ops@example.org";
    Bytes expected = BE32(1);
    // The two texts are not counted alike: the char array description goes through CountedUnits
    // and email through ByteCountedUnits, so the helpers cannot be exchanged.
    expected = Concat(expected, CountedUnits("weekly"));
    // These are the values of report_type to order_by, in field order; the row from a peer below
    // repeats them.
    for (uint32_t n : {3u, 6u, 5u, 1u, 2u, 7u, 8u})
        PutBE32(expected, n);
    expected = Concat(expected, ByteCountedUnits(row.email));
    EXPECT_EQ(ToHex(WriteRecord(row)), ToHex(expected));
    ExpectWireSize(row, expected.size());
    ScheduledReportList back;
    ASSERT_TRUE(ReadRecord(back, expected, TestChannelMode::OneByte));
    EXPECT_TRUE(recordcheck::DifferentFields(ScheduledReportList::Layout(), &row, &back).empty())
        << recordcheck::DifferentFields(ScheduledReportList::Layout(), &row, &back);

    // 90 characters: 80 go out; from a peer that sends all 90, 80 are kept
    // and the report type behind them is read where it stands.
    const std::string sLong(90, 'd');
    // strcpy checks no bounds, so the array needs room for 90 characters and the terminator; the
    // cut to 80 happens when the record is written, not here.
    strcpy(row.description, sLong.c_str());
    Bytes cut = BE32(1);
    cut = Concat(cut, CountedUnits(sLong.substr(0, 80)));
    const Bytes written = WriteRecord(row);
    // cut holds just the id and the description, so the row must be longer; this has to be an
    // ASSERT, because the next line takes cut.size() bytes from written.
    ASSERT_GT(written.size(), cut.size());
    EXPECT_EQ(ToHex(Bytes(written.begin(), written.begin() + cut.size())), ToHex(cut));
    // Nothing but the description has changed, so the expected size is the earlier one with the
    // share of the short text replaced by that of the 80 characters.
    ExpectWireSize(row, expected.size() - CountedUnits("weekly").size() + CountedUnits(sLong.substr(0, 80)).size());
    Bytes peer = BE32(1);
    // The count in front of this text announces all 90 characters, so the reader has to take the
    // 10 it does not keep off the channel too; left there, they would be read as report_type.
    peer = Concat(peer, CountedUnits(sLong));
    for (uint32_t n : {3u, 6u, 5u, 1u, 2u, 7u, 8u})
        PutBE32(peer, n);
    peer = Concat(peer, ByteCountedUnits("x"));
    for (TestChannelMode eMode : {TestChannelMode::Normal, TestChannelMode::OneByte}) {
        ScheduledReportList fromPeer;
        ASSERT_TRUE(ReadRecord(fromPeer, peer, eMode));
        EXPECT_EQ(std::string(fromPeer.description), sLong.substr(0, 80));
        EXPECT_EQ(fromPeer.report_type, 3);
        // order_by is the last of the seven numbers and email follows it, so both being right
        // shows that the reader stayed in step to the end of the row.
        EXPECT_EQ(fromPeer.order_by, 8);
        EXPECT_EQ(fromPeer.email, "x");
    }
}
