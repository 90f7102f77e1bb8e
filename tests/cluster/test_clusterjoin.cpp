// Whole clusters of 2 to 5 nodes, each a negotiator with its join cycle
// (CNodeMembership) over the in-process network of negotiatornet.h:
// simultaneous connects, groups too small to elect, healed splits, and
// random schedules of cuts, restarts and delays.  What must hold:
// - never two directors linked to each other, nor two serving directors
//   that reach each other each holding the links of more than half the
//   nodes (sampled all along);
// - once the network is left in groups, a group of more than half the nodes
//   has exactly one serving director whose leaves are all the others of the
//   group, each with the one link to it; a group of half or fewer has none;
// - at most one connection per pair of nodes once settled.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "cluster/joinnegotiator.h"
#include "cluster/nodemembership.h"
#include "common/waituntil.h"
#include "negotiatornet.h"
#include "qvlocale/localizedstring.h"

using namespace std::chrono_literals;

namespace {

class CTestCluster {
public:
    CTestCluster(int nNodes, uint32_t nSeed = 1) : m_Net(nSeed)
    {
        for (int i = 1; i <= nNodes; ++i)
            m_NodeList.push_back(NodeEntry{"node" + std::to_string(i), 7000 + i});
        for (int i = 1; i <= nNodes; ++i)
            m_Nodes.push_back(std::make_unique<SNode>(*this, i));
    }
    // Every node is told to stop before the network closes, and the network
    // closes before any node's thread is joined: a call still waiting for
    // its answer (a case that did not settle) then fails at once instead of
    // holding the join for ever.
    ~CTestCluster()
    {
        StopSampler();
        for (int i = 1; i <= Size(); ++i)
            RequestStop(i);
        m_Net.Stop();
        for (int i = 1; i <= Size(); ++i)
            Stop(i);
    }

    int Size() const { return static_cast<int>(m_Nodes.size()); }
    CTestNet& Net() { return m_Net; }
    CClusterJoinNegotiator& Negotiator(int64_t n) { return *Node(n).pNegotiator; }

    void Start(int64_t n)
    {
        SNode& node = Node(n);
        if (node.bRunning)
            return;
        auto pMembership = std::make_shared<CNodeMembership>(
            *node.pNegotiator, CNodeMembership::SHooks{[&node] { node.bServing = true; },
                                                      [&node] { node.bServing = false; },
                                                      [](int, const CTranslatedLocalizedString&) {}});
        {
            std::lock_guard<std::mutex> lock(node.mutex);
            node.pMembership = pMembership;
        }
        node.bRunning = true;
        node.thread = std::thread([this, pMembership, n] { pMembership->Run(m_NodeList, n); });
    }
    void RequestStop(int64_t n)
    {
        SNode& node = Node(n);
        if (node.bRunning)
            node.Membership()->SetStopState(1);
    }
    void Stop(int64_t n)
    {
        SNode& node = Node(n);
        if (!node.bRunning)
            return;
        node.Membership()->SetStopState(1);
        node.thread.join();
        node.pNegotiator->Shutdown();
        node.bRunning = false;
    }
    void StartAll()
    {
        for (int i = 1; i <= Size(); ++i)
            Start(i);
    }
    bool Running(int64_t n) { return Node(n).bRunning; }

    // Cuts every pair across the groups and heals every pair inside one.
    void Partition(const std::vector<std::vector<int64_t>>& groups)
    {
        for (size_t g = 0; g < groups.size(); ++g) {
            for (int64_t a : groups[g]) {
                for (size_t h = 0; h < groups.size(); ++h) {
                    for (int64_t b : groups[h]) {
                        if (a < b) {
                            if (g == h)
                                m_Net.Heal(a, b);
                            else
                                m_Net.Cut(a, b);
                        }
                    }
                }
            }
        }
    }

