// The native-archive session end to end, through the server started as
// scripts/run.sh starts it, against the test archive server of
// common/testnativearchive.h: the test backup client backs a tree up, the
// test writes further stored forms into the set's directory (regular files
// of codes 0, 2 and 3 under each key, file-store entries, delta chains of
// block codes 0, 2, 3 and 4, regular files of code 4 under UTF-16 names
// beyond ASCII, library stubs of the three levels), then asks
// for a native archive (RestoreRequest kind 4) with its keys in key blocks,
// names directories and files (RestoreReqFiles) and ends with Complete.
// Every file arrives at the archive server equal to its source, its last
// chunk carrying md5sum's digest of it; names the archive holds are
// skipped; a refused directory is answered with its error.  Refusals of the
// start (no archive configured, a plain link without the installation's
// consent, a bad key block, a key that is not the client's, an archive that
// refuses the session) leave the set unlocked.  Over the encrypted link
// neither the key nor file data crosses in clear.  Framings that do not add
// up are data errors: the file fails, what went of it is ended as cut
// short, and the archive learns that the session did not complete; so it
// does after a stop.  Held data waits for the release; a lost link fails
// the file being sent and frees the set.  Ten workers share a directory of
// many files and deliver each whole.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <array>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "api/compression.h"
#include "api/encryptedvalue.h"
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
#include "common/livelocations.h"
#include "common/opensslcli.h"
#include "common/runprogram.h"
#include "common/storedsecret.h"
#include "common/tcpforwarder.h"
#include "common/testnativearchive.h"
#include "common/testrsakey.h"
#include "common/waituntil.h"
#include "ombrixapi/apierror.h"
#include "ombrixapi/records/nativearchivelink.h"
#include "ombrixapi/records/restorerecords.h"
#include "roundtripfixture.h"

namespace nativearchivesession_pg {

namespace fs = std::filesystem;
using namespace backupclient;
using roundtrip_pg::kRoundTripAccount;
using roundtrip_pg::kRoundTripBox;
using roundtrip_pg::kRoundTripSet;

using SessionKey = std::array<unsigned char, 32>;

// The installation's stored-secrets key (common/storedsecret.h).
constexpr const char* kArchiveSecretsKey = "00112233445566778899AABBCCDDEEFF00112233445566778899AABBCCDDEEFF";
constexpr const char* kArchiveLoginKey = "archive login key";
constexpr int32_t kArchiveAccountKeyType = 8;

SessionKey ArchiveClientKey()
{
    return PatternKey(0x47, 29);
}

SessionKey ArchiveAccountKey()
{
    return PatternKey(0xA1, 17);
}

KeyBytes ArchiveTransportKey()
{
    KeyBytes key(16);
    for (size_t i = 0; i < key.size(); ++i)
        key[i] = static_cast<unsigned char>(0xC0 + i);
    return key;
}

Bytes ArchivePattern(size_t n, int64_t nSeed)
{
    Bytes b(n);
    for (size_t i = 0; i < n; ++i)
        b[i] = static_cast<unsigned char>((i * 7 + static_cast<size_t>(nSeed) * 13 + i / 777) % 251);
    return b;
}

struct SArchiveLocationScope {
    explicit SArchiveLocationScope(const std::string& sAt) { m_Locations.UseRoot(1, sAt); }
    CLiveLocations m_Locations;
};

// One file the session must deliver: the path the client names its
// directory by, the generation, and the bytes it must arrive as.
struct SExpected {
    std::string sDirText;
    int64_t nDirectoryId = 0;
    int64_t nFileId = 0;
    int64_t nGeneration = 1;
    Bytes plain;
    std::string sName;  // when set: the name it must arrive under
};

class NativeArchiveSessionTest : public roundtrip_pg::RoundTripFixture {
protected:
    // The secrets file (stored-secrets key and transport key) and the
    // local configuration lines go in before the script runs.
    void StartWith(const std::string& sConfigLines)
    {
        const std::string sKeys = m_sRun + "/keys";
        fs::create_directories(sKeys);
        ASSERT_EQ(chmod(sKeys.c_str(), 0700), 0);
        const std::string sSecrets = sKeys + "/secrets.cfg";
        {
            std::ofstream out(sSecrets, std::ios::trunc);
            const KeyBytes transport = ArchiveTransportKey();
            out << "Stored Secrets Key : " << kArchiveSecretsKey << "\n"
                << "Key Block Transport Key : " << ToHex(transport.data(), transport.size(), true) << "\n";
        }
        ASSERT_EQ(chmod(sSecrets.c_str(), 0600), 0);
        std::ofstream(m_sRun + "/qvsys.local.cfg", std::ios::trunc) << sConfigLines;
        m_server.SetClientCookies(KeyCookie(ArchiveClientKey()), KeyCookie(ArchiveAccountKey()));
        RoundTripFixture::SetUp();
        if (HasFatalFailure() || IsSkipped())
            return;
        comp::SetPluginDirectory(buildpaths::LzoPluginDir());
        UseInstallationSecretsKey();
        ASSERT_TRUE(m_Archive.Start());
        m_Archive.AcceptKey(kArchiveLoginKey);
    }
    // The archive server's public key as the file the configuration names.
    std::string ArchiveKeyLine()
    {
        const std::string sDer = Path("archive.der");
        EXPECT_TRUE(RunOpenssl(
            {"pkey", "-in", TestRsaKey().m_sPemPath, "-pubout", "-outform", "DER", "-out", sDer}));
        EXPECT_EQ(chmod(sDer.c_str(), 0600), 0);
        return "Native Archive Public Key File : " + sDer + "\n";
    }
    void SetUp() override {}
    void TearDown() override
    {
        CEncryptedValue::ClearStoredSecretsKey();
        comp::SetPluginDirectory("");
        RoundTripFixture::TearDown();
    }

