// The storage retirement over two real locations of the live storage (the
// retired one in a group of its own, the other in the owners' group 0), on
// the test PostgreSQL with the real director and its retirement work list:
// a backup set, a client library and all data moved, each readable through
// its logical path afterwards with the same bytes, nothing else moved, a
// stopped run that loses nothing and is finished by the next; the scan of
// the location into its pieces; the starter's limit and back-off; and the
// usage of both locations equal to a rescan.  A stored set of
// delta chains (some generations recycled) lies beside the plain files: after
// the retirement of the library and of all data, and after a run stopped at
// any point of its walk, every generation read through its logical path
// still restores byte for byte.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "activity/maintenance/retirestorageactivity.h"
#include "qvlocale/resourcereader.h"
#include "activity/maintenance/retirestoragescan.h"
#include "api/eventlog.h"
#include "qvsystem/director/backupsetlocks.h"
#include "common/deltachain/chainwriter.h"
#include "common/deltachain/storedset.h"
#include "common/overridesettings.h"
#include "common/serverconnection.h"
#include "common/serverstoragefixture.h"
#include "common/tempdir.h"
#include "extendfs/binaryfile.h"
#include "extendfs/extendfsmanager.h"
#include "extendfs/extfspath.h"
#include "extendfs/linkcache.h"
#include "extendfs/pathmanager.h"
#include "extendfs/retirestorage.h"
#include "extendfs/storagelocation.h"
#include "platform/platformfsfaults.h"
#include "qvlocale/localizedstring.h"
#include "qvsystem/director/director.h"
#include "system/chain/activitymanager.h"
#include "util/configids.h"

namespace {

namespace fs = std::filesystem;

// Stops itself at its nth stop test (0: never), counting the tests.
class CRetireStopAtTest : public RetireStorageActivity {
public:
    CRetireStopAtTest(const RetireStorageRequest& request, const std::string& sPath, int nAt)
        : RetireStorageActivity(request, sPath, 0, nullptr), m_nAt(nAt)
    {
    }
    bool IsStopRequested() override
    {
        if (++m_nTests == m_nAt)
            StopWithReason(kStopReasonUser, nullptr);
        return RetireStorageActivity::IsStopRequested();
    }
    int Tests() const { return m_nTests; }

private:
    const int m_nAt;
    std::atomic<int> m_nTests{0};
};

// Stops itself before its walk.
class CStoppedRetirement : public RetireStorageActivity {
public:
    using RetireStorageActivity::RetireStorageActivity;
    void Run() override
    {
        Stop();
        RetireStorageActivity::Run();
    }
};

class RetireStoragePg : public CServerStorageTest {
protected:
    RetireStoragePg() : CServerStorageTest("qvretire_", true, {}) {}

