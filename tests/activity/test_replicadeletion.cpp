// The receiving side's deletions of a replicated set, on stored sets of the
// chain generator written to a storage location and judged by the set
// oracle (tests/common/deltachain/storedset.h): a generation taken out of
// its chain (hidden for its dependent, or the dependent rebuilt), the
// refusals (delete lock, ids, unreadable headers, a stopped rebuild), and
// a mirror: applications, directories and generations the source no
// longer lists are deleted through the level comparison and the deletion
// item, after which the replica lists what the source lists, every
// remaining generation restores and the director's sizes fell by exactly
// the bytes that left the storage.
#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "activity/replication/replicadeletion.h"
#include "common/bytes.h"
#include "common/deltachain/chainwriter.h"
#include "common/deltachain/storedset.h"
#include "common/keynumber.h"
#include "common/overridesettings.h"
#include "common/recordinglibraryqueues.h"
#include "common/livelocationfixture.h"
#include "common/tempdir.h"
#include "extendfs/dataheader.h"
#include "extendfs/dirdesc.h"
#include "extendfs/iditerator.h"
#include "extendfs/linkcache.h"
#include "extendfs/pathmanager.h"
#include "extendfs/storagelocation.h"
#include "ombrixapi/apierror.h"
#include "platform/platformfsfaults.h"
#include "qvsystem/director/director.h"
#include "system/streams/stoppable.h"
#include "system/stores/dirstore.h"
#include "system/stores/filestore.h"
#include "system/stores/filestorecache.h"
#include "system/stores/zekstub.h"
#include "util/configids.h"
#include "util/settings.h"

namespace replicadeletion_test {

using namespace deltachain;
using replica::ReplicaPair;
using replica::SReplicaDeletion;

// The activity: keeps every report; may ask to stop from the start.
class CTestActivity : public IStoppableErrorHolder {
public:
    void AddError(const CApiError& error) override
    {
        std::lock_guard<std::mutex> lock(m_Mutex);
        m_Reports.push_back(error);
    }
    void Stop() override { m_bStop = true; }
    void ReportStopReason(const char*) override {}
    void StopWithReason(int, const char*) override { m_bStop = true; }
    bool IsStopRequested() override { return m_bStop; }
    int Count(const char* pszKey)
    {
        std::lock_guard<std::mutex> lock(m_Mutex);
        int n = 0;
        for (const CApiError& e : m_Reports)
            n += e.m_nNumber == KeyNumber(pszKey) ? 1 : 0;
        return n;
    }
    std::string Texts()
    {
        std::lock_guard<std::mutex> lock(m_Mutex);
        std::string s;
        for (const CApiError& e : m_Reports)
            s += std::to_string(e.m_nNumber) + " " + e.m_sText + "\n";
        return s;
    }
    size_t Size()
    {
        std::lock_guard<std::mutex> lock(m_Mutex);
        return m_Reports.size();
    }

