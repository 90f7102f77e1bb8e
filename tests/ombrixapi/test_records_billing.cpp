// The billing scale, plan and limit records through the record checks
// (common/recordcheck.h), then the wire form of a short character field.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "api/apimanager.h"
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

using recordcheck::kAllParts;
constexpr ApiMessageEntry kBillingRows[] = {
    QV_MESSAGE_ROW(BillingParameters, {{kAnyOperation, kAllParts}}, ApiAccess::kAny, nullptr),
};

const CApiMessageTable& BillingMessages() {
    static const CApiMessageTable s_Table({kBillingRows});
    return s_Table;
}

}  // namespace

QV_RECORD_CODEC_TESTS(Billing, kBillingRecords);
QV_MESSAGE_CODEC_TESTS(Billing, recordcheck::MessageCases(BillingMessages()));

TEST(BillingRecords, ParametersAnswerIsTheCurrencyThenTiersOf28Bytes) {
    BillingParameters_Response_Msg answer;
    answer.m_Header.m_sCurrency = "EUR";
    answer.m_Header.m_nCurrencyPos = 1;
    BillingParametersList& tier = answer.m_Items.emplace_back();
    tier.m_nInvoiceMethod = 2;
    tier.m_nMaxAmount = 100;
    tier.m_dBasePrice = 2.0;
    tier.m_dExtraPrice = 1.0;
    tier.m_nExtraPriceUnit = 10;
    recordcheck::ExpectWireSize(tier, 28);
    recordcheck::ExpectWireSize(BillingParametersReq(), 0);
    EXPECT_EQ(ToHex(recordcheck::WriteMessage(answer, 3)),
              "00000006" "004500550052" "0000" "00000001"      // currency (UTF-16), its position
              "00000001"                                        // count
              "00000002" "00000064" "4000000000000000" "3ff0000000000000" "0000000a");
}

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
