// The client node, address range and monitor messages (ombrixapi/operator/
// clientnodeaddressmessages.h) through the record and message checks
// (common/recordcheck.h), then the bodies the consoles and the billing link
// rely on: the address request's serial number and id in order, a peer's
// serial number over 12 and addresses over 32 characters taken cut with
// the next field in place, a monitor answer that is the count and its
// entries, each entry's eight fields in order.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "api/apimanager.h"
#include "common/bytes.h"
#include "common/messagebody.h"
#include "common/recordcheck.h"
#include "ombrixapi/operator/clientnodeaddressmessages.h"

using recordcheck::ExpectWireSize;
using recordcheck::ReadRecord;
using recordcheck::WriteRecord;

namespace {

const recordcheck::RecordType kClientNodeAddressRecords[] = {
    QV_RECORD_TYPE(QvBoxClusterReq), QV_RECORD_TYPE(QvBoxClusterResp), QV_RECORD_TYPE(QvBoxClusterList),
    QV_RECORD_TYPE(BoxIPAddrReq),    QV_RECORD_TYPE(BoxIPAddrResp),    QV_RECORD_TYPE(BoxIPAddrList),
    QV_RECORD_TYPE(MonitorReq),      QV_RECORD_TYPE(MonitorResp),      QV_RECORD_TYPE(MonitorList),
};

using recordcheck::kAllParts;
constexpr ApiMessageEntry kClientNodeAddressRows[] = {
    QV_MESSAGE_ROW(QvBoxCluster, {{kAnyOperation, kAllParts}}, ApiAccess::kAny, nullptr),
    QV_MESSAGE_ROW(BoxIPAddr, {{kAnyOperation, kAllParts}}, ApiAccess::kAny, nullptr),
    QV_MESSAGE_ROW(Monitor, {{kAnyOperation, kAllParts}}, ApiAccess::kAny, nullptr),
};

const CApiMessageTable& ClientNodeAddressMessages() {
    static const CApiMessageTable s_Table({kClientNodeAddressRows});
    return s_Table;
}

constexpr int kNodeHeaderPart = 1;
constexpr int kNodeItemsPart = 2;

}  // namespace

QV_RECORD_CODEC_TESTS(ClientNodeAddress, kClientNodeAddressRecords);
QV_MESSAGE_CODEC_TESTS(ClientNodeAddress, recordcheck::MessageCases(ClientNodeAddressMessages()));

TEST(ClientNodeAddressMessages, TableHasOneConsistentRowPerMessage) {
    static CApiMessageTable s_Table({kClientNodeAddressRows});
    recordcheck::CheckMessageTable(s_Table);
}

TEST(ClientNodeAddressRecords, EmptyRecordsTakeTheirStatedSizes) {
    ExpectWireSize(QvBoxClusterReq(), 4);
    ExpectWireSize(QvBoxClusterList(), 12);
    ExpectWireSize(BoxIPAddrReq(), 8);
    ExpectWireSize(BoxIPAddrList(), 8);
    ExpectWireSize(MonitorList(), 32);
    for (const Bytes& empty : {WriteRecord(QvBoxClusterResp()), WriteRecord(BoxIPAddrResp()),
                               WriteRecord(MonitorReq()), WriteRecord(MonitorResp())})
        EXPECT_TRUE(empty.empty());
}

TEST(ClientNodeAddressMessages, AnAddressRequestSendsTheSerialThenTheIdAndItsRangesAfterTheCount) {
    BoxIPAddr_Request_Msg request;
    strcpy(request.m_Header.m_szBoxSnum, "SN1");
    request.m_Header.m_nBoxId = 0;
    request.m_Items.resize(2);
    strcpy(request.m_Items[0].m_szFromAddr, "10.0.0.1");
    strcpy(request.m_Items[0].m_szToAddr, "10.0.0.9");
    strcpy(request.m_Items[1].m_szFromAddr, "192.168.1.5");
    const Bytes body = WriteBody(request, kNodeHeaderPart | kNodeItemsPart);
    Bytes expected = Concat(CountedUnits("SN1"), FromHex("00000000" "00000002"));
    expected = Concat(Concat(Concat(expected, CountedUnits("10.0.0.1")), CountedUnits("10.0.0.9")),
                      CountedUnits("192.168.1.5"));
    expected = Concat(expected, BE32(0));  // the single address's empty end
    EXPECT_EQ(ToHex(body), ToHex(expected));
    BoxIPAddr_Request_Msg back;
    ASSERT_TRUE(ReadBody(body, back, kNodeHeaderPart | kNodeItemsPart, TestChannelMode::OneByte).bExact);
    ASSERT_EQ(back.m_Items.size(), 2u);
    EXPECT_EQ(std::string(back.m_Items[1].m_szFromAddr), "192.168.1.5");
    EXPECT_EQ(std::string(back.m_Items[1].m_szToAddr), "");
    EXPECT_EQ(std::string(back.m_Header.m_szBoxSnum), "SN1");

    // An empty list (a client left without ranges) is the count alone.
    BoxIPAddr_Response_Msg none;
    EXPECT_EQ(ToHex(WriteBody(none, kNodeHeaderPart | kNodeItemsPart)), "00000000");
}