    std::mutex m_Mutex;
    std::vector<CApiError> m_Reports;
    std::atomic<bool> m_bStop{false};
};

constexpr int64_t kAccount = 3;
constexpr int64_t kClient = 4;
constexpr int64_t kSet = 5;
constexpr int64_t kRoom = int64_t(1) << 30;

class CTestSession : public replica::IReplicaSession {
public:
    explicit CTestSession(replica::SReplicaSet set) : m_Set(set) {}
    const replica::SReplicaSet& ReplicaSet() override { return m_Set; }
    void RemoveDirEntry(int64_t a, int64_t d, int64_t f, int64_t g) override
    {
        std::lock_guard<std::mutex> lock(m_Mutex);
        m_Removed.push_back({a, d, f, g});
    }
    replica::SReplicaSet m_Set;
    std::mutex m_Mutex;
    std::vector<SReplicaDeletion> m_Removed;
};

class ReplicaDeletion : public CLiveLocationTest {
protected:
    ReplicaDeletion() : CLiveLocationTest("qvreplicadel_test_") {}
    void SetUp() override
    {
        CLiveLocationTest::SetUp();
        if (HasFatalFailure())
            return;
        InstallLibraryQueues(m_pQueues);
        // Room below the set's sizes: every case watches them fall.
        GetQvDirector().AddBackupSize(kClient, kSet, kRoom, kRoom, __FILE__, __LINE__);
    }
    void TearDown() override
    {
        InstallLibraryQueues(nullptr);
        CLiveLocationTest::TearDown();
    }
    replica::SReplicaSet Set(int32_t nLock = 0, FileStoreCache* pStores = nullptr, CDirStore* pDirStore = nullptr)
    {
        replica::SReplicaSet set;
        set.nAccountId = kAccount;
        set.nClientId = kClient;
        set.nSetId = kSet;
        set.nDeleteLock = nLock;
        set.pFileStores = pStores;
        set.pDirStore = pDirStore;
        set.pActivity = &m_Activity;
        return set;
    }
    // One file (application 1, directory 6, file 7): generations 1..n.
    SSetFile Chain(int nGenerations, unsigned nSeed = 1, int64_t nDirectory = 6, int64_t nApplication = 1)
    {
        SSetOptions o;
        o.ids = {kAccount, kClient, kSet, nApplication, nDirectory};
        o.files = 1;
        o.generations = nGenerations;
        o.seed = nSeed;
        return BuildSet(o).files[0];
    }
    void Write(const SSetFile& file) { WriteChain(file.chain); }
    std::map<int64_t, Bytes> Images(const SSetFile& file) const { return StoredImages(file, g_sPathManager, Root()); }
    static SCountedBytes Director()
    {
        return {GetQvDirector().GetSetQvSize(kClient, kSet), GetQvDirector().GetSetProtSize(kClient, kSet)};
    }
    template <class T>
    SCountedBytes Counted(const T& files) const
    {
        return CountedBytes(files, g_sPathManager, Root(), !Settings().GetBool(configid::kSizeAccounting));
    }
    // The director's sizes moved by exactly what left the storage.
    template <class T>
    void ExpectSizesFollow(const T& files, const SCountedBytes& director, const SCountedBytes& counted)
    {
        const SCountedBytes now = Counted(files);
        const SCountedBytes moved = Director();
        EXPECT_EQ(moved.stored - director.stored, now.stored - counted.stored);
        EXPECT_EQ(moved.protectedBytes - director.protectedBytes, now.protectedBytes - counted.protectedBytes);
    }
    void ExpectSound(const SSetFile& file)
    {
        const SSetVerdict v = CheckStoredFile(file, g_sPathManager, Root());
        EXPECT_TRUE(v.Sound()) << v.Text() << m_Activity.Texts();
    }
    static std::string PathOf(const SSetFile& file, int64_t g)
    {
        const auto& ids = file.chain.ids;
        std::string s;
        g_sPathManager.GetSetPath(s, ids[0], ids[1], ids[2], ids[3], ids[4], ids[5], g);
        return s;
    }
    void Delete(const SSetFile& file, int64_t g, int32_t nLock = 0)
    {
        const auto& ids = file.chain.ids;
        replica::DeleteStoredGeneration(Set(nLock), ids[3], ids[4], ids[5], g);
    }

