// The file deletion log message (ombrixapi/operator/
// filedeletionlogmessages.h) through the record and message checks
// (common/recordcheck.h), then the bytes the consoles rely on: the stated
// sizes, the filter's and a row's fields in wire order, a negative set type
// (all types) and index id sign-extended back, texts beyond the short
// fields' range kept whole, the empty answer header, and a copied row and a
// cloned answer.
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>

#include "api/apimanager.h"
#include "common/bytes.h"
#include "common/messagebody.h"
#include "common/recordcheck.h"
#include "ombrixapi/operator/filedeletionlogmessages.h"

using recordcheck::ExpectWireSize;
using recordcheck::ReadRecord;
using recordcheck::WriteRecord;

namespace {

const recordcheck::RecordType kDeleteLogsRecords[] = {
    QV_RECORD_TYPE(DeleteLogsReq),
    QV_RECORD_TYPE(DeleteLogsResp),
    QV_RECORD_TYPE(DeleteLogsList),
};

using recordcheck::kAllParts;
constexpr ApiMessageEntry kDeleteLogsRows[] = {
    QV_MESSAGE_ROW(DeleteLogs, {{kAnyOperation, kAllParts}}, ApiAccess::kAny, nullptr),
};

const CApiMessageTable& DeleteLogsMessageTable() {
    static const CApiMessageTable s_Table({kDeleteLogsRows});
    return s_Table;
}

// A log row whose every field holds a value of its own.
DeleteLogsList NumberedDeletedFile() {
    DeleteLogsList row;
    row.m_sQvBoxNumber = "B1";
    row.m_sBsetName = "S2";
    row.m_lBsetType = 3;
    row.m_lDeleteTime = 1700000000;
    row.m_lDeleteType = 5;
    row.m_sUserName = "U6";
    row.m_sDirName = "D7";
    row.m_sFileName = "F8";
    row.m_lBackupTime = 9;
    row.m_lModifyTime = 10;
    row.m_dFileSize = 4096;
    row.m_lIdxID = 12;
    return row;
}

}  // namespace

QV_RECORD_CODEC_TESTS(DeleteLogsFamily, kDeleteLogsRecords);
QV_MESSAGE_CODEC_TESTS(DeleteLogsFamily, recordcheck::MessageCases(DeleteLogsMessageTable()));

TEST(DeleteLogsMessages, TableHasOneConsistentRowPerMessage) {
    static CApiMessageTable s_Table({kDeleteLogsRows});
    recordcheck::CheckMessageTable(s_Table);
}

TEST(DeleteLogsRecords, NewRecordsTakeTheirStatedSizesAsZeros) {
    ExpectWireSize(DeleteLogsReq(), 36);   // six numbers, three empty texts
    ExpectWireSize(DeleteLogsResp(), 0);
    ExpectWireSize(DeleteLogsList(), 52);  // six numbers, a double, five empty texts
    EXPECT_EQ(WriteRecord(DeleteLogsList()), Bytes(52, 0));
    EXPECT_EQ(DeleteLogsResp::Layout().nFields, 0u);
}

TEST(DeleteLogsRecords, TheFilterTravelsInFieldOrderAndANegativeSetTypeComesBackNegative) {
    DeleteLogsReq filter;
    filter.m_lStart = 1;
    filter.m_lEnd = 1700000000;
    filter.m_sQvBoxNumber = "B";
    filter.m_sBsetName = "Set";
    filter.m_lBsetType = -1;                       // every set type
    filter.m_lDeleteType = 0;
    filter.m_sUserName = "u";
    filter.m_lMaxRows = 100;
    filter.m_lIdxID = (int64_t{1} << 32) + 7;      // its low 32 bits only
    const std::string sHex = "00000001" "6553f100" "00000002" "00420000" "00000006" "005300650074"
                             "0000" "ffffffff" "00000000" "00000002" "00750000" "00000064" "00000007";
    EXPECT_EQ(ToHex(WriteRecord(filter)), sHex);
    ExpectWireSize(filter, 52);
    for (TestChannelMode eMode : {TestChannelMode::Normal, TestChannelMode::OneByte}) {
        DeleteLogsReq back;
        ASSERT_TRUE(ReadRecord(back, FromHex(sHex), eMode));
        EXPECT_EQ(back.m_lBsetType, -1);
        EXPECT_EQ(back.m_sBsetName, "Set");
        EXPECT_EQ(back.m_lMaxRows, 100);
        EXPECT_EQ(back.m_lIdxID, 7);
    }
}

TEST(DeleteLogsRecords, ARowTravelsInFieldOrderAndItsCopyKeepsEveryField) {
    const DeleteLogsList row = NumberedDeletedFile();
    const std::string sHex = "00000004" "00420031" "00000004" "00530032" "00000003" "6553f100" "00000005"
                             "00000004" "00550036" "00000004" "00440037" "00000004" "00460038"
                             "00000009" "0000000a" "40b0000000000000" "0000000c";
    EXPECT_EQ(ToHex(WriteRecord(row)), sHex);
    for (TestChannelMode eMode : {TestChannelMode::Normal, TestChannelMode::OneByte}) {
        DeleteLogsList back;
        ASSERT_TRUE(ReadRecord(back, FromHex(sHex), eMode));
        EXPECT_EQ(recordcheck::DifferentFields(DeleteLogsList::Layout(), &row, &back), "");
    }
    const DeleteLogsList copy(row);
    EXPECT_EQ(recordcheck::DifferentFields(DeleteLogsList::Layout(), &row, &copy), "");

    // A directory path of 300 characters is a string: it travels whole.
    DeleteLogsList deep;
    deep.m_sDirName = std::string(300, 'd');
    DeleteLogsList back;
    ASSERT_TRUE(ReadRecord(back, WriteRecord(deep), TestChannelMode::OneByte));
    EXPECT_EQ(back.m_sDirName, deep.m_sDirName);
    ExpectWireSize(deep, 52 + 600);
}

TEST(DeleteLogsMessages, TheAnswerIsTheCountAndItsRowsAndItsCloneKeepsThem) {
    DeleteLogs_Response_Msg answer;
    EXPECT_EQ(ToHex(WriteBody(answer, 1)), "") << "the answer's header is empty";
    EXPECT_EQ(ToHex(WriteBody(answer, 3)), "00000000");
    answer.m_Items.push_back(NumberedDeletedFile());
    answer.m_Items.push_back(NumberedDeletedFile());
    answer.m_Items[1].m_lIdxID = 13;
    const Bytes body = WriteBody(answer, 2);
    EXPECT_EQ(body.size(), 4u + 2 * 72u);
    EXPECT_EQ(answer.GetSize(nullptr, 2), static_cast<int64_t>(body.size()));

    DeleteLogs_Response_Msg back;
    ASSERT_TRUE(ReadBody(body, back, 2, TestChannelMode::RefuseEveryOther).bExact);
    ASSERT_EQ(back.m_Items.size(), 2u);
    EXPECT_EQ(back.m_Items[1].m_lIdxID, 13);
    EXPECT_EQ(back.m_Items[1].m_sFileName, "F8");

    std::unique_ptr<Abstract_Api_Structure> pClone(answer.Clone());
    auto* pTyped = dynamic_cast<DeleteLogs_Response_Msg*>(pClone.get());
    ASSERT_NE(pTyped, nullptr) << "a clone is of the message's own class";
    EXPECT_EQ(pTyped->m_nMessageId, 5732);
    EXPECT_EQ(pTyped->m_nVersion, 5);
    EXPECT_EQ(ToHex(WriteBody(*pTyped, 2)), ToHex(body));
}
