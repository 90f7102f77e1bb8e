// The signature counter table: counter widths and table sizes (in 64 bits),
// the bit layout of packed counters, saturation at every width, the key
// taken from a signature's last four bytes, resizing, and the index bits
// read from the configuration file.
#include <gtest/gtest.h>
#include <syslog.h>

#include <climits>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

#include "common/capturedlog.h"
#include "system/libraryservice/signaturecountertable.h"

namespace {

using Table = CSignatureCounterTable;

// A 16-byte signature whose last four bytes are the big-endian key.
std::vector<unsigned char> Signature(uint32_t nKey, unsigned char nFill = 0xA5)
{
    std::vector<unsigned char> sig(16, nFill);
    sig[12] = static_cast<unsigned char>(nKey >> 24);
    sig[13] = static_cast<unsigned char>(nKey >> 16);
    sig[14] = static_cast<unsigned char>(nKey >> 8);
    sig[15] = static_cast<unsigned char>(nKey);
    return sig;
}

int CountOf(const Table& table, uint32_t nKey) { return table.GetCount(Signature(nKey).data(), 16); }
void Add(Table& table, uint32_t nKey, int nAmount) { table.AddToCounterTable(Signature(nKey).data(), 16, nAmount); }

}  // namespace

TEST(SignatureCounterTable, WidthsIndexBitsAndLengthsAreComputedIn64Bits)
{
    const std::pair<int, int> widths[] = {{INT_MIN, 0}, {-1, 0}, {0, 0}, {1, 1}, {2, 2}, {3, 2}, {4, 3},
                                          {7, 3}, {8, 4}, {65535, 16}, {65536, 17}, {INT_MAX, 31}};
    for (const auto& [nLargest, nWidth] : widths)
        EXPECT_EQ(Table::WidthFor(nLargest), nWidth) << nLargest;

    struct Case {
        int nBits, nWidth, nTaken;
        uint64_t nLength;
    };
    const Case cases[] = {
        {25, 2, 25, 8388609},        // the server's table
        {20, 3, 20, 393217},
        {0, 2, 0, 1},
        {-4, 2, 0, 1},               // below 0: no index bits
        {40, 2, 28, 67108865},       // above 28: 28
        {28, 7, 28, 234881025},      // 7 * 2^28 bits fit under 2^31
        {28, 8, 27, 134217729},      // 8 * 2^28 would be 2^31: one bit fewer
        {28, 31, 26, 260046849},     // the widest counters
        {25, 0, 25, 1},              // counters of no bits
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Table::IndexBitsFor(c.nBits, c.nWidth), c.nTaken) << c.nBits << "/" << c.nWidth;
        EXPECT_EQ(Table::LengthFor(c.nTaken, c.nWidth), c.nLength) << c.nBits << "/" << c.nWidth;
    }
    // 31 * 2^28 bits overflow 32 bits; the length is still right.
    EXPECT_EQ(Table::LengthFor(28, 31), 1040187393u);
}

TEST(SignatureCounterTable, TheServersTableHoldsTwoBitCountersAndSaturatesAtThree)
{
    Table table(Table::kDefaultIndexBits, Table::kDefaultLargestCount);
    EXPECT_EQ(table.GetIndexBits(), 25);
    EXPECT_EQ(table.GetWidth(), 2);
    EXPECT_EQ(table.m_nUsedLength, 8388609u);
    EXPECT_EQ(table.m_nCapacity % 1024, 0u);
    EXPECT_GE(table.m_nCapacity, 8388609u);
    EXPECT_LT(table.m_nCapacity, 8388609u + 1024);

    Add(table, 77, 5);
    EXPECT_EQ(CountOf(table, 77), 3) << "5 on a fresh counter";
    Add(table, 77, 1);
    EXPECT_EQ(CountOf(table, 77), 3) << "1 on a full counter";
    Add(table, 77, -2);
    EXPECT_EQ(CountOf(table, 77), 3) << "a full counter's true count is unknown: it stays";
    EXPECT_EQ(CountOf(table, 76), 0);
    EXPECT_EQ(CountOf(table, 78), 0);

    // Only the last four bytes count: these share the counter of 77.
    const std::vector<unsigned char> other = Signature(77, 0x3C);
    EXPECT_EQ(table.GetCount(other.data(), 16), 3);
    // Keys equal in their low 25 bits share a counter too.
    EXPECT_EQ(CountOf(table, 77 | (1u << 25)), 3);
    EXPECT_EQ(CountOf(table, 0xFFFFFFFFu), 0);
    Add(table, 0xFFFFFFFFu, 2);
    EXPECT_EQ(CountOf(table, (1u << 25) - 1), 2) << "the last counter of the array";
}

