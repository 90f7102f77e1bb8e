// The operator protocol's client messages (ombrixapi/operator/
// clientrecordmessages.h, clientinfomessages.h): the client record in its
// two forms, the client attributes, the tree refresh and the bandwidth
// limits, through the record and message checks (common/recordcheck.h),
// then the bytes the peers rely on: the client item's fixed block and
// contact address, Box and Box_v2 speaking the same record, and a tree
// refresh answer whose items carry nothing.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "common/bytes.h"
#include "common/messagebody.h"
#include "common/recordcheck.h"
#include "ombrixapi/operator/clientinfomessages.h"
#include "ombrixapi/operator/clientrecordmessages.h"
#include "ombrixapi/operator/coremessages.h"
#include "ombrixapi/records/operatorviewrecords.h"

using recordcheck::ExpectWireSize;
using recordcheck::ReadRecord;
using recordcheck::WriteRecord;

namespace {

// The records this family defines; the Box, ClientInfo, TreeRefresh and
// Bandwidth records run through their own families' checks.
const recordcheck::RecordType kOperatorClientRecords[] = {
    QV_RECORD_TYPE(Box_v2Req),
    QV_RECORD_TYPE(Box_v2Resp),
    QV_RECORD_TYPE(Box_v2List),
};

using recordcheck::kAllParts;
constexpr ApiMessageEntry kOperatorClientRows[] = {
    QV_MESSAGE_ROW(Box, {{kAnyOperation, kAllParts}}, ApiAccess::kAny, nullptr),
    QV_MESSAGE_ROW(TreeRefresh, {{kAnyOperation, kAllParts}}, ApiAccess::kAny, nullptr),
    QV_MESSAGE_ROW(Bandwidth, {{kAnyOperation, kAllParts}}, ApiAccess::kAny, nullptr),
    QV_MESSAGE_ROW(ClientInfo, {{kAnyOperation, kAllParts}}, ApiAccess::kAny, nullptr),
    QV_MESSAGE_ROW(Box_v2, {{kAnyOperation, kAllParts}}, ApiAccess::kAny, nullptr),
};

const CApiMessageTable& OperatorClientMessages() {
    static const CApiMessageTable s_Table({kOperatorClientRows});
    return s_Table;
}

}  // namespace

QV_RECORD_CODEC_TESTS(OperatorClients, kOperatorClientRecords);
QV_MESSAGE_CODEC_TESTS(OperatorClients, recordcheck::MessageCases(OperatorClientMessages()));

TEST(OperatorClientMessages, TableHasOneConsistentRowPerMessage) {
    static CApiMessageTable s_Table({kOperatorClientRows});
    recordcheck::CheckMessageTable(s_Table);
}

TEST(OperatorClientRecords, ClientItemHasItsFixedBlockAndAContactOfAtMostTwentyBytes) {
    // Empty texts: 368 bytes, the reserved block 255 bytes and one of padding.
    const Box_v2List empty;
    ExpectWireSize(empty, 368);
    EXPECT_EQ(WriteRecord(empty), Bytes(368, 0));
    const BoxList emptyOld;
    ExpectWireSize(emptyOld, 368);
    EXPECT_EQ(WriteRecord(emptyOld), Bytes(368, 0));

    // A contact of exactly 20 bytes goes out with length 20 and no
    // terminator, between the client number and the service start.
    Box_v2List item;
    memcpy(item.m_szIpPhone, "01234567890123456789", 20);
    item.m_nServiceStartDate = 0x0a0b0c0d;
    memset(item.m_Field6, 0x5a, sizeof item.m_Field6);
    ExpectWireSize(item, 388);
    const Bytes bytes = WriteRecord(item);
    // account (4) + status, date, connect type, type (16) + block (256) + client number (4)
    const size_t nAt = 4 + 16 + 256 + 4;
    ASSERT_GE(bytes.size(), nAt + 28);
    EXPECT_EQ(ToHex(Bytes(bytes.begin() + 20, bytes.begin() + 20 + 256)), ToHex(Concat(Bytes(255, 0x5a), Bytes(1, 0))));
    EXPECT_EQ(ToHex(Bytes(bytes.begin() + nAt, bytes.begin() + nAt + 28)),
              "00000014" + ToHex(Bytes(item.m_szIpPhone, item.m_szIpPhone + 20)) + "0a0b0c0d");
    Box_v2List back;
    ASSERT_TRUE(ReadRecord(back, bytes, TestChannelMode::OneByte));
    EXPECT_STREQ(back.m_szIpPhone, "01234567890123456789");
    EXPECT_EQ(back.m_nServiceStartDate, 0x0a0b0c0d);

    // A zero byte inside cuts the contact there.
    Box_v2List cut;
    memcpy(cut.m_szIpPhone, "abc\0def", 7);
    const Bytes cutBytes = WriteRecord(cut);
    EXPECT_EQ(ToHex(Bytes(cutBytes.begin() + nAt, cutBytes.begin() + nAt + 8)), "00000003" "61626300");
    ExpectWireSize(cut, 372);

    // A peer's 24-byte contact keeps 20, and the next field is read where
    // the writer put it.
    Bytes peer = Bytes(nAt, 0);
    peer = Concat(peer, FromHex("00000018" "414243444546474849505152535455565758596061626364" "00000007"));
    peer = Concat(peer, Bytes(368 - nAt - 8, 0));
    Box_v2List fromPeer;
    ASSERT_TRUE(ReadRecord(fromPeer, peer, TestChannelMode::OneByte));
    EXPECT_EQ(std::string(fromPeer.m_szIpPhone), "ABCDEFGHIPQRSTUVWXY`");
    EXPECT_EQ(fromPeer.m_nServiceStartDate, 7);
}