    CTestActivity m_Activity;
    std::shared_ptr<CRecordingLibraryQueues> m_pQueues = std::make_shared<CRecordingLibraryQueues>();
};

// A generation leaves its chain: hidden for its dependent while the chain
// below it is short, else the dependent is rebuilt on its own; hidden
// bases and hidden dependents that nothing needs any more go with it.
TEST_F(ReplicaDeletion, AGenerationLeavesItsChainRestorableAndTheSizesFollow)
{
    struct Case {
        const char* pszName;
        int nGenerations;
        std::vector<int64_t> recycled;  // hidden before the deletion
        int64_t nDelete;
        long nRecycling;
        long nChainLength;              // 0: the default
        bool bStrayHidden;              // a file at -g already
        bool bHidden;                   // g is expected at -g afterwards
        int64_t nRebuilt;               // the dependent expected as a master (0: none)
    };
    const Case cases[] = {
        {"the newest, hidden bases behind it", 4, {3}, 4, 1, 0, false, false, 0},
        {"a base with a dependent is hidden", 4, {}, 2, 1, 0, false, true, 0},
        {"a chain as long as the interval rebuilds", 8, {}, 7, 1, 3, false, false, 8},
        {"one shorter is hidden", 8, {}, 6, 1, 3, false, true, 0},
        {"hiding off rebuilds", 4, {}, 2, 0, 0, false, false, 3},
        {"-g there already rebuilds", 4, {}, 2, 1, 0, true, false, 3},
        {"hidden dependents go, the first live one is rebuilt", 4, {3}, 2, 0, 0, false, false, 4},
        {"a hidden dependent keeps needing it: hidden too", 4, {3}, 2, 1, 0, false, true, 0},
    };
    for (bool bLiveDeltasOnly : {true, false}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.pszName) + (bLiveDeltasOnly ? "" : ", hidden deltas counted"));
            COverrideSettings settings;
            settings.SetLong(configid::kSizeAccounting, bLiveDeltasOnly ? 1 : 0);
            settings.SetLong(configid::kRecycling, c.nRecycling);
            if (c.nChainLength != 0)
                settings.SetLong(configid::kDeltaChainLength, c.nChainLength);
            EmptyStorage();
            SSetFile file = Chain(c.nGenerations, 3);
            for (int64_t g : c.recycled)
                RecycleInModel(file, g);
            Write(file);
            if (c.bStrayHidden) {
                SChainFile stray = *file.chain.Find(1);
                stray.generation = -c.nDelete;
                std::string sWhy;
                ASSERT_TRUE(WriteChainUnderRoot(SDeltaChain{file.chain.ids, {stray}}, g_sPathManager, Root(), sWhy));
            }
            const SCountedBytes director = Director(), counted = Counted(file);
            Delete(file, c.nDelete);
            file.listed.erase(c.nDelete);
            const auto images = Images(file);
            EXPECT_EQ(images.count(c.nDelete), 0u);
            EXPECT_EQ(images.count(-c.nDelete), c.bHidden || c.bStrayHidden ? 1u : 0u);
            if (c.nRebuilt != 0) {
                EXPECT_EQ(ParseStoredFile(images.at(c.nRebuilt)).header.fileFlags & 0xC000, 0x8000u);
            }
            const SSetVerdict v = CheckStoredFile(file, g_sPathManager, Root());
            EXPECT_TRUE(v.problems.empty()) << v.Text() << m_Activity.Texts();
            if (!c.bStrayHidden) {
                EXPECT_TRUE(v.orphans.empty()) << v.Text();
            }
            ExpectSizesFollow(file, director, counted);
        }
    }
}

