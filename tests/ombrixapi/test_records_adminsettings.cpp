// The password change and notification settings records through the record
// tests (common/recordcheck.h), and the exact bytes of their password
// fields.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstring>

#include "common/recordcheck.h"
#include "ombrixapi/records/adminsettingsrecords.h"

namespace {

const recordcheck::RecordType kAdminSettingsRecords[] = {
    QV_RECORD_TYPE(ChangePswReq),     QV_RECORD_TYPE(ChangePswResp),     QV_RECORD_TYPE(ChangePswList),
    QV_RECORD_TYPE(PagerSettingsReq), QV_RECORD_TYPE(PagerSettingsResp), QV_RECORD_TYPE(PagerSettingsList),
};

}  // namespace

QV_RECORD_CODEC_TESTS(AdminSettings, kAdminSettingsRecords);

TEST(AdminSettingsRecords, StatedSizes) {
    // Each password takes 128 bytes, however short.
    ChangePswReq change;
    recordcheck::ExpectWireSize(change, 128 + 128 + 4 + 4);
    memcpy(change.m_wNewPassword, "\x12\x00\x34\x00", 4);
    recordcheck::ExpectWireSize(change, 128 + 128 + 4 + 4);
    // The three passwords of the settings row take 128, 68 and 132 bytes.
    recordcheck::ExpectWireSize(PagerSettingsList(), 4 + 19 * 4 + 4 + 128 + 3 * 4 + 68 + 3 * 4 + 132 + 4 * 4);
    recordcheck::ExpectWireSize(ChangePswResp(), 0);
    recordcheck::ExpectWireSize(ChangePswList(), 0);
    recordcheck::ExpectWireSize(PagerSettingsResp(), 0);
}

TEST(AdminSettingsRecords, PasswordsTravelAsTheirBytes) {
    // The two passwords go out as the 128 bytes each that lie in the record,
    // unconverted, the current one first, then the new one, the user name
    // and the second text.
    ChangePswReq change;
    Bytes current(128);
    Bytes next(128);
    for (size_t i = 0; i < 128; ++i) {
        current[i] = static_cast<unsigned char>(i);
        next[i] = static_cast<unsigned char>(255 - i);
    }
    memcpy(change.m_wCurrentPassword, current.data(), 128);
    memcpy(change.m_wNewPassword, next.data(), 128);
    strcpy(change.m_szUserName, "ab");
    change.m_sField4 = "x";

    Bytes expected = current;
    expected.insert(expected.end(), next.begin(), next.end());
    expected.insert(expected.end(), {0, 0, 0, 2, 0, 'a', 0, 'b', 0, 0, 0, 2, 0, 'x', 0, 0});
    const Bytes bytes = recordcheck::WriteRecord(change);
    EXPECT_EQ(bytes, expected);

    ChangePswReq readBack;
    ASSERT_TRUE(recordcheck::ReadRecord(readBack, bytes));
    EXPECT_EQ(memcmp(readBack.m_wCurrentPassword, current.data(), 128), 0);
    EXPECT_EQ(memcmp(readBack.m_wNewPassword, next.data(), 128), 0);
    EXPECT_STREQ(readBack.m_szUserName, "ab");
    EXPECT_EQ(readBack.m_sField4, "x");

    // The SMTP password of 33 units: its 66 bytes and two fill bytes, right
    // behind the empty mail account, SMTP address and SMTP user.
    PagerSettingsList settings;
    memset(settings.m_wSmtpPassword, 0xFF, sizeof settings.m_wSmtpPassword);
    const Bytes row = recordcheck::WriteRecord(settings);
    constexpr size_t kSmtpPassword = 4 + 19 * 4 + 4 + 128 + 3 * 4;
    Bytes smtp(66, 0xFF);
    smtp.insert(smtp.end(), {0, 0});
    ASSERT_GE(row.size(), kSmtpPassword + 68);
    EXPECT_EQ(Bytes(row.begin() + kSmtpPassword, row.begin() + kSmtpPassword + 68), smtp);
    EXPECT_EQ(Bytes(row.begin() + kSmtpPassword + 68, row.begin() + kSmtpPassword + 72), (Bytes{0, 0, 0, 0}));
}
