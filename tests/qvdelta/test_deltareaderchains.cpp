// The delta reader against the test tree's own chain generator, whose
// encoders share no code with the server's: every header version and info
// form, with signatures and redirects, decodes to the generator's tables and
// blocks; the generator's damage is refused with the expected keys; the
// committed byte fixtures read.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "common/buildpaths.h"
#include "common/bytes.h"
#include "common/deltachain/chainbuilder.h"
#include "common/deltachain/chainwriter.h"
#include "common/filetree.h"
#include "extendfs/binaryfile.h"
#include "qvdelta/deltareader.h"
#include "extendfs/readerref.h"

namespace deltareaderchains_test {

using namespace deltachain;

// The numbers are written out here, so these tests also notice when an error gets another number.
constexpr int64_t kStreamChecksumInvalid = 104802;
constexpr int64_t kNoDeltaFile = -1073741677;
constexpr int64_t kInvalidInfoSize = 109656;
constexpr int64_t kOutOfRange = 109660;
constexpr int64_t kChecksumMismatch = 109662;

// Four generations: 10000 bytes, 13000 bytes, the same 13000 rotated, and none at all, so the
// chain ends with an empty file.
std::vector<Bytes> Generations()
{
    const Bytes a = Pattern(10000, 1);
    Bytes b = a;
    b.resize(13000, 7);  // grows, with repeats
    // XOR with a nonzero value changes all 600 bytes; in blocks of 1000 they lie in the one from
    // 2000 to 2999.
    for (size_t i = 2000; i < 2600; ++i)
        b[i] ^= 0x33;
    // Moves the first 4096 bytes to the end. As 4096 is no multiple of 1000, the block borders
    // fall elsewhere: block 6 now starts at old offset 10096, inside the run of sevens, and equals
    // a block of the generation before.
    Bytes c = Concat(Bytes(b.begin() + 4096, b.end()), Bytes(b.begin(), b.begin() + 4096));
    return {a, b, c, Bytes()};
}

// Opens the bytes over a memory reader.
class COpened {
public:
    explicit COpened(const Bytes& bytes)
        : m_pHolder(QvDataReaderRef::Create(new QvBufferReader(bytes.data(), static_cast<int32_t>(bytes.size()))))
    {
    }
    // Gives back the reference taken in the constructor; m_Reader is destroyed after this body has
    // run.
    ~COpened() { m_pHolder->Release(); }
    // The bytes come from m_pHolder; the path is a name that no test here creates as a file.
    bool Open(CApiError& err) { return m_Reader.Open("data/chain/file", nullptr, err, m_pHolder); }
    CDeltaReader m_Reader{nullptr};

private:
    QvDataReaderRef* m_pHolder;
};

// ASSERT returns from the function it stands in: a file that does not open ends its own check, and
// the caller goes on with the next file.
void ExpectFileReads(const SChainFile& file, const std::string& sWhat)
{
    // Filled while the bytes are produced; its block offsets are what the reader's own offsets are
    // held against.
    SFileLayout layout;
    const Bytes bytes = StoredFileBytes(file, &layout);
    const SInfoTables tables = TablesOf(file);
    COpened opened(bytes);
    CApiError err;
    ASSERT_TRUE(opened.Open(err)) << sWhat << ": " << err.m_sText;
    CDeltaReader& reader = opened.m_Reader;
    // Both counts are asserted because the loops below index the reader's tables up to the
    // generator's sizes.
    ASSERT_EQ(reader.m_Info.m_nEntryCount, static_cast<int64_t>(tables.entries.size())) << sWhat;
    ASSERT_EQ(reader.m_Info.m_nBlockCount, static_cast<int64_t>(tables.sizes.size())) << sWhat;
    // The raw form (delta header kinds 0 and 1) carries no checksums.
    const bool bCompressed = DeltaKindOfVersion(file.version) == 2;
    EXPECT_EQ(reader.m_Info.m_bChecksumsPresent, bCompressed) << sWhat;
    for (size_t i = 0; i < tables.entries.size(); ++i) {
        int64_t e = 0;
        ASSERT_TRUE(reader.m_Info.GetEntry(static_cast<int64_t>(i), e, err));
        EXPECT_EQ(e, tables.entries[i]) << sWhat << " entry " << i;
    }
    for (size_t n = 0; n < tables.sizes.size(); ++n) {
        EXPECT_EQ(reader.m_Info.m_Sizes.GetAt(n), tables.sizes[n]) << sWhat << " size " << n;
        EXPECT_EQ(reader.m_Offsets.GetAt(n), static_cast<int64_t>(layout.blockOffsets[n])) << sWhat << " offset " << n;
        if (bCompressed) {
            EXPECT_EQ(reader.m_Info.m_Checksums.GetAt(n), tables.checksums[n]) << sWhat;
            EXPECT_EQ(reader.m_Info.m_Types.GetAt(n), tables.types[n]) << sWhat;
        }
        // ReadBlock is given a pointer and no length, so the buffer must be as long as the stored
        // block.
        Bytes out(file.blocks[n].stored.size());
        ASSERT_TRUE(reader.ReadBlock(static_cast<int64_t>(n), out.data(), err, false)) << sWhat << ": " << err.m_sText;
        EXPECT_EQ(out, file.blocks[n].stored) << sWhat << " block " << n;
    }
}

TEST(DeltaReaderChains, EveryVersionDecodesToTheGeneratorsTables)
{
    // Six versions, with and without signatures, make twelve chains. Redirects stay on in all of
    // them, so the entry comparison covers redirected blocks as well.
    for (int nVersion : {23, 22, 12, 11, 56, 10}) {
        for (bool bSignatures : {false, true}) {
            SChainOptions o;
            o.version = nVersion;
            o.signatures = bSignatures;
            o.redirects = true;
            o.blockSize = 1000;
            o.acl = FromText("acl");
            const SDeltaChain chain = BuildChain(Generations(), o);
            for (const SChainFile& file : chain.files)
                ExpectFileReads(file, "version " + std::to_string(nVersion) + " generation " +
                                          std::to_string(file.generation) + (bSignatures ? " signed" : ""));
        }
    }
}

TEST(DeltaReaderChains, GeneratorsDamageIsRefused)
{
    // bOpenFails tells where the damage must show: in Open, or in ReadBlock after an Open that
    // succeeds.
    struct SCase {
        const char* pszWhat;
        void (*damage)(SFileDamage&);
        bool bOpenFails;
        int64_t nNumber;
    };
    const SCase cases[] = {
        {"checksum type 2", [](SFileDamage& d) { d.checksumType = 2; }, true, kStreamChecksumInvalid},
        {"info size past the end", [](SFileDamage& d) { d.infoSizePastEnd = true; }, true, kInvalidInfoSize},
        {"no delta bits", [](SFileDamage& d) { d.noDeltaBits = true; }, true, kNoDeltaFile},
        {"changed block byte", [](SFileDamage& d) { d.changedBlock = 1; }, false, kChecksumMismatch},
        {"last block recorded longer", [](SFileDamage& d) { d.growLastBlockBy = 100000; }, false, kOutOfRange},
    };
    for (const SCase& c : cases) {
        SChainOptions o;
        o.blockSize = 1000;
        SDeltaChain chain = BuildChain({Pattern(5000, 4)}, o);
        SChainFile& file = chain.files[0];
        c.damage(file.damage);
        COpened opened(StoredFileBytes(file));
        CApiError err;
        const bool bOpened = opened.Open(err);
        EXPECT_EQ(bOpened, !c.bOpenFails) << c.pszWhat << ": " << err.m_sText;
        if (bOpened) {
            // Holds the longest block that any case records: 1000 bytes grown by 100000 make
            // 101000.
            std::vector<unsigned char> out(200000);
            // The loop stops at the first failing block, so that err still holds its number for
            // the check after it.
            bool bAll = true;
            for (int64_t n = 0; n < opened.m_Reader.m_Info.m_nBlockCount && bAll; ++n)
                bAll = opened.m_Reader.ReadBlock(n, out.data(), err, false);
            EXPECT_FALSE(bAll) << c.pszWhat;
        }
        EXPECT_EQ(err.m_nNumber, c.nNumber) << c.pszWhat << ": " << err.m_sText;
    }
    // Bytes cut from the end: refused, whatever part the cut reaches.
    for (size_t nCut : {size_t{1}, size_t{8}, size_t{30}, size_t{200}}) {
        SChainOptions o;
        o.blockSize = 1000;
        SDeltaChain chain = BuildChain({Pattern(5000, 4)}, o);
        chain.files[0].damage.truncateBy = nCut;
        COpened opened(StoredFileBytes(chain.files[0]));
        CApiError err;
        // Open itself must fail here, while a last block recorded too long passes Open and fails
        // in ReadBlock.
        EXPECT_FALSE(opened.Open(err)) << nCut;
        EXPECT_NE(err.m_nNumber, 0) << nCut;
    }
}

TEST(DeltaReaderChains, CommittedFixturesRead)
{
    for (const char* pszName : {"master_v23.bin", "delta_v23.bin", "master_v12_raw.bin", "delta_v12_raw.bin"}) {
        const Bytes bytes = ReadFileBytes(std::string(buildpaths::SourceDir()) + "/tests/deltachain/fixtures/" + pszName);
        ASSERT_FALSE(bytes.empty()) << pszName;
        COpened opened(bytes);
        CApiError err;
        ASSERT_TRUE(opened.Open(err)) << pszName << ": " << err.m_sText;
        // Without this a file with no blocks would pass, as the loop would not run.
        ASSERT_GT(opened.m_Reader.m_Info.m_nBlockCount, 0) << pszName;
        for (int64_t n = 0; n < opened.m_Reader.m_Info.m_nBlockCount; ++n) {
            // There are no generator tables here: the buffer takes the size that the file records,
            // and success of ReadBlock is the whole check.
            Bytes out(static_cast<size_t>(opened.m_Reader.m_Info.m_Sizes.GetAt(static_cast<uint64_t>(n))));
            EXPECT_TRUE(opened.m_Reader.ReadBlock(n, out.data(), err, false)) << pszName << " " << n << ": " << err.m_sText;
        }
    }
}

} // namespace deltareaderchains_test
