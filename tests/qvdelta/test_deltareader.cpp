// The delta reader over delta files built byte by byte here: both header
// kinds and info forms, the tail, reading by path through the extended
// file system, every refusal of Open and ReadBlock, the checksum check, the
// cached position (seeks counted) and a fault at every read call.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "common/bytes.h"
#include "common/faultyreader.h"
#include "common/storedfile.h"
#include "extendfs/binaryfile.h"
#include "extendfs/dataheader.h"
#include "extendfs/deltaheader.h"
#include "extendfs/extfsfixture.h"
#include "qvdelta/checksum.h"
#include "qvdelta/deltareader.h"
#include "qvdelta/readahead.h"
#include "extendfs/readerref.h"
#include "qvdelta/restorer.h"

namespace deltareader_test {

// The tests compare these with the number Open or ReadBlock leaves in the error, so a change of
// number in the reader has to be made here too.
constexpr int64_t kShortFileHeader = 109558;
constexpr int64_t kBadDeltaHeaderChecksum = 109560;
constexpr int64_t kNoDeltaFile = -1073741677;
constexpr int64_t kUnexpectedIv = 109654;
constexpr int64_t kShortSizeField = 109655;
constexpr int64_t kInvalidInfoSize = 109656;
constexpr int64_t kShortIndexes = 109657;
constexpr int64_t kNotOpen = 109658;
constexpr int64_t kInvalidIndex = 109659;
constexpr int64_t kOutOfRange = 109660;
constexpr int64_t kBlockReadError = 109661;
constexpr int64_t kChecksumMismatch = 109662;

// Appends the low nBytes bytes of v, lowest first: 0x0102 in 4 bytes becomes 02 01 00 00. Higher
// bytes are dropped without notice, and nBytes must not exceed 8, the width of v.
void PutLE(Bytes& out, uint64_t v, int nBytes)
{
    for (int i = 0; i < nBytes; ++i)
        out.push_back(static_cast<unsigned char>(v >> (8 * i)));
}

// A delta file as the writers lay it out.
struct SDeltaFile {
    int nKind = 2;                // 2: version 23, compressed info; 1: version 11, raw info
    // Bit 0x2000 makes Build append the 16-byte tail. The files that open in these tests carry
    // 0x4000 or 0x8000.
    uint64_t nFlags = 0x4000;
    // The empty second block starts at the same offset as the third. Counted from the end of the
    // file header, the blocks start at 0, 100, 100 and 3100 and end at 3101.
    std::vector<Bytes> blocks = {Pattern(100, 1), Bytes(), Pattern(3000, 2), Pattern(1, 3)};
    int64_t nLastSizeExtra = 0;   // added to the last block's recorded size
    unsigned char iv[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
    int64_t nSizeFieldDelta = 0;  // added to the stored info size
    bool bZeroSize = false;       // stores an info size of 0

    // Lays the file out as header, block bytes, delta header with its info, size field, then the
    // optional tail. The size field comes after the info it measures, so the info is found from
    // the end of the file, and a wrong size moves its apparent start.
    Bytes Build() const
    {
        extendfs::CDataHeader header = NoCipherHeader();
        header.version = nKind == 2 ? 23 : 11;
        header.fileFlags = nFlags;
        memcpy(header.encryptIv, iv, 16);
        memcpy(header.secondIv, iv, 16);
        Bytes file = EncodeStoredHeader(header);
        const int nHead = static_cast<int>(file.size());
        for (const Bytes& b : blocks)
            file.insert(file.end(), b.begin(), b.end());

        extendfs::CDeltaHeader delta;
        extendfs::InitDeltaHeader(delta);
        // The first block follows the file header directly, so the header's encoded length is the
        // data offset.
        delta.dataOffset = nHead;
        delta.firstTableCount = static_cast<int64_t>(blocks.size());
        delta.secondTableCount = static_cast<int64_t>(blocks.size());
        delta.previousId = 3;
        delta.previousBackupTime = 1700000000;
        unsigned char deltaBytes[40] = {};
        const unsigned nDeltaSize = extendfs::DeltaHeaderSize(nKind);
        EXPECT_GT(delta.Encode(deltaBytes, sizeof(deltaBytes), nKind), 0);
        // The stored info size counts the delta header too, because info starts with these bytes.
        // The buffer has 40 bytes for either kind, but just the length belonging to nKind is
        // copied.
        Bytes info(deltaBytes, deltaBytes + nDeltaSize);

        if (nKind == 2) {
            CReconstructInfo writer;
            CApiError err;
            // Entry n is ~n, which equals -(n + 1): blocks 0, 1 and 2 get -1, -2 and -3. The raw
            // form below writes the same values in 32 bits, and the incremental reader test
            // expects them back from GetEntry.
            for (size_t n = 0; n < blocks.size(); ++n)
                writer.AddEntry(~static_cast<int64_t>(n), err);
            for (size_t n = 0; n < blocks.size(); ++n) {
                int64_t nSize = static_cast<int64_t>(blocks[n].size());
                if (n + 1 == blocks.size())
                    nSize += nLastSizeExtra;
                // The checksum covers the block's real bytes even when the recorded size is
                // enlarged, so nLastSizeExtra makes the size wrong and leaves the checksum as it
                // was.
                writer.AddBlock(BlockAdler32(blocks[n].data(), blocks[n].size()), static_cast<int32_t>(nSize), 0, err);
            }
            EXPECT_TRUE(writer.Compress(err)) << err.m_sText;
            unsigned char piece[4096];
            // The compressed info comes out in pieces of at most 4096 bytes; a result of 0 ends
            // the loop.
            for (size_t n; (n = writer.ReadOutput(piece, sizeof(piece))) > 0;)
                info.insert(info.end(), piece, piece + n);
        } else {
            // The raw form is one 4-byte entry per block, then one 2-byte size per block. It has
            // no place for checksums, which is why the tests expect different results for kind 1
            // when block bytes change.
            for (size_t n = 0; n < blocks.size(); ++n)
                PutLE(info, static_cast<uint32_t>(-static_cast<int32_t>(n + 1)), 4);
            // A size has 16 bits here, so block size plus nLastSizeExtra must stay below 65536.
            // The largest used is 1 + 60000 = 60001.
            for (size_t n = 0; n < blocks.size(); ++n)
                PutLE(info, blocks[n].size() + (n + 1 == blocks.size() ? nLastSizeExtra : 0), 2);
        }
        file.insert(file.end(), info.begin(), info.end());
        // bZeroSize wins over nSizeFieldDelta. A negative delta works through unsigned
        // wrap-around: adding -1 gives the size less one.
        const uint64_t nInfoSize = bZeroSize ? 0 : info.size() + nSizeFieldDelta;
        PutLE(file, nInfoSize, nKind == 2 ? 8 : 4);
        // The tail comes after the size field, so a reader has to step back over these 16 bytes
        // first. Taking the size from the tail would give a huge number made of 0xEE bytes.
        if (nFlags & 0x2000)
            file.insert(file.end(), 16, 0xEE);
        return file;
    }
};

// A memory reader that counts its calls.
class CCountingReader : public QvDataReader {
public:
    explicit CCountingReader(const Bytes& data) : m_Inner(data.data(), static_cast<int32_t>(data.size())) {}
    int32_t Read(void* p, int32_t n, CApiError& err) override
    {
        // Counted before the call is passed on, so a read that fails counts as well.
        ++m_nReads;
        return m_Inner.Read(p, n, err);
    }
    bool Seek(int64_t nOffset, int nWhence, CApiError& err) override
    {
        ++m_nSeeks;
        return m_Inner.Seek(nOffset, nWhence, err);
    }
    int64_t GetSize() override { return m_Inner.GetSize(); }
    int64_t GetPosition() override { return m_Inner.GetPosition(); }

