// The healing queue on a real system database: the list made from the
// tables (new sets queued, stale running marks cleared, deactivated
// clients), the set handed out with its account, every event of a run with
// its row and history, the operator's options and priorities, the schedule
// and the healing activity's run over the queue.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "activity/healing/healingflags.h"
#include "activity/healing/qvhealing.h"
#include "common/buildpaths.h"
#include "common/livelocations.h"
#include "common/serverconnection.h"
#include "common/tempdir.h"
#include "common/waitingactivity.h"
#include "extendfs/dirdesc.h"
#include "extendfs/pathmanager.h"
#include "ombrixapi/apierror.h"
#include "qvlocale/localizedstring.h"
#include "system/chain/apiapplication.h"
#include "system/scheduled/healingmanager.h"
#include "util/configids.h"
#include "util/settings.h"

namespace {

// The fixture's clock starts here, so expected times are offsets from it: two steps of 10 give
// 2000020, then 3600 and 5 more give 2003625.
constexpr int64_t kQueueNow = 2000000;

// Expected texts come from the same localisation lookup as the manager's, so a reworded message
// does not break the comparisons.
std::string HealingText(const char* pszKey)
{
    using namespace healing;
    return CTranslatedLocalizedString(pszKey).m_sText;
}

// A storage location for the case with an empty stored tree (its set
// folder and description) for each set of client 1, taken away again at
// the end.
class CHealingQueueStorage : protected CTestDir {
public:
    // The set paths are built for account 7 and client 1, the ids the fixture inserts; other ids
    // would put the trees where the healing of these sets does not look. The folder is made
    // directly below loc1, then the description is saved through the path manager by the relative
    // path.
    explicit CHealingQueueStorage(const std::vector<int64_t>& vSets) : CTestDir("healingqueue_storage_")
    {
        m_Locations.Make(*this);
        for (int64_t nSet : vSets) {
            std::string sSetPath;
            g_sPathManager.GetSetPath(sSetPath, 7, 1, nSet);
            std::filesystem::create_directories(Path("loc1/" + sSetPath));
            CDirDesc desc(g_sPathManager.GetExtendFS());
            desc.text1 = "set " + std::to_string(nSet);
            CApiError error;
            EXPECT_TRUE(desc.Save(sSetPath, error)) << error.m_sText;
        }
    }

private:
    // As a member it is destroyed before the CTestDir base, so the locations are gone before the
    // directory they were made in.
    CLiveLocations m_Locations;
};

class HealingQueuePg : public CServerDatabaseTest {
protected:
    HealingQueuePg() : CServerDatabaseTest(buildpaths::SqlDir(), false) {}

    void SetUp() override
    {
        CServerDatabaseTest::SetUp();
        // A skip or fatal failure in the base SetUp returns from that function alone. Without this
        // check the inserts below would run with no usable database.
        if (IsSkipped() || HasFatalFailure())
            return;
        // The clock is read anew at each call, so a test moves time by assigning m_nNow and need
        // not sleep.
        m_Manager.SetClock([this] { return m_nNow.load(); });
        // The manager needs the registered activities to tell a live running mark from a stale
        // one: a row's activity_id counts as running while that activity is registered.
        m_Manager.SetActivityManager(&m_Application.Activities());
        // Customer 7 and its two clients are the minimum for handing out a set with its account.
        // Client 2 has status 3, which the list treats as deactivated.
        ASSERT_TRUE(m_Db.Exec("INSERT INTO customer (account_id, account_num, company_name) VALUES (7, 'A7', 'Acme');"
                              "INSERT INTO qvbox (box_id, account_num, qvbox_snum) VALUES (1, 'A7', 'C1');"
                              "INSERT INTO qvbox (box_id, account_num, qvbox_snum, status) VALUES (2, 'A7', 'C2', 3)"));
    }
    void TearDown() override
    {
        // Activities work with a plain pointer to m_Manager, so they must have ended before the
        // base tears down the database and before the members are destroyed. This also covers a
        // test that left early at a failed ASSERT.
        m_Application.Activities().StopAllActivities(5, "test");
        m_Application.Activities().WaitForActivities();
        CServerDatabaseTest::TearDown();
    }

