// The outside login check's password key as an installation setting
// (qvsystem/app/soapkeysetup.h): the configuration file's "SOAP Password
// Key" becomes the key, an empty one leaves none, and a text that is not 16
// bytes of hexadecimal clears any earlier key (a password stored under the
// old key then reads as empty).
#include <gtest/gtest.h>

#include <string>

#include "api/eventlog.h"
#include "ombrixapi/apierror.h"
#include "qvsystem/app/soapkeysetup.h"
#include "qvsystem/config/qvconfig.h"
#include "system/links/soappassword.h"
#include "util/config/configfile.h"

namespace soapkeysetup_test {
namespace {

const char kKeyText[] = "00112233445566778899aabbccddeeff";

TEST(SoapKeySetup, TheConfigurationFilesTextBecomesTheKeyOrNoKey)
{
    const std::string sText = std::string("SOAP Password Key : ") + kKeyText + "\n";
    CConfigFile file;
    file.ParseText(sText.data(), sText.size());
    CQvConfig config;
    CApiError error;
    ASSERT_TRUE(config.ReadConfigFile(file, error)) << error.m_sText;
    EXPECT_EQ(config.GetSoapPasswordKeyText(), kKeyText);

    ASSERT_TRUE(ApplySoapPasswordKeyText(kKeyText));
    std::string sStored;
    ASSERT_TRUE(EncodeSoapPassword("pw", sStored));
    const struct {
        const char* pszWhat;
        std::string sText;
        bool bApplied;
        bool bKey;
    } cases[] = {
        {"the key, with colons", "00:11:22:33:44:55:66:77:88:99:aa:bb:cc:dd:ee:ff", true, true},
        {"no key", "", true, false},
        {"15 bytes", "00112233445566778899aabbccddee", false, false},
        {"17 bytes", std::string(kKeyText) + "00", false, false},
        {"not hexadecimal", "00112233445566778899aabbccddeezz", false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.pszWhat);
        ASSERT_TRUE(ApplySoapPasswordKeyText(kKeyText));  // an earlier key
        EXPECT_EQ(ApplySoapPasswordKeyText(c.sText), c.bApplied);
        EXPECT_EQ(HasSoapPasswordKey(), c.bKey);
        std::string sPassword;
        DecodeSoapPassword(sStored, sPassword);
        EXPECT_EQ(sPassword, c.bKey ? "pw" : "");
    }
    ClearSoapPasswordKey();
    // The refusals' events are written by the event log's thread: written
    // (or, without a database, logged) now, not during a later case.
    FlushEventLog();
}

}  // namespace
}  // namespace soapkeysetup_test
