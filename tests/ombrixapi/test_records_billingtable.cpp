// The charge, business-parameter and media messages (ombrixapi/operator/
// billingtablemessages.h) through the message checks (common/recordcheck.h);
// their records run through their own families' checks
// (test_records_charge.cpp, test_records_mediaorder.cpp).  Then the bytes
// the consoles and the billing link rely on: each record's fields in wire
// order, texts cut to their fields with the reader in step behind them, and
// the bodies of a list request and its answer.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>

#include "api/apimanager.h"
#include "common/bytes.h"
#include "common/messagebody.h"
#include "common/recordcheck.h"
#include "ombrixapi/operator/billingtablemessages.h"

using recordcheck::ExpectWireSize;
using recordcheck::ReadRecord;
using recordcheck::WriteRecord;

namespace {

using recordcheck::kAllParts;
constexpr ApiMessageEntry kBillingTableRows[] = {
    QV_MESSAGE_ROW(ChargeItem, {{kAnyOperation, kAllParts}}, ApiAccess::kAny, nullptr),
    QV_MESSAGE_ROW(ChargeDetails, {{kAnyOperation, kAllParts}}, ApiAccess::kAny, nullptr),
    QV_MESSAGE_ROW(BusinessParm, {{kAnyOperation, kAllParts}}, ApiAccess::kAny, nullptr),
    QV_MESSAGE_ROW(CdSpecs, {{kAnyOperation, kAllParts}}, ApiAccess::kAny, nullptr),
};

const CApiMessageTable& BillingTableMessages() {
    static const CApiMessageTable s_Table({kBillingTableRows});
    return s_Table;
}

// Both channel modes: whole and one byte at a time.
constexpr TestChannelMode kBillingTableModes[] = {TestChannelMode::Normal, TestChannelMode::OneByte};

// The record read back from the bytes in each mode equals the one given.
template <class R>
void ExpectTableRecordReadsBack(const R& record, const Bytes& bytes) {
    for (TestChannelMode eMode : kBillingTableModes) {
        R back;
        ASSERT_TRUE(ReadRecord(back, bytes, eMode));
        EXPECT_TRUE(recordcheck::DifferentFields(R::Layout(), &record, &back).empty())
            << recordcheck::DifferentFields(R::Layout(), &record, &back);
    }
}

}  // namespace

QV_MESSAGE_CODEC_TESTS(BillingTable, recordcheck::MessageCases(BillingTableMessages()));

TEST(BillingTableMessages, TableHasOneConsistentRowPerMessage) {
    static CApiMessageTable s_Table({kBillingTableRows});
    recordcheck::CheckMessageTable(s_Table);
}

TEST(BillingTableRecords, EmptyRecordsTakeTheirStatedSizes) {
    ExpectWireSize(BusinessParmReq(), 0);
    ExpectWireSize(BusinessParmResp(), 0);
    ExpectWireSize(BusinessParmList(), 40);   // 2 numbers, 4 doubles
    ExpectWireSize(ChargeItemReq(), 12);
    ExpectWireSize(ChargeItemResp(), 0);
    ExpectWireSize(ChargeItemList(), 40);     // 5 numbers, 1 double, 3 empty texts
    ExpectWireSize(ChargeDetailsReq(), 16);   // 3 numbers, 1 empty text
    ExpectWireSize(ChargeDetailsResp(), 0);
    ExpectWireSize(ChargeDetailsList(), 40);  // 6 numbers, 1 double, 2 empty texts
    ExpectWireSize(CdSpecsReq(), 4);
    ExpectWireSize(CdSpecsResp(), 0);
    ExpectWireSize(CdSpecsList(), 52);        // 6 numbers, 3 doubles, 1 empty text
}

