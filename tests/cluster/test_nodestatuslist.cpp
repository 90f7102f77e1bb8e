// The cluster's view of its nodes: the negotiator's rows of peers, links
// and this node, its peers following a changed node list, the leaves'
// status words kept with their links, and the manager's questions to the
// nodes (a link that does not answer in time shows code 2) and link rows.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "api/apimanager.h"
#include "api/eventlog.h"
#include "api/xdrarchive.h"
#include "cluster/clustermanager.h"
#include "cluster/noderoute.h"
#include "cluster/joinnegotiator.h"
#include "cluster/nodestatus.h"
#include "common/keynumber.h"
#include "common/tempdir.h"
#include "common/testchannel.h"
#include "common/waituntil.h"
#include "ombrixapi/records/transportrecords.h"
#include "qvlocale/localizedstring.h"
#include "util/config/configfile.h"

using namespace std::chrono_literals;

namespace nodestatuslist {

namespace {

// A link that reports itself connected and never answers.
std::shared_ptr<Api_Manager> SilentLink()
{
    auto pManager = std::make_shared<Api_Manager>(0, false);
    pManager->Attach(std::make_shared<XDRArchive>(new CTestChannel(), 1024, 1024), nullptr);
    return pManager;
}

// A transport without a network: Connect fails with an error and hands back null, while
// StartListener reports success so that a join can go on. A link therefore reaches the negotiator
// only when a test passes one to OnAccepted.
class CNoTransport : public INegotiatorTransport {
public:
    bool StartListener(CClusterJoinNegotiator&, int32_t, CApiError&) override { return true; }
    void StopListener() override {}
    std::shared_ptr<INegotiatorLink> Connect(CClusterJoinNegotiator&, const PeerEntry&, CApiError& error) override
    {
        error.SetError(-1, "no network", 0x301);
        return nullptr;
    }
};

// A link in memory that refuses the negotiator's outgoing Identify and Vote calls with an error
// and swallows posted votes. The join gets no answer to count over it, and this node keeps state 2
// while the rows are compared.
class CQuietLink : public INegotiatorLink {
public:
    explicit CQuietLink(uint64_t nSerial) : m_nSerial(nSerial) {}
    uint64_t Serial() const override { return m_nSerial; }
    bool IsUp() const override { return !m_bClosed; }
    void Close() override { m_bClosed = true; }
    void CallIdentify(const ClusterIdentifyReq&, ClusterIdentifyResp&, CApiError& error) override
    {
        error.SetError(-1, "refused", 0x301);
    }
    void CallVote(int32_t, const ClusterVoteReq&, ClusterVoteResp&, CApiError& error) override
    {
        error.SetError(-1, "refused", 0x301);
    }
    void PostVote(int32_t, const ClusterVoteReq&) override {}

private:
    uint64_t m_nSerial;
    // Atomic because the join runs on a std::async thread while the test thread asks IsUp.
    std::atomic<bool> m_bClosed{false};
};

// Ids count from 1, so a row can be checked against its id: Nodes(3) gives n1 4401, n2 4402 and n3
// 4403.
std::vector<NodeEntry> Nodes(int nCount)
{
    std::vector<NodeEntry> nodes;
    for (int i = 1; i <= nCount; ++i)
        nodes.push_back(NodeEntry{"n" + std::to_string(i), 4400 + i});
    return nodes;
}

// Flattens a row to "id:state:host:port", for example "3:2:n3:4403", so that one comparison of
// vectors checks both the contents and the order of the rows.
std::vector<std::string> RowTexts(const std::vector<NodeStatusRow>& rows)
{
    std::vector<std::string> texts;
    for (const NodeStatusRow& row : rows)
        texts.push_back(std::to_string(row.nNodeId) + ":" + std::to_string(row.nState) + ":" + row.sHost + ":" +
                        std::to_string(row.nPort));
    return texts;
}

// Node 1 of three, joining, with node 2 linked.
class NodeRows : public ::testing::Test {
protected:
    NodeRows()
    {
        CClusterJoinNegotiator::SOptions options;
        options.transport = std::make_shared<CNoTransport>();
        options.passPause = 1ms;
        // Ignores the length asked for and sleeps 1 ms, so that no pause of the join slows the
        // tests down.
        options.sleep = [](std::chrono::milliseconds) { std::this_thread::sleep_for(1ms); };
        options.logEvent = [](int, const CTranslatedLocalizedString&) {};
        options.leafLost = [](int64_t) {};
        m_pNegotiator = std::make_unique<CClusterJoinNegotiator>(options);
    }
    // The stop request must come first, since Negotiate runs on the other thread until it is told
    // to end. Waiting for it keeps Shutdown from running beside a join that still uses the
    // negotiator. A test that started no join has a future without a state, which must not be
    // waited on.
    ~NodeRows() override
    {
        m_pNegotiator->RequestStop();
        if (m_Join.valid())
            m_Join.wait();
        m_pNegotiator->Shutdown();
    }
    void JoinWithNode2()
    {
        m_Join = std::async(std::launch::async, [this] { return m_pNegotiator->Negotiate(Nodes(3), 1); });
        // Negotiate starts on its own thread, so the node list may not be taken in yet. Three rows
        // show that it is, and only then can node 2 identify itself.
        ASSERT_TRUE(WaitUntil([this] {
            std::vector<NodeStatusRow> rows;
            m_pNegotiator->ListNodeRows(rows, false);
            return rows.size() == 3;
        }));
        // The link is announced first and identified second: HandleIdentify ties it to node 2. The
        // node count of 3 matches the list given to Negotiate.
        auto pLink = std::make_shared<CQuietLink>(7);
        m_pNegotiator->OnAccepted(pLink);
        ClusterIdentifyReq request;
        request.m_nNodeId = 2;
        request.m_nNodeCount = 3;
        ClusterIdentifyResp response;
        CApiError error;
        m_pNegotiator->HandleIdentify(pLink, request, response, error);
        ASSERT_EQ(error.m_nNumber, 0) << error.m_sText;
        m_pLink = pLink;
    }

