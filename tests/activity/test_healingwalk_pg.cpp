// The self-healing's pass over real stored files of one backup set on the
// test database: names that do not belong at a level of the stored tree are
// reported and removed, directories in the wrong bucket folder too;
// duplicate directory ids are queued (not walked) and repeat the pass,
// bracketed names of kind 4 are compared without their suffix; a resumed
// run skips files below its breakpoint; file-store-only ids are checked
// with an empty listing; an empty set checks the mounts; a vanished set
// leaves the queue only when every location (one at least) answers; a
// directory that cannot be listed loses nothing; a directory the file
// checks changed is marked; a stop request ends the walk and drops the
// queued repairs; an id cache that is not trusted stays so.  The file check itself is recorded, not run, so that
// only the walk is under test.
#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "activity/healing/healingflags.h"
#include "activity/healing/qvhealing.h"
#include "common/keynumber.h"
#include "extendfs/dirdesc.h"
#include "extendfs/filesysmonitor.h"
#include "extendfs/pathmanager.h"
#include "extendfs/storagelocation.h"
#include "ombrixapi/apierror.h"
#include "platform/platformfsfaults.h"
#include "sysadminpgfixture.h"
#include "system/stores/dirstore.h"
#include "system/stores/filestore.h"
#include "system/stores/idcache.h"
#include "common/healingtestqueue.h"

namespace healingwalk_test {

// The queue, the path helpers and the stores the tests open directly all take these three ids, so
// that they meet in one tree. A test that opened a store with other ids would prepare data the
// walk does not visit.
constexpr int64_t kWalkAccount = 3, kWalkClient = 4, kWalkSet = 5;

// One call of the file check as the walk made it.
struct SWalkCheck {
    int nPass = 0;
    int64_t nApplicationId = 0, nDirectoryId = 0, nFileId = 0;
    std::vector<int64_t> vFileGens, vStoreGens;
    // nPass is left out of the comparison. Expected values still have to give it, as it is the
    // first member of the aggregate, but the 1 written there is not checked; ChecksOfPass does the
    // selection by pass.
    bool operator==(const SWalkCheck& o) const
    {
        return nApplicationId == o.nApplicationId && nDirectoryId == o.nDirectoryId && nFileId == o.nFileId &&
               vFileGens == o.vFileGens && vStoreGens == o.vStoreGens;
    }
};

// GoogleTest finds this by argument-dependent lookup when a comparison fails, so it has to stay in
// the namespace of SWalkCheck. File 7 of directory 6 with generations 1 and 3 in the store alone
// prints as "1/6/7 files store 1 3".
std::ostream& operator<<(std::ostream& out, const SWalkCheck& c)
{
    out << c.nApplicationId << "/" << c.nDirectoryId << "/" << c.nFileId << " files";
    for (int64_t n : c.vFileGens)
        out << " " << n;
    out << " store";
    for (int64_t n : c.vStoreGens)
        out << " " << n;
    return out;
}

// A queue of the one set: it hands the entry out once and records what the
// activity tells it.
class CWalkQueue : public CTestHealingQueue {
public:
    CWalkQueue() : CTestHealingQueue(kWalkAccount, kWalkClient, {kWalkSet}) {}
};

// The healing with its file check recorded and its pass results kept.
class CWalkRecorder : public CQvHealing {
public:
    explicit CWalkRecorder(IHealingQueue* pQueue) : CQvHealing(healing::HEAL_UNPACED, pQueue) {}

    // Keeps a copy and then passes the error on, so the activity's own handling still takes place.
    // There is no lock, as RunWalk calls Run on the test's thread and the tests read the list
    // after it has returned.
    void AddError(const CApiError& error) override
    {
        errors.push_back(error);
        CQvHealing::AddError(error);
    }
    // The reports of the key, their texts.
    std::vector<std::string> Reported(const char* pszKey) const
    {
        std::vector<std::string> texts;
        const int64_t nNumber = KeyNumber(pszKey);
        for (const CApiError& e : errors)
            if (e.m_nNumber == nNumber)
                texts.push_back(e.m_sText);
        return texts;
    }
    std::vector<SWalkCheck> ChecksOfPass(int nPass) const
    {
        // A repair makes the activity repeat its pass, and the same files are then recorded again
        // under the next pass number. Tests that expect one listing of the tree therefore ask for
        // pass 1.
        std::vector<SWalkCheck> out;
        for (const SWalkCheck& c : checks)
            if (c.nPass == nPass)
                out.push_back(c);
        return out;
    }

