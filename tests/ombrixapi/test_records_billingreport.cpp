// The billing report, commission and SLA monitor messages (ombrixapi/
// operator/billingreportmessages.h) through the message checks
// (common/recordcheck.h); their records run through their own families'
// checks (test_records_invoice.cpp, test_records_operatorreport.cpp,
// test_records_sales.cpp, test_records_location.cpp, test_records_sla.cpp).
// Then the bodies the consoles and the billing link rely on, in the parts
// each operation sends: a commission delete that is the count and the items
// alone, a change with its flag in front, an SLA monitor clear that sends
// nothing either way and a read whose texts are cut with the reader in step,
// an invoice request's fields in order, a period listing's invoice numbers,
// and report answers whose empty headers still take their place.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "api/apimanager.h"
#include "common/bytes.h"
#include "common/messagebody.h"
#include "common/recordcheck.h"
#include "ombrixapi/operator/billingreportmessages.h"

using recordcheck::ExpectWireSize;

namespace {

using recordcheck::kHeaderPart;
using recordcheck::kItemsPart;

using recordcheck::kAllParts;
constexpr ApiMessageEntry kBillingReportRows[] = {
    QV_MESSAGE_ROW(SalesGroupsReport, {{kAnyOperation, kAllParts}}, ApiAccess::kAny, nullptr),
    QV_MESSAGE_ROW(ReportCredit, {{kAnyOperation, kAllParts}}, ApiAccess::kAny, nullptr),
    QV_MESSAGE_ROW(ReportInvoice, {{kAnyOperation, kAllParts}}, ApiAccess::kAny, nullptr),
    QV_MESSAGE_ROW(ReportBillingPlan, {{kAnyOperation, kAllParts}}, ApiAccess::kAny, nullptr),
    QV_MESSAGE_ROW(GroupCommission, {{kAnyOperation, kAllParts}}, ApiAccess::kAny, nullptr),
    QV_MESSAGE_ROW(SLAConfiguration, {{kAnyOperation, kAllParts}}, ApiAccess::kAny, nullptr),
};

const CApiMessageTable& BillingReportMessages() {
    static const CApiMessageTable s_Table({kBillingReportRows});
    return s_Table;
}

// One commission row as the wire carries it with an empty company name.
Bytes CommissionItem(uint32_t nEffective, double dRate, uint32_t nGroup, uint32_t nType) {
    Bytes item = Concat(FromHex("00000000"), BE32(nEffective));
    PutBEDouble(item, dRate);
    PutBE32(item, nGroup);
    PutBE32(item, nType);
    return item;
}

}  // namespace

QV_MESSAGE_CODEC_TESTS(BillingReport, recordcheck::MessageCases(BillingReportMessages()));

TEST(BillingReportMessages, TableHasOneConsistentRowPerMessage) {
    static CApiMessageTable s_Table({kBillingReportRows});
    recordcheck::CheckMessageTable(s_Table);
}

TEST(BillingReportMessages, ACommissionDeleteIsTheCountAndTheItemsAloneAndItsAnswerEmpty) {
    GroupCommission_Request_Msg request;
    request.m_Header.m_nModify = 1;  // not sent by a delete
    request.m_Header.m_nDate = 99;
    request.m_Items.resize(2);
    request.m_Items[0].m_nEffectiveDate = 1701388800;  // 2023-12-01
    request.m_Items[0].m_dCommission = 2.5;
    request.m_Items[0].m_nGroupId = 7;
    request.m_Items[0].m_nType = 1;
    request.m_Items[1].m_nEffectiveDate = -1;
    request.m_Items[1].m_nGroupId = (int64_t{1} << 32) + 8;  // its low 32 bits
    const Bytes expected = Concat(Concat(FromHex("00000002"), CommissionItem(1701388800, 2.5, 7, 1)),
                                  CommissionItem(0xffffffff, 0, 8, 0));
    const Bytes body = WriteBody(request, kItemsPart);
    EXPECT_EQ(ToHex(body), ToHex(expected));
    EXPECT_EQ(request.GetSize(nullptr, kItemsPart), static_cast<int64_t>(expected.size()));

    GroupCommission_Request_Msg back;
    ASSERT_TRUE(ReadBody(body, back, kItemsPart, TestChannelMode::OneByte).bExact);
    EXPECT_EQ(back.m_Header.m_nModify, 0);  // the header stays as made
    ASSERT_EQ(back.m_Items.size(), 2u);
    EXPECT_EQ(back.m_Items[0].m_nEffectiveDate, 1701388800);
    EXPECT_EQ(back.m_Items[0].m_dCommission, 2.5);
    EXPECT_EQ(back.m_Items[1].m_nEffectiveDate, -1);
    EXPECT_EQ(back.m_Items[1].m_nGroupId, 8);

    // The answer of a delete, an add or a change carries no body.
    GroupCommission_Response_Msg answer;
    answer.m_Items.resize(1);
    EXPECT_TRUE(WriteBody(answer, 0).empty());
    EXPECT_EQ(answer.GetSize(nullptr, 0), 0);
}

