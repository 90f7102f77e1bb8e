// The ActivityManagement records through the record checks
// (common/recordcheck.h).
#include <gtest/gtest.h>

#include "common/recordcheck.h"
#include "ombrixapi/records/activitymanagementrecords.h"

namespace {

const recordcheck::RecordType kActivityManagementRecords[] = {
    QV_RECORD_TYPE(ActivityManagementReq),
    QV_RECORD_TYPE(ActivityManagementResp),
    QV_RECORD_TYPE(ActivityManagementList),
};

}  // namespace

QV_RECORD_CODEC_TESTS(ActivityManagement, kActivityManagementRecords);