    // Whether the running nodes of each group are settled as the rules say;
    // why not, in `why`.
    bool Settled(const std::vector<std::vector<int64_t>>& groups, std::string& why)
    {
        std::ostringstream out;
        for (const auto& group : groups) {
            std::vector<int64_t> running;
            for (int64_t n : group) {
                if (Running(n))
                    running.push_back(n);
            }
            std::vector<int64_t> directors;
            for (int64_t n : running) {
                if (Negotiator(n).GetJoinState() == joinstate::kDirector || Node(n).bServing)
                    directors.push_back(n);
            }
            if (2 * running.size() <= static_cast<size_t>(Size())) {
                if (!directors.empty())
                    out << "a director (" << directors[0] << ") in a group of " << running.size() << "; ";
                continue;
            }
            if (directors.size() != 1) {
                out << directors.size() << " directors in a group of " << running.size() << "; ";
                continue;
            }
            const int64_t d = directors[0];
            if (!Node(d).bServing || Negotiator(d).GetLinkCount() != running.size() - 1)
                out << "director " << d << " with " << Negotiator(d).GetLinkCount() << " links; ";
            for (int64_t n : running) {
                if (n == d)
                    continue;
                CClusterJoinNegotiator& leaf = Negotiator(n);
                auto pLink = leaf.GetNodeConnection(d);
                auto pBack = Negotiator(d).GetNodeConnection(n);
                if (leaf.GetJoinState() != joinstate::kLeaf || leaf.GetDirectorId() != d || leaf.GetLinkCount() != 1 ||
                    !pLink || !pBack || !m_Net.SameConnection(pLink->Serial(), pBack->Serial()) ||
                    m_Net.OpenBetween(n, d) != 1)
                    out << "node " << n << " (state " << leaf.GetJoinState() << ", director " << leaf.GetDirectorId()
                        << ", links " << leaf.GetLinkCount() << ", open " << m_Net.OpenBetween(n, d) << "); ";
            }
        }
        if (!out.str().empty()) {
            for (int64_t n = 1; n <= Size(); ++n) {
                CClusterJoinNegotiator& node = Negotiator(n);
                std::vector<int64_t> linked;
                node.GetConnectedNodeIds(linked);
                out << "[" << n << (Running(n) ? "" : " stopped") << ": state " << node.GetJoinState()
                    << ", director " << node.GetDirectorId() << ", links";
                for (int64_t l : linked) {
                    auto pLink = node.GetNodeConnection(l);
                    out << " " << l << (pLink && pLink->IsUp() ? "" : " (down)");
                }
                out << ", vote " << node.Votes().VotedFor() << "] ";
            }
        }
        why = out.str();
        return why.empty();
    }
    ::testing::AssertionResult WaitSettled(const std::vector<std::vector<int64_t>>& groups,
                                           std::chrono::milliseconds timeout = 30s)
    {
        std::string why;
        if (WaitUntil([&] { return Settled(groups, why); }, timeout))
            return ::testing::AssertionSuccess();
        return ::testing::AssertionFailure() << why;
    }
    std::vector<int64_t> All() const
    {
        std::vector<int64_t> all;
        for (int i = 1; i <= Size(); ++i)
            all.push_back(i);
        return all;
    }

