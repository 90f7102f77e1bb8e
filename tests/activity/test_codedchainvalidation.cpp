// The check of delta generations whose blocks are coded as clients store
// them: every block code (0, zlib 2, LZO 3 with a padding count, LZO
// sub-blocks 4) alone and mixed in one file, the three key slots, both
// signature forms and version 22; and damage to a coded block, which the
// check must prove.  The sets come from the set generator, coded by the
// test client's codec (its LZO through the project's plug-in).
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "activity/common/filekeyslots.h"
#include "activity/optimise/storedrecompress.h"
#include "activity/validation/storedvalidation.h"
#include "api/compression.h"
#include "common/backupclient/codedset.h"
#include "common/buildpaths.h"
#include "common/bytes.h"
#include "common/deltachain/chainoracle.h"
#include "common/deltachain/storedset.h"
#include "common/filetree.h"
#include "common/livelocationfixture.h"
#include "common/tempdir.h"
#include "extendfs/binaryfile.h"
#include "extendfs/extendfsmanager.h"
#include "extendfs/linkcache.h"
#include "extendfs/pathmanager.h"
#include "extendfs/readerref.h"
#include "extendfs/storagelocation.h"
#include "qvdelta/restorer.h"
#include "qvlocale/localizedstring.h"
#include "system/stores/filestore.h"
#include "system/streams/stoppable.h"

namespace codedchain_test {

using backupclient::ECodedDamage;
using backupclient::EKeySlot;
using backupclient::ESignature;
using backupclient::SCodedChainRecipe;

// Stands in for the owner that the validator and the recompressor report to. It drops reported
// errors and never asks for a stop, so a test judges by the return value and the CApiError alone,
// and no check ends early.
class CCodedChainOwner : public IStoppableErrorHolder {
public:
    void AddError(const CApiError&) override {}
    void Stop() override {}
    void ReportStopReason(const char*) override {}
    void StopWithReason(int, const char*) override {}
    bool IsStopRequested() override { return false; }
};

// Client bytes run from 0x30 to 0x4F and account bytes from 0xC0 to 0xDF. The two keys share no
// byte value, so taking the wrong slot cannot go unnoticed by yielding the same key.
backupclient::SClientKeys CodedChainKeys()
{
    backupclient::SClientKeys keys;
    for (size_t i = 0; i < 32; ++i) {
        keys.client[i] = static_cast<unsigned char>(0x30 + i);
        keys.account[i] = static_cast<unsigned char>(0xC0 + i);
    }
    return keys;
}

// Holds the same two keys in two forms: m_ClientKeys for the coder and the oracle, m_Keys for the
// server code under test. A test calls Written to put a coded set under loc1 and then Check on one
// generation at a time.
class CodedChainValidation : public CLiveLocationTest {
protected:
    CodedChainValidation() : CLiveLocationTest("qvcodedchain_test_"), m_ClientKeys(CodedChainKeys())
    {
        // The initialiser list has filled m_ClientKeys by now, so the body can copy from it. Both
        // forms must hold equal keys, or every enciphered case would fail.
        m_Keys.SetClientKey(8, m_ClientKeys.client.data(), 32);
        m_Keys.SetAccountKey(8, m_ClientKeys.account.data(), 32);
    }
    void SetUp() override
    {
        CLiveLocationTest::SetUp();
        // A fatal failure in the base SetUp merely returns from that function, so it has to be
        // asked for here before going on.
        if (HasFatalFailure())
            return;
        // The setting belongs to the compression module and not to this object, so it outlives the
        // test unless TearDown changes it again.
        comp::SetPluginDirectory(buildpaths::LzoPluginDir());
    }
    // GoogleTest runs this even after a fatal failure in SetUp, so it must not rely on the plug-in
    // directory having been set.
    void TearDown() override
    {
        CLiveLocationTest::TearDown();
        comp::SetPluginDirectory("");
    }

