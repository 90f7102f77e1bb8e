// The deletion session over stored files on one storage location in a
// temporary directory, with the file-delete log and the set row in the test
// database: delta chains written as the server stores them (master and
// deltas, the master's and deltas' dependent links as the writer records
// them), regular files, file-store entries, library links and hidden
// generations; deletions of one, several, the newest or all generations
// with hiding (configuration item 1) on and off; injected faults; whole
// directories and the set.  After every case each kept generation is
// rebuilt through the delta restorer and compared with its source, and the
// log rows and counters are held against the generations really gone.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "activity/deletion/deleteactivity.h"
#include "api/apimanager.h"
#include "api/xdrarchive.h"
#include "common/bytes.h"
#include "common/deltachain/chainbuilder.h"
#include "common/deltachain/chainwriter.h"
#include "common/keynumber.h"
#include "common/overridesettings.h"
#include "common/pgstoragefixture.h"
#include "common/recordinglibraryqueues.h"
#include "common/storedfile.h"
#include "common/testchannel.h"
#include "common/waituntil.h"
#include "extendfs/dirdesc.h"
#include "extendfs/extendfsmanager.h"
#include "extendfs/pathmanager.h"
#include "ombrixapi/records/deleterequestrecords.h"
#include "ombrixapi/records/filetransferrecords.h"
#include "qvdelta/deltarestorer.h"
#include "qvsystem/director/director.h"
#include "qvsystem/director/directorrecords.h"
#include "qvlocale/localizedstring.h"
#include "system/stores/filestore.h"
#include "system/stores/headerpatch.h"
#include "system/stores/idcache.h"
#include "system/stores/idcacheentry.h"
#include "system/stores/zekstub.h"
#include "system/stores/zekstubformat.h"
#include "util/configids.h"
#include "fakearchivinglink.h"

namespace {

constexpr int64_t kDelAccount = 1;
constexpr int64_t kDelClient = 20;
constexpr int64_t kDelSet = 7;
constexpr int64_t kDelApp = 3;
constexpr int64_t kDelDir = 4;
constexpr int64_t kDelTime = 1800000000;
constexpr int64_t kChainFile = 10;

Bytes Content(size_t nBytes, unsigned nSeed)
{
    Bytes b(nBytes);
    uint32_t x = nSeed * 2654435761u + 11;
    for (auto& c : b) {
        x = x * 1103515245u + 12345u;
        c = static_cast<unsigned char>(x >> 16);
    }
    return b;
}

// Generation i of a chain: the previous one with one block changed and a
// little appended, so deltas share most blocks with their base.
std::vector<Bytes> ChainContents(size_t nCount, unsigned nSeed)
{
    std::vector<Bytes> out;
    Bytes current = Content(5 * 1024, nSeed);
    for (size_t i = 0; i < nCount; ++i) {
        if (i > 0) {
            const Bytes change = Content(1024, nSeed * 31 + static_cast<unsigned>(i));
            std::copy(change.begin(), change.end(), current.begin() + static_cast<long>((i % 5) * 1024));
            const Bytes more = Content(100, nSeed + 7 * static_cast<unsigned>(i));
            current.insert(current.end(), more.begin(), more.end());
        }
        out.push_back(current);
    }
    return out;
}

class DeleteActivityTest : public CPgStorageTest {
protected:
    DeleteActivityTest() : CPgStorageTest("qvdeleteactivity_") {}

    void SetUp() override
    {
        CPgStorageTest::SetUp();
        if (IsSkipped() || HasFatalFailure())
            return;
        ShadowTable("file_delete_logs");
        ShadowTable("backup_sets");
        Exec("INSERT INTO backup_sets (set_id, box_id, req_id, set_name) VALUES (70, 20, 7, 'Set A')");
        PutDescription(Logical(0), "Set A");
        MakeDirectory(kDelApp, kDelDir);
        m_Settings.SetLong(configid::kRecycling, 1);
    }
    void TearDown() override
    {
        Finish();
        m_Settings.SetLong(configid::kRecycling, 1);
        CPgStorageTest::TearDown();
    }

    // The first column of each row, one a line.
    std::string Query(const std::string& sSQL) { return Rows(sSQL, 1); }
    int64_t LogRows() { return std::stoll("0" + Query("SELECT count(*) FROM file_delete_logs")); }

    static std::string Logical(int64_t nApp, int64_t nDir = 0, int64_t nFile = 0, int64_t nGeneration = 0)
    {
        std::string s;
        g_sPathManager.GetSetPath(s, kDelAccount, kDelClient, kDelSet, nApp, nDir, nFile, nGeneration);
        return s;
    }
    std::string Physical(const std::string& sLogical) { return Path("loc1/" + sLogical); }
    bool Exists(int64_t nFile, int64_t nGeneration, int64_t nDir = kDelDir)
    {
        return std::filesystem::exists(Physical(Logical(kDelApp, nDir, nFile, nGeneration)));
    }
    void PutDescription(const std::string& sLogical, const std::string& sName, uint64_t nFlags = 0)
    {
        std::filesystem::create_directories(Physical(sLogical));
        CDirDesc desc(g_sPathManager.GetExtendFS());
        desc.text1 = sName;
        desc.flags = nFlags;
        desc.syncTime = 100;
        CApiError error;
        ASSERT_TRUE(desc.Save(sLogical, error)) << error.m_sText;
    }
    uint64_t DescriptionFlags(const std::string& sLogical)
    {
        CDirDesc desc(g_sPathManager.GetExtendFS());
        CApiError error;
        EXPECT_TRUE(desc.Load(sLogical, error)) << error.m_sText;
        return desc.flags;
    }
    void MakeDirectory(int64_t nApp, int64_t nDir) { PutDescription(Logical(nApp, nDir), "C:\\data\\dir"); }

