// The client attribute and client activity records through the record
// checks (common/recordcheck.h), then an attribute value cut to its
// capacity.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "common/recordcheck.h"
#include "ombrixapi/records/clientinforecords.h"

using recordcheck::ReadRecord;
using recordcheck::WriteRecord;

namespace {

const recordcheck::RecordType kClientInfoRecords[] = {
    QV_RECORD_TYPE(ClientInfoReq),     QV_RECORD_TYPE(ClientInfoResp),     QV_RECORD_TYPE(ClientInfoList),
    QV_RECORD_TYPE(ActivityStatusReq), QV_RECORD_TYPE(ActivityStatusResp), QV_RECORD_TYPE(ActivityStatusList),
};

}  // namespace

QV_RECORD_CODEC_TESTS(ClientInfo, kClientInfoRecords);

TEST(ClientInfoRecords, AttributeValueArrivesAsAtMost255Characters) {
    ClientInfoList attribute;
    memset(attribute.m_szAttrValue, 'v', sizeof attribute.m_szAttrValue - 1);
    attribute.m_nBoxClusterID = 4;
    attribute.m_nAttrId = 5;
    ClientInfoList back;
    ASSERT_TRUE(ReadRecord(back, WriteRecord(attribute)));
    EXPECT_EQ(std::string(back.m_szAttrValue), std::string(255, 'v'));
    EXPECT_EQ(back.m_nBoxClusterID, 4);
    EXPECT_EQ(back.m_nAttrId, 5);
}
