// The maintenance message records through the record checks
// (common/recordcheck.h).
#include <gtest/gtest.h>

#include "common/recordcheck.h"
#include "ombrixapi/records/usermessagerecords.h"

namespace {

const recordcheck::RecordType kUserMessageRecords[] = {
    QV_RECORD_TYPE(UserMsgReq),
    QV_RECORD_TYPE(UserMsgResp),
    QV_RECORD_TYPE(UserMsgList),
};

}  // namespace

QV_RECORD_CODEC_TESTS(UserMessage, kUserMessageRecords);
