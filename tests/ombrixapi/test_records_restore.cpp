// The restore records through the record checks (common/recordcheck.h).
#include <gtest/gtest.h>

#include "common/recordcheck.h"
#include "ombrixapi/records/restorerecords.h"

namespace {

const recordcheck::RecordType kRestoreRecords[] = {
    QV_RECORD_TYPE(RestoreMediaReq),    QV_RECORD_TYPE(RestoreMediaResp),    QV_RECORD_TYPE(RestoreMediaList),
    QV_RECORD_TYPE(RestoreReqFilesReq), QV_RECORD_TYPE(RestoreReqFilesResp), QV_RECORD_TYPE(RestoreReqFilesList),
    QV_RECORD_TYPE(RestoreRequestReq),  QV_RECORD_TYPE(RestoreRequestResp),  QV_RECORD_TYPE(RestoreRequestList),
};

}  // namespace

QV_RECORD_CODEC_TESTS(Restore, kRestoreRecords);
