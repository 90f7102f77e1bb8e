// The scheduler of the standby-VM restores on the test PostgreSQL (its
// tables as temporary copies per case) with an activity manager of the
// test's own, whose restores (type 166) are waiting activities registered
// as running on the node they were given, and the cluster and the start
// injected: the node a pass picks, the scheduled set it reads, one start
// attempt per pass, watching and stopping a restore per schedule detail,
// and the registry of running restores.
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "api/eventlog.h"
#include "common/keynumber.h"
#include "common/pgtestfixture.h"
#include "common/waitingactivity.h"
#include "ombrixapi/apierror.h"
#include "qvlocale/keyerror.h"
#include "system/chain/activitymanager.h"
#include "vuv/rvdrmanager.h"

namespace rvdrmanager_test {

// Cluster cases set m_nThisNode to this id; the fixture's default of 0 stands for a process that
// is not in a cluster.
constexpr int64_t kThisNode = 1;

// A waiting activity that reports the node id it was given.
class CRestoreOnNode : public CWaitingActivity {
public:
    CRestoreOnNode(int nType, int64_t nNodeId) : CWaitingActivity(nType), m_nNode(nNodeId) {}
    // Sets the node after the base has begun the activity, so the injected node id is the one in
    // place when Begin returns.
    void Begin(int64_t nActivityId) override
    {
        CWaitingActivity::Begin(nActivityId);
        SetNodeId(m_nNode);
    }

private:
    const int64_t m_nNode;
};

TEST(RVDRNodeChoice, TheLeastBusyNodeATieWithThisNodeGoesToTheOtherNode)
{
    // nodes maps a node id to its running restores, nLocal is this node's own count, and an
    // nExpected of 0 means the restore starts here.
    struct Case {
        std::map<int64_t, int64_t> nodes;
        int64_t nLocal;
        int64_t nExpected;
    };
    // In the second row node 3 has 0 restores and so does this node, and the tie goes to 3. In the
    // fifth, id 0 has the lowest count but is skipped, and node 2 with 5 loses to this node's 3,
    // so the answer is 0.
    const Case cases[] = {
        {{}, 0, 0},                         // not clustered
        {{{2, 1}, {3, 0}}, 0, 3},           // a tie with this node: the other node
        {{{2, 2}, {3, 2}}, 1, 0},           // this node has fewer
        {{{2, 1}, {3, 1}}, 4, 2},           // equals: the smallest id
        {{{0, 0}, {2, 5}}, 3, 0},           // an id below 1 is never asked
        {{{5, 0}}, 0, 5},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ChooseRVDRNode(c.nodes, c.nLocal), c.nExpected) << c.nLocal << " " << c.nodes.size();
}

class RVDRManagerPg : public CPgTestFixture {
protected:
    void SetUp() override
    {
        CPgTestFixture::SetUp();
        // A skip or fatal failure in the base SetUp only returns from that function, so it has to
        // be checked here, or the statements below would run without a usable database.
        if (IsSkipped() || HasFatalFailure())
            return;
        // The copies must exist before the inserts, otherwise the rows would go into the real
        // tables.
        for (const char* pszTable : {"scheduled_validation", "schedule_details", "backup_sets", "event_log"})
            ShadowTable(pszTable);
        Exec("INSERT INTO schedule_details (detail_id, schedule_type) VALUES (7, 11), (8, 11), (9, 7)");
        Exec("INSERT INTO backup_sets (box_id, req_id, set_name, active) VALUES (10, 1, 'old', 0), (10, 2, 'esx', 1), "
             "(11, 1, 'hyper', 1)");
        // Detail 7 names an inactive and an active set of client 10. Details 8 and 9 name the same
        // set, so only their schedule type can tell them apart.
        Exec("INSERT INTO scheduled_validation (detail_id, box_id, req_id) VALUES (7, 10, 1), (7, 10, 2), "
             "(8, 11, 1), (9, 11, 1)");
        m_Manager.SetActivityManager(&m_Activities);
        InstallServices();
    }
    void TearDown() override
    {
        // The restores just wait and do not finish by themselves, so they are stopped before the
        // wait. The base is torn down last, when no activity is left running.
        m_Activities.StopAllActivities(5, "end of test");
        m_Activities.WaitForActivities();
        CPgTestFixture::TearDown();
    }

