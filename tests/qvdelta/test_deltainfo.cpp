// The reconstruction info of delta files: hand-made stored bytes of both
// forms decode (compressed ones made by the bzip2 tool), the written form
// inflates with the bzip2 tool to its body, sizes read from a file are
// refused before anything is reserved, entries promote to 64 bits, and big
// tables spill to temporary files and decode the same.
#include <gtest/gtest.h>

#include <zlib.h>

#include <cstdint>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "common/bytes.h"
#include "common/filetree.h"
#include "common/runprogram.h"
#include "common/tempdir.h"
#include "qvdelta/checksum.h"
#include "qvdelta/deltainfo.h"
#include "qvdelta/deltapages.h"
#include "qvsystem/config/qvconfig.h"

namespace deltainfo_test {

// The numbers that tests expect in CApiError::m_nNumber. Impossible counts and sizes, whether met
// in BeginRead or in the 17-byte start taken by Feed, share kInvalidDeltaHeader, while a fault
// inside the bzip2 data gives kDecompressionError.
constexpr int64_t kInvalidCompressionType = 105400;
constexpr int64_t kDecompressionError = 105403;
constexpr int64_t kStreamChecksumInvalid = 104802;
constexpr int64_t kInvalidDeltaHeader = 109559;
constexpr int64_t kInvalidBlockSize = 109652;
constexpr int64_t kInvalidDataBlock = 109650;

// Appends the low nBytes of v, least significant byte first, so 0x1234 with 2 bytes gives 0x34,
// 0x12. Negative numbers come in cast to unsigned and keep their two's complement bytes. nBytes
// must not exceed 8, since a shift by 64 or more is undefined.
void PutLE(Bytes& out, uint64_t v, int nBytes)
{
    for (int i = 0; i < nBytes; ++i)
        out.push_back(static_cast<unsigned char>(v >> (8 * i)));
}

// The plain tables of an info.
struct STables {
    // The entry count is independent of the block count. The other three tables run in parallel
    // with one element per block, except that checksums stays empty when the raw form is expected.
    std::vector<int64_t> entries;
    std::vector<int32_t> sizes;
    std::vector<uint8_t> types;
    std::vector<uint32_t> checksums;

    // entries x int64, sizes x int32, type bytes.
    Bytes Body() const
    {
        // Checksums are left out because the compressed form stores them in the clear behind the
        // stream. The length is therefore entries x 8 + blocks x 5, which is what the stored
        // decompressed size has to match.
        Bytes body;
        for (int64_t e : entries)
            PutLE(body, static_cast<uint64_t>(e), 8);
        for (int32_t s : sizes)
            PutLE(body, static_cast<uint32_t>(s), 4);
        body.insert(body.end(), types.begin(), types.end());
        return body;
    }
};

// Eight entries and four blocks give a body of 8 x 8 + 4 x 5 = 84 bytes. The values sit on edges:
// 2147483646 is the largest entry kept in 32 bits, and one block is empty. The first two checksums
// are the Adler-32 values of "Wikipedia" and of no data, which VerifyBlockChecksumCases relies on.
STables SmallTables()
{
    STables t;
    t.entries = {-1, 0, 1, -2, 5, -3, 2147483646, -4};
    t.sizes = {100, 0, 65536, 7};
    t.types = {0, 2, 3, 255};
    t.checksums = {0x11E60398u, 1u, 0xDEADBEEFu, 0x00620062u};
    return t;
}

// Runs the bzip2 tool over files of a scratch directory.
class CBzip2Tool : protected CTestDir {
public:
    CBzip2Tool() : CTestDir("qvdelta_bzip2_") {}