    // The archive's row: this test's archive server, the login key in its
    // stored form, the thread counts and the link's flags.
    void Configure(int64_t nFlags, int64_t nThreadSingle = 0, int64_t nThreadMulti = 12, int nPort = 0)
    {
        if (nPort == 0)
            nPort = m_Archive.Port();
        ASSERT_TRUE(Sql("DELETE FROM native_archive_config"));
        ASSERT_TRUE(Sql("INSERT INTO native_archive_config (archive_addr, archive_port, archive_key, thread_dir, "
                        "thread_single, thread_multi, archive_flags) VALUES ('127.0.0.1', " +
                        std::to_string(nPort) + ", '" + StoredSecretUnderCurrentKey(kArchiveLoginKey) +
                        "', 3, " + std::to_string(nThreadSingle) + ", " + std::to_string(nThreadMulti) + ", " +
                        std::to_string(nFlags) + ")"));
    }

    STreeState BackUpTree()
    {
        STreeShape shape;
        shape.nSmallFiles = 10;
        shape.nLargeFiles = 1;
        shape.nLargeBytes = 1100000;
        shape.nEmptyFiles = 1;
        shape.nDepth = 2;
        std::string sWhy;
        EXPECT_TRUE(MakeTree(Path("tree"), shape, sWhy)) << sWhy;
        m_pTree = std::make_unique<CTreeBackup>(Path("tree"), Path("client-cache"), ArchiveClientKey(), kCodeZlib);
        SRunResult result;
        Session(*m_pTree, static_cast<int64_t>(time(nullptr)) - 3600, result);
        return CurrentState(*m_pTree);
    }

    static RestoreRequestReq ArchiveRequest(const SessionKey& clientKey, int nClientLength = -1)
    {
        RestoreRequestReq header;
        header.m_nBackupSetId = kRoundTripSet;
        header.m_sBackupSetName = "Native archive of the set";
        header.m_nSyncTime = 4242;
        header.m_nRequestKind = kRestoreKindNativeTransfer;
        header.m_nKeyValue1 = kArchiveAccountKeyType;
        const KeyBytes transport = ArchiveTransportKey();
        const SessionKey account = ArchiveAccountKey();
        FillEscrowKeyBlock(header.m_KeyBlock1, KeyBytes(account.begin(), account.end()), transport.data());
        FillEscrowKeyBlock(header.m_KeyBlock2, KeyBytes(clientKey.begin(), clientKey.end()), transport.data(),
                           nClientLength);
        return header;
    }

    // A start that is refused with the reason in its text; the set stays
    // unlocked (the next start of the test gets the lock).
    void ExpectRefused(const RestoreRequestReq& header, const std::string& sReason)
    {
        CRestoreSession session;
        LogIn(session.Client());
        ASSERT_FALSE(HasFatalFailure());
        const auto pStarted = session.Start(header);
        EXPECT_NE(pStarted->m_Error.m_nNumber, 0);
        EXPECT_NE(pStarted->m_Error.m_sText.find(sReason), std::string::npos) << pStarted->m_Error.m_sText;
        EXPECT_NE(pStarted->m_Error.m_sText.find(roundtrip_pg::kRoundTripClient), std::string::npos)
            << "no client number: " << pStarted->m_Error.m_sText;
        session.End();
        EXPECT_TRUE(SessionsClosed()) << "the refused session stays open";
    }

