// The cluster configuration of a node: the node-list file's lines, and the
// start-up's reading of "ClusterID" with the node list under the backup root
// (not clustered without the key; refused ids, a missing list and an id
// beyond the list fail with their messages, keeping the id read but no
// node list).
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "cluster/clustermanager.h"
#include "cluster/nodelist.h"
#include "common/keynumber.h"
#include "common/tempdir.h"
#include "ombrixapi/apierror.h"
#include "qvlocale/localizedstring.h"
#include "util/config/configfile.h"

namespace {

std::string Hosts(const std::vector<NodeEntry>& nodes)
{
    std::string sOut;
    for (const NodeEntry& node : nodes)
        sOut += node.m_sHost + ":" + std::to_string(node.m_nPort) + " ";
    return sOut;
}

struct NodeListCase {
    const char* pszName;
    std::string sText;
    std::string sNodes;
};

} // namespace

TEST(ClusterNodeList, LinesCommentsAndMarksAsTheFileGivesThem)
{
    const std::string sLong(5000, 'h');
    const NodeListCase cases[] = {
        {"nodes, comments and a host without a port",
         "# the cluster\nnode1 4406\n\n  # node 2 follows\nnode2 4407 # Added, today\nlonely\nnode3\t4408 extra\n",
         "node1:4406 node2:4407 node3:4408 "},
        {"byte-order mark and CR LF", "\xEF\xBB\xBFnode1 1\r\nnode2 2\r\n", "node1:1 node2:2 "},
        {"a mark later in the file is text", "node1 1\n\xEF\xBB\xBFnode2 2\n", "node1:1 \xEF\xBB\xBFnode2:2 "},
        {"commented-out node and a port inside the comment", "# node0 4405 # Deleted\nnode1 # 4406\nnode2 7",
         "node2:7 "},
        {"a port that is not a number", "node1 port\nnode2 -5\n", "node2:-5 "},
        // The first 4095 bytes are a host without a port; the rest of the
        // line is read as a line of its own.
        {"a line longer than 4095 bytes is cut", sLong + " 9\nnode2 2\n",
         std::string(905, 'h') + ":9 node2:2 "},
        {"a host over 1 KiB is no node", std::string(1025, 'h') + " 1\n" + std::string(1024, 'k') + " 2\n",
         std::string(1024, 'k') + ":2 "},
        {"empty file", "", ""},
    };
    for (const NodeListCase& c : cases)
        EXPECT_EQ(Hosts(ParseNodeList(c.sText)), c.sNodes) << c.pszName;
}

class ClusterConfig : public ::testing::Test, protected CTestDir {
protected:
    ClusterConfig() : CTestDir("qvclusterconfig_test_") {}
    void SetUp() override
    {
        ASSERT_TRUE(IsCreated());
        std::filesystem::create_directories(Path("root/cluster"));
    }
    void TearDown() override { g_ClusterManager.SetClusterConfiguration(0, {}); }

    void WriteNodeList(const std::string& sText) { std::ofstream(Path("root/cluster/config")) << sText; }
    bool Read(const char* pszClusterID, CApiError& error)
    {
        CConfigFile config;
        config.SetValue("Backup Root", Path("root").c_str());
        if (pszClusterID != nullptr)
            config.SetValue("ClusterID", pszClusterID);
        // The backup root as Initialize hands it over, without the slash
        // here: the reader adds it.
        return g_ClusterManager.ReadClusterConfig(config, Path("root"), error);
    }
};

TEST_F(ClusterConfig, WithoutAnIdTheNodeStaysStandAloneAndReadsNoList)
{
    // A node list that would fail if it were read.
    WriteNodeList("");
    for (const char* pszValue : {static_cast<const char*>(nullptr), ""}) {
        g_ClusterManager.SetClusterConfiguration(3, {"a", "b", "c"});
        CApiError error;
        EXPECT_TRUE(Read(pszValue, error)) << error.m_sText;
        EXPECT_EQ(g_ClusterManager.GetClusterID(), 0);
        EXPECT_EQ(g_ClusterManager.GetNodeCount(), 0u);
    }
}

TEST_F(ClusterConfig, NodeWithinTheListJoinsItsConfiguration)
{
    WriteNodeList("\xEF\xBB\xBF# three nodes\nhost-a 4406\nhost-b 4407 # Added\nhost-c 4408\n");
    CApiError error;
    ASSERT_TRUE(Read(" 2 ", error)) << error.m_sText;
    EXPECT_EQ(g_ClusterManager.GetClusterID(), 2);
    EXPECT_TRUE(g_ClusterManager.IsClustered());
    EXPECT_EQ(g_ClusterManager.GetNodeList(), (std::vector<std::string>{"host-a", "host-b", "host-c"}));
    EXPECT_EQ(g_ClusterManager.GetNodes().at(1).m_nPort, 4407);

    // Without the keys of the node links the join fails with its own message.
    EXPECT_FALSE(g_ClusterManager.JoinCluster());
    EXPECT_EQ(g_ClusterManager.GetJoinErrorText(),
              CTranslatedLocalizedString("QVERR_N1_JOIN_UNAVAILABLE", CFormattableData(int32_t{2})).m_sText);
}

TEST_F(ClusterConfig, RefusedConfigurationsFailKeepingTheIdReadButNoNodeList)
{
    WriteNodeList("host-a 1\n# host-x 9\nhost-b 2\nhost-c 3\n");
    // The id read stays even when it is refused (a text that is not a
    // whole number fitting an int reads as 0); no node list is kept.
    struct Case {
        const char* pszValue;
        const char* pszKey;
        int nKeptId;
    } const cases[] = {
        {"0", "QVERR_N1_NOT_POSITIVE_CLUSTERID", 0},
        {"-3", "QVERR_N1_NOT_POSITIVE_CLUSTERID", -3},
        {"two", "QVERR_N1_NOT_POSITIVE_CLUSTERID", 0},
        {"2x", "QVERR_N1_NOT_POSITIVE_CLUSTERID", 0},
        {"99999999999", "QVERR_N1_NOT_POSITIVE_CLUSTERID", 0},
        {"4", "QVERR_N1_CLUSTERID_OUT_OF_RANGE", 4},
    };
    for (const Case& c : cases) {
        CApiError error;
        EXPECT_FALSE(Read(c.pszValue, error)) << c.pszValue;
        EXPECT_EQ(error.m_nNumber, KeyNumber(c.pszKey)) << c.pszValue << ": " << error.m_sText;
        EXPECT_EQ(error.m_nType, 0x301);
        EXPECT_EQ(g_ClusterManager.GetClusterID(), c.nKeptId) << c.pszValue;
        EXPECT_EQ(g_ClusterManager.GetNodeCount(), 0u) << c.pszValue;
    }
    CApiError error;
    ASSERT_FALSE(Read("4", error));
    EXPECT_NE(error.m_sText.find('4'), std::string::npos) << error.m_sText;
    EXPECT_NE(error.m_sText.find('3'), std::string::npos) << "the node count: " << error.m_sText;
}

TEST_F(ClusterConfig, MissingNodeListNamesItsPath)
{
    CApiError error;
    EXPECT_FALSE(Read("1", error));
    EXPECT_EQ(error.m_nNumber, KeyNumber("QVERR_N1_CONFIG_FILE_MISSING"));
    EXPECT_NE(error.m_sText.find(Path("root") + "/cluster/config"), std::string::npos) << error.m_sText;
    EXPECT_EQ(g_ClusterManager.GetClusterID(), 1) << "kept";
    EXPECT_EQ(g_ClusterManager.GetNodeCount(), 0u);
}