    // In the order the walk made the calls. The tests compare whole vectors, so a change in the
    // walk's order fails them as much as a missing file does.
    std::vector<SWalkCheck> checks;
    std::vector<CApiError> errors;
    std::vector<bool> passResults;
    // The repair queues as they stood when ProcessBackupSet returned for the first time, copied
    // because a later pass works with the same members of the base class.
    healing::RepairList firstDupDirIds, firstDupDirNames;
    // Called in the middle of the walk, after the check is recorded. Tests use it to arm a fault
    // for the next listing or to request a stop at a chosen file.
    std::function<void(const SWalkCheck&)> onCheck;
    // Mode of an id cache the first file check opens (-1: none).
    int nOpenIdCache = -1;
    // The file checks of this directory report it changed (0: none).
    int64_t nChangedDirectory = 0;

protected:
    // Stands in for the base class's check and does not call it, so one-byte files will do as
    // generations. The file store and the last argument are ignored; what the walk listed on disk
    // and in the store is all that is kept.
    bool CheckFile(const std::shared_ptr<CFileStore>&, int64_t nApplicationId, int64_t nDirectoryId, int64_t nFileId,
                   const std::vector<int64_t>& vFileGens, const std::vector<int64_t>& vStoreGens, bool) override
    {
        SWalkCheck c{GetPassCount(), nApplicationId, nDirectoryId, nFileId, vFileGens, vStoreGens};
        checks.push_back(c);
        // Puts the cache into the base class's own member at the first check, so that the activity
        // finds it there when it finishes the set. Later checks see the member filled and leave it
        // alone. The result of Load is dropped here; the test judges the cache by loading it again
        // after the run.
        if (nOpenIdCache >= 0 && !m_IdCache) {
            m_IdCache = std::make_unique<CBackupIDCache>(kWalkAccount, kWalkClient, kWalkSet, nOpenIdCache,
                                                         &g_sPathManager);
            CApiError ignored;
            m_IdCache->Load(ignored);
        }
        // The flag is raised here and not lowered for other directories, so the walk itself has to
        // start each directory with it cleared. With the default of 0 nothing matches, since the
        // walked directories have ids from 1 up.
        if (nDirectoryId == nChangedDirectory)
            m_bDirChanged = true;
        if (onCheck)
            onCheck(c);
        // Asked after onCheck, so a stop requested in the hook already counts for this file: the
        // check returns false and the walk goes no further.
        return !ShouldLeaveWork();
    }
    bool ProcessBackupSet() override
    {
        // The base class runs the pass first, as its queues are filled by the walk. An empty
        // passResults marks the first return, which is why the result is appended after the copies
        // are taken; the other way round the lists would stay empty.
        const bool bDone = CQvHealing::ProcessBackupSet();
        if (passResults.empty()) {
            firstDupDirIds = m_DupDirIds;
            firstDupDirNames = m_DupDirNames;
        }
        passResults.push_back(bDone);
        return bDone;
    }
};

class HealingWalkPg : public CSysAdminPgTest {
protected:
    HealingWalkPg() : CSysAdminPgTest("healingwalk_") {}

    // A walk whose listing fails checks the mounts: its ten attempts take
    // no real pauses here.
    void SetUp() override
    {
        CSysAdminPgTest::SetUp();
        g_FileSysMonitor.SetPause([](int) {});
    }
    void TearDown() override
    {
        // The monitor is a global object that outlives the fixture, so the pause set in SetUp has
        // to be taken out again or it would stay in force for later tests of the same process.
        g_FileSysMonitor.SetPause(nullptr);
        CSysAdminPgTest::TearDown();
    }

