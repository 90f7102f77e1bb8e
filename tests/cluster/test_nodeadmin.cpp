// The director's node administration: AddNode and DelNode rewrite the whole
// node-list file (every line as read, each ended by LF, the byte-order mark
// dropped), refuse with too few links or a live node in the way, and reload
// the list; ReloadNodeList keeps the list it has when the file no longer
// holds this node.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "api/apimanager.h"
#include "api/xdrarchive.h"
#include "cluster/clustermanager.h"
#include "common/keynumber.h"
#include "common/tempdir.h"
#include "common/testchannel.h"
#include "ombrixapi/apierror.h"
#include "qvlocale/localizedstring.h"
#include "util/config/configfile.h"
#include "util/localdate.h"

namespace {

// The dates that AddNode and DelNode write into the list depend on the clock, so it is pinned to
// this instant: SetUp hands it to the manager and AdminDateText formats the same value.
constexpr time_t kAdminNow = 1700000000;

std::string AdminDateText()
{
    // Built by FormatLocalizedDate rather than kept as a literal, so the expected text follows
    // whatever that function yields for kAdminNow.
    std::string sDate;
    FormatLocalizedDate(sDate, kAdminNow, DATE_STYLE_DATETIME);
    return sDate;
}

// A link that reports itself connected (an in-memory channel).
std::shared_ptr<Api_Manager> ConnectedTestLink()
{
    auto pManager = std::make_shared<Api_Manager>(0, false);
    pManager->Attach(std::make_shared<XDRArchive>(new CTestChannel(), 1024, 1024), nullptr);
    return pManager;
}

// Each case writes a list, joins as a chosen node with chosen links, calls the operation, then
// compares three things: the file's bytes, the nodes the manager now holds and the events it
// raised. The manager is the fixture's own, not the global one, so cases share no node list or
// links.
class NodeAdmin : public ::testing::Test, protected CTestDir {
protected:
    NodeAdmin() : CTestDir("qvnodeadmin_test_") {}
    void SetUp() override
    {
        ASSERT_TRUE(IsCreated());
        std::filesystem::create_directories(Path("root/cluster"));
        m_Cluster.SetClock([] { return kAdminNow; });
        // Records events in the order they arrive, which lets a case check both that one was
        // raised and that a refused call raised none.
        m_Cluster.SetClusterEventObserver(
            [this](int nEvent, const std::string& sText) { m_Events.emplace_back(nEvent, sText); });
    }
    void TearDown() override
    {
        // The links are never driven: the events posted on them wait in
        // their queues until the links are shut down.
        for (int64_t nId = 1; nId <= 9; ++nId) {
            // Ids 1 to 9 cover all links made here, the highest being node 4, and ids without a
            // link are skipped. pLink holds its own reference, so the link outlives both calls
            // below.
            if (std::shared_ptr<Api_Manager> pLink = m_Cluster.GetNodeConnection(nId)) {
                pLink->Close(true);
                pLink->Shutdown();
            }
            m_Cluster.SetNodeConnection(nId, nullptr);
        }
    }

    // Binary mode keeps the CR, LF and byte-order mark bytes as given. Opening truncates the file,
    // so a second call replaces the list, and the temporary stream is closed at the end of the
    // statement, before the manager reads.
    void WriteNodeList(const std::string& sText) { std::ofstream(Path("root/cluster/config"), std::ios::binary) << sText; }
    std::string NodeList() { return ReadFile(Path("root/cluster/config")); }
    // Reads the configuration as node nId with links to the given nodes.
    void Join(int nId, const std::vector<int64_t>& links)
    {
        // The node's number comes from "ClusterID", while the nodes come from the file under root,
        // so the cases call WriteNodeList before Join.
        CConfigFile config;
        config.SetValue("ClusterID", std::to_string(nId).c_str());
        CApiError error;
        ASSERT_TRUE(m_Cluster.ReadClusterConfig(config, Path("root"), error)) << error.m_sText;
        for (int64_t nLink : links)
            m_Cluster.SetNodeConnection(nLink, ConnectedTestLink());
    }

    CClusterManager m_Cluster;
    std::vector<std::pair<int, std::string>> m_Events;
};

} // namespace