TEST(BillingReportMessages, ACommissionChangeSendsItsFlagAndTimeBeforeTheItems) {
    GroupCommission_Request_Msg request;
    request.m_Header.m_nModify = 1;
    request.m_Header.m_nDate = 0x10;
    request.m_Items.resize(1);
    strcpy(request.m_Items[0].m_szCompany, "G");  // filled by the listing only, sent as it stands
    request.m_Items[0].m_nEffectiveDate = 1704067200;
    request.m_Items[0].m_dCommission = 0.5;
    request.m_Items[0].m_nGroupId = 3;
    request.m_Items[0].m_nType = 2;
    Bytes expected = FromHex("00000001" "00000010" "00000001" "00000001" "00470000");
    expected = Concat(expected, BE32(1704067200));
    PutBEDouble(expected, 0.5);
    expected = Concat(expected, FromHex("00000003" "00000002"));
    EXPECT_EQ(ToHex(WriteBody(request, kHeaderPart | kItemsPart)), ToHex(expected));
    ExpectWireSize(GroupCommissionList(), 24);
}

TEST(BillingReportMessages, AnSlaMonitorClearSendsNothingEitherWay) {
    // Items a caller built are not sent.
    SLAConfiguration_Request_Msg request;
    request.m_Items.resize(2);
    strcpy(request.m_Items[0].m_szStationName, "monitor");
    EXPECT_TRUE(WriteBody(request, 0).empty());
    EXPECT_EQ(request.GetSize(nullptr, 0), 0);
    SLAConfiguration_Response_Msg answer;
    EXPECT_TRUE(WriteBody(answer, 0).empty());
    SLAConfiguration_Response_Msg back;
    ASSERT_TRUE(ReadBody(Bytes(), back, 0).bExact);
    EXPECT_TRUE(back.m_Items.empty());
    // Neither header has a field: a header part, were one asked for, is empty.
    EXPECT_EQ(ToHex(WriteBody(request, kHeaderPart)), "");
    ExpectWireSize(SLAConfigurationReq(), 0);
    ExpectWireSize(SLAConfigurationResp(), 0);
}

TEST(BillingReportMessages, AnSlaMonitorReadIsOneItemWhoseTextsAreCutWithTheReaderInStep) {
    SLAConfiguration_Response_Msg answer;
    answer.m_Items.resize(1);
    strcpy(answer.m_Items[0].m_szStationName, "West");
    strcpy(answer.m_Items[0].m_szStationAddress, "10.0.0.1");
    EXPECT_EQ(ToHex(WriteBody(answer, kItemsPart)),
              ToHex(Concat(Concat(FromHex("00000001"), CountedUnits("West")), CountedUnits("10.0.0.1"))));
    // A peer's longer texts: the name keeps 50 characters, the address 32,
    // and a second item still arrives whole.
    Bytes body = FromHex("00000002");
    body = Concat(body, CountedUnits(std::string(60, 'n')));
    body = Concat(body, CountedUnits(std::string(40, 'a')));
    body = Concat(body, CountedUnits("x"));
    body = Concat(body, CountedUnits("y"));
    for (TestChannelMode eMode : {TestChannelMode::Normal, TestChannelMode::OneByte}) {
        SLAConfiguration_Response_Msg back;
        ASSERT_TRUE(ReadBody(body, back, kItemsPart, eMode).bExact);
        ASSERT_EQ(back.m_Items.size(), 2u);
        EXPECT_EQ(std::string(back.m_Items[0].m_szStationName), std::string(50, 'n'));
        EXPECT_EQ(std::string(back.m_Items[0].m_szStationAddress), std::string(32, 'a'));
        EXPECT_STREQ(back.m_Items[1].m_szStationName, "x");
        EXPECT_STREQ(back.m_Items[1].m_szStationAddress, "y");
    }
}