    // Logical paths of the set's tree.
    static std::string WalkPath(int64_t nApplication = 0, int64_t nDirectory = 0)
    {
        // An id of 0 leaves its level out: WalkPath() is the set, WalkPath(1) application 1 and
        // WalkPath(1, 6) directory 6 with its bucket folder. The results end with a slash, and
        // callers append file names to them directly.
        std::string s;
        g_sPathManager.GetSetPath(s, kWalkAccount, kWalkClient, kWalkSet, nApplication, nDirectory);
        return s;
    }
    // Maps to the first location's folder. Exists, MakeDirectory and MakeFile all go through here,
    // so they neither see nor touch other locations.
    std::string Physical(const std::string& sLogical) const { return Path("loc1") + "/" + sLogical; }
    bool Exists(const std::string& sLogical) const { return std::filesystem::exists(Physical(sLogical)); }
    void MakeDirectory(const std::string& sLogical) { std::filesystem::create_directories(Physical(sLogical)); }
    void MakeFile(const std::string& sLogical)
    {
        // An ofstream does not create missing folders and would fail without a word, so the
        // parents are made first.
        std::filesystem::create_directories(std::filesystem::path(Physical(sLogical)).parent_path());
        std::ofstream(Physical(sLogical)) << "x";
    }
    // The directory's description with the name and kind (an application
    // or the set: directory 0).
    void Describe(int64_t nApplication, int64_t nDirectory, const std::string& sName, int64_t nKind = 0)
    {
        const std::string sPath = WalkPath(nApplication, nDirectory);
        MakeDirectory(sPath);
        CDirDesc desc(g_sPathManager.GetExtendFS());
        desc.text1 = sName;
        desc.headerValue3 = nKind;
        CApiError error;
        // An ASSERT in a helper leaves just the helper. The calling test goes on, with the failure
        // recorded.
        ASSERT_TRUE(desc.Save(sPath, error)) << error.m_sText;
    }
    // A described directory with empty generation files.
    void StoredDirectory(int64_t nApplication, int64_t nDirectory, const std::vector<std::string>& vFiles,
                         const std::string& sName = "")
    {
        // Each call writes the descriptions of the set and the application again with the same
        // text, so calls can be combined in any order. The directory's own description is written
        // with kind 0, so a test that needs another kind calls Describe after this.
        Describe(0, 0, "set");
        Describe(nApplication, 0, "app " + std::to_string(nApplication));
        Describe(nApplication, nDirectory, sName.empty() ? "dir " + std::to_string(nDirectory) : sName);
        for (const std::string& sFile : vFiles)
            MakeFile(WalkPath(nApplication, nDirectory) + sFile);
    }
    void EmptyWalkStorage()
    {
        // The fixture is set up once for each test, not for each row of a table, so tests that
        // loop over cases call this to keep one case's files and descriptions out of the next.
        std::filesystem::remove_all(Path("loc1/data"));
        std::filesystem::create_directories(Path("loc1/data"));
    }
    // One run of the activity over the set.
    void RunWalk(CWalkRecorder& healing) { healing.Run(); }
};

} // namespace healingwalk_test

using namespace healingwalk_test;

