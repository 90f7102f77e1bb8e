// Stored-secret values: the current AES forms, the older AES-256 and DES
// forms they replace, and the errors of malformed stored texts.  The layout
// of the current form is checked against the openssl command line.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "api/dataencryption.h"
#include "api/encryptedvalue.h"
#include "common/bytes.h"
#include "common/opensslcli.h"
#include "common/tempdir.h"
#include "ombrixapi/apierror.h"

namespace {

constexpr int64_t kDecodeError = 105500;
constexpr int64_t kEncodeError = 105501;
constexpr int64_t kKeyMissing = 105502;

const Bytes kSecretsKey = Pattern(32, 1112);
const Bytes kDesKey = FromHex("0123456789abcdef");

std::string UpperHex(const Bytes& b)
{
    std::string s = ToHex(b);
    for (char& c : s)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return s;
}

// The block the current forms encipher: length field, value, nPad bytes of
// nPadValue.
Bytes Block(uint32_t nLength, const Bytes& value, size_t nPad, unsigned char nPadValue)
{
    Bytes block;
    PutBE32(block, nLength);
    block = Concat(block, value);
    block.insert(block.end(), nPad, nPadValue);
    return block;
}

// The block a correct encoder builds for a value.
Bytes ExpectedBlock(const Bytes& value)
{
    const size_t nPad = (16 - (value.size() + 4) % 16) % 16;
    return Block(static_cast<uint32_t>(value.size()), value, nPad, static_cast<unsigned char>(value.size()));
}

Bytes AesCbcEncrypt(uint32_t nKeyLength, const unsigned char* pIV, Bytes data)
{
    CAESEncryption aes(nKeyLength);
    aes.SetKey(kSecretsKey.data());
    aes.SetIV(pIV);
    aes.Encrypt(data.data(), data.data(), static_cast<uint32_t>(data.size()));
    return data;
}

// A stored text of a current form built by hand from a block.
std::string CurrentForm(int nType, const Bytes& iv, const Bytes& block)
{
    const char* pszPrefix = nType == CEncryptedValue::TYPE_AES256 ? "aes-256-cbc$" : "aes-128-cbc$";
    return pszPrefix + UpperHex(Concat(iv, AesCbcEncrypt(nType == CEncryptedValue::TYPE_AES256 ? 32 : 16,
                                                         iv.data(), block)));
}

// The older DES form: 4 ignored bytes, then the length field, value and pad.
std::string DesForm(const Bytes& block)
{
    Bytes data = Concat(Pattern(4, 9), block);
    DESEncryption des;
    des.SetIV(nullptr);
    des.Encrypt(data.data(), data.data(), static_cast<uint32_t>(data.size()));
    return UpperHex(data);
}

void ExpectError(const CApiError& error, int64_t nNumber, const char* pszAdded)
{
    EXPECT_EQ(error.m_nNumber, nNumber) << error.m_sText;
    const std::string sSuffix = std::string(" (") + pszAdded + ")";
    EXPECT_TRUE(error.m_sText.size() > sSuffix.size() &&
                error.m_sText.compare(error.m_sText.size() - sSuffix.size(), sSuffix.size(), sSuffix) == 0)
        << error.m_sText;
}

class EncryptedValueTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        CEncryptedValue::SetStoredSecretsKey(kSecretsKey.data());
        ASSERT_TRUE(DESEncryption::SetDefaultKey(kDesKey.data()));
    }
    void TearDown() override
    {
        CEncryptedValue::ClearStoredSecretsKey();
        DESEncryption::ClearDefaultKey();
    }

    // Decodes with a buffer of nCapacity bytes; the value, or nothing.
    static bool Decode(const CEncryptedValue& value, const std::string& sText, size_t nCapacity, Bytes& out,
                       CApiError& error)
    {
        out.assign(nCapacity, 0xEE);
        size_t nLength = nCapacity;
        if (!value.Decode(sText, out.data(), nLength, error))
            return false;
        out.resize(nLength);
        return true;
    }

    static Bytes Plain(const CEncryptedValue& value)
    {
        std::string s;
        CApiError error;
        EXPECT_TRUE(value.GetPlainValue(s, false, error)) << error.m_sText;
        return FromText(s);
    }
};

