// The branding, telemetry-server and single-file records and their messages
// through the record and message checks (common/recordcheck.h), then their
// exact bytes, pieces over 32800 bytes cut with the next piece whole, a
// single-file response at its limit of 319 full pieces, and the item memory
// bound at the lengths these lists have.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>

#include "api/apimanager.h"
#include "api/apimessagebase.h"
#include "api/xdrarchive.h"
#include "common/bytes.h"
#include "common/messagebody.h"
#include "common/recordcheck.h"
#include "common/testchannel.h"
#include "ombrixapi/records/clientdownloadrecords.h"
#include "process/apimessagetable.h"

using recordcheck::ExpectWireSize;
using recordcheck::ReadRecord;
using recordcheck::WriteMessage;
using recordcheck::WriteRecord;

namespace {

const recordcheck::RecordType kClientDownloadRecords[] = {
    QV_RECORD_TYPE(UserBrandingReq),        QV_RECORD_TYPE(UserBrandingResp),
    QV_RECORD_TYPE(UserBrandingList),       QV_RECORD_TYPE(TelemetryServerInfoReq),
    QV_RECORD_TYPE(TelemetryServerInfoResp), QV_RECORD_TYPE(TelemetryServerInfoList),
    QV_RECORD_TYPE(RestoreFileReq),         QV_RECORD_TYPE(RestoreFileResp),
    QV_RECORD_TYPE(RestoreFileList),
};

using recordcheck::kAllParts;
constexpr ApiMessageEntry kClientDownloadRows[] = {
    QV_MESSAGE_ROW(UserBranding, {{kAnyOperation, kAllParts}}, ApiAccess::kAny, nullptr),
    QV_MESSAGE_ROW(TelemetryServerInfo, {{kAnyOperation, kAllParts}}, ApiAccess::kAny, nullptr),
    QV_MESSAGE_ROW(RestoreFile, {{kAnyOperation, kAllParts}}, ApiAccess::kAny, nullptr),
};

const CApiMessageTable& ClientDownloadMessages()
{
    static const CApiMessageTable s_Table({kClientDownloadRows});
    return s_Table;
}

constexpr int kDownloadParts = API_FLAG_REQ_HEADER | API_FLAG_REQ_LIST;
constexpr TestChannelMode kDownloadModes[] = {TestChannelMode::Normal, TestChannelMode::OneByte,
                                      TestChannelMode::RefuseEveryOther};

Bytes FilledTo4(Bytes bytes)
{
    bytes.resize((bytes.size() + 3) / 4 * 4, 0);
    return bytes;
}

}  // namespace

QV_RECORD_CODEC_TESTS(ClientDownload, kClientDownloadRecords);
QV_MESSAGE_CODEC_TESTS(ClientDownload, recordcheck::MessageCases(ClientDownloadMessages()));

