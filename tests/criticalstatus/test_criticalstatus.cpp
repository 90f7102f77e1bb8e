// The critical-status manager on a fake clock, with its lists given
// directly: monitored errors counted by number and category, critical
// status entered at the threshold within the window, the listed activities
// stopped and refused, clearing, the watch switched off, and the roles of
// the nodes of a cluster.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "cluster/clustermanager.h"
#include "common/waitingactivity.h"
#include "criticalstatus/criticalstatusmanager.h"
#include "ombrixapi/apierror.h"
#include "ombrixapi/keytext.h"
#include "system/chain/activitymanager.h"

TEST(CriticalStatus, ConfiguredPairSwitchesIntoCriticalStatus)
{
    CCriticalStatusManager manager;
    manager.SetThreshold(1, 60);
    manager.SetCriticalErrors({{1001, 4}, {2002, 1}});
    EXPECT_EQ(manager.IsCritical(), 0);

    // The number alone is not enough: the category must match too.
    manager.ReportError(1001, 1);
    manager.ReportError(2002, 4);
    manager.ReportError(3003, 4);
    manager.Check();
    EXPECT_EQ(manager.IsCritical(), 0);

    manager.ReportError(2002, 1);
    manager.Check();
    EXPECT_EQ(manager.IsCritical(), 1);
    // It stays critical until cleared.
    manager.ReportError(3003, 4);
    manager.Check();
    EXPECT_EQ(manager.IsCritical(), 1);
    manager.SetCritical(0);
    EXPECT_EQ(manager.IsCritical(), 0);
}

TEST(CriticalStatus, DisabledMonitoringNeverGoesCritical)
{
    CCriticalStatusManager manager;
    manager.SetThreshold(1, 60);
    manager.SetCriticalErrors({{1001, 4}});
    manager.SetEnabled(false);
    manager.ReportError(1001, 4);
    manager.AddOccurrences(5);
    manager.Check();
    EXPECT_EQ(manager.IsCritical(), 0);

    // Switching monitoring off ends critical status.
    manager.SetEnabled(true);
    manager.ReportError(1001, 4);
    manager.Check();
    EXPECT_EQ(manager.IsCritical(), 1);
    manager.SetEnabled(false);
    EXPECT_EQ(manager.IsCritical(), 0);
    manager.SetEnabled(true);
    EXPECT_EQ(manager.IsCritical(), 0);
}

TEST(CriticalStatus, ReplacedListIsUsed)
{
    CCriticalStatusManager manager;
    manager.SetThreshold(1, 60);
    manager.SetCriticalErrors({{1001, 4}});
    manager.SetCriticalErrors({{5005, 2}});
    manager.ReportError(1001, 4);
    manager.Check();
    EXPECT_EQ(manager.IsCritical(), 0);
    manager.ReportError(5005, 2);
    manager.Check();
    EXPECT_EQ(manager.IsCritical(), 1);
}

namespace {

// A manager with the default threshold (100) and window (60 s), one
// monitored event (7001, category 4) and a clock the test moves.
class CriticalStatusClock : public ::testing::Test {
protected:
    CriticalStatusClock()
    {
        m_Manager.SetClock([this] { return m_nNow.load(); });
        m_Manager.SetThreshold(100, 60);
        m_Manager.SetCriticalErrors({{7001, 4}});
        m_Manager.SetCriticalMailSender([this](int64_t nNow) { m_Mails.push_back(nNow); });
    }
    ~CriticalStatusClock() override
    {
        g_ClusterManager.SetClusterEventObserver(nullptr);
        g_ClusterManager.SetDirector(false);
        g_ClusterManager.SetClusterConfiguration(0, {});
    }

    void Report(int nCount)
    {
        for (int i = 0; i < nCount; ++i)
            m_Manager.ReportError(7001, 4);
    }

    std::atomic<int64_t> m_nNow{1000000};
    CCriticalStatusManager m_Manager;
    std::vector<int64_t> m_Mails;
};

} // namespace

TEST_F(CriticalStatusClock, ThresholdWithinTheWindowEntersAtTheNextCheck)
{
    struct Case {
        const char* pszName;
        std::vector<std::pair<int64_t, int>> reports;  // (seconds after the start, errors)
        int64_t nCheckAt;                                // seconds after the start
        int nExpected;
    };
    const Case cases[] = {
        {"99 in one second", {{0, 99}}, 0, 0},
        {"100 in one second", {{0, 100}}, 1, 1},
        {"100 spread over the minute", {{0, 50}, {60, 50}}, 60, 1},
        {"the first half has dropped out", {{0, 50}, {61, 50}}, 61, 0},
        {"counted, then checked too late", {{0, 100}}, 61, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pszName);
        CCriticalStatusManager manager;
        int64_t nNow = 5000;
        manager.SetClock([&nNow] { return nNow; });
        manager.SetThreshold(100, 60);
        manager.SetCriticalErrors({{7001, 4}});
        for (const auto& [nAt, nErrors] : c.reports) {
            nNow = 5000 + nAt;
            for (int i = 0; i < nErrors; ++i)
                manager.ReportError(7001, 4);
        }
        nNow = 5000 + c.nCheckAt;
        manager.Check();
        EXPECT_EQ(manager.IsCritical(), c.nExpected);
    }
}

