// The self-healing's partner recovery and id-cache updates, inside a real
// pass of the activity (the set taken under its lock from a queue of the
// test, the partners connected, the directory store and the pass's file
// stores opened by the activity itself) on the test database, with healing
// partners of the test (common/healingpartner.h) on 127.0.0.2 and .3:
// a lost generation streamed back whole is stored byte for byte (as a file
// of its own, or one chunk into the directory's file store) and its bytes
// are counted; no partner, a partner without the generation or one sending
// a copy that does not decode gives false and leaves nothing; links the
// exchange changed are taken into the list; the id cache gains and loses
// exactly the ids asked for, read back from its file.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "activity/healing/qvhealing.h"
#include "common/healingpartner.h"
#include "common/keynumber.h"
#include "common/overridesettings.h"
#include "common/storedfile.h"
#include "extendfs/dirdesc.h"
#include "extendfs/pathmanager.h"
#include "group/groupconnection.h"
#include "qvsystem/app/application.h"
#include "sysadminpgfixture.h"
#include "system/stores/filestore.h"
#include "system/stores/idcache.h"
#include "system/stores/idcacheentry.h"
#include "util/configids.h"
#include "common/healingtestqueue.h"

namespace healingrecovery_test {

// SetUp's SQL spells the account (3) and the client (box_id 4) as literals, and the id-cache cases
// spell kFile as 20 in their pairs. A change here needs the same change there.
constexpr int64_t kAccount = 3, kClient = 4, kSet = 5, kShare = 1, kDir = 6, kFile = 20;
constexpr int64_t kStoredTime = 1750000000;

// A stored generation: a header for nData bytes, then the data.
std::string RecoveryStoredGeneration(size_t nData, char cSeed)
{
    // The header is made for exactly nData bytes, so the loop below must append that many. The
    // finished string is longer than nData by the header, and the byte counts the tests expect
    // include it.
    std::string s = EncodedDataHeader(nData, kStoredTime - 1000);
    EXPECT_FALSE(s.empty());
    // The data repeats every 19 bytes, so a stretch lost or shifted by anything but a multiple of
    // 19 shows up when the stored bytes are compared with the original.
    for (size_t n = 0; n < nData; ++n)
        s += static_cast<char>(cSeed + n % 19);
    return s;
}

// Builds one entry of the generation list that recovery works on. The path comes from the path
// manager, for the same share, directory and file that Recover asks for, so it matches where the
// generation would be stored.
HealingGenInfoPtr RecoveryGen(int64_t nGen, int64_t nTime, int64_t nLink, uint64_t nFlags, int64_t nPrev)
{
    auto pGen = std::make_shared<HealingGenInfo>();
    pGen->m_nGenId = nGen;
    pGen->m_nBackupTime = nTime;
    pGen->m_nLinkId = nLink;
    pGen->m_nFlags = nFlags;
    pGen->m_nPrevGenId = nPrev;
    g_sPathManager.GetSetPath(pGen->m_sPath, kAccount, kClient, kSet, kShare, kDir, kFile, nGen);
    // Each generation gets an IV filled with one byte of its own, such as 0x41 for generation 1
    // and 0x42 for generation 2, so that an IV copied from the wrong list entry fails the
    // comparison.
    std::memset(pGen->m_IV, static_cast<int>(nGen + 0x40), sizeof pGen->m_IV);
    return pGen;
}

// Hands out the sets it holds, each once; nothing more to wait for.
class CRecoveryTestQueue : public CTestHealingQueue {
public:
    explicit CRecoveryTestQueue(std::vector<int64_t> sets) : CTestHealingQueue(kAccount, kClient, std::move(sets)) {}
};

// The activity with its pass replaced by the case's steps, which reach the
// operations under test; what it reports is kept.
class CRecoveryProbeHealing : public CQvHealing {
public:
    using Pass = std::function<void(CRecoveryProbeHealing&)>;
    // The pass is run once for each set the queue hands out, from ProcessBackupSet. The cases'
    // lambdas capture locals by reference, so those locals must live until Run has returned.
    CRecoveryProbeHealing(IHealingQueue* pQueue, Pass pass)
        : CQvHealing(healing::HEAL_UNPACED, pQueue), m_Pass(std::move(pass))
    {
    }

    void AddError(const CApiError& error) override
    {
        {
            // The lock covers only the copy into m_Errors and is released before the base class is
            // called. The mutex is not recursive, so a base call that came back into this method
            // while it was held would deadlock.
            std::lock_guard<std::mutex> lock(m_ErrorLock);
            m_Errors.push_back(error);
        }
        CQvHealing::AddError(error);
    }
    int CountKey(const char* pszKey)
    {
        std::lock_guard<std::mutex> lock(m_ErrorLock);
        int n = 0;
        for (const CApiError& error : m_Errors)
            n += error.m_nNumber == KeyNumber(pszKey) ? 1 : 0;
        return n;
    }
    // Read before and after a step, this tells whether the step reported anything; the id-cache
    // case compares the two counts.
    size_t ErrorCount()
    {
        std::lock_guard<std::mutex> lock(m_ErrorLock);
        return m_Errors.size();
    }

