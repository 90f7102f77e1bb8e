// The server settings messages (ombrixapi/operator/serversettingsmessages.h)
// through the record and message checks (common/recordcheck.h), then the
// bytes the consoles and the user tool rely on: the fixed threshold and
// notification items, a setting item with its texts, names cut to their
// fields with the reader in step, and bodies of empty headers.
#include <gtest/gtest.h>

#include <cstring>
#include <initializer_list>
#include <string>

#include "common/bytes.h"
#include "common/messagebody.h"
#include "common/recordcheck.h"
#include "ombrixapi/operator/serversettingsmessages.h"

using recordcheck::ExpectWireSize;
using recordcheck::ReadRecord;
using recordcheck::WriteRecord;

namespace {

const recordcheck::RecordType kServerSettingsRecords[] = {
    QV_RECORD_TYPE(SelfHealingConfigReq), QV_RECORD_TYPE(SelfHealingConfigResp), QV_RECORD_TYPE(SelfHealingConfigList),
    QV_RECORD_TYPE(AdvConfigReq),         QV_RECORD_TYPE(AdvConfigResp),         QV_RECORD_TYPE(AdvConfigList),
    QV_RECORD_TYPE(BrandingDirsReq),      QV_RECORD_TYPE(BrandingDirsResp),      QV_RECORD_TYPE(BrandingDirsList),
    QV_RECORD_TYPE(NotifyAdminReq),       QV_RECORD_TYPE(NotifyAdminResp),       QV_RECORD_TYPE(NotifyAdminList),
};

using recordcheck::kAllParts;
constexpr ApiMessageEntry kServerSettingsRows[] = {
    QV_MESSAGE_ROW(SelfHealingConfig, {{kAnyOperation, kAllParts}}, ApiAccess::kAny, nullptr),
    QV_MESSAGE_ROW(AdvConfig, {{kAnyOperation, kAllParts}}, ApiAccess::kAny, nullptr),
    QV_MESSAGE_ROW(BrandingDirs, {{kAnyOperation, kAllParts}}, ApiAccess::kAny, nullptr),
    QV_MESSAGE_ROW(NotifyAdmin, {{kAnyOperation, kAllParts}}, ApiAccess::kAny, nullptr),
};

CApiMessageTable& ServerSettingsMessages()
{
    static CApiMessageTable s_Table({kServerSettingsRows});
    return s_Table;
}

}  // namespace

QV_RECORD_CODEC_TESTS(ServerSettings, kServerSettingsRecords);
QV_MESSAGE_CODEC_TESTS(ServerSettings, recordcheck::MessageCases(ServerSettingsMessages()));

TEST(ServerSettingsMessages, TableHasOneConsistentRowPerMessage)
{
    recordcheck::CheckMessageTable(ServerSettingsMessages());
}

TEST(ServerSettingsRecords, TheThresholdItemIsTwentyFourBytesInFieldOrder)
{
    const SelfHealingConfigList empty;
    ExpectWireSize(empty, 24);
    EXPECT_EQ(WriteRecord(empty), Bytes(24, 0));

    // A mask with 0x100 (no threshold applied) and values past 32 bits: the
    // low 32 bits go out, read back sign-extended.
    SelfHealingConfigList item;
    item.m_nCountThreshold = (int64_t{1} << 32) + 5;
    item.m_dSizeThreshold = 1.0;
    item.m_nAgeDays = 30;
    item.m_nConditionMask = 0x100 | 1 | 4;
    item.m_nPercentThreshold = 0xFFFFFFFF;
    ExpectWireSize(item, 24);
    const Bytes bytes = WriteRecord(item);
    EXPECT_EQ(ToHex(bytes), "00000005" "3ff0000000000000" "0000001e" "00000105" "ffffffff");
    SelfHealingConfigList back;
    ASSERT_TRUE(ReadRecord(back, bytes, TestChannelMode::OneByte));
    EXPECT_EQ(back.m_nCountThreshold, 5);
    EXPECT_EQ(back.m_dSizeThreshold, 1.0);
    EXPECT_EQ(back.m_nAgeDays, 30);
    EXPECT_EQ(back.m_nConditionMask, 0x105);
    EXPECT_EQ(back.m_nPercentThreshold, -1);
}