    Bytes Compress(const Bytes& data)
    {
        Write("body", data);
        std::string sOut;
        // The tool replaces "body" by "body.bz2". The -f lets a second call on the same object
        // overwrite the earlier result, as DamagedStoredBytesAreRefused does when it compresses
        // two bodies.
        EXPECT_TRUE(RunProgram({"bzip2", "-f", "-3", Path("body")}, "", sOut));
        return Read("body.bz2");
    }
    Bytes Decompress(const Bytes& data, bool& bOk)
    {
        Write("stream.bz2", data);
        std::string sOut;
        // With -d the tool strips the suffix, so the output is found under "stream". A failed run
        // is reported through bOk with empty bytes, and the caller has to check bOk to tell that
        // from a stream of nothing.
        bOk = RunProgram({"bzip2", "-d", "-f", Path("stream.bz2")}, "", sOut);
        return bOk ? Read("stream") : Bytes();
    }

private:
    std::string Path(const std::string& sName) const { return Dir() + "/" + sName; }
    void Write(const std::string& sName, const Bytes& data)
    {
        // The stream is a temporary that closes at the end of this statement, so the bytes are
        // flushed to the file before the tool is started on it.
        std::ofstream(Path(sName), std::ios::binary).write(reinterpret_cast<const char*>(data.data()),
                                                           static_cast<std::streamsize>(data.size()));
    }
    Bytes Read(const std::string& sName) const { return ReadFileBytes(Path(sName)); }
};

// The compressed form around a bzip2 stream.
Bytes CompressedForm(const STables& t, const Bytes& stream, int64_t nDecompressed, uint8_t nCompression = 1,
                     uint8_t nChecksumType = 1)
{
    // Layout: decompressed size (8), compression type (1), stream size (8), the stream, checksum
    // type (1), then 4 bytes per checksum. The total is 17 + stream + 1 + 4 x blocks. The stream
    // size is taken from the bytes passed in, so a shortened stream still has a matching length
    // field, whereas nDecompressed and the two type bytes can be set wrong on purpose.
    Bytes out;
    PutLE(out, static_cast<uint64_t>(nDecompressed), 8);
    out.push_back(nCompression);
    PutLE(out, stream.size(), 8);
    out.insert(out.end(), stream.begin(), stream.end());
    out.push_back(nChecksumType);
    for (uint32_t c : t.checksums)
        PutLE(out, c, 4);
    return out;
}

// Feeds the bytes in pieces of nPiece (then the trailing bytes, which the
// info must leave); the result of the last Feed that took something.
int64_t FeedAll(CReconstructInfo& info, const Bytes& data, size_t nPiece, CApiError& err, size_t nTrailing = 0)
{
    Bytes all = data;
    // The filler stands for whatever follows the info in a file. If the info took some of it, the
    // returned count would exceed data.size() and the caller's comparison would fail.
    all.resize(data.size() + nTrailing, 0xAB);
    size_t nAt = 0;
    while (nAt < all.size()) {
        // nPiece must be at least 1, because an empty piece could neither advance nAt nor reach
        // the break below.
        const size_t n = std::min(nPiece, all.size() - nAt);
        const int64_t nTaken = info.Feed(all.data() + nAt, static_cast<int64_t>(n), err);
        if (nTaken < 0)
            return -1;
        nAt += static_cast<size_t>(nTaken);
        // Taking less than offered is how Feed signals that the info is complete. When the info
        // ends exactly on a piece boundary, the next call is offered filler alone, takes 0 and
        // ends the loop here.
        if (static_cast<size_t>(nTaken) < n)
            break;
    }
    // The sum over the calls, not the result of a single Feed; a refusal has already returned -1.
    return static_cast<int64_t>(nAt);
}

void ExpectTables(CReconstructInfo& info, const STables& t)
{
    // Counts are asserted first so that the loops below do not index past the tables. A failed
    // ASSERT leaves this helper only, and the calling test goes on.
    ASSERT_EQ(info.m_nEntryCount, static_cast<int64_t>(t.entries.size()));
    ASSERT_EQ(info.m_nBlockCount, static_cast<int64_t>(t.sizes.size()));
    CApiError err;
    for (size_t i = 0; i < t.entries.size(); ++i) {
        int64_t e = 0;
        ASSERT_TRUE(info.GetEntry(static_cast<int64_t>(i), e, err)) << err.m_sText;
        EXPECT_EQ(e, t.entries[i]) << "entry " << i;
    }
    for (size_t i = 0; i < t.sizes.size(); ++i) {
        EXPECT_EQ(info.m_Sizes.GetAt(i), t.sizes[i]) << "size " << i;
        EXPECT_EQ(info.m_Types.GetAt(i), t.types[i]) << "type " << i;
        // Raw infos carry no checksums, so their expected tables leave this list empty and the
        // comparison is skipped.
        if (!t.checksums.empty()) {
            EXPECT_EQ(info.m_Checksums.GetAt(i), t.checksums[i]) << "checksum " << i;
        }
    }
}

CReconstructInfo* BeginCompressed(CReconstructInfo& info, const STables& t, int64_t nAvailable = CReconstructInfo::kNoLimit)
{
    CApiError err;
    // EXPECT is used since ASSERT needs a function returning void. The counts come from t because
    // the stored bytes do not contain them; they must be known before decoding starts.
    EXPECT_TRUE(info.BeginRead(true, static_cast<int64_t>(t.entries.size()), static_cast<int64_t>(t.sizes.size()), false,
                               nAvailable, err))
        << err.m_sText;
    return &info;
}

Bytes Encode(CReconstructInfo& info, size_t nPiece = 1 << 20)
{
    // Needs a successful Compress first. ReadOutput hands out at most nPiece bytes per call and 0
    // once drained, so the loop works for a piece size of 1 as well as for one large read.
    Bytes out(nPiece);
    Bytes all;
    for (;;) {
        const size_t n = info.ReadOutput(out.data(), nPiece);
        if (n == 0)
            break;
        all.insert(all.end(), out.begin(), out.begin() + static_cast<long>(n));
    }
    return all;
}

void Fill(CReconstructInfo& info, const STables& t)
{
    CApiError err;
    for (int64_t e : t.entries)
        ASSERT_GE(info.AddEntry(e, err), 0) << err.m_sText;
    // Adds one block per size and reads the other two tables at the same index, so t must have as
    // many checksums and types as sizes.
    for (size_t i = 0; i < t.sizes.size(); ++i)
        ASSERT_GE(info.AddBlock(t.checksums[i], t.sizes[i], t.types[i], err), 0) << err.m_sText;
}

// ---- checksums ------------------------------------------------------------

TEST(DeltaChecksums, AdlerAndCrcMatchPublishedVectors)
{
    struct SCase {
        const char* pszText;
        uint32_t nAdler;
        uint32_t nCrc;
    };
    // "a" worked by hand: the low sum is 1 + 97 = 98 = 0x62 and the high sum is 0 + 98 = 0x62,
    // giving 0x00620062. Empty input leaves the start value 1.
    const SCase cases[] = {
        {"", 0x00000001u, 0x00000000u},
        {"a", 0x00620062u, 0xE8B7BE43u},
        {"abc", 0x024D0127u, 0x352441C2u},
        {"Wikipedia", 0x11E60398u, 0xADAAC02Eu},
        {"123456789", 0x091E01DEu, 0xCBF43926u},
        {"The quick brown fox jumps over the lazy dog", 0x5BDC0FDAu, 0x414FA339u},
    };
    for (const SCase& c : cases) {
        const size_t n = strlen(c.pszText);
        EXPECT_EQ(BlockAdler32(c.pszText, n), c.nAdler) << c.pszText;
        EXPECT_EQ(crc32(0, reinterpret_cast<const Bytef*>(c.pszText), static_cast<uInt>(n)), c.nCrc) << c.pszText;
        // The factory's calculator, fed in two pieces, agrees.
        auto pCalc = g_Adler32ChecksumFactory();
        EXPECT_EQ(pCalc->GetChecksum(), 1u);
        // n / 2 rounds down, so "" and "a" begin with an empty piece, which must leave the running
        // value unchanged.
        pCalc->Update(c.pszText, n / 2);
        EXPECT_EQ(pCalc->Update(c.pszText + n / 2, n - n / 2), c.nAdler) << c.pszText;
        EXPECT_EQ(pCalc->Reset(), 1u);
    }
}

TEST(DeltaChecksums, VerifyBlockChecksumCases)
{
    CReconstructInfo info;
    const STables t = SmallTables();
    Fill(info, t);
    const char* psz = "Wikipedia";
    // Block 0 holds the checksum of exactly these nine bytes, so eight of them must fail.
    EXPECT_TRUE(info.VerifyBlockChecksum(0, psz, 9));
    EXPECT_FALSE(info.VerifyBlockChecksum(0, psz, 8));
    // The checksum of block 1 is 1, the Adler-32 of no data, so a null pointer with length 0
    // matches. A negative length is refused instead of being converted to a huge unsigned one.
    EXPECT_TRUE(info.VerifyBlockChecksum(1, nullptr, 0));
    EXPECT_FALSE(info.VerifyBlockChecksum(0, psz, -1));
    EXPECT_TRUE(info.VerifyBlockChecksum(4, psz, 1)) << "beyond the checksums: unchecked";
    EXPECT_TRUE(info.VerifyBlockChecksum(-1, psz, 1));
}

// ---- decoding hand-made bytes -------------------------------------------

TEST(DeltaInfoDecode, CompressedFormMadeByTheToolDecodesInAnyPieces)
{
    const STables t = SmallTables();
    CBzip2Tool tool;
    const Bytes stored = CompressedForm(t, tool.Compress(t.Body()), static_cast<int64_t>(t.Body().size()));
    // The sizes surround the 17-byte start: 16 leaves it one byte short, 17 ends on it, and 18
    // brings the first stream byte along. stored.size() makes the filler arrive in a call of its
    // own, and 1 << 16 offers everything at once.
    for (size_t nPiece : {size_t{1}, size_t{5}, size_t{16}, size_t{17}, size_t{18}, stored.size(), size_t{1} << 16}) {
        CReconstructInfo info;
        // The limit is exactly the stored length, so a check that counted even one byte too many
        // would refuse this good info.
        BeginCompressed(info, t, static_cast<int64_t>(stored.size()));
        CApiError err;
        // Bytes after the info (the size field, a tail) are left to the caller.
        EXPECT_EQ(FeedAll(info, stored, nPiece, err, 12), static_cast<int64_t>(stored.size())) << err.m_sText;
        EXPECT_EQ(info.GetState(), CReconstructInfo::kIdle);
        EXPECT_TRUE(info.m_bChecksumsPresent);
        EXPECT_FALSE(info.m_bEntriesPromoted);
        ExpectTables(info, t);
    }
}

TEST(DeltaInfoDecode, RawFormDecodesWithDerivedTypesAndNoChecksums)
{
    // Entries: 5 with high bits set, then blocks 1..3 named with kinds 0, 1, 6.
    const std::vector<uint32_t> raw = {0x30000005u, static_cast<uint32_t>(-1), static_cast<uint32_t>(-0x10000002),
                                       static_cast<uint32_t>(-0x60000003), 0u};
    Bytes stored;
    for (uint32_t v : raw)
        PutLE(stored, v, 4);
    // Raw sizes are 2 bytes and unsigned, so 65535 must not come back as -1. The whole info takes
    // 5 x 4 + 4 x 2 = 28 bytes.
    for (uint16_t s : {uint16_t{10}, uint16_t{0}, uint16_t{65535}, uint16_t{4}})
        PutLE(stored, s, 2);
    for (bool bFileCompressed : {false, true}) {
        CReconstructInfo info;
        CApiError err;
        ASSERT_TRUE(info.BeginRead(false, 5, 4, bFileCompressed, static_cast<int64_t>(stored.size()), err));
        EXPECT_EQ(FeedAll(info, stored, 3, err, 8), static_cast<int64_t>(stored.size())) << err.m_sText;
        STables t;
        t.entries = {5, -1, -2, -3, 0};
        t.sizes = {10, 0, 65535, 4};
        // Types come from the kind in the entry naming a block, and entry -n names block n - 1.
        // Kind 0 gives 2 in a compressed file and 0 otherwise, kind 1 gives 0, and kind 6 gives 3.
        // No entry names the fourth block, so it stays at 255.
        t.types = {static_cast<uint8_t>(bFileCompressed ? 2 : 0), 0, 3, 255};
        ExpectTables(info, t);
        EXPECT_FALSE(info.m_bChecksumsPresent);
        EXPECT_TRUE(info.VerifyBlockChecksum(0, "anything", 8));
    }
}

TEST(DeltaInfoDecode, RawEntryConversions)
{
    struct SCase {
        uint32_t nRaw;
        int32_t nEntry;
        int64_t nBlock;
        uint8_t nType;
    };
    // A non-negative value keeps its low 28 bits: 0x7000000A becomes 10. For a negative one, M is
    // its magnitude, with the kind in the bits above the low 28 and n in those 28. 0x9000000A
    // gives M = 0x6FFFFFF6, so kind 6, entry -0x0FFFFFF6 and block 0x0FFFFFF5. For 0x80000000, M
    // does not fit in int32 and n is 0, so no block is named.
    const SCase cases[] = {
        {0x0000000Au, 10, -1, 0},
        {0xF000000Au & 0x7FFFFFFFu, 10, -1, 0},
        {0x9000000Au, -0x0FFFFFF6, 0x0FFFFFF5, 3},  // M = 0x6FFFFFF6: kind 6
        {static_cast<uint32_t>(-0x10000001), -1, 0, 0},
        {static_cast<uint32_t>(-0x00000001), -1, 0, 2},  // kind 0, compressed file
        {0x80000000u, 0, -1, 0},                          // M = 2^31: n = 0
    };
    for (const SCase& c : cases) {
        const SRawEntry e = DecodeRawEntry(static_cast<int32_t>(c.nRaw), true);
        EXPECT_EQ(e.nEntry, c.nEntry) << std::hex << c.nRaw;
        EXPECT_EQ(e.nTypeBlock, c.nBlock) << std::hex << c.nRaw;
        // The type has a meaning only when the entry names a block.
        if (c.nBlock >= 0) {
            EXPECT_EQ(e.nType, c.nType) << std::hex << c.nRaw;
        }
    }
}

TEST(DeltaInfoDecode, EmptyInfoCarriesAStreamAndTheChecksumType)
{
    CReconstructInfo writer;
    CApiError err;
    ASSERT_TRUE(writer.Compress(err)) << err.m_sText;
    const Bytes stored = Encode(writer);
    // The 17-byte start and the checksum type make 18 bytes, and bzip2 writes a non-empty stream
    // even for empty input. With no checksums behind it, the type is the last byte.
    ASSERT_GT(stored.size(), 18u);
    EXPECT_EQ(stored.back(), 1);
    CReconstructInfo info;
    ASSERT_TRUE(info.BeginRead(true, 0, 0, false, static_cast<int64_t>(stored.size()), err));
    EXPECT_EQ(FeedAll(info, stored, 1000, err, 4), static_cast<int64_t>(stored.size())) << err.m_sText;
    EXPECT_EQ(info.m_nEntryCount, 0);
    EXPECT_EQ(info.m_nBlockCount, 0);
}

// Faults of stored bytes, each refused with its key.
TEST(DeltaInfoDecode, DamagedStoredBytesAreRefused)
{
    const STables t = SmallTables();
    CBzip2Tool tool;
    const Bytes body = t.Body();
    const Bytes stream = tool.Compress(body);
    const int64_t nBody = static_cast<int64_t>(body.size());
    // CompressedForm records the shortened length, so the fault shows as a stream that does not
    // reach its end, not as a size mismatch.
    Bytes truncatedStream(stream.begin(), stream.end() - 6);
    Bytes corruptStream = stream;
    corruptStream[stream.size() / 2] ^= 0x55;
    STables negative = t;
    // The body keeps its 84 bytes and compresses to a valid stream, so the value itself is what
    // gets refused, after inflating.
    negative.sizes[2] = -5;
    struct SCase {
        const char* pszName;
        Bytes stored;
        int64_t nNumber;
    };
    // The two wrong sizes, 85 and 83, disagree with the 84 bytes that 8 entries and 4 blocks need.
    // That makes them header faults, although the stream itself is intact.
    const SCase cases[] = {
        {"compression type 2", CompressedForm(t, stream, nBody, 2), kInvalidCompressionType},
        {"decompressed size one more", CompressedForm(t, stream, nBody + 1), kInvalidDeltaHeader},
        {"decompressed size one less", CompressedForm(t, stream, nBody - 1), kInvalidDeltaHeader},
        {"checksum type 2", CompressedForm(t, stream, nBody, 1, 2), kStreamChecksumInvalid},
        {"truncated stream", CompressedForm(t, truncatedStream, nBody), kDecompressionError},
        {"changed stream byte", CompressedForm(t, corruptStream, nBody), kDecompressionError},
        {"negative block size", CompressedForm(t, tool.Compress(negative.Body()), nBody), kInvalidBlockSize},
    };
    for (const SCase& c : cases) {
        CReconstructInfo info;
        BeginCompressed(info, t);
        CApiError err;
        EXPECT_EQ(FeedAll(info, c.stored, 7, err), -1) << c.pszName;
        EXPECT_EQ(err.m_nNumber, c.nNumber) << c.pszName << ": " << err.m_sText;
        EXPECT_NE(err.m_sText.find("qvdelta/dreconstructinfo"), std::string::npos) << c.pszName << ": " << err.m_sText;
    }
    CReconstructInfo info;
    BeginCompressed(info, t);
    CApiError err;
    EXPECT_EQ(info.Feed("x", -1, err), -1);
    EXPECT_EQ(err.m_nNumber, kInvalidDataBlock);
}

// Counts and sizes from a file are checked before the info reserves or
// collects anything for them.
TEST(DeltaInfoDecode, CorruptedSizesAreRefusedBeforeReserving)
{
    struct SCount {
        bool bCompressed;
        int64_t nEntries, nBlocks, nAvailable;
    };
    // The overflow rows pass the limit narrowly: INT64_MAX / 8 + 1 is 2^60, and times 8 that is
    // 2^63, one more than INT64_MAX. The rows with a real limit are one byte short: 17 + 1 + 1000
    // x 4 = 4018 and 1000 x 4 + 1000 x 2 = 6000.
    const SCount counts[] = {
        {true, -1, 0, CReconstructInfo::kNoLimit},
        {true, 0, -1, CReconstructInfo::kNoLimit},
        {true, INT64_MAX / 8 + 1, 0, CReconstructInfo::kNoLimit},  // body overflows
        {true, 1, INT64_MAX / 4, CReconstructInfo::kNoLimit},      // blocks x 5 overflows
        {true, 0, 1000, 4017},                                     // checksums alone need 4018
        {false, 1000, 1000, 5999},                                 // raw needs 6000
        {false, INT64_MAX / 4 + 1, 0, CReconstructInfo::kNoLimit}, // raw size overflows
    };
    for (const SCount& c : counts) {
        CReconstructInfo info;
        CApiError err;
        EXPECT_FALSE(info.BeginRead(c.bCompressed, c.nEntries, c.nBlocks, false, c.nAvailable, err))
            << c.nEntries << " " << c.nBlocks;
        EXPECT_EQ(err.m_nNumber, kInvalidDeltaHeader);
        // A refused BeginRead must not leave the info half started.
        EXPECT_EQ(info.GetState(), CReconstructInfo::kIdle);
    }
    // A compressed size beyond the file, or one that overflows with the
    // checksums, is refused at the 17-byte start.
    const STables t = SmallTables();
    const int64_t nBody = static_cast<int64_t>(t.Body().size());
    // 2^40 is tested against 100000 available bytes, which is enough for BeginRead to pass. The
    // other two run without a limit: INT64_MAX overflows once the checksums are added, and the
    // last one is negative when read as signed.
    for (uint64_t nCompressed : {uint64_t{1} << 40, static_cast<uint64_t>(INT64_MAX), static_cast<uint64_t>(-1)}) {
        Bytes start;
        PutLE(start, static_cast<uint64_t>(nBody), 8);
        start.push_back(1);
        PutLE(start, nCompressed, 8);
        CReconstructInfo info;
        BeginCompressed(info, t, nCompressed == (uint64_t{1} << 40) ? 100000 : CReconstructInfo::kNoLimit);
        CApiError err;
        EXPECT_EQ(info.Feed(start.data(), static_cast<int64_t>(start.size()), err), -1) << nCompressed;
        EXPECT_EQ(err.m_nNumber, kInvalidDeltaHeader) << err.m_sText;
    }
}

// Small tables get small pages, rounded up per element size; big ones 16 KiB
// (at most the array's largest page).
TEST(DeltaInfoDecode, SmallTablesGetSmallPages)
{
    // Pages hold a power of two elements, from 1 KiB up to 16 KiB. For example, 129 elements of 8
    // bytes take 1032 bytes, so the page becomes 2 KiB, or 256 elements; 5000 of them would need
    // more than 16 KiB and stop at 2048.
    EXPECT_EQ(deltainfo::TablePageElements<int32_t>(0), 256u);
    EXPECT_EQ(deltainfo::TablePageElements<int32_t>(257), 512u);
    EXPECT_EQ(deltainfo::TablePageElements<int32_t>(4095), 4096u);
    EXPECT_EQ(deltainfo::TablePageElements<int32_t>(1 << 20), 4096u);
    EXPECT_EQ(deltainfo::TablePageElements<int64_t>(129), 256u);
    EXPECT_EQ(deltainfo::TablePageElements<int64_t>(5000), 2048u);
    EXPECT_EQ(deltainfo::TablePageElements<uint8_t>(1), 1024u);
    EXPECT_EQ(deltainfo::TablePageElements<uint8_t>(20000), 16384u);

    const STables t = SmallTables();
    CBzip2Tool tool;
    const Bytes stored = CompressedForm(t, tool.Compress(t.Body()), static_cast<int64_t>(t.Body().size()));
    CReconstructInfo info;
    BeginCompressed(info, t, static_cast<int64_t>(stored.size()));
    CApiError err;
    ASSERT_EQ(FeedAll(info, stored, 100, err), static_cast<int64_t>(stored.size())) << err.m_sText;
    EXPECT_EQ(info.m_Entries32.GetPageSize(), 256u);
    EXPECT_EQ(info.m_Sizes.GetPageSize(), 256u);
    EXPECT_EQ(info.m_Checksums.GetPageSize(), 256u);
    EXPECT_EQ(info.m_Types.GetPageSize(), 1024u);
    info.Reset();
    EXPECT_EQ(info.m_Sizes.GetPageSize(), 4096u);  // a full 16 KiB page
}

// ---- encoding -------------------------------------------------------------

TEST(DeltaInfoEncode, WrittenStreamInflatesWithTheToolToTheBody)
{
    const STables t = SmallTables();
    CReconstructInfo writer;
    Fill(writer, t);
    CApiError err;
    ASSERT_TRUE(writer.Compress(err)) << err.m_sText;
    EXPECT_EQ(writer.GetState(), CReconstructInfo::kOutputReady);
    const Bytes stored = Encode(writer, 1000);
    EXPECT_EQ(writer.GetState(), CReconstructInfo::kIdle);

    const Bytes body = t.Body();
    ASSERT_GE(stored.size(), 17u);
    uint64_t nDecompressed = 0, nCompressed = 0;
    // Reads both little-endian fields from their highest byte down. The second starts at 9 because
    // the compression type sits at 8. The length assertion above keeps these indexes inside the
    // buffer.
    for (int i = 7; i >= 0; --i) {
        nDecompressed = nDecompressed << 8 | stored[static_cast<size_t>(i)];
        nCompressed = nCompressed << 8 | stored[static_cast<size_t>(9 + i)];
    }
    EXPECT_EQ(nDecompressed, body.size());
    EXPECT_EQ(stored[8], 1);
    ASSERT_EQ(stored.size(), 17 + nCompressed + 1 + 4 * t.sizes.size());
    const Bytes stream(stored.begin() + 17, stored.begin() + 17 + static_cast<long>(nCompressed));
    CBzip2Tool tool;
    bool bOk = false;
    EXPECT_EQ(tool.Decompress(stream, bOk), body);
    EXPECT_TRUE(bOk);
    Bytes tail;
    tail.push_back(1);
    for (uint32_t c : t.checksums)
        PutLE(tail, c, 4);
    EXPECT_EQ(Bytes(stored.end() - static_cast<long>(tail.size()), stored.end()), tail);
}

TEST(DeltaInfoEncode, OutputReadBytewiseEqualsOneReadAndDecodesBack)
{
    const STables t = SmallTables();
    CReconstructInfo a, b;
    Fill(a, t);
    Fill(b, t);
    CApiError err;
    ASSERT_TRUE(a.Compress(err));
    ASSERT_TRUE(b.Compress(err));
    const Bytes whole = Encode(a);
    // One-byte reads stop at each boundary between the start, the stream and the checksums, so a
    // position lost between parts would show as a difference.
    EXPECT_EQ(Encode(b, 1), whole);
    EXPECT_EQ(b.ReadOutput(nullptr, 0), 0u);

    CReconstructInfo info;
    BeginCompressed(info, t, static_cast<int64_t>(whole.size()));
    EXPECT_EQ(FeedAll(info, whole, 4096, err), static_cast<int64_t>(whole.size())) << err.m_sText;
    ExpectTables(info, t);
}

TEST(DeltaInfoEncode, NegativeBlockSizeIsNotWritten)
{
    STables t = SmallTables();
    t.sizes[1] = -1;
    CReconstructInfo writer;
    // AddBlock accepts the negative size, as the assertions in Fill show; the refusal comes from
    // Compress.
    Fill(writer, t);
    CApiError err;
    EXPECT_FALSE(writer.Compress(err));
    EXPECT_EQ(err.m_nNumber, kInvalidBlockSize);
    EXPECT_EQ(writer.ReadOutput(nullptr, 0), 0u);
}

// ---- promotion ------------------------------------------------------------

TEST(DeltaInfoEntries, PromotionAtTheFirstEntryBeyondInt32)
{
    // 2147483647 fits in int32 and yet promotes, so the 32-bit table ends at 2147483646. The
    // negative value covers the lower side.
    for (int64_t nLarge : {int64_t{2147483646}, int64_t{2147483647}, int64_t{1} << 40, -(int64_t{1} << 40)}) {
        CReconstructInfo info;
        CApiError err;
        for (int64_t i = 0; i < 10; ++i)
            ASSERT_EQ(info.AddEntry(-i, err), i);
        ASSERT_EQ(info.AddEntry(nLarge, err), 10);
        const bool bPromoted = nLarge != 2147483646;
        EXPECT_EQ(info.m_bEntriesPromoted, bPromoted) << nLarge;
        // Promotion moves the ten earlier entries too, leaving the 32-bit table empty. Entries are
        // in one table or the other, and GetEntry hides which.
        EXPECT_EQ(info.m_Entries64.GetSize(), bPromoted ? 11u : 0u);
        EXPECT_EQ(info.m_Entries32.GetSize(), bPromoted ? 0u : 11u);
        for (int64_t i = 0; i < 10; ++i) {
            // Starts at 1, which no expected value equals, so a GetEntry that succeeds without
            // storing a result is caught.
            int64_t e = 1;
            ASSERT_TRUE(info.GetEntry(i, e, err));
            EXPECT_EQ(e, -i);
        }
        int64_t e = 0;
        ASSERT_TRUE(info.GetEntry(10, e, err));
        EXPECT_EQ(e, nLarge);
        EXPECT_FALSE(info.GetEntry(11, e, err));

        // Written and read back, the large entry survives.
        ASSERT_TRUE(info.Compress(err)) << err.m_sText;
        const Bytes stored = Encode(info);
        CReconstructInfo back;
        ASSERT_TRUE(back.BeginRead(true, 11, 0, false, static_cast<int64_t>(stored.size()), err));
        EXPECT_EQ(FeedAll(back, stored, 64, err), static_cast<int64_t>(stored.size())) << err.m_sText;
        ASSERT_TRUE(back.GetEntry(10, e, err));
        EXPECT_EQ(e, nLarge);
    }
}

// ---- big tables -------------------------------------------------------------

class DeltaInfoSpill : public ::testing::Test, protected CTestDir {
protected:
    // The old root is saved here, before SetUp changes it. g_Configure is shared by the whole
    // process, so TearDown has to put it back for later tests.
    DeltaInfoSpill() : CTestDir("qvdelta_spill_"), m_sOldRoot(g_Configure.GetTempRoot()) {}
    void SetUp() override
    {
        ASSERT_TRUE(IsCreated());
        g_Configure.SetTempRoot(Dir());
    }
    void TearDown() override { g_Configure.SetTempRoot(m_sOldRoot); }
    std::string m_sOldRoot;
};

// The entry, size and checksum tables go past 112 pages; the written info
// decodes to the same values and its tables spill as well.
TEST_F(DeltaInfoSpill, TablesPastTheirPageLimitSpillAndDecodeTheSame)
{
    // At 4096 four-byte elements per page, 112 pages hold 458752, and 480000 need 118. The type
    // bytes need 30 pages, so no temporary file is expected for them below.
    constexpr int64_t nEntries = 480000;
    constexpr int64_t nBlocks = 480000;
    // Mixes block references with plain numbers: i = 0 gives -1, i = 1 gives 7 and i = 3 gives -2.
    // The largest, 479999 x 7 = 3359993, stays within 32 bits, so the entries remain in
    // m_Entries32.
    auto entry = [](int64_t i) { return i % 3 == 0 ? ~(i / 3) : i * 7; };
    auto size = [](int64_t i) { return static_cast<int32_t>(i % 65537); };
    auto sum = [](int64_t i) { return static_cast<uint32_t>(i * 2654435761u); };
    auto type = [](int64_t i) { return static_cast<uint8_t>(i % 5); };
    CReconstructInfo writer;
    CApiError err;
    for (int64_t i = 0; i < nEntries; ++i)
        ASSERT_EQ(writer.AddEntry(entry(i), err), i);
    for (int64_t i = 0; i < nBlocks; ++i)
        ASSERT_EQ(writer.AddBlock(sum(i), size(i), type(i), err), i);
    EXPECT_TRUE(writer.m_Entries32.HasTempFile());
    EXPECT_TRUE(writer.m_Sizes.HasTempFile());
    ASSERT_TRUE(writer.Compress(err)) << err.m_sText;
    const Bytes stored = Encode(writer, 65536);

    CReconstructInfo info;
    ASSERT_TRUE(info.BeginRead(true, nEntries, nBlocks, false, static_cast<int64_t>(stored.size()), err));
    // The piece size is not a multiple of the 16 KiB page or of the element sizes, so values and
    // pages get split across calls.
    ASSERT_EQ(FeedAll(info, stored, 16536, err, 8), static_cast<int64_t>(stored.size())) << err.m_sText;
    EXPECT_TRUE(info.m_Entries32.HasTempFile());
    EXPECT_TRUE(info.m_Sizes.HasTempFile());
    EXPECT_TRUE(info.m_Checksums.HasTempFile());
    for (int64_t i = 0; i < nEntries; i += 997) {
        int64_t e = 0;
        ASSERT_TRUE(info.GetEntry(i, e, err));
        ASSERT_EQ(e, entry(i)) << i;
    }
    // Runs downwards so that spilled pages are fetched in the reverse of the order they were
    // filled. The step is smaller than a page of 4096 elements, so no page is skipped.
    for (int64_t i = nBlocks - 1; i >= 0; i -= 1009) {
        ASSERT_EQ(info.m_Sizes.GetAt(static_cast<uint64_t>(i)), size(i)) << i;
        ASSERT_EQ(info.m_Checksums.GetAt(static_cast<uint64_t>(i)), sum(i)) << i;
        ASSERT_EQ(info.m_Types.GetAt(static_cast<uint64_t>(i)), type(i)) << i;
    }
    info.Reset();
    EXPECT_FALSE(info.m_Sizes.HasTempFile());
}

} // namespace deltainfo_test