// Counter i occupies bits i * width .. i * width + width - 1, its most
// significant bit first, bit p being bit p % 8 of byte p / 8.
TEST(SignatureCounterTable, CountersArePackedMostSignificantBitFirst)
{
    Table table(4, 7);  // 16 counters of 3 bits
    ASSERT_EQ(table.GetWidth(), 3);
    ASSERT_EQ(table.m_nUsedLength, 7u);
    Add(table, 0, 5);  // 101 at bits 0..2
    Add(table, 1, 3);  // 011 at bits 3..5
    Add(table, 2, 5);  // 101 at bits 6..8: across the byte boundary
    const auto* pBytes = reinterpret_cast<const unsigned char*>(table.m_pData);
    EXPECT_EQ(pBytes[0], 0x75);  // bits 0, 2, 4, 5, 6
    EXPECT_EQ(pBytes[1], 0x01);  // bit 8
    Add(table, 2, 2);  // 111
    EXPECT_EQ(pBytes[0], 0xF5);
    EXPECT_EQ(pBytes[1], 0x01);
    EXPECT_EQ(CountOf(table, 0), 5);
    EXPECT_EQ(CountOf(table, 1), 3);
    EXPECT_EQ(CountOf(table, 2), 7);
    EXPECT_EQ(CountOf(table, 3), 0);
}

// At every width, each counter counts up to 2^width - 1 and stops there,
// never below 0, and never disturbs its neighbours (which share its bytes).
TEST(SignatureCounterTable, EveryWidthSaturatesWithoutTouchingItsNeighbours)
{
    for (int nWidth = 1; nWidth <= 31; ++nWidth) {
        const int nLargest = static_cast<int>((int64_t{1} << nWidth) - 1);
        Table table(5, nLargest);
        ASSERT_EQ(table.GetWidth(), nWidth);
        const int64_t nTop = (int64_t{1} << nWidth) - 1;
        // Neighbours at their largest value, with every bit set.
        for (uint32_t nKey : {9u, 11u})
            Add(table, nKey, INT_MAX);
        ASSERT_EQ(CountOf(table, 9), nTop) << nWidth;

        Add(table, 10, -5);
        EXPECT_EQ(CountOf(table, 10), 0) << nWidth << ": not below 0";
        Add(table, 10, static_cast<int>(nTop - 1));
        EXPECT_EQ(CountOf(table, 10), nTop - 1) << nWidth;
        Add(table, 10, INT_MAX);
        EXPECT_EQ(CountOf(table, 10), nTop) << nWidth << ": saturated, no overflow";
        Add(table, 10, INT_MIN);
        EXPECT_EQ(CountOf(table, 10), nTop) << nWidth << ": a full counter stays";

        EXPECT_EQ(CountOf(table, 9), nTop) << nWidth;
        EXPECT_EQ(CountOf(table, 11), nTop) << nWidth;
        for (uint32_t nKey : {0u, 8u, 12u, 31u})
            EXPECT_EQ(CountOf(table, nKey), 0) << nWidth << " key " << nKey;
    }
}

TEST(SignatureCounterTable, CountersOfNoBitsAndAnEmptyTableReadZero)
{
    Table none(10, 0);
    EXPECT_EQ(none.GetWidth(), 0);
    EXPECT_EQ(none.m_nUsedLength, 1u);
    Add(none, 3, 4);
    EXPECT_EQ(CountOf(none, 3), 0);

    Table empty;
    EXPECT_EQ(empty.m_pData, nullptr);
    Add(empty, 3, 4);
    EXPECT_EQ(CountOf(empty, 3), 0);
    empty.Clear();
    EXPECT_TRUE(empty.Resize(8, 3));
    Add(empty, 3, 4);
    EXPECT_EQ(CountOf(empty, 3), 3) << "a resized empty table works";
}

