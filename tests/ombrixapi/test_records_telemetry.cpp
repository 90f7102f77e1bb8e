// The telemetry messages (ombrixapi/operator/telemetrymessages.h) through
// the record and message checks (common/recordcheck.h), then the bytes a
// NOC program relies on: entries and keys in field order with their texts
// byte-counted, the client number cut to 12 characters (by the writer, and
// by the reader with the keys behind it whole), the bodies of the three
// operations.  That the keys are cleared and never printed is checked with
// the other secret texts (test_records_secrettexts.cpp).
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <string>

#include "common/bytes.h"
#include "common/messagebody.h"
#include "common/recordcheck.h"
#include "ombrixapi/operator/telemetrymessages.h"

using recordcheck::ExpectWireSize;
using recordcheck::ReadRecord;
using recordcheck::WriteRecord;

namespace {

// Feeds the telemetry record types and message rows to the shared check macros, then pins exact
// wire bytes by hand. The record array goes to the record checks directly, while the row array
// first becomes a message table from which the message cases are drawn. The later tests fill a
// record, compare its written bytes with a sequence built from small helpers, and read bytes back
// into a fresh record. A new telemetry message needs its record types in one array and its row in
// the other, or these checks pass it by.
const recordcheck::RecordType kTelemetryRecords[] = {
    QV_RECORD_TYPE(TelemetryServerSettingsReq),  QV_RECORD_TYPE(TelemetryServerSettingsResp),
    QV_RECORD_TYPE(TelemetryServerSettingsList), QV_RECORD_TYPE(TelemetryKeysReq),
    QV_RECORD_TYPE(TelemetryKeysResp),           QV_RECORD_TYPE(TelemetryKeysList),
};

using recordcheck::kAllParts;
constexpr ApiMessageEntry kTelemetryRows[] = {
    QV_MESSAGE_ROW(TelemetryServerSettings, {{kAnyOperation, kAllParts}}, ApiAccess::kAny, nullptr),
    QV_MESSAGE_ROW(TelemetryKeys, {{kAnyOperation, kAllParts}}, ApiAccess::kAny, nullptr),
};

// The table is built on the first call, so a caller that runs during static initialisation still
// gets a finished one, and the reference stays good until the program ends.
const CApiMessageTable& TelemetryMessageTable() {
    static const CApiMessageTable s_Table({kTelemetryRows});
    return s_Table;
}

Bytes TelemetryWord(uint32_t n) { return BE32(n); }

// The two keys differ, so a writer or reader that swapped them would fail the comparisons. Each
// has 8 characters, 16 bytes on the wire, and needs no padding.
const char kTelemetryApiKey[] = "Ak7-q2Zr";
const char kTelemetryPrivateKey[] = "Pk9!w4Xs";

}  // namespace

QV_RECORD_CODEC_TESTS(TelemetryFamily, kTelemetryRecords);
QV_MESSAGE_CODEC_TESTS(TelemetryFamily, recordcheck::MessageCases(TelemetryMessageTable()));

TEST(TelemetryMessages, TableHasOneConsistentRowPerMessage) {
    static CApiMessageTable s_Table({kTelemetryRows});
    recordcheck::CheckMessageTable(s_Table);
}

TEST(TelemetryRecords, NewRecordsTakeTheirStatedSizes) {
    // An empty text still costs its 4-byte count: here 4 for the server number and 4 for one text.
    // The settings entry has two texts (4 + 4 + 4 = 12), the keys entry four counts and no number
    // (16).
    ExpectWireSize(TelemetryServerSettingsReq(), 8);
    ExpectWireSize(TelemetryServerSettingsResp(), 0);
    ExpectWireSize(TelemetryServerSettingsList(), 12);
    ExpectWireSize(TelemetryKeysReq(), 8);
    ExpectWireSize(TelemetryKeysResp(), 0);
    ExpectWireSize(TelemetryKeysList(), 16);
}

TEST(TelemetryRecords, AnEntryTravelsInFieldOrderWithItsTextsByteCounted) {
    TelemetryServerSettingsList entry;
    entry.m_lServerID = (int64_t{1} << 32) + 3;  // its low 32 bits only
    entry.m_sNocGuid = "g-1";
    entry.m_sServerAddr = "t.example:443";
    const Bytes expected = Concat(Concat(TelemetryWord(3), ByteCountedUnits("g-1")),
                                  ByteCountedUnits("t.example:443"));
    EXPECT_EQ(ToHex(WriteRecord(entry)), ToHex(expected));
    // The word behind the server number counts bytes: "g-1" is 3 units, so 6. The padding to 8 is
    // not counted.
    EXPECT_EQ(ToHex(Bytes(expected.begin() + 4, expected.begin() + 8)), "00000006");
    ExpectWireSize(entry, expected.size());
    TelemetryServerSettingsList back;
    ASSERT_TRUE(ReadRecord(back, expected, TestChannelMode::OneByte));
    EXPECT_EQ(back.m_lServerID, 3);
    EXPECT_EQ(back.m_sNocGuid, "g-1");
    EXPECT_EQ(back.m_sServerAddr, "t.example:443");

    TelemetryServerSettingsReq req;
    req.m_lServerID = -1;
    req.m_sNocGuid = "ab";
    // "ab" fills exactly 4 bytes, so no padding follows it, unlike the 6 bytes of "g-1" above.
    EXPECT_EQ(ToHex(WriteRecord(req)), "ffffffff" "00000004" "00610062");
}