    // A chain of nCount generations (1, 2, ...) of the file, written as
    // stored and linked as the writer links them.
    void WriteChain(int64_t nFile, size_t nCount, unsigned nSeed, int64_t nDir = kDelDir)
    {
        deltachain::SChainOptions options;
        options.blockSize = 1024;
        options.ids = {kDelAccount, kDelClient, kDelSet, kDelApp, nDir, nFile};
        options.name = "chain" + std::to_string(nFile) + ".bin";
        const std::vector<Bytes> contents = ChainContents(nCount, nSeed);
        const deltachain::SDeltaChain chain = deltachain::BuildChain(contents, options);
        std::string sWhy;
        ASSERT_TRUE(deltachain::WriteChainUnderRoot(chain, g_sPathManager, Path("loc1"), sWhy)) << sWhy;
        for (size_t i = 0; i < contents.size(); ++i) {
            const int64_t g = static_cast<int64_t>(i) + 1;
            m_Sources[{nDir, nFile, g}] = contents[i];
            if (i + 1 < contents.size()) {
                CApiError error;
                ASSERT_TRUE(SetHeaderLinkId(Logical(kDelApp, nDir, nFile, g), static_cast<int32_t>(g + 1),
                                            chain.files[i].backupTime, error))
                    << error.m_sText;
            }
        }
    }
    // A regular stored file (flags 0, or a library link's bits).
    void WriteRegular(int64_t nFile, int64_t nGeneration, uint32_t nFlags = 0, int64_t nDir = kDelDir)
    {
        const Bytes data = Content(300, static_cast<unsigned>(nFile * 10 + nGeneration));
        const std::string sBytes = StoredHeaderBytes(23, nFlags, data.size(), "plain.txt") +
                                   std::string(data.begin(), data.end());
        const std::filesystem::path path(Physical(Logical(kDelApp, nDir, nFile, nGeneration)));
        std::filesystem::create_directories(path.parent_path());
        std::ofstream(path, std::ios::binary | std::ios::trunc) << sBytes;
    }
    void WriteStoreEntry(int64_t nFile, int64_t nGeneration, int64_t nDir = kDelDir)
    {
        const Bytes data = Content(200, static_cast<unsigned>(nFile * 10 + nGeneration));
        const std::string sBytes =
            StoredHeaderBytes(23, 0, data.size(), "small.txt") + std::string(data.begin(), data.end());
        CFileStore store(&g_sPathManager);
        CApiError error;
        ASSERT_TRUE(store.Open(kDelAccount, kDelClient, kDelSet, kDelApp, nDir, error, CFileStore::MODE_READ_WRITE))
            << error.m_sText;
        ASSERT_TRUE(store.WriteEntry(static_cast<int32_t>(nFile), static_cast<int32_t>(nGeneration), sBytes.data(),
                                     static_cast<int32_t>(sBytes.size()), error))
            << error.m_sText;
        store.Close();
    }
    bool StoreHas(int64_t nFile, int64_t nGeneration, int64_t nDir = kDelDir)
    {
        CFileStore store(&g_sPathManager);
        CApiError error;
        store.Open(kDelAccount, kDelClient, kDelSet, kDelApp, nDir, error, CFileStore::MODE_READ);
        return store.IsOpen() && store.HasEntry(static_cast<int32_t>(nFile), static_cast<int32_t>(nGeneration));
    }

    // The generation's data as the delta restorer rebuilds it (client
    // stream: the header first, then the data); empty with a failure.
    Bytes Restore(int64_t nFile, int64_t nGeneration, int64_t nDir = kDelDir)
    {
        StoredFileKey key;
        key.nAccountId = kDelAccount;
        key.nBoxId = kDelClient;
        key.nSetId = kDelSet;
        key.nApplicationId = kDelApp;
        key.nDirectoryId = nDir;
        key.nFileId = nFile;
        key.nGeneration = nGeneration;
        CDeltaRestorer restorer(&g_sPathManager);
        CApiError error;
        if (!restorer.Open(key, kRestoreClientStream, error, nullptr, 0)) {
            ADD_FAILURE() << "open " << nGeneration << ": " << error.m_sText;
            return {};
        }
        Bytes out;
        unsigned char buffer[8192];
        bool bEnd = false;
        while (!bEnd) {
            const int n = restorer.Read(buffer, sizeof(buffer), bEnd, error);
            if (n < 0) {
                ADD_FAILURE() << "read " << nGeneration << ": " << error.m_sText;
                return {};
            }
            out.insert(out.end(), buffer, buffer + n);
        }
        return out;
    }
    // The data of a client stream (the restorer's output type 2): after the
    // 79-byte header (no signature, no ACL here) one record per block: type,
    // cipher, length (4 bytes) and the bytes.
    static Bytes PlainOf(const Bytes& stream)
    {
        Bytes plain;
        size_t n = 79;
        while (n + 6 <= stream.size()) {
            const size_t nLength = static_cast<size_t>(stream[n + 2]) | static_cast<size_t>(stream[n + 3]) << 8 |
                                   static_cast<size_t>(stream[n + 4]) << 16 | static_cast<size_t>(stream[n + 5]) << 24;
            n += 6;
            if (n + nLength > stream.size())
                return {};
            plain.insert(plain.end(), stream.begin() + static_cast<long>(n), stream.begin() + static_cast<long>(n + nLength));
            n += nLength;
        }
        return n == stream.size() ? plain : Bytes{};
    }
    // Every generation of the chain file still stored (as g or -g) rebuilds
    // to its source.
    void ExpectKeptRestore(int64_t nFile, const std::set<int64_t>& kept, const std::string& sCase,
                           int64_t nDir = kDelDir)
    {
        for (int64_t g : kept) {
            ASSERT_TRUE(Exists(nFile, g, nDir)) << sCase << ": kept generation " << g << " is gone";
            const Bytes& source = m_Sources[{nDir, nFile, g}];
            EXPECT_EQ(PlainOf(Restore(nFile, g, nDir)), source) << sCase << ": generation " << g << " restores other bytes";
        }
    }

