// The directory synchronisation records and their messages through the
// record and message checks (common/recordcheck.h), then their stated sizes
// and the bytes of a directory item.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>

#include "api/apimanager.h"
#include "common/bytes.h"
#include "common/recordcheck.h"
#include "ombrixapi/records/dirsyncrecords.h"

using recordcheck::WriteRecord;

namespace {

const recordcheck::RecordType kDirSyncRecords[] = {
    QV_RECORD_TYPE(BackupDirReq),    QV_RECORD_TYPE(BackupDirResp),    QV_RECORD_TYPE(BackupDirList),
    QV_RECORD_TYPE(SyncDirReq),      QV_RECORD_TYPE(SyncDirResp),      QV_RECORD_TYPE(SyncDirList),
    QV_RECORD_TYPE(FullSyncInfoReq), QV_RECORD_TYPE(FullSyncInfoResp), QV_RECORD_TYPE(FullSyncInfoList),
};

// The family's messages as a protocol table lists them: every operation code,
// every part, no handler.
using recordcheck::kAllParts;
constexpr ApiMessageEntry kDirSyncRows[] = {
    QV_MESSAGE_ROW(BackupDir, {{kAnyOperation, kAllParts}}, ApiAccess::kAny, nullptr),
    QV_MESSAGE_ROW(SyncDir, {{kAnyOperation, kAllParts}}, ApiAccess::kAny, nullptr),
    QV_MESSAGE_ROW(FullSyncInfo, {{kAnyOperation, kAllParts}}, ApiAccess::kAny, nullptr),
};

const CApiMessageTable& DirSyncMessages() {
    static const CApiMessageTable s_Table({kDirSyncRows});
    return s_Table;
}

}  // namespace

QV_RECORD_CODEC_TESTS(DirSync, kDirSyncRecords);
QV_MESSAGE_CODEC_TESTS(DirSync, recordcheck::MessageCases(DirSyncMessages()));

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
    dir.m_sName = "Docs";  // 4 characters: 4 + 8 bytes
    BackupDirReq kind;
    kind.m_sText = "abcde";  // 5 characters: 4 + 12 bytes
    SyncDirReq start;
    start.m_sDescription = "Sync";                          // 4 + 8
    start.m_sSizeCookie = "aes-256-cbc$" + std::string(20, 'x');  // 32 characters: 4 + 64
    FullSyncInfoResp info;
    info.m_sName = "Set 1";  // 5 characters: 4 + 12 bytes
    struct Case {
        const char* pszWhat;
        int64_t nSize;
        int64_t nExpected;
    };
    const Case cases[] = {
        {"BackupDirReq with an empty text", apirecord::GetSize(BackupDirReq()), 12 + 8 + 4},
        {"BackupDirReq", apirecord::GetSize(kind), 12 + 8 + (4 + 12)},
        {"BackupDirResp", apirecord::GetSize(BackupDirResp()), 0},
        {"BackupDirList", apirecord::GetSize(dir), 12 + (4 + 8)},
        {"BackupDirList with an empty name", apirecord::GetSize(BackupDirList()), 16},
        {"SyncDirReq with empty texts", apirecord::GetSize(SyncDirReq()), 12 + 8 + 4 + 4},
        {"SyncDirReq", apirecord::GetSize(start), 12 + 8 + (4 + 8) + (4 + 64)},
        {"SyncDirResp", apirecord::GetSize(SyncDirResp()), 0},
        {"FullSyncInfoReq", apirecord::GetSize(FullSyncInfoReq()), 8},
        {"FullSyncInfoResp", apirecord::GetSize(info), 32 + (4 + 12) + 4 + 4},
        {"FullSyncInfoList", apirecord::GetSize(FullSyncInfoList()), 0},
        // The requests carry no items: 8 for the header, 4 for the count 0.
        {"FullSyncInfo request", FullSyncInfo_Request_Msg().GetSize(nullptr, 3), 12},
    };
    for (const Case& c : cases) EXPECT_EQ(c.nSize, c.nExpected) << c.pszWhat;
}

TEST(DirSyncRecords, DirectoryItemsTravelAsTheirBytesAndTimesAfter2038ComeBackSignExtended) {
    // A kind-3 item: the client's entry with an empty name, 16 bytes.
    BackupDirList entry;
    entry.m_nDirId = 7;
    entry.m_nDirRef = 3 * 65536 + 2;   // branch 3, type 2
    entry.m_nTime = 0x12345678;
    EXPECT_EQ(ToHex(WriteRecord(entry)), "00000007" "00030002" "00000000" "12345678");

    // A time stamp after 2038 (and a directory id above 2^31 - 1) keeps its
    // low 32 bits and reads back negative.
    SyncDirList item;
    item.m_nSortKey1 = 0x80000001LL;
    item.m_nField2 = 0x100000000LL + 0x80000000LL;   // 2106: bit 32 is lost
    std::memset(item.m_Field6, 0xAB, sizeof item.m_Field6);
    const Bytes bytes = WriteRecord(item);
    ASSERT_EQ(bytes.size(), 40u);
    EXPECT_EQ(ToHex(bytes).substr(0, 24), "80000001" "00000000" "80000000");
    SyncDirList back;
    ASSERT_TRUE(recordcheck::ReadRecord(back, bytes));
    EXPECT_EQ(back.m_nSortKey1, -2147483647);
    EXPECT_EQ(back.m_nField2, INT32_MIN);
    EXPECT_EQ(0, std::memcmp(back.m_Field6, item.m_Field6, sizeof item.m_Field6));
}
