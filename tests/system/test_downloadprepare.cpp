// The preparation of file-restore downloads against stored files on a real
// storage location: regular files of every data code and key slot, a
// directory's file store, library links, delta chains of every block code,
// and the damage and missing pieces that must fail rather than give short
// or wrong contents.  The stored files come from the test client's codec
// and the set generator, never from the server's writers.
#include <gtest/gtest.h>

#include <array>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "api/compression.h"
#include "common/backupclient/codedset.h"
#include "common/buildpaths.h"
#include "common/bytes.h"
#include "common/deltachain/storedset.h"
#include "common/keynumber.h"
#include "common/livelocationfixture.h"
#include "common/tempdir.h"
#include "extendfs/extendfsmanager.h"
#include "extendfs/linkcache.h"
#include "extendfs/pathmanager.h"
#include "extendfs/storagelocation.h"
#include "ombrixapi/apierror.h"
#include "system/filerestore/downloadprepare.h"
#include "system/filerestore/filerestoremanager.h"
#include "system/streams/restorespoolfile.h"

namespace downloadprepare_test {

using backupclient::ECodedDamage;
using backupclient::EKeySlot;
using backupclient::ESignature;
using backupclient::SCodedFileRecipe;

// The client key runs from 0x41 up to 0x60 and the account key from 0xA7 down to 0x88, so the two
// share no byte value. A file enciphered under one slot but opened with the other's key therefore
// cannot come back right by chance.
backupclient::SClientKeys DownloadKeys()
{
    backupclient::SClientKeys keys;
    for (size_t i = 0; i < 32; ++i) {
        keys.client[i] = static_cast<unsigned char>(0x41 + i);
        keys.account[i] = static_cast<unsigned char>(0xA7 - i);
    }
    return keys;
}

// Overwrites four bytes in place, lowest byte first, and never grows the buffer, so nAt + 4 must
// lie within it. The value 0x20000 put at byte 11 leaves 00 00 02 00 in bytes 11 to 14.
void PutLe32(Bytes& bytes, size_t nAt, uint32_t nValue)
{
    for (size_t n = 0; n < 4; ++n)
        bytes[nAt + n] = static_cast<unsigned char>((nValue >> (8 * n)) & 0xFF);
}

uint32_t GetLe32(const Bytes& bytes, size_t nAt)
{
    // Each byte is widened to 32 unsigned bits before its shift. As a plain int, a top byte of
    // 0x80 or more would be shifted into the sign bit.
    return static_cast<uint32_t>(bytes[nAt]) | (static_cast<uint32_t>(bytes[nAt + 1]) << 8) |
           (static_cast<uint32_t>(bytes[nAt + 2]) << 16) | (static_cast<uint32_t>(bytes[nAt + 3]) << 24);
}

// Version-23 data header: the flags at byte 11, the library id at 55.
constexpr size_t kFlagsAt = 11;
constexpr size_t kLibraryIdAt = 55;

// Stores files below the location "loc1" and runs the preparation on them without a worker thread.
// Keys, codecs and the manager live as long as one test, while each call of Prepare makes a new
// request.
class DownloadPrepare : public CLiveLocationTest {
protected:
    DownloadPrepare() : CLiveLocationTest("qvdownload_test_"), m_Keys(DownloadKeys()) {}
    void SetUp() override
    {
        CLiveLocationTest::SetUp();
        // A fatal assertion in the base's SetUp leaves that function only, so the failure has to
        // be asked for here before going on.
        if (HasFatalFailure())
            return;
        comp::SetPluginDirectory(buildpaths::LzoPluginDir());
    }
    void TearDown() override
    {
        CLiveLocationTest::TearDown();
        // The plug-in directory is set through a free function and would outlast the fixture, so
        // it is set anew here once the test is over.
        comp::SetPluginDirectory("");
    }

    static FileRestoreKey Key(int64_t nFile, int64_t nGeneration)
    {
        // The first five ids are the same for every test file, so tests tell their files apart by
        // file number and generation. The library and file store tests repeat these ids by hand (3
        // and 4 in the library paths, 3, 4, 5, 1, 6 for the store) and must change along with
        // them.
        return {3, 4, 5, 1, 6, nFile, nGeneration};
    }