    // ---- the session
    CDeleteActivity& Start(int32_t nFlags = 0)
    {
        m_pChannel = new CTestChannel();
        m_pConnection = std::make_shared<Api_Manager>(0, false);
        m_pConnection->Attach(std::make_shared<XDRArchive>(m_pChannel, 1024, 1024), nullptr);
        m_pActivity = std::make_shared<CDeleteActivity>("Set A", "label", kDelClient, kDelSet, nFlags, m_pConnection);
        m_pActivity->SetAccountId(kDelAccount);
        m_pActivity->SetOwner(100, "100000000020");
        m_pActivity->SetStepHook([this](CDeleteActivity::Step step, int64_t nFile, int64_t nGeneration) {
            return !m_Hook || m_Hook(step, nFile, nGeneration);
        });
        m_Thread = std::thread([this] { m_pActivity->Run(); });
        return *m_pActivity;
    }
    // Serves one request; the activity's last error when it failed (else
    // number 0).
    CApiError Serve(int32_t nFlags, int64_t nApp, int64_t nDir, const std::vector<DeleteRequestList>& items = {})
    {
        auto* pRequest = new DeleteRequest_Request_Msg();
        pRequest->m_Header.m_nDeleteFlags = nFlags;
        pRequest->m_Header.m_nDirKey1 = nApp;
        pRequest->m_Header.m_nDirKey2 = nDir;
        pRequest->m_Header.m_nSyncTime = kDelTime;
        for (const DeleteRequestList& item : items)
            pRequest->m_Items.push_back(item);
        const int64_t nErrors = m_pActivity->GetErrorCount();
        const int64_t nServed = m_pActivity->GetServedCount();
        EXPECT_EQ(m_pActivity->HandleClientMessage(pRequest, new DeleteRequest_Response_Msg(), 5), 0x600);
        EXPECT_TRUE(WaitUntil([&] { return m_pActivity->GetServedCount() > nServed; }, std::chrono::seconds(60)));
        CApiError error;
        if (m_pActivity->GetErrorCount() > nErrors)
            m_pActivity->GetLastError(error);
        return error;
    }
    void Finish()
    {
        // Closing the connection ends the session, and lets go of what the
        // session posted (each message holds the connection).
        if (m_pConnection)
            m_pConnection->Close(true);
        if (m_Thread.joinable()) {
            m_pActivity->WakeIO();
            m_Thread.join();
        }
        if (m_pConnection)
            m_pConnection->Shutdown();
        m_pConnection.reset();
    }

