// The removable-media order records through the record tests
// (common/recordcheck.h), and the sizes their rows are known to take.
#include <gtest/gtest.h>

#include <cstddef>

#include "common/recordcheck.h"
#include "ombrixapi/records/mediaorderrecords.h"

namespace {

const recordcheck::RecordType kMediaOrderRecords[] = {
    QV_RECORD_TYPE(CDRstRequestReq), QV_RECORD_TYPE(CDRstRequestResp), QV_RECORD_TYPE(CDRstRequestList),
    QV_RECORD_TYPE(CdSpecsReq),      QV_RECORD_TYPE(CdSpecsResp),      QV_RECORD_TYPE(CdSpecsList),
    QV_RECORD_TYPE(OperatorCDReq),   QV_RECORD_TYPE(OperatorCDResp),   QV_RECORD_TYPE(OperatorCDList),
    QV_RECORD_TYPE(ProcessTimeReq),  QV_RECORD_TYPE(ProcessTimeResp),  QV_RECORD_TYPE(ProcessTimeList),
};

// The record takes nBytes on the wire: as sized and as written.
template <class R>
void ExpectWireSize(const R& record, size_t nBytes) {
    SCOPED_TRACE(R::Layout().pszName);
    EXPECT_EQ(apirecord::GetSize(record), static_cast<int64_t>(nBytes));
    EXPECT_EQ(recordcheck::WriteRecord(record).size(), nBytes);
}

}  // namespace

QV_RECORD_CODEC_TESTS(MediaOrder, kMediaOrderRecords);

TEST(MediaOrderRecords, StatedSizes) {
    ExpectWireSize(ProcessTimeList(), 28);
    ExpectWireSize(CDRstRequestResp(), 0);
    ExpectWireSize(CdSpecsResp(), 0);
    ExpectWireSize(OperatorCDResp(), 0);
    ExpectWireSize(OperatorCDList(), 0);
    ExpectWireSize(ProcessTimeResp(), 0);
}