    ::testing::AssertionResult Store(const std::string& sLogical, const Bytes& bytes)
    {
        const std::string sPath = Path("loc1") + "/" + sLogical;
        std::filesystem::create_directories(std::filesystem::path(sPath).parent_path());
        // An existing file is replaced as a whole. The library link cases count on this, since
        // they write library 9, and in two cases library 8, again at the same path.
        std::ofstream out(sPath, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
        return out.good() ? ::testing::AssertionSuccess() : ::testing::AssertionFailure() << sPath;
    }
    void StoreGeneration(const FileRestoreKey& key, const Bytes& bytes)
    {
        std::string sLogical;
        // The seven numbers of the key go to the path manager in their own order, so the key that
        // stores a file also finds it.
        g_sPathManager.GetSetPath(sLogical, key[0], key[1], key[2], key[3], key[4], key[5], key[6]);
        EXPECT_TRUE(Store(sLogical, bytes));
    }

    // The preparation as a worker runs it: true with the contents read back.
    bool Prepare(const FileRestoreKey& key, Bytes& contents, CApiError& error, int64_t nType = 8)
    {
        // A fresh request for each call starts its counts and progress anew. It is kept in the
        // member so that a test can look at them after the call has returned.
        m_pRequest = std::make_shared<SFileRestoreRequest>();
        SFileRestoreRequest& request = *m_pRequest;
        request.pBuffer = std::make_shared<CRestoreSpoolFile>();
        request.nRequestType = nType;
        std::copy(m_Keys.client.begin(), m_Keys.client.end(), request.clientKey);
        std::copy(m_Keys.account.begin(), m_Keys.account.end(), request.accountKey);
        // Closing reports into an error of its own, so that it cannot overwrite the reason the
        // preparation gave, which the tests compare.
        CApiError closeError;
        if (!request.pBuffer->OpenForWrite(error))
            return false;
        const bool bDone = PrepareRequestData(m_Manager, key, request, error);
        // The buffer is closed before the outcome is looked at, so a failed preparation does not
        // leave it open for writing.
        EXPECT_TRUE(request.pBuffer->Close(closeError));
        if (!bDone)
            return false;
        // Cleared only after a successful preparation: on failure the caller's contents stay as an
        // earlier call left them. A test must therefore look at the result before it compares
        // contents.
        contents.clear();
        EXPECT_TRUE(request.pBuffer->OpenForRead(error));
        // The length is no multiple of 64 KiB, so reads do not keep step with chunks of that size.
        // If each read is filled, 200000 bytes come in pieces of 70001, 70001 and 59998.
        std::vector<unsigned char> piece(70001);
        for (;;) {
            // The offset is the number of bytes gathered so far, so a read that returns less than
            // the piece holds is followed up at the right place.
            const int n = request.pBuffer->Read(piece.data(), static_cast<uint32_t>(piece.size()), error,
                                                static_cast<int64_t>(contents.size()));
            // Zero is the end of the contents and a negative count a failed read. Both leave the
            // loop, since the offset would no longer advance, but only the failure is reported.
            if (n <= 0) {
                EXPECT_EQ(n, 0) << error.m_sText;
                break;
            }
            contents.insert(contents.end(), piece.begin(), piece.begin() + n);
        }
        return request.pBuffer->Close(closeError);
    }

    // Every listed generation of the set's first file, prepared, reads back
    // as it was listed.
    void ExpectEveryGenerationWhole(const deltachain::SStoredSet& set)
    {
        // Only the first file of the set is read back, so the sets given to this helper are built
        // with one file. The listed contents are the plain ones, whatever coding the stored blocks
        // were given.
        for (const auto& [nGeneration, plain] : set.files.front().listed) {
            SCOPED_TRACE("generation " + std::to_string(nGeneration));
            const auto& ids = set.files.front().chain.ids;
            // The chain carries six ids, and the generation is the seventh number of the key.
            const FileRestoreKey key{ids[0], ids[1], ids[2], ids[3], ids[4], ids[5], nGeneration};
            Bytes contents;
            CApiError error;
            // This leaves the helper, not the test that called it: the remaining generations are
            // skipped, but a caller's loop goes on with its next set.
            ASSERT_TRUE(Prepare(key, contents, error)) << error.m_sText;
            // Compared as a truth value, so that a mismatch prints the two lengths and not the
            // whole contents.
            EXPECT_TRUE(contents == plain) << contents.size() << " of " << plain.size();
        }
    }

    backupclient::SClientKeys m_Keys;
    backupclient::CClientCompressors m_Codecs;
    // One manager serves all calls of a test, so the test that stops it does so as its last step.
    CFileRestoreManager m_Manager;
    // The request of the latest Prepare call; empty before the first call and replaced by the next
    // one.
    std::shared_ptr<SFileRestoreRequest> m_pRequest;
};

TEST_F(DownloadPrepare, RegularFilesOfEveryCodeKeySlotAndSignatureComeBackWhole)
{
    // One way of storing a regular file. The rows are chosen combinations, not every product:
    // together they use three codes, two ciphers, three key slots, three signature forms and two
    // header versions.
    struct Form {
        uint8_t nCode;
        uint8_t nCipher;
        EKeySlot eSlot;
        ESignature eSignature;
        int nVersion;
    } forms[] = {
        {backupclient::kCodeNone, 8, EKeySlot::Client, ESignature::Whole, 23},
        {backupclient::kCodeZlib, 8, EKeySlot::Account, ESignature::Pieces, 23},
        {backupclient::kCodeLzo, 8, EKeySlot::Fixed, ESignature::Whole, 23},
        {backupclient::kCodeLzo, 1, EKeySlot::Client, ESignature::None, 23},
        {backupclient::kCodeZlib, 8, EKeySlot::Client, ESignature::Whole, 12},
        {backupclient::kCodeNone, 1, EKeySlot::Client, ESignature::None, 12},
    };
    // Around the padding block, the 64 KiB chunks (LZO frames cut by them)
    // and the buffer's mebibyte.
    const size_t sizes[] = {0, 1, 17, 65536, 65537, 200000, 1048576};
    // Raised before each use, so six forms of seven sizes take the files 11 to 52 and no case
    // reads what another has stored.
    int64_t nFile = 10;
    for (const Form& f : forms) {
        for (size_t nSize : sizes) {
            SCOPED_TRACE("code " + std::to_string(f.nCode) + " cipher " + std::to_string(f.nCipher) + " slot " +
                         std::to_string(static_cast<int>(f.eSlot)) + " version " + std::to_string(f.nVersion) +
                         " size " + std::to_string(nSize));
            SCodedFileRecipe recipe;
            // The seed depends on size and code, so two codes at the same size do not share their
            // contents.
            recipe.plain = Pattern(nSize, static_cast<unsigned>(nSize + f.nCode));
            recipe.nCode = f.nCode;
            recipe.nCipher = f.nCipher;
            recipe.eSlot = f.eSlot;
            recipe.eSignature = f.eSignature;
            recipe.nVersion = f.nVersion;
            Bytes stored;
            std::string sWhy;
            ASSERT_TRUE(backupclient::CodedStoredFile(m_Codecs, m_Keys, recipe, stored, sWhy)) << sWhy;
            const FileRestoreKey key = Key(++nFile, 1);
            StoreGeneration(key, stored);
            Bytes contents;
            CApiError error;
            ASSERT_TRUE(Prepare(key, contents, error)) << error.m_sText;
            EXPECT_TRUE(contents == recipe.plain) << contents.size();
            EXPECT_EQ(m_pRequest->nNativeBytes.load(), static_cast<int64_t>(nSize));
            // For an empty file the bound is -1, so a count of 0 passes. Any other size must have
            // counted at least one stored byte.
            EXPECT_GT(m_pRequest->nStoredBytes.load(), static_cast<int64_t>(nSize == 0 ? -1 : 0));
            EXPECT_EQ(m_pRequest->dProgress.load(), 100.0);
        }
    }
}

// Regular data of code 4 is one unit of the block compressor, whatever its
// length: a unit within one read and units over many reads (enciphered as
// one chain, or not) come back byte for byte with their counts; a byte
// changed in a unit fails the request.
TEST_F(DownloadPrepare, ACodeFourUnitOfAnyLengthComesBackWholeAndAChangedByteFails)
{
    std::string sWhy;
    Bytes enciphered;
    ASSERT_TRUE(backupclient::PlainOfWholeBlockUnit(m_Codecs, 5 * 1024 * 1024, 77, enciphered, sWhy)) << sWhy;
    Bytes large;
    ASSERT_TRUE(backupclient::PlainOfWholeBlockUnit(m_Codecs, 3 * 1024 * 1024 + 9, 5, large, sWhy)) << sWhy;
    // The two large plain texts are made beforehand, and one of them serves both the whole and the
    // damaged case. The case that must fail thus differs from one that must succeed by a single
    // byte.
    struct Case {
        const char* pszWhat;
        Bytes plain;
        uint8_t nCipher;
        EKeySlot eSlot;
        bool bChangeByte;   // one byte of the unit's last read changed
    };
    const std::vector<Case> cases = {
        {"within one read", Pattern(30000, 2), backupclient::kCipherNone, EKeySlot::Client, false},
        {"many reads, enciphered", enciphered, backupclient::kCipherAes256, EKeySlot::Account, false},
        {"many reads, no cipher", large, backupclient::kCipherNone, EKeySlot::Client, false},
        {"many reads, a byte changed", large, backupclient::kCipherNone, EKeySlot::Client, true},
    };
    int64_t nFile = 600;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pszWhat);
        SCodedFileRecipe recipe;
        recipe.plain = c.plain;
        recipe.nCode = backupclient::kCodeLzoUnit;
        recipe.nCipher = c.nCipher;
        recipe.eSlot = c.eSlot;
        Bytes stored;
        backupclient::SCodedLayout layout;
        ASSERT_TRUE(backupclient::CodedStoredFile(m_Codecs, m_Keys, recipe, stored, layout, sWhy)) << sWhy;
        // The unit's length as stored, without the header before it or anything behind the data.
        const size_t nUnit = layout.dataEnd - layout.dataOffset;
        if (c.plain.size() > 1000000) {
            // The length of the plain text does not tell how long the compressed unit is. Without
            // this check, contents that shrink well could fit into a few reads and the case would
            // no longer test what its name says. The 30000-byte case is exempt.
            ASSERT_GT(nUnit, 8u * static_cast<size_t>(kDownloadInputSize)) << "the unit must span many reads";
        }
        // The byte lies 100 before the end of the data, so earlier reads have gone by before the
        // damage is met. XOR with a value other than zero is sure to change it.
        if (c.bChangeByte)
            stored[layout.dataEnd - 100] ^= 0x5A;
        const FileRestoreKey key = Key(++nFile, 1);
        StoreGeneration(key, stored);
        Bytes contents;
        CApiError error;
        const bool bOk = Prepare(key, contents, error);
        if (!c.bChangeByte) {
            ASSERT_TRUE(bOk) << error.m_sText;
            EXPECT_TRUE(contents == c.plain) << contents.size() << " of " << c.plain.size();
            EXPECT_EQ(m_pRequest->nNativeBytes.load(), static_cast<int64_t>(c.plain.size()));
            // An exact count: the stored bytes are those of the unit alone, so a header or
            // signature counted along would show here.
            EXPECT_EQ(m_pRequest->nStoredBytes.load(), static_cast<int64_t>(nUnit));
            EXPECT_EQ(m_pRequest->dProgress.load(), 100.0);
        } else {
            EXPECT_FALSE(bOk);
            EXPECT_EQ(error.m_nNumber, KeyNumber("RODOZIRIZ_DECOMPRESSION_ERR")) << error.m_sText;
        }
    }
}