    void SetUp() override
    {
        CServerStorageTest::SetUp();
        if (IsSkipped() || HasFatalFailure())
            return;
        fs::create_directories(Path("loc1/data"));
        fs::create_directories(Path("loc2/data"));
        auto* pRetired = new extendfs::CStorageLocation(1, Path("loc1"), 1000000, 1LL << 40, 0, 0, 0, 0, 9);
        auto* pOther = new extendfs::CStorageLocation(2, Path("loc2"), 1000000, 1LL << 40, 0, 0, 0, 0, 0);
        m_Locations.Use({pRetired, pOther});
        // Set 3 and set 4 of client 7 of account 5, the client's library.
        for (int n = 0; n < 12; ++n) {
            Put(SetPath(3) + "1/" + std::to_string(n / 4) + "/" + std::to_string(n) + ".1", 100 + 37 * n);
            Put(SetPath(4) + "1/" + std::to_string(n), 50 + n);
        }
        std::string sLibrary;
        g_sPathManager.GetAccountPath(sLibrary, 5, 7);
        for (int n = 0; n < 3; ++n)
            Put(sLibrary + "/1/1/" + std::to_string(n + 1), 900 + n);
        WriteChains();
        Recount();
        // An ending retirement starts the next ones in this manager.
        SetRetireStorageManager(&m_Activities);
    }
    void TearDown() override
    {
        m_Activities.StopAllActivities(5, "end of test");
        m_Activities.WaitForActivities();
        // The process's director keeps its work list across cases.
        GetQvDirector().RetireStorageCancel(1);
        g_LocalQvDirector.SetClock(nullptr);
        SetRetireStorageManager(nullptr);
        CServerStorageTest::TearDown();
    }
    // Set 8 of the same client: three files, each a chain of five
    // generations, the second and third of the first file recycled.
    void WriteChains()
    {
        deltachain::SSetOptions options;
        options.ids = {5, 7, 8, 1, 6};
        options.files = 3;
        options.generations = 5;
        options.size = 5000;
        m_Chains = deltachain::BuildSet(options);
        deltachain::RecycleInModel(m_Chains.files[0], 2);
        deltachain::RecycleInModel(m_Chains.files[0], 3);
        std::string sWhy;
        ASSERT_TRUE(deltachain::WriteSet(m_Chains, g_sPathManager, Path("loc1"), sWhy)) << sWhy;
        ASSERT_TRUE(deltachain::CheckStoredSet(m_Chains, g_sPathManager, Path("loc1")).Sound());
    }
    // Every stored generation of the chains read through its logical path
    // into a scratch tree, which the set oracle then checks: each listed
    // generation restores to its bytes, no recycled one is lost.
    void ExpectChainsRestore()
    {
        const std::string sScratch = Path("restored");
        fs::remove_all(sScratch);
        for (const deltachain::SSetFile& file : m_Chains.files) {
            for (const deltachain::SChainFile& generation : file.chain.files) {
                const std::string sLogical = deltachain::GenerationPath(file.chain, g_sPathManager,
                                                                        generation.generation);
                const fs::path target = sScratch + "/" + sLogical;
                fs::create_directories(target.parent_path());
                std::ofstream(target, std::ios::binary) << Read(sLogical);
            }
        }
        const deltachain::SSetVerdict verdict = deltachain::CheckStoredSet(m_Chains, g_sPathManager, sScratch);
        EXPECT_TRUE(verdict.Sound()) << verdict.Text();
    }
    // Where the chains' stored files lie: "loc1", "loc2" or "split".
    std::string ChainsOn()
    {
        bool bOn1 = false, bOn2 = false;
        for (const deltachain::SSetFile& file : m_Chains.files) {
            bOn1 = bOn1 || !deltachain::StoredImages(file, g_sPathManager, Path("loc1")).empty();
            bOn2 = bOn2 || !deltachain::StoredImages(file, g_sPathManager, Path("loc2")).empty();
        }
        return bOn1 && bOn2 ? "split" : bOn1 ? "loc1" : bOn2 ? "loc2" : "nowhere";
    }
    static std::string SetPath(int64_t nSet)
    {
        std::string s;
        g_sPathManager.GetSetPath(s, 5, 7, nSet);
        return s;
    }
    void Put(const std::string& sLogical, size_t nSize)
    {
        std::string s;
        for (size_t n = 0; n < nSize; ++n)
            s.push_back(static_cast<char>('a' + (n * 7 + sLogical.size()) % 26));
        const fs::path p = Path("loc1/" + sLogical);
        fs::create_directories(p.parent_path());
        std::ofstream(p, std::ios::binary) << s;
        m_Files[sLogical] = s;
    }
    static std::string Read(const std::string& sLogical)
    {
        CApiError err;
        extendfs::ExtendBinaryFile* pFile = g_sPathManager.GetExtendFS()->OpenFile(
            sLogical.c_str(), extendfs::ExtendBinaryFile::FLAG_READ, err);
        if (!pFile)
            return "<unreachable>";
        std::string s(static_cast<size_t>(pFile->GetSize()), '\0');
        size_t nDone = 0;
        while (nDone < s.size()) {
            const int32_t n = pFile->Read(s.data() + nDone, static_cast<int32_t>(s.size() - nDone), err);
            if (n <= 0)
                break;
            nDone += static_cast<size_t>(n);
        }
        pFile->Release();
        return s.substr(0, nDone);
    }
    // Entries and bytes below a location's root (tmp and trash aside).
    static std::pair<int64_t, int64_t> Rescan(const std::string& sRoot)
    {
        int64_t nFiles = 0, nSize = 0;
        for (auto it = fs::recursive_directory_iterator(sRoot); it != fs::recursive_directory_iterator(); ++it) {
            const std::string sTop = fs::relative(it->path(), sRoot).begin()->string();
            if (sTop == "trash" || (sTop == "tmp" && it.depth() == 0))
                continue;
            ++nFiles;
            if (it->is_regular_file())
                nSize += static_cast<int64_t>(it->file_size());
        }
        return {nFiles, nSize};
    }
    void Recount()
    {
        for (int64_t nId : {1, 2}) {
            CApiError err;
            const auto r = Rescan(Path("loc" + std::to_string(nId)));
            g_sPathManager.GetExtendFS()->FindLocation(nId, err)->SetUsage(r.first, r.second);
        }
    }
    void ExpectUsageEqualsRescan()
    {
        for (int64_t nId : {1, 2}) {
            CApiError err;
            extendfs::CStorageLocation* p = g_sPathManager.GetExtendFS()->FindLocation(nId, err);
            const auto r = Rescan(Path("loc" + std::to_string(nId)));
            EXPECT_EQ(p->GetUsedFiles(), r.first) << nId;
            EXPECT_EQ(p->GetUsedSize(), r.second) << nId;
        }
    }
    // Every file reads back its bytes; those under sMoved lie on location 2
    // now, all others still on location 1.
    void ExpectAllRestoreAndMovedUnder(const std::string& sMoved)
    {
        for (const auto& [sLogical, sContent] : m_Files) {
            SCOPED_TRACE(sLogical);
            EXPECT_EQ(Read(sLogical), sContent);
            const bool bMoved = sLogical.compare(0, sMoved.size(), sMoved) == 0;
            EXPECT_EQ(fs::exists(Path("loc2/" + sLogical)), bMoved);
            EXPECT_EQ(fs::exists(Path("loc1/" + sLogical)), !bMoved);
        }
    }
    std::shared_ptr<RetireStorageActivity> Retire(int64_t nAccount, int64_t nClient, int64_t nSet)
    {
        RetireStorageRequest request;
        request.nLocationId = 1;
        request.nAccountId = nAccount;
        request.nBoxId = nClient;
        request.nSetId = nSet;
        CApiError error;
        std::shared_ptr<RetireStorageActivity> pActivity;
        EXPECT_TRUE(StartRetireStorageActivity(m_Activities, request, error, &pActivity)) << error.m_sText;
        m_Activities.WaitForActivities();
        return pActivity;
    }

