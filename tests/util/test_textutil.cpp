// Hexadecimal digits (checked against the C library's formatting and
// character classes) and random UUID texts.
#include <gtest/gtest.h>

#include <cctype>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <set>
#include <string>

#include "platform/hextext.h"
#include "util/uuidtext.h"

TEST(HexText, EveryByteRoundTrips)
{
    for (int n = 0; n < 256; ++n) {
        const auto nByte = static_cast<uint8_t>(n);
        char szUpper[3] = {};
        char szLower[3] = {};
        char szExpected[3];
        ByteToHex(nByte, szUpper);
        ByteToLowerHex(nByte, szLower);
        snprintf(szExpected, sizeof(szExpected), "%02X", n);
        EXPECT_STREQ(szUpper, szExpected);
        snprintf(szExpected, sizeof(szExpected), "%02x", n);
        EXPECT_STREQ(szLower, szExpected);
        EXPECT_EQ(HexPairToByte(szUpper), nByte);
        EXPECT_EQ(HexPairToByte(szLower), nByte);
    }
}

TEST(HexText, DigitsOfEveryCharacter)
{
    for (int n = -128; n < 128; ++n) {
        const char c = static_cast<char>(n);
        const bool bDigit = n >= 0 && isxdigit(n);
        EXPECT_EQ(IsHexDigit(c), bDigit) << n;
        const char sz[2] = {c, '\0'};
        const int nExpected = bDigit ? static_cast<int>(strtol(sz, nullptr, 16)) : 0;
        EXPECT_EQ(HexDigitValue(c), nExpected) << n;
    }
}

TEST(HexText, PairWithNonDigits)
{
    struct Case {
        const char* pszText;
        uint8_t nByte;
    };
    const Case cases[] = {
        {"G1", 0x01}, {"1G", 0x10}, {"zz", 0x00}, {"fF", 0xFF}, {"A", 0xA0},
        {"", 0x00},   {"7f00", 0x7F}, {" 9", 0x09},
    };
    for (const Case& c : cases)
        EXPECT_EQ(HexPairToByte(c.pszText), c.nByte) << c.pszText;
}

TEST(UuidText, CanonicalVersion4Form)
{
    std::set<std::string> seen;
    int nVariantSeen[4] = {};
    for (int i = 0; i < 2000; ++i) {
        const std::string s = MakeUuidText();
        ASSERT_EQ(s.size(), 36u);
        for (size_t k = 0; k < s.size(); ++k) {
            if (k == 8 || k == 13 || k == 18 || k == 23)
                ASSERT_EQ(s[k], '-') << s;
            else
                ASSERT_TRUE(isxdigit(static_cast<unsigned char>(s[k])) && !isupper(s[k])) << s;
        }
        EXPECT_EQ(s[14], '4') << s;
        const char cVariant = s[19];
        ASSERT_TRUE(cVariant == '8' || cVariant == '9' || cVariant == 'a' || cVariant == 'b') << s;
        ++nVariantSeen[HexDigitValue(cVariant) - 8];
        EXPECT_TRUE(seen.insert(s).second) << "repeated " << s;
    }
    // The two free variant bits are random too.
    for (int nCount : nVariantSeen)
        EXPECT_GT(nCount, 0);
}