TEST_F(DownloadPrepare, AGenerationKeptInItsDirectorysFileStoreIsFound)
{
    SCodedFileRecipe recipe;
    recipe.plain = Pattern(5000, 9);
    recipe.nCode = backupclient::kCodeZlib;
    Bytes stored;
    std::string sWhy;
    ASSERT_TRUE(backupclient::CodedStoredFile(m_Codecs, m_Keys, recipe, stored, sWhy)) << sWhy;
    // The five ids name the directory of Key(), and the entry is file 21, generation 2. No file of
    // its own is written for it, so the contents can only come from the store.
    ASSERT_TRUE(backupclient::WriteStoreEntries(g_sPathManager, {3, 4, 5, 1, 6}, {{21, 2, stored}}, sWhy)) << sWhy;
    Bytes contents;
    CApiError error;
    ASSERT_TRUE(Prepare(Key(21, 2), contents, error)) << error.m_sText;
    EXPECT_TRUE(contents == recipe.plain);

    // Neither a file of its own nor an entry: it fails, with the path.
    error.Clear();
    // The directory and its store were just read with success, so this failure belongs to
    // generation 3 alone.
    EXPECT_FALSE(Prepare(Key(21, 3), contents, error));
    EXPECT_NE(error.m_nNumber, 0);
    std::string sLogical;
    g_sPathManager.GetSetPath(sLogical, 3, 4, 5, 1, 6, 21, 3);
    EXPECT_NE(error.m_sText.find(sLogical), std::string::npos) << error.m_sText;
}

