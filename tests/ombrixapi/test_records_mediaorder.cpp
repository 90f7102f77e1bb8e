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

}  // namespace

QV_RECORD_CODEC_TESTS(MediaOrder, kMediaOrderRecords);

TEST(MediaOrderRecords, StatedSizes) {
    recordcheck::ExpectWireSize(ProcessTimeList(), 28);
    recordcheck::ExpectWireSize(CDRstRequestResp(), 0);
    recordcheck::ExpectWireSize(CdSpecsResp(), 0);
    recordcheck::ExpectWireSize(OperatorCDResp(), 0);
    recordcheck::ExpectWireSize(OperatorCDList(), 0);
    recordcheck::ExpectWireSize(ProcessTimeResp(), 0);
}
