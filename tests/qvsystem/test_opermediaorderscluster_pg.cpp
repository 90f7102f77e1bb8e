// Media orders on three real nodes, each with a media root of its own: the
// buffer operations a console asks of the director (start writing, check
// the image, cancel) run on the node the request or the order names, so
// each is judged by that node's roots and works in that node's buffer
// directory; the director records which node and directory an order uses
// and reports the node's buffer path.
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <string>
#include <vector>

#include "common/filetree.h"
#include "common/keynumber.h"
#include "common/operatorclusterfixture.h"
#include "common/operatorconsole.h"
#include "common/waituntil.h"
#include "ombrixapi/operator/mediabackupreportmessages.h"
#include "ombrixapi/records/noderequestrecords.h"

using namespace std::chrono_literals;

namespace opermediaorderscluster_pg {

namespace fs = std::filesystem;

constexpr int64_t kOrder = 12;

// Node i's media root (each node has only its own).
class OperMediaOrdersCluster : public COperatorClusterTest {
protected:
    OperMediaOrdersCluster() : COperatorClusterTest("qvmediacluster_")
    {
        for (size_t i = 0; i < kListed; ++i) {
            fs::create_directories(MediaRoot(i));
            m_NodeLines.push_back("Media Roots : " + MediaRoot(i) + "\n");
        }
    }
    std::string MediaRoot(size_t i) const { return Dir() + "/media" + std::to_string(i + 1); }
    int64_t NodeId(size_t i) const { return m_pCluster->Node(i).nClusterId; }
    std::string Query(const std::string& sSQL) { return m_pCluster->Db().Query(sSQL); }

