// The operator's browsing records and the tree-refresh notice through the
// record and message checks (common/recordcheck.h), then the cut of the
// tree node's byte block and of the notice's texts.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "api/apimanager.h"
#include "common/recordcheck.h"
#include "ombrixapi/records/operatorviewrecords.h"

using recordcheck::ExpectWireSize;
using recordcheck::ReadRecord;
using recordcheck::WriteRecord;

namespace {

const recordcheck::RecordType kOperatorViewRecords[] = {
    QV_RECORD_TYPE(QvLibsReq),           QV_RECORD_TYPE(QvLibsResp),          QV_RECORD_TYPE(QvLibsList),
    QV_RECORD_TYPE(QvTreeReq),           QV_RECORD_TYPE(QvTreeResp),          QV_RECORD_TYPE(QvTreeList),
    QV_RECORD_TYPE(EventListReq),        QV_RECORD_TYPE(EventListResp),       QV_RECORD_TYPE(EventListList),
    QV_RECORD_TYPE(FileListGuiOnlyReq),  QV_RECORD_TYPE(FileListGuiOnlyResp), QV_RECORD_TYPE(FileListGuiOnlyList),
    QV_RECORD_TYPE(TreeRefreshReq),      QV_RECORD_TYPE(TreeRefreshResp),     QV_RECORD_TYPE(TreeRefreshList),
};

// The family's messages as a protocol table lists them: every operation code,
// every part, no handler.
using recordcheck::kAllParts;
constexpr ApiMessageEntry kOperatorViewRows[] = {
    QV_MESSAGE_ROW(TreeRefresh, {{kAnyOperation, kAllParts}}, ApiAccess::kAny, nullptr),
};

const CApiMessageTable& OperatorViewMessages() {
    static const CApiMessageTable s_Table({kOperatorViewRows});
    return s_Table;
}

}  // namespace

QV_RECORD_CODEC_TESTS(OperatorView, kOperatorViewRecords);
QV_MESSAGE_CODEC_TESTS(OperatorView, recordcheck::MessageCases(OperatorViewMessages()));

TEST(OperatorViewRecords, TreeNodeBlockClaimingMoreKeeps108BytesAndSkipsTheRest) {
    QvTreeList node;
    node.m_nAccountID = 12;
    const Bytes plain = WriteRecord(node);
    ASSERT_EQ(plain.size(), 48u);  // 9 int32 and empty values; the block's length word at 40
    Bytes body(plain.begin(), plain.begin() + 40);
    PutBE32(body, 200);
    const Bytes block = Pattern(200, 9);
    body = Concat(std::move(body), block);
    PutBE32(body, 77);  // the client type behind the skipped 92 bytes

    QvTreeList back;
    ASSERT_TRUE(ReadRecord(back, body));
    EXPECT_EQ(back.m_nField11Length, 108);
    EXPECT_EQ(0, memcmp(back.m_Field11, block.data(), 108));
    EXPECT_EQ(back.m_nClientType, 77);
    EXPECT_EQ(back.m_nAccountID, 12);
}

TEST(OperatorViewRecords, EmptyEventFilterTextsStillTravelAsZeroCounts) {
    // User id and extra text as zero counts, the skip list empty, the eight
    // numbers: 4 + 8 + 20 + 4 + 4 + 4.
    ExpectWireSize(EventListReq(), 44);
    EXPECT_EQ(ToHex(WriteRecord(EventListReq())), std::string(88, '0'));
}

TEST(OperatorViewRecords, TreeRefreshTextsArriveCutTo10And12Characters) {
    TreeRefreshReq notice;
    notice.m_nKind = 7;
    notice.m_nFirstNumber = 4;
    notice.m_nSecondNumber = -9;
    memset(notice.m_szFirstText, 'a', sizeof notice.m_szFirstText - 1);
    memset(notice.m_szSecondText, 'c', sizeof notice.m_szSecondText - 1);
    TreeRefreshReq back;
    ASSERT_TRUE(ReadRecord(back, WriteRecord(notice)));
    EXPECT_EQ(back.m_nKind, 7);
    EXPECT_EQ(back.m_nFirstNumber, 4);
    EXPECT_EQ(back.m_nSecondNumber, -9);
    EXPECT_STREQ(back.m_szFirstText, std::string(10, 'a').c_str());
    EXPECT_STREQ(back.m_szSecondText, std::string(12, 'c').c_str());
}
