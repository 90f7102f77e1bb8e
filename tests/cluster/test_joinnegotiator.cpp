// The join of cluster nodes: the vote bookkeeping on its own (scripted
// links), the negotiator's admission of connections and its answers (links
// of the test's own), and whole clusters of 2 to 5 negotiators with their
// join cycles over an in-process network with cuts, delays and restarts
// (negotiatornet.h).
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "cluster/joinnegotiator.h"
#include "cluster/nodemembership.h"
#include "cluster/votemanager.h"
#include "common/keynumber.h"
#include "common/waituntil.h"
#include "negotiatornet.h"
#include "qvlocale/localizedstring.h"

using namespace std::chrono_literals;

namespace {

// A link whose answers the test scripts; it records the notices posted on it.
class CScriptedLink : public INegotiatorLink {
public:
    explicit CScriptedLink(uint64_t nSerial) : m_nSerial(nSerial) {}
    uint64_t Serial() const override { return m_nSerial; }
    bool IsUp() const override { return !m_bClosed; }
    void Close() override { m_bClosed = true; }
    void CallIdentify(const ClusterIdentifyReq& request, ClusterIdentifyResp& response, CApiError& error) override
    {
        if (onIdentify)
            onIdentify(request, response, error);
        else
            error.SetError(-1, "refused", 0x301);
    }
    void CallVote(int32_t nOperation, const ClusterVoteReq& request, ClusterVoteResp& response,
                  CApiError& error) override
    {
        ++m_nCalls;
        if (onVote)
            onVote(nOperation, request, response, error);
        else
            error.SetError(-1, "refused", 0x301);
    }
    bool CallVoteWithin(int32_t nOperation, const ClusterVoteReq& request, ClusterVoteResp& response,
                        CApiError& error, std::chrono::milliseconds within) override
    {
        m_nWithinMs = within.count();
        if (!m_bUnanswered)
            return INegotiatorLink::CallVoteWithin(nOperation, request, response, error, within);
        ++m_nCalls;
        return false;
    }
    void PostVote(int32_t nOperation, const ClusterVoteReq& request) override
    {
        std::lock_guard<std::mutex> lock(m_Mutex);
        m_Posted.emplace_back(nOperation, request.m_nNodeId);
    }
    std::vector<std::pair<int32_t, int64_t>> Posted() const
    {
        std::lock_guard<std::mutex> lock(m_Mutex);
        return m_Posted;
    }