// Places good and bad names at each level of the tree. Application and bucket folders need a plain
// positive number, so "0", "-3" and "12x" go. A generation file needs a positive file id, a dot
// and a generation other than 0, which may be negative: "5.-2" stays, while "5", "5.0", "5.3x" and
// "0.1" go. A fitting number does not help an entry of the wrong type, as the file "2" in the
// application shows.
TEST_F(HealingWalkPg, NamesThatDoNotBelongAtALevelAreReportedAndRemoved)
{
    StoredDirectory(1, 6, {});
    const std::string sSet = WalkPath(), sApp = WalkPath(1), sBucket = sApp + "1/", sDir = WalkPath(1, 6);
    const struct {
        std::string sPath;
        bool bDirectory;
        const char* pszKey;   // null: kept
    } cases[] = {
        {sSet + "abc", true, "QVERR_UNEXPECTED_DIRECTORY"},
        {sSet + "0", true, "QVERR_UNEXPECTED_DIRECTORY"},
        {sSet + "12x", true, "QVERR_UNEXPECTED_DIRECTORY"},
        {sSet + "-3", true, "QVERR_UNEXPECTED_DIRECTORY"},
        {sSet + "stray", false, "QVERR_UNEXPECTED_FILE"},
        {sSet + "_id_cache", false, nullptr},
        {sApp + "x1", true, "QVERR_UNEXPECTED_DIRECTORY"},
        {sApp + "2", false, "QVERR_UNEXPECTED_FILE"},
        {sBucket + "7.1", false, "QVERR_UNEXPECTED_FILE"},
        {sBucket + "6a", true, "QVERR_UNEXPECTED_DIRECTORY"},
        {sDir + "5.3", false, nullptr},
        {sDir + "5.-2", false, nullptr},
        {sDir + "5", false, "QVERR_UNEXPECTED_FILE"},
        {sDir + "5.0", false, "QVERR_UNEXPECTED_FILE"},
        {sDir + "5.3x", false, "QVERR_UNEXPECTED_FILE"},
        {sDir + "0.1", false, "QVERR_UNEXPECTED_FILE"},
        {sDir + "sub", true, "QVERR_UNEXPECTED_DIRECTORY"},
        {sDir + "_zek_timepush", false, nullptr},
    };
    for (const auto& c : cases) {
        if (c.bDirectory)
            MakeFile(c.sPath + "/9.1");   // removed with what it holds
        else
            MakeFile(c.sPath);
    }
    CWalkQueue queue;
    CWalkRecorder healing(&queue);
    RunWalk(healing);

    for (const auto& c : cases) {
        EXPECT_EQ(Exists(c.sPath), c.pszKey == nullptr) << c.sPath;
        if (c.pszKey == nullptr)
            continue;
        int nReports = 0;
        // The parentheses are part of the search because some paths begin with others: without the
        // closing one, the path ending in "5" would also be found in the reports of "5.0" and
        // "5.3x".
        for (const std::string& sText : healing.Reported(c.pszKey))
            nReports += sText.find("(" + c.sPath + ")") != std::string::npos ? 1 : 0;
        EXPECT_EQ(nReports, 1) << c.sPath << " reported once with its path as " << c.pszKey;
    }
    // The two generation files that stay, "5.3" and "5.-2", reach the check as one call for file
    // 5, with the generations in ascending order. The removed names led to no check.
    EXPECT_EQ(healing.ChecksOfPass(1), (std::vector<SWalkCheck>{{1, 1, 6, 5, {-2, 3}, {}}}));
    EXPECT_EQ(healing.passResults, std::vector<bool>{true});
    EXPECT_TRUE(Exists(sSet + "_dirdesc"));
}

TEST_F(HealingWalkPg, ADirectoryBelongsToTheBucketOfItsIdAndElsewhereIsRemoved)
{
    // A bucket holds 16384 ids and buckets count from 1: 16383 / 16384 + 1 = 1 and 16384 / 16384 +
    // 1 = 2. The two ids lie on either side of the border, so an error of one in the division
    // shows.
    StoredDirectory(1, 16383, {"1.1"});   // bucket 1
    StoredDirectory(1, 16384, {"2.1"});   // bucket 2
    const std::string sMisplaced = WalkPath(1) + "1/16384/";
    MakeFile(sMisplaced + "9.1");
    CWalkQueue queue;
    CWalkRecorder healing(&queue);
    RunWalk(healing);

    // File 9 of the misplaced folder is absent here, so that folder was not walked before it was
    // removed. The right directory 16384 is checked as usual although another folder carries its
    // id.
    EXPECT_EQ(healing.ChecksOfPass(1),
              (std::vector<SWalkCheck>{{1, 1, 16383, 1, {1}, {}}, {1, 1, 16384, 2, {1}, {}}}));
    EXPECT_FALSE(Exists(sMisplaced));
    EXPECT_TRUE(Exists(WalkPath(1, 16384) + "2.1"));
    const std::vector<std::string> reports = healing.Reported("QVERR_INVALID_DIR_LOCATION");
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_NE(reports[0].find("(" + sMisplaced + ")"), std::string::npos) << reports[0];
}