    // A set of one file, its generations coded by the recipe and written.
    ::testing::AssertionResult Written(const SCodedChainRecipe& recipe, deltachain::SStoredSet& set, int nVersion = 23,
                                       size_t nSize = 150000)
    {
        // The default 150000 bytes make four full blocks of 32768 and a last one of 18928, so a
        // master has both full and short blocks, and enough of them for a recipe with four codes.
        deltachain::SSetOptions options;
        options.files = 1;
        options.generations = 4;
        options.size = nSize;
        options.blockSize = 32768;
        options.version = nVersion;
        set = deltachain::BuildSet(options);
        std::string sWhy;
        // CodeSet changes the set in memory and WriteSet then puts it on disk, so the order
        // matters. If coding fails nothing is written, and sWhy carries the reason of whichever
        // step failed. The caller keeps the coded set for the oracle and for later damage.
        if (!backupclient::CodeSet(m_Codecs, m_ClientKeys, recipe, set, sWhy) ||
            !deltachain::WriteSet(set, g_sPathManager, Path("loc1"), sWhy))
            return ::testing::AssertionFailure() << sWhy;
        return ::testing::AssertionSuccess();
    }

    // Opens one generation by its logical path and runs the validator on it. False can mean that
    // the file did not open as well as that the check failed, which is why the damage tests also
    // look at the kind of error.
    bool Check(const deltachain::SDeltaChain& chain, int64_t nGeneration, SValidatedGeneration& out,
               CApiError& error)
    {
        std::string sLogical;
        g_sPathManager.GetSetPath(sLogical, chain.ids[0], chain.ids[1], chain.ids[2], chain.ids[3], chain.ids[4],
                                  chain.ids[5], nGeneration);
        CCodedChainOwner owner;
        CStoredFileValidator validator(&owner, &g_sPathManager, m_Keys, chain.ids[0], chain.ids[1]);
        extendfs::ExtendBinaryFile* pFile = g_sPathManager.GetExtendFS()->OpenFile(
            sLogical.c_str(), extendfs::ExtendBinaryFile::FLAG_READ | extendfs::ExtendBinaryFile::FLAG_CARRIED,
            error);
        if (pFile == nullptr)
            return false;
        QvDataReaderRef* pHolder = QvDataReaderRef::Create(pFile);
        // The key and the path are both built from chain.ids and nGeneration; they must name the
        // same generation.
        const StoredFileKey key{chain.ids[0], chain.ids[1], chain.ids[2], chain.ids[3],
                                chain.ids[4], chain.ids[5], nGeneration};
        // The result is kept first, because the holder has to stay alive until the validator is
        // done with the reader and is released on success and failure alike.
        const bool bOk = validator.CheckStoredFile(key, sLogical, pHolder, out, error);
        pHolder->Release();
        return bOk;
    }

