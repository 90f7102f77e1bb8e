// The generator's own encoders and decoders of the delta header and the
// reconstruction info: hand-computed bytes, round trips and the faults the
// decoders name.
#include <gtest/gtest.h>
#include <zlib.h>

#include <cstdio>
#include <fstream>

#include "common/bytes.h"
#include "common/deltachain/deltaheaderbytes.h"
#include "common/deltachain/infobytes.h"
#include "common/deltachain/lebytes.h"
#include "common/runprogram.h"
#include "common/tempdir.h"

namespace chainbytes_test {

using namespace deltachain;

// Checks the two short layouts, kind 0 of 16 bytes and kind 1 of 36, by writing a header and, for
// kind 1, reading it back.
TEST(ChainDeltaHeaderBytes, ShortKindsCarryTheCodeAndTheCheckWord)
{
    SDeltaHeaderFields f;
    f.dataOffset = 1;
    f.entries = 2;
    f.blocks = 3;
    f.previousId = 4;
    // The last two bytes are the check word: 1 + 2 + 3 + 4 = 10, and 0xFFF6 is -10 in 16 bits.
    EXPECT_EQ(ToHex(DeltaHeaderBytes(f, 0)), ToHex(FromHex("01000000 02000000 03000000 0400 f6ff")));

    // Kind 1: an id equal to the backup time is code 0x8000, minus it 0x8001;
    // 16 untouched bytes end the 36.
    f.previousId = 1700000000;
    f.previousBackupTime = 1700000000;
    Bytes b = DeltaHeaderBytes(f, 1);
    ASSERT_EQ(b.size(), 36u);
    EXPECT_EQ(GetLE(b.data() + 12, 2), 0x8000u);
    // The code at offset 12 only says that the id equals the time, so the time itself has to be in
    // the header for the reader to get 1700000000 back.
    EXPECT_EQ(GetLE(b.data() + 16, 4), 1700000000u);
    EXPECT_EQ(Bytes(b.begin() + 20, b.end()), Bytes(16, 0));
    SDeltaHeaderFields back;
    std::string sWhy;
    ASSERT_TRUE(ReadDeltaHeaderBytes(b.data(), b.size(), 1, back, sWhy)) << sWhy;
    EXPECT_EQ(back.previousId, 1700000000);
    f.previousId = -1700000000;
    b = DeltaHeaderBytes(f, 1);
    EXPECT_EQ(GetLE(b.data() + 12, 2), 0x8001u);
    ASSERT_TRUE(ReadDeltaHeaderBytes(b.data(), b.size(), 1, back, sWhy)) << sWhy;
    EXPECT_EQ(back.previousId, -1700000000);

    // Kind 0 has no backup time to code against.
    EXPECT_THROW(DeltaHeaderBytes(f, 0), std::invalid_argument);
}

TEST(ChainDeltaHeaderBytes, KindTwoIsFortyBytesWithItsCrc)
{
    SDeltaHeaderFields f;
    f.dataOffset = 0x0102030405LL;
    f.entries = 7;
    f.blocks = 5;
    f.previousId = -3;
    f.previousBackupTime = 1700000000;
    const Bytes b = DeltaHeaderBytes(f, 2);
    // Little-endian fields of 8, 8, 8, 4, 4 and 4 bytes, 36 in all: -3 becomes fdffffff, the time
    // 0x6553F100 becomes 00f15365, and the last four bytes are the format version, which the test
    // leaves at its default.
    const Bytes head = FromHex("0504030201000000 0700000000000000 0500000000000000 fdffffff 00f15365 01000000");
    ASSERT_EQ(b.size(), 40u);
    EXPECT_EQ(ToHex(Bytes(b.begin(), b.begin() + 36)), ToHex(head));
    // The CRC covers the 36 bytes before it and not its own field.
    EXPECT_EQ(GetLE(b.data() + 36, 4), crc32(0L, head.data(), 36));

    SDeltaHeaderFields back;
    std::string sWhy;
    ASSERT_TRUE(ReadDeltaHeaderBytes(b.data(), b.size(), 2, back, sWhy)) << sWhy;
    EXPECT_EQ(back.dataOffset, f.dataOffset);
    EXPECT_EQ(back.previousId, -3);
    EXPECT_EQ(back.formatVersion, 1);

    // Each case sets one byte and passes a length. The CRC is not recomputed, so the version case
    // would fail the checksum too; its key shows that the version is judged first. Byte 0 is
    // already 5, so in the last case only the length is wrong.
    struct Case {
        const char* pszName;
        size_t nAt;
        unsigned char nValue;
        size_t nLength;
        const char* pszKey;
    } cases[] = {
        {"format version 2", 32, 2, 40, "RODOZIRIZ_INVALID_DELTA_HEADER_ERR"},
        {"changed entry count", 8, 8, 40, "QVERR_BAD_DELTA_HEADER_CHECKSUM"},
        {"39 bytes", 0, 5, 39, "QVERR_SHORT_FILE_HEADER_READ"},
    };
    for (const Case& c : cases) {
        Bytes bad = b;
        bad[c.nAt] = c.nValue;
        EXPECT_FALSE(ReadDeltaHeaderBytes(bad.data(), c.nLength, 2, back, sWhy)) << c.pszName;
        EXPECT_EQ(sWhy, c.pszKey) << c.pszName;
    }
}

// Entry -n refers to slot n - 1 of the block tables; the other entries are plain numbers. The
// values sit on edges: a size of 0, the largest 16-bit size, and the largest signed 32-bit entry.
// The first two checksums are the Adler-32 of "AAAA" and of no bytes, matching sizes 4 and 0.
SInfoTables SampleTables()
{
    SInfoTables t;
    t.entries = {-1, 5, -2, 0x7FFFFFFFLL, -3};
    t.sizes = {4, 0, 65535};
    t.types = {0, 3, 2};
    t.checksums = {0x028E0105u, 1u, 0xDEADBEEFu};
    return t;
}

TEST(ChainInfoBytes, CompressedFormRoundTripsAndStartsWithItsSizes)
{
    const SInfoTables t = SampleTables();
    const Bytes b = CompressedInfoBytes(t);
    // The unpacked body takes 8 bytes an entry and 5 a block for size and type together: 40 + 15 =
    // 55. Checksums are not part of it.
    EXPECT_EQ(GetLE(b.data(), 8), 5u * 8 + 3u * 5);
    EXPECT_EQ(b[8], 1);
    const uint64_t nPacked = GetLE(b.data() + 9, 8);
    // Before the stream come 8 bytes of unpacked size, 1 of compression type and 8 of packed
    // length, 17 in all; after it come 1 byte of checksum type and 4 bytes a block.
    ASSERT_EQ(b.size(), 17 + nPacked + 1 + 3 * 4);
    EXPECT_EQ(b[17 + nPacked], 1);
    EXPECT_EQ(GetLE(b.data() + 18 + nPacked, 4), 0x028E0105u);

    SInfoTables back;
    size_t nUsed = 0;
    std::string sWhy;
    Bytes padded = b;
    padded.resize(b.size() + 9, 0x77);  // what follows the info in a file
    ASSERT_TRUE(ReadCompressedInfo(padded.data(), padded.size(), 5, 3, back, nUsed, sWhy)) << sWhy;
    // The reader must stop at the info's own end, because the caller finds the data behind it
    // through nUsed.
    EXPECT_EQ(nUsed, b.size());
    EXPECT_EQ(back.entries, t.entries);
    EXPECT_EQ(back.sizes, t.sizes);
    EXPECT_EQ(back.types, t.types);
    EXPECT_EQ(back.checksums, t.checksums);
    EXPECT_TRUE(back.checksumsPresent);

    // No entries and no blocks: an empty body still has its stream and the
    // checksum type.
    const Bytes empty = CompressedInfoBytes(SInfoTables{});
    EXPECT_EQ(GetLE(empty.data(), 8), 0u);
    // Even empty input gives a bzip2 stream with a header and trailer, so the packed length is not
    // zero.
    EXPECT_GT(GetLE(empty.data() + 9, 8), 0u);
    EXPECT_EQ(empty.back(), 1);
    ASSERT_TRUE(ReadCompressedInfo(empty.data(), empty.size(), 0, 0, back, nUsed, sWhy)) << sWhy;
}

TEST(ChainInfoBytes, CompressedFormFaultsNameTheReadersKeys)
{
    const Bytes b = CompressedInfoBytes(SampleTables());
    const size_t nPacked = static_cast<size_t>(GetLE(b.data() + 9, 8));
    // Each case breaks one thing and leaves the rest valid. The size case keeps the bytes intact
    // but asks for 6 entries, so the reader expects 6 * 8 + 15 = 63 bytes where the header says
    // 55.
    struct Case {
        const char* pszName;
        Bytes bytes;
        int64_t nEntries;
        const char* pszKey;
    } cases[] = {
        {"compression type 2", [&] { Bytes x = b; x[8] = 2; return x; }(), 5, "RODOZIRIZ_INVALID_COMPRESSION_TYPE_ERR"},
        {"decompressed size one off", b, 6, "RODOZIRIZ_INVALID_DELTA_HEADER_ERR"},
        {"ends inside the checksums", Bytes(b.begin(), b.end() - 1), 5, "QVERR_SHORT_DELTA_IDEXES"},
        {"checksum type 2", CompressedInfoBytes(SampleTables(), 2), 5, "QVERR_STREAM_CHECKSUM_INVALID"},
        {"damaged stream", [&] { Bytes x = b; x[17 + nPacked / 2] ^= 0xFF; return x; }(), 5,
         "RODOZIRIZ_DECOMPRESSION_ERR"},
    };
    for (const Case& c : cases) {
        SInfoTables back;
        size_t nUsed = 0;
        std::string sWhy;
        EXPECT_FALSE(ReadCompressedInfo(c.bytes.data(), c.bytes.size(), c.nEntries, 3, back, nUsed, sWhy))
            << c.pszName;
        EXPECT_EQ(sWhy, c.pszKey) << c.pszName;
    }
}

// An entry here is 32 bits with the block's kind above bit 28, and the whole is negated. Types 0,
// 3 and 2 are written as kinds 1, 3 and 0.
TEST(ChainInfoBytes, RawFormCodesBlocksWithTheirKinds)
{
    SInfoTables t;
    t.entries = {-1, 9, -2, -3};
    t.sizes = {4, 7, 65535, 3};
    t.types = {0, 3, 2, 0};
    t.checksums = {0, 0, 0, 0};
    const Bytes b = RawInfoBytes(t);
    // -(1 << 28 | 1), 9, -(3 << 28 | 2), -(0 << 28 | 3); then the sizes.
    EXPECT_EQ(ToHex(b), ToHex(FromHex("ffffffef 09000000 feffffcf fdffffff 0400 0700 ffff 0300")));

    // The same bytes are read both ways because kind 0 is ambiguous on its own: the type of slot 2
    // comes back only when the caller says that the file is compressed.
    for (bool bCompressed : {false, true}) {
        SInfoTables back;
        size_t nUsed = 0;
        std::string sWhy;
        ASSERT_TRUE(ReadRawInfo(b.data(), b.size(), 4, 4, bCompressed, back, nUsed, sWhy)) << sWhy;
        EXPECT_EQ(nUsed, b.size());
        EXPECT_EQ(back.entries, t.entries);
        EXPECT_EQ(back.sizes, t.sizes);
        // Block 3 is named by no entry: 255.  Kind 0 is type 2 only in a
        // compressed file.
        EXPECT_EQ(back.types, (std::vector<uint8_t>{0, 3, static_cast<uint8_t>(bCompressed ? 2 : 0), 255}));
        // The raw form ends after the sizes, so the zero checksums given to the writer are not
        // stored.
        EXPECT_FALSE(back.checksumsPresent);
    }

    // The reader's own example: 0x9000000A is kind 6 of n = 0x0FFFFFF6.
    const Bytes odd = FromHex("0a000090");
    SInfoTables back;
    size_t nUsed = 0;
    std::string sWhy;
    // Negating 0x9000000A gives 0x6FFFFFF6, and the low 28 bits are n. The block count is 0, yet
    // the read succeeds: an entry may point past the block tables.
    ASSERT_TRUE(ReadRawInfo(odd.data(), odd.size(), 1, 0, false, back, nUsed, sWhy)) << sWhy;
    EXPECT_EQ(back.entries, std::vector<int64_t>{-0x0FFFFFF6LL});

    SInfoTables big = t;
    // Sizes take two bytes in this form, so 65535 is the largest that fits and the writer throws
    // instead of cutting the value.
    big.sizes[0] = 65536;
    EXPECT_THROW(RawInfoBytes(big), std::invalid_argument);
    EXPECT_FALSE(ReadRawInfo(b.data(), b.size() - 1, 4, 4, false, back, nUsed, sWhy));
    EXPECT_EQ(sWhy, "QVERR_SHORT_DELTA_IDEXES");
}

// The compressor's stream is the command line's at block size 3: the
// streams the generator writes are ordinary bzip2 data.
TEST(ChainInfoBytes, Bzip2StreamIsTheCommandLinesAtBlockSizeThree)
{
    CTestDir dir("qvchainbz_");
    ASSERT_TRUE(dir.IsCreated());
    Bytes plain = Pattern(70000, 3);
    // A long run of one byte after the patterned data also puts bzip2's run-length step to work.
    plain.insert(plain.end(), 5000, 'a');
    const std::string sIn = dir.Path("body");
    // The temporary stream is closed at the end of this statement, so the file is complete before
    // bzip2 opens it.
    std::ofstream(sIn, std::ios::binary).write(reinterpret_cast<const char*>(plain.data()),
                                               static_cast<std::streamsize>(plain.size()));
    std::string sOut;
    ASSERT_TRUE(RunProgram({"bzip2", "-3", "-k", sIn}, "", sOut));
    const std::string sCli = ReadFile(sIn + ".bz2");
    EXPECT_EQ(ToHex(Bzip2Compress(plain)), ToHex(Bytes(sCli.begin(), sCli.end())));
    Bytes back;
    const Bytes packed = Bzip2Compress(plain);
    ASSERT_TRUE(Bzip2Decompress(packed.data(), packed.size(), plain.size(), back));
    EXPECT_EQ(back, plain);
    // A stream one byte short must fail, even though nearly all of its data is there.
    EXPECT_FALSE(Bzip2Decompress(packed.data(), packed.size() - 1, plain.size(), back));
    EXPECT_EQ(Adler32Of({}), 1u);
    // By hand: the low half is 1 + 4 * 65 = 261 = 0x0105, the high half 66 + 131 + 196 + 261 = 654
    // = 0x028E.
    EXPECT_EQ(Adler32Of(FromText("AAAA")), 0x028E0105u);
}

}  // namespace chainbytes_test