// Every file operation of a deletion fails once in turn, on the way that
// hides the generation and on the way that rebuilds its dependent: every
// generation still listed restores, the generation is listed exactly
// while its stored file is there, and the director's sizes moved by
// exactly what left the storage.
TEST_F(ReplicaDeletion, AFaultAtAnyFileOperationLeavesTheChainRestorableAndTheSizesRight)
{
    using platformfs::CFSFaultInjector;
    for (long nRecycling : {1L, 0L}) {
        COverrideSettings settings;
        settings.SetLong(configid::kRecycling, nRecycling);
        auto scenario = [&](FSFaultKind kind, unsigned nCall, unsigned* pCount, unsigned nSecondOpen = 0) {
            EmptyStorage();
            SSetFile file = Chain(4, 7);
            RecycleInModel(file, 2);
            Write(file);
            const SCountedBytes director = Director(), counted = Counted(file);
            {
                CFSFaultInjector faults;
                faults.Arm(kind, nCall, EIO);
                if (nSecondOpen != 0)
                    faults.Arm(FSFaultKind::Open, nSecondOpen, EIO);
                Delete(file, 3);
                if (pCount != nullptr)
                    *pCount = faults.Count(kind);
            }
            if (!std::filesystem::exists(Root() + "/" + PathOf(file, 3)))
                file.listed.erase(3);
            const SSetVerdict v = CheckStoredFile(file, g_sPathManager, Root());
            EXPECT_TRUE(v.problems.empty()) << v.Text() << m_Activity.Texts();
            ExpectSizesFollow(file, director, counted);
        };
        for (FSFaultKind kind : {FSFaultKind::Open, FSFaultKind::Write, FSFaultKind::Rename, FSFaultKind::Unlink}) {
            unsigned nCount = 0;
            scenario(kind, 0, &nCount);
            // (Deleted files go to the trash by a rename.)
            if (kind != FSFaultKind::Unlink) {
                EXPECT_GT(nCount, 0u) << static_cast<int>(kind);
            }
            for (unsigned n = 1; n <= nCount; ++n) {
                SCOPED_TRACE((nRecycling != 0 ? std::string("hiding: kind ") : std::string("rebuilding: kind ")) +
                             std::to_string(static_cast<int>(kind)) + ", operation " + std::to_string(n));
                scenario(kind, n, nullptr);
            }
        }
        if (nRecycling != 0)
            continue;
        // The rebuilt dependent cannot be put in place (its rename and the
        // copy the move falls back to both fail): nothing is deleted, for
        // the old dependent still needs the generation.
        unsigned nOpens = 0;
        scenario(FSFaultKind::Open, 0, &nOpens);
        int nCommitFailures = 0;
        for (unsigned n = 1; n <= nOpens; ++n) {
            SCOPED_TRACE("a failed commit, open " + std::to_string(n));
            const int nBefore = m_Activity.Count("QVERR_FAILED_TO_COMMIT_FILE");
            scenario(FSFaultKind::Rename, 1, nullptr, n);
            nCommitFailures += m_Activity.Count("QVERR_FAILED_TO_COMMIT_FILE") - nBefore;
        }
        EXPECT_GT(nCommitFailures, 0);
    }
}

// A delete lock refuses with one warning and deletes nothing (a store
// entry neither); the archive stub goes all the same.  Ids below 1 name
// nothing.  A generation without chain bits is deleted with its sizes,
// a library one also handed to the library worker.
TEST_F(ReplicaDeletion, LocksIdsStubsPlainAndLibraryGenerations)
{
    SSetFile file = Chain(3);
    Write(file);
    const auto before = Images(file);
    const SCountedBytes director = Director();
    Delete(file, 2, 2);
    Delete(file, -2);
    replica::DeleteStoredGeneration(Set(), 0, 6, 7, 2);
    EXPECT_EQ(m_Activity.Count("QVERR_DELETE_LOCKED_DENY_DELETION"), 1) << m_Activity.Texts();
    EXPECT_EQ(m_Activity.Count("QVERR_INVALID_DIR_LOCATION"), 2) << m_Activity.Texts();
    EXPECT_TRUE(Images(file) == before);
    EXPECT_EQ(Director().stored, director.stored);

    // The archive stub, under a lock too.
    std::string sStub;
    CZekStub(&g_sPathManager).GetStubPath(sStub, kAccount, kClient, kSet, 1, 6);
    std::ofstream(Root() + "/" + sStub) << "stub";
    replica::DeleteStoredGeneration(Set(1), 1, 6, -1, 1700000000);
    EXPECT_FALSE(std::filesystem::exists(Root() + "/" + sStub));
    EXPECT_TRUE(Images(file) == before);

    // Plain and library generations (no chain bits).
    for (uint64_t nLibrary : {uint64_t(0), uint64_t(extendfs::kFileFlagClientLibrary)}) {
        SCOPED_TRACE(nLibrary);
        SSetFile plain = Chain(1, 7, 9);
        plain.chain.files[0].master = false;
        plain.chain.files[0].damage.noDeltaBits = true;
        plain.chain.files[0].extraFlags = nLibrary;
        Write(plain);
        const auto images = Images(plain);
        const SParsedFile parsed = ParseStoredFile(images.at(1));
        const SCountedBytes sizes = Director();
        m_pQueues->TakeRemovals();
        Delete(plain, 1);
        EXPECT_TRUE(Images(plain).empty());
        EXPECT_EQ(sizes.stored - Director().stored, static_cast<int64_t>(images.at(1).size()));
        EXPECT_EQ(sizes.protectedBytes - Director().protectedBytes, static_cast<int64_t>(parsed.header.fileSize));
        EXPECT_EQ(m_pQueues->TakeRemovals().size(), nLibrary != 0 ? 1u : 0u);
    }
}

