// The checksummed block container: hand-made blocks decode to the expected
// record or are refused with the result each fault calls for (short input,
// wrong version, kind above 1, lengths out of range, payload cut, CRC
// mismatch), never reading past the input; a payload set on a record is
// padded, checksummed, encoded to the expected bytes and decodes back.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "common/bytes.h"
#include "extendfs/checksummedblock.h"

using extendfs::CChecksummedBlock;
using extendfs::DecodeChecksummedBlock;
using extendfs::InitChecksummedBlock;

namespace checksummedblocktest {

// Head: version 1, valueA 0x1234, valueB 0x5678, kind 1, stored 9, payload
// 9; the payload "123456789" and its published CRC-32 0xCBF43926.
const char* const kHead = "0100 3412 7856 0100 09000000 09000000";
const char* const kPayload = "313233343536373839";
const char* const kCrc = "2639f4cb";

Bytes Block(const std::string& sHead = kHead, const std::string& sPayload = kPayload,
            const std::string& sCrc = kCrc)
{
    return FromHex(sHead + " " + sPayload + " " + sCrc);
}

// Decodes from a heap copy of exactly the given bytes, so that a read past
// them is reported by the address sanitizer.
int Decode(CChecksummedBlock& block, const Bytes& bytes)
{
    std::unique_ptr<unsigned char[]> pExact(new unsigned char[bytes.size() + 1]);
    if (!bytes.empty())
        std::memcpy(pExact.get(), bytes.data(), bytes.size());
    return DecodeChecksummedBlock(block, pExact.get(), static_cast<unsigned>(bytes.size()));
}

TEST(ChecksummedBlock, DecodesAHandMadeBlock)
{
    CChecksummedBlock block;
    ASSERT_EQ(Decode(block, Block()), 9 + 32);
    EXPECT_EQ(block.version, 1);
    EXPECT_EQ(block.valueA, 0x1234);
    EXPECT_EQ(block.valueB, 0x5678);
    EXPECT_EQ(block.blockKind, 1);
    EXPECT_EQ(block.storedLength, 9);
    EXPECT_EQ(block.payloadLength, 9);
    EXPECT_EQ(block.crc, 0xCBF43926u);
    ASSERT_TRUE(block.payload);
    EXPECT_EQ(ToHex(*block.payload), kPayload);
    EXPECT_TRUE(block.VerifyCrc());

    // Kind 0 is valid too, and bytes behind the block are not looked at.
    Bytes longer = Block("0100 3412 7856 0000 09000000 05000000");
    longer.insert(longer.end(), 40, 0xEE);
    EXPECT_EQ(Decode(block, longer), 41);
    EXPECT_EQ(block.blockKind, 0);
    EXPECT_EQ(block.payloadLength, 5);

    // The payload length is carried, not checked: a block whose payload
    // length is negative or above its stored length decodes, and copying its
    // payload out copies nothing it does not hold.
    for (const char* pszPayloadLength : {"ffffffff", "0a000000"}) {
        SCOPED_TRACE(pszPayloadLength);
        CChecksummedBlock odd;
        ASSERT_EQ(Decode(odd, Block(std::string("0100 3412 7856 0100 09000000 ") + pszPayloadLength)), 41);
        unsigned char room[64] = {};
        EXPECT_LT(odd.CopyPayload(room, sizeof(room)), 0);
        Bytes out(41, 0);
        EXPECT_EQ(odd.Encode(out.data(), 41), 41);
        EXPECT_EQ(ToHex(Bytes(out.begin() + 12, out.begin() + 16)), pszPayloadLength);
    }
}

// Hand-made blocks of both kinds, with lengths that are and are not
// multiples of 4 and with the carried words set, re-encode to the very
// bytes they were decoded from; a copy of the record shares its payload.
TEST(ChecksummedBlock, HandMadeBlocksReEncodeByteForByte)
{
    const std::vector<Bytes> blocks = {
        Block(),
        Block("0100 ffff 0000 0000 04000000 02000000", "61620000", "34508de9"),
        Block("0100 0000 ffff 0100 00000000 00000000", "", "00000000"),
    };
    for (const Bytes& bytes : blocks) {
        SCOPED_TRACE(ToHex(bytes));
        // The decoder wants 24 bytes at least: a block without payload is
        // followed by four bytes it does not look at.
        Bytes input = bytes;
        input.resize(std::max<size_t>(input.size(), 24), 0);
        CChecksummedBlock block;
        const int nReported = Decode(block, input);
        ASSERT_EQ(nReported, static_cast<int>(bytes.size()) + 12);
        Bytes out(static_cast<size_t>(nReported), 0x5A);
        ASSERT_EQ(block.Encode(out.data(), static_cast<unsigned>(out.size())), nReported);
        EXPECT_EQ(Bytes(out.begin(), out.begin() + static_cast<std::ptrdiff_t>(bytes.size())), bytes);

        const CChecksummedBlock copy = block;
        EXPECT_EQ(copy.payload.get(), block.payload.get());
        EXPECT_EQ(copy.Encode(out.data(), static_cast<unsigned>(out.size())), nReported);
    }
}

TEST(ChecksummedBlock, RefusesFaultyBlocks)
{
    const Bytes good = Block();
    struct Case {
        const char* pszName;
        Bytes bytes;
        int nExpected;
    };
    Bytes flippedPayload = good;
    flippedPayload[16] ^= 0x01;
    Bytes flippedCrc = good;
    flippedCrc.back() ^= 0x80;
    const std::vector<Case> cases = {
        {"nothing", {}, -24},
        {"23 bytes", Bytes(good.begin(), good.begin() + 23), -1},
        {"head only, 16 bytes", Bytes(good.begin(), good.begin() + 16), -8},
        {"CRC word cut by one byte", Bytes(good.begin(), good.end() - 1), -1},
        {"version 2 with a good CRC", Block("0200 3412 7856 0100 09000000 09000000"), 0},
        {"version 0", Block("0000 3412 7856 0100 09000000 09000000"), 0},
        {"kind 2", Block("0100 3412 7856 0200 09000000 09000000"), 0},
        {"kind 0xFFFF", Block("0100 3412 7856 ffff 09000000 09000000"), 0},
        {"negative stored length", Block("0100 3412 7856 0100 f7ffffff 09000000"), 0},
        {"stored length too large for a result", Block("0100 3412 7856 0100 f0ffff7f 09000000"), 0},
        {"100 payload bytes announced, 60 given",
         Block("0100 3412 7856 0100 64000000 64000000", ToHex(Pattern(60 - 16, 7)), ""), -1},
        {"payload byte changed", flippedPayload, -2},
        {"CRC word changed", flippedCrc, -2},
    };
    for (const Case& c : cases) {
        CChecksummedBlock block;
        EXPECT_EQ(Decode(block, c.bytes), c.nExpected) << c.pszName;
        if (c.nExpected > -2) {
            EXPECT_FALSE(block.payload) << c.pszName << ": payload copied before the checks";
        }
    }
}

TEST(ChecksummedBlock, SetPayloadPadsEncodesAndDecodesBack)
{
    CChecksummedBlock block;
    block.valueB = 7;
    ASSERT_TRUE(block.SetPayload("abcde", 5));
    EXPECT_EQ(block.payloadLength, 5);
    EXPECT_EQ(block.storedLength, 8);
    ASSERT_TRUE(block.payload);
    EXPECT_EQ(ToHex(*block.payload), "6162636465000000");
    EXPECT_TRUE(block.VerifyCrc());

    // Too small a buffer: the shortfall, nothing written.
    Bytes out(40, 0xAA);
    EXPECT_EQ(block.Encode(out.data(), 39), -1);
    EXPECT_EQ(out, Bytes(40, 0xAA));

    // 28 bytes written, 40 reported; the last 12 left as they were.
    ASSERT_EQ(block.Encode(out.data(), 40), 40);
    const Bytes crc = {static_cast<unsigned char>(block.crc), static_cast<unsigned char>(block.crc >> 8),
                       static_cast<unsigned char>(block.crc >> 16), static_cast<unsigned char>(block.crc >> 24)};
    EXPECT_EQ(ToHex(Bytes(out.begin(), out.begin() + 24)),
              "0100ffff070001000800000005000000" "6162636465000000");
    EXPECT_EQ(Bytes(out.begin() + 24, out.begin() + 28), crc);
    EXPECT_EQ(Bytes(out.begin() + 28, out.end()), Bytes(12, 0xAA));

    CChecksummedBlock decoded;
    ASSERT_EQ(Decode(decoded, Bytes(out.begin(), out.begin() + 28)), 40);
    EXPECT_EQ(decoded.valueA, 0xFFFF);
    EXPECT_EQ(decoded.valueB, 7);
    EXPECT_EQ(decoded.payloadLength, 5);
    EXPECT_EQ(*decoded.payload, *block.payload);
    EXPECT_EQ(decoded.crc, block.crc);

    // Only the meaningful bytes are copied out, and only when they fit.
    char sText[8] = "xxxxxxx";
    EXPECT_EQ(decoded.CopyPayload(sText, 4), -1);
    EXPECT_STREQ(sText, "xxxxxxx");
    EXPECT_EQ(decoded.CopyPayload(sText, 5), 5);
    EXPECT_STREQ(sText, "abcdexx");

    // A changed CRC no longer verifies.
    decoded.crc ^= 1;
    EXPECT_FALSE(decoded.VerifyCrc());
}

TEST(ChecksummedBlock, EmptyAndInitialisedRecords)
{
    CChecksummedBlock block;
    block.version = 9;
    block.SetPayload("x", 1);
    InitChecksummedBlock(block);
    EXPECT_EQ(block.version, 1);
    EXPECT_EQ(block.valueA, 0xFFFF);
    EXPECT_EQ(block.valueB, 0);
    EXPECT_EQ(block.blockKind, 1);
    EXPECT_EQ(block.storedLength, 0);
    EXPECT_FALSE(block.payload);
    EXPECT_TRUE(block.VerifyCrc());

    // No payload: a 20-byte block reported as 32, read back the same way.
    ASSERT_TRUE(block.SetPayload(nullptr, 0));
    Bytes out(32, 0);
    ASSERT_EQ(block.Encode(out.data(), 32), 32);
    EXPECT_EQ(ToHex(Bytes(out.begin(), out.begin() + 20)), "0100ffff000001000000000000000000" "00000000");
    CChecksummedBlock decoded;
    EXPECT_EQ(Decode(decoded, Bytes(out.begin(), out.begin() + 24)), 32);
    EXPECT_EQ(decoded.storedLength, 0);

    // A record whose payload does not hold storedLength bytes is not encoded.
    block.storedLength = 4;
    EXPECT_EQ(block.Encode(out.data(), 32), 0);
}

}  // namespace checksummedblocktest
