// The client-driven validation session end to end, through the server
// started as scripts/run.sh starts it: the test backup client backs a small
// tree up, then asks for a validation (RestoreRequest kind 1) with its keys
// in key blocks enciphered under the installation's key-block transport key,
// names the stored generations per directory (RestoreReqFiles) and ends with
// Complete.  Without the transport key, with a length byte outside 1 to 112
// or with a key that does not match its stored cookie, the session is
// refused with an error report before any generation is read; a good
// session answers every named generation, in file and generation order.
// Every stored form passes with its own header; damage proven by the check
// goes with exact sizes and marks, while a generation that cannot be read
// only gets reported and its set queued for healing.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <tuple>
#include <string>
#include <thread>
#include <vector>

#include "api/compression.h"
#include "common/backupclient/clientcodec.h"
#include "common/backupclient/clienttree.h"
#include "common/backupclient/codedset.h"
#include "common/backupclient/restoresession.h"
#include "common/backupclient/restoretree.h"
#include "common/backupclient/setcheckcalls.h"
#include "common/backupclient/treebackup.h"
#include "common/buildpaths.h"
#include "common/bytes.h"
#include "common/deltachain/storedset.h"
#include "common/filetree.h"
#include "common/healingpartner.h"
#include "common/livelocations.h"
#include "common/overridesettings.h"
#include "common/runprogram.h"
#include "common/waituntil.h"
#include "extendfs/dataheader.h"
#include "extendfs/dirdesc.h"
#include "ombrixapi/apierror.h"
#include "ombrixapi/records/restorerecords.h"
#include "roundtripfixture.h"
#include "system/stores/dirstore.h"
#include "system/stores/filestore.h"
#include "system/stores/idcache.h"
#include "util/configids.h"

