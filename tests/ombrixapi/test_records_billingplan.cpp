// The billing set-up messages (ombrixapi/operator/billingplanmessages.h)
// through the message checks (common/recordcheck.h); their records run
// through their own families' checks (test_records_location.cpp,
// test_records_billing.cpp).  Then the bytes the consoles and the billing
// link rely on: each record's fields in wire order, texts cut to their
// fields with the reader in step behind them, and the bodies an add and a
// list carry.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>

#include "api/apimanager.h"
#include "common/bytes.h"
#include "common/messagebody.h"
#include "common/recordcheck.h"
#include "ombrixapi/operator/billingplanmessages.h"

using recordcheck::ExpectWireSize;
using recordcheck::ReadRecord;
using recordcheck::WriteRecord;

namespace {

using recordcheck::kAllParts;
constexpr ApiMessageEntry kBillingPlanRows[] = {
    QV_MESSAGE_ROW(LocationBilling, {{kAnyOperation, kAllParts}}, ApiAccess::kAny, nullptr),
    QV_MESSAGE_ROW(BillingOptions, {{kAnyOperation, kAllParts}}, ApiAccess::kAny, nullptr),
    QV_MESSAGE_ROW(BillingScale, {{kAnyOperation, kAllParts}}, ApiAccess::kAny, nullptr),
    QV_MESSAGE_ROW(BillingPlan, {{kAnyOperation, kAllParts}}, ApiAccess::kAny, nullptr),
};

const CApiMessageTable& BillingPlanMessages() {
    static const CApiMessageTable s_Table({kBillingPlanRows});
    return s_Table;
}

// Both channel modes: whole and one byte at a time.
constexpr TestChannelMode kBillingPlanModes[] = {TestChannelMode::Normal, TestChannelMode::OneByte};

}  // namespace

QV_MESSAGE_CODEC_TESTS(BillingPlan, recordcheck::MessageCases(BillingPlanMessages()));

TEST(BillingPlanMessages, TableHasOneConsistentRowPerMessage) {
    static CApiMessageTable s_Table({kBillingPlanRows});
    recordcheck::CheckMessageTable(s_Table);
}

TEST(BillingPlanRecords, EmptyRecordsTakeTheirStatedSizes) {
    ExpectWireSize(LocationBillingReq(), 4);
    ExpectWireSize(LocationBillingResp(), 4);
    ExpectWireSize(LocationBillingList(), 56);  // 7 numbers, 7 empty texts
    ExpectWireSize(BillingOptionsReq(), 12);
    ExpectWireSize(BillingOptionsResp(), 0);
    ExpectWireSize(BillingOptionsList(), 36);   // 5 numbers, 2 doubles
    ExpectWireSize(BillingScaleReq(), 12);
    ExpectWireSize(BillingScaleResp(), 0);
    ExpectWireSize(BillingScaleList(), 24);     // 5 numbers, 1 empty text
    ExpectWireSize(BillingPlanReq(), 0);
    ExpectWireSize(BillingPlanResp(), 0);
    ExpectWireSize(BillingPlanList(), 48);      // 1 number, 11 empty texts
    EXPECT_EQ(WriteRecord(LocationBillingList()), Bytes(56, 0));
}

TEST(BillingPlanRecords, ALocationBillingRowTravelsInFieldOrderAndComesBackWhole) {
    LocationBillingList row;
    row.m_nId = (int64_t{3} << 32) + 1;  // its low 32 bits only
    strcpy(row.m_szPoNum, "P");
    row.m_nBillingPlan = 3;
    strcpy(row.m_szBankName, "B");
    strcpy(row.m_szBankAccount, "A");
    row.m_nExpDate = 6;
    strcpy(row.m_szBankAddr, "D");
    row.m_nTax2 = 8;
    row.m_nTax1 = 9;
    strcpy(row.m_szTax2Exemp, "x");
    strcpy(row.m_szTax1Exemp, "y");
    strcpy(row.m_szContact, "C");
    row.m_nBillOn = 13;
    row.m_nCreationMode = 2;
    const std::string sHex = "00000001" "00000001" "00500000" "00000003" "00000001" "00420000" "00000001" "00410000"
                             "00000006" "00000001" "00440000" "00000008" "00000009" "00000001" "00780000"
                             "00000001" "00790000" "00000001" "00430000" "0000000d" "00000002";
    EXPECT_EQ(ToHex(WriteRecord(row)), sHex);
    ExpectWireSize(row, FromHex(sHex).size());
    for (TestChannelMode eMode : kBillingPlanModes) {
        LocationBillingList back;
        ASSERT_TRUE(ReadRecord(back, FromHex(sHex), eMode));
        row.m_nId = 1;
        EXPECT_TRUE(recordcheck::DifferentFields(LocationBillingList::Layout(), &row, &back).empty())
            << recordcheck::DifferentFields(LocationBillingList::Layout(), &row, &back);
    }
}