    // The row of a set: the named columns joined by '|'.
    std::string Row(int64_t nReq, const std::string& sColumns)
    {
        // Query ends each row with a newline, which is why expected values end in one. The client
        // is fixed to 1; rows of client 2 need a query of their own.
        return m_Db.Query("SELECT " + sColumns + " FROM qvset_healing WHERE box_id = 1 AND req_id = " +
                          std::to_string(nReq));
    }
    // The row is made by the manager and then bent by plain SQL, so states that would need a whole
    // run can be set at once. A failed ASSERT leaves this helper, not the calling test.
    void Queue(int64_t nReq, const std::string& sAssignments = "")
    {
        CApiError error;
        ASSERT_TRUE(m_Manager.AddHealingSet(1, nReq, error)) << error.m_sText;
        if (!sAssignments.empty()) {
            ASSERT_TRUE(m_Db.Exec("UPDATE qvset_healing SET " + sAssignments +
                                  " WHERE box_id = 1 AND req_id = " + std::to_string(nReq)));
        }
    }
    // Client and set are packed into one number in list order: client 2, set 1 becomes 201. That
    // stays unambiguous while set ids are below 100.
    std::vector<int64_t> ListedSets(uint64_t nFlags)
    {
        std::vector<HealingEntry> list;
        CApiError error;
        EXPECT_TRUE(m_Manager.GetHealingList(list, error, nFlags)) << error.m_sText;
        std::vector<int64_t> sets;
        for (const HealingEntry& entry : list)
            sets.push_back(entry.box_id * 100 + entry.req_id);
        return sets;
    }

    // Atomic because activity threads may read the clock while the test moves it. Declared before
    // m_Manager, it outlives the manager whose clock function reads it.
    std::atomic<int64_t> m_nNow{kQueueNow};
    CApiApplication m_Application;
    CQvHealingManager m_Manager;
};

} // namespace

// Listing is not a pure read: it inserts missing rows and repairs stale ones, so the table is
// checked after the call as well as the returned entries.
TEST_F(HealingQueuePg, TheListQueuesActiveSetsClearsStaleMarksAndPutsDeactivatedClientsLast)
{
    using namespace healing;
    // Active sets of known clients are queued; an inactive set and a set of
    // a client without a qvbox row are not.
    ASSERT_TRUE(m_Db.Exec("INSERT INTO backup_sets (box_id, req_id, set_id, active) VALUES (1, 1, 11, 1);"
                          "INSERT INTO backup_sets (box_id, req_id, set_id, active) VALUES (1, 2, 12, 0);"
                          "INSERT INTO backup_sets (box_id, req_id, set_id, active) VALUES (2, 1, 21, 1);"
                          "INSERT INTO backup_sets (box_id, req_id, set_id, active) VALUES (3, 1, 31, 1)"));
    // No activity 99 is registered, so the listing must drop the running mark and leave the
    // completed bit beside it.
    Queue(3, "options = 262144 + 131072, activity_id = 99, last_end = 1");   // running, no activity
    Queue(4, "priority = 1");
    // Set 4 leads through its priority 1, the sets with priority 0 follow, and 201 is last because
    // its client is deactivated. 102 (inactive) and 301 (no qvbox row) are missing.
    EXPECT_EQ(ListedSets(0), (std::vector<int64_t>{104, 101, 103, 201}));
    // Set 4 keeps original_priority 0 because the SQL above changed priority alone; the two
    // columns are independent in the table.
    EXPECT_EQ(m_Db.Query("SELECT box_id, req_id, priority, original_priority FROM qvset_healing ORDER BY 1, 2"),
              "1|1|0|0\n1|3|0|0\n1|4|1|0\n2|1|0|0\n");
    EXPECT_EQ(Row(3, "options"), std::to_string(kOptionCompleted) + "\n") << "the stale mark is cleared";

    std::vector<HealingEntry> list;
    CApiError error;
    ASSERT_TRUE(m_Manager.GetHealingList(list, error, 0));
    EXPECT_EQ(list.back().box_id, 2);
    EXPECT_EQ(list.back().wait_class, 2);
    EXPECT_EQ(list.back().description, HealingText("QVERR_HEALING_CLIENT_DEACTIVATED"));

    // Only the deactivated client's set is selected: nothing to wait for.
    ASSERT_TRUE(m_Db.Exec("UPDATE qvset_healing SET options = 8 WHERE box_id = 2"));
    EXPECT_FALSE(m_Manager.NeedHealing(HEAL_SELECTED));
    EXPECT_TRUE(m_Manager.NeedHealing(0)) << "without selected only: no table asked";
    // Set 4 is now selected and ended 10 seconds ago. NeedHealing still says yes while NextHealing
    // gives nothing, so an activity for selected sets goes on waiting for a set that is merely too
    // fresh.
    ASSERT_TRUE(m_Db.Exec("UPDATE qvset_healing SET options = 8 + 131072, last_end = " +
                          std::to_string(kQueueNow - 10) + " WHERE box_id = 1 AND req_id = 4"));
    EXPECT_TRUE(m_Manager.NeedHealing(HEAL_SELECTED)) << "a recent attempt still counts";
    EXPECT_FALSE(m_Manager.NeedHealing(HEAL_SCHEDULED | HEAL_RUN_ONCE))
        << "a run-once activity ends when nothing is handed out, completed rows or not";
    HealingEntry entry;
    EXPECT_FALSE(m_Manager.NextHealing(entry, HEAL_SELECTED, 5)) << "but is not handed out";
}

