// The escrow transport key of the installation's secrets file: an optional
// line that, when present, must be 32 hexadecimal digits; a file without it
// leaves the server without one.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <string>

#include "api/encryptedvalue.h"
#include "common/tempdir.h"
#include "ombrixapi/apierror.h"
#include "util/config/escrowtransportkey.h"
#include "util/config/keyblocktransportkey.h"
#include "util/config/secretsfile.h"

namespace {

constexpr const char* kSecretsLine =
    "Stored Secrets Key : 000102030405060708090A0B0C0D0E0F101112131415161718191A1B1C1D1E1F\n";
constexpr int64_t kEscrowKeyInvalid = 105902;

class EscrowTransportKeyTest : public ::testing::Test, protected CTestDir {
protected:
    EscrowTransportKeyTest() : CTestDir("qvescrowkey_test_") {}
    void SetUp() override { ASSERT_TRUE(IsCreated()); }
    void TearDown() override
    {
        ClearEscrowTransportKey();
        ClearKeyBlockTransportKey();
        CEncryptedValue::ClearStoredSecretsKey();
    }
    std::string Write(const std::string& sContent)
    {
        const std::string sPath = Path("secrets.cfg");
        unlink(sPath.c_str());
        std::ofstream(sPath) << sContent;
        chmod(sPath.c_str(), 0600);
        return sPath;
    }
};

TEST_F(EscrowTransportKeyTest, TheLineSetsTheKeyAndItsAbsenceClearsIt)
{
    CApiError error;
    ASSERT_TRUE(LoadInstallationSecrets(
        Write(std::string(kSecretsLine) + "Escrow Transport Key : A0A1A2A3A4A5A6A7A8A9AAABACADAEAF\n").c_str(), error))
        << error.m_sText;
    {
        const CEscrowTransportKeyCopy key;
        ASSERT_TRUE(key.Holds());
        const unsigned char expected[16] = {0xA0, 0xA1, 0xA2, 0xA3, 0xA4, 0xA5, 0xA6, 0xA7,
                                            0xA8, 0xA9, 0xAA, 0xAB, 0xAC, 0xAD, 0xAE, 0xAF};
        EXPECT_EQ(std::memcmp(key.Bytes(), expected, 16), 0);
    }
    ASSERT_TRUE(LoadInstallationSecrets(Write(kSecretsLine).c_str(), error)) << error.m_sText;
    EXPECT_FALSE(CEscrowTransportKeyCopy().Holds());
}

TEST_F(EscrowTransportKeyTest, AMalformedKeyRefusesTheFileAndKeepsTheKeyOut)
{
    for (const char* pszValue : {"A0A1A2A3A4A5A6A7A8A9AAABACADAE", "A0A1A2A3A4A5A6A7A8A9AAABACADAEAFB0",
                                 "Z0A1A2A3A4A5A6A7A8A9AAABACADAEAF", ""}) {
        SCOPED_TRACE(pszValue);
        CApiError error;
        EXPECT_FALSE(LoadInstallationSecrets(
            Write(std::string(kSecretsLine) + "Escrow Transport Key : " + pszValue + "\n").c_str(), error));
        EXPECT_EQ(error.m_nNumber, kEscrowKeyInvalid);
        // The refusal names the line, never a value.
        EXPECT_EQ(error.m_sText.find("A0A1"), std::string::npos) << error.m_sText;
        EXPECT_FALSE(CEscrowTransportKeyCopy().Holds());
    }
}

// The key-block transport key is a line of its own, read and refused as the
// escrow key's is, and independent of it.
TEST_F(EscrowTransportKeyTest, TheKeyBlockTransportKeyLineIsItsOwnKey)
{
    CApiError error;
    ASSERT_TRUE(LoadInstallationSecrets(
        Write(std::string(kSecretsLine) + "Key Block Transport Key : B0B1B2B3B4B5B6B7B8B9BABBBCBDBEBF\n").c_str(),
        error))
        << error.m_sText;
    {
        const CKeyBlockTransportKeyCopy key;
        ASSERT_TRUE(key.Holds());
        const unsigned char expected[16] = {0xB0, 0xB1, 0xB2, 0xB3, 0xB4, 0xB5, 0xB6, 0xB7,
                                            0xB8, 0xB9, 0xBA, 0xBB, 0xBC, 0xBD, 0xBE, 0xBF};
        EXPECT_EQ(std::memcmp(key.Bytes(), expected, 16), 0);
        EXPECT_FALSE(CEscrowTransportKeyCopy().Holds());
    }
    EXPECT_FALSE(LoadInstallationSecrets(
        Write(std::string(kSecretsLine) + "Key Block Transport Key : B0B1B2B3\n").c_str(), error));
    EXPECT_EQ(error.m_nNumber, kEscrowKeyInvalid);
    EXPECT_EQ(error.m_sText.find("B0B1"), std::string::npos) << error.m_sText;
    // A file without the line takes the key away.
    ASSERT_TRUE(LoadInstallationSecrets(Write(kSecretsLine).c_str(), error)) << error.m_sText;
    EXPECT_FALSE(CKeyBlockTransportKeyCopy().Holds());
}

}  // namespace
