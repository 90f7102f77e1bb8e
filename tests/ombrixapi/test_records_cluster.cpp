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

}  // namespace

QV_RECORD_CODEC_TESTS(Cluster, kClusterRecords);

TEST(ClusterRecords, StatedSizes) {
    recordcheck::ExpectWireSize(ClusterIdentifyList(), 0);
    recordcheck::ExpectWireSize(ClusterVoteList(), 0);
}