TEST_F(HealingQueuePg, TheNextSetIsTakenWithItsAccountAndAFailedLookupChangesNothing)
{
    using namespace healing;
    Queue(1);
    Queue(2, "priority = 3");
    HealingEntry entry;
    // A leftover value in the caller's entry shows that NextHealing resets the entry before
    // filling it.
    entry.errors = 9;
    ASSERT_TRUE(m_Manager.NextHealing(entry, 0, 55));
    EXPECT_EQ(entry.req_id, 2);
    EXPECT_EQ(entry.acc_id, 7);
    EXPECT_EQ(entry.errors, 0) << "cleared first";
    EXPECT_EQ(entry.activity_id, 0) << "the previous run's id until an event";
    // The row is claimed at hand-out, before any event: it already carries the running mark and
    // the new activity's id, while the entry still holds the old id.
    EXPECT_EQ(Row(2, "options, activity_id"), std::to_string(kOptionRunning) + "|55\n");

    // The running set is not handed out while its activity lives; the other
    // one comes next.  Without a live activity the mark is stale.
    auto pLive = std::make_shared<CWaitingActivity>(kActivityType);
    ASSERT_TRUE(StartTestActivity(m_Application.Activities(), pLive));
    // Set 2 gets the id of a registered activity, which makes its mark genuine. Its higher
    // priority no longer counts, and set 1 is handed out instead.
    ASSERT_TRUE(m_Db.Exec("UPDATE qvset_healing SET activity_id = " + std::to_string(pLive->GetActivityId()) +
                          " WHERE req_id = 2"));
    ASSERT_TRUE(m_Manager.NextHealing(entry, 0, 56));
    EXPECT_EQ(entry.req_id, 1);
    // Activity 56 is not registered: set 1 is handed out again.
    ASSERT_TRUE(m_Manager.NextHealing(entry, 0, 57));
    EXPECT_EQ(entry.req_id, 1);
    // Both rows keep their running marks and now point to the live activity, so nothing is left to
    // hand out.
    ASSERT_TRUE(m_Db.Exec("UPDATE qvset_healing SET activity_id = " + std::to_string(pLive->GetActivityId())));
    EXPECT_FALSE(m_Manager.NextHealing(entry, 0, 58)) << "both running";
    ASSERT_TRUE(m_Db.Exec("UPDATE qvset_healing SET activity_id = 56"));

    // A client whose customer is missing: false and the row as it was.
    ASSERT_TRUE(m_Db.Exec("UPDATE qvset_healing SET options = 0; UPDATE qvbox SET account_num = 'none' "
                          "WHERE box_id = 1"));
    EXPECT_FALSE(m_Manager.NextHealing(entry, 0, 59));
    // Activity 59 has left no trace: a row marked running without a set being handed out would
    // look claimed by a run that never began.
    EXPECT_EQ(Row(1, "options, activity_id"), "0|56\n");
}

