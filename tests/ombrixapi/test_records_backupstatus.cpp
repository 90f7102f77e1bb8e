// The stored-file and set status records and their messages through the
// record and message checks (common/recordcheck.h), then the bytes of a
// check of three files and of the set status items.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "api/apimanager.h"
#include "api/xdrarchive.h"
#include "common/bytes.h"
#include "common/recordcheck.h"
#include "common/testchannel.h"
#include "ombrixapi/records/backupstatusrecords.h"

using recordcheck::ReadRecord;
using recordcheck::WriteRecord;

namespace {

const recordcheck::RecordType kBackupStatusRecords[] = {
    QV_RECORD_TYPE(SyncUnconfirmedReq),  QV_RECORD_TYPE(SyncUnconfirmedResp),  QV_RECORD_TYPE(SyncUnconfirmedList),
    QV_RECORD_TYPE(InitBackupStatusReq), QV_RECORD_TYPE(InitBackupStatusResp), QV_RECORD_TYPE(InitBackupStatusList),
};

using recordcheck::kAllParts;
constexpr ApiMessageEntry kBackupStatusRows[] = {
    QV_MESSAGE_ROW(SyncUnconfirmed, {{kAnyOperation, kAllParts}}, ApiAccess::kAny, nullptr),
    QV_MESSAGE_ROW(InitBackupStatus, {{kAnyOperation, kAllParts}}, ApiAccess::kAny, nullptr),
};

const CApiMessageTable& BackupStatusMessages() {
    static const CApiMessageTable s_Table({kBackupStatusRows});
    return s_Table;
}


}  // namespace

QV_RECORD_CODEC_TESTS(BackupStatus, kBackupStatusRecords);
QV_MESSAGE_CODEC_TESTS(BackupStatus, recordcheck::MessageCases(BackupStatusMessages()));

TEST(BackupStatusRecords, CheckOfThreeFilesIs108BytesInFieldOrder) {
    SyncUnconfirmed_Request_Msg request;
    request.m_Header.m_nSetId = 5;
    request.m_Header.m_nBackupFlags = 0x400;
    for (int64_t i = 1; i <= 3; ++i) {
        SyncUnconfirmedList& item = request.m_Items.emplace_back();
        item.m_nAppId = i;
        item.m_nDirId = 10 + i;
        item.m_nFileId = 0x80000000LL + i;   // above 2^31 - 1
        item.m_nGenId = 2;
        item.m_nBackupTime = 0x5F5E1000;
        item.m_nStatus = 1;
        item.m_dStoredSize = 2.0;
    }
    const Bytes body = recordcheck::WriteMessage(request, 3);
    ASSERT_EQ(body.size(), 108u);
    EXPECT_EQ(request.GetSize(nullptr, 3), 108);
    EXPECT_EQ(ToHex(body).substr(0, 24 + 64),
              "00000005" "00000400" "00000003"   // set, flags, count
              "00000001" "0000000b" "80000001" "00000002" "5f5e1000" "00000001" "4000000000000000");

    // Read back: the file ids above 2^31 - 1 arrive negative, the rest as sent.
    auto* pChannel = new CTestChannel();
    pChannel->Feed(body);
    XDRArchive archive(pChannel, 1024, 1024);
    archive.m_nMessageRemaining = static_cast<int64_t>(body.size());
    SyncUnconfirmed_Request_Msg received;
    received.ResetRead();
    ASSERT_TRUE(received.Read(&archive, 3));
    ASSERT_EQ(received.m_Items.size(), 3u);
    for (size_t i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(received.m_Items[i].m_nFileId, INT32_MIN + static_cast<int64_t>(i) + 1);
        EXPECT_EQ(received.m_Items[i].m_nDirId, request.m_Items[i].m_nDirId);
        EXPECT_EQ(received.m_Items[i].m_dStoredSize, 2.0);
    }
}

TEST(BackupStatusRecords, HeadersAndItemsTakeTheirStatedSizes) {
    recordcheck::ExpectWireSize(SyncUnconfirmedReq(), 8);
    recordcheck::ExpectWireSize(SyncUnconfirmedResp(), 0);
    recordcheck::ExpectWireSize(SyncUnconfirmedList(), 32);
    recordcheck::ExpectWireSize(InitBackupStatusReq(), 0);
    recordcheck::ExpectWireSize(InitBackupStatusResp(), 0);

    // The set status travels in the lists only: (set 7, ready).
    InitBackupStatus_Response_Msg answer;
    answer.m_Items.push_back({5, 1});
    answer.m_Items.push_back({7, 1});
    EXPECT_EQ(ToHex(recordcheck::WriteMessage(answer, 2)), "00000002" "00000005" "00000001" "00000007" "00000001");
    InitBackupStatusList back;
    ASSERT_TRUE(ReadRecord(back, WriteRecord(InitBackupStatusList{7, 1})));
    EXPECT_EQ(back.m_nSetId, 7);
    EXPECT_EQ(back.m_nStatus, 1);
}
