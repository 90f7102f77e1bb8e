// The installation's secrets file: the keys it holds reach the stored-secrets
// coder and the DES cipher, and a file that others may read is refused.

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <string>

#include "api/dataencryption.h"
#include "api/encryptedvalue.h"
#include "common/bytes.h"
#include "common/tempdir.h"
#include "ombrixapi/apierror.h"
#include "util/config/billingcookiekey.h"
#include "util/config/secretsfile.h"

namespace {

// The first number comes from the coder when no stored-secrets key is installed, the other two
// from LoadInstallationSecrets: the file's protection, and a key that is absent or malformed.
constexpr int64_t kKeyMissing = 105502;
constexpr int64_t kUnprotected = 105901;
constexpr int64_t kKeyInvalid = 105902;

// 32 bytes, which the file holds as 64 hexadecimal digits.
const Bytes kKey = Pattern(32, 5);

// The installed keys are static state shared by the whole process. The fixture clears them before
// and after each test, so that a key left by one test cannot make another pass.
class SecretsFileTest : public ::testing::Test, protected CTestDir {
protected:
    SecretsFileTest() : CTestDir("qvsecretsfile_test_") {}
    void SetUp() override
    {
        ASSERT_TRUE(IsCreated());
        CEncryptedValue::ClearStoredSecretsKey();
        DESEncryption::ClearDefaultKey();
    }
    void TearDown() override
    {
        CEncryptedValue::ClearStoredSecretsKey();
        DESEncryption::ClearDefaultKey();
    }

    // Each call replaces the same file, so a path from an earlier call now names the new content.
    // Unlinking first keeps the mode of the earlier file from carrying over, and chmod sets the
    // exact mode because the umask applies at creation. The temporary stream is closed at the end
    // of its statement, so the content is complete on return.
    std::string Write(const std::string& sContent, mode_t nMode = 0600)
    {
        const std::string sPath = Path("secrets.cfg");
        unlink(sPath.c_str());
        std::ofstream(sPath) << sContent;
        chmod(sPath.c_str(), nMode);
        return sPath;
    }