TEST_F(HealingQueuePg, EveryEventOfARunWritesItsColumnsAndTheHistory)
{
    using namespace healing;
    // The history takes the set's name and type from this row; without it a storage path and type
    // -1 are written instead.
    ASSERT_TRUE(m_Db.Exec("INSERT INTO backup_sets (box_id, req_id, set_id, active, set_name, set_type, "
                          "lastbkup_time) VALUES (1, 1, 11, 1, 'Documents', 4, 5)"));
    Queue(1);
    HealingEntry entry;
    ASSERT_TRUE(m_Manager.NextHealing(entry, 0, 55));

    // 2: the start, after a history row of the state before it.
    ASSERT_TRUE(m_Manager.UpdateHealing(entry, kEventStart, 55));
    EXPECT_EQ(Row(1, "options, last_try, healing_start, activity_id, description"),
              std::to_string(kOptionRunning) + "|2000000|2000000|55|" + HealingText("QVERR_HEALING_STARTING") + "\n");
    // The start archives the state before this run. The set had never run, so the times are 0, and
    // activity_id is 0 too although the row has held 55 since the hand-out: the entry still
    // carries the previous id.
    EXPECT_EQ(m_Db.Query("SELECT acc_id, box_id, req_id, start_time, end_time, activity_id, account_num, "
                         "account_name, qvbox_snum, qvset_name, type FROM healing_history"),
              "7|1|1|0|0|0|A7|Acme|C1|Documents|4\n");

    // 3: progress, with the counters and the breakpoint.
    m_nNow += 10;
    // The entry carries the run's counters to the manager, which writes them with the event.
    // 5000000000 does not fit in 32 bits, so a narrowed size would show up here.
    entry.errors = 1;
    entry.warnings = 2;
    entry.fixed = 3;
    entry.checked_files = 40;
    entry.checked_size = 5000000000;
    entry.checked_qvsize = 6;
    entry.breakpoint[0] = 7;
    entry.breakpoint[1] = 8;
    entry.breakpoint[2] = 9;
    ASSERT_TRUE(m_Manager.UpdateHealing(entry, kEventProgress, 55));
    EXPECT_EQ(Row(1, "errors, warnings, fixed, checked_files, checked_size, checked_qvsize, breakpoint, description"),
              "1|2|3|40|5000000000|6|7/8/9|Processing the backup set.\n");

    // 4: interrupted; priority 0 is raised to 2.
    m_nNow += 10;
    // An interruption keeps the breakpoint for a later resume and replaces the running mark with
    // the interrupted one.
    ASSERT_TRUE(m_Manager.UpdateHealing(entry, kEventInterrupted, 55));
    EXPECT_EQ(Row(1, "options, last_end, priority, breakpoint, description"),
              std::to_string(kOptionInterrupted) + "|2000020|2|7/8/9|" + HealingText("QVERR_HEALING_INTERRUPTED") +
                  "\n");
    // The raised priority is written back to the caller's entry too, so entry and row agree for a
    // following event.
    EXPECT_EQ(entry.priority, 2);

    // Taken up again after the hour: it resumes.
    HealingEntry again;
    EXPECT_FALSE(m_Manager.NextHealing(again, 0, 56)) << "attempted recently";
    // last_end is 2000020, so this brings the clock to 2003620, exactly 3600 seconds later, when
    // the set may be taken again.
    m_nNow += 3600;
    ASSERT_TRUE(m_Manager.NextHealing(again, 0, 56));
    EXPECT_TRUE(again.resumed);
    EXPECT_TRUE(again.resume_pending);
    EXPECT_EQ(again.breakpoint[2], 9);
    ASSERT_TRUE(m_Manager.UpdateHealing(again, kEventStart, 56));
    EXPECT_EQ(Row(1, "description, errors, checked_size"), HealingText("QVERR_HEALING_RESUMING") + "|0|0\n");
    // The interrupted run enters the history now, at the next start, with its own times, counters
    // and activity 55, before the row's counters go back to 0. Sorting by start_time skips the
    // older row with start 0.
    EXPECT_EQ(m_Db.Query("SELECT start_time, end_time, errors, checked_files, activity_id FROM healing_history "
                         "ORDER BY start_time DESC LIMIT 1"),
              "2000000|2000020|1|40|55\n");

    // 5: finished after resuming, priority 2: no adjustment; the breakpoint
    // goes.
    m_nNow += 5;
    again.errors = 0;
    ASSERT_TRUE(m_Manager.UpdateHealing(again, kEventFinished, 56));
    EXPECT_EQ(Row(1, "options, healing_end, last_end, priority, breakpoint IS NULL, description"),
              std::to_string(kOptionCompleted) + "|2003625|2003625|2|t|" +
                  HealingText("QVERR_HEALING_RESUMING_SUCCESS") +
                  "\n");

    // An unknown event writes nothing.
    EXPECT_FALSE(m_Manager.UpdateHealing(again, 6, 56));
    EXPECT_FALSE(m_Manager.UpdateHealing(again, 0, 56));
    // Two rows for two starts: progress, interruption, finish and the refused events added none.
    EXPECT_EQ(m_Db.Query("SELECT count(*) FROM healing_history"), "2\n");
}

