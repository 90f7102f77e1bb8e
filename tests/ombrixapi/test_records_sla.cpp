// The service-level agreement records through the record checks
// (common/recordcheck.h), then the currency text of a credit scale cut to
// its capacity.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "common/recordcheck.h"
#include "ombrixapi/records/slarecords.h"

using recordcheck::ReadRecord;
using recordcheck::WriteRecord;

namespace {

const recordcheck::RecordType kSlaRecords[] = {
    QV_RECORD_TYPE(SLAConfigurationReq), QV_RECORD_TYPE(SLAConfigurationResp), QV_RECORD_TYPE(SLAConfigurationList),
    QV_RECORD_TYPE(SLACreditScaleReq),   QV_RECORD_TYPE(SLACreditScaleResp),   QV_RECORD_TYPE(SLACreditScaleList),
    QV_RECORD_TYPE(SLAEventReq),         QV_RECORD_TYPE(SLAEventResp),         QV_RECORD_TYPE(SLAEventList),
};

}  // namespace

QV_RECORD_CODEC_TESTS(Sla, kSlaRecords);

TEST(SlaRecords, CreditScaleCurrencyArrivesAsAtMost255Characters) {
    SLACreditScaleList scale;
    memset(scale.m_szCurrency, 'e', 400);
    scale.m_nCurrencyPos = -1;
    SLACreditScaleList back;
    ASSERT_TRUE(ReadRecord(back, WriteRecord(scale)));
    EXPECT_EQ(std::string(back.m_szCurrency), std::string(255, 'e'));
    EXPECT_EQ(back.m_nCurrencyPos, -1);
}