    struct Recovered {
        bool bDelivered = false;
        bool bInStore = false;
        // Starts at -1, a count no recovery gives, so a test that expects 0 also proves that
        // RecoverFromPartner set the value itself.
        int64_t nBytes = -1;
    };
    // Asks for a generation of the fixed share, directory and file. The list goes on by reference,
    // so links changed by the exchange are seen by the caller. The error filled in here is
    // dropped; the tests judge by the result and by what is on disk.
    Recovered Recover(int64_t nGen, std::vector<HealingGenInfoPtr>& vList)
    {
        Recovered out;
        CApiError error;
        out.bDelivered = RecoverFromPartner(kShare, kDir, kFile, nGen, vList, out.bInStore, out.nBytes, error);
        return out;
    }
    void Update(int64_t nDir, int64_t nFile, const std::set<int64_t>& gens, bool bRemove, bool bCreate)
    {
        UpdateIdCache(kShare, nDir, nFile, gens, bRemove, bCreate);
    }
    void UpdateOne(int64_t nDir, int64_t nFile, int64_t nGen, bool bRemove, bool bCreate)
    {
        UpdateIdCacheForGen(kShare, nDir, nFile, nGen, bRemove, bCreate);
    }
    // Gives the cache of the set being worked on, so it is called from inside a pass. The pointer
    // stays owned by the activity.
    CBackupIDCache* Cache() { return GetBackupSetCache(); }
    bool HasDirStore() const { return m_DirStore != nullptr; }
    bool HasFileStores() const { return m_FileStoreCache != nullptr; }

    // Counts the sets processed, not the operations: a run over one set leaves 1 here, whatever
    // its steps did.
    std::atomic<int> m_nPasses{0};

protected:
    // The base class calls this once it has taken the set, so the steps find its stores open. It
    // returns true whatever the steps did; a failed step has to show through the test's own
    // expectations.
    bool ProcessBackupSet() override
    {
        ++m_nPasses;
        m_Pass(*this);
        return true;
    }

private:
    Pass m_Pass;
    std::mutex m_ErrorLock;
    std::vector<CApiError> m_Errors;
};

// The server under test is group member 1 and the two partners are members 2 and 3. They share one
// port, because the settings hold a single group port, and so they differ by loopback address.
class HealingRecoveryPg : public CSysAdminPgTest {
protected:
    HealingRecoveryPg() : CSysAdminPgTest("healrecov_") {}
    void SetUp() override
    {
        CSysAdminPgTest::SetUp();
        // A skip or fatal failure in the base SetUp ends only that function. Without this check
        // the statements below would run with no database prepared.
        if (IsSkipped() || HasFatalFailure())
            return;
        for (const char* pszTable : {"customer", "qvsys_group"})
            ShadowTable(pszTable);
        Exec("INSERT INTO customer (account_id, account_num, flag, enc_cookie) VALUES "
             "(3, 'A3', 32, decode('0102030405060708090a0b0c0d0e0f10', 'hex'))");
        // The 32 in the flags is what lets this client be recovered from the group: the case of a
        // client not shared replaces it with 1 and expects nothing back.
        Exec("UPDATE qvbox SET flags = 32, enc_cookie = decode('1112131415161718191a1b1c1d1e1f20', 'hex') "
             "WHERE box_id = 4");
        // A second set for the same client, numbered 8, which the test of separate id caches hands
        // out after kSet.
        Exec("INSERT INTO backup_sets (box_id, req_id, set_name, active) VALUES (4, 8, 'other', 1)");
        Exec("INSERT INTO qvsys_group VALUES (1, '127.0.0.1'), (2, '127.0.0.2'), (3, '127.0.0.3')");
        m_Settings.SetLong(configid::kGroupReplication, 1);
        m_Settings.SetLong(configid::kReplicationServerId, 1);
        m_Settings.SetLong(configid::kServerGroupLoginId, 100);
        m_Settings.SetLong(configid::kGroupRefusesPlain, 0);
        m_Settings.SetLong(configid::kAllowUnencrypted, 1);
        // The port is known only once the partners have started, so the group port setting is
        // written after this call. The partners are stored in the order of the ids given, which
        // Partner relies on.
        ASSERT_TRUE(StartPartnersAtOnePort(m_Partners, {2, 3}, m_nPort));
        m_Settings.SetLong(configid::kGroupPort, m_nPort);
    }
    void TearDown() override
    {
        // Pooled connections lead to this test's partners. They are dropped before the partners
        // are destroyed, so none is left for the next test to pick up.
        GroupConnectionPool().Clear();
        m_Partners.clear();
        CSysAdminPgTest::TearDown();
    }

    // Member 2 is at index 0 and member 3 at index 1. The index is not checked, so only these two
    // ids may be passed.
    CHealingPartner& Partner(int64_t nMember) { return *m_Partners[static_cast<size_t>(nMember - 2)]; }

