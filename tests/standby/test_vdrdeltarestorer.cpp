// Block access for standby disks over chains written by the test tree's
// chain generator (common/deltachain/), which shares no code with the
// server's delta readers: every block of a chain's newest generation is
// found where the generator's restore oracle finds it and reads back as the
// plain disk's block, in every stored layout (16-, 36- and 40-byte delta
// headers, plain and compressed info, signatures, size-0 redirects, 8-bit
// and UTF-16 names); the disk's first block comes from its ACL record; each
// fault is refused with its key.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <filesystem>
#include <string>
#include <vector>

#include "activity/vdractivity/vdrdeltarestorer.h"
#include "api/encryptioncache.h"
#include "common/bytes.h"
#include "common/deltachain/chainbuilder.h"
#include "common/deltachain/chainoracle.h"
#include "common/deltachain/chainwriter.h"
#include "common/filetree.h"
#include "common/keynumber.h"
#include "extendfs/extendfsmanager.h"
#include "extendfs/extfsfixture.h"
#include "extendfs/pathmanager.h"

namespace vdrdeltarestorer_test {

using namespace deltachain;

constexpr int64_t kBufferSize = 66560;

// Generations of a disk: each changes a few bytes of the one before, one
// grows; the first holds a repeated block (a redirect once redirects are
// on).
std::vector<Bytes> DiskGenerations(size_t nSize, int nDepth, size_t nBlock)
{
    std::vector<Bytes> out;
    Bytes cur = Pattern(nSize, 11);
    if (nSize >= 4 * nBlock)
        std::copy(cur.begin(), cur.begin() + static_cast<std::ptrdiff_t>(nBlock),
                  cur.begin() + static_cast<std::ptrdiff_t>(2 * nBlock));
    out.push_back(cur);
    for (int g = 1; g < nDepth; ++g) {
        cur[(static_cast<size_t>(g) * 7919u * nBlock / 3) % cur.size()] ^= static_cast<unsigned char>(g);
        if (g == 2)
            cur.insert(cur.end(), nBlock + 17, static_cast<unsigned char>(g));
        out.push_back(cur);
    }
    return out;
}

class VDRDeltaRestorerTest : public ExtFSTest {
protected:
    void SetUp() override
    {
        ExtFSTest::SetUp();
        std::vector<extendfs::CStorageLocation*> vList;
        for (int64_t nId : {1, 2}) {
            std::filesystem::create_directories(Root(nId) + "/data");
            vList.push_back(new extendfs::CStorageLocation(nId, Root(nId), 1000000, 1LL << 40, 0, 0, 0, 0, 0));
        }
        extendfs::CStorageLocation* pDefault = vList.front();
        vList.erase(vList.begin());
        m_PathManager.GetExtendFS()->SetStorageLocations(pDefault, vList);
    }

