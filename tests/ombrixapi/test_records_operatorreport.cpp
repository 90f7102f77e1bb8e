// The operator's report records through the record tests
// (common/recordcheck.h), and the size of the credit report's item.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstring>

#include "common/recordcheck.h"
#include "ombrixapi/records/operatorreportrecords.h"

namespace {

const recordcheck::RecordType kOperatorReportRecords[] = {
    QV_RECORD_TYPE(ReportBakRstReq),       QV_RECORD_TYPE(ReportBakRstResp),
    QV_RECORD_TYPE(ReportBakRstList),      QV_RECORD_TYPE(ReportBillingPlanReq),
    QV_RECORD_TYPE(ReportBillingPlanResp), QV_RECORD_TYPE(ReportBillingPlanList),
    QV_RECORD_TYPE(ReportCreditReq),       QV_RECORD_TYPE(ReportCreditResp),
    QV_RECORD_TYPE(ReportCreditList),
};

}  // namespace

QV_RECORD_CODEC_TESTS(OperatorReport, kOperatorReportRecords);

TEST(OperatorReportRecords, StatedSizes) {
    // The credit item with every text empty: 28 ints and the empty byte
    // text's length word, the length words of the other 11 texts, four
    // doubles and three floats.
    constexpr size_t kEmptyCredit = 28 * 4 + 4 + 11 * 4 + 4 * 8 + 3 * 4;
    ReportCreditList credit;
    recordcheck::ExpectWireSize(credit, kEmptyCredit);
    // Five bytes in the byte text add their length rounded up to 4.
    memcpy(credit.m_szField36, "abcde", 5);
    recordcheck::ExpectWireSize(credit, kEmptyCredit + 8);
    recordcheck::ExpectWireSize(ReportCreditResp(), 0);
}
