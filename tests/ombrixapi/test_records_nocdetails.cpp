// The NOC detail messages (ombrixapi/operator/nocdetailmessages.h) through
// the record and message checks (common/recordcheck.h), then the bytes a NOC
// program relies on: the filters and the client item in field order, the
// account and client numbers cut to 10 and 12 characters (by the writer,
// and by the reader with the next field whole), the empty answer headers,
// the answer's items as the count and the items, and Clear and the copy of
// a client item.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <string>

#include "common/bytes.h"
#include "common/messagebody.h"
#include "common/recordcheck.h"
#include "ombrixapi/operator/nocdetailmessages.h"

using recordcheck::ExpectWireSize;
using recordcheck::ReadRecord;
using recordcheck::WriteRecord;

namespace {

const recordcheck::RecordType kNocDetailRecords[] = {
    QV_RECORD_TYPE(NOCCustomerDetailsReq), QV_RECORD_TYPE(NOCCustomerDetailsResp),
    QV_RECORD_TYPE(NOCCustomerDetailsList), QV_RECORD_TYPE(NOCClientDetailsReq),
    QV_RECORD_TYPE(NOCClientDetailsResp),   QV_RECORD_TYPE(NOCClientDetailsList),
};

using recordcheck::kAllParts;
constexpr ApiMessageEntry kNocDetailRows[] = {
    QV_MESSAGE_ROW(NOCCustomerDetails, {{kAnyOperation, kAllParts}}, ApiAccess::kAny, nullptr),
    QV_MESSAGE_ROW(NOCClientDetails, {{kAnyOperation, kAllParts}}, ApiAccess::kAny, nullptr),
};

const CApiMessageTable& NocDetailMessageTable() {
    static const CApiMessageTable s_Table({kNocDetailRows});
    return s_Table;
}

Bytes NocDoubles(std::initializer_list<double> values) {
    Bytes out;
    for (double d : values) PutBEDouble(out, d);
    return out;
}

// A client item with a distinct value in every field.
NOCClientDetailsList FilledNocClient() {
    NOCClientDetailsList item;
    item.m_lAccountID = 1;
    item.m_sAccountNum = "AC1";
    item.m_sCompanyName = "Co";
    item.m_lBoxID = 4;
    item.m_sQvBoxNumber = "BX5";
    item.m_sDescription = "d";
    item.m_sContact = "ct";
    item.m_lLocationID = 8;
    item.m_lFlags = 9;
    item.m_lServiceStartDate = 1700000000;
    item.m_lServiceEndDate = 0;
    item.m_lStatus = -12;
    item.m_lCreationDate = 13;
    item.m_lExtGroupID = 14;
    item.m_sEmailAddr = "e@x";
    item.m_lInterval = 1440;
    item.m_lLimitToSystem = 17;
    item.m_lLimitToClient = 18;
    item.m_lSchedIDToSystem = 19;
    item.m_lSchedIDToClient = 20;
    item.m_dProtSize = 21.5;
    item.m_dStoredSize = 5000000000.0;
    item.m_dNativeSize = 23;
    item.m_dZekProtSize = 24;
    item.m_dZekQvSize = 25;
    item.m_lTools = kNocToolVuvLocal | 1;
    item.m_dLocalCapacity = 27;
    item.m_lVuvLocalCnt = 2;
    item.m_lVuvRemoteCnt = 0;
    return item;
}

}  // namespace

QV_RECORD_CODEC_TESTS(NocDetailFamily, kNocDetailRecords);
QV_MESSAGE_CODEC_TESTS(NocDetailFamily, recordcheck::MessageCases(NocDetailMessageTable()));

TEST(NocDetailMessages, TableHasOneConsistentRowPerMessage) {
    static CApiMessageTable s_Table({kNocDetailRows});
    recordcheck::CheckMessageTable(s_Table);
}

TEST(NocDetailRecords, NewRecordsTakeTheirStatedSizes) {
    ExpectWireSize(NOCCustomerDetailsReq(), 8);
    ExpectWireSize(NOCCustomerDetailsResp(), 0);
    ExpectWireSize(NOCCustomerDetailsList(), 36);
    ExpectWireSize(NOCClientDetailsReq(), 20);
    ExpectWireSize(NOCClientDetailsResp(), 0);
    ExpectWireSize(NOCClientDetailsList(), 148);  // 17 numbers, 6 empty texts, 7 doubles
}