TEST(BillingReportMessages, AnInvoiceRequestSendsItsFiveFieldsInOrderAndAPeriodListingTheNumbersAsText) {
    ReportInvoice_Request_Msg request;
    request.m_Header.m_nPeriodDate = 1700000000;
    strcpy(request.m_Header.m_szAccountNum, "2");
    strcpy(request.m_Header.m_szBoxSnum, "C1");
    request.m_Header.m_nFromDate = 1;
    request.m_Header.m_nToDate = 2;
    request.m_Items.resize(1);  // the header alone goes
    const Bytes header = FromHex("6553f100" "00000001" "00320000" "00000002" "00430031" "00000001" "00000002");
    EXPECT_EQ(ToHex(WriteBody(request, kHeaderPart)), ToHex(header));
    ReportInvoice_Request_Msg requestBack;
    ASSERT_TRUE(ReadBody(header, requestBack, kHeaderPart, TestChannelMode::OneByte).bExact);
    EXPECT_STREQ(requestBack.m_Header.m_szBoxSnum, "C1");
    EXPECT_EQ(requestBack.m_Header.m_nToDate, 2);

    // A period listing: an empty head, then one item per invoice line with
    // the invoice number in the service name and zeros in the numbers.
    ReportInvoice_Response_Msg listing;
    listing.m_Items.resize(2);
    strcpy(listing.m_Items[0].m_szServiceName, "41");
    strcpy(listing.m_Items[1].m_szServiceName, "41");
    const Bytes body = WriteBody(listing, kHeaderPart | kItemsPart);
    const size_t nHead = static_cast<size_t>(apirecord::GetSize(ReportInvoiceResp()));
    ASSERT_EQ(body.size(), nHead + 4 + 2 * 32u);
    const Bytes line = Concat(Concat(FromHex("0000000000000000"), CountedUnits("41")),
                              FromHex("0000000000000000" "0000000000000000"));
    EXPECT_EQ(ToHex(Bytes(body.begin() + nHead, body.end())), ToHex(Concat(Concat(FromHex("00000002"), line), line)));
    ReportInvoice_Response_Msg back;
    ASSERT_TRUE(ReadBody(body, back, kHeaderPart | kItemsPart, TestChannelMode::RefuseEveryOther)
                    .bExact);
    ASSERT_EQ(back.m_Items.size(), 2u);
    EXPECT_STREQ(back.m_Items[1].m_szServiceName, "41");
}

TEST(BillingReportMessages, ReportAnswersKeepTheirEmptyHeadersPlaceAndACreditReportOfNoItemsIsItsCount) {
    // The billing-plan report's header holds eight texts the server leaves
    // empty: eight zero counts, then the item count.
    ReportBillingPlan_Response_Msg plans;
    EXPECT_EQ(ToHex(WriteBody(plans, kHeaderPart | kItemsPart)), ToHex(Bytes(36, 0)));
    // A sales group's report: its twenty header fields, then the count.
    SalesGroupsReport_Response_Msg sales;
    sales.m_Header.m_dCommission = 1.5;
    sales.m_Header.m_nCommissionType = 2;
    Bytes expected = Bytes(14 * 4, 0);
    PutBEDouble(expected, 1.5);
    expected = Concat(expected, FromHex("00000002" "00000000" "00000000" "00000000" "00000000" "00000000"));
    EXPECT_EQ(ToHex(WriteBody(sales, kHeaderPart | kItemsPart)), ToHex(expected));
    // The credit report of an ended month without stored credits.
    ReportCredit_Response_Msg credit;
    EXPECT_EQ(ToHex(WriteBody(credit, kItemsPart)), "00000000");
    ReportCredit_Request_Msg month;
    month.m_Header.m_nTime = 1700000000;
    EXPECT_EQ(ToHex(WriteBody(month, kHeaderPart)), "6553f100");
}
