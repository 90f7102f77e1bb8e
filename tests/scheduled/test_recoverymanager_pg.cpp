// The disaster-recovery requests on the test PostgreSQL: loading the table
// (rows of unknown clients reported, not handed out), the libraries request
// first and alone, the running limit, the events of the activities, the
// start of the next request, and the rebuild of the table from a storage
// fixture (rebuild, check-walk, and a failure half-way that changes
// nothing).
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "activity/recovery/recoveryactivity.h"
#include "common/overridesettings.h"
#include "common/pgtestfixture.h"
#include "extendfs/dirdesc.h"
#include "extendfs/extfsfixture.h"
#include "extendfs/pathmanager.h"
#include "ombrixapi/apierror.h"
#include "qvsystem/director/backupsetlocks.h"
#include "qvsystem/director/director.h"
#include "system/chain/activity.h"
#include "system/chain/activitymanager.h"
#include "system/scheduled/recoverymanager.h"
#include "util/configids.h"

namespace {

// What the event sink got in one call: sExText is the extra text passed beside the error, sText
// the error's own message.
struct LoggedEvent {
    std::string sExText;
    std::string sText;
};

// Either the out values of one NextRecovery call or the fields of one request given to the
// starter, so both ways of handing out can be checked alike.
struct Handed {
    int64_t nAccountId;
    int64_t nBoxId;
    int64_t nSetId;
    std::string sName;
};

// Fixture with a manager whose event sink and starter only record. No activity runs unless a test
// puts the default starter back, so most tests send the activity's events themselves through
// UpdateRequest.
class RecoveryTable : public CPgTestFixture {
protected:
    void SetUp() override
    {
        CPgTestFixture::SetUp();
        // A skip or fatal failure in the base SetUp ends only that function, so it has to be asked
        // for here before the tables are touched.
        if (IsSkipped() || HasFatalFailure())
            return;
        for (const char* pszTable : {"qvset_recovery", "qvbox", "customer", "qv_config", "persistent_locks"})
            ShadowTable(pszTable);
        // Customer 7 ("A7") has clients 10 and 11; customer 8 ("A8") client 20.
        Exec("INSERT INTO customer (account_id, account_num) VALUES (7, 'A7'), (8, 'A8')");
        // A client finds its customer by account_num: box 10 carries 'A7', which is account 7. The
        // recovery rows hold no account id, so the ids the tests expect (7 or 8) come from this
        // link.
        Exec("INSERT INTO qvbox (box_id, account_num) VALUES (10, 'A7'), (11, 'A7'), (20, 'A8')");
        // A lock with status 0. The rebuild tests look at it afterwards: 1 once the rebuild or
        // walk has gone through, still 0 when it failed.
        Exec("INSERT INTO persistent_locks (account_id, box_id, req_id, lock_type, status) VALUES (7, 10, 1, 1, 0)");
        m_Manager.SetEventSink([this](const CApiError& error, const char* pszExText) {
            m_Events.push_back({pszExText, error.m_sText});
        });
        // The request is recorded before the refusal is decided, so m_Started counts attempts,
        // refused ones included.
        m_Manager.SetStarter([this](const RecoveryRequest& request, CApiError& error) {
            m_Started.push_back({request.nAccountId, request.nBoxId, request.nSetId, request.sSetName});
            if (m_bRefuseStarts)
                error.m_sText = "refused";
            return !m_bRefuseStarts;
        });
        // With 0 Initialize loads the table as it stands; the rebuild tests set 1 or 2 before they
        // call it.
        m_Settings.SetLong(configid::kRecoveryManager, 0);
        m_Settings.SetLong(configid::kRecoveryLimit, 4);
    }

    // Takes one request straight from the manager, without the starter. A box id of -99 means that
    // none was handed out, which keeps that apart from the libraries request with its box id 0; a
    // -1 left in another field shows a value that was not filled in.
    Handed Next(bool bLimit)
    {
        Handed handed{-1, -1, -1, ""};
        if (!m_Manager.NextRecovery(handed.nAccountId, handed.nBoxId, handed.nSetId, handed.sName, bLimit))
            handed.nBoxId = -99;   // none handed out
        return handed;
    }

    // One line per row with the columns joined by "|", for example "10|1|a1|2". The ORDER BY makes
    // the text independent of the order of insertion.
    std::string Table() { return Rows("SELECT box_id, req_id, set_name, status FROM qvset_recovery ORDER BY 1, 2", 4); }

