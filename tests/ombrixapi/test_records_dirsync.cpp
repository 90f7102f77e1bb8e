// The directory synchronisation records and their messages through the
// record and message checks (common/recordcheck.h), then their stated sizes.
#include <gtest/gtest.h>

#include "api/apimanager.h"
#include "common/recordcheck.h"
#include "ombrixapi/records/dirsyncrecords.h"

using recordcheck::WriteRecord;

namespace {

const recordcheck::RecordType kDirSyncRecords[] = {
    QV_RECORD_TYPE(BackupDirReq),    QV_RECORD_TYPE(BackupDirList),    QV_RECORD_TYPE(SyncDirList),
    QV_RECORD_TYPE(FullSyncInfoReq), QV_RECORD_TYPE(FullSyncInfoResp), QV_RECORD_TYPE(FullSyncInfoList),
};

// The family's messages as a protocol table lists them: every operation code,
// every part, no handler.
using recordcheck::kAllParts;
constexpr ApiMessageEntry kDirSyncRows[] = {
    QV_MESSAGE_ROW(FullSyncInfo, {{kAnyOperation, kAllParts}}, ApiAccess::kAny, nullptr),
};
// BackupDir has only its request here (its response header is the client
// protocol's record): the request stands on both sides of its row.
constexpr ApiMessageEntry kDirSyncRequestOnlyRows[] = {
    MessageRow<BackupDir_Request_Msg, BackupDir_Request_Msg>({{kAnyOperation, kAllParts}}, ApiAccess::kAny, nullptr),
};

const CApiMessageTable& DirSyncMessages() {
    static const CApiMessageTable s_Table({kDirSyncRows});
    return s_Table;
}

}  // namespace

QV_RECORD_CODEC_TESTS(DirSync, kDirSyncRecords);
QV_MESSAGE_CODEC_TESTS(DirSync, recordcheck::MessageCases(DirSyncMessages(), kDirSyncRequestOnlyRows));

TEST(DirSyncRecords, SyncItemAlwaysTakes40Bytes) {
    // Whatever the values: new, the largest, the smallest, partly filled.
    for (int nVariant = 0; nVariant < 4; ++nVariant) {
        const recordcheck::CRecord item(QV_RECORD_TYPE(SyncDirList), nVariant);
        EXPECT_EQ(apirecord::GetSize(item.Layout(), item.Data(), nullptr), 40) << "variant " << nVariant;
        EXPECT_EQ(WriteRecord(item.Layout(), item.Data()).size(), 40u) << "variant " << nVariant;
    }
}

TEST(DirSyncRecords, HeadersTakeTheirStatedSizes) {
    BackupDirList dir;
    dir.m_sField2 = "Docs";  // 4 characters: 4 + 8 bytes
    FullSyncInfoResp info;
    info.m_sName = "Set 1";  // 5 characters: 4 + 12 bytes
    struct Case {
        const char* pszWhat;
        int64_t nSize;
        int64_t nExpected;
    };
    const Case cases[] = {
        {"BackupDirReq with an empty text", apirecord::GetSize(BackupDirReq()), 12 + 8 + 4},
        {"BackupDirList", apirecord::GetSize(dir), 12 + (4 + 8)},
        {"FullSyncInfoReq", apirecord::GetSize(FullSyncInfoReq()), 8},
        {"FullSyncInfoResp", apirecord::GetSize(info), 32 + (4 + 12) + 4 + 4},
        {"FullSyncInfoList", apirecord::GetSize(FullSyncInfoList()), 0},
        // The requests carry no items: 8 for the header, 4 for the count 0.
        {"FullSyncInfo request", FullSyncInfo_Request_Msg().GetSize(nullptr, 3), 12},
    };
    for (const Case& c : cases) EXPECT_EQ(c.nSize, c.nExpected) << c.pszWhat;
}
