// The native-archive configuration message
// (ombrixapi/operator/nativearchivemessages.h) through the record and
// message checks (common/recordcheck.h), then the bytes the consoles rely
// on: the settings item in column order with both texts byte-counted, read
// in step however the bytes arrive, and the bodies of the three operations
// (items only, never a header).  That the key is cleared and never printed
// is checked with the other secret texts (test_records_secrettexts.cpp).
#include <gtest/gtest.h>

#include <cstdint>
#include <initializer_list>
#include <string>

#include "common/bytes.h"
#include "common/messagebody.h"
#include "common/recordcheck.h"
#include "ombrixapi/operator/nativearchivemessages.h"

using recordcheck::ExpectWireSize;
using recordcheck::ReadRecord;
using recordcheck::WriteRecord;
using recordcheck::kHeaderPart;
using recordcheck::kItemsPart;

namespace {

const recordcheck::RecordType kNativeArchiveRecords[] = {
    QV_RECORD_TYPE(NativeArchiveConfigReq),
    QV_RECORD_TYPE(NativeArchiveConfigResp),
    QV_RECORD_TYPE(NativeArchiveConfigList),
};

using recordcheck::kAllParts;
constexpr ApiMessageEntry kNativeArchiveRows[] = {
    QV_MESSAGE_ROW(NativeArchiveConfig, {{kAnyOperation, kAllParts}}, ApiAccess::kAny, nullptr),
};

const CApiMessageTable& NativeArchiveMessageTable() {
    static const CApiMessageTable s_Table({kNativeArchiveRows});
    return s_Table;
}

const char kNativeArchiveKey[] = "k3Y-9q!Zt";

NativeArchiveConfigList NativeArchiveSettings() {
    NativeArchiveConfigList settings;
    settings.m_sArchiveAddr = "arc.example";
    settings.m_lArchivePort = 8443;
    settings.m_sArchiveKey = kNativeArchiveKey;
    settings.m_lThreadDir = 0;       // stored as sent; the archive run uses 2
    settings.m_lThreadSingle = 50;   // likewise
    settings.m_lThreadMulti = 4;
    settings.m_lArchiveFlags = 4;    // any value but 0: an encrypted link
    return settings;
}

// NativeArchiveSettings() on the wire.
Bytes NativeArchiveSettingsWire() {
    Bytes b = Concat(ByteCountedUnits("arc.example"), BE32(8443));
    b = Concat(b, ByteCountedUnits(kNativeArchiveKey));
    return Concat(b, BE32Words({0, 50, 4, 4}));
}

}  // namespace

QV_RECORD_CODEC_TESTS(NativeArchiveFamily, kNativeArchiveRecords);
QV_MESSAGE_CODEC_TESTS(NativeArchiveFamily, recordcheck::MessageCases(NativeArchiveMessageTable()));

TEST(NativeArchiveMessages, TableHasOneConsistentRowPerMessage) {
    static CApiMessageTable s_Table({kNativeArchiveRows});
    recordcheck::CheckMessageTable(s_Table);
}

TEST(NativeArchiveRecords, TheSettingsTravelInColumnOrderAndReadInStep) {
    ExpectWireSize(NativeArchiveConfigReq(), 0);
    ExpectWireSize(NativeArchiveConfigResp(), 0);
    ExpectWireSize(NativeArchiveConfigList(), 20 + 4 + 4);

    const NativeArchiveConfigList settings = NativeArchiveSettings();
    const Bytes expected = NativeArchiveSettingsWire();
    EXPECT_EQ(ToHex(WriteRecord(settings)), ToHex(expected));
    ExpectWireSize(settings, 28 + 24 + 20);
    for (TestChannelMode eMode : {TestChannelMode::Normal, TestChannelMode::OneByte}) {
        NativeArchiveConfigList back;
        ASSERT_TRUE(ReadRecord(back, expected, eMode));
        EXPECT_EQ(recordcheck::DifferentFields(NativeArchiveConfigList::Layout(), &settings, &back), "");
        EXPECT_EQ(back.m_sArchiveKey, kNativeArchiveKey);
    }
}

TEST(NativeArchiveMessages, EveryOperationCarriesTheItemsAloneAndNoHeaderBytes) {
    // 0 and 2: the request's count and first item (a second is carried,
    // and ignored by the handler); 1: the answer's count and item.
    NativeArchiveConfig_Request_Msg save;
    EXPECT_EQ(save.m_nMessageId, 5502);
    EXPECT_EQ(save.m_nVersion, 1);
    save.m_Items.push_back(NativeArchiveSettings());
    save.m_Items.emplace_back().m_lArchivePort = 1;
    // The second item: empty address, port 1, empty key, four zeros.
    const Bytes second = BE32Words({0, 1, 0, 0, 0, 0, 0});
    const Bytes body = Concat(Concat(BE32(2), NativeArchiveSettingsWire()), second);
    EXPECT_EQ(ToHex(WriteBody(save, kItemsPart)), ToHex(body));
    EXPECT_EQ(ToHex(WriteBody(save, kHeaderPart)), "");
    for (TestChannelMode eMode : {TestChannelMode::Normal, TestChannelMode::RefuseEveryOther}) {
        NativeArchiveConfig_Request_Msg back;
        ASSERT_TRUE(ReadBody(body, back, kItemsPart, eMode).bExact);
        ASSERT_EQ(back.m_Items.size(), 2u);
        EXPECT_EQ(back.m_Items[0].m_sArchiveKey, kNativeArchiveKey);
        EXPECT_EQ(back.m_Items[1].m_lArchivePort, 1);
        EXPECT_EQ(back.m_Items[1].m_sArchiveAddr, "");
    }

    // The answer of 1 as the handler gives it: the key left empty.
    NativeArchiveConfig_Response_Msg read;
    read.m_Items.push_back(NativeArchiveSettings());
    read.m_Items[0].m_sArchiveKey.clear();
    const Bytes answer =
        Concat(Concat(BE32(1), ByteCountedUnits("arc.example")), BE32Words({8443, 0, 0, 50, 4, 4}));
    EXPECT_EQ(ToHex(WriteBody(read, kHeaderPart | kItemsPart)), ToHex(answer));
}
