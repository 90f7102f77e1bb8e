// The cluster's view across real server programs on 127.0.0.1: an operator
// request that reaches a node over a cluster link runs only on a leaf, from
// its own director; the director refuses ClusterStatus and SysStatus that a
// leaf sends it, and a leaf refuses a stop sent by a node that is not its
// director and goes on running, its state unchanged.  This process joins as
// the last node of the list (common/clustertestnode.h).
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "api/apimanager.h"
#include "cluster/nodelist.h"
#include "common/clusternodefixture.h"
#include "common/filetree.h"
#include "common/keynumber.h"
#include "common/waituntil.h"
#include "ombrixapi/records/clusterrecords.h"
#include "ombrixapi/records/systemadminrecords.h"

using namespace std::chrono_literals;

namespace clusterstatus_pg {

namespace {

constexpr int kCallMs = 60000;

int64_t NodeStatusOf(Api_Manager& link)
{
    ClusterNodeStatus_Request_Msg request;
    ClusterNodeStatus_Response_Msg response;
    if (!link.CallOperationWithin(&request, &response, 0, 0, kCallMs) || response.m_Error.m_nNumber != 0)
        return -1;
    return response.m_Header.m_nStatus;
}

int64_t ClusterStatusError(Api_Manager& link, int nOperation, int64_t nNodeId)
{
    ClusterStatus_Request_Msg request;
    request.m_Header.m_nNodeId = nNodeId;
    ClusterStatus_Response_Msg response;
    if (!link.CallOperationWithin(&request, &response, nOperation, 0, kCallMs))
        return -1;
    return response.m_Error.m_nNumber;
}

class ClusterStatusNodes : public CClusterNodeTest {
protected:
    ClusterStatusNodes() : CClusterNodeTest("qvclusterstatus_") {}
};

}  // namespace

TEST_F(ClusterStatusNodes, ForwardedRequestsRunOnlyOnALeafFromItsDirector)
{
    // Nodes 1 and 2 run; this process is node 3.
    ASSERT_TRUE(m_pCluster->Prepare(3, "", true));
    ASSERT_TRUE(m_pCluster->Start(0));
    ASSERT_TRUE(m_pCluster->Start(1));
    size_t nDirector = 0;
    ASSERT_TRUE(WaitUntil([&] { return m_pCluster->Settled(nDirector); }, 60s)) << m_pCluster->ErrorTexts();
    const size_t nLeaf = 1 - nDirector;
    const int64_t nLeafId = m_pCluster->Node(nLeaf).nClusterId;

    ASSERT_TRUE(JoinTestNode(3)) << m_pCluster->ErrorTexts();
    const std::shared_ptr<Api_Manager> pDirector = m_pTestNode->DirectorLink();
    ASSERT_NE(pDirector, nullptr);
    EXPECT_EQ(NodeStatusOf(*pDirector), kNodeStatusDirector);

    // The director takes no operator request from a leaf.
    const int64_t nRefused = KeyNumber("QVERR_N1_FORWARD_NOT_FROM_DIRECTOR");
    EXPECT_EQ(ClusterStatusError(*pDirector, 2, 0), nRefused);
    EXPECT_EQ(ClusterStatusError(*pDirector, 5, nLeafId), nRefused);
    SysStatus_Request_Msg status;
    status.m_Header.m_nNodeId = nLeafId;
    SysStatus_Response_Msg rows;
    ASSERT_TRUE(pDirector->CallOperationWithin(&status, &rows, 0, 0, kCallMs));
    EXPECT_EQ(rows.m_Error.m_nNumber, nRefused);
    EXPECT_TRUE(rows.m_Items.empty());

    // The real leaf takes a stop only from its director: from this node's
    // own link it is refused, and the leaf neither stops nor reports
    // stopping.
    // A link of this node's own to the leaf once the leaf's run has begun
    // (while it joins it keeps only its director's link).
    ASSERT_TRUE(WaitUntil(
        [&] {
            return ReadFileText(m_pCluster->ErrorFile(nLeaf)).find("service runs") != std::string::npos;
        },
        60s))
        << m_pCluster->ErrorTexts();
    const std::shared_ptr<Api_Manager> pLeaf = m_pTestNode->LinkTo(nLeafId);
    ASSERT_NE(pLeaf, nullptr) << m_pCluster->ErrorTexts();
    EXPECT_TRUE(WaitUntil([&] { return NodeStatusOf(*pLeaf) == kNodeStatusJoinedLeaf; }, 30s));
    EXPECT_EQ(ClusterStatusError(*pLeaf, 5, nLeafId), nRefused);
    std::this_thread::sleep_for(2s);
    EXPECT_EQ(NodeStatusOf(*pLeaf), kNodeStatusJoinedLeaf) << "not stopping";
    EXPECT_TRUE(m_pCluster->IsRunning(nLeaf));
}

}  // namespace clusterstatus_pg
