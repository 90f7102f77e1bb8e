// The country, currency and sales report messages (ombrixapi/operator/
// countrycurrencymessages.h) through the message checks
// (common/recordcheck.h); their records run through their own families'
// checks (test_records_customer.cpp, test_records_charge.cpp,
// test_records_billing.cpp, test_records_location.cpp).  Then the bodies the
// consoles and the billing link rely on: Country and Currency bodies that
// start with the item count, a country code cut to three characters with
// the name behind it whole, the sales filters and answers in wire order.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "api/apimanager.h"
#include "common/bytes.h"
#include "common/messagebody.h"
#include "common/recordcheck.h"
#include "ombrixapi/operator/countrycurrencymessages.h"

using recordcheck::ExpectWireSize;
using recordcheck::WriteRecord;

namespace {

using recordcheck::kHeaderPart;
using recordcheck::kItemsPart;

using recordcheck::kAllParts;
constexpr ApiMessageEntry kCountryCurrencyRows[] = {
    QV_MESSAGE_ROW(Country, {{kAnyOperation, kAllParts}}, ApiAccess::kAny, nullptr),
    QV_MESSAGE_ROW(Currency, {{kAnyOperation, kAllParts}}, ApiAccess::kAny, nullptr),
    QV_MESSAGE_ROW(AdditionalChargesReport, {{kAnyOperation, kAllParts}}, ApiAccess::kAny, nullptr),
    QV_MESSAGE_ROW(GetSalesInfo, {{kAnyOperation, kAllParts}}, ApiAccess::kAny, nullptr),
};

const CApiMessageTable& CountryCurrencyMessages() {
    static const CApiMessageTable s_Table({kCountryCurrencyRows});
    return s_Table;
}

}  // namespace

QV_MESSAGE_CODEC_TESTS(CountryCurrency, recordcheck::MessageCases(CountryCurrencyMessages()));

TEST(CountryCurrencyMessages, TableHasOneConsistentRowPerMessage) {
    static CApiMessageTable s_Table({kCountryCurrencyRows});
    recordcheck::CheckMessageTable(s_Table);
}

TEST(CountryCurrencyMessages, CountryBodiesStartWithTheCountAndACodeIsCutToThreeCharacters) {
    // Add, delete, rename: the request's items alone, even with a header
    // code set.
    Country_Request_Msg request;
    strcpy(request.m_Header.m_szCountryCode, "CH");
    request.m_Items.resize(2);
    strcpy(request.m_Items[0].m_szCountryCode, "CH");
    strcpy(request.m_Items[0].m_szCountryName, "Suisse");
    const Bytes items = Concat(Concat(Concat(FromHex("00000002"), CountedUnits("CH")), CountedUnits("Suisse")),
                               FromHex("00000000" "00000000"));
    EXPECT_EQ(ToHex(WriteBody(request, kItemsPart)), ToHex(items));
    // The listing: the code alone goes, and the answer is the count and the
    // items, its header having no field.
    EXPECT_EQ(ToHex(WriteBody(request, kHeaderPart)), ToHex(CountedUnits("CH")));
    Country_Response_Msg answer;
    answer.m_Items = request.m_Items;
    EXPECT_EQ(ToHex(WriteBody(answer, kHeaderPart | kItemsPart)), ToHex(items));
    Country_Response_Msg empty;
    EXPECT_EQ(ToHex(WriteBody(empty, kHeaderPart | kItemsPart)), "00000000");

    // A peer's four-character code keeps three; the name behind it and the
    // next item arrive whole.
    Bytes body = FromHex("00000002");
    body = Concat(body, CountedUnits("ABCD"));
    body = Concat(body, CountedUnits(std::string(35, 'n')));
    body = Concat(body, CountedUnits("DE"));
    body = Concat(body, CountedUnits("Deutschland"));
    for (TestChannelMode eMode : {TestChannelMode::Normal, TestChannelMode::OneByte}) {
        Country_Request_Msg back;
        ASSERT_TRUE(ReadBody(body, back, kItemsPart, eMode).bExact);
        ASSERT_EQ(back.m_Items.size(), 2u);
        EXPECT_STREQ(back.m_Items[0].m_szCountryCode, "ABC");
        EXPECT_EQ(std::string(back.m_Items[0].m_szCountryName), std::string(30, 'n'));
        EXPECT_STREQ(back.m_Items[1].m_szCountryCode, "DE");
        EXPECT_STREQ(back.m_Items[1].m_szCountryName, "Deutschland");
    }
}

