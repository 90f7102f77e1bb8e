// The empty-trash manager on the test PostgreSQL with the real director and
// storage locations below a test directory: the locations handed out in
// ascending id order, each once per run, with para1 activities at a time;
// a run that closes once every location had its turn and nothing runs; no
// start with para1 of 0 or below; a stop that reaches the run's activities;
// failed starts that are logged with the run's trigger text and still count.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "activity/maintenance/emptytrashactivity.h"
#include "api/eventlog.h"
#include "qvlocale/localizedstring.h"
#include "qvsystem/director/director.h"
#include "scheduledfixture.h"
#include "system/scheduled/emptytrashmanager.h"
#include "common/sqltext.h"

namespace {

class EmptyTrashPg : public CGatedManagerTest<CEmptyTrashManager> {
protected:
    // The run's activities still registered, by location id.
    std::vector<int64_t> RunningLocations()
    {
        std::vector<int64_t> vOut;
        for (int64_t nId : m_Manager.GetActivityIds())
            if (auto p = std::dynamic_pointer_cast<CEmptyTrash>(m_Activities.FindActivity(nId)))
                vOut.push_back(p->GetLocationId());
        return vOut;
    }
    std::shared_ptr<CEmptyTrash> Activity(size_t nIndex)
    {
        const std::vector<int64_t> vIds = m_Manager.GetActivityIds();
        return nIndex < vIds.size() ? std::dynamic_pointer_cast<CEmptyTrash>(m_Activities.FindActivity(vIds[nIndex]))
                                    : nullptr;
    }
    int64_t Rows(const std::string& sSQL) { return std::stoll(m_Db.Query(sSQL)); }
};

TEST_F(EmptyTrashPg, OneActivityAtATimeEmptiesEveryLocationOnceInIdOrder)
{
    MakeLocations({7, 3, 5});
    ASSERT_TRUE(m_Manager.StartSchedule(ScheduleStartInfo{8, 42, false, 1, 9, 0x20}));
    std::vector<int64_t> vOrder;
    for (int nTurn = 0; nTurn < 3; ++nTurn) {
        SCOPED_TRACE(nTurn);
        ASSERT_EQ(RunningLocations().size(), 1u);
        std::shared_ptr<CEmptyTrash> pActivity = Activity(0);
        ASSERT_NE(pActivity, nullptr);
        vOrder.push_back(pActivity->GetLocationId());
        // The run's parameters as given (no bit added) and its trigger.
        EXPECT_EQ(pActivity->GetPara2(), 9);
        EXPECT_EQ(pActivity->GetOptions(), 0x20);
        EXPECT_EQ(pActivity->GetTrigger(), ScheduleTriggerText(42));
        EXPECT_NE(pActivity->GetTrigger().find("42"), std::string::npos) << pActivity->GetTrigger();
        EXPECT_EQ(pActivity->GetDescription(),
                  CTranslatedLocalizedString("DESC_EMPTY_FILES_DESCRIPTION", CFormattableData(int64_t{0x20}),
                                             CFormattableData(Path("loc" + std::to_string(vOrder.back())) + "/"),
                                             CFormattableData(ScheduleTriggerText(42)))
                      .m_sText);
        // While it runs, a top-up starts nothing more.
        m_Manager.ContinueSchedule();
        EXPECT_EQ(m_Manager.GetActivityIds().size(), 1u);
        ASSERT_TRUE(m_Activities.Finish(pActivity->GetActivityId()));
        EXPECT_FALSE(m_Manager.IsScheduleFinished());
        // The ended one is replaced at the next top-up, not at once.
        m_Manager.ContinueSchedule();
    }
    EXPECT_EQ(vOrder, (std::vector<int64_t>{3, 5, 7}));
    // Every location had its turn and nothing runs: the last top-up closed
    // the run.
    EXPECT_TRUE(m_Manager.IsScheduleFinished());
    EXPECT_EQ(m_Manager.GetDetailId(), 0);
    // The session rows keep the type less 100.
    EXPECT_EQ(Rows("SELECT count(*) FROM connection_log WHERE session_type = 16 AND completion = 0"), 3);

    // A new run hands the locations out again.
    ASSERT_TRUE(m_Manager.StartSchedule(ScheduleStartInfo{8, 43, false, 5, 0, 0}));
    EXPECT_EQ(RunningLocations(), (std::vector<int64_t>{3, 5, 7}));
}

TEST_F(EmptyTrashPg, LocationsComeInIdOrderFromTheListAsItIsAtEachCall)
{
    MakeLocations({7, 3, 5});
    HandedItems handed;
    int64_t nLocation = 0;
    ASSERT_TRUE(NextLocation(handed, nLocation));
    EXPECT_EQ(nLocation, 3);
    ASSERT_TRUE(NextLocation(handed, nLocation));
    EXPECT_EQ(nLocation, 5);
    // A location added meanwhile comes up in its place.
    g_sPathManager.GetExtendFS()->AddLocation(new extendfs::CStorageLocation(4, Path("loc4")));
    ASSERT_TRUE(NextLocation(handed, nLocation));
    EXPECT_EQ(nLocation, 4);
    ASSERT_TRUE(NextLocation(handed, nLocation));
    EXPECT_EQ(nLocation, 7);
    EXPECT_FALSE(NextLocation(handed, nLocation));
    EXPECT_EQ(handed.size(), 4u);
}

TEST_F(EmptyTrashPg, NoActivityWithoutAPositiveCountAndTheRunStaysOpenUntilStopped)
{
    MakeLocations({1, 2});
    for (int32_t nMax : {0, -1}) {
        SCOPED_TRACE(nMax);
        ASSERT_TRUE(m_Manager.StartSchedule(ScheduleStartInfo{8, 5, false, nMax, 0, 0}));
        for (int n = 0; n < 3; ++n)
            m_Manager.ContinueSchedule();
        EXPECT_TRUE(m_Manager.GetActivityIds().empty());
        EXPECT_FALSE(m_Manager.IsScheduleFinished());
        EXPECT_EQ(m_Manager.GetDetailId(), 5);
        m_Manager.StopSchedule(2);
        EXPECT_TRUE(m_Manager.IsScheduleFinished());
    }
    EXPECT_EQ(Rows("SELECT count(*) FROM connection_log"), 0);
}

TEST_F(EmptyTrashPg, AStopReachesTheRunsActivitiesAndOnlyOneRunIsOpen)
{
    MakeLocations({1, 2, 3});
    ASSERT_TRUE(m_Manager.StartSchedule(ScheduleStartInfo{8, 11, false, 2, 0, 0}));
    EXPECT_EQ(RunningLocations(), (std::vector<int64_t>{1, 2}));
    // An open run refuses a second one and keeps its own.
    EXPECT_FALSE(m_Manager.StartSchedule(ScheduleStartInfo{8, 12, false, 3, 0, 0}));
    EXPECT_EQ(m_Manager.GetDetailId(), 11);
    EXPECT_EQ(m_Manager.GetActivityIds().size(), 2u);

    std::shared_ptr<CEmptyTrash> pFirst = Activity(0), pSecond = Activity(1);
    ASSERT_NE(pFirst, nullptr);
    ASSERT_NE(pSecond, nullptr);
    m_Manager.StopSchedule(5);
    EXPECT_EQ(pFirst->GetStopReasonCode(), 5);
    EXPECT_TRUE(pSecond->IsStopRequested());
    EXPECT_TRUE(m_Manager.IsScheduleFinished());
    EXPECT_TRUE(m_Manager.GetActivityIds().empty());

    // The next run begins with the first location again; an activity asked
    // to stop elsewhere no longer counts: the next top-up replaces it. no longer counts: the next top-up
    // replaces it.
    ASSERT_TRUE(m_Manager.StartSchedule(ScheduleStartInfo{8, 13, false, 1, 0, 0}));
    std::shared_ptr<CEmptyTrash> pThird = Activity(0);
    ASSERT_NE(pThird, nullptr);
    EXPECT_EQ(pThird->GetLocationId(), 1);
    pThird->StopWithReason(8, nullptr);
    m_Manager.ContinueSchedule();
    EXPECT_EQ(RunningLocations(), (std::vector<int64_t>{2}));
}

TEST_F(EmptyTrashPg, FailedStartsAreLoggedWithTheTriggerEachLocationTriedOnce)
{
    MakeLocations({1, 2, 3});
    // Every start is refused by the activity manager.
    GetQvDirector().setSystemActivitiesState(false);
    FlushEventLog();
    const int64_t nBefore = Rows("SELECT count(*) FROM event_log");
    const std::string sFailed = "SELECT count(*) FROM event_log WHERE ex_text = " + SqlText(ScheduleTriggerText(77)) +
                                " AND error = " +
                                std::to_string(CTranslatedLocalizedString("QVERR_SYSTEM_ACT_DISABLED").m_nNumber);
    auto failed = [&] {
        FlushEventLog();
        return Rows(sFailed);
    };
    ASSERT_TRUE(m_Manager.StartSchedule(ScheduleStartInfo{8, 77, false, 2, 0, 0}));
    // Two attempts count as two running activities until the next top-up.
    EXPECT_EQ(failed(), 2);
    m_Manager.ContinueSchedule();
    EXPECT_EQ(failed(), 3);
    EXPECT_FALSE(m_Manager.IsScheduleFinished());
    m_Manager.ContinueSchedule();
    EXPECT_TRUE(m_Manager.IsScheduleFinished()) << "every location tried once and nothing runs";
    EXPECT_EQ(failed(), 3);
    EXPECT_EQ(Rows("SELECT count(*) FROM event_log"), nBefore + 3);
    EXPECT_EQ(Rows("SELECT count(*) FROM connection_log"), 0);
}

TEST_F(EmptyTrashPg, NothingStartsWhileSystemActivitiesAreSwitchedOff)
{
    MakeLocations({1});
    GetQvDirector().setSystemActivitiesEnabled(false);
    ASSERT_TRUE(m_Manager.StartSchedule(ScheduleStartInfo{8, 3, false, 1, 0, 0})) << "the run is open";
    m_Manager.ContinueSchedule();
    EXPECT_TRUE(m_Manager.GetActivityIds().empty());
    EXPECT_EQ(Rows("SELECT count(*) FROM connection_log"), 0);
    GetQvDirector().setSystemActivitiesEnabled(true);
    m_Manager.ContinueSchedule();
    EXPECT_EQ(RunningLocations(), (std::vector<int64_t>{1}));
}

TEST_F(EmptyTrashPg, StartingByLocationIdAndTheRemoteStartsText)
{
    MakeLocations({4});
    CApiError error;
    std::shared_ptr<CEmptyTrash> pActivity;
    EXPECT_FALSE(StartEmptyTrashActivity(m_Activities, 9, 0, 0, "t", error, &pActivity));
    EXPECT_EQ(error.m_nNumber, CTranslatedLocalizedString("QVERR_INVALID_STORAGE_LOCATION_ID").m_nNumber);
    EXPECT_EQ(pActivity, nullptr);

    // The text of a remote start: exactly four decimal numbers.
    struct Case {
        const char* pszText;
        bool bMade;
    };
    const Case cases[] = {
        {"42:4:9:32", true},
        {"-1:4:-7:-2147483648", true},
        {"9223372036854775807:4:2147483647:0", true},
        {"", false},
        {"42:4:9", false},
        {"42:4:9:32:1", false},
        {"42:4:9:32:", false},
        {"x:4:9:32", false},
        {"42::9:32", false},
        {" 42:4:9:32", false},
        {"42:4:9:32 ", false},
        {"+42:4:9:32", false},
        {"42:4:9:-", false},
        {"42:4:9:2147483648", false},
        {"42:4:0x10:32", false},
        {"9223372036854775808:4:9:32", false},
        {"42:5:9:32", false},   // no location 5 here
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pszText);
        CApiError makerError;
        std::shared_ptr<CGenericActivity> pMade = MakeRemoteEmptyTrash(c.pszText, makerError);
        EXPECT_EQ(pMade != nullptr, c.bMade);
        if (!pMade)
            continue;
        auto pTrash = std::dynamic_pointer_cast<CEmptyTrash>(pMade);
        ASSERT_NE(pTrash, nullptr);
        EXPECT_EQ(pTrash->GetLocationId(), 4);
        int64_t nDetail = 0, nLocation = 0;
        int32_t nPara2 = 0, nOptions = 0;
        ASSERT_TRUE(ParseEmptyTrashParameters(c.pszText, nDetail, nLocation, nPara2, nOptions));
        EXPECT_EQ(FormatEmptyTrashParameters(nDetail, nLocation, nPara2, nOptions), c.pszText);
        EXPECT_EQ(pTrash->GetTrigger(), ScheduleTriggerText(nDetail));
        EXPECT_EQ(pTrash->GetPara2(), nPara2);
        EXPECT_EQ(pTrash->GetOptions(), nOptions);
    }
}

} // namespace
