// The system validation activity on a server database of its own and a
// storage location in a test directory: the client's keys escrowed in the
// stored-secret form, a set with every kind of stored file, damage that is
// deleted with its bookkeeping (file store, delta chain, library, id cache,
// sizes, directory and set marks), failures that prove nothing and change
// nothing, a partner that delivers a good copy, and the runs that must not
// stamp last_validation.
#include <gtest/gtest.h>

#include <array>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "activity/validation/qvvalidation.h"
#include "activity/validation/storedvalidation.h"
#include "activity/validation/sysvalidation.h"
#include "api/compression.h"
#include "api/encryptedvalue.h"
#include "api/eventlog.h"
#include "common/backupclient/codedset.h"
#include "common/buildpaths.h"
#include "common/bytes.h"
#include "common/deltachain/chainwriter.h"
#include "common/deltachain/storedset.h"
#include "common/filetree.h"
#include "common/keynumber.h"
#include "common/killpoint.h"
#include "common/recordinglibraryqueues.h"
#include "common/serverconnection.h"
#include "common/serverstoragefixture.h"
#include "common/tempdir.h"
#include "extendfs/dirdesc.h"
#include "extendfs/extendfsmanager.h"
#include "extendfs/pathmanager.h"
#include "extendfs/storagelocation.h"
#include "ombrixapi/records/filetransferrecords.h"
#include "platform/platformfsfaults.h"
#include "qvdelta/restorer.h"
#include "qvlocale/keyerror.h"
#include "system/chain/clientfilequeue.h"
#include "qvsystem/director/director.h"
#include "system/chain/activitymanager.h"
#include "system/libraryservice/libraryqueues.h"
#include "system/stores/filestore.h"
#include "system/stores/idcache.h"
#include "system/stores/idcacheentry.h"
#include "common/validationfiles.h"

namespace sysvalidation_test {

using namespace validationfiles;

// The SQL in this fixture repeats some of these ids as literals: box_id 4 in the key rows, and
// box_id 4 with req_id 5 in LastValidation. A change to kClient or kSet has to be made there too,
// or the queries read and write other rows than the activity does.
constexpr int64_t kAccount = 3;
constexpr int64_t kClient = 4;
constexpr int64_t kSet = 5;
constexpr int64_t kApp = 1;
constexpr int64_t kDir = 6;
// One time serves three places: the sync time of every directory description, the backup time of
// the cached directory entry, and the lookup that reads the entry back. Keep them equal, because
// CachedPairs asks the cache for this very time.
constexpr int64_t kSyncTime = 1700000500;

// Builds repeatable text of exactly n bytes. The line numbers step by 7919 modulo 1000, and since
// the two share no factor, a number returns only after 1000 lines. With seed 1 the first lines
// carry 1, 920 and 839. Different seeds below 1000 start at different numbers, so two contents of
// the same length differ.
Bytes Text(size_t n, unsigned nSeed)
{
    Bytes out;
    for (unsigned i = 0; out.size() < n; ++i) {
        const std::string s = "validated line " + std::to_string((i * 7919u + nSeed) % 1000) + "\n";
        out.insert(out.end(), s.begin(), s.end());
    }
    // The loop stops after the first whole line that reaches n, so the last line is cut here. With
    // n equal to 0 the loop body never runs and the result is empty.
    out.resize(n);
    return out;
}

const unsigned char kSecretsKey[32] = {7, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15,
                                       16, 17, 18, 19, 20, 21, 22, 23, 24, 25, 26, 27, 28, 29, 30, 31};

// A partner that holds a good copy of every generation it is given.
class CTestChecker : public IGroupFileChecker {
public:
    explicit CTestChecker(std::function<bool(int64_t, int64_t)> fnDeliver) : m_fnDeliver(std::move(fnDeliver)) {}
    bool Connect(int64_t, int64_t, int64_t, CApiError&) override { return true; }
    bool IsConnected() override { return true; }
    // Says that nothing was in a store and no bytes were received, then lets the callback decide
    // whether a copy was delivered. The callback does the real work of writing the file, and it
    // runs under the mutex, so two deliveries never overlap. It must not take m_Mutex itself.
    bool CheckFiles(int64_t, int64_t, int64_t nFileId, int64_t nGeneration, const GroupDeltaRecords&,
                    bool& bInStore, int64_t& nReceived, CApiError&) override
    {
        bInStore = false;
        nReceived = 0;
        std::lock_guard<std::mutex> lock(m_Mutex);
        ++m_nAsked;
        return m_fnDeliver(nFileId, nGeneration);
    }
    void SendComplete() override { m_bCompleted = true; }
    void Close() override {}
    std::mutex m_Mutex;
    int m_nAsked = 0;
    bool m_bCompleted = false;

private:
    std::function<bool(int64_t, int64_t)> m_fnDeliver;
};

// Prepares a client with one set, its escrowed keys, described directories and recorded library
// queues, then offers helpers in pairs: Put, PutInStore and CachePairs lay out the state before a
// run, while Exists, InStore, CachedPairs and FlagsOf read it back from storage afterwards.
// Validate sits between the two and returns only after the activity has ended.
class SysValidationPg : public CServerStorageTest {
protected:
    SysValidationPg() : CServerStorageTest("qvsysvalidation_", true) {}

    void SetUp() override
    {
        // A skip or a fatal failure in the base class returns only from the base SetUp. Without
        // the check that follows, the rest would go on with no database or storage behind it.
        CServerStorageTest::SetUp();
        if (IsSkipped() || HasFatalFailure())
            return;
        comp::SetPluginDirectory(buildpaths::LzoPluginDir());
        CEncryptedValue::SetStoredSecretsKey(kSecretsKey);
        // An ASSERT inside a helper leaves only that helper. The wrapper turns it into a return
        // from SetUp, so no keys or descriptions are made for a client that was not added.
        ASSERT_NO_FATAL_FAILURE(AddClientSet(kAccount, kClient, kSet, "Set V"));
        SetKeys(true);
        Describe(SetPath());
        Describe(DirPath());
        m_pQueues = std::make_shared<CRecordingLibraryQueues>();
        InstallLibraryQueues(m_pQueues);
    }
    void TearDown() override
    {
        // Activities are stopped and waited for first. The queues, the secrets key and the plug-in
        // directory are process-wide settings that a running activity may still use, so they are
        // withdrawn only once none is left, and before the base class takes the storage and
        // database down.
        m_Activities.StopAllActivities(5, "end of test");
        m_Activities.WaitForActivities();
        InstallLibraryQueues(nullptr);
        CEncryptedValue::ClearStoredSecretsKey();
        comp::SetPluginDirectory("");
        CServerStorageTest::TearDown();
    }

