// The self-healing activity on a real system database and the real healing
// queue: sets taken in the queue's order under the set's exclusive lock,
// repeated passes while a pass changes the set (never more than five), a
// refused lock that keeps the set queued, a stop request that interrupts a
// pass and lets the queue go on, the stop flag that ends the activity,
// errors counted in the row and logged with the set's identity, and the
// pacing arithmetic on a fake clock.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "activity/healing/healingclientos.h"
#include "activity/healing/healingflags.h"
#include "activity/healing/healingpace.h"
#include "activity/healing/qvhealing.h"
#include "common/serverstoragefixture.h"
#include "common/waitingactivity.h"
#include "extendfs/dirdesc.h"
#include "extendfs/dirdescsync.h"
#include "ombrixapi/apierror.h"
#include "extendfs/pathmanager.h"
#include "qvlocale/keyerror.h"
#include "qvlocale/localizedstring.h"
#include "qvlocale/resourcereader.h"
#include "qvsystem/director/backupsetlocks.h"
#include "qvsystem/director/director.h"
#include "system/chain/apiapplication.h"
#include "system/scheduled/healingmanager.h"

namespace healingactivity_test {

// Seconds on the fake clock that the healing manager reads. The last_end values the tests store
// (1000000 and 2000000) lie before it, and healing_end and last_try are expected to equal it
// exactly, because time stands still until a test changes m_nNow.
constexpr int64_t kHealNow = 3000000;

// What the scripted pass does on each call, and what it saw.
struct SScriptedPass {
    // Guards sets and checkLinks, which the activity's thread appends to while the test reads
    // them. The plain fields have no lock of their own: a test sets them before Start or after the
    // previous activity has ended. What changes during a run is atomic.
    std::mutex mutex;
    std::vector<int64_t> sets;          // req_id of each pass, in order
    std::vector<bool> checkLinks;       // m_bCheckLinks of each pass
    // Compared with the number of earlier passes of the same set: with 2, passes 0 and 1 report a
    // change and pass 2 does not, so the set gets three passes.
    int nChangingPasses = 0;            // passes of a set that report a change
    std::vector<CApiError> errors;      // reported in the first pass of a set
    // Generations each pass counts: plain, delta, library, and their bytes.
    int64_t nCounts[3] = {0, 0, 0};
    int64_t nBytes[3] = {0, 0, 0};
    // This set's pass waits until it must leave; set while the activity runs.
    std::atomic<int64_t> nBlockSet{-1};
    // Raised only after the pass has been added to sets, and lowered before the pass returns. A
    // test that sees it true therefore knows that the set is in the list and its lock is held.
    std::atomic<bool> bBlocked{false};  // that pass is waiting now