TEST(BillingPlanRecords, ALocationBillingRowsTextsAreCutAndTheFieldsBehindThemReadWhereTheyStand) {
    // A peer's 25-character PO number and 40-character contact: 20 and 30
    // are kept, and the plan number and the numbers after the contact arrive
    // in place.
    const std::string sPoNum(25, 'p');
    const std::string sContact(40, 'c');
    Bytes peer = Concat(BE32(11), CountedUnits(sPoNum));
    PutBE32(peer, 4);  // billing_plan
    peer = Concat(peer, Bytes(4 + 4, 0));  // bank name and account, empty
    PutBE32(peer, 1700000000);  // exp_date
    peer = Concat(peer, Bytes(4, 0));  // bank address
    PutBE32(peer, 1);  // tax2
    PutBE32(peer, 0);  // tax1
    peer = Concat(peer, Bytes(4 + 4, 0));  // the exemptions
    peer = Concat(peer, CountedUnits(sContact));
    PutBE32(peer, 5);  // bill_on
    PutBE32(peer, 2);  // creation mode
    for (TestChannelMode eMode : kBillingPlanModes) {
        LocationBillingList back;
        memset(back.m_szPoNum, 'x', sizeof back.m_szPoNum);
        ASSERT_TRUE(ReadRecord(back, peer, eMode));
        EXPECT_EQ(back.m_nId, 11);
        EXPECT_EQ(std::string(back.m_szPoNum), sPoNum.substr(0, 20));
        EXPECT_EQ(back.m_nBillingPlan, 4);
        EXPECT_EQ(back.m_nExpDate, 1700000000);
        EXPECT_EQ(back.m_nTax2, 1);
        EXPECT_EQ(std::string(back.m_szContact), sContact.substr(0, 30));
        EXPECT_EQ(back.m_nBillOn, 5);
        EXPECT_EQ(back.m_nCreationMode, 2);
    }
    // Written, the same texts go out as 20 and 30 characters.
    LocationBillingList row;
    strcpy(row.m_szPoNum, sPoNum.substr(0, 20).c_str());
    memset(row.m_szContact, 'c', sizeof row.m_szContact - 1);
    const Bytes bytes = WriteRecord(row);
    ExpectWireSize(row, 56 + 40 + 60);
    EXPECT_EQ(Bytes(bytes.begin() + 4, bytes.begin() + 48), CountedUnits(sPoNum.substr(0, 20)));
}

TEST(BillingPlanRecords, TheTierAndScaleRecordsTravelInFieldOrder) {
    // New-scale flag, scale id, start date.
    BillingOptionsReq options;
    options.m_nNewScale = 1;
    options.m_nScaleId = 7;
    options.m_nFromDate = -1;
    EXPECT_EQ(ToHex(WriteRecord(options)), "00000001" "00000007" "ffffffff");

    // max_amount, base_price, extra_price, scale_id, previous max, from_date,
    // extra_price_unit.
    BillingOptionsList tier;
    tier.m_nMaxAmount = 100;
    tier.m_dBasePrice = 2.0;
    tier.m_dExtraPrice = 0.5;
    tier.m_nScaleId = 7;
    tier.m_nOldMaxAmount = 50;
    tier.m_nFromDate = 1700000000;
    tier.m_nExtraPriceUnit = 10;
    const std::string sTier = "00000064" "4000000000000000" "3fe0000000000000" "00000007" "00000032" "6553f100"
                              "0000000a";
    EXPECT_EQ(ToHex(WriteRecord(tier)), sTier);

    // Date, selection mode, scale id.
    BillingScaleReq select;
    select.m_nReferenceDate = 1700000000;
    select.m_nSelection = 1;
    select.m_nScaleId = 9;
    EXPECT_EQ(ToHex(WriteRecord(select)), "6553f100" "00000001" "00000009");

    // scale_id, from_date, to_date, name, invoice_method, calculate_method.
    BillingScaleList scale;
    scale.m_nScaleId = 9;
    scale.m_nFromDate = 1;
    scale.m_nToDate = 0;
    strcpy(scale.m_szName, "std");
    scale.m_nInvoiceMethod = 2;
    scale.m_nCalculateMethod = 3;
    const std::string sScale = "00000009" "00000001" "00000000" "00000003" "007300740064" "0000" "00000002"
                               "00000003";
    EXPECT_EQ(ToHex(WriteRecord(scale)), sScale);

    for (TestChannelMode eMode : kBillingPlanModes) {
        BillingOptionsList tierBack;
        ASSERT_TRUE(ReadRecord(tierBack, FromHex(sTier), eMode));
        EXPECT_TRUE(recordcheck::DifferentFields(BillingOptionsList::Layout(), &tier, &tierBack).empty());
        BillingScaleList scaleBack;
        ASSERT_TRUE(ReadRecord(scaleBack, FromHex(sScale), eMode));
        EXPECT_TRUE(recordcheck::DifferentFields(BillingScaleList::Layout(), &scale, &scaleBack).empty());
    }
}