    // The lambdas capture the fixture and read its members at each call, so a test changes the
    // cluster or the outcome of a start by setting a member, without installing the services
    // again.
    void InstallServices()
    {
        RVDRServices services;
        services.systemActivitiesEnabled = [this] { return m_bEnabled; };
        services.thisNode = [this] { return m_nThisNode; };
        services.connectedNodes = [this] { return m_Connected; };
        services.startLocal = [this](int64_t nClient, int64_t nRequest, int64_t& nId, CApiError& error) {
            // Recorded before the failure check, so that refused attempts can be counted too.
            m_Starts.push_back("here " + std::to_string(nClient) + ":" + std::to_string(nRequest));
            if (m_bFailStarts) {
                SetKeyError(error, 0x301, "QVERR_N1_REMOTE_START_REFUSED", 166);
                return false;
            }
            // With m_bNoActivity the start reports success but gives id 0, which is a different
            // case from a failure with an error.
            nId = m_bNoActivity ? 0 : Start(m_nThisNode)->GetActivityId();
            return true;
        };
        // The set arrives here as text, such as "10:2:0" for request 2 of client 10, where a local
        // start gets two numbers.
        services.startOnNode = [this](int64_t nNode, const std::string& sText, int64_t& nId, CApiError& error) {
            m_Starts.push_back("node " + std::to_string(nNode) + " " + sText);
            if (m_bFailStarts) {
                SetKeyError(error, 0x301, "QVERR_N1_LEAF_NOT_FOUND", nNode);
                return false;
            }
            nId = Start(nNode)->GetActivityId();
            return true;
        };
        m_Manager.SetServices(services);
    }

    // A restore (or an activity of another type) registered as running on
    // the node.
    std::shared_ptr<CRestoreOnNode> Start(int64_t nNode, int nType = kRVDRActivityType)
    {
        auto pActivity = std::make_shared<CRestoreOnNode>(nType, nNode);
        CApiError error;
        // Counting up gives each activity an id of its own, starting at 6001. EXPECT is used
        // because ASSERT cannot return from a function that has a result.
        EXPECT_TRUE(m_Activities.StartActivity(pActivity, error, ++m_nNextId)) << error.m_sText;
        // Keeps a shared reference, so a test can stop the activity or read its reason after the
        // scheduler has let go of it.
        m_Running[pActivity->GetActivityId()] = pActivity;
        return pActivity;
    }

    // Runs the first pass for a detail; the result tells whether a restore was started and is now
    // watched.
    bool StartDetail(int64_t nDetailId)
    {
        ScheduleStartInfo info;
        info.schedule_type = 11;
        info.detail_id = nDetailId;
        return m_Manager.StartSchedule(info);
    }

    std::string Events()
    {
        // Events still waiting to be written would be missing from the query, so they are flushed
        // first.
        FlushEventLog();
        return Rows("SELECT error, ex_text FROM event_log ORDER BY ev_id", 2);
    }