TEST_F(DownloadPrepare, LibraryLinksResolveFromClientToAccountToGlobalButNeverBack)
{
    // The contents lie in the global library, under the zero key.
    SCodedFileRecipe recipe;
    // Longer than one 64 KiB chunk, so the contents behind the links take more than one frame.
    recipe.plain = Pattern(90000, 4);
    recipe.nCode = backupclient::kCodeLzo;
    recipe.eSlot = EKeySlot::Fixed;
    Bytes global;
    std::string sWhy;
    ASSERT_TRUE(backupclient::CodedStoredFile(m_Codecs, m_Keys, recipe, global, sWhy)) << sWhy;
    // The three library bits 0x20000, 0x40000 and 0x80000 together make 0xE0000. They must be
    // clear in the file that holds the contents, or the chain of links would not end there.
    EXPECT_EQ(GetLe32(global, kFlagsAt) & 0xE0000, 0u);
    // A link stub: the header of a file without data, its flags naming the
    // library kind and its library id the next file.
    auto stub = [&](uint32_t nFlags, uint32_t nLibraryId) {
        SCodedFileRecipe empty;
        empty.nCode = backupclient::kCodeNone;
        empty.nCipher = 1;
        empty.eSignature = ESignature::None;
        Bytes bytes;
        std::string sIgnored;
        EXPECT_TRUE(backupclient::CodedStoredFile(m_Codecs, m_Keys, empty, bytes, sIgnored)) << sIgnored;
        // The whole flags word is replaced, not just the library bits, so a stub carries no flag
        // other than those given.
        PutLe32(bytes, kFlagsAt, nFlags);
        PutLe32(bytes, kLibraryIdAt, nLibraryId);
        return bytes;
    };
    std::string sPath;
    g_sPathManager.GetIdDirName(sPath, 0, 0, 7);
    EXPECT_TRUE(Store(sPath, global));
    g_sPathManager.GetIdDirName(sPath, 3, 0, 6);
    EXPECT_TRUE(Store(sPath, stub(0x20000, 7)));
    g_sPathManager.GetIdDirName(sPath, 3, 4, 5);
    EXPECT_TRUE(Store(sPath, stub(0x80000, 6)));
    // The links are followed as file 30 (0x40000, library 5) to 3/4/5 (0x80000, library 6) to
    // 3/0/6 (0x20000, library 7) to 0/0/7, where the contents are.
    StoreGeneration(Key(30, 1), stub(0x40000, 5));
    Bytes contents;
    CApiError error;
    ASSERT_TRUE(Prepare(Key(30, 1), contents, error)) << error.m_sText;
    EXPECT_TRUE(contents == recipe.plain);

    // A pair of links that must be refused: the flags of the stored generation, those of the
    // library file it names, and the error expected.
    struct Case {
        const char* pszWhat;
        uint32_t nFirstFlags;
        uint32_t nSecondFlags;
        const char* pszKey;
    } cases[] = {
        {"account back to client", 0x80000, 0x40000, "QVERR_RECURSIVE_LIB_LINK"},
        {"client to client", 0x40000, 0x40000, "QVERR_RECURSIVE_LIB_LINK"},
        {"two kinds at once", 0x60000, 0x40000, "QVERR_CONFLICTING_LIBRARY_TYPES"},
    };
    int64_t nFile = 40;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pszWhat);
        // The first link names library 8 of its kind, which links on to 9.
        const int nKind = (c.nFirstFlags & 0x20000 ? 4 : 0) + (c.nFirstFlags & 0x40000 ? 1 : 0) +
                          (c.nFirstFlags & 0x80000 ? 2 : 0);
        // Flag 0x80000 gives kind 2 and the path of 3, 0, 8, and 0x40000 gives kind 1 and 3, 4, 8.
        // The two flags of 0x60000 add up to kind 5, which takes 3, 0, 8 as well; that case is to
        // fail over the flags themselves.
        g_sPathManager.GetIdDirName(sPath, nKind == 4 ? 0 : 3, nKind == 1 ? 4 : 0, 8);
        EXPECT_TRUE(Store(sPath, stub(c.nSecondFlags, 9)));
        g_sPathManager.GetIdDirName(sPath, 3, 4, 9);
        // Library 9 holds whole contents, so following the forbidden link would succeed. The
        // refusal is then due to the kind of link and not to a file that is not there.
        EXPECT_TRUE(Store(sPath, global));
        const FileRestoreKey key = Key(++nFile, 1);
        StoreGeneration(key, stub(c.nFirstFlags, 8));
        error.Clear();
        EXPECT_FALSE(Prepare(key, contents, error));
        EXPECT_EQ(error.m_nNumber, KeyNumber(c.pszKey)) << error.m_sText;
    }
}