namespace validationsession_pg {

namespace fs = std::filesystem;
using namespace backupclient;
using roundtrip_pg::kRoundTripAccount;
using roundtrip_pg::kRoundTripBox;
using roundtrip_pg::kRoundTripSet;

using ValidationKey = std::array<unsigned char, 32>;

constexpr const char* kValidationSecretsKey =
    "00112233445566778899AABBCCDDEEFF00112233445566778899AABBCCDDEEFF";
constexpr int32_t kValidationKeyType = 8;

ValidationKey ValidationClientKey()
{
    return PatternKey(0x3C, 31);
}

ValidationKey ValidationAccountKey()
{
    return PatternKey(0x96, 13);
}

KeyBytes ValidationTransportKey()
{
    KeyBytes key(16);
    for (size_t i = 0; i < key.size(); ++i)
        key[i] = static_cast<unsigned char>(0xB0 + i);
    return key;
}

// What the outside tool says: md5sum of the bytes (through a scratch
// file), as 16 bytes.
std::array<unsigned char, 16> ValidationMd5sum(const std::string& sScratch, const Bytes& bytes)
{
    {
        std::ofstream out(sScratch, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    }
    std::string sOut;
    EXPECT_TRUE(RunProgram({"md5sum", sScratch}, "", sOut)) << sOut;
    std::array<unsigned char, 16> digest{};
    for (size_t i = 0; i < digest.size() && 2 * i + 1 < sOut.size(); ++i)
        digest[i] = static_cast<unsigned char>(std::stoi(sOut.substr(2 * i, 2), nullptr, 16));
    return digest;
}

// The signature md5sum gives: of the whole data, or of the digests of its
// 64 KiB pieces one after the other.
std::array<unsigned char, 16> ValidationToolSignature(const std::string& sScratch, const Bytes& plain, bool bPieces)
{
    if (!bPieces)
        return ValidationMd5sum(sScratch, plain);
    Bytes digests;
    for (size_t at = 0; at < plain.size(); at += kDigestPiece) {
        const Bytes piece(plain.begin() + static_cast<std::ptrdiff_t>(at),
                          plain.begin() + static_cast<std::ptrdiff_t>(std::min(plain.size(), at + kDigestPiece)));
        const std::array<unsigned char, 16> d = ValidationMd5sum(sScratch, piece);
        digests.insert(digests.end(), d.begin(), d.end());
    }
    return ValidationMd5sum(sScratch, digests);
}

// The server's storage location as this process's own, for as long as
// it lives.
struct SValidationLocationScope {
    explicit SValidationLocationScope(const std::string& sAt) { m_Locations.UseRoot(1, sAt); }
    CLiveLocations m_Locations;
};

// What arrived for one named generation.
struct SValidationAnswer {
    int nOperation = 0;
    int64_t nFileId = 0;
    int64_t nGeneration = 0;
};

class ValidationSessionTest : public roundtrip_pg::RoundTripFixture {
protected:
    // The secrets file is written before the script runs (it keeps one it
    // finds): with or without the key-block transport key.
    void StartWithSecrets(bool bTransportKey)
    {
        const std::string sKeys = m_sRun + "/keys";
        fs::create_directories(sKeys);
        ASSERT_EQ(chmod(sKeys.c_str(), 0700), 0);
        const std::string sSecrets = sKeys + "/secrets.cfg";
        {
            std::ofstream out(sSecrets, std::ios::trunc);
            out << "Stored Secrets Key : " << kValidationSecretsKey << "\n";
            if (bTransportKey) {
                const KeyBytes transport = ValidationTransportKey();
                out << "Key Block Transport Key : " << ToHex(transport.data(), transport.size(), true) << "\n";
            }
        }
        ASSERT_EQ(chmod(sSecrets.c_str(), 0600), 0);
        // The client and its account are registered with the cookies of the
        // keys the client holds.
        m_server.SetClientCookies(KeyCookie(ValidationClientKey()), KeyCookie(ValidationAccountKey()));
        RoundTripFixture::SetUp();
        if (HasFatalFailure() || IsSkipped())
            return;
        comp::SetPluginDirectory(buildpaths::LzoPluginDir());
    }
    void SetUp() override {}
    void TearDown() override
    {
        comp::SetPluginDirectory("");
        RoundTripFixture::TearDown();
    }

    // A small tree backed up once; its stored state.
    STreeState BackUpTree()
    {
        STreeShape shape;
        shape.nSmallFiles = 12;
        shape.nLargeFiles = 1;
        shape.nLargeBytes = 1 << 20;
        shape.nEmptyFiles = 1;
        shape.nDepth = 3;
        std::string sWhy;
        const std::string sTree = Path("tree");
        EXPECT_TRUE(MakeTree(sTree, shape, sWhy)) << sWhy;
        m_pTree = std::make_unique<CTreeBackup>(sTree, Path("client-cache"), ValidationClientKey(), kCodeZlib);
        SRunResult result;
        Session(*m_pTree, static_cast<int64_t>(time(nullptr)) - 3600, result);
        return CurrentState(*m_pTree);
    }

    // The request of a validation with the keys as blocks; nPrivateLength
    // and nAccountLength replace the blocks' length bytes when not -1.
    static RestoreRequestReq ValidationRequest(const ValidationKey& clientKey, const ValidationKey& accountKey,
                                               int nPrivateLength = -1, int nAccountLength = -1)
    {
        RestoreRequestReq header;
        header.m_nBackupSetId = kRoundTripSet;
        header.m_sBackupSetName = "Client validation";
        header.m_nRequestKind = kRestoreKindValidate;
        header.m_nKeyValue1 = kValidationKeyType;
        const KeyBytes transport = ValidationTransportKey();
        FillEscrowKeyBlock(header.m_KeyBlock1, KeyBytes(accountKey.begin(), accountKey.end()), transport.data(),
                           nAccountLength);
        FillEscrowKeyBlock(header.m_KeyBlock2, KeyBytes(clientKey.begin(), clientKey.end()), transport.data(),
                           nPrivateLength);
        return header;
    }

    // The generations of the state by directory, as the client names them.
    static std::map<int64_t, std::vector<RestoreReqFilesList>> NamedGenerations(const STreeState& state)
    {
        std::map<int64_t, std::vector<RestoreReqFilesList>> byDirectory;
        for (const SStateFile& f : state.files) {
            RestoreReqFilesList item;
            item.m_nFileId = f.nFileId;
            item.m_nGeneration = f.nGeneration;
            byDirectory[f.nDirectoryId].push_back(item);
        }
        return byDirectory;
    }

    // A validation refused for its keys: the RestoreRequest's answer names
    // the reason, no session starts, and the set's lock is let go (the next
    // session of the test starts).
    void ExpectRefused(const RestoreRequestReq& header, const std::string& sReason)
    {
        CRestoreSession session;
        LogIn(session.Client());
        ASSERT_FALSE(HasFatalFailure());
        const auto pStarted = session.Start(header);
        EXPECT_NE(pStarted->m_Error.m_nNumber, 0);
        EXPECT_NE(pStarted->m_Error.m_sText.find(sReason), std::string::npos) << pStarted->m_Error.m_sText;
        EXPECT_TRUE(session.Messages().empty()) << "a refused session answered a generation";
        session.End();
        EXPECT_TRUE(SessionsClosed()) << "the refused session stays open";
    }

    static SClientKeys ValidationKeys()
    {
        SClientKeys keys;
        keys.client = ValidationClientKey();
        keys.account = ValidationAccountKey();
        return keys;
    }

    // The stored path of a generation of the directory, below the location.
    std::string StoredPath(int64_t nDirectory, int64_t nFileId, int64_t nGeneration = 1)
    {
        std::string sStored;
        g_sPathManager.GetSetPath(sStored, kRoundTripAccount, kRoundTripBox, kRoundTripSet,
                                  CTreeBackup::kApplicationId, nDirectory, nFileId, nGeneration);
        return (fs::path(LocationRoot()) / sStored).string();
    }

    // A coded stored generation with its signature written where the server
    // keeps the generation's own file; its bytes.
    Bytes WriteCodedGeneration(int64_t nDirectory, int64_t nFileId, const SCodedFileRecipe& recipe,
                               const ECodedDamage* pDamage = nullptr)
    {
        const SClientKeys keys = ValidationKeys();
        CClientCompressors codecs;
        Bytes stored;
        std::string sWhy;
        EXPECT_TRUE(pDamage == nullptr ? CodedStoredFile(codecs, keys, recipe, stored, sWhy)
                                       : DamagedCodedFile(codecs, keys, recipe, *pDamage, stored, sWhy))
            << sWhy;
        const fs::path path = StoredPath(nDirectory, nFileId);
        fs::create_directories(path.parent_path());
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(stored.data()), static_cast<std::streamsize>(stored.size()));
        EXPECT_TRUE(static_cast<bool>(out)) << path;
        return stored;
    }

    // The pairs of the directory's entry in the set's id cache (through
    // this process's location); bAdd: these are added first.
    std::set<CBackupIDCacheDirEntry::Pair> CachedPairs(int64_t nDirectory,
                                                      const std::vector<std::pair<int32_t, int32_t>>& add = {})
    {
        std::set<CBackupIDCacheDirEntry::Pair> out;
        CApiError error;
        CDirStore dirs(kRoundTripAccount, kRoundTripBox, kRoundTripSet, &g_sPathManager, 256);
        CDirDesc desc(g_sPathManager.GetExtendFS());
        EXPECT_TRUE(dirs.Load(error, CDirStore::MODE_READ) &&
                    dirs.GetEntry(static_cast<int32_t>(CTreeBackup::kApplicationId), static_cast<int32_t>(nDirectory),
                                  desc, error))
            << error.m_sText;
        CBackupIDCache cache(static_cast<int32_t>(kRoundTripAccount), static_cast<int32_t>(kRoundTripBox),
                             static_cast<int32_t>(kRoundTripSet),
                             add.empty() ? CBackupIDCache::MODE_READ : CBackupIDCache::MODE_READ_WRITE,
                             &g_sPathManager);
        EXPECT_TRUE(cache.Load(error)) << error.m_sText;
        std::shared_ptr<CBackupIDCacheDirEntry> pEntry;
        EXPECT_TRUE(cache.Lookup(static_cast<int32_t>(CTreeBackup::kApplicationId), static_cast<int32_t>(nDirectory),
                                 desc.syncTime, pEntry, error))
            << error.m_sText;
        if (!pEntry)
            return out;
        for (const auto& [nFile, nGeneration] : add)
            pEntry->AddEntry(nFile, nGeneration);
        if (!add.empty()) {
            EXPECT_TRUE(cache.Save(static_cast<int32_t>(CTreeBackup::kApplicationId),
                                   static_cast<int32_t>(nDirectory), pEntry, error))
                << error.m_sText;
        }
        {
            std::lock_guard<std::mutex> lock(pEntry->m_mux);
            out = pEntry->m_Pairs;
        }
        cache.Reset(false);
        return out;
    }

    void ClearHealingQueue()
    {
        ASSERT_TRUE(Sql("DELETE FROM qvset_healing WHERE box_id = " + std::to_string(kRoundTripBox)));
        ASSERT_EQ(HealingQueueRows(), "0");
    }
    // The rows of the set in the healing queue.
    std::string HealingQueueRows()
    {
        std::string s = Query("SELECT count(*) FROM qvset_healing WHERE box_id = " + std::to_string(kRoundTripBox) +
                              " AND req_id = " + std::to_string(kRoundTripSet));
        while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back())))
            s.pop_back();
        return s;
    }

    std::unique_ptr<CTreeBackup> m_pTree;
};

