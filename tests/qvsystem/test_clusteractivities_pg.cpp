// Activities across a cluster of real server programs on 127.0.0.1: a
// backup session the test client holds open on a leaf is listed on the
// director, stopped with a reason and aborted with a wait through the
// director's proxy of it; the director's scheduler starts a trash emptying
// on a leaf it chooses; and a start asked for by a node that is not the
// director is refused by the director and by a leaf alike.
//
// The director's side is reached through one more node of the node list
// that no program runs: this test process joins the cluster as that node
// with the cluster's own negotiator and links (the installation's handshake
// key and the cluster secret), so its requests reach the director as any
// leaf's do.
#include <gtest/gtest.h>

#include <stdlib.h>

#include <chrono>
#include <cstdio>
#include <future>
#include <memory>
#include <string>
#include <vector>

#include "api/apimanager.h"
#include "cluster/activitymanagement.h"
#include "cluster/clusterlinks.h"
#include "cluster/joinnegotiator.h"
#include "cluster/nodelist.h"
#include "common/backupclient/heldbackup.h"
#include "common/backupclient/sessionsender.h"
#include "common/clusternodefixture.h"
#include "common/keynumber.h"
#include "common/testclient.h"
#include "common/testrsakey.h"
#include "common/waituntil.h"
#include "ombrixapi/records/activitymanagementrecords.h"
#include "ombrixapi/records/clusterrecords.h"

namespace clusteractivities_pg {

using namespace std::chrono_literals;

namespace {

const backupclient::SHeldClient kHeld = {521, 621, "CA-CLIENT", "CAACC"};
constexpr int64_t kEmptyTrashType = 116;
constexpr int64_t kEmptyTrashSessionType = 16;

// An activity request on a link, answered within a minute.
ActivityManagement_Response_Msg Ask(Api_Manager& link, int nOperation, int64_t nId, int32_t nCode,
                                    const std::string& sText = "", const std::string& sParam = "")
{
    ActivityManagement_Request_Msg request;
    request.m_Header.m_nActivityId = nId;
    request.m_Header.m_nTypeOrCommand = nCode;
    request.m_Header.m_sText = sText;
    request.m_Header.m_sParam = sParam;
    ActivityManagement_Response_Msg response;
    if (!link.CallOperationWithin(&request, &response, nOperation, 0, 60000))
        response.m_Error.m_nNumber = -1;
    return response;
}

class ClusterActivities : public CClusterNodeTest {
protected:
    ClusterActivities() : CClusterNodeTest("qvclusteract_") {}
    void TearDown() override
    {
        CClusterNodeTest::TearDown();
        unsetenv("QV_TEST_SCHEDULE_PASS_SECONDS");
    }
    CServerDatabase& Db() { return m_pCluster->Db(); }

    // nNodes in the list, the first nRunning of them started: true once one
    // serves and every other running node has become a leaf.
    bool StartCluster(size_t nNodes, size_t nRunning, size_t& nDirector)
    {
        if (!m_pCluster->Prepare(nNodes, "", true) || !backupclient::AddHeldClientRows(Db(), kHeld))
            return false;
        if (!m_sScheduleRow.empty() && !Db().Exec(m_sScheduleRow))
            return false;
        for (size_t i = 0; i < nRunning; ++i)
            if (!m_pCluster->Start(i))
                return false;
        return WaitUntil([&] { return m_pCluster->Settled(nDirector); }, 60s);
    }
    // A backup session of set nSet through node nNode, started and held: its
    // activity id on that node (0 when it did not start).
    int64_t HoldSession(CTestClient& client, backupclient::CSessionSender& sender, size_t nNode, int64_t nSet)
    {
        return backupclient::HoldBackup(Db(), client, sender, m_pCluster->Node(nNode).nClientPort, kHeld, nSet,
                                        m_pCluster->Node(nNode).nClusterId, m_sWhy);
    }
    bool SessionEnded(int64_t nId) { return backupclient::HeldBackupEnded(Db(), nId); }