TEST_F(CriticalStatusClock, EnteringStopsListedActivitiesAndSendsTheMailOnce)
{
    // Activities that run until asked to stop and keep the errors handed to
    // them.
    class CHeldActivity : public CWaitingActivity {
    public:
        explicit CHeldActivity(int nType) : CWaitingActivity(nType) {}
        void AddError(const CApiError& error) override
        {
            std::lock_guard<std::mutex> lock(m_ErrorsLock);
            m_Errors.push_back(error);
        }
        std::vector<CApiError> Errors()
        {
            std::lock_guard<std::mutex> lock(m_ErrorsLock);
            return m_Errors;
        }

    private:
        std::mutex m_ErrorsLock;
        std::vector<CApiError> m_Errors;
    };
    CActivityManager activities;
    auto pBackup = std::make_shared<CHeldActivity>(101);
    auto pRestore = std::make_shared<CHeldActivity>(102);
    CApiError error;
    ASSERT_TRUE(activities.StartActivity(pBackup, error));
    ASSERT_TRUE(activities.StartActivity(pRestore, error));
    m_Manager.SetActivityManager(&activities);
    m_Manager.SetAdminProcesses({101});

    Report(100);
    m_Manager.Check();
    ASSERT_EQ(m_Manager.IsCritical(), 1);
    EXPECT_EQ(pBackup->How(), std::to_string(CCriticalStatusManager::kStopReasonCriticalStatus) + " ");
    const std::vector<CApiError> errors = pBackup->Errors();
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors[0].m_nType, 0x301);
    EXPECT_EQ(errors[0].m_nNumber, TranslateKey("QVERR_STOP_ACTIVITY_IN_CRITICAL_STATUS").m_nNumber);
    EXPECT_EQ(pRestore->How(), "running");
    EXPECT_TRUE(pRestore->Errors().empty());
    EXPECT_EQ(m_Mails, std::vector<int64_t>{m_nNow.load()});

    // While critical nothing more is counted or checked.
    Report(200);
    m_Manager.Check();
    EXPECT_EQ(m_Mails.size(), 1u);

    pRestore->StopWithReason(5, nullptr);
    activities.WaitForActivities();
}

TEST_F(CriticalStatusClock, EnteringAlsoStopsListedActivitiesRunningOnOtherNodes)
{
    // The director's stand-in for an activity of a leaf node: registered
    // like a local one, its stop goes to the node.  Leaf nodes do not stop
    // their own activities when the status reaches them.
    class CProxyActivity : public CWaitingActivity {
    public:
        explicit CProxyActivity(int nType) : CWaitingActivity(nType) {}
        bool IsLocal() override { return false; }
    };
    g_ClusterManager.SetClusterConfiguration(1, {"node-a", "node-b"});
    g_ClusterManager.SetDirector(true);
    CActivityManager activities;
    auto pLocal = std::make_shared<CWaitingActivity>(101);
    auto pOnLeaf = std::make_shared<CProxyActivity>(101);
    auto pOtherOnLeaf = std::make_shared<CProxyActivity>(102);
    CApiError error;
    ASSERT_TRUE(activities.StartActivity(pLocal, error)) << error.m_sText;
    ASSERT_TRUE(activities.RegisterActivity(pOnLeaf, 97001, error)) << error.m_sText;
    ASSERT_TRUE(activities.RegisterActivity(pOtherOnLeaf, 97002, error)) << error.m_sText;
    m_Manager.SetActivityManager(&activities);
    m_Manager.SetAdminProcesses({101});

    m_Manager.SetCritical(1);
    const std::string sStopped = std::to_string(CCriticalStatusManager::kStopReasonCriticalStatus) + " ";
    EXPECT_EQ(pLocal->How(), sStopped);
    EXPECT_EQ(pOnLeaf->How(), sStopped);
    EXPECT_EQ(pOtherOnLeaf->How(), "running");

    activities.RemoveActivity(pOnLeaf);
    activities.RemoveActivity(pOtherOnLeaf);
    activities.WaitForActivities();
}

TEST_F(CriticalStatusClock, CheckStartRefusesOnlyListedTypesWhileCritical)
{
    m_Manager.SetAdminProcesses({101, 105});
    CApiError error;
    EXPECT_TRUE(m_Manager.CheckStart(101, error));
    EXPECT_EQ(error.m_nNumber, 0);

    m_Manager.SetCritical(1);
    EXPECT_FALSE(m_Manager.CheckStart(101, error));
    EXPECT_EQ(error.m_nType, 0x301);
    EXPECT_EQ(error.m_nNumber, TranslateKey("QVERR_FAILED_START_ACTIVITY_IN_CRITICAL_STATUS").m_nNumber);
    CApiError other;
    EXPECT_FALSE(m_Manager.CheckStart(105, other));
    CApiError unlisted;
    EXPECT_TRUE(m_Manager.CheckStart(102, unlisted));
    EXPECT_EQ(unlisted.m_nNumber, 0);

    // With the watch off every start is allowed, even while the status
    // was critical.
    m_Manager.SetCritical(1);
    m_Manager.SetEnabled(false);
    CApiError off;
    EXPECT_TRUE(m_Manager.CheckStart(101, off));
    EXPECT_EQ(m_Manager.IsCritical(), 0);
}