    COverrideSettings m_Settings;
    std::shared_ptr<CRecordingLibraryQueues> m_pQueues = std::make_shared<CRecordingLibraryQueues>();
    CLibraryQueuesInstall m_Install{m_pQueues};
    std::map<std::array<int64_t, 3>, Bytes> m_Sources;
    CTestChannel* m_pChannel = nullptr;   // owned by the connection's archive
    std::shared_ptr<Api_Manager> m_pConnection;
    std::shared_ptr<CDeleteActivity> m_pActivity;
    std::thread m_Thread;
    CDeleteActivity::StepHook m_Hook;
};

// A chain master (1) and deltas 2, 3, 4, each on the one before, times the
// deletions, with hiding on and off.  Hiding keeps a deleted generation
// that later kept ones need as -g; without it the kept ones are rebuilt on
// what is kept and the deleted ones go.  Either way every kept generation
// restores, and each deleted generation is one log row and one count.
TEST_F(DeleteActivityTest, ChainDeletionsKeepEveryKeptGenerationRestorable)
{
    const struct {
        const char* pszCase;
        std::vector<int64_t> deleted;   // 0: every generation (an item of generation 0)
        bool bHide;
        std::set<int64_t> hidden;       // stored as -g afterwards
    } kCases[] = {
        {"one inside, hiding", {2}, true, {2}},
        {"one inside, rebuilding", {2}, false, {}},
        {"several, hiding", {2, 3}, true, {2, 3}},
        {"several, rebuilding", {2, 3}, false, {}},
        {"the newest, hiding", {4}, true, {}},
        {"the newest two, rebuilding", {3, 4}, false, {}},
        {"the newest two, hiding", {3, 4}, true, {}},
        {"the master, hiding", {1}, true, {1}},
        {"the master, rebuilding", {1}, false, {}},
        {"all, hiding", {0}, true, {}},
        {"all, rebuilding", {0}, false, {}},
    };
    unsigned nSeed = 1;
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.pszCase);
        std::filesystem::remove_all(Physical(Logical(kDelApp, kDelDir)));
        MakeDirectory(kDelApp, kDelDir);
        WriteChain(kChainFile, 4, nSeed++);
        Exec("DELETE FROM file_delete_logs");
        m_Settings.SetLong(configid::kRecycling, c.bHide ? 1 : 0);
        m_pQueues->TakeRemovals();
        Start();
        std::vector<DeleteRequestList> items;
        std::set<int64_t> marked;
        for (int64_t g : c.deleted) {
            items.push_back(DeleteRequestList{kChainFile, g, 0});
            if (g == 0)
                marked = {1, 2, 3, 4};
            else
                marked.insert(g);
        }
        const CApiError error = Serve(0, kDelApp, kDelDir, items);
        EXPECT_EQ(error.m_nNumber, 0) << error.m_sText;
        std::set<int64_t> kept;
        for (int64_t g = 1; g <= 4; ++g) {
            if (marked.count(g) == 0)
                kept.insert(g);
            else
                EXPECT_FALSE(Exists(kChainFile, g)) << "generation " << g << " is still stored";
            EXPECT_EQ(Exists(kChainFile, -g), c.hidden.count(g) != 0) << "hidden " << g;
        }
        ExpectKeptRestore(kChainFile, kept, c.pszCase);
        EXPECT_EQ(LogRows(), static_cast<int64_t>(marked.size()));
        EXPECT_EQ(m_pActivity->GetCounters().Count(), static_cast<int64_t>(marked.size()));
        // Each chain generation that went or was hidden tells the library
        // worker to drop its private-file rows.
        size_t nPrivate = 0;
        for (const auto& removal : m_pQueues->TakeRemovals())
            nPrivate += removal.bLibFiles ? 0 : 1;
        EXPECT_EQ(nPrivate, marked.size());
        Finish();
        // No set was emptied.
        EXPECT_FALSE(m_pActivity->SetWasRemoved());
    }
}

// A second deletion on a chain that already holds a hidden generation: the
// hidden one goes only once nothing kept needs it.  Regular files, entries
// of the directory's file store and library links go in the same request.
TEST_F(DeleteActivityTest, HiddenGenerationsFileStoreEntriesAndLibraryLinks)
{
    WriteChain(kChainFile, 4, 40);
    WriteRegular(20, 1);
    WriteRegular(20, 2);
    WriteStoreEntry(21, 1);
    WriteStoreEntry(21, 2);
    WriteRegular(22, 1, 0x20000);
    Start();
    // 2 is hidden: 3 and 4 need it.
    ASSERT_EQ(Serve(0, kDelApp, kDelDir, {{kChainFile, 2, 0}}).m_nNumber, 0);
    ASSERT_TRUE(Exists(kChainFile, -2));
    ExpectKeptRestore(kChainFile, {1, 3, 4}, "after the hide");

    m_pQueues->TakeRemovals();
    const CApiError error = Serve(0x01, kDelApp, kDelDir,
                                  {{kChainFile, 3, 0}, {kChainFile, 4, 0}, {20, 1, 0}, {21, 2, 0}, {22, 1, 0}});
    EXPECT_EQ(error.m_nNumber, 0) << error.m_sText;
    // The newest two went outright, and -2 with them: only 1 is left.
    EXPECT_FALSE(Exists(kChainFile, 3));
    EXPECT_FALSE(Exists(kChainFile, 4));
    EXPECT_FALSE(Exists(kChainFile, -2));
    ExpectKeptRestore(kChainFile, {1}, "after the second deletion");
    EXPECT_FALSE(Exists(20, 1));
    EXPECT_TRUE(Exists(20, 2));
    EXPECT_TRUE(StoreHas(21, 1));
    EXPECT_FALSE(StoreHas(21, 2));
    EXPECT_FALSE(Exists(22, 1));
    // One row per generation deleted or hidden: 2, then 3, 4, 20.1, 21.2, 22.1.
    EXPECT_EQ(LogRows(), 6);
    const CDeleteActivity::Counters counters = m_pActivity->GetCounters();
    EXPECT_EQ(counters.m_nDeltasDeleted, 3);
    EXPECT_EQ(counters.m_nLibraryDeleted, 1);
    EXPECT_EQ(counters.m_nFilesDeleted, 2);
    EXPECT_EQ(counters.m_nBytesDeleted, 300 + 200);
    bool bLibraryTask = false;
    for (const auto& removal : m_pQueues->TakeRemovals())
        if (removal.bLibFiles)
            bLibraryTask = removal.ids == std::array<int64_t, 7>{kDelAccount, kDelClient, kDelSet, kDelApp, kDelDir,
                                                                 22, 1};
    EXPECT_TRUE(bLibraryTask);
    EXPECT_EQ(Query("SELECT file_name FROM file_delete_logs WHERE file_name = 'plain.txt'"), "plain.txt\nplain.txt\n");
}