    COverrideSettings m_Settings;
    CQvRecoveryManager m_Manager;
    std::vector<LoggedEvent> m_Events;
    std::vector<Handed> m_Started;
    bool m_bRefuseStarts = false;
};

// Takes the libraries request through pending, assigned and started, back to pending and on to
// finished, and checks at each stage that the sets wait for it.
TEST_F(RecoveryTable, LibrariesFirstAndAloneThenTheSetsInKeyOrder)
{
    // The rows go in out of key order, so the order checked below cannot come from the insertion.
    // Status 2 is a pending request, and box 99 has no row in qvbox.
    Exec("INSERT INTO qvset_recovery VALUES (11, 1, 'b', 2), (0, 0, 'Libraries', 2), (10, 2, 'a2', 2), "
         "(10, 1, 'a1', 2), (99, 1, 'gone client', 2)");
    ASSERT_TRUE(m_Manager.Initialize(true));
    EXPECT_TRUE(m_Manager.IsRecovery());
    // The row of an unknown client is reported and not loaded, but kept.
    ASSERT_EQ(m_Events.size(), 1u);
    EXPECT_EQ(m_Events[0].sExText, "DR Init");
    EXPECT_NE(m_Events[0].sText.find("99"), std::string::npos) << m_Events[0].sText;
    // 0 is the answer for a key without a loaded request, here the skipped row and further down a
    // set that was never in the table.
    EXPECT_EQ(m_Manager.GetRequestState(99, 1), 0);

    Handed libraries = Next(false);
    EXPECT_EQ(libraries.nBoxId, 0);
    EXPECT_EQ(libraries.nSetId, 0);
    EXPECT_EQ(libraries.nAccountId, 0);
    EXPECT_EQ(libraries.sName, "Libraries");
    EXPECT_EQ(m_Manager.GetRequestState(0, 0), CQvRecoveryManager::kStatusAssigned);
    // While the libraries request is not finished nothing else goes out.
    EXPECT_EQ(Next(false).nBoxId, -99);
    m_Manager.UpdateRequest(0, 0, CQvRecoveryManager::kEventRuns, true);
    EXPECT_EQ(m_Manager.GetRequestState(0, 0), CQvRecoveryManager::kStatusStarted);
    EXPECT_EQ(Next(false).nBoxId, -99);
    // Stopped: pending again, and the same request comes out again.
    m_Manager.UpdateRequest(0, 0, CQvRecoveryManager::kEventInterrupted, true);
    // The interruption has to undo the assignment as well as the start; a request left assigned
    // would not come out again and would block the sets behind it.
    EXPECT_EQ(m_Manager.GetRequestState(0, 0), CQvRecoveryManager::kStatusPending);
    EXPECT_EQ(Next(false).nSetId, 0);
    m_Manager.UpdateRequest(0, 0, CQvRecoveryManager::kEventRuns, true);
    m_Manager.UpdateRequest(0, 0, CQvRecoveryManager::kEventFinished, true);
    m_Manager.UpdateRequest(0, 0, CQvRecoveryManager::kEventFinishedUncounted, true);   // gone: nothing
    // The counted events add up to 0: runs +1, interrupted -1, runs +1, finished -1. The uncounted
    // finish changes nothing.
    EXPECT_EQ(m_Manager.RunningCount(), 0);
    EXPECT_TRUE(m_Started.empty());   // the libraries' finish starts nothing

    const std::vector<std::pair<int64_t, int64_t>> order = {{10, 1}, {10, 2}, {11, 1}};
    for (const auto& [nBox, nSet] : order) {
        // No set has to finish before the next one comes out; waiting for an end applies to the
        // libraries request alone.
        Handed handed = Next(false);
        EXPECT_EQ(handed.nBoxId, nBox);
        EXPECT_EQ(handed.nSetId, nSet);
        EXPECT_EQ(handed.nAccountId, 7);
    }
    EXPECT_EQ(Next(false).nBoxId, -99);
    EXPECT_EQ(m_Manager.GetRequestState(10, 2), CQvRecoveryManager::kStatusAssigned);
    EXPECT_EQ(m_Manager.GetRequestState(12, 1), 0);
    // Handing out does not touch the stored status: set (10, 2) is assigned in the manager but
    // still 2 in the table. The finished libraries row is deleted, the row of client 99 stays.
    EXPECT_EQ(Table(), "10|1|a1|2\n10|2|a2|2\n11|1|b|2\n99|1|gone client|2\n");
}

TEST_F(RecoveryTable, TheLimitCountsRunningActivitiesOnlyWhenAsked)
{
    Exec("INSERT INTO qvset_recovery VALUES (10, 1, 'a1', 2), (10, 2, 'a2', 2), (11, 1, 'b', 2)");
    ASSERT_TRUE(m_Manager.Initialize(true));
    // Client 50 has no requests, yet its four starts are counted: the count follows the events,
    // not the loaded requests.
    for (int n = 0; n < 4; ++n)
        m_Manager.UpdateRequest(50, n + 1, CQvRecoveryManager::kEventRuns, true);
    EXPECT_EQ(m_Manager.RunningCount(), 4);
    // Four running activities meet the limit of 4, so nothing comes out while the limit is asked
    // for; the next call ignores it and gets (10, 1).
    EXPECT_EQ(Next(true).nBoxId, -99);
    EXPECT_EQ(Next(false).nSetId, 1);
    // A counted finish of a key without a request only lowers the count
    // (and starts the next request).
    m_Manager.UpdateRequest(50, 1, CQvRecoveryManager::kEventFinished, true);
    EXPECT_EQ(m_Manager.RunningCount(), 3);
    ASSERT_EQ(m_Started.size(), 1u);
    // Set 1 is already assigned from the call above, so the finish starts set 2, the next pending
    // one.
    EXPECT_EQ(m_Started[0].nSetId, 2);
    EXPECT_EQ(Table(), "10|1|a1|2\n10|2|a2|2\n11|1|b|2\n");
    // Uncounted events leave the count alone; counted ones never take it
    // below 0.
    struct Case {
        int32_t nEvent;
        bool bCounted;
        int64_t nRunning;
    };
    // The cases build on each other, starting from the 3 left above. Event 4 is a start and 5 a
    // finish; uncounted they leave the number alone. Counted, 2 and 5 take one off (3 to 2, then 2
    // to 1, then 1 to 0), while 3 and 1 change nothing, and the last 2 finds 0 and stays there.
    const Case cases[] = {{4, false, 3}, {2, false, 3}, {2, true, 2}, {3, true, 2}, {1, true, 2},
                          {5, true, 1}, {2, true, 0}, {2, true, 0}};
    for (const Case& c : cases) {
        m_Manager.UpdateRequest(60, 0, c.nEvent, c.bCounted);
        EXPECT_EQ(m_Manager.RunningCount(), c.nRunning) << c.nEvent << " " << c.bCounted;
    }
}

// The starter only records, so the test plays the activity's part: it sends the start and the
// finish and watches the table, the count and the next start.
TEST_F(RecoveryTable, AFinishedSetStartsTheNextAndTheLastLeavesRecovery)
{
    Exec("INSERT INTO qvset_recovery VALUES (10, 1, 'a1', 2), (20, 3, 'c', 2)");
    ASSERT_TRUE(m_Manager.Initialize(true));
    m_Manager.StartNextRecovery();
    ASSERT_EQ(m_Started.size(), 1u);
    EXPECT_EQ(m_Started[0].nBoxId, 10);
    m_Manager.UpdateRequest(10, 1, CQvRecoveryManager::kEventRuns, true);
    m_Manager.UpdateRequest(10, 1, CQvRecoveryManager::kEventFinished, true);
    EXPECT_EQ(m_Manager.RunningCount(), 0);
    // The finish deletes the row of its own set, so a later Initialize would not load it again.
    EXPECT_EQ(Table(), "20|3|c|2\n");
    ASSERT_EQ(m_Started.size(), 2u);   // started at once
    EXPECT_EQ(m_Started[1].nAccountId, 8);
    EXPECT_EQ(m_Started[1].nBoxId, 20);
    EXPECT_EQ(m_Started[1].sName, "c");
    // Nothing pending but a request remains: still in recovery.
    m_Manager.StartNextRecovery();
    // Set (20, 3) is assigned but not finished, so there is nothing to start; recovery lasts until
    // the last request is gone, not until the last one is handed out.
    EXPECT_EQ(m_Started.size(), 2u);
    EXPECT_TRUE(m_Manager.IsRecovery());
    // Uncounted means only that the running count and the next start are left out. The request and
    // its row are removed all the same, and that ends recovery.
    m_Manager.UpdateRequest(20, 3, CQvRecoveryManager::kEventFinished, false);
    EXPECT_FALSE(m_Manager.IsRecovery());
    EXPECT_EQ(Table(), "");
    EXPECT_EQ(m_Manager.GetRequestState(20, 3), 0);
    EXPECT_EQ(m_Started.size(), 2u);   // uncounted: nothing started
}

TEST_F(RecoveryTable, ARefusedStartPutsTheRequestBackAndLogsIt)
{
    Exec("INSERT INTO qvset_recovery VALUES (10, 1, 'a1', 2)");
    ASSERT_TRUE(m_Manager.Initialize(true));
    m_bRefuseStarts = true;
    m_Manager.StartNextRecovery();
    ASSERT_EQ(m_Events.size(), 1u);
    EXPECT_EQ(m_Events[0].sExText, "DR");
    EXPECT_EQ(m_Events[0].sText, "refused");
    // Had the request stayed assigned, the second StartNextRecovery below would find nothing to
    // start.
    EXPECT_EQ(m_Manager.GetRequestState(10, 1), CQvRecoveryManager::kStatusPending);
    // The count goes up with the start event of an activity, not with the handing out, so a
    // refused start has nothing to take back.
    EXPECT_EQ(m_Manager.RunningCount(), 0);
    m_bRefuseStarts = false;
    m_Manager.StartNextRecovery();
    // Two attempts for the same request: the refused one and the one that went through.
    ASSERT_EQ(m_Started.size(), 2u);
    EXPECT_EQ(m_Started[1].nSetId, 1);
}

TEST_F(RecoveryTable, TheActivityReportsItsStartAndItsEnd)
{
    Exec("INSERT INTO qvset_recovery VALUES (10, 1, 'a1', 2)");
    ASSERT_TRUE(m_Manager.Initialize(true));
    // Puts the request in the assigned state first, as it is when the manager starts an activity.
    ASSERT_EQ(Next(true).nSetId, 1);
    // The reporter is the activity's way back to the manager: its start and end arrive there as
    // request events. Run works on the test's own thread, so both have been reported when it
    // returns.
    CQvRecovery activity(7, 10, 1, "a1", nullptr, &m_Manager.Reporter());
    activity.Run();
    // Ended either way (done, or pending again): never left running, nothing
    // counted.
    EXPECT_NE(m_Manager.GetRequestState(10, 1), CQvRecoveryManager::kStatusStarted);
    EXPECT_EQ(m_Manager.RunningCount(), 0);
}

TEST_F(RecoveryTable, TheDefaultStarterLocksTheSetAndRunsTheActivity)
{
    CActivity::SetFinalLinePause(std::chrono::milliseconds(0));
    Exec("INSERT INTO qvset_recovery VALUES (10, 1, 'a1', 2)");
    CActivityManager activities;
    // An empty starter brings back the manager's own, which locks the set and starts the activity
    // in the manager set on the next line. The recording starter is gone, so m_Started stays empty
    // in this test.
    m_Manager.SetStarter({});
    m_Manager.SetActivityManager(&activities);
    ASSERT_TRUE(m_Manager.Initialize(true));

    // Another holder of the set's lock: refused, pending again, logged.
    std::shared_ptr<CBackupSetLock> pHeld;
    CApiError error;
    // Takes the lock of the very set that is pending (account 7, client 10, set 1), so the
    // starter's own attempt has to fail.
    ASSERT_TRUE(GetQvDirector().LockBackupSet(7, 10, 1, kLockModeReadWrite, 15, "holder", pHeld, error))
        << error.m_sText;
    m_Manager.StartNextRecovery();
    activities.WaitForActivities();
    ASSERT_EQ(m_Events.size(), 1u);
    EXPECT_EQ(m_Events[0].sExText, "DR");
    EXPECT_EQ(m_Manager.GetRequestState(10, 1), CQvRecoveryManager::kStatusPending);
    // Gives the lock back; the second start below depends on it.
    pHeld.reset();

    // Free: the activity runs, reports its start and its end and lets go of
    // the lock.
    m_Manager.StartNextRecovery();
    activities.WaitForActivities();
    // Still the one event of the refused start: the second start was not refused.
    EXPECT_EQ(m_Events.size(), 1u);
    EXPECT_NE(m_Manager.GetRequestState(10, 1), CQvRecoveryManager::kStatusStarted);
    EXPECT_EQ(m_Manager.RunningCount(), 0);
    // Getting the lock again shows that the finished activity no longer holds it.
    ASSERT_TRUE(GetQvDirector().LockBackupSet(7, 10, 1, kLockModeReadWrite, 15, "holder", pHeld, error))
        << error.m_sText;
    pHeld.reset();
    // The activity manager is a local of this test, while m_Manager belongs to the fixture and
    // outlives it, so the pointer must not stay behind.
    m_Manager.SetActivityManager(nullptr);
}

TEST_F(RecoveryTable, AFailedResetOfTheRebuildSettingFailsTheStart)
{
    m_Settings.SetLong(configid::kRecoveryManager, 2);
    // Stands in for the step that sets the stored rebuild setting back to 0 after the walk, and
    // makes it fail.
    m_Manager.SetConfigReset([](CApiError& error) {
        error.m_sText = "no reset";
        return false;
    });
    CPathManager paths;
    m_Manager.SetPathManager(&paths);
    // Unlike a rebuild that fails half-way, after which Initialize still returns true and loads
    // the old requests, a failed reset makes Initialize itself fail.
    EXPECT_FALSE(m_Manager.Initialize(true));
    EXPECT_FALSE(m_Manager.IsRecovery());
}

// The rebuild from a storage fixture: customer 7 keeps client 10 (sets 1,
// named by its directory description, and 2) and client 11 (set 5); client
// 20 lies under account 7 in storage but belongs to account 8, client 30 is
// unknown.
class RecoveryRebuild : public RecoveryTable, protected CTestDir {
protected:
    RecoveryRebuild() : CTestDir("qvrecovery_test_") {}

