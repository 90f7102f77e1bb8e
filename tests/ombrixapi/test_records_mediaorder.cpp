// The removable-media order records through the record tests
// (common/recordcheck.h), and the sizes their rows are known to take.
#include <gtest/gtest.h>

#include <cstddef>

#include "api/apimanager.h"
#include "common/recordcheck.h"
#include "ombrixapi/records/mediaorderrecords.h"

namespace {

const recordcheck::RecordType kMediaOrderRecords[] = {
    QV_RECORD_TYPE(CDRstRequestReq), QV_RECORD_TYPE(CDRstRequestResp), QV_RECORD_TYPE(CDRstRequestList),
    QV_RECORD_TYPE(CdSpecsReq),      QV_RECORD_TYPE(CdSpecsResp),      QV_RECORD_TYPE(CdSpecsList),
    QV_RECORD_TYPE(OperatorCDReq),   QV_RECORD_TYPE(OperatorCDResp),   QV_RECORD_TYPE(OperatorCDList),
    QV_RECORD_TYPE(ProcessTimeReq),  QV_RECORD_TYPE(ProcessTimeResp),  QV_RECORD_TYPE(ProcessTimeList),
};

// The family's messages as a protocol table lists them: every operation code,
// every part, no handler.
using recordcheck::kAllParts;
constexpr ApiMessageEntry kMediaOrderRows[] = {
    QV_MESSAGE_ROW(CDRstRequest, {{kAnyOperation, kAllParts}}, ApiAccess::kAny, nullptr),
};

const CApiMessageTable& MediaOrderMessages() {
    static const CApiMessageTable s_Table({kMediaOrderRows});
    return s_Table;
}

}  // namespace

QV_RECORD_CODEC_TESTS(MediaOrder, kMediaOrderRecords);
QV_MESSAGE_CODEC_TESTS(MediaOrder, recordcheck::MessageCases(MediaOrderMessages()));

TEST(MediaOrderMessages, TableHasOneConsistentRowPerMessage) {
    static CApiMessageTable s_Table({kMediaOrderRows});
    recordcheck::CheckMessageTable(s_Table);
}

TEST(MediaOrderRecords, StatedSizes) {
    recordcheck::ExpectWireSize(ProcessTimeList(), 28);
    recordcheck::ExpectWireSize(CDRstRequestResp(), 0);
    recordcheck::ExpectWireSize(CdSpecsResp(), 0);
    recordcheck::ExpectWireSize(OperatorCDResp(), 0);
    recordcheck::ExpectWireSize(OperatorCDList(), 0);
    recordcheck::ExpectWireSize(ProcessTimeResp(), 0);
    // An order request: two longs and four strings; an order: ten int32
    // (longs included), three doubles, one text and nine strings.
    recordcheck::ExpectWireSize(CDRstRequestReq(), 8 + 4 * 4);
    recordcheck::ExpectWireSize(CDRstRequestList(), 64 + 4 + 9 * 4);
}
