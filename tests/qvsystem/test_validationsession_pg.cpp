// The client-driven validation session end to end, through the server
// started as scripts/run.sh starts it: the test backup client backs a small
// tree up, then asks for a validation (RestoreRequest kind 1) with its keys
// in key blocks enciphered under the installation's key-block transport key,
// names the stored generations per directory (RestoreReqFiles) and ends with
// Complete.  Without the transport key, with a length byte outside 1 to 112
// or with a key that does not match its stored cookie, the session is
// refused with an error report before any generation is read; a good
// session answers every named generation, in file and generation order.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "api/compression.h"
#include "api/encryptioncache.h"
#include "common/backupclient/clientcodec.h"
#include "common/backupclient/clienttree.h"
#include "common/backupclient/codedset.h"
#include "common/backupclient/restoresession.h"
#include "common/backupclient/restoretree.h"
#include "common/backupclient/setcheckcalls.h"
#include "common/backupclient/treebackup.h"
#include "common/buildpaths.h"
#include "ombrixapi/apierror.h"
#include "ombrixapi/records/restorerecords.h"
#include "roundtripfixture.h"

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
    ValidationKey key{};
    for (size_t i = 0; i < key.size(); ++i)
        key[i] = static_cast<unsigned char>(0x3C ^ (i * 31));
    return key;
}

ValidationKey ValidationAccountKey()
{
    ValidationKey key{};
    for (size_t i = 0; i < key.size(); ++i)
        key[i] = static_cast<unsigned char>(0x96 ^ (i * 13));
    return key;
}

KeyBytes ValidationTransportKey()
{
    KeyBytes key(16);
    for (size_t i = 0; i < key.size(); ++i)
        key[i] = static_cast<unsigned char>(0xB0 + i);
    return key;
}

std::string ValidationHex(const unsigned char* p, size_t n)
{
    static const char kDigits[] = "0123456789ABCDEF";
    std::string s;
    for (size_t i = 0; i < n; ++i) {
        s += kDigits[p[i] >> 4];
        s += kDigits[p[i] & 15];
    }
    return s;
}

// The cookie a client registers for its key: the key enciphered by itself
// (AES-256-CBC from a zero IV), its first 16 bytes.
std::array<unsigned char, 16> ValidationCookie(const ValidationKey& key)
{
    CEncryptionCache ciphers;
    CEncryption* pCipher = ciphers.Get(kValidationKeyType);
    unsigned char text[32];
    std::copy(key.begin(), key.end(), text);
    CApiError error;
    EXPECT_TRUE(pCipher != nullptr && pCipher->SetKey(key.data(), error) && pCipher->SetIV(nullptr, error) &&
                pCipher->Encrypt(text, text, sizeof text, error))
        << error.m_sText;
    std::array<unsigned char, 16> cookie{};
    std::copy(text, text + 16, cookie.begin());
    return cookie;
}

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
                out << "Key Block Transport Key : " << ValidationHex(transport.data(), transport.size()) << "\n";
            }
        }
        ASSERT_EQ(chmod(sSecrets.c_str(), 0600), 0);
        // The client and its account are registered with the cookies of the
        // keys the client holds.
        m_server.SetClientCookies(ValidationCookie(ValidationClientKey()), ValidationCookie(ValidationAccountKey()));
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

    // A coded stored generation with its signature written where the server
    // keeps the generation's own file.
    void WriteCodedGeneration(int64_t nDirectory, int64_t nFileId, const SCodedFileRecipe& recipe,
                              const ECodedDamage* pDamage = nullptr)
    {
        SClientKeys keys;
        keys.client = ValidationClientKey();
        keys.account = ValidationAccountKey();
        CClientCompressors codecs;
        Bytes stored;
        std::string sWhy;
        ASSERT_TRUE(pDamage == nullptr ? CodedStoredFile(codecs, keys, recipe, stored, sWhy)
                                       : DamagedCodedFile(codecs, keys, recipe, *pDamage, stored, sWhy))
            << sWhy;
        std::string sStored;
        g_sPathManager.GetSetPath(sStored, kRoundTripAccount, kRoundTripBox, kRoundTripSet,
                                  CTreeBackup::kApplicationId, nDirectory, nFileId, 1);
        const fs::path path = fs::path(LocationRoot()) / sStored;
        fs::create_directories(path.parent_path());
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(stored.data()), static_cast<std::streamsize>(stored.size()));
        ASSERT_TRUE(static_cast<bool>(out)) << path;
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
        ASSERT_FALSE(HasFatalFailure());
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
    session.Receiver().WaitQuiet(std::chrono::seconds(2), std::chrono::seconds(60));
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
    // last.
    const std::vector<SRestoreMessage> answers = session.Messages();
    ASSERT_EQ(answers.size(), items.size());
    for (size_t i = 0; i < answers.size(); ++i) {
        const SRestoreMessage& m = answers[i];
        SCOPED_TRACE("answer " + std::to_string(i) + ", file " + std::to_string(m.nFileId) + ": " + m.sName);
        EXPECT_EQ(m.nSetId, kRoundTripSet);
        EXPECT_EQ(m.nDirectoryId, nDirectory);
        EXPECT_EQ(m.nFirst, i == 0 ? 1 : 0);
        EXPECT_EQ((m.nFlags & kRestoreLastOfRequest) != 0, i + 1 == answers.size());
        if (i > 0)
            EXPECT_LE(answers[i - 1].nFileId, m.nFileId);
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
            // with their error; nothing of them is removed here.
            EXPECT_EQ(m.nOperation, kRestoreOpError);
            EXPECT_FALSE(m.sName.empty());
            EXPECT_NE(m.dErrorNumber, 0);
        }
    }
    EXPECT_EQ(std::count_if(answers.begin(), answers.end(), [](const SRestoreMessage& m) { return m.nFileId == 9001; }),
              2);
    std::string sDamaged;
    g_sPathManager.GetSetPath(sDamaged, kRoundTripAccount, kRoundTripBox, kRoundTripSet, CTreeBackup::kApplicationId,
                              nDirectory, 9005, 1);
    EXPECT_TRUE(fs::exists(fs::path(LocationRoot()) / sDamaged));
}

}  // namespace validationsession_pg