    static std::string AccountFolder(int64_t nAccount)
    {
        std::string s;
        g_sPathManager.GetSetPath(s, nAccount);
        return s.substr(0, s.size() - 1);
    }
    // Stored files (not directories, not link files) below a location's
    // data folder (none when the folder has gone).
    int64_t StoredFilesOn(const std::string& sLocation)
    {
        int64_t n = 0;
        if (!fs::exists(Path(sLocation + "/data")))
            return 0;
        for (auto it = fs::recursive_directory_iterator(Path(sLocation + "/data"));
             it != fs::recursive_directory_iterator(); ++it)
            n += it->is_regular_file() && !extendfs::IsLinkFileName(it->path().filename().string()) ? 1 : 0;
        return n;
    }
    static RetireStorageMap List()
    {
        RetireStorageMap map;
        GetQvDirector().RetireStorageList(map);
        return map;
    }

    CActivityManager m_Activities;
    std::map<std::string, std::string> m_Files;
    deltachain::SStoredSet m_Chains;
};

TEST_F(RetireStoragePg, TheRequestsDirectoryByItsIds)
{
    struct Case {
        int64_t a, c, s;
        std::string sPath;
    };
    std::string sClientLibrary, sAccountLibrary, sShared;
    g_sPathManager.GetAccountPath(sClientLibrary, 5, 7);
    g_sPathManager.GetAccountPath(sAccountLibrary, 5, 0);
    g_sPathManager.GetAccountPath(sShared, 0, 0);
    const Case cases[] = {
        {5, 7, -6, sClientLibrary}, {-6, -6, -6, sShared},
        {5, -6, 3, sAccountLibrary}, {-6, 7, 3, sShared},
        {5, 7, 3, SetPath(3)}, {0, 7, 3, "data/"},
    };
    // Set -6 decides first, even with the account or client -6 too.
    std::string sFirst;
    g_sPathManager.GetAccountPath(sFirst, -6, -6);
    for (const Case& c : cases) {
        RetireStorageRequest r;
        r.nAccountId = c.a;
        r.nBoxId = c.c;
        r.nSetId = c.s;
        const std::string sWant = c.a == -6 && c.s == -6 ? sFirst : c.sPath;
        EXPECT_EQ(RetireStorageActivity::RequestPath(r), sWant) << c.a << " " << c.c << " " << c.s;
    }
}

TEST_F(RetireStoragePg, ASetAndALibraryMoveAloneAndStillRestore)
{
    ASSERT_TRUE(m_Db.Exec("INSERT INTO backup_sets (set_id, box_id, req_id, set_name) VALUES (41, 7, 3, 'three')"));
    std::shared_ptr<RetireStorageActivity> pSet = Retire(5, 7, 3);
    ASSERT_NE(pSet, nullptr);
    // The session is the set's.
    EXPECT_EQ(pSet->GetBackupSetId(), 41);
    EXPECT_EQ(m_Db.Query("SELECT set_id FROM connection_log WHERE session_id = " +
                         std::to_string(pSet->GetActivityId())),
              "41\n");
    EXPECT_TRUE(pSet->Succeeded());
    EXPECT_EQ(pSet->GetErrorCount(), 0);
    EXPECT_EQ(pSet->GetGroup(), 0);
    // The description names the location and the set's directory as the
    // path manager gives it.
    EXPECT_EQ(pSet->GetDescription(),
              g_ResourceReader.getActivityName("SUSPEND_STORAGE") + " - 1 (" + SetPath(3) + ")");
    ExpectAllRestoreAndMovedUnder(SetPath(3));
    ExpectUsageEqualsRescan();

    std::string sLibrary;
    g_sPathManager.GetAccountPath(sLibrary, 5, 7);
    std::shared_ptr<RetireStorageActivity> pLibrary = Retire(5, 7, -6);
    ASSERT_NE(pLibrary, nullptr);
    EXPECT_TRUE(pLibrary->Succeeded());
    for (const auto& [sLogical, sContent] : m_Files)
        EXPECT_EQ(Read(sLogical), sContent) << sLogical;
    for (int n = 1; n <= 3; ++n)
        EXPECT_TRUE(fs::exists(Path("loc2/" + sLibrary + "/1/1/" + std::to_string(n))));
    EXPECT_TRUE(fs::exists(Path("loc1/" + SetPath(4) + "1/0")));
    ExpectUsageEqualsRescan();
    // The chains of set 8 stayed where they were and still restore.
    EXPECT_EQ(ChainsOn(), "loc1");
    ExpectChainsRestore();
}

// The retirement of the client library leaves the chains in place; that of
// all data moves them with everything else, and every generation restores
// from the new location as from the old.
TEST_F(RetireStoragePg, ChainsRestoreAfterTheLibraryAndAllDataMoved)
{
    std::shared_ptr<RetireStorageActivity> pLibrary = Retire(5, 7, -6);
    ASSERT_NE(pLibrary, nullptr);
    EXPECT_TRUE(pLibrary->Succeeded());
    EXPECT_EQ(ChainsOn(), "loc1");
    ExpectChainsRestore();
    ExpectUsageEqualsRescan();

    std::shared_ptr<RetireStorageActivity> pAll = Retire(0, 0, 0);
    ASSERT_NE(pAll, nullptr);
    EXPECT_TRUE(pAll->Succeeded());
    EXPECT_EQ(pAll->GetErrorCount(), 0);
    EXPECT_EQ(ChainsOn(), "loc2");
    ExpectAllRestoreAndMovedUnder("data/");
    ExpectChainsRestore();
    // Read on the new location itself, the chains are sound too.
    const deltachain::SSetVerdict verdict = deltachain::CheckStoredSet(m_Chains, g_sPathManager, Path("loc2"));
    EXPECT_TRUE(verdict.Sound()) << verdict.Text();
    ExpectUsageEqualsRescan();
}

// A retirement of all data stopped at each of its stop tests in turn (every
// few tests): what moved and what stayed both read back, nothing is lost,
// the usage equals a rescan, and the next run moves the rest.
TEST_F(RetireStoragePg, AStopAnywhereInTheWalkLosesNothingAndTheNextRunCompletes)
{
    RetireStorageRequest request;
    request.nLocationId = 1;
    int nTests = 0;
    {
        auto pCounting = std::make_shared<CRetireStopAtTest>(request, "data", 0);
        CApiError error;
        ASSERT_TRUE(m_Activities.StartActivity(pCounting, error)) << error.m_sText;
        m_Activities.WaitForActivities();
        ASSERT_TRUE(pCounting->Succeeded());
        nTests = pCounting->Tests();
        ASSERT_GT(nTests, 20);
    }
    // The last test comes after the walk (whether to start the next
    // retirement): a stop there ends nothing.
    const int nStep = std::max(1, nTests / 25);
    for (int nAt = 1; nAt < nTests; nAt += nStep) {
        SCOPED_TRACE("stopped at test " + std::to_string(nAt) + " of " + std::to_string(nTests));
        fs::remove_all(Path("loc1"));
        fs::remove_all(Path("loc2"));
        fs::create_directories(Path("loc1/data"));
        fs::create_directories(Path("loc2/data"));
        extendfs::g_ExtLinkCache.Clear();
        for (const auto& [sLogical, sContent] : std::map<std::string, std::string>(m_Files))
            Put(sLogical, sContent.size());
        WriteChains();
        Recount();

        auto pStopped = std::make_shared<CRetireStopAtTest>(request, "data", nAt);
        CApiError error;
        ASSERT_TRUE(m_Activities.StartActivity(pStopped, error)) << error.m_sText;
        m_Activities.WaitForActivities();
        EXPECT_FALSE(pStopped->Succeeded());
        EXPECT_GT(pStopped->GetErrorCount(), 0);
        for (const auto& [sLogical, sContent] : m_Files) {
            EXPECT_EQ(Read(sLogical), sContent) << sLogical;
            EXPECT_NE(fs::exists(Path("loc1/" + sLogical)), fs::exists(Path("loc2/" + sLogical))) << sLogical;
        }
        ExpectChainsRestore();
        ExpectUsageEqualsRescan();

        auto pNext = std::make_shared<CRetireStopAtTest>(request, "data", 0);
        ASSERT_TRUE(m_Activities.StartActivity(pNext, error)) << error.m_sText;
        m_Activities.WaitForActivities();
        EXPECT_TRUE(pNext->Succeeded());
        ExpectAllRestoreAndMovedUnder("data/");
        EXPECT_EQ(ChainsOn(), "loc2");
        ExpectChainsRestore();
        ExpectUsageEqualsRescan();
        if (HasFailure())
            break;
    }
}

TEST_F(RetireStoragePg, AStoppedRunLosesNothingAndAllDataMovesThroughTheWorkList)
{
    // Stopped before its walk: reported, nothing moved, the piece not done.
    RetireStorageRequest request;
    request.nLocationId = 1;
    auto pStopped = std::make_shared<CStoppedRetirement>(request, "data", 0, nullptr);
    CApiError error;
    ASSERT_TRUE(m_Activities.StartActivity(pStopped, error)) << error.m_sText;
    m_Activities.WaitForActivities();
    EXPECT_FALSE(pStopped->Succeeded());
    EXPECT_EQ(pStopped->GetErrorCount(), 1);
    ExpectAllRestoreAndMovedUnder("nothing/");

    // With the limit at 0 the starter starts nothing; at 1 the pieces of
    // location 1 run one after the other (each ending one starts the next)
    // until the location holds no stored file.
    COverrideSettings settings;
    settings.SetLong(configid::kStorageRetirement, 0);
    GetQvDirector().RetireStorageAdd(1);
    const RetireStorageMap added = List();
    EXPECT_GE(added.size(), 4U);
    StartRetireStorageActivitiesWith(m_Activities, true);
    m_Activities.WaitForActivities();
    EXPECT_EQ(List(), added);
    EXPECT_TRUE(fs::exists(Path("loc1/" + SetPath(4) + "1/0")));
    settings.SetLong(configid::kStorageRetirement, 1);
    // A piece whose start found its folder still locked by the retirement
    // that was ending waits its back-off: the periodic pass's later starts
    // take it, here with the director's clock moved past the back-off.
    std::atomic<int64_t> tNow{1000000};
    g_LocalQvDirector.SetClock([&tNow] { return tNow.load(); });
    for (int nPass = 0; nPass < 10 && (nPass == 0 || !List().empty()); ++nPass) {
        tNow += 61;
        StartRetireStorageActivitiesWith(m_Activities, true);
        m_Activities.WaitForActivities();
    }
    EXPECT_TRUE(List().empty());
    EXPECT_EQ(m_Db.Query("SELECT count(*) FROM retire_storage"), "0\n");
    ExpectAllRestoreAndMovedUnder("data/");
    EXPECT_EQ(StoredFilesOn("loc1"), 0);
    EXPECT_GT(StoredFilesOn("loc2"), 0);
    ExpectChainsRestore();
    ExpectUsageEqualsRescan();
}

// The scan of a location: one piece per folder that holds entries on it,
// of the kinds the layout has; names that are no canonical number are
// passed over, a folder with nothing on the location gives nothing, and a
// folder whose walk fails keeps its piece (logged).  Every folder walked has
// its presence off the location afterwards, and every file still reads.
TEST_F(RetireStoragePg, TheScanFindsEachPieceOnce)
{
    std::string sShared, sAccountLibrary;
    g_sPathManager.GetAccountPath(sShared, 0, 0);
    g_sPathManager.GetAccountPath(sAccountLibrary, 5, 0);
    Put(sShared + "/1/1/4", 300);
    Put(sAccountLibrary + "/1/1/5", 400);
    const std::string sAccount = AccountFolder(5);
    const std::string sBucket = fs::path(sAccount).parent_path().string();
    for (const char* pszJunk : {"x1", "01x", "0", "007"})
        fs::create_directories(Path("loc1/" + sBucket + "/" + pszJunk + "/1"));
    for (const char* pszJunk : {"x1", "0", "08"})
        fs::create_directories(Path("loc1/" + sAccount + "/7/" + pszJunk));
    fs::create_directories(Path("loc1/" + AccountFolder(6)));   // nothing inside
    // Client 9 of account 5 is a symbolic link: its walk fails.
    fs::create_directories(Path("elsewhere/1"));
    fs::create_directory_symlink(Path("elsewhere"), Path("loc1/" + sAccount + "/9"));

    std::vector<RetireStorageRequest> vPieces;
    ScanRetiredLocation(*g_sPathManager.GetExtendFS(), 1, vPieces);
    std::vector<RetireStorageRequest> vSorted = vPieces;
    std::sort(vSorted.begin(), vSorted.end());
    const std::vector<RetireStorageRequest> vExpected = {
        {1, -6, 0, 0}, {1, 0, 0, 0}, {1, 5, -6, 0}, {1, 5, 0, 0}, {1, 5, 7, -6},
        {1, 5, 7, 0},  {1, 5, 7, 3}, {1, 5, 7, 4},  {1, 5, 7, 8}, {1, 5, 9, 0},
    };
    EXPECT_EQ(vSorted, vExpected);
    // The order of the walk: the data folder first, each folder before what
    // lies below it.
    ASSERT_FALSE(vPieces.empty());
    EXPECT_EQ(vPieces.front(), (RetireStorageRequest{1, 0, 0, 0}));
    auto at = [&](const RetireStorageRequest& r) { return std::find(vPieces.begin(), vPieces.end(), r); };
    EXPECT_LT(at({1, 5, 0, 0}), at({1, 5, 7, 0}));
    EXPECT_LT(at({1, 5, 7, 0}), at({1, 5, 7, 3}));
    // The folders walked now lie on location 2, the files have not moved.
    for (const std::string& sFolder : {std::string("data"), sAccount, sAccount + "/7"})
        EXPECT_TRUE(fs::is_directory(Path("loc2/" + sFolder))) << sFolder;
    for (const auto& [sLogical, sContent] : m_Files) {
        EXPECT_EQ(Read(sLogical), sContent) << sLogical;
        EXPECT_TRUE(fs::exists(Path("loc1/" + sLogical))) << sLogical;
    }
    FlushEventLog();
    EXPECT_NE(m_Db.Query("SELECT count(*) FROM event_log WHERE ex_text = 'RetireStorageAdd' AND ex_long = 1"),
              "0\n");
    // A second scan finds the same pieces: what is left on the location.
    std::vector<RetireStorageRequest> vAgain;
    ScanRetiredLocation(*g_sPathManager.GetExtendFS(), 1, vAgain);
    std::sort(vAgain.begin(), vAgain.end());
    EXPECT_EQ(vAgain, vExpected);
    fs::remove(Path("loc1/" + sAccount + "/9"));
}

// The account folders of a bucket are walked together, and then their
// client folders: two more accounts of five clients each (two sets a client,
// a client library in one) beside the fixture's cost no more than five
// syncs, where a walk folder by folder forces each of the fifteen folders
// on its own; the pieces still come in that walk's order, each account's
// together and its own first, each client's likewise.
TEST_F(RetireStoragePg, TheScanForcesEachLevelsFoldersToDiskTogether)
{
    std::vector<RetireStorageRequest> vExpected = {{1, 0, 0, 0}};
    for (int64_t nAccount : {15, 16}) {
        vExpected.push_back({1, nAccount, 0, 0});
        for (int64_t nClient = 1; nClient <= 5; ++nClient) {
            const int64_t nBox = nAccount * 100 + nClient;
            vExpected.push_back({1, nAccount, nBox, 0});
            for (int64_t nSet : {1, 2}) {
                std::string sSet;
                g_sPathManager.GetSetPath(sSet, nAccount, nBox, nSet);
                fs::create_directories(Path("loc1/" + sSet));
                vExpected.push_back({1, nAccount, nBox, nSet});
            }
        }
    }
    std::string sLibrary;
    g_sPathManager.GetAccountPath(sLibrary, 15, 1501);
    fs::create_directories(Path("loc1/" + sLibrary));
    vExpected.push_back({1, 15, 1501, RetireStorageRequest::kRetireLibraryLevel});

    std::vector<RetireStorageRequest> vPieces;
    unsigned nSyncs = 0;
    {
        platformfs::CFSFaultInjector faults;
        ScanRetiredLocation(*g_sPathManager.GetExtendFS(), 1, vPieces);
        nSyncs = faults.Count(FSFaultKind::Sync);
    }
    EXPECT_LE(nSyncs, 5u);
    std::vector<RetireStorageRequest> vSorted = vPieces;
    std::sort(vSorted.begin(), vSorted.end());
    std::sort(vExpected.begin(), vExpected.end());
    EXPECT_TRUE(std::includes(vSorted.begin(), vSorted.end(), vExpected.begin(), vExpected.end()));
    EXPECT_EQ(std::adjacent_find(vSorted.begin(), vSorted.end()), vSorted.end()) << "each piece once";
    // Depth first: a piece's folder is never left and entered again.
    ASSERT_FALSE(vPieces.empty());
    EXPECT_EQ(vPieces.front(), (RetireStorageRequest{1, 0, 0, 0}));
    std::vector<int64_t> vAccounts, vClients;
    for (const RetireStorageRequest& r : vPieces) {
        if (r.nAccountId <= 0)
            continue;
        if (vAccounts.empty() || vAccounts.back() != r.nAccountId) {
            EXPECT_EQ(std::count(vAccounts.begin(), vAccounts.end(), r.nAccountId), 0) << r.nAccountId;
            EXPECT_EQ(r.nBoxId, 0) << "an account's own piece first";
            vAccounts.push_back(r.nAccountId);
        }
        if (r.nBoxId > 0 && (vClients.empty() || vClients.back() != r.nBoxId)) {
            EXPECT_EQ(std::count(vClients.begin(), vClients.end(), r.nBoxId), 0) << r.nBoxId;
            EXPECT_EQ(r.nSetId, 0) << "a client's own piece first";
            vClients.push_back(r.nBoxId);
        }
    }
    // Every folder walked lies on location 2 now, the sets' still on 1.
    for (const RetireStorageRequest& r : vPieces) {
        if (r.nBoxId <= 0 || r.nSetId != 0)
            continue;
        std::string sClient;
        g_sPathManager.GetAccountPath(sClient, r.nAccountId, r.nBoxId);
        EXPECT_TRUE(fs::is_directory(Path("loc2/" + fs::path(sClient).parent_path().string()))) << sClient;
    }
}

// Location 3's data folder cannot be walked (a symbolic link): its piece
// stays, for a retirement to walk it again.  Location 4's holds nothing:
// no piece.
TEST_F(RetireStoragePg, AnUnwalkableDataFolderKeepsItsPieceAnEmptyOneGivesNone)
{
    fs::create_directories(Path("elsewhere/data/1"));
    fs::create_directories(Path("loc3"));
    fs::create_directory_symlink(Path("elsewhere/data"), Path("loc3/data"));
    fs::create_directories(Path("loc4/data"));
    auto location = [this](int64_t nId, int64_t nGroup) {
        return new extendfs::CStorageLocation(nId, Path("loc" + std::to_string(nId)), 1000000, 1LL << 40, 0, 0, 0,
                                              0, nGroup);
    };
    m_Locations.Use({location(1, 9), location(2, 0), location(3, 9), location(4, 9)});
    std::vector<RetireStorageRequest> vPieces;
    ScanRetiredLocation(*g_sPathManager.GetExtendFS(), 3, vPieces);
    EXPECT_EQ(vPieces, (std::vector<RetireStorageRequest>{{3, 0, 0, 0}}));
    vPieces.clear();
    ScanRetiredLocation(*g_sPathManager.GetExtendFS(), 4, vPieces);
    EXPECT_TRUE(vPieces.empty());
    fs::remove(Path("loc3/data"));
}

TEST(RetireFolderNumber, OnlyCanonicalNumbersAboveZero)
{
    const std::pair<const char*, int64_t> cases[] = {
        {"1", 1},  {"42", 42}, {"999999999999999999", 999999999999999999}, {"0", 0},  {"007", 0},
        {"x1", 0}, {"01x", 0}, {"1x", 0}, {"-3", 0}, {"+3", 0}, {"", 0}, {"1000000000000000000", 0}, {" 1", 0},
    };
    for (const auto& [pszName, nValue] : cases)
        EXPECT_EQ(RetireFolderNumber(pszName), nValue) << pszName;
}

// Holds its place among the running retirements until released.
class CHeldRetirement : public RetireStorageActivity {
public:
    CHeldRetirement() : RetireStorageActivity(RetireStorageRequest{1, 99, 99, 99}, "data/none", 0, nullptr) {}
    void Run() override
    {
        std::unique_lock<std::mutex> lock(m_Mutex);
        m_Released.wait(lock, [this] { return m_bReleased; });
    }
    void Release()
    {
        std::lock_guard<std::mutex> lock(m_Mutex);
        m_bReleased = true;
        m_Released.notify_all();
    }

private:
    std::mutex m_Mutex;
    std::condition_variable m_Released;
    bool m_bReleased = false;
};

// The starter's limit counts the running retirements (an ending one as
// finished), and a piece that cannot start waits its back-off while the
// next one takes its place.
TEST_F(RetireStoragePg, TheStarterKeepsToTheLimit)
{
    SetRetireStorageManager(nullptr);   // no chain of ending retirements here
    std::atomic<int64_t> tNow{500000};
    g_LocalQvDirector.SetClock([&tNow] { return tNow.load(); });
    COverrideSettings settings;
    settings.SetLong(configid::kStorageRetirement, 2);
    GetQvDirector().RetireStorageAdd(1);
    const size_t nPieces = List().size();
    ASSERT_GE(nPieces, 6U);
    auto taken = [] {
        size_t n = 0;
        for (const auto& [key, entry] : List())
            n += entry.tAttempt != 0 ? 1 : 0;
        return n;
    };
    auto pHeld = std::make_shared<CHeldRetirement>();
    CApiError error;
    ASSERT_TRUE(m_Activities.StartActivity(pHeld, error)) << error.m_sText;
    const size_t nBefore = List().size();

    // One running: a periodic call starts one.
    StartRetireStorageActivitiesWith(m_Activities, true);
    EXPECT_EQ(nBefore - List().size() + taken(), 1U);
    while (m_Activities.CountActivitiesOfType(RetireStorageActivity::kActivityType) > 1)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    // The held one ending (still counted): up to two.
    const size_t nLeft = List().size() - taken();
    StartRetireStorageActivitiesWith(m_Activities, false);
    EXPECT_EQ(nLeft - (List().size() - taken()), 2U);
    while (m_Activities.CountActivitiesOfType(RetireStorageActivity::kActivityType) > 1)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));

    // The highest piece left cannot be locked: it is passed over (waiting
    // 60 s), and the next one starts in its place.
    RetireStorageMap before = List();
    std::vector<RetireStorageRequest> vEligible;
    for (const auto& [key, entry] : before)
        if (entry.tAttempt == 0)
            vEligible.push_back(key);
    ASSERT_GE(vEligible.size(), 2U);
    std::stable_sort(vEligible.begin(), vEligible.end(),
                     [](const RetireStorageRequest& a, const RetireStorageRequest& b) { return a.Rank() > b.Rank(); });
    const RetireStorageRequest blocked = vEligible[0];
    std::shared_ptr<CBackupSetLock> pLock;
    ASSERT_TRUE(GetQvDirector().LockBackupSet(blocked.nAccountId, blocked.nBoxId, blocked.nSetId, kLockModeReadWrite,
                                              1, "test", pLock, error, -1, false))
        << error.m_sText;
    settings.SetLong(configid::kStorageRetirement, 1);
    StartRetireStorageActivitiesWith(m_Activities, true);   // the held one counts: no slot
    EXPECT_EQ(List().at(blocked).tAttempt, 0);
    pHeld->Release();
    m_Activities.WaitForActivities();
    StartRetireStorageActivitiesWith(m_Activities, true);
    const RetireStorageMap after = List();
    ASSERT_EQ(after.count(blocked), 1U);
    EXPECT_EQ(after.at(blocked).tAttempt, 500000);
    // The loop went on past it: another piece went in its place, or every
    // other one was tried too (the set's lock covers the folders above it).
    size_t nTaken = before.size() - after.size();
    bool bAllTried = true;
    for (const auto& [key, entry] : after) {
        nTaken += key != blocked && entry.tAttempt == RetireStorageEntry::kInProgress ? 1 : 0;
        bAllTried = bAllTried && entry.tAttempt != 0;
    }
    EXPECT_TRUE(nTaken >= 1 || bAllTried) << nTaken;
    m_Activities.WaitForActivities();
    pLock.reset();
    // Not again within 60 s; after that it goes.
    tNow = 500060;
    settings.SetLong(configid::kStorageRetirement, 5);
    StartRetireStorageActivitiesWith(m_Activities, true);
    m_Activities.WaitForActivities();
    EXPECT_EQ(List().count(blocked), 1U);
    tNow = 500061;
    for (int nPass = 0; nPass < 20 && List().count(blocked) != 0; ++nPass) {
        StartRetireStorageActivitiesWith(m_Activities, true);
        m_Activities.WaitForActivities();
    }
    EXPECT_EQ(List().count(blocked), 0U);
    g_LocalQvDirector.SetClock(nullptr);
}

}  // namespace