    // ASSERT needs a function that returns void, and it ends only Exec when a statement fails. The
    // test that called it carries on, with the failure already recorded and the SQL text in the
    // message.
    void Exec(const std::string& sSQL) { ASSERT_TRUE(m_Db.Exec(sSQL)) << sSQL; }
    // Replaces the client's whole key row. With bAccount the account slot holds a 16-byte key of
    // type 6; without it the slot has type 0 and a NULL key, which is how a test takes the account
    // key away. The 32-byte client key of type 8 is there in both cases.
    void SetKeys(bool bAccount)
    {
        Exec("DELETE FROM qvbox_enckey");
        Exec("INSERT INTO qvbox_enckey (box_id, acc_enc_type, acc_key, box_enc_type, box_key) VALUES (4, " +
             std::string(bAccount ? "6, '" + StoredKeyText(kAccountKey, 16) + "'" : "0, NULL") + ", 8, '" +
             StoredKeyText(kClientKey, 32) + "')");
    }
    static std::string SetPath()
    {
        std::string s;
        g_sPathManager.GetSetPath(s, kAccount, kClient, kSet);
        return s;
    }
    static std::string DirPath(int64_t nDir = kDir)
    {
        std::string s;
        g_sPathManager.GetSetPath(s, kAccount, kClient, kSet, kApp, nDir);
        return s;
    }
    static std::string Logical(int64_t nFile, int64_t nGeneration)
    {
        std::string s;
        g_sPathManager.GetSetPath(s, kAccount, kClient, kSet, kApp, kDir, nFile, nGeneration);
        return s;
    }
    // Maps a logical path to the file below loc1, the root of storage location 1. Helpers that use
    // it go around the storage layer, so they can plant and see states the layer itself would not
    // produce, such as a directory in a file's place.
    std::string Physical(const std::string& sLogical) const { return Path("loc1/" + sLogical); }
    // Saves a fresh description without loading the present one, so damage marks that an earlier
    // run left are overwritten. The directory has to exist first, hence the create_directories
    // call.
    void Describe(const std::string& sDirectory)
    {
        std::filesystem::create_directories(Physical(sDirectory));
        CDirDesc desc(g_sPathManager.GetExtendFS());
        desc.syncTime = kSyncTime;
        CApiError error;
        ASSERT_TRUE(desc.Save(sDirectory, error)) << error.m_sText;
    }
    // Loads into a new object, so the flags come from storage and not from anything an activity
    // kept in memory. A failed load is recorded but does not stop the test.
    uint64_t FlagsOf(const std::string& sDirectory)
    {
        CDirDesc desc(g_sPathManager.GetExtendFS());
        CApiError error;
        EXPECT_TRUE(desc.Load(sDirectory, error)) << error.m_sText;
        return desc.flags;
    }
    // Creates missing parent directories and replaces a file that is already there. The partner
    // tests rely on this when they put the good copy back from inside a callback, where the
    // directory may have lost its files.
    void Put(const std::string& sLogical, const Bytes& bytes) const
    {
        std::filesystem::create_directories(std::filesystem::path(Physical(sLogical)).parent_path());
        std::ofstream out(Physical(sLogical), std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    }
    Bytes Get(const std::string& sLogical) const { return ReadFileBytes(Physical(sLogical)); }
    bool Exists(const std::string& sLogical) const { return std::filesystem::exists(Physical(sLogical)); }
    // Writes one generation as an entry of the directory's file store instead of a file of its
    // own. Closing the store before returning matters, since the activity under test opens the
    // same store later.
    void PutInStore(int32_t nFile, int32_t nGeneration, const Bytes& bytes)
    {
        CFileStore store(&g_sPathManager);
        CApiError error;
        ASSERT_TRUE(store.Open(kAccount, kClient, kSet, kApp, kDir, error, CFileStore::MODE_READ_WRITE))
            << error.m_sText;
        ASSERT_TRUE(store.WriteEntry(nFile, nGeneration, bytes.data(), static_cast<int32_t>(bytes.size()), error))
            << error.m_sText;
        store.Close();
    }
    bool InStore(int32_t nFile, int32_t nGeneration)
    {
        CFileStore store(&g_sPathManager);
        CApiError error;
        EXPECT_TRUE(store.Open(kAccount, kClient, kSet, kApp, kDir, error, CFileStore::MODE_READ)) << error.m_sText;
        // HasEntry is asked only of an open store. When the open fails the answer is false and the
        // failure is recorded, so a test that expects the entry to be gone cannot pass on a store
        // that could not be read.
        const bool bHas = store.IsOpen() && store.HasEntry(nFile, nGeneration);
        store.Close();
        return bHas;
    }
    // The set's id cache with the directory's pairs.
    void CachePairs(const std::vector<std::pair<int32_t, int32_t>>& pairs)
    {
        CBackupIDCache cache(kAccount, kClient, kSet, CBackupIDCache::MODE_READ_WRITE, &g_sPathManager);
        CApiError error;
        ASSERT_TRUE(cache.Load(error)) << error.m_sText;
        // A new entry holds just the pairs given here. The cache is never checked against the
        // files on disk at this point, so a test must list exactly the generations it planted, and
        // it may list one that is absent on purpose.
        auto pEntry = std::make_shared<CBackupIDCacheDirEntry>();
        {
            std::lock_guard<std::mutex> lock(pEntry->m_mux);
            pEntry->m_nBackupTime = kSyncTime;
        }
        for (const auto& [nFile, nGeneration] : pairs)
            pEntry->AddEntry(nFile, nGeneration);
        ASSERT_TRUE(cache.Save(kApp, kDir, pEntry, error)) << error.m_sText;
        cache.Reset(true);
    }
    // Reads the cache through an object of its own in read mode, so the answer is what was saved.
    // An entry that is not found gives an empty set, which is why tests compare against the exact
    // pairs or their number.
    std::set<CBackupIDCacheDirEntry::Pair> CachedPairs()
    {
        CBackupIDCache cache(kAccount, kClient, kSet, CBackupIDCache::MODE_READ, &g_sPathManager);
        CApiError error;
        EXPECT_TRUE(cache.Load(error)) << error.m_sText;
        std::shared_ptr<CBackupIDCacheDirEntry> pEntry;
        EXPECT_TRUE(cache.Lookup(kApp, kDir, kSyncTime, pEntry, error)) << error.m_sText;
        std::set<CBackupIDCacheDirEntry::Pair> out;
        if (pEntry) {
            // The pairs are copied under the entry's own mutex, and the copy is what leaves the
            // method, so the caller needs no lock.
            std::lock_guard<std::mutex> lock(pEntry->m_mux);
            out = pEntry->m_Pairs;
        }
        cache.Reset(false);
        return out;
    }
    std::string LastValidation()
    {
        // NULL becomes -1, and Query ends each row with a line break. A set that was never stamped
        // therefore reads "-1\n", the text that the tests compare with.
        return m_Db.Query("SELECT COALESCE(last_validation, -1) FROM backup_sets WHERE box_id = 4 AND req_id = 5");
    }
    // Runs a validation to its end; pChecker replaces the partner link.
    std::shared_ptr<CSysValidation> Validate(int64_t nOptions, int32_t nThreads,
                                             std::unique_ptr<IGroupFileChecker> pChecker = nullptr,
                                             bool bStopAtOnce = false)
    {
        CApiError error;
        std::shared_ptr<CSysValidation> pActivity =
            MakeSysValidationActivity(kClient, kSet, nOptions, nThreads, error);
        EXPECT_NE(pActivity, nullptr) << error.m_sText;
        if (!pActivity)
            return nullptr;
        // The checker has to be in place before StartActivity, because the activity connects to
        // its partner early in the run. Ownership moves to the activity, so a test that wants to
        // look at the checker later keeps a plain pointer and holds on to the returned activity.
        if (pChecker)
            pActivity->SetGroupFileChecker(std::move(pChecker));
        if (bStopAtOnce)
            pActivity->Stop();
        EXPECT_TRUE(m_Activities.StartActivity(pActivity, error)) << error.m_sText;
        // Waiting here makes the counters, error counts and recorded removals final, so tests read
        // them without any further synchronising.
        m_Activities.WaitForActivities();
        return pActivity;
    }
    // The messages the activities recorded: (severity - 1, number, text).
    struct Report {
        int64_t nType = 0;
        int64_t nNumber = 0;
        std::string sText;
    };
    // Messages are flushed to the table first, since otherwise those still queued would be missed.
    // The rows of every run so far in this test's database come back, not only those of the latest
    // run, so a check for silence belongs before any run that is meant to report.
    std::vector<Report> Reported()
    {
        FlushEventLog();
        std::vector<Report> out;
        // Line breaks inside a message become blanks, because the loop below takes one line for
        // one row.
        const std::string sRows = m_Db.Query("SELECT type, error, replace(ev_text, E'\\n', ' ') FROM event_log "
                                             "ORDER BY ev_id");
        size_t nAt = 0;
        while (nAt < sRows.size()) {
            const size_t nEnd = sRows.find('\n', nAt);
            const std::string sLine = sRows.substr(nAt, nEnd == std::string::npos ? std::string::npos : nEnd - nAt);
            nAt = nEnd == std::string::npos ? sRows.size() : nEnd + 1;
            // Only the first two bars separate fields; the text keeps any further ones. A row
            // "0|12|a|b" gives type 0, number 12 and the text "a|b". Lines with fewer than two
            // bars are passed over before stoll could throw on them.
            const size_t a = sLine.find('|');
            const size_t b = sLine.find('|', a + 1);
            if (a == std::string::npos || b == std::string::npos)
                continue;
            out.push_back({std::stoll(sLine.substr(0, a)), std::stoll(sLine.substr(a + 1, b - a - 1)),
                           sLine.substr(b + 1)});
        }
        return out;
    }
    // Checks both the activity's own counts and the event log. A logged type of 1 or more fails
    // the test with the message text, while type 0, used for information, is allowed.
    void ExpectNoWarnings(CSysValidation& activity)
    {
        EXPECT_EQ(activity.GetErrorCount(), 0);
        EXPECT_EQ(activity.GetWarningCount(), 0);
        for (const Report& r : Reported()) {
            if (r.nType >= 1) {
                ADD_FAILURE() << r.sText;
            }
        }
    }

    CActivityManager m_Activities;
    // Shared with the installed queues, so the test can still take the recorded removals after the
    // run has ended.
    std::shared_ptr<CRecordingLibraryQueues> m_pQueues;
};

TEST_F(SysValidationPg, EveryKindAndFramingPassesAndTheSetIsStamped)
{
    std::vector<std::pair<int32_t, int32_t>> pairs;
    int32_t nFile = 10;
    // Takes the description by value, while the test goes on changing the outer f between calls.
    // Settings therefore carry over from one file to the next unless they are set again, which is
    // why compression and header flags are put back to 0 below. Files get the ids 10 to 14 in
    // order of the calls.
    auto add = [&](RegularFile f, bool bStore = false) {
        const Bytes bytes = StoredBytes(f);
        if (bStore)
            PutInStore(nFile, 1, bytes);
        else
            Put(Logical(nFile, 1), bytes);
        pairs.push_back({nFile, 1});
        ++nFile;
    };
    RegularFile f;
    f.plain = Text(150000, 1);
    add(f);                                   // code 0, client key
    f.nCompression = 2;
    f.plain = Text(20000, 2);
    add(f, true);                             // zlib, in the file store
    f.nCompression = 3;
    f.plain = Text(140000, 3);
    add(f);                                   // sub-blocks across chunk ends
    f.nCompression = 0;
    f.nFlags = 0x3000;
    f.nHeaderFlags = 0x20;
    // The sizes are chosen at a power of two: 65537 is one byte more than 64 KiB, and the next
    // file has exactly 64 KiB. Together they cover a last piece of one byte and a content that
    // ends on the boundary.
    f.plain = Text(65537, 4);
    add(f);                                   // fixed key, pieces
    f.nFlags = 0x2001;
    f.nEncryption = 6;
    f.nHeaderFlags = 0;
    f.plain = Text(65536, 5);
    add(f);                                   // account key
    // A delta chain of three generations of file 30 and a recycled one.
    std::vector<Bytes> gens{Text(30000, 6)};
    gens.push_back(gens[0]);
    // With blocks of 4096 bytes, byte 100 lies in block 0 and byte 20000 in block 4. Generation 2
    // therefore differs from 1 in a single block and generation 3 from 2 in another, so restoring
    // the third needs blocks from all three.
    gens[1][100] ^= 1;
    gens.push_back(gens[1]);
    gens[2][20000] ^= 1;
    deltachain::SChainOptions options;
    options.blockSize = 4096;
    options.ids = {kAccount, kClient, kSet, kApp, kDir, 30};
    options.nextLinks = true;
    CApiError error;
    ASSERT_TRUE(deltachain::WriteChainToExtendFS(EncipheredChain(gens, options), g_sPathManager,
                                                 *g_sPathManager.GetExtendFS(), error))
        << error.m_sText;
    // A recycled generation filled with bytes that form no stored file. It is not put in the id
    // cache, and the run must neither count nor report it; reading it would show up as a warning.
    Put(Logical(30, -7), Bytes(100, 1));
    for (int32_t g = 1; g <= 3; ++g)
        pairs.push_back({30, g});
    CachePairs(pairs);

    std::shared_ptr<CSysValidation> pRun = Validate(CSysValidation::kOptionAllGenerations, 2);
    ASSERT_NE(pRun, nullptr);
    ExpectNoWarnings(*pRun);
    const CSysValidation::Counters counters = pRun->GetCounters();
    // Only the master of the chain counts as a regular file, and its 30000 bytes are the chain's
    // whole share of nRegularSize. The two deltas are counted apart, so 6 and 2 add up to the 8
    // cached pairs.
    EXPECT_EQ(counters.nRegularFiles, 6);   // five regular files and the chain's master
    EXPECT_EQ(counters.nDeltaFiles, 2);
    EXPECT_EQ(counters.nRegularSize, 150000 + 20000 + 140000 + 65537 + 65536 + 30000);
    EXPECT_NE(LastValidation(), "-1\n");
    EXPECT_EQ(FlagsOf(DirPath()) & CSysValidation::kDamagedFlags, 0u);
    EXPECT_EQ(CachedPairs().size(), pairs.size());
}

TEST_F(SysValidationPg, OneGenerationPerFileTheNewestByHeaderOrByItsNumber)
{
    // File 10: 3 and 7 hold no readable header; 12000 is taken unread.
    Put(Logical(10, 3), Bytes(10, 0xEE));
    Put(Logical(10, 7), Bytes(10, 0xEE));
    RegularFile f;
    f.plain = Text(5000, 1);
    // The two lower generations of this file would fail any check, so a clean run shows that they
    // were not validated and that their unreadable headers alone are no reason to report them.
    Put(Logical(10, 12000), StoredBytes(f));
    // File 11: 3 has the later backup time; 7 is damaged and never read.
    f.nBackupTime = 1700000900;
    // The higher backup time belongs to the lower generation number: 1700000900 for 3 against
    // 1700000100 for 7. Choosing by number alone would validate 7, whose signature is wrong, and
    // the run would report it.
    Put(Logical(11, 3), StoredBytes(f));
    f.nBackupTime = 1700000100;
    f.bWrongSignature = true;
    Put(Logical(11, 7), StoredBytes(f));
    // File 12: recycled generations only.
    Put(Logical(12, -2), Bytes(10, 0xEE));
    CachePairs({{10, 3}, {10, 7}, {10, 12000}, {11, 3}, {11, 7}});

    std::shared_ptr<CSysValidation> pRun = Validate(0, 0);
    ASSERT_NE(pRun, nullptr);
    ExpectNoWarnings(*pRun);
    // One generation each of files 10 and 11 is counted, and none of file 12. Generation 7 of file
    // 11 is still there below although it is damaged, since a run over the newest generations
    // proves nothing about the others.
    EXPECT_EQ(pRun->GetCounters().nRegularFiles, 2);
    EXPECT_TRUE(Exists(Logical(11, 7)));
    EXPECT_NE(LastValidation(), "-1\n");
}

TEST_F(SysValidationPg, DamageGoesWithItsBookkeepingAndExactSizes)
{
    RegularFile f;
    f.plain = Text(70000, 1);
    const Bytes good = StoredBytes(f);
    Put(Logical(10, 1), good);                       // sound, stays
    f.bWrongSignature = true;
    const Bytes wrong = StoredBytes(f);
    Put(Logical(11, 1), wrong);                      // damaged stored file
    RegularFile small;
    small.nCompression = 2;
    small.plain = Text(9000, 2);
    Bytes flipped = StoredBytes(small);
    // One flipped bit in the middle of the stored bytes, so the entry keeps its length and only
    // its content is wrong.
    flipped[flipped.size() / 2] ^= 0x40;
    PutInStore(12, 1, flipped);                      // damaged store entry
    // A link into the client's library whose library file is damaged.
    RegularFile library = f;
    // The library file gets the same wrong-signature bytes as file 11. The stub of file 13 is
    // itself well formed, so its failure can only come from what it points to.
    std::string sLibrary;
    g_sPathManager.GetIdDirName(sLibrary, kAccount, kClient, 900);
    Put(sLibrary, wrong);
    RegularFile link;
    link.nFlags = 0x42000;
    link.nLibraryId = 900;
    link.plain = f.plain;
    const Bytes linkBytes = StoredBytes(link);
    Put(Logical(13, 1), linkBytes);
    Exec("INSERT INTO public_files (pub_id, status) VALUES (900, 1)");
    // Absent behind a dangling link while every location is mounted.
    std::filesystem::create_symlink(Path("nowhere"), Physical(Logical(14, 1)));
    CachePairs({{10, 1}, {11, 1}, {12, 1}, {13, 1}, {14, 1}});
    // The starting sizes are far above the 149000 plain bytes removed below, so subtraction cannot
    // reach zero. The values are read back from the director, and the test compares differences
    // instead of relying on these figures.
    GetQvDirector().SetBackupSize(kClient, kSet, 10000000, 20000000, __FILE__, __LINE__);
    const int64_t nStoredBefore = GetQvDirector().GetSetQvSize(kClient, kSet);
    const int64_t nProtectedBefore = GetQvDirector().GetSetProtSize(kClient, kSet);

    std::shared_ptr<CSysValidation> pRun = Validate(CSysValidation::kOptionAllGenerations, 1);
    ASSERT_NE(pRun, nullptr);
    // Files 11, 12, 13 and 14 give one error each. File 14 has no bytes to free, so it appears in
    // neither of the two size sums, but its pair still leaves the cache.
    EXPECT_EQ(pRun->GetErrorCount(), 4);
    EXPECT_TRUE(Exists(Logical(10, 1)));
    EXPECT_FALSE(Exists(Logical(11, 1)));
    EXPECT_FALSE(InStore(12, 1));
    EXPECT_FALSE(Exists(Logical(13, 1)));
    EXPECT_EQ(CachedPairs(), (std::set<CBackupIDCacheDirEntry::Pair>{{10, 1}}));
    EXPECT_EQ(m_Db.Query("SELECT status FROM public_files WHERE pub_id = 900"), "0\n");
    const std::vector<CRecordingLibraryQueues::Removal> removals = m_pQueues->TakeRemovals();
    // Only the stub of file 13 is queued for the library, since the other damaged generations have
    // no link to it. The ids run account, client, set, application, directory, file, generation.
    ASSERT_EQ(removals.size(), 1u);
    EXPECT_TRUE(removals[0].bLibFiles);
    EXPECT_EQ(removals[0].ids, (std::array<int64_t, 7>{kAccount, kClient, kSet, kApp, kDir, 13, 1}));
    const int64_t nFreed = static_cast<int64_t>(wrong.size() + flipped.size() + linkBytes.size());
    // The stored size falls by the bytes as they lay on disk, including the stub itself, and the
    // protected size by the plain lengths: 70000 for file 11, 9000 for file 12 and 70000 for what
    // the stub stood for.
    EXPECT_EQ(GetQvDirector().GetSetQvSize(kClient, kSet), nStoredBefore - nFreed);
    EXPECT_EQ(GetQvDirector().GetSetProtSize(kClient, kSet),
              nProtectedBefore - static_cast<int64_t>(f.plain.size() + small.plain.size() + link.plain.size()));
    // Comparing the masked flags with the whole mask requires every damage bit to be set; a test
    // for non-zero would accept just one of them.
    EXPECT_EQ(FlagsOf(DirPath()) & CSysValidation::kDamagedFlags, CSysValidation::kDamagedFlags);
    EXPECT_EQ(FlagsOf(SetPath()) & CSysValidation::kDamagedFlags, CSysValidation::kDamagedFlags);
    // Finding damage does not keep a run from being stamped. Only a run that did not get through
    // the whole set leaves last_validation alone.
    EXPECT_NE(LastValidation(), "-1\n");
}

TEST_F(SysValidationPg, ADamagedDeltaLeavesItsChainAndTheDependentStillRestores)
{
    // Generation 2's own first block is damaged; generation 3 changes that
    // block again, so it needs only generation 1's blocks and its own.
    std::vector<Bytes> gens{Text(30000, 6)};
    gens.push_back(gens[0]);
    gens[1][100] ^= 1;
    gens.push_back(gens[1]);
    // Byte 50 and byte 100 share block 0, so generation 3 stores its own version of the block that
    // is damaged in generation 2. Its second change, at byte 20000, falls in block 4. All other
    // blocks come from generation 1.
    gens[2][50] ^= 1;
    gens[2][20000] ^= 1;
    deltachain::SChainOptions options;
    options.blockSize = 4096;
    options.ids = {kAccount, kClient, kSet, kApp, kDir, 30};
    options.nextLinks = true;
    deltachain::SDeltaChain chain = EncipheredChain(gens, options);
    chain.Find(2)->damage.changedBlock = 0;
    CApiError error;
    ASSERT_TRUE(deltachain::WriteChainToExtendFS(chain, g_sPathManager, *g_sPathManager.GetExtendFS(), error))
        << error.m_sText;
    CachePairs({{30, 1}, {30, 2}, {30, 3}});
    // Adds up the files of the whole chain, not just generation 2. A removal may also alter the
    // files of neighbouring generations, and the difference before and after then still equals
    // what the set's size must lose. Matching "30." at the start of the name keeps out a file such
    // as 130.
    auto storedBytes = [&] {
        int64_t n = 0;
        for (const auto& entry : std::filesystem::directory_iterator(Physical(DirPath())))
            if (entry.is_regular_file() && entry.path().filename().string().rfind("30.", 0) == 0)
                n += static_cast<int64_t>(entry.file_size());
        return n;
    };
    GetQvDirector().SetBackupSize(kClient, kSet, 10000000, 20000000, __FILE__, __LINE__);
    const int64_t nStoredBefore = GetQvDirector().GetSetQvSize(kClient, kSet);
    const int64_t nBytesBefore = storedBytes();

    std::shared_ptr<CSysValidation> pRun = Validate(CSysValidation::kOptionAllGenerations, 0);
    ASSERT_NE(pRun, nullptr);
    EXPECT_EQ(pRun->GetErrorCount(), 1);
    EXPECT_FALSE(Exists(Logical(30, 2)));
    EXPECT_EQ(CachedPairs(), (std::set<CBackupIDCacheDirEntry::Pair>{{30, 1}, {30, 3}}));
    EXPECT_EQ(GetQvDirector().GetSetQvSize(kClient, kSet), nStoredBefore - (nBytesBefore - storedBytes()));
    EXPECT_EQ(FlagsOf(DirPath()) & CSysValidation::kDamagedFlags, CSysValidation::kDamagedFlags);

    // What is left validates: generation 3 still decodes to its signature.
    std::shared_ptr<CSysValidation> pAgain = Validate(CSysValidation::kOptionAllGenerations, 0);
    ASSERT_NE(pAgain, nullptr);
    EXPECT_EQ(pAgain->GetErrorCount(), 0);
    // Generation 1 counts as regular and generation 3 as a delta, so the sum of 2 shows that both
    // were really checked and not passed over.
    EXPECT_EQ(pAgain->GetCounters().nRegularFiles + pAgain->GetCounters().nDeltaFiles, 2);
}

TEST_F(SysValidationPg, FailuresThatProveNothingDeleteNothing)
{
    // A generation that cannot be read (a directory in its place), an
    // absent one behind a dangling link while a second location is not
    // mounted, a block-compressed file without the plug-in and an
    // account-key file without the account key.
    std::filesystem::create_directories(Physical(Logical(10, 1)));
    std::filesystem::create_directories(Physical(DirPath()));
    // The same dangling link counts as damage in the test above, where every location is mounted.
    // Here the second location is missing, the generation could be on it, and so its absence
    // proves nothing.
    std::filesystem::create_symlink(Path("nowhere"), Physical(Logical(11, 1)));
    RegularFile lzo;
    lzo.nCompression = 3;
    lzo.plain = Text(20000, 3);
    Put(Logical(12, 1), StoredBytes(lzo));
    RegularFile account;
    account.nFlags = 0x2001;
    account.nEncryption = 6;
    account.plain = Text(20000, 4);
    Put(Logical(13, 1), StoredBytes(account));
    CachePairs({{10, 1}, {11, 1}, {12, 1}, {13, 1}});
    std::vector<extendfs::CStorageLocation*> more{
        new extendfs::CStorageLocation(2, Path("unmounted"), 1000000, 1LL << 40, 0, 0, 0, 0, 0)};
    g_sPathManager.GetExtendFS()->SetStorageLocations(
        new extendfs::CStorageLocation(1, Path("loc1"), 1000000, 1LL << 40, 0, 0, 0, 0, 0), more);
    // The plug-in directory and the account key are taken away only after the files were written.
    // The files are sound, and what is lacking is the means to check them.
    comp::SetPluginDirectory(Path("no-plugins"));
    SetKeys(false);

    std::shared_ptr<CSysValidation> pRun = Validate(CSysValidation::kOptionAllGenerations, 1);
    ASSERT_NE(pRun, nullptr);
    std::set<int64_t> numbers;
    for (const Report& r : Reported())
        numbers.insert(r.nNumber);
    EXPECT_TRUE(numbers.count(KeyNumber("RODOZIRIZ_LZOPNOTAVAILABLE_ERR"))) << numbers.size();
    EXPECT_TRUE(numbers.count(KeyNumber("RODOZIRIZ_REQ_ACCOUNT_KEY_ERR")));
    EXPECT_TRUE(Exists(Logical(10, 1)));
    // The link itself has to be asked for, because exists() follows it to its missing target and
    // would say false even when nothing was deleted.
    EXPECT_TRUE(std::filesystem::is_symlink(Physical(Logical(11, 1))));
    EXPECT_TRUE(Exists(Logical(12, 1)));
    EXPECT_TRUE(Exists(Logical(13, 1)));
    EXPECT_EQ(CachedPairs().size(), 4u);
    EXPECT_EQ(FlagsOf(DirPath()) & CSysValidation::kDamagedFlags, 0u);
}

// Short reads of a sound generation (each read gives half of what was
// asked, so its readers end early): the check fails, is read once more,
// fails again and is reported; nothing is deleted, cached or marked.  When
// the short reads end within the first check, the second read passes and
// nothing is reported.
TEST_F(SysValidationPg, ShortReadsAreReadAgainAndReportedNeverDeleted)
{
    RegularFile f;
    f.plain = Text(70000, 8);
    const Bytes good = StoredBytes(f);
    Put(Logical(10, 1), good);
    Put(Logical(11, 1), good);
    CachePairs({{10, 1}, {11, 1}});
    // The path is resolved to its real form, with symbolic links in the test directory followed.
    // That works only for a file that exists, so it comes after Put.
    const std::string sFaulted = std::filesystem::canonical(Physical(Logical(10, 1))).string();
    // The short reads are set for the whole process. A destructor takes them back even when an
    // ASSERT leaves the test early, so they do not reach the tests that run next.
    struct ShortReadsOff {
        ~ShortReadsOff() { platformfs::SetShortReadPaths({}); }
    } off;

    platformfs::SetShortReadPaths({sFaulted});
    std::shared_ptr<CSysValidation> pRun = Validate(CSysValidation::kOptionAllGenerations, 1);
    ASSERT_NE(pRun, nullptr);
    const uint64_t nBothReads = platformfs::ShortReadsGiven();
    // Without at least one short read the run would have met no fault at all, and the checks that
    // nothing was deleted would say nothing.
    EXPECT_GT(nBothReads, 0u);
    EXPECT_EQ(pRun->GetErrorCount(), 1);
    EXPECT_EQ(Get(Logical(10, 1)), good);
    EXPECT_EQ(CachedPairs(), (std::set<CBackupIDCacheDirEntry::Pair>{{10, 1}, {11, 1}}));
    EXPECT_EQ(FlagsOf(DirPath()) & CSysValidation::kDamagedFlags, 0u);
    EXPECT_EQ(pRun->GetCounters().nRegularFiles, 1);

    // Both reads of the first run were alike: the first one's short reads
    // alone, and the generation passes on its second read.
    ASSERT_EQ(nBothReads % 2, 0u);
    platformfs::SetShortReadPaths({sFaulted}, nBothReads / 2);
    std::shared_ptr<CSysValidation> pAgain = Validate(CSysValidation::kOptionAllGenerations, 1);
    ASSERT_NE(pAgain, nullptr);
    // The run must use up its allowance exactly. Fewer would mean that the first check did not
    // meet the fault as before.
    EXPECT_EQ(platformfs::ShortReadsGiven(), nBothReads / 2);
    EXPECT_EQ(pAgain->GetErrorCount(), 0);
    EXPECT_EQ(pAgain->GetCounters().nRegularFiles, 2);
    EXPECT_EQ(Get(Logical(10, 1)), good);
}

TEST_F(SysValidationPg, APartnersGoodCopyIsRecoveredAndValidatedAgain)
{
    RegularFile f;
    f.plain = Text(80000, 1);
    const Bytes good = StoredBytes(f);
    f.bWrongSignature = true;
    Put(Logical(10, 1), StoredBytes(f));
    CachePairs({{10, 1}});
    auto pChecker = std::make_unique<CTestChecker>([&](int64_t nFile, int64_t nGeneration) {
        Put(Logical(nFile, nGeneration), good);
        return true;
    });
    // The checker moves into the activity below, so only this pointer reaches it afterwards. It
    // stays valid because pRun keeps the activity, and with it the checker, until the test ends.
    CTestChecker* pSeen = pChecker.get();

    std::shared_ptr<CSysValidation> pRun = Validate(CSysValidation::kOptionAllGenerations, 1, std::move(pChecker));
    ASSERT_NE(pRun, nullptr);
    EXPECT_EQ(pSeen->m_nAsked, 1);
    EXPECT_TRUE(pSeen->m_bCompleted);
    // A generation that was damaged but recovered leaves no error behind. The signature failure is
    // still logged, only as type 0, which is what bInformed looks for.
    EXPECT_EQ(pRun->GetErrorCount(), 0);
    bool bRecovered = false;
    bool bInformed = false;
    for (const Report& r : Reported()) {
        bRecovered = bRecovered || r.nNumber == KeyNumber("QVERR_HEALING_REPLIC_FILE_RECOVERED");
        bInformed = bInformed || (r.nNumber == KeyNumber("RODOZIRIZ_SIGNATURE_NOT_MATCH_ERR") && r.nType == 0);
    }
    EXPECT_TRUE(bRecovered);
    EXPECT_TRUE(bInformed);
    EXPECT_EQ(Get(Logical(10, 1)), good);
    EXPECT_EQ(CachedPairs(), (std::set<CBackupIDCacheDirEntry::Pair>{{10, 1}}));
    // The damage was marked before it was removed, and the copy does not
    // take the marks back: the client's next backup looks at the directory.
    EXPECT_EQ(FlagsOf(DirPath()) & CSysValidation::kDamagedFlags, CSysValidation::kDamagedFlags);
    // The generation is read twice, once damaged and once as the delivered copy, but counted once.
    EXPECT_EQ(pRun->GetCounters().nRegularFiles, 1);
}

// A partner link that stops the activity when it connects (before the
// walk) or when it is asked for a file (during recovery).
class CStoppingChecker : public IGroupFileChecker {
public:
    // The one flag chooses the stage. At connect, Connect stops the activity and reports no link,
    // so CheckFiles is not reached by way of a connected partner; otherwise the link stands and
    // the stop comes with the first file asked for. No copy is ever delivered, so the damaged file
    // stays gone.
    CStoppingChecker(std::function<void()> fnStop, bool bAtConnect) : m_fnStop(std::move(fnStop)), m_bAtConnect(bAtConnect)
    {
    }
    bool Connect(int64_t, int64_t, int64_t, CApiError&) override
    {
        if (m_bAtConnect)
            m_fnStop();
        return !m_bAtConnect;
    }
    bool IsConnected() override { return !m_bAtConnect; }
    bool CheckFiles(int64_t, int64_t, int64_t, int64_t, const GroupDeltaRecords&, bool&, int64_t&,
                    CApiError&) override
    {
        m_fnStop();
        return false;
    }
    void SendComplete() override {}
    void Close() override {}

private:
    std::function<void()> m_fnStop;
    bool m_bAtConnect;
};

TEST_F(SysValidationPg, AStopAtEachStageOrADirectoryThatCannotBeListedKeepsLastValidation)
{
    RegularFile f;
    f.plain = Text(300000, 1);
    for (int32_t n = 10; n < 14; ++n)
        Put(Logical(n, 1), StoredBytes(f));
    f.bWrongSignature = true;
    Put(Logical(14, 1), StoredBytes(f));
    CachePairs({{10, 1}, {11, 1}, {12, 1}, {13, 1}, {14, 1}});
    // The order of the two passes matters. The stop before the walk must leave all five files and
    // pairs, and the second pass builds on that state when it expects the damaged file 14 to be
    // found and removed.
    for (bool bAtConnect : {true, false}) {
        SCOPED_TRACE(bAtConnect ? "stopped before the walk" : "stopped during recovery");
        CApiError error;
        std::shared_ptr<CSysValidation> pRun =
            MakeSysValidationActivity(kClient, kSet, CSysValidation::kOptionAllGenerations, 1, error);
        ASSERT_NE(pRun, nullptr) << error.m_sText;
        // The activity is made by hand here, since the checker's callback needs a pointer to it. A
        // plain pointer is used because the activity owns the checker; a shared pointer in the
        // callback would make the two keep each other alive.
        CSysValidation* pSeen = pRun.get();
        pRun->SetGroupFileChecker(std::make_unique<CStoppingChecker>([pSeen] { pSeen->Stop(); }, bAtConnect));
        ASSERT_TRUE(m_Activities.StartActivity(pRun, error)) << error.m_sText;
        m_Activities.WaitForActivities();
        EXPECT_TRUE(pRun->IsStopRequested());
        EXPECT_EQ(LastValidation(), "-1\n");
        for (int32_t n = 10; n < 14; ++n)
            EXPECT_TRUE(Exists(Logical(n, 1)));
        // Damage is deleted before the partner is asked for a copy.
        EXPECT_EQ(CachedPairs().size(), bAtConnect ? 5u : 4u);
        EXPECT_EQ(Exists(Logical(14, 1)), bAtConnect);
    }

    // A directory id that names a file: it cannot be listed.
    Put(DirPath(9).substr(0, DirPath(9).size() - 1), Bytes(4, 1));
    std::shared_ptr<CSysValidation> pUnlisted = Validate(CSysValidation::kOptionAllGenerations, 1);
    ASSERT_NE(pUnlisted, nullptr);
    EXPECT_FALSE(pUnlisted->WasWalkComplete());
    EXPECT_EQ(LastValidation(), "-1\n");
    // The other directory is still validated in full: files 10 to 13 pass, file 14 having gone in
    // the second pass above. Only the stamp is withheld.
    EXPECT_EQ(pUnlisted->GetCounters().nRegularFiles, 4);
}

// The keys of the coded-set fixtures, escrowed as AES-256 keys of both
// slots.
backupclient::SClientKeys CodedKeys()
{
    backupclient::SClientKeys keys;
    for (size_t i = 0; i < 32; ++i) {
        keys.client[i] = kClientKey[i];
        // The account key runs from 0xD0 to 0xEF, so it fits a byte without wrapping. Having each
        // slot hold its own key lets a block that was coded for one slot fail when it is read with
        // the other.
        keys.account[i] = static_cast<unsigned char>(0xD0 + i);
    }
    return keys;
}

class SysValidationCodedPg : public SysValidationPg {
protected:
    void SetUp() override
    {
        SysValidationPg::SetUp();
        if (IsSkipped() || HasFatalFailure())
            return;
        // The row that the base SetUp wrote has a 16-byte account key of type 6. The coded
        // fixtures use 32 bytes in both slots, so the row is replaced after the base has run.
        Exec("DELETE FROM qvbox_enckey");
        Exec("INSERT INTO qvbox_enckey (box_id, acc_enc_type, acc_key, box_enc_type, box_key) VALUES (4, 8, '" +
             StoredKeyText(m_Keys.account.data(), 32) + "', 8, '" + StoredKeyText(m_Keys.client.data(), 32) + "')");
    }
    // Two locations, the second never mounted (its mount probe fails).
    void AddUnmountedLocation()
    {
        std::vector<extendfs::CStorageLocation*> more{
            new extendfs::CStorageLocation(2, Path("unmounted"), 1000000, 1LL << 40, 0, 0, 0, 0, 0)};
        g_sPathManager.GetExtendFS()->SetStorageLocations(
            new extendfs::CStorageLocation(1, Path("loc1"), 1000000, 1LL << 40, 0, 0, 0, 0, 0), more);
    }
    void OnlyLocationOne()
    {
        g_sPathManager.GetExtendFS()->SetStorageLocations(
            new extendfs::CStorageLocation(1, Path("loc1"), 1000000, 1LL << 40, 0, 0, 0, 0, 0), {});
    }