// The directory's id-cache entry is rebuilt from the directory while the
// request runs.  When its file store cannot be read, the rebuilt entry
// lacks the store's generations: the record is removed (its readers list
// the directory) instead of being written without them.
TEST_F(DeleteActivityTest, AnUnreadableFileStoreLeavesNoRecordWithoutItsGenerations)
{
    MakeDirectory(kDelApp, kDelDir);
    WriteRegular(20, 1);
    WriteRegular(20, 2);
    // A directory where the store file should be: it exists, and no open
    // for writing succeeds.
    std::filesystem::create_directories(Physical(Logical(kDelApp, kDelDir)) + "/_file_store");
    {
        CBackupIDCache cache(kDelAccount, kDelClient, kDelSet, CBackupIDCache::MODE_READ_WRITE, &g_sPathManager);
        CApiError error;
        ASSERT_TRUE(cache.Load(error)) << error.m_sText;
        auto pEntry = std::make_shared<CBackupIDCacheDirEntry>();
        pEntry->m_nBackupTime = 100;  // the description's time
        for (const auto& [nFile, nGen] : std::set<CBackupIDCacheDirEntry::Pair>{{20, 1}, {20, 2}, {21, 1}})
            pEntry->AddEntry(nFile, nGen);
        ASSERT_TRUE(cache.Save(kDelApp, kDelDir, pEntry, error)) << error.m_sText;
        cache.Reset(true);
    }
    Start();
    Serve(0, kDelApp, kDelDir, {{20, 1, 0}});
    Finish();
    EXPECT_FALSE(Exists(20, 1));
    EXPECT_TRUE(Exists(20, 2));
    CBackupIDCache cache(kDelAccount, kDelClient, kDelSet, CBackupIDCache::MODE_READ, &g_sPathManager);
    CApiError error;
    ASSERT_TRUE(cache.Load(error)) << error.m_sText;
    for (int64_t nTime : {int64_t(100), kDelTime}) {
        std::shared_ptr<CBackupIDCacheDirEntry> pEntry;
        CApiError missing;
        EXPECT_FALSE(cache.Lookup(kDelApp, kDelDir, nTime, pEntry, missing)) << nTime;
        EXPECT_EQ(missing.m_nNumber, CTranslatedLocalizedString("RODOZIRIZ_DIR_NOT_FOUND_ERR").m_nNumber)
            << missing.m_sText;
    }
}

// Faults while a generation of the chain is deleted: whatever fails, the
// failing generation stays stored (and unlogged), nothing else is lost and
// every generation still stored restores to its source.
TEST_F(DeleteActivityTest, InjectedFaultsLeaveEveryKeptGenerationRestorable)
{
    const struct {
        const char* pszCase;
        bool bHide;
        CDeleteActivity::Step step;   // the step that fails (kRemoveTree: none, the header is damaged)
        bool bRequestFails;
        std::set<int64_t> goneAfter;   // generations no longer stored as g
    } kCases[] = {
        {"listing error", true, CDeleteActivity::Step::kListEntry, true, {}},
        {"failed move", true, CDeleteActivity::Step::kHideMove, false, {}},
        {"failed link rewrite", true, CDeleteActivity::Step::kHideRelink, false, {}},
        {"failed rebuild", false, CDeleteActivity::Step::kRebuild, true, {}},
        {"failed removal", false, CDeleteActivity::Step::kRemove, false, {}},
        {"unreadable header", true, CDeleteActivity::Step::kRemoveTree, true, {}},
    };
    unsigned nSeed = 60;
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.pszCase);
        std::filesystem::remove_all(Physical(Logical(kDelApp, kDelDir)));
        MakeDirectory(kDelApp, kDelDir);
        WriteChain(kChainFile, 4, nSeed++);
        std::set<int64_t> kept = {1, 2, 3, 4};
        if (c.step == CDeleteActivity::Step::kRemoveTree) {
            // Generation 3 cannot be read: its chain is not known whole.
            std::ofstream(Physical(Logical(kDelApp, kDelDir, kChainFile, 3)), std::ios::trunc) << "damaged";
            kept = {1, 2};
        }
        Exec("DELETE FROM file_delete_logs");
        m_Settings.SetLong(configid::kRecycling, c.bHide ? 1 : 0);
        const CDeleteActivity::Step failing = c.step;
        m_Hook = [failing](CDeleteActivity::Step step, int64_t, int64_t) { return step != failing; };
        Start();
        const CApiError error = Serve(0, kDelApp, kDelDir, {{kChainFile, 2, 0}});
        EXPECT_EQ(error.m_nNumber != 0, true) << "the fault is reported";
        EXPECT_TRUE(Exists(kChainFile, 2));
        EXPECT_FALSE(Exists(kChainFile, -2));
        EXPECT_EQ(LogRows(), 0);
        EXPECT_EQ(m_pActivity->GetCounters().Count(), 0);
        ExpectKeptRestore(kChainFile, kept, c.pszCase);
        (void)c.bRequestFails;
        Finish();
        m_Hook = nullptr;
    }
}

// A link left pointing at g by a hide cut short after its move (g already
// -g): the restorer still finds -g, and the next deletion's chain build
// rewrites the link.
TEST_F(DeleteActivityTest, AHideCutShortAfterItsMoveStillRestores)
{
    WriteChain(kChainFile, 3, 80);
    std::filesystem::rename(Physical(Logical(kDelApp, kDelDir, kChainFile, 2)),
                            Physical(Logical(kDelApp, kDelDir, kChainFile, -2)));
    EXPECT_EQ(PlainOf(Restore(kChainFile, 3)), (m_Sources[{kDelDir, kChainFile, 3}]));

    Start();
    EXPECT_EQ(Serve(0, kDelApp, kDelDir, {{kChainFile, 3, 0}}).m_nNumber, 0);
    EXPECT_FALSE(Exists(kChainFile, 3));
    EXPECT_TRUE(Exists(kChainFile, 1));
    EXPECT_EQ(LogRows(), 1);
}

