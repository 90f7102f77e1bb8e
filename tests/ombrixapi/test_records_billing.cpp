// The billing scale, plan and limit records through the record checks
// (common/recordcheck.h), then the wire form of a short character field.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "common/bytes.h"
#include "common/recordcheck.h"
#include "ombrixapi/records/billingrecords.h"

using recordcheck::ReadRecord;
using recordcheck::WriteRecord;

namespace {

const recordcheck::RecordType kBillingRecords[] = {
    QV_RECORD_TYPE(AdditionalChargesReportReq),
    QV_RECORD_TYPE(AdditionalChargesReportResp),
    QV_RECORD_TYPE(AdditionalChargesReportList),
    QV_RECORD_TYPE(BandwidthReq),
    QV_RECORD_TYPE(BandwidthResp),
    QV_RECORD_TYPE(BandwidthList),
    QV_RECORD_TYPE(BillingOptionsReq),
    QV_RECORD_TYPE(BillingOptionsResp),
    QV_RECORD_TYPE(BillingOptionsList),
    QV_RECORD_TYPE(BillingParametersReq),
    QV_RECORD_TYPE(BillingParametersResp),
    QV_RECORD_TYPE(BillingParametersList),
    QV_RECORD_TYPE(BillingPlanReq),
    QV_RECORD_TYPE(BillingPlanResp),
    QV_RECORD_TYPE(BillingPlanList),
    QV_RECORD_TYPE(BillingScaleReq),
    QV_RECORD_TYPE(BillingScaleResp),
    QV_RECORD_TYPE(BillingScaleList),
};

}  // namespace

QV_RECORD_CODEC_TESTS(Billing, kBillingRecords);

TEST(BillingRecords, CountryOfFiveCharactersTravelsAsThree) {
    // wchar[12] carries at most 12 / 3 - 1 = 3 units: the plan number, six
    // empty texts, the country's three units with two fill bytes, four
    // empty texts.
    BillingPlanList plan;
    plan.m_nPlanNum = 1;
    strcpy(plan.m_szCountry, "Spain");
    const Bytes b = WriteRecord(plan);
    EXPECT_EQ(b, FromHex("00000001"
                         "00000000 00000000 00000000 00000000 00000000 00000000"
                         "00000003 005300700061 0000"
                         "00000000 00000000 00000000 00000000"));
    EXPECT_EQ(apirecord::GetSize(plan), 56);
    BillingPlanList back;
    ASSERT_TRUE(ReadRecord(back, b));
    EXPECT_EQ(std::string(back.m_szCountry), "Spa");
}