TEST(NocDetailRecords, TheFiltersTravelInFieldOrderWithTheNumbersCutToTheirWidths) {
    NOCClientDetailsReq req;
    req.m_lAccountID = (int64_t{1} << 32) + 5;  // its low 32 bits only
    strcpy(req.m_szAccountNum, "ABCDEFGHIJK");  // 11 characters: 10 sent
    req.m_lBoxID = -1;
    strcpy(req.m_szQvBoxNumber, "0123456789abc");  // 13 characters: 12 sent
    req.m_lReserved = 7;
    Bytes expected = BE32Words({5});
    expected = Concat(expected, CountedUnits("ABCDEFGHIJ"));
    expected = Concat(expected, BE32Words({0xffffffff}));
    expected = Concat(expected, CountedUnits("0123456789ab"));
    expected = Concat(expected, BE32Words({7}));
    EXPECT_EQ(ToHex(WriteRecord(req)), ToHex(expected));
    EXPECT_EQ(apirecord::GetSize(req), static_cast<int64_t>(expected.size()));

    for (TestChannelMode eMode : {TestChannelMode::Normal, TestChannelMode::OneByte}) {
        NOCClientDetailsReq back;
        ASSERT_TRUE(ReadRecord(back, expected, eMode));
        EXPECT_EQ(back.m_lAccountID, 5);
        EXPECT_STREQ(back.m_szAccountNum, "ABCDEFGHIJ");
        EXPECT_EQ(back.m_lBoxID, -1);
        EXPECT_STREQ(back.m_szQvBoxNumber, "0123456789ab");
        EXPECT_EQ(back.m_lReserved, 7);
    }

    NOCCustomerDetailsReq customer;
    customer.m_lAccountID = 3;
    strcpy(customer.m_szAccountNum, "A1");
    EXPECT_EQ(ToHex(WriteRecord(customer)), "00000003" "00000002" "00410031");
}

TEST(NocDetailRecords, APeersLongerNumbersArriveCutAndTheNextFieldReadsWhole) {
    // A peer that sends 11 and 13 characters: the reader keeps 10 and 12
    // and skips the rest with its padding.
    Bytes peer = BE32Words({1});
    peer = Concat(peer, CountedUnits("ABCDEFGHIJK"));
    peer = Concat(peer, BE32Words({2}));
    peer = Concat(peer, CountedUnits("0123456789abc"));
    peer = Concat(peer, BE32Words({3}));
    for (TestChannelMode eMode : {TestChannelMode::Normal, TestChannelMode::OneByte}) {
        NOCClientDetailsReq back;
        ASSERT_TRUE(ReadRecord(back, peer, eMode));
        EXPECT_STREQ(back.m_szAccountNum, "ABCDEFGHIJ");
        EXPECT_EQ(back.m_lBoxID, 2);
        EXPECT_STREQ(back.m_szQvBoxNumber, "0123456789ab");
        EXPECT_EQ(back.m_lReserved, 3);
    }

    Bytes customer = BE32Words({9});
    customer = Concat(customer, CountedUnits("ABCDEFGHIJK"));
    customer = Concat(customer, ByteCountedUnits("Co"));
    customer = Concat(customer, ByteCountedUnits(""));
    customer = Concat(customer, BE32Words({4}));
    customer = Concat(customer, ByteCountedUnits("e@x"));
    customer = Concat(customer, BE32Words({6, 7, 60}));
    NOCCustomerDetailsList item;
    ASSERT_TRUE(ReadRecord(item, customer, TestChannelMode::OneByte));
    EXPECT_EQ(item.m_lAccountID, 9);
    EXPECT_STREQ(item.m_szAccountNum, "ABCDEFGHIJ");
    EXPECT_EQ(item.m_sCompanyName, "Co");
    EXPECT_EQ(item.m_sContact, "");
    EXPECT_EQ(item.m_lStatus, 4);
    EXPECT_EQ(item.m_sEmailAddr, "e@x");
    EXPECT_EQ(item.m_lFlag, 6);
    EXPECT_EQ(item.m_lExtGroupID, 7);
    EXPECT_EQ(item.m_lInterval, 60);
}