// Refused requests: nothing is looked at, nothing goes.
TEST_F(DeleteActivityTest, RefusedRequestsDeleteNothing)
{
    WriteChain(kChainFile, 2, 90);
    Start();
    const struct {
        const char* pszCase;
        int32_t nFlags;
        int64_t nApp;
        int64_t nDir;
        bool bItems;
        const char* pszKey;
    } kCases[] = {
        {"items without a directory", 0, kDelApp, 0, true, "QVERR_DELETE_ITEMS_WITHOUT_DIR"},
        {"items in a negative directory", 0, kDelApp, -kDelDir, true, "QVERR_INVALID_DIR_LOCATION"},
        {"items of a negative application", 0, -kDelApp, kDelDir, true, "QVERR_INVALID_DIR_LOCATION"},
        {"a directory without an application", 0x02, 0, kDelDir, false, "QVERR_INVALID_DIR_LOCATION"},
        {"a directory of a negative application", 0x10, -1, kDelDir, false, "QVERR_INVALID_DIR_LOCATION"},
    };
    for (const auto& c : kCases) {
        std::vector<DeleteRequestList> items;
        if (c.bItems)
            items.push_back({kChainFile, 0, 0});
        const CApiError error = Serve(c.nFlags, c.nApp, c.nDir, items);
        EXPECT_EQ(error.m_nNumber, KeyNumber(c.pszKey)) << c.pszCase << ": " << error.m_sText;
    }
    EXPECT_TRUE(Exists(kChainFile, 1));
    EXPECT_TRUE(Exists(kChainFile, 2));
    EXPECT_EQ(LogRows(), 0);
}

// The result of the session is what the client reported with its
// Complete; a session the client never completed counts by its own errors.
TEST_F(DeleteActivityTest, TheClientsCompletionIsTheSessionsResult)
{
    WriteChain(kChainFile, 2, 95);
    const struct {
        const char* pszCase;
        bool bRefused;       // a request the session refuses comes first
        bool bComplete;
        int32_t nClientCode;
        int64_t nResult;
    } kCases[] = {
        {"the client reports a failure", false, true, 5, kCompletionErrors},
        {"the client reports success", false, true, 0, kCompletionClean},
        {"success reported after a refused request", true, true, 0, kCompletionErrors},
        {"no Complete", false, false, 0, kCompletionClean},
        {"no Complete after a refused request", true, false, 0, kCompletionErrors},
    };
    for (const auto& c : kCases) {
        Start();
        if (c.bRefused)
            Serve(0, kDelApp, 0, {{kChainFile, 0, 0}});
        if (c.bComplete) {
            auto* pComplete = new Complete_Request_Msg();
            pComplete->m_Header.m_nValue = c.nClientCode;
            ASSERT_EQ(m_pActivity->HandleClientMessage(pComplete, new Complete_Response_Msg(), 0), 0x600);
            // Once taken from the queue it is served, whatever the
            // connection does meanwhile.
            ASSERT_TRUE(WaitUntil([&] { return m_pActivity->GetQueuedItemCount() == 0; }, std::chrono::seconds(60)));
        }
        Finish();
        EXPECT_EQ(m_pActivity->GetCompletionCode(), c.nResult) << c.pszCase;
    }
    EXPECT_TRUE(Exists(kChainFile, 1));
    EXPECT_TRUE(Exists(kChainFile, 2));
}

// Under a delete lock without an archiver nothing is deleted.
TEST_F(DeleteActivityTest, WithoutAnArchiverADeleteLockedDeletionFails)
{
    WriteRegular(20, 1);
    Start(CDeleteActivity::kDeleteFlagArchive);
    const CApiError error = Serve(0, kDelApp, kDelDir, {{20, 1, 0}});
    EXPECT_EQ(error.m_nNumber, KeyNumber("QVERR_CLN_ZEK_NOT_ALLOWED"));
    EXPECT_TRUE(Exists(20, 1));
    const CApiError tree = Serve(0x02, kDelApp, kDelDir);
    EXPECT_EQ(tree.m_nNumber, KeyNumber("QVERR_CLN_ZEK_NOT_ALLOWED"));
    EXPECT_TRUE(Exists(20, 1));
    EXPECT_EQ(LogRows(), 0);
}