    // Needed before the constructor body runs, which copies it into m_Keys.
    backupclient::SClientKeys m_ClientKeys;
    backupclient::CClientCompressors m_Codecs;
    SFileKeySlots m_Keys;
};

// For each recipe the oracle judges the set first, then the validator checks every listed
// generation. A sound verdict from the oracle means that a refusal after it points to the
// validator and not to a badly made set.
TEST_F(CodedChainValidation, EveryBlockCodeKeySlotAndDigestFormValidates)
{
    struct Case {
        const char* pszWhat;
        // One entry codes the whole set the same way; several entries mix the codes within a file.
        std::vector<uint8_t> codes;
        uint8_t nCipher;
        EKeySlot eSlot;
        ESignature eSignature;
        int nVersion;
        // Plain bytes in a sub-block, which matters for code 4. With 5000, a block of 32768 splits
        // into six full sub-blocks and one of 2768; with 32768 it is a single sub-block.
        size_t nSubBlock;
    } cases[] = {
        {"code 0, client key", {0}, 8, EKeySlot::Client, ESignature::Whole, 23, 32768},
        {"zlib, account key", {2}, 8, EKeySlot::Account, ESignature::Whole, 23, 32768},
        {"LZO with a count byte, fixed key, pieces", {3}, 8, EKeySlot::Fixed, ESignature::Pieces, 23, 32768},
        {"LZO sub-blocks, pieces", {4}, 8, EKeySlot::Client, ESignature::Pieces, 23, 5000},
        {"LZO sub-blocks of a whole block each", {4}, 8, EKeySlot::Account, ESignature::Whole, 23, 32768},
        {"every code in one file, no cipher", {0, 2, 3, 4}, 1, EKeySlot::Client, ESignature::Whole, 23, 7000},
        {"version 22, sub-blocks and zlib", {4, 2}, 8, EKeySlot::Client, ESignature::Whole, 22, 3000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pszWhat);
        SCodedChainRecipe recipe;
        recipe.codes = c.codes;
        recipe.nCipher = c.nCipher;
        recipe.eSlot = c.eSlot;
        recipe.eSignature = c.eSignature;
        recipe.nSubBlockPlain = c.nSubBlock;
        deltachain::SStoredSet set;
        ASSERT_TRUE(Written(recipe, set, c.nVersion));
        // The set oracle decodes every block to the generation's bytes.
        const deltachain::SSetVerdict verdict = deltachain::CheckStoredSet(
            set, g_sPathManager, Path("loc1"), backupclient::CodedBlockDecoder(m_Codecs, m_ClientKeys));
        EXPECT_TRUE(verdict.Sound()) << verdict.Text();
        const deltachain::SSetFile& file = set.files[0];
        for (const auto& [g, plain] : file.listed) {
            SCOPED_TRACE("generation " + std::to_string(g));
            SValidatedGeneration out;
            CApiError error;
            EXPECT_TRUE(Check(file.chain, g, out, error)) << error.m_sText;
            // The size reported is that of the plain data, whatever the code, padding and cipher
            // made of it on disk.
            EXPECT_EQ(out.nProtectedSize, plain.size());
            EXPECT_TRUE(out.bHasDeltaRecord);
            // Each generation links to the one before it: generation 3 to 2, and the master,
            // generation 1, to 0.
            EXPECT_EQ(out.deltaRecord.nPreviousLink, g - 1);
        }
    }
}

// The server's rewrite of code-0 blocks into zlib blocks fills a block to
// the cipher's block size only when the stream does not fill it already:
// with a cipher of block size 1 there is no fill at all and the block ends
// in the stream's checksum.  A zlib block therefore has no padding count
// to check, and such blocks must validate.
TEST_F(CodedChainValidation, GenerationsRewrittenWithZlibOnTheServerValidate)
{
    for (const uint8_t nCipher : {uint8_t{1}, uint8_t{8}}) {
        SCOPED_TRACE("cipher " + std::to_string(nCipher));
        SCodedChainRecipe recipe;
        // Every block starts as code 0, so the rewrite has work to do in each file of the chain.
        recipe.codes = {0};
        recipe.nCipher = nCipher;
        deltachain::SStoredSet set;
        ASSERT_TRUE(Written(recipe, set));
        const deltachain::SSetFile& file = set.files[0];
        const auto& ids = file.chain.ids;
        size_t nUncounted = 0;  // zlib blocks whose last byte is no count of 16 or less
        // The whole chain is rewritten before the first generation is validated, so the checks
        // below meet no file still in its old form.
        for (const deltachain::SChainFile& stored : file.chain.files) {
            std::string sLogical;
            g_sPathManager.GetSetPath(sLogical, ids[0], ids[1], ids[2], ids[3], ids[4], ids[5], stored.generation);
            CCodedChainOwner owner;
            CStoredFileRecompressor recompressor(&owner, g_sPathManager.GetExtendFS(), m_Keys, 0);
            SRecompressResult result;
            CApiError error;
            ASSERT_TRUE(recompressor.RecompressFile(sLogical, result, error)) << error.m_sText;
            // Without this, a recompressor that left the file alone would let the test go on with
            // blocks that were never rewritten.
            ASSERT_TRUE(result.bRewritten);
            // Read back from disk, since the set in memory still holds the bytes from before the
            // rewrite.
            const deltachain::SParsedFile parsed = deltachain::ParseStoredFile(ReadFileBytes(Path("loc1/" + sLogical)));
            ASSERT_TRUE(parsed.present && parsed.failure.empty()) << parsed.failure;
            for (size_t n = 0; n < parsed.tables.types.size(); ++n) {
                // The low four bits of the type byte carry the block code; the mask keeps the
                // upper bits out of the comparison.
                EXPECT_EQ(parsed.tables.types[n] & 0x0F, comp::COMPRESSION_ZLIB);
                // Block n ends where block n + 1 begins, so with offsets 100 and 180 its last byte
                // is at 179. The comparison of the two offsets skips empty blocks, which have no
                // last byte.
                if (nCipher == 1 && parsed.offsets[n + 1] > parsed.offsets[n] &&
                    parsed.bytes[static_cast<size_t>(parsed.offsets[n + 1]) - 1] > 16)
                    ++nUncounted;
            }
        }
        if (nCipher == 1) {
            // Proves that the data really contained the case in question. If every last byte
            // happened to be 16 or less, a validator that wrongly read it as a padding count might
            // still pass.
            EXPECT_GT(nUncounted, 0u);
        }
        for (const auto& [g, plain] : file.listed) {
            SCOPED_TRACE("generation " + std::to_string(g));
            SValidatedGeneration out;
            CApiError error;
            EXPECT_TRUE(Check(file.chain, g, out, error)) << error.m_sText;
            // The rewrite changes the stored form alone, so the plain size must be the one the set
            // was built with.
            EXPECT_EQ(out.nProtectedSize, plain.size());
        }
    }
}

// Each case writes an intact set, damages one block in memory, writes the set again and expects
// the validator to refuse generation 1. Where the code makes the outcome certain, the exact error
// is required as well.
TEST_F(CodedChainValidation, DamageToACodedBlockIsProven)
{
    struct Case {
        const char* pszWhat;
        uint8_t nCode;
        ECodedDamage eDamage;
        // The exact key is named where one check must catch the damage. A changed byte in
        // compressed data may trip the decoder or a later check, so those rows leave it open.
        const char* pszKey;  // null: any catalogue damage
    } cases[] = {
        {"code 0, padding count 17", 0, ECodedDamage::BadPadding, "QVERR_INVALID_DATA_PADDING"},
        {"code 0, a data byte", 0, ECodedDamage::FlippedData, "RODOZIRIZ_SIGNATURE_NOT_MATCH_ERR"},
        {"zlib, a byte of the stream", 2, ECodedDamage::FlippedData, nullptr},
        {"LZO, padding count 17", 3, ECodedDamage::BadPadding, "QVERR_INVALID_DATA_PADDING"},
        {"LZO, a byte of the payload", 3, ECodedDamage::FlippedData, nullptr},
        {"sub-blocks, length below the head", 4, ECodedDamage::ShortSubBlock, "QVERR_INVALID_SUBBLOCK_LENGTH"},
        {"sub-blocks, padding 17", 4, ECodedDamage::BadPadding, "QVERR_INVALID_DATA_PADDING"},
        {"sub-blocks, a data byte", 4, ECodedDamage::FlippedData, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pszWhat);
        SCodedChainRecipe recipe;
        recipe.codes = {c.nCode};
        // Gives code 4 several sub-blocks to a block: 32768 bytes make eight of 4000 and one of
        // 768.
        recipe.nSubBlockPlain = 4000;
        deltachain::SStoredSet set;
        ASSERT_TRUE(Written(recipe, set));
        deltachain::SSetFile& file = set.files[0];
        // The master's first block.
        std::string sWhy;
        // Works on the set in memory; the file on disk stays intact until the WriteSet below. The
        // recipe must be the one the set was coded with, as it tells how the block is built.
        ASSERT_TRUE(backupclient::DamageCodedBlock(m_ClientKeys, recipe, file.chain.files[0], 0, c.eDamage, sWhy))
            << sWhy;
        ASSERT_TRUE(deltachain::WriteSet(set, g_sPathManager, Path("loc1"), sWhy)) << sWhy;
        SValidatedGeneration out;
        CApiError error;
        EXPECT_FALSE(Check(file.chain, 1, out, error));
        // A false result alone would also come from a file that could not be opened. This
        // separates damage shown by the data from such failures.
        EXPECT_TRUE(IsProvenValidationDamage(error)) << error.m_sText;
        if (c.pszKey != nullptr) {
            // Compares the message number, so the test does not depend on the wording of the text.
            EXPECT_EQ(error.m_nNumber, CTranslatedLocalizedString(c.pszKey).m_nNumber) << error.m_sText;
        }
        // The oracle sees the damage too: the master no longer decodes to
        // its bytes.
        const deltachain::SSetVerdict verdict = deltachain::CheckStoredFile(
            file, g_sPathManager, Path("loc1"), backupclient::CodedBlockDecoder(m_Codecs, m_ClientKeys));
        // The space behind the number keeps a generation such as 10 from matching.
        EXPECT_NE(verdict.Text().find("generation 1 "), std::string::npos) << verdict.Text();
    }
}

// Declared ahead because the next test uses it before its definition.
Bytes CodedStoreText(size_t n, unsigned nSeed);

// The coded data of a regular file or of a delta block cut short at its
// end (the cipher chain whole): the unfinished last sub-block of a code-3
// file or of a code-4 block is left out, so the signature differs; a cut
// stream or LZO block is proven damage by its own check or the signature's.
TEST_F(CodedChainValidation, DataCutShortAtItsEndIsProvenDamageAndAnUnfinishedSubBlockFailsTheSignature)
{
    // Delta rows leave nSize at 0, as Written brings its own size, and regular rows leave
    // nSubBlock at 0. The flag bDelta decides which of the two ways below makes the file.
    struct Case {
        const char* pszWhat;
        bool bDelta;
        uint8_t nCode;
        size_t nSize;       // regular: the plain size
        size_t nSubBlock;   // delta code 4: plain bytes of a sub-block
        const char* pszKey;  // null: any catalogue damage
    } cases[] = {
        {"regular, zlib stream", false, 2, 150000, 0, nullptr},
        {"regular, LZO frames in one chunk", false, 3, 30000, 0, "RODOZIRIZ_SIGNATURE_NOT_MATCH_ERR"},
        {"regular, LZO frames across chunk ends", false, 3, 150000, 0, "RODOZIRIZ_SIGNATURE_NOT_MATCH_ERR"},
        {"delta, zlib block", true, 2, 0, 0, nullptr},
        {"delta, LZO block with a count byte", true, 3, 0, 0, nullptr},
        {"delta, small sub-blocks", true, 4, 0, 4000, "RODOZIRIZ_SIGNATURE_NOT_MATCH_ERR"},
        {"delta, one sub-block a block", true, 4, 0, 32768, "RODOZIRIZ_SIGNATURE_NOT_MATCH_ERR"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pszWhat);
        SValidatedGeneration out;
        CApiError error;
        std::string sWhy;
        if (c.bDelta) {
            SCodedChainRecipe recipe;
            recipe.codes = {c.nCode};
            // Zero means that the row has no wish, and the recipe keeps its default.
            if (c.nSubBlock != 0)
                recipe.nSubBlockPlain = c.nSubBlock;
            deltachain::SStoredSet set;
            ASSERT_TRUE(Written(recipe, set));
            deltachain::SSetFile& file = set.files[0];
            ASSERT_TRUE(
                backupclient::DamageCodedBlock(m_ClientKeys, recipe, file.chain.files[0], 0, ECodedDamage::CutTail, sWhy))
                << sWhy;
            // Replaces the intact files that Written put there; without it the check would read
            // undamaged data.
            ASSERT_TRUE(deltachain::WriteSet(set, g_sPathManager, Path("loc1"), sWhy)) << sWhy;
            EXPECT_FALSE(Check(file.chain, 1, out, error));
        } else {
            // A regular file needs no set: it is coded and cut in one step, then stored by hand at
            // the path where Check will look.
            backupclient::SCodedFileRecipe recipe;
            recipe.plain = CodedStoreText(c.nSize, 7);
            recipe.nCode = c.nCode;
            Bytes stored;
            ASSERT_TRUE(
                backupclient::DamagedCodedFile(m_Codecs, m_ClientKeys, recipe, ECodedDamage::CutTail, stored, sWhy))
                << sWhy;
            deltachain::SDeltaChain chain;
            // Check reads nothing but the ids from the chain, so the file list stays empty. The
            // six ids must equal those given to GetSetPath below, because Check builds the path
            // anew from them with generation 1.
            chain.ids = {3, 4, 5, 1, 6, 40};
            std::string sLogical;
            g_sPathManager.GetSetPath(sLogical, 3, 4, 5, 1, 6, 40, 1);
            const std::filesystem::path physical(Path("loc1/" + sLogical));
            // Opening an output stream does not create missing directories.
            std::filesystem::create_directories(physical.parent_path());
            // The regular rows share one path, so truncation keeps a longer earlier file from
            // leaving its tail behind. The stream is a temporary that closes at the end of the
            // statement, so the bytes are written out before Check opens the file.
            std::ofstream(physical, std::ios::binary | std::ios::trunc)
                .write(reinterpret_cast<const char*>(stored.data()), static_cast<std::streamsize>(stored.size()));
            EXPECT_FALSE(Check(chain, 1, out, error));
        }
        EXPECT_TRUE(IsProvenValidationDamage(error)) << error.m_sText;
        if (c.pszKey != nullptr) {
            EXPECT_EQ(error.m_nNumber, CTranslatedLocalizedString(c.pszKey).m_nNumber) << error.m_sText;
        }
    }
}

// Makes repeatable text that compresses well but is not the same line throughout. With seed 7 the
// numbers run 7, 138, 269 and so on; the ninth is 1055 % 977 = 78. The last line is cut to give
// exactly n bytes, and n = 0 gives an empty result.
Bytes CodedStoreText(size_t n, unsigned nSeed)
{
    Bytes out;
    for (unsigned i = 0; out.size() < n; ++i) {
        const std::string s = "entry line " + std::to_string((i * 131u + nSeed) % 977) + " of a small file\n";
        out.insert(out.end(), s.begin(), s.end());
    }
    out.resize(n);
    return out;
}

// Small generations in the directory's file store: every code, slot and
// digest form passes when read from its entry, and damage in an entry is
// proven as it is in a file of its own.
TEST_F(CodedChainValidation, FileStoreEntriesOfEveryCodeValidateAndDamageInOneIsProven)
{
    struct Case {
        const char* pszWhat;
        uint8_t nCode;
        EKeySlot eSlot;
        ESignature eSignature;
        size_t nSize;
        // An int and not the enum, so that -1 can stand for an intact entry; it is cast back
        // before use.
        int nDamage;  // -1: none, else an ECodedDamage
        const char* pszKey;
    } cases[] = {
        {"code 0, client key", 0, EKeySlot::Client, ESignature::Whole, 40000, -1, nullptr},
        {"zlib, account key, pieces across 64 KiB", 2, EKeySlot::Account, ESignature::Pieces, 70000, -1, nullptr},
        {"LZO frames, fixed key", 3, EKeySlot::Fixed, ESignature::Whole, 60000, -1, nullptr},
        {"empty, signed", 0, EKeySlot::Client, ESignature::Whole, 0, -1, nullptr},
        {"code 0, padding 17", 0, EKeySlot::Client, ESignature::Whole, 30000,
         static_cast<int>(ECodedDamage::BadPadding), "QVERR_INVALID_DATA_PADDING"},
        {"LZO frames, a short frame", 3, EKeySlot::Client, ESignature::Whole, 30000,
         static_cast<int>(ECodedDamage::ShortSubBlock), "QVERR_INVALID_SUBBLOCK_LENGTH"},
        {"zlib, a changed byte", 2, EKeySlot::Account, ESignature::Whole, 30000,
         static_cast<int>(ECodedDamage::FlippedData), nullptr},
        {"cut signature", 0, EKeySlot::Client, ESignature::Whole, 30000,
         static_cast<int>(ECodedDamage::CutSignature), nullptr},
    };
    // The five ids that name the directory and thus the store; the file id is added per entry.
    const std::array<int64_t, 5> ids{3, 4, 5, 1, 6};
    std::vector<backupclient::SStoreEntry> entries;
    // Entries get the ids 20 to 27. The same number seeds the text, so no two non-empty entries
    // hold the same data and a mix-up of entries could show.
    int32_t nFile = 20;
    for (const Case& c : cases) {
        backupclient::SCodedFileRecipe recipe;
        recipe.plain = CodedStoreText(c.nSize, static_cast<unsigned>(nFile));
        recipe.nCode = c.nCode;
        recipe.eSlot = c.eSlot;
        recipe.eSignature = c.eSignature;
        backupclient::SStoreEntry entry;
        entry.nFileId = nFile++;
        std::string sWhy;
        // Intact rows and damaged rows go through different makers, but both leave the finished
        // bytes in entry.stored.
        const bool bMade =
            c.nDamage < 0 ? backupclient::CodedStoredFile(m_Codecs, m_ClientKeys, recipe, entry.stored, sWhy)
                          : backupclient::DamagedCodedFile(m_Codecs, m_ClientKeys, recipe,
                                                           static_cast<ECodedDamage>(c.nDamage), entry.stored, sWhy);
        ASSERT_TRUE(bMade) << c.pszWhat << ": " << sWhy;
        // Keeps the order of the cases, as the loop below pairs cases[i] with entries[i].
        entries.push_back(std::move(entry));
    }
    std::string sWhy;
    // The store must be complete on disk before CFileStore opens it.
    ASSERT_TRUE(backupclient::WriteStoreEntries(g_sPathManager, ids, entries, sWhy)) << sWhy;

    CFileStore store(&g_sPathManager);
    CApiError openError;
    ASSERT_TRUE(store.Open(ids[0], ids[1], ids[2], ids[3], ids[4], openError, CFileStore::MODE_READ))
        << openError.m_sText;
    CCodedChainOwner owner;
    CStoredFileValidator validator(&owner, &g_sPathManager, m_Keys, ids[0], ids[1]);
    for (size_t i = 0; i < std::size(cases); ++i) {
        const Case& c = cases[i];
        SCOPED_TRACE(c.pszWhat);
        const backupclient::SStoreEntry& entry = entries[i];
        ASSERT_TRUE(store.HasEntry(entry.nFileId, 1));
        CApiError error;
        std::unique_ptr<QvBufferReader> pEntry = store.OpenEntry(entry.nFileId, 1, error);
        ASSERT_NE(pEntry, nullptr) << error.m_sText;
        // release() gives up the unique_ptr's ownership, so the reader is not deleted a second
        // time when pEntry goes out of scope.
        QvDataReaderRef* pHolder = QvDataReaderRef::Create(pEntry.release());
        std::string sLogical;
        // Names the entry to the validator just as for a file of its own; the data itself comes
        // through pHolder.
        g_sPathManager.GetSetPath(sLogical, ids[0], ids[1], ids[2], ids[3], ids[4], entry.nFileId, 1);
        SValidatedGeneration out;
        const bool bOk =
            validator.CheckStoredFile(StoredFileKey{ids[0], ids[1], ids[2], ids[3], ids[4], entry.nFileId, 1},
                                      sLogical, pHolder, out, error);
        pHolder->Release();
        if (c.nDamage < 0) {
            EXPECT_TRUE(bOk) << error.m_sText;
            EXPECT_EQ(out.nProtectedSize, c.nSize);
            // The stored size is that of this entry's coded bytes, not of the store that holds it.
            // For the empty row the plain size is 0, while the stored size is still whatever the
            // coder produced.
            EXPECT_EQ(out.nStoredSize, static_cast<int64_t>(entry.stored.size()));
        } else {
            EXPECT_FALSE(bOk);
            EXPECT_TRUE(IsProvenValidationDamage(error)) << error.m_sText;
            if (c.pszKey != nullptr) {
                EXPECT_EQ(error.m_nNumber, CTranslatedLocalizedString(c.pszKey).m_nNumber) << error.m_sText;
            }
        }
    }
    // Comes after the loop, when every holder on an entry's reader has been released.
    store.Close();
}

}  // namespace codedchain_test