    // Runs the activity over the sets with the pass given; false when it
    // could not be registered.
    std::shared_ptr<CRecoveryProbeHealing> RunHealing(CRecoveryProbeHealing::Pass pass,
                                                      std::vector<int64_t> sets = {kSet})
    {
        // The queue lives only as long as this call, while the activity returned was built on a
        // pointer to it. Callers may read what the activity recorded but must not run it again.
        CRecoveryTestQueue queue(std::move(sets));
        auto pHealing = std::make_shared<CRecoveryProbeHealing>(&queue, std::move(pass));
        CApiError error;
        // Each run within a test registers under a new number, 918301, then 918302 and so on. A
        // registration that fails marks the test as failed, but the run still goes ahead and the
        // pointer returned is not null.
        EXPECT_TRUE(g_Application.Activities().RegisterActivity(pHealing, 918300 + ++m_nRuns, error))
            << error.m_sText;
        pHealing->Run();
        pHealing->StopWithReason(3, nullptr);
        g_Application.Activities().RemoveActivity(pHealing);
        return pHealing;
    }

    // The path manager's path is relative to the storage location; prefixing the location's root
    // makes it one the file system calls can use.
    std::string StoredPath(int64_t nGen, int64_t nDir = kDir)
    {
        std::string sPath;
        g_sPathManager.GetSetPath(sPath, kAccount, kClient, kSet, kShare, nDir, kFile, nGen);
        return Path("loc1") + "/" + sPath;
    }
    void MakeDirectory(int64_t nDir = kDir)
    {
        // Generation 1 serves only to form a file path whose parent is the directory; no such file
        // is created.
        std::filesystem::create_directories(std::filesystem::path(StoredPath(1, nDir)).parent_path());
    }
    // The directory's description, with the backup time its id-cache entry
    // is keyed by.
    void SaveDirDesc(int64_t nDir, int64_t nSyncTime)
    {
        // The directory has to exist before the description can be saved into it.
        MakeDirectory(nDir);
        std::string sPath;
        g_sPathManager.GetSetPath(sPath, kAccount, kClient, kSet, kShare, nDir);
        CDirDesc desc(g_sPathManager.GetExtendFS());
        desc.flags = 1;
        desc.syncTime = nSyncTime;
        CApiError error;
        ASSERT_TRUE(desc.Save(sPath, error)) << error.m_sText;
    }
    // Reads the entry back through a store of its own, opened for reading. A store that does not
    // open, a missing entry and a failed read all give an empty string, so empty means that
    // nothing usable is stored.
    std::string StoreEntry(int64_t nGen)
    {
        CFileStore store(&g_sPathManager);
        CApiError error;
        if (!store.Open(kAccount, kClient, kSet, kShare, kDir, error, CFileStore::MODE_READ))
            return std::string();
        if (!store.HasEntry(static_cast<int32_t>(kFile), static_cast<int32_t>(nGen)))
            return std::string();
        // ReadEntry is given no buffer size, so the buffer must be larger than any entry it may
        // meet. The entries the tests expect there hold 600 data bytes and a header, far below
        // this.
        std::vector<char> buffer(70000);
        const int32_t n = store.ReadEntry(static_cast<int32_t>(kFile), static_cast<int32_t>(nGen), buffer.data(),
                                          error);
        return n > 0 ? std::string(buffer.data(), static_cast<size_t>(n)) : std::string();
    }
    // Counts regular files only, at any depth, so a directory made along the way does not change
    // the number. The iterator throws if the root is missing.
    size_t FilesBelow(const std::string& sRoot)
    {
        size_t n = 0;
        for (const auto& entry : std::filesystem::recursive_directory_iterator(sRoot))
            n += entry.is_regular_file() ? 1 : 0;
        return n;
    }

    // The set's id cache as a reader finds it on disk: each directory's
    // pairs, or the lookup's error number.
    struct CacheOnDisk {
        int64_t nError = 0;
        std::set<CBackupIDCacheDirEntry::Pair> pairs;
    };
    // Opens a new cache object for reading, so the result is what was written to the file and not
    // what the activity holds in memory. The lookup needs the backup time as well as the
    // directory: another time gives an error, not the pairs.
    CacheOnDisk ReadCache(int64_t nDir, int64_t nSyncTime, int64_t nSet = kSet)
    {
        CacheOnDisk out;
        CBackupIDCache cache(kAccount, kClient, static_cast<int32_t>(nSet), CBackupIDCache::MODE_READ,
                             &g_sPathManager);
        CApiError error;
        EXPECT_TRUE(cache.Load(error)) << error.m_sText;
        std::shared_ptr<CBackupIDCacheDirEntry> pEntry;
        if (!cache.Lookup(kShare, static_cast<int32_t>(nDir), nSyncTime, pEntry, error) || !pEntry) {
            // A lookup that fails without a number, or succeeds without an entry, gives -1, so
            // that 0 is left to mean that the pairs were found.
            out.nError = error.m_nNumber != 0 ? error.m_nNumber : -1;
            return out;
        }
        // The entry has its own mutex, which is held while its pairs are copied out.
        std::lock_guard<std::mutex> lock(pEntry->m_mux);
        out.pairs = pEntry->m_Pairs;
        return out;
    }
    // A cache file holding these directories' entries, closed cleanly or,
    // with bLeaveUntrusted, as a writer that never closed leaves it.
    void WriteCache(const std::vector<std::pair<int64_t, std::set<CBackupIDCacheDirEntry::Pair>>>& dirs,
                    int64_t nSyncTime, bool bLeaveUntrusted = false)
    {
        CBackupIDCache cache(kAccount, kClient, kSet, CBackupIDCache::MODE_READ_WRITE, &g_sPathManager);
        CApiError error;
        // Loading first keeps what the file already holds. The id-cache test depends on it: it
        // writes directories 6 to 8, then adds 9 with another backup time in a second call, and
        // later finds them all.
        ASSERT_TRUE(cache.Load(error)) << error.m_sText;
        for (const auto& [nDir, pairs] : dirs) {
            auto pEntry = std::make_shared<CBackupIDCacheDirEntry>();
            pEntry->m_nBackupTime = nSyncTime;
            pEntry->m_Pairs = pairs;
            pEntry->m_bChanged = true;
            ASSERT_TRUE(cache.Save(kShare, static_cast<int32_t>(nDir), pEntry, error)) << error.m_sText;
        }
        // This has to come after the entries are saved and before the closing Reset, so that the
        // file holds real entries and is still refused by a later lookup.
        if (bLeaveUntrusted)
            cache.Distrust();
        cache.Reset(false);
    }