    // One coded chain of four generations per recipe (files 30, 31, ...),
    // generation 2 of every second one recycled, written to the location.
    deltachain::SStoredSet CodedChains(const std::vector<backupclient::SCodedChainRecipe>& recipes,
                                       const std::vector<int>& versions)
    {
        // Each recipe gets a set of its own with one file, because CodeSet applies one recipe to a
        // whole set; the files are then gathered and written together. The versions list must have
        // an entry for every recipe. Sizes grow by 9000 bytes per chain, from 60000 to 105000 with
        // six recipes, so the chains do not share a block count.
        deltachain::SStoredSet all;
        for (size_t i = 0; i < recipes.size(); ++i) {
            deltachain::SSetOptions options;
            options.ids = {kAccount, kClient, kSet, kApp, kDir};
            options.files = 1;
            options.generations = 4;
            options.size = 60000 + 9000 * i;
            options.blockSize = 16384;
            options.version = versions[i];
            options.seed = static_cast<unsigned>(i + 3);
            options.firstFileId = 30 + static_cast<int64_t>(i);
            deltachain::SStoredSet one = deltachain::BuildSet(options);
            // Recycling is done in the model before the blocks are coded and written, so the files
            // on disk already show generation 2 as recycled for files 31, 33 and so on.
            if (i % 2 == 1)
                deltachain::RecycleInModel(one.files[0], 2);
            std::string sWhy;
            EXPECT_TRUE(backupclient::CodeSet(m_Codecs, m_Keys, recipes[i], one, sWhy)) << sWhy;
            all.files.push_back(std::move(one.files[0]));
        }
        std::string sWhy;
        EXPECT_TRUE(deltachain::WriteSet(all, g_sPathManager, Path("loc1"), sWhy)) << sWhy;
        return all;
    }
    // Coded regular generations in the directory's file store (files 60,
    // 61, ...); a damage of -1 is none.
    struct SEntryRecipe {
        uint8_t nCode;
        backupclient::EKeySlot eSlot;
        size_t nSize;
        // Kept as an int so that -1 can stand for no damage next to the values of ECodedDamage.
        int nDamage;
    };
    std::vector<backupclient::SStoreEntry> StoreEntries(const std::vector<SEntryRecipe>& recipes,
                                                        std::vector<Bytes>* pPlains = nullptr)
    {
        std::vector<backupclient::SStoreEntry> entries;
        int32_t nFile = 60;
        for (const SEntryRecipe& wanted : recipes) {
            backupclient::SCodedFileRecipe recipe;
            // The file id is also the seed of the content, and it is raised only after the entry
            // has taken it. Entry 0 is thus file 60 with text of seed 60. When pPlains is given,
            // it is filled in the same order as the entries, and callers use one index for both.
            recipe.plain = Text(wanted.nSize, static_cast<unsigned>(nFile));
            recipe.nCode = wanted.nCode;
            recipe.eSlot = wanted.eSlot;
            backupclient::SStoreEntry entry;
            entry.nFileId = nFile++;
            std::string sWhy;
            const bool bMade =
                wanted.nDamage < 0
                    ? backupclient::CodedStoredFile(m_Codecs, m_Keys, recipe, entry.stored, sWhy)
                    : backupclient::DamagedCodedFile(m_Codecs, m_Keys, recipe,
                                                     static_cast<backupclient::ECodedDamage>(wanted.nDamage),
                                                     entry.stored, sWhy);
            EXPECT_TRUE(bMade) << sWhy;
            if (pPlains != nullptr)
                pPlains->push_back(recipe.plain);
            entries.push_back(std::move(entry));
        }
        std::string sWhy;
        EXPECT_TRUE(backupclient::WriteStoreEntries(g_sPathManager, {kAccount, kClient, kSet, kApp, kDir}, entries,
                                                    sWhy))
            << sWhy;
        return entries;
    }
    static void AddPairs(const deltachain::SStoredSet& set, const std::vector<backupclient::SStoreEntry>& entries,
                         std::vector<std::pair<int32_t, int32_t>>& pairs)
    {
        // Only the generations a file still lists become pairs. The file id is the sixth of the
        // chain's ids, after account, client, set, application and directory.
        for (const deltachain::SSetFile& file : set.files)
            for (const auto& listed : file.listed)
                pairs.push_back({static_cast<int32_t>(file.chain.ids[5]), static_cast<int32_t>(listed.first)});
        for (const backupclient::SStoreEntry& entry : entries)
            pairs.push_back({entry.nFileId, entry.nGeneration});
    }
    // Restores the set from location 1 by code apart from the activity and compares it with the
    // model. A test first takes from the model what the activity should have removed, so the
    // verdict covers both what is gone and what must still decode.
    deltachain::SSetVerdict Oracle(const deltachain::SStoredSet& set)
    {
        return deltachain::CheckStoredSet(set, g_sPathManager, Path("loc1"),
                                          backupclient::CodedBlockDecoder(m_Codecs, m_Keys));
    }

