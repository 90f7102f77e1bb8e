// The critical-status records through the record checks
// (common/recordcheck.h).
#include <gtest/gtest.h>

#include "common/recordcheck.h"
#include "ombrixapi/records/criticalstatusrecords.h"

namespace {

const recordcheck::RecordType kCriticalStatusRecords[] = {
    QV_RECORD_TYPE(CriticalStatusErrorsReq),
    QV_RECORD_TYPE(CriticalStatusErrorsResp),
    QV_RECORD_TYPE(CriticalStatusErrorsList),
};

}  // namespace

QV_RECORD_CODEC_TESTS(CriticalStatus, kCriticalStatusRecords);
