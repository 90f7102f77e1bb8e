// The schedule records through the record checks (common/recordcheck.h),
// then their exact bytes: one XDR int32 per field, the int64 members cut to
// their low 32 bits and sign-extended when read back.
#include <gtest/gtest.h>

#include "common/bytes.h"
#include "common/recordcheck.h"
#include "ombrixapi/records/schedulerecords.h"

namespace {

// Listing a type here is what puts it through the shared codec tests below; the two byte tests
// name their records themselves.
const recordcheck::RecordType kScheduleRecords[] = {
    QV_RECORD_TYPE(ScheduleList),
    QV_RECORD_TYPE(SpeedControlList),
};

}  // namespace

QV_RECORD_CODEC_TESTS(Schedule, kScheduleRecords);

TEST(ScheduleRecords, ScheduleListIsFifteenBigEndianInt32s)
{
    ScheduleList row;
    row.schedule_type = 7;
    // This is 2^32 + 2, so the low half is 2: the bytes are 0, 0, 0, 2 and the value read back is
    // 2.
    row.detail_id = 0x100000002LL;  // high bits do not travel
    row.category = 3;
    row.type_every = 2;
    row.type_para = 0x80000201LL;   // ordinal code: bit 31 set
    row.from_time = 1700000000;
    row.end_time = 0;
    row.end_after = 1;
    row.para1 = -1;
    row.para2 = 0x12345678;
    row.para3 = 9;
    row.allow_speed_control = 1;
    row.last_start_time = 0x7fffffff;
    row.box_id = 10;
    row.req_id = 11;
    const Bytes bytes = recordcheck::WriteRecord(row);
    // Four fields to a line in the order they are assigned above; 1700000000 is 0x6553f100.
    const Bytes expected = {
        0, 0, 0, 7,          0, 0, 0, 2,          0, 0, 0, 3,          0, 0, 0, 2,
        0x80, 0, 0x02, 0x01, 0x65, 0x53, 0xf1, 0, 0, 0, 0, 0,          0, 0, 0, 1,
        0xff, 0xff, 0xff, 0xff, 0x12, 0x34, 0x56, 0x78, 0, 0, 0, 9,    0, 0, 0, 1,
        0x7f, 0xff, 0xff, 0xff, 0, 0, 0, 10,      0, 0, 0, 11,
    };
    EXPECT_EQ(bytes, expected);
    EXPECT_EQ(apirecord::GetSize(row), 60);

    ScheduleList back;
    ASSERT_TRUE(recordcheck::ReadRecord(back, bytes));
    EXPECT_EQ(back.detail_id, 2);
    // The cast through int32_t makes the expected value -2147483135; compared with the positive
    // 0x80000201 that was assigned, this would fail, since the upper half is filled from bit 31.
    EXPECT_EQ(back.type_para, static_cast<int64_t>(static_cast<int32_t>(0x80000201u))) << "sign-extended";
    EXPECT_EQ(back.para1, -1);
    EXPECT_EQ(back.from_time, 1700000000);
}

TEST(ScheduleRecords, SpeedControlListIsSixInt32s)
{
    SpeedControlList window;
    window.idx_id = 5;
    window.schedule_type = 1;
    window.detail_id = -2;
    window.start_time = 28800;
    window.end_time = 64800;
    window.speed = 30;
    // Two's complement gives fffffffe for -2, and 28800 and 64800 are 0x7080 and 0xfd20; six words
    // of four bytes make the 24 checked below.
    const Bytes expected = {
        0, 0, 0, 5, 0, 0, 0, 1, 0xff, 0xff, 0xff, 0xfe, 0, 0, 0x70, 0x80, 0, 0, 0xfd, 0x20, 0, 0, 0, 30,
    };
    EXPECT_EQ(recordcheck::WriteRecord(window), expected);
    EXPECT_EQ(apirecord::GetSize(window), 24);
}