// Each case has a set of its own, so priorities and history rows of one case cannot leak into the
// next.
TEST_F(HealingQueuePg, TheOutcomeOfAFinishedRunSetsTextAndPriority)
{
    using namespace healing;
    const struct {
        const char* pszCase;
        // 5 is the finished run, 1 a run that could not start.
        int64_t nEvent;
        bool bResumed;
        int64_t nErrors, nPriority, nOriginal;
        std::string sText;
        // The value expected in the row afterwards. For example, priority 4 with original 1 falls
        // back to 1 after a clean run that was not resumed, but stays 4 when there were errors.
        int64_t nStoredPriority;
        int64_t nHistoryRows;
    } cases[] = {
        {"resumed with priority 0: raised, text appended", 5, true, 0, 0, 0,
         HealingText("QVERR_HEALING_RESUMING_SUCCESS") + HealingText("QVERR_HEALING_ADJUST_PRIORITY"), 2, 0},
        {"clean, not resumed, 4 over the operator's 1: back to 1", 5, false, 0, 4, 1,
         HealingText("QVERR_HEALING_SUCCESS"),
         1, 0},
        {"with errors, not resumed: kept", 5, false, 3, 4, 1, HealingText("QVERR_HEALING_WITH_ERROR"), 4, 0},
        {"with errors after resuming at 3: kept", 5, true, 3, 3, 0,
         HealingText("QVERR_HEALING_RESUMING_WITH_ERROR"), 3, 0},
        {"no start at 1: raised to 2", 1, false, 0, 1, 0, HealingText("QVERR_HEALING_NO_START_CONFLICT"), 2, 1},
        {"no start at 3: kept", 1, false, 0, 3, 0, HealingText("QVERR_HEALING_NO_START_CONFLICT"), 3, 1},
    };
    int64_t nReq = 0;
    for (const auto& c : cases) {
        ++nReq;
        // The row and the entry below get the same priorities because the entry is filled by hand
        // here, not by NextHealing.
        Queue(nReq, "priority = " + std::to_string(c.nPriority) + ", original_priority = " +
                        std::to_string(c.nOriginal) + ", breakpoint = '1/1/1'");
        HealingEntry entry;
        entry.box_id = 1;
        entry.req_id = nReq;
        entry.resumed = c.bResumed;
        entry.errors = c.nErrors;
        entry.priority = c.nPriority;
        entry.original_priority = c.nOriginal;
        entry.options = kOptionRunning | kOptionUrgent;
        ASSERT_TRUE(m_Manager.UpdateHealing(entry, static_cast<int32_t>(c.nEvent), 60)) << c.pszCase;
        EXPECT_EQ(Row(nReq, "priority, description"), std::to_string(c.nStoredPriority) + "|" + c.sText + "\n")
            << c.pszCase;
        // The new options are worked out from the entry: the row was queued without urgent, yet
        // urgent is stored after event 1. A finish leaves just the completed bit, so an urgent
        // request is used up; a failed start keeps it for the next attempt.
        const uint64_t nOptions = c.nEvent == 5 ? kOptionCompleted : kOptionUrgent | kOptionInterrupted;
        EXPECT_EQ(Row(nReq, "options, breakpoint IS NULL"),
                  std::to_string(nOptions) + (c.nEvent == 5 ? "|t\n" : "|f\n"))
            << c.pszCase;
        EXPECT_EQ(m_Db.Query("SELECT count(*) FROM healing_history WHERE req_id = " + std::to_string(nReq)),
                  std::to_string(c.nHistoryRows) + "\n")
            << c.pszCase;
    }
    // The history of a set without a backup_sets row names its storage path,
    // type -1.
    EXPECT_EQ(m_Db.Query("SELECT DISTINCT type, qvset_name <> '' FROM healing_history"), "-1|t\n");
}

