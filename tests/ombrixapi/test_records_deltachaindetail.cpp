// The delta-chain detail and assignment messages
// (ombrixapi/operator/deltachaindetailmessages.h) through the record and
// message checks (common/recordcheck.h), then the bytes the consoles rely
// on: the configuration header of 4 bytes, a chain-length row of 12, the
// customer and client items' ids and texts in field order with the stream
// in step, and the empty answer headers.
#include <gtest/gtest.h>

#include <cstdint>
#include <initializer_list>
#include <string>

#include "api/apimanager.h"
#include "common/bytes.h"
#include "common/messagebody.h"
#include "common/recordcheck.h"
#include "ombrixapi/operator/deltachaindetailmessages.h"

using recordcheck::ExpectWireSize;
using recordcheck::kHeaderPart;
using recordcheck::kItemsPart;
using recordcheck::ReadRecord;
using recordcheck::WriteRecord;

namespace {

// Runs the detail, customer and client records and their messages through the shared codec checks,
// then fixes their exact bytes by hand. The record list feeds the generic record suite, while the
// message rows feed both the generic message suite and the table check. The tests behind them go
// from single headers and rows to items with texts and then to whole message bodies, building each
// expected body from the item bytes already checked. Reads are repeated on a slow stream to show
// that item boundaries do not depend on how the data arrives.
const recordcheck::RecordType kDeltaChainDetailRecords[] = {
    QV_RECORD_TYPE(DeltaChainDetailReq),   QV_RECORD_TYPE(DeltaChainDetailResp),
    QV_RECORD_TYPE(DeltaChainDetailList),  QV_RECORD_TYPE(DeltaChainAccountReq),
    QV_RECORD_TYPE(DeltaChainAccountResp), QV_RECORD_TYPE(DeltaChainAccountList),
    QV_RECORD_TYPE(DeltaChainClientReq),   QV_RECORD_TYPE(DeltaChainClientResp),
    QV_RECORD_TYPE(DeltaChainClientList),
};

using recordcheck::kAllParts;
// The rows leave the operation open and allow all parts, with no handler: they describe the shape
// of the messages for the checks and say nothing about which operation sends which part.
constexpr ApiMessageEntry kDeltaChainDetailRows[] = {
    QV_MESSAGE_ROW(DeltaChainDetail, {{kAnyOperation, kAllParts}}, ApiAccess::kAny, nullptr),
    QV_MESSAGE_ROW(DeltaChainAccount, {{kAnyOperation, kAllParts}}, ApiAccess::kAny, nullptr),
    QV_MESSAGE_ROW(DeltaChainClient, {{kAnyOperation, kAllParts}}, ApiAccess::kAny, nullptr),
};

// Built on first use, so the message suite at namespace scope can ask for it during static
// initialisation.
const CApiMessageTable& DeltaChainDetailMessageTable() {
    static const CApiMessageTable s_Table({kDeltaChainDetailRows});
    return s_Table;
}

}  // namespace

QV_RECORD_CODEC_TESTS(DeltaChainDetailFamily, kDeltaChainDetailRecords);
QV_MESSAGE_CODEC_TESTS(DeltaChainDetailFamily, recordcheck::MessageCases(DeltaChainDetailMessageTable()));

TEST(DeltaChainDetailMessages, TableHasOneConsistentRowPerMessage) {
    // The check gets a non-const table of its own, apart from the const one that the codec cases
    // are made from.
    static CApiMessageTable s_Table({kDeltaChainDetailRows});
    recordcheck::CheckMessageTable(s_Table);
}

TEST(DeltaChainDetailRecords, HeadersAndTheChainLengthRowTakeTheirStatedBytes) {
    DeltaChainDetailReq req;
    // 0x102 puts different values in the two lowest bytes, so the expected 00000102 also proves
    // the byte order, high byte first.
    req.m_lDeltaChainCfgID = 0x102;
    EXPECT_EQ(ToHex(WriteRecord(req)), "00000102");
    ExpectWireSize(req, 4);
    DeltaChainAccountReq account;
    account.m_lDeltaChainCfgID = 5;
    EXPECT_EQ(ToHex(WriteRecord(account)), "00000005");
    DeltaChainClientReq client;
    client.m_lDeltaChainCfgID = 0;  // no configuration
    // Zero is still written as a full word; the field is not left out when no configuration is
    // named.
    EXPECT_EQ(ToHex(WriteRecord(client)), "00000000");
    ExpectWireSize(DeltaChainDetailResp(), 0);
    ExpectWireSize(DeltaChainAccountResp(), 0);
    ExpectWireSize(DeltaChainClientResp(), 0);

    struct Case {
        int64_t nId, nType, nLength;
        const char* pszHex;
        int64_t nLengthBack;
    };
    // Only the length has a separate value for reading back, since the ids and types here all fit
    // in 32 bits. In the last row 2^32 + 7 loses its high half and returns as 7; in the row
    // before, ffffffff is sign-extended to -1.
    const Case cases[] = {
        {11, 6, 30, "0000000b" "00000006" "0000001e", 30},
        // Any length is stored as sent, 2 and -1 included.
        {12, 33, 2, "0000000c" "00000021" "00000002", 2},
        {13, 0, -1, "0000000d" "00000000" "ffffffff", -1},
        {14, 1, (int64_t{1} << 32) + 7, "0000000e" "00000001" "00000007", 7},  // the low 32 bits only
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pszHex);
        DeltaChainDetailList row;
        row.m_lDeltaChainDetailID = c.nId;
        row.m_lBackupType = c.nType;
        row.m_lChainLength = c.nLength;
        EXPECT_EQ(ToHex(WriteRecord(row)), c.pszHex);
        ExpectWireSize(row, 12);
        for (TestChannelMode eMode : {TestChannelMode::Normal, TestChannelMode::OneByte}) {
            DeltaChainDetailList back;
            // Reading starts from the stated hex and not from the bytes just written, so the
            // reader is checked independently of the writer.
            ASSERT_TRUE(ReadRecord(back, FromHex(c.pszHex), eMode));
            EXPECT_EQ(back.m_lDeltaChainDetailID, c.nId);
            EXPECT_EQ(back.m_lBackupType, c.nType);
            EXPECT_EQ(back.m_lChainLength, c.nLengthBack);
        }
    }
}

