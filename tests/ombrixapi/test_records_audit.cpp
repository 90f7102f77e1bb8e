// The AuditTrail records through the record checks (common/recordcheck.h).
#include <gtest/gtest.h>

#include "common/recordcheck.h"
#include "ombrixapi/records/auditrecords.h"

namespace {

const recordcheck::RecordType kAuditRecords[] = {
    QV_RECORD_TYPE(AuditTrailReq),
    QV_RECORD_TYPE(AuditTrailResp),
    QV_RECORD_TYPE(AuditTrailList),
};

}  // namespace

QV_RECORD_CODEC_TESTS(Audit, kAuditRecords);
