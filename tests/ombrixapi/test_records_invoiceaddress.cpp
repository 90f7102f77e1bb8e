// The invoice listing and the billing service's address
// (ombrixapi/operator/invoiceaddressmessages.h) through the record and
// message checks (common/recordcheck.h), then the bytes the consoles and the
// billing link rely on: the empty records' sizes, an invoice in field order,
// the 16-byte cookie's item, a peer's 300-byte cookie cut to 256 with the
// next item read in step, and the cookie wiped with the record.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <new>
#include <string>

#include "api/apimanager.h"
#include "common/bytes.h"
#include "common/messagebody.h"
#include "common/recordcheck.h"
#include "ombrixapi/operator/invoiceaddressmessages.h"

using recordcheck::ExpectWireSize;
using recordcheck::ReadRecord;
using recordcheck::WriteRecord;

namespace {

const recordcheck::RecordType kInvoiceAddressRecords[] = {
    QV_RECORD_TYPE(InvoiceManageReq), QV_RECORD_TYPE(InvoiceManageResp), QV_RECORD_TYPE(InvoiceManageList),
    QV_RECORD_TYPE(BillingAddrReq),   QV_RECORD_TYPE(BillingAddrResp),   QV_RECORD_TYPE(BillingAddrList),
};

using recordcheck::kAllParts;
constexpr ApiMessageEntry kInvoiceAddressRows[] = {
    QV_MESSAGE_ROW(InvoiceManage, {{kAnyOperation, kAllParts}}, ApiAccess::kAny, nullptr),
    QV_MESSAGE_ROW(BillingAddr, {{kAnyOperation, kAllParts}}, ApiAccess::kAny, nullptr),
};

const CApiMessageTable& InvoiceAddressMessages() {
    static const CApiMessageTable s_Table({kInvoiceAddressRows});
    return s_Table;
}

}  // namespace

QV_RECORD_CODEC_TESTS(InvoiceAddress, kInvoiceAddressRecords);
QV_MESSAGE_CODEC_TESTS(InvoiceAddress, recordcheck::MessageCases(InvoiceAddressMessages()));

TEST(InvoiceAddressMessages, TableHasOneConsistentRowPerMessage) {
    static CApiMessageTable s_Table({kInvoiceAddressRows});
    recordcheck::CheckMessageTable(s_Table);
}

TEST(InvoiceAddressRecords, EmptyRecordsTakeTheirStatedSizes) {
    ExpectWireSize(InvoiceManageReq(), 28);
    EXPECT_EQ(WriteRecord(InvoiceManageReq()), Bytes(28, 0));
    ExpectWireSize(InvoiceManageResp(), 4);
    // Three texts and a string of 4 each, four doubles, six longs and the int.
    ExpectWireSize(InvoiceManageList(), 76);
    EXPECT_EQ(WriteRecord(InvoiceManageList()), Bytes(76, 0));
    ExpectWireSize(BillingAddrReq(), 0);
    ExpectWireSize(BillingAddrResp(), 0);
    ExpectWireSize(BillingAddrList(), 12);
}

TEST(InvoiceAddressRecords, AnInvoiceTravelsInFieldOrder) {
    InvoiceManageList invoice;
    invoice.m_nInvoiceNum = 1;
    invoice.m_nConsolidation = 2;
    strcpy(invoice.m_szBAccountNum, "A3");
    strcpy(invoice.m_szBQvboxSnum, "S4");
    invoice.m_nFromDate = 5;
    invoice.m_nToDate = 6;
    invoice.m_nCreationDate = 7;
    invoice.m_nScScaleId = 8;
    strcpy(invoice.m_szScName, "N9");
    invoice.m_nZekScaleId = 10;
    invoice.m_sZekScName = "Z11";
    invoice.m_dSubtotal = 12;
    invoice.m_dTax1Amount = 13;
    invoice.m_dTax2Amount = 14;
    invoice.m_dGrandTotal = 15;

    Bytes expected = Concat(Concat(BE32(1), BE32(2)), Concat(CountedUnits("A3"), CountedUnits("S4")));
    for (uint32_t n : {5u, 6u, 7u, 8u})
        PutBE32(expected, n);
    expected = Concat(expected, CountedUnits("N9"));
    PutBE32(expected, 10);
    expected = Concat(expected, ByteCountedUnits("Z11"));
    for (double d : {12.0, 13.0, 14.0, 15.0})
        PutBEDouble(expected, d);
    EXPECT_EQ(ToHex(WriteRecord(invoice)), ToHex(expected));
    ExpectWireSize(invoice, expected.size());

    InvoiceManageList back;
    ASSERT_TRUE(ReadRecord(back, expected, TestChannelMode::OneByte));
    EXPECT_TRUE(recordcheck::DifferentFields(InvoiceManageList::Layout(), &invoice, &back).empty())
        << recordcheck::DifferentFields(InvoiceManageList::Layout(), &invoice, &back);

    InvoiceManageReq filter;
    filter.m_nScScaleId = 3;
    filter.m_nZekScaleId = 4;
    filter.m_nReserved = 5;
    filter.m_nFromTime = 6;
    filter.m_nToTime = 7;
    EXPECT_EQ(ToHex(WriteRecord(filter)),
              "00000000" "00000000" "00000003" "00000004" "00000005" "00000006" "00000007");
}