// The suffix "[1]" is cut from the name of directory 72 but the space before it stays, which is
// why directory 71 is called "Data " with a space at its end. Directory 73 has the same full name
// with kind 0 and clashes with neither.
TEST_F(HealingWalkPg, DuplicateIdsAreQueuedAndNotWalkedAndKindFourNamesLoseTheirBracketedSuffix)
{
    StoredDirectory(1, 70, {"1.1"}, "Docs");
    StoredDirectory(1, 71, {"2.1"}, "Data ");
    StoredDirectory(1, 72, {"3.1"}, "Data [1]");
    Describe(1, 72, "Data [1]", 4);                  // checked as "Data "
    StoredDirectory(1, 73, {"4.1"}, "Data [1]");    // kind 0: its own name
    StoredDirectory(2, 70, {"5.1"}, "Docs");         // the id of an application before it
    CWalkQueue queue;
    CWalkRecorder healing(&queue);
    RunWalk(healing);

    EXPECT_EQ(healing.ChecksOfPass(1), (std::vector<SWalkCheck>{{1, 1, 70, 1, {1}, {}},
                                                                {1, 1, 71, 2, {1}, {}},
                                                                {1, 1, 72, 3, {1}, {}},
                                                                {1, 1, 73, 4, {1}, {}}}))
        << "directory 70 of application 2 is not walked";
    // A repeated id keeps a directory out of the walk and out of the name comparison: the second
    // "Docs" is queued once, by its id. A repeated name does not, so directory 72 is both queued
    // and checked.
    ASSERT_EQ(healing.firstDupDirIds.size(), 1u);
    EXPECT_EQ(healing.firstDupDirIds[0].nApplicationId, 2);
    EXPECT_EQ(healing.firstDupDirIds[0].nDirectoryId, 70);
    ASSERT_EQ(healing.firstDupDirNames.size(), 1u);
    const healing::RepairItem& name = healing.firstDupDirNames[0];
    EXPECT_EQ(name.nApplicationId, 1);
    EXPECT_EQ(name.nDirectoryId, 72);
    EXPECT_EQ(name.nOtherId, 71);
    EXPECT_EQ(name.sName, "Data [1]") << "the full name is queued";
    EXPECT_EQ(healing.GetPassCount(), 2) << "a queued repair changes the set: the pass repeats once";
    EXPECT_EQ(queue.Events(), (std::vector<int32_t>{healing::kEventStart, healing::kEventProgress,
                                                   healing::kEventFinished, healing::kEventStart,
                                                   healing::kEventFinished}))
        << "one progress row in 300 seconds, also over passes";
    // The repairs after the walk: application 2's directory takes the
    // next id above the highest seen (73), and the directory whose name
    // another already has is merged into that one.
    EXPECT_TRUE(Exists(WalkPath(2, 74) + "5.1"));
    EXPECT_FALSE(Exists(WalkPath(2, 70)));
    EXPECT_TRUE(Exists(WalkPath(1, 71) + "3.1"));
    EXPECT_FALSE(Exists(WalkPath(1, 72)));
    // The set is marked as changed and repaired.
    CDirDesc set(g_sPathManager.GetExtendFS());
    CApiError error;
    ASSERT_TRUE(set.Load(WalkPath(), error)) << error.m_sText;
    // The mask takes two bits: 0x1 for changed and 0x4 for repaired. Both are expected here,
    // whereas a set with just a changed directory has 0x1 alone.
    EXPECT_EQ(set.flags & 0x5, 0x5u);
}

