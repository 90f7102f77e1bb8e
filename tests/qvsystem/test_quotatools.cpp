// The tools value of the tool-settings requests: the three mask bits that
// follow the quotas, and the stamp a value carries through its scrambled
// form.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>

#include "qvsystem/operator/clients/quotatools.h"
#include "util/bytescrambler.h"

namespace {

TEST(QuotaToolBits, EachQuotaBitFollowsItsQuotaAndTheOtherBitsPass)
{
    struct Case {
        uint32_t nMask;
        int64_t nLocal, nRemote;
        double dCapacity;
        uint32_t nExpected;
    };
    const Case kCases[] = {
        {0x00000000, 0, 0, 0, 0x00000000},
        {0x00000000, 1, 1, 0.5, 0x00070000},
        {0xFFFFFFFF, 0, 0, 0, 0xFFF8FFFF},
        {0xFFFFFFFF, 5, 0, -1, 0xFFFAFFFF},   // a negative capacity is no store
        {0x00070005, 0, 2, 0, 0x00040005},
        {0x80000001, -1, 1, 100, 0x80050001},  // a negative count allows none
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.nMask);
        EXPECT_EQ(DeriveQuotaToolBits(c.nMask, c.nLocal, c.nRemote, c.dCapacity), c.nExpected);
    }
}

TEST(QuotaToolBits, AValueKeepsMaskAndStampThroughTheScramblerAndMatchesOnlyItsOwnStamp)
{
    char tools[quotatools::kToolsSize];
    quotatools::Scramble({0x12345678, 0xBEEF}, tools);
    // Scrambled as a whole: the plain bytes do not show.
    const unsigned char plain[] = {0x78, 0x56, 0x34, 0x12, 0xEF, 0xBE};
    EXPECT_NE(std::memcmp(tools, plain, sizeof plain), 0);
    unsigned char bytes[quotatools::kToolsSize];
    std::memcpy(bytes, tools, sizeof bytes);
    UnscrambleBuffer(bytes, sizeof bytes);
    EXPECT_EQ(std::memcmp(bytes, plain, sizeof plain), 0);

    const quotatools::PlainTools back = quotatools::Unscramble(tools);
    EXPECT_EQ(back.nMask, 0x12345678u);
    EXPECT_EQ(back.nStamp, 0xBEEF);
    // Only the low 16 bits of the stamp travel: a time that differs above
    // them matches, one that differs in them does not.
    EXPECT_TRUE(quotatools::StampMatches(tools, 0x6789BEEF));
    EXPECT_TRUE(quotatools::StampMatches(tools, 0xBEEF));
    EXPECT_FALSE(quotatools::StampMatches(tools, 0x6789BEEE));
    EXPECT_FALSE(quotatools::StampMatches(tools, 0xEFBE));
    // The zero value is its own scrambled form: a new client's value, which
    // is sent with stamp 0, comes back valid.
    char zero[quotatools::kToolsSize] = {};
    EXPECT_TRUE(quotatools::StampMatches(zero, 0));
    EXPECT_EQ(quotatools::Unscramble(zero).nMask, 0u);
}

}  // namespace
