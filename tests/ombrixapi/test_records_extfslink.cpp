// The ExtFSLink records and message through the record checks
// (common/recordcheck.h), and the item's bytes: four XDR int32, 16 bytes.
#include <gtest/gtest.h>

#include "api/apimanager.h"
#include "common/bytes.h"
#include "common/recordcheck.h"
#include "ombrixapi/records/extfslinkrecords.h"
#include "process/apimessagetable.h"

namespace extfslinkrecordstest {

const recordcheck::RecordType kExtFSLinkRecords[] = {
    QV_RECORD_TYPE(ExtFSLinkReq),
    QV_RECORD_TYPE(ExtFSLinkResp),
    QV_RECORD_TYPE(ExtFSLinkList),
};

const ApiMessageEntry kExtFSLinkRows[] = {
    QV_MESSAGE_ROW(ExtFSLink, {{0, recordcheck::kAllParts}}, ApiAccess::kAny, nullptr),
};

const CApiMessageTable& ExtFSLinkRecordMessages() {
    // Built on the first call and shared from then on, so the table is there whenever the message
    // checks below ask for it, and the returned reference stays valid.
    static const CApiMessageTable s_Table({kExtFSLinkRows});
    return s_Table;
}

}  // namespace extfslinkrecordstest

QV_RECORD_CODEC_TESTS(ExtFSLink, extfslinkrecordstest::kExtFSLinkRecords);
QV_MESSAGE_CODEC_TESTS(ExtFSLink, recordcheck::MessageCases(extfslinkrecordstest::ExtFSLinkRecordMessages()));

TEST(ExtFSLinkRecords, AnItemIsFourBigEndianInt32InKeyOrderThenTheLocation) {
    ExtFSLinkList item;
    // Four different bytes, so a swapped order would show as 04030201.
    item.m_nAccountId = 0x01020304;
    item.m_nBoxId = 5;
    // A negative id travels as two's complement: -1 is ffffffff, with no separate sign or marker
    // for a missing value.
    item.m_nSetId = -1;
    item.m_nLocationId = 2;
    EXPECT_EQ(ToHex(recordcheck::WriteRecord(item)), "01020304" "00000005" "ffffffff" "00000002");
    // With no header fields the request record writes no bytes at all, not even a count or a
    // length.
    EXPECT_EQ(ToHex(recordcheck::WriteRecord(ExtFSLinkReq{})), "") << "no header fields";
}
