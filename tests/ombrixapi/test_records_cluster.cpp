// The cluster negotiation and cluster event records through the record
// tests (common/recordcheck.h).
#include <gtest/gtest.h>

#include <cstddef>

#include "common/recordcheck.h"
#include "ombrixapi/records/clusterrecords.h"

namespace {

const recordcheck::RecordType kClusterRecords[] = {
    QV_RECORD_TYPE(ClusterIdentifyReq), QV_RECORD_TYPE(ClusterIdentifyResp), QV_RECORD_TYPE(ClusterIdentifyList),
    QV_RECORD_TYPE(ClusterLogReq),      QV_RECORD_TYPE(ClusterLogResp),      QV_RECORD_TYPE(ClusterLogList),
    QV_RECORD_TYPE(ClusterVoteReq),     QV_RECORD_TYPE(ClusterVoteResp),     QV_RECORD_TYPE(ClusterVoteList),
};

// The record takes nBytes on the wire: as sized and as written.
template <class R>
void ExpectWireSize(const R& record, size_t nBytes) {
    SCOPED_TRACE(R::Layout().pszName);
    EXPECT_EQ(apirecord::GetSize(record), static_cast<int64_t>(nBytes));
    EXPECT_EQ(recordcheck::WriteRecord(record).size(), nBytes);
}

}  // namespace

QV_RECORD_CODEC_TESTS(Cluster, kClusterRecords);

TEST(ClusterRecords, StatedSizes) {
    ExpectWireSize(ClusterIdentifyList(), 0);
    ExpectWireSize(ClusterVoteList(), 0);
}
