// The report branding messages (ombrixapi/operator/brandingmessages.h)
// through the record and message checks (common/recordcheck.h), then the
// bytes the consoles rely on: the branding records' fields in their order,
// the logo pieces with their length word and padding, a peer's over-long
// piece cut with the next item read in step, and the item memory bound over
// lists of empty and of full pieces.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>

#include "api/apimanager.h"
#include "api/apimessagebase.h"
#include "common/bytes.h"
#include "common/messagebody.h"
#include "common/recordcheck.h"
#include "ombrixapi/operator/brandingmessages.h"

using recordcheck::ExpectWireSize;
using recordcheck::ReadRecord;
using recordcheck::WriteRecord;

namespace {

const recordcheck::RecordType kBrandingRecords[] = {
    QV_RECORD_TYPE(BrandingMetaReq), QV_RECORD_TYPE(BrandingMetaResp), QV_RECORD_TYPE(BrandingMetaList),
    QV_RECORD_TYPE(BrandingItemReq), QV_RECORD_TYPE(BrandingItemResp), QV_RECORD_TYPE(BrandingItemList),
};

using recordcheck::kAllParts;
constexpr ApiMessageEntry kBrandingMessageRows[] = {
    QV_MESSAGE_ROW(BrandingMeta, {{kAnyOperation, kAllParts}}, ApiAccess::kAny, nullptr),
    QV_MESSAGE_ROW(BrandingItem, {{kAnyOperation, kAllParts}}, ApiAccess::kAny, nullptr),
};

const CApiMessageTable& BrandingMessageTable() {
    static const CApiMessageTable s_Table({kBrandingMessageRows});
    return s_Table;
}

// A logo piece of the bytes.
BrandingItemList Piece(const Bytes& bytes) {
    BrandingItemList piece;
    piece.logo_len = static_cast<int32_t>(bytes.size());
    memcpy(piece.logo, bytes.data(), bytes.size());
    return piece;
}

// A piece as a peer sends it: the length word, the bytes, the padding.
Bytes PieceOnTheWire(const Bytes& bytes) {
    Bytes wire = Concat(BE32(static_cast<uint32_t>(bytes.size())), bytes);
    wire.resize((wire.size() + 3) / 4 * 4, 0);
    return wire;
}

}  // namespace

QV_RECORD_CODEC_TESTS(Branding, kBrandingRecords);
QV_MESSAGE_CODEC_TESTS(Branding, recordcheck::MessageCases(BrandingMessageTable()));

TEST(BrandingMessageTable, HasOneConsistentRowPerMessage) {
    static CApiMessageTable s_Table({kBrandingMessageRows});
    recordcheck::CheckMessageTable(s_Table);
}

TEST(BrandingRecords, TheBrandingRecordsTravelInFieldOrderAndTakeTwelveBytesWhenEmpty) {
    ExpectWireSize(BrandingMetaReq(), 0);
    ExpectWireSize(BrandingMetaResp(), 0);
    ExpectWireSize(BrandingMetaList(), 12);
    EXPECT_EQ(WriteRecord(BrandingMetaList()), Bytes(12, 0));
    ExpectWireSize(BrandingItemReq(), 12);
    EXPECT_EQ(WriteRecord(BrandingItemReq()), Bytes(12, 0));
    ExpectWireSize(BrandingItemResp(), 12);

    BrandingMetaList meta;
    meta.brand_id = (int64_t{3} << 32) + 7;  // its low 32 bits only
    meta.description = "Blue";
    meta.is_default = 1;
    EXPECT_EQ(ToHex(WriteRecord(meta)), "00000007" "00000008" "0042006c00750065" "00000001");
    BrandingMetaList back;
    ASSERT_TRUE(ReadRecord(back, WriteRecord(meta), TestChannelMode::OneByte));
    EXPECT_EQ(back.brand_id, 7);
    EXPECT_EQ(back.description, "Blue");
    EXPECT_EQ(back.is_default, 1);

    BrandingItemReq request;
    request.brand_id = -1;
    request.description = "ab";
    request.is_default = 2;
    BrandingItemResp answer;
    answer.brand_id = -1;
    answer.description = "ab";
    answer.is_default = 2;
    for (const Bytes& bytes : {WriteRecord(request), WriteRecord(answer)})
        EXPECT_EQ(ToHex(bytes), "ffffffff" "00000004" "00610062" "00000002");
}