    // Declared before m_Manager, which holds a pointer to it, and therefore destroyed after it.
    CActivityManager m_Activities;
    CRVDRManager m_Manager;
    std::map<int64_t, std::shared_ptr<CRestoreOnNode>> m_Running;
    std::vector<std::string> m_Starts;
    std::vector<int64_t> m_Connected;
    int64_t m_nThisNode = 0;
    int64_t m_nNextId = 6000;
    bool m_bEnabled = true;
    bool m_bFailStarts = false;
    bool m_bNoActivity = false;
};

TEST_F(RVDRManagerPg, APassStartsOnTheNodeWithTheFewestRestores)
{
    struct Case {
        const char* pszName;
        int64_t nThisNode;
        std::vector<int64_t> connected;
        std::vector<int64_t> running;   // nodes of restores already running
        const char* pszStart;
    };
    // Counts come from the running list: {1, 2, 2, 3, 3} gives this node 1 and the others 2 each,
    // so the restore starts here. {1, 1, 2, 3} gives this node 2 and the others 1 each, so node 2
    // wins although node 3 is listed first.
    const Case cases[] = {
        {"no cluster", 0, {2, 3}, {2}, "here 10:2"},
        {"a tie with this node goes to the node", kThisNode, {2, 3}, {2}, "node 3 10:2:0"},
        {"this node has fewer", kThisNode, {2, 3}, {1, 2, 2, 3, 3}, "here 10:2"},
        {"equals: the smallest id", kThisNode, {3, 2}, {1, 1, 2, 3}, "node 2 10:2:0"},
        {"a node without a link that runs restores counts", kThisNode, {}, {4}, "here 10:2"},
        {"alone in a cluster", kThisNode, {}, {}, "here 10:2"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pszName);
        m_nThisNode = c.nThisNode;
        m_Connected = c.connected;
        for (int64_t nNode : c.running)
            Start(nNode);
        // If these counted, the third case would have 2 on this node and 2 on node 3, and the tie
        // would send the restore away.
        Start(kThisNode, 153);   // another type does not count
        Start(2, 153);
        m_Starts.clear();
        EXPECT_TRUE(StartDetail(7));
        EXPECT_EQ(m_Starts, std::vector<std::string>{c.pszStart});
        // Frees detail 7 for the next case. The remaining activities are stopped and waited for as
        // well, since any still running would add to the next case's counts.
        m_Manager.StopSchedule(5);
        for (auto& [nId, pActivity] : m_Running)
            pActivity->StopWithReason(5, nullptr);
        m_Activities.WaitForActivities();
        m_Running.clear();
    }
}

TEST_F(RVDRManagerPg, TheScheduledSetIsTheActiveOneOfADetailOfType11)
{
    struct Case {
        int64_t nDetail;
        std::vector<std::string> starts;
    };
    const Case cases[] = {
        {7, {"here 10:2"}},   // the inactive 10:1 is passed over
        {8, {"here 11:1"}},
        {9, {}},              // a validation schedule's detail
        {12, {}},             // no such detail
        {0, {}},              // no detail: the pass does nothing
    };
    for (const Case& c : cases) {
        m_Starts.clear();
        // The result must be true exactly when a start is expected. Nothing is stopped between the
        // cases because each uses another detail.
        EXPECT_EQ(StartDetail(c.nDetail), !c.starts.empty()) << c.nDetail;
        EXPECT_EQ(m_Starts, c.starts) << c.nDetail;
    }
}

TEST_F(RVDRManagerPg, AFailingStartIsTriedOncePerPassAndLogged)
{
    m_bFailStarts = true;
    EXPECT_FALSE(StartDetail(7));
    // The failed start left nothing to watch, so each further pass tries again, once.
    m_Manager.ContinueSchedule();
    m_Manager.ContinueSchedule();
    EXPECT_EQ(m_Starts, (std::vector<std::string>{"here 10:2", "here 10:2", "here 10:2"}));
    EXPECT_EQ(m_Manager.GetDetailActivity(7), 0);
    EXPECT_TRUE(m_Manager.IsScheduleFinished());
    const std::string sLocal = KeyNumberText("QVERR_N1_REMOTE_START_REFUSED") + "|Standby virtual machine\n";
    EXPECT_EQ(Events(), sLocal + sLocal + sLocal);

    // On another node: logged with the schedule's own text.
    Exec("DELETE FROM event_log");
    // The cluster appears between two passes of the same schedule. Nothing runs on either node, so
    // the tie goes to node 2.
    m_nThisNode = kThisNode;
    m_Connected = {2};
    m_Starts.clear();
    m_Manager.ContinueSchedule();
    EXPECT_EQ(m_Starts, std::vector<std::string>{"node 2 10:2:0"});
    EXPECT_EQ(Events(), KeyNumberText("QVERR_N1_LEAF_NOT_FOUND") + "|Schedule Remote Qv-VUV restore\n");
}

TEST_F(RVDRManagerPg, ARunningRestoreIsWatchedUntilItEndsThenTheDetailIsIdle)
{
    EXPECT_TRUE(StartDetail(7));
    const int64_t nFirst = m_Manager.GetDetailActivity(7);
    ASSERT_NE(nFirst, 0);
    m_Manager.ContinueSchedule();   // no second restore while the first runs
    EXPECT_EQ(m_Starts.size(), 1U);
    EXPECT_FALSE(m_Manager.IsScheduleFinished());

    // There is no wait after the stop, so the checks below must hold even if the activity has not
    // finished yet.
    m_Running[nFirst]->StopWithReason(1, nullptr);   // stopping counts as ended
    EXPECT_TRUE(m_Manager.IsScheduleFinished());
    EXPECT_EQ(m_Manager.GetDetailActivity(7), 0);
    EXPECT_TRUE(m_Manager.GetStartedActivities().empty());
    m_Manager.ContinueSchedule();
    EXPECT_EQ(m_Starts.size(), 2U);
    EXPECT_NE(m_Manager.GetDetailActivity(7), nFirst);
}

TEST_F(RVDRManagerPg, TheEndOfTheScheduleStopsItsRestoreWithTheReasonAndOnlyThatOne)
{
    EXPECT_TRUE(StartDetail(7));
    EXPECT_TRUE(StartDetail(8));
    const int64_t nSeven = m_Manager.GetDetailActivity(7);
    const int64_t nEight = m_Manager.GetDetailActivity(8);
    ASSERT_NE(nSeven, 0);
    ASSERT_NE(nEight, 0);
    // StopSchedule takes no detail and acts on the current one, so 7 is chosen again after the
    // start for 8.
    m_Manager.SetCurrentDetailId(7);
    m_Manager.StopSchedule(2);
    EXPECT_EQ(m_Running[nSeven]->Reason(), 2);
    // Reason 0 shows that this restore was not asked to stop.
    EXPECT_EQ(m_Running[nEight]->Reason(), 0);
    EXPECT_EQ(m_Manager.GetDetailActivity(7), 0);
    EXPECT_EQ(m_Manager.GetStartedActivities(), std::vector<int64_t>{nEight});
    m_Manager.SetCurrentDetailId(8);
    EXPECT_FALSE(m_Manager.IsScheduleFinished());
}

TEST_F(RVDRManagerPg, NothingStartsWhileSystemActivitiesAreOffOrWhenTheSetIsNoStandbySet)
{
    m_bEnabled = false;
    EXPECT_FALSE(StartDetail(7));
    EXPECT_TRUE(m_Starts.empty());

    // A start that made no activity: nothing is watched or logged.
    m_bEnabled = true;
    // Success with id 0 makes the pass return false, yet it is no error, so the event log stays
    // empty.
    m_bNoActivity = true;
    EXPECT_FALSE(StartDetail(7));
    EXPECT_EQ(m_Starts.size(), 1U);
    EXPECT_TRUE(m_Manager.GetStartedActivities().empty());
    EXPECT_EQ(Events(), "");
}

TEST_F(RVDRManagerPg, OneRunningRestoreASet)
{
    auto pFirst = Start(kThisNode);
    auto pSecond = Start(kThisNode);
    EXPECT_TRUE(m_Manager.RegisterRunningRestore(700, pFirst->GetActivityId()));
    // Refused because the first restore still holds 700 and is running; the same activity may then
    // take 701.
    EXPECT_FALSE(m_Manager.RegisterRunningRestore(700, pSecond->GetActivityId()));
    EXPECT_TRUE(m_Manager.RegisterRunningRestore(701, pSecond->GetActivityId()));
    pFirst->StopWithReason(1, nullptr);   // ended or stopping: its entry goes
    EXPECT_TRUE(m_Manager.RegisterRunningRestore(700, pSecond->GetActivityId()));
    // 701 is still held by the second restore, which has now been registered for both sets.
    EXPECT_FALSE(m_Manager.RegisterRunningRestore(701, pFirst->GetActivityId()));
}

} // namespace rvdrmanager_test