// The newest delta of a chain held in the directory's file store leaves
// the store; its base loses its forward link; the sizes fall by the entry.
TEST_F(ReplicaDeletion, AChainGenerationInTheFileStoreLeavesTheStore)
{
    SSetFile file = Chain(3);
    Write(file);
    const Bytes entry = StoredFileBytes(*file.chain.Find(3));
    std::filesystem::remove(Root() + "/" + PathOf(file, 3));
    {
        CFileStore store(&g_sPathManager);
        CApiError error;
        ASSERT_TRUE(store.Open(kAccount, kClient, kSet, 1, 6, error, CFileStore::MODE_READ_WRITE)) << error.m_sText;
        ASSERT_TRUE(store.WriteEntry(7, 3, entry.data(), static_cast<int32_t>(entry.size()), error)) << error.m_sText;
    }
    FileStoreCache stores(&m_Activity, kAccount, kClient, kSet, 4, &g_sPathManager);
    const SCountedBytes sizes = Director();
    replica::DeleteStoredGeneration(Set(0, &stores), 1, 6, 7, 3);
    EXPECT_EQ(m_Activity.Size(), 0u) << m_Activity.Texts();
    EXPECT_FALSE(stores.Get(1, 6, CFileStore::MODE_WRITE_EXISTING)->HasEntry(7, 3));
    file.listed.erase(3);
    ExpectSound(file);
    EXPECT_EQ(ParseStoredFile(Images(file).at(2)).header.libraryLinkId, 0);
    EXPECT_EQ(sizes.stored - Director().stored, static_cast<int64_t>(entry.size()));
    EXPECT_EQ(sizes.protectedBytes - Director().protectedBytes,
              static_cast<int64_t>(ParseStoredFile(entry).header.fileSize));
}

// A generation whose header cannot be read is reported and kept; a
// rebuild broken off by a stop deletes nothing and reports no size; a
// loop below the generation is reported.
TEST_F(ReplicaDeletion, UnreadableHeadersAndStoppedRebuildsKeepEverything)
{
    COverrideSettings settings;
    settings.SetLong(configid::kRecycling, 0);
    SSetFile file = Chain(3);
    Write(file);
    const std::string sBroken = Root() + "/" + PathOf(file, 3);
    {
        std::ofstream out(sBroken, std::ios::binary | std::ios::trunc);
        out << "not a stored file header";
    }
    const auto before = Images(file);
    const SCountedBytes director = Director();
    Delete(file, 3);
    EXPECT_TRUE(std::filesystem::exists(sBroken));
    EXPECT_GE(m_Activity.Size(), 1u);

    EmptyStorage();
    file = Chain(3);
    Write(file);
    const auto whole = Images(file);
    m_Activity.m_bStop = true;
    Delete(file, 2);
    EXPECT_TRUE(Images(file) == whole) << m_Activity.Texts();
    EXPECT_EQ(Director().stored, director.stored);
    EXPECT_EQ(Director().protectedBytes, director.protectedBytes);
    m_Activity.m_bStop = false;

    // 2 and 1 name each other as bases: the count below 3 meets the loop.
    settings.SetLong(configid::kRecycling, 1);
    EmptyStorage();
    file = Chain(4);
    file.chain.Find(1)->master = false;
    file.chain.Find(1)->previous = 2;
    Write(file);
    Delete(file, 3);
    EXPECT_GE(m_Activity.Count("QVERR_DELTA_LINK_LOOP"), 1) << m_Activity.Texts();
}