// A delete lock of the account or of the client forces the archive-first
// flag with its warning; without an archiver nothing of the client goes.
TEST_F(DeleteActivityTest, UnderADeleteLockEverythingIsArchivedFirst)
{
    Exec("CREATE TEMP TABLE delete_lock (LIKE public.delete_lock INCLUDING ALL)");
    const struct {
        const char* pszRow;
        const char* pszWho;
    } kCases[] = {
        {"(1, NULL, 1)", "Customer"},
        {"(1, 20, 1)", "Qv-Client"},
    };
    WriteRegular(20, 1);
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.pszRow);
        Exec("DELETE FROM delete_lock");
        Exec(std::string("INSERT INTO delete_lock (account_id, box_id, state) VALUES ") + c.pszRow);
        Start();
        ASSERT_TRUE(WaitUntil([&] { return (m_pActivity->GetDeleteFlags() & CDeleteActivity::kDeleteFlagArchive) != 0; }));
        ASSERT_TRUE(WaitUntil([&] { return m_pActivity->GetWarningCount() > 0; }));
        CApiError warning;
        m_pActivity->GetLastError(warning);
        EXPECT_EQ(warning.m_nNumber, KeyNumber("QVERR_DELETE_LOCKED_DELETE_INFO"));
        EXPECT_EQ(warning.m_nType & 0x200, 0x200);
        EXPECT_NE(warning.m_sText.find(c.pszWho), std::string::npos) << warning.m_sText;
        EXPECT_EQ(Serve(0, kDelApp, kDelDir, {{20, 1, 0}}).m_nNumber, KeyNumber("QVERR_CLN_ZEK_NOT_ALLOWED"));
        EXPECT_EQ(Serve(0x02, kDelApp, kDelDir).m_nNumber, KeyNumber("QVERR_CLN_ZEK_NOT_ALLOWED"));
        EXPECT_TRUE(Exists(20, 1));
        EXPECT_EQ(LogRows(), 0);
        Finish();
    }
}

// With an archiver: a generation the client archived (0x400) is archived,
// recorded in the directory's archive stub (made for it) and deleted; one
// to keep (0x1000 with 0x100) is only archived; the answers carry the job.
TEST_F(DeleteActivityTest, ArchivedItemsReachTheArchiveAndTheStubBeforeTheyGo)
{
    WriteRegular(20, 1);
    WriteRegular(21, 1);
    auto pLink = std::make_shared<testarchive::FakeLink>();
    Start();
    m_pActivity->SetArchivingLink(pLink);
    const CApiError error = Serve(0, kDelApp, kDelDir, {{20, 1, 0x400}, {21, 1, 0x1100}});
    EXPECT_EQ(error.m_nNumber, 0) << error.m_sText;
    EXPECT_FALSE(Exists(20, 1));
    EXPECT_TRUE(Exists(21, 1));
    EXPECT_EQ(LogRows(), 1);
    ASSERT_EQ(pLink->jobs.size(), 1u);
    const auto& archived = pLink->jobs[0]->archived;
    ASSERT_EQ(archived.size(), 2u);
    EXPECT_EQ(archived[0].nFileId, 20);
    EXPECT_EQ(archived[0].generations, std::vector<int64_t>{1});
    EXPECT_EQ(archived[1].nFileId, 21);
    EXPECT_EQ(m_pActivity->GetArchiveJobId(), 501);

    CZekStub stub(&g_sPathManager);
    CApiError stubError;
    ASSERT_TRUE(stub.Open(kDelAccount, kDelClient, kDelSet, kDelApp, kDelDir, stubError, 0, 0,
                          extendfs::g_DefaultScanModeInfo))
        << stubError.m_sText;
    std::vector<CZekStub::Key> keys;
    stub.ListKeys(keys);
    EXPECT_EQ(keys, (std::vector<CZekStub::Key>{{20, 1}}));
    ZekStubRecord record;
    uint8_t nFlags = 0;
    ASSERT_TRUE(stub.Read(20, 1, record, nFlags, stubError)) << stubError.m_sText;
    EXPECT_EQ(record.sName, "plain.txt");
    EXPECT_EQ(record.nFirstReference, 501);
    EXPECT_EQ(record.nSecondReference, kDelTime);
}

// The whole set: every directory of every application goes, each
// generation logged; the emptied set is deactivated with the request's time.
// Whether the director's replication queue holds the set under that kind.
bool ReplicationQueued(int32_t nKind)
{
    std::vector<ReplicationRequest> requests;
    GetQvDirector().ReplicationGetRequests(requests);
    for (const ReplicationRequest& request : requests)
        if (request.nAccountId == kDelAccount && request.nBoxId == kDelClient && request.nSetId == kDelSet &&
            request.nKind == nKind && request.nMemberId == 2)
            return true;
    return false;
}

TEST_F(DeleteActivityTest, AnEmptiedSetIsDeactivatedWithItsDeleteTime)
{
    // The client is shared in a group of two.
    m_Settings.SetLong(configid::kGroupReplication, 1);
    m_Settings.SetLong(configid::kReplicationServerId, 1);
    Exec("CREATE TEMP TABLE qvsys_group (LIKE public.qvsys_group INCLUDING ALL)");
    Exec("CREATE TEMP TABLE qvbox (LIKE public.qvbox INCLUDING ALL)");
    Exec("INSERT INTO qvsys_group VALUES (1, '127.0.0.1'), (2, '127.0.0.2')");
    Exec("INSERT INTO qvbox (box_id, account_num, qvbox_snum, flags) VALUES (20, 'A1', 'C20', 32)");
    WriteChain(kChainFile, 3, 100);
    WriteRegular(20, 1);
    WriteStoreEntry(21, 1);
    MakeDirectory(kDelApp, kDelDir + 1);
    WriteRegular(30, 1, 0, kDelDir + 1);
    MakeDirectory(kDelApp + 1, 9);
    Start();
    const CApiError error = Serve(0x10, 0, 0);
    EXPECT_EQ(error.m_nNumber, 0) << error.m_sText;
    EXPECT_FALSE(std::filesystem::exists(Physical(Logical(0))));
    EXPECT_EQ(LogRows(), 6);
    EXPECT_EQ(m_pActivity->GetCounters().Count(), 6);
    Finish();
    EXPECT_TRUE(m_pActivity->SetWasRemoved());
    EXPECT_EQ(Query("SELECT active || '|' || delete_time FROM backup_sets WHERE req_id = 7"),
              "0|" + std::to_string(kDelTime) + "\n");
    // The removed set's copy at the member is deleted.
    EXPECT_TRUE(ReplicationQueued(1));
}

