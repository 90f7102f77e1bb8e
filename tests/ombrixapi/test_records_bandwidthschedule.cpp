// The weekly bandwidth schedule records through the record checks
// (common/recordcheck.h), then a schedule name cut to its capacity.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "common/recordcheck.h"
#include "ombrixapi/records/bandwidthschedulerecords.h"

using recordcheck::ReadRecord;
using recordcheck::WriteRecord;

namespace {

const recordcheck::RecordType kBandwidthScheduleRecords[] = {
    QV_RECORD_TYPE(BandwidthScheduleReq),        QV_RECORD_TYPE(BandwidthScheduleResp),
    QV_RECORD_TYPE(BandwidthScheduleList),       QV_RECORD_TYPE(BandwidthBoxReq),
    QV_RECORD_TYPE(BandwidthBoxResp),            QV_RECORD_TYPE(BandwidthBoxList),
    QV_RECORD_TYPE(BandwidthScheduleDetailsReq), QV_RECORD_TYPE(BandwidthScheduleDetailsResp),
    QV_RECORD_TYPE(BandwidthScheduleDetailsList),
};

}  // namespace

QV_RECORD_CODEC_TESTS(BandwidthSchedule, kBandwidthScheduleRecords);

TEST(BandwidthScheduleRecords, ScheduleNameArrivesAsAtMost50Characters) {
    BandwidthScheduleDetailsReq schedule;
    schedule.m_nScheduleId = -1;  // a new schedule
    memset(schedule.m_szName, 'n', 60);
    BandwidthScheduleDetailsReq back;
    ASSERT_TRUE(ReadRecord(back, WriteRecord(schedule)));
    EXPECT_EQ(back.m_nScheduleId, -1);
    EXPECT_EQ(std::string(back.m_szName), std::string(50, 'n'));
}