TEST_F(HealingQueuePg, OperatorsMarkAndReprioritiseSets)
{
    using namespace healing;
    Queue(1, "priority = 3");
    Queue(2, "options = " + std::to_string(kOptionRunning));
    Queue(3);
    std::vector<HealingEntry> entries(3);
    for (int i = 0; i < 3; ++i) {
        entries[i].box_id = 1;
        entries[i].req_id = i + 1;
        entries[i].options = kOptionSelected | kOptionUrgent;
        // Set 1 is asked to go down from 3 to 1, the other two up from 0 to 5, which covers both
        // directions of the change.
        entries[i].priority = i == 0 ? 1 : 5;
    }
    CApiError error;
    EXPECT_TRUE(m_Manager.SetOptions(entries, error));
    EXPECT_EQ(m_Db.Query("SELECT req_id, options FROM qvset_healing ORDER BY 1"),
              "1|24\n2|" + std::to_string(kOptionRunning) + "\n3|24\n")
        << "a running set keeps its options";

    EXPECT_TRUE(m_Manager.SetPriorityByUser(entries, "operator one", error));
    const std::string sText = CTranslatedLocalizedString("QVERR_HEALING_PRIORITY_CHANGED_BY_USER",
                                                         CFormattableData("operator one"))
                                  .m_sText;
    EXPECT_NE(sText.find("operator one"), std::string::npos);
    // Lowered by the operator: priority 3 stays until a clean run resets it.
    EXPECT_EQ(m_Db.Query("SELECT req_id, priority, original_priority, description FROM qvset_healing ORDER BY 1"),
              "1|3|1|" + sText + "\n2|5|5|" + sText + "\n3|5|5|" + sText + "\n");

    // The start-up clears every running mark; deleting a set takes its row.
    EXPECT_TRUE(m_Manager.ResetRunning(error));
    EXPECT_EQ(Row(2, "options"), "0\n");
    EXPECT_TRUE(m_Manager.DelBackupSet(1, 2));
    EXPECT_EQ(m_Db.Query("SELECT req_id FROM qvset_healing ORDER BY 1"), "1\n3\n");
    EXPECT_TRUE(m_Manager.AddHealingSet(1, 1, error)) << "a queued set stays as it is";
    EXPECT_EQ(Row(1, "priority, original_priority, options"), "3|1|24\n");
}