TEST(NocDetailRecords, AClientItemTravelsInFieldOrderAndComesBackWhole) {
    const NOCClientDetailsList item = FilledNocClient();
    Bytes expected = BE32Words({1});
    expected = Concat(expected, ByteCountedUnits("AC1"));
    expected = Concat(expected, ByteCountedUnits("Co"));
    expected = Concat(expected, BE32Words({4}));
    expected = Concat(expected, ByteCountedUnits("BX5"));
    expected = Concat(expected, ByteCountedUnits("d"));
    expected = Concat(expected, ByteCountedUnits("ct"));
    expected = Concat(expected, BE32Words({8, 9, 1700000000, 0, 0xfffffff4, 13, 14}));
    expected = Concat(expected, ByteCountedUnits("e@x"));
    expected = Concat(expected, BE32Words({1440, 17, 18, 19, 20}));
    expected = Concat(expected, NocDoubles({21.5, 5000000000.0, 23, 24, 25}));
    expected = Concat(expected, BE32Words({0x20001}));
    expected = Concat(expected, NocDoubles({27}));
    expected = Concat(expected, BE32Words({2, 0}));
    expected = Concat(expected, NocDoubles({0}));
    EXPECT_EQ(ToHex(WriteRecord(item)), ToHex(expected));
    EXPECT_EQ(apirecord::GetSize(item), static_cast<int64_t>(expected.size()));

    for (TestChannelMode eMode : {TestChannelMode::Normal, TestChannelMode::OneByte}) {
        NOCClientDetailsList back;
        ASSERT_TRUE(ReadRecord(back, expected, eMode));
        EXPECT_EQ(recordcheck::DifferentFields(NOCClientDetailsList::Layout(), &item, &back), "");
    }
}

TEST(NocDetailRecords, ACopyOfAClientItemKeepsEveryFieldAndClearGivesANewOnesValues) {
    NOCClientDetailsList item = FilledNocClient();
    const NOCClientDetailsList copy(item);
    EXPECT_EQ(recordcheck::DifferentFields(NOCClientDetailsList::Layout(), &item, &copy), "");
    item.Clear();
    const NOCClientDetailsList fresh;
    EXPECT_EQ(recordcheck::DifferentFields(NOCClientDetailsList::Layout(), &item, &fresh), "");
    EXPECT_EQ(recordcheck::NonZeroFields(NOCClientDetailsList::Layout(), &item), "");
}

TEST(NocDetailMessages, TheRequestSendsItsFiltersAndTheAnswerItsItemsBehindNoHeader) {
    // Operation 0's parts: the request's header, the answer's count and
    // items; the answer's header writes nothing.
    NOCClientDetails_Request_Msg request;
    request.m_Header.m_lBoxID = 6;
    EXPECT_EQ(ToHex(WriteBody(request, 1)), "00000000" "00000000" "00000006" "00000000" "00000000");

    NOCClientDetails_Response_Msg answer;
    EXPECT_EQ(answer.m_nMessageId, 5444);
    EXPECT_EQ(answer.m_nVersion, 3);
    EXPECT_EQ(ToHex(WriteBody(answer, 1)), "");
    EXPECT_EQ(ToHex(WriteBody(answer, 2)), "00000000");
    answer.m_Items.push_back(FilledNocClient());
    answer.m_Items.emplace_back();
    const Bytes body = WriteBody(answer, 3);
    EXPECT_EQ(body.size(), 4 + WriteRecord(FilledNocClient()).size() + 148);
    EXPECT_EQ(ToHex(Bytes(body.begin(), body.begin() + 4)), "00000002");

    for (TestChannelMode eMode : {TestChannelMode::Normal, TestChannelMode::RefuseEveryOther}) {
        NOCClientDetails_Response_Msg back;
        ASSERT_TRUE(ReadBody(body, back, 3, eMode).bExact);
        ASSERT_EQ(back.m_Items.size(), 2u);
        EXPECT_EQ(back.m_Items[0].m_dStoredSize, 5000000000.0);
        EXPECT_EQ(recordcheck::NonZeroFields(NOCClientDetailsList::Layout(), &back.m_Items[1]), "");
    }

    NOCCustomerDetails_Response_Msg customers;
    EXPECT_EQ(customers.m_nMessageId, 5442);
    EXPECT_EQ(customers.m_nVersion, 2);
    customers.m_Items.emplace_back().m_lInterval = 1440;
    EXPECT_EQ(ToHex(WriteBody(customers, 3)),
              "00000001" "00000000" "00000000" "00000000" "00000000" "00000000" "00000000" "00000000" "00000000"
              "000005a0");
}
