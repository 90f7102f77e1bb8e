// The monitoring records through the record checks (common/recordcheck.h)
// and the message's one row.
#include <gtest/gtest.h>

#include "api/apimanager.h"
#include "common/recordcheck.h"
#include "ombrixapi/records/monitorrecords.h"
#include "process/apimessagetable.h"

namespace {

const recordcheck::RecordType kMonitorRecords[] = {
    QV_RECORD_TYPE(SysMonitorLogReq),
    QV_RECORD_TYPE(SysMonitorLogResp),
    QV_RECORD_TYPE(SysMonitorLogList),
};

using recordcheck::kAllParts;

const ApiMessageEntry kMonitorRows[] = {
    QV_MESSAGE_ROW(SysMonitorLog, {{0, kAllParts}}, ApiAccess::kAny, nullptr),
};

const CApiMessageTable& MonitorRecordMessages() {
    static const CApiMessageTable s_Table({kMonitorRows});
    return s_Table;
}

}  // namespace

QV_RECORD_CODEC_TESTS(Monitor, kMonitorRecords);
QV_MESSAGE_CODEC_TESTS(Monitor, recordcheck::MessageCases(MonitorRecordMessages()));

TEST(MonitorMessages, TableHasOneConsistentRowPerMessage) {
    static CApiMessageTable s_Table({kMonitorRows});
    recordcheck::CheckMessageTable(s_Table);
}