TEST(BillingTableRecords, TheChargeItemFiltersAreTwelveBytesInFieldOrder) {
    // All-dates flag, charge-type filter, as-of date.
    ChargeItemReq filters;
    filters.m_nAllVersions = 1;
    filters.m_nChargeType = -999;
    filters.m_nDate = (int64_t{1} << 32) + 1700000000;  // its low 32 bits only
    EXPECT_EQ(ToHex(WriteRecord(filters)), "00000001" "fffffc19" "6553f100");
    ExpectWireSize(filters, 12);
    filters.m_nDate = 1700000000;
    ExpectTableRecordReadsBack(filters, WriteRecord(filters));
}

TEST(BillingTableRecords, ABusinessParameterRowTravelsInFieldOrder) {
    // Effective date, group and broker commission, tax 1, tax 2, parameter id.
    BusinessParmList row;
    row.m_nEffectiveDate = 1700000000;
    row.m_dGroupCommission = 0.5;
    row.m_dBrokerCommission = 2;
    row.m_dTax1 = 1;
    row.m_dTax2 = -2;
    row.m_nParmId = 6;
    const Bytes bytes = FromHex("6553f100" "3fe0000000000000" "4000000000000000" "3ff0000000000000"
                                "c000000000000000" "00000006");
    EXPECT_EQ(ToHex(WriteRecord(row)), ToHex(bytes));
    ExpectTableRecordReadsBack(row, bytes);
}

TEST(BillingTableRecords, AChargeItemTravelsInFieldOrderAndItsShortUnitIsCutToSevenCharacters) {
    // Item name, number, charge type, price type, price, charge unit,
    // effective date, id, short unit (24 bytes: 7 characters).
    ChargeItemList item;
    strcpy(item.m_szItemName, "N");
    item.m_nItemNum = 171;
    item.m_nChargeType = 3;
    item.m_nPriceType = 4;
    item.m_dPrice = 2.5;
    strcpy(item.m_szChargeUnit, "GB");
    item.m_nEffectiveDate = 7;
    item.m_nId = 8;
    strcpy(item.m_szUnitShort, "abcdefgh");
    Bytes expected = CountedUnits("N");
    for (uint32_t n : {171u, 3u, 4u})
        PutBE32(expected, n);
    PutBEDouble(expected, 2.5);
    expected = Concat(expected, CountedUnits("GB"));
    PutBE32(expected, 7);
    PutBE32(expected, 8);
    expected = Concat(expected, CountedUnits("abcdefg"));
    EXPECT_EQ(ToHex(WriteRecord(item)), ToHex(expected));
    ExpectWireSize(item, expected.size());
    strcpy(item.m_szUnitShort, "abcdefg");
    ExpectTableRecordReadsBack(item, expected);

    // A peer's longer charge unit (25 characters) keeps 20, and the dates
    // and short unit behind it arrive in place.
    Bytes peer = CountedUnits("N");
    for (uint32_t n : {171u, 3u, 4u})
        PutBE32(peer, n);
    PutBEDouble(peer, 2.5);
    peer = Concat(peer, CountedUnits(std::string(25, 'u')));
    PutBE32(peer, 7);
    PutBE32(peer, 8);
    peer = Concat(peer, CountedUnits("abcdefg"));
    strcpy(item.m_szChargeUnit, std::string(20, 'u').c_str());
    ExpectTableRecordReadsBack(item, peer);
}