    backupclient::SClientKeys m_Keys = CodedKeys();
    backupclient::CClientCompressors m_Codecs;
};

using backupclient::ECodedDamage;
using backupclient::EKeySlot;
using backupclient::ESignature;

backupclient::SCodedChainRecipe ChainRecipe(std::vector<uint8_t> codes, EKeySlot eSlot, ESignature eSignature,
                                            uint8_t nCipher = 8, size_t nSubBlock = 5000)
{
    backupclient::SCodedChainRecipe recipe;
    recipe.codes = std::move(codes);
    recipe.eSlot = eSlot;
    recipe.eSignature = eSignature;
    recipe.nCipher = nCipher;
    recipe.nSubBlockPlain = nSubBlock;
    return recipe;
}

// Coded chains of every block code under every key slot (recycled
// generations among them, version 22 too) and coded file-store entries:
// all pass, nothing changes, and the set is stamped.
TEST_F(SysValidationCodedPg, EveryCodeAndKeyOfCodedChainsAndStoreEntriesPassesAndTheSetIsStamped)
{
    const deltachain::SStoredSet set = CodedChains(
        {ChainRecipe({0}, EKeySlot::Client, ESignature::Whole), ChainRecipe({2}, EKeySlot::Account, ESignature::Pieces),
         ChainRecipe({3}, EKeySlot::Fixed, ESignature::Whole), ChainRecipe({4}, EKeySlot::Client, ESignature::Pieces),
         ChainRecipe({0, 2, 3, 4}, EKeySlot::Account, ESignature::Whole, 1, 3000),
         ChainRecipe({4, 2}, EKeySlot::Fixed, ESignature::Whole, 8, 16384)},
        {23, 23, 23, 23, 23, 22});
    // CodedChains reports its troubles with EXPECT and returns a set in any case. Stopping here
    // keeps a fixture that failed to build from looking like a failed validation.
    ASSERT_FALSE(HasFailure());
    const std::vector<backupclient::SStoreEntry> entries =
        StoreEntries({{0, EKeySlot::Client, 30000, -1}, {2, EKeySlot::Account, 40000, -1},
                      {3, EKeySlot::Fixed, 50000, -1}});
    std::vector<std::pair<int32_t, int32_t>> pairs;
    AddPairs(set, entries, pairs);
    CachePairs(pairs);

    std::shared_ptr<CSysValidation> pRun = Validate(CSysValidation::kOptionAllGenerations, 3);
    ASSERT_NE(pRun, nullptr);
    ExpectNoWarnings(*pRun);
    const CSysValidation::Counters counters = pRun->GetCounters();
    EXPECT_EQ(counters.nRegularFiles + counters.nDeltaFiles, static_cast<int64_t>(pairs.size()));
    // Each chain has one master that counts as regular, and each store entry is regular too: 6
    // chains and 3 entries give 9.
    EXPECT_EQ(counters.nRegularFiles, static_cast<int64_t>(set.files.size() + entries.size()));
    EXPECT_NE(LastValidation(), "-1\n");
    EXPECT_EQ(FlagsOf(DirPath()) & CSysValidation::kDamagedFlags, 0u);
    EXPECT_EQ(CachedPairs().size(), pairs.size());
    // The verdict is taken after the run, so it also shows that a clean validation left the stored
    // files as they were.
    const deltachain::SSetVerdict verdict = Oracle(set);
    EXPECT_TRUE(verdict.Sound()) << verdict.Text();
    for (const backupclient::SStoreEntry& entry : entries)
        EXPECT_TRUE(InStore(entry.nFileId, entry.nGeneration));
}

// Damaged coded generations (the newest of a chain, its own block that
// nobody else uses; a master whose dependents need its other blocks) and
// damaged store entries go with their id-cache pairs
// and exact sizes; every generation left still restores byte for byte.
TEST_F(SysValidationCodedPg, DamagedCodedGenerationsAndStoreEntriesGoWithExactSizes)
{
    deltachain::SStoredSet set =
        CodedChains({ChainRecipe({4}, EKeySlot::Client, ESignature::Whole),
                     ChainRecipe({2}, EKeySlot::Account, ESignature::Pieces),
                     ChainRecipe({3}, EKeySlot::Fixed, ESignature::Whole)},
                    {23, 23, 23});
    ASSERT_FALSE(HasFailure());
    // File 30: generation 4's own first block; file 31 (generation 2
    // recycled): generation 4's too.
    std::string sWhy;
    // These repeat the first two recipes given to CodedChains and have to stay the same as them,
    // since the damage is made in blocks that were coded by those recipes.
    const backupclient::SCodedChainRecipe recipes[] = {ChainRecipe({4}, EKeySlot::Client, ESignature::Whole),
                                                       ChainRecipe({2}, EKeySlot::Account, ESignature::Pieces)};
    for (size_t i = 0; i < 2; ++i) {
        deltachain::SChainFile* pNewest = set.files[i].chain.Find(4);
        ASSERT_NE(pNewest, nullptr);
        size_t nOwn = 0;
        // Blocks with nothing stored are skipped, so the damage lands in bytes that are really
        // written. The assertion after the loop catches a generation that has no such block.
        while (nOwn < pNewest->blocks.size() && pNewest->blocks[nOwn].stored.empty())
            ++nOwn;
        ASSERT_LT(nOwn, pNewest->blocks.size());
        ASSERT_TRUE(backupclient::DamageCodedBlock(m_Keys, recipes[i], *pNewest, nOwn,
                                                   i == 0 ? ECodedDamage::ShortSubBlock : ECodedDamage::FlippedData,
                                                   sWhy))
            << sWhy;
    }
    // File 32: a block of the master that generation 2 replaced, so only
    // the master is damaged and its dependents must survive its removal.
    {
        deltachain::SChainFile& master = set.files[2].chain.files[0];
        const deltachain::SChainFile& second = set.files[2].chain.files[1];
        // An entry below zero names a block of the file's own as its complement, so -1 is block 0
        // and -3 is block 2. An entry of zero or more in generation 2 points to an entry of the
        // master. Complementing the master's entry then gives the block that generation 2 still
        // borrows.
        std::set<int64_t> shared;
        for (int64_t e : second.entries)
            if (e >= 0)
                shared.insert(~master.entries[static_cast<size_t>(e)]);
        int64_t nReplaced = -1;
        for (size_t e = 0; e < master.entries.size() && nReplaced < 0; ++e) {
            const int64_t b = ~master.entries[e];
            // Takes the first master block that generation 2 does not borrow and that has stored
            // bytes. Damage in a borrowed block would spoil the dependents as well, and the
            // expected error count would no longer hold.
            if (shared.count(b) == 0 && !master.blocks[static_cast<size_t>(b)].stored.empty())
                nReplaced = b;
        }
        ASSERT_GE(nReplaced, 0);
        ASSERT_TRUE(backupclient::DamageCodedBlock(m_Keys, ChainRecipe({3}, EKeySlot::Fixed, ESignature::Whole), master,
                                                   static_cast<size_t>(nReplaced), ECodedDamage::FlippedData, sWhy))
            << sWhy;
    }
    // The chains were already written once without damage. The changed model is written over them
    // before anything is measured or run.
    ASSERT_TRUE(deltachain::WriteSet(set, g_sPathManager, Path("loc1"), sWhy)) << sWhy;
    std::vector<Bytes> plains;
    const std::vector<backupclient::SStoreEntry> entries =
        StoreEntries({{0, EKeySlot::Client, 30000, -1},
                      {0, EKeySlot::Client, 20000, static_cast<int>(ECodedDamage::BadPadding)},
                      {3, EKeySlot::Account, 25000, static_cast<int>(ECodedDamage::CutTail)},
                      {2, EKeySlot::Fixed, 35000, static_cast<int>(ECodedDamage::FlippedData)}},
                     &plains);
    std::vector<std::pair<int32_t, int32_t>> pairs;
    AddPairs(set, entries, pairs);
    CachePairs(pairs);
    GetQvDirector().SetBackupSize(kClient, kSet, 10000000, 20000000, __FILE__, __LINE__);
    const int64_t nStoredBefore = GetQvDirector().GetSetQvSize(kClient, kSet);
    const int64_t nProtectedBefore = GetQvDirector().GetSetProtSize(kClient, kSet);
    const deltachain::SCountedBytes countedBefore = deltachain::CountedBytes(set, g_sPathManager, Path("loc1"), true);

    std::shared_ptr<CSysValidation> pRun = Validate(CSysValidation::kOptionAllGenerations, 2);
    ASSERT_NE(pRun, nullptr);
    // Three chain generations and three store entries are damaged, and each is reported once.
    // Entry 0 is sound and stays.
    EXPECT_EQ(pRun->GetErrorCount(), 6);
    // What should be gone, and what is left restoring to its bytes.
    int64_t nProtectedFreed = 0;
    for (size_t i = 0; i < 3; ++i) {
        const int64_t g = i < 2 ? 4 : 1;
        // The protected size is read from the model before the generation is erased from it. The
        // erased ones are generation 4 of files 30 and 31 and generation 1 of file 32.
        nProtectedFreed += static_cast<int64_t>(set.files[i].listed.at(g).size());
        set.files[i].listed.erase(g);
    }
    const deltachain::SSetVerdict verdict = Oracle(set);
    EXPECT_TRUE(verdict.Sound()) << verdict.Text();
    const deltachain::SCountedBytes countedAfter = deltachain::CountedBytes(set, g_sPathManager, Path("loc1"), true);
    // Measured over the chain files on disk, because removing a master can change the files that
    // depended on it. The store entries are not part of this count, and their stored sizes are
    // added in the loop below.
    int64_t nStoredFreed = countedBefore.stored - countedAfter.stored;
    EXPECT_EQ(countedBefore.protectedBytes - countedAfter.protectedBytes, nProtectedFreed);
    std::set<CBackupIDCacheDirEntry::Pair> kept;
    for (const deltachain::SSetFile& file : set.files)
        for (const auto& listed : file.listed)
            kept.insert({static_cast<int32_t>(file.chain.ids[5]), static_cast<int32_t>(listed.first)});
    for (size_t i = 0; i < entries.size(); ++i) {
        const bool bDamaged = i > 0;
        EXPECT_EQ(InStore(entries[i].nFileId, 1), !bDamaged) << entries[i].nFileId;
        if (bDamaged) {
            nStoredFreed += static_cast<int64_t>(entries[i].stored.size());
            nProtectedFreed += static_cast<int64_t>(plains[i].size());
        } else {
            kept.insert({entries[i].nFileId, 1});
        }
    }
    EXPECT_EQ(CachedPairs(), kept);
    EXPECT_EQ(GetQvDirector().GetSetQvSize(kClient, kSet), nStoredBefore - nStoredFreed);
    EXPECT_EQ(GetQvDirector().GetSetProtSize(kClient, kSet), nProtectedBefore - nProtectedFreed);
    EXPECT_EQ(FlagsOf(DirPath()) & CSysValidation::kDamagedFlags, CSysValidation::kDamagedFlags);
    EXPECT_EQ(FlagsOf(SetPath()) & CSysValidation::kDamagedFlags, CSysValidation::kDamagedFlags);

    // What is left validates.
    std::shared_ptr<CSysValidation> pAgain = Validate(CSysValidation::kOptionAllGenerations, 2);
    ASSERT_NE(pAgain, nullptr);
    EXPECT_EQ(pAgain->GetErrorCount(), 0);
    EXPECT_EQ(pAgain->GetCounters().nRegularFiles + pAgain->GetCounters().nDeltaFiles,
              static_cast<int64_t>(kept.size()));
}

// Stubs into the client's, the account's and the system's library, one
// through a client library file that links on to the account's: all pass.
// A missing library file is damage only while every location is mounted:
// then its stubs go with their library rows, link tasks, id-cache pairs and
// exact sizes; with a location unmounted nothing changes.
TEST_F(SysValidationCodedPg, LibraryStubsOfEveryLevelAndMissingLibraryFiles)
{
    using backupclient::ELibraryLevel;
    backupclient::SLibrarySet library;
    std::string sWhy;
    ASSERT_TRUE(backupclient::BuildLibrarySet(m_Codecs, m_Keys, {kAccount, kClient, kSet, kApp, kDir}, 40, library,
                                              sWhy))
        << sWhy;
    ASSERT_TRUE(backupclient::WriteLibrarySet(g_sPathManager, Path("loc1"), library, sWhy)) << sWhy;
    std::vector<std::pair<int32_t, int32_t>> pairs;
    for (const backupclient::SLibraryStub& stub : library.stubs)
        pairs.push_back({stub.nFileId, stub.nGeneration});
    CachePairs(pairs);
    // Each library file gets a row with status 1. A removal is expected to turn the row's status
    // to 0, so the same three rows show in every later step what the run decided.
    for (int64_t nId : {900, 901, 902})
        Exec("INSERT INTO public_files (pub_id, status) VALUES (" + std::to_string(nId) + ", 1)");

    std::shared_ptr<CSysValidation> pRun = Validate(CSysValidation::kOptionAllGenerations, 2);
    ASSERT_NE(pRun, nullptr);
    ExpectNoWarnings(*pRun);
    EXPECT_EQ(pRun->GetCounters().nLibraryFiles, 4);
    int64_t nLibrarySize = 0;
    for (const backupclient::SLibraryStub& stub : library.stubs)
        nLibrarySize += static_cast<int64_t>(stub.plain.size());
    EXPECT_EQ(pRun->GetCounters().nLibrarySize, nLibrarySize);
    EXPECT_NE(LastValidation(), "-1\n");

    // The account's library file 901 (behind stubs 41 and 43) and the
    // system's 902 (behind 42) go missing.
    ASSERT_TRUE(backupclient::RemoveLibraryFile(g_sPathManager, Path("loc1"), library, ELibraryLevel::Account, 901,
                                                sWhy))
        << sWhy;
    ASSERT_TRUE(backupclient::RemoveLibraryFile(g_sPathManager, Path("loc1"), library, ELibraryLevel::System, 902,
                                                sWhy))
        << sWhy;
    // The run with a location missing comes first, on purpose. It has to leave stubs, pairs, rows,
    // queue and marks untouched, and the mounted run after it starts from exactly that state.
    AddUnmountedLocation();
    std::shared_ptr<CSysValidation> pUnmounted = Validate(CSysValidation::kOptionAllGenerations, 1);
    ASSERT_NE(pUnmounted, nullptr);
    for (const backupclient::SLibraryStub& stub : library.stubs) {
        std::string sStub = Logical(stub.nFileId, stub.nGeneration);
        EXPECT_TRUE(Exists(sStub)) << sStub;
    }
    EXPECT_EQ(CachedPairs().size(), library.stubs.size());
    EXPECT_EQ(m_Db.Query("SELECT count(*) FROM public_files WHERE status = 1"), "3\n");
    EXPECT_TRUE(m_pQueues->TakeRemovals().empty());
    EXPECT_EQ(FlagsOf(DirPath()) & CSysValidation::kDamagedFlags, 0u);

    OnlyLocationOne();
    // The sizes are set after the unmounted run, so the differences below belong to the last run
    // alone.
    GetQvDirector().SetBackupSize(kClient, kSet, 10000000, 20000000, __FILE__, __LINE__);
    const int64_t nStoredBefore = GetQvDirector().GetSetQvSize(kClient, kSet);
    const int64_t nProtectedBefore = GetQvDirector().GetSetProtSize(kClient, kSet);
    std::shared_ptr<CSysValidation> pMounted = Validate(CSysValidation::kOptionAllGenerations, 1);
    ASSERT_NE(pMounted, nullptr);
    EXPECT_EQ(pMounted->GetErrorCount(), 3);
    int64_t nStoredFreed = 0;
    int64_t nProtectedFreed = 0;
    std::set<CBackupIDCacheDirEntry::Pair> kept;
    std::set<std::array<int64_t, 7>> queued;
    for (const backupclient::SLibraryStub& stub : library.stubs) {
        // Library file 900 is still there, and so its stub stays. The three stubs behind 901 and
        // 902 go, which matches the three errors above.
        const bool bGone = stub.nLibraryId != 900;
        EXPECT_EQ(Exists(Logical(stub.nFileId, stub.nGeneration)), !bGone) << stub.nFileId;
        if (bGone) {
            nStoredFreed += static_cast<int64_t>(stub.stored.size());
            nProtectedFreed += static_cast<int64_t>(stub.plain.size());
            queued.insert({kAccount, kClient, kSet, kApp, kDir, stub.nFileId, stub.nGeneration});
        } else {
            kept.insert({stub.nFileId, stub.nGeneration});
        }
    }
    EXPECT_EQ(CachedPairs(), kept);
    EXPECT_EQ(m_Db.Query("SELECT pub_id, status FROM public_files ORDER BY pub_id"), "900|1\n901|0\n902|0\n");
    // The removals are compared as a set, so the test does not depend on the order in which the
    // run came to the stubs.
    std::set<std::array<int64_t, 7>> taken;
    for (const CRecordingLibraryQueues::Removal& r : m_pQueues->TakeRemovals()) {
        EXPECT_TRUE(r.bLibFiles);
        taken.insert(r.ids);
    }
    EXPECT_EQ(taken, queued);
    EXPECT_EQ(GetQvDirector().GetSetQvSize(kClient, kSet), nStoredBefore - nStoredFreed);
    EXPECT_EQ(GetQvDirector().GetSetProtSize(kClient, kSet), nProtectedBefore - nProtectedFreed);
    EXPECT_EQ(FlagsOf(DirPath()) & CSysValidation::kDamagedFlags, CSysValidation::kDamagedFlags);
    // The library files themselves are the library's to remove.
    EXPECT_TRUE(Exists(backupclient::LibraryPath(g_sPathManager, ELibraryLevel::Client, kAccount, kClient, 901)));
}

// A set with nothing stored ends at once, clean and stamped, whether its
// folder holds nothing or was never made.  A set number without a row still
// starts, under an empty name; a name that cannot be read is the database's
// error.
TEST_F(SysValidationPg, AnEmptyTreeEndsCleanAndStampedAndAnUnknownSetStillRuns)
{
    for (bool bFolder : {true, false}) {
        SCOPED_TRACE(bFolder ? "an empty set folder" : "no set folder");
        // Clears the stamp before each pass. Otherwise the second pass would find the first one's
        // stamp and prove nothing.
        Exec("UPDATE backup_sets SET last_validation = NULL");
        std::filesystem::remove_all(Physical(SetPath()));
        if (bFolder)
            Describe(SetPath());
        std::shared_ptr<CSysValidation> pRun = Validate(0, 2);
        ASSERT_NE(pRun, nullptr);
        EXPECT_EQ(pRun->GetErrorCount(), 0);
        EXPECT_EQ(pRun->GetWarningCount(), 0);
        EXPECT_EQ(pRun->GetCounters().nRegularFiles, 0);
        EXPECT_NE(LastValidation(), "-1\n");
    }
    CApiError error;
    std::shared_ptr<CSysValidation> pUnknown = MakeSysValidationActivity(kClient, kSet + 1, 0, 0, error);
    ASSERT_NE(pUnknown, nullptr) << error.m_sText;
    EXPECT_EQ(std::string(pUnknown->GetDescription()), "");
    std::vector<LockListItem> locks;
    GetQvDirector().GetLockList(locks);
    // The activity holds its lock as soon as it is made, without having been started. It is
    // dropped right after, so that the attempt below does not meet a lock left from this one.
    EXPECT_EQ(locks.size(), 1u);
    pUnknown.reset();

    // The set's name that cannot be read ends the start with the database's
    // error.
    Exec("ALTER TABLE backup_sets RENAME COLUMN set_name TO set_name_hidden");
    CApiError failed;
    EXPECT_EQ(MakeSysValidationActivity(kClient, kSet, 0, 0, failed), nullptr);
    Exec("ALTER TABLE backup_sets RENAME COLUMN set_name_hidden TO set_name");
    EXPECT_EQ(failed.m_nType, 0x304) << failed.m_sText;
}

// Without a client key, or with an escrowed key longer than its type holds
// (type 3 takes 16 bytes, the client escrowed 32), nothing starts and no
// lock is taken: the recompression refuses such a key the same way.
// A client that cannot be read is never started: one without a row is
// named as such, a query that fails gives the database's own error.
TEST_F(SysValidationPg, AClientThatCannotBeReadIsNeverStarted)
{
    CApiError missing;
    // No row exists for client 104, so the error number is the one for a client that was not
    // found. The second half of the test has the row but a failing query, and must not give this
    // number.
    EXPECT_EQ(MakeSysValidationActivity(kClient + 100, kSet, 0, 0, missing), nullptr);
    EXPECT_EQ(missing.m_nNumber, KeyNumber("QVERR_FAILED_GET_ACC_CLN_NUMBER"));

    Exec("ALTER TABLE qvbox RENAME COLUMN qvbox_snum TO qvbox_snum_hidden");
    CApiError failed;
    EXPECT_EQ(MakeSysValidationActivity(kClient, kSet, 0, 0, failed), nullptr);
    Exec("ALTER TABLE qvbox RENAME COLUMN qvbox_snum_hidden TO qvbox_snum");
    EXPECT_EQ(failed.m_nType, 0x304) << failed.m_sText;
    EXPECT_NE(failed.m_nNumber, KeyNumber("QVERR_FAILED_GET_ACC_CLN_NUMBER"));
    std::vector<LockListItem> locks;
    GetQvDirector().GetLockList(locks);
    EXPECT_TRUE(locks.empty());
}

// A run the schedule started (option 0x8000) says so in its description
// and in its status flags word (sub type 20); an operator's run does not.
TEST_F(SysValidationPg, AScheduledStartShowsInTheDescriptionAndTheStatusFlags)
{
    const struct {
        int64_t nOptions;
        const char* pszDescription;
        int nSubType;
    } cases[] = {
        {0, "Set V", 0},
        {CSysValidation::kOptionScheduled, "Set V (scheduled)", 20},
        {CSysValidation::kOptionScheduled | 0x1, "Set V (scheduled)", 20},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.nOptions);
        CApiError error;
        std::shared_ptr<CSysValidation> pActivity = MakeSysValidationActivity(kClient, kSet, c.nOptions, 0, error);
        ASSERT_NE(pActivity, nullptr) << error.m_sText;
        EXPECT_EQ(std::string(pActivity->GetDescription()), c.pszDescription);
        EXPECT_EQ(pActivity->GetSubType(), c.nSubType);
    }
}

TEST_F(SysValidationPg, AClientWithoutAUsablePrivateKeyIsNeverStarted)
{
    const struct {
        const char* pszCase;
        int nClientType;
        const char* pszKey;
    } cases[] = {
        {"no private encryption", 0, "QVERR_HANDSHAKE_PRIV_ENC_MANDATORY"},
        {"a key longer than its type", 3, "ERR_DATA_DECODE_ERROR"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.pszCase);
        // Only the type changes; the 32 escrowed bytes stay in the row. Type 0 therefore means no
        // private key whatever the key column holds, and type 3 meets a key twice as long as it
        // takes.
        Exec("UPDATE qvbox_enckey SET box_enc_type = " + std::to_string(c.nClientType));
        CApiError error;
        EXPECT_EQ(MakeSysValidationActivity(kClient, kSet, 0, 0, error), nullptr);
        EXPECT_EQ(error.m_nNumber, KeyNumber(c.pszKey));
        // The message has to name both the client and the set, since no activity exists that could
        // tell the operator which one was meant.
        EXPECT_NE(error.m_sText.find("C4"), std::string::npos);
        EXPECT_NE(error.m_sText.find("Set V"), std::string::npos);
        std::vector<LockListItem> locks;
        GetQvDirector().GetLockList(locks);
        EXPECT_TRUE(locks.empty());
    }
}

// Killed at every write of a run that removes damage (two damaged
// generations of one file, one of another, a sound file): whatever the
// kill left, a generation that is gone has left the damage marks of its
// directory and of the set, and the run started again ends with the damage
// gone, the sound file kept and both marks set.
class SysValidationKillPg : public SysValidationPg {
protected:
    struct Gen {
        int64_t nFile, nGeneration;
        bool bDamaged;
    };
    // File 11 has two damaged generations, so a kill can fall between two removals of one file as
    // well as between two files. File 10 must survive every round.
    const std::vector<Gen> m_Gens{{10, 1, false}, {11, 1, true}, {11, 2, true}, {12, 1, true}};