    // Kept as a member so that the overrides made in SetUp hold for the whole test, and a case can
    // change a single one between runs.
    COverrideSettings m_Settings;
    int m_nPort = 0;
    int m_nRuns = 0;
    std::vector<std::unique_ptr<CHealingPartner>> m_Partners;
};

TEST_F(HealingRecoveryPg, ALostGenerationComesBackFromThePartnerAsItStoredIt)
{
    struct Case {
        const char* pszWhat;
        size_t nData;
        bool bInStore;
    } const kCases[] = {
        {"three chunks: a stored file of its own", 70000, false},
        {"one chunk: into the directory's file store", 600, true},
    };
    // Generation 1 is the large case and generation 2 the small one. With a number each, the
    // second case cannot find what the first one stored.
    int64_t nGen = 1;
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.pszWhat);
        MakeDirectory();
        const std::string sGood = RecoveryStoredGeneration(c.nData, static_cast<char>('a' + nGen));
        Partner(2).SetRefuseHealing(true);   // the second partner has it
        Partner(3).Serve({kShare, kDir, kFile, nGen}, sGood);
        // The list holds the lost generation itself, with no link and no predecessor, so nothing
        // here can come from a neighbour.
        std::vector<HealingGenInfoPtr> list = {RecoveryGen(nGen, 100, 0, 0, 0)};
        CRecoveryProbeHealing::Recovered got;
        bool bStoresOpen = false;
        auto pHealing = RunHealing([&](CRecoveryProbeHealing& healing) {
            bStoresOpen = healing.HasDirStore() && healing.HasFileStores();
            got = healing.Recover(nGen, list);
        });
        EXPECT_TRUE(bStoresOpen);
        EXPECT_TRUE(got.bDelivered);
        EXPECT_EQ(got.bInStore, c.bInStore);
        // The count covers the whole stored form, header included, and so is larger than the
        // case's nData.
        EXPECT_EQ(got.nBytes, static_cast<int64_t>(sGood.size()));
        if (c.bInStore) {
            EXPECT_EQ(StoreEntry(nGen), sGood);
            EXPECT_FALSE(std::filesystem::exists(StoredPath(nGen)));
        } else {
            EXPECT_EQ(ReadFile(StoredPath(nGen)), sGood);
        }
        // The partner keeps its asks across the cases, so the last one belongs to this case.
        EXPECT_EQ(Partner(3).CheckFileAsks().back(), (CHealingPartner::FileKey{kShare, kDir, kFile, nGen}));
        // The activity's end tells the partner it used that it is done.
        ASSERT_FALSE(Partner(3).Completions().empty());
        EXPECT_EQ(Partner(3).Completions().back().nStopped, 0);
        // The partner that refused was not used, and so it is not told of an end.
        EXPECT_TRUE(Partner(2).Completions().empty());
        EXPECT_EQ(pHealing->m_nPasses.load(), 1);
        ++nGen;
    }
}