TEST(ClientDownloadRecords, ExactBytes)
{
    // The branding request: the digest and the offset; the answer: delivered,
    // the digest, more data.
    UserBrandingReq ask;
    ask.m_sDigest = "0A";
    ask.m_dOffset = 1000.7;
    EXPECT_EQ(ToHex(WriteRecord(ask)), "00000004" "00300041" "408f45999999999a");
    ExpectWireSize(UserBrandingReq(), 12);
    UserBrandingResp delivered;
    delivered.m_nDelivered = 1;
    delivered.m_sDigest = "F";
    delivered.m_nMoreData = 1;
    EXPECT_EQ(ToHex(WriteRecord(delivered)), "00000001" "00000002" "00460000" "00000001");
    ExpectWireSize(UserBrandingResp(), 12);
    UserBrandingList piece;
    piece.m_nDataLength = 3;
    memcpy(piece.m_Data, "zip", 3);
    EXPECT_EQ(ToHex(WriteRecord(piece)), "00000003" "7a697000");

    // A box without telemetry keys: the response's count 0 alone.  A server
    // with its keys: three texts.
    TelemetryServerInfo_Response_Msg none;
    EXPECT_EQ(ToHex(WriteMessage(none, API_FLAG_REQ_LIST)), "00000000");
    TelemetryServerInfoList server;
    server.m_sServerAddress = "h";
    server.m_sApiKey = "a";
    EXPECT_EQ(ToHex(WriteRecord(server)), "00000002" "00680000" "00000002" "00610000" "00000000");
    ExpectWireSize(TelemetryServerInfoReq(), 0);
    ExpectWireSize(TelemetryServerInfoResp(), 0);

    // One file version: five longs and the offset, 28 bytes.
    RestoreFileReq file;
    file.m_nBackupSet = 1;
    file.m_nAppId = 2;
    file.m_nDirId = 3;
    file.m_nFileId = 4;
    file.m_nGeneration = 5;
    file.m_dOffset = 10463200;
    EXPECT_EQ(ToHex(WriteRecord(file)), "00000001" "00000002" "00000003" "00000004" "00000005" "4163f4fc00000000");
    ExpectWireSize(RestoreFileReq(), 28);
    // The data header's values: more data, three longs and the 16-byte
    // vector, 32 bytes.
    RestoreFileResp header;
    header.m_nMoreData = 1;
    header.m_nCompression = 2;
    header.m_nFileFlags = 0x2000;
    header.m_nEncryption = 3;
    for (int i = 0; i < kRestoreFileIvSize; ++i)
        header.m_Iv[i] = static_cast<char>(0xa0 + i);
    EXPECT_EQ(ToHex(WriteRecord(header)),
              "00000001" "00000002" "00002000" "00000003" "a0a1a2a3a4a5a6a7a8a9aaabacadaeaf");
    ExpectWireSize(RestoreFileResp(), 32);
    // A piece: its number, its length and the counted bytes, filled.
    RestoreFileList content;
    content.m_nPiece = 1;
    content.m_nLength = 5;
    content.m_nDataLength = 5;
    memcpy(content.m_Data, "abcde", 5);
    EXPECT_EQ(ToHex(WriteRecord(content)), "00000001" "00000005" "00000005" "6162636465000000");
    ExpectWireSize(RestoreFileList(), 12);
}

TEST(ClientDownloadRecords, PiecesOver32800BytesAreCutAndTheNextPieceStaysWhole)
{
    // Two pieces of each list, the first announced with 32801 bytes: it keeps
    // 32800, the byte past them is skipped, the second reads whole.
    const Bytes data = Pattern(kMaxFileBlock + 1, 5);
    const Bytes over = FilledTo4(Concat(BE32(static_cast<uint32_t>(data.size())), data));
    const Bytes branding = Concat(Concat(BE32(2), over), FromHex("00000002 4142 0000"));
    const Bytes restore = Concat(Concat(Concat(BE32(2), FromHex("00000000 00008021")), over),
                                 FromHex("00000001 00000002 00000002 4142 0000"));
    for (TestChannelMode eMode : kDownloadModes) {
        UserBranding_Response_Msg package;
        ASSERT_TRUE(ReadBody(branding, package, API_FLAG_REQ_LIST, eMode).bExact);
        ASSERT_EQ(package.m_Items.size(), 2u);
        EXPECT_EQ(package.m_Items[0].m_nDataLength, kMaxFileBlock);
        EXPECT_EQ(0, memcmp(package.m_Items[0].m_Data, data.data(), kMaxFileBlock));
        EXPECT_EQ(std::string(package.m_Items[1].m_Data, package.m_Items[1].m_nDataLength), "AB");

        RestoreFile_Response_Msg file;
        ASSERT_TRUE(ReadBody(restore, file, API_FLAG_REQ_LIST, eMode).bExact);
        ASSERT_EQ(file.m_Items.size(), 2u);
        EXPECT_EQ(file.m_Items[0].m_nLength, kMaxFileBlock + 1);  // as the peer said
        EXPECT_EQ(file.m_Items[0].m_nDataLength, kMaxFileBlock);
        EXPECT_EQ(0, memcmp(file.m_Items[0].m_Data, data.data(), kMaxFileBlock));
        EXPECT_EQ(file.m_Items[1].m_nPiece, 1);
        EXPECT_EQ(std::string(file.m_Items[1].m_Data, file.m_Items[1].m_nDataLength), "AB");
    }
}

