// The renumbering history messages
// (ombrixapi/operator/renumberinghistorymessages.h) through the record and
// message checks (common/recordcheck.h), then the bytes an operator program
// relies on: the new account number as raw bytes after a byte count (cut to
// 10, the reader in step at the next field), the new client number cut to
// its 12 units while the old one travels whole, and times past 2038.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>

#include "api/apimanager.h"
#include "common/bytes.h"
#include "common/messagebody.h"
#include "common/recordcheck.h"
#include "ombrixapi/operator/renumberinghistorymessages.h"

using recordcheck::ExpectWireSize;
using recordcheck::ReadRecord;
using recordcheck::WriteRecord;

namespace {

const recordcheck::RecordType kRenumberingHistoryRecords[] = {
    QV_RECORD_TYPE(BoxHistoryListReq),      QV_RECORD_TYPE(BoxHistoryListResp),
    QV_RECORD_TYPE(BoxHistoryListList),     QV_RECORD_TYPE(CustomerHistoryListReq),
    QV_RECORD_TYPE(CustomerHistoryListResp), QV_RECORD_TYPE(CustomerHistoryListList),
};

using recordcheck::kAllParts;
constexpr ApiMessageEntry kRenumberingHistoryRows[] = {
    QV_MESSAGE_ROW(BoxHistoryList, {{kAnyOperation, kAllParts}}, ApiAccess::kAny, nullptr),
    QV_MESSAGE_ROW(CustomerHistoryList, {{kAnyOperation, kAllParts}}, ApiAccess::kAny, nullptr),
};

const CApiMessageTable& RenumberingHistoryMessages() {
    static const CApiMessageTable s_Table({kRenumberingHistoryRows});
    return s_Table;
}

// A customer row's bytes with the account number sent as given.
Bytes CustomerRowBytes(const std::string& sSentNumber, uint32_t nOldAccId, const std::string& sOldNumber,
                       uint32_t nAddDate) {
    Bytes out;
    PutBE32(out, 7);    // id
    PutBE32(out, 300);  // new_acc_id
    PutBE32(out, static_cast<uint32_t>(sSentNumber.size()));
    out = Concat(out, FromText(sSentNumber));
    while (out.size() % 4 != 0)
        out.push_back(0);
    PutBE32(out, nOldAccId);
    out = Concat(out, ByteCountedUnits(sOldNumber));
    PutBE32(out, nAddDate);
    return out;
}

}  // namespace

QV_RECORD_CODEC_TESTS(RenumberingHistory, kRenumberingHistoryRecords);
QV_MESSAGE_CODEC_TESTS(RenumberingHistory, recordcheck::MessageCases(RenumberingHistoryMessages()));

TEST(RenumberingHistoryMessages, TableHasOneConsistentRowPerMessage) {
    static CApiMessageTable s_Table({kRenumberingHistoryRows});
    recordcheck::CheckMessageTable(s_Table);
}

TEST(RenumberingHistoryRecords, EmptyRecordsTakeTheirStatedSizes) {
    ExpectWireSize(BoxHistoryListReq(), 4);
    ExpectWireSize(CustomerHistoryListReq(), 4);
    ExpectWireSize(BoxHistoryListResp(), 0);
    ExpectWireSize(CustomerHistoryListResp(), 0);
    ExpectWireSize(BoxHistoryListList(), 16);
    // Five numbers and an empty string; an empty account number is its
    // length word 0 and no bytes.
    const CustomerHistoryListList row;
    ExpectWireSize(row, 24);
    EXPECT_EQ(WriteRecord(row), Bytes(24, 0));
}

TEST(RenumberingHistoryRecords, TheNewAccountNumberTravelsAsItsBytesAfterAByteCount) {
    // Each case: the number held, what the wire carries, what reads back.
    struct Case {
        const char* pszName;
        std::string sHeld;
        std::string sSent;
    };
    const Case kCases[] = {
        {"ten bytes: count 10 and two bytes of padding", "ACC-000010", "ACC-000010"},
        {"short", "A1", "A1"},
        {"UTF-8 unchanged, counted in bytes", "K\xc3\xb6ln", "K\xc3\xb6ln"},
        {"empty", "", ""},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.pszName);
        CustomerHistoryListList row;
        row.m_nId = 7;
        row.m_nNewAccId = 300;
        strcpy(row.m_szNewAccountNum, c.sHeld.c_str());
        row.m_nOldAccId = 41;
        row.m_sOldAccountNum = "OLD";
        row.m_nAddDate = 1000;
        const Bytes expected = CustomerRowBytes(c.sSent, 41, "OLD", 1000);
        EXPECT_EQ(ToHex(WriteRecord(row)), ToHex(expected));
        ExpectWireSize(row, expected.size());
        for (TestChannelMode eMode : {TestChannelMode::Normal, TestChannelMode::OneByte}) {
            CustomerHistoryListList back;
            ASSERT_TRUE(ReadRecord(back, expected, eMode));
            EXPECT_TRUE(apirecord::Equal(back, row)) << recordcheck::DifferentFields(row.Layout(), &row, &back);
        }
    }
    // Exactly ten bytes: the count 10, the bytes, two zero bytes of padding.
    CustomerHistoryListList ten;
    strcpy(ten.m_szNewAccountNum, "0123456789");
    EXPECT_EQ(ToHex(WriteRecord(ten)).substr(16, 40), "0000000a" "30313233343536373839" "0000" "00000000");
}