TEST_F(HealingRecoveryPg, WithoutAPartnerThatDeliversAGoodCopyNothingIsStored)
{
    MakeDirectory();
    const std::string sGood = RecoveryStoredGeneration(70000, 'q');
    // A copy whose header does not decode, streamed in three chunks.
    const std::string sDamaged(70000 + 79, '\x7f');
    // Each case asks for a generation of its own, so that what a partner
    // was given to serve in one case is not there in the next.
    struct Case {
        // Where a case is about a setting, the client or a refusal, a partner is given a good copy
        // all the same. The failure can then come only from the condition the case is about.
        const char* pszWhat;
        std::function<void(int64_t)> arrange;
    } const kCases[] = {
        {"replication to the group off",
         [this, &sGood](int64_t nGen) {
             Partner(2).Serve({kShare, kDir, kFile, nGen}, sGood);
             m_Settings.SetLong(configid::kGroupReplication, 0);
         }},
        {"the client not shared with the group",
         [this, &sGood](int64_t nGen) {
             Partner(2).Serve({kShare, kDir, kFile, nGen}, sGood);
             Exec("UPDATE qvbox SET flags = 1");
         }},
        {"no partner holds it", [](int64_t) {}},
        {"both partners refuse",
         [this, &sGood](int64_t nGen) {
             Partner(2).Serve({kShare, kDir, kFile, nGen}, sGood);
             Partner(2).SetRefuseHealing(true);
             Partner(3).SetRefuseHealing(true);
         }},
        {"the only copy is damaged",
         [this, &sDamaged](int64_t nGen) {
             Partner(3).Serve({kShare, kDir, kFile, nGen}, sDamaged);
         }},
        {"the only copy is cut short",
         [this, &sGood](int64_t nGen) {
             Partner(2).Serve({kShare, kDir, kFile, nGen}, sGood);
             Partner(2).SetStream(CHealingPartner::Stream::kCut);
         }},
    };
    // The set's directory store is made by the first run; nothing else
    // may appear.
    RunHealing([](CRecoveryProbeHealing&) {});
    // The number is raised at the top of the loop, so the six cases ask for generations 11 to 16.
    int64_t nGen = 10;
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.pszWhat);
        ++nGen;
        // Puts back everything a case may have changed, so that only this case's own condition
        // holds. It must come before arrange, which would otherwise be undone.
        m_Settings.SetLong(configid::kGroupReplication, 1);
        Exec("UPDATE qvbox SET flags = 32 WHERE box_id = 4");
        for (int64_t nMember : {2, 3}) {
            Partner(nMember).SetRefuseHealing(false);
            Partner(nMember).SetStream(CHealingPartner::Stream::kWhole);
        }
        c.arrange(nGen);
        // Counted after arrange and just before the run, so any file the failed recovery leaves
        // behind, even under a name the test does not know, makes the two counts differ.
        const size_t nFilesBefore = FilesBelow(Path("loc1"));
        // The list is a master and a delta linked to each other: in the first case 10 points on to
        // 11, and 11 back to 10. A failed recovery must leave that link and the marks untouched.
        std::vector<HealingGenInfoPtr> list = {RecoveryGen(nGen - 1, 100, nGen, HDR_MASTER, 0),
                                               RecoveryGen(nGen, 200, 0, HDR_DELTA, nGen - 1)};
        CRecoveryProbeHealing::Recovered got;
        RunHealing([&](CRecoveryProbeHealing& healing) { got = healing.Recover(nGen, list); });
        EXPECT_FALSE(got.bDelivered);
        EXPECT_FALSE(got.bInStore);
        // The start value is -1, so a 0 here shows that the count is set even when no partner is
        // asked at all, as with replication off.
        EXPECT_EQ(got.nBytes, 0);
        EXPECT_FALSE(std::filesystem::exists(StoredPath(nGen)));
        EXPECT_TRUE(StoreEntry(nGen).empty());
        EXPECT_EQ(FilesBelow(Path("loc1")), nFilesBefore);
        // The list is as it was.
        EXPECT_EQ(list[0]->m_nLinkId, nGen);
        EXPECT_EQ(list[0]->m_nMarks, 0u);
        EXPECT_EQ(list[1]->m_nMarks, 0u);
    }
}

TEST_F(HealingRecoveryPg, ADamagedCopyIsPassedOverForTheNextPartnersGoodOne)
{
    struct Case {
        const char* pszWhat;
        size_t nData;
        bool bInStore;
    } const kCases[] = {
        {"three chunks", 70000, false},
        {"one chunk", 600, true},
    };
    MakeDirectory();
    int64_t nGen = 1;
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.pszWhat);
        const std::string sGood = RecoveryStoredGeneration(c.nData, 'r');
        std::string sDamaged = sGood;
        // One byte is changed and the length stays the same, so the copy can be refused only for
        // its content.
        sDamaged[1] = 'X';   // the header's start
        Partner(2).Serve({kShare, kDir, kFile, nGen}, sDamaged);
        Partner(3).Serve({kShare, kDir, kFile, nGen}, sGood);
        std::vector<HealingGenInfoPtr> list = {RecoveryGen(nGen, 100, 0, 0, 0)};
        CRecoveryProbeHealing::Recovered got;
        RunHealing([&](CRecoveryProbeHealing& healing) { got = healing.Recover(nGen, list); });
        // The asks add up over the cases, one each, so their number equals nGen. It proves that
        // the damaged copy was really requested before the good one was taken.
        EXPECT_EQ(Partner(2).CheckFileAsks().size(), static_cast<size_t>(nGen));
        ASSERT_TRUE(got.bDelivered);
        EXPECT_EQ(got.bInStore, c.bInStore);
        EXPECT_EQ(got.nBytes, static_cast<int64_t>(sGood.size()));
        if (c.bInStore)
            EXPECT_EQ(StoreEntry(nGen), sGood);
        else
            EXPECT_EQ(ReadFile(StoredPath(nGen)), sGood);
        ++nGen;
    }
}