TEST_F(DownloadPrepare, DeltaChainsOfEveryBlockCodeComeBackGenerationByGeneration)
{
    // Each code on its own and then all four mixed in one set, where the code can change from
    // block to block.
    const std::vector<std::vector<uint8_t>> codeSets = {{0}, {2}, {3}, {4}, {0, 2, 3, 4}};
    for (const auto& codes : codeSets) {
        SCOPED_TRACE("codes " + std::to_string(codes.front()) + " of " + std::to_string(codes.size()));
        deltachain::SSetOptions options;
        options.files = 1;
        options.generations = 4;
        options.size = 150000;
        // 150000 bytes make four full blocks of 32768 and a last one of 18928, so a short final
        // block is covered too.
        options.blockSize = 32768;
        // Gives the first file ids 60, 62, 63 and 64 for the single codes and 100 for the mixed
        // set (50 + 5 * 10 + 0), so no set is written over another in the same location.
        options.firstFileId = 50 + static_cast<int64_t>(codes.size() * 10 + codes.front());
        deltachain::SStoredSet set = deltachain::BuildSet(options);
        backupclient::SCodedChainRecipe recipe;
        recipe.codes = codes;
        // The mixed set uses the account key and the others the client key, so chains are read
        // under both slots.
        recipe.eSlot = codes.size() > 1 ? EKeySlot::Account : EKeySlot::Client;
        std::string sWhy;
        // Coding changes the set's stored blocks in place and so has to come before the set is
        // written.
        ASSERT_TRUE(backupclient::CodeSet(m_Codecs, m_Keys, recipe, set, sWhy)) << sWhy;
        ASSERT_TRUE(deltachain::WriteSet(set, g_sPathManager, Path("loc1"), sWhy)) << sWhy;
        ExpectEveryGenerationWhole(set);
    }
}