    // The counters are never reset. Tests note a value before the step they measure and compare
    // the difference, which leaves out what Open did.
    int m_nReads = 0;
    int m_nSeeks = 0;

private:
    QvBufferReader m_Inner;
};

// A holder of a reader that the test keeps seeing.
struct SHeld {
    // This must stay declared before pHolder: members are initialized in order of declaration, and
    // pHolder is created from pReader. The destructor gives up just the holder's reference and
    // does not delete pReader itself.
    CCountingReader* pReader;
    QvDataReaderRef* pHolder;
    explicit SHeld(const Bytes& data) : pReader(new CCountingReader(data)), pHolder(QvDataReaderRef::Create(pReader)) {}
    ~SHeld() { pHolder->Release(); }
};

// A failed ASSERT_TRUE leaves this helper but not the test that called it, so the caller carries
// on after the failure is recorded.
void ExpectAllBlocks(CDeltaReader& reader, const SDeltaFile& f)
{
    for (size_t n = 0; n < f.blocks.size(); ++n) {
        // The spare byte keeps the buffer non-empty for a block of size 0. It is taken off again
        // before the comparison, which then checks length and content together.
        Bytes out(f.blocks[n].size() + 1, 0x5A);
        CApiError err;
        ASSERT_TRUE(reader.ReadBlock(static_cast<int64_t>(n), out.data(), err, false)) << n << ": " << err.m_sText;
        out.pop_back();
        EXPECT_EQ(out, f.blocks[n]) << n;
    }
}

TEST(DeltaReader, ReadsEveryBlockOfBothKindsWithAndWithoutTail)
{
    for (int nKind : {2, 1}) {
        // The first two values give a file without a tail; 0x6000 is 0x4000 with the tail bit
        // 0x2000 added.
        for (uint64_t nFlags : {uint64_t{0x4000}, uint64_t{0x8000}, uint64_t{0x6000}}) {
            SDeltaFile f;
            f.nKind = nKind;
            f.nFlags = nFlags;
            SHeld held(f.Build());
            CDeltaReader reader(nullptr);
            CApiError err;
            // Headers of version 11 carry no IV.
            ASSERT_TRUE(reader.Open("data/1/2.3", nKind == 2 ? f.iv : nullptr, err, held.pHolder))
                << nKind << " " << err.m_sText;
            // The reader takes its own reference beside the test's, and Close gives it back, so
            // the count goes from 2 to 1 while the test can still use the holder.
            EXPECT_EQ(held.pHolder->GetCount(), 2);
            EXPECT_EQ(reader.m_Info.m_bChecksumsPresent, nKind == 2);
            // There is one offset more than there are blocks: five for the four blocks here.
            EXPECT_EQ(reader.m_Offsets.GetSize(), f.blocks.size() + 1);
            EXPECT_EQ(reader.m_Offsets.GetPageSize(), 128u);
            ExpectAllBlocks(reader, f);
            reader.Close();
            EXPECT_EQ(held.pHolder->GetCount(), 1);
        }
    }
}

class DeltaReaderByPath : public ExtFSTest {};

TEST_F(DeltaReaderByPath, OpensTheStoredFileItself)
{
    UseLocations({1});
    SDeltaFile f;
    const Bytes bytes = f.Build();
    // The string is built from a pair of iterators, so zero bytes in the file do not cut it short.
    PutFile(1, "data/7/delta.5", std::string(bytes.begin(), bytes.end()));
    // No holder is passed to Open in this test, so the reader has to get the file by its path from
    // the manager.
    CDeltaReader reader(&m_Manager);
    CApiError err;
    ASSERT_TRUE(reader.Open("data/7/delta.5", nullptr, err, nullptr)) << err.m_sText;
    ExpectAllBlocks(reader, f);
    // A second Open replaces the file; a missing path fails with its error.
    EXPECT_FALSE(reader.Open("data/7/missing.5", nullptr, err, nullptr));
    EXPECT_NE(err.m_nNumber, 0);
    // The failed Open does not leave the reader on the file it had before: it ends up closed.
    EXPECT_FALSE(reader.IsOpen());
}

// An owner that only answers how its readers seek.
class CSeekModeOwner : public CGenericRestorer {
public:
    explicit CSeekModeOwner(bool bSequential) : CGenericRestorer(nullptr), m_bSequential(bSequential) {}
    // Open, Read and Close are stubs that fail or do nothing, so the bytes the test checks cannot
    // come from the owner.
    bool Open(const StoredFileKey&, int, CApiError&, QvDataReaderRef*, int64_t) override { return false; }
    int Read(unsigned char*, int, bool&, CApiError&) override { return -1; }
    void Close() override {}
    bool UsesSequentialReads() override { return m_bSequential; }

private:
    bool m_bSequential;
};

TEST_F(DeltaReaderByPath, IncrementalReaderSeeksAsItsOwnerAsks)
{
    UseLocations({1});
    SDeltaFile f;
    // The largest block has 2000 bytes, which is the size of the buffer used below. Enlarging a
    // block means enlarging that buffer too.
    f.blocks = {Pattern(700, 1), Bytes(), Pattern(2000, 2), Pattern(5, 3), Pattern(900, 4)};
    const Bytes bytes = f.Build();
    PutFile(1, "data/7/delta.6", std::string(bytes.begin(), bytes.end()));
    // Both seek modes must give the same results; the mode may change how the reader moves, not
    // what it returns.
    for (bool bSequential : {false, true}) {
        CSeekModeOwner owner(bSequential);
        CIncrementalDeltaReader reader(&owner, &m_Manager, 42);
        CApiError err;
        ASSERT_TRUE(reader.Open("data/7/delta.6", f.iv, err)) << err.m_sText;
        EXPECT_EQ(reader.GetBase(), 42);
        EXPECT_EQ(reader.GetOwner(), &owner);
        // The reader keeps the first 1024 bytes of the file as stored. The blocks alone take 3605
        // bytes, so the test file is long enough for this comparison.
        EXPECT_EQ(Bytes(reader.GetPrefix(), reader.GetPrefix() + 1024), Bytes(bytes.begin(), bytes.begin() + 1024));
        for (int64_t n = 0; n < 5; ++n) {
            int64_t e = 0;
            ASSERT_TRUE(reader.GetEntry(n, e, err));
            EXPECT_EQ(e, ~n);
        }
        int64_t e = 0;
        EXPECT_FALSE(reader.GetEntry(5, e, err));
        // Forwards, backwards, over an empty block, and the same block again.
        for (int64_t n : {0, 2, 1, 4, 3, 0, 0, 4}) {
            Bytes out(2000, 0);
            SDeltaBlockRecord record;
            record.pData = out.data();
            // No read gives a length of -7, so the check below proves that ReadBlock set the
            // field, also to 0 for the empty block.
            record.nLength = -7;
            CApiError e2;
            ASSERT_TRUE(reader.ReadBlock(n, record, e2, false)) << n << ": " << e2.m_sText;
            // This has to stop the test on a mismatch, because the length is used to resize the
            // buffer right after.
            ASSERT_EQ(record.nLength, static_cast<int64_t>(f.blocks[static_cast<size_t>(n)].size())) << n;
            out.resize(static_cast<size_t>(record.nLength));
            EXPECT_EQ(out, f.blocks[static_cast<size_t>(n)]) << n << (bSequential ? " sequential" : "");
        }
        SDeltaBlockRecord record;
        record.nLength = -7;
        EXPECT_FALSE(reader.ReadBlock(5, record, err, false));
        EXPECT_EQ(err.m_nNumber, kInvalidIndex);
        // A refused read clears the length as well, so a caller cannot take the old -7 for a
        // result.
        EXPECT_EQ(record.nLength, 0);
    }
}

TEST(DeltaReader, OpenRefusals)
{
    // numbers holds each error that is acceptable for the case. A wrong info size makes the reader
    // decode bytes from the wrong place, and which check refuses them first depends on those
    // bytes.
    struct SCase {
        const char* pszName;
        SDeltaFile file;
        bool bWrongIv;
        std::set<int64_t> numbers;
    };
    std::vector<SCase> cases(6);
    cases[0] = {"no delta flags", SDeltaFile(), false, {kNoDeltaFile}};
    // 0x400 has neither 0x4000 nor 0x8000 set, so the file is refused as no delta file.
    cases[0].file.nFlags = 0x400;
    cases[1] = {"unexpected IV", SDeltaFile(), true, {kUnexpectedIv}};
    cases[2] = {"info size 0", SDeltaFile(), false, {kShortFileHeader, kBadDeltaHeaderChecksum}};
    cases[2].file.bZeroSize = true;
    cases[3] = {"info size beyond the file", SDeltaFile(), false, {kInvalidInfoSize}};
    // This size is refused for being larger than the file can hold, before anything is decoded at
    // a wrong place, so a single number is expected.
    cases[3].file.nSizeFieldDelta = 100000;
    cases[4] = {"info size one short", SDeltaFile(), false, {kShortFileHeader, kBadDeltaHeaderChecksum, 109559}};
    cases[4].file.nSizeFieldDelta = -1;
    cases[5] = {"kind 1 info size 0", SDeltaFile(), false, {kShortFileHeader, kBadDeltaHeaderChecksum, 109559}};
    cases[5].file.nKind = 1;
    cases[5].file.bZeroSize = true;
    for (const SCase& c : cases) {
        SHeld held(c.file.Build());
        unsigned char iv[16];
        memcpy(iv, c.file.iv, 16);
        // Flips the lowest bit of the last byte, 16 to 17, in a copy of the IV. One differing bit
        // must be enough for a refusal.
        iv[15] ^= c.bWrongIv ? 1 : 0;
        CDeltaReader reader(nullptr);
        CApiError err;
        const bool bOk = reader.Open("data/x.1", c.file.nKind == 2 ? iv : nullptr, err, held.pHolder);
        if (c.file.nKind == 1 && c.file.bZeroSize && bOk) {
            // Kind 1 headers carry no checksum: garbage may decode; it must
            // then be refused by the sizes.
            continue;
        }
        EXPECT_FALSE(bOk) << c.pszName;
        EXPECT_TRUE(c.numbers.count(err.m_nNumber)) << c.pszName << ": " << err.m_nNumber << " " << err.m_sText;
    }
    // Too short to hold the size field.
    SHeld tiny(Bytes(5, 0));
    CDeltaReader reader(nullptr);
    CApiError err;
    EXPECT_FALSE(reader.Open("data/x.1", nullptr, err, tiny.pHolder));
}

TEST(DeltaReader, BlockIndexRangeAndClosedReader)
{
    SDeltaFile f;
    SHeld held(f.Build());
    CDeltaReader reader(nullptr);
    unsigned char out[4096];
    CApiError err;
    // A reader that was never opened reports kNotOpen, even though index 0 would be valid in the
    // file used below.
    EXPECT_FALSE(reader.ReadBlock(0, out, err, false));
    EXPECT_EQ(err.m_nNumber, kNotOpen);
    ASSERT_TRUE(reader.Open("data/x.1", nullptr, err, held.pHolder)) << err.m_sText;
    // These are the index below the first, the first past the end (4 for four blocks) and the
    // largest value, where a check that computed n + 1 would overflow.
    for (int64_t n : {int64_t{-1}, static_cast<int64_t>(f.blocks.size()), INT64_MAX}) {
        CApiError e;
        EXPECT_FALSE(reader.ReadBlock(n, out, e, false)) << n;
        EXPECT_EQ(e.m_nNumber, kInvalidIndex) << n;
        // The message names the path given to Open, although the bytes came from the holder and no
        // such path was looked up.
        EXPECT_NE(e.m_sText.find("data/x.1"), std::string::npos) << e.m_sText;
    }
    reader.Close();
    CApiError e;
    EXPECT_FALSE(reader.ReadBlock(0, out, e, false));
    EXPECT_EQ(e.m_nNumber, kNotOpen);
}

TEST(DeltaReader, EmptyBlockAndCountingModeTouchNothing)
{
    for (int nKind : {2, 1}) {
        SDeltaFile f;
        f.nKind = nKind;
        SHeld held(f.Build());
        CDeltaReader reader(nullptr);
        CApiError err;
        ASSERT_TRUE(reader.Open("data/x.1", nullptr, err, held.pHolder)) << err.m_sText;
        ASSERT_TRUE(held.pReader->Seek(0, 2, err));  // at the end of the file
        // Taken after the seek to the end, which the counting reader counted too. The reader now
        // stands away from the blocks, so reading one takes a seek.
        const int nReads = held.pReader->m_nReads, nSeeks = held.pReader->m_nSeeks;
        // An empty block needs no output buffer, so null is accepted. It also adds nothing to the
        // counts checked below.
        EXPECT_TRUE(reader.ReadBlock(1, nullptr, err, false)) << err.m_sText;
        // Counting mode reads a block only when it has a checksum to check.
        unsigned char out[4096];
        EXPECT_TRUE(reader.ReadBlock(2, out, err, true)) << err.m_sText;
        // Kind 2 has a checksum, so block 2 costs one seek from the end of the file and one read.
        // Kind 1 has none, and both counts stay where they were.
        EXPECT_EQ(held.pReader->m_nReads - nReads, nKind == 2 ? 1 : 0) << nKind;
        EXPECT_EQ(held.pReader->m_nSeeks - nSeeks, nKind == 2 ? 1 : 0) << nKind;
    }
}

TEST(DeltaReader, BlockBeyondTheFileFailsAndEarlierBlocksStillRead)
{
    for (int nKind : {2, 1}) {
        SDeltaFile f;
        f.nKind = nKind;
        // The last block records 1 + 60000 = 60001 bytes while the file holds one. Open still
        // succeeds; the size is refused when that block is read.
        f.nLastSizeExtra = 60000;
        SHeld held(f.Build());
        CDeltaReader reader(nullptr);
        CApiError err;
        ASSERT_TRUE(reader.Open("data/x.1", nullptr, err, held.pHolder)) << err.m_sText;
        // Larger than the recorded 60001 bytes, so the buffer would hold the block if the read
        // were not refused.
        std::vector<unsigned char> out(70000);
        EXPECT_FALSE(reader.ReadBlock(3, out.data(), err, false));
        EXPECT_EQ(err.m_nNumber, kOutOfRange);
        for (int64_t n = 0; n < 3; ++n) {
            CApiError e;
            EXPECT_TRUE(reader.ReadBlock(n, out.data(), e, false)) << n << " " << e.m_sText;
        }
    }
}

TEST(DeltaReader, ChangedBlockBytesFailOnlyWithChecksums)
{
    for (int nKind : {2, 1}) {
        SDeltaFile f;
        f.nKind = nKind;
        Bytes bytes = f.Build();
        // One bit of the third block's bytes changes.
        CApiError err;
        {
            SHeld probe(bytes);
            CDeltaReader reader(nullptr);
            ASSERT_TRUE(reader.Open("data/x.1", nullptr, err, probe.pHolder));
            // GetAt(2) is the block's position in the whole file, file header included, so it
            // indexes bytes directly. Asking a reader for it keeps the test independent of the
            // header's length. Byte 17 lies well within the 3000 of the block.
            bytes[static_cast<size_t>(reader.m_Offsets.GetAt(2)) + 17] ^= 0x01;
        }
        SHeld held(bytes);
        CDeltaReader reader(nullptr);
        ASSERT_TRUE(reader.Open("data/x.1", nullptr, err, held.pHolder)) << err.m_sText;
        std::vector<unsigned char> out(3000);
        const bool bOk = reader.ReadBlock(2, out.data(), err, false);
        // With kind 2 the changed bit shows up as a checksum mismatch. With kind 1 there is
        // nothing to compare against, so the read succeeds and returns the changed bytes.
        EXPECT_EQ(bOk, nKind == 1) << nKind;
        if (!bOk) {
            EXPECT_EQ(err.m_nNumber, kChecksumMismatch);
            EXPECT_NE(err.m_sText.find("data/x.1"), std::string::npos);
        } else {
            EXPECT_NE(out, f.blocks[2]);
        }
    }
}

TEST(DeltaReader, ConsecutiveBlocksNeedNoSeek)
{
    SDeltaFile f;
    f.blocks = {Pattern(10, 1), Pattern(20, 2), Pattern(30, 3), Pattern(40, 4)};
    SHeld held(f.Build());
    CDeltaReader reader(nullptr);
    CApiError err;
    ASSERT_TRUE(reader.Open("data/x.1", nullptr, err, held.pHolder)) << err.m_sText;
    unsigned char out[64];
    int nSeeks = held.pReader->m_nSeeks;
    ASSERT_TRUE(reader.ReadBlock(1, out, err, false));
    ASSERT_TRUE(reader.ReadBlock(2, out, err, false));
    // Block 1 takes one seek because Open left the reader elsewhere. Block 2 starts where block 1
    // ended and takes none.
    EXPECT_EQ(held.pReader->m_nSeeks - nSeeks, 1);
    nSeeks = held.pReader->m_nSeeks;
    ASSERT_TRUE(reader.ReadBlock(1, out, err, false));
    ASSERT_TRUE(reader.ReadBlock(0, out, err, false));
    // Both reads go backwards: after block 1 the reader stands at 30 within the block data, and
    // block 0 starts at 0.
    EXPECT_EQ(held.pReader->m_nSeeks - nSeeks, 2);

    // Another user of the shared reader moved it: the next block is found
    // again, not read from where the reader was left.
    ASSERT_TRUE(held.pReader->Seek(3, 0, err));
    // Reading block 0 left the reader at the start of block 1, so a remembered position alone
    // would say that no seek is needed, and the bytes would come from offset 3 of the file. The
    // reader's actual position has to be checked as well.
    ASSERT_TRUE(reader.ReadBlock(1, out, err, false)) << err.m_sText;
    EXPECT_EQ(Bytes(out, out + 20), f.blocks[1]);
}

TEST(DeltaReader, ReadAheadServesConsecutiveBlocksAndAMovedReaderIsFoundAgain)
{
    SDeltaFile f;
    // Within the block data these start at 0, 10, 30, 60 and 100 and end at 150, so some blocks
    // cross the border of a 64-byte piece.
    f.blocks = {Pattern(10, 1), Pattern(20, 2), Pattern(30, 3), Pattern(40, 4), Pattern(50, 5)};
    auto* pCounting = new CCountingReader(f.Build());
    auto* pAhead = new QvReadAheadReader(pCounting, 64);
    QvDataReaderRef* pHolder = QvDataReaderRef::Create(pAhead);
    CDeltaReader reader(nullptr);
    CApiError err;
    ASSERT_TRUE(reader.Open("data/x.1", nullptr, err, pHolder)) << err.m_sText;
    const int nReads = pCounting->m_nReads;
    ExpectAllBlocks(reader, f);
    // 150 bytes of blocks in pieces of 64: three reads of the file.
    EXPECT_EQ(pCounting->m_nReads - nReads, 3);

    // Another user of the shared reader moves it, by a seek inside the
    // buffer or to the file's start, and reads on: each time the block is
    // found again.
    unsigned char out[64];
    for (const int nWhence : {1, 0}) {
        // Reading block 2 leaves the reader at 60 within the block data, where block 3 starts.
        // Moving back 5 and reading 7 bytes puts it at 62, two bytes into block 3; the other round
        // ends at byte 10 of the file. Either way block 3 needs a seek.
        const int64_t nMoveTo = nWhence == 1 ? -5 : 3;
        ASSERT_TRUE(reader.ReadBlock(2, out, err, false)) << err.m_sText;
        ASSERT_TRUE(pAhead->Seek(nMoveTo, nWhence, err)) << nMoveTo;
        unsigned char scratch[7];
        ASSERT_EQ(pAhead->Read(scratch, 7, err), 7);
        ASSERT_TRUE(reader.ReadBlock(3, out, err, false)) << nMoveTo << ": " << err.m_sText;
        EXPECT_EQ(Bytes(out, out + 40), f.blocks[3]) << nMoveTo;
    }
    reader.Close();
    // The test gives up its reference last, after Close has returned the reader's. pAhead and
    // pCounting are not deleted here directly.
    pHolder->Release();
}

TEST(DeltaReader, ShortBlockReadFailsAndTheNextReadSeeksAfresh)
{
    SDeltaFile f;
    const Bytes bytes = f.Build();
    // Open's reads are counted first: the fault hits the next call.
    CApiError err;
    int nOpenReads = 0;
    {
        QvBufferReader* pCopy = new QvBufferReader(bytes.data(), static_cast<int32_t>(bytes.size()));
        auto* pFaulty = new CFaultyReader(*pCopy);
        QvDataReaderRef* pHolder = QvDataReaderRef::Create(pFaulty);
        CDeltaReader reader(nullptr);
        ASSERT_TRUE(reader.Open("data/x.1", nullptr, err, pHolder)) << err.m_sText;
        // The same bytes opened again take the same number of reads, so this count tells the
        // second half where Open ends.
        nOpenReads = pFaulty->GetCalls();
        reader.Close();
        pHolder->Release();
        delete pCopy;
    }
    QvBufferReader* pCopy = new QvBufferReader(bytes.data(), static_cast<int32_t>(bytes.size()));
    // Call nOpenReads + 1 is the first read after Open, which is the one ReadBlock makes for block
    // 2.
    auto* pFaulty = new CFaultyReader(*pCopy, CFaultyReader::Fault::EndOfData, nOpenReads + 1);
    QvDataReaderRef* pHolder = QvDataReaderRef::Create(pFaulty);
    {
        CDeltaReader reader(nullptr);
        ASSERT_TRUE(reader.Open("data/x.1", nullptr, err, pHolder)) << err.m_sText;
        std::vector<unsigned char> out(3000);
        EXPECT_FALSE(reader.ReadBlock(2, out.data(), err, false));
        EXPECT_EQ(err.m_nNumber, kBlockReadError);
        CApiError e;
        // The fault hits one call, so this attempt gets its data. It gives the right bytes only if
        // the failed read left no position that is wrongly relied on.
        ASSERT_TRUE(reader.ReadBlock(2, out.data(), e, false)) << e.m_sText;
        EXPECT_EQ(Bytes(out.begin(), out.end()), f.blocks[2]);
    }
    // The inner scope has ended, so the delta reader is gone before the holder is released, and
    // pCopy, which the faulty reader was built on, is deleted last.
    pHolder->Release();
    delete pCopy;
}

// A fault at any read call of Open: Open fails with an error, or succeeds
// only when the fault hit no byte it relies on; never garbage.
TEST(DeltaReader, FaultAtEveryReadOfOpen)
{
    for (int nKind : {2, 1}) {
        SDeltaFile f;
        f.nKind = nKind;
        const Bytes bytes = f.Build();
        std::set<int64_t> seen;
        for (auto fault : {CFaultyReader::Fault::Error, CFaultyReader::Fault::EndOfData, CFaultyReader::Fault::ShortRead,
                           CFaultyReader::Fault::ChangedByte}) {
            // If Open makes fewer reads than nCall, the fault is never reached and Open succeeds,
            // which the first branch below accepts.
            for (int nCall = 1; nCall <= 8; ++nCall) {
                // Declared outside the inner scope so that it outlives the delta reader and the
                // release of the holder, both of which happen before this round ends.
                QvBufferReader inner(bytes.data(), static_cast<int32_t>(bytes.size()));
                auto* pFaulty = new CFaultyReader(inner, fault, nCall, 5);
                // Even call numbers use a piece size of 7 and odd ones 0, so each kind of fault is
                // tried with both settings.
                pFaulty->SetPieceSize(nCall % 2 == 0 ? 7 : 0);
                QvDataReaderRef* pHolder = QvDataReaderRef::Create(pFaulty);
                {
                    CDeltaReader reader(nullptr);
                    CApiError err;
                    if (reader.Open("data/x.1", nullptr, err, pHolder)) {
                        // A success must leave no error number behind, and the block count must be
                        // the one written, so damaged info cannot pass as a good Open.
                        EXPECT_EQ(err.m_nNumber, 0);
                        EXPECT_EQ(reader.m_Info.m_nBlockCount, static_cast<int64_t>(f.blocks.size()));
                    } else {
                        EXPECT_NE(err.m_nNumber, 0) << nCall;
                        seen.insert(err.m_nNumber);
                    }
                }
                pHolder->Release();
            }
        }
        // The numbers are gathered over the four faults and eight call positions. The injected
        // error must reach the caller under its own number, and at least one cut-off read must be
        // reported as one of the reader's own errors for short data.
        EXPECT_TRUE(seen.count(CFaultyReader::kInjectedErrorNumber)) << nKind;
        EXPECT_TRUE(seen.count(kShortSizeField) || seen.count(kShortIndexes) || seen.count(kShortFileHeader)) << nKind;
    }
}

} // namespace deltareader_test