// ---- Current forms --------------------------------------------------------------

TEST_F(EncryptedValueTest, CurrentFormsRoundTripWithTheirLayout)
{
    for (int nType : {CEncryptedValue::TYPE_AES128, CEncryptedValue::TYPE_AES256}) {
        for (size_t n : {0, 1, 5, 11, 12, 13, 27, 28, 100, 1500}) {
            SCOPED_TRACE("type " + std::to_string(nType) + ", " + std::to_string(n) + " bytes");
            Bytes plain = Pattern(n, static_cast<unsigned>(n));
            if (n > 3)
                plain[2] = 0; // values may hold NUL bytes
            CEncryptedValue value(nType);
            CApiError error;
            ASSERT_TRUE(value.SetValueData(plain.data(), plain.size(), false, error)) << error.m_sText;
            const std::string& sStored = value.GetStoredText();
            EXPECT_EQ(value.GetEffectiveType(sStored), nType);
            EXPECT_EQ(sStored.substr(0, 12), nType == 4 ? "aes-256-cbc$" : "aes-128-cbc$");
            const size_t nBlock = ExpectedBlock(plain).size();
            EXPECT_EQ(sStored.size(), 12 + 2 * (16 + nBlock));
            EXPECT_EQ(sStored.find_first_not_of("0123456789ABCDEF", 12), std::string::npos);
            EXPECT_EQ(Plain(value), plain);
        }
    }
}

TEST_F(EncryptedValueTest, BlockSizesFollowTheLength)
{
    const struct {
        size_t nValue;
        size_t nStoredLength;
    } cases[] = {
        {0, 12 + 2 * 32},  // one block: 4 length bytes, 12 pad bytes
        {5, 76},           // the worked example
        {12, 12 + 2 * 32}, // 4 + 12 fills one block: no pad
        {13, 12 + 2 * 48}, // two blocks, 15 pad bytes
    };
    for (const auto& c : cases) {
        CEncryptedValue value(CEncryptedValue::TYPE_AES256);
        CApiError error;
        const Bytes plain = Pattern(c.nValue, 3);
        ASSERT_TRUE(value.SetValueData(plain.data(), plain.size(), false, error));
        EXPECT_EQ(value.GetStoredText().size(), c.nStoredLength) << c.nValue;
    }
}

TEST_F(EncryptedValueTest, EveryEncodingDrawsAFreshIV)
{
    CEncryptedValue value(CEncryptedValue::TYPE_AES256);
    CApiError error;
    std::string sFirst, sSecond;
    const Bytes plain = FromText("same secret");
    ASSERT_TRUE(value.Encode(plain.data(), plain.size(), sFirst, error));
    ASSERT_TRUE(value.Encode(plain.data(), plain.size(), sSecond, error));
    EXPECT_NE(sFirst.substr(12, 32), sSecond.substr(12, 32));
    EXPECT_NE(sFirst, sSecond);
    for (const std::string& s : {sFirst, sSecond}) {
        Bytes out;
        ASSERT_TRUE(Decode(value, s, 64, out, error)) << error.m_sText;
        EXPECT_EQ(out, plain);
    }
}

TEST_F(EncryptedValueTest, TypeThreeUsesTheFirstHalfOfTheKey)
{
    // Forms built by hand under the first 16 key bytes decode; so does one
    // whose IV is arbitrary.
    const Bytes plain = FromText("0123456789abc");
    const std::string sText = CurrentForm(3, Pattern(16, 4), ExpectedBlock(plain));
    CEncryptedValue value(CEncryptedValue::TYPE_AES128);
    CApiError error;
    Bytes out;
    ASSERT_TRUE(Decode(value, sText, 32, out, error)) << error.m_sText;
    EXPECT_EQ(out, plain);
    // Lower-case digits are read too.
    std::string sLower = sText;
    for (size_t i = 12; i < sLower.size(); ++i)
        sLower[i] = static_cast<char>(std::tolower(static_cast<unsigned char>(sLower[i])));
    ASSERT_TRUE(Decode(value, sLower, 32, out, error)) << error.m_sText;
    EXPECT_EQ(out, plain);
}