TEST(ClientNodeAddressRecords, APeersSerialOver12AndAddressesOver32AreCutWithTheNextFieldInPlace) {
    const std::string sSerial = "0123456789ABCDE";                        // 15
    const std::string sFrom = "0000:0000:0000:0000:0000:0000:0000:0001";  // 39
    const std::string sTo = std::string(33, '9');
    const Bytes header = Concat(CountedUnits(sSerial), BE32(0x7fffffff));
    const Bytes range = Concat(CountedUnits(sFrom), CountedUnits(sTo));
    for (TestChannelMode eMode : {TestChannelMode::Normal, TestChannelMode::OneByte}) {
        BoxIPAddrReq client;
        ASSERT_TRUE(ReadRecord(client, header, eMode));
        EXPECT_EQ(std::string(client.m_szBoxSnum), sSerial.substr(0, 12));
        EXPECT_EQ(client.m_nBoxId, 0x7fffffff);
        BoxIPAddrList back;
        ASSERT_TRUE(ReadRecord(back, range, eMode));
        EXPECT_EQ(std::string(back.m_szFromAddr), sFrom.substr(0, 32));
        EXPECT_EQ(std::string(back.m_szToAddr), sTo.substr(0, 32));
    }
    // And the node's name over 50, with the next item's id whole.
    const Bytes nodes = Concat(Concat(Concat(FromHex("00000002" "00000005" "00000000"), CountedUnits(std::string(51, 'n'))),
                                      FromHex("00000005" "00000001")),
                               CountedUnits("b"));
    QvBoxCluster_Response_Msg list;
    ASSERT_TRUE(ReadBody(nodes, list, kNodeHeaderPart | kNodeItemsPart, TestChannelMode::OneByte).bExact);
    ASSERT_EQ(list.m_Items.size(), 2u);
    EXPECT_EQ(std::string(list.m_Items[0].m_szName), std::string(50, 'n'));
    EXPECT_EQ(list.m_Items[1].m_nBoxId, 5);
    EXPECT_EQ(list.m_Items[1].m_nNodeId, 1);
    EXPECT_EQ(std::string(list.m_Items[1].m_szName), "b");
}

TEST(ClientNodeAddressMessages, AMonitorAnswerIsTheCountAndEachEntrysEightFieldsInOrder) {
    Monitor_Response_Msg answer;
    answer.m_Items.resize(2);
    MonitorList& activity = answer.m_Items[0];
    activity.m_nActivityId = 41;
    activity.m_sOwnerName = "acme";
    activity.m_nStartTime = 1700000000;
    activity.m_nActivityType = 120;
    activity.m_sDescription = "Backup - set";
    activity.m_nSentRate = 0;
    activity.m_nNodeId = 2;
    activity.m_nStatus = 0x11;
    MonitorList& node = answer.m_Items[1];
    node.m_nActivityId = 300;  // KiB per second received
    node.m_nActivityType = kMonitorNodeEntry;
    node.m_nSentRate = 150;
    node.m_nNodeId = 0;
    node.m_nStatus = 1;
    Bytes expected = Concat(Concat(BE32(2), BE32(41)), ByteCountedUnits("acme"));
    expected = Concat(Concat(Concat(expected, FromHex("6553f100" "00000078")), ByteCountedUnits("Backup - set")),
                      FromHex("00000000" "00000002" "00000011"));
    expected = Concat(expected, FromHex("0000012c" "00000000" "00000000" "00000003" "00000000" "00000096"
                                        "00000000" "00000001"));
    const Bytes body = WriteBody(answer, kNodeHeaderPart | kNodeItemsPart);
    EXPECT_EQ(ToHex(body), ToHex(expected));
    Monitor_Response_Msg back;
    ASSERT_TRUE(ReadBody(body, back, kNodeHeaderPart | kNodeItemsPart, TestChannelMode::RefuseEveryOther).bExact);
    ASSERT_EQ(back.m_Items.size(), 2u);
    for (size_t i = 0; i < 2; ++i)
        EXPECT_TRUE(recordcheck::DifferentFields(MonitorList::Layout(), &back.m_Items[i], &answer.m_Items[i]).empty())
            << i;
}