TEST(ServerSettingsRecords, TheNotificationItemIsFortyBytesAndItsHeaderCarriesTheAddress)
{
    const NotifyAdminList empty;
    ExpectWireSize(empty, 40);
    EXPECT_EQ(WriteRecord(empty), Bytes(40, 0));

    NotifyAdminList item;
    item.m_nKind = 3;
    item.m_nEnabled = 1;
    item.m_nParam1 = 500;
    item.m_nParam2 = 200;
    item.m_nParam3 = 50;
    item.m_nFreq1 = 24;
    item.m_nFreq2 = 12;
    item.m_nFreq3 = -1;
    item.m_nField9 = 9;
    item.m_nField10 = (int64_t{7} << 32) | 10;
    ExpectWireSize(item, 40);
    const Bytes bytes = WriteRecord(item);
    EXPECT_EQ(ToHex(bytes), "00000003" "00000001" "000001f4" "000000c8" "00000032"
                            "00000018" "0000000c" "ffffffff" "00000009" "0000000a");
    NotifyAdminList back;
    ASSERT_TRUE(ReadRecord(back, bytes, TestChannelMode::OneByte));
    EXPECT_EQ(back.m_nKind, 3);
    EXPECT_EQ(back.m_nParam1, 500);
    EXPECT_EQ(back.m_nParam3, 50);
    EXPECT_EQ(back.m_nFreq3, -1);
    EXPECT_EQ(back.m_nField10, 10);

    // The answer's header: an empty text, the number 2 and the address; the
    // request's header the address alone.
    NotifyAdminResp answer;
    answer.m_nField2 = 2;
    answer.m_sNotifyEmail = "ops@example.org";
    EXPECT_EQ(ToHex(WriteRecord(answer)),
              ToHex(Concat(FromHex("00000000" "00000002"), ByteCountedUnits("ops@example.org"))));
    NotifyAdminReq request;
    request.m_sNotifyEmail = "ops@example.org";
    EXPECT_EQ(ToHex(WriteRecord(request)), ToHex(ByteCountedUnits("ops@example.org")));
    ExpectWireSize(NotifyAdminReq(), 4);
    ExpectWireSize(NotifyAdminResp(), 12);
}

TEST(ServerSettingsRecords, ASettingItemCarriesItsTextsInFieldOrderAndStatusLast)
{
    // The snapshot setting as the user tool reads it back: id 79, its name,
    // the unread number, value, constraint, description, status.
    AdvConfigList item;
    item.m_nConfigId = 79;
    item.m_sName = "UseSnapshot";
    item.m_sValue = "1";
    item.m_sConstraint = "0|1";
    item.m_sDescription = "";
    item.m_nStatus = kAdvConfigRestartOnly;
    Bytes expected = Concat(FromHex("0000004f"), ByteCountedUnits("UseSnapshot"));
    expected = Concat(expected, FromHex("00000000"));
    expected = Concat(expected, ByteCountedUnits("1"));
    expected = Concat(expected, ByteCountedUnits("0|1"));
    expected = Concat(expected, FromHex("00000000" "00000002"));
    ExpectWireSize(item, expected.size());
    EXPECT_EQ(ToHex(WriteRecord(item)), ToHex(expected));
    for (TestChannelMode eMode : {TestChannelMode::Normal, TestChannelMode::OneByte}) {
        AdvConfigList back;
        ASSERT_TRUE(ReadRecord(back, expected, eMode));
        EXPECT_EQ(back.m_nConfigId, 79);
        EXPECT_EQ(back.m_sName, "UseSnapshot");
        EXPECT_EQ(back.m_sValue, "1");
        EXPECT_EQ(back.m_sConstraint, "0|1");
        EXPECT_EQ(back.m_sDescription, "");
        EXPECT_EQ(back.m_nStatus, 2);
    }
    // A directory path value of any length and character is not cut.
    item.m_sValue = "/srv/\xC3\xA9t\xC3\xA9/" + std::string(700, 'd') + "/";
    AdvConfigList back;
    ASSERT_TRUE(ReadRecord(back, WriteRecord(item), TestChannelMode::OneByte));
    EXPECT_EQ(back.m_sValue, item.m_sValue);
}