// The breakpoint is application 3, directory 70, file 500. In the first case 1/60/100, 1/60/200
// and 3/70/400 are skipped, and 3/70/500 ends the resume. From then on nothing is skipped, even
// what lies below the breakpoint: in the third case directory 90 ends it, and 3/70/400 is checked
// after all.
TEST_F(HealingWalkPg, AResumedRunSkipsFilesBelowItsBreakpointUntilItPassesIt)
{
    struct SLayout {
        int64_t nApplication, nDirectory;
        std::vector<std::string> files;
    };
    const struct {
        const char* pszCase;
        std::vector<SLayout> layout;
        std::vector<SWalkCheck> checked;
    } cases[] = {
        {"the breakpoint's directory: from file 500 on",
         {{1, 60, {"100.1", "200.1"}}, {3, 70, {"400.1", "500.1", "600.1"}}, {3, 80, {"100.1"}}},
         {{1, 3, 70, 500, {1}, {}}, {1, 3, 70, 600, {1}, {}}, {1, 3, 80, 100, {1}, {}}}},
        {"an application above 3 ends the resume",
         {{3, 60, {"100.1"}}, {4, 5, {"1.1"}}},
         {{1, 4, 5, 1, {1}, {}}}},
        {"a directory above 70 ends the resume in any application",
         {{1, 60, {"100.1"}}, {1, 90, {"100.1"}}, {3, 70, {"400.1"}}},
         {{1, 1, 90, 100, {1}, {}}, {1, 3, 70, 400, {1}, {}}}},
        {"a file id at or above 500 ends it in any directory",
         {{2, 10, {"100.1", "600.1", "700.1"}}, {3, 70, {"400.1"}}},
         {{1, 2, 10, 600, {1}, {}}, {1, 2, 10, 700, {1}, {}}, {1, 3, 70, 400, {1}, {}}}},
    };
    for (const auto& c : cases) {
        EmptyWalkStorage();
        for (const SLayout& l : c.layout)
            StoredDirectory(l.nApplication, l.nDirectory, l.files);
        CWalkQueue queue;
        // The entry is prepared before the run, as the activity takes it from the queue when Run
        // starts. The breakpoint's three places are application, directory and file id.
        queue.Template().resume_pending = queue.Template().resumed = true;
        queue.Template().breakpoint[0] = 3;
        queue.Template().breakpoint[1] = 70;
        queue.Template().breakpoint[2] = 500;
        CWalkRecorder healing(&queue);
        RunWalk(healing);
        EXPECT_EQ(healing.ChecksOfPass(1), c.checked) << c.pszCase;
    }
}

TEST_F(HealingWalkPg, FileStoreIdsAreCheckedOnceAndThoseOnlyInTheStoreWithAnEmptyListing)
{
    StoredDirectory(1, 6, {"5.1"});
    {
        // The block closes the store before the walk opens it for itself.
        CFileStore store(&g_sPathManager);
        CApiError error;
        ASSERT_TRUE(store.Open(kWalkAccount, kWalkClient, kWalkSet, 1, 6, error, CFileStore::MODE_READ_WRITE))
            << error.m_sText;
        for (const auto& [nFile, nGen] : {std::pair<int32_t, int32_t>{5, 2}, {7, 3}, {7, 1}})
            ASSERT_TRUE(store.WriteEntry(nFile, nGen, "data", 4, error)) << error.m_sText;
        store.Close();
    }
    CWalkQueue queue;
    CWalkRecorder healing(&queue);
    RunWalk(healing);
    // File 5 is known to both sides and gets one call with both lists. File 7 is in the store
    // alone and comes with an empty file list; its generations were written as 3, 1 and arrive
    // sorted.
    EXPECT_EQ(healing.ChecksOfPass(1),
              (std::vector<SWalkCheck>{{1, 1, 6, 5, {1}, {2}}, {1, 1, 6, 7, {}, {1, 3}}}));
}

TEST_F(HealingWalkPg, AnEmptySetChecksTheMountsAndCompletes)
{
    Describe(0, 0, "set");
    // The counter belongs to the global monitor and may have grown in earlier tests, so it is
    // compared with its value before the run, not with zero.
    const int64_t nChecks = g_FileSysMonitor.CheckCount();
    CWalkQueue queue;
    CWalkRecorder healing(&queue);
    RunWalk(healing);
    EXPECT_EQ(healing.passResults, std::vector<bool>{true});
    EXPECT_TRUE(healing.checks.empty());
    EXPECT_GT(g_FileSysMonitor.CheckCount(), nChecks);
    EXPECT_TRUE(queue.Removed().empty());
    for (const CApiError& e : healing.errors)
        ADD_FAILURE() << "reported: " << e.m_sText;
    EXPECT_EQ(queue.Events(), (std::vector<int32_t>{healing::kEventStart, healing::kEventFinished}));
}