// Zlib blocks as the server's recompression writes them under a cipher of
// block size 1: no fill after the stream, so the block ends in the
// stream's checksum and carries no padding count.
TEST_F(DownloadPrepare, ZlibBlocksThatEndWithTheirStreamComeBackWhole)
{
    deltachain::SSetOptions options;
    options.files = 1;
    options.generations = 4;
    options.size = 150000;
    options.blockSize = 32768;
    options.firstFileId = 95;
    deltachain::SStoredSet set = deltachain::BuildSet(options);
    backupclient::SCodedChainRecipe recipe;
    recipe.codes = {backupclient::kCodeZlib};
    recipe.nCipher = 1;
    std::string sWhy;
    ASSERT_TRUE(backupclient::CodeSet(m_Codecs, m_Keys, recipe, set, sWhy)) << sWhy;
    size_t nUncounted = 0;  // blocks whose last byte is no count of 16 or less
    for (deltachain::SChainFile& file : set.files.front().chain.files) {
        for (deltachain::SChainBlock& block : file.blocks) {
            // An empty block has no last byte to take as a count.
            if (block.stored.empty())
                continue;
            // The last byte is the number of fill bytes, itself included. A block of 32 bytes that
            // ends in 7 is cut to 25, the end of its zlib stream. The check comes first because a
            // count above the block's length would wrap the new size round.
            ASSERT_LE(block.stored.back(), 16u);
            block.stored.resize(block.stored.size() - block.stored.back());
            // The last byte is now the end of the stream's checksum. Where it happens to be 16 or
            // less it could still pass for a padding count, so such blocks prove nothing and are
            // not counted.
            if (block.stored.back() > 16)
                ++nUncounted;
        }
    }
    // At least one block must end in a byte that cannot be a count, or a reader that insists on
    // padding might pass unnoticed.
    EXPECT_GT(nUncounted, 0u);
    ASSERT_TRUE(deltachain::WriteSet(set, g_sPathManager, Path("loc1"), sWhy)) << sWhy;
    ExpectEveryGenerationWhole(set);
}

// The buffer's clock is read at every write: the progress the request
// shows then is what a poll between two blocks would see.
const SFileRestoreRequest* g_pWatched = nullptr;
std::vector<double> g_SeenProgress;
// Stands in for the buffer's clock and notes the watched request's progress on the way. A value
// equal to the last one noted is left out, so several readings within one block show as one entry.
int64_t ProgressWatchingClock()
{
    if (g_pWatched != nullptr) {
        const double dProgress = g_pWatched->dProgress.load();
        if (g_SeenProgress.empty() || g_SeenProgress.back() != dProgress)
            g_SeenProgress.push_back(dProgress);
    }
    // Time stands still for the buffer: every reading gives the same value.
    return 1000000;
}

TEST_F(DownloadPrepare, ADeltaFileOfTenBlocksReportsProgressInTenthsThenIsDone)
{
    deltachain::SSetOptions options;
    options.files = 1;
    options.generations = 1;
    options.blockSize = 4096;
    // 40960 bytes, exactly ten blocks, so each finished block is worth ten percent and no short
    // block upsets the steps.
    options.size = 10 * options.blockSize;
    options.firstFileId = 90;
    deltachain::SStoredSet set = deltachain::BuildSet(options);
    backupclient::SCodedChainRecipe recipe;
    recipe.codes = {0, 2};
    std::string sWhy;
    ASSERT_TRUE(backupclient::CodeSet(m_Codecs, m_Keys, recipe, set, sWhy)) << sWhy;
    ASSERT_TRUE(deltachain::WriteSet(set, g_sPathManager, Path("loc1"), sWhy)) << sWhy;
    // The set has one generation, so the first listed entry is the whole list.
    const auto& [nGeneration, plain] = *set.files.front().listed.begin();
    ASSERT_EQ(plain.size(), 10 * options.blockSize);
    const auto& ids = set.files.front().chain.ids;
    const FileRestoreKey key{ids[0], ids[1], ids[2], ids[3], ids[4], ids[5], nGeneration};

    // Built by hand instead of through Prepare, which makes its request itself: the clock has to
    // know the request before the first write.
    auto pRequest = std::make_shared<SFileRestoreRequest>();
    pRequest->pBuffer = std::make_shared<CRestoreSpoolFile>();
    std::copy(m_Keys.client.begin(), m_Keys.client.end(), pRequest->clientKey);
    std::copy(m_Keys.account.begin(), m_Keys.account.end(), pRequest->accountKey);
    g_SeenProgress.clear();
    g_pWatched = pRequest.get();
    CRestoreSpoolFile::SetClock(&ProgressWatchingClock);
    CApiError error;
    const bool bOpened = pRequest->pBuffer->OpenForWrite(error);
    const bool bDone = bOpened && PrepareRequestData(m_Manager, key, *pRequest, error);
    // The watch and the clock are taken back before the first assertion that follows. An assertion
    // that left the test earlier would leave the global pointer aimed at a freed request and the
    // clock in place for later tests.
    g_pWatched = nullptr;
    CRestoreSpoolFile::SetClock(nullptr);
    ASSERT_TRUE(bDone) << error.m_sText;
    EXPECT_TRUE(pRequest->pBuffer->Close(error));
    // A write sees the progress of the blocks before it: 0 at the first block and 90 at the tenth.
    // The value 100 is set after the last write, so it is checked on the request itself.
    const std::vector<double> expected = {0, 10, 20, 30, 40, 50, 60, 70, 80, 90};
    EXPECT_EQ(g_SeenProgress, expected);
    EXPECT_EQ(pRequest->dProgress.load(), 100.0);
    Bytes contents;
    // A second run with a request of its own and the usual clock checks the contents, since the
    // watched run looked at progress alone.
    ASSERT_TRUE(Prepare(key, contents, error)) << error.m_sText;
    EXPECT_TRUE(contents == plain);
}