    // Whether the coder holds the given stored-secrets key: a value encoded
    // with the installed key decodes under kKey.
    static bool HoldsKey(const Bytes& key)
    {
        CEncryptedValue value(CEncryptedValue::TYPE_AES256);
        CApiError error;
        if (!value.SetValue("probe", false, error))
            return false;
        // Replaces the installed key, and the given one stays installed afterwards. Call this only
        // when the test no longer needs the key that was loaded. With no key installed, SetValue
        // has already failed and the answer is false.
        CEncryptedValue::SetStoredSecretsKey(key.data());
        std::string sPlain;
        return value.GetPlainValue(sPlain, false, error) && sPlain == "probe";
    }
};

TEST_F(SecretsFileTest, BothKeysAreInstalled)
{
    const std::string sPath =
        Write("; installation secrets\nStored Secrets Key : " + ToHex(kKey) + "\nDES Default Key : 0123456789ABCDEF\n");
    CApiError error;
    ASSERT_TRUE(LoadInstallationSecrets(sPath.c_str(), error)) << error.m_sText;
    EXPECT_TRUE(HoldsKey(kKey));

    // The DES cipher now has a key: it encrypts like one keyed by hand.
    unsigned char block[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    // The same plaintext again, because Encrypt works in place here and overwrites its input.
    unsigned char expected[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    CApiError cipherError;
    DESEncryption installed;
    // No SetKey on this object: it can encrypt only because the load installed a default key.
    ASSERT_TRUE(installed.Encrypt(block, block, 8, cipherError)) << cipherError.m_sText;
    DESEncryption byHand;
    // The same key as in the file, but in lower case, so the file's upper-case digits must be read
    // to the same 8 bytes.
    ASSERT_TRUE(byHand.SetKey(FromHex("0123456789abcdef").data(), cipherError));
    ASSERT_TRUE(byHand.Encrypt(expected, expected, 8, cipherError));
    EXPECT_EQ(Bytes(block, block + 8), Bytes(expected, expected + 8));
}

TEST_F(SecretsFileTest, TheClusterSecretIsKeptWhenPresent)
{
    const Bytes secret = Pattern(32, 9);
    const std::string sGood = "Stored Secrets Key : " + ToHex(kKey) + "\n";
    CApiError error;
    ASSERT_TRUE(LoadInstallationSecrets(Write(sGood + "Cluster Secret : " + ToHex(secret) + "\n").c_str(), error))
        << error.m_sText;
    std::vector<unsigned char> held;
    ASSERT_TRUE(GetInstallationClusterSecret(held));
    EXPECT_EQ(secret, Bytes(held.begin(), held.end()));
    // A later file without one leaves none.
    ASSERT_TRUE(LoadInstallationSecrets(Write(sGood).c_str(), error)) << error.m_sText;
    // On failure the getter also empties the vector, which still held the 32 bytes of the first
    // load.
    EXPECT_FALSE(GetInstallationClusterSecret(held));
    EXPECT_TRUE(held.empty());
}

TEST_F(SecretsFileTest, TheBillingCookieKeyIsKeptWhenPresent)
{
    const Bytes key = Pattern(32, 11);
    const std::string sGood = "Stored Secrets Key : " + ToHex(kKey) + "\n";
    CApiError error;
    ASSERT_TRUE(LoadInstallationSecrets(Write(sGood + "Billing Cookie Key : " + ToHex(key) + "\n").c_str(), error))
        << error.m_sText;
    {
        // The block ends this copy before the second load, and the check after that load uses a
        // new one.
        const CBillingCookieKeyCopy held;
        ASSERT_TRUE(held.Holds());
        EXPECT_EQ(key, Bytes(held.Bytes(), held.Bytes() + kBillingCookieKeyLength));
    }
    // A later file without one leaves none.
    ASSERT_TRUE(LoadInstallationSecrets(Write(sGood).c_str(), error)) << error.m_sText;
    EXPECT_FALSE(CBillingCookieKeyCopy().Holds());
}

TEST_F(SecretsFileTest, BadFilesInstallNothing)
{
    const std::string sGood = "Stored Secrets Key : " + ToHex(kKey) + "\n";
    struct Case {
        const char* pszName;
        std::string sContent;
        mode_t nMode;
        int64_t nError;
    };
    // The first two cases have good content and fail on the mode alone: 0640 has the group's read
    // bit, 0602 the others' write bit. The rest are 0600 and fail on content. 31 bytes give 62
    // digits, two too few, while the 64 letters g have the right length but are no digits. The
    // last three put a malformed optional key after a good stored-secrets key.
    const Case cases[] = {
        {"readable by the group", sGood, 0640, kUnprotected},
        {"writable by others", sGood, 0602, kUnprotected},
        {"no stored-secrets key", "DES Default Key : 0123456789ABCDEF\n", 0600, kKeyInvalid},
        {"short key", "Stored Secrets Key : " + ToHex(Pattern(31, 5)) + "\n", 0600, kKeyInvalid},
        {"not hexadecimal", "Stored Secrets Key : " + std::string(64, 'g') + "\n", 0600, kKeyInvalid},
        {"malformed DES key", sGood + "DES Default Key : 0123\n", 0600, kKeyInvalid},
        {"malformed cluster secret", sGood + "Cluster Secret : " + ToHex(Pattern(16, 3)) + "\n", 0600,
         kKeyInvalid},
        {"malformed billing cookie key", sGood + "Billing Cookie Key : " + ToHex(Pattern(31, 4)) + "\n", 0600,
         kKeyInvalid},
    };
    for (const Case& c : cases) {
        const std::string sPath = Write(c.sContent, c.nMode);
        CApiError error;
        EXPECT_FALSE(LoadInstallationSecrets(sPath.c_str(), error)) << c.pszName;
        EXPECT_EQ(error.m_nNumber, c.nError) << c.pszName << ": " << error.m_sText;
        CEncryptedValue value(CEncryptedValue::TYPE_AES128);
        CApiError encodeError;
        // Encoding must fail for want of a key. For the cases built on sGood this means that a
        // valid stored-secrets key is not installed when another line of the same file, or its
        // mode, is refused.
        EXPECT_FALSE(value.SetValue("x", false, encodeError)) << c.pszName;
        EXPECT_EQ(encodeError.m_nNumber, kKeyMissing) << c.pszName;
    }

    // A symbolic link and a missing file are refused too.
    const std::string sTarget = Write(sGood);
    // The link points to a file that would load by its own path, so the refusal is due to the link
    // itself.
    ASSERT_EQ(symlink(sTarget.c_str(), Path("link.cfg").c_str()), 0);
    CApiError error;
    EXPECT_FALSE(LoadInstallationSecrets(Path("link.cfg").c_str(), error));
    EXPECT_EQ(error.m_nNumber, kUnprotected);
    EXPECT_FALSE(LoadInstallationSecrets(Path("missing.cfg").c_str(), error));
    // A missing file keeps the system's error number and is not reported as unprotected.
    EXPECT_EQ(error.m_nNumber, ENOENT);
}

}  // namespace