// The comparison of one level: at the root and an application every
// listed item is answered and what the list does not name goes as a
// whole; in a directory held items are not answered, other generations
// go, the stub goes unless a new one is listed.  An empty list at the
// root or an application deletes nothing there and warns.
TEST_F(ReplicaDeletion, TheLevelComparisonAnswersAndDeletes)
{
    struct Case {
        const char* pszName;
        int64_t a, d;
        std::vector<ReplicaPair> listed;
        std::set<ReplicaPair> held;
        std::vector<ReplicaPair> answer;
        std::vector<SReplicaDeletion> deletions;
        int nWarnings;
    };
    const Case cases[] = {
        {"root", 0, 0, {{1, 0}, {3, 0}}, {{1, 0}, {2, 0}, {4, 0}}, {{1, 0}, {3, 0}}, {{4, 0, 0, 0}, {2, 0, 0, 0}}, 0},
        {"application", 1, 0, {{6, 0}}, {{6, 0}, {9, 0}}, {{6, 0}}, {{1, 9, 0, 0}}, 0},
        {"directory", 1, 6, {{7, 1}, {7, 3}, {8, 2}}, {{7, 1}, {7, 2}, {8, 2}, {-1, 50}}, {{7, 3}},
         {{1, 6, 7, 2}, {1, 6, -1, 50}}, 0},
        {"a new stub listed", 1, 6, {{-1, 60}}, {{-1, 50}, {7, 1}}, {{-1, 60}}, {{1, 6, 7, 1}}, 0},
        {"empty root", 0, 0, {}, {{1, 0}, {2, 0}}, {}, {}, 1},
        {"empty application", 1, 0, {}, {{6, 0}}, {}, {}, 1},
        {"empty directory", 1, 6, {}, {{7, 1}}, {}, {{1, 6, 7, 1}}, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pszName);
        CTestActivity activity;
        std::vector<ReplicaPair> answer;
        std::vector<SReplicaDeletion> deletions;
        replica::CompareReplicaLevel(c.a, c.d, c.listed, c.held, "level", &activity, answer, deletions);
        EXPECT_EQ(answer, c.answer);
        EXPECT_TRUE(deletions == c.deletions);
        EXPECT_EQ(activity.Count("QVERR_REPLICA_EMPTY_LEVEL_LIST"), c.nWarnings);
    }
}

// The replica's pairs of a level as its id walk gives them.
std::set<ReplicaPair> Held(int64_t a = 0, int64_t d = 0)
{
    std::set<ReplicaPair> held;
    auto it = g_sPathManager.NewDirectoryIterator(nullptr, kAccount, kClient, kSet, a, d);
    int64_t nId = 0, nValue = 0;
    while (it && it->Next(&nId, &nValue))
        if (d == 0 || nValue > 0)
            held.insert({nId, nValue});
    return held;
}

// The source's stored set and the replica: three directories in two
// applications.  The source drops application 2, directory 9 of
// application 1, generation 4 of file 7 and generation 2 of file 8 (a base
// of 3: hidden).  The comparisons of the three levels and the deletion
// item (one worker, and eight taking entries at once) leave the replica
// listing what the source lists.
class ReplicaDeletionWorkers : public ReplicaDeletion, public ::testing::WithParamInterface<int> {};