TEST_F(NodeAdmin, AddNodeRewritesTheWholeFileAndAppendsTheAddedLine)
{
    // One list with every oddity at once: a byte-order mark, CRLF ends, an empty line, a line
    // without a port, a trailing comment with a comma in it, and a last line without an end.
    WriteNodeList("\xEF\xBB\xBF# the cluster\r\nhost-a 4406\r\n\r\nlonely\r\nhost-b 4407 # Added, before\r\nhost-c 4408");
    // Three nodes: (3 + 1) / 2 = 2 links are needed.
    Join(1, {2, 3});
    CApiError error;
    ASSERT_TRUE(m_Cluster.AddNode("host-d", 4409, error)) << error.m_sText;
    // The empty line is gone. "lonely" stays in the file though it counts as no node, and host-c
    // gains the LF it lacked, without which the added node would run on in its line.
    EXPECT_EQ(NodeList(), "# the cluster\nhost-a 4406\nlonely\nhost-b 4407 # Added, before\nhost-c 4408\n"
                          "host-d 4409 # Added, " + AdminDateText() + "\n");
    ASSERT_EQ(m_Cluster.GetNodeCount(), 4u);
    // The vector counts from 0, so the new node 4 is at index 3.
    EXPECT_EQ(m_Cluster.GetNodes().at(3).m_sHost, "host-d");
    EXPECT_EQ(m_Cluster.GetNodes().at(3).m_nPort, 4409);
    EXPECT_EQ(m_Events, (std::vector<std::pair<int, std::string>>{{13, "AddNode"}}));
    // No temporary file is left beside the list.
    size_t nFiles = 0;
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(Path("root/cluster")))
        ++nFiles;
    EXPECT_EQ(nFiles, 1u);
}

TEST_F(NodeAdmin, AddNodeNeedsHalfOfTheNodesLinked)
{
    const std::string sList = "n1 1\nn2 2\nn3 3\nn4 4\n";
    WriteNodeList(sList);
    Join(1, {4});
    CApiError error;
    // Four nodes: (4 + 1) / 2 = 2 links are needed, one is there.
    EXPECT_FALSE(m_Cluster.AddNode("n5", 5, error));
    EXPECT_EQ(error.m_nNumber, KeyNumber("QVERR_N1_CONNECTIONS_TOO_FEW_ADD_NODE"));
    // A refusal must leave the file byte for byte as it was, not merely equal in its nodes.
    EXPECT_EQ(NodeList(), sList);
    EXPECT_TRUE(m_Events.empty());

    // Node 3 brings the links to the 2 needed. The same manager then accepts the same call, so the
    // refusal left nothing behind that blocks it.
    m_Cluster.SetNodeConnection(3, ConnectedTestLink());
    ASSERT_TRUE(m_Cluster.AddNode("n5", 5, error)) << error.m_sText;
    EXPECT_EQ(m_Cluster.GetNodeCount(), 5u);
}

TEST_F(NodeAdmin, AddNodeRefusesAddressesThatWouldNotReadBackAsThatNode)
{
    const std::string sList = "n1 1\nn2 2\n";
    WriteNodeList(sList);
    // Two nodes need (2 + 1) / 2 = 1 link, and node 2 gives it, so the refusals below can only
    // come from the address.
    Join(1, {2});
    // The ports 0 and 65536 lie just outside the range and the host of 1025 characters is one too
    // long. A space or tab would split the host, '#' would begin a comment, and the LF would
    // smuggle in a second node "n9 9".
    struct Case {
        std::string sHost;
        int nPort;
    } const refused[] = {
        {"", 1},         {"two words", 1}, {"tab\there", 1},         {"line\nn9 9", 1},
        {"a#b", 1},      {"ok", 0},        {"ok", 65536},           {std::string(1025, 'h'), 1},
        {"under_score", 1}, {"a:b", 1},    {"h\xC3\xBCgel", 1},      {"x/y", 1},
        {"ctl\x01", 1},
    };
    for (const Case& c : refused) {
        // Fresh for each address, so a number left by the previous refusal cannot satisfy the
        // check.
        CApiError error;
        EXPECT_FALSE(m_Cluster.AddNode(c.sHost, c.nPort, error)) << c.sHost << " " << c.nPort;
        EXPECT_EQ(error.m_nNumber, KeyNumber("QVERR_N1_INVALID_NODE_ADDRESS")) << c.sHost;
    }
    EXPECT_EQ(NodeList(), sList);

    // The longest host there may be reads back as the new node.
    const std::string sLongest(1024, 'h');
    CApiError error;
    ASSERT_TRUE(m_Cluster.AddNode(sLongest, 65535, error)) << error.m_sText;
    ASSERT_EQ(m_Cluster.GetNodeCount(), 3u);
    EXPECT_EQ(m_Cluster.GetNodes().at(2).m_sHost, sLongest);
}

TEST_F(NodeAdmin, DelNodeCommentsOutTheNodeAndAllAfterIt)
{
    WriteNodeList("n1 1\n# spare\nn2 2\nn3 3 # third\nn4 4\r\nn5 5\n");
    // The link to node 2 lies before node 3 and so does not stand in the way of its deletion.
    Join(1, {2});
    CApiError error;
    ASSERT_TRUE(m_Cluster.DelNode(3, error)) << error.m_sText;
    const std::string sDate = AdminDateText();
    // A node's number is its place among the node lines, "# spare" not counted, so node 3 is n3.
    // Its own comment is kept and the deletion note follows it; n4 loses its CR before the note is
    // added.
    EXPECT_EQ(NodeList(), "n1 1\n# spare\nn2 2\n"
                          "# n3 3 # third # Deleted, " + sDate + "\n"
                          "# n4 4 # Deleted, " + sDate + "\n"
                          "# n5 5 # Deleted, " + sDate + "\n");
    EXPECT_EQ(m_Cluster.GetNodeList(), (std::vector<std::string>{"n1", "n2"}));
    EXPECT_EQ(m_Events, (std::vector<std::pair<int, std::string>>{{13, "DelNode"}}));
}