TEST(TelemetryRecords, AKeyTravelsInFieldOrderWithTheClientNumberCutTo12Characters) {
    TelemetryKeysList key;
    key.m_sNocGuid = "g";
    strcpy(key.m_szQvBoxNumber, "0123456789abc");  // 13 characters: 12 sent
    key.m_sApiKey = kTelemetryApiKey;
    key.m_sPrivateKey = kTelemetryPrivateKey;
    Bytes expected = ByteCountedUnits("g");
    // This field is counted in units where its neighbours are counted in bytes: the count is 12
    // although 24 bytes follow.
    expected = Concat(expected, CountedUnits("0123456789ab"));
    expected = Concat(expected, ByteCountedUnits(kTelemetryApiKey));
    expected = Concat(expected, ByteCountedUnits(kTelemetryPrivateKey));
    EXPECT_EQ(ToHex(WriteRecord(key)), ToHex(expected));
    // The size must be worked out from the cut text, not from the 13 characters in the buffer: 8
    // for "g", 28 for the number, 20 for each key, 76 in all.
    EXPECT_EQ(apirecord::GetSize(key), static_cast<int64_t>(expected.size()));

    // A peer's 13 characters: 12 kept, the rest skipped, both keys whole.
    Bytes peer = ByteCountedUnits("g");
    // 13 units are 26 bytes, padded to 28. A reader that stopped after 12 units would take the
    // last 4 of these bytes for the count of the next key.
    peer = Concat(peer, CountedUnits("0123456789abc"));
    peer = Concat(peer, ByteCountedUnits(kTelemetryApiKey));
    peer = Concat(peer, ByteCountedUnits(kTelemetryPrivateKey));
    for (const Bytes& bytes : {expected, peer}) {
        for (TestChannelMode eMode : {TestChannelMode::Normal, TestChannelMode::OneByte}) {
            TelemetryKeysList back;
            ASSERT_TRUE(ReadRecord(back, bytes, eMode));
            EXPECT_EQ(back.m_sNocGuid, "g");
            EXPECT_STREQ(back.m_szQvBoxNumber, "0123456789ab");
            EXPECT_EQ(back.m_sApiKey, kTelemetryApiKey);
            EXPECT_EQ(back.m_sPrivateKey, kTelemetryPrivateKey);
        }
    }
}

TEST(TelemetryMessages, EachOperationsBodyIsTheHeaderOrTheItemsAlone) {
    // Operation 0 and 2: the request's header; 1: the request's count and
    // items, no header; 2 answers the count and items behind no header.
    TelemetryKeys_Request_Msg request;
    request.m_Header.m_sNocGuid = "g";
    request.m_Header.m_sQvBoxNumber = "B1";
    // With part 1 the body is the header alone: two byte-counted texts, "g" padded from 2 bytes to
    // 4, and no item count behind them.
    EXPECT_EQ(ToHex(WriteBody(request, 1)), "00000002" "00670000" "00000004" "00420031");
    // The reference points into the item vector, so add no further item while it is still used;
    // the expected bytes below are written from it.
    TelemetryKeysList& key = request.m_Items.emplace_back();
    key.m_sNocGuid = "g";
    strcpy(key.m_szQvBoxNumber, "B1");
    key.m_sApiKey = kTelemetryApiKey;
    key.m_sPrivateKey = kTelemetryPrivateKey;
    const Bytes items = WriteBody(request, 2);
    EXPECT_EQ(ToHex(items), ToHex(Concat(TelemetryWord(1), WriteRecord(key))));
    for (TestChannelMode eMode : {TestChannelMode::Normal, TestChannelMode::RefuseEveryOther}) {
        TelemetryKeys_Request_Msg back;
        ASSERT_TRUE(ReadBody(items, back, 2, eMode).bExact);
        // Stops the test here if the count is wrong, since the next line indexes the first item.
        ASSERT_EQ(back.m_Items.size(), 1u);
        EXPECT_EQ(back.m_Items[0].m_sPrivateKey, kTelemetryPrivateKey);
        // The body carried only items, so the header of the message read must stay as it was
        // constructed.
        EXPECT_EQ(back.m_Header.m_sNocGuid, "");
    }

    TelemetryServerSettings_Response_Msg answer;
    EXPECT_EQ(answer.m_nMessageId, 5510);
    EXPECT_EQ(answer.m_nVersion, 1);
    // The response header has no fields and takes no bytes, so the header part alone is an empty
    // body.
    EXPECT_EQ(ToHex(WriteBody(answer, 1)), "");
    answer.m_Items.emplace_back().m_lServerID = 2;
    // Both parts are asked for, yet the item count comes first because the header adds nothing.
    // Then come the server number 2 and the zero counts of two empty texts.
    EXPECT_EQ(ToHex(WriteBody(answer, 3)), "00000001" "00000002" "00000000" "00000000");
}
