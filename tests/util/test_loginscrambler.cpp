// The login scrambler: its byte transformation, the unit rule, the end of a
// scrambled text and the setting's text.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "common/bytes.h"
#include "util/loginscrambler.h"

namespace {

constexpr LoginScramblerKey kDefault = kDefaultLoginScramblerKey;

Bytes LoginScrambled(const LoginScramblerKey& key, Bytes b)
{
    ScrambleLoginBytes(key, b.data(), b.size());
    return b;
}

Bytes LoginDescrambled(const LoginScramblerKey& key, Bytes b)
{
    DescrambleLoginBytes(key, b.data(), b.size());
    return b;
}

} // namespace

// Every client ships with the default key: a change of it, or of the byte
// transformation, must show here.  Worked by hand for 0xF7 and 3:
// 0x00 ^ 0xF7 = 0xF7 -> 0xFE; 0x41 ^ 0xF7 = 0xB6 -> 0xD6; 0xFF ^ 0xF7 = 0x08 -> 0x01.
TEST(LoginScrambler, DefaultKeyMatchesHandComputedBytes)
{
    EXPECT_EQ(kDefault, (LoginScramblerKey{0xF7, 3}));
    const struct {
        uint8_t nPlain;
        uint8_t nScrambled;
    } cases[] = {{0x00, 0xFE}, {0x41, 0xD6}, {0xFF, 0x01}, {0xF7, 0x00}};
    for (const auto& c : cases) {
        EXPECT_EQ(ScrambleLoginByte(kDefault, c.nPlain), c.nScrambled) << int(c.nPlain);
        EXPECT_EQ(DescrambleLoginByte(kDefault, c.nScrambled), c.nPlain) << int(c.nPlain);
    }
}

TEST(LoginScrambler, EveryByteRoundTripsUnderEveryRotation)
{
    for (int nXor : {0x01, 0x5A, 0xF7, 0xFE}) {
        for (int nRotation = 1; nRotation <= 7; ++nRotation) {
            const LoginScramblerKey key{static_cast<uint8_t>(nXor), static_cast<uint8_t>(nRotation)};
            for (int b = 0; b < 256; ++b) {
                const uint8_t nScrambled = ScrambleLoginByte(key, static_cast<uint8_t>(b));
                ASSERT_EQ(DescrambleLoginByte(key, nScrambled), b) << nXor << "/" << nRotation;
                // Only the XOR byte scrambles to 0, which ends a text.
                ASSERT_EQ(nScrambled == 0, b == nXor) << nXor << "/" << nRotation << " byte " << b;
            }
        }
    }
}

// The unit rule: two XOR bytes at an even offset of an even count travel as
// 0xFF 0xFF; anywhere else each scrambles alone.
TEST(LoginScrambler, UnitsOfTwoConstantBytes)
{
    const struct {
        const char* pszCase;
        Bytes plain;
        Bytes scrambled;
        bool bRoundTrips;
    } cases[] = {
        {"ASCII unit", {0x00, 0x41}, {0xFE, 0xD6}, true},
        {"unit of two constant bytes", {0xF7, 0xF7}, {0x01, 0x01}, true},
        {"such a unit among others", {0x00, 0x41, 0xF7, 0xF7, 0x00, 0x41}, {0xFE, 0xD6, 0x01, 0x01, 0xFE, 0xD6}, true},
        {"the pair across two units", {0x41, 0xF7, 0xF7, 0x41}, {0xD6, 0x00, 0x00, 0xD6}, true},
        {"odd count: no units", {0xF7, 0xF7, 0x41}, {0x00, 0x00, 0xD6}, true},
        // The marker unit itself cannot travel: it comes back as the constant.
        {"plain marker unit", {0xFF, 0xFF}, {0x01, 0x01}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.pszCase);
        EXPECT_EQ(LoginScrambled(kDefault, c.plain), c.scrambled);
        if (c.bRoundTrips)
            EXPECT_EQ(LoginDescrambled(kDefault, c.scrambled), c.plain);
        else
            EXPECT_EQ(LoginDescrambled(kDefault, c.scrambled), Bytes(c.plain.size(), 0xF7));
    }
}

TEST(LoginScrambler, TextEndsAtItsFirstZeroByte)
{
    // "AB", then a unit holding one constant byte, then "C": the constant
    // scrambles to 0 and the receiver's text ends before it.
    const Bytes plain = {0x00, 0x41, 0x00, 0x42, 0xF7, 0x43, 0x00, 0x43};
    Bytes wire = LoginScrambled(kDefault, plain);
    ASSERT_EQ(wire[4], 0);
    const Bytes tail(wire.begin() + 4, wire.end());
    EXPECT_EQ(DescrambleLoginText(kDefault, wire.data(), wire.size()), 4u);
    EXPECT_EQ(Bytes(wire.begin(), wire.begin() + 4), Bytes(plain.begin(), plain.begin() + 4));
    EXPECT_EQ(Bytes(wire.begin() + 4, wire.end()), tail) << "the rest is left as it came";

    // A text without a 0 is descrambled whole, the unit rule included.
    Bytes whole = LoginScrambled(kDefault, {0xF7, 0xF7, 0x00, 0x41});
    EXPECT_EQ(DescrambleLoginText(kDefault, whole.data(), whole.size()), 4u);
    EXPECT_EQ(whole, (Bytes{0xF7, 0xF7, 0x00, 0x41}));
}

TEST(LoginScrambler, SettingText)
{
    const struct {
        const char* pszText;
        bool bValid;
        LoginScramblerKey key;
    } cases[] = {
        {"0xF7 3", true, {0xF7, 3}},
        {"90,5", true, {90, 5}},
        {" 0x01 , 7 ", true, {1, 7}},
        {"0376\t1", true, {0xFE, 1}},
        {"", false, {}},
        {"0xF7", false, {}},
        {"0 3", false, {}},        // a plain 0 byte would end every text
        {"255 3", false, {}},      // two constant bytes would scramble to zeros
        {"0xF7 0", false, {}},
        {"0xF7 8", false, {}},
        {"-1 3", false, {}},
        {"0xF7 3 1", false, {}},
        {"0xF7 3x", false, {}},
        {"x 3", false, {}},
        {"99999999999999999999 3", false, {}},
    };
    for (const auto& c : cases) {
        LoginScramblerKey key{0x11, 2};
        EXPECT_EQ(ParseLoginScramblerKey(c.pszText, key), c.bValid) << c.pszText;
        EXPECT_EQ(key, (c.bValid ? c.key : LoginScramblerKey{0x11, 2})) << c.pszText;
    }
    LoginScramblerKey back;
    ASSERT_TRUE(ParseLoginScramblerKey(FormatLoginScramblerKey({0x0A, 6}), back));
    EXPECT_EQ(back, (LoginScramblerKey{0x0A, 6}));
}