TEST(BillingPlanRecords, APlanTravelsInFieldOrderWithEachTextCutToItsWidth) {
    // Texts one longer than each field carries: the plan name 30, the
    // province 5, the postal code 10, the phone 21 of them.
    BillingPlanList plan;
    plan.m_nPlanNum = 2;
    strcpy(plan.m_szCompanyName, "Co");
    strcpy(plan.m_szProvState, "ABCDEF");
    strcpy(plan.m_szPostalZip, std::string(11, 'z').c_str());
    strcpy(plan.m_szPhone, std::string(22, '1').c_str());
    strcpy(plan.m_szPlanName, std::string(31, 'n').c_str());
    Bytes expected = BE32(2);
    expected = Concat(expected, CountedUnits("Co"));
    expected = Concat(expected, Bytes(3 * 4, 0));  // addr1, addr2, city
    expected = Concat(expected, CountedUnits("ABCDE"));
    expected = Concat(expected, CountedUnits(std::string(10, 'z')));
    expected = Concat(expected, Bytes(4, 0));  // country
    expected = Concat(expected, CountedUnits(std::string(21, '1')));
    expected = Concat(expected, Bytes(2 * 4, 0));  // fax, contact
    expected = Concat(expected, CountedUnits(std::string(30, 'n')));
    EXPECT_EQ(ToHex(WriteRecord(plan)), ToHex(expected));
    ExpectWireSize(plan, expected.size());
    for (TestChannelMode eMode : kBillingPlanModes) {
        BillingPlanList back;
        ASSERT_TRUE(ReadRecord(back, expected, eMode));
        EXPECT_EQ(back.m_nPlanNum, 2);
        EXPECT_STREQ(back.m_szProvState, "ABCDE");
        EXPECT_EQ(std::string(back.m_szPhone), std::string(21, '1'));
        EXPECT_EQ(std::string(back.m_szPlanName), std::string(30, 'n'));
    }
}

TEST(BillingPlanMessages, ALocationBillingAddSendsItsItemAndIsAnsweredByTheNewId) {
    // Operation 0: the request's items (parts 2), the answer's header
    // (response parts 1).
    LocationBilling_Request_Msg add;
    add.m_Header.m_nId = 99;  // not sent
    LocationBillingList& item = add.m_Items.emplace_back();
    item.m_nCreationMode = 2;
    EXPECT_EQ(ToHex(WriteBody(add, 2)), "00000001" + ToHex(Bytes(52, 0)) + "00000002");
    LocationBilling_Response_Msg answer;
    answer.m_Header.m_nId = 1234;
    EXPECT_EQ(ToHex(WriteBody(answer, 1)), "000004d2");
    LocationBilling_Response_Msg back;
    ASSERT_TRUE(ReadBody(WriteBody(answer, 1), back, 1, TestChannelMode::OneByte).bExact);
    EXPECT_EQ(back.m_Header.m_nId, 1234);
}

TEST(BillingPlanMessages, AListOfTiersArrivesWholeThroughASlowChannel) {
    BillingOptions_Response_Msg answer;
    for (int64_t nMax : {100, 200, 300}) {
        BillingOptionsList& tier = answer.m_Items.emplace_back();
        tier.m_nMaxAmount = nMax;
        tier.m_nFromDate = 1700000000;
        tier.m_dBasePrice = static_cast<double>(nMax) / 4;
    }
    const Bytes body = WriteBody(answer, 2);
    EXPECT_EQ(body.size(), 4u + 3 * 36);
    BillingOptions_Response_Msg back;
    ASSERT_TRUE(ReadBody(body, back, 2, TestChannelMode::OneByte).bExact);
    ASSERT_EQ(back.m_Items.size(), 3u);
    EXPECT_EQ(back.m_Items[2].m_nMaxAmount, 300);
    EXPECT_EQ(back.m_Items[1].m_dBasePrice, 50.0);
    EXPECT_EQ(back.m_Items[0].m_nFromDate, 1700000000);
}
