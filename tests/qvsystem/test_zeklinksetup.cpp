// The archiving server's public key as an installation setting
// (qvsystem/app/zeklinksetup.h): the configuration file's two hexadecimal
// DER INTEGERs become the link's key; anything unusable leaves no key at
// all, never a half or an earlier one.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <fstream>
#include <string>
#include <vector>

#include "common/bytes.h"
#include "common/tempdir.h"
#include "common/testrsakey.h"
#include "common/zekarchiver/testzekarchiver.h"
#include "ombrixapi/apierror.h"
#include "qvsystem/app/zeklinksetup.h"
#include "qvsystem/config/qvconfig.h"
#include "system/links/zekarchiverconnection.h"
#include "util/config/configfile.h"

namespace zeklinksetup {
namespace {

// Gives the archiving server's key as texts, as a key file and through a parsed configuration
// file, and reads back what GetZekArchiverPublicKey then holds. The key is shared by the whole
// process: the refusal cases first install a good one, so that an empty key afterwards proves it
// was removed, and each test ends by setting an empty key. Reading a configuration only collects
// the texts or the file's name; one of the Apply functions has to be called to turn them into the
// key.
std::string TestModulusHex()
{
    const CTestRsaKey& key = TestRsaKey();
    return ToHex(CTestZekArchiver::DerInteger(Bytes(key.m_Modulus.begin(), key.m_Modulus.end())));
}

// The length 517 is that of the whole DER INTEGER: one tag byte, three length bytes, a zero byte
// that keeps the number positive and the 512 bytes of a 4096-bit modulus.
TEST(ZekLinkSetup, TheConfigurationFilesTextsBecomeTheKeyOrNoKey)
{
    const std::string sModulus = TestModulusHex();
    // bApplied and the length are separate because two empty texts are a valid way to have no key:
    // the call succeeds and the length is 0.
    struct Case {
        const char* pszWhat;
        std::string sModulus;
        std::string sExponent;
        bool bApplied;
        unsigned nModulusLength;  // of the key set afterwards
    };
    // In "02 03 01 00 01" 02 is the INTEGER tag, 03 the length and the rest 65537. The refused
    // texts each break one rule: eleven digits make no whole bytes, 04 is another tag, a sixth
    // byte lies beyond the stated length, and 0201ff encodes -1. Spaces and colons between the
    // bytes are skipped.
    const Case cases[] = {
        {"a 4096-bit key", sModulus, "02 03 01 00 01", true, 517},
        {"colons between the bytes", sModulus, "02:03:01:00:01", true, 517},
        {"no key", "", "", true, 0},
        {"only the modulus", sModulus, "", false, 0},
        {"an odd number of digits", sModulus, "0203010001 0", false, 0},
        {"not hexadecimal", sModulus, "02030100zz", false, 0},
        {"not a DER INTEGER", sModulus, "04030100 01", false, 0},
        {"bytes after the INTEGER", sModulus, "0203010001 00", false, 0},
        {"a negative number", sModulus, "0201ff", false, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pszWhat);
        ASSERT_TRUE(ApplyZekArchiverKeyTexts(sModulus, "0203010001"));  // an earlier key
        EXPECT_EQ(ApplyZekArchiverKeyTexts(c.sModulus, c.sExponent), c.bApplied);
        const SZekArchiverPublicKey key = GetZekArchiverPublicKey();
        EXPECT_EQ(key.zek_rsa_public_key_modulus_len, c.nModulusLength);
        EXPECT_EQ(key.zek_rsa_public_key_modulus.size(), c.nModulusLength);
        // The exponent goes together with the modulus: five bytes with a key, none without.
        EXPECT_EQ(key.zek_rsa_public_key_exponent_len, c.nModulusLength != 0 ? 5u : 0u);
    }
    SetZekArchiverPublicKey({}, {});
}

// The first part checks only that each text reaches its own getter unchanged, so these short
// numbers need not form a usable key.
TEST(ZekLinkSetup, TheConfigurationFileCarriesBothTexts)
{
    const std::string sText = "Zek RSA Public Key Modulus : 0203010001\nZek RSA Public Key Exponent : 020103\n";
    CConfigFile file;
    file.ParseText(sText.data(), sText.size());
    CQvConfig config;
    CApiError error;
    ASSERT_TRUE(config.ReadConfigFile(file, error)) << error.m_sText;
    EXPECT_EQ(config.GetZekKeyModulusText(), "0203010001");
    EXPECT_EQ(config.GetZekKeyExponentText(), "020103");

    // The lines the tests give a real server carry the test key whole.
    const std::string sLines = CTestZekArchiver::ConfigFileLines();
    CConfigFile keyFile;
    keyFile.ParseText(sLines.data(), sLines.size());
    // The same config object is read a second time, and the new file's texts take the place of the
    // first ones.
    ASSERT_TRUE(config.ReadConfigFile(keyFile, error)) << error.m_sText;
    ASSERT_TRUE(ApplyZekArchiverKeyTexts(config.GetZekKeyModulusText(), config.GetZekKeyExponentText()));
    const SZekArchiverPublicKey key = GetZekArchiverPublicKey();
    const CTestRsaKey& testKey = TestRsaKey();
    // The comparison covers the DER header too, as the key keeps the encoded INTEGER and not the
    // bare number.
    EXPECT_EQ(Bytes(key.zek_rsa_public_key_modulus.begin(), key.zek_rsa_public_key_modulus.end()),
              CTestZekArchiver::DerInteger(Bytes(testKey.m_Modulus.begin(), testKey.m_Modulus.end())));
    EXPECT_EQ(key.zek_rsa_public_key_exponent_len, 5u);
    SetZekArchiverPublicKey({}, {});
}

// A key file: the test key's SubjectPublicKeyInfo becomes the same key as
// the texts give; a missing, unreadable or unprotected file, or one that
// holds no RSA public key, leaves no key, and the links' refusal names it.
TEST(ZekLinkSetup, AKeyFileBecomesTheKeyOrNoKeyNamingTheFile)
{
    const CTestDir dir("qvzekkey_");
    // The stream is a temporary and is closed at the end of its statement, so the file is complete
    // before its mode changes. chmod sets the mode explicitly because the umask would otherwise
    // have a say in it.
    const auto write = [&](const char* pszName, const Bytes& bytes, mode_t nMode) {
        const std::string sPath = dir.Path(pszName);
        std::ofstream(sPath, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                                    static_cast<std::streamsize>(bytes.size()));
        chmod(sPath.c_str(), nMode);
        return sPath;
    };
    const std::string sGood = write("archiver.der", CTestZekArchiver::PublicKeyInfoDer(), 0600);
    ASSERT_TRUE(ApplyZekArchiverKeyFile(sGood));
    const SZekArchiverPublicKey key = GetZekArchiverPublicKey();
    // Replaces the key read from the file, which has already been copied, so both ways of setting
    // it can be compared.
    CTestZekArchiver::InstallTestKey();
    const SZekArchiverPublicKey texts = GetZekArchiverPublicKey();
    EXPECT_EQ(key.zek_rsa_public_key_modulus, texts.zek_rsa_public_key_modulus);
    EXPECT_EQ(key.zek_rsa_public_key_exponent, texts.zek_rsa_public_key_exponent);
    EXPECT_EQ(key.zek_rsa_public_key_modulus_len, 517u);

    Bytes cut = CTestZekArchiver::PublicKeyInfoDer();
    // One byte less makes the outer DER length point beyond the end of the data.
    cut.resize(cut.size() - 1);
    // The last file holds the right key but is writable by everyone, so it is refused for its mode
    // alone. The private key is valid DER of another structure.
    const std::string cases[] = {
        dir.Path("missing.der"),
        write("cut.der", cut, 0600),
        write("private.der", Bytes(TestRsaKey().m_PrivateKeyDer.begin(), TestRsaKey().m_PrivateKeyDer.end()), 0600),
        write("open.der", CTestZekArchiver::PublicKeyInfoDer(), 0666),
    };
    for (const std::string& sPath : cases) {
        SCOPED_TRACE(sPath);
        // The good key is installed again in each round; otherwise the length 0 could stem from
        // the round before.
        ASSERT_TRUE(ApplyZekArchiverKeyFile(sGood));
        EXPECT_FALSE(ApplyZekArchiverKeyFile(sPath));
        EXPECT_EQ(GetZekArchiverPublicKey().zek_rsa_public_key_modulus_len, 0u);
    }

    // The configuration file names the file.
    const std::string sText = "Zek Public Key File : " + sGood + "\nAllow Plain Archiver Link : 1\n";
    CConfigFile file;
    file.ParseText(sText.data(), sText.size());
    CQvConfig config;
    CApiError error;
    ASSERT_TRUE(config.ReadConfigFile(file, error)) << error.m_sText;
    // The getter returns the path as written; the file itself is not applied here.
    EXPECT_EQ(config.GetZekPublicKeyFile(), sGood);
    EXPECT_TRUE(config.GetAllowPlainArchiverLink());
    SetZekArchiverPublicKey({}, {});
}

}  // namespace
}  // namespace zeklinksetup
