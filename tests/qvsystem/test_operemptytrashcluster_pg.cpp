// EmptyTrash on three real nodes over one shared location: a start asked
// of the director runs on the node it names (its run in connection_log
// under that node, naming the operator who asked), removes the old trash
// there, and a node id outside the cluster is refused.
#include <gtest/gtest.h>

#include <ctime>
#include <filesystem>
#include <fstream>
#include <string>

#include "common/keynumber.h"
#include "common/operatorclusterfixture.h"
#include "common/operatorconsole.h"
#include "common/waituntil.h"
#include "ombrixapi/records/noderequestrecords.h"

namespace operemptytrashcluster_pg {
namespace {

namespace fs = std::filesystem;

constexpr int kEmptyTrashSessionType = 16;

class OperEmptyTrashCluster : public COperatorClusterTest {
protected:
    OperEmptyTrashCluster() : COperatorClusterTest("qvtrashcluster_") {}
    // The text comes back with a line break after a row, so values used in paths or numbers are
    // trimmed first.
    std::string Query(const std::string& sSQL) { return m_pCluster->Db().Query(sSQL); }
};

} // namespace

TEST_F(OperEmptyTrashCluster, AStartRunsOnTheNamedNodeAndAnIdOutsideTheClusterIsRefused)
{
    ASSERT_FALSE(HasFatalFailure());
    std::string sLocation = Query("SELECT id FROM storage_locations ORDER BY id LIMIT 1");
    std::string sRoot = Query("SELECT path FROM storage_locations ORDER BY id LIMIT 1");
    // Without this trimming the line break would end up inside every path built from the root, and
    // the files would be created outside the location's real folder.
    while (!sLocation.empty() && sLocation.back() == '\n')
        sLocation.pop_back();
    while (!sRoot.empty() && sRoot.back() == '\n')
        sRoot.pop_back();
    // std::stoll throws on empty text, so a missing location has to stop the test here.
    ASSERT_FALSE(sLocation.empty());
    if (sRoot.back() != '/')
        sRoot += '/';
    COperatorConsole data;
    ASSERT_TRUE(LogIn(data, "dataop"));
    for (size_t i = 0; i < 3; ++i) {
        // The loop index is only a position in the fixture; requests and log rows use the node's
        // own cluster id.
        const int64_t nNode = m_pCluster->Node(i).nClusterId;
        SCOPED_TRACE("node " + std::to_string(nNode));
        fs::create_directories(sRoot + "trash/set");
        // The node id in the name gives each round its own file in the shared folder, for example
        // old2.dat.DEL_20200101120000001 for id 2, so a file left by one round cannot affect the
        // check of another.
        const std::string sOld = sRoot + "trash/set/old" + std::to_string(nNode) + ".dat.DEL_20200101120000001";
        std::ofstream(sOld) << "old";
        EmptyTrash_Request_Msg request;
        // Only node and location are set. No requester text is given, so the name found in the
        // run's description must come from the console's login.
        request.m_Header.m_nNodeId = nNode;
        request.m_Header.m_nLocationId = std::stoll(sLocation);
        EmptyTrash_Response_Msg response;
        const CApiError error = data.Call(request, response, 1);
        EXPECT_EQ(error.m_nNumber, 0) << error.m_sText << m_pCluster->ErrorTexts();
        // The cluster_id condition is what proves where the run took place. The folder is shared,
        // so the file would vanish just the same if another node had done the work.
        const std::string sRun = "SELECT description FROM connection_log WHERE session_type = " +
                                 std::to_string(kEmptyTrashSessionType) + " AND end_session_time IS NOT NULL AND "
                                 "cluster_id = " + std::to_string(nNode);
        // The run is awaited before its description and the file are checked, because the start is
        // answered separately from the run's end.
        EXPECT_TRUE(WaitUntil([&] { return !Query(sRun).empty(); }, std::chrono::seconds(60)))
            << m_pCluster->ErrorTexts();
        EXPECT_NE(Query(sRun).find("dataop - "), std::string::npos) << Query(sRun);
        EXPECT_FALSE(fs::exists(sOld));
    }
    // Neither id belongs to one of the three nodes. Here 0 is no shorthand for the node that was
    // asked, while a single server accepts a start with node 0.
    for (const int64_t nNode : {int64_t{0}, int64_t{4}}) {
        EmptyTrash_Request_Msg request;
        request.m_Header.m_nNodeId = nNode;
        // The location is valid, which leaves the node id as the reason for the refusal.
        request.m_Header.m_nLocationId = std::stoll(sLocation);
        EmptyTrash_Response_Msg response;
        EXPECT_EQ(data.Call(request, response, 1).m_nNumber, KeyNumber("QVERR_INVALID_N_PLUS_1_ID")) << nNode;
    }
}

} // namespace operemptytrashcluster_pg