TEST(BrandingRecords, ALogoPieceIsItsLengthWordAndBytesPaddedToFour) {
    const Bytes full = Pattern(kBrandingLogoPieceMax, 5);
    const BrandingItemList whole = Piece(full);
    ExpectWireSize(whole, 8004);
    const Bytes wire = WriteRecord(whole);
    EXPECT_EQ(wire, PieceOnTheWire(full));
    EXPECT_EQ(ToHex(Bytes(wire.begin(), wire.begin() + 4)), "00001f40");

    const BrandingItemList one = Piece(FromHex("ab"));
    ExpectWireSize(one, 8);
    EXPECT_EQ(ToHex(WriteRecord(one)), "00000001" "ab000000");
    ExpectWireSize(BrandingItemList(), 4);

    BrandingItemList back;
    ASSERT_TRUE(ReadRecord(back, PieceOnTheWire(full), TestChannelMode::OneByte));
    EXPECT_EQ(back.logo_len, kBrandingLogoPieceMax);
    EXPECT_EQ(0, memcmp(back.logo, full.data(), full.size()));
}

// A peer's piece of 9000 bytes: the first 8000 are kept, the other 1000 and
// the padding skipped, and the one-byte piece after it is read whole.
TEST(BrandingMessages, AnOverLongLogoPieceIsCutAndTheNextItemReadInStep) {
    const Bytes big = Pattern(9000, 11);
    Bytes body = FromHex("00000007" "00000000" "00000000");  // brand_id 7, empty description, not default
    body = Concat(body, BE32(2));
    body = Concat(body, PieceOnTheWire(big));
    body = Concat(body, PieceOnTheWire(FromHex("5a")));
    for (TestChannelMode eMode : {TestChannelMode::Normal, TestChannelMode::OneByte}) {
        BrandingItem_Request_Msg request;
        ASSERT_TRUE(ReadBody(body, request, 3, eMode).bExact);
        EXPECT_EQ(request.m_Header.brand_id, 7);
        ASSERT_EQ(request.m_Items.size(), 2u);
        EXPECT_EQ(request.m_Items[0].logo_len, kBrandingLogoPieceMax);
        EXPECT_EQ(0, memcmp(request.m_Items[0].logo, big.data(), kBrandingLogoPieceMax));
        EXPECT_EQ(request.m_Items[1].logo_len, 1);
        EXPECT_EQ(static_cast<unsigned char>(request.m_Items[1].logo[0]), 0x5a);
    }
}

// A fetched branding with an empty logo is its header and no items; one of
// 8001 bytes two pieces of 8000 and 1.
TEST(BrandingMessages, AFetchedBrandingIsItsHeaderAndTheLogoPiecesInOrder) {
    BrandingItem_Response_Msg empty;
    empty.m_Header.brand_id = 4;
    empty.m_Header.description = "x";
    EXPECT_EQ(ToHex(WriteBody(empty, 3)), "00000004" "00000002" "00780000" "00000000" "00000000");

    const Bytes logo = Pattern(kBrandingLogoPieceMax + 1, 3);
    BrandingItem_Response_Msg answer;
    answer.m_Items.push_back(Piece(Bytes(logo.begin(), logo.begin() + kBrandingLogoPieceMax)));
    answer.m_Items.push_back(Piece(Bytes(logo.end() - 1, logo.end())));
    const Bytes body = WriteBody(answer, 3);
    EXPECT_EQ(body.size(), 12u + 4u + 8004u + 8u);
    BrandingItem_Response_Msg back;
    ASSERT_TRUE(ReadBody(body, back, 3, TestChannelMode::OneByte).bExact);
    Bytes joined;
    for (const BrandingItemList& piece : back.m_Items)
        joined.insert(joined.end(), piece.logo, piece.logo + piece.logo_len);
    EXPECT_EQ(joined, logo);
}

// An item of 8004 bytes in memory arrives in 4 bytes when empty: a list of
// empty pieces beyond the item memory bound ends the read on a protocol
// error, while full pieces take about their own bytes and pass (a 4 MiB
// logo, the most a branding keeps, in 525 of them).
TEST(BrandingMessages, ALogoOfEmptyPiecesIsBoundedFullPiecesPass) {
    int64_t nEmpty = 1;
    while (nEmpty * int64_t(sizeof(BrandingItemList)) <= apimessage::ItemMemoryLimit(4 + 4 * nEmpty))
        ++nEmpty;
    Bytes bomb = Concat(Bytes(12, 0), BE32(static_cast<uint32_t>(nEmpty)));
    bomb.resize(bomb.size() + 4 * static_cast<size_t>(nEmpty), 0);
    BrandingItem_Request_Msg refused;
    const BodyRead read = ReadBody(bomb, refused, 3);
    EXPECT_FALSE(read.bExact);
    EXPECT_TRUE(read.bComplete && read.bProtocolError);
    EXPECT_TRUE(refused.m_Items.empty());

    BrandingItem_Request_Msg full;
    full.m_Items.resize(525);
    for (BrandingItemList& piece : full.m_Items)
        piece.logo_len = kBrandingLogoPieceMax;
    const Bytes body = WriteBody(full, 3);
    BrandingItem_Request_Msg got;
    ASSERT_TRUE(ReadBody(body, got, 3).bExact);
    EXPECT_EQ(got.m_Items.size(), 525u);
}
