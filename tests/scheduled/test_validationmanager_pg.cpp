// The validation manager on a server database of its own: which sets a run
// hands out and in which order, how it keeps para1 activities busy and
// replaces those that ended, when a run ends, and the real validation
// started here.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "activity/validation/sysvalidation.h"
#include "common/waituntil.h"
#include "qvsystem/director/director.h"
#include "system/scheduled/validationmanager.h"
#include "scheduled/topupfixture.h"

namespace {

// A validation manager whose local starts are waiting activities of type
// 153; it records "client:set:para2:options" of each start.
class CRecordingValidationManager : public CValidationManager {
public:
    explicit CRecordingValidationManager(CActivityManager& activities)
    {
        SetActivityManager(&activities);
    }
    std::vector<std::string> m_Starts;
    std::vector<std::shared_ptr<CWaitingActivity>> m_Started;

protected:
    bool StartLocal(CActivityManager& activities, const TopUpItem& item, int64_t& nActivityId,
                    CApiError& error) override
    {
        m_Starts.push_back(std::to_string(item.nClientId) + ":" + std::to_string(item.nSetId) + ":" +
                           std::to_string(m_nPara2) + ":" + std::to_string(m_nOptions));
        auto pActivity = std::make_shared<CWaitingActivity>(CSysValidation::kActivityType);
        if (!activities.StartActivity(pActivity, error, 7000 + static_cast<int64_t>(m_Starts.size())))
            return false;
        m_Started.push_back(pActivity);
        nActivityId = pActivity->GetActivityId();
        return true;
    }
};

ScheduleStartInfo RunOf(int64_t nDetail, int32_t nMax, int32_t nPara2 = 0, int32_t nPara3 = 0)
{
    ScheduleStartInfo info;
    info.schedule_type = 7;
    info.detail_id = nDetail;
    info.para1 = nMax;
    info.para2 = nPara2;
    info.para3 = nPara3;
    return info;
}

int64_t s_nNow = 0;
int64_t TestNow()
{
    return s_nNow;
}

class ValidationManagerPg : public CTopUpTest {
protected:
    void SetUp() override
    {
        CTopUpTest::SetUp();
        if (IsSkipped() || HasFatalFailure())
            return;
        AddClients();
        // Detail 7 lists all sets of client 10 and sets 1 and 3 of client 11
        // (set 3 twice, once through a second row); detail 8 client 20 with a
        // NULL req_id.
        AddSet(10, 1, "last_validation", "NULL");
        AddSet(10, 2, "last_validation", "50");
        AddSet(10, 3, "last_validation", "20");
        AddSet(10, 4, "last_validation", "NULL", 0);   // no longer active
        AddSet(11, 1, "last_validation", "20");
        AddSet(11, 2, "last_validation", "NULL");       // not listed
        AddSet(11, 3, "last_validation", "70");
        AddSet(20, 1, "last_validation", "0");
        Exec("INSERT INTO scheduled_validation (detail_id, box_id, req_id) VALUES (7, 10, 0), (7, 11, 1), "
             "(7, 11, 3), (7, 11, 3), (8, 20, NULL)");
    }

    // Every set detail nDetail hands out, in order, as "client:set".
    static std::string Picks(int64_t nDetail)
    {
        HandedItems handed;
        std::string sOut;
        int64_t nClient = 0, nSet = 0;
        while (NextBackupSet(nDetail, handed, nClient, nSet))
            sOut += std::to_string(nClient) + ":" + std::to_string(nSet) + " ";
        return sOut;
    }
};

} // namespace

TEST_F(ValidationManagerPg, ListedActiveSetsComeOldestValidationFirstAndAStampMovesASetBack)
{
    EXPECT_EQ(Picks(7), "10:1 10:3 11:1 10:2 11:3 ");
    EXPECT_EQ(Picks(8), "20:1 ");
    EXPECT_EQ(Picks(9), "");

    CValidationManager manager;
    s_nNow = 100;
    manager.SetClock(&TestNow);
    manager.SetLastValidation(10, 1);
    EXPECT_EQ(m_Db.Query("SELECT last_validation FROM backup_sets WHERE box_id = 10 AND req_id = 1"), "100\n");
    EXPECT_EQ(Picks(7), "10:3 11:1 10:2 11:3 10:1 ");
}

