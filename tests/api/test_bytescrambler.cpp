// The keyless byte scrambler for small raw fields in the database.

#include <gtest/gtest.h>

#include <random>

#include "util/bytescrambler.h"
#include "common/bytes.h"

namespace {

Bytes Scrambled(Bytes b)
{
    ScrambleBuffer(b.data(), b.size());
    return b;
}

} // namespace

// Worked by hand with the multiplier 0x35 (53): stored fields depend on it,
// so a changed multiplier must show here.
TEST(ByteScrambler, MatchesHandComputedValues)
{
    struct Case {
        Bytes plain;
        Bytes scrambled;
    };
    const Case cases[] = {
        // s = 6; 2 + 6 + 53*6 = 326 -> 70; 3 + 6 + 53*70 = 3719 -> 135.
        {{1, 2, 3}, {6, 70, 135}},
        // s = 0 (0xFF + 1 wraps): the first byte becomes 0, the second 1 + 0 + 0.
        {{0xFF, 0x01}, {0x00, 0x01}},
        {Bytes(6, 0), Bytes(6, 0)},
        // A single byte is its own sum.
        {{0xA7}, {0xA7}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(ToHex(c.plain));
        EXPECT_EQ(Scrambled(c.plain), c.scrambled);
        Bytes b = c.scrambled;
        UnscrambleBuffer(b.data(), b.size());
        EXPECT_EQ(b, c.plain);
    }
}

TEST(ByteScrambler, RoundTripsEveryLengthUpTo64)
{
    std::mt19937 rng(112);
    for (size_t n = 1; n <= 64; ++n) {
        for (const Bytes& plain : {RandomBytes(rng, n), Bytes(n, 0xFF), Pattern(n, static_cast<unsigned>(n))}) {
            SCOPED_TRACE(ToHex(plain));
            Bytes b = Scrambled(plain);
            UnscrambleBuffer(b.data(), b.size());
            EXPECT_EQ(b, plain);
        }
    }
}

TEST(ByteScrambler, EmptyBufferIsLeftAlone)
{
    unsigned char byte = 0x5A;
    ScrambleBuffer(&byte, 0);
    UnscrambleBuffer(&byte, 0);
    EXPECT_EQ(byte, 0x5A);
}