    // Declared before m_Join and so destroyed after it: the future of std::async waits in its
    // destructor, and its task still uses the negotiator.
    std::unique_ptr<CClusterJoinNegotiator> m_pNegotiator;
    std::future<int32_t> m_Join;
    std::shared_ptr<CQuietLink> m_pLink;
};

}  // namespace

// A stop adds 2 to a role's code: a leaf goes from 3 to 5, a director from 4 to 6. A joining node
// shows 2 either way.
TEST(NodeStates, OwnCodesFromTheJoinStateAndOthersFromTheirBits)
{
    struct Case {
        int32_t nJoinState;
        bool bStopping;
        int32_t nExpected;
    } const own[] = {
        {joinstate::kJoining, false, 2}, {joinstate::kJoining, true, 2},  {joinstate::kLeaf, false, 3},
        {joinstate::kLeaf, true, 5},     {joinstate::kDirector, false, 4}, {joinstate::kDirector, true, 6},
    };
    for (const Case& c : own)
        EXPECT_EQ(OwnNodeState(c.nJoinState, c.bStopping), c.nExpected) << c.nJoinState << " " << c.bStopping;
    // Of the bits, 1 is the leaf, 2 the director and 4 the stop. 5 is 1 + 4 and shows 5; 6 is 2 +
    // 4 and shows 6. With both role bits set (3) the director wins and shows 4, and a stop without
    // a role (4) stays at 2.
    struct Bits {
        int64_t nBits;
        int32_t nExpected;
    } const others[] = {{0, 2}, {4, 2}, {1, 3}, {5, 5}, {2, 4}, {6, 6}, {3, 4}};
    for (const Bits& b : others)
        EXPECT_EQ(NodeStateOfBits(b.nBits), b.nExpected) << b.nBits;
}

TEST_F(NodeRows, PeersLinksAndThisNodeInTheirOrderAndThePeersFollowTheNodeList)
{
    JoinWithNode2();
    std::vector<NodeStatusRow> rows;
    m_pNegotiator->ListNodeRows(rows, true);
    // Peers without a link come first, then the linked nodes, and this node last although its id
    // is the lowest.
    EXPECT_EQ(RowTexts(rows), (std::vector<std::string>{"3:2:n3:4403", "2:2:n2:4402", "1:2:n1:4401"}));

    // Growing to five: nodes 4 and 5 are peers to contact, and a node of
    // five may identify now.
    m_pNegotiator->UpdateNodeList(Nodes(5));
    EXPECT_EQ(m_pNegotiator->GetNodeCount(), 5);
    // The vector still holds the three rows of the call before; the five rows expected show that
    // the list replaces them and does not append.
    m_pNegotiator->ListNodeRows(rows, false);
    EXPECT_EQ(RowTexts(rows), (std::vector<std::string>{"3:2:n3:4403", "4:2:n4:4404", "5:2:n5:4405", "2:2:n2:4402",
                                                        "1:2:n1:4401"}));
    std::string sHost;
    EXPECT_TRUE(m_pNegotiator->GetNodeHost(5, sHost));
    EXPECT_EQ(sHost, "n5");

    // Shrinking to one: the peers above go, the link to node 2 stays.
    m_pNegotiator->UpdateNodeList(Nodes(1));
    m_pNegotiator->ListNodeRows(rows, false);
    // Nodes(1) no longer names n2, yet its row keeps host and port: a linked node's row does not
    // depend on the current list.
    EXPECT_EQ(RowTexts(rows), (std::vector<std::string>{"2:2:n2:4402", "1:2:n1:4401"}));
    EXPECT_TRUE(m_pLink->IsUp());
}

// The words run 100, 101, 102 and so on, so a shifted or swapped word would show. Node 3 is in the
// node list but has no link, so its report leaves no record and the count stays at one.
TEST_F(NodeRows, ALeafsWordsStayWithItsLinkAndAReportForANodeWithoutOneIsDropped)
{
    JoinWithNode2();
    LeafStatusWords words{};
    for (size_t i = 0; i < words.size(); ++i)
        words[i] = static_cast<int64_t>(i) + 100;
    m_pNegotiator->UpdateLeafStatus(2, words);
    m_pNegotiator->UpdateLeafStatus(3, LeafStatusWords{7});
    std::vector<LeafStatusRecord> records;
    m_pNegotiator->GetLeafStatusList(records);
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].nNodeId, 2);
    EXPECT_EQ(records[0].words, words);

    // The link closed: no record is left.
    m_pNegotiator->OnConnectionClosed(m_pLink->Serial());
    m_pNegotiator->GetLeafStatusList(records);
    EXPECT_TRUE(records.empty());
}

