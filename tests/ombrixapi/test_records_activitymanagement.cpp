// The ActivityManagement records and message through the record checks
// (common/recordcheck.h).
#include <gtest/gtest.h>

#include "api/apimanager.h"
#include "common/recordcheck.h"
#include "ombrixapi/records/activitymanagementrecords.h"
#include "process/apimessagetable.h"

namespace {

const recordcheck::RecordType kActivityManagementRecords[] = {
    QV_RECORD_TYPE(ActivityManagementReq),
    QV_RECORD_TYPE(ActivityManagementResp),
    QV_RECORD_TYPE(ActivityManagementList),
};

using recordcheck::kAllParts;

const ApiMessageEntry kActivityManagementRows[] = {
    QV_MESSAGE_ROW(ActivityManagement, {{0, kAllParts}}, ApiAccess::kAny, nullptr),
};

const CApiMessageTable& ActivityManagementRecordMessages() {
    static const CApiMessageTable s_Table({kActivityManagementRows});
    return s_Table;
}

}  // namespace

QV_RECORD_CODEC_TESTS(ActivityManagement, kActivityManagementRecords);
QV_MESSAGE_CODEC_TESTS(ActivityManagement, recordcheck::MessageCases(ActivityManagementRecordMessages()));