TEST_F(ValidationManagerPg, KeepsTwoRunningReplacesEndedOnesAndClosesWhenAllHadTheirTurn)
{
    CRecordingValidationManager manager(m_Activities);
    ASSERT_TRUE(manager.StartSchedule(RunOf(7, 2, 3, 0x10)));
    EXPECT_FALSE(manager.StartSchedule(RunOf(8, 2))) << "one run at a time";
    EXPECT_EQ(manager.m_Starts, (std::vector<std::string>{"10:1:3:32784", "10:3:3:32784"}));
    manager.ContinueSchedule();
    EXPECT_EQ(manager.m_Starts.size(), 2u) << "both still run";

    // One ends (a stopping one counts as ended): one replacement.
    manager.m_Started[0]->StopWithReason(1, "");
    manager.ContinueSchedule();
    ASSERT_EQ(manager.m_Starts.size(), 3u);
    EXPECT_EQ(manager.m_Starts[2], "11:1:3:32784");

    manager.m_Started[1]->StopWithReason(1, "");
    manager.m_Started[2]->StopWithReason(1, "");
    manager.ContinueSchedule();
    ASSERT_EQ(manager.m_Starts.size(), 5u);
    EXPECT_EQ(manager.m_Starts[3], "10:2:3:32784");
    EXPECT_EQ(manager.m_Starts[4], "11:3:3:32784");
    EXPECT_EQ(manager.GetActivityIds().size(), 2u);

    // Nothing left to hand out: open while the last two run, closed at the
    // first top-up after they ended.
    manager.ContinueSchedule();
    EXPECT_FALSE(manager.IsScheduleFinished());
    manager.m_Started[3]->StopWithReason(1, "");
    manager.ContinueSchedule();
    EXPECT_FALSE(manager.IsScheduleFinished());
    manager.m_Started[4]->StopWithReason(1, "");
    manager.ContinueSchedule();
    EXPECT_TRUE(manager.IsScheduleFinished());
    EXPECT_EQ(manager.m_Starts.size(), 5u);
}