    std::string StoredPath(int64_t nDirectory, int64_t nFileId, int64_t nGeneration = 1)
    {
        std::string sStored;
        g_sPathManager.GetSetPath(sStored, kRoundTripAccount, kRoundTripBox, kRoundTripSet,
                                  CTreeBackup::kApplicationId, nDirectory, nFileId, nGeneration);
        return (fs::path(LocationRoot()) / sStored).string();
    }
    void WriteStored(const std::string& sPath, const Bytes& bytes)
    {
        fs::create_directories(fs::path(sPath).parent_path());
        std::ofstream out(sPath, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
        EXPECT_TRUE(static_cast<bool>(out)) << sPath;
    }

    static SClientKeys ArchiveKeys()
    {
        SClientKeys keys;
        keys.client = ArchiveClientKey();
        keys.account = ArchiveAccountKey();
        return keys;
    }

    // md5sum's digest of the bytes, as 16 bytes.
    std::string ToolMd5(const Bytes& bytes)
    {
        const std::string sScratch = Path("md5-scratch");
        {
            std::ofstream out(sScratch, std::ios::binary | std::ios::trunc);
            out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
        }
        std::string sOut;
        EXPECT_TRUE(RunProgram({"md5sum", sScratch}, "", sOut)) << sOut;
        std::string digest;
        for (size_t i = 0; i < 16 && 2 * i + 1 < sOut.size(); ++i)
            digest.push_back(static_cast<char>(std::stoi(sOut.substr(2 * i, 2), nullptr, 16)));
        return digest;
    }

    // The file as the archive server put it together, by the directory
    // text the client named and the file's name.
    bool ArchivedFile(const std::string& sDirText, const std::string& sName, CTestNativeArchive::File& file)
    {
        const std::map<std::string, int64_t> dirs = m_Archive.Directories();
        const auto dir = dirs.find(sDirText);
        if (dir == dirs.end())
            return false;
        const auto files = m_Archive.Files();
        const auto it = files.find({dir->second, sName});
        if (it == files.end())
            return false;
        file = it->second;
        return true;
    }
    // The one file that arrived for the directory text (each stored form
    // has a directory text of its own).
    bool OnlyFileOf(const std::string& sDirText, CTestNativeArchive::File& file, std::string& sName)
    {
        const std::map<std::string, int64_t> dirs = m_Archive.Directories();
        const auto dir = dirs.find(sDirText);
        if (dir == dirs.end())
            return false;
        size_t nFound = 0;
        for (const auto& [key, one] : m_Archive.Files()) {
            if (key.first == dir->second) {
                file = one;
                sName = key.second;
                ++nFound;
            }
        }
        return nFound == 1;
    }

    void ExpectArrivedEqual(const CTestNativeArchive::File& file, const Bytes& plain, const std::string& sWhat)
    {
        EXPECT_TRUE(file.bInOrder) << sWhat;
        EXPECT_TRUE(file.nLastOperation == nativearchiveset::kChunkWhole ||
                    file.nLastOperation == nativearchiveset::kChunkLast)
            << sWhat << ": last operation " << file.nLastOperation;
        EXPECT_EQ(file.nChunks, plain.size() <= static_cast<size_t>(kNativeArchiveChunkBytes)
                                    ? 1
                                    : static_cast<int64_t>((plain.size() + kNativeArchiveChunkBytes - 1) /
                                                           kNativeArchiveChunkBytes))
            << sWhat;
        EXPECT_EQ(file.sData.size(), plain.size()) << sWhat;
        EXPECT_TRUE(file.sData == std::string(plain.begin(), plain.end())) << sWhat << ": the bytes differ";
        EXPECT_TRUE(file.sLastMd5 == ToolMd5(plain)) << sWhat << ": the digest is not md5sum's";
    }

    std::unique_ptr<CTreeBackup> m_pTree;
    CTestNativeArchive m_Archive;
};

TEST_F(NativeArchiveSessionTest, EveryStoredFormArrivesEqualToItsSourceAndTheSessionCompletes)
{
    StartWith(ArchiveKeyLine());
    if (HasFatalFailure() || IsSkipped())
        return;
    const STreeState state = BackUpTree();
    ASSERT_FALSE(HasFatalFailure());
    ASSERT_FALSE(state.files.empty());

    // The refusals first, each leaving the set unlocked for the next.
    ExpectRefused(ArchiveRequest(ArchiveClientKey()), "No native archive is configured");
    Configure(0);
    ExpectRefused(ArchiveRequest(ArchiveClientKey()), "does not allow plain links");
    EXPECT_EQ(m_Archive.AcceptedConnections(), 0u) << "a plain link was opened without the setting";
    Configure(1);
    ExpectRefused(ArchiveRequest(ArchiveClientKey(), 0), "key block");
    SessionKey wrong = ArchiveClientKey();
    wrong[3] ^= 0x10;
    ExpectRefused(ArchiveRequest(wrong), "");
    m_Archive.RefuseSessions(4801);
    ExpectRefused(ArchiveRequest(ArchiveClientKey()), "takes no session");
    m_Archive.RefuseSessions(0);
    ASSERT_FALSE(HasFailure());

    const int64_t nDirectory = state.files.front().nDirectoryId;
    const std::string sRoot = LocationRoot();
    ASSERT_FALSE(sRoot.empty());
    SArchiveLocationScope location(sRoot);
    const std::array<int64_t, 5> ids{kRoundTripAccount, kRoundTripBox, kRoundTripSet, CTreeBackup::kApplicationId,
                                     nDirectory};
    const SClientKeys keys = ArchiveKeys();
    CClientCompressors codecs;
    std::string sWhy;
    std::vector<SExpected> forms;
    const auto expect = [&](int64_t nFileId, int64_t nGeneration, Bytes plain) {
        SExpected e;
        e.sDirText = "forms/" + std::to_string(nFileId) + "." + std::to_string(nGeneration);
        e.nDirectoryId = nDirectory;
        e.nFileId = nFileId;
        e.nGeneration = nGeneration;
        e.plain = std::move(plain);
        forms.push_back(std::move(e));
    };

    // Regular files: codes 0, 2 and 3, each key, sizes around the chunk.
    for (const auto& [nFileId, nBytes, nCode, eSlot] : std::vector<std::tuple<int64_t, size_t, uint8_t, EKeySlot>>{
             {9701, 70000, kCodeNone, EKeySlot::Client},
             {9702, 600000, kCodeZlib, EKeySlot::Account},
             {9703, 300000, kCodeLzo, EKeySlot::Fixed},
             {9704, 524288, kCodeNone, EKeySlot::Account},
             {9705, 1048577, kCodeLzo, EKeySlot::Client},
             {9706, 0, kCodeZlib, EKeySlot::Client}}) {
        SCodedFileRecipe recipe;
        recipe.plain = ArchivePattern(nBytes, nFileId);
        recipe.nCode = nCode;
        recipe.eSlot = eSlot;
        recipe.sName = "regular-" + std::to_string(nFileId) + ".bin";
        Bytes stored;
        ASSERT_TRUE(CodedStoredFile(codecs, keys, recipe, stored, sWhy)) << sWhy;
        WriteStored(StoredPath(nDirectory, nFileId), stored);
        expect(nFileId, 1, recipe.plain);
    }
    // Regular files of code 4, one plug-in unit each: without a cipher,
    // and under the account's key with a size whose unit fills whole
    // cipher blocks.  Their names are UTF-16 with characters beyond ASCII,
    // one outside the basic plane; they arrive as UTF-8.
    {
        size_t nAligned = 0;
        for (size_t n = 40000; n < 40400 && nAligned == 0; ++n) {
            Bytes unit;
            const Bytes plain = ArchivePattern(n, 9707);
            ASSERT_TRUE(codecs.LzoCompress(plain.data(), plain.size(), unit, sWhy)) << sWhy;
            if (unit.size() % 16 == 0)
                nAligned = n;
        }
        ASSERT_NE(nAligned, 0u) << "no unit of whole cipher blocks";
        for (const auto& [nFileId, nBytes, nCipher, sName] :
             std::vector<std::tuple<int64_t, size_t, uint8_t, std::string>>{
                 {9707, nAligned, kCipherAes256, "Gr\xC3\xBC\xC3\x9F" "e \xE6\x97\xA5\xE6\x9C\xAC.txt"},
                 {9708, 200000, kCipherNone, "unit-\xF0\x9F\x93\x81-\xC3\xA9t\xC3\xA9.bin"}}) {
            SCodedFileRecipe recipe;
            recipe.plain = ArchivePattern(nBytes, nFileId);
            recipe.nCode = kCodeLzoUnit;
            recipe.nCipher = nCipher;
            recipe.eSlot = EKeySlot::Account;
            recipe.sName = sName;
            Bytes stored;
            ASSERT_TRUE(CodedStoredFile(codecs, keys, recipe, stored, sWhy)) << sWhy;
            WriteStored(StoredPath(nDirectory, nFileId), stored);
            expect(nFileId, 1, recipe.plain);
            forms.back().sName = sName;
        }
    }
    // File-store entries.
    std::vector<SStoreEntry> entries;
    for (const auto& [nFileId, nCode] :
         std::vector<std::pair<int32_t, uint8_t>>{{9711, kCodeNone}, {9712, kCodeLzo}, {9713, kCodeZlib}}) {
        SCodedFileRecipe recipe;
        recipe.plain = ArchivePattern(30000 + static_cast<size_t>(nFileId % 10) * 1000, nFileId);
        recipe.nCode = nCode;
        recipe.sName = "entry-" + std::to_string(nFileId) + ".bin";
        SStoreEntry entry;
        entry.nFileId = nFileId;
        ASSERT_TRUE(CodedStoredFile(codecs, keys, recipe, entry.stored, sWhy)) << sWhy;
        entries.push_back(std::move(entry));
        expect(nFileId, 1, recipe.plain);
    }
    ASSERT_TRUE(WriteStoreEntries(g_sPathManager, ids, entries, sWhy)) << sWhy;
    // Delta chains of three generations, every generation named.
    deltachain::SStoredSet chains;
    for (size_t i = 0; i < 2; ++i) {
        SCodedChainRecipe recipe;
        recipe.codes = i == 0 ? std::vector<uint8_t>{0, 2, 3, 4} : std::vector<uint8_t>{4};
        recipe.eSlot = i == 0 ? EKeySlot::Account : EKeySlot::Client;
        recipe.nSubBlockPlain = 5000;
        deltachain::SSetOptions options;
        options.ids = ids;
        options.files = 1;
        options.generations = 3;
        options.size = 90000 + 7000 * i;
        options.blockSize = 16384;
        options.seed = static_cast<unsigned>(i + 21);
        options.firstFileId = 9721 + static_cast<int64_t>(i);
        deltachain::SStoredSet one = deltachain::BuildSet(options);
        ASSERT_TRUE(CodeSet(codecs, keys, recipe, one, sWhy)) << sWhy;
        chains.files.push_back(std::move(one.files[0]));
    }
    ASSERT_TRUE(deltachain::WriteSet(chains, g_sPathManager, sRoot, sWhy)) << sWhy;
    for (const deltachain::SSetFile& file : chains.files)
        for (const auto& [nGeneration, plain] : file.listed)
            expect(file.chain.ids[5], nGeneration, Bytes(plain.begin(), plain.end()));
    // Library stubs of the three levels (and one whose library file links on).
    SLibrarySet library;
    ASSERT_TRUE(BuildLibrarySet(codecs, keys, ids, 9731, library, sWhy)) << sWhy;
    ASSERT_TRUE(WriteLibrarySet(g_sPathManager, sRoot, library, sWhy)) << sWhy;
    for (const SLibraryStub& stub : library.stubs)
        expect(stub.nFileId, stub.nGeneration, stub.plain);
    ASSERT_FALSE(HasFailure());

    // The archive holds one tree file already; one directory it refuses.
    const SStateFile* pHeld = nullptr;
    for (const SStateFile& f : state.files)
        if (pHeld == nullptr && f.sPath.find('/') != std::string::npos)
            pHeld = &f;
    ASSERT_NE(pHeld, nullptr);
    const std::string sHeldDir = "tree/" + fs::path(pHeld->sPath).parent_path().string();
    m_Archive.HoldNames(sHeldDir, {fs::path(pHeld->sPath).filename().string()});
    m_Archive.RefuseDirectory("refused/with-error", 4802);
    m_Archive.RefuseDirectory("refused/without-id", 0);

    // The session's link passes a forwarder that keeps what the server
    // sends: nothing of the files or the key may cross in clear.
    CTcpForwarder forwarder("127.0.0.1", m_Archive.Port());
    ASSERT_TRUE(forwarder.Start());
    forwarder.CaptureClientBytes(true);
    Configure(1, 0, 12, forwarder.Port());
    CRestoreSession session;
    LogIn(session.Client());
    ASSERT_FALSE(HasFatalFailure());
    const auto pStarted = session.Start(ArchiveRequest(ArchiveClientKey()));
    ASSERT_EQ(pStarted->m_Error.m_nNumber, 0) << pStarted->m_Error.m_sText;

    // The tree's directories as the client names them.
    std::map<std::string, std::vector<const SStateFile*>> treeDirs;
    for (const SStateFile& f : state.files)
        treeDirs["tree/" + fs::path(f.sPath).parent_path().string()].push_back(&f);
    for (const auto& [sDirText, files] : treeDirs) {
        std::vector<RestoreReqFilesList> items;
        for (const SStateFile* f : files) {
            RestoreReqFilesList item;
            item.m_nFileId = f->nFileId;
            item.m_nGeneration = f->nGeneration;
            items.push_back(item);
        }
        const auto pAnswer = session.CallFiles(static_cast<int32_t>(CTreeBackup::kApplicationId),
                                               files.front()->nDirectoryId, sDirText, items);
        EXPECT_EQ(pAnswer->m_Error.m_nNumber, 0) << sDirText << ": " << pAnswer->m_Error.m_sText;
    }
    for (const SExpected& e : forms) {
        RestoreReqFilesList item;
        item.m_nFileId = e.nFileId;
        item.m_nGeneration = e.nGeneration;
        const auto pAnswer =
            session.CallFiles(static_cast<int32_t>(CTreeBackup::kApplicationId), e.nDirectoryId, e.sDirText, {item});
        EXPECT_EQ(pAnswer->m_Error.m_nNumber, 0) << e.sDirText << ": " << pAnswer->m_Error.m_sText;
    }
    // Refused directories: the archive's error, or the refusal of a
    // directory without an id; nothing of them is sent.
    {
        RestoreReqFilesList item;
        item.m_nFileId = forms.front().nFileId;
        item.m_nGeneration = 1;
        const auto pWithError = session.CallFiles(static_cast<int32_t>(CTreeBackup::kApplicationId), nDirectory,
                                                  "refused/with-error", {item});
        EXPECT_EQ(pWithError->m_Error.m_nNumber, 4802) << pWithError->m_Error.m_sText;
        const auto pWithoutId = session.CallFiles(static_cast<int32_t>(CTreeBackup::kApplicationId), nDirectory,
                                                  "refused/without-id", {item});
        EXPECT_NE(pWithoutId->m_Error.m_sText.find("refused the directory"), std::string::npos)
            << pWithoutId->m_Error.m_sText;
        // An empty list is answered too.
        const auto pEmpty =
            session.CallFiles(static_cast<int32_t>(CTreeBackup::kApplicationId), nDirectory, "forms/empty", {});
        EXPECT_EQ(pEmpty->m_Error.m_nNumber, 0) << pEmpty->m_Error.m_sText;
    }
    const auto pComplete = session.Complete(0);
    EXPECT_EQ(pComplete->m_Error.m_nNumber, 0) << pComplete->m_Error.m_sText;
    ASSERT_TRUE(WaitUntil([&] { return !m_Archive.Completions().empty(); }, std::chrono::seconds(60)));
    EXPECT_EQ(m_Archive.Completions(), std::vector<int64_t>{1})
        << Query("SELECT ev_text FROM event_log WHERE type = 2 ORDER BY ev_id DESC LIMIT 20");
    // Each directory was followed by its notice to the client.
    session.End();
    EXPECT_TRUE(SessionsClosed());

    // The session as announced: the request's text, the clamped thread
    // counts (0 and 12 read as 2 each).
    const std::vector<CTestNativeArchive::Session> sessions = m_Archive.Sessions();
    ASSERT_FALSE(sessions.empty());
    EXPECT_EQ(sessions.back().sRequestText, "Native archive of the set");
    EXPECT_EQ(sessions.back().sClientNumber, roundtrip_pg::kRoundTripClient);
    EXPECT_EQ(sessions.back().nThreadSingle, 2);
    EXPECT_EQ(sessions.back().nThreadMulti, 2);

    // Every tree file as it is on disk, except the one the archive holds.
    for (const SStateFile& f : state.files) {
        const std::string sDirText = "tree/" + fs::path(f.sPath).parent_path().string();
        const std::string sName = fs::path(f.sPath).filename().string();
        CTestNativeArchive::File file;
        const bool bArrived = ArchivedFile(sDirText, sName, file);
        if (&f == pHeld) {
            EXPECT_FALSE(bArrived) << "a held name was sent again";
            continue;
        }
        ASSERT_TRUE(bArrived) << f.sPath;
        ExpectArrivedEqual(file, ReadFileBytes(Path("tree") + "/" + f.sPath), f.sPath);
    }
    for (const SExpected& e : forms) {
        CTestNativeArchive::File file;
        std::string sName;
        ASSERT_TRUE(OnlyFileOf(e.sDirText, file, sName)) << e.sDirText;
        ExpectArrivedEqual(file, e.plain, e.sDirText + " " + sName);
        if (!e.sName.empty()) {
            EXPECT_EQ(sName, e.sName) << e.sDirText;
        }
    }
    const std::string sOnWire = forwarder.CapturedFromClients();
    EXPECT_GT(sOnWire.size(), 1000000u) << "the session did not pass the forwarder";
    EXPECT_EQ(sOnWire.find(kArchiveLoginKey), std::string::npos) << "the key crossed in clear";
    for (const SExpected& e : forms) {
        if (e.plain.size() < 4096)
            continue;
        const std::string sPiece(e.plain.begin() + 1000, e.plain.begin() + 1064);
        EXPECT_EQ(sOnWire.find(sPiece), std::string::npos) << e.sDirText << ": file data crossed in clear";
    }
    // Nothing went to a refused directory (they have no id) or with id 0.
    for (const CTestNativeArchive::Chunk& chunk : m_Archive.Chunks())
        EXPECT_NE(chunk.nDirId, 0) << chunk.sName;
    EXPECT_EQ(m_Archive.Directories().count("refused/with-error"), 0u);
}

TEST_F(NativeArchiveSessionTest, AFileThatFailsIsCutShortAndTheSessionDoesNotComplete)
{
    // A plain link with the installation's consent.
    StartWith("Native Archive Plain Link : 1\n");
    if (HasFatalFailure() || IsSkipped())
        return;
    const STreeState state = BackUpTree();
    ASSERT_FALSE(HasFatalFailure());
    const int64_t nDirectory = state.files.front().nDirectoryId;
    SArchiveLocationScope location(LocationRoot());
    const SClientKeys keys = ArchiveKeys();
    CClientCompressors codecs;
    std::string sWhy;

    // Damage the data errors of the transfer find: a padding count of 17 at
    // the end of a file longer than a chunk (one chunk is out by then), a
    // framed file whose last sub-block is cut, and a sound file beside them.
    const auto write = [&](int64_t nFileId, size_t nBytes, uint8_t nCode, const ECodedDamage* pDamage,
                           size_t nCut) {
        SCodedFileRecipe recipe;
        recipe.plain = ArchivePattern(nBytes, nFileId);
        recipe.nCode = nCode;
        recipe.sName = "file-" + std::to_string(nFileId);
        Bytes stored;
        SCodedLayout layout;
        EXPECT_TRUE(pDamage != nullptr ? DamagedCodedFile(codecs, keys, recipe, *pDamage, stored, sWhy)
                                       : CodedStoredFile(codecs, keys, recipe, stored, layout, sWhy))
            << sWhy;
        if (nCut > 0 && layout.dataEnd >= layout.dataOffset + nCut) {
            // The stored data loses its last cipher blocks: the sub-block
            // they held is incomplete.
            stored.erase(stored.begin() + static_cast<std::ptrdiff_t>(layout.dataEnd - nCut),
                         stored.begin() + static_cast<std::ptrdiff_t>(layout.dataEnd));
        }
        WriteStored(StoredPath(nDirectory, nFileId), stored);
        return recipe.plain;
    };
    const ECodedDamage padding = ECodedDamage::BadPadding;
    const ECodedDamage shortSubBlock = ECodedDamage::ShortSubBlock;
    write(9801, 800000, kCodeNone, &padding, 0);
    write(9802, 200000, kCodeLzo, nullptr, 32);
    const Bytes sound = write(9803, 50000, kCodeZlib, nullptr, 0);
    write(9804, 40000, kCodeLzo, &shortSubBlock, 0);
    // A delta chain of framed blocks whose newest generation has a block
    // cut short: bytes are left over at the block's end.
    const std::array<int64_t, 5> ids{kRoundTripAccount, kRoundTripBox, kRoundTripSet, CTreeBackup::kApplicationId,
                                     nDirectory};
    SCodedChainRecipe chainRecipe;
    chainRecipe.codes = {4};
    chainRecipe.nSubBlockPlain = 5000;
    deltachain::SSetOptions options;
    options.ids = ids;
    options.files = 1;
    options.generations = 2;
    options.size = 60000;
    options.blockSize = 16384;
    options.seed = 31;
    options.firstFileId = 9805;
    deltachain::SStoredSet chain = deltachain::BuildSet(options);
    ASSERT_TRUE(CodeSet(codecs, keys, chainRecipe, chain, sWhy)) << sWhy;
    {
        deltachain::SChainFile* pNewest = chain.files[0].chain.Find(2);
        ASSERT_NE(pNewest, nullptr);
        size_t nOwn = 0;
        while (nOwn < pNewest->blocks.size() && pNewest->blocks[nOwn].stored.empty())
            ++nOwn;
        ASSERT_LT(nOwn, pNewest->blocks.size());
        ASSERT_TRUE(DamageCodedBlock(keys, chainRecipe, *pNewest, nOwn, ECodedDamage::CutTail, sWhy)) << sWhy;
    }
    ASSERT_TRUE(deltachain::WriteSet(chain, g_sPathManager, LocationRoot(), sWhy)) << sWhy;
    ASSERT_FALSE(HasFailure());

    Configure(0, 1, 1);
    CRestoreSession session;
    LogIn(session.Client());
    ASSERT_FALSE(HasFatalFailure());
    const auto pStarted = session.Start(ArchiveRequest(ArchiveClientKey()));
    ASSERT_EQ(pStarted->m_Error.m_nNumber, 0) << pStarted->m_Error.m_sText;
    std::vector<RestoreReqFilesList> items;
    for (const auto& [nFileId, nGeneration] :
         std::vector<std::pair<int64_t, int64_t>>{{9801, 1}, {9802, 1}, {9803, 1}, {9804, 1}, {9805, 2}}) {
        RestoreReqFilesList item;
        item.m_nFileId = nFileId;
        item.m_nGeneration = nGeneration;
        items.push_back(item);
    }
    const auto pAnswer =
        session.CallFiles(static_cast<int32_t>(CTreeBackup::kApplicationId), nDirectory, "damaged", items);
    EXPECT_EQ(pAnswer->m_Error.m_nNumber, 0) << pAnswer->m_Error.m_sText;
    const auto pComplete = session.Complete(0);
    EXPECT_EQ(pComplete->m_Error.m_nNumber, 0) << pComplete->m_Error.m_sText;
    ASSERT_TRUE(WaitUntil([&] { return !m_Archive.Completions().empty(); }, std::chrono::seconds(60)));
    // A file failed: the session is not complete.
    EXPECT_EQ(m_Archive.Completions(), std::vector<int64_t>{0});
    session.End();
    EXPECT_TRUE(SessionsClosed());

    CTestNativeArchive::File file;
    ASSERT_TRUE(ArchivedFile("damaged", "file-9801", file));
    EXPECT_EQ(file.nLastOperation, nativearchiveset::kChunkCutShort) << "the failed file was not cut short";
    EXPECT_GE(file.nChunks, 2);
    // The framed file failed before its first chunk: nothing of it stays.
    EXPECT_FALSE(ArchivedFile("damaged", "file-9802", file) && file.nLastOperation != nativearchiveset::kChunkCutShort)
        << "a file with an incomplete sub-block arrived as whole";
    ASSERT_TRUE(ArchivedFile("damaged", "file-9803", file));
    ExpectArrivedEqual(file, sound, "file-9803");
    EXPECT_FALSE(ArchivedFile("damaged", "file-9804", file)) << "a file with a sub-block shorter than its head was sent";
    // Of the cut chain generation at most a cut-short file arrived.
    for (const auto& [key, one] : m_Archive.Files())
        if (key.second != "file-9801" && key.second != "file-9803") {
            EXPECT_EQ(one.nLastOperation, nativearchiveset::kChunkCutShort) << key.second << " arrived as whole";
        }
    // The failures are the session's errors, each with its stored file: a
    // bad padding count, an incomplete sub-block at the data's end, one
    // shorter than its head, bytes left over at a delta block's end.
    for (const auto& [pszText, pszFile] : std::vector<std::pair<const char*, const char*>>{
             {"Invalid data padding size: 17", "9801.1"},
             {"Invalid sub-block length", "9802.1"},
             {"Invalid sub-block length: 2 ", "9804.1"},
             {"Invalid sub-block length", "9805.2"}})
        EXPECT_TRUE(QueryBecomes(std::string("SELECT count(*) > 0 FROM event_log WHERE ev_text LIKE '%") + pszText +
                                     "%' AND ev_text LIKE '%" + pszFile + "%'",
                                 "t", std::chrono::seconds(30)))
            << pszText << " " << pszFile << "\n"
            << Query("SELECT ev_text FROM event_log ORDER BY ev_id DESC LIMIT 20");
}

// Ten workers (the thread counts 5 and 5) share one directory of many
// files and the tree's directories; every file arrives equal and the
// session completes.
TEST_F(NativeArchiveSessionTest, TenWorkersDeliverEveryFileAndTheSessionCompletes)
{
    StartWith("Native Archive Plain Link : 1\n");
    if (HasFatalFailure() || IsSkipped())
        return;
    const STreeState state = BackUpTree();
    ASSERT_FALSE(HasFatalFailure());
    const int64_t nDirectory = state.files.front().nDirectoryId;
    SArchiveLocationScope location(LocationRoot());
    const SClientKeys keys = ArchiveKeys();
    CClientCompressors codecs;
    std::string sWhy;
    std::map<std::string, Bytes> plains;
    std::vector<RestoreReqFilesList> items;
    for (int64_t nFileId = 9601; nFileId <= 9640; ++nFileId) {
        SCodedFileRecipe recipe;
        recipe.plain = ArchivePattern(20000 + static_cast<size_t>(nFileId % 7) * 90000, nFileId);
        recipe.nCode = nFileId % 3 == 0 ? kCodeLzo : (nFileId % 3 == 1 ? kCodeZlib : kCodeNone);
        recipe.eSlot = nFileId % 2 == 0 ? EKeySlot::Client : EKeySlot::Account;
        recipe.sName = "many-" + std::to_string(nFileId);
        Bytes stored;
        ASSERT_TRUE(CodedStoredFile(codecs, keys, recipe, stored, sWhy)) << sWhy;
        WriteStored(StoredPath(nDirectory, nFileId), stored);
        plains[recipe.sName] = recipe.plain;
        RestoreReqFilesList item;
        item.m_nFileId = nFileId;
        item.m_nGeneration = 1;
        items.push_back(item);
    }

    Configure(0, 5, 5);
    CRestoreSession session;
    LogIn(session.Client());
    ASSERT_FALSE(HasFatalFailure());
    const auto pStarted = session.Start(ArchiveRequest(ArchiveClientKey()));
    ASSERT_EQ(pStarted->m_Error.m_nNumber, 0) << pStarted->m_Error.m_sText;
    EXPECT_EQ(session.CallFiles(static_cast<int32_t>(CTreeBackup::kApplicationId), nDirectory, "many", items)
                  ->m_Error.m_nNumber,
              0);
    std::map<std::string, std::vector<const SStateFile*>> treeDirs;
    for (const SStateFile& f : state.files)
        treeDirs["tree/" + fs::path(f.sPath).parent_path().string()].push_back(&f);
    for (const auto& [sDirText, files] : treeDirs) {
        std::vector<RestoreReqFilesList> dirItems;
        for (const SStateFile* f : files) {
            RestoreReqFilesList item;
            item.m_nFileId = f->nFileId;
            item.m_nGeneration = f->nGeneration;
            dirItems.push_back(item);
        }
        EXPECT_EQ(session.CallFiles(static_cast<int32_t>(CTreeBackup::kApplicationId), files.front()->nDirectoryId,
                                    sDirText, dirItems)
                      ->m_Error.m_nNumber,
                  0)
            << sDirText;
    }
    EXPECT_EQ(session.Complete(0)->m_Error.m_nNumber, 0);
    ASSERT_TRUE(WaitUntil([&] { return !m_Archive.Completions().empty(); }, std::chrono::seconds(60)));
    EXPECT_EQ(m_Archive.Completions(), std::vector<int64_t>{1})
        << Query("SELECT ev_text FROM event_log WHERE type = 2 ORDER BY ev_id DESC LIMIT 20");
    session.End();
    EXPECT_TRUE(SessionsClosed());
    ASSERT_FALSE(m_Archive.Sessions().empty());
    EXPECT_EQ(m_Archive.Sessions().back().nThreadSingle, 5);
    EXPECT_EQ(m_Archive.Sessions().back().nThreadMulti, 5);
    for (const auto& [sName, plain] : plains) {
        CTestNativeArchive::File file;
        ASSERT_TRUE(ArchivedFile("many", sName, file)) << sName;
        ExpectArrivedEqual(file, plain, sName);
    }
    for (const SStateFile& f : state.files) {
        CTestNativeArchive::File file;
        ASSERT_TRUE(ArchivedFile("tree/" + fs::path(f.sPath).parent_path().string(),
                                 fs::path(f.sPath).filename().string(), file))
            << f.sPath;
        ExpectArrivedEqual(file, ReadFileBytes(Path("tree") + "/" + f.sPath), f.sPath);
    }
}

// The archive server holds the file data back and releases it; when its
// link is lost the file being sent fails, the client's Complete is still
// answered, and the set is free for the next session.
TEST_F(NativeArchiveSessionTest, HeldDataWaitsForTheReleaseAndALostLinkFailsTheFileButFreesTheSet)
{
    StartWith("Native Archive Plain Link : 1\n");
    if (HasFatalFailure() || IsSkipped())
        return;
    const STreeState state = BackUpTree();
    ASSERT_FALSE(HasFatalFailure());
    const int64_t nDirectory = state.files.front().nDirectoryId;
    SArchiveLocationScope location(LocationRoot());
    const SClientKeys keys = ArchiveKeys();
    CClientCompressors codecs;
    std::string sWhy;
    std::map<int64_t, Bytes> plains;
    for (int64_t nFileId : {9901, 9902}) {
        SCodedFileRecipe recipe;
        recipe.plain = ArchivePattern(1300000, nFileId);
        recipe.nCode = kCodeZlib;
        recipe.sName = "large-" + std::to_string(nFileId);
        Bytes stored;
        ASSERT_TRUE(CodedStoredFile(codecs, keys, recipe, stored, sWhy)) << sWhy;
        WriteStored(StoredPath(nDirectory, nFileId), stored);
        plains[nFileId] = recipe.plain;
    }
    const auto firstChunkOf = [&](const std::string& sName) {
        for (const CTestNativeArchive::Chunk& chunk : m_Archive.Chunks())
            if (chunk.sName == sName && chunk.nOperation == nativearchiveset::kChunkFirst)
                return true;
        return false;
    };
    const auto item = [](int64_t nFileId) {
        RestoreReqFilesList one;
        one.m_nFileId = nFileId;
        one.m_nGeneration = 1;
        return std::vector<RestoreReqFilesList>{one};
    };

    Configure(0, 1, 0);
    CRestoreSession session;
    LogIn(session.Client());
    ASSERT_FALSE(HasFatalFailure());
    const auto pStarted = session.Start(ArchiveRequest(ArchiveClientKey()));
    ASSERT_EQ(pStarted->m_Error.m_nNumber, 0) << pStarted->m_Error.m_sText;

    // Held: the first chunk (answered with the handle) goes, the rest waits.
    m_Archive.SendQueueState(0);
    EXPECT_EQ(session.CallFiles(static_cast<int32_t>(CTreeBackup::kApplicationId), nDirectory, "held", item(9901))
                  ->m_Error.m_nNumber,
              0);
    ASSERT_TRUE(WaitUntil([&] { return firstChunkOf("large-9901"); }, std::chrono::seconds(30)));
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    CTestNativeArchive::File file;
    ASSERT_TRUE(ArchivedFile("held", "large-9901", file));
    EXPECT_EQ(file.nChunks, 1) << "data went while it was held";
    m_Archive.SendQueueState(1);
    ASSERT_TRUE(WaitUntil(
        [&] { return ArchivedFile("held", "large-9901", file) && file.nLastOperation == nativearchiveset::kChunkLast; },
        std::chrono::seconds(30)));
    ExpectArrivedEqual(file, plains[9901], "large-9901");

    // Held again, and the link goes while a file waits.
    m_Archive.SendQueueState(0);
    EXPECT_EQ(session.CallFiles(static_cast<int32_t>(CTreeBackup::kApplicationId), nDirectory, "lost", item(9902))
                  ->m_Error.m_nNumber,
              0);
    ASSERT_TRUE(WaitUntil([&] { return firstChunkOf("large-9902"); }, std::chrono::seconds(30)));
    m_Archive.Stop();
    const auto pComplete = session.Complete(0);
    EXPECT_EQ(pComplete->m_Error.m_nNumber, 0) << pComplete->m_Error.m_sText;
    session.End();
    EXPECT_TRUE(SessionsClosed());
    EXPECT_TRUE(QueryBecomes("SELECT count(*) > 0 FROM event_log WHERE ev_text LIKE '%Connection not valid%' AND "
                             "ev_text LIKE '%9902%'",
                             "t", std::chrono::seconds(30)))
        << Query("SELECT ev_text FROM event_log ORDER BY ev_id DESC LIMIT 20");

    // The set is free again: a session with another archive server starts
    // and completes.
    CTestNativeArchive other;
    ASSERT_TRUE(other.Start());
    other.AcceptKey(kArchiveLoginKey);
    Configure(0, 1, 0, other.Port());
    CRestoreSession next;
    LogIn(next.Client());
    ASSERT_FALSE(HasFatalFailure());
    const auto pNext = next.Start(ArchiveRequest(ArchiveClientKey()));
    ASSERT_EQ(pNext->m_Error.m_nNumber, 0) << pNext->m_Error.m_sText;
    EXPECT_EQ(next.Complete(0)->m_Error.m_nNumber, 0);
    ASSERT_TRUE(WaitUntil([&] { return !other.Completions().empty(); }, std::chrono::seconds(30)));
    EXPECT_EQ(other.Completions(), std::vector<int64_t>{1});
    next.End();
    EXPECT_TRUE(SessionsClosed());
}

// A stop of the server while the session waits for the client ends it at
// once: the archive server learns that the session did not complete.
TEST_F(NativeArchiveSessionTest, AStopWhileTheSessionWaitsForTheClientEndsItIncomplete)
{
    StartWith("Native Archive Plain Link : 1\n");
    if (HasFatalFailure() || IsSkipped())
        return;
    const STreeState state = BackUpTree();
    ASSERT_FALSE(HasFatalFailure());
    const SStateFile& f = state.files.front();
    Configure(0, 1, 0);
    CRestoreSession session;
    LogIn(session.Client());
    ASSERT_FALSE(HasFatalFailure());
    const auto pStarted = session.Start(ArchiveRequest(ArchiveClientKey()));
    ASSERT_EQ(pStarted->m_Error.m_nNumber, 0) << pStarted->m_Error.m_sText;
    RestoreReqFilesList item;
    item.m_nFileId = f.nFileId;
    item.m_nGeneration = f.nGeneration;
    EXPECT_EQ(
        session.CallFiles(static_cast<int32_t>(CTreeBackup::kApplicationId), f.nDirectoryId, "before-stop", {item})
            ->m_Error.m_nNumber,
        0);
    CTestNativeArchive::File file;
    ASSERT_TRUE(WaitUntil([&] { return ArchivedFile("before-stop", fs::path(f.sPath).filename().string(), file); },
                          std::chrono::seconds(30)));
    BeginStop();
    ASSERT_TRUE(WaitUntil([&] { return !m_Archive.Completions().empty(); }, std::chrono::seconds(60)));
    EXPECT_EQ(m_Archive.Completions(), std::vector<int64_t>{0});
    WaitStopped();
}

}  // namespace nativearchivesession_pg