    void Write(const SDeltaChain& chain)
    {
        CApiError error;
        ASSERT_TRUE(WriteChainToExtendFS(chain, m_PathManager, *m_PathManager.GetExtendFS(), error))
            << error.m_sText;
    }
    static StoredFileKey KeyOf(const SDeltaChain& chain, int64_t nGeneration)
    {
        StoredFileKey key;
        key.nAccountId = chain.ids[0];
        key.nBoxId = chain.ids[1];
        key.nSetId = chain.ids[2];
        key.nApplicationId = chain.ids[3];
        key.nDirectoryId = chain.ids[4];
        key.nFileId = chain.ids[5];
        key.nGeneration = nGeneration;
        return key;
    }
    std::unique_ptr<CVDRDeltaRestorer> NewRestorer()
    {
        return std::make_unique<CVDRDeltaRestorer>(nullptr, 0, nullptr, 2, &m_PathManager);
    }
    // Opens the newest generation for block access.
    std::unique_ptr<CVDRDeltaRestorer> OpenNewest(const SDeltaChain& chain, CApiError& error)
    {
        auto p = NewRestorer();
        if (!p->Open(KeyOf(chain, chain.files.back().generation), kRestoreBlockAccess, error, nullptr, 0))
            return nullptr;
        return p;
    }
    // Every block of the newest generation: where the oracle finds it, and
    // its bytes those of the plain disk.
    void ExpectEveryBlock(const SDeltaChain& chain, const Bytes& plain, size_t nBlockSize, const std::string& sWhat)
    {
        const SExpectedRestore r = RestoreOracle(chain, chain.files.back().generation);
        ASSERT_TRUE(r.ok) << sWhat << ": " << r.errorKey;
        const std::vector<Bytes> blocks = SplitBlocks(plain, nBlockSize);
        ASSERT_EQ(r.blocks.size(), blocks.size()) << sWhat;
        CApiError error;
        auto pRestorer = OpenNewest(chain, error);
        ASSERT_NE(pRestorer, nullptr) << sWhat << ": " << error.m_sText;
        ASSERT_EQ(pRestorer->GetTopDeltaReader(error)->GetEntryCount(), static_cast<int64_t>(blocks.size()));
        std::vector<unsigned char> memory(kBufferSize);
        int64_t nOpenBefore = 1;
        for (size_t i = 0; i < blocks.size(); ++i) {
            int64_t nOpen = 0, nBlock = -1;
            int32_t nIndex = -1;
            CVDRDeltaReader* pReader = pRestorer->LocateBlock(static_cast<int64_t>(i), nOpen, nBlock, nIndex, error);
            ASSERT_NE(pReader, nullptr) << sWhat << " block " << i << ": " << error.m_sText;
            EXPECT_EQ(nIndex, static_cast<int32_t>(r.blocks[i].chainIndex)) << sWhat << " block " << i;
            EXPECT_EQ(nBlock, r.blocks[i].block) << sWhat << " block " << i;
            EXPECT_GE(nOpen, nOpenBefore) << sWhat;
            EXPECT_GT(nOpen, nIndex) << sWhat;
            nOpenBefore = nOpen;
            SVDRBlockBuffer buffer{memory.data(), kBufferSize, -1};
            ASSERT_TRUE(pReader->ReadBlock(nBlock, buffer, error, false)) << sWhat << " block " << i << ": "
                                                                          << error.m_sText;
            ASSERT_EQ(buffer.nSize, static_cast<int64_t>(blocks[i].size())) << sWhat << " block " << i;
            EXPECT_TRUE(std::equal(blocks[i].begin(), blocks[i].end(), memory.begin())) << sWhat << " block " << i;
        }
        // Every generation the lookups reached stays open.
        size_t nDeepest = 0;
        for (const SResolvedBlock& b : r.blocks)
            nDeepest = std::max(nDeepest, b.chainIndex);
        EXPECT_EQ(nOpenBefore, static_cast<int64_t>(nDeepest + 1)) << sWhat;
    }