TEST_P(ReplicaDeletionWorkers, TheReplicaListsWhatTheSourceListsAfterTheDeletions)
{
    auto setOf = [](int64_t a, int64_t d, int nFiles, unsigned nSeed) {
        SSetOptions o;
        o.ids = {kAccount, kClient, kSet, a, d};
        o.files = nFiles;
        o.generations = 4;
        o.seed = nSeed;
        return BuildSet(o);
    };
    SStoredSet all;
    for (const SStoredSet& part : {setOf(1, 6, 2, 1), setOf(1, 9, 1, 2), setOf(2, 6, 1, 3)})
        all.files.insert(all.files.end(), part.files.begin(), part.files.end());
    // A hidden generation in a directory that goes: it counts as the sizes
    // count it.
    RecycleInModel(all.files[2], 2);
    std::string sWhy;
    ASSERT_TRUE(WriteSet(all, g_sPathManager, Root(), sWhy)) << sWhy;
    const SCountedBytes director = Director(), counted = Counted(all);

    // The source: what stays.
    SStoredSet source;
    source.files = {all.files[0], all.files[1]};
    source.files[0].listed.erase(4);
    source.files[1].listed.erase(2);

    std::vector<SReplicaDeletion> deletions;
    std::vector<ReplicaPair> answer;
    std::vector<SReplicaDeletion> found;
    replica::CompareReplicaLevel(0, 0, {{1, 0}}, Held(), "root", &m_Activity, answer, found);
    deletions.insert(deletions.end(), found.begin(), found.end());
    replica::CompareReplicaLevel(1, 0, {{6, 0}}, Held(1), "app", &m_Activity, answer, found);
    deletions.insert(deletions.end(), found.begin(), found.end());
    std::vector<ReplicaPair> listed;
    for (const SSetFile& f : source.files)
        for (const auto& [g, bytes] : f.listed)
            listed.emplace_back(f.chain.ids[5], g);
    replica::CompareReplicaLevel(1, 6, listed, Held(1, 6), "dir", &m_Activity, answer, found);
    EXPECT_TRUE(answer.empty());
    deletions.insert(deletions.end(), found.begin(), found.end());
    ASSERT_EQ(deletions.size(), 4u);

    // Generations go through their file's item (here: at once), levels
    // through the deletion item.
    CTestSession session(Set());
    replica::ReplicationRecvDelFile item;
    for (const SReplicaDeletion& e : deletions) {
        if (e.nFileId >= 1)
            replica::DeleteStoredGeneration(session.ReplicaSet(), e.nApplicationId, e.nDirectoryId, e.nFileId,
                                            e.nGeneration);
        else
            item.Queue(e);
    }
    std::vector<std::thread> workers;
    for (int i = 1; i < GetParam(); ++i)
        workers.emplace_back([&] { item.Process(session); });
    item.Process(session);
    for (std::thread& worker : workers)
        worker.join();
    EXPECT_EQ(item.QueuedCount(), 0);
    EXPECT_EQ(item.BusyCount(), 0);

    EXPECT_EQ(Held(), (std::set<ReplicaPair>{{1, 0}}));
    EXPECT_EQ(Held(1), (std::set<ReplicaPair>{{6, 0}}));
    std::set<ReplicaPair> expected(listed.begin(), listed.end());
    EXPECT_EQ(Held(1, 6), expected);
    const SSetVerdict v = CheckStoredSet(source, g_sPathManager, Root());
    EXPECT_TRUE(v.Sound()) << v.Text() << m_Activity.Texts();
    EXPECT_EQ(m_Activity.Size(), 0u) << m_Activity.Texts();
    ExpectSizesFollow(all, director, counted);
    EXPECT_EQ(session.m_Removed.size(), 8u);  // the four stored generations of each deleted directory
}

INSTANTIATE_TEST_SUITE_P(Workers, ReplicaDeletionWorkers, ::testing::Values(1, 8),
                         [](const ::testing::TestParamInfo<int>& info) {
                             return "Workers" + std::to_string(info.param);
                         });