    CApiError RestoreCD(COperatorConsole& console, int nOperation, const RestoreCDReq& header,
                        RestoreCD_Response_Msg* pOut = nullptr)
    {
        RestoreCD_Request_Msg request;
        request.m_Header = header;
        RestoreCD_Response_Msg response;
        return console.Call(request, pOut != nullptr ? *pOut : response, nOperation);
    }
};

RestoreCDReq Buffer(int64_t nNode, const std::string& sPath)
{
    RestoreCDReq header;
    header.m_nRequestId = kOrder;
    header.m_nState = 2;
    header.m_nNodeId = nNode;
    header.m_sBufferDir = sPath;
    return header;
}

// The order is written into a leaf's buffer only when the leaf runs the
// start: a directory under the leaf's root is refused for the director and
// the other leaf, one under the director's root for the leaf.  The check of
// the image runs where the request says and judges by that node's roots;
// the cancel goes to the order's node, which removes the image there and
// then the order.
TEST_F(OperMediaOrdersCluster, BufferOperationsAskedAtTheDirectorRunOnTheNodeThatHoldsTheBuffer)
{
    ASSERT_FALSE(HasFatalFailure());
    const size_t nLeaf = (m_nDirector + 1) % 3;
    const size_t nOther = (m_nDirector + 2) % 3;
    ASSERT_TRUE(m_pCluster->Db().Exec(
        "INSERT INTO customer (account_id, account_num, company_name) VALUES (11, 'A011', 'Acme');"
        "INSERT INTO qvbox (box_id, account_num, qvbox_snum) VALUES (21, 'A011', 'QV000021');"
        "INSERT INTO cdspecs (media) VALUES ('DVD');"
        "INSERT INTO cdrequests (id, state, boxid, accountid, setid, media, username, buf_dir, receivedtime, "
        "producetime, bsetname) VALUES (12, 2, 21, 11, 1, 'DVD', 'op', '', '01/02/2026 10:00:00', "
        "'00/00/0000 00:00:00', 'Docs')"));
    COperatorConsole data;
    ASSERT_TRUE(LogIn(data, "dataop"));
    const std::string sLeafBuffer = MediaRoot(nLeaf) + "/buf";
    struct StartCase {
        const char* pszWhat;
        size_t nNode;
        std::string sPath;
    };
    const StartCase refused[] = {
        {"the leaf's directory on the director", m_nDirector, MediaRoot(nLeaf) + "/x"},
        {"the leaf's directory on the other leaf", nOther, MediaRoot(nLeaf) + "/x"},
        {"the director's directory on the leaf", nLeaf, MediaRoot(m_nDirector) + "/x"},
    };
    for (const StartCase& c : refused) {
        const CApiError error = RestoreCD(data, 4, Buffer(NodeId(c.nNode), c.sPath));
        EXPECT_TRUE(HasKey(error, "QVERR_PATH_OUTSIDE_ROOTS")) << c.pszWhat << ": " << error.m_sText;
        EXPECT_FALSE(fs::exists(c.sPath)) << c.pszWhat;
    }
    EXPECT_EQ(Query("SELECT cluster_id, buf_dir FROM cdrequests"), "0|\n");
    EXPECT_EQ(Query("SELECT count(*) FROM cd_buffer_path"), "0\n");

    const CApiError started = RestoreCD(data, 4, Buffer(NodeId(nLeaf), sLeafBuffer));
    ASSERT_EQ(started.m_nNumber, 0) << started.m_sText << m_pCluster->ErrorTexts();
    EXPECT_TRUE(fs::is_directory(sLeafBuffer));
    EXPECT_EQ(Query("SELECT cluster_id, buf_dir FROM cdrequests"),
              std::to_string(NodeId(nLeaf)) + "|" + sLeafBuffer + "/\n");
    EXPECT_EQ(Query("SELECT cluster_id, buffer_path FROM cd_buffer_path"),
              std::to_string(NodeId(nLeaf)) + "|" + sLeafBuffer + "/\n");
    // The director reports each node's buffer path.
    for (size_t i = 0; i < 3; ++i) {
        RestoreCDReq header;
        header.m_nNodeId = NodeId(i);
        RestoreCD_Response_Msg paths;
        ASSERT_EQ(RestoreCD(data, 3, header, &paths).m_nNumber, 0);
        std::vector<std::string> listed;
        for (const RestoreCDList& item : paths.m_Items)
            listed.push_back(item.m_sBufferDir);
        EXPECT_EQ(listed, i == nLeaf ? std::vector<std::string>{sLeafBuffer + "/"} : std::vector<std::string>{})
            << "node " << NodeId(i);
    }

    // A finished image in the leaf's buffer: only the leaf may look at it.
    // The writer started above may be at work in the folder: waited for.
    EXPECT_TRUE(WaitUntil([&] { return Query("SELECT state FROM cdrequests") != "3\n"; }, 60s));
    fs::create_directories(sLeafBuffer + "/12");
    WriteFileBytes(sLeafBuffer + "/12/meta.db", std::string("x"));
    struct CheckCase {
        const char* pszWhat;
        size_t nNode;
        std::string sPath;
        int64_t nState;  // -100: refused as outside the node's roots
    };
    const CheckCase checks[] = {
        {"on the leaf", nLeaf, sLeafBuffer, -1},
        {"on the leaf, no image", nLeaf, MediaRoot(nLeaf) + "/none", 0},
        {"on the director", m_nDirector, sLeafBuffer, -100},
        {"on the other leaf", nOther, sLeafBuffer, -100},
    };
    for (const CheckCase& c : checks) {
        RestoreCD_Response_Msg response;
        response.m_Header.m_nImageState = 99;
        const CApiError error = RestoreCD(data, 5, Buffer(NodeId(c.nNode), c.sPath), &response);
        if (c.nState == -100) {
            EXPECT_TRUE(HasKey(error, "QVERR_PATH_OUTSIDE_ROOTS")) << c.pszWhat << ": " << error.m_sText;
            continue;
        }
        EXPECT_EQ(error.m_nNumber, 0) << c.pszWhat << ": " << error.m_sText;
        EXPECT_EQ(response.m_Header.m_nImageState, c.nState) << c.pszWhat;
    }

    // The cancel, asked at the director, is the leaf's: the image goes,
    // then the order.
    const std::string sState = Query("SELECT state FROM cdrequests");
    RestoreCDReq cancel = Buffer(0, "");
    cancel.m_nState = std::atoi(sState.c_str());
    const CApiError cancelled = RestoreCD(data, 0, cancel);
    EXPECT_EQ(cancelled.m_nNumber, 0) << cancelled.m_sText;
    EXPECT_TRUE(WaitUntil([&] { return Query("SELECT count(*) FROM cdrequests") == "0\n"; }, 60s))
        << Query("SELECT state FROM cdrequests") << m_pCluster->ErrorTexts();
    EXPECT_FALSE(fs::exists(sLeafBuffer + "/12"));
    EXPECT_TRUE(fs::is_directory(sLeafBuffer));
    // Both activities of the order, the writer and the removal, ran on the
    // leaf (their session rows name the node; the writer's description is
    // its name and the set's, the removal's goes on with the set's name).
    EXPECT_EQ(Query("SELECT count(*), min(cluster_id), max(cluster_id) FROM connection_log "
                    "WHERE description = 'Media writer - Docs' OR description LIKE '% 12 - %'"),
              "2|" + std::to_string(NodeId(nLeaf)) + "|" + std::to_string(NodeId(nLeaf)) + "\n");
}

}  // namespace opermediaorderscluster_pg
