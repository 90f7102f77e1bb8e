// The LDAP settings records through the record checks
// (common/recordcheck.h), and their stated wire sizes.
#include <gtest/gtest.h>

#include "common/recordcheck.h"
#include "ombrixapi/records/ldapsettingsrecords.h"

namespace {

const recordcheck::RecordType kLdapSettingsRecords[] = {
    QV_RECORD_TYPE(LdapSettingsReq),
    QV_RECORD_TYPE(LdapSettingsResp),
    QV_RECORD_TYPE(LdapSettingsList),
};

}  // namespace

QV_RECORD_CODEC_TESTS(LdapSettings, kLdapSettingsRecords);


// The sizes the protocol states, and 64-bit values travelling as their low
// 32 bits, read back sign-extended.
TEST(LdapSettingsWire, SizesAndThirtyTwoBitIntegers)
{
    recordcheck::ExpectWireSize(LdapSettingsReq{}, 16);
    recordcheck::ExpectWireSize(LdapSettingsResp{}, 0);
    recordcheck::ExpectWireSize(LdapSettingsList{}, 36);
    LdapSettingsList item;
    item.m_sAddress = "dir:389";
    recordcheck::ExpectWireSize(item, 36 + 16);  // seven UTF-16 code units, padded to four

    item.m_nLdapId = 0x1'0000'0005;
    item.m_nAccountID = 0xffff'ffff;
    item.m_nFlags = -2;
    LdapSettingsList read;
    ASSERT_TRUE(recordcheck::ReadRecord(read, recordcheck::WriteRecord(item)));
    EXPECT_EQ(read.m_nLdapId, 5);
    EXPECT_EQ(read.m_nAccountID, -1);
    EXPECT_EQ(read.m_nFlags, -2);
    EXPECT_EQ(read.m_sAddress, "dir:389");

    EXPECT_EQ(LdapSettings_Request_Msg::MESSAGE_ID, 5670);
    EXPECT_EQ(LdapSettings_Request_Msg::MESSAGE_VERSION, 6);
    EXPECT_EQ(LdapSettings_Response_Msg::MESSAGE_ID, 5670);
    EXPECT_EQ(LdapSettings_Response_Msg::MESSAGE_VERSION, 6);
}