    // The set as before any run: its descriptions unmarked, the
    // generations stored and in the id cache.
    void Seed()
    {
        // The whole set folder goes first, because descriptions marked in an earlier round would
        // make the later check for marks pass without the run having written any.
        std::filesystem::remove_all(Physical(SetPath()));
        Describe(SetPath());
        Describe(DirPath());
        RegularFile f;
        f.plain = Text(30000, 1);
        const Bytes good = StoredBytes(f);
        f.bWrongSignature = true;
        const Bytes wrong = StoredBytes(f);
        std::vector<std::pair<int32_t, int32_t>> pairs;
        for (const Gen& g : m_Gens) {
            Put(Logical(g.nFile, g.nGeneration), g.bDamaged ? wrong : good);
            pairs.push_back({static_cast<int32_t>(g.nFile), static_cast<int32_t>(g.nGeneration)});
        }
        CachePairs(pairs);
    }
    // What must hold whatever the kill left.
    void ExpectMarkedIfAnyGone()
    {
        // Marks without a removal are allowed, since a kill may fall between the two steps. The
        // reverse is not: a generation that is gone must already have left both marks, or the
        // client's next backup would have no sign to look at the directory.
        bool bGone = false;
        for (const Gen& g : m_Gens) {
            if (!g.bDamaged) {
                EXPECT_TRUE(Exists(Logical(g.nFile, g.nGeneration))) << g.nFile;
            }
            bGone = bGone || !Exists(Logical(g.nFile, g.nGeneration));
        }
        if (!bGone)
            return;
        EXPECT_EQ(FlagsOf(DirPath()) & CSysValidation::kDamagedFlags, CSysValidation::kDamagedFlags);
        EXPECT_EQ(FlagsOf(SetPath()) & CSysValidation::kDamagedFlags, CSysValidation::kDamagedFlags);
    }
    void ExpectFinished()
    {
        for (const Gen& g : m_Gens)
            EXPECT_EQ(Exists(Logical(g.nFile, g.nGeneration)), !g.bDamaged) << g.nFile << "/" << g.nGeneration;
        // (The id cache is not looked at: a killed writer leaves it
        // untrusted, and the marks send the directory again.)
        EXPECT_EQ(FlagsOf(DirPath()) & CSysValidation::kDamagedFlags, CSysValidation::kDamagedFlags);
        EXPECT_EQ(FlagsOf(SetPath()) & CSysValidation::kDamagedFlags, CSysValidation::kDamagedFlags);
    }
    // Kills work at its first, second, ... write until it ends unkilled;
    // after each kill checks what it left and runs finish.
    void AtEveryWrite(const std::function<void()>& work, const std::function<void()>& finish)
    {
        unsigned nKilled = 0;
        for (unsigned nCall = 1; nCall <= 60; ++nCall) {
            // Every round starts from a newly seeded set, so write number nCall falls at the same
            // place of the same work. An empty answer from AtFileOp means that the kill took
            // place; any other text means the work ended first, and the search is over.
            SCOPED_TRACE("killed at write " + std::to_string(nCall));
            Seed();
            std::string sWhy;
            {
                // The block ends the kill point before anything is checked, so the checks and the
                // finishing run work without it.
                CKillPoint killer(SKillDatabase{m_Db.Name(), 0, true});
                ASSERT_EQ(killer.Error(), "");
                sWhy = killer.AtFileOp(FSFaultKind::Write, nCall, work);
            }
            if (sWhy != "")
                break;   // the work ended before this write
            ++nKilled;
            ExpectMarkedIfAnyGone();
            finish();
            // One bad kill position is enough. Leaving at once keeps its trace from being buried
            // under the rounds that follow.
            if (HasFailure())
                return;
        }
        // At least three kills must have happened. Work that did no writes would end in the first
        // round, and no state after a kill would ever have been looked at.
        EXPECT_GT(nKilled, 2u);
    }
};

TEST_F(SysValidationKillPg, ASystemRunKilledAfterARemovalHasMarkedTheDirectoryAndTheSet)
{
    // The finishing run is the same validation, started on whatever the kill left. It may find
    // some generations already gone, and it must still remove the rest.
    AtEveryWrite([this] { Validate(CSysValidation::kOptionAllGenerations, 1); },
                 [this] {
                     Validate(CSysValidation::kOptionAllGenerations, 1);
                     ExpectFinished();
                 });
}

// Reports are taken and dropped.
class CDroppedReports final : public IClientFileQueue {
public:
    // Accepts every report and always claims a connected client, so the session goes on with its
    // failure path and does not end for want of a listener.
    bool QueueFileRequest(const Abstract_Api_Structure&, int) override { return true; }
    void CallFileRequest(Abstract_Api_Structure&, Abstract_Api_Structure&, int) override {}
    bool IsClientConnected() override { return true; }
    void CloseClientConnection() override {}
};

TEST_F(SysValidationKillPg, AClientDrivenSessionKilledAfterARemovalHasMarkedTheDirectoryAndTheSet)
{
    // The session's failure path for the damaged generations of one
    // request, in order, as its check finds them.
    const auto failures = [this] {
        ValidationSessionStart start;
        start.sDescription = "killed validation";
        start.nAccountId = kAccount;
        start.nClientId = kClient;
        start.nSetId = kSet;
        CQvValidation session(start, nullptr, std::make_shared<CDroppedReports>());
        for (const Gen& g : m_Gens) {
            // Generations that are already gone are passed over, so this one function serves both
            // as the killed work and as the run that finishes it. If the kill came after the last
            // removal, the second call has nothing to do, and the marks must all come from the
            // killed one.
            if (!g.bDamaged || !Exists(Logical(g.nFile, g.nGeneration)))
                continue;
            BackupFileW_Request_Msg message;
            const StoredFileKey key{kAccount, kClient, kSet, kApp, kDir, g.nFile, g.nGeneration};
            CApiError error;
            SetKeyError(error, 0x301, "RODOZIRIZ_SIGNATURE_NOT_MATCH_ERR");
            SValidatedGeneration first;
            first.bHeaderRead = true;
            first.nFlags = 0x2000;
            // The stored size is taken from the file while it is still there, since the handling
            // that follows removes it.
            first.nStoredSize = static_cast<int64_t>(Get(Logical(g.nFile, g.nGeneration)).size());
            bool bRecovered = false;
            GroupDeltaRecords records;
            // The failure is handed straight to the session, without a client request or a check
            // before it. The values in first describe what such a check would have read: a
            // readable header, its flags and the stored size.
            session.HandleFileFailure(nullptr, message, key, error, false, Logical(g.nFile, g.nGeneration),
                                      first, false, bRecovered, records);
        }
    };
    AtEveryWrite(failures, [&] {
        failures();
        ExpectFinished();
    });
}

}  // namespace sysvalidation_test