TEST_F(DownloadPrepare, TheSixteenBytesBehindDataOfASignedFileAreNoContents)
{
    // Under flag 0x2000 the 16 bytes are cut off; with the flag cleared the
    // same bytes read as data and spoil the contents.  (A zlib stream ends
    // by itself and ignores what follows it, so it shows nothing here.)
    const uint8_t codes[] = {backupclient::kCodeNone, backupclient::kCodeLzo};
    int64_t nFile = 100;
    for (uint8_t nCode : codes) {
        SCOPED_TRACE("code " + std::to_string(nCode));
        SCodedFileRecipe recipe;
        recipe.plain = Pattern(70001, nCode);
        recipe.nCode = nCode;
        recipe.nCipher = 1;
        recipe.eSignature = ESignature::Whole;
        Bytes stored;
        std::string sWhy;
        ASSERT_TRUE(backupclient::CodedStoredFile(m_Codecs, m_Keys, recipe, stored, sWhy)) << sWhy;
        // Makes sure that the recipe did set the flag, as clearing it below would otherwise change
        // nothing.
        ASSERT_NE(GetLe32(stored, kFlagsAt) & 0x2000, 0u);
        FileRestoreKey key = Key(++nFile, 1);
        StoreGeneration(key, stored);
        Bytes contents;
        CApiError error;
        ASSERT_TRUE(Prepare(key, contents, error)) << error.m_sText;
        EXPECT_TRUE(contents == recipe.plain) << contents.size();

        // Only this one bit is cleared; the data and the 16 bytes behind it stay as they were.
        PutLe32(stored, kFlagsAt, GetLe32(stored, kFlagsAt) & ~0x2000u);
        key = Key(++nFile, 1);
        StoreGeneration(key, stored);
        error.Clear();
        const bool bDone = Prepare(key, contents, error);
        // Either outcome will do, a failure or other contents, as the codes may take the extra
        // bytes differently. The result must be asked first: after a failure the contents still
        // hold the good bytes of the call before.
        EXPECT_FALSE(bDone && contents == recipe.plain) << "the signature was taken for no data";
    }

    // Stored data of fewer than 16 bytes under the flag: short, not empty.
    SCodedFileRecipe recipe;
    recipe.plain = Pattern(40, 1);
    recipe.nCode = backupclient::kCodeNone;
    recipe.nCipher = 1;
    // The file is made without a signature and the flag is set by hand below, so the 15 bytes that
    // stay are the start of the data, one byte too few for a signature.
    recipe.eSignature = ESignature::None;
    Bytes stored;
    backupclient::SCodedLayout layout;
    std::string sWhy;
    ASSERT_TRUE(backupclient::CodedStoredFile(m_Codecs, m_Keys, recipe, stored, layout, sWhy)) << sWhy;
    stored.resize(layout.dataOffset + 15);
    PutLe32(stored, kFlagsAt, GetLe32(stored, kFlagsAt) | 0x2000u);
    StoreGeneration(Key(120, 1), stored);
    Bytes contents;
    CApiError error;
    EXPECT_FALSE(Prepare(Key(120, 1), contents, error));
    EXPECT_EQ(error.m_nNumber, KeyNumber("QVERR_SHORT_DATA_READ")) << error.m_sText;
}

