// The location, sales-link and name-list records through the record checks
// (common/recordcheck.h), then the stated size and the short code fields.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "common/recordcheck.h"
#include "ombrixapi/records/locationrecords.h"

using recordcheck::ExpectWireSize;
using recordcheck::ReadRecord;
using recordcheck::WriteRecord;

namespace {

const recordcheck::RecordType kLocationRecords[] = {
    QV_RECORD_TYPE(GetNameReq),          QV_RECORD_TYPE(GetNameResp),         QV_RECORD_TYPE(GetNameList),
    QV_RECORD_TYPE(GetSalesInfoReq),     QV_RECORD_TYPE(GetSalesInfoResp),    QV_RECORD_TYPE(GetSalesInfoList),
    QV_RECORD_TYPE(GroupCommissionReq),  QV_RECORD_TYPE(GroupCommissionResp), QV_RECORD_TYPE(GroupCommissionList),
    QV_RECORD_TYPE(LocationBillingReq),  QV_RECORD_TYPE(LocationBillingResp), QV_RECORD_TYPE(LocationBillingList),
    QV_RECORD_TYPE(LocationReq),         QV_RECORD_TYPE(LocationResp),        QV_RECORD_TYPE(LocationList),
};

}  // namespace

QV_RECORD_CODEC_TESTS(Location, kLocationRecords);

TEST(LocationRecords, CommissionRequestTakesExactly8Bytes) {
    GroupCommissionReq request;
    request.m_nModify = 1;
    request.m_nDate = 1700000000;
    ExpectWireSize(request, 8);
}

TEST(LocationRecords, ShortCodesArriveCutToTheirCapacities) {
    // Province 5, country 3 and field 13 4 characters, whatever was sent.
    LocationList location;
    memset(location.m_szProvState, 's', sizeof location.m_szProvState - 1);
    memset(location.m_szCountry, 'c', sizeof location.m_szCountry - 1);
    memset(location.m_szField13, 'f', sizeof location.m_szField13 - 1);
    strcpy(location.m_szEmailAddr, "info@example.org");
    location.m_nField14 = 3;
    LocationList back;
    ASSERT_TRUE(ReadRecord(back, WriteRecord(location)));
    EXPECT_STREQ(back.m_szProvState, "sssss");
    EXPECT_STREQ(back.m_szCountry, "ccc");
    EXPECT_STREQ(back.m_szField13, "ffff");
    EXPECT_EQ(back.m_nField14, 3);
    EXPECT_STREQ(back.m_szEmailAddr, "info@example.org");
}