TEST(ServerSettingsRecords, BrandingNamesAreCutToTheirFieldsAndTheReaderStaysInStep)
{
    const std::string sDir25(25, 'd');
    const std::string sBrand60(60, 'b');
    // Written: at most 20 and 50 units.
    BrandingDirsList item;
    strcpy(item.m_szDirName, sDir25.c_str());
    strcpy(item.m_szBrandingName, sBrand60.c_str());
    EXPECT_EQ(ToHex(WriteRecord(item)),
              ToHex(Concat(CountedUnits(sDir25.substr(0, 20)), CountedUnits(sBrand60.substr(0, 50)))));
    ExpectWireSize(BrandingDirsList(), 8);

    // Read: a peer's longer names keep 20 and 50 characters, terminated, and
    // the second field is read where it stands.
    const Bytes body = Concat(CountedUnits(sDir25), CountedUnits(sBrand60));
    for (TestChannelMode eMode : {TestChannelMode::Normal, TestChannelMode::OneByte}) {
        BrandingDirsList back;
        memset(back.m_szDirName, 'x', sizeof back.m_szDirName);
        memset(back.m_szBrandingName, 'x', sizeof back.m_szBrandingName);
        ASSERT_TRUE(ReadRecord(back, body, eMode));
        EXPECT_EQ(std::string(back.m_szDirName), sDir25.substr(0, 20));
        EXPECT_EQ(std::string(back.m_szBrandingName), sBrand60.substr(0, 50));
    }
    // The request's unread text and the answer header's text are cut alike.
    BrandingDirsReq request;
    strcpy(request.m_szField1, sDir25.c_str());
    EXPECT_EQ(ToHex(WriteRecord(request)), ToHex(CountedUnits(sDir25.substr(0, 20))));
    NotifyAdminResp answer;
    strcpy(answer.m_szField1, sDir25.c_str());
    EXPECT_EQ(ToHex(WriteRecord(answer)).substr(0, 8 + 16 * 4), ToHex(CountedUnits(sDir25.substr(0, 16))));
}

TEST(ServerSettingsMessages, EmptyHeadersAddNothingAndAnEmptyListIsItsCount)
{
    SelfHealingConfig_Request_Msg setThresholds;
    SelfHealingConfig_Response_Msg thresholds;
    AdvConfig_Request_Msg setSettings;
    AdvConfig_Response_Msg settings;
    BrandingDirs_Response_Msg brandings;
    for (Abstract_Api_Structure* pMessage : std::initializer_list<Abstract_Api_Structure*>{
             &setThresholds, &thresholds, &setSettings, &settings, &brandings}) {
        EXPECT_EQ(pMessage->GetSize(nullptr, 1), 0);
        EXPECT_TRUE(WriteBody(*pMessage, 1).empty());
        EXPECT_EQ(pMessage->GetSize(nullptr, 3), 4);
        EXPECT_EQ(WriteBody(*pMessage, 3), FromHex("00000000"));
    }
    // A threshold answer: the count 1 and one 24-byte item.
    thresholds.m_Items.resize(1);
    thresholds.m_Items[0].m_nConditionMask = 0x100;
    EXPECT_EQ(thresholds.GetSize(nullptr, 2), 28);
    EXPECT_EQ(ToHex(WriteBody(thresholds, 2)), "00000001" "00000000" "0000000000000000" "00000000" "00000100" "00000000");
}

TEST(ServerSettingsMessages, TheUserToolsSettingChangeIsTheCountAndItsOneItem)
{
    // Operation 0 sends the request's items alone: the snapshot setting with
    // its new value.
    AdvConfig_Request_Msg request;
    AdvConfigList item;
    item.m_nConfigId = 79;
    item.m_sName = "UseSnapshot";
    item.m_sValue = "0";
    request.m_Items.push_back(item);
    const Bytes body = WriteBody(request, 2);
    EXPECT_EQ(ToHex(body), ToHex(Concat(FromHex("00000001"), WriteRecord(item))));

    AdvConfig_Request_Msg back;
    ASSERT_TRUE(ReadBody(body, back, 2, TestChannelMode::OneByte).bExact);
    ASSERT_EQ(back.m_Items.size(), 1u);
    EXPECT_EQ(back.m_Items[0].m_nConfigId, 79);
    EXPECT_EQ(back.m_Items[0].m_sName, "UseSnapshot");
    EXPECT_EQ(back.m_Items[0].m_sValue, "0");

    // A copy of an item is the item, field for field.
    const AdvConfigList copy(back.m_Items[0]);
    EXPECT_EQ(recordcheck::DifferentFields(AdvConfigList::Layout(), &copy, &item), "");
}