// A manager that reads its nodes from a real config file in a temporary directory and acts as node
// 1, the director. Nodes have no connection until a test sets one.
class ManagerNodeStatus : public ::testing::Test, protected CTestDir {
protected:
    ManagerNodeStatus() : CTestDir("qvnodestatus_test_") {}
    void SetUp() override
    {
        ASSERT_TRUE(IsCreated());
        std::filesystem::create_directories(Path("root/cluster"));
        // The stream is a temporary and closes at the end of this statement, so the file is
        // complete before ReadClusterConfig reads it.
        std::ofstream(Path("root/cluster/config")) << "n1 4401\nn2 4402\nn3 4403\n";
        CConfigFile config;
        config.SetValue("ClusterID", "1");
        CApiError error;
        ASSERT_TRUE(m_Cluster.ReadClusterConfig(config, Path("root"), error)) << error.m_sText;
        m_Cluster.SetDirector(true);
        // Bounds the wait for a silent link to 200 ms. The setting lies outside m_Cluster and
        // would outlive the test, so TearDown sets it back to 0.
        SetNodeRequestTimeoutMs(200);
    }
    void TearDown() override
    {
        SetNodeRequestTimeoutMs(0);
        for (int64_t nId = 1; nId <= 3; ++nId) {
            // The local pointer keeps the link alive through Close and Shutdown; the manager's own
            // reference goes afterwards. Ids without a connection are skipped.
            if (std::shared_ptr<Api_Manager> pLink = m_Cluster.GetNodeConnection(nId)) {
                pLink->Close(true);
                pLink->Shutdown();
            }
            m_Cluster.SetNodeConnection(nId, nullptr);
        }
    }
    CClusterManager m_Cluster;
};

namespace {

struct SStatusEvent {
    int64_t nError;
    std::string sUser;
    std::string sExText;
};
std::vector<SStatusEvent> g_StatusEvents;  // the test's thread only

// The sink is a plain function and can carry no state, hence the global vector. Null texts are
// stored as empty ones, so an empty sUser or sExText in a check stands for either.
void KeepStatusEvent(int, int, int64_t nError, const char* pszText, const char* pszUser, int64_t, const char* pszExText)
{
    (void)pszText;
    g_StatusEvents.push_back({nError, pszUser != nullptr ? pszUser : "", pszExText != nullptr ? pszExText : ""});
}

}  // namespace