TEST(DeltaChainDetailRecords, CustomerAndClientItemsTravelInFieldOrderAndReadInStep) {
    DeltaChainAccountList customer;
    customer.m_lAccountID = 21;
    customer.m_sCompanyName = "Acme";
    customer.m_sAccountNum = "A-7";
    // "Acme" is 4 UTF-16 units, 8 bytes and no fill; "A-7" is 3 units, 6 bytes filled to 8. With
    // its count word each text takes 12 bytes, which makes 4 + 12 + 12 = 28.
    const Bytes customerBytes =
        Concat(Concat(BE32Words({21}), ByteCountedUnits("Acme")), ByteCountedUnits("A-7"));
    EXPECT_EQ(ToHex(WriteRecord(customer)), ToHex(customerBytes));
    ExpectWireSize(customer, 4 + 12 + 12);

    DeltaChainClientList client;
    client.m_lAccountID = 21;
    client.m_lBoxID = 301;
    client.m_sCompanyName = "Acme";
    client.m_sAccountNum = "A-7";
    client.m_sQvBoxNumber = "B1";
    // Both ids come ahead of the texts, the account before the box; the loop then appends the
    // three texts in wire order.
    Bytes clientBytes = BE32Words({21, 301});
    for (const char* pszText : {"Acme", "A-7", "B1"})
        clientBytes = Concat(clientBytes, ByteCountedUnits(pszText));
    EXPECT_EQ(ToHex(WriteRecord(client)), ToHex(clientBytes));
    // "B1" is 2 units, 4 bytes that need no fill, so with its count word it takes 8 and the item
    // 40.
    ExpectWireSize(client, 8 + 12 + 12 + 8);

    // A listing answer: the empty header writes nothing, a customer with two
    // clients is listed once per client, and a slow read keeps every item.
    DeltaChainClient_Response_Msg answer;
    answer.m_Items.resize(2);
    answer.m_Items[0] = client;
    // The second item starts as a copy and then differs only in box id and number, so the
    // customer's own fields are repeated in full on the wire.
    answer.m_Items[1] = client;
    answer.m_Items[1].m_lBoxID = 302;
    answer.m_Items[1].m_sQvBoxNumber = "B2";
    Bytes second = BE32Words({21, 302});
    for (const char* pszText : {"Acme", "A-7", "B2"})
        second = Concat(second, ByteCountedUnits(pszText));
    // The body opens with the count 2, as the answer's header is empty, and holds two items of 40
    // bytes: 84 in all.
    const Bytes body = Concat(Concat(BE32Words({2}), clientBytes), second);
    EXPECT_EQ(ToHex(WriteBody(answer, kHeaderPart | kItemsPart)), ToHex(body));
    for (TestChannelMode eMode : {TestChannelMode::Normal, TestChannelMode::OneByte}) {
        DeltaChainClient_Response_Msg back;
        ASSERT_TRUE(ReadBody(body, back, kHeaderPart | kItemsPart, eMode).bExact);
        // The size has to hold before the comparisons below take the addresses of both items.
        ASSERT_EQ(back.m_Items.size(), 2u);
        EXPECT_EQ(recordcheck::DifferentFields(DeltaChainClientList::Layout(), &answer.m_Items[0], &back.m_Items[0]),
                  "");
        // The second item is the one that shows a reader out of step, because it starts where the
        // first one's last text ends.
        EXPECT_EQ(recordcheck::DifferentFields(DeltaChainClientList::Layout(), &answer.m_Items[1], &back.m_Items[1]),
                  "");
    }

    // An assignment request: the configuration, then the customers' ids
    // (their texts empty).
    DeltaChainAccount_Request_Msg assign;
    assign.m_Header.m_lDeltaChainCfgID = 5;
    assign.m_Items.resize(1);
    assign.m_Items[0].m_lAccountID = 21;
    // In order: configuration 5, count 1, account 21, then a zero byte count for each of the two
    // empty texts. An empty text still costs its 4-byte count, so the body is 20 bytes.
    EXPECT_EQ(ToHex(WriteBody(assign, kHeaderPart | kItemsPart)), ToHex(BE32Words({5, 1, 21, 0, 0})));
}