    CPathManager m_PathManager;
};

TEST_F(VDRDeltaRestorerTest, EveryBlockOfTheNewestGenerationReadsAsThePlainDiskInEveryLayout)
{
    // Versions 10 and 56: 16-byte delta headers; 11 and 12: 36 bytes (both
    // with plain info); 22 and 23: 40 bytes and compressed info.  12 and 56
    // store 8-bit names.
    struct SLayout {
        int version;
        bool signatures;
        bool redirects;
    };
    for (const SLayout& l : {SLayout{10, false, true}, SLayout{56, true, false}, SLayout{11, true, true},
                             SLayout{12, false, true}, SLayout{22, true, true}, SLayout{23, false, true},
                             SLayout{23, true, false}}) {
        SChainOptions options;
        options.blockSize = 1024;
        options.version = l.version;
        options.signatures = l.signatures;
        options.redirects = l.redirects;
        options.ids = {3, 4, 5, 1, 7, 100 + static_cast<int64_t>(l.version) * 2 + (l.signatures ? 1 : 0)};
        const std::vector<Bytes> gens = DiskGenerations(20 * 1024 + 300, 4, 1024);
        const SDeltaChain chain = BuildChain(gens, options);
        Write(chain);
        const std::string sWhat = "version " + std::to_string(l.version) + (l.signatures ? " signed" : "") +
                                  (l.redirects ? " redirects" : "");
        ExpectEveryBlock(chain, gens.back(), 1024, sWhat);
        // A chain of one file: every block in reader 0, nothing else opened.
        SChainOptions single = options;
        single.ids[5] += 1000;
        const SDeltaChain master = BuildChain({gens.front()}, single);
        Write(master);
        ExpectEveryBlock(master, gens.front(), 1024, sWhat + " master");
    }
}

TEST_F(VDRDeltaRestorerTest, FirstDiskBlockComesFromTheDiskImageAclRecord)
{
    struct SCase {
        std::string what;
        int version;
        Bytes acl;
        size_t blocks;
        int32_t first;
        bool vadp;
    };
    const std::vector<SCase> cases = {
        {"record version 3 flag 1, UTF-16 name", 23, DiskImageAclRecord(3, 1), 35, 3, true},
        {"record version 3 flag 1, 8-bit name, 36-byte header", 12, DiskImageAclRecord(3, 1), 35, 3, true},
        {"record version 3 flag 1, 8-bit name, 16-byte header", 56, DiskImageAclRecord(3, 1), 35, 3, true},
        {"record version 3 flag 1, no blocks", 23, DiskImageAclRecord(3, 1), 0, -1, true},
        {"record version 2 flag 1", 23, DiskImageAclRecord(2, 1), 35, 0, false},
        {"record version 3 flag 0", 22, DiskImageAclRecord(3, 0), 35, 0, false},
        {"record of 13 bytes", 23, DiskImageAclRecord(3, 1, 0), 35, 0, false},
        {"no ACL", 23, Bytes(), 35, 0, false},
    };
    int64_t nFile = 300;
    for (const SCase& c : cases) {
        SChainOptions options;
        options.blockSize = 512;
        options.version = c.version;
        options.acl = c.acl;
        options.name = "machine-disk1-flat.img";
        options.ids[5] = ++nFile;
        if (c.what == "record of 13 bytes")
            options.acl.resize(13);
        const SDeltaChain chain = BuildChain({Pattern(512 * c.blocks, 5)}, options);
        Write(chain);
        CApiError error;
        auto pRestorer = OpenNewest(chain, error);
        ASSERT_NE(pRestorer, nullptr) << c.what << ": " << error.m_sText;
        CVDRDeltaReader* pTop = pRestorer->GetTopDeltaReader(error);
        ASSERT_NE(pTop, nullptr);
        EXPECT_EQ(pTop->GetFirstDiskBlock(), c.first) << c.what;
        EXPECT_EQ(pTop->IsVadp(), c.vadp) << c.what;
    }
    // An ACL area that is no disk image record: the disk does not open.
    SChainOptions options;
    options.acl = Bytes{'D', 'A', 'C', 'L', 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
    options.ids[5] = 399;
    const SDeltaChain chain = BuildChain({Pattern(2048, 5)}, options);
    Write(chain);
    CApiError error;
    EXPECT_EQ(OpenNewest(chain, error), nullptr);
    EXPECT_TRUE(HasKey(error, "RODOZIRIZ_OPEN_FILE_ERR")) << error.m_sText;
}

TEST_F(VDRDeltaRestorerTest, AclRecordIsDecipheredWithTheKeyTheHeaderFlagsSelect)
{
    // AES-256 with the set key, the account key, or the all-zero key.
    const std::array<unsigned char, 32> setKey = PatternKey(0x31, 7);
    const std::array<unsigned char, 32> accountKey = PatternKey(0x52, 3);
    unsigned char setRecord[CVDRDeltaRestorer::kKeyRecordSize] = {};
    unsigned char accountRecord[CVDRDeltaRestorer::kKeyRecordSize] = {};
    std::copy(setKey.begin(), setKey.end(), setRecord);
    std::copy(accountKey.begin(), accountKey.end(), accountRecord);
    const std::array<unsigned char, 32> zeroKey{};
    struct SCase {
        std::string what;
        uint64_t flags;
        const std::array<unsigned char, 32>* enciphering;
        int32_t accountKind;
        const char* key;  // null: opens as a disk image
    };
    const std::vector<SCase> cases = {
        {"set key", 0, &setKey, 8, nullptr},
        {"account key", 0x1, &accountKey, 8, nullptr},
        {"account library key", 0x80000, &accountKey, 8, nullptr},
        {"account key without one", 0x1, &accountKey, 0, "RODOZIRIZ_REQ_ACCOUNT_KEY_ERR"},
        {"zero key", 0x1000, &zeroKey, 8, nullptr},
        {"public library zero key", 0x20000, &zeroKey, 8, nullptr},
        {"enciphered with another key", 0, &accountKey, 8, "RODOZIRIZ_OPEN_FILE_ERR"},
    };
    int64_t nFile = 700;
    for (const SCase& c : cases) {
        SChainOptions options;
        options.blockSize = 512;
        options.ids[5] = ++nFile;
        SDeltaChain chain = BuildChain({Pattern(512 * 35, 5)}, options);
        SChainFile& f = chain.files[0];
        f.encryptionType = 8;
        f.extraFlags = c.flags;
        const Bytes plainAcl = DiskImageAclRecord(3, 1, 16);
        std::unique_ptr<CEncryption> pCipher = CEncryptionCache::Create(8);
        CApiError error;
        ASSERT_TRUE(pCipher->SetKey(c.enciphering->data(), error));
        ASSERT_TRUE(pCipher->SetIV(f.iv.data(), error));
        f.acl.resize(plainAcl.size());
        ASSERT_TRUE(pCipher->Encrypt(f.acl.data(), plainAcl.data(), static_cast<uint32_t>(plainAcl.size()), error));
        Write(chain);
        CVDRDeltaRestorer restorer(accountRecord, c.accountKind, setRecord, 2, &m_PathManager);
        const bool bOpen = restorer.Open(KeyOf(chain, 1), kRestoreBlockAccess, error, nullptr, 0);
        if (c.key == nullptr) {
            ASSERT_TRUE(bOpen) << c.what << ": " << error.m_sText;
            EXPECT_EQ(restorer.GetTopDeltaReader(error)->GetFirstDiskBlock(), 3) << c.what;
        } else {
            EXPECT_FALSE(bOpen) << c.what;
            EXPECT_TRUE(HasKey(error, c.key)) << c.what << ": " << error.m_sText;
        }
    }
}

TEST_F(VDRDeltaRestorerTest, OnlyBlockAccessOpensAndOtherCallsAnswerEmpty)
{
    const SDeltaChain chain = BuildChain({Pattern(3000, 1)});
    Write(chain);
    auto pRestorer = NewRestorer();
    CApiError error;
    ASSERT_TRUE(pRestorer->Open(KeyOf(chain, 1), kRestoreClientStream, error, nullptr, 0));
    EXPECT_EQ(pRestorer->GetState(), CVDRDeltaRestorer::kOpened);
    EXPECT_EQ(pRestorer->GetTopDeltaReader(error), nullptr);
    EXPECT_TRUE(HasKey(error, "QVERR_NOT_OPEN_FOR_BLOCK_ACCESS")) << error.m_sText;
    int64_t nOpen = 0, nBlock = 0;
    int32_t nIndex = 0;
    error.Clear();
    EXPECT_EQ(pRestorer->LocateBlock(0, nOpen, nBlock, nIndex, error), nullptr);
    EXPECT_TRUE(HasKey(error, "QVERR_NOT_OPEN_FOR_BLOCK_ACCESS")) << error.m_sText;
    unsigned char b[16];
    bool bEof = false;
    error.Clear();
    EXPECT_EQ(pRestorer->Read(b, sizeof(b), bEof, error), 0);
    EXPECT_TRUE(bEof);
    EXPECT_EQ(error.m_nNumber, 0);
    EXPECT_EQ(pRestorer->GetFileName(), "");
    EXPECT_TRUE(pRestorer->CopyHeadBytes()->m_nUsedLength == 0);

    // Block access: the head bytes are the file's first 1024 (zeros beyond
    // a shorter file); Close ends block access.
    ASSERT_TRUE(pRestorer->Open(KeyOf(chain, 1), kRestoreBlockAccess, error, nullptr, 0)) << error.m_sText;
    const Bytes file = StoredFileBytes(chain.files[0]);
    const auto pHead = pRestorer->CopyHeadBytes();
    ASSERT_EQ(pHead->m_nUsedLength, 1024u);
    EXPECT_EQ(pHead->m_nCapacity % 1024, 0u);
    Bytes want(1024, 0);
    std::copy_n(file.begin(), std::min<size_t>(file.size(), 1024), want.begin());
    EXPECT_TRUE(std::equal(want.begin(), want.end(), reinterpret_cast<unsigned char*>(pHead->m_pData)));
    pRestorer->Close();
    EXPECT_EQ(pRestorer->GetState(), CVDRDeltaRestorer::kClosed);
    EXPECT_EQ(pRestorer->GetTopDeltaReader(error), nullptr);

    // A generation that is not stored does not open.
    error.Clear();
    EXPECT_FALSE(pRestorer->Open(KeyOf(chain, 9), kRestoreBlockAccess, error, nullptr, 0));
    EXPECT_NE(error.m_nNumber, 0);
    EXPECT_EQ(pRestorer->GetState(), CVDRDeltaRestorer::kClosed);
}

// Looks block n up; the error of a failed lookup.
CApiError LookupError(CVDRDeltaRestorer& restorer, int64_t n)
{
    CApiError error;
    int64_t nOpen = 0, nBlock = 0;
    int32_t nIndex = 0;
    if (restorer.LocateBlock(n, nOpen, nBlock, nIndex, error) != nullptr)
        error.Clear();
    return error;
}

// The first block of the newest generation that the oracle finds in an
// older file.
int64_t FirstOlderBlock(const SDeltaChain& chain)
{
    const SExpectedRestore r = RestoreOracle(chain, chain.files.back().generation);
    for (size_t i = 0; i < r.blocks.size(); ++i)
        if (r.blocks[i].chainIndex > 0)
            return static_cast<int64_t>(i);
    return -1;
}

TEST_F(VDRDeltaRestorerTest, LookupFaultsAreRefusedWithTheirKeys)
{
    SChainOptions options;
    options.blockSize = 1024;
    const std::vector<Bytes> gens = DiskGenerations(8 * 1024, 2, 1024);

    // Index outside the generation.
    {
        options.ids[5] = 501;
        const SDeltaChain chain = BuildChain(gens, options);
        Write(chain);
        CApiError error;
        auto p = OpenNewest(chain, error);
        ASSERT_NE(p, nullptr) << error.m_sText;
        for (int64_t n : {int64_t{-1}, int64_t{8}})
            EXPECT_TRUE(HasKey(LookupError(*p, n), "QVERR_INVALID_REQUESTED_BLOCK_INDEX")) << n;
    }
    // An older generation with another IV: the lookup into it fails.
    {
        options.ids[5] = 502;
        SDeltaChain chain = BuildChain(gens, options);
        const int64_t n = FirstOlderBlock(chain);
        chain.files[0].iv[3] ^= 0xFF;
        Write(chain);
        CApiError error;
        auto p = OpenNewest(chain, error);
        ASSERT_NE(p, nullptr) << error.m_sText;
        ASSERT_GE(n, 0);
        EXPECT_TRUE(HasKey(LookupError(*p, n), "QVERR_DELTA_HAS_UNEXPECTED_IV"));
    }
    // The previous-generation link names the file itself: a link loop; the
    // blocks stored in it still resolve.
    {
        options.ids[5] = 503;
        SDeltaChain chain = BuildChain(gens, options);
        chain.files[1].previous = chain.files[1].generation;
        Write(chain);
        CApiError error;
        auto p = OpenNewest(chain, error);
        ASSERT_NE(p, nullptr) << error.m_sText;
        const int64_t n = FirstOlderBlock(BuildChain(gens, options));
        EXPECT_TRUE(HasKey(LookupError(*p, n), "QVERR_DELTA_LINK_LOOP"));
        const SExpectedRestore r = RestoreOracle(BuildChain(gens, options), 2);
        for (size_t i = 0; i < r.blocks.size(); ++i)
            if (r.blocks[i].chainIndex == 0) {
                EXPECT_EQ(LookupError(*p, static_cast<int64_t>(i)).m_nNumber, 0) << i;
            }
    }
    // A missing older generation fails its lookup with an error.
    {
        options.ids[5] = 504;
        SDeltaChain chain = BuildChain(gens, options);
        const int64_t n = FirstOlderBlock(chain);
        chain.files[0].damage.missing = true;
        Write(chain);
        CApiError error;
        auto p = OpenNewest(chain, error);
        ASSERT_NE(p, nullptr) << error.m_sText;
        EXPECT_NE(LookupError(*p, n).m_nNumber, 0);
    }
    // Hand-made file: entry 0 names a size-0 block that redirects to entry
    // 0 again; entry 2 names a block beyond the file's blocks.
    {
        SDeltaChain chain;
        chain.ids[5] = 505;
        SChainFile f;
        f.master = true;
        f.entries = {~int64_t{0}, ~int64_t{1}, ~int64_t{7}};
        f.blocks = {SChainBlock{Bytes(), 0}, SChainBlock{Pattern(100, 2), 0}};
        chain.files.push_back(f);
        Write(chain);
        CApiError error;
        auto p = OpenNewest(chain, error);
        ASSERT_NE(p, nullptr) << error.m_sText;
        EXPECT_TRUE(HasKey(LookupError(*p, 0), "QVERR_DELTA_BLOCK_LOOP"));
        EXPECT_EQ(LookupError(*p, 1).m_nNumber, 0);
        EXPECT_TRUE(HasKey(LookupError(*p, 2), "QVERR_INVALID_NEW_DELTA_BLOCK_INDEX"));
    }
}

TEST_F(VDRDeltaRestorerTest, BlockReadFaultsLeaveTheReaderUsable)
{
    // Block 0 of 70,000 bytes exceeds what a transfer ships; block 1's
    // first byte is changed after its checksum was taken; block 3 has size
    // 0 (entry 4 reaches block 2 through it).
    SDeltaChain chain;
    chain.ids[5] = 601;
    SChainFile f;
    f.master = true;
    f.entries = {~int64_t{0}, ~int64_t{1}, ~int64_t{2}, ~int64_t{2}, ~int64_t{3}};
    const Bytes b2 = Pattern(400, 9);
    f.blocks = {SChainBlock{Pattern(70000, 7), 0}, SChainBlock{Pattern(300, 8), 0}, SChainBlock{b2, 0},
                SChainBlock{Bytes(), 0}};
    f.damage.changedBlock = 1;
    chain.files.push_back(f);
    Write(chain);
    CApiError error;
    auto p = OpenNewest(chain, error);
    ASSERT_NE(p, nullptr) << error.m_sText;
    CVDRDeltaReader* pTop = p->GetTopDeltaReader(error);
    std::vector<unsigned char> memory(kBufferSize + 10000, 0xAB);
    SVDRBlockBuffer buffer{memory.data(), static_cast<int64_t>(memory.size()), 0};

    EXPECT_FALSE(pTop->ReadBlock(0, buffer, error, false));
    EXPECT_TRUE(HasKey(error, "QVERR_VDR_BLOCK_TOO_LARGE")) << error.m_sText;
    EXPECT_TRUE(std::all_of(memory.begin(), memory.end(), [](unsigned char c) { return c == 0xAB; }));
    // Within the limit but beyond the caller's memory.
    error.Clear();
    SVDRBlockBuffer small{memory.data(), 399, 0};
    EXPECT_FALSE(pTop->ReadBlock(2, small, error, false));
    EXPECT_TRUE(HasKey(error, "QVERR_VDR_BLOCK_TOO_LARGE")) << error.m_sText;
    EXPECT_EQ(memory[0], 0xAB);
    // The size-0 block: nothing read; entry 4 resolves through it.
    ASSERT_TRUE(pTop->ReadBlock(3, buffer, error, false)) << error.m_sText;
    EXPECT_EQ(buffer.nSize, 0);
    int64_t nOpen = 0, nBlock = 0;
    int32_t nIndex = -1;
    EXPECT_EQ(p->LocateBlock(4, nOpen, nBlock, nIndex, error), pTop) << error.m_sText;
    EXPECT_EQ(nBlock, 2);
    // Outside the blocks; a checksum mismatch carries the path.
    error.Clear();
    EXPECT_FALSE(pTop->ReadBlock(4, buffer, error, false));
    EXPECT_TRUE(HasKey(error, "QVERR_INVALID_RECONSTRUCTION_INDEX")) << error.m_sText;
    error.Clear();
    EXPECT_FALSE(pTop->ReadBlock(1, buffer, error, false));
    EXPECT_TRUE(HasKey(error, "QVERR_DLTBLOCK_CHECKSUM_MISMATCH")) << error.m_sText;
    EXPECT_NE(error.m_sText.find(pTop->GetPath()), std::string::npos) << error.m_sText;
    // Block 2 still reads, as stored.
    error.Clear();
    ASSERT_TRUE(pTop->ReadBlock(2, buffer, error, false)) << error.m_sText;
    EXPECT_EQ(buffer.nSize, 400);
    EXPECT_TRUE(std::equal(b2.begin(), b2.end(), memory.begin()));
}

// Cut short at any length, the newest delta file of a disk fails its open
// and an older one fails the lookup that needs it, each with its path: the
// reconstruction info lies at the file's end, and no cut leaves a file
// whose blocks could be handed out as the generation's.
TEST_F(VDRDeltaRestorerTest, AChainFileCutShortAtAnyLengthIsRefusedWithItsPath)
{
    const std::vector<Bytes> gens = DiskGenerations(6 * 1024, 2, 1024);
    for (int nVersion : {23, 10}) {
        SChainOptions options;
        options.blockSize = 1024;
        options.version = nVersion;
        options.signatures = nVersion == 23;
        options.ids[5] = 700 + nVersion;
        const SDeltaChain chain = BuildChain(gens, options);
        const int64_t nOlder = FirstOlderBlock(chain);
        ASSERT_GE(nOlder, 0);
        Write(chain);
        for (size_t nFile : {size_t{1}, size_t{0}}) {
            const SChainFile& f = chain.files[nFile];
            const Bytes whole = StoredFileBytes(f);
            std::string sLogical;
            m_PathManager.GetSetPath(sLogical, chain.ids[0], chain.ids[1], chain.ids[2], chain.ids[3], chain.ids[4],
                                     chain.ids[5], f.generation);
            std::string sOnDisk;
            for (int64_t nLocation : {1, 2})
                if (std::filesystem::exists(OnLocation(nLocation, sLogical)))
                    sOnDisk = OnLocation(nLocation, sLogical);
            ASSERT_FALSE(sOnDisk.empty());
            // Every length through the header, name and ACL and through the
            // info and tail; a stride through the blocks between.
            for (size_t nKeep = 1; nKeep < whole.size(); nKeep += (nKeep < 160 || nKeep + 160 > whole.size()) ? 1 : 7) {
                SCOPED_TRACE(testing::Message() << "version " << nVersion << ", generation " << f.generation
                                                << " cut to " << nKeep << " of " << whole.size());
                WriteFileBytes(sOnDisk, Bytes(whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(nKeep)));
                CApiError error;
                auto p = OpenNewest(chain, error);
                if (nFile == 1) {
                    EXPECT_EQ(p, nullptr) << "the newest file opened";
                } else {
                    ASSERT_NE(p, nullptr) << error.m_sText;
                    error = LookupError(*p, nOlder);
                }
                EXPECT_NE(error.m_nNumber, 0);
                EXPECT_NE(error.m_sText.find(sLogical), std::string::npos) << error.m_sText;
                if (HasFailure())
                    return;
            }
            WriteFileBytes(sOnDisk, whole);
        }
    }
}

} // namespace vdrdeltarestorer_test