TEST(OperatorClientRecords, BoxAndBox_v2SpeakTheSameRecordBesideThePassword) {
    for (int nVariant : {1, 2}) {
        SCOPED_TRACE(nVariant);
        Box_v2List v2;
        BoxList old;
        recordcheck::Fill(Box_v2List::Layout(), &v2, nVariant);
        recordcheck::Fill(BoxList::Layout(), &old, nVariant);
        EXPECT_EQ(ToHex(WriteRecord(v2)), ToHex(WriteRecord(old)));
        Box_v2Resp v2Resp;
        BoxResp oldResp;
        recordcheck::Fill(Box_v2Resp::Layout(), &v2Resp, nVariant);
        recordcheck::Fill(BoxResp::Layout(), &oldResp, nVariant);
        EXPECT_EQ(ToHex(WriteRecord(v2Resp)), ToHex(WriteRecord(oldResp)));

        // The request: BoxReq's fields, then the password as a counted text.
        Box_v2Req v2Req;
        BoxReq oldReq;
        recordcheck::Fill(Box_v2Req::Layout(), &v2Req, nVariant);
        recordcheck::Fill(BoxReq::Layout(), &oldReq, nVariant);
        v2Req.m_sPassword = "ab";
        EXPECT_EQ(ToHex(WriteRecord(v2Req)), ToHex(Concat(WriteRecord(oldReq), FromHex("00000004" "00610062"))));
    }
    const Box_v2Req emptyReq;
    ExpectWireSize(emptyReq, 40);
    const Box_v2Resp emptyResp;
    ExpectWireSize(emptyResp, 20);
}

TEST(OperatorClientRecords, TreeRefreshAnswerWithAnyItemCountReadsItsCountAlone) {
    for (const uint32_t nCount : {0u, 1u, 5u}) {
        SCOPED_TRACE(nCount);
        const Bytes body = FromHex("0000000" + std::to_string(nCount));
        for (TestChannelMode eMode : {TestChannelMode::Normal, TestChannelMode::OneByte}) {
            TreeRefresh_Response_Msg answer;
            ASSERT_TRUE(ReadBody(body, answer, 2, eMode).bExact);
            EXPECT_EQ(answer.m_Items.size(), nCount);
        }
    }
    // The request: kind, first number, account text, second number, client
    // number text.
    TreeRefreshReq refresh;
    refresh.m_nKind = 7;
    strcpy(refresh.m_szSecondText, "S1");
    EXPECT_EQ(ToHex(WriteRecord(refresh)), "00000007" "00000000" "00000000" "00000000" "00000002" "00530031");
}

TEST(OperatorClientRecords, OperatorPasswordIsNotDescribedAndIsWipedWhenTheRequestGoes) {
    // A short password lives inside the record itself, so its bytes can be
    // looked at once the record is destroyed.
    const std::string sMarker = "pw-SECRET";
    EXPECT_EQ(apirecord::Describe(Box_v2Req::Layout()).find("SECRET"), std::string::npos);
    alignas(Box_v2Req) unsigned char storage[sizeof(Box_v2Req)];
    auto* pRequest = ::new (storage) Box_v2Req();
    pRequest->m_sPassword = sMarker;
    ASSERT_EQ(pRequest->m_sPassword.capacity() < 16 && pRequest->m_sPassword.data() >= reinterpret_cast<char*>(storage) &&
                  pRequest->m_sPassword.data() < reinterpret_cast<char*>(storage + sizeof storage),
              true)
        << "the short password is not held inside the record";
    const Box_v2Req copy = *pRequest;
    pRequest->~Box_v2Req();
    EXPECT_EQ(std::string(reinterpret_cast<char*>(storage), sizeof storage).find(sMarker), std::string::npos);
    EXPECT_EQ(copy.m_sPassword, sMarker);
}
