// The node-bound operator requests on a cluster of real server programs:
// three programs elect a director, and this test process joins as a fourth
// node of the list (common/clustertestnode.h).  Every node-bound request the
// programs serve is refused when it reaches the director from a leaf and
// when it reaches a leaf over any link but its director's, naming the node
// it came from; nothing of it is done.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "api/apimanager.h"
#include "cluster/nodelist.h"
#include "common/clusternodefixture.h"
#include "common/keynumber.h"
#include "common/waituntil.h"
#include "ombrixapi/records/noderequestrecords.h"
#include "ombrixapi/records/operatorviewrecords.h"

namespace clusternoderequests_pg {

using namespace std::chrono_literals;

namespace {

constexpr int64_t kTestNodeId = 4;

// One request of each node-bound kind the programs serve, naming nNode.
struct SAsk {
    const char* pszName;
    CApiError (*ask)(Api_Manager& link, int64_t nNode);
};

template <class Request, class Response, class Fill>
CApiError Call(Api_Manager& link, int nOperation, Fill fill)
{
    Request request;
    fill(request.m_Header);
    Response response;
    if (!link.CallOperationWithin(&request, &response, nOperation, 0, 60000))
        response.m_Error.m_sText = "no answer";
    return response.m_Error;
}

const SAsk kAsks[] = {
    {"QvSGetDirs",
     [](Api_Manager& link, int64_t nNode) {
         return Call<QvSGetDirs_Request_Msg, QvSGetDirs_Response_Msg>(link, 2, [&](QvSGetDirsReq& h) {
             h.m_sPath = "/";
             h.m_nNodeId = nNode;
         });
     }},
    {"SysValidation",
     [](Api_Manager& link, int64_t nNode) {
         return Call<SysValidation_Request_Msg, SysValidation_Response_Msg>(link, 0,
                                                                            [&](SysValidationReq& h) { h.m_nNodeId = nNode; });
     }},
    {"SysCompression",
     [](Api_Manager& link, int64_t nNode) {
         return Call<SysCompression_Request_Msg, SysCompression_Response_Msg>(
             link, 0, [&](SysCompressionReq& h) { h.m_nNodeId = nNode; });
     }},
    {"EmptyTrash 1",
     [](Api_Manager& link, int64_t nNode) {
         return Call<EmptyTrash_Request_Msg, EmptyTrash_Response_Msg>(link, 1,
                                                                      [&](EmptyTrashReq& h) { h.m_nNodeId = nNode; });
     }},
    {"EmptyTrash 0",
     [](Api_Manager& link, int64_t) {
         return Call<EmptyTrash_Request_Msg, EmptyTrash_Response_Msg>(link, 0, [](EmptyTrashReq&) {});
     }},
    {"RestoreCD produce",
     [](Api_Manager& link, int64_t nNode) {
         return Call<RestoreCD_Request_Msg, RestoreCD_Response_Msg>(link, 4, [&](RestoreCDReq& h) {
             h.m_nRequestId = 1;
             h.m_sBufferDir = "/";
             h.m_nNodeId = nNode;
         });
     }},
    {"RestoreCD cancel",
     [](Api_Manager& link, int64_t) {
         return Call<RestoreCD_Request_Msg, RestoreCD_Response_Msg>(link, 0, [](RestoreCDReq& h) { h.m_nRequestId = 1; });
     }},
    {"StartInitImport",
     [](Api_Manager& link, int64_t nNode) {
         return Call<StartInitImport_Request_Msg, StartInitImport_Response_Msg>(link, 0, [&](StartInitImportReq& h) {
             h.m_sPath = "/";
             h.m_nNodeId = nNode;
         });
     }},
    {"VUVRestore start",
     [](Api_Manager& link, int64_t nNode) {
         return Call<VUVRestore_Request_Msg, VUVRestore_Response_Msg>(link, 1, [&](VUVRestoreReq& h) { h.m_nNodeId = nNode; });
     }},
    {"QvTree administration",
     [](Api_Manager& link, int64_t nNode) {
         return Call<QvTree_Request_Msg, QvTree_Response_Msg>(link, 1, [&](QvTreeReq& h) {
             h.m_nCommand = 8;
             h.m_nNodeId = nNode;
         });
     }},
};

} // namespace

class ClusterNodeRequests : public CClusterNodeTest {
protected:
    ClusterNodeRequests() : CClusterNodeTest("qvclusternodereq_") {}
};

TEST_F(ClusterNodeRequests, OnlyTheDirectorsLinkCarriesThemToANode)
{
    ASSERT_TRUE(m_pCluster->Prepare(4, "", true));
    for (size_t i = 0; i < 3; ++i)
        ASSERT_TRUE(m_pCluster->Start(i));
    size_t nDirector = 0;
    ASSERT_TRUE(WaitUntil([&] { return m_pCluster->Settled(nDirector); }, 60s));
    const int64_t nDirectorId = static_cast<int64_t>(nDirector) + 1;
    const int64_t nLeafId = nDirector == 0 ? 2 : 1;

    ASSERT_TRUE(JoinTestNode(kTestNodeId));
    ASSERT_EQ(m_pTestNode->DirectorId(), nDirectorId);
    const std::shared_ptr<Api_Manager> pDirector = m_pTestNode->DirectorLink();
    ASSERT_NE(pDirector, nullptr);
    const std::shared_ptr<Api_Manager> pLeaf = m_pTestNode->LinkTo(nLeafId);
    ASSERT_NE(pLeaf, nullptr);

    const int64_t nRefused = KeyNumber("QVERR_N1_FORWARD_NOT_FROM_DIRECTOR");
    for (const SAsk& ask : kAsks) {
        // To the director from a leaf, naming the director, the leaf or this
        // node: refused, the sender named.
        for (const int64_t nNode : {nDirectorId, nLeafId, kTestNodeId}) {
            const CApiError refused = ask.ask(*pDirector, nNode);
            EXPECT_EQ(refused.m_nNumber, nRefused) << ask.pszName << " to the director, node " << nNode << ": "
                                                   << refused.m_sText;
            EXPECT_NE(refused.m_sText.find(std::to_string(kTestNodeId)), std::string::npos) << refused.m_sText;
        }
        // To a leaf over a link that is not its director's, naming the leaf.
        const CApiError refused = ask.ask(*pLeaf, nLeafId);
        EXPECT_EQ(refused.m_nNumber, nRefused) << ask.pszName << " to the leaf: " << refused.m_sText;
        EXPECT_NE(refused.m_sText.find(std::to_string(kTestNodeId)), std::string::npos) << refused.m_sText;
    }
    // The links stay up, and the programs keep serving.
    EXPECT_TRUE(pDirector->IsConnected());
    EXPECT_EQ(m_pCluster->ServingNodes(), (std::vector<size_t>{nDirector}));
}

} // namespace clusternoderequests_pg