// ---- Errors of stored texts ------------------------------------------------------

TEST_F(EncryptedValueTest, MalformedStoredTextsAreRefused)
{
    const Bytes iv = Pattern(16, 5);
    const Bytes value = FromText("hello");
    CEncryptedValue good(CEncryptedValue::TYPE_AES256);
    CApiError error;
    ASSERT_TRUE(good.SetValueData(value.data(), value.size(), false, error));
    const std::string sGood = good.GetStoredText();

    const struct {
        const char* pszName;
        std::string sText;
        const char* pszAdded;
    } cases[] = {
        {"one digit removed", sGood.substr(0, sGood.size() - 1), "not hex data"},
        {"non-digit character", sGood.substr(0, 20) + "G" + sGood.substr(21), "not hex data"},
        {"blank inside", sGood.substr(0, 20) + " " + sGood.substr(21), "not hex data"},
        {"prefix only", "aes-256-cbc$", "invalid length"},
        {"IV only", "aes-256-cbc$" + UpperHex(iv), "invalid length"},
        {"length beyond the data", CurrentForm(4, iv, Block(13, value, 7, 13)), "invalid length"},
        {"length of 2^32 - 1", CurrentForm(4, iv, Block(0xFFFFFFFF, value, 7, 0xFF)), "invalid length"},
        {"pad differs from the length", CurrentForm(4, iv, Block(5, value, 7, 6)), "invalid padding"},
        {"one bad pad byte", CurrentForm(4, iv, Concat(Block(5, value, 6, 5), {4})), "invalid padding"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.pszName);
        CApiError caseError;
        Bytes out;
        EXPECT_FALSE(Decode(good, c.sText, 1024, out, caseError));
        ExpectError(caseError, kDecodeError, c.pszAdded);
    }
}

TEST_F(EncryptedValueTest, ACipherFailureIsReported)
{
    // 17 bytes after the IV: not a whole number of AES blocks.
    CEncryptedValue value(CEncryptedValue::TYPE_AES256);
    CApiError error;
    Bytes out;
    EXPECT_FALSE(Decode(value, "aes-256-cbc$" + UpperHex(Pattern(33, 1)), 64, out, error));
    EXPECT_NE(error.m_nNumber, 0);
}

TEST_F(EncryptedValueTest, AValueLongerThanTheBufferIsRefusedWithoutWritingPastIt)
{
    CEncryptedValue value(CEncryptedValue::TYPE_AES256);
    CApiError error;
    const Bytes plain = FromText("0123456789");
    ASSERT_TRUE(value.SetValueData(plain.data(), plain.size(), false, error));
    Bytes buffer(16, 0xEE);
    size_t nLength = 9;
    EXPECT_FALSE(value.GetPlainValueToBuffer(buffer.data(), nLength, false, error));
    ExpectError(error, kDecodeError, "invalid length");
    EXPECT_EQ(buffer, Bytes(16, 0xEE));
    nLength = 10;
    ASSERT_TRUE(value.GetPlainValueToBuffer(buffer.data(), nLength, false, error));
    EXPECT_EQ(nLength, 10u);
    EXPECT_EQ(Bytes(buffer.begin(), buffer.begin() + 10), plain);
    EXPECT_EQ(buffer[10], 0xEE);
}