    // Samples all along that no two directors are linked to each other.
    void StartSampler()
    {
        m_bSampling = true;
        m_Sampler = std::thread([this] {
            while (m_bSampling) {
                for (int a = 1; a <= Size(); ++a) {
                    for (int b = a + 1; b <= Size(); ++b) {
                        if (Negotiator(a).GetJoinState() != joinstate::kDirector ||
                            Negotiator(b).GetJoinState() != joinstate::kDirector)
                            continue;
                        // A link whose connection is down already (a cut
                        // the node has not yet taken notice of) joins
                        // nothing: the one cut off is still a director
                        // until it does, while the other group elects.
                        auto pAB = Negotiator(a).GetNodeConnection(b);
                        auto pBA = Negotiator(b).GetNodeConnection(a);
                        if ((pAB && pAB->IsUp()) || (pBA && pBA->IsUp()))
                            Seen(a, b, std::string("linked (") + (pAB ? (pAB->IsUp() ? "up" : "down") : "none") +
                                           "/" + (pBA ? (pBA->IsUp() ? "up" : "down") : "none") + ")");
                        // Two directors that reach each other, each still
                        // holding the links of more than half the nodes.
                        const size_t nHalf = static_cast<size_t>(Size()) / 2;
                        if (m_Net.Reaches(a, b) && Node(a).bServing && Node(b).bServing &&
                            Negotiator(a).GetLinkCount() >= nHalf && Negotiator(b).GetLinkCount() >= nHalf)
                            Seen(a, b, "both serving with " + std::to_string(Negotiator(a).GetLinkCount()) + " and " +
                                           std::to_string(Negotiator(b).GetLinkCount()) + " links");
                    }
                }
                std::this_thread::sleep_for(1ms);
            }
        });
    }
    void StopSampler()
    {
        m_bSampling = false;
        if (m_Sampler.joinable())
            m_Sampler.join();
    }
    int LinkedDirectorsSeen() const { return m_nLinkedDirectors; }
    // What the sampler saw first, for the failure message.
    std::string FirstLinkedDirectors()
    {
        std::lock_guard<std::mutex> lock(m_SeenLock);
        return m_sFirstSeen;
    }
    int Sleeps(int64_t n) { return Node(n).nSleeps; }
    // Whether the node's join cycle has joined (CNodeMembership::IsJoined).
    bool Joined(int64_t n)
    {
        auto p = Node(n).Membership();
        return p && p->IsJoined();
    }
    int Elections(int64_t n) { return Node(n).nElections; }

private:
    struct SNode {
        SNode(CTestCluster& cluster, int64_t n)
        {
            CClusterJoinNegotiator::SOptions options;
            options.transport = cluster.m_Net.TransportOf(n);
            options.passPause = 2ms;
            options.sleep = [this](std::chrono::milliseconds pause) {
                ++nSleeps;
                std::this_thread::sleep_for(pause);
            };
            options.logEvent = [this](int, const CTranslatedLocalizedString& message) {
                static const int64_t nTakeOver = CTranslatedLocalizedString("QVERR_N1_BECOMMING_QVDIRECTOR").m_nNumber;
                if (message.m_nNumber == nTakeOver)
                    ++nElections;
            };
            options.leafLost = [](int64_t) {};
            options.nodeConnectionLost = [this](int64_t nLost) {
                if (auto p = Membership())
                    p->OnNodeConnectionLost(nLost);
            };
            options.directorEnded = [this] {
                if (auto p = Membership())
                    p->OnDirectorEnded();
            };
            options.ownerStopping = [this] {
                auto p = Membership();
                return p && p->IsStopping();
            };
            pNegotiator = std::make_unique<CClusterJoinNegotiator>(options);
        }
        std::shared_ptr<CNodeMembership> Membership()
        {
            std::lock_guard<std::mutex> lock(mutex);
            return pMembership;
        }
        std::unique_ptr<CClusterJoinNegotiator> pNegotiator;
        std::mutex mutex;
        std::shared_ptr<CNodeMembership> pMembership;
        std::thread thread;
        std::atomic<bool> bRunning{false};
        std::atomic<bool> bServing{false};
        std::atomic<int> nSleeps{0};
        std::atomic<int> nElections{0};
    };
    SNode& Node(int64_t n) { return *m_Nodes[static_cast<size_t>(n - 1)]; }

    CTestNet m_Net;
    std::vector<NodeEntry> m_NodeList;
    std::vector<std::unique_ptr<SNode>> m_Nodes;
    std::thread m_Sampler;
    std::atomic<bool> m_bSampling{false};
    std::atomic<int> m_nLinkedDirectors{0};
    std::mutex m_SeenLock;
    std::string m_sFirstSeen;