    std::function<void(const ClusterIdentifyReq&, ClusterIdentifyResp&, CApiError&)> onIdentify;
    std::function<void(int32_t, const ClusterVoteReq&, ClusterVoteResp&, CApiError&)> onVote;
    std::atomic<bool> m_bClosed{false};
    std::atomic<int> m_nCalls{0};
    // Its calls get no answer within their limit (the last one asked for).
    std::atomic<bool> m_bUnanswered{false};
    std::atomic<int64_t> m_nWithinMs{-1};

private:
    uint64_t m_nSerial;
    mutable std::mutex m_Mutex;
    std::vector<std::pair<int32_t, int64_t>> m_Posted;
};

void Grant(int32_t, const ClusterVoteReq&, ClusterVoteResp&, CApiError&) {}
void Refuse(int32_t, const ClusterVoteReq&, ClusterVoteResp&, CApiError& error)
{
    error.SetError(-1, "refused", 0x301);
}

std::shared_ptr<CScriptedLink> MakeLink(uint64_t nSerial,
                                        std::function<void(int32_t, const ClusterVoteReq&, ClusterVoteResp&, CApiError&)> vote)
{
    auto pLink = std::make_shared<CScriptedLink>(nSerial);
    pLink->onVote = std::move(vote);
    return pLink;
}

// ---- the vote bookkeeping ----

TEST(VoteManager, GivesOneVoteAtATimeToTheFirstCandidateUntilWithdrawnOrItsLinkDrops)
{
    CVoteManager votes;
    votes.Reset(3);
    auto pLinkOf5 = MakeLink(50, Grant);
    votes.AddPeer(pLinkOf5, 5);
    EXPECT_TRUE(votes.Vote(5));   // not electing: the first candidate, whatever its id
    EXPECT_FALSE(votes.Vote(1));  // one vote at a time
    EXPECT_TRUE(votes.Vote(5));   // the holder asking again keeps it
    votes.ClearVote(1);           // someone else's withdrawal changes nothing
    EXPECT_EQ(5, votes.VotedFor());
    // A node that has voted does not take over.
    EXPECT_FALSE(votes.RunElection());
    EXPECT_EQ(0, pLinkOf5->m_nCalls);
    // Its link replaced by another connection (the one the lower node
    // opened stays): still linked, the vote stays its own.
    auto pSecondOf5 = MakeLink(51, Grant);
    votes.AddPeer(pSecondOf5, 5);
    EXPECT_EQ(5, votes.VotedFor());
    EXPECT_FALSE(votes.Vote(1));
    pLinkOf5 = pSecondOf5;
    votes.ClearVote(5);
    EXPECT_TRUE(votes.Vote(1));
    votes.AddPeer(MakeLink(10, Grant), 1);
    votes.RemovePeer(CScriptedLink(10));  // the candidate's link drops: its vote goes
    EXPECT_EQ(0, votes.VotedFor());
    EXPECT_TRUE(votes.RunElection());
    EXPECT_EQ((std::vector<std::pair<int32_t, int64_t>>{{clustervote::kAnnounceDirector, 3}}), pLinkOf5->Posted());
    // Elected once: no further election until the next negotiation, and no
    // vote for anyone (its join state may still say joining).
    EXPECT_FALSE(votes.RunElection());
    EXPECT_FALSE(votes.Vote(1));
    EXPECT_FALSE(votes.Vote(5));
    EXPECT_EQ(0, votes.VotedFor());
    votes.Reset(3);
    EXPECT_TRUE(votes.PeerIds().empty());
    EXPECT_TRUE(votes.RunElection());  // no peers: elected at once
}

// While this node makes a connection to a node, that node's link may drop
// because the node replaces it by the new connection: the vote it holds
// stays until the connection is made.  It goes then only when the node has
// no link at all; a link that drops while nothing is being made takes the
// vote with it at once.
TEST(VoteManager, AVoteStaysWithItsNodeWhileThisNodeLinksToItAgain)
{
    struct SCase {
        const char* pszName;
        bool bLinking;     // this node makes a connection to node 5 meanwhile
        bool bLinkedThen;  // that connection became node 5's link
        int64_t nVoteThen;
    };
    const SCase cases[] = {
        {"nothing being made", false, false, 0},
        {"the new connection linked", true, true, 5},
        {"the new connection failed", true, false, 0},
    };
    for (const SCase& c : cases) {
        SCOPED_TRACE(c.pszName);
        CVoteManager votes;
        votes.Reset(3);
        votes.AddPeer(MakeLink(50, Grant), 5);
        ASSERT_TRUE(votes.Vote(5));
        if (c.bLinking)
            votes.BeginLinking(5);
        votes.RemovePeer(CScriptedLink(50));
        EXPECT_EQ(c.bLinking ? 5 : 0, votes.VotedFor());
        EXPECT_EQ(!c.bLinking, votes.Vote(1)) << "a second vote while the first is held";
        if (!c.bLinking)
            continue;
        if (c.bLinkedThen)
            votes.AddPeer(MakeLink(51, Grant), 5);
        votes.EndLinking(5);
        EXPECT_EQ(c.nVoteThen, votes.VotedFor());
        EXPECT_EQ(c.nVoteThen == 0, votes.Vote(1));
    }
    // Overlapping connections to the node: the vote waits for the last.
    CVoteManager votes;
    votes.Reset(3);
    votes.AddPeer(MakeLink(60, Grant), 6);
    ASSERT_TRUE(votes.Vote(6));
    votes.BeginLinking(6);
    votes.BeginLinking(6);
    votes.RemovePeer(CScriptedLink(60));
    votes.EndLinking(6);
    EXPECT_EQ(6, votes.VotedFor());
    votes.EndLinking(6);
    EXPECT_EQ(0, votes.VotedFor());
}

// The join counts its links before the take-over; they may go before the
// election asks.  An election over fewer links than the join needs elects
// nobody and asks nobody (an empty walk would elect at once).
TEST(VoteManager, AnElectionSucceedsOnlyOverAsManyLinksAsTheJoinNeeds)
{
    struct SCase {
        size_t nPeers;
        size_t nNeeded;
        bool bElected;
    };
    const SCase cases[] = {{0, 0, true}, {0, 1, false}, {1, 1, true}, {1, 2, false}, {2, 2, true}, {3, 2, true}};
    for (const SCase& c : cases) {
        SCOPED_TRACE(std::to_string(c.nPeers) + " linked, " + std::to_string(c.nNeeded) + " needed");
        CVoteManager votes;
        votes.Reset(1);
        std::vector<std::shared_ptr<CScriptedLink>> links;
        for (size_t i = 0; i < c.nPeers; ++i) {
            links.push_back(MakeLink(20 + i, Grant));
            votes.AddPeer(links.back(), static_cast<int64_t>(i) + 2);
        }
        EXPECT_EQ(c.bElected, votes.RunElection(c.nNeeded));
        for (const auto& pLink : links) {
            EXPECT_EQ(c.bElected ? 1 : 0, pLink->m_nCalls);
            EXPECT_EQ(c.bElected ? 1u : 0u, pLink->Posted().size());
        }
        // Not elected, it still votes.
        EXPECT_EQ(!c.bElected, votes.Vote(9));
    }
}

// A withdrawal sent over a connection the candidate then replaced may
// arrive after its next election got the vote over the new connection
// (two connections keep no order between them): it must not take that
// vote, or the voter could vote for a second candidate while the first
// counts it.  Over the connection of the latest grant a withdrawal takes
// the vote, and over any other once that one has closed.
TEST(VoteManager, AWithdrawalTakesOnlyTheVoteOfTheElectionItBelongsTo)
{
    struct SCase {
        const char* pszName;
        std::function<void(CVoteManager&)> steps;  // after a grant to node 5 over connection 50
        int64_t nVotedFor;
    };
    const SCase cases[] = {
        {"over the grant's connection", [](CVoteManager& v) { v.ClearVote(5, 50); }, 0},
        {"an earlier election's, after a grant over the new connection",
         [](CVoteManager& v) {
             EXPECT_TRUE(v.Vote(5, 51));
             v.ClearVote(5, 50);
         },
         5},
        {"the later election's, over its connection",
         [](CVoteManager& v) {
             EXPECT_TRUE(v.Vote(5, 51));
             v.ClearVote(5, 50);
             v.ClearVote(5, 51);
         },
         0},
        {"over another connection while the grant's is open", [](CVoteManager& v) { v.ClearVote(5, 51); }, 5},
        {"over another once the grant's has closed",
         [](CVoteManager& v) {
             v.ConnectionClosed(50);
             v.ClearVote(5, 51);
         },
         0},
        {"over another after some other connection closed",
         [](CVoteManager& v) {
             v.ConnectionClosed(49);
             v.ClearVote(5, 51);
         },
         5},
        {"another candidate's", [](CVoteManager& v) { v.ClearVote(4, 50); }, 5},
    };
    for (const SCase& c : cases) {
        SCOPED_TRACE(c.pszName);
        CVoteManager votes;
        votes.Reset(3);
        ASSERT_TRUE(votes.Vote(5, 50));
        c.steps(votes);
        EXPECT_EQ(c.nVotedFor, votes.VotedFor());
        EXPECT_EQ(c.nVotedFor == 0, votes.Vote(4, 60));
    }
}

// The withdrawal goes over the connection the vote came over while that is
// open (the voter takes it there), also when node 2's link was replaced
// after the grant; over the new link once that connection has closed.
TEST(VoteManager, AFailedElectionWithdrawsTheVotesItGotAndAnnouncesNothing)
{
    enum class EChange { kNone, kNewNode, kReplaced, kReplacedAndClosed };
    struct SCase {
        const char* pszName;
        bool bSecondGrants;
        EChange change;  // while the first peer is asked
        bool bOverReplacement;
    };
    const SCase cases[] = {
        {"second refuses", false, EChange::kNone, false},
        {"a node links", true, EChange::kNewNode, false},
        {"the first peer's link replaced", true, EChange::kReplaced, false},
        {"the first peer's link replaced, its old connection closed", true, EChange::kReplacedAndClosed, true},
    };
    for (const SCase& c : cases) {
        SCOPED_TRACE(c.pszName);
        CVoteManager votes;
        votes.Reset(1);
        auto pFirst = MakeLink(20, Grant);
        auto pReplacement = MakeLink(21, Grant);
        auto pSecond = MakeLink(30, c.bSecondGrants ? Grant : Refuse);
        votes.AddPeer(pFirst, 2);
        votes.AddPeer(pSecond, 3);
        pFirst->onVote = [&](int32_t, const ClusterVoteReq&, ClusterVoteResp&, CApiError&) {
            if (c.change == EChange::kNewNode)
                votes.AddPeer(MakeLink(40, Grant), 4);
            if (c.change == EChange::kReplaced || c.change == EChange::kReplacedAndClosed)
                votes.AddPeer(pReplacement, 2);
            if (c.change == EChange::kReplacedAndClosed)
                pFirst->Close();
        };
        EXPECT_FALSE(votes.RunElection());
        using Posts = std::vector<std::pair<int32_t, int64_t>>;
        const Posts withdrawn{{clustervote::kWithdrawVote, 1}};
        EXPECT_EQ(c.bOverReplacement ? withdrawn : Posts(), pReplacement->Posted());
        EXPECT_EQ(c.bOverReplacement ? Posts() : withdrawn, pFirst->Posted());
        EXPECT_TRUE(pSecond->Posted().empty());
        EXPECT_EQ(c.change == EChange::kNone ? 1 : 0, pSecond->m_nCalls);
        // A failed election may run again; nothing is withdrawn twice, and
        // the success is announced over node 2's link.
        pFirst->onVote = Grant;
        pSecond->onVote = Grant;
        EXPECT_TRUE(votes.RunElection());
        const bool bReplaced = c.change == EChange::kReplaced || c.change == EChange::kReplacedAndClosed;
        const CScriptedLink& link = bReplaced ? *pReplacement : *pFirst;
        ASSERT_FALSE(link.Posted().empty());
        EXPECT_EQ(clustervote::kAnnounceDirector, link.Posted().back().first);
        EXPECT_EQ(2u, pFirst->Posted().size() + pReplacement->Posted().size());
    }
}

// A node that does not answer a vote request within the call's limit
// refuses it, and since its grant may still come, that is withdrawn too:
// otherwise it could hold a vote for a candidate that failed and never
// take part again.
TEST(VoteManager, AVoteRequestUnansweredInTimeFailsTheElectionAndIsWithdrawn)
{
    CVoteManager votes;
    votes.Reset(1);
    votes.SetCallTimeout(250ms);
    auto pFirst = MakeLink(20, Grant);
    auto pHung = MakeLink(30, Grant);
    auto pAfter = MakeLink(40, Grant);
    pHung->m_bUnanswered = true;
    votes.AddPeer(pFirst, 2);
    votes.AddPeer(pHung, 3);
    votes.AddPeer(pAfter, 4);
    EXPECT_FALSE(votes.RunElection());
    EXPECT_EQ(250, pFirst->m_nWithinMs);
    EXPECT_EQ(250, pHung->m_nWithinMs);
    EXPECT_EQ(0, pAfter->m_nCalls);
    using Posts = std::vector<std::pair<int32_t, int64_t>>;
    const Posts withdrawn{{clustervote::kWithdrawVote, 1}};
    EXPECT_EQ(withdrawn, pFirst->Posted());
    EXPECT_EQ(withdrawn, pHung->Posted());
    EXPECT_TRUE(pAfter->Posted().empty());
    // Answering again, the node is asked again and the election succeeds.
    pHung->m_bUnanswered = false;
    EXPECT_TRUE(votes.RunElection());
    EXPECT_EQ(clustervote::kAnnounceDirector, pHung->Posted().back().first);
}

TEST(VoteManager, DuringItsElectionANodeYieldsOnlyToALowerCandidateOnceItHasAsked)
{
    CVoteManager votes;
    votes.Reset(2);
    std::promise<void> asking;
    std::promise<void> answer;
    auto answered = answer.get_future().share();
    auto pLink = MakeLink(30, [&](int32_t, const ClusterVoteReq&, ClusterVoteResp&, CApiError&) {
        asking.set_value();
        answered.wait();
    });
    votes.AddPeer(pLink, 3);
    auto pLast = MakeLink(40, Grant);
    votes.AddPeer(pLast, 4);
    auto election = std::async(std::launch::async, [&] { return votes.RunElection(); });
    asking.get_future().wait();
    EXPECT_FALSE(votes.Vote(3));  // a higher candidate: refused at once
    auto lower = std::async(std::launch::async, [&] { return votes.Vote(1); });
    EXPECT_EQ(std::future_status::timeout, lower.wait_for(50ms));  // waits for the asking to end
    answer.set_value();
    EXPECT_FALSE(election.get());  // yielded: the vote it got is withdrawn
    EXPECT_TRUE(lower.get());
    EXPECT_EQ(1, votes.VotedFor());
    EXPECT_EQ((std::vector<std::pair<int32_t, int64_t>>{{clustervote::kWithdrawVote, 2}}), pLink->Posted());
    EXPECT_EQ(0, pLast->m_nCalls);
}

// Three elections whose requests wait for each other: node 1 asks node 2,
// node 2 asks node 3 and node 3 asks node 2 (each knows only that peer, as
// when links come up one at a time).  Node 2 takes node 1's request first
// and yields to it; it must still refuse node 3 at once, or node 3's
// election never ends, nor its wait to yield to node 2, nor node 2's
// election.  Each request is served on a thread of its own and awaited 5 s
// at most, so a wait for ever fails here instead of hanging.
TEST(VoteManager, ANodeThatYieldsStillAnswersTheOthersWhileItsElectionAsks)
{
    CVoteManager votes[3];
    for (int i = 0; i < 3; ++i)
        votes[i].Reset(i + 1);
    std::mutex served;
    std::vector<std::thread> servers;
    std::atomic<int> nArrived{0};
    std::atomic<int> nUnanswered{0};
    auto serve = [&](int nTo, bool bAfterTheFirst) {
        return [&, nTo, bAfterTheFirst](int32_t, const ClusterVoteReq& request, ClusterVoteResp&, CApiError& error) {
            ++nArrived;
            WaitUntil([&] { return nArrived >= 3; }, 5s);
            if (bAfterTheFirst)
                std::this_thread::sleep_for(50ms);  // node 1's request is in node 2's yield by now
            auto pAnswer = std::make_shared<std::promise<bool>>();
            auto answer = pAnswer->get_future();
            {
                std::lock_guard<std::mutex> lock(served);
                servers.emplace_back([&votes, nTo, pAnswer, nCandidate = request.m_nNodeId] {
                    pAnswer->set_value(votes[nTo - 1].Vote(nCandidate));
                });
            }
            if (answer.wait_for(5s) != std::future_status::ready) {
                ++nUnanswered;
                error.SetError(-1, "no answer", 0x301);
            } else if (!answer.get()) {
                error.SetError(-1, "refused", 0x301);
            }
        };
    };
    auto pOneToTwo = MakeLink(12, serve(2, false));
    auto pTwoToThree = MakeLink(23, serve(3, true));
    auto pThreeToTwo = MakeLink(32, serve(2, true));
    votes[0].AddPeer(pOneToTwo, 2);
    votes[1].AddPeer(pTwoToThree, 3);
    votes[2].AddPeer(pThreeToTwo, 2);
    std::vector<std::future<bool>> runs;
    for (auto& node : votes)
        runs.push_back(std::async(std::launch::async, [&node] { return node.RunElection(); }));
    std::vector<bool> elected;
    for (auto& run : runs)
        elected.push_back(run.get());
    for (auto& server : servers)
        server.join();
    EXPECT_EQ(0, nUnanswered);
    // Node 3 was refused and then gave way to node 2, whose one peer granted:
    // node 2 is elected (its link set never changed) and refuses node 1.
    EXPECT_EQ((std::vector<bool>{false, true, false}), elected);
    EXPECT_EQ(0, votes[0].VotedFor());
    EXPECT_EQ(0, votes[1].VotedFor());
    EXPECT_EQ(2, votes[2].VotedFor());
    EXPECT_EQ((std::vector<std::pair<int32_t, int64_t>>{{clustervote::kAnnounceDirector, 2}}), pTwoToThree->Posted());
    EXPECT_TRUE(pOneToTwo->Posted().empty());
    EXPECT_TRUE(pThreeToTwo->Posted().empty());
}

// Vote managers of a few nodes linked to each other; each vote request is
// served on a thread of its own, and none before every node has started its
// election.
class CVoteMesh {
public:
    explicit CVoteMesh(int nNodes) : m_Votes(static_cast<size_t>(nNodes))
    {
        for (int i = 0; i < nNodes; ++i)
            m_Votes[static_cast<size_t>(i)] = std::make_unique<CVoteManager>();
        for (int i = 0; i < nNodes; ++i)
            m_Votes[static_cast<size_t>(i)]->Reset(i + 1);
        for (int i = 0; i < nNodes; ++i) {
            for (int j = 0; j < nNodes; ++j) {
                if (i == j)
                    continue;
                CVoteManager& target = *m_Votes[static_cast<size_t>(j)];
                auto pLink = MakeLink(static_cast<uint64_t>(100 * (i + 1) + j + 1),
                                      [this, &target](int32_t nOperation, const ClusterVoteReq& request,
                                                      ClusterVoteResp&, CApiError& error) {
                                          ASSERT_EQ(clustervote::kRequestVote, nOperation);
                                          ArriveAndWait();
                                          auto granted = std::async(std::launch::async, [&target, &request] {
                                              return target.Vote(request.m_nNodeId);
                                          });
                                          if (!granted.get())
                                              error.SetError(-1, "refused", 0x301);
                                      });
                m_Links[{i + 1, j + 1}] = pLink;
                m_Votes[static_cast<size_t>(i)]->AddPeer(pLink, j + 1);
            }
        }
    }
    void ArriveAndWait()
    {
        std::unique_lock<std::mutex> lock(m_Mutex);
        ++m_nArrived;
        m_Arrived.notify_all();
        m_Arrived.wait_for(lock, 10s, [this] { return m_nArrived >= static_cast<int>(m_Votes.size()); });
    }
    std::vector<bool> ElectAll()
    {
        std::vector<std::future<bool>> runs;
        for (auto& pVotes : m_Votes)
            runs.push_back(std::async(std::launch::async, [&pVotes] { return pVotes->RunElection(); }));
        std::vector<bool> elected;
        for (auto& run : runs)
            elected.push_back(run.get());
        return elected;
    }
    CVoteManager& Node(int n) { return *m_Votes[static_cast<size_t>(n - 1)]; }
    CScriptedLink& Link(int from, int to) { return *m_Links[{from, to}]; }

private:
    std::vector<std::unique_ptr<CVoteManager>> m_Votes;
    std::map<std::pair<int, int>, std::shared_ptr<CScriptedLink>> m_Links;
    std::mutex m_Mutex;
    std::condition_variable m_Arrived;
    int m_nArrived = 0;
};

TEST(VoteManager, AllElectingAtOnceTheLowestNodeIsElectedAndTheOthersVoteForIt)
{
    for (int nNodes : {2, 3}) {
        SCOPED_TRACE(nNodes);
        CVoteMesh mesh(nNodes);
        const std::vector<bool> elected = mesh.ElectAll();
        EXPECT_TRUE(elected[0]);
        for (int n = 2; n <= nNodes; ++n) {
            EXPECT_FALSE(elected[static_cast<size_t>(n - 1)]) << n;
            EXPECT_EQ(1, mesh.Node(n).VotedFor()) << n;
            // Refused at its first peer: nothing to withdraw, nothing announced.
            for (int to = 1; to <= nNodes; ++to) {
                if (to != n) {
                    EXPECT_TRUE(mesh.Link(n, to).Posted().empty()) << n << " to " << to;
                }
            }
            EXPECT_EQ((std::vector<std::pair<int32_t, int64_t>>{{clustervote::kAnnounceDirector, 1}}),
                      mesh.Link(1, n).Posted());
        }
    }
}

// ---- one negotiator and links of the test's own ----

std::vector<NodeEntry> NodeList(int nNodes)
{
    std::vector<NodeEntry> nodes;
    for (int i = 1; i <= nNodes; ++i)
        nodes.push_back(NodeEntry{"node" + std::to_string(i), 7000 + i});
    return nodes;
}

// Records the cluster events of one node: (type, number).
class CEventLog {
public:
    void Add(int nType, const CTranslatedLocalizedString& message)
    {
        std::lock_guard<std::mutex> lock(m_Mutex);
        m_Events.emplace_back(nType, message.m_nNumber);
    }
    int Count(const char* pszKey, int nType = -1) const
    {
        const int64_t nNumber = KeyNumber(pszKey);
        std::lock_guard<std::mutex> lock(m_Mutex);
        int n = 0;
        for (const auto& event : m_Events)
            n += event.second == nNumber && (nType < 0 || event.first == nType) ? 1 : 0;
        return n;
    }

private:
    mutable std::mutex m_Mutex;
    std::vector<std::pair<int, int64_t>> m_Events;
};

// The link, handed over by the listener, identifies to the negotiator as
// the node of a cluster of nNodeCount; the identification's error.
CApiError IdentifyAs(CClusterJoinNegotiator& negotiator, const std::shared_ptr<CScriptedLink>& pLink, int64_t nNode,
                     int64_t nNodeCount = 3, ClusterIdentifyResp* pResponse = nullptr)
{
    negotiator.OnAccepted(pLink);
    ClusterIdentifyReq request;
    request.m_nNodeId = nNode;
    request.m_nNodeCount = nNodeCount;
    ClusterIdentifyResp response;
    CApiError error;
    negotiator.HandleIdentify(pLink, request, response, error);
    if (pResponse)
        *pResponse = response;
    return error;
}

// The node's vote message over the link; its error.
CApiError VoteOver(CClusterJoinNegotiator& negotiator, const std::shared_ptr<CScriptedLink>& pLink,
                   int32_t nOperation, int64_t nNode, ClusterVoteResp* pResponse = nullptr)
{
    ClusterVoteReq request;
    request.m_nNodeId = nNode;
    ClusterVoteResp response;
    CApiError error;
    negotiator.DispatchVote(pLink, nOperation, request, response, error);
    if (pResponse)
        *pResponse = response;
    return error;
}

// A transport that reaches nobody: links come only from the test.
class CNoPeersTransport : public INegotiatorTransport {
public:
    bool StartListener(CClusterJoinNegotiator&, int32_t, CApiError&) override
    {
        if (onListen)
            onListen();
        return true;
    }
    void StopListener() override {}
    std::shared_ptr<INegotiatorLink> Connect(CClusterJoinNegotiator&, const PeerEntry&, CApiError& error) override
    {
        ++m_nConnects;
        error.SetError(-1, "unreachable", 0x301);
        return nullptr;
    }
    std::atomic<int> m_nConnects{0};
    // Runs in every start of the listener (on the joining thread).
    std::function<void()> onListen;
};

class NegotiatorAlone : public ::testing::Test {
protected:
    NegotiatorAlone()
    {
        CClusterJoinNegotiator::SOptions options;
        options.transport = m_pTransport;
        options.passPause = 1ms;
        options.sleep = [this](std::chrono::milliseconds) {
            ++m_nSleeps;
            std::this_thread::sleep_for(1ms);
        };
        options.logEvent = [this](int nType, const CTranslatedLocalizedString& message) {
            m_Events.Add(nType, message);
            if (m_OnEvent)
                m_OnEvent(message.m_nNumber);
        };
        options.leafLost = [](int64_t) {};
        options.directorEnded = [this] { ++m_nDirectorEnded; };
        options.nodeConnectionLost = [this](int64_t nNode) {
            std::lock_guard<std::mutex> lock(m_LostMutex);
            m_Lost.push_back(nNode);
        };
        m_pNegotiator = std::make_unique<CClusterJoinNegotiator>(options);
    }
    ~NegotiatorAlone() override
    {
        m_pNegotiator->RequestStop();
        if (m_Join.valid())
            m_Join.wait();
    }
    // Node 1 of three joins on a thread of its own.
    void StartJoin(int nNodes = 3)
    {
        m_Join = std::async(std::launch::async, [this, nNodes] { return m_pNegotiator->Negotiate(NodeList(nNodes), 1); });
        ASSERT_TRUE(WaitUntil([this] { return m_nSleeps > 0; }));
    }
    // An accepted connection that identifies as the node.
    // Its answers to the negotiator's vote messages are set before (the join
    // loop asks at once).
    std::shared_ptr<CScriptedLink> Identified(
        uint64_t nSerial, int64_t nNode, ClusterIdentifyResp* pResponse = nullptr,
        std::function<void(int32_t, const ClusterVoteReq&, ClusterVoteResp&, CApiError&)> vote = Refuse)
    {
        auto pLink = MakeLink(nSerial, std::move(vote));
        const CApiError error = IdentifyAs(*m_pNegotiator, pLink, nNode, 3, pResponse);
        EXPECT_EQ(0, error.m_nNumber) << error.m_sText;
        return pLink;
    }
    CApiError Vote(const std::shared_ptr<CScriptedLink>& pLink, int32_t nOperation, int64_t nNode,
                   ClusterVoteResp* pResponse = nullptr)
    {
        return VoteOver(*m_pNegotiator, pLink, nOperation, nNode, pResponse);
    }

