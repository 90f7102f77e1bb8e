// The AdminFile records through the record checks (common/recordcheck.h),
// then the retry delay, whose 64-bit value travels as int32.
#include <gtest/gtest.h>

#include "common/bytes.h"
#include "common/recordcheck.h"
#include "ombrixapi/records/adminfilerecords.h"

using recordcheck::ReadRecord;
using recordcheck::WriteRecord;

namespace {

const recordcheck::RecordType kAdminFileRecords[] = {
    QV_RECORD_TYPE(AdminFileReq),
    QV_RECORD_TYPE(AdminFileResp),
    QV_RECORD_TYPE(AdminFileList),
};

}  // namespace

QV_RECORD_CODEC_TESTS(AdminFile, kAdminFileRecords);

TEST(AdminFileRecords, RetryDelayBeyondInt32ArrivesAsItsLow32Bits) {
    // A retry interval of 40,000,000 minutes: 2,400,000,000 seconds, beyond
    // 2^31 - 1, goes out as 0x8F0D1800 and comes back negative.
    AdminFileResp response;
    response.m_nField1 = 7;
    response.m_nRetryDelay = 40000000LL * 60;
    const Bytes b = WriteRecord(response);
    EXPECT_EQ(b, FromHex("00000007 8f0d1800"));
    AdminFileResp back;
    ASSERT_TRUE(ReadRecord(back, b));
    EXPECT_EQ(back.m_nRetryDelay, 2400000000LL - (1LL << 32));
    EXPECT_EQ(back.m_nField1, 7);
}