namespace {

// The settings of the process with qv_config 3 and 18 replaced.
struct HealingSettings : ISettings {
    // The previous settings are taken in the initialiser list, before this object installs itself;
    // the other way round it would forward calls to itself.
    HealingSettings(long nCount, bool bReadOnly)
        : nCount(nCount), bReadOnly(bReadOnly), pPrevious(InstalledSettings())
    {
        InstallSettings(this);
    }
    // Restoring puts back what was found, so nested objects must go in reverse order of their
    // creation, as scopes ensure.
    ~HealingSettings() override { InstallSettings(pPrevious); }
    long GetLong(int nId) const override
    {
        // One id is answered here and any other is passed on, so the rest of the process sees its
        // usual configuration.
        return nId == configid::kHealingSchedule ? nCount : pPrevious->GetLong(nId);
    }
    bool GetBool(int nId) const override
    {
        return nId == configid::kReadOnlyServer ? bReadOnly : pPrevious->GetBool(nId);
    }
    std::string GetString(int nId) const override { return pPrevious->GetString(nId); }
    std::string GetTempDir() const override { return pPrevious->GetTempDir(); }
    std::string GetUpgradeDir() const override { return pPrevious->GetUpgradeDir(); }
    long nCount;
    bool bReadOnly;
    // Borrowed, not owned: the previous settings must outlive this object.
    ISettings* pPrevious = nullptr;
};

// Polls for up to about 10 seconds (1000 times 10 ms), then asks once more after the last sleep.
// The condition runs on the test's own thread.
bool WaitForHealing(const std::function<bool()>& done)
{
    using namespace healing;
    for (int i = 0; i < 1000; ++i) {
        if (done())
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return done();
}

} // namespace

TEST_F(HealingQueuePg, TheScheduleStartsStopsAndPacesItsActivities)
{
    using namespace healing;
    CActivityManager& activities = m_Application.Activities();
    {
        // The block ends the read-only settings before the next ones are installed, so the two
        // never stack.
        HealingSettings readOnly(2, true);
        CApiError error;
        EXPECT_FALSE(m_Manager.StartHealingActivities(0, error, 1));
        EXPECT_EQ(error.m_nNumber, CTranslatedLocalizedString("QVERR_QVSYS_READ_ONLY").m_nNumber);
        EXPECT_FALSE(m_Manager.StartSchedule(ScheduleStartInfo{1, 1, false, 0, 0, 0}));
        // A refusal must leave nothing half started.
        EXPECT_EQ(activities.CountActivitiesOfType(kActivityType), 0);
    }
    HealingSettings two(2, false);
    // One set, healed after the windows below begin: not handed out again.
    Queue(1, "options = 131072, last_end = " + std::to_string(kQueueNow + 150));
    // A background activity (sub type 0) is no concern of the schedule.
    CApiError error;
    ASSERT_TRUE(m_Manager.StartHealingActivities(0, error, 1)) << error.m_sText;
    EXPECT_TRUE(m_Manager.IsScheduleFinished());

    // Once per window (para2): with nothing handed out, the run's activities
    // end by themselves and so does the run.
    m_nNow = kQueueNow + 100;
    ASSERT_TRUE(m_Manager.StartSchedule(ScheduleStartInfo{1, 1, true, 0, 1, 0}));
    EXPECT_EQ(m_Manager.GetScheduleStart(), kQueueNow + 100) << "para2: once per window";
    ASSERT_TRUE(WaitForHealing([&] { return m_Manager.IsScheduleFinished(); }));
    EXPECT_EQ(activities.CountActivitiesOfType(kActivityType), 1) << "the background one runs on";

    // Without it they wait for work until the schedule stops them.
    ASSERT_TRUE(m_Manager.StartSchedule(ScheduleStartInfo{1, 1, true, 0, 0, 0}));
    std::vector<ActivityInfo> infos;
    activities.ListActivitiesOfType(infos, kActivityType);
    int nScheduled = 0;
    // The list also holds the background activity, so the sub type decides what counts. Two
    // scheduled ones match the configured count of 2.
    for (const ActivityInfo& info : infos)
        nScheduled += info.m_nSubType == kSubTypeScheduled ? 1 : 0;
    EXPECT_EQ(nScheduled, 2);
    EXPECT_FALSE(m_Manager.IsScheduleFinished());
    EXPECT_FALSE(m_Manager.StartSchedule(ScheduleStartInfo{1, 1, true, 0, 0, 0})) << "still running";

    m_Manager.StopSchedule(2);
    // The stop is a request to running threads, so their end is waited for before the count is
    // checked.
    ASSERT_TRUE(WaitForHealing([&] { return m_Manager.IsScheduleFinished(); }));
    EXPECT_EQ(activities.CountActivitiesOfType(kActivityType), 1) << "the background one runs on";

    m_Manager.SetSpeed(40);
    // A fixed load of 0 keeps the machine's real load out of the factor: speed 40 gives 0.4, while
    // unpaced healing gets 1.0 whatever the speed.
    m_Manager.Speed().SetLoadSource([] { return 0; });
    EXPECT_FLOAT_EQ(m_Manager.GetSpeedFactor(HEAL_SCHEDULED), 0.4f);
    EXPECT_FLOAT_EQ(m_Manager.GetSpeedFactor(HEAL_UNPACED), 1.0f);
}

TEST_F(HealingQueuePg, TheHealingActivityRecordsEachSetAsHealed)
{
    using namespace healing;
    Queue(1);
    Queue(2, "priority = 1");
    HealingSettings settings(1, false);
    // Both sets are stored, empty; an idle machine, so that the walk does
    // not pause.
    CHealingQueueStorage storage({1, 2});
    m_Manager.Speed().SetLoadSource([] { return 0; });
    auto pHealing = std::make_shared<CQvHealing>(0, &m_Manager);
    pHealing->SetIdleWait(std::chrono::milliseconds(20));
    ASSERT_TRUE(StartTestActivity(m_Application.Activities(), pHealing));
    // Set 2 was queued with priority 1 and original_priority 0, so its clean run must bring the
    // priority back to 0, the same end state as set 1.
    const std::string sDone = std::to_string(kOptionCompleted) + "|0\n";
    // The rows are watched, not the activity, because without the selected or run-once flag it
    // stays registered when the queue is empty.
    ASSERT_TRUE(WaitForHealing([&] {
        return Row(1, "options, priority") == sDone && Row(2, "options, priority") == sDone;
    }));
    // One row per set, written at the start of its first run, hence activity 0 and not the id of
    // the healing activity.
    EXPECT_EQ(m_Db.Query("SELECT req_id, activity_id FROM healing_history ORDER BY 1"),
              "1|0\n2|0\n");
    EXPECT_EQ(Row(1, "activity_id, description"),
              std::to_string(pHealing->GetActivityId()) + "|" + HealingText("QVERR_HEALING_SUCCESS") + "\n");
    EXPECT_TRUE(m_Application.Activities().IsRegistered(pHealing)) << "waits for work";
    pHealing->StopWithReason(5, "test");
    ASSERT_TRUE(WaitForHealing([&] { return !m_Application.Activities().IsRegistered(pHealing); }));

    // Selected sets only: none is selected, so it ends at once.
    auto pSelected = std::make_shared<CQvHealing>(kFlagsOperatorSelected, &m_Manager);
    EXPECT_EQ(pSelected->GetSubType(), kSubTypeSelected);
    ASSERT_TRUE(StartTestActivity(m_Application.Activities(), pSelected));
    ASSERT_TRUE(WaitForHealing([&] { return !m_Application.Activities().IsRegistered(pSelected); }));
}