    std::shared_ptr<CNoPeersTransport> m_pTransport = std::make_shared<CNoPeersTransport>();
    std::unique_ptr<CClusterJoinNegotiator> m_pNegotiator;
    CEventLog m_Events;
    std::atomic<int> m_nSleeps{0};
    std::atomic<int> m_nDirectorEnded{0};
    // Told every event's number, on the thread that logs it; set before the
    // join starts.
    std::function<void(int64_t)> m_OnEvent;
    std::mutex m_LostMutex;
    std::vector<int64_t> m_Lost;
    std::future<int32_t> m_Join;
};

TEST_F(NegotiatorAlone, AOneNodeClusterBecomesDirectorInItsFirstPassWithoutAMessage)
{
    EXPECT_EQ(joinresult::kDirector, m_pNegotiator->Negotiate(NodeList(1), 1));
    EXPECT_EQ(joinstate::kDirector, m_pNegotiator->GetJoinState());
    EXPECT_EQ(1, m_pNegotiator->GetDirectorId());
    EXPECT_EQ(0, m_pTransport->m_nConnects);
    EXPECT_EQ(0, m_nSleeps);
    EXPECT_EQ(1, m_Events.Count("QVERR_N1_BECOMMING_QVDIRECTOR_OK"));
}

TEST_F(NegotiatorAlone, ConnectionsAreAdmittedOnlyByOneIdentificationOfAConfiguredNode)
{
    StartJoin();
    struct SCase {
        const char* pszName;
        int64_t nNode;
        int64_t nCount;
        bool bAccepted;      // handed over by the listener first
        const char* pszKey;  // the refusal, or null
        bool bClosed;
    };
    const SCase cases[] = {
        {"another node count", 2, 4, true, "QVERR_N1_INCOMPATIBLE_SIZE", false},
        {"never accepted", 2, 3, false, "QVERR_N1_NO_CONNECTION", true},
        {"no configured node", 7, 3, true, nullptr, true},
    };
    uint64_t nSerial = 1;
    for (const SCase& c : cases) {
        SCOPED_TRACE(c.pszName);
        auto pLink = MakeLink(++nSerial, Refuse);
        if (c.bAccepted)
            m_pNegotiator->OnAccepted(pLink);
        ClusterIdentifyReq request;
        request.m_nNodeId = c.nNode;
        request.m_nNodeCount = c.nCount;
        ClusterIdentifyResp response;
        CApiError error;
        m_pNegotiator->HandleIdentify(pLink, request, response, error);
        EXPECT_EQ(c.pszKey ? KeyNumber(c.pszKey) : 0, error.m_nNumber) << error.m_sText;
        EXPECT_EQ(c.bClosed, pLink->m_bClosed.load());
        EXPECT_EQ(0u, m_pNegotiator->GetLinkCount());
    }
    EXPECT_EQ(1, m_Events.Count("QVERR_N1_NO_CONNECTION", 2));

    // A request before the identification: refused, closed, logged.
    auto pEarly = MakeLink(++nSerial, Refuse);
    m_pNegotiator->OnAccepted(pEarly);
    EXPECT_EQ(KeyNumber("QVERR_N1_CONNECTION_NOT_IDENTIFIED"), Vote(pEarly, clustervote::kStateQuery, 2).m_nNumber);
    EXPECT_TRUE(pEarly->m_bClosed);
    EXPECT_EQ(1, m_Events.Count("QVERR_N1_CONNECTION_NOT_IDENTIFIED", 2));

    // The identification answers with the join state and the own id; a
    // second one on that link is refused and closes it.
    ClusterIdentifyResp response;
    auto pLink = Identified(++nSerial, 2, &response);
    EXPECT_EQ(joinstate::kJoining, response.m_nState);
    EXPECT_EQ(1, response.m_nNodeId);
    std::vector<int64_t> ids;
    m_pNegotiator->GetConnectedNodeIds(ids);
    EXPECT_EQ(std::vector<int64_t>{2}, ids);
    EXPECT_EQ(2, m_pNegotiator->FindNodeIdByConnection(*pLink));
    ClusterIdentifyReq again;
    again.m_nNodeId = 2;
    again.m_nNodeCount = 3;
    CApiError error;
    m_pNegotiator->HandleIdentify(pLink, again, response, error);
    EXPECT_EQ(KeyNumber("QVERR_N1_ALREADY_IDENTIFIED"), error.m_nNumber);
    EXPECT_TRUE(pLink->m_bClosed);
    EXPECT_EQ(1, m_Events.Count("QVERR_N1_ALREADY_IDENTIFIED", 2));
    // Its elections fail (the scripted peer refuses) and it keeps trying.
    EXPECT_TRUE(WaitUntil([this] { return m_Events.Count("QVERR_N1_BECOMMING_QVDIRECTOR_FAILED") >= 2; }));
    EXPECT_EQ(joinstate::kJoining, m_pNegotiator->GetJoinState());
}

TEST_F(NegotiatorAlone, ALinkedDirectorMakesItALeafThatRefusesToVote)
{
    StartJoin();
    // Answered as a director answers: its state, and a refusal of a vote
    // (the link may come between a pass's question for a director and its
    // count of links, and the pass's election asks first).
    auto pDirector = Identified(2, 3, nullptr,
                                [](int32_t nOperation, const ClusterVoteReq& request, ClusterVoteResp& response,
                                   CApiError& error) {
                                    if (nOperation == clustervote::kRequestVote) {
                                        error.SetError(-1, "not voting", 0x301);
                                        return;
                                    }
                                    EXPECT_EQ(clustervote::kStateQuery, nOperation);
                                    EXPECT_EQ(3, request.m_nNodeId);
                                    response.m_nState = joinstate::kDirector;
                                });
    EXPECT_EQ(joinresult::kLeaf, m_Join.get());
    EXPECT_EQ(3, m_pNegotiator->GetDirectorId());
    EXPECT_TRUE(m_pNegotiator->IsDirectorLinked());
    EXPECT_EQ(1, m_Events.Count("QVERR_N1_BECOME_LEAF"));
    ClusterVoteResp response;
    EXPECT_EQ(0, Vote(pDirector, clustervote::kStateQuery, 1, &response).m_nNumber);
    EXPECT_EQ(joinstate::kLeaf, response.m_nState);
    EXPECT_EQ(KeyNumber("QVERR_N1_NOT_VOTING_STATE"), Vote(pDirector, clustervote::kRequestVote, 3).m_nNumber);
    EXPECT_EQ(0, m_nDirectorEnded);
    // A leaf answers an identification (the joining side closes on its
    // answer); losing that link reports the director as the node lost.
    ClusterIdentifyResp response2;
    auto pOther = Identified(3, 2, &response2);
    EXPECT_EQ(joinstate::kLeaf, response2.m_nState);
    m_pNegotiator->OnConnectionClosed(pOther->Serial());
    std::vector<int64_t> ids;
    m_pNegotiator->GetConnectedNodeIds(ids);
    EXPECT_EQ(std::vector<int64_t>{3}, ids);
    {
        std::lock_guard<std::mutex> lock(m_LostMutex);
        EXPECT_EQ(std::vector<int64_t>{3}, m_Lost);
    }
    // Its director link gone, the director is reported lost again.
    m_pNegotiator->OnConnectionClosed(pDirector->Serial());
    EXPECT_FALSE(m_pNegotiator->IsDirectorLinked());
    std::lock_guard<std::mutex> lock(m_LostMutex);
    EXPECT_EQ((std::vector<int64_t>{3, 3}), m_Lost);
}

TEST_F(NegotiatorAlone, ADirectorTurnedLeafByAnAnnouncementEndsItsServices)
{
    StartJoin();
    auto pPeer = Identified(2, 2, nullptr, Grant);
    EXPECT_EQ(joinresult::kDirector, m_Join.get());
    EXPECT_EQ((std::vector<std::pair<int32_t, int64_t>>{{clustervote::kAnnounceDirector, 1}}), pPeer->Posted());
    // Elected, it gives no vote: its vote manager refuses too.
    EXPECT_EQ(KeyNumber("QVERR_N1_VOTE_REFUSED"), Vote(pPeer, clustervote::kRequestVote, 2).m_nNumber);
    EXPECT_EQ(0, m_pNegotiator->Votes().VotedFor());
    EXPECT_EQ(0, m_nDirectorEnded);
    EXPECT_EQ(0, Vote(pPeer, clustervote::kAnnounceDirector, 2).m_nNumber);
    EXPECT_EQ(joinstate::kLeaf, m_pNegotiator->GetJoinState());
    EXPECT_EQ(2, m_pNegotiator->GetDirectorId());
    EXPECT_EQ(1, m_nDirectorEnded);
}

// The join counts its links, then takes the state lock and elects: the
// last link may go in between.  The election then elects nobody (it would
// have elected a node of a three-node cluster with no link at once).
TEST_F(NegotiatorAlone, ATakeOverWhoseLastLinkWentBeforeTheElectionAskedElectsNobody)
{
    std::shared_ptr<CScriptedLink> pPeer = MakeLink(2, Grant);
    std::atomic<bool> bDropped{false};
    m_OnEvent = [&](int64_t nNumber) {
        if (nNumber == KeyNumber("QVERR_N1_BECOMMING_QVDIRECTOR") && !bDropped.exchange(true)) {
            pPeer->Close();
            m_pNegotiator->OnConnectionClosed(pPeer->Serial());
        }
    };
    StartJoin();
    const CApiError error = IdentifyAs(*m_pNegotiator, pPeer, 2);
    ASSERT_EQ(0, error.m_nNumber) << error.m_sText;
    ASSERT_TRUE(WaitUntil([this] {
        return m_Events.Count("QVERR_N1_BECOMMING_QVDIRECTOR_FAILED") + m_Events.Count("QVERR_N1_BECOMMING_QVDIRECTOR_OK") >= 1;
    }));
    EXPECT_TRUE(bDropped);
    EXPECT_EQ(0, m_Events.Count("QVERR_N1_BECOMMING_QVDIRECTOR_OK"));
    EXPECT_EQ(joinstate::kJoining, m_pNegotiator->GetJoinState());
    EXPECT_TRUE(pPeer->Posted().empty());
    EXPECT_EQ(std::future_status::timeout, m_Join.wait_for(0s));
}

// A negotiation that ends leaves connections behind whose messages may
// still come (an announcement of a director of that negotiation, sent
// late).  The next negotiation counts none of them, also not while it
// starts its listener with its state back at joining.
TEST_F(NegotiatorAlone, AnAnnouncementOnAConnectionOfTheNegotiationBeforeMakesNoLeaf)
{
    StartJoin();
    auto pOld = Identified(2, 2);
    m_pNegotiator->RequestStop();
    ASSERT_EQ(std::future_status::ready, m_Join.wait_for(10s));
    EXPECT_EQ(joinresult::kFailed, m_Join.get());
    CApiError announced;
    std::atomic<int> nListens{0};
    m_pTransport->onListen = [&] {
        EXPECT_EQ(joinstate::kJoining, m_pNegotiator->GetJoinState());
        announced = Vote(pOld, clustervote::kAnnounceDirector, 2);
        ++nListens;
    };
    m_Join = std::async(std::launch::async, [this] { return m_pNegotiator->Negotiate(NodeList(3), 1); });
    ASSERT_TRUE(WaitUntil([&] { return nListens == 1; }));
    EXPECT_EQ(KeyNumber("QVERR_N1_CONNECTION_NOT_IDENTIFIED"), announced.m_nNumber);
    EXPECT_EQ(std::future_status::timeout, m_Join.wait_for(50ms));
    EXPECT_EQ(joinstate::kJoining, m_pNegotiator->GetJoinState());
    EXPECT_EQ(0, m_pNegotiator->GetDirectorId());
    EXPECT_EQ(0, m_Events.Count("QVERR_N1_BECOME_LEAF"));
}

// A transport whose one connection is the test's link (to node 2).
class COneLinkTransport : public INegotiatorTransport {
public:
    explicit COneLinkTransport(std::shared_ptr<CScriptedLink> pLink) : m_pLink(std::move(pLink)) {}
    bool StartListener(CClusterJoinNegotiator&, int32_t, CApiError&) override { return true; }
    void StopListener() override {}
    std::shared_ptr<INegotiatorLink> Connect(CClusterJoinNegotiator&, const PeerEntry& peer, CApiError& error) override
    {
        if (peer.nNodeId == 2 && m_pLink)
            return std::move(m_pLink);
        error.SetError(-1, "unreachable", 0x301);
        return nullptr;
    }

private:
    std::shared_ptr<CScriptedLink> m_pLink;
};

// Node 1 of two links to node 2 (serial 3), and while node 2 answers the
// identification, node 2's announcement makes node 1 its leaf.  Over that
// very connection, or over an earlier one (serial 2, closed right after, as
// the lower node's connection stays) when node 2 answers as the director,
// the new connection is node 1's director link.  Over an earlier one when
// node 2 answers as a joining node (it joins again), the new connection is
// no director link: node 1 keeps none and is a leaf without its director
// (its owner joins again), instead of a leaf that node 2 goes on joining
// over, each waiting for the other.
TEST(NegotiatorLinking, AnAnnouncementDuringTheLinkingCountsOnlyWhereThePeerIsTheDirector)
{
    struct SCase {
        const char* pszName;
        bool bOverTheNewLink;
        int32_t nAnswer;  // the join state node 2 answers the identification with
        bool bLinked;
    };
    const SCase cases[] = {
        {"over the new connection", true, joinstate::kJoining, true},
        {"over an earlier connection, answered as the director", false, joinstate::kDirector, true},
        {"over an earlier connection, answered as a joining node", false, joinstate::kJoining, false},
    };
    for (const SCase& c : cases) {
        SCOPED_TRACE(c.pszName);
        auto pNew = MakeLink(3, Refuse);
        auto pEarlier = MakeLink(2, Refuse);
        CClusterJoinNegotiator::SOptions options;
        options.transport = std::make_shared<COneLinkTransport>(pNew);
        options.passPause = 1ms;
        options.logEvent = [](int, const CTranslatedLocalizedString&) {};
        options.leafLost = [](int64_t) {};
        CClusterJoinNegotiator negotiator(options);
        pNew->onIdentify = [&](const ClusterIdentifyReq&, ClusterIdentifyResp& response, CApiError&) {
            CApiError error;
            if (c.bOverTheNewLink) {
                error = VoteOver(negotiator, pNew, clustervote::kAnnounceDirector, 2);
            } else {
                error = IdentifyAs(negotiator, pEarlier, 2, 2);
                EXPECT_EQ(0, error.m_nNumber) << error.m_sText;
                error = VoteOver(negotiator, pEarlier, clustervote::kAnnounceDirector, 2);
                pEarlier->Close();
                negotiator.OnConnectionClosed(pEarlier->Serial());
            }
            EXPECT_EQ(0, error.m_nNumber) << error.m_sText;
            response.m_nNodeId = 2;
            response.m_nState = c.nAnswer;
        };
        EXPECT_EQ(joinresult::kLeaf, negotiator.Negotiate(NodeList(2), 1));
        EXPECT_EQ(2, negotiator.GetDirectorId());
        EXPECT_EQ(c.bLinked, negotiator.IsDirectorLinked());
        EXPECT_EQ(c.bLinked ? 1u : 0u, negotiator.GetLinkCount());
        EXPECT_EQ(!c.bLinked, pNew->m_bClosed.load());
        negotiator.Shutdown();
    }
}

// Node 1 of three links to node 2 while node 2's own connection is linked
// already and holds node 1's vote.  Node 2 keeps node 1's connection (the
// lower node's) and closes its own before node 1 has its answer; node 3
// asks for the vote meanwhile.  The vote stays node 2's: node 3 is refused,
// and node 1 gave no second vote.  When the new connection is linked the
// vote stays node 2's; when it fails, node 2 has no link and the vote goes.
TEST(NegotiatorLinking, AVoteStaysWithANodeWhoseLinkIsReplacedWhileThisNodeLinksToIt)
{
    struct SCase {
        const char* pszName;
        bool bAnswered;  // node 2 answers the identification
        int64_t nVoteAfter;
    };
    const SCase cases[] = {
        {"the new connection linked", true, 2},
        {"the new connection refused", false, 0},
    };
    for (const SCase& c : cases) {
        SCOPED_TRACE(c.pszName);
        auto pNew = MakeLink(4, [](int32_t nOperation, const ClusterVoteReq&, ClusterVoteResp& response,
                                   CApiError& error) {
            if (nOperation == clustervote::kStateQuery)
                response.m_nState = joinstate::kJoining;
            else
                error.SetError(-1, "refused", 0x301);
        });
        auto pOld = MakeLink(2, Refuse);
        auto pOfNode3 = MakeLink(3, Refuse);
        CClusterJoinNegotiator::SOptions options;
        options.transport = std::make_shared<COneLinkTransport>(pNew);
        options.passPause = 1ms;
        options.logEvent = [](int, const CTranslatedLocalizedString&) {};
        options.leafLost = [](int64_t) {};
        CClusterJoinNegotiator negotiator(options);
        auto identify = [&negotiator](const std::shared_ptr<CScriptedLink>& pLink, int64_t nNode) {
            const CApiError error = IdentifyAs(negotiator, pLink, nNode);
            EXPECT_EQ(0, error.m_nNumber) << error.m_sText;
        };
        auto askVote = [&negotiator](const std::shared_ptr<CScriptedLink>& pLink, int64_t nNode) {
            return VoteOver(negotiator, pLink, clustervote::kRequestVote, nNode).m_nNumber;
        };
        int64_t nRefusalOfNode3 = 0;
        pNew->onIdentify = [&](const ClusterIdentifyReq&, ClusterIdentifyResp& response, CApiError& error) {
            identify(pOld, 2);
            EXPECT_EQ(0, askVote(pOld, 2));
            identify(pOfNode3, 3);
            // Node 2 has taken node 1's connection: it closes its own.
            pOld->Close();
            negotiator.OnConnectionClosed(pOld->Serial());
            nRefusalOfNode3 = askVote(pOfNode3, 3);
            if (!c.bAnswered) {
                error.SetError(-1, "refused", 0x301);
                return;
            }
            response.m_nNodeId = 2;
            response.m_nState = joinstate::kJoining;
        };
        auto join = std::async(std::launch::async, [&] { return negotiator.Negotiate(NodeList(3), 1); });
        // The contact is over once node 2 is linked again, or, refused, once
        // the join asked node 3 for its state in a later pass.
        EXPECT_TRUE(WaitUntil([&] {
            return c.bAnswered ? negotiator.GetNodeConnection(2) == pNew : pOfNode3->m_nCalls > 1;
        }));
        EXPECT_EQ(KeyNumber("QVERR_N1_VOTE_REFUSED"), nRefusalOfNode3);
        EXPECT_EQ(c.nVoteAfter, negotiator.Votes().VotedFor());
        negotiator.RequestStop();
        EXPECT_EQ(joinresult::kFailed, join.get());
        negotiator.Shutdown();
    }
}

}  // namespace