    void SetUp() override
    {
        RecoveryTable::SetUp();
        if (IsSkipped() || HasFatalFailure())
            return;
        ASSERT_TRUE(IsCreated());
        const std::string sRoot = Path("loc1");
        std::filesystem::create_directories(sRoot + "/data");
        m_Paths.GetExtendFS()->SetStorageLocations(
            new extendfs::CStorageLocation(1, sRoot, 1000000, 1LL << 40, 0, 0, 0, 0, 0), {});
        // Every set lies under account 7 in storage. Clients 10 and 11 do belong to it, so three
        // sets can become requests; (20, 4) and (30, 6) should only be reported.
        for (const auto& [nClient, nSet] :
             std::vector<std::pair<int64_t, int64_t>>{{10, 1}, {10, 2}, {11, 5}, {20, 4}, {30, 6}}) {
            std::string sPath;
            m_Paths.GetSetPath(sPath, 7, nClient, nSet);
            std::filesystem::create_directories(sRoot + "/" + sPath);
        }
        std::string sNamed;
        m_Paths.GetSetPath(sNamed, 7, 10, 1);
        // Save takes the path relative to the storage location, the same one that was prefixed
        // with sRoot for the directories above, so the location must be set first. The text
        // becomes the set's name in the rebuilt table.
        CDirDesc desc(m_Paths.GetExtendFS());
        desc.text1 = "Documents";
        CApiError error;
        ASSERT_TRUE(desc.Save(sNamed, error)) << error.m_sText;
        m_Manager.SetPathManager(&m_Paths);
        // A request for a set that has no directory in storage. It disappears when the table is
        // rebuilt and stays when storage is only walked, which tells the modes apart.
        Exec("INSERT INTO qvset_recovery VALUES (10, 9, 'old', 2)");
        // The stored setting, which has to read 0 after a successful start. The mode a test runs
        // in comes from m_Settings, not from this row.
        Exec("INSERT INTO qv_config (cfg_id, cfg_value) VALUES (4, '1')");
    }