TEST_F(CriticalStatusClock, ClearingStartsTheCountFromZero)
{
    Report(99);
    m_Manager.SetCritical(1);
    m_Manager.SetCritical(0);
    EXPECT_EQ(m_Manager.IsCritical(), 0);
    // The 99 before are gone: one more is not enough, 100 new ones are.
    Report(1);
    m_Manager.Check();
    EXPECT_EQ(m_Manager.IsCritical(), 0);
    Report(99);
    m_Manager.Check();
    EXPECT_EQ(m_Manager.IsCritical(), 1);
}

TEST_F(CriticalStatusClock, LeafPassesItsCountsOnAndNeverEntersByCounting)
{
    g_ClusterManager.SetClusterConfiguration(2, {"node-a", "node-b"});
    std::vector<int64_t> forwarded;
    bool bAccept = false;
    m_Manager.SetMonitoredErrorsForwarder([&](int64_t nCount) {
        forwarded.push_back(nCount);
        return bAccept;
    });
    Report(150);
    // A refused hand-over keeps the count for the next check.
    m_Manager.Check();
    bAccept = true;
    Report(10);
    m_Manager.Check();
    m_Manager.Check();
    EXPECT_EQ(forwarded, (std::vector<int64_t>{150, 160}));
    EXPECT_EQ(m_Manager.IsCritical(), 0);
    EXPECT_TRUE(m_Mails.empty());

    // The director's cluster event sets the leaf's status; the leaf stops
    // nothing and sends no mail itself.
    m_Manager.SetCritical(1);
    EXPECT_EQ(m_Manager.IsCritical(), 1);
    EXPECT_TRUE(m_Mails.empty());
}

TEST_F(CriticalStatusClock, LeafWithoutAReachableDirectorKeepsItsCounts)
{
    // No forwarder set: the count goes to the node's director, which on a
    // leaf is the remote one without a connection, so it waits.
    g_ClusterManager.SetClusterConfiguration(2, {"node-a", "node-b"});
    Report(150);
    m_Manager.Check();
    std::vector<int64_t> forwarded;
    m_Manager.SetMonitoredErrorsForwarder([&](int64_t nCount) {
        forwarded.push_back(nCount);
        return true;
    });
    m_Manager.Check();
    EXPECT_EQ(forwarded, (std::vector<int64_t>{150}));
}

TEST_F(CriticalStatusClock, DirectorTellsEveryNodeItsStatus)
{
    g_ClusterManager.SetClusterConfiguration(1, {"node-a", "node-b"});
    g_ClusterManager.SetDirector(true);
    std::vector<std::string> events;
    g_ClusterManager.SetClusterEventObserver(
        [&events](int nEvent, const std::string& sText) { events.push_back(std::to_string(nEvent) + "/" + sText); });
    Report(100);
    m_Manager.Check();
    EXPECT_EQ(m_Manager.IsCritical(), 1);
    m_Manager.SetCritical(0);
    EXPECT_EQ(events, (std::vector<std::string>{"17/1", "17/0"}));
    EXPECT_EQ(m_Mails.size(), 1u);
}

namespace {

CCriticalStatusManager* g_pStartCheckTarget = nullptr;

bool CheckStartOnTarget(int nActivityType, CApiError& error)
{
    return g_pStartCheckTarget->CheckStart(nActivityType, error);
}

} // namespace

TEST_F(CriticalStatusClock, ActivityManagerRefusesListedStartsWhileCritical)
{
    class COneShot : public CWaitingActivity {
    public:
        explicit COneShot(int nType) : CWaitingActivity(nType) {}
        void Run() override {}
    };
    g_pStartCheckTarget = &m_Manager;
    SetActivityStartCheck(&CheckStartOnTarget);
    m_Manager.SetAdminProcesses({101});
    m_Manager.SetCritical(1);

    CActivityManager activities;
    CApiError error;
    EXPECT_FALSE(activities.StartActivity(std::make_shared<COneShot>(101), error));
    EXPECT_EQ(error.m_nNumber, TranslateKey("QVERR_FAILED_START_ACTIVITY_IN_CRITICAL_STATUS").m_nNumber);
    EXPECT_EQ(activities.CountLocalActivities(), 0);
    CApiError none;
    EXPECT_TRUE(activities.StartActivity(std::make_shared<COneShot>(102), none));
    m_Manager.SetCritical(0);
    EXPECT_TRUE(activities.StartActivity(std::make_shared<COneShot>(101), none));
    activities.WaitForActivities();

    InstallCriticalStatusCheck();
    g_pStartCheckTarget = nullptr;
}