TEST_F(ValidationManagerPg, EachListedSetComesUpOnceWhileOtherThreadsEndActivitiesAndStampSets)
{
    CRecordingValidationManager manager(m_Activities);
    std::atomic<bool> bDone{false};
    // Another thread ends the run's activities as they come and stamps a set
    // meanwhile, so the order changes in the middle of the run.
    std::thread ender([&] {
        while (!bDone.load()) {
            for (int64_t nId : manager.GetActivityIds())
                if (std::shared_ptr<CGenericActivity> pActivity = m_Activities.FindActivity(nId))
                    static_cast<IStoppable&>(*pActivity).StopWithReason(1, "");
            manager.SetLastValidation(10, 2);
            manager.SetLastValidation(10, 1);
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    });
    ASSERT_TRUE(manager.StartSchedule(RunOf(7, 2)));
    const bool bFinished = WaitUntil([&] {
        manager.ContinueSchedule();
        return manager.IsScheduleFinished();
    });
    bDone.store(true);
    ender.join();
    ASSERT_TRUE(bFinished);
    std::vector<std::string> sets;
    for (const std::string& sStart : manager.m_Starts)
        sets.push_back(sStart.substr(0, sStart.find(':', sStart.find(':') + 1)));
    std::sort(sets.begin(), sets.end());
    EXPECT_EQ(sets, (std::vector<std::string>{"10:1", "10:2", "10:3", "11:1", "11:3"}));
}

TEST_F(ValidationManagerPg, StopEndsTheRunsActivitiesAndTheNextRunStartsAfresh)
{
    CRecordingValidationManager manager(m_Activities);
    ASSERT_TRUE(manager.StartSchedule(RunOf(7, 2)));
    manager.StopSchedule(2);
    EXPECT_TRUE(manager.IsScheduleFinished());
    EXPECT_EQ(manager.m_Started[0]->How(), "2 ");
    EXPECT_EQ(manager.m_Started[1]->How(), "2 ");
    EXPECT_TRUE(manager.GetActivityIds().empty());

    ASSERT_TRUE(manager.StartSchedule(RunOf(7, 1)));
    ASSERT_EQ(manager.m_Starts.size(), 3u);
    EXPECT_EQ(manager.m_Starts[2].substr(0, 5), "10:1:") << "the handed sets were forgotten";
    manager.StopSchedule(5);
}

TEST_F(ValidationManagerPg, NothingStartsWithoutActivitiesOrWhileSystemActivitiesAreDisabled)
{
    // para1 0: open, nothing started, until the scheduler stops it.
    CRecordingValidationManager manager(m_Activities);
    ASSERT_TRUE(manager.StartSchedule(RunOf(7, 0)));
    manager.ContinueSchedule();
    EXPECT_FALSE(manager.IsScheduleFinished());
    EXPECT_TRUE(manager.m_Starts.empty());
    manager.StopSchedule(2);
    EXPECT_TRUE(manager.IsScheduleFinished());

    // Disabled: the run stays open and is topped up once enabled again.
    GetQvDirector().setSystemActivitiesEnabled(false);
    ASSERT_TRUE(manager.StartSchedule(RunOf(7, 1)));
    manager.ContinueSchedule();
    EXPECT_TRUE(manager.m_Starts.empty());
    GetQvDirector().setSystemActivitiesEnabled(true);
    manager.ContinueSchedule();
    EXPECT_EQ(manager.m_Starts.size(), 1u);
    manager.StopSchedule(5);

    // No listed set: the first top-up closes the run.
    EXPECT_FALSE(manager.StartSchedule(RunOf(9, 2)));
    EXPECT_TRUE(manager.IsScheduleFinished());
}

TEST_F(ValidationManagerPg, AValidationWithNoStorageToWalkHoldsTheLockEndsAndLeavesTheValidationTime)
{
    // No storage location holds the set: its tree cannot be listed, so it is
    // not stamped as validated.
    CValidationManager manager;
    manager.SetActivityManager(&m_Activities);
    // Detail 8: client 20's one set.
    ASSERT_TRUE(manager.StartSchedule(RunOf(8, 1, 4, 0)));
    const std::vector<int64_t> ids = manager.GetActivityIds();
    ASSERT_EQ(ids.size(), 1u);
    EXPECT_GE(ids[0], 1);
    m_Activities.WaitForActivities();
    std::vector<LockListItem> locks;
    GetQvDirector().GetLockList(locks);
    EXPECT_TRUE(locks.empty()) << "the set's lock went with the activity";
    manager.ContinueSchedule();
    EXPECT_TRUE(manager.IsScheduleFinished());
    EXPECT_EQ(m_Db.Query("SELECT COALESCE(last_validation, -1) FROM backup_sets WHERE box_id = 20"), "0\n");
    // The activity's session row names it a validation (type index 53).
    EXPECT_EQ(m_Db.Query("SELECT count(*) FROM connection_log WHERE session_type = 53"), "1\n");
}

TEST_F(ValidationManagerPg, AFailedStartIsLoggedCountsAsAnAttemptAndIsNotRetried)
{
    // Client 30 has no qvbox row: its set cannot be started.
    AddSet(30, 1, "last_validation", "NULL");
    Exec("INSERT INTO scheduled_validation (detail_id, box_id, req_id) VALUES (12, 30, 1)");
    CValidationManager manager;
    manager.SetActivityManager(&m_Activities);
    ASSERT_TRUE(manager.StartSchedule(RunOf(12, 1)));
    EXPECT_TRUE(manager.GetActivityIds().empty());
    manager.ContinueSchedule();
    EXPECT_TRUE(manager.IsScheduleFinished());
    FlushEventLog();
    const int64_t nKey = CTranslatedLocalizedString("QVERR_FAILED_GET_ACC_CLN_NUMBER").m_nNumber;
    EXPECT_EQ(m_Db.Query("SELECT error, ex_text FROM event_log WHERE ex_text = 'Schedule Validation'"),
              std::to_string(nKey) + "|Schedule Validation\n");
}

TEST_F(ValidationManagerPg, TheRemoteMakerTakesClientSetThreadsAndOptions)
{
    CApiError makerError;
    std::shared_ptr<CGenericActivity> pMade = MakeRemoteSysValidation("20:1:6:32768", makerError);
    ASSERT_NE(pMade, nullptr);
    auto* pValidation = dynamic_cast<CSysValidation*>(pMade.get());
    ASSERT_NE(pValidation, nullptr);
    const CSysValidation::Target& target = pValidation->GetTarget();
    EXPECT_EQ(target.nAccountId, 2);
    EXPECT_EQ(target.nClientId, 20);
    EXPECT_EQ(target.nSetId, 1);
    EXPECT_EQ(target.nThreads, 6);
    EXPECT_EQ(target.nOptions, 32768);
    EXPECT_EQ(target.sClientNumber, "C20");
    EXPECT_EQ(target.sSetName, "set20-1");
    EXPECT_TRUE(pValidation->IsScheduledStart());
    EXPECT_EQ(SysValidationStartText(20, 1, 6, 32768), "20:1:6:32768");

    std::shared_ptr<CBackupSetLock> pOther;
    CApiError error;
    EXPECT_FALSE(GetQvDirector().LockBackupSet(2, 20, 1, kLockModeReadWrite, 13, "other", pOther, error))
        << "the made validation holds the set's lock";
    pMade.reset();

    for (const char* pszText : {"20:1:6", "20:1:6:1:2", "20:1:4294967296:0", "x20:1:6:0", "30:1:6:0"})
        EXPECT_EQ(MakeRemoteSysValidation(pszText, makerError), nullptr) << pszText;
    // A start that fails on this node says why: its error goes back to the
    // asking node.
    makerError = CApiError();
    EXPECT_EQ(MakeRemoteSysValidation("30:1:6:0", makerError), nullptr);
    EXPECT_EQ(makerError.m_nNumber, CTranslatedLocalizedString("QVERR_FAILED_GET_ACC_CLN_NUMBER").m_nNumber);
}