TEST_F(HealingRecoveryPg, AStopRequestEndsTheWaitForAPartnerThatNeverSends)
{
    MakeDirectory();
    // The partner accepts the request and then sends nothing, so Recover stays in its wait until
    // something else ends it.
    Partner(2).SetStream(CHealingPartner::Stream::kNever);
    Partner(2).Serve({kShare, kDir, kFile, 1}, RecoveryStoredGeneration(70000, 's'));
    std::vector<HealingGenInfoPtr> list = {RecoveryGen(1, 100, 0, 0, 0)};
    CRecoveryProbeHealing::Recovered got;
    std::chrono::steady_clock::duration tAfterStop{};
    RunHealing([&](CRecoveryProbeHealing& healing) {
        std::chrono::steady_clock::time_point tStop;
        std::atomic<bool> bReturned{false};
        // The stop has to come from a second thread, since this one is blocked in Recover.
        std::thread asker([&] {
            // Waits up to 5 seconds for the partner to be asked, then 200 ms more so that Recover
            // has got as far as waiting for data. A stop sent earlier would test something else.
            for (int i = 0; i < 500 && Partner(2).CheckFileAsks().empty(); ++i)
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
            tStop = std::chrono::steady_clock::now();
            healing.Abort("another activity needs the set", false);
            // Should the request not be seen, the stop flag ends the wait
            // (and the time below tells).
            for (int i = 0; i < 400 && !bReturned; ++i)
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            if (!bReturned)
                healing.StopWithReason(3, nullptr);
        });
        got = healing.Recover(1, list);
        // The time is taken before the join, which could add up to 10 ms of the other thread's
        // sleep. Setting bReturned lets that thread leave its loop.
        const auto tReturn = std::chrono::steady_clock::now();
        bReturned = true;
        asker.join();
        // tStop is a plain variable written by the other thread; it may be read here only because
        // join has returned.
        tAfterStop = tReturn - tStop;
    });
    EXPECT_EQ(Partner(2).CheckFileAsks().size(), 1u);
    EXPECT_FALSE(got.bDelivered);
    // The fallback stop comes no sooner than 4 seconds after the request, so a time below 1.5
    // seconds can only be due to the request itself.
    EXPECT_LT(tAfterStop, std::chrono::milliseconds(1500));
    // The other partner is not asked once the activity has to leave.
    EXPECT_EQ(Partner(3).Logins(), 0);
    EXPECT_FALSE(std::filesystem::exists(StoredPath(1)));
}

// A partner exchange of the test: keeps the items it was given and changes
// the link ids the case names.
class CLinkChangingChecker : public IGroupFileChecker {
public:
    // nItem is an index into the records passed to CheckFiles and is not checked, so the list of a
    // case must be long enough for it.
    struct Change {
        size_t nItem;
        int64_t nLink;
        bool bFlagged;
    };
    explicit CLinkChangingChecker(std::vector<Change> changes, bool bDeliver)
        : m_Changes(std::move(changes)), m_bDeliver(bDeliver)
    {
    }
    bool Connect(int64_t, int64_t, int64_t, CApiError& error) override
    {
        error.Clear();
        return true;
    }
    bool IsConnected() override { return true; }
    bool CheckFiles(int64_t, int64_t, int64_t, int64_t nGeneration, const GroupDeltaRecords& records,
                    bool& bInStore, int64_t& nReceived, CApiError&) override
    {
        m_nAskedFor = nGeneration;
        // The records are copied by value before any of them is changed, so m_Seen shows what the
        // activity sent and not what the exchange made of it.
        for (const auto& pRecord : records)
            m_Seen.push_back(*pRecord);
        for (const Change& change : m_Changes) {
            // The link is written even when the flag stays false. That lets a case check that the
            // activity goes by the flag and not by a difference in value.
            records[change.nItem]->nNextLink = change.nLink;
            records[change.nItem]->bLinkChanged = change.bFlagged;
        }
        bInStore = m_bDeliver;
        nReceived = m_bDeliver ? 1234 : 0;
        return m_bDeliver;
    }
    void SendComplete() override { ++m_nCompletes; }
    void Close() override {}

    std::vector<Change> m_Changes;
    bool m_bDeliver;
    int64_t m_nAskedFor = 0;
    std::vector<ValidatedDeltaInfo> m_Seen;
    int m_nCompletes = 0;
};

