// The group replication completion and resume records and their messages,
// and the list item of the group backup-set message,
// through the record and message checks (common/recordcheck.h), then the
// sizes of their messages.
#include <gtest/gtest.h>

#include "api/apimanager.h"
#include "api/xdrarchive.h"
#include "common/bytes.h"
#include "common/recordcheck.h"
#include "common/testchannel.h"
#include "ombrixapi/records/grpreplicationrecords.h"

namespace {

const recordcheck::RecordType kGrpReplicationRecords[] = {
    QV_RECORD_TYPE(GrpCompleteReq),   QV_RECORD_TYPE(GrpCompleteResp),   QV_RECORD_TYPE(GrpCompleteList),
    QV_RECORD_TYPE(GrpResumeListReq), QV_RECORD_TYPE(GrpResumeListList), QV_RECORD_TYPE(GrpBackupSetList),
};

// The family's messages as a protocol table lists them: every operation code,
// every part, no handler.
using recordcheck::kAllParts;
constexpr ApiMessageEntry kGrpReplicationRows[] = {
    QV_MESSAGE_ROW(GrpComplete, {{kAnyOperation, kAllParts}}, ApiAccess::kAny, nullptr),
};
// GrpResumeList has only its request here (its response header is the group
// protocol's record): the request stands on both sides of its row.
constexpr ApiMessageEntry kReplicationRequestOnlyRows[] = {
    MessageRow<GrpResumeList_Request_Msg, GrpResumeList_Request_Msg>({{kAnyOperation, kAllParts}}, ApiAccess::kAny,
                                                                     nullptr),
};

const CApiMessageTable& GrpReplicationMessages() {
    static const CApiMessageTable s_Table({kGrpReplicationRows});
    return s_Table;
}

// The item count and items of the message as written.
Bytes WriteList(Abstract_Api_Structure& message) {
    auto* pChannel = new CTestChannel();
    XDRArchive archive(pChannel, 1024, 1024);
    message.ResetWrite();
    EXPECT_TRUE(message.Write(&archive, 2));
    EXPECT_TRUE(archive.Flush());
    return pChannel->TakeSent();
}

}  // namespace

QV_RECORD_CODEC_TESTS(GrpReplication, kGrpReplicationRecords);
QV_MESSAGE_CODEC_TESTS(GrpReplication, recordcheck::MessageCases(GrpReplicationMessages(), kReplicationRequestOnlyRows));

TEST(GrpReplicationRecords, MessagesTakeTheirStatedSizes) {
    // The senders build GrpComplete without items: header and the count 0.
    EXPECT_EQ(GrpComplete_Request_Msg().GetSize(nullptr, 3), 8 + 4);
    EXPECT_EQ(GrpComplete_Response_Msg().GetSize(nullptr, 3), 4 + 4);
    EXPECT_EQ(GrpResumeList_Request_Msg().GetSize(nullptr, 1), 12);
    EXPECT_EQ(apirecord::GetSize(GrpResumeListList()), 16);
}

TEST(GrpReplicationRecords, ResumeListCarriesOneItemPerHeldFile) {
    // The list part, which request and response share: no rows give the
    // count 0 alone; three rows 4 + 3 x 16 bytes.
    GrpResumeList_Request_Msg message;
    EXPECT_EQ(WriteList(message), FromHex("00000000"));
    EXPECT_EQ(message.GetSize(nullptr, 2), 4);

    for (int i = 0; i < 3; ++i) {
        GrpResumeListList item;
        item.m_nAppId = 1 + i;
        item.m_nDirId = 10 + i;
        item.m_nFileId = 100 + i;
        item.m_nGenId = (1LL << 32) + i;  // arrives as its low 32 bits
        message.m_Items.push_back(item);
    }
    EXPECT_EQ(message.GetSize(nullptr, 2), 52);
    EXPECT_EQ(WriteList(message), FromHex("00000003"
                                          "00000001 0000000a 00000064 00000000"
                                          "00000002 0000000b 00000065 00000001"
                                          "00000003 0000000c 00000066 00000002"));
}