// A regular file whose data ends before the length its header announces
// is refused with its path, not handed out short: data without compression
// cut where its last byte still reads as a padding count, compressed data
// cut at its start.  Compressed data that is not empty announces no length.
TEST_F(DownloadPrepare, AFileCutShortOfItsHeadersLengthFailsInsteadOfComingBackShort)
{
    struct Case {
        const char* pszWhat;
        uint8_t nCode;
        size_t nKeep;  // data bytes kept of those stored
    } cases[] = {
        {"no compression, cut inside its data", backupclient::kCodeNone, 4096},
        {"zlib, cut at its data's start", backupclient::kCodeZlib, 0},
    };
    int64_t nFile = 130;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pszWhat);
        SCodedFileRecipe recipe;
        recipe.plain = Bytes(70000, 0x01);  // any cut leaves a valid padding count last
        recipe.nCode = c.nCode;
        recipe.nCipher = 1;
        recipe.eSignature = ESignature::None;
        Bytes stored;
        backupclient::SCodedLayout layout;
        std::string sWhy;
        ASSERT_TRUE(backupclient::CodedStoredFile(m_Codecs, m_Keys, recipe, stored, layout, sWhy)) << sWhy;
        // Guards the case itself: the cut has to take something away, or the file would be whole
        // and rightly accepted.
        ASSERT_LT(layout.dataOffset + c.nKeep, stored.size());
        stored.resize(layout.dataOffset + c.nKeep);
        const FileRestoreKey key = Key(++nFile, 1);
        StoreGeneration(key, stored);
        Bytes contents;
        CApiError error;
        EXPECT_FALSE(Prepare(key, contents, error)) << contents.size() << " bytes came back";
        EXPECT_EQ(error.m_nNumber, KeyNumber("FILE_SIZE_NOT_MATCH_ERR")) << error.m_sText;
        std::string sLogical;
        g_sPathManager.GetSetPath(sLogical, key[0], key[1], key[2], key[3], key[4], key[5], key[6]);
        // Both cases must name the file, so that an operator can find the damaged one from the
        // message.
        EXPECT_NE(error.m_sText.find(sLogical), std::string::npos) << error.m_sText;
    }
}

TEST_F(DownloadPrepare, DamageAMissingPlugInAndAStopFailTheRequest)
{
    // A kind of damage that the test client builds into a stored file, with the error it must lead
    // to.
    struct Case {
        const char* pszWhat;
        uint8_t nCode;
        bool bDamage;
        ECodedDamage eDamage;
        const char* pszKey;
    } cases[] = {
        {"padding count 17", backupclient::kCodeNone, true, ECodedDamage::BadPadding, "QVERR_INVALID_DATA_PADDING"},
        {"frame shorter than its head", backupclient::kCodeLzo, true, ECodedDamage::ShortSubBlock,
         "QVERR_INVALID_DATA_LEN"},
    };
    int64_t nFile = 70;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pszWhat);
        SCodedFileRecipe recipe;
        recipe.plain = Pattern(70000, 5);
        recipe.nCode = c.nCode;
        Bytes stored;
        std::string sWhy;
        ASSERT_TRUE(backupclient::DamagedCodedFile(m_Codecs, m_Keys, recipe, c.eDamage, stored, sWhy)) << sWhy;
        const FileRestoreKey key = Key(++nFile, 1);
        StoreGeneration(key, stored);
        Bytes contents;
        CApiError error;
        EXPECT_FALSE(Prepare(key, contents, error));
        EXPECT_EQ(error.m_nNumber, KeyNumber(c.pszKey)) << error.m_sText;
    }

    // LZO data while the plug-in cannot be loaded: a failure, not an empty
    // file.
    SCodedFileRecipe recipe;
    recipe.plain = Pattern(3000, 6);
    recipe.nCode = backupclient::kCodeLzo;
    Bytes stored;
    std::string sWhy;
    ASSERT_TRUE(backupclient::CodedStoredFile(m_Codecs, m_Keys, recipe, stored, sWhy)) << sWhy;
    StoreGeneration(Key(80, 1), stored);
    // The stored file stays untouched and only the directory changes, to one this test has not
    // created.
    comp::SetPluginDirectory(Path("no-plugins"));
    Bytes contents;
    CApiError error;
    EXPECT_FALSE(Prepare(Key(80, 1), contents, error));
    EXPECT_NE(error.m_nNumber, 0);
    comp::SetPluginDirectory(buildpaths::LzoPluginDir());
    error.Clear();
    // The same file now comes back whole, which shows that the failure lay with the plug-in, and
    // also that a failed load does not keep a later one from succeeding.
    ASSERT_TRUE(Prepare(Key(80, 1), contents, error)) << error.m_sText;
    EXPECT_TRUE(contents == recipe.plain);

    // The manager stopped: seen before the first chunk.
    m_Manager.Stop();
    error.Clear();
    // This file was prepared with success just before, so nothing but the stop can make it fail
    // now.
    EXPECT_FALSE(Prepare(Key(80, 1), contents, error));
    EXPECT_EQ(error.m_nNumber, KeyNumber("QVERR_OPERATION_INCOMPLETE_DUE_TO_STOP")) << error.m_sText;
}

}  // namespace downloadprepare_test