TEST(ClientDownloadRecords, SingleFileResponseOf319FullPiecesRoundTrips)
{
    // 319 full pieces are the most under the limit: a 320th would pass it.
    constexpr int kPieces = 319;
    static_assert(int64_t(kPieces) * kMaxFileBlock <= kRestoreFileResponseBytes);
    static_assert(int64_t(kPieces + 1) * kMaxFileBlock > kRestoreFileResponseBytes);
    RestoreFile_Response_Msg answer;
    answer.m_Header.m_nMoreData = 1;
    answer.m_Header.m_nFileFlags = 7;
    for (int i = 0; i < kPieces; ++i) {
        RestoreFileList& piece = answer.m_Items.emplace_back();
        piece.m_nPiece = i;
        piece.m_nLength = kMaxFileBlock;
        piece.m_nDataLength = kMaxFileBlock;
        memset(piece.m_Data, 'a' + i % 26, kMaxFileBlock);
    }
    const Bytes body = WriteMessage(answer, kDownloadParts);
    ASSERT_EQ(body.size(), 32u + 4u + kPieces * (12u + kMaxFileBlock));
    for (TestChannelMode eMode : {TestChannelMode::Normal, TestChannelMode::RefuseEveryOther}) {
        RestoreFile_Response_Msg got;
        ASSERT_TRUE(ReadBody(body, got, kDownloadParts, eMode).bExact);
        EXPECT_EQ(got.m_Header.m_nMoreData, 1);
        EXPECT_EQ(got.m_Header.m_nFileFlags, 7);
        ASSERT_EQ(got.m_Items.size(), static_cast<size_t>(kPieces));
        for (int i : {0, 1, 160, kPieces - 1}) {
            EXPECT_EQ(got.m_Items[i].m_nPiece, i);
            EXPECT_EQ(got.m_Items[i].m_nDataLength, kMaxFileBlock);
            EXPECT_TRUE(apirecord::Equal(got.m_Items[i], answer.m_Items[i])) << i;
        }
    }
}

// The item memory bound (a multiple of the list's wire bytes plus an
// allowance) lets these lists through at the lengths they have in use even
// with every piece empty: ten branding pieces, a single-file response's 319
// pieces and one more; and ten empty branding pieces read through.
TEST(ClientDownloadRecords, ListsOfEmptyItemsPassTheItemMemoryBound)
{
    struct Case {
        const char* pszName;
        size_t nRecordBytes;
        int64_t nEmptyWireBytes;
        int64_t nItems;
    };
    const Case cases[] = {
        {"UserBrandingList", sizeof(UserBrandingList), 4, kBrandingPiecesPerResponse},
        {"RestoreFileList", sizeof(RestoreFileList), 12, 320},
    };
    for (const Case& c : cases) {
        const int64_t nWire = 4 + c.nItems * c.nEmptyWireBytes;
        EXPECT_LE(c.nItems * static_cast<int64_t>(c.nRecordBytes), apimessage::ItemMemoryLimit(nWire)) << c.pszName;
    }

    UserBranding_Response_Msg empty;
    empty.m_Items.resize(kBrandingPiecesPerResponse);
    const Bytes body = WriteMessage(empty, kDownloadParts);
    EXPECT_EQ(body.size(), 12u + 4u + 4u * kBrandingPiecesPerResponse);
    UserBranding_Response_Msg got;
    ASSERT_TRUE(ReadBody(body, got, kDownloadParts).bExact);
    EXPECT_EQ(got.m_Items.size(), static_cast<size_t>(kBrandingPiecesPerResponse));
}
