// The notification settings' passwords in their wire and stored forms, and
// the mail sender built from a settings item.
#include <gtest/gtest.h>

#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "api/encryptedvalue.h"
#include "ombrixapi/apierror.h"
#include "ombrixapi/records/adminsettingsrecords.h"
#include "serv/clnt/recordtext.h"
#include "system/notify/notifypasswords.h"
#include "system/notify/smtpsender.h"
#include "util/bytescrambler.h"

namespace notifypasswordstest {

// Checks the two forms of a notification password: scrambled 16-bit units in a fixed array for the
// wire, and a stored string that is either an encrypted value with a prefix or, in older rows,
// scrambled bytes. Each form is converted and read back, and the last test gives both to
// SmtpSender::FromSettings. The key for stored secrets is set through static calls and outlives a
// test, so the test that sets it also clears it.
TEST(NotifyPasswords, WireFieldsCarryTheTextScrambledUpToTheirSize)
{
    const struct {
        const char* pszCase;
        std::string sPlain;
        std::string sBack;
    } cases[] = {
        {"empty", "", ""},
        {"ASCII", "s3cret!", "s3cret!"},
        {"beyond ASCII", "p\xC3\xA4sswort", "p\xC3\xA4sswort"},
        {"a surrogate pair", "\xF0\x9F\x98\x80x", "\xF0\x9F\x98\x80x"},
        {"longer than the field: cut, a 0 unit kept", std::string(40, 'a'), std::string(32, 'a')},
    };
    for (const auto& c : cases) {
        // 32 units of text and a closing 0: of 40 letters, 32 come back.
        uint16_t field[33];
        notifypassword::ToWire(c.sPlain, field, std::size(field));
        // The array starts uninitialised, so ToWire itself must have written this 0, for short
        // texts too.
        EXPECT_EQ(field[32], 0) << c.pszCase;
        EXPECT_EQ(notifypassword::FromWire(field, std::size(field)), c.sBack) << c.pszCase;
    }
    // The field is scrambled, not the plain units.
    uint16_t field[8];
    notifypassword::ToWire("abc", field, std::size(field));
    // The round trips above would also pass if neither direction scrambled anything.
    EXPECT_NE(field[0], uint16_t{'a'});
}

TEST(NotifyPasswords, TheStoredSecretFormIsWrittenAndBothFormsAreRead)
{
    CApiError error;
    std::string sStored;
    // Start without a key, whatever ran earlier in the process: ToStored must then fail.
    CEncryptedValue::ClearStoredSecretsKey();
    EXPECT_FALSE(notifypassword::ToStored("secret", sStored, error));

    unsigned char key[32];
    for (unsigned i = 0; i < 32; ++i)
        key[i] = static_cast<unsigned char>(i * 7 + 1);
    CEncryptedValue::SetStoredSecretsKey(key);
    ASSERT_TRUE(notifypassword::ToStored("secret", sStored, error)) << error.m_sText;
    // Searching backwards from position 0 matches only at the start, so this tests the prefix.
    EXPECT_EQ(sStored.rfind("aes-256-cbc$", 0), 0u) << sStored;
    EXPECT_EQ(sStored.find("secret"), std::string::npos);
    std::string sPlain;
    ASSERT_TRUE(notifypassword::FromStored(sStored, sPlain, error)) << error.m_sText;
    EXPECT_EQ(sPlain, "secret");

    // An older row: the text's bytes scrambled, padded with 0 bytes.
    std::string sOld = "oldpass";
    ScrambleBuffer(reinterpret_cast<unsigned char*>(sOld.data()), sOld.size());
    // The padding is added after the scrambling, so these are plain 0 bytes: 7 scrambled ones,
    // then 5 that FromStored must drop.
    sOld.append(5, '\0');
    ASSERT_TRUE(notifypassword::FromStored(sOld, sPlain, error));
    EXPECT_EQ(sPlain, "oldpass");
    // sPlain still holds "oldpass" here, so an empty stored value has to overwrite it.
    ASSERT_TRUE(notifypassword::FromStored("", sPlain, error));
    EXPECT_EQ(sPlain, "");
    // A damaged stored-secret value fails.
    EXPECT_FALSE(notifypassword::FromStored("aes-256-cbc$ZZ", sPlain, error));
    CEncryptedValue::ClearStoredSecretsKey();
}

// The sender of a settings item: the port after a colon, else 25; the
// item's password, or the stored one when the item's field is empty.
TEST(NotifyPasswords, ASenderFromSettingsTakesTheItemsServerPortAndPassword)
{
    const struct {
        const char* pszServer;
        const char* pszPassword;
        const char* pszHost;
        int nPort;
        // The password expected in the end: "given" wins over the stored one, while an empty item
        // field lets "stored" through.
        const char* pszUsed;
    } cases[] = {
        {"mail.example.org:2525", "given", "mail.example.org", 2525, "given"},
        {"mail.example.org", "", "mail.example.org", 25, "stored"},
    };
    std::string sStored = "stored";
    // FromSettings gets the stored password in the older scrambled form, so no key is needed here.
    ScrambleBuffer(reinterpret_cast<unsigned char*>(sStored.data()), sStored.size());
    for (const auto& c : cases) {
        PagerSettingsList item;
        CopyRecordText(item.m_szSmtpAddress, c.pszServer);
        CopyRecordText(item.m_szSmtpUser, "user");
        item.m_sEmailAddress = "from@example.org";
        item.m_nFlags = 4;
        notifypassword::ToWire(c.pszPassword, item.m_wSmtpPassword, std::size(item.m_wSmtpPassword));
        std::unique_ptr<SmtpSender> pSender = SmtpSender::FromSettings(item, sStored);
        pSender->Invalidate();   // fixed settings: nothing is read
        SmtpSender::SSettings settings;
        CApiError error;
        ASSERT_TRUE(pSender->GetSettings(settings, error)) << c.pszServer;
        EXPECT_EQ(settings.sHost, c.pszHost);
        EXPECT_EQ(settings.nPort, c.nPort);
        EXPECT_EQ(settings.sUser, "user");
        EXPECT_EQ(settings.sSender, "from@example.org");
        EXPECT_EQ(settings.sPassword, c.pszUsed);
        EXPECT_EQ(settings.nFlags, 4);
    }
}

}  // namespace notifypasswordstest