// The node that does not answer in time is written to the event log with
// its error only: no user, no source text.
TEST_F(ManagerNodeStatus, ANodeWithoutALinkOrWithoutAnAnswerInTimeShowsTwoAndTheDirectorFour)
{
    // Both ways to state 2 in one list: node 2 has no link at all, node 3 has one that stays
    // silent. Only the silent one runs into the time limit, so one event is expected, not two.
    m_Cluster.SetNodeConnection(3, SilentLink());
    std::vector<NodeStatusRow> rows;
    const auto tStart = std::chrono::steady_clock::now();
    g_StatusEvents.clear();
    SetEventLogSink(&KeepStatusEvent);
    m_Cluster.GetNodeStatusList(rows);
    // Taken out before the checks, so that the second list below, which runs into the same silent
    // link, adds no event.
    SetEventLogSink(nullptr);
    EXPECT_LT(std::chrono::steady_clock::now() - tStart, 5s);
    // The other nodes come by ascending id and this node last, with the director's code 4.
    EXPECT_EQ(RowTexts(rows), (std::vector<std::string>{"2:2:n2:4402", "3:2:n3:4403", "1:4:n1:4401"}));
    ASSERT_EQ(g_StatusEvents.size(), 1u);
    EXPECT_EQ(g_StatusEvents[0].nError, KeyNumber("QVERR_N1_DIRECTOR_CALL_TIMEOUT"));
    EXPECT_EQ(g_StatusEvents[0].sUser, "");
    EXPECT_EQ(g_StatusEvents[0].sExText, "");

    // The stopping flag is not part of m_Cluster, so it is set back right after the call and
    // cannot leak into other tests. With it the director's own row turns from 4 to 6.
    SetNodeStopping(true);
    m_Cluster.GetNodeStatusList(rows);
    SetNodeStopping(false);
    ASSERT_EQ(rows.size(), 3u);
    EXPECT_EQ(rows[2].nState, 6);
}

// The links are set in the order 3, 2 and still come back as 2, 3. Node 2 has sent no report, yet
// its link gives it a record, with all words zero.
TEST_F(ManagerNodeStatus, LeafWordsAndLinkRowsPerLinkInAscendingNodeId)
{
    m_Cluster.SetNodeConnection(3, SilentLink());
    m_Cluster.SetNodeConnection(2, SilentLink());
    LeafStatusWords words{};
    words[0] = 3000000;
    m_Cluster.UpdateLeafStatus(3, words);
    std::vector<LeafStatusRecord> records;
    m_Cluster.GetLeafStatusList(records);
    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(records[0].nNodeId, 2);
    EXPECT_EQ(records[0].words, LeafStatusWords{});
    EXPECT_EQ(records[1].nNodeId, 3);
    EXPECT_EQ(records[1].words, words);

    // Starts with one row, so the two link rows land at the indexes 1 and 2, which belong to the
    // nodes 2 and 3.
    std::vector<SysStatusList> out(1);  // appended to
    m_Cluster.GetLinkStatus(out);
    ASSERT_EQ(out.size(), 3u);
    for (size_t i = 1; i < 3; ++i) {
        const int64_t nNode = static_cast<int64_t>(i) + 1;
        EXPECT_EQ(out[i].m_nKind, 51);
        EXPECT_EQ(out[i].m_sText, CTranslatedLocalizedString("QVERR_N1_LINK_WITH_ID", CFormattableData(nNode)).m_sText);
        EXPECT_EQ(out[i].m_nConnectionId, m_Cluster.GetNodeConnection(nNode)->GetUniqueID());
        EXPECT_GT(out[i].m_nConnectedSince, 0);
    }
}

// With the director flag off, the row comes from the director's connection and node id, not from
// the node connections.
TEST_F(ManagerNodeStatus, ALeafHasOneLinkRowForItsDirectorsLink)
{
    m_Cluster.SetDirector(false);
    const std::shared_ptr<Api_Manager> pDirector = SilentLink();
    m_Cluster.SetDirectorConnection(pDirector);
    m_Cluster.SetDirectorNodeId(2);
    std::vector<SysStatusList> rows;
    m_Cluster.GetLinkStatus(rows);
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].m_nKind, 51);
    EXPECT_EQ(rows[0].m_nConnectionId, pDirector->GetUniqueID());
    EXPECT_EQ(rows[0].m_sText, CTranslatedLocalizedString("QVERR_N1_LINK_WITH_ID", CFormattableData(int64_t{2})).m_sText);
    // TearDown goes through the node connections and does not reach this link, so the test
    // detaches and closes it itself.
    m_Cluster.SetDirectorConnection(nullptr);
    pDirector->Close(true);
    pDirector->Shutdown();
}

}  // namespace nodestatuslist