// Failures of a directory, an application or the set leave the folders
// and the set row in place and mark what did not complete.
TEST_F(DeleteActivityTest, IncompleteTreeDeletionsAreMarkedAndNothingIsDeactivated)
{
    const struct {
        const char* pszCase;
        CDeleteActivity::Step step;   // fails in the second directory (kListEntry) or everywhere
        bool bComplete;               // Complete arrives in the second directory instead
    } kCases[] = {
        {"a stop in the second directory", CDeleteActivity::Step::kRemoveTree, true},
        {"a listing error in the second directory", CDeleteActivity::Step::kListEntry, false},
        {"a failed removal in the second directory", CDeleteActivity::Step::kRemove, false},
        {"a failed mount probe", CDeleteActivity::Step::kMountProbe, false},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.pszCase);
        std::filesystem::remove_all(Physical(Logical(0)));
        PutDescription(Logical(0), "Set A");
        MakeDirectory(kDelApp, kDelDir);
        WriteRegular(20, 1);
        WriteRegular(21, 1);
        MakeDirectory(kDelApp, kDelDir + 1);
        WriteRegular(30, 1, 0, kDelDir + 1);
        WriteRegular(31, 1, 0, kDelDir + 1);
        Exec("UPDATE backup_sets SET active = 1, delete_time = NULL");
        Exec("DELETE FROM file_delete_logs");
        const CDeleteActivity::Step failing = c.step;
        const bool bComplete = c.bComplete;
        // The directories are taken in the listing's order: the second one
        // is the one whose file the hook meets after the other's.
        auto dirOf = [](int64_t nFile) { return nFile >= 30 ? kDelDir + 1 : kDelDir; };
        auto pFirst = std::make_shared<int64_t>(0);
        m_Hook = [this, failing, bComplete, dirOf, pFirst](CDeleteActivity::Step step, int64_t nFile, int64_t) {
            if (step == CDeleteActivity::Step::kMountProbe)
                return failing != step;
            if (nFile < 20)
                return true;
            if (*pFirst == 0)
                *pFirst = dirOf(nFile);
            const bool bSecond = dirOf(nFile) != *pFirst;
            if (bComplete && bSecond && step == CDeleteActivity::Step::kRemove) {
                m_pActivity->HandleClientMessage(new Complete_Request_Msg(), new Complete_Response_Msg(), 0);
                return true;
            }
            return !(bSecond && step == failing);
        };
        Start();
        const CApiError error = Serve(0x10, 0, 0);
        const bool bProbe = c.step == CDeleteActivity::Step::kMountProbe;
        EXPECT_EQ(error.m_nNumber == 0, bProbe) << error.m_sText;
        const int64_t nFirst = *pFirst;
        ASSERT_NE(nFirst, 0);
        const int64_t nSecond = nFirst == kDelDir ? kDelDir + 1 : kDelDir;
        EXPECT_FALSE(std::filesystem::exists(Physical(Logical(kDelApp, nFirst))));
        if (!bProbe) {
            // The second directory keeps what it did not get to (a stop:
            // all but its first file; a failure: the failing files).
            EXPECT_TRUE(std::filesystem::exists(Physical(Logical(kDelApp, nSecond))));
            EXPECT_NE(DescriptionFlags(Logical(kDelApp, nSecond)) & CDeleteActivity::kDescIncomplete, 0u);
            EXPECT_NE(DescriptionFlags(Logical(0)) & CDeleteActivity::kDescIncomplete, 0u);
        }
        // Every row is a generation that is gone.
        int64_t nGone = (Exists(20, 1) ? 0 : 1) + (Exists(21, 1) ? 0 : 1) + (Exists(30, 1, kDelDir + 1) ? 0 : 1) +
                        (Exists(31, 1, kDelDir + 1) ? 0 : 1);
        EXPECT_EQ(LogRows(), nGone);
        Finish();
        if (c.step == CDeleteActivity::Step::kListEntry) {
            // What the broken listing missed would be lost from a record
            // written of it: the second directory has none.
            CBackupIDCache cache(kDelAccount, kDelClient, kDelSet, CBackupIDCache::MODE_READ, &g_sPathManager);
            CApiError error;
            ASSERT_TRUE(cache.Load(error)) << error.m_sText;
            std::shared_ptr<CBackupIDCacheDirEntry> pEntry;
            EXPECT_FALSE(cache.Lookup(kDelApp, static_cast<int32_t>(nSecond), kDelTime, pEntry, error));
            EXPECT_EQ(error.m_nNumber, CTranslatedLocalizedString("RODOZIRIZ_DIR_NOT_FOUND_ERR").m_nNumber)
                << error.m_sText;
        }
        m_Hook = nullptr;
        EXPECT_FALSE(m_pActivity->SetWasRemoved());
        EXPECT_EQ(Query("SELECT active FROM backup_sets WHERE req_id = 7"), "1\n");
    }
}

}  // namespace