TEST(InvoiceAddressRecords, TheCookieItemTakesTwentyEightBytesAndAPeersLongCookieIsCutWithTheNextItemInStep) {
    BillingAddrList item;
    item.m_nStatus = 1;
    item.m_nCookieLength = kBillingCookieSent;
    for (int i = 0; i < kBillingCookieSent; ++i)
        item.m_Cookie[i] = static_cast<char>(0xA0 + i);
    ExpectWireSize(item, 28);
    EXPECT_EQ(ToHex(WriteRecord(item)),
              "00000000" "00000001" "00000010" "a0a1a2a3a4a5a6a7a8a9aaabacadaeaf");

    // A peer's answer of two items, the first with a 300-byte cookie: 256
    // bytes kept, 44 skipped, the second item read whole.
    const Bytes cookie = Pattern(300, 7);
    Bytes body = BE32(2);
    body = Concat(body, ByteCountedUnits("10.0.0.1"));
    PutBE32(body, 1);
    PutBE32(body, 300);
    body = Concat(body, cookie);
    body = Concat(body, ByteCountedUnits("10.0.0.2"));
    PutBE32(body, 0);
    body = Concat(body, Concat(BE32(16), Bytes(16, 0x5A)));
    for (TestChannelMode eMode : {TestChannelMode::Normal, TestChannelMode::OneByte}) {
        BillingAddr_Response_Msg answer;
        ASSERT_TRUE(ReadBody(body, answer, 2, eMode).bExact);
        ASSERT_EQ(answer.m_Items.size(), 2u);
        EXPECT_EQ(answer.m_Items[0].m_sIp, "10.0.0.1");
        EXPECT_EQ(answer.m_Items[0].m_nStatus, 1);
        ASSERT_EQ(answer.m_Items[0].m_nCookieLength, kBillingCookieCapacity);
        EXPECT_EQ(Bytes(answer.m_Items[0].m_Cookie, answer.m_Items[0].m_Cookie + kBillingCookieCapacity),
                  Bytes(cookie.begin(), cookie.begin() + kBillingCookieCapacity));
        EXPECT_EQ(answer.m_Items[1].m_sIp, "10.0.0.2");
        EXPECT_EQ(answer.m_Items[1].m_nStatus, 0);
        EXPECT_EQ(answer.m_Items[1].m_nCookieLength, 16);
        EXPECT_EQ(static_cast<unsigned char>(answer.m_Items[1].m_Cookie[15]), 0x5A);
    }
}

TEST(InvoiceAddressRecords, TheCookieIsWipedWhenTheRecordGoesAndNeverPrinted) {
    alignas(BillingAddrList) unsigned char storage[sizeof(BillingAddrList)];
    auto* pItem = ::new (storage) BillingAddrList();
    pItem->m_nCookieLength = 4;
    memcpy(pItem->m_Cookie, "\x5A\xA5\x5A\xA5", 4);
    const BillingAddrList copy = *pItem;
    pItem->~BillingAddrList();
    const size_t nOffset = offsetof(BillingAddrList, m_Cookie);
    EXPECT_EQ(ToHex(Bytes(storage + nOffset, storage + nOffset + 4)), "00000000");
    EXPECT_EQ(static_cast<unsigned char>(copy.m_Cookie[1]), 0xA5);
    // The message's items go through the record's destructor.
    EXPECT_FALSE(BillingAddrList::Layout().bTrivial);
    recordcheck::CRecord filled(QV_RECORD_TYPE(BillingAddrList), 1);
    recordcheck::CRecord empty(QV_RECORD_TYPE(BillingAddrList));
    const std::string sFields = recordcheck::DifferentFields(filled.Layout(), filled.Data(), empty.Data());
    EXPECT_EQ(sFields.find_first_not_of("0123456789:abcdefghijklmnopqrstuvwxyz[]/ "), std::string::npos) << sFields;
}
