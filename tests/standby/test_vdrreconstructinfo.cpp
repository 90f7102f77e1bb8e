// The standby transfer's delta info parser over streams written by the test
// tree's own encoder (common/deltachain/infobytes.h): both forms decode to
// the tables they were written from whatever the chunking, and each
// malformed stream is refused with its key before anything is reserved for
// it.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "activity/vdractivity/vdrreconstructinfo.h"
#include "common/bytes.h"
#include "common/deltachain/infobytes.h"
#include "common/keynumber.h"

namespace vdrreconstructinfo_test {

using deltachain::SInfoTables;

// Every third entry is negative and names a delta block as -(block) - 1, the others are plain
// references. With 700 blocks, entry 3 is -4 (block 3) and entry 4 is 28. nBlocks must not be 0
// when there are entries, because of the remainder.
SInfoTables SampleTables(size_t nEntries, size_t nBlocks)
{
    SInfoTables t;
    for (size_t i = 0; i < nEntries; ++i)
        t.entries.push_back(i % 3 == 0 ? -static_cast<int64_t>(i % nBlocks) - 1 : static_cast<int64_t>(i * 7));
    for (size_t k = 0; k < nBlocks; ++k) {
        // Block k has 100 + k bytes of the pattern with seed k. Only its size and checksum are
        // kept, so a test that needs the data again has to call Pattern with the same two numbers.
        const Bytes b = Pattern(100 + k, static_cast<unsigned>(k));
        t.sizes.push_back(static_cast<int32_t>(b.size()));
        t.types.push_back(static_cast<uint8_t>(k % 4));
        t.checksums.push_back(deltachain::Adler32Of(b));
    }
    return t;
}

// Plain form: int32 packed entries, then uint16 sizes.
Bytes PlainBytes(const std::vector<int32_t>& packed, const std::vector<uint16_t>& sizes)
{
    // Both kinds of value are written low byte first, four bytes for an entry and two for a size.
    // The cast to uint32_t makes the shift work on the bits of a negative value: -5 becomes FB FF
    // FF FF.
    Bytes out;
    for (int32_t v : packed)
        for (int i = 0; i < 4; ++i)
            out.push_back(static_cast<unsigned char>(static_cast<uint32_t>(v) >> (8 * i)));
    for (uint16_t s : sizes) {
        out.push_back(static_cast<unsigned char>(s));
        out.push_back(static_cast<unsigned char>(s >> 8));
    }
    return out;
}

// Overwrites eight bytes in place, low byte first, and does not grow the buffer: nAt + 8 must lie
// within it. The malformed streams use it for the header's size fields at offsets 0 and 9.
void PutUInt64(Bytes& b, size_t nAt, uint64_t v)
{
    for (int i = 0; i < 8; ++i)
        b[nAt + static_cast<size_t>(i)] = static_cast<unsigned char>(v >> (8 * i));
}

struct SFeedResult {
    bool ok = false;
    // What each Feed call returned, in order. After a refusal the last element is the negative
    // result.
    std::vector<int32_t> taken;
    CApiError error;
};

// Feeds the stream in the given chunk lengths (the last one repeated), then
// a trailing chunk of 3 bytes that must not be taken.
SFeedResult FeedInChunks(CVDRReconstructInfo& info, const Bytes& stream, const std::vector<size_t>& chunks)
{
    SFeedResult r;
    Bytes withTail = stream;
    withTail.insert(withTail.end(), {0xEE, 0xEE, 0xEE});
    size_t nAt = 0;
    size_t c = 0;
    while (nAt < withTail.size()) {
        // The lengths {5, 12} feed 5, 12, 12 and so on, and the last chunk is cut to what is left.
        // The list must not be empty, and its last length must not be 0, or the loop would make no
        // progress.
        const size_t nLen = std::min(chunks[std::min(c, chunks.size() - 1)], withTail.size() - nAt);
        ++c;
        const int32_t n = info.Feed(withTail.data() + nAt, static_cast<uint32_t>(nLen), r.error);
        r.taken.push_back(n);
        if (n < 0)
            return r;
        nAt += static_cast<size_t>(n);
        // Fewer bytes taken than offered means that the stream ended inside this chunk. When it
        // ends exactly with a chunk, the next call takes 0 and stops the loop here too.
        if (static_cast<size_t>(n) < nLen)
            break;
    }
    // Both conditions are needed: a parser that stops early leaves nAt short, and one that takes
    // bytes of the tail pushes it past the stream's length.
    r.ok = nAt == stream.size() && info.GetState() == CVDRReconstructInfo::kIdle;
    return r;
}

void ExpectTables(CVDRReconstructInfo& info, const SInfoTables& t, bool bChecksums, const std::string& sWhat)
{
    CApiError error;
    // The counts come first and are fatal, because the loops below index the parser by the
    // expected tables. A fatal failure leaves only this helper; the calling test goes on.
    ASSERT_EQ(info.GetEntryCount(), static_cast<int64_t>(t.entries.size())) << sWhat;
    ASSERT_EQ(info.GetBlockCount(), static_cast<int64_t>(t.sizes.size())) << sWhat;
    for (size_t i = 0; i < t.entries.size(); ++i) {
        int64_t e = 0;
        ASSERT_TRUE(info.GetEntry(static_cast<int64_t>(i), e, error)) << sWhat;
        EXPECT_EQ(e, t.entries[i]) << sWhat << " entry " << i;
    }
    for (size_t k = 0; k < t.sizes.size(); ++k) {
        int32_t nSize = 0;
        uint8_t nCoding = 0;
        uint32_t nSum = 0;
        ASSERT_TRUE(info.GetBlockSize(static_cast<int64_t>(k), nSize, error));
        ASSERT_TRUE(info.GetCodingByte(static_cast<int64_t>(k), nCoding, error));
        ASSERT_TRUE(info.GetChecksum(static_cast<int64_t>(k), nSum, error));
        EXPECT_EQ(nSize, t.sizes[k]) << sWhat << " block " << k;
        EXPECT_EQ(nCoding, t.types[k]) << sWhat << " block " << k;
        // The plain form carries no checksums, and the parser must then report 0 for each block.
        EXPECT_EQ(nSum, bChecksums ? t.checksums[k] : 0u) << sWhat << " block " << k;
    }
    EXPECT_EQ(info.HasChecksums(), bChecksums) << sWhat;
}

TEST(VDRReconstructInfo, CompressedStreamDecodesAlikeUnderAnyChunking)
{
    const SInfoTables t = SampleTables(3000, 700);
    const Bytes stream = deltachain::CompressedInfoBytes(t);
    std::mt19937 rng(7);
    // The fixed lists aim at the 17-byte header: everything at once with the tail, single bytes,
    // the header in two pieces, the header alone, and its last byte together with the first byte
    // of the body.
    std::vector<std::vector<size_t>> chunkings = {{stream.size() + 3}, {1}, {5, 12}, {17}, {16, 2}, {32768}};
    for (int i = 0; i < 6; ++i) {
        std::vector<size_t> c;
        // Lengths from 1 to 4000. The generator has a fixed seed, so a failing chunking comes back
        // on the next run.
        for (int j = 0; j < 40; ++j)
            c.push_back(1 + rng() % 4000);
        chunkings.push_back(c);
    }
    for (const auto& chunks : chunkings) {
        const std::string sWhat = "first chunk " + std::to_string(chunks[0]);
        CVDRReconstructInfo info;
        CApiError error;
        ASSERT_TRUE(info.Begin(true, 3000, 700, false, static_cast<int64_t>(stream.size()), error)) << error.m_sText;
        const SFeedResult r = FeedInChunks(info, stream, chunks);
        ASSERT_TRUE(r.ok) << sWhat << ": " << r.error.m_sText;
        ExpectTables(info, t, true, sWhat);
        // The largest entry of this sample is 2999 * 7 = 20993, far below the 32-bit limit.
        EXPECT_FALSE(info.HasWideEntries());
    }
}

TEST(VDRReconstructInfo, HeaderSplitFiveAndTwelveThenBodyInTheSameCall)
{
    const SInfoTables t = SampleTables(10, 4);
    const Bytes stream = deltachain::CompressedInfoBytes(t);
    CVDRReconstructInfo info;
    CApiError error;
    ASSERT_TRUE(info.Begin(true, 10, 4, false, static_cast<int64_t>(stream.size()), error));
    // Five bytes are less than the header, yet they must be taken and kept, since the caller does
    // not offer them again.
    EXPECT_EQ(info.Feed(stream.data(), 5, error), 5);
    EXPECT_EQ(info.GetState(), CVDRReconstructInfo::kExpectHeader);
    // The rest of the header and the whole body: all taken, complete.
    const auto nRest = static_cast<uint32_t>(stream.size() - 5);
    EXPECT_EQ(info.Feed(stream.data() + 5, nRest, error), static_cast<int32_t>(nRest)) << error.m_sText;
    EXPECT_EQ(info.GetState(), CVDRReconstructInfo::kIdle);
    // Complete: the next chunk is not taken.
    EXPECT_EQ(info.Feed(stream.data(), 4, error), 0);
    ExpectTables(info, t, true, "split");
}

TEST(VDRReconstructInfo, PlainStreamsDecodePackedKindsAndEmptyStreamCompletesAtOnce)
{
    // k = 5 with kinds 1, 0 and 2 each name delta block 4; the coding byte
    // follows the kind (kind 0 by the file's compression).
    struct SCase {
        int32_t nKind;
        bool bFileCompressed;
        uint8_t nCoding;
    };
    for (const SCase& c : {SCase{1, false, 0}, SCase{0, true, 2}, SCase{0, false, 0}, SCase{2, false, 3},
                           SCase{7, true, 3}}) {
        // The kind sits above the low 28 bits, k within them, and the whole is negated. Kind 1
        // with k = 5 is -(0x10000005), which must decode to entry -5, that is block 4.
        const int32_t nPacked = -((c.nKind << 28) | 5);
        // Entries: the packed one, a plain back reference with high bits
        // that the low 28 bits drop, and a negative value whose k is 0.
        const Bytes stream = PlainBytes({nPacked, 0x30000009, -(3 << 28)}, {10, 20, 30, 40, 50});
        CVDRReconstructInfo info;
        CApiError error;
        ASSERT_TRUE(info.Begin(false, 3, 5, c.bFileCompressed, static_cast<int64_t>(stream.size()), error));
        // Chunks of 3 bytes cut through each of the 4-byte entries, so the parser has to put
        // values together across calls.
        const SFeedResult r = FeedInChunks(info, stream, {3});
        ASSERT_TRUE(r.ok) << r.error.m_sText;
        SInfoTables want;
        want.entries = {-5, 9, 0};
        want.sizes = {10, 20, 30, 40, 50};
        // Only block 4 is named by an entry, so only it gets a coding byte; the other four must
        // keep 0xFF. In entry 1 the low 28 bits of 0x30000009 leave 9.
        want.types = {0xFF, 0xFF, 0xFF, 0xFF, c.nCoding};
        want.checksums = {0, 0, 0, 0, 0};
        ExpectTables(info, want, false, "kind " + std::to_string(c.nKind));
        // No checksums: every block passes.
        EXPECT_TRUE(info.VerifyBlockChecksum(4, "x", 1));
    }
    // Nothing to read: the first chunk completes the stream and none of it
    // is taken.
    CVDRReconstructInfo empty;
    CApiError error;
    ASSERT_TRUE(empty.Begin(false, 0, 0, false, 0, error));
    const unsigned char next[4] = {1, 2, 3, 4};
    EXPECT_EQ(empty.Feed(next, 4, error), 0);
    EXPECT_EQ(empty.GetState(), CVDRReconstructInfo::kIdle);
    EXPECT_EQ(empty.GetEntryCount(), 0);
}

TEST(VDRReconstructInfo, ChunkEndingWithTheLastByteIsTakenWhole)
{
    const SInfoTables t = SampleTables(50, 20);
    const Bytes stream = deltachain::CompressedInfoBytes(t);
    CVDRReconstructInfo info;
    CApiError error;
    ASSERT_TRUE(info.Begin(true, 50, 20, false, static_cast<int64_t>(stream.size()), error));
    // Here nothing follows the stream in the chunk, so the return value equals the full length.
    // The call after it shows that the parser already counts the stream as complete.
    EXPECT_EQ(info.Feed(stream.data(), static_cast<uint32_t>(stream.size()), error),
              static_cast<int32_t>(stream.size()));
    EXPECT_EQ(info.Feed(stream.data(), 1, error), 0);
    ExpectTables(info, t, true, "whole");
}

TEST(VDRReconstructInfo, EntriesWidenAtTheFirstValueThatNeeds64Bits)
{
    SInfoTables t = SampleTables(6, 3);
    // 0x7FFFFFFE must still be held in the narrow form, and the negative entries around it must
    // not cause widening either.
    t.entries = {-1, 0x7FFFFFFE, 4, -3, 2, 1};
    {
        CVDRReconstructInfo info;
        CApiError error;
        const Bytes stream = deltachain::CompressedInfoBytes(t);
        ASSERT_TRUE(info.Begin(true, 6, 3, false, static_cast<int64_t>(stream.size()), error));
        ASSERT_TRUE(FeedInChunks(info, stream, {9}).ok);
        EXPECT_FALSE(info.HasWideEntries());
        ExpectTables(info, t, true, "0x7FFFFFFE");
    }
    // The large values come after four ordinary ones, so the table has to be widened in
    // mid-stream. The comparison at the end shows that the entries stored before the change keep
    // their values.
    t.entries[4] = 0x7FFFFFFF;
    t.entries[5] = int64_t{1} << 40;
    CVDRReconstructInfo info;
    CApiError error;
    const Bytes stream = deltachain::CompressedInfoBytes(t);
    ASSERT_TRUE(info.Begin(true, 6, 3, false, static_cast<int64_t>(stream.size()), error));
    ASSERT_TRUE(FeedInChunks(info, stream, {9}).ok);
    EXPECT_TRUE(info.HasWideEntries());
    ExpectTables(info, t, true, "0x7FFFFFFF");
}

TEST(VDRReconstructInfo, ChecksumsAreCheckedOnlyWhereTheyExist)
{
    const SInfoTables t = SampleTables(4, 2);
    const Bytes stream = deltachain::CompressedInfoBytes(t);
    CVDRReconstructInfo info;
    CApiError error;
    ASSERT_TRUE(info.Begin(true, 4, 2, false, static_cast<int64_t>(stream.size()), error));
    ASSERT_TRUE(FeedInChunks(info, stream, {64}).ok);
    // The data of block 1 as SampleTables made it: 100 + 1 bytes with seed 1.
    const Bytes b1 = Pattern(101, 1);
    EXPECT_TRUE(info.VerifyBlockChecksum(1, b1.data(), static_cast<int64_t>(b1.size())));
    Bytes bad = b1;
    // A single flipped bit must be enough for the checksum to fail.
    bad[50] ^= 1;
    EXPECT_FALSE(info.VerifyBlockChecksum(1, bad.data(), static_cast<int64_t>(bad.size())));
    // The data is right here, but a negative length must be refused and not be turned into a huge
    // unsigned one.
    EXPECT_FALSE(info.VerifyBlockChecksum(1, b1.data(), -1));
    // Beyond the stored checksums, and below 0: no check applies.
    EXPECT_TRUE(info.VerifyBlockChecksum(2, bad.data(), 5));
    EXPECT_TRUE(info.VerifyBlockChecksum(-1, bad.data(), 5));
}

// A malformed stream, what Begin is told it may hold, and the key.
struct SBadStream {
    std::string what;
    std::function<void(Bytes&)> edit;
    int64_t available;  // -1: the stream's length
    const char* key;
    const char* text;   // a text the error must carry, or null
};

TEST(VDRReconstructInfo, MalformedStreamsAreRefusedWithTheirKeys)
{
    const SInfoTables t = SampleTables(40, 12);
    const Bytes good = deltachain::CompressedInfoBytes(t);
    // The stream is a 17-byte header, nZ bytes of bzip2 data, one byte for the checksum type and 4
    // bytes of checksum for each of the 12 blocks. So the checksum type is at 17 + nZ.
    const size_t nZ = good.size() - 17 - 1 - 4 * 12;
    // The true decompressed size is 8 bytes for each of 40 entries and 5 for each of 12 blocks,
    // 380 in all, so the first case claims 381. Each edit leaves the rest of the stream valid, so
    // that the expected key can only come from the one damaged place.
    const std::vector<SBadStream> cases = {
        {"decompressed size one too large", [](Bytes& b) { PutUInt64(b, 0, 8 * 40 + 5 * 12 + 1); }, -1,
         "RODOZIRIZ_INVALID_DELTA_HEADER_ERR", "Decompressed size of delta info block is invalid"},
        {"compression type 2", [](Bytes& b) { b[8] = 2; }, -1, "RODOZIRIZ_INVALID_COMPRESSION_TYPE_ERR", nullptr},
        {"checksum type 0", [nZ](Bytes& b) { b[17 + nZ] = 0; }, -1, "QVERR_STREAM_CHECKSUM_INVALID",
         "Invalid delta block checksum type"},
        {"compressed size beyond what the file holds",
         [](Bytes& b) { PutUInt64(b, 9, uint64_t{1} << 62); }, -1, "RODOZIRIZ_INVALID_DELTA_HEADER_ERR", nullptr},
        {"truncated bzip2 stream",
         [nZ](Bytes& b) {
             // The last 20 bytes of the bzip2 stream cut, its size field
             // telling the truth.
             b.erase(b.begin() + static_cast<std::ptrdiff_t>(17 + nZ - 20), b.begin() + static_cast<std::ptrdiff_t>(17 + nZ));
             // Without this the size field would no longer match the shortened data, and the case
             // would not test the end of the bzip2 stream itself.
             PutUInt64(b, 9, nZ - 20);
         },
         -1, "RODOZIRIZ_DECOMPRESSION_ERR", nullptr},
        {"damaged bzip2 stream", [](Bytes& b) { b[17 + 12] ^= 0x5A; }, -1, "RODOZIRIZ_DECOMPRESSION_ERR", nullptr},
    };
    for (const SBadStream& c : cases) {
        Bytes stream = good;
        c.edit(stream);
        CVDRReconstructInfo info;
        CApiError error;
        // Taken after the edit, so the truncated stream is announced with its shortened length.
        const int64_t nAvailable = c.available < 0 ? static_cast<int64_t>(stream.size()) : c.available;
        // Begin sees only the counts and the available length, which are plausible in these cases.
        // The damage has to be found by Feed.
        ASSERT_TRUE(info.Begin(true, 40, 12, false, nAvailable, error)) << c.what;
        const SFeedResult r = FeedInChunks(info, stream, {1000});
        ASSERT_FALSE(r.ok) << c.what;
        ASSERT_FALSE(r.taken.empty());
        EXPECT_EQ(r.taken.back(), -1) << c.what;
        EXPECT_TRUE(HasKey(r.error, c.key)) << c.what << ": " << r.error.m_sText;
        if (c.text != nullptr) {
            EXPECT_NE(r.error.m_sText.find(c.text), std::string::npos) << c.what << ": " << r.error.m_sText;
        }
        EXPECT_NE(r.error.m_sText.find("vdractivity/vdrreconstructinfo"), std::string::npos) << r.error.m_sText;
    }
}

TEST(VDRReconstructInfo, CountsAndLengthsBeyondTheStreamAreRefusedBeforeAnythingIsReserved)
{
    CVDRReconstructInfo info;
    CApiError error;
    // Counts whose stored tables cannot fit the bytes the file holds (the
    // checksums of the compressed form, every table of the plain one):
    // refused at once, state idle.
    EXPECT_FALSE(info.Begin(true, 3, int64_t{1} << 40, false, 4096, error));
    EXPECT_TRUE(HasKey(error, "RODOZIRIZ_INVALID_DELTA_HEADER_ERR")) << error.m_sText;
    EXPECT_EQ(info.GetState(), CVDRReconstructInfo::kIdle);
    error.Clear();
    // The plain tables need 1000 * 4 + 1000 * 2 = 6000 bytes, so 5999 is one byte short. The
    // accepted Begin further down has an exact fit, 4 + 2 = 6.
    EXPECT_FALSE(info.Begin(false, 1000, 1000, false, 5999, error));
    EXPECT_FALSE(info.Begin(true, -1, 0, false, 4096, error));
    // A chunk length with its top bit set.
    ASSERT_TRUE(info.Begin(false, 1, 1, false, 6, error));
    error.Clear();
    const unsigned char b[6] = {};
    // The buffer holds only 6 bytes, so the length must be refused before any data is read. Feed
    // returns the bytes taken as an int32_t, which could not express this count.
    EXPECT_EQ(info.Feed(b, 0x80000000u, error), -1);
    EXPECT_TRUE(HasKey(error, "RODOZIRIZ_INVALID_DATA_BLOCK_ERR")) << error.m_sText;
}

} // namespace vdrreconstructinfo_test