TEST_F(EncryptedValueTest, StoredTextGoesToABufferWithItsTerminator)
{
    CEncryptedValue value(CEncryptedValue::TYPE_AES128);
    CApiError error;
    ASSERT_TRUE(value.SetValue("pw", false, error));
    const std::string& sStored = value.GetStoredText();
    std::vector<char> buffer(sStored.size() + 1, 'x');
    size_t nLength = sStored.size(); // no room for the NUL
    EXPECT_FALSE(value.GetPlainValueToBuffer(reinterpret_cast<unsigned char*>(buffer.data()), nLength, true, error));
    ExpectError(error, kDecodeError, "invalid length");
    nLength = buffer.size();
    ASSERT_TRUE(value.GetPlainValueToBuffer(reinterpret_cast<unsigned char*>(buffer.data()), nLength, true, error));
    EXPECT_EQ(nLength, sStored.size());
    EXPECT_STREQ(buffer.data(), sStored.c_str());

    std::string sOut = "old";
    ASSERT_TRUE(value.GetPlainValue(sOut, true, error));
    EXPECT_EQ(sOut, sStored);
}

TEST_F(EncryptedValueTest, OwnFormIsStoredUncheckedAndFailsOnlyWhenDecoded)
{
    CEncryptedValue value(CEncryptedValue::TYPE_AES256);
    CApiError error;
    ASSERT_TRUE(value.SetValue("aes-256-cbc$NOT-HEX", true, error));
    EXPECT_EQ(value.GetStoredText(), "aes-256-cbc$NOT-HEX");
    std::string sOut = "old";
    EXPECT_FALSE(value.GetPlainValue(sOut, false, error));
    ExpectError(error, kDecodeError, "not hex data");
    EXPECT_TRUE(sOut.empty());
}

TEST_F(EncryptedValueTest, TheOtherPrefixIsReadAsTheOlderForm)
{
    // A type-4 object reads "aes-128-cbc$..." as unprefixed AES-256 digits.
    CEncryptedValue aes128(CEncryptedValue::TYPE_AES128);
    CApiError error;
    ASSERT_TRUE(aes128.SetValue("secret", false, error));
    CEncryptedValue aes256(CEncryptedValue::TYPE_AES256);
    EXPECT_EQ(aes256.GetEffectiveType(aes128.GetStoredText()), CEncryptedValue::TYPE_AES256_ZERO_IV);
    EXPECT_EQ(aes128.GetEffectiveType("0011"), CEncryptedValue::TYPE_DES);
    EXPECT_FALSE(aes256.SetValue(aes128.GetStoredText().c_str(), true, error));
    ExpectError(error, kDecodeError, "not hex data");
}

// ---- Keys and types ----------------------------------------------------------------

TEST_F(EncryptedValueTest, WithoutTheKeyNothingIsEncodedOrDecoded)
{
    CEncryptedValue value(CEncryptedValue::TYPE_AES256);
    CApiError error;
    ASSERT_TRUE(value.SetValue("secret", false, error));
    const std::string sStored = value.GetStoredText();

    CEncryptedValue::ClearStoredSecretsKey();
    EXPECT_FALSE(value.SetValue("other", false, error));
    EXPECT_EQ(error.m_nNumber, kKeyMissing);
    EXPECT_TRUE(value.GetStoredText().empty());
    error.Clear();
    Bytes out;
    EXPECT_FALSE(Decode(value, sStored, 64, out, error));
    EXPECT_EQ(error.m_nNumber, kKeyMissing);

    // Another key does not read the text as the value.
    CEncryptedValue::SetStoredSecretsKey(Pattern(32, 99).data());
    const bool bDecoded = Decode(value, sStored, 64, out, error);
    EXPECT_TRUE(!bDecoded || out != FromText("secret"));
}

TEST_F(EncryptedValueTest, AnUnknownTypeIsRefused)
{
    CEncryptedValue value(5);
    CApiError error;
    EXPECT_FALSE(value.SetValue("secret", false, error));
    ExpectError(error, kEncodeError, "invalid type");
    Bytes out;
    error.Clear();
    EXPECT_FALSE(Decode(value, "0011", 16, out, error));
    ExpectError(error, kDecodeError, "invalid type");
}

// ---- Older forms ---------------------------------------------------------------------