    size_t Count()
    {
        std::lock_guard<std::mutex> lock(mutex);
        return sets.size();
    }
    std::vector<int64_t> Sets()
    {
        std::lock_guard<std::mutex> lock(mutex);
        return sets;
    }
};

// Replaces only the work done on one set. Taking sets from the queue, locking, repeating passes,
// writing rows and reporting all remain CQvHealing's, and those are what the tests check.
class CScriptedHealing : public CQvHealing {
public:
    CScriptedHealing(uint64_t nFlags, IHealingQueue* pQueue, SScriptedPass& script)
        : CQvHealing(nFlags, pQueue), m_Script(script)
    {
    }

protected:
    bool ProcessBackupSet() override
    {
        const HealingEntry entry = GetEntry();
        int nPass = 0;
        {
            std::lock_guard<std::mutex> lock(m_Script.mutex);
            // Counts the earlier passes of this set under the same lock that then appends this
            // one, so the first pass gets 0. The count covers the whole list, not one activity: a
            // test that wants a fresh start must clear sets or use a new req_id.
            for (int64_t nSet : m_Script.sets)
                nPass += nSet == entry.req_id ? 1 : 0;
            m_Script.sets.push_back(entry.req_id);
            m_Script.checkLinks.push_back(m_bCheckLinks);
        }
        // Only the first pass reports, so the expected error and warning counts do not depend on
        // how often the set is repeated.
        if (nPass == 0)
            for (const CApiError& error : m_Script.errors)
                AddError(error);
        m_nPlainCount += m_Script.nCounts[0];
        m_nDeltaCount += m_Script.nCounts[1];
        m_nLibCount += m_Script.nCounts[2];
        m_nPlainBytes += m_Script.nBytes[0];
        m_nDeltaBytes += m_Script.nBytes[1];
        m_nLibBytes += m_Script.nBytes[2];
        if (entry.req_id == m_Script.nBlockSet.load()) {
            m_Script.bBlocked = true;
            // Polls every 5 ms, so either a stop request or the stop flag ends the wait. Returning
            // false marks the pass as not finished, which the tests see as kOptionInterrupted in
            // the row; m_bPassChanged is left as it was.
            while (!ShouldLeaveWork())
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
            m_Script.bBlocked = false;
            return false;
        }
        m_bPassChanged = nPass < m_Script.nChangingPasses;
        return true;
    }

public:
    // The last line of the monitor record (the end report once it ended).
    std::string MonitorText()
    {
        std::lock_guard<std::mutex> lock(m_StatusMutex);
        return m_StatusMonitor.m_sText;
    }

private:
    SScriptedPass& m_Script;
};

// Polls for about 10 seconds (1000 times 10 ms) and asks once more at the end, for a condition
// that came true during the last sleep. It returns false on timeout rather than failing, so the
// caller must check the result. The condition may run many times and must not depend on being
// called once.
bool WaitForHealingActivity(const std::function<bool()>& done)
{
    for (int i = 0; i < 1000; ++i) {
        if (done())
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return done();
}

std::string HealingKeyText(const char* pszKey)
{
    return CTranslatedLocalizedString(pszKey).m_sText;
}

// The number also goes into the text, so each error can be told apart in the event log. The type
// decides how it is counted and logged.
CApiError HealingTestError(int32_t nType, int64_t nNumber)
{
    CApiError error;
    error.m_nType = nType;
    error.m_nNumber = nNumber;
    error.m_sText = "healing test " + std::to_string(nNumber);
    return error;
}

// The sets' stored directories live on one storage location below a fresh
// temporary directory, so that a taken set's directory store opens.
class HealingActivityPg : public CServerStorageTest {
protected:
    HealingActivityPg() : CServerStorageTest("healact_", true, {}) {}

    void SetUp() override
    {
        CServerStorageTest::SetUp();
        // A skip or a fatal failure in the base SetUp only leaves that function, so it has to be
        // checked here before the database is used.
        if (IsSkipped() || HasFatalFailure())
            return;
        CActivity::SetFinalLinePause(std::chrono::milliseconds(0));
        // The activity's thread asks for the time while a test may be moving it, hence the atomic
        // behind the lambda.
        m_Manager.SetClock([this] { return m_nNow.load(); });
        m_Manager.SetActivityManager(&m_Application.Activities());
        // Account 7 with client 1 owns every set these tests queue. Set paths, locks and the
        // logged identity, such as \7\1\4 for set 4, are all built from these two ids.
        ASSERT_TRUE(m_Db.Exec("INSERT INTO customer (account_id, account_num, company_name) VALUES (7, 'A7', 'Acme');"
                              "INSERT INTO qvbox (box_id, account_num, qvbox_snum) VALUES (1, 'A7', 'C1')"));
        std::filesystem::create_directories(LocationRoot());
        m_Locations.UseRoot(1, LocationRoot());
    }
    void TearDown() override
    {
        // Several tests end with a background activity still waiting for work. It uses the
        // manager, the script and the database, so it must be stopped and waited for before the
        // base class takes the storage down.
        m_Application.Activities().StopAllActivities(5, "test");
        m_Application.Activities().WaitForActivities();
        CServerStorageTest::TearDown();
    }

    // Adds the set to the real queue, creates its directory on location 1 and then applies
    // sAssignments, which is pasted unchanged as the SET list of an UPDATE. Without assignments
    // the row keeps what AddHealingSet wrote.
    void Queue(int64_t nReq, const std::string& sAssignments = "")
    {
        CApiError error;
        ASSERT_TRUE(m_Manager.AddHealingSet(1, nReq, error)) << error.m_sText;
        std::string sSetPath;
        g_sPathManager.GetSetPath(sSetPath, 7, 1, nReq);
        std::filesystem::create_directories(Path("loc1") + "/" + sSetPath);
        if (!sAssignments.empty()) {
            ASSERT_TRUE(m_Db.Exec("UPDATE qvset_healing SET " + sAssignments +
                                  " WHERE box_id = 1 AND req_id = " + std::to_string(nReq)));
        }
    }
    // Returns the columns as text, separated by "|" and ended by a newline, which is why the
    // expected values carry a "\n".
    std::string Row(int64_t nReq, const std::string& sColumns)
    {
        return m_Db.Query("SELECT " + sColumns + " FROM qvset_healing WHERE box_id = 1 AND req_id = " +
                          std::to_string(nReq));
    }
    // Starts a scripted activity on the real manager's queue. The idle wait is cut to 20 ms before
    // the start, so that a background activity soon notices a set queued later. A failed start is
    // reported with EXPECT because ASSERT cannot be used in a function that returns a value.
    std::shared_ptr<CScriptedHealing> Start(uint64_t nFlags)
    {
        auto pHealing = std::make_shared<CScriptedHealing>(nFlags, &m_Manager, m_Script);
        pHealing->SetIdleWait(std::chrono::milliseconds(20));
        EXPECT_TRUE(StartTestActivity(m_Application.Activities(), pHealing));
        return pHealing;
    }
    // Once the activity is no longer registered its run is over, so its counters and the script's
    // lists can be compared without further waiting.
    bool Ends(const std::shared_ptr<CScriptedHealing>& pHealing)
    {
        return WaitForHealingActivity([&] { return !m_Application.Activities().IsRegistered(pHealing); });
    }
    // Whether the test can take the set's exclusive lock (the activity let
    // go of it).  With the healing's own lock type: a lock held by the
    // activity refuses it at once instead of being displaced.
    bool SetIsFree(int64_t nReq)
    {
        // The lock lives only in this local pointer, so a successful try gives it back on return
        // and the question can be repeated in a wait loop.
        std::shared_ptr<CBackupSetLock> pLock;
        CApiError error;
        return GetQvDirector().LockBackupSet(7, 1, nReq, kLockModeReadWrite, CQvHealing::kLockType, "test", pLock,
                                             error);
    }

    std::atomic<int64_t> m_nNow{kHealNow};
    // Members are destroyed in reverse order, the script and the manager before the application.
    // The activities refer to both, so this order relies on TearDown having waited for them to
    // end.
    CApiApplication m_Application;
    CQvHealingManager m_Manager;
    SScriptedPass m_Script;
};

} // namespace healingactivity_test

using namespace healingactivity_test;

TEST_F(HealingActivityPg, SetsAreTakenInQueueOrderAndEachCompletedPassIsRecorded)
{
    using namespace healing;
    // The ids are chosen so that the expected order 3, 2, 4, 1 cannot come from the order of
    // insertion. Sets 1 and 4 differ only in last_end: 1000000 is older than 2000000, so set 4
    // goes first.
    Queue(1, "last_end = 2000000");
    Queue(2, "priority = 2");
    Queue(3, "options = " + std::to_string(kOptionUrgent));
    Queue(4, "last_end = 1000000");
    auto pHealing = Start(0);
    ASSERT_TRUE(WaitForHealingActivity([&] { return m_Script.Count() >= 4; }));
    // Urgent first, then the higher priority, then by age.
    EXPECT_EQ(m_Script.Sets(), (std::vector<int64_t>{3, 2, 4, 1}));
    // Set 1 is last in the queue, so once its row is complete the other three rows have been
    // written too. The options must equal the completed bit alone, which also shows that set 3
    // lost its urgent bit.
    ASSERT_TRUE(WaitForHealingActivity([&] { return Row(1, "options") == std::to_string(kOptionCompleted) + "\n"; }));
    for (int64_t nReq : {1, 2, 3, 4}) {
        EXPECT_EQ(Row(nReq, "options, errors, warnings, healing_end, description"),
                  std::to_string(kOptionCompleted) + "|0|0|" + std::to_string(kHealNow) + "|" +
                      HealingKeyText("QVERR_HEALING_SUCCESS") + "\n")
            << nReq;
        // The last set's row is written before its lock goes.
        EXPECT_TRUE(WaitForHealingActivity([&] { return SetIsFree(nReq); }))
            << "the lock is released after the set, " << nReq;
    }
    // Four sets had one pass each and the count is still 1, so it belongs to the last set and not
    // to the whole run.
    EXPECT_EQ(pHealing->GetPassCount(), 1) << "a pass that changes nothing is the only one";
    EXPECT_EQ(pHealing->GetDescription(),
              g_ResourceReader.getActivityName("SELF_HEALING") + HealingKeyText("MON_MSG_ACTIVITY_BACKGROUND"));
    EXPECT_TRUE(m_Application.Activities().IsRegistered(pHealing)) << "background: waits for more";
    pHealing->StopWithReason(5, "test");
    EXPECT_TRUE(Ends(pHealing));
}

TEST_F(HealingActivityPg, PassesRepeatWhileTheSetChangesFiveAtMostAndLinkChecksOnlyInTheFirst)
{
    using namespace healing;
    // With 0 changing passes the first is the last; with 2 the third finds nothing to change; with
    // 9 a tenth pass would be needed, but the limit stops at five.
    const struct {
        int nChanging;
        size_t nPasses;
    } cases[] = {{0, 1}, {2, 3}, {9, 5}};
    int64_t nReq = 10;
    for (const auto& c : cases) {
        // Each case gets a set of its own (11, 12, 13), so no row completed by an earlier case is
        // healed again.
        ++nReq;
        // Cleared without the mutex: the previous case's activity has ended and the next has not
        // been started.
        m_Script.sets.clear();
        m_Script.checkLinks.clear();
        m_Script.nChangingPasses = c.nChanging;
        Queue(nReq, "options = " + std::to_string(kOptionSelected | HEAL_CHECK_LINKS));
        auto pHealing = Start(kFlagsOperatorSelected);
        ASSERT_TRUE(Ends(pHealing)) << "selected: ends when no selected set is left";
        EXPECT_EQ(m_Script.Count(), c.nPasses) << c.nChanging;
        ASSERT_FALSE(m_Script.checkLinks.empty());
        EXPECT_TRUE(m_Script.checkLinks[0]);
        for (size_t i = 1; i < m_Script.checkLinks.size(); ++i)
            EXPECT_FALSE(m_Script.checkLinks[i]) << "pass " << i + 1;
        // Holds for the case with 9 as well: a set cut off at five passes is still recorded as
        // completed.
        EXPECT_EQ(Row(nReq, "options & " + std::to_string(kOptionCompleted)), std::to_string(kOptionCompleted) + "\n");
        EXPECT_EQ(pHealing->GetSubType(), kSubTypeSelected);
        EXPECT_EQ(pHealing->GetDescription(),
                  g_ResourceReader.getActivityName("SELF_HEALING") + HealingKeyText("MON_MSG_ACTIVITY_SELECTED"));
        // Done: not selected any more for the next case.
        ASSERT_TRUE(m_Db.Exec("UPDATE qvset_healing SET options = options & ~" + std::to_string(kOptionSelected)));
    }
}

TEST_F(HealingActivityPg, TheEndReportNamesTheModeAndTheTotalsCoverEveryPass)
{
    using namespace healing;
    // Three passes (two change the set), each counting 2 plain, 1 delta and
    // 1 library generation of 1000, 600 and 400 bytes.
    m_Script.nChangingPasses = 2;
    m_Script.nCounts[0] = 2;
    m_Script.nCounts[1] = 1;
    m_Script.nCounts[2] = 1;
    m_Script.nBytes[0] = 1000;
    m_Script.nBytes[1] = 600;
    m_Script.nBytes[2] = 400;
    Queue(31, "options = " + std::to_string(kOptionSelected));
    auto pHealing = Start(kFlagsOperatorSelected);
    ASSERT_TRUE(Ends(pHealing));
    EXPECT_EQ(m_Script.Count(), 3u);
    // Three passes of 2 + 1 + 1 generations make 12, and the sizes are 3 * 1000, 3 * 600 and 3 *
    // 400 bytes. Totals that were reset for each pass would give 4 files and 1000 bytes.
    EXPECT_EQ(pHealing->m_nFiles, 12);
    EXPECT_EQ(pHealing->m_dOnlineSize, 3000.0);
    EXPECT_EQ(pHealing->m_dDeltaSize, 1800.0);
    EXPECT_EQ(pHealing->m_dLibrarySize, 1200.0);
    CApiError completed;
    SetKeyError(completed, 0x201, "QVERR_ACT_STOP_COMPLETED", pHealing->GetDescription());
    EXPECT_EQ(pHealing->MonitorText(), completed.m_sText);
    // Without this, the comparison above would also pass if the description were the bare activity
    // name with no mode in it.
    EXPECT_NE(pHealing->GetDescription(), g_ResourceReader.getActivityName("SELF_HEALING"));
}

TEST_F(HealingActivityPg, ADirectoryStoreThatWillNotLoadIsReportedOnceForTheSet)
{
    using namespace healing;
    // Makes the set run three passes, so that a report made in each pass would show up as 3 errors
    // instead of 1.
    m_Script.nChangingPasses = 2;
    Queue(32, "options = " + std::to_string(kOptionSelected));
    std::string sSetPath;
    g_sPathManager.GetSetPath(sSetPath, 7, 1, 32);
    // A directory where the store file belongs: it cannot be opened.
    ASSERT_TRUE(std::filesystem::create_directories(std::filesystem::path(Path("loc1") + "/" + sSetPath) /
                                                    "_dir_store" / "x"));
    auto pHealing = Start(kFlagsOperatorSelected);
    ASSERT_TRUE(Ends(pHealing));
    EXPECT_EQ(m_Script.Count(), 3u);
    EXPECT_EQ(pHealing->GetErrorCount(), 1) << "one report for the set, not one per pass";
}

TEST_F(HealingActivityPg, ARunOnceActivityHealsWhatIsDueThenEnds)
{
    using namespace healing;
    Queue(33);
    auto pHealing = Start(HEAL_SCHEDULED | HEAL_RUN_ONCE);
    ASSERT_TRUE(Ends(pHealing)) << "nothing handed out any more: it ends without waiting";
    EXPECT_EQ(m_Script.Sets(), (std::vector<int64_t>{33}));
    EXPECT_EQ(Row(33, "options & " + std::to_string(kOptionCompleted)), std::to_string(kOptionCompleted) + "\n");
    // The activity was started without HEAL_UNPACED, so the bit must have been added because of
    // HEAL_RUN_ONCE.
    EXPECT_EQ(pHealing->GetOptions() & HEAL_UNPACED, HEAL_UNPACED) << "run once is unpaced";
}

TEST_F(HealingActivityPg, ARefusedLockKeepsTheSetQueuedUntouchedAndTheQueueGoesOn)
{
    using namespace healing;
    // The higher priority has set 1 tried first. A pass of set 2 then proves that the refusal did
    // not hold up the queue.
    Queue(1, "priority = 5");
    Queue(2);
    std::shared_ptr<CBackupSetLock> pHeld;
    CApiError error;
    ASSERT_TRUE(GetQvDirector().LockBackupSet(7, 1, 1, kLockModeReadWrite, 1, "holder", pHeld, error))
        << error.m_sText;
    auto pHealing = Start(0);
    ASSERT_TRUE(WaitForHealingActivity([&] { return m_Script.Count() >= 1; }));
    EXPECT_EQ(m_Script.Sets(), (std::vector<int64_t>{2})) << "the locked set gets no pass";
    ASSERT_TRUE(WaitForHealingActivity([&] {
        return Row(1, "description") == HealingKeyText("QVERR_HEALING_NO_START_CONFLICT") + "\n";
    }));
    // The refused attempt is stamped in last_try although the set is not completed. That stamp
    // keeps the set from being tried again until the clock moves on.
    EXPECT_EQ(Row(1, "last_try, options & " + std::to_string(kOptionCompleted)), std::to_string(kHealNow) + "|0\n");
    EXPECT_GE(pHealing->GetErrorCount(), 1) << "the director's refusal is reported";

    // Once the holder lets go and the retry window has passed, the set is
    // healed first (set 2 is due again too, behind it).
    pHeld.reset();
    // The clock may move only after the lock is released. Otherwise the activity could be refused
    // again at the new time, stamp last_try with it, and find the set not due for as long as the
    // clock stands still.
    m_nNow = kHealNow + 3601;
    ASSERT_TRUE(WaitForHealingActivity([&] { return m_Script.Count() >= 2; }));
    const std::vector<int64_t> sets = m_Script.Sets();
    // Only the first two entries are compared, because set 2 is due again and its second pass may
    // already be in the list.
    EXPECT_EQ(std::vector<int64_t>(sets.begin(), sets.begin() + 2), (std::vector<int64_t>{2, 1}));
    ASSERT_TRUE(WaitForHealingActivity(
        [&] { return Row(1, "options") == std::to_string(kOptionCompleted) + "\n"; }));
}

TEST_F(HealingActivityPg, ASetAwaitingItsInitialImportIsLeftAloneReportedAndTheQueueGoesOn)
{
    using namespace healing;
    Queue(1, "priority = 5");
    Queue(2);
    std::string sSetPath;
    g_sPathManager.GetSetPath(sSetPath, 7, 1, 1);
    {
        CDirDesc desc(g_sPathManager.GetExtendFS());
        desc.flags = dirdescflag::kAwaitingImport;
        desc.text1 = "Set";
        CApiError error;
        ASSERT_TRUE(desc.Save(sSetPath, error)) << error.m_sText;
    }
    auto pHealing = Start(0);
    ASSERT_TRUE(WaitForHealingActivity([&] { return m_Script.Count() >= 1; }));
    EXPECT_EQ(m_Script.Sets(), (std::vector<int64_t>{2})) << "the waiting set gets no pass";
    // Needs no wait: one activity takes the sets in turn, so by the time set 2 has a pass the row
    // of set 1 has been written.
    EXPECT_EQ(Row(1, "description, last_try, options & " + std::to_string(kOptionCompleted)),
              HealingKeyText("QVERR_HEALING_NO_START_CONFLICT") + "|" + std::to_string(kHealNow) + "|0\n");
    EXPECT_TRUE(SetIsFree(1)) << "the lock is given back";
    const int64_t nKey = CTranslatedLocalizedString("RODOZIRIZ_INITBACKUP_NOT_IMPORTED_ERR").m_nNumber;
    // Type 2 is the event log's error, 1 a warning and 0 information. The comparison accepts
    // exactly one row, and the "t" is PostgreSQL's true for the path being found in the text.
    const std::string sQuery = "SELECT type, ex_text, position('" + sSetPath + "' in ev_text) > 0 FROM event_log "
                               "WHERE error = " + std::to_string(nKey);
    EXPECT_TRUE(WaitForHealingActivity([&] { return m_Db.Query(sQuery) == "2|\\7\\1\\1|t\n"; }))
        << "an error with the set's path: " << m_Db.Query(sQuery);
    pHealing->StopWithReason(5, "test");
    EXPECT_TRUE(Ends(pHealing));
}

TEST_F(HealingActivityPg, AStopRequestInterruptsThePassReleasesTheSetAndTheQueueGoesOn)
{
    using namespace healing;
    Queue(1, "priority = 5");
    Queue(2);
    m_Script.nBlockSet = 1;
    auto pHealing = Start(0);
    ASSERT_TRUE(WaitForHealingActivity([&] { return m_Script.bBlocked.load(); }));
    EXPECT_FALSE(SetIsFree(1)) << "held while the pass runs";
    EXPECT_FALSE(pHealing->IsStopPending());
    pHealing->Abort("another activity", true);   // returns once acknowledged
    EXPECT_FALSE(pHealing->IsStopPending());
    EXPECT_FALSE(pHealing->IsStopRequested()) << "a stop request does not end the activity";
    EXPECT_EQ(pHealing->GetStopReasonCode(), 18);
    EXPECT_TRUE(SetIsFree(1)) << "released before the acknowledgement";
    EXPECT_EQ(Row(1, "options & " + std::to_string(kOptionInterrupted | kOptionCompleted) + ", description"),
              std::to_string(kOptionInterrupted) + "|" + HealingKeyText("QVERR_HEALING_INTERRUPTED") + "\n");
    const int64_t nRevoked = CTranslatedLocalizedString("RODOZIRIZ_ACCESS_REVOKED_ERR").m_nNumber;
    // The activity's id in ex_long limits the search to entries of this activity.
    const std::string sRevokedQuery = "SELECT type, ex_text FROM event_log WHERE error = " +
                                      std::to_string(nRevoked) +
                                      " AND ex_long = " + std::to_string(pHealing->GetActivityId());
    EXPECT_TRUE(WaitForHealingActivity([&] { return m_Db.Query(sRevokedQuery) == "0|\\7\\1\\1\n"; }))
        << "logged as information with the set's identity: " << m_Db.Query(sRevokedQuery);
    // No further pass of set 1 after the stop request: the next set's.
    ASSERT_TRUE(WaitForHealingActivity([&] { return m_Script.Count() >= 2; }));
    EXPECT_EQ(m_Script.Sets(), (std::vector<int64_t>{1, 2}));

    // The stop flag in the middle of a pass: the pass is recorded as
    // interrupted and the activity ends.
    m_Script.nBlockSet = 3;
    // nBlockSet is set before the set is queued, since the running activity could otherwise finish
    // the pass without blocking. The wait below cannot be fooled by the first block: bBlocked was
    // lowered before that pass returned.
    Queue(3, "options = " + std::to_string(kOptionUrgent));
    ASSERT_TRUE(WaitForHealingActivity([&] { return m_Script.bBlocked.load(); }));
    pHealing->StopWithReason(1, "operator");
    ASSERT_TRUE(Ends(pHealing));
    EXPECT_EQ(Row(3, "options & " + std::to_string(kOptionInterrupted | kOptionCompleted)),
              std::to_string(kOptionInterrupted) + "\n");
    EXPECT_TRUE(SetIsFree(3));
    // The result comes from the run's errors (none), set before the end
    // report adds its stop warning.
    EXPECT_EQ(pHealing->GetWarningCount(), 1);
    EXPECT_EQ(pHealing->GetCompletionCode(), kCompletionClean);
}

TEST_F(HealingActivityPg, ErrorsAndWarningsAreCountedInTheRowAndLoggedWithTheSet)
{
    using namespace healing;
    // The types 0x101, 0x201 and 0x301 are logged as 0, 1 and 2, that is information, warning and
    // error. So 9004 is the one error and 9002 and 9003 are the two warnings, while 9001, 9005 and
    // 9006 are in neither count.
    m_Script.errors = {HealingTestError(0x101, 9001), HealingTestError(0x201, 9002), HealingTestError(0x201, 9003),
                       HealingTestError(0x301, 9004), HealingTestError(0x401, 9005), HealingTestError(0x701, 9006)};
    Queue(4, "options = " + std::to_string(kOptionSelected));
    auto pHealing = Start(kFlagsOperatorSelected);
    ASSERT_TRUE(Ends(pHealing));
    EXPECT_EQ(Row(4, "errors, warnings, description"),
              "1|2|" + HealingKeyText("QVERR_HEALING_WITH_ERROR") + "\n");
    const std::string sLogged = "9001|0|1|\\7\\1\\4\n9002|1|1|\\7\\1\\4\n9003|1|1|\\7\\1\\4\n9004|2|1|\\7\\1\\4\n";
    const char* pszLogQuery =
        "SELECT error, type, category, ex_text FROM event_log WHERE error BETWEEN 9001 AND 9004 ORDER BY error";
    EXPECT_TRUE(WaitForHealingActivity([&] { return m_Db.Query(pszLogQuery) == sLogged; }))
        << m_Db.Query(pszLogQuery);
    EXPECT_EQ(pHealing->GetErrorCount(), 1);
    EXPECT_EQ(pHealing->GetWarningCount(), 2);
}

namespace healingactivity_test {

// A queue that only answers the pace factor.
class CShareQueue : public IHealingQueue {
public:
    bool NextHealing(HealingEntry&, uint64_t, int64_t) override { return false; }
    bool UpdateHealing(HealingEntry&, int32_t, int64_t) override { return true; }
    bool NeedHealing(uint64_t) override { return false; }
    float GetSpeedFactor(uint64_t) override { return fShare; }
    float fShare = 1.0f;
};

} // namespace healingactivity_test

// The expected pauses fit (elapsed - 0.5 s) * (1 / share - 1): 3 s at 0.5 gives 2500 ms, 1 s at
// 0.75 gives 166 ms, and 20 s at 0.1 gives 175.5 s, cut to 120 s. Sleeps are taken in slices of at
// most 500 ms, so 120 s is 240 slices. A random value of 50 leaves a pause unchanged.
TEST_F(HealingActivityPg, PacingTable)
{
    using namespace healing;
    const struct {
        const char* pszCase;
        uint64_t nOptions;
        float fShare;
        int64_t nElapsed;
        uint32_t nRandom;
        bool bStopPending;
        std::vector<int64_t> slices;
    } cases[] = {
        {"unpaced never sleeps", HEAL_UNPACED, 0.0f, 30, 50, false, {}},
        {"a share of 1 gives no pause", 0, 1.0f, 30, 50, false, {}},
        {"share 0.5 after a 3-second file: 2.5 s", 0, 0.5f, 3, 50, false, {500, 500, 500, 500, 500}},
        {"the sub-second part doubled by the largest random", 0, 0.5f, 3, 100, false, {500, 500, 500, 500, 500, 500}},
        {"the sub-second part dropped by random 0", 0, 0.5f, 3, 101, false, {500, 500, 500, 500}},
        {"a share of at most 0.001: 15 s", 0, 0.0005f, 1, 50, false, std::vector<int64_t>(30, 500)},
        {"a share of exactly 0.001: 15 s", 0, 0.001f, 1, 50, false, std::vector<int64_t>(30, 500)},
        {"never more than two minutes", 0, 0.1f, 20, 50, false, std::vector<int64_t>(240, 500)},
        {"a short pause is one slice", 0, 0.75f, 1, 50, false, {166}},
        {"a pending stop request: no sleep", 0, 0.5f, 3, 50, true, {}},
        {"two calls in the same second do not pause", 0, 0.1f, 0, 50, false, {}},
    };
    for (const auto& c : cases) {
        CShareQueue queue;
        queue.fShare = c.fShare;
        // A new activity for each case, so that neither the last pace time nor a pending stop
        // request carries over. It is never started; Pace is called directly.
        auto pHealing = std::make_shared<CQvHealing>(0, &queue);
        int64_t tNow = 5000;
        std::vector<int64_t> slept;
        PaceHooks hooks;
        hooks.now = [&] { return tNow; };
        hooks.random = [&] { return c.nRandom; };
        hooks.sleepMs = [&](int64_t nMs) { slept.push_back(nMs); };
        // Setting the hooks reads the clock as the time of the last pace, so tNow must be advanced
        // after this call for nElapsed to count.
        pHealing->SetPaceHooks(hooks);   // the last pace: 5000
        tNow += c.nElapsed;
        // Passes false so as not to wait for an acknowledgement, which an activity that is not
        // running would never give.
        if (c.bStopPending)
            pHealing->Abort("test", false);
        pHealing->Pace(c.nOptions);
        EXPECT_EQ(slept, c.slices) << c.pszCase;
    }
    EXPECT_EQ(PausePerShare(0.5, -3), 2500) << "the elapsed time counts by its size";

    // Files of 3 seconds at a share of 0.5, the clock running on through
    // each pause: every pause weighs the file before it, not the pause
    // before that too.
    {
        CShareQueue queue;
        queue.fShare = 0.5f;
        auto pHealing = std::make_shared<CQvHealing>(0, &queue);
        int64_t nNowMs = 5000000;
        int64_t nSlept = 0;
        PaceHooks hooks;
        // Whole seconds, as Pace measures them. The first pause runs from 5003 to 5005.5, and the
        // next file ends at 5008.5. Measured from the end of the pause that is 5008 - 5005 = 3 s
        // and again 2500 ms; measured from its start it would be 5 s and 4500 ms.
        hooks.now = [&] { return nNowMs / 1000; };
        hooks.random = [] { return 50u; };
        hooks.sleepMs = [&](int64_t nMs) {
            nSlept += nMs;
            nNowMs += nMs;
        };
        pHealing->SetPaceHooks(hooks);
        std::vector<int64_t> pauses;
        for (int i = 0; i < 3; ++i) {
            nNowMs += 3000;
            nSlept = 0;
            pHealing->Pace(0);
            pauses.push_back(nSlept);
        }
        EXPECT_EQ(pauses, (std::vector<int64_t>{2500, 2500, 2500}));
    }
    // Whole seconds stay and only the rest is scaled by random / 50: 2750 ms with 75 gives 2000 +
    // 1125 = 3125 ms. The table's 101 behaves as 0 and drops the rest.
    EXPECT_EQ(JitteredPause(2750, 75), 2000 + 750 * 75 / 50);

    // A stop request raised during the pause ends it after the slice in
    // hand; a pace in the same second as the last one does not sleep.
    CShareQueue queue;
    // This share asks for 15 s, or 30 slices, so stopping at 3 can only come from the request
    // raised in the third sleep.
    queue.fShare = 0.001f;
    auto pHealing = std::make_shared<CQvHealing>(0, &queue);
    int64_t tNow = 100;
    int nSlices = 0;
    PaceHooks hooks;
    hooks.now = [&] { return tNow; };
    hooks.random = [] { return 50u; };
    hooks.sleepMs = [&](int64_t) {
        if (++nSlices == 3)
            pHealing->Abort("test", false);
    };
    pHealing->SetPaceHooks(hooks);
    tNow = 101;
    pHealing->Pace(0);
    EXPECT_EQ(nSlices, 3);
    pHealing->Pace(0);
    EXPECT_EQ(nSlices, 3) << "same second";
}

TEST_F(HealingActivityPg, AClientWithoutAnOperatingSystemRowCountsAsWindows)
{
    // Client 20 has no row at all. Client 21 has "Windows" only under another attribute, which
    // must not count. Client 23 shows that "windows 11" in this spelling is not taken for Windows.
    ASSERT_TRUE(m_Db.Exec("INSERT INTO qvclientinfo (box_id, attr_id, attrname, attrvalue) VALUES "
                          "(21, 9, 'OS', 'Linux 6.1'), (21, 8, 'Other', 'Windows'), "
                          "(22, 9, 'OS', 'Microsoft Windows Server 2022'), (23, 9, 'OS', 'windows 11')"));
    const struct {
        int64_t nClient;
        bool bWindows;
    } cases[] = {{20, true}, {21, false}, {22, true}, {23, false}};
    for (const auto& c : cases) {
        // Starts from the opposite of the expected answer, so a call that leaves the argument
        // untouched fails the check.
        bool bWindows = !c.bWindows;
        IsWindowsClient(c.nClient, bWindows);
        EXPECT_EQ(bWindows, c.bWindows) << c.nClient;
    }
}

TEST_F(HealingActivityPg, AStopRequestWhileWaitingIsAcknowledgedAfterTheWaitAndTheActivityRunsOn)
{
    auto pHealing = Start(0);   // nothing queued: it waits (20 ms here)
    ASSERT_TRUE(WaitForHealingActivity([&] { return m_Application.Activities().IsRegistered(pHealing); }));
    // Returns only after the waiting activity has acknowledged the request, so the three checks
    // below need no wait loop.
    pHealing->Abort("another activity", true);
    EXPECT_FALSE(pHealing->IsStopPending());
    EXPECT_FALSE(pHealing->IsStopRequested());
    EXPECT_TRUE(m_Application.Activities().IsRegistered(pHealing));
    // Queued after the request was dealt with, so a pass of this set proves that the same activity
    // still takes work. TearDown ends it.
    Queue(5);
    ASSERT_TRUE(WaitForHealingActivity([&] { return m_Script.Count() >= 1; })) << "the queue goes on";
}