TEST_F(ValidationSessionTest, WithoutTheTransportKeyTheSessionIsRefusedBeforeAnythingIsRead)
{
    StartWithSecrets(false);
    if (HasFatalFailure() || IsSkipped())
        return;
    const STreeState state = BackUpTree();
    ASSERT_FALSE(HasFatalFailure());
    ExpectRefused(ValidationRequest(ValidationClientKey(), ValidationAccountKey()), "key-block transport key");
}

TEST_F(ValidationSessionTest, BadKeysAreRefusedAndAGoodSessionAnswersEachNamedGenerationInOrder)
{
    StartWithSecrets(true);
    if (HasFatalFailure() || IsSkipped())
        return;
    const STreeState state = BackUpTree();
    ASSERT_FALSE(HasFatalFailure());
    ASSERT_FALSE(state.files.empty());

    // Length bytes outside 1 to 112, of the private block and of the account
    // block; 0x80 and above read as negative.
    for (const auto& [nPrivate, nAccount] : std::vector<std::pair<int, int>>{{113, -1}, {0, -1}, {0x90, -1},
                                                                           {-1, 113}, {-1, 0}}) {
        SCOPED_TRACE("length bytes " + std::to_string(nPrivate) + ", " + std::to_string(nAccount));
        ExpectRefused(ValidationRequest(ValidationClientKey(), ValidationAccountKey(), nPrivate, nAccount),
                      "Invalid data length");
    }
    // A client key or an account key that is not the registered one.
    ValidationKey wrong = ValidationClientKey();
    wrong[5] ^= 0x01;
    {
        SCOPED_TRACE("wrong client key");
        ExpectRefused(ValidationRequest(wrong, ValidationAccountKey()), "Private encryption does not match");
    }
    {
        SCOPED_TRACE("wrong account key");
        ExpectRefused(ValidationRequest(ValidationClientKey(), wrong), "Account encryption does not match");
    }

    // The good session over one directory: coded generations with their
    // signatures (codes 0 and 2, each key slot, both signature forms, one just
    // above a 64 KiB piece), one with a changed data byte, one of the
    // tree's own generations (stored without a signature), one that is not
    // stored; named in reverse order, one of them twice.
    const SStateFile& treeFile = state.files.front();
    const int64_t nDirectory = treeFile.nDirectoryId;
    struct SNamedCase {
        int64_t nFileId;
        size_t nBytes;
        uint8_t nCode;
        EKeySlot eSlot;
        ESignature eSignature;
        bool bDamaged;
    };
    const std::vector<SNamedCase> cases = {
        {9001, 5000, kCodeNone, EKeySlot::Client, ESignature::Whole, false},
        {9002, 70000, kCodeZlib, EKeySlot::Account, ESignature::Pieces, false},
        {9003, 65537, kCodeZlib, EKeySlot::Client, ESignature::Pieces, false},
        {9004, 3000, kCodeZlib, EKeySlot::Fixed, ESignature::Whole, false},
        {9005, 4000, kCodeZlib, EKeySlot::Client, ESignature::Whole, true},
    };
    std::map<int64_t, size_t> plainSizes;
    for (const SNamedCase& c : cases) {
        SCodedFileRecipe recipe;
        recipe.plain.resize(c.nBytes);
        for (size_t i = 0; i < c.nBytes; ++i)
            recipe.plain[i] = static_cast<unsigned char>((i * 7 + c.nFileId) % 251);
        recipe.nCode = c.nCode;
        recipe.eSlot = c.eSlot;
        recipe.eSignature = c.eSignature;
        const ECodedDamage damage = ECodedDamage::FlippedData;
        WriteCodedGeneration(nDirectory, c.nFileId, recipe, c.bDamaged ? &damage : nullptr);
        ASSERT_FALSE(HasFailure());
        plainSizes[c.nFileId] = c.nBytes;
    }
    constexpr int64_t kMissingFile = 9100;
    std::vector<RestoreReqFilesList> items;
    const auto name = [&](int64_t nFileId, int64_t nGeneration) {
        RestoreReqFilesList item;
        item.m_nFileId = nFileId;
        item.m_nGeneration = nGeneration;
        items.push_back(item);
    };
    name(kMissingFile, 1);
    for (auto c = cases.rbegin(); c != cases.rend(); ++c)
        name(c->nFileId, 1);
    name(9001, 1);
    name(treeFile.nFileId, treeFile.nGeneration);

    CRestoreSession session;
    LogIn(session.Client());
    ASSERT_FALSE(HasFatalFailure());
    const auto pStarted = session.Start(ValidationRequest(ValidationClientKey(), ValidationAccountKey()));
    ASSERT_EQ(pStarted->m_Error.m_nNumber, 0) << pStarted->m_Error.m_sText;
    session.RequestFiles(static_cast<int32_t>(CTreeBackup::kApplicationId), nDirectory, items);
    // Every named generation answered (progress reports aside), however
    // long a check takes, before the session is completed.
    const auto answered = [&] {
        size_t n = 0;
        for (const SRestoreMessage& m : session.Messages())
            n += m.nOperation != kRestoreOpMore ? 1 : 0;
        return n;
    };
    ASSERT_TRUE(WaitUntil([&] { return answered() >= items.size(); }, std::chrono::seconds(120))) << answered();
    const auto pComplete = session.Complete(0);
    EXPECT_EQ(pComplete->m_Error.m_nNumber, 0) << pComplete->m_Error.m_sText;
    // After Complete the session serves no further file id.
    const size_t nBeforeLate = session.Messages().size();
    session.RequestFiles(static_cast<int32_t>(CTreeBackup::kApplicationId), nDirectory, items);
    session.Receiver().WaitQuiet(std::chrono::seconds(1), std::chrono::seconds(10));
    EXPECT_EQ(session.Messages().size(), nBeforeLate) << "a request after Complete was served";
    session.End();
    EXPECT_TRUE(SessionsClosed());

    // One answer per named generation, file ids ascending (the one named
    // twice answered twice), the first flagged first, the last flagged
    // last; a check that crosses a second also sends progress reports
    // (further-block messages) before its answer.
    std::vector<SRestoreMessage> answers;
    for (const SRestoreMessage& m : session.Messages())
        if (m.nOperation != kRestoreOpMore)
            answers.push_back(m);
    ASSERT_EQ(answers.size(), items.size());
    for (size_t i = 0; i < answers.size(); ++i) {
        const SRestoreMessage& m = answers[i];
        SCOPED_TRACE("answer " + std::to_string(i) + ", file " + std::to_string(m.nFileId) + ": " + m.sName);
        EXPECT_EQ(m.nSetId, kRoundTripSet);
        EXPECT_EQ(m.nDirectoryId, nDirectory);
        EXPECT_EQ(m.nFirst, i == 0 ? 1 : 0);
        EXPECT_EQ((m.nFlags & kRestoreLastOfRequest) != 0, i + 1 == answers.size());
        if (i > 0) {
            EXPECT_LE(answers[i - 1].nFileId, m.nFileId);
        }
        const bool bPasses = plainSizes.count(m.nFileId) != 0 && m.nFileId != 9005;
        if (bPasses) {
            EXPECT_EQ(m.nOperation, kRestoreOpFirst);
            EXPECT_NE(m.nFlags & kRestoreLastBlock, 0u);
            EXPECT_EQ(m.dFileSize, static_cast<double>(plainSizes[m.nFileId]));
            // The one list item holds the validated header as encoded.
            EXPECT_EQ(m.nItems, 1u);
            EXPECT_GE(m.nBytes, 79u);
        } else {
            // The damaged, the unsigned and the missing generation fail
            // with their error.
            EXPECT_EQ(m.nOperation, kRestoreOpError);
            EXPECT_FALSE(m.sName.empty());
            EXPECT_NE(m.dErrorNumber, 0);
        }
    }
    EXPECT_EQ(std::count_if(answers.begin(), answers.end(), [](const SRestoreMessage& m) { return m.nFileId == 9001; }),
              2);
    // The damaged one is gone.
    EXPECT_FALSE(fs::exists(StoredPath(nDirectory, 9005)));
}