TEST(RenumberingHistoryRecords, APeersLongerAccountNumberIsCutToTenAndTheNextFieldReadWhole) {
    // 11 and 300 bytes sent: ten kept and terminated, the rest skipped to
    // the padded end, old_acc_id and what follows read where they stand.
    for (const size_t nSent : {size_t{11}, size_t{12}, size_t{300}}) {
        SCOPED_TRACE(nSent);
        std::string sSent;
        for (size_t i = 0; i < nSent; ++i)
            sSent.push_back(static_cast<char>('a' + i % 26));
        const Bytes peer = CustomerRowBytes(sSent, 0x41, "OLD-NUMBER", 0x12345678);
        for (TestChannelMode eMode : {TestChannelMode::Normal, TestChannelMode::OneByte}) {
            CustomerHistoryListList back;
            memset(back.m_szNewAccountNum, 'x', sizeof back.m_szNewAccountNum);
            ASSERT_TRUE(ReadRecord(back, peer, eMode));
            EXPECT_EQ(std::string(back.m_szNewAccountNum), sSent.substr(0, 10));
            EXPECT_EQ(back.m_nOldAccId, 0x41);
            EXPECT_EQ(back.m_sOldAccountNum, "OLD-NUMBER");
            EXPECT_EQ(back.m_nAddDate, 0x12345678);
        }
    }
}

TEST(RenumberingHistoryRecords, TheNewClientNumberIsCutToTwelveUnitsAndTheOldOneTravelsWhole) {
    const std::string sNumber = "SN-0123456789-XYZ";  // 17 characters
    BoxHistoryListList row;
    row.m_nId = 3;
    strcpy(row.m_szNewBoxNum, sNumber.c_str());
    row.m_sOldBoxNum = sNumber;
    row.m_nAddDate = 5;
    Bytes expected = BE32(3);
    expected = Concat(expected, CountedUnits(sNumber.substr(0, 12)));
    expected = Concat(expected, ByteCountedUnits(sNumber));
    expected = Concat(expected, BE32(5));
    EXPECT_EQ(ToHex(WriteRecord(row)), ToHex(expected));
    ExpectWireSize(row, expected.size());

    // A peer that sends the whole new number: 12 units kept, the old one
    // and the time read in step.
    Bytes peer = BE32(3);
    peer = Concat(peer, CountedUnits(sNumber));
    peer = Concat(peer, ByteCountedUnits(sNumber));
    peer = Concat(peer, BE32(5));
    for (TestChannelMode eMode : {TestChannelMode::Normal, TestChannelMode::OneByte}) {
        BoxHistoryListList back;
        ASSERT_TRUE(ReadRecord(back, peer, eMode));
        EXPECT_EQ(std::string(back.m_szNewBoxNum), sNumber.substr(0, 12));
        EXPECT_EQ(back.m_sOldBoxNum, sNumber);
        EXPECT_EQ(back.m_nAddDate, 5);
    }
}

TEST(RenumberingHistoryMessages, AChangeAfter2038ArrivesNegativeAndAnEmptyAnswerIsItsCount) {
    const int64_t nAfter2038 = int64_t{0x80000000} + 60;  // 2038-01-19 03:15:08 UTC
    BoxHistoryList_Response_Msg answer;
    answer.m_Items.emplace_back().m_nAddDate = nAfter2038;
    answer.m_Items[0].m_nId = 1;
    const Bytes body = WriteBody(answer, 2);
    EXPECT_EQ(ToHex(body), "00000001" "00000001" "00000000" "00000000" "8000003c");
    BoxHistoryList_Response_Msg back;
    ASSERT_TRUE(ReadBody(body, back, 2, TestChannelMode::OneByte).bExact);
    ASSERT_EQ(back.m_Items.size(), 1u);
    EXPECT_EQ(back.m_Items[0].m_nAddDate, nAfter2038 - (int64_t{1} << 32));

    CustomerHistoryList_Response_Msg none;
    EXPECT_EQ(ToHex(WriteBody(none, 3)), "00000000");
    CustomerHistoryList_Request_Msg request;
    request.m_Header.m_nId = 99;
    EXPECT_EQ(ToHex(WriteBody(request, 1)), "00000063");
}