// Under a delete lock every queued deletion adds one warning and nothing
// goes; a directory held in its file store reports the entries' sizes
// once; an entry (0, 0, 0, 0) does nothing.
TEST_F(ReplicaDeletion, TheDeletionItemUnderALockAndWithAFileStore)
{
    SSetFile file = Chain(2);
    Write(file);
    const auto before = Images(file);
    {
        CTestSession session(Set(1));
        replica::ReplicationRecvDelFile item;
        for (const SReplicaDeletion& e :
             {SReplicaDeletion{1, 0, 0, 0}, SReplicaDeletion{1, 6, 0, 0}, SReplicaDeletion{0, 0, 0, 0}})
            item.Queue(e);
        item.Process(session);
        EXPECT_EQ(m_Activity.Count("QVERR_DELETE_LOCKED_DENY_DELETION"), 3) << m_Activity.Texts();
        EXPECT_TRUE(Images(file) == before);
    }

    // Directory 9: two small generations in its file store.
    std::string sDirectory;
    g_sPathManager.GetSetPath(sDirectory, kAccount, kClient, kSet, 1, 9);
    ASSERT_TRUE(g_sPathManager.GetExtendFS()->CreateDirectory(sDirectory.c_str(), nullptr, 0, 0, false));
    CFileStore store(&g_sPathManager);
    CApiError error;
    ASSERT_TRUE(store.Open(kAccount, kClient, kSet, 1, 9, error, CFileStore::MODE_READ_WRITE)) << error.m_sText;
    SSetFile small = Chain(1, 4, 9);
    const Bytes bytes = StoredFileBytes(small.chain.files[0]);
    const SParsedFile parsed = ParseStoredFile(bytes);
    for (int32_t g : {1, 2})
        ASSERT_TRUE(store.WriteEntry(7, g, bytes.data(), static_cast<int32_t>(bytes.size()), error)) << error.m_sText;
    store.Close();
    m_Activity.m_Reports.clear();
    FileStoreCache stores(&m_Activity, kAccount, kClient, kSet, 4, &g_sPathManager);
    CTestSession session(Set(0, &stores));
    const SCountedBytes sizes = Director();
    replica::ReplicationRecvDelFile item;
    item.Queue({1, 9, 0, 0});
    item.Queue({0, 0, 0, 0});
    item.Process(session);
    EXPECT_EQ(sizes.stored - Director().stored, 2 * static_cast<int64_t>(bytes.size()));
    EXPECT_EQ(sizes.protectedBytes - Director().protectedBytes, 2 * static_cast<int64_t>(parsed.header.fileSize));
    EXPECT_EQ(Held(1), (std::set<ReplicaPair>{{6, 0}}));
    EXPECT_EQ(m_Activity.Size(), 0u) << m_Activity.Texts();
}

// A deleted directory leaves the set's directory store with its tree, and a
// deleted application takes its own entry and those of its directories:
// nothing of them answers from the store afterwards.  Other levels stay.
TEST_F(ReplicaDeletion, ADeletedDirectoryOrApplicationLeavesTheSetsDirectoryStore)
{
    const std::vector<std::pair<int32_t, int32_t>> levels = {{1, 0}, {1, 6}, {1, 9}, {2, 0}, {2, 5}};
    for (const auto& [a, d] : levels) {
        std::string sPath;
        g_sPathManager.GetSetPath(sPath, kAccount, kClient, kSet, a, d);
        ASSERT_TRUE(g_sPathManager.GetExtendFS()->CreateDirectory(sPath.c_str(), nullptr, 0, 0, false));
    }
    CDirStore store(kAccount, kClient, kSet, &g_sPathManager);
    CApiError error;
    ASSERT_TRUE(store.Open(error, CDirStore::MODE_READ_WRITE)) << error.m_sText;
    for (const auto& [a, d] : levels) {
        CDirDesc desc(g_sPathManager.GetExtendFS());
        desc.text1 = "level " + std::to_string(a) + "/" + std::to_string(d);
        ASSERT_TRUE(store.PutEntry(a, d, desc, error)) << error.m_sText;
    }
    CTestSession session(Set(0, nullptr, &store));
    replica::ReplicationRecvDelFile item;
    item.Queue({1, 9, 0, 0});
    item.Process(session);
    EXPECT_FALSE(store.HasEntry(1, 9));
    for (const auto& [a, d] : {std::pair<int32_t, int32_t>{1, 0}, {1, 6}, {2, 0}, {2, 5}})
        EXPECT_TRUE(store.HasEntry(a, d)) << a << "/" << d;

    item.Queue({1, 0, 0, 0});
    item.Process(session);
    for (const auto& [a, d] : {std::pair<int32_t, int32_t>{1, 0}, {1, 6}, {1, 9}}) {
        EXPECT_FALSE(store.HasEntry(a, d)) << a << "/" << d;
        CDirDesc desc(g_sPathManager.GetExtendFS());
        CApiError missing;
        EXPECT_FALSE(store.GetEntry(a, d, desc, missing)) << a << "/" << d;
    }
    EXPECT_TRUE(store.HasEntry(2, 0));
    EXPECT_TRUE(store.HasEntry(2, 5));
    EXPECT_EQ(m_Activity.Size(), 0u) << m_Activity.Texts();
}

}  // namespace replicadeletion_test