    void Seen(int64_t a, int64_t b, const std::string& sWhat)
    {
        if (m_nLinkedDirectors++ == 0) {
            std::lock_guard<std::mutex> lock(m_SeenLock);
            m_sFirstSeen = "directors " + std::to_string(a) + " and " + std::to_string(b) + ": " + sWhat;
        }
    }
};

TEST(ClusterJoin, NodesStartedTogetherElectOneDirectorAndTheRestAreItsLeaves)
{
    for (int nNodes = 2; nNodes <= 5; ++nNodes) {
        SCOPED_TRACE(nNodes);
        CTestCluster cluster(nNodes);
        cluster.StartSampler();
        cluster.StartAll();
        EXPECT_TRUE(cluster.WaitSettled({cluster.All()}));
        cluster.StopSampler();
        EXPECT_EQ(0, cluster.LinkedDirectorsSeen()) << cluster.FirstLinkedDirectors();
    }
}

TEST(ClusterJoin, ThreeNodesAllElectingBeforeAnyVoteRequestArrivesEndWithOneDirector)
{
    CTestCluster cluster(3);
    cluster.Net().Hold(clustervote::kRequestVote);
    cluster.StartAll();
    // Each is inside its take-over (which holds its state lock: the state
    // is read without it) once it has logged the attempt.
    EXPECT_TRUE(WaitUntil([&] { return cluster.Elections(1) && cluster.Elections(2) && cluster.Elections(3); }));
    EXPECT_EQ(0, cluster.Net().Delivered(clustervote::kRequestVote));
    cluster.Net().Release(clustervote::kRequestVote);
    EXPECT_TRUE(cluster.WaitSettled({cluster.All()}));
    EXPECT_FALSE(cluster.Negotiator(1).IsTakingOver());
}

TEST(ClusterJoin, SimultaneousConnectsLeaveTheLinkTheLowerNodeOpened)
{
    CTestCluster cluster(2);
    cluster.Net().Hold(CTestNet::kIdentify);
    cluster.StartAll();
    ASSERT_TRUE(WaitUntil([&] { return cluster.Net().Connects() >= 2; }));
    EXPECT_EQ(2, cluster.Net().OpenBetween(1, 2));
    cluster.Net().Release(CTestNet::kIdentify);
    ASSERT_TRUE(cluster.WaitSettled({{1, 2}}));
    auto pLink = cluster.Negotiator(1).GetNodeConnection(2);
    ASSERT_TRUE(pLink);
    EXPECT_EQ(1, cluster.Net().OpenerOf(pLink->Serial()));
    EXPECT_EQ(1, cluster.Net().OpenBetween(1, 2));
}

TEST(ClusterJoin, TwoOfFourNeverElectAndKeepTryingUntilAThirdComes)
{
    CTestCluster cluster(4);
    cluster.Start(1);
    cluster.Start(2);
    ASSERT_TRUE(WaitUntil([&] { return cluster.Sleeps(1) >= 30 && cluster.Sleeps(2) >= 30; }));
    for (int64_t n : {1, 2}) {
        EXPECT_EQ(joinstate::kJoining, cluster.Negotiator(n).GetJoinState()) << n;
        EXPECT_EQ(1u, cluster.Negotiator(n).GetLinkCount()) << n;
        EXPECT_EQ(0, cluster.Elections(n)) << n;  // one link of the two needed
    }
    cluster.Start(3);
    EXPECT_TRUE(cluster.WaitSettled({{1, 2, 3}, {4}}));
    cluster.Start(4);
    EXPECT_TRUE(cluster.WaitSettled({cluster.All()}));
}

TEST(ClusterJoin, ASplitKeepsADirectorOnlyInTheLargerGroupAndHealsIntoOne)
{
    struct SCase {
        int nNodes;
        std::vector<std::vector<int64_t>> split;
    };
    const SCase cases[] = {
        {5, {{1, 2}, {3, 4, 5}}},
        {4, {{1, 2}, {3, 4}}},  // neither group is more than half
        {3, {{1}, {2, 3}}},
        {2, {{1}, {2}}},
    };
    for (const SCase& c : cases) {
        SCOPED_TRACE(c.nNodes);
        CTestCluster cluster(c.nNodes);
        cluster.StartSampler();
        cluster.StartAll();
        ASSERT_TRUE(cluster.WaitSettled({cluster.All()}));
        cluster.Partition(c.split);
        EXPECT_TRUE(cluster.WaitSettled(c.split));
        cluster.Net().HealAll();
        EXPECT_TRUE(cluster.WaitSettled({cluster.All()}));
        cluster.StopSampler();
        EXPECT_EQ(0, cluster.LinkedDirectorsSeen()) << cluster.FirstLinkedDirectors();
    }
}

TEST(ClusterJoin, AnIsolatedDirectorStepsDownAndRejoinsAsALeafOfTheNewOne)
{
    CTestCluster cluster(5);
    cluster.StartAll();
    ASSERT_TRUE(cluster.WaitSettled({cluster.All()}));
    int64_t nDirector = 0;
    for (int64_t n = 1; n <= 5; ++n) {
        if (cluster.Negotiator(n).GetJoinState() == joinstate::kDirector)
            nDirector = n;
    }
    std::vector<int64_t> others;
    for (int64_t n = 1; n <= 5; ++n) {
        if (n != nDirector)
            others.push_back(n);
    }
    cluster.Partition({{nDirector}, others});
    EXPECT_TRUE(cluster.WaitSettled({{nDirector}, others}));
    cluster.Net().HealAll();
    EXPECT_TRUE(cluster.WaitSettled({cluster.All()}));
    EXPECT_EQ(joinstate::kLeaf, cluster.Negotiator(nDirector).GetJoinState());
}

// A director that hangs (it accepts and answers nothing) and whose links
// the others close: the survivors elect among themselves at once, not after
// the join's call time-out (10 s) spent waiting for the hung node's
// identification, whichever node hung; resumed, it joins the new director.
TEST(ClusterJoin, SurvivorsOfAHungDirectorElectWithoutWaitingForItsAnswer)
{
    for (int64_t nHung = 1; nHung <= 3; ++nHung) {
        SCOPED_TRACE("hung node " + std::to_string(nHung));
        CTestCluster cluster(3);
        cluster.StartAll();
        ASSERT_TRUE(cluster.WaitSettled({cluster.All()}));
        // The director whose links close first; the one that hangs may be
        // any node, then (a leaf that hangs costs its director nothing).
        int64_t nDirector = 0;
        for (int64_t n = 1; n <= 3; ++n)
            if (cluster.Negotiator(n).GetJoinState() == joinstate::kDirector)
                nDirector = n;
        ASSERT_NE(0, nDirector);
        if (nDirector != nHung) {
            // Make the hung node the director: the others elect it after
            // the director they have stops.
            cluster.Stop(nDirector);
            std::vector<int64_t> rest;
            for (int64_t n = 1; n <= 3; ++n)
                if (n != nDirector)
                    rest.push_back(n);
            ASSERT_TRUE(cluster.WaitSettled({rest}));
            if (cluster.Negotiator(nHung).GetJoinState() != joinstate::kDirector)
                continue;  // the other one won: nothing to hang here
            cluster.Start(nDirector);
            ASSERT_TRUE(cluster.WaitSettled({cluster.All()}));
        }
        std::vector<int64_t> survivors;
        for (int64_t n = 1; n <= 3; ++n)
            if (n != nHung)
                survivors.push_back(n);
        cluster.Net().Hang(nHung);
        cluster.Net().CloseConnectionsOf(nHung);
        const auto tClosed = std::chrono::steady_clock::now();
        // Settled, and each survivor's join over (a leaf made so by an
        // announcement while it still waited for the hung node would stay
        // joining until that wait ends).
        // Well within the hung node's 10 s call time-out, which the join
        // waited out before, with room for a loaded machine (the election
        // itself takes about a second).
        constexpr auto kBound = 5s;
        EXPECT_TRUE(cluster.WaitSettled({survivors, {}}, kBound));
        EXPECT_TRUE(
            WaitUntil([&] { return cluster.Joined(survivors[0]) && cluster.Joined(survivors[1]); }, kBound));
        EXPECT_LT(std::chrono::steady_clock::now() - tClosed, kBound);
        cluster.Net().Resume(nHung);
        EXPECT_TRUE(cluster.WaitSettled({cluster.All()}));
        EXPECT_EQ(joinstate::kLeaf, cluster.Negotiator(nHung).GetJoinState());
    }
}

// A node whose join waits for a hung node's identification stops at once.
TEST(ClusterJoin, AJoiningNodeWaitingForAHungNodesAnswerStopsAtOnce)
{
    CTestCluster cluster(3);
    cluster.Start(2);
    cluster.Net().Hang(2);
    cluster.Start(1);
    ASSERT_TRUE(WaitUntil([&] { return cluster.Net().Connects() >= 1; }));
    std::this_thread::sleep_for(100ms);
    const auto tStop = std::chrono::steady_clock::now();
    cluster.Stop(1);
    EXPECT_LT(std::chrono::steady_clock::now() - tStop, 2s);
    cluster.Net().Resume(2);
}

// Random schedules: cuts and heals of pairs, splits, restarts and delays,
// seeded; after each schedule the network is left in groups and then healed,
// and both must settle.
TEST(ClusterJoin, RandomSchedulesOfCutsRestartsAndDelaysSettleAsTheRulesSay)
{
    const int nSchedules = 8;
    const char* pszOnly = std::getenv("QV_JOIN_SCHEDULE");  // one schedule, when a seed fails
    for (int nSchedule = 0; nSchedule < nSchedules; ++nSchedule) {
        if (pszOnly && std::atoi(pszOnly) != nSchedule)
            continue;
        const uint32_t nSeed = 1000 + static_cast<uint32_t>(nSchedule);
        SCOPED_TRACE("seed " + std::to_string(nSeed));
        std::mt19937 random(nSeed);
        const int nNodes = 2 + nSchedule % 4;
        CTestCluster cluster(nNodes, nSeed);
        auto pick = [&random](int nLow, int nHigh) { return std::uniform_int_distribution<int>(nLow, nHigh)(random); };
        cluster.Net().SetMaxDelay(std::chrono::milliseconds(pick(0, 3)));
        cluster.StartSampler();
        cluster.StartAll();
        const auto tEnd = std::chrono::steady_clock::now() + 3s;
        for (int nStep = 0; nStep < 25 && std::chrono::steady_clock::now() < tEnd; ++nStep) {
            const int64_t a = pick(1, nNodes);
            int64_t b = pick(1, nNodes - 1);
            if (b >= a)
                ++b;
            switch (pick(0, 5)) {
            case 0:
            case 1: cluster.Net().Cut(a, b); break;
            case 2: cluster.Net().Heal(a, b); break;
            case 3:
                cluster.Stop(a);
                std::this_thread::sleep_for(std::chrono::milliseconds(pick(0, 20)));
                cluster.Start(a);
                break;
            case 4: cluster.Net().SetMaxDelay(std::chrono::milliseconds(pick(0, 5))); break;
            default: cluster.Net().HealAll(); break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(pick(0, 40)));
        }
        // Leave the network in two groups (one maybe empty), then whole.
        std::vector<std::vector<int64_t>> groups(2);
        for (int64_t n = 1; n <= nNodes; ++n)
            groups[static_cast<size_t>(pick(0, 1))].push_back(n);
        cluster.Partition(groups);
        EXPECT_TRUE(cluster.WaitSettled(groups));
        cluster.Net().HealAll();
        EXPECT_TRUE(cluster.WaitSettled({cluster.All()}));
        cluster.StopSampler();
        EXPECT_EQ(0, cluster.LinkedDirectorsSeen()) << cluster.FirstLinkedDirectors();
    }
}

}  // namespace
