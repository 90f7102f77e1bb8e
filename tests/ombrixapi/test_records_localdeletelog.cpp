// The records of a client's own deletion report (LocalDeleteLogs) through
// the record and message checks (common/recordcheck.h), then an item's bytes
// and a request without items.
#include <gtest/gtest.h>

#include <string>

#include "api/apimanager.h"
#include "common/recordcheck.h"
#include "ombrixapi/records/localdeletelogrecords.h"

using recordcheck::ExpectWireSize;
using recordcheck::ReadRecord;
using recordcheck::WriteRecord;

namespace {

const recordcheck::RecordType kLocalDeleteLogRecords[] = {
    QV_RECORD_TYPE(LocalDeleteLogsReq),
    QV_RECORD_TYPE(LocalDeleteLogsResp),
    QV_RECORD_TYPE(LocalDeleteLogsList),
};

constexpr ApiMessageEntry kLocalDeleteLogRows[] = {
    QV_MESSAGE_ROW(LocalDeleteLogs, {{0, API_FLAG_REQ_LIST}}, ApiAccess::kLoggedIn, nullptr),
};

const CApiMessageTable& LocalDeleteLogMessages()
{
    static const CApiMessageTable s_Table({kLocalDeleteLogRows});
    return s_Table;
}

}  // namespace

QV_RECORD_CODEC_TESTS(LocalDeleteLog, kLocalDeleteLogRecords);
QV_MESSAGE_CODEC_TESTS(LocalDeleteLog, recordcheck::MessageCases(LocalDeleteLogMessages()));

TEST(LocalDeleteLogMessages, TableHasOneConsistentRowPerMessage)
{
    static CApiMessageTable s_Table({kLocalDeleteLogRows});
    recordcheck::CheckMessageTable(s_Table);
}

TEST(LocalDeleteLogRecords, ItemIsFourTextsFiveLongsAndADoubleInColumnOrder)
{
    ExpectWireSize(LocalDeleteLogsList(), 4 * 4 + 8 + 20);
    ExpectWireSize(LocalDeleteLogsReq(), 0);
    ExpectWireSize(LocalDeleteLogsResp(), 0);

    LocalDeleteLogsList item;
    item.m_sBsetName = "S";
    item.m_nBsetType = 2;
    item.m_nDeleteTime = 0x80000000LL;  // arrives negative
    item.m_nDeleteType = 4;
    item.m_sUserName = "u";
    item.m_sDirName = "C:";
    item.m_sFileName = "f.txt";
    item.m_nBackupTime = 7;
    item.m_nModifyTime = 8;
    item.m_dFileSize = 1.9;
    const Bytes bytes = WriteRecord(item);
    EXPECT_EQ(ToHex(bytes), "00000002" "00530000"
                            "00000002" "80000000" "00000004"
                            "00000002" "00750000"
                            "00000004" "0043003a"
                            "0000000a" "0066002e00740078" "00740000"
                            "00000007" "00000008"
                            "3ffe666666666666");
    LocalDeleteLogsList back;
    ASSERT_TRUE(ReadRecord(back, bytes));
    EXPECT_EQ(back.m_nDeleteTime, INT32_MIN);
    EXPECT_EQ(back.m_sFileName, "f.txt");
    EXPECT_EQ(back.m_dFileSize, 1.9);
}

TEST(LocalDeleteLogMessages, ARequestWithoutItemsIsAZeroCountAlone)
{
    LocalDeleteLogs_Request_Msg request;
    EXPECT_EQ(ToHex(recordcheck::WriteMessage(request, 3)), "00000000");
}