TEST(BillingTableRecords, TheChargeFiltersAndAChargeTravelInFieldOrder) {
    // From date, to date, item number, client number (12 characters).
    ChargeDetailsReq filters;
    filters.m_nFromDate = 1;
    filters.m_nToDate = 2;
    filters.m_nItemNum = 3;
    strcpy(filters.m_szBoxSerial, "SN");
    EXPECT_EQ(ToHex(WriteRecord(filters)), "00000001" "00000002" "00000003" "00000002" "0053004e");
    ExpectTableRecordReadsBack(filters, WriteRecord(filters));

    // Amount, effective date, remark, item number, quantity, charge id, id,
    // client number, invoiced flag.
    ChargeDetailsList charge;
    charge.m_dAmount = 10;
    charge.m_nEffectiveDate = 2;
    strcpy(charge.m_szRemark, "r");
    charge.m_nItemNum = 4;
    charge.m_nQuantity = 5;
    charge.m_nChargeId = 6;
    charge.m_nId = 7;
    strcpy(charge.m_szBoxSerial, "S");
    charge.m_nInvoiced = 1;
    const Bytes bytes = FromHex("4024000000000000" "00000002" "00000001" "00720000" "00000004" "00000005" "00000006"
                                "00000007" "00000001" "00530000" "00000001");
    EXPECT_EQ(ToHex(WriteRecord(charge)), ToHex(bytes));
    ExpectTableRecordReadsBack(charge, bytes);

    // A peer's 15-character client number keeps 12; the invoiced flag
    // behind it arrives in place.
    Bytes peer(bytes.begin(), bytes.begin() + 36);  // up to the id
    peer = Concat(peer, CountedUnits(std::string(15, 's')));
    PutBE32(peer, 1);
    strcpy(charge.m_szBoxSerial, std::string(12, 's').c_str());
    ExpectTableRecordReadsBack(charge, peer);
}

TEST(BillingTableRecords, AMediaSpecificationTravelsInFieldOrderWithItsNameCutToFifteen) {
    // Media name, type, capacity, guard size, fixed overhead, per-file fixed
    // and variable overheads, block size, unit price, fixed price.
    CdSpecsList media;
    strcpy(media.m_szMedia, std::string(20, 'm').c_str());
    media.m_nType = 2;
    media.m_dCapacity = 4;
    media.m_nGuardSize = 3;
    media.m_nFixedOverhead = 4;
    media.m_nFileFixedOverhead = 5;
    media.m_nFileVarOverhead = 6;
    media.m_nBlockSize = 2048;
    media.m_dUnitPrice = 1;
    media.m_dFixedPrice = 0.5;
    Bytes expected = CountedUnits(std::string(15, 'm'));
    PutBE32(expected, 2);
    PutBEDouble(expected, 4);
    for (uint32_t n : {3u, 4u, 5u, 6u, 2048u})
        PutBE32(expected, n);
    PutBEDouble(expected, 1);
    PutBEDouble(expected, 0.5);
    EXPECT_EQ(ToHex(WriteRecord(media)), ToHex(expected));
    ExpectWireSize(media, expected.size());
    memset(media.m_szMedia, 0, sizeof media.m_szMedia);
    strcpy(media.m_szMedia, std::string(15, 'm').c_str());
    ExpectTableRecordReadsBack(media, expected);

    // The request's name: a peer's 20 characters keep 15.
    CdSpecsReq request;
    strcpy(request.m_szMedia, std::string(15, 'm').c_str());
    ExpectTableRecordReadsBack(request, CountedUnits(std::string(20, 'm')));
}

TEST(BillingTableMessages, AChargeItemListIsTheFiltersOutAndTheItemsBack) {
    // Operation 3: the request's header alone (parts 1), the answer's count
    // and items (response parts 2).
    ChargeItem_Request_Msg request;
    request.m_Header.m_nChargeType = -1;
    request.m_Items.resize(2);  // not sent
    EXPECT_EQ(ToHex(WriteBody(request, 1)), "00000000" "ffffffff" "00000000");

    ChargeItem_Response_Msg answer;
    for (int64_t nItem : {12, 171, 172}) {
        ChargeItemList& item = answer.m_Items.emplace_back();
        item.m_nItemNum = nItem;
        item.m_dPrice = static_cast<double>(nItem) / 2;
    }
    const Bytes body = WriteBody(answer, 2);
    EXPECT_EQ(body.size(), 4u + 3 * 40);
    ChargeItem_Response_Msg back;
    ASSERT_TRUE(ReadBody(body, back, 2, TestChannelMode::OneByte).bExact);
    ASSERT_EQ(back.m_Items.size(), 3u);
    EXPECT_EQ(back.m_Items[0].m_nItemNum, 12);
    EXPECT_EQ(back.m_Items[2].m_dPrice, 86.0);
}