// One session over every stored form the server keeps: regular files of
// codes 0, 2 and 3 (signatures whole and over 64 KiB pieces, at 65,536 and
// 65,537 bytes), file-store entries, delta chains of block codes 0, 2, 3
// and 4, and library stubs of the three levels.  Each passes with
// operation 2 and its own stored header; the signatures the server proved
// are md5sum's.  Damage the check proves (a changed byte, a padding count
// of 17, in a file, a store entry, a chain's newest generation and the
// library file a stub links to; a header that does not decode) is removed
// and reported, a library entry invalidated, its directory and the set marked, and the sizes at
// the director go down by exactly what was removed; a generation that
// cannot be read is only reported and its set queued for healing.
TEST_F(ValidationSessionTest, EveryStoredFormPassesAndOnlyProvenDamageIsRemovedWithExactSizes)
{
    StartWithSecrets(true);
    if (HasFatalFailure() || IsSkipped())
        return;
    const STreeState state = BackUpTree();
    ASSERT_FALSE(HasFatalFailure());
    ASSERT_FALSE(state.files.empty());
    const int64_t nDirectory = state.files.front().nDirectoryId;
    const std::string sRoot = LocationRoot();
    ASSERT_FALSE(sRoot.empty());
    // This process writes the file store through the server's own code.
    SValidationLocationScope location(sRoot);
    const std::array<int64_t, 5> ids{kRoundTripAccount, kRoundTripBox, kRoundTripSet, CTreeBackup::kApplicationId,
                                     nDirectory};
    const SClientKeys keys = ValidationKeys();
    CClientCompressors codecs;
    const std::string sScratch = Path("md5-scratch");
    std::string sWhy;

    // What each named generation must come to: passed with the stored
    // bytes' header, or failed (removed or kept).
    struct SNamed {
        Bytes stored;       // a passed one's stored bytes (its header first)
        size_t nPlain = 0;
        bool bPasses = true;
    };
    std::map<std::pair<int64_t, int64_t>, SNamed> named;
    const auto pattern = [](size_t n, int64_t nSeed) {
        Bytes b(n);
        for (size_t i = 0; i < n; ++i)
            b[i] = static_cast<unsigned char>((i * 7 + static_cast<size_t>(nSeed) * 13 + i / 777) % 251);
        return b;
    };
    const auto expectToolSignature = [&](const Bytes& plain, bool bPieces, const std::string& sWhat) {
        EXPECT_TRUE(SignatureDigest(plain, bPieces) == ValidationToolSignature(sScratch, plain, bPieces)) << sWhat;
    };

    // Regular files.
    struct SRegular {
        int64_t nFileId;
        size_t nBytes;
        uint8_t nCode;
        EKeySlot eSlot;
        ESignature eSignature;
    };
    for (const SRegular& c : {SRegular{9601, 70000, kCodeNone, EKeySlot::Client, ESignature::Whole},
                              SRegular{9602, 200000, kCodeZlib, EKeySlot::Account, ESignature::Whole},
                              SRegular{9603, 150000, kCodeLzo, EKeySlot::Fixed, ESignature::Whole},
                              SRegular{9604, 65536, kCodeZlib, EKeySlot::Client, ESignature::Pieces},
                              SRegular{9605, 65537, kCodeNone, EKeySlot::Account, ESignature::Pieces},
                              SRegular{9606, 65537, kCodeLzo, EKeySlot::Client, ESignature::Pieces}}) {
        SCodedFileRecipe recipe;
        recipe.plain = pattern(c.nBytes, c.nFileId);
        recipe.nCode = c.nCode;
        recipe.eSlot = c.eSlot;
        recipe.eSignature = c.eSignature;
        SNamed& n = named[{c.nFileId, 1}];
        n.stored = WriteCodedGeneration(nDirectory, c.nFileId, recipe);
        n.nPlain = c.nBytes;
        expectToolSignature(recipe.plain, c.eSignature == ESignature::Pieces, std::to_string(c.nFileId));
    }

    // File-store entries, the last one damaged.
    std::vector<SStoreEntry> entries;
    std::vector<size_t> entryPlain;
    for (const auto& [nFileId, nCode, nBytes, bDamaged] :
         std::vector<std::tuple<int32_t, uint8_t, size_t, bool>>{
             {9611, kCodeNone, 30000, false}, {9612, kCodeLzo, 40000, false}, {9613, kCodeZlib, 35000, true}}) {
        SCodedFileRecipe recipe;
        recipe.plain = pattern(nBytes, nFileId);
        recipe.nCode = nCode;
        SStoreEntry entry;
        entry.nFileId = nFileId;
        ASSERT_TRUE(bDamaged ? DamagedCodedFile(codecs, keys, recipe, ECodedDamage::FlippedData, entry.stored, sWhy)
                             : CodedStoredFile(codecs, keys, recipe, entry.stored, sWhy))
            << sWhy;
        SNamed& n = named[{nFileId, 1}];
        n.stored = entry.stored;
        n.nPlain = nBytes;
        n.bPasses = !bDamaged;
        if (!bDamaged)
            expectToolSignature(recipe.plain, false, std::to_string(nFileId));
        entries.push_back(std::move(entry));
        entryPlain.push_back(nBytes);
    }
    ASSERT_TRUE(WriteStoreEntries(g_sPathManager, ids, entries, sWhy)) << sWhy;

    // Delta chains of three generations; the last one's newest generation
    // has a changed byte in a block of its own.
    deltachain::SStoredSet chains;
    const auto chainRecipe = [](std::vector<uint8_t> codes, EKeySlot eSlot, ESignature eSignature) {
        SCodedChainRecipe recipe;
        recipe.codes = std::move(codes);
        recipe.eSlot = eSlot;
        recipe.eSignature = eSignature;
        recipe.nSubBlockPlain = 5000;
        return recipe;
    };
    const SCodedChainRecipe chainRecipes[] = {
        chainRecipe({0, 2, 3, 4}, EKeySlot::Account, ESignature::Whole),
        chainRecipe({4}, EKeySlot::Client, ESignature::Pieces),
        chainRecipe({2}, EKeySlot::Client, ESignature::Whole),
    };
    for (size_t i = 0; i < 3; ++i) {
        deltachain::SSetOptions options;
        options.ids = ids;
        options.files = 1;
        options.generations = 3;
        options.size = 90000 + 7000 * i;
        options.blockSize = 16384;
        options.seed = static_cast<unsigned>(i + 11);
        options.firstFileId = 9621 + static_cast<int64_t>(i);
        deltachain::SStoredSet one = deltachain::BuildSet(options);
        ASSERT_TRUE(CodeSet(codecs, keys, chainRecipes[i], one, sWhy)) << sWhy;
        chains.files.push_back(std::move(one.files[0]));
    }
    {
        deltachain::SChainFile* pNewest = chains.files[2].chain.Find(3);
        ASSERT_NE(pNewest, nullptr);
        size_t nOwn = 0;
        while (nOwn < pNewest->blocks.size() && pNewest->blocks[nOwn].stored.empty())
            ++nOwn;
        ASSERT_LT(nOwn, pNewest->blocks.size());
        ASSERT_TRUE(DamageCodedBlock(keys, chainRecipes[2], *pNewest, nOwn, ECodedDamage::FlippedData, sWhy)) << sWhy;
    }
    ASSERT_TRUE(deltachain::WriteSet(chains, g_sPathManager, sRoot, sWhy)) << sWhy;
    for (size_t i = 0; i < chains.files.size(); ++i) {
        const deltachain::SSetFile& file = chains.files[i];
        for (const auto& [nGeneration, plain] : file.listed) {
            const int64_t nFileId = file.chain.ids[5];
            SNamed& n = named[{nFileId, nGeneration}];
            n.stored = ReadFileBytes(StoredPath(nDirectory, nFileId, nGeneration));
            n.nPlain = plain.size();
            n.bPasses = !(i == 2 && nGeneration == 3);
            if (n.bPasses)
                expectToolSignature(plain, chainRecipes[i].eSignature == ESignature::Pieces,
                                    std::to_string(nFileId) + "/" + std::to_string(nGeneration));
        }
    }
    const deltachain::SCountedBytes chainBefore = deltachain::CountedBytes(chains.files[2], g_sPathManager, sRoot, true);

    // Library stubs of the three levels.
    SLibrarySet library;
    ASSERT_TRUE(BuildLibrarySet(codecs, keys, ids, 9631, library, sWhy)) << sWhy;
    ASSERT_TRUE(WriteLibrarySet(g_sPathManager, sRoot, library, sWhy)) << sWhy;
    // The system's library file 902 gets a changed byte in its data: the
    // stub that links to it is damage, its library entry invalid.
    constexpr int64_t kDamagedLibrary = 902;
    {
        const std::string sLibrary =
            sRoot + "/" + LibraryPath(g_sPathManager, ELibraryLevel::System, ids[0], ids[1], kDamagedLibrary);
        Bytes bytes = ReadFileBytes(sLibrary);
        ASSERT_GT(bytes.size(), 1000u);
        bytes[bytes.size() / 2] ^= 0x5A;
        std::ofstream out(sLibrary, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    }
    ASSERT_TRUE(Sql("DELETE FROM public_files WHERE pub_id BETWEEN 900 AND 903"));
    ASSERT_TRUE(Sql("INSERT INTO public_files (pub_id, status) VALUES (900, 1), (901, 1), (902, 1), (903, 1)"));
    std::map<int64_t, const SLibraryStub*> damagedStubs;
    for (const SLibraryStub& stub : library.stubs) {
        SNamed& n = named[{stub.nFileId, stub.nGeneration}];
        n.stored = stub.stored;
        n.nPlain = stub.plain.size();
        n.bPasses = stub.nLibraryId != kDamagedLibrary;
        if (!n.bPasses)
            damagedStubs[stub.nFileId] = &stub;
    }
    ASSERT_EQ(damagedStubs.size(), 1u);

    // Damaged regular files, and one that cannot be read (a directory lies
    // where its stored file should).
    std::map<int64_t, Bytes> damagedFiles;
    for (const auto& [nFileId, nCode, eDamage] : std::vector<std::tuple<int64_t, uint8_t, ECodedDamage>>{
             {9641, kCodeZlib, ECodedDamage::FlippedData}, {9642, kCodeNone, ECodedDamage::BadPadding}}) {
        SCodedFileRecipe recipe;
        recipe.plain = pattern(50000, nFileId);
        recipe.nCode = nCode;
        damagedFiles[nFileId] = WriteCodedGeneration(nDirectory, nFileId, recipe, &eDamage);
        SNamed& n = named[{nFileId, 1}];
        n.nPlain = recipe.plain.size();
        n.bPasses = false;
    }
    // A header that does not decode (its magic changed): the file goes, its
    // stream size unknown.
    constexpr int64_t kBadHeader = 9643;
    {
        SCodedFileRecipe recipe;
        recipe.plain = pattern(40000, kBadHeader);
        Bytes bytes = WriteCodedGeneration(nDirectory, kBadHeader, recipe);
        ASSERT_FALSE(bytes.empty());
        bytes[0] ^= 0xFF;
        std::ofstream out(StoredPath(nDirectory, kBadHeader), std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
        damagedFiles[kBadHeader] = bytes;
        named[{kBadHeader, 1}].bPasses = false;
    }
    constexpr int64_t kUnreadable = 9651;
    fs::create_directories(StoredPath(nDirectory, kUnreadable));
    named[{kUnreadable, 1}].bPasses = false;
    ASSERT_FALSE(HasFailure());

    // The director's sizes before (a stop writes them).
    const std::string sSizes = "SELECT qv_size::bigint || ' ' || prot_size::bigint FROM qvset_size WHERE box_id = " +
                               std::to_string(kRoundTripBox) + " AND req_id = " + std::to_string(kRoundTripSet);
    const auto readSizes = [&](int64_t& nStored, int64_t& nProtected) {
        StopServer();
        StartServer();
        ASSERT_FALSE(HasFatalFailure());
        std::istringstream in(Query(sSizes));
        ASSERT_TRUE(static_cast<bool>(in >> nStored >> nProtected)) << Query(sSizes);
    };
    int64_t nStoredBefore = 0, nProtectedBefore = 0;
    readSizes(nStoredBefore, nProtectedBefore);
    ASSERT_FALSE(HasFatalFailure());
    // (The backup queued the set once already.)
    ClearHealingQueue();

    // The set's id cache as a writer that did not close left it: not
    // trusted, and the session's changes must not make it so.
    {
        CBackupIDCache cache(static_cast<int32_t>(ids[0]), static_cast<int32_t>(ids[1]),
                             static_cast<int32_t>(ids[2]), CBackupIDCache::MODE_READ_WRITE, &g_sPathManager);
        CApiError error;
        ASSERT_TRUE(cache.Load(error)) << error.m_sText;
        cache.Distrust();
        cache.Reset(false);
    }

    std::vector<RestoreReqFilesList> items;
    for (const auto& [key, n] : named) {
        RestoreReqFilesList item;
        item.m_nFileId = key.first;
        item.m_nGeneration = key.second;
        items.push_back(item);
    }
    CRestoreSession session;
    LogIn(session.Client());
    ASSERT_FALSE(HasFatalFailure());
    const auto pStarted = session.Start(ValidationRequest(ValidationClientKey(), ValidationAccountKey()));
    ASSERT_EQ(pStarted->m_Error.m_nNumber, 0) << pStarted->m_Error.m_sText;
    session.RequestFiles(static_cast<int32_t>(CTreeBackup::kApplicationId), nDirectory, items);
    ASSERT_TRUE(session.WaitFilesEnded(items.size(), std::chrono::seconds(120)));
    const auto pComplete = session.Complete(0);
    EXPECT_EQ(pComplete->m_Error.m_nNumber, 0) << pComplete->m_Error.m_sText;
    const std::vector<SRestoreMessage> messages = session.Messages();
    const std::map<SRestoreKey, SRestoredStream> files = session.Files();
    session.End();
    EXPECT_TRUE(SessionsClosed());

    // One final answer per generation: a pass with its header, or a failure.
    std::map<std::pair<int64_t, int64_t>, int> finals;
    for (const SRestoreMessage& m : messages) {
        if (m.nOperation == kRestoreOpMore)
            continue;
        ++finals[{m.nFileId, m.nGeneration}];
        const SNamed& n = named[{m.nFileId, m.nGeneration}];
        SCOPED_TRACE("file " + std::to_string(m.nFileId) + "/" + std::to_string(m.nGeneration) + ": " + m.sName);
        if (!n.bPasses) {
            EXPECT_EQ(m.nOperation, kRestoreOpError);
            EXPECT_NE(m.dErrorNumber, 0);
            continue;
        }
        ASSERT_EQ(m.nOperation, kRestoreOpFirst);
        EXPECT_NE(m.nFlags & kRestoreLastBlock, 0u);
        EXPECT_EQ(m.dFileSize, static_cast<double>(n.nPlain));
        const SRestoredStream& stream = files.at(SRestoreKey{nDirectory, m.nFileId, m.nGeneration});
        ASSERT_FALSE(stream.bytes.empty());
        ASSERT_LE(stream.bytes.size(), n.stored.size());
        EXPECT_TRUE(std::equal(stream.bytes.begin(), stream.bytes.end(), n.stored.begin()))
            << "the report's header is not the stored one";
        extendfs::CDataHeader header;
        CApiError error;
        EXPECT_GT(extendfs::DecodeDataHeader(header, stream.bytes.data(), static_cast<unsigned>(stream.bytes.size()),
                                             error),
                  0)
            << error.m_sText;
    }
    for (const auto& [key, n] : named)
        EXPECT_EQ(finals[key], 1) << key.first << "/" << key.second;

    // The damage is gone, what cannot be read stays.
    int64_t nStoredFreed = 0;
    int64_t nProtectedFreed = 0;
    for (const auto& [nFileId, stored] : damagedFiles) {
        EXPECT_FALSE(fs::exists(StoredPath(nDirectory, nFileId))) << nFileId;
        nStoredFreed += static_cast<int64_t>(stored.size());
        if (nFileId != kBadHeader)
            nProtectedFreed += static_cast<int64_t>(named[{nFileId, 1}].nPlain);
    }
    EXPECT_TRUE(fs::is_directory(StoredPath(nDirectory, kUnreadable)));
    for (const auto& [nFileId, pStub] : damagedStubs) {
        EXPECT_FALSE(fs::exists(StoredPath(nDirectory, nFileId))) << nFileId;
        nStoredFreed += static_cast<int64_t>(pStub->stored.size());
        nProtectedFreed += static_cast<int64_t>(pStub->plain.size());
    }
    std::string sStatus = Query("SELECT pub_id || ':' || status FROM public_files WHERE pub_id BETWEEN 900 AND 903 "
                                "ORDER BY pub_id");
    std::replace(sStatus.begin(), sStatus.end(), '\n', ' ');
    EXPECT_EQ(sStatus.substr(0, 23), "900:1 901:1 902:0 903:1");
    {
        CFileStore store(&g_sPathManager);
        CApiError error;
        ASSERT_TRUE(store.Open(ids[0], ids[1], ids[2], ids[3], ids[4], error, CFileStore::MODE_READ)) << error.m_sText;
        for (size_t i = 0; i < entries.size(); ++i) {
            const bool bDamaged = i + 1 == entries.size();
            EXPECT_EQ(store.HasEntry(entries[i].nFileId, 1), !bDamaged) << entries[i].nFileId;
            if (bDamaged) {
                nStoredFreed += static_cast<int64_t>(entries[i].stored.size());
                nProtectedFreed += static_cast<int64_t>(entryPlain[i]);
            }
        }
        store.Close();
    }
    nProtectedFreed += static_cast<int64_t>(chains.files[2].listed.at(3).size());
    chains.files[2].listed.erase(3);
    const deltachain::SSetVerdict verdict =
        deltachain::CheckStoredSet(chains, g_sPathManager, sRoot, CodedBlockDecoder(codecs, keys));
    EXPECT_TRUE(verdict.Sound()) << verdict.Text();
    nStoredFreed += chainBefore.stored - deltachain::CountedBytes(chains.files[2], g_sPathManager, sRoot, true).stored;

    {
        CBackupIDCache cache(static_cast<int32_t>(ids[0]), static_cast<int32_t>(ids[1]),
                             static_cast<int32_t>(ids[2]), CBackupIDCache::MODE_READ, &g_sPathManager);
        CApiError error;
        ASSERT_TRUE(cache.Load(error)) << error.m_sText;
        EXPECT_TRUE(cache.IsOpen());
        EXPECT_FALSE(cache.IsTrusted()) << "the session trusted an id cache left open";
        cache.Reset(false);
    }

    // The marks, the healing queue and the sizes.
    {
        CDirStore dirs(ids[0], ids[1], ids[2], &g_sPathManager, 256);
        CApiError error;
        ASSERT_TRUE(dirs.Load(error, CDirStore::MODE_READ)) << error.m_sText;
        CDirDesc desc(g_sPathManager.GetExtendFS());
        ASSERT_TRUE(dirs.GetEntry(static_cast<int32_t>(ids[3]), static_cast<int32_t>(ids[4]), desc, error))
            << error.m_sText;
        EXPECT_EQ(desc.flags & 0x5, 0x5u);
        CDirDesc set(g_sPathManager.GetExtendFS());
        ASSERT_TRUE(set.Load(SetFolder(), error)) << error.m_sText;
        EXPECT_EQ(set.flags & 0x5, 0x5u);
    }
    EXPECT_EQ(HealingQueueRows(), "1");
    int64_t nStoredAfter = 0, nProtectedAfter = 0;
    readSizes(nStoredAfter, nProtectedAfter);
    EXPECT_EQ(nStoredBefore - nStoredAfter, nStoredFreed);
    EXPECT_EQ(nProtectedBefore - nProtectedAfter, nProtectedFreed);
}

// With a replication partner (the test's healing peer at 127.0.0.2), a
// damaged generation is removed, asked of the partner once, delivered back
// and validated a second time: the client gets the one report of that
// second check, the copy lies where the damaged one lay and keeps its
// id-cache pair.  One the partner does not hold is reported and removed
// with its pair and its sizes.
TEST_F(ValidationSessionTest, APartnersCopyOfADamagedGenerationIsValidatedAgainAndReportedOnce)
{
    StartWithSecrets(true);
    if (HasFatalFailure() || IsSkipped())
        return;
    const STreeState state = BackUpTree();
    ASSERT_FALSE(HasFatalFailure());
    ASSERT_FALSE(state.files.empty());
    const int64_t nDirectory = state.files.front().nDirectoryId;

    // The partner and this process speak with the server's group values.
    CHealingPartner partner(2);
    ASSERT_TRUE(partner.Start(0));
    const int nGroupPort = partner.Port();
    COverrideSettings settings;
    UsePartnerGroup(settings, nGroupPort);
    for (const std::string& sStatement : PartnerGroupStatements(nGroupPort, kRoundTripAccount, kRoundTripBox))
        ASSERT_TRUE(Sql(sStatement)) << sStatement;

    // 9701 the partner holds a good copy of, 9702 it does not; both are
    // damaged here and listed in the set's id cache.
    constexpr int64_t kHealed = 9701;
    constexpr int64_t kLost = 9702;
    SCodedFileRecipe recipe;
    recipe.plain.resize(90000);
    for (size_t i = 0; i < recipe.plain.size(); ++i)
        recipe.plain[i] = static_cast<unsigned char>((i * 31 + i / 1000) % 253);
    recipe.nCode = kCodeNone;
    const ECodedDamage damage = ECodedDamage::FlippedData;
    const Bytes good = WriteCodedGeneration(nDirectory, kHealed, recipe);
    partner.Serve({CTreeBackup::kApplicationId, nDirectory, kHealed, 1},
                  std::string(reinterpret_cast<const char*>(good.data()), good.size()));
    const Bytes damaged = WriteCodedGeneration(nDirectory, kHealed, recipe, &damage);
    ASSERT_EQ(damaged.size(), good.size());
    const Bytes lost = WriteCodedGeneration(nDirectory, kLost, recipe, &damage);
    ASSERT_FALSE(HasFailure());
    const std::string sRoot = LocationRoot();
    std::set<CBackupIDCacheDirEntry::Pair> pairs;
    {
        SValidationLocationScope location(sRoot);
        pairs = CachedPairs(nDirectory, {{static_cast<int32_t>(kHealed), 1}, {static_cast<int32_t>(kLost), 1}});
    }
    ASSERT_EQ(pairs.count({static_cast<int32_t>(kHealed), 1}), 1u);
    ASSERT_EQ(pairs.count({static_cast<int32_t>(kLost), 1}), 1u);

    // The server picks the group up at its start; the stop writes the sizes.
    StopServer();
    StartServer();
    ASSERT_FALSE(HasFatalFailure());
    const std::string sSizes = "SELECT qv_size::bigint || ' ' || prot_size::bigint FROM qvset_size WHERE box_id = " +
                               std::to_string(kRoundTripBox) + " AND req_id = " + std::to_string(kRoundTripSet);
    const std::string sSizesBefore = Query(sSizes);
    ClearHealingQueue();

    std::vector<RestoreReqFilesList> items(2);
    items[0].m_nFileId = kHealed;
    items[0].m_nGeneration = 1;
    items[1].m_nFileId = kLost;
    items[1].m_nGeneration = 1;
    CRestoreSession session;
    LogIn(session.Client());
    ASSERT_FALSE(HasFatalFailure());
    const auto pStarted = session.Start(ValidationRequest(ValidationClientKey(), ValidationAccountKey()));
    ASSERT_EQ(pStarted->m_Error.m_nNumber, 0) << pStarted->m_Error.m_sText;
    session.RequestFiles(static_cast<int32_t>(CTreeBackup::kApplicationId), nDirectory, items);
    ASSERT_TRUE(session.WaitFilesEnded(2, std::chrono::seconds(120)));
    session.Receiver().WaitQuiet(std::chrono::seconds(2), std::chrono::seconds(10));
    const auto pComplete = session.Complete(0);
    EXPECT_EQ(pComplete->m_Error.m_nNumber, 0) << pComplete->m_Error.m_sText;
    std::vector<SRestoreMessage> finals;
    for (const SRestoreMessage& m : session.Messages())
        if (m.nOperation != kRestoreOpMore)
            finals.push_back(m);
    session.End();
    EXPECT_TRUE(SessionsClosed());

    // The delivered copy: one report, of its second check.
    ASSERT_EQ(finals.size(), 2u);
    EXPECT_EQ(finals[0].nOperation, kRestoreOpFirst) << finals[0].sName;
    EXPECT_EQ(finals[0].nFileId, kHealed);
    EXPECT_EQ(finals[0].nFirst, 1);
    EXPECT_EQ(finals[0].nFlags & kRestoreLastOfRequest, 0u);
    EXPECT_EQ(finals[0].dFileSize, static_cast<double>(recipe.plain.size()));
    EXPECT_TRUE(ReadFileBytes(StoredPath(nDirectory, kHealed)) == good);
    // The one the partner does not hold: reported and gone.
    EXPECT_EQ(finals[1].nOperation, kRestoreOpError);
    EXPECT_EQ(finals[1].nFileId, kLost);
    EXPECT_NE(finals[1].nFlags & kRestoreLastOfRequest, 0u);
    EXPECT_FALSE(fs::exists(StoredPath(nDirectory, kLost)));
    // Each asked of the partner once.
    EXPECT_EQ(partner.CheckFileAsks(),
              (std::vector<CHealingPartner::FileKey>{{CTreeBackup::kApplicationId, nDirectory, kHealed, 1},
                                                     {CTreeBackup::kApplicationId, nDirectory, kLost, 1}}));
    {
        SValidationLocationScope location(sRoot);
        pairs = CachedPairs(nDirectory);
    }
    EXPECT_EQ(pairs.count({static_cast<int32_t>(kHealed), 1}), 1u);
    EXPECT_EQ(pairs.count({static_cast<int32_t>(kLost), 1}), 0u);
    // The delivered copy has the damaged one's size: the sizes went down by
    // the lost generation alone.
    StopServer();
    StartServer();
    ASSERT_FALSE(HasFatalFailure());
    int64_t nStoredBefore = 0, nProtectedBefore = 0, nStoredAfter = 0, nProtectedAfter = 0;
    std::istringstream(sSizesBefore) >> nStoredBefore >> nProtectedBefore;
    std::istringstream(Query(sSizes)) >> nStoredAfter >> nProtectedAfter;
    EXPECT_EQ(nStoredBefore - nStoredAfter, static_cast<int64_t>(lost.size()));
    EXPECT_EQ(nProtectedBefore - nProtectedAfter, static_cast<int64_t>(recipe.plain.size()));
    EXPECT_EQ(HealingQueueRows(), "0");
}

// A client that goes away while its session is still checking the named
// generations: the server ends the session, lets the set go and removes
// nothing sound; the client's next session is served.  Under
// ThreadSanitizer it meets the connection's end with the checks under way.
TEST_F(ValidationSessionTest, AClientThatLeavesMidSessionEndsItRemovesNothingAndIsServedAgain)
{
    StartWithSecrets(true);
    if (HasFatalFailure() || IsSkipped())
        return;
    const STreeState state = BackUpTree();
    ASSERT_FALSE(HasFatalFailure());
    ASSERT_FALSE(state.files.empty());
    const int64_t nDirectory = state.files.front().nDirectoryId;

    // Sound signed generations, each named several times: more checks
    // than the session gets through before the client leaves.
    constexpr int64_t kFirstLeaving = 9201;
    constexpr int kLeavingFiles = 12, kNamings = 6;
    std::vector<RestoreReqFilesList> items;
    for (int64_t nFileId = kFirstLeaving; nFileId < kFirstLeaving + kLeavingFiles; ++nFileId) {
        SCodedFileRecipe recipe;
        recipe.plain.resize(200000);
        for (size_t i = 0; i < recipe.plain.size(); ++i)
            recipe.plain[i] = static_cast<unsigned char>((i * 13 + nFileId) % 251);
        recipe.nCode = kCodeZlib;
        recipe.eSlot = EKeySlot::Client;
        recipe.eSignature = ESignature::Pieces;
        WriteCodedGeneration(nDirectory, nFileId, recipe);
        ASSERT_FALSE(HasFailure());
        RestoreReqFilesList item;
        item.m_nFileId = nFileId;
        item.m_nGeneration = 1;
        items.push_back(item);
    }
    std::map<int64_t, Bytes> before;
    for (int64_t nFileId = kFirstLeaving; nFileId < kFirstLeaving + kLeavingFiles; ++nFileId)
        before[nFileId] = ReadFileBytes(StoredPath(nDirectory, nFileId));

    size_t nAnsweredBeforeLeaving = 0;
    {
        CRestoreSession session;
        LogIn(session.Client());
        ASSERT_FALSE(HasFatalFailure());
        const auto pStarted = session.Start(ValidationRequest(ValidationClientKey(), ValidationAccountKey()));
        ASSERT_EQ(pStarted->m_Error.m_nNumber, 0) << pStarted->m_Error.m_sText;
        for (int i = 0; i < kNamings; ++i)
            session.RequestFiles(static_cast<int32_t>(CTreeBackup::kApplicationId), nDirectory, items);
        for (int i = 0; i < 6000 && session.Messages().empty(); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        nAnsweredBeforeLeaving = session.Messages().size();
        session.End();
    }
    EXPECT_GT(nAnsweredBeforeLeaving, 0u) << "the session answered before the client left";
    EXPECT_LT(nAnsweredBeforeLeaving, items.size() * kNamings) << "the client left before the last answer";
    EXPECT_TRUE(SessionsClosed()) << "the session of the client that left stays open";
    for (const auto& [nFileId, bytes] : before)
        EXPECT_TRUE(ReadFileBytes(StoredPath(nDirectory, nFileId)) == bytes) << "file " << nFileId;

    // The set was let go: the next session validates.
    CRestoreSession again;
    LogIn(again.Client());
    ASSERT_FALSE(HasFatalFailure());
    const auto pStarted = again.Start(ValidationRequest(ValidationClientKey(), ValidationAccountKey()));
    ASSERT_EQ(pStarted->m_Error.m_nNumber, 0) << pStarted->m_Error.m_sText;
    again.RequestFiles(static_cast<int32_t>(CTreeBackup::kApplicationId), nDirectory, {items.front()});
    again.Receiver().WaitQuiet(std::chrono::seconds(1), std::chrono::seconds(60));
    const auto pComplete = again.Complete(0);
    EXPECT_EQ(pComplete->m_Error.m_nNumber, 0) << pComplete->m_Error.m_sText;
    again.End();
    EXPECT_TRUE(SessionsClosed());
    const std::vector<SRestoreMessage> answers = again.Messages();
    ASSERT_EQ(answers.size(), 1u);
    EXPECT_EQ(answers[0].nFileId, kFirstLeaving);
    EXPECT_EQ(answers[0].nOperation, kRestoreOpFirst);
}

}  // namespace validationsession_pg
