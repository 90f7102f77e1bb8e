// The cluster protocol's own records and the director request through the
// record and message tests (common/recordcheck.h), their stated sizes, and
// the cuts of over-long values.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstring>

#include "api/apimanager.h"
#include "common/bytes.h"
#include "common/recordcheck.h"
#include "ombrixapi/records/clusterrecords.h"
#include "ombrixapi/records/directorrequestrecords.h"
#include "process/apimessagetable.h"

namespace {

const recordcheck::RecordType kClusterRecords[] = {
    QV_RECORD_TYPE(ClusterIdentifyReq),    QV_RECORD_TYPE(ClusterIdentifyResp),    QV_RECORD_TYPE(ClusterIdentifyList),
    QV_RECORD_TYPE(ClusterLogReq),         QV_RECORD_TYPE(ClusterLogResp),         QV_RECORD_TYPE(ClusterLogList),
    QV_RECORD_TYPE(ClusterVoteReq),        QV_RECORD_TYPE(ClusterVoteResp),        QV_RECORD_TYPE(ClusterVoteList),
    QV_RECORD_TYPE(ClusterNodeStatusReq),  QV_RECORD_TYPE(ClusterNodeStatusResp),  QV_RECORD_TYPE(ClusterNodeStatusList),
    QV_RECORD_TYPE(ClusterBroadCastReq),   QV_RECORD_TYPE(ClusterBroadCastResp),   QV_RECORD_TYPE(ClusterBroadCastList),
    QV_RECORD_TYPE(ClusterStatusReq),      QV_RECORD_TYPE(ClusterStatusResp),      QV_RECORD_TYPE(ClusterStatusList),
    QV_RECORD_TYPE(ExtendFSSyncReq),       QV_RECORD_TYPE(ExtendFSSyncResp),       QV_RECORD_TYPE(ExtendFSSyncList),
    QV_RECORD_TYPE(QvDirectorRequestReq),  QV_RECORD_TYPE(QvDirectorRequestResp),  QV_RECORD_TYPE(QvDirectorRequestList),
};

// Every part of every message; the cluster table's own parts per operation
// are checked with the table (tests/cluster).
using recordcheck::kAllParts;
const ApiMessageEntry kClusterRows[] = {
    QV_MESSAGE_ROW(ClusterIdentify, {{0, kAllParts}}, ApiAccess::kAny, nullptr),
    QV_MESSAGE_ROW(ClusterVote, {{0, kAllParts}}, ApiAccess::kAny, nullptr),
    QV_MESSAGE_ROW(QvDirectorRequest, {{0, kAllParts}}, ApiAccess::kAny, nullptr),
    QV_MESSAGE_ROW(ClusterStatus, {{0, kAllParts}}, ApiAccess::kAny, nullptr),
    QV_MESSAGE_ROW(ExtendFSSync, {{0, kAllParts}}, ApiAccess::kAny, nullptr),
    QV_MESSAGE_ROW(ClusterBroadCast, {{0, kAllParts}}, ApiAccess::kAny, nullptr),
    QV_MESSAGE_ROW(ClusterNodeStatus, {{0, kAllParts}}, ApiAccess::kAny, nullptr),
};

const CApiMessageTable& ClusterRecordMessages() {
    static const CApiMessageTable s_Table({kClusterRows});
    return s_Table;
}

}  // namespace

QV_RECORD_CODEC_TESTS(Cluster, kClusterRecords);
QV_MESSAGE_CODEC_TESTS(Cluster, recordcheck::MessageCases(ClusterRecordMessages()));

TEST(ClusterRecords, StatedSizes) {
    using recordcheck::ExpectWireSize;
    ExpectWireSize(ClusterIdentifyReq(), 8);
    ExpectWireSize(ClusterIdentifyResp(), 8);
    ExpectWireSize(ClusterIdentifyList(), 0);
    ExpectWireSize(ClusterVoteReq(), 4);
    ExpectWireSize(ClusterVoteResp(), 4);
    ExpectWireSize(ClusterVoteList(), 0);
    ExpectWireSize(ClusterNodeStatusReq(), 0);
    ExpectWireSize(ClusterNodeStatusResp(), 4);
    ExpectWireSize(ClusterBroadCastReq(), 4 + 4);
    ExpectWireSize(ClusterStatusReq(), 8);
    ExpectWireSize(ClusterStatusResp(), 0);
    ExpectWireSize(ClusterStatusList(), 44 + 5 * 8 + 4);
    ExpectWireSize(ExtendFSSyncList(), 52);
    ExpectWireSize(QvDirectorRequestReq(), 8);
    ExpectWireSize(QvDirectorRequestResp(), 4);
    // The packed buffer goes as opaque: 13 bytes take 16.
    QvDirectorRequestReq request;
    request.m_nLength = 13;
    ExpectWireSize(request, 8 + 16);
}

TEST(ClusterRecords, NodeIdsTravelAsTheirLowBitsSignExtended) {
    ClusterIdentifyReq identify;
    identify.m_nNodeId = (int64_t{1} << 32) + 3;
    identify.m_nNodeCount = 3000000000LL;
    const Bytes bytes = recordcheck::WriteRecord(identify);
    EXPECT_EQ(bytes, (Bytes{0, 0, 0, 3, 0xB2, 0xD0, 0x5E, 0x00}));
    ClusterIdentifyReq back;
    ASSERT_TRUE(recordcheck::ReadRecord(back, bytes));
    EXPECT_EQ(back.m_nNodeId, 3);
    EXPECT_EQ(back.m_nNodeCount, -1294967296LL);
}

TEST(ClusterRecords, ExtendFSSyncSizesGoAsDoubles) {
    ExtendFSSyncList item;
    item.m_nLocationId = 7;
    item.m_dAddedSize = 1.5;
    item.m_nTrashRemovedFiles = -2;
    const Bytes bytes = recordcheck::WriteRecord(item);
    ASSERT_EQ(bytes.size(), 52u);
    EXPECT_EQ(Bytes(bytes.begin(), bytes.begin() + 12), (Bytes{0, 0, 0, 7, 0x3F, 0xF8, 0, 0, 0, 0, 0, 0}));
    EXPECT_EQ(Bytes(bytes.end() - 4, bytes.end()), (Bytes{0xFF, 0xFF, 0xFF, 0xFE}));
}

TEST(ClusterRecords, AnOverlongPackedBufferIsCutAndTheRestSkipped) {
    // A response whose opaque is longer than the buffer: the buffer's bytes
    // are kept, the rest is read past, and the body ends where it should.
    const size_t nSent = kDirectorRequestBufferSize + 6;
    Bytes body;
    PutBE32(body, static_cast<uint32_t>(nSent));
    for (size_t i = 0; i < nSent; ++i) body.push_back(static_cast<uint8_t>(i * 7));
    body.insert(body.end(), 2, 0);  // to a multiple of 4
    QvDirectorRequestResp response;
    ASSERT_TRUE(recordcheck::ReadRecord(response, body));
    EXPECT_EQ(response.m_nLength, kDirectorRequestBufferSize);
    EXPECT_EQ(static_cast<uint8_t>(response.m_abBuffer[kDirectorRequestBufferSize - 1]),
              static_cast<uint8_t>((kDirectorRequestBufferSize - 1) * 7));
}