TEST(SignatureCounterTable, TheKeyIsTheBigEndianValueOfTheFourBytesBeforeTheEnd)
{
    Table table(20, 3);
    const unsigned char bytes[] = {0x11, 0x22, 0x33, 0x44, 0x55, 0x66};
    const std::pair<int, uint32_t> cases[] = {
        {6, 0x33445566u & 0xFFFFFu},  // bytes 2..5, low 20 bits
        {4, 0x11223344u & 0xFFFFFu},
        {3, 0x112233u & 0xFFFFFu},     // fewer than four bytes
        {1, 0x11u},
        {0, 0u},
        {-3, 0u},
    };
    for (const auto& [nEnd, nIndex] : cases)
        EXPECT_EQ(table.GetIndex(bytes, nEnd), nIndex) << nEnd;

    Table wide(28, 1);
    EXPECT_EQ(wide.GetIndex(bytes, 6), 0x03445566u);
}

TEST(SignatureCounterTable, ResizeZeroesAndKeepsALargeEnoughBlock)
{
    Table table(Table::kDefaultIndexBits, Table::kDefaultLargestCount);
    Add(table, 5, 2);
    const uint64_t nCapacity = table.m_nCapacity;
    const char* pBlock = table.m_pData;

    ASSERT_TRUE(table.Resize(20, 4));
    EXPECT_EQ(table.GetIndexBits(), 20);
    EXPECT_EQ(table.GetWidth(), 3);
    EXPECT_EQ(table.m_nUsedLength, 393217u);
    EXPECT_EQ(table.m_nCapacity, nCapacity) << "a smaller table keeps the block";
    EXPECT_EQ(table.m_pData, pBlock);
    for (uint32_t i = 0; i < table.m_nUsedLength; ++i)
        ASSERT_EQ(table.m_pData[i], 0) << "byte " << i;

    Add(table, 5, 6);
    EXPECT_EQ(CountOf(table, 5), 6);
    ASSERT_TRUE(table.Resize(26, 3));  // 16777217 bytes: a larger block
    EXPECT_EQ(table.m_nUsedLength, 16777217u);
    EXPECT_EQ(table.m_nCapacity % 1024, 0u);
    EXPECT_GE(table.m_nCapacity, 16777217u);
    EXPECT_EQ(CountOf(table, 5), 0);

    Add(table, 5, 1);
    table.Clear();
    EXPECT_EQ(CountOf(table, 5), 0);
}

TEST(SignatureCounterTable, AddersAndReadersOnSeveralThreadsLoseNoCount)
{
    // 5-bit counters share bytes, so an unguarded read-modify-write of one
    // counter would overwrite its neighbour's.
    Table table(4, 31);
    std::vector<std::thread> threads;
    for (uint32_t nKey = 0; nKey < 8; ++nKey) {
        threads.emplace_back([&table, nKey] {
            for (int i = 0; i < 31; ++i) {
                Add(table, nKey, 1);
                CountOf(table, nKey ^ 1u);
            }
        });
    }
    for (std::thread& thread : threads)
        thread.join();
    for (uint32_t nKey = 0; nKey < 8; ++nKey)
        EXPECT_EQ(CountOf(table, nKey), 31) << nKey;
}

TEST(SignatureCounterTable, ConfiguredIndexBitsOutside10To28AreReplacedBy25AndLogged)
{
    struct Case {
        const char* pszValue;
        int nBits;
        bool bLogged;
    };
    const Case cases[] = {
        {nullptr, 25, false}, {"10", 10, false}, {"28", 28, false}, {"20", 20, false},
        {" 12 ", 12, false},  {"9", 25, true},   {"29", 25, true},  {"0", 25, true},
        {"-20", 25, true},    {"", 25, true},    {"abc", 25, true}, {"16x", 25, true},
        {"99999999999999999999", 25, true},
    };
    for (const Case& c : cases) {
        CCapturedLog log;
        EXPECT_EQ(Table::ConfiguredIndexBits(c.pszValue), c.nBits) << (c.pszValue ? c.pszValue : "null");
        const std::vector<std::string> warnings = log.Texts(LOG_WARNING);
        EXPECT_EQ(warnings.size(), c.bLogged ? 1u : 0u) << (c.pszValue ? c.pszValue : "null");
        if (c.bLogged && !warnings.empty() && *c.pszValue != '\0') {
            EXPECT_NE(warnings[0].find(c.pszValue), std::string::npos) << warnings[0];
        }
    }
}