// The order of the cases matters. Locations are not reset between them: the first needs the
// fixture's location alone, the second adds one whose folder does not exist, and the third clears
// them all. The pass counts as done in each case; what differs is whether the set may leave the
// queue.
TEST_F(HealingWalkPg, AVanishedSetLeavesTheQueueOnlyWhenEveryLocationAnswers)
{
    enum class EWalkStorage { kMounted, kOneAway, kNone };
    const struct {
        const char* pszCase;
        EWalkStorage eStorage;
        size_t nRemoved;
    } cases[] = {
        {"every location answers", EWalkStorage::kMounted, 1},
        {"a location that is not there may hold the set", EWalkStorage::kOneAway, 0},
        {"without any location nothing is known", EWalkStorage::kNone, 0},
    };
    for (const auto& c : cases) {
        EmptyWalkStorage();
        if (c.eStorage == EWalkStorage::kOneAway)
            g_sPathManager.GetExtendFS()->AddLocation(
                new extendfs::CStorageLocation(2, Path("unmounted"), 1000000, 1LL << 40, 0, 0, 0, 0, 0));
        if (c.eStorage == EWalkStorage::kNone)
            g_sPathManager.GetExtendFS()->ClearLocations();
        CWalkQueue queue;
        CWalkRecorder healing(&queue);
        RunWalk(healing);
        EXPECT_EQ(healing.passResults, std::vector<bool>{true}) << c.pszCase;
        ASSERT_EQ(queue.Removed().size(), c.nRemoved) << c.pszCase;
        if (c.nRemoved != 0) {
            EXPECT_EQ(queue.Removed()[0], (std::pair<int64_t, int64_t>{kWalkClient, kWalkSet}));
        }
    }
}

// Directory 8 holds "junk" and "0.1", which a successful listing would have removed, and file 3 in
// its store, which would have been checked with an empty listing. A failed listing must not be
// taken for an empty directory, so none of this may happen.
TEST_F(HealingWalkPg, ADirectoryThatCannotBeListedLosesNothing)
{
    StoredDirectory(1, 6, {"1.1"});
    StoredDirectory(1, 8, {"2.1", "junk", "0.1"});
    const std::string sDir = WalkPath(1, 8);
    {
        // What the directory's file store holds is left alone as well.
        CFileStore store(&g_sPathManager);
        CApiError error;
        ASSERT_TRUE(store.Open(kWalkAccount, kWalkClient, kWalkSet, 1, 8, error, CFileStore::MODE_READ_WRITE))
            << error.m_sText;
        ASSERT_TRUE(store.WriteEntry(3, 1, "data", 4, error)) << error.m_sText;
        store.Close();
    }
    platformfs::CFSFaultInjector faults;
    CWalkQueue queue;
    CWalkRecorder healing(&queue);
    int64_t nChecksBefore = 0;
    healing.onCheck = [&](const SWalkCheck& c) {
        // Directory 6 has a single file, so the fault is armed once in the first pass, and after
        // the listing of directory 6 is done.
        if (c.nPass == 1 && c.nDirectoryId == 6) {
            // The next listing is that of directory 8.
            nChecksBefore = g_FileSysMonitor.CheckCount();
            faults.Arm(FSFaultKind::List, 1, EIO);
        }
    };
    RunWalk(healing);

    EXPECT_TRUE(faults.Fired(FSFaultKind::List));
    for (const char* pszName : {"2.1", "junk", "0.1"})
        EXPECT_TRUE(Exists(sDir + pszName)) << pszName;
    for (const SWalkCheck& c : healing.ChecksOfPass(1))
        EXPECT_NE(c.nDirectoryId, 8) << c;
    bool bReported = false;
    for (const CApiError& e : healing.errors)
        bReported = bReported || e.m_nNumber == EIO;
    EXPECT_TRUE(bReported);
    EXPECT_GT(g_FileSysMonitor.CheckCount(), nChecksBefore);
}