    // The name expected for a set without a directory description: its path in storage.
    std::string SetPath(int64_t nClient, int64_t nSet)
    {
        std::string sPath;
        m_Paths.GetSetPath(sPath, 7, nClient, nSet);
        return sPath;
    }
    // The "DR Search" events, sorted texts.
    std::vector<std::string> SearchEvents()
    {
        std::vector<std::string> texts;
        for (const LoggedEvent& event : m_Events)
            if (event.sExText == "DR Search")
                texts.push_back(event.sText);
        // Sorted, so that the tests do not depend on the order in which the walk meets the
        // clients.
        std::sort(texts.begin(), texts.end());
        return texts;
    }

    CPathManager m_Paths;
};

TEST_F(RecoveryRebuild, ModeOneMakesTheTableFromStorage)
{
    m_Settings.SetLong(configid::kRecoveryManager, 1);
    ASSERT_TRUE(m_Manager.Initialize(true));
    // The libraries row is added by the rebuild, set (10, 1) has the name from its description,
    // the others have their paths. The old request for set 9 and the sets of clients 20 and 30 are
    // missing.
    EXPECT_EQ(Table(), "0|0|Libraries|2\n10|1|Documents|2\n10|2|" + SetPath(10, 2) + "|2\n11|5|" +
                           SetPath(11, 5) + "|2\n");
    const std::vector<std::string> searched = SearchEvents();
    ASSERT_EQ(searched.size(), 2u);
    EXPECT_NE(searched[0].find("20"), std::string::npos) << searched[0];
    EXPECT_NE(searched[1].find("30"), std::string::npos) << searched[1];
    // Back to 0, so the next start does not rebuild again and bring back requests that have been
    // finished since.
    EXPECT_EQ(Rows("SELECT cfg_value FROM qv_config WHERE cfg_id = 4", 1), "0\n");
    EXPECT_EQ(Rows("SELECT status FROM persistent_locks", 1), "1\n");
    // Loaded: the libraries first.
    EXPECT_TRUE(m_Manager.IsRecovery());
    EXPECT_EQ(Next(false).nSetId, 0);
    EXPECT_EQ(Next(false).nBoxId, -99);
    EXPECT_EQ(m_Manager.GetRequestState(10, 2), CQvRecoveryManager::kStatusPending);
}

TEST_F(RecoveryRebuild, OtherModesOnlyWalkAndReport)
{
    m_Settings.SetLong(configid::kRecoveryManager, 2);
    ASSERT_TRUE(m_Manager.Initialize(true));
    // The old request survives although storage has no such set. The reports, the reset of the
    // setting and the change of the locks happen as in mode 1.
    EXPECT_EQ(Table(), "10|9|old|2\n");
    EXPECT_EQ(SearchEvents().size(), 2u);
    EXPECT_EQ(Rows("SELECT cfg_value FROM qv_config WHERE cfg_id = 4", 1), "0\n");
    EXPECT_EQ(Rows("SELECT status FROM persistent_locks", 1), "1\n");
    EXPECT_EQ(m_Manager.GetRequestState(10, 9), CQvRecoveryManager::kStatusPending);
}

TEST_F(RecoveryRebuild, AFailureHalfWayChangesNothing)
{
    // The row of set (10, 2) cannot be written.
    Exec("ALTER TABLE qvset_recovery ADD CONSTRAINT no_second_set CHECK (req_id <> 2)");
    m_Settings.SetLong(configid::kRecoveryManager, 1);
    ASSERT_TRUE(m_Manager.Initialize(true));
    // The old row is there and none of the new ones, not even those that could be written:
    // removing and inserting take effect together or not at all.
    EXPECT_EQ(Table(), "10|9|old|2\n");
    // The setting stays for the next start, the locks stay valid.
    EXPECT_EQ(Rows("SELECT cfg_value FROM qv_config WHERE cfg_id = 4", 1), "1\n");
    EXPECT_EQ(Rows("SELECT status FROM persistent_locks", 1), "0\n");
    // Looks for PostgreSQL's own message about the violated constraint, so the cause of the
    // failure has to reach the event and not just the fact.
    bool bReported = false;
    for (const LoggedEvent& event : m_Events)
        bReported = bReported || (event.sExText == "DR" && event.sText.find("check constraint") != std::string::npos);
    EXPECT_TRUE(bReported);
    // The old requests are loaded as they were; the connection is usable.
    EXPECT_TRUE(m_Manager.IsRecovery());
    EXPECT_EQ(Next(false).nSetId, 9);

    // Once the fault is gone the next start rebuilds.
    Exec("ALTER TABLE qvset_recovery DROP CONSTRAINT no_second_set");
    ASSERT_TRUE(m_Manager.Initialize(true));
    // The libraries row and sets (10, 1), (10, 2) and (11, 5).
    EXPECT_EQ(Rows("SELECT count(*) FROM qvset_recovery", 1), "4\n");
    EXPECT_EQ(Rows("SELECT cfg_value FROM qv_config WHERE cfg_id = 4", 1), "0\n");
}

} // namespace
