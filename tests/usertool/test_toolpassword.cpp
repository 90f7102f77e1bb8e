// The tool's password text form: round trips, the block layout for 0, 11,
// 12 and 28 bytes checked by deciphering with the openssl command line, the
// refusals (marker, digits, length, padding) on texts openssl enciphered,
// and a wrong key.
#include <gtest/gtest.h>

#include <cctype>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "common/opensslcli.h"
#include "common/tempdir.h"
#include "ombrixapi/apierror.h"
#include "usertool/toolpassword.h"

namespace toolpassword_test {
namespace {

// Checks the product's password encoder and decoder against an independent AES, the openssl
// program, in both directions under one shared key. Texts that CToolPasswordValue makes are split
// into vector and ciphertext and deciphered by openssl; blocks laid out by hand are enciphered by
// openssl and handed to CToolPasswordValue. The fixture carries those exchanges through files in
// its temporary directory. In SetValue and GetPlainValue the bool argument selects the text form
// (true) or the plain password (false), so a round trip sets with one and gets with the other.
const ToolPasswordKey kKey = {'T', 'R', 'E', 'M', 'O', 'L', 'O', '-', 'F', 'J', 'O', 'R', 'D', 'B', 'A', 'Y'};
// The same 16 bytes as kKey, in the hex form that openssl's -K option takes; change both together
// or the two sides no longer share a key.
const char kKeyHex[] = "5452454D4F4C4F2D464A4F5244424159";

std::string Hex(const std::vector<unsigned char>& bytes)
{
    std::string s;
    char digits[3];
    for (unsigned char c : bytes) {
        std::snprintf(digits, sizeof digits, "%02X", c);
        s += digits;
    }
    return s;
}

// Takes two digits at a time, so "0AFF" gives 10 and 255. An odd last digit is dropped, and
// std::stoi throws on a pair such as "GG".
std::vector<unsigned char> Unhex(const std::string& s)
{
    std::vector<unsigned char> bytes;
    for (size_t i = 0; i + 1 < s.size(); i += 2)
        bytes.push_back(static_cast<unsigned char>(std::stoi(s.substr(i, 2), nullptr, 16)));
    return bytes;
}

class ToolPassword : public ::testing::Test, protected CTestDir {
protected:
    // AES-128-CBC without padding by the openssl command line.
    std::vector<unsigned char> Openssl(bool bEncrypt, const std::vector<unsigned char>& iv,
                                       const std::vector<unsigned char>& in)
    {
        const std::string sIn = Path("in.bin"), sOut = Path("out.bin");
        // The stream is a temporary, so the file is flushed and closed at the end of this
        // statement, before openssl opens it.
        std::ofstream(sIn, std::ios::binary).write(reinterpret_cast<const char*>(in.data()),
                                                   static_cast<std::streamsize>(in.size()));
        // The same output name serves each call; without this, a failed run would hand back the
        // bytes of the call before.
        std::remove(sOut.c_str());
        // With -nopad openssl neither adds nor strips padding, so the format's own padding bytes
        // stay visible. The input must then be a multiple of 16 bytes.
        EXPECT_TRUE(RunOpenssl({"enc", bEncrypt ? "-e" : "-d", "-aes-128-cbc", "-nopad", "-K", kKeyHex, "-iv",
                                Hex(iv), "-in", sIn, "-out", sOut}));
        std::stringstream out;
        out << std::ifstream(sOut, std::ios::binary).rdbuf();
        const std::string s = out.str();
        return std::vector<unsigned char>(s.begin(), s.end());
    }
    // A text form whose block openssl enciphered.
    std::string MadeByOpenssl(const std::vector<unsigned char>& block)
    {
        // A fixed vector is enough here, because the text carries it in its first 32 digits and
        // the decoder reads it from there.
        const std::vector<unsigned char> iv(16, 0x5A);
        return std::string(kToolPasswordMarker) + Hex(iv) + Hex(Openssl(true, iv, block));
    }
    static std::string Decoded(const std::string& sText, CApiError& error)
    {
        CToolPasswordValue value(kKey);
        // If GetPlainValue reported success without writing a result, this value would come back
        // and fail the caller's comparison.
        std::string sPlain = "untouched";
        EXPECT_TRUE(value.SetValue(sText, true, error));
        if (!value.GetPlainValue(sPlain, false, error))
            return "refused";
        return sPlain;
    }
};

TEST_F(ToolPassword, TheBlockIsLengthPasswordAndPaddingUnderTheKeyAndAFreshVector)
{
    struct Case {
        std::string sPassword;
        // 32 digits for the vector plus 32 per cipher block: 28 password bytes and the 4 length
        // bytes fill two blocks, so 32 + 64 = 96.
        size_t nDigits;    // after the marker
        // Bytes that bring 4 + password length up to a multiple of 16: 4 + 11 needs 1, while 4 +
        // 12 needs 0. Unlike PKCS#7, an exact fit gets no extra block.
        size_t nPadding;
    };
    const Case cases[] = {
        {"", 64, 12},
        {"elevenbytes", 64, 1},
        {"twelve-bytes", 64, 0},
        {"twenty-eight-bytes-exactly!!", 96, 0},
        {std::string("nul\0inside", 10), 64, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.sPassword);
        CApiError error;
        CToolPasswordValue value(kKey);
        ASSERT_TRUE(value.SetValue(c.sPassword, false, error)) << error.m_sText;
        std::string sText;
        ASSERT_TRUE(value.GetPlainValue(sText, true, error));
        ASSERT_TRUE(IsToolPasswordText(sText));
        const std::string sDigits = sText.substr(kToolPasswordMarkerLength);
        EXPECT_EQ(sDigits.size(), c.nDigits);
        EXPECT_EQ(sDigits.find_first_not_of("0123456789ABCDEF"), std::string::npos) << "upper-case digits";

        const std::vector<unsigned char> bytes = Unhex(sDigits);
        const std::vector<unsigned char> iv(bytes.begin(), bytes.begin() + 16);
        const std::vector<unsigned char> block =
            Openssl(false, iv, std::vector<unsigned char>(bytes.begin() + 16, bytes.end()));
        // The length field is four bytes, highest first; these passwords are short enough to need
        // just the last one.
        std::vector<unsigned char> expected = {0, 0, 0, static_cast<unsigned char>(c.sPassword.size())};
        expected.insert(expected.end(), c.sPassword.begin(), c.sPassword.end());
        // Each padding byte holds the password's length, not the padding count: "elevenbytes" ends
        // in one byte of 11, and the empty password in twelve zeros.
        expected.insert(expected.end(), c.nPadding, static_cast<unsigned char>(c.sPassword.size()));
        EXPECT_EQ(Hex(block), Hex(expected));

        std::string sPlain;
        // A separate object, so the password can come only from the text and not from what the
        // encoding object still holds.
        CToolPasswordValue back(kKey);
        ASSERT_TRUE(back.SetValue(sText, true, error));
        ASSERT_TRUE(back.GetPlainValue(sPlain, false, error)) << error.m_sText;
        EXPECT_EQ(sPlain, c.sPassword);

        // A second encoding has a new vector and still decodes.
        CToolPasswordValue again(kKey);
        std::string sSecond;
        ASSERT_TRUE(again.SetValue(c.sPassword, false, error));
        ASSERT_TRUE(again.GetPlainValue(sSecond, true, error));
        EXPECT_NE(sSecond, sText);
        EXPECT_EQ(Decoded(sSecond, error), c.sPassword);
    }
}

TEST_F(ToolPassword, TextsOfOpensslDecodeAndBrokenOnesAreRefusedWithTheirReason)
{
    // A block openssl enciphered reads back, in lower-case digits too.
    const std::vector<unsigned char> goodBlock = {0, 0, 0, 5, 's', 'e', 'c', 'r', 't', 5, 5, 5, 5, 5, 5, 5};
    CApiError error;
    const std::string sGood = MadeByOpenssl(goodBlock);
    EXPECT_EQ(Decoded(sGood, error), "secrt") << error.m_sText;
    std::string sLower = sGood;
    // Starts after the marker, which must keep its case; a lower-case marker is among the refusals
    // below.
    for (size_t i = kToolPasswordMarkerLength; i < sLower.size(); ++i)
        sLower[i] = static_cast<char>(std::tolower(static_cast<unsigned char>(sLower[i])));
    EXPECT_EQ(Decoded(sLower, error), "secrt");

    std::vector<unsigned char> badPad = goodBlock;
    badPad[15] = 6;
    std::vector<unsigned char> tooLong = goodBlock;
    tooLong[3] = 13;   // only 12 bytes follow the length field
    // The length now reads 0x80000005, negative if taken as a signed 32-bit number, so a signed
    // comparison with the room would let it through.
    std::vector<unsigned char> bigLength = goodBlock;
    bigLength[0] = 0x80;

    struct Case {
        const char* pszName;
        std::string sText;
        const char* pszReason;
    };
    const std::string sMarker = kToolPasswordMarker;
    // 62 digits are 31 bytes, short of a vector and one block; 80 are 40 bytes, a vector and one
    // and a half blocks. An odd count is reported as bad hex, not as a bad length.
    const Case cases[] = {
        {"no marker", "OMBRIX-TOOL-PASSWORD" + sGood.substr(kToolPasswordMarkerLength), "wrong start"},
        {"lower-case marker", "ombrix-tool-password:" + sGood.substr(kToolPasswordMarkerLength), "wrong start"},
        {"marker alone", sMarker, "invalid length"},
        {"62 digits", sMarker + std::string(62, 'A'), "invalid length"},
        {"80 digits", sMarker + std::string(80, 'A'), "invalid length"},
        {"odd count", sGood + "A", "not hex data"},
        {"not a digit", sGood.substr(0, sGood.size() - 1) + "G", "not hex data"},
        {"padding of another value", MadeByOpenssl(badPad), "invalid padding"},
        {"length beyond the block", MadeByOpenssl(bigLength), "invalid length"},
        {"length one beyond the room", MadeByOpenssl(tooLong), "invalid length"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pszName);
        CToolPasswordValue value(kKey);
        CApiError refused;
        // Setting a broken text succeeds; the refusal comes when the plain value is asked for.
        ASSERT_TRUE(value.SetValue(c.sText, true, refused));
        std::string sOut = "kept";
        EXPECT_FALSE(value.GetPlainValue(sOut, false, refused));
        EXPECT_EQ(refused.m_sText, std::string("Data decoding error - invalid data. (") + c.pszReason + ")");
        unsigned char buffer[64] = {0xEE};
        // Room enough for these passwords, so a refusal is due to the text and not to the buffer.
        unsigned nLength = sizeof buffer;
        EXPECT_FALSE(value.Decode(c.sText, buffer, nLength, refused));
        EXPECT_EQ(buffer[0], 0xEE) << "the destination stays unchanged";
    }
    EXPECT_FALSE(IsToolPasswordText("ombrix-tool-password:00"));
}

TEST_F(ToolPassword, AnotherKeyFailsTheLengthOrThePaddingCheck)
{
    CApiError error;
    ToolPasswordKey other = kKey;
    // One flipped bit in the key is enough to turn the whole deciphered block into unrelated
    // bytes.
    other[0] ^= 1;
    int nRefused = 0;
    for (int i = 0; i < 20; ++i) {
        CToolPasswordValue value(kKey);
        std::string sText;
        ASSERT_TRUE(value.SetValue("operator-password-" + std::to_string(i), false, error));
        ASSERT_TRUE(value.GetPlainValue(sText, true, error));
        CToolPasswordValue wrong(other);
        std::string sPlain;
        ASSERT_TRUE(wrong.SetValue(sText, true, error));
        if (!wrong.GetPlainValue(sPlain, false, error)) {
            ++nRefused;
            EXPECT_TRUE(error.m_sText.find("(invalid length)") != std::string::npos ||
                        error.m_sText.find("(invalid padding)") != std::string::npos)
                << error.m_sText;
        }
    }
    // A wrong key can pass by chance, so one miss is allowed. The first four deciphered bytes
    // would have to form a length of at most 28 in these two-block texts, about 29 chances in
    // 2^32, before the padding is even compared.
    EXPECT_GE(nRefused, 19);
}

TEST_F(ToolPassword, TheBufferFormRefusesARoomTooSmall)
{
    CApiError error;
    CToolPasswordValue value(kKey);
    ASSERT_TRUE(value.SetValue("twelve-bytes", false, error));
    char buffer[16] = {};
    // One byte less than the password needs.
    unsigned nLength = 11;
    EXPECT_FALSE(value.GetPlainValueToBuffer(buffer, nLength, false, error));
    // nLength is the room on entry and the password's length on return, so it is set anew before
    // the second call.
    nLength = sizeof buffer;
    ASSERT_TRUE(value.GetPlainValueToBuffer(buffer, nLength, false, error)) << error.m_sText;
    EXPECT_EQ(std::string(buffer, nLength), "twelve-bytes");
}

} // namespace
} // namespace toolpassword_test