TEST_F(HealingWalkPg, TheIdCacheIsWrittenBackCleanOnlyWhenItWasTrusted)
{
    const struct {
        const char* pszCase;
        bool bLeftInUse;   // a writer before did not close it
        bool bTrustedAfter;
    } cases[] = {
        {"a trusted cache is closed clean", false, true},
        {"a cache left in use stays untrusted", true, false},
    };
    for (const auto& c : cases) {
        EmptyWalkStorage();
        StoredDirectory(1, 6, {"1.1"});
        {
            CBackupIDCache before(kWalkAccount, kWalkClient, kWalkSet, CBackupIDCache::MODE_READ_WRITE,
                                  &g_sPathManager);
            CApiError error;
            ASSERT_TRUE(before.Load(error)) << error.m_sText;
            if (c.bLeftInUse)
                before.Distrust();
        }
        CWalkQueue queue;
        CWalkRecorder healing(&queue);
        healing.nOpenIdCache = CBackupIDCache::MODE_READ_WRITE;
        RunWalk(healing);
        // The recorder is still alive here, so the cache must have been written back during the
        // run and not by the recorder's destructor.
        CBackupIDCache after(kWalkAccount, kWalkClient, kWalkSet, CBackupIDCache::MODE_READ, &g_sPathManager);
        CApiError error;
        ASSERT_TRUE(after.Load(error)) << error.m_sText;
        EXPECT_EQ(after.IsTrusted(), c.bTrustedAfter) << c.pszCase;
    }
}

TEST_F(HealingWalkPg, ADirectoryTheFileChecksChangedIsMarkedAndSoIsTheSet)
{
    StoredDirectory(1, 6, {"1.1"});
    StoredDirectory(1, 7, {"2.1"});
    CWalkQueue queue;
    CWalkRecorder healing(&queue);
    healing.nChangedDirectory = 6;
    RunWalk(healing);

    CDirStore store(kWalkAccount, kWalkClient, kWalkSet, &g_sPathManager);
    CApiError error;
    ASSERT_TRUE(store.Open(error, CDirStore::MODE_READ)) << error.m_sText;
    // Directory 7 is walked after directory 6 and must come out unmarked, which shows that the
    // changed flag does not carry over to the next directory.
    for (const auto& [nDirectory, nFlags] : {std::pair<int64_t, uint64_t>{6, 0x1}, {7, 0}}) {
        CDirDesc desc(g_sPathManager.GetExtendFS());
        ASSERT_TRUE(store.GetEntry(1, static_cast<int32_t>(nDirectory), desc, error)) << error.m_sText;
        EXPECT_EQ(desc.flags & 0x5, nFlags) << nDirectory;
    }
    CDirDesc set(g_sPathManager.GetExtendFS());
    ASSERT_TRUE(set.Load(WalkPath(), error)) << error.m_sText;
    EXPECT_EQ(set.flags & 0x5, 0x1u) << "changed, no errors and no repairs";
    EXPECT_EQ(healing.GetPassCount(), 1) << "a marked directory is no repair of the tree";
}

TEST_F(HealingWalkPg, AStopRequestEndsTheWalkAtTheNextFileAndDropsTheQueuedRepairs)
{
    StoredDirectory(1, 70, {"1.1"}, "Docs");
    StoredDirectory(2, 70, {"5.1"}, "Docs");   // queued for renumbering
    StoredDirectory(2, 71, {"3.1", "4.1"});
    StoredDirectory(3, 1, {"6.1"});
    CWalkQueue queue;
    CWalkRecorder healing(&queue);
    healing.onCheck = [&](const SWalkCheck& c) {
        // The request comes from the walk's own thread, so it must not wait for its
        // acknowledgement: the walk could not give it before this call returns.
        if (c.nFileId == 3)
            healing.Abort("another activity", false);
    };
    RunWalk(healing);

    // Compares the checks of the whole run, not of one pass. File 4 in the same directory and all
    // of application 3 are missing, so the walk ended right after file 3 and no further pass
    // began.
    EXPECT_EQ(healing.checks, (std::vector<SWalkCheck>{{1, 1, 70, 1, {1}, {}}, {1, 2, 71, 3, {1}, {}}}));
    EXPECT_EQ(healing.passResults, std::vector<bool>{false});
    EXPECT_EQ(healing.firstDupDirIds.size(), 1u);
    EXPECT_EQ(queue.Events(), (std::vector<int32_t>{healing::kEventStart, healing::kEventProgress,
                                                   healing::kEventInterrupted}));
    CDirDesc set(g_sPathManager.GetExtendFS());
    CApiError error;
    ASSERT_TRUE(set.Load(WalkPath(), error)) << error.m_sText;
    EXPECT_EQ(set.flags & 0x5, 0u) << "no repair ran";
}
