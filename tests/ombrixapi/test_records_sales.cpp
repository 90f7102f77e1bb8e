// The sales group and representative records through the record checks
// (common/recordcheck.h), then a group's country cut to its capacity.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "common/recordcheck.h"
#include "ombrixapi/records/salesrecords.h"

using recordcheck::ReadRecord;
using recordcheck::WriteRecord;

namespace {

const recordcheck::RecordType kSalesRecords[] = {
    QV_RECORD_TYPE(SaleGroupReq),         QV_RECORD_TYPE(SaleGroupResp),         QV_RECORD_TYPE(SaleGroupList),
    QV_RECORD_TYPE(SalesGroupsReportReq), QV_RECORD_TYPE(SalesGroupsReportResp), QV_RECORD_TYPE(SalesGroupsReportList),
    QV_RECORD_TYPE(SalesRepReq),          QV_RECORD_TYPE(SalesRepResp),          QV_RECORD_TYPE(SalesRepList),
};

}  // namespace

QV_RECORD_CODEC_TESTS(Sales, kSalesRecords);

TEST(SalesRecords, GroupCountryArrivesAsThreeCharacters) {
    // char[12] carries 12 / 3 - 1 = 3 characters; the fields behind it keep
    // their places.
    SaleGroupList group;
    strcpy(group.m_szCountry, "Spain");
    strcpy(group.m_szPhone, "555-0100");
    SaleGroupList back;
    ASSERT_TRUE(ReadRecord(back, WriteRecord(group)));
    EXPECT_STREQ(back.m_szCountry, "Spa");
    EXPECT_STREQ(back.m_szPhone, "555-0100");
}