TEST_F(EncryptedValueTest, TheDesFormIsDecodedAndUpgraded)
{
    const Bytes plain = FromText("ftp password");                        // 12 bytes
    const std::string sOld = DesForm(Block(12, plain, 4, 12));           // 4 + 4 + 12 + 4 = 24
    CEncryptedValue value(CEncryptedValue::TYPE_AES128);
    CApiError error;
    ASSERT_TRUE(value.SetValue(sOld.c_str(), true, error)) << error.m_sText;
    EXPECT_EQ(value.GetStoredText().substr(0, 12), "aes-128-cbc$");
    EXPECT_EQ(Plain(value), plain);

    // Without pad bytes (4 + 4 + 8 = 16) and with NUL bytes in the value.
    const Bytes binary = {0, 1, 0, 2, 0, 3, 0, 4};
    Bytes out;
    ASSERT_TRUE(Decode(value, DesForm(Block(8, binary, 0, 8)), 64, out, error)) << error.m_sText;
    EXPECT_EQ(out, binary);
}

TEST_F(EncryptedValueTest, AFailedUpgradeLeavesTheStoredTextAlone)
{
    CEncryptedValue value(CEncryptedValue::TYPE_AES128);
    CApiError error;
    ASSERT_TRUE(value.SetValue("kept", false, error));
    const std::string sKept = value.GetStoredText();
    const Bytes plain = FromText("abc");
    const struct {
        std::string sText;
        const char* pszAdded;
    } cases[] = {
        {DesForm(Block(3, plain, 5, 4)), "invalid padding"},
        {DesForm(Block(40, plain, 5, 40)), "invalid length"},
        {"", "invalid length"},
        {"ABC", "not hex data"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.sText);
        CApiError caseError;
        EXPECT_FALSE(value.SetValue(c.sText.c_str(), true, caseError));
        ExpectError(caseError, kDecodeError, c.pszAdded);
        EXPECT_EQ(value.GetStoredText(), sKept);
    }
    // Without the DES key the cipher refuses.
    const std::string sValidDes = DesForm(Block(3, plain, 5, 3));
    DESEncryption::ClearDefaultKey();
    error.Clear();
    EXPECT_FALSE(value.SetValue(sValidDes.c_str(), true, error));
    EXPECT_NE(error.m_nNumber, 0);
    EXPECT_EQ(value.GetStoredText(), sKept);
}

// ---- Settings ------------------------------------------------------------------------

TEST_F(EncryptedValueTest, SettingValuesAreDecryptedInPlace)
{
    CEncryptedValue value(CEncryptedValue::TYPE_AES256);
    CApiError error;
    ASSERT_TRUE(value.SetValue("db-password", false, error));
    std::string sText = value.GetStoredText();
    ASSERT_TRUE(CEncryptedValue::DecryptSettingValue(sText, error)) << error.m_sText;
    EXPECT_EQ(sText, "db-password");

    // Just below the work area passes, a value that fills it is refused.
    const std::string sLong(1023, 'x');
    ASSERT_TRUE(value.SetValue(sLong.c_str(), false, error));
    sText = value.GetStoredText();
    ASSERT_TRUE(CEncryptedValue::DecryptSettingValue(sText, error)) << error.m_sText;
    EXPECT_EQ(sText, sLong);
    for (size_t n : {1024, 5000}) {
        const std::string sTooLong(n, 'y');
        ASSERT_TRUE(value.SetValue(sTooLong.c_str(), false, error));
        const std::string sStored = value.GetStoredText();
        sText = sStored;
        CApiError caseError;
        EXPECT_FALSE(CEncryptedValue::DecryptSettingValue(sText, caseError));
        ExpectError(caseError, kDecodeError, "invalid length");
        EXPECT_EQ(sText, sStored);
    }

    // A type-3 text is not a setting's form: refused, unchanged.
    CEncryptedValue aes128(CEncryptedValue::TYPE_AES128);
    ASSERT_TRUE(aes128.SetValue("x", false, error));
    sText = aes128.GetStoredText();
    EXPECT_FALSE(CEncryptedValue::DecryptSettingValue(sText, error));
    EXPECT_EQ(sText, aes128.GetStoredText());
}

// ---- Cross-check with the openssl command line -------------------------------------