TEST_F(NodeAdmin, DelNodeRefusesWhileANodeAtOrAfterItIsLive)
{
    const std::string sList = "n1 1\nn2 2\nn3 3\nn4 4\nn5 5\n";
    WriteNodeList(sList);
    // This node is 2, with links to 1 and 4. Node 3 has no link itself, but 4 comes after it, so
    // deleting 3 would take a live node out too.
    Join(2, {1, 4});
    struct Case {
        const char* pszWhat;
        int nNode;
    } const cases[] = {
        {"a linked node after it", 3},
        {"the linked node itself", 4},
        {"this node", 2},
        {"no node number", 0},
    };
    for (const Case& c : cases) {
        CApiError error;
        EXPECT_FALSE(m_Cluster.DelNode(c.nNode, error)) << c.pszWhat;
        EXPECT_EQ(error.m_nNumber, KeyNumber("QVERR_N1_ACTIVE_DEL_NODE")) << c.pszWhat;
    }
    EXPECT_EQ(NodeList(), sList);
    EXPECT_TRUE(m_Events.empty());

    CApiError error;
    // Nothing at or after node 5 is linked, and the links to 1 and 4 lie before it, so the
    // deletion goes through.
    EXPECT_TRUE(m_Cluster.DelNode(5, error)) << error.m_sText;
    EXPECT_EQ(m_Cluster.GetNodeCount(), 4u);
}

TEST_F(NodeAdmin, ReloadTakesANewListAndKeepsTheOldOneWithoutThisNode)
{
    WriteNodeList("n1 1\nn2 2\nn3 3\n");
    Join(3, {});
    // The third line now names another host. The reload still succeeds, as this node is found by
    // its number 3 within the list and not by its name.
    WriteNodeList("n1 1\nn2 2\nm3 30\nn4 4\n");
    CApiError error;
    ASSERT_TRUE(m_Cluster.ReloadNodeList(error)) << error.m_sText;
    EXPECT_EQ(m_Cluster.GetNodeList(), (std::vector<std::string>{"n1", "n2", "m3", "n4"}));

    // Two nodes leave no place for number 3, so the reload fails and the four nodes read before
    // stay in use.
    WriteNodeList("n1 1\nn2 2\n");
    EXPECT_FALSE(m_Cluster.ReloadNodeList(error));
    EXPECT_EQ(error.m_nNumber, KeyNumber("QVERR_N1_CLUSTERID_OUT_OF_RANGE"));
    EXPECT_EQ(m_Cluster.GetNodeCount(), 4u);

    // A missing file is treated like a list without this node: the call fails and the old nodes
    // remain.
    std::filesystem::remove(Path("root/cluster/config"));
    EXPECT_FALSE(m_Cluster.ReloadNodeList(error));
    EXPECT_EQ(m_Cluster.GetNodeCount(), 4u);
}

TEST_F(NodeAdmin, AJoinPassReadsTheListAgainAndEndsJoining)
{
    WriteNodeList("n1 1\nn2 2\n");
    Join(2, {});
    // Shortened after Join, so the pass can only fail if JoinCluster reads the file again instead
    // of using the two nodes it already holds.
    WriteNodeList("n1 1\n");
    EXPECT_FALSE(m_Cluster.JoinCluster());
    EXPECT_EQ(m_Cluster.GetJoinErrorText(),
              CTranslatedLocalizedString("QVERR_N1_CLUSTERID_OUT_OF_RANGE", CFormattableData(int32_t{2}),
                                         CFormattableData(int32_t{1}))
                  .m_sText);
    // A failed pass must end joining as well, or callers of WaitWhileJoining would wait out their
    // whole limit.
    EXPECT_FALSE(m_Cluster.IsJoining());
    EXPECT_FALSE(m_Cluster.IsJoined());
    EXPECT_FALSE(m_Cluster.IsDirector());
    EXPECT_TRUE(m_Cluster.WaitWhileJoining(std::chrono::milliseconds(0)));

    // A waiter is woken when joining ends.
    m_Cluster.SetJoining(true);
    // The result tells whether joining has ended, so a limit that runs out while it goes on gives
    // false.
    EXPECT_FALSE(m_Cluster.WaitWhileJoining(std::chrono::milliseconds(1)));
    // Joining may end before or after the wait below begins; both orders must give true, so the
    // case does not depend on timing.
    std::thread ending([this] { m_Cluster.SetJoining(false); });
    EXPECT_TRUE(m_Cluster.WaitWhileJoining(std::chrono::seconds(10)));
    ending.join();
}