// Needs no database or partner: the activity is never run, its exchange is replaced, and Recover
// is called on it directly.
TEST(HealingRecovery, ThePartnerGetsTheFilesGenerationsAndItsChangedLinksComeBackMarked)
{
    CRecoveryTestQueue queue({});
    // The links are expected to be taken over in both rounds, so they do not depend on whether the
    // generation itself was delivered.
    for (bool bDeliver : {true, false}) {
        SCOPED_TRACE(bDeliver ? "delivered" : "not delivered");
        CRecoveryProbeHealing healing(&queue, [](CRecoveryProbeHealing&) {});
        // Changed: item 1 (flagged) and item 2 (flagged); item 0 gets another
        // value without the flag and keeps its own.
        auto pChecker = std::make_unique<CLinkChangingChecker>(
            std::vector<CLinkChangingChecker::Change>{{0, 77, false}, {1, 5, true}, {2, 0, true}}, bDeliver);
        // The activity takes ownership of the checker on the next line. This pointer is kept to
        // read the checker's records afterwards, while the activity is still alive.
        CLinkChangingChecker* pSeen = pChecker.get();
        healing.SetGroupFileChecker(std::move(pChecker));
        std::vector<HealingGenInfoPtr> list = {RecoveryGen(1, 100, 2, HDR_MASTER, 0),
                                               RecoveryGen(2, 200, 3, HDR_DELTA, 1),
                                               RecoveryGen(3, 300, 4, HDR_DELTA | HDR_TRAILER, 2)};
        // Generation 4 is not in the list; it is the lost one that the link of the last entry,
        // generation 3, points to.
        const CRecoveryProbeHealing::Recovered got = healing.Recover(4, list);
        EXPECT_EQ(got.bDelivered, bDeliver);
        EXPECT_EQ(got.bInStore, bDeliver);
        EXPECT_EQ(got.nBytes, bDeliver ? 1234 : 0);
        EXPECT_EQ(pSeen->m_nAskedFor, 4);

        // One item per generation, in list order, with its identity.
        ASSERT_EQ(pSeen->m_Seen.size(), list.size());
        for (size_t i = 0; i < list.size(); ++i) {
            const ValidatedDeltaInfo& item = pSeen->m_Seen[i];
            EXPECT_EQ(item.nGeneration, list[i]->m_nGenId);
            EXPECT_EQ(item.nBackupTime, list[i]->m_nBackupTime);
            EXPECT_EQ(item.nFlags, static_cast<int64_t>(list[i]->m_nFlags));
            EXPECT_EQ(item.nPreviousLink, list[i]->m_nPrevGenId);
            EXPECT_EQ(item.sPath, list[i]->m_sPath);
            EXPECT_EQ(std::memcmp(item.iv, list[i]->m_IV, sizeof item.iv), 0);
            EXPECT_FALSE(item.bLinkChanged);
        }
        // These are the links as sent, 2 and 4, although the exchange set them to 77 and 0
        // afterwards.
        EXPECT_EQ(pSeen->m_Seen[0].nNextLink, 2);
        EXPECT_EQ(pSeen->m_Seen[2].nNextLink, 4);

        // The three outcomes: link 2 stays although 77 was written without the flag, link 3
        // becomes 5, and link 4 becomes 0. Zero with the flag is therefore taken as a real change
        // and not as "no value".
        EXPECT_EQ(list[0]->m_nLinkId, 2);
        EXPECT_EQ(list[0]->m_nMarks & GEN_LINK_CHANGED, 0u);
        EXPECT_EQ(list[1]->m_nLinkId, 5);
        EXPECT_NE(list[1]->m_nMarks & GEN_LINK_CHANGED, 0u);
        EXPECT_EQ(list[2]->m_nLinkId, 0);
        EXPECT_NE(list[2]->m_nMarks & GEN_LINK_CHANGED, 0u);
    }
}

