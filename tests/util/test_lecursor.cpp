// The little-endian cursor: byte order, sign and zero extension, and what
// an operation does when too few bytes remain (the 64-bit ones move their
// low half first).
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "util/lecursor.h"

// Each call advances the pointer and lowers the remaining count, both passed by reference. The
// widths 1 + 2 + 4 + 8 + 4 use up the 19 bytes exactly.
TEST(LeCursor, PutsAndGetsEveryWidthLowByteFirst)
{
    std::vector<unsigned char> buffer(19, 0xEE);
    unsigned char* pOut = buffer.data();
    uint32_t nLeft = 19;
    ASSERT_TRUE(PutUInt8(pOut, nLeft, 0xA5));
    ASSERT_TRUE(PutUInt16LE(pOut, nLeft, 0x1234));
    ASSERT_TRUE(PutUInt32LE(pOut, nLeft, 0xFFFFFFFEu));
    ASSERT_TRUE(PutUInt64LE(pOut, nLeft, 0x0102030405060708ULL));
    ASSERT_TRUE(PutUInt32LE(pOut, nLeft, 0x80000000u));
    EXPECT_EQ(nLeft, 0u);
    EXPECT_EQ(pOut, buffer.data() + 19);
    const std::vector<unsigned char> expected = {0xA5, 0x34, 0x12, 0xFE, 0xFF, 0xFF, 0xFF, 0x08, 0x07, 0x06,
                                                 0x05, 0x04, 0x03, 0x02, 0x01, 0x00, 0x00, 0x00, 0x80};
    EXPECT_EQ(buffer, expected);

    // The bytes carry no type information, so the reads must repeat the widths of the puts in the
    // same order. FE FF FF FF read as a signed value gives -2.
    const unsigned char* pIn = buffer.data();
    nLeft = 19;
    uint8_t n8 = 0;
    uint16_t n16 = 0;
    int64_t nSigned = 0;
    uint64_t n64 = 0;
    int32_t n32 = 0;
    ASSERT_TRUE(GetUInt8(pIn, nLeft, n8));
    ASSERT_TRUE(GetUInt16LE(pIn, nLeft, n16));
    ASSERT_TRUE(GetInt32LEToInt64(pIn, nLeft, nSigned));
    ASSERT_TRUE(GetUInt64LE(pIn, nLeft, n64));
    ASSERT_TRUE(GetInt32LE(pIn, nLeft, n32));
    EXPECT_EQ(n8, 0xA5);
    EXPECT_EQ(n16, 0x1234);
    EXPECT_EQ(nSigned, -2);
    EXPECT_EQ(n64, 0x0102030405060708ULL);
    EXPECT_EQ(n32, INT32_MIN);
    EXPECT_EQ(nLeft, 0u);

    // The same four bytes read unsigned are zero-extended.
    pIn = buffer.data() + 3;
    nLeft = 4;
    ASSERT_TRUE(GetUInt32LE(pIn, nLeft, n64));
    EXPECT_EQ(n64, 0xFFFFFFFEu);
}

TEST(LeCursor, TooFewBytesTouchNothingButA64BitValueMovesItsLowHalf)
{
    unsigned char buffer[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    // Every count here is too small for a four-byte value; 3 is the largest such count.
    for (uint32_t nRemaining : {0u, 1u, 3u}) {
        const unsigned char* pIn = buffer;
        uint32_t nLeft = nRemaining;
        uint64_t nValue = 99;
        int32_t n32 = 99;
        int64_t nSigned = 99;
        uint16_t n16 = 99;
        uint8_t n8 = 99;
        unsigned char copy[4] = {};
        EXPECT_FALSE(GetUInt32LE(pIn, nLeft, nValue));
        EXPECT_FALSE(GetInt32LE(pIn, nLeft, n32));
        EXPECT_FALSE(GetInt32LEToInt64(pIn, nLeft, nSigned));
        EXPECT_FALSE(GetBytes(pIn, nLeft, copy, 4));
        // With 2 or 3 bytes left this read would succeed and move the cursor, which would spoil
        // the checks below that nothing changed. The one-byte read has the same guard.
        if (nRemaining < 2) {
            EXPECT_FALSE(GetUInt16LE(pIn, nLeft, n16));
        }
        if (nRemaining < 1) {
            EXPECT_FALSE(GetUInt8(pIn, nLeft, n8));
        }
        EXPECT_EQ(pIn, buffer);
        EXPECT_EQ(nLeft, nRemaining);
        EXPECT_EQ(nValue, 99u);
        EXPECT_EQ(n32, 99);
        EXPECT_EQ(nSigned, 99);
    }

    // 6 bytes: the low half is stored, 2 bytes remain, false.
    unsigned char out[8] = {};
    unsigned char* pOut = out;
    uint32_t nLeft = 6;
    // The low half 0x55667788 goes out as 88 77 66 55 and uses 4 of the 6 bytes; the high half no
    // longer fits.
    EXPECT_FALSE(PutUInt64LE(pOut, nLeft, 0x1122334455667788ULL));
    EXPECT_EQ(nLeft, 2u);
    EXPECT_EQ(pOut, out + 4);
    const unsigned char lowHalf[8] = {0x88, 0x77, 0x66, 0x55, 0, 0, 0, 0};
    EXPECT_EQ(memcmp(out, lowHalf, 8), 0);

    const unsigned char* pIn = buffer;
    nLeft = 7;
    uint64_t nValue = 99;
    // The cursor has moved by 4 although the call fails and the target keeps its 99. After false
    // from a 64-bit operation, the position cannot be taken as unchanged.
    EXPECT_FALSE(GetUInt64LE(pIn, nLeft, nValue));
    EXPECT_EQ(nLeft, 3u);
    EXPECT_EQ(pIn, buffer + 4);
    EXPECT_EQ(nValue, 99u);

    // A put with too few bytes writes nothing.
    unsigned char guard[2] = {0xEE, 0xEE};
    pOut = guard;
    nLeft = 1;
    EXPECT_FALSE(PutUInt16LE(pOut, nLeft, 0x1234));
    EXPECT_FALSE(PutUInt32LE(pOut, nLeft, 0x1234));
    EXPECT_EQ(guard[0], 0xEE);
    EXPECT_EQ(nLeft, 1u);
}