TEST(CountryCurrencyMessages, EveryCurrencyBodyIsTheCountAndTheItems) {
    Currency_Request_Msg set;
    set.m_Items.resize(1);
    strcpy(set.m_Items[0].m_szCurrency, "EUR");
    set.m_Items[0].m_nCurrencyPos = -1;
    const Bytes body = Concat(Concat(FromHex("00000001"), CountedUnits("EUR")), FromHex("ffffffff"));
    EXPECT_EQ(ToHex(WriteBody(set, kItemsPart)), ToHex(body));
    EXPECT_EQ(ToHex(WriteBody(set, kHeaderPart | kItemsPart)), ToHex(body));  // the empty header adds nothing
    Currency_Response_Msg read;
    ASSERT_TRUE(ReadBody(body, read, kItemsPart, TestChannelMode::RefuseEveryOther).bExact);
    ASSERT_EQ(read.m_Items.size(), 1u);
    EXPECT_STREQ(read.m_Items[0].m_szCurrency, "EUR");
    EXPECT_EQ(read.m_Items[0].m_nCurrencyPos, -1);
    // An empty var_data: no items, the count alone.
    Currency_Response_Msg none;
    EXPECT_EQ(ToHex(WriteBody(none, kItemsPart)), "00000000");
    ExpectWireSize(CurrencyList(), 8);
}

TEST(CountryCurrencyMessages, TheSalesFiltersAndAnswersStandInTheirWireOrder) {
    // Period, client number, account number, sales group, a field the
    // server does not read.
    AdditionalChargesReport_Request_Msg charges;
    charges.m_Header.m_nStartDate = 1;
    charges.m_Header.m_nEndDate = 2;
    strcpy(charges.m_Header.m_szBoxSnum, "C");
    strcpy(charges.m_Header.m_szAccountNum, "A");
    charges.m_Header.m_nGroupId = 5;
    charges.m_Header.m_nField6 = 6;
    EXPECT_EQ(ToHex(WriteBody(charges, kHeaderPart)),
              "00000001" "00000002" "00000001" "00430000" "00000001" "00410000" "00000005" "00000006");
    // Group, account, customer, client, the total, 0.
    AdditionalChargesReportList row;
    strcpy(row.m_szGroupCompanyName, "G");
    strcpy(row.m_szAccountNum, "A");
    strcpy(row.m_szCustomerCompanyName, "K");
    strcpy(row.m_szBoxSnum, "C");
    row.m_dAmount = 12.5;
    Bytes expected = FromHex("00000001" "00470000" "00000001" "00410000" "00000001" "004b0000" "00000001" "00430000");
    PutBEDouble(expected, 12.5);
    expected = Concat(expected, FromHex("00000000"));
    EXPECT_EQ(ToHex(WriteRecord(row)), ToHex(expected));

    // Account number, account id, client id, client number; the answer's
    // header: representative and group ids, their names.
    GetSalesInfo_Request_Msg info;
    strcpy(info.m_Header.m_szAccountNum, "A");
    info.m_Header.m_nAccountID = 3;
    info.m_Header.m_nClientID = 4;
    info.m_Items.resize(1);  // not sent: the header alone goes
    EXPECT_EQ(ToHex(WriteBody(info, kHeaderPart)), "00000001" "00410000" "00000003" "00000004" "00000000");
    GetSalesInfo_Response_Msg answer;
    answer.m_Header.m_nRepId = 9;
    answer.m_Header.m_nGroupId = -1;
    strcpy(answer.m_Header.m_szRepName, "R");
    const Bytes head = FromHex("00000009" "ffffffff" "00000001" "00520000" "00000000");
    EXPECT_EQ(ToHex(WriteBody(answer, kHeaderPart)), ToHex(head));
    GetSalesInfo_Response_Msg back;
    ASSERT_TRUE(ReadBody(head, back, kHeaderPart, TestChannelMode::OneByte).bExact);
    EXPECT_EQ(back.m_Header.m_nGroupId, -1);
    EXPECT_STREQ(back.m_Header.m_szRepName, "R");
    // No filter set and no row: zero ids and empty texts.
    ExpectWireSize(GetSalesInfoResp(), 16);
    ExpectWireSize(GetSalesInfoList(), 0);
}
