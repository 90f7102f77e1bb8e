// The client's event blocks read on their own: lengths outside what a block
// may hold are refused before a byte is read.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "system/clienteventlog.h"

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