TEST_F(HealingRecoveryPg, TheIdCacheGainsAndLosesExactlyTheIdsAskedFor)
{
    using Pairs = std::set<CBackupIDCacheDirEntry::Pair>;
    constexpr int64_t kTime = 1700000000;
    const int64_t nNotFound = KeyNumber("RODOZIRIZ_DIR_NOT_FOUND_ERR");
    const int64_t nOtherTime = KeyNumber("QVERR_BACKUP_TIME_NOT_MATCH");
    // Each case on a directory of its own; directories 6 to 9 have entries
    // in the cache, 10 to 13 have none.
    const Pairs kKnown = {{20, 1}, {20, 2}, {21, 1}};
    // The cases run in one pass on one cache, so each has its own directory. In the removal case
    // generation 9 is not in the cache and is simply passed over, while the pair of file 21 shows
    // that another file's ids are left alone.
    struct Case {
        const char* pszWhat;
        int64_t nDir;
        std::set<int64_t> gens;
        bool bRemove;
        bool bCreate;
        Pairs expected;
        int64_t nError;   // of the lookup afterwards; 0: the pairs above
    } const kCases[] = {
        {"add to a known directory", 6, {3, 4}, false, false, {{20, 1}, {20, 2}, {20, 3}, {20, 4}, {21, 1}}, 0},
        {"remove from a known directory", 7, {1, 2, 9}, true, false, {{21, 1}}, 0},
        {"ids already there or below 1 change nothing", 8, {1, -3, 0}, false, true, kKnown, 0},
        {"a directory of another backup time is left alone", 9, {5}, false, true, kKnown, nOtherTime},
        {"add to an unknown directory without create", 10, {1}, false, false, {}, nNotFound},
        {"add to an unknown directory with create", 11, {1, 2}, false, true, {{20, 1}, {20, 2}}, 0},
        {"remove from an unknown directory with create", 12, {1}, true, true, {}, nNotFound},
        {"a directory without a description", 13, {1}, false, true, {}, nNotFound},
    };
    // Directory 13 gets no description, so its backup time cannot be read. The others are all
    // described with kTime, including 9, whose cache entry is written below with kTime - 1.
    for (const Case& c : kCases)
        if (c.nDir != 13)
            SaveDirDesc(c.nDir, kTime);
    WriteCache({{6, kKnown}, {7, kKnown}, {8, kKnown}}, kTime);
    WriteCache({{9, kKnown}}, kTime - 1);

    size_t nErrorsBefore = 0, nErrorsAfter = 0;
    CBackupIDCache* pFirst = nullptr;
    CBackupIDCache* pSecond = nullptr;
    auto pHealing = RunHealing([&](CRecoveryProbeHealing& healing) {
        pFirst = healing.Cache();
        for (const Case& c : kCases) {
            nErrorsBefore = healing.ErrorCount();
            // Cases with one id go through the single-generation call and the others through the
            // call for a set of ids, so the table covers both.
            if (c.gens.size() == 1)
                healing.UpdateOne(c.nDir, kFile, *c.gens.begin(), c.bRemove, c.bCreate);
            else
                healing.Update(c.nDir, kFile, c.gens, c.bRemove, c.bCreate);
            nErrorsAfter = healing.ErrorCount();
            if (c.nDir == 13)
                EXPECT_EQ(nErrorsAfter, nErrorsBefore + 1) << "the unreadable description is reported";
            else
                EXPECT_EQ(nErrorsAfter, nErrorsBefore) << c.pszWhat;
        }
        // Fetched again after all the updates; the pointers compared after the run show that one
        // cache object served the whole set.
        pSecond = healing.Cache();
        // Written back as the walk does at the end of a pass.
        pSecond->Reset(true);
    });
    EXPECT_NE(pFirst, nullptr);
    EXPECT_EQ(pFirst, pSecond);
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.pszWhat);
        const CacheOnDisk got = ReadCache(c.nDir, kTime);
        EXPECT_EQ(got.nError, c.nError);
        // The pairs are compared only when the lookup succeeds. Directory 9 fails it under kTime,
        // so its pairs are checked after the loop under its own time.
        if (c.nError == 0) {
            EXPECT_EQ(got.pairs, c.expected);
        }
    }
    // The entry of the other backup time kept its pairs.
    EXPECT_EQ(ReadCache(9, kTime - 1).pairs, kKnown);
}

TEST_F(HealingRecoveryPg, ACacheThatCannotBeTrustedIsNeverUpdated)
{
    constexpr int64_t kTime = 1700000000;
    SaveDirDesc(kDir, kTime);
    SaveDirDesc(kDir + 1, kTime);
    // The entry in the file is well formed, so only the missing trust can keep the updates out.
    WriteCache({{kDir, {{20, 1}}}}, kTime, true);
    std::string sCachePath;
    {
        // This object serves only to learn where the cache file lies. It is opened for reading and
        // gone before the file's bytes are taken for the comparison.
        CBackupIDCache probe(kAccount, kClient, kSet, CBackupIDCache::MODE_READ, &g_sPathManager);
        CApiError error;
        ASSERT_TRUE(probe.Load(error));
        sCachePath = Path("loc1") + "/" + probe.GetPath();
    }
    const std::string sBefore = ReadFile(sCachePath);
    ASSERT_FALSE(sBefore.empty()) << sCachePath;
    // Tries an addition, a removal and the creation of an entry for a directory the cache does not
    // have. Each would change the file if it were carried out.
    RunHealing([&](CRecoveryProbeHealing& healing) {
        healing.UpdateOne(kDir, kFile, 2, false, true);
        healing.UpdateOne(kDir, kFile, 1, true, true);
        healing.UpdateOne(kDir + 1, kFile, 1, false, true);
    });
    EXPECT_EQ(ReadFile(sCachePath), sBefore);
    EXPECT_EQ(ReadCache(kDir, kTime).nError, KeyNumber("QVERR_BACKUP_ID_CACHE_NOT_VALID"));
}

TEST_F(HealingRecoveryPg, EachSetGetsItsOwnIdCache)
{
    constexpr int64_t kTime = 1700000000;
    SaveDirDesc(kDir, kTime);
    std::vector<std::string> paths;
    RunHealing(
        [&](CRecoveryProbeHealing& healing) {
            // Runs once per set, so one path is collected from each of the two passes.
            paths.push_back(healing.Cache()->GetPath());
            healing.UpdateOne(kDir, kFile, 7, false, true);
        },
        {kSet, 8});
    // Must stop the test if a pass is missing, since both elements are read next.
    ASSERT_EQ(paths.size(), 2u);
    EXPECT_NE(paths[0], paths[1]);
    // The first set's addition is in its own cache, and the second set, whose
    // directory has no description, got nothing.
    EXPECT_EQ(ReadCache(kDir, kTime).pairs, (std::set<CBackupIDCacheDirEntry::Pair>{{kFile, 7}}));
    // Accepts any failure of the lookup, as ReadCache gives a number other than 0 for each of
    // them.
    EXPECT_NE(ReadCache(kDir, kTime, 8).nError, 0);
}

}  // namespace healingrecovery_test