class EncryptedValueOpenssl : public EncryptedValueTest, protected CTestDir {
protected:
    EncryptedValueOpenssl() : CTestDir("qvsecrets_") {}
    void SetUp() override
    {
        if (access(OPENSSL, X_OK) != 0)
            GTEST_SKIP() << OPENSSL << " is not installed";
        ASSERT_TRUE(IsCreated());
        EncryptedValueTest::SetUp();
    }

    // openssl enc with -nopad over the bytes; the result, or empty on failure.
    Bytes Enc(bool bDecrypt, const char* pszCipher, const Bytes& key, const Bytes& iv, const Bytes& in)
    {
        const std::string sIn = Path("in"), sOut = Path("out");
        {
            std::ofstream out(sIn, std::ios::binary | std::ios::trunc);
            out.write(reinterpret_cast<const char*>(in.data()), static_cast<std::streamsize>(in.size()));
        }
        std::vector<std::string> args = {"enc", pszCipher, "-nopad", "-K", ToHex(key), "-iv", ToHex(iv),
                                         "-in", sIn, "-out", sOut};
        if (bDecrypt)
            args.insert(args.begin() + 1, "-d");
        if (!RunOpenssl(args))
            return {};
        return FromText(ReadFile(sOut));
    }
};

TEST_F(EncryptedValueOpenssl, StoredTextsDecryptWithTheKeyAndIV)
{
    const struct {
        int nType;
        const char* pszCipher;
        size_t nKeyLength;
        size_t nValue;
    } cases[] = {
        {4, "-aes-256-cbc", 32, 0},  {4, "-aes-256-cbc", 32, 5},  {4, "-aes-256-cbc", 32, 12},
        {4, "-aes-256-cbc", 32, 13}, {3, "-aes-128-cbc", 16, 13}, {3, "-aes-128-cbc", 16, 40},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.pszCipher) + ", " + std::to_string(c.nValue) + " bytes");
        const Bytes plain = Pattern(c.nValue, 21);
        CEncryptedValue value(c.nType);
        CApiError error;
        ASSERT_TRUE(value.SetValueData(plain.data(), plain.size(), false, error)) << error.m_sText;
        const Bytes stored = FromHex(value.GetStoredText().substr(12));
        const Bytes iv(stored.begin(), stored.begin() + 16);
        const Bytes cipher(stored.begin() + 16, stored.end());
        const Bytes key(kSecretsKey.begin(), kSecretsKey.begin() + static_cast<std::ptrdiff_t>(c.nKeyLength));
        EXPECT_EQ(Enc(true, c.pszCipher, key, iv, cipher), ExpectedBlock(plain));
    }
}

TEST_F(EncryptedValueOpenssl, TheOlderAesFormIsDecodedAndUpgraded)
{
    // Type 2: AES-256-CBC of the text and its zero fill, zero IV, no prefix.
    const Bytes plain = FromText("smtp-secret");
    Bytes filled = plain;
    filled.resize(16, 0);
    const Bytes cipher = Enc(false, "-aes-256-cbc", kSecretsKey, Bytes(16, 0), filled);
    ASSERT_EQ(cipher.size(), 16u);
    const std::string sOld = UpperHex(cipher);

    CEncryptedValue value(CEncryptedValue::TYPE_AES256);
    CApiError error;
    ASSERT_TRUE(value.SetValue(sOld.c_str(), true, error)) << error.m_sText;
    EXPECT_EQ(value.GetStoredText().substr(0, 12), "aes-256-cbc$");
    EXPECT_EQ(Plain(value), filled); // every deciphered byte

    // Cut to the caller's buffer.
    Bytes out;
    ASSERT_TRUE(Decode(value, sOld, 4, out, error));
    EXPECT_EQ(out, FromText("smtp"));

    // A setting of the older form reads as its text.
    std::string sText = sOld;
    ASSERT_TRUE(CEncryptedValue::DecryptSettingValue(sText, error)) << error.m_sText;
    EXPECT_EQ(sText, "smtp-secret");
}

} // namespace
