// The client's event blocks read on their own: lengths outside what a block
// may hold are refused before a byte is read.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "system/chain/clienteventlog.h"

namespace {

void PutLE(std::vector<unsigned char>& out, uint32_t nValue, int nBytes)
{
    for (int i = 0; i < nBytes; ++i)
        out.push_back(static_cast<unsigned char>((nValue >> (8 * i)) & 0xFF));
}

}  // namespace

TEST(ClientEventBlock, ALengthBeyondTheBlockIsRefusedBeforeAnythingIsRead)
{
    // 32800 bytes held of a block announced as 32801: one record whose last
    // field would end on the byte that is not there.
    std::vector<unsigned char> block;
    PutLE(block, 1, 2);                   // one record
    PutLE(block, 1000, 4);                // time
    PutLE(block, 1, 2);                   // type
    PutLE(block, 4, 2);                   // category
    PutLE(block, 0, 4);                   // error
    PutLE(block, 0, 4);                   // client activity id
    PutLE(block, 32767, 2);               // extra text
    block.resize(block.size() + 32767, 0);
    PutLE(block, 8, 2);                   // event text
    block.resize(block.size() + 8, 0x41);
    block.resize(32800, 0);               // three of the four bytes of the activity id
    ASSERT_EQ(block.size(), 32800u);
    // Held in exactly 32800 bytes, so that a read of the missing byte is seen.
    const std::unique_ptr<unsigned char[]> pHeld(new unsigned char[32800]);
    std::memcpy(pHeld.get(), block.data(), 32800);

    std::vector<ClientEventRecord> records;
    EXPECT_FALSE(ParseClientEventBlock(pHeld.get(), 32801, records));
    EXPECT_TRUE(records.empty());
    EXPECT_FALSE(ParseClientEventBlock(pHeld.get(), 1, records));
    EXPECT_FALSE(ParseClientEventBlock(pHeld.get(), -4, records));
    EXPECT_TRUE(records.empty());
    // The same bytes as a whole block of 32800: the record is cut short.
    EXPECT_FALSE(ParseClientEventBlock(pHeld.get(), 32800, records));
    EXPECT_TRUE(records.empty());
}

// An event text longer than the limit is shortened to its first 1000 units;
// a surrogate pair across the limit is left out whole, one inside it kept.
TEST(ClientEventBlock, ATextCutAtTheLimitKeepsNoHalfPair)
{
    struct Case {
        size_t nLeading;  // 'A' units before the pair
        std::string sExpected;
    };
    const Case cases[] = {
        {999, std::string(999, 'A')},                           // the pair takes units 1000 and 1001
        {998, std::string(998, 'A') + "\xF0\x9F\x98\x80"},      // the pair ends on unit 1000
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.nLeading);
        std::vector<unsigned char> text;
        for (size_t i = 0; i < c.nLeading; ++i)
            PutLE(text, 'A', 2);
        PutLE(text, 0xD83D, 2);
        PutLE(text, 0xDE00, 2);
        PutLE(text, 'B', 2);
        std::vector<unsigned char> block;
        PutLE(block, 1, 2);     // one record
        PutLE(block, 1000, 4);  // time
        PutLE(block, 1, 2);     // type
        PutLE(block, 4, 2);     // category
        PutLE(block, 0, 4);     // error
        PutLE(block, 0, 4);     // client activity id
        PutLE(block, 0, 2);     // extra text
        PutLE(block, static_cast<uint32_t>(text.size()), 2);
        block.insert(block.end(), text.begin(), text.end());
        PutLE(block, 9, 4);     // activity id

        std::vector<ClientEventRecord> records;
        ASSERT_TRUE(ParseClientEventBlock(block.data(), static_cast<int32_t>(block.size()), records));
        ASSERT_EQ(records.size(), 1u);
        EXPECT_EQ(records[0].m_sText, c.sExpected);
    }
}

// Every number of a record is signed and little-endian, in the record's
// order: time, type, category, error, client activity id, the two counted
// texts, activity id.
TEST(ClientEventBlock, TheNumbersOfARecordAreSignedLittleEndianInTheirOrder)
{
    std::vector<unsigned char> block;
    PutLE(block, 2, 2);           // two records
    PutLE(block, 0xFFFFFFFF, 4);  // time -1
    PutLE(block, 0xFFFE, 2);      // type -2
    PutLE(block, 0x8000, 2);      // category -32768
    PutLE(block, 0x80000000, 4);  // error
    PutLE(block, 0xFFFFFFFD, 4);  // client activity id -3
    PutLE(block, 2, 2);           // extra text "x"
    PutLE(block, 'x', 2);
    PutLE(block, 4, 2);           // event text "ab"
    PutLE(block, 'a', 2);
    PutLE(block, 'b', 2);
    PutLE(block, 0xFFFFFFFC, 4);  // activity id -4
    PutLE(block, 0x01020304, 4);  // a second record with empty texts: 24 bytes
    PutLE(block, 0x0102, 2);
    PutLE(block, 0x0304, 2);
    PutLE(block, 0x7FFFFFFF, 4);
    PutLE(block, 5, 4);
    PutLE(block, 0, 2);
    PutLE(block, 0, 2);
    PutLE(block, 6, 4);
    ASSERT_EQ(block.size(), 2u + 30u + 24u);

    std::vector<ClientEventRecord> records;
    ASSERT_TRUE(ParseClientEventBlock(block.data(), static_cast<int32_t>(block.size()), records));
    ASSERT_EQ(records.size(), 2u);
    const ClientEventRecord& first = records[0];
    EXPECT_EQ(first.m_nTime, -1);
    EXPECT_EQ(first.m_nType, -2);
    EXPECT_EQ(first.m_nCategory, -32768);
    EXPECT_EQ(first.m_nError, INT32_MIN);
    EXPECT_EQ(first.m_nClientActivityId, -3);
    EXPECT_EQ(first.m_sExText, "x");
    EXPECT_EQ(first.m_sText, "ab");
    EXPECT_EQ(first.m_nExLong, -4);
    const ClientEventRecord& second = records[1];
    EXPECT_EQ(second.m_nTime, 0x01020304);
    EXPECT_EQ(second.m_nType, 0x0102);
    EXPECT_EQ(second.m_nCategory, 0x0304);
    EXPECT_EQ(second.m_nError, 0x7FFFFFFF);
    EXPECT_EQ(second.m_nClientActivityId, 5);
    EXPECT_EQ(second.m_sExText, "");
    EXPECT_EQ(second.m_sText, "");
    EXPECT_EQ(second.m_nExLong, 6);
}