    std::string m_sScheduleRow;
    std::string m_sWhy;   // why the last HoldSession did not hold one
};

}  // namespace

// A leaf's backup session, held by the client, is on the director's list
// (its proxy answers the state question, always "stop requested"); a stop
// with reason 5 sent to the director reaches the leaf's session and ends it;
// an abort with a wait is answered only once the leaf's session has ended
// and the director has dropped its proxy.  A start asked for by this node,
// which is not the director, is refused by the director and by the leaf.
TEST_F(ClusterActivities, TheDirectorListsStopsAndAbortsALeafsSession)
{
    size_t nDirector = 0;
    ASSERT_TRUE(StartCluster(4, 3, nDirector)) << m_pCluster->ErrorTexts();
    const size_t nLeaf = (nDirector + 1) % 3;
    ASSERT_TRUE(JoinTestNode(4)) << m_pCluster->ErrorTexts();
    EXPECT_EQ(m_pTestNode->DirectorId(), m_pCluster->Node(nDirector).nClusterId);
    const std::shared_ptr<Api_Manager> pDirector = m_pTestNode->DirectorLink();
    ASSERT_TRUE(pDirector);

    // Listed: the director holds the leaf's session as a proxy.
    CTestClient stopped;
    backupclient::CSessionSender stoppedSender(stopped);
    const int64_t nStopped = HoldSession(stopped, stoppedSender, nLeaf, 3);
    ASSERT_GT(nStopped, 0) << m_sWhy << m_pCluster->ErrorTexts();
    const ActivityManagement_Response_Msg listed = Ask(*pDirector, kActivityState, nStopped, 0);
    EXPECT_EQ(listed.m_Error.m_nNumber, 0) << listed.m_Error.m_sText;
    EXPECT_EQ(listed.m_Header.m_nStateOrNewId, 1) << "a proxy always reads as stop requested";
    EXPECT_EQ(Ask(*pDirector, kActivityState, nStopped + 100000, 0).m_Error.m_nNumber,
              KeyNumber("QVERR_N1_INVALID_ACTIVITY"));

    // Stopped with reason 5 from the director: the leaf's session ends, and
    // with it the director's proxy.
    const ActivityManagement_Response_Msg stop =
        Ask(*pDirector, kActivityStopCommand, nStopped, 5 * 65536 + kCommandStopWithReason, "stopped by the director");
    EXPECT_EQ(stop.m_Error.m_nNumber, 0) << stop.m_Error.m_sText;
    EXPECT_TRUE(SessionEnded(nStopped)) << m_pCluster->ErrorTexts();
    EXPECT_TRUE(WaitUntil([&] {
        return Ask(*pDirector, kActivityState, nStopped, 0).m_Error.m_nNumber == KeyNumber("QVERR_N1_INVALID_ACTIVITY");
    }));
    stoppedSender.End();

    // Aborted with a wait: the answer comes once the session has ended on
    // the leaf and the director no longer lists it.
    CTestClient aborted;
    backupclient::CSessionSender abortedSender(aborted);
    const int64_t nAborted = HoldSession(aborted, abortedSender, nLeaf, 4);
    ASSERT_GT(nAborted, 0) << m_sWhy << m_pCluster->ErrorTexts();
    ASSERT_EQ(Ask(*pDirector, kActivityState, nAborted, 0).m_Error.m_nNumber, 0);
    const ActivityManagement_Response_Msg abort =
        Ask(*pDirector, kActivityAbort, nAborted, kAbortAfterEnd, "aborted by the director");
    EXPECT_EQ(abort.m_Error.m_nNumber, 0) << abort.m_Error.m_sText;
    EXPECT_EQ(Ask(*pDirector, kActivityState, nAborted, 0).m_Error.m_nNumber, KeyNumber("QVERR_N1_INVALID_ACTIVITY"))
        << "answered before the session ended";
    EXPECT_TRUE(SessionEnded(nAborted)) << m_pCluster->ErrorTexts();
    abortedSender.End();

    // Only the director chooses where maintenance runs: neither the
    // director nor a leaf takes a start from this node.
    const std::string sTrash = "0:1:0:0";
    const ActivityManagement_Response_Msg toDirector = Ask(*pDirector, kActivityRemoteStart, kEmptyTrashType, 0, "", sTrash);
    EXPECT_EQ(toDirector.m_Error.m_nNumber, KeyNumber("QVERR_N1_REMOTE_START_NOT_DIRECTOR"));
    const std::shared_ptr<Api_Manager> pLeaf = m_pTestNode->LinkTo(m_pCluster->Node(nLeaf).nClusterId);
    ASSERT_TRUE(pLeaf) << m_pCluster->ErrorTexts();
    const ActivityManagement_Response_Msg toLeaf = Ask(*pLeaf, kActivityRemoteStart, kEmptyTrashType, 0, "", sTrash);
    EXPECT_EQ(toLeaf.m_Error.m_nNumber, KeyNumber("QVERR_N1_REMOTE_START_NOT_DIRECTOR"));
    EXPECT_EQ(Db().Query("SELECT count(*) FROM connection_log WHERE session_type = " +
                         std::to_string(kEmptyTrashSessionType)),
              "0\n");
}

// A run-once-after-start empty-trash schedule on the director: its manager
// hands the storage location to a leaf (the least busy node, a leaf before
// the director itself), whose trash emptying runs there and ends.
TEST_F(ClusterActivities, TheDirectorsScheduleEmptiesTheTrashOnALeaf)
{
    // The schedule passes every two seconds here instead of every minute.
    setenv("QV_TEST_SCHEDULE_PASS_SECONDS", "2", 1);
    m_sScheduleRow = "INSERT INTO schedule_details (schedule_type, detail_id, category, type_every, type_para, "
                     "from_time, end_time, end_after, para1, para2, para3, allow_speed_control) "
                     "VALUES (8, 41, 4, 0, 0, 0, 0, 0, 1, 0, 0, 0)";
    size_t nDirector = 0;
    ASSERT_TRUE(StartCluster(3, 3, nDirector)) << m_pCluster->ErrorTexts();
    const std::string sRuns = "SELECT cluster_id FROM connection_log WHERE session_type = " +
                              std::to_string(kEmptyTrashSessionType) + " AND end_session_time IS NOT NULL";
    std::string sNodes;
    ASSERT_TRUE(WaitUntil([&] { return !(sNodes = Db().Query(sRuns)).empty(); }, 120s)) << m_pCluster->ErrorTexts();
    const int nNode = std::atoi(sNodes.c_str());
    EXPECT_NE(nNode, m_pCluster->Node(nDirector).nClusterId) << sNodes;
    EXPECT_GE(nNode, 1) << sNodes;
    EXPECT_EQ(sNodes.find('\n'), sNodes.size() - 1) << "one location, one run: " << sNodes;
    EXPECT_TRUE(WaitUntil(
        [&] {
            return Db().Query("SELECT count(*) FROM connection_log WHERE session_type = " +
                              std::to_string(kEmptyTrashSessionType) + " AND description LIKE '%41%'") == "1\n";
        },
        10s))
        << "the trigger names the schedule";
}

}  // namespace clusteractivities_pg
