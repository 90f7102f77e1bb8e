// The cluster's links over real loopback TCP: negotiators over the program's
// transport (cluster/clusterlinks.h) join and elect through encrypted,
// secret-proving channels, one director at a time also while their
// connections are replaced round after round; peers that prove no secret,
// come from another address, claim another node or node count, identify
// twice or ask before identifying are refused, closed, logged and never
// linked.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <syslog.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <thread>
#include <chrono>
#include <condition_variable>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "api/apimanager.h"
#include "api/eventlog.h"
#include "api/cryptofilter.h"
#include "api/encryptionbuffer.h"
#include "api/eventlog.h"
#include "api/handshake.h"
#include "api/managercleanup.h"
#include "api/managerhandler.h"
#include "api/secretproof.h"
#include "api/socketsender.h"
#include "cluster/activityarray.h"
#include "cluster/activitymanagement.h"
#include "cluster/clustereventlog.h"
#include "cluster/clusterlinks.h"
#include "cluster/clustermanager.h"
#include "cluster/joinnegotiator.h"
#include "cluster/nodedispatcher.h"
#include "cluster/nodemessages.h"
#include "cluster/nodestatus.h"
#include "common/buildpaths.h"
#include "common/capturedlog.h"
#include "common/keynumber.h"
#include "common/loopback.h"
#include "common/processresources.h"
#include "common/rawframes.h"
#include "common/serverconnection.h"
#include "common/shortwaits.h"
#include "common/tcpforwarder.h"
#include "common/tempdir.h"
#include "common/testrsakey.h"
#include "common/waituntil.h"
#include "ombrixapi/records/activitymanagementrecords.h"
#include "ombrixapi/records/clusterrecords.h"
#include "ombrixapi/records/monitorrecords.h"
#include "system/chain/apiapplication.h"
#include "system/chain/monitorrequest.h"
#include "process/apiservermanager.h"
#include "util/config/configfile.h"
#include "qvlocale/localizedstring.h"

using namespace std::chrono_literals;

namespace linktest {

const std::vector<unsigned char> kSecret(32, 0x5A);

// The events of one node's negotiator and transport; with bToDatabase they
// also go on to the cluster's event log, as the program's hooks send them.
struct CEventLog {
    std::mutex lock;
    std::vector<std::pair<int, int64_t>> events;  // type, message number
    bool bToDatabase = false;
    void Add(int nType, const CTranslatedLocalizedString& message)
    {
        // Queued for the database before it is counted: a test that saw the
        // count and flushes the log finds the row.
        if (bToDatabase)
            LogClusterEvent(nType, message);
        std::lock_guard<std::mutex> guard(lock);
        events.emplace_back(nType, message.m_nNumber);
    }
    int Count(const char* pszKey, int nType)
    {
        std::lock_guard<std::mutex> guard(lock);
        int n = 0;
        for (const auto& e : events)
            n += e.first == nType && e.second == KeyNumber(pszKey);
        return n;
    }
};

using TransportWrap = std::function<std::shared_ptr<INegotiatorTransport>(std::shared_ptr<INegotiatorTransport>)>;

// One node: its negotiator over the real transport (wrapped by the test's,
// when one is given).
struct CLinkedNode {
    explicit CLinkedNode(std::vector<unsigned char> secret = kSecret, bool bToDatabase = false,
                         const TransportWrap& wrap = nullptr, std::chrono::milliseconds passPause = 100ms,
                         std::chrono::milliseconds callTimeout = 10s)
    {
        events.bToDatabase = bToDatabase;
        SClusterLinkOptions options;
        options.handshakeKey = TestRsaKey().m_PrivateKeyDer;
        options.secret = std::move(secret);
        options.logEvent = [this](int nType, const CTranslatedLocalizedString& m) { events.Add(nType, m); };
        options.tellRefusal = [this](const std::string& sLine) {
            std::lock_guard<std::mutex> guard(events.lock);
            told.push_back(sLine);
        };
        CClusterJoinNegotiator::SOptions negotiation;
        negotiation.transport = std::make_shared<CClusterLinkTransport>(std::move(options));
        if (wrap)
            negotiation.transport = wrap(negotiation.transport);
        negotiation.passPause = passPause;
        negotiation.callTimeout = callTimeout;
        negotiation.logEvent = [this](int nType, const CTranslatedLocalizedString& m) { events.Add(nType, m); };
        negotiation.leafLost = [](int64_t) {};
        negotiator = std::make_unique<CClusterJoinNegotiator>(std::move(negotiation));
    }
    ~CLinkedNode()
    {
        negotiator->RequestStop();
        if (join.valid())
            join.wait();
        negotiator.reset();
    }
    void Start(const std::vector<NodeEntry>& nodes, int64_t nId)
    {
        join = std::async(std::launch::async, [this, nodes, nId] { return negotiator->Negotiate(nodes, nId); });
    }

    // The lines the terminal has been told so far.
    std::vector<std::string> Told()
    {
        std::lock_guard<std::mutex> guard(events.lock);
        return told;
    }

    CEventLog events;
    std::vector<std::string> told;  // the refusals told on the terminal, under events.lock
    std::unique_ptr<CClusterJoinNegotiator> negotiator;
    std::future<int32_t> join;
};

std::vector<NodeEntry> LoopbackNodes(size_t nCount)
{
    std::vector<NodeEntry> nodes;
    for (size_t i = 0; i < nCount; ++i) {
        NodeEntry node;
        node.m_sHost = "127.0.0.1";
        node.m_nPort = ClosedPort();
        nodes.push_back(node);
    }
    return nodes;
}

// A peer that cannot be reached, and a connection that the stopped
// connection handler does not take, are each one system-log line with the
// connection's error, and no link.
TEST(ClusterLinks, AConnectionThatCannotBeMadeOrAttachedIsLoggedToTheSystemLog)
{
    SClusterLinkOptions options;
    options.handshakeKey = TestRsaKey().m_PrivateKeyDer;
    options.secret = kSecret;
    auto pTransport = std::make_shared<CClusterLinkTransport>(std::move(options));
    CClusterJoinNegotiator::SOptions negotiation;
    negotiation.transport = pTransport;
    negotiation.logEvent = [](int, const CTranslatedLocalizedString&) {};
    CClusterJoinNegotiator negotiator(std::move(negotiation));
    const int nListening = socket(AF_INET, SOCK_STREAM, 0);
    ASSERT_GE(nListening, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(0, bind(nListening, reinterpret_cast<sockaddr*>(&address), sizeof(address)));
    ASSERT_EQ(0, listen(nListening, 4));
    socklen_t nLength = sizeof(address);
    ASSERT_EQ(0, getsockname(nListening, reinterpret_cast<sockaddr*>(&address), &nLength));
    const PeerEntry closed{"127.0.0.1", ClosedPort(), 2};
    const PeerEntry listening{"127.0.0.1", ntohs(address.sin_port), 2};

    CCapturedLog log;
    auto linesWith = [&log](const std::string& sText) {
        size_t nCount = 0;
        for (const std::string& sLine : log.Texts(LOG_ERR))
            nCount += sLine == sText ? 1 : 0;
        return nCount;
    };
    CApiError unreachable;
    EXPECT_EQ(pTransport->Connect(negotiator, closed, unreachable), nullptr);
    ASSERT_NE(unreachable.m_nNumber, 0);
    EXPECT_EQ(linesWith(unreachable.m_sText), 1u) << unreachable.m_sText;

    pTransport->Shutdown();
    CApiError stopped;
    EXPECT_EQ(pTransport->Connect(negotiator, listening, stopped), nullptr);
    EXPECT_EQ(stopped.m_nNumber, KeyNumber("QVERR_PROCESSING_STOPPED")) << stopped.m_sText;
    EXPECT_EQ(linesWith(stopped.m_sText), 1u) << stopped.m_sText;
    close(nListening);
}

TEST(ClusterLinks, ThreeNodesJoinOverProvenLinksWithOneDirector)
{
    const std::vector<NodeEntry> nodes = LoopbackNodes(3);
    CLinkedNode a, b, c;
    CLinkedNode* all[] = {&a, &b, &c};
    for (int i = 0; i < 3; ++i)
        all[i]->Start(nodes, i + 1);
    int nDirectors = 0;
    int64_t nDirector = 0;
    for (CLinkedNode* pNode : all) {
        ASSERT_EQ(std::future_status::ready, pNode->join.wait_for(60s));
        const int32_t nResult = pNode->join.get();
        ASSERT_NE(joinresult::kFailed, nResult);
        if (nResult == joinresult::kDirector) {
            ++nDirectors;
            nDirector = pNode->negotiator->GetOwnId();
        }
    }
    ASSERT_EQ(1, nDirectors);
    for (CLinkedNode* pNode : all) {
        EXPECT_EQ(nDirector, pNode->negotiator->GetDirectorId());
        if (pNode->negotiator->GetOwnId() != nDirector) {
            EXPECT_TRUE(WaitUntil([&] { return pNode->negotiator->GetLinkCount() == 1; }));
            EXPECT_TRUE(pNode->negotiator->IsDirectorLinked());
        }
    }
    // The director's links stay, and answer its questions.
    CLinkedNode* pDirector = all[nDirector - 1];
    EXPECT_TRUE(WaitUntil([&] { return pDirector->negotiator->GetLinkCount() == 2; }));
    std::vector<int64_t> ids;
    pDirector->negotiator->GetConnectedNodeIds(ids);
    for (int64_t nLeaf : ids) {
        std::shared_ptr<INegotiatorLink> pLink = pDirector->negotiator->GetNodeConnection(nLeaf);
        ASSERT_TRUE(pLink);
        ClusterVoteReq request;
        ClusterVoteResp response;
        CApiError error;
        pLink->CallVote(clustervote::kStateQuery, request, response, error);
        EXPECT_EQ(0, error.m_nNumber) << error.m_sText;
        EXPECT_EQ(joinstate::kLeaf, response.m_nState);
        EXPECT_TRUE(CClusterLinkTransport::ConnectionOf(*pLink));
    }
    for (CLinkedNode* pNode : all)
        EXPECT_EQ(0, pNode->events.Count("QVERR_N1_LINK_REFUSED", 2));
}

// Node 1 of the list accepts connections and never answers, as a stopped
// process does (its kernel still completes them): every call of the
// others' joins to it ends after their call limit, and the two link and
// elect one of themselves.
TEST(ClusterLinks, ANodeThatAcceptsAndNeverAnswersHoldsNoJoin)
{
    std::vector<NodeEntry> nodes = LoopbackNodes(3);
    const int nHung = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(nHung, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t nLength = sizeof(address);
    ASSERT_EQ(0, bind(nHung, reinterpret_cast<sockaddr*>(&address), sizeof(address)));
    ASSERT_EQ(0, listen(nHung, 128));
    ASSERT_EQ(0, getsockname(nHung, reinterpret_cast<sockaddr*>(&address), &nLength));
    nodes[0].m_nPort = ntohs(address.sin_port);
    {
        CLinkedNode b(kSecret, false, nullptr, 100ms, 500ms), c(kSecret, false, nullptr, 100ms, 500ms);
        b.Start(nodes, 2);
        c.Start(nodes, 3);
        // Far below the handshake deadline, which would end the calls
        // otherwise.
        ASSERT_EQ(std::future_status::ready, b.join.wait_for(45s));
        ASSERT_EQ(std::future_status::ready, c.join.wait_for(45s));
        const std::set<int32_t> results{b.join.get(), c.join.get()};
        EXPECT_EQ((std::set<int32_t>{joinresult::kDirector, joinresult::kLeaf}), results);
        EXPECT_EQ(b.negotiator->GetDirectorId(), c.negotiator->GetDirectorId());
    }
    close(nHung);
}

// What the nodes of a test may open to each other, and the vote requests
// they send on the links they opened, held until the test lets them go.
// Every call is awaited for a bounded time: one that gets no answer closes
// its connection (which ends the call) and is counted.
class CLinkSchedule {
public:
    void Allow(int64_t nFrom, int64_t nTo)
    {
        std::lock_guard<std::mutex> lock(m_Mutex);
        m_Allowed.insert({nFrom, nTo});
    }
    void AllowAll()
    {
        std::lock_guard<std::mutex> lock(m_Mutex);
        m_bAllowAll = true;
    }
    bool Allowed(int64_t nFrom, int64_t nTo)
    {
        std::lock_guard<std::mutex> lock(m_Mutex);
        return m_bAllowAll || m_Allowed.count({nFrom, nTo}) != 0;
    }
    void Hold(int64_t nFrom, int64_t nTo)
    {
        std::lock_guard<std::mutex> lock(m_Mutex);
        m_Held.insert({nFrom, nTo});
    }
    void Release(int64_t nFrom, int64_t nTo)
    {
        std::lock_guard<std::mutex> lock(m_Mutex);
        m_Held.erase({nFrom, nTo});
        m_Changed.notify_all();
    }
    void ReleaseAll()
    {
        std::lock_guard<std::mutex> lock(m_Mutex);
        m_Held.clear();
        m_Gated.clear();
        m_Changed.notify_all();
    }
    // The node's connects wait until the gate opens.
    void Gate(int64_t nFrom)
    {
        std::lock_guard<std::mutex> lock(m_Mutex);
        m_Gated.insert(nFrom);
    }
    void OpenGate(int64_t nFrom)
    {
        std::lock_guard<std::mutex> lock(m_Mutex);
        m_Gated.erase(nFrom);
        m_Changed.notify_all();
    }
    bool AtGate(int64_t nFrom)
    {
        std::lock_guard<std::mutex> lock(m_Mutex);
        return m_AtGate.count(nFrom) != 0;
    }
    void WaitAtGate(int64_t nFrom)
    {
        std::unique_lock<std::mutex> lock(m_Mutex);
        m_AtGate.insert(nFrom);
        m_Changed.wait_for(lock, 30s, [&] { return m_Gated.count(nFrom) == 0; });
        m_AtGate.erase(nFrom);
    }
    // Vote requests from one node to another waiting at the hold now.
    int Waiting(int64_t nFrom, int64_t nTo)
    {
        std::lock_guard<std::mutex> lock(m_Mutex);
        return m_Waiting[{nFrom, nTo}];
    }
    void WaitWhileHeld(int64_t nFrom, int64_t nTo)
    {
        std::unique_lock<std::mutex> lock(m_Mutex);
        ++m_Waiting[{nFrom, nTo}];
        m_Changed.wait_for(lock, 30s, [&] { return m_Held.count({nFrom, nTo}) == 0; });
        --m_Waiting[{nFrom, nTo}];
    }
    std::atomic<int> nUnanswered{0};

private:
    std::mutex m_Mutex;
    std::condition_variable m_Changed;
    std::set<std::pair<int64_t, int64_t>> m_Allowed;
    std::set<std::pair<int64_t, int64_t>> m_Held;
    std::map<std::pair<int64_t, int64_t>, int> m_Waiting;
    std::set<int64_t> m_Gated;
    std::set<int64_t> m_AtGate;
    bool m_bAllowAll = false;
};

class CScheduledLink : public INegotiatorLink {
public:
    CScheduledLink(std::shared_ptr<INegotiatorLink> pInner, CLinkSchedule& schedule, int64_t nFrom, int64_t nTo)
        : m_pInner(std::move(pInner)), m_Schedule(schedule), m_nFrom(nFrom), m_nTo(nTo)
    {
    }
    uint64_t Serial() const override { return m_pInner->Serial(); }
    bool IsUp() const override { return m_pInner->IsUp(); }
    void Close() override { m_pInner->Close(); }
    void CallIdentify(const ClusterIdentifyReq& request, ClusterIdentifyResp& response, CApiError& error) override
    {
        m_pInner->CallIdentify(request, response, error);
    }
    void CallVote(int32_t nOperation, const ClusterVoteReq& request, ClusterVoteResp& response,
                  CApiError& error) override
    {
        if (nOperation == clustervote::kRequestVote)
            m_Schedule.WaitWhileHeld(m_nFrom, m_nTo);
        auto call = std::async(std::launch::async, [&] { m_pInner->CallVote(nOperation, request, response, error); });
        if (call.wait_for(10s) != std::future_status::ready) {
            ++m_Schedule.nUnanswered;
            m_pInner->Close();
        }
        call.wait();
    }
    void PostVote(int32_t nOperation, const ClusterVoteReq& request) override { m_pInner->PostVote(nOperation, request); }

private:
    std::shared_ptr<INegotiatorLink> m_pInner;
    CLinkSchedule& m_Schedule;
    int64_t m_nFrom;
    int64_t m_nTo;
};

class CScheduledTransport : public INegotiatorTransport {
public:
    CScheduledTransport(std::shared_ptr<INegotiatorTransport> pInner, CLinkSchedule& schedule, int64_t nNode)
        : m_pInner(std::move(pInner)), m_Schedule(schedule), m_nNode(nNode)
    {
    }
    bool StartListener(CClusterJoinNegotiator& negotiator, int32_t nPort, CApiError& error) override
    {
        return m_pInner->StartListener(negotiator, nPort, error);
    }
    void StopListener() override { m_pInner->StopListener(); }
    void Shutdown() override { m_pInner->Shutdown(); }
    std::shared_ptr<INegotiatorLink> Connect(CClusterJoinNegotiator& negotiator, const PeerEntry& peer,
                                             CApiError& error) override
    {
        m_Schedule.WaitAtGate(m_nNode);
        if (!m_Schedule.Allowed(m_nNode, peer.nNodeId)) {
            error.SetError(-1, "not yet", 0x301);
            return nullptr;
        }
        std::shared_ptr<INegotiatorLink> pLink = m_pInner->Connect(negotiator, peer, error);
        if (!pLink)
            return nullptr;
        return std::make_shared<CScheduledLink>(std::move(pLink), m_Schedule, m_nNode, peer.nNodeId);
    }
    void Detach(CClusterJoinNegotiator& negotiator) override { m_pInner->Detach(negotiator); }

private:
    std::shared_ptr<INegotiatorTransport> m_pInner;
    CLinkSchedule& m_Schedule;
    int64_t m_nNode;
};

// The elections of three nodes over real links, brought to wait for each
// other.  Node 3 links to node 2 and asks it (held); node 2, its join held
// at its first connect until then, asks node 3 over the same connection,
// and node 3 yields to it.  Node 1 links to node 2 and asks it, and node 2
// yields to node 1.  Only then node 3's request reaches node 2: node 2 must
// still refuse it, or none of the three calls is ever answered.  The join
// ends with one director and its two leaves, every call answered.
TEST(ClusterLinks, ElectionsThatWaitForEachOthersAnswersEndWithOneDirector)
{
    const std::vector<NodeEntry> nodes = LoopbackNodes(3);
    CLinkSchedule schedule;
    auto scheduled = [&schedule](int64_t nNode) -> TransportWrap {
        return [&schedule, nNode](std::shared_ptr<INegotiatorTransport> pInner) {
            return std::make_shared<CScheduledTransport>(std::move(pInner), schedule, nNode);
        };
    };
    CLinkedNode a(kSecret, false, scheduled(1)), b(kSecret, false, scheduled(2)), c(kSecret, false, scheduled(3));
    CLinkedNode* all[] = {&a, &b, &c};
    struct SRelease {
        CLinkSchedule& schedule;
        ~SRelease() { schedule.ReleaseAll(); }
    } release{schedule};
    schedule.Gate(2);
    schedule.Allow(3, 2);
    schedule.Hold(3, 2);
    b.Start(nodes, 2);
    ASSERT_TRUE(WaitUntil([&] { return schedule.AtGate(2); }));
    c.Start(nodes, 3);
    ASSERT_TRUE(WaitUntil([&] { return schedule.Waiting(3, 2) == 1; }));
    schedule.OpenGate(2);  // its connects are refused: node 3 is its one link
    // Node 2's take-over has begun once it is logged (the attempt holds the
    // state lock, so its flag cannot be read meanwhile).
    ASSERT_TRUE(WaitUntil([&] { return b.events.Count("QVERR_N1_BECOMMING_QVDIRECTOR", clusterevent::kInformation) > 0; }));
    std::this_thread::sleep_for(200ms);  // its request is in node 3's yield
    schedule.Allow(1, 2);
    schedule.Hold(1, 2);
    a.Start(nodes, 1);
    ASSERT_TRUE(WaitUntil([&] { return schedule.Waiting(1, 2) == 1; }));
    schedule.Release(1, 2);
    std::this_thread::sleep_for(200ms);  // node 1's request is in node 2's yield
    schedule.AllowAll();
    schedule.Release(3, 2);
    int nDirectors = 0;
    int64_t nDirector = 0;
    for (CLinkedNode* pNode : all) {
        ASSERT_EQ(std::future_status::ready, pNode->join.wait_for(60s));
        const int32_t nResult = pNode->join.get();
        ASSERT_NE(joinresult::kFailed, nResult);
        if (nResult == joinresult::kDirector) {
            ++nDirectors;
            nDirector = pNode->negotiator->GetOwnId();
        }
    }
    EXPECT_EQ(0, schedule.nUnanswered);
    ASSERT_EQ(1, nDirectors);
    for (CLinkedNode* pNode : all) {
        EXPECT_EQ(nDirector, pNode->negotiator->GetDirectorId());
        if (pNode->negotiator->GetOwnId() != nDirector) {
            EXPECT_TRUE(WaitUntil([&] { return pNode->negotiator->IsDirectorLinked(); }));
        }
    }
}

// The nodes of a round begin their joins together: each waits at the start
// of its listener (its links closed, its state back to joining) until every
// node of the round is there, so that no node is elected while another is
// still the director of the round before.
class CRoundStart {
public:
    explicit CRoundStart(int nNodes) : m_nNodes(nNodes) {}
    void Arrive()
    {
        std::unique_lock<std::mutex> lock(m_Mutex);
        const int nRound = m_nRound;
        if (++m_nArrived == m_nNodes) {
            m_nArrived = 0;
            ++m_nRound;
            m_Changed.notify_all();
            return;
        }
        m_Changed.wait_for(lock, 60s, [&] { return m_nRound != nRound; });
    }
    // Rounds begun so far.
    int Round() const { return m_nRound; }

private:
    const int m_nNodes;
    std::mutex m_Mutex;
    std::condition_variable m_Changed;
    int m_nArrived = 0;
    std::atomic<int> m_nRound{0};
};

// Notices sent late, each from a thread of its own; the destruction waits
// for those still under way.
class CLateNotices {
public:
    ~CLateNotices()
    {
        std::lock_guard<std::mutex> lock(m_Mutex);
        for (auto& post : m_Posts)
            post.wait();
    }
    // The notice leaves once the one given (if any) has; ready once it has
    // left.
    std::shared_future<void> Post(std::shared_ptr<INegotiatorLink> pLink, int32_t nOperation,
                                  const ClusterVoteReq& request, std::chrono::milliseconds late,
                                  std::shared_future<void> after)
    {
        std::lock_guard<std::mutex> lock(m_Mutex);
        m_Posts.push_back(std::async(std::launch::async,
                                     [pLink = std::move(pLink), nOperation, request, late, after] {
                                         std::this_thread::sleep_for(late);
                                         if (after.valid())
                                             after.wait();
                                         pLink->PostVote(nOperation, request);
                                     })
                              .share());
        return m_Posts.back();
    }

private:
    std::mutex m_Mutex;
    std::vector<std::shared_future<void>> m_Posts;
};

// A link of a busy node: the answer to its identification is taken late
// (after the wait given), and its notices leave late, so that one posted
// just before its connection is replaced may be lost with it.  A later call
// on the link leaves after them: a connection keeps its messages in order
// (only messages on two connections may overtake each other).
class CBusyLink : public INegotiatorLink {
public:
    CBusyLink(std::shared_ptr<INegotiatorLink> pInner, CLateNotices& notices, std::function<void()> answerWait,
              std::chrono::milliseconds lateNotice)
        : m_pInner(std::move(pInner)), m_Notices(notices), m_AnswerWait(std::move(answerWait)),
          m_LateNotice(lateNotice)
    {
    }
    uint64_t Serial() const override { return m_pInner->Serial(); }
    bool IsUp() const override { return m_pInner->IsUp(); }
    void Close() override { m_pInner->Close(); }
    void CallIdentify(const ClusterIdentifyReq& request, ClusterIdentifyResp& response, CApiError& error) override
    {
        AfterNotices();
        m_pInner->CallIdentify(request, response, error);
        m_AnswerWait();
    }
    void CallVote(int32_t nOperation, const ClusterVoteReq& request, ClusterVoteResp& response,
                  CApiError& error) override
    {
        AfterNotices();
        m_pInner->CallVote(nOperation, request, response, error);
    }
    void PostVote(int32_t nOperation, const ClusterVoteReq& request) override
    {
        std::lock_guard<std::mutex> lock(m_Mutex);
        m_Last = m_Notices.Post(m_pInner, nOperation, request, m_LateNotice, m_Last);
    }

private:
    void AfterNotices()
    {
        std::shared_future<void> last;
        {
            std::lock_guard<std::mutex> lock(m_Mutex);
            last = m_Last;
        }
        if (last.valid())
            last.wait();
    }

    const std::shared_ptr<INegotiatorLink> m_pInner;
    CLateNotices& m_Notices;
    const std::function<void()> m_AnswerWait;
    const std::chrono::milliseconds m_LateNotice;
    std::mutex m_Mutex;
    std::shared_future<void> m_Last;  // the last notice posted
};

// One node's links in rounds: the round's start, nodes 2 and 3 never
// linked to each other (as across a cut), every notice 30 to 70 ms late.
// Node 1 is the busiest: its connects begin 20 to 40 ms late, and it takes
// the answer to an identification only once the link to that peer it may
// hold already (the connection the peer replaces by this one) has gone, and
// then 10 to 50 ms later.  Each at random (the node's own seed).
class CRoundTransport : public INegotiatorTransport {
public:
    CRoundTransport(std::shared_ptr<INegotiatorTransport> pInner, CRoundStart& start, int64_t nNode)
        : m_pInner(std::move(pInner)), m_Start(start), m_nNode(nNode), m_Random(static_cast<uint32_t>(nNode))
    {
    }
    bool StartListener(CClusterJoinNegotiator& negotiator, int32_t nPort, CApiError& error) override
    {
        const bool bStarted = m_pInner->StartListener(negotiator, nPort, error);
        m_Start.Arrive();
        return bStarted;
    }
    void StopListener() override { m_pInner->StopListener(); }
    void Shutdown() override { m_pInner->Shutdown(); }
    std::shared_ptr<INegotiatorLink> Connect(CClusterJoinNegotiator& negotiator, const PeerEntry& peer,
                                             CApiError& error) override
    {
        if (m_nNode + peer.nNodeId == 5) {
            error.SetError(-1, "cut", 0x301);
            return nullptr;
        }
        const bool bBusy = m_nNode == 1;
        std::this_thread::sleep_for(bBusy ? Pick(20, 40) : Pick(0, 0));
        std::shared_ptr<INegotiatorLink> pLink = m_pInner->Connect(negotiator, peer, error);
        if (!pLink)
            return nullptr;
        std::function<void()> answerWait = [] {};
        if (bBusy) {
            const int64_t nPeer = peer.nNodeId;
            const uint64_t nSerial = pLink->Serial();
            const std::chrono::milliseconds later = Pick(10, 50);
            answerWait = [&negotiator, nPeer, nSerial, later] {
                WaitUntil([&] {
                    std::shared_ptr<INegotiatorLink> pHeld = negotiator.GetNodeConnection(nPeer);
                    return !pHeld || pHeld->Serial() == nSerial;
                }, 200ms);
                std::this_thread::sleep_for(later);
            };
        }
        return std::make_shared<CBusyLink>(std::move(pLink), m_Notices, std::move(answerWait), Pick(30, 70));
    }
    void Detach(CClusterJoinNegotiator& negotiator) override { m_pInner->Detach(negotiator); }

private:
    // Called on the node's join thread only.
    std::chrono::milliseconds Pick(int nFromMs, int nToMs)
    {
        return std::chrono::milliseconds(std::uniform_int_distribution<int>(nFromMs, nToMs)(m_Random));
    }

    std::shared_ptr<INegotiatorTransport> m_pInner;
    CRoundStart& m_Start;
    const int64_t m_nNode;
    std::mt19937 m_Random;
    CLateNotices m_Notices;
};

// Three nodes join, round after round, all at once: every round closes the
// links of the last one, and nodes 1 and 2 link to each other at the same
// time, so the connection node 2 opened is replaced by node 1's and dropped
// over and over.  Nodes 2 and 3 do not reach each other: each is a
// candidate with node 1's vote alone, so node 1 must not vote again while
// its link to node 2 is replaced (a vote belongs to the node, not to the
// connection).  The roles are sampled every millisecond or so: never two
// directors at one sample, nor at a round's end.
TEST(ClusterLinks, ReplacedConnectionsRoundAfterRoundNeverMakeTwoDirectorsAtOnce)
{
    const std::vector<NodeEntry> nodes = LoopbackNodes(3);
    CRoundStart start(3);
    auto rounds = [&start](int64_t nNode) -> TransportWrap {
        return [&start, nNode](std::shared_ptr<INegotiatorTransport> pInner) {
            return std::make_shared<CRoundTransport>(std::move(pInner), start, nNode);
        };
    };
    CLinkedNode a(kSecret, false, rounds(1), 5ms), b(kSecret, false, rounds(2), 5ms),
        c(kSecret, false, rounds(3), 5ms);
    CLinkedNode* all[] = {&a, &b, &c};
    struct SSampler {
        std::atomic<bool> bRunning{true};
        std::atomic<int> nSamples{0};
        std::atomic<int> nTwoDirectors{0};
        std::thread thread;
        ~SSampler()
        {
            bRunning = false;
            if (thread.joinable())
                thread.join();
        }
    } sampler;
    sampler.thread = std::thread([&] {
        while (sampler.bRunning) {
            // A sample across the start of a round is no moment of one
            // round: left out.
            const int nRound = start.Round();
            int nDirectors = 0;
            for (CLinkedNode* pNode : all)
                nDirectors += pNode->negotiator->GetJoinState() == joinstate::kDirector;
            if (start.Round() == nRound) {
                ++sampler.nSamples;
                sampler.nTwoDirectors += nDirectors > 1;
            }
            std::this_thread::sleep_for(1ms);
        }
    });
    auto ended = [](CLinkedNode& node) { return node.join.wait_for(0s) == std::future_status::ready; };
    const auto tEnd = std::chrono::steady_clock::now() + 3s;
    int nRounds = 0;
    while (nRounds < 3 || std::chrono::steady_clock::now() < tEnd) {
        for (int i = 0; i < 3; ++i)
            all[i]->Start(nodes, i + 1);
        // Node 1 ends the round as the director or as a leaf.  Of nodes 2
        // and 3 only one can join it when it is a leaf: the other keeps
        // joining (it reaches no director) and is stopped.
        ASSERT_EQ(std::future_status::ready, a.join.wait_for(60s)) << "round " << nRounds;
        ASSERT_TRUE(WaitUntil([&] {
            if (ended(b) && ended(c))
                return true;
            const int64_t nDirector = a.negotiator->GetDirectorId();
            return a.negotiator->GetJoinState() == joinstate::kLeaf && (nDirector == 2 || nDirector == 3) &&
                   ended(*all[nDirector - 1]);
        }, 60s)) << "round " << nRounds;
        int nDirectors = 0;
        for (CLinkedNode* pNode : all) {
            pNode->negotiator->RequestStop();
            ASSERT_EQ(std::future_status::ready, pNode->join.wait_for(60s)) << "round " << nRounds;
            nDirectors += pNode->join.get() == joinresult::kDirector;
        }
        EXPECT_EQ(1, nDirectors) << "round " << nRounds;
        ++nRounds;
    }
    sampler.bRunning = false;
    sampler.thread.join();
    EXPECT_EQ(0, sampler.nTwoDirectors) << "of " << sampler.nSamples << " samples in " << nRounds << " rounds";
    EXPECT_GT(sampler.nSamples, nRounds);
}

TEST(ClusterLinks, NodesWithAnotherSecretNeverLink)
{
    const std::vector<NodeEntry> nodes = LoopbackNodes(2);
    CLinkedNode a;
    CLinkedNode b(std::vector<unsigned char>(32, 0x11));
    a.Start(nodes, 1);
    b.Start(nodes, 2);
    // A two-node cluster elects with one link: without one neither does.
    EXPECT_TRUE(WaitUntil([&] { return a.events.Count("QVERR_N1_LINK_REFUSED", 2) >= 1; }));
    EXPECT_TRUE(WaitUntil([&] { return b.events.Count("QVERR_N1_LINK_REFUSED", 2) >= 1; }));
    EXPECT_EQ(0u, a.negotiator->GetLinkCount());
    EXPECT_EQ(0u, b.negotiator->GetLinkCount());
    EXPECT_EQ(joinstate::kJoining, a.negotiator->GetJoinState());
    EXPECT_EQ(joinstate::kJoining, b.negotiator->GetJoinState());
    // Refused pass after pass, each node says why on its terminal once per
    // cause, naming what every node must share; the events keep them all.
    for (CLinkedNode* pNode : {&a, &b}) {
        EXPECT_TRUE(WaitUntil([&] { return pNode->events.Count("QVERR_N1_LINK_REFUSED", 2) >= 6; }));
        const std::vector<std::string> told = pNode->Told();
        ASSERT_FALSE(told.empty());
        EXPECT_LT(told.size(), 3u) << told.front();
        for (size_t i = 0; i < told.size(); ++i) {
            EXPECT_NE(std::string::npos, told[i].find("127.0.0.1")) << told[i];
            EXPECT_NE(std::string::npos, told[i].find("\"Cluster Secret\"")) << told[i];
            for (size_t j = 0; j < i; ++j)
                EXPECT_NE(told[j], told[i]);
        }
    }
}

// The threads of the transports' connection handlers now running.
size_t LinkHandlerThreads()
{
    return RegisteredThreads("api/managerthread.cpp(") + RegisteredThreads("api/processingthread.cpp(");
}

// Once anything has connected to a node's link port, threads of the
// transport serve its connections.  The negotiator's shutdown (a node going
// away) ends them and closes the connection; a node shut down serves again
// at its next join.
TEST(ClusterLinks, AShutdownEndsTheThreadsThatServedTheLinks)
{
    const std::vector<NodeEntry> nodes = LoopbackNodes(3);
    const size_t nBefore = LinkHandlerThreads();
    CLinkedNode node;
    for (int nJoin = 1; nJoin <= 2; ++nJoin) {
        SCOPED_TRACE("join " + std::to_string(nJoin));
        node.Start(nodes, 1);
        ASSERT_TRUE(WaitUntil([&] { return node.events.Count("QVERR_N1_START_JOIN", 0) == nJoin; }));
        CBareConnection bare(nodes[0].m_nPort);
        ASSERT_TRUE(bare.IsConnected());
        ASSERT_TRUE(WaitUntil([&] { return LinkHandlerThreads() > nBefore; }));
        node.negotiator->RequestStop();
        ASSERT_EQ(std::future_status::ready, node.join.wait_for(60s));
        EXPECT_EQ(joinresult::kFailed, node.join.get());
        node.negotiator->Shutdown();
        // Each has left its loop; it ends right after.
        EXPECT_TRUE(WaitUntil([&] { return LinkHandlerThreads() == nBefore; })) << LinkHandlerThreads();
        EXPECT_TRUE(WaitUntil([&] { return bare.IsClosedByPeer(); }));
    }
}

// A link's close reported to a joined node's hook that lets go of the
// negotiator's last owner (as a node's stop may leave the hook the last
// copy): the negotiator ends on the thread inside its own close report,
// which waits for no call of its own.
TEST(ClusterLinks, ANegotiatorWhoseLastOwnerGoesInItsCloseHookEnds)
{
    const std::vector<NodeEntry> nodes = LoopbackNodes(2);
    CLinkedNode first;
    std::mutex ownerLock;
    std::shared_ptr<CClusterJoinNegotiator> pOwner;
    std::atomic<bool> bEnded{false};
    {
        SClusterLinkOptions options;
        options.handshakeKey = TestRsaKey().m_PrivateKeyDer;
        options.secret = kSecret;
        options.logEvent = [](int, const CTranslatedLocalizedString&) {};
        CClusterJoinNegotiator::SOptions negotiation;
        negotiation.transport = std::make_shared<CClusterLinkTransport>(std::move(options));
        negotiation.passPause = 100ms;
        negotiation.logEvent = [](int, const CTranslatedLocalizedString&) {};
        negotiation.leafLost = [](int64_t) {};
        negotiation.nodeConnectionLost = [&](int64_t) {
            std::shared_ptr<CClusterJoinNegotiator> pLast;
            std::lock_guard<std::mutex> lock(ownerLock);
            pLast = std::move(pOwner);
        };
        pOwner = std::shared_ptr<CClusterJoinNegotiator>(new CClusterJoinNegotiator(std::move(negotiation)),
                                                         [&bEnded](CClusterJoinNegotiator* p) {
                                                             delete p;
                                                             bEnded = true;
                                                         });
    }
    CClusterJoinNegotiator* pSecond = pOwner.get();
    first.Start(nodes, 1);
    auto join = std::async(std::launch::async, [&] { return pSecond->Negotiate(nodes, 2); });
    ASSERT_EQ(std::future_status::ready, first.join.wait_for(60s));
    ASSERT_EQ(std::future_status::ready, join.wait_for(60s));
    ASSERT_NE(joinresult::kFailed, first.join.get());
    ASSERT_NE(joinresult::kFailed, join.get());
    ASSERT_TRUE(WaitUntil([&] { return pSecond->GetLinkCount() == 1; }));

    // The first node's links close; the second's hook takes its owner.
    first.negotiator->Shutdown();
    EXPECT_TRUE(WaitUntil([&] { return bEnded.load(); }, 30s));
    std::lock_guard<std::mutex> lock(ownerLock);
    EXPECT_FALSE(pOwner);
}

// How far a connecting peer of the test's own goes through the channel's
// start before it closes its end.
enum class EStop { kAtOnce, kPlainFrame, kAfterExchange, kAfterNonce, kHalfProof, kWrongProof };

// Drives the connecting side's start step by step over a blocking socket and
// closes where asked; with bReset the close resets the connection.  False
// when the start did not get that far.  
// whileOpen, when given, runs at the stop before the close (after the node's
// proof has been read when the stop is kAfterNonce).
bool StartAndClose(int nPort, EStop stop, bool bReset = false, const std::function<void()>& whileOpen = nullptr)
{
    const int nSocket = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (nSocket < 0)
        return false;
    struct SClose {
        int nSocket;
        bool bReset;
        ~SClose()
        {
            if (bReset) {
                const linger hard{1, 0};
                setsockopt(nSocket, SOL_SOCKET, SO_LINGER, &hard, sizeof(hard));
            } else {
                // The end of the stream first, even with the node's bytes unread.
                shutdown(nSocket, SHUT_WR);
            }
            close(nSocket);
        }
    } closer{nSocket, bReset};
    const sockaddr_in target = LoopbackAddress(nPort);
    if (connect(nSocket, reinterpret_cast<const sockaddr*>(&target), sizeof(target)) != 0)
        return false;
    const auto sendAll = [nSocket](const unsigned char* p, size_t n) {
        return send(nSocket, p, n, MSG_NOSIGNAL) == static_cast<ssize_t>(n);
    };
    const auto receiveAll = [nSocket](unsigned char* p, size_t n) {
        return recv(nSocket, p, n, MSG_WAITALL) == static_cast<ssize_t>(n);
    };
    if (stop == EStop::kAtOnce)
        return true;
    if (stop == EStop::kPlainFrame) {
        // A plain connection's first frame: answered with its refusal.
        const std::vector<char> frame = KeepAliveFrame(2);
        if (!sendAll(reinterpret_cast<const unsigned char*>(frame.data()), frame.size()))
            return false;
        shutdown(nSocket, SHUT_WR);
        unsigned char reply[256];
        while (recv(nSocket, reply, sizeof(reply), 0) > 0) {
        }
        return true;
    }

    const unsigned char cFirst = CEncryptionSendReceiveBuffer::FIRST_BYTE_ENCRYPTED;
    if (!sendAll(&cFirst, 1))
        return false;
    const CTestRsaKey& key = TestRsaKey();
    CClientHandshake exchange(key.m_Modulus.data(), static_cast<unsigned>(key.m_Modulus.size()),
                              key.m_Exponent.data(), static_cast<unsigned>(key.m_Exponent.size()),
                              ChannelAlgorithmsFromFlags(CHANNEL_ALLOW_SALSA20));
    CApiError error;
    for (;;) {
        int nDirection = 0;
        unsigned nLength = 0;
        exchange.GetNextStep(nDirection, nLength);
        if (nDirection == HANDSHAKE_DONE)
            break;
        std::vector<unsigned char> step(nLength);
        if (nDirection == HANDSHAKE_WRITE ? !exchange.Produce(step.data(), error) || !sendAll(step.data(), nLength)
                                          : !receiveAll(step.data(), nLength) || !exchange.Consume(step.data(), error))
            return false;
    }
    CStreamFilter* pFilter = nullptr;
    const bool bDone = exchange.GetResult(pFilter, error);
    std::unique_ptr<CStreamFilter> filter(pFilter);
    std::vector<unsigned char> binding;
    if (!bDone || !exchange.GetChannelBinding(binding))
        return false;
    if (stop == EStop::kAfterExchange)
        return true;

    unsigned char ownNonce[CSecretProofHandshake::kNonceLength];
    std::mt19937 random(std::random_device{}());
    for (unsigned char& c : ownNonce)
        c = static_cast<unsigned char>(random());
    unsigned char peerNonce[CSecretProofHandshake::kNonceLength];
    if (!sendAll(ownNonce, sizeof(ownNonce)) || !receiveAll(peerNonce, sizeof(peerNonce)))
        return false;
    if (stop == EStop::kAfterNonce) {
        if (whileOpen) {
            unsigned char nodeProof[CSecretProofHandshake::kProofLength];
            if (!receiveAll(nodeProof, sizeof(nodeProof)))
                return false;
            whileOpen();
        }
        return true;
    }

    const std::vector<unsigned char> secret = stop == EStop::kWrongProof ? std::vector<unsigned char>(32, 0x22) : kSecret;
    unsigned char proof[CSecretProofHandshake::kProofLength];
    CSecretProofHandshake::ComputeProof(secret.data(), secret.size(), false, ownNonce, peerNonce, binding, proof);
    if (stop == EStop::kHalfProof)
        return sendAll(proof, sizeof(proof) / 2);
    unsigned char peerProof[CSecretProofHandshake::kProofLength];
    if (!sendAll(proof, sizeof(proof)) || !receiveAll(peerProof, sizeof(peerProof)))
        return false;
    // The node closes a wrong proof's connection itself.
    unsigned char cAny = 0;
    return recv(nSocket, &cAny, 1, 0) <= 0;
}

// A connection's close may be reported after its transport has gone (the
// clean-up pool shuts it down later): the owner's event hook, which went
// with the transport, is not called then.  The pool is held stopped, so
// that the close of a connection that ended halfway through its proof (a
// refusal, logged from the close) waits until the transport has gone.
TEST(ClusterLinks, AConnectionShutDownAfterItsTransportCallsNoHookOfIt)
{
    const std::vector<NodeEntry> nodes = LoopbackNodes(2);
    struct SHookCalls {
        std::atomic<bool> bGone{false};
        std::atomic<int> nRefusals{0};
        std::atomic<int> nAfter{0};
    };
    auto pCalls = std::make_shared<SHookCalls>();
    SClusterLinkOptions options;
    options.handshakeKey = TestRsaKey().m_PrivateKeyDer;
    options.secret = kSecret;
    options.logEvent = [pCalls](int, const CTranslatedLocalizedString& message) {
        pCalls->nRefusals += message.m_nNumber == KeyNumber("QVERR_N1_LINK_REFUSED");
        pCalls->nAfter += pCalls->bGone;
    };
    CClusterJoinNegotiator::SOptions negotiation;
    negotiation.transport = std::make_shared<CClusterLinkTransport>(std::move(options));
    negotiation.passPause = 100ms;
    negotiation.logEvent = [](int, const CTranslatedLocalizedString&) {};
    negotiation.leafLost = [](int64_t) {};
    auto pNegotiator = std::make_unique<CClusterJoinNegotiator>(std::move(negotiation));
    auto join = std::async(std::launch::async, [&] { return pNegotiator->Negotiate(nodes, 1); });
    ASSERT_TRUE(WaitUntil([&] { return AcceptsConnections(nodes[0].m_nPort); }));

    struct SPoolBack {
        ~SPoolBack() { g_ManagerCleanup.Start(); }
    } poolBack;
    ASSERT_TRUE(g_ManagerCleanup.StopAndWait(10s));
    const size_t nQueued = g_ManagerCleanup.GetQueueSize();
    ASSERT_TRUE(StartAndClose(nodes[0].m_nPort, EStop::kHalfProof));
    ASSERT_TRUE(WaitUntil([&] { return g_ManagerCleanup.GetQueueSize() > nQueued; }));
    pNegotiator->RequestStop();
    ASSERT_EQ(std::future_status::ready, join.wait_for(60s));
    pNegotiator.reset();
    pCalls->bGone = true;
    g_ManagerCleanup.Start();
    // Worked off: nothing queued, nothing being shut down.
    EXPECT_TRUE(WaitUntil([] {
        return g_ManagerCleanup.GetQueueSize() == 0 &&
               g_ManagerCleanup.GetIdleThreads() == g_ManagerCleanup.GetRunningThreads();
    }));
    EXPECT_EQ(0, pCalls->nAfter) << pCalls->nRefusals << " refusals logged";
}

// ---- rogue peers ------------------------------------------------------------

// The accepted connections worked off: every close reported.
bool CleanupIdle()
{
    return WaitUntil([] {
        return g_ManagerCleanup.GetQueueSize() == 0 &&
               g_ManagerCleanup.GetIdleThreads() == g_ManagerCleanup.GetRunningThreads();
    });
}

// A connection still in its start when the node's join closes it (a new
// negotiation, or the node's stop, drops the connections that wait for their
// identification) was not refused: its peer had sent nothing of its proof.
TEST(ClusterLinks, AConnectionTheJoinClosesInItsStartIsNoRefusal)
{
    const std::vector<NodeEntry> nodes = LoopbackNodes(3);
    CLinkedNode node;
    node.Start(nodes, 1);
    ASSERT_TRUE(WaitUntil([&] { return node.events.Count("QVERR_N1_START_JOIN", 0) == 1; }));
    ASSERT_TRUE(StartAndClose(nodes[0].m_nPort, EStop::kAfterNonce, false, [&] {
        node.negotiator->Shutdown();
        EXPECT_TRUE(CleanupIdle());
    }));
    EXPECT_TRUE(CleanupIdle());
    EXPECT_EQ(0, node.events.Count("QVERR_N1_LINK_REFUSED", 2));
}

// A peer that closes (or resets) its connection before it has sent anything
// of its proof left: a node that gives a link up while it joins is no refused
// link.  One that sent part of its proof, or a wrong one, or a plain frame
// that the channel refused, or that closes right after the key exchange with
// no nonce (it speaks no proof at all), is refused as ever.
// After each case a peer with a wrong proof marks the point by which the
// case's close has been reported.
TEST(ClusterLinks, APeerThatLeavesBeforeItsProofIsNoRefusalButAWrongOrCutProofIs)
{
    const std::vector<NodeEntry> nodes = LoopbackNodes(3);
    CLinkedNode node;
    node.Start(nodes, 1);
    ASSERT_TRUE(WaitUntil([&] { return node.events.Count("QVERR_N1_START_JOIN", 0) == 1; }));
    const int nPort = nodes[0].m_nPort;

    struct SCase {
        const char* pszName;
        EStop stop;
        bool bReset;
        bool bRefused;
    };
    const SCase cases[] = {
        {"closed at once", EStop::kAtOnce, false, false},
        {"reset at once", EStop::kAtOnce, true, false},
        {"closed after the key exchange, without a nonce", EStop::kAfterExchange, false, true},
        {"closed after its nonce", EStop::kAfterNonce, false, false},
        {"reset after its nonce", EStop::kAfterNonce, true, false},
        {"a plain connection, closed after its refusal", EStop::kPlainFrame, false, true},
        {"closed halfway through its proof", EStop::kHalfProof, false, true},
        {"with a wrong proof", EStop::kWrongProof, false, true},
    };
    for (const SCase& c : cases) {
        SCOPED_TRACE(c.pszName);
        const int nExpected = node.events.Count("QVERR_N1_LINK_REFUSED", 2) + (c.bRefused ? 2 : 1);
        ASSERT_TRUE(StartAndClose(nPort, c.stop, c.bReset));
        ASSERT_TRUE(StartAndClose(nPort, EStop::kWrongProof));
        EXPECT_TRUE(WaitUntil([&] { return node.events.Count("QVERR_N1_LINK_REFUSED", 2) >= nExpected; }));
        EXPECT_TRUE(CleanupIdle());
        EXPECT_EQ(nExpected, node.events.Count("QVERR_N1_LINK_REFUSED", 2));
    }
    EXPECT_EQ(0, node.negotiator->GetLinkCount());
    EXPECT_EQ(joinstate::kJoining, node.negotiator->GetJoinState());
}


enum class EProof { kNone, kWrong, kRight };

// A peer of the test's own: connects from a source address of its choice,
// with or without the secret, and sends what the case asks.
class CRoguePeer {
public:
    ~CRoguePeer()
    {
        if (m_pManager)
            m_pManager->Close(true);
        m_Handler.Stop();
        m_Handler.JoinThreads();
    }

    bool Connect(const char* pszSource, int nPort, EProof proof)
    {
        const int nSocket = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in source{};
        source.sin_family = AF_INET;
        inet_pton(AF_INET, pszSource, &source.sin_addr);
        if (bind(nSocket, reinterpret_cast<sockaddr*>(&source), sizeof(source)) != 0) {
            close(nSocket);
            return false;
        }
        const sockaddr_in target = LoopbackAddress(nPort);
        if (connect(nSocket, reinterpret_cast<const sockaddr*>(&target), sizeof(target)) != 0) {
            close(nSocket);
            return false;
        }
        auto* pSender = new SocketSender(0);
        pSender->Attach(nSocket, 0x7F000001);
        const CTestRsaKey& key = TestRsaKey();
        const std::vector<unsigned char> wrong(32, 0x22);
        const unsigned nCiphers = CHANNEL_ALLOW_SALSA20;
        CGenericSendReceiveBuffer* pChannel =
            proof == EProof::kNone
                ? NewClientEncryptionBuffer(pSender, key.m_Modulus.data(), static_cast<unsigned>(key.m_Modulus.size()),
                                            key.m_Exponent.data(), static_cast<unsigned>(key.m_Exponent.size()),
                                            nCiphers)
                : NewClientProvenBuffer(pSender, key.m_Modulus.data(), static_cast<unsigned>(key.m_Modulus.size()),
                                        key.m_Exponent.data(), static_cast<unsigned>(key.m_Exponent.size()),
                                        nCiphers, proof == EProof::kRight ? kSecret.data() : wrong.data(), 32,
                                        nullptr);
        CApiMessageTable& table = NodeMessages();
        m_pManager = Api_Manager::Create(&table, &table, std::make_shared<EmptyApiServerManager>(nullptr), nullptr,
                                         false);
        CApiError error;
        return m_Handler.AddConnection(m_pManager, pSender, pChannel, error);
    }

    CApiError Identify(int64_t nNode, int64_t nCount)
    {
        ClusterIdentify_Request_Msg request;
        request.m_Header.m_nNodeId = nNode;
        request.m_Header.m_nNodeCount = nCount;
        ClusterIdentify_Response_Msg response;
        m_pManager->CallOperation(&request, &response, 0, 0);
        return response.m_Error;
    }
    CApiError StateQuery()
    {
        ClusterVote_Request_Msg request;
        ClusterVote_Response_Msg response;
        m_pManager->CallOperation(&request, &response, clustervote::kStateQuery, 0);
        return response.m_Error;
    }
    CApiError NodeStatus()
    {
        ClusterNodeStatus_Request_Msg request;
        ClusterNodeStatus_Response_Msg response;
        m_pManager->CallOperation(&request, &response, 0, 0);
        return response.m_Error;
    }
    bool IsUp() const { return m_pManager && m_pManager->IsConnected(); }

private:
    CManagerHandler m_Handler;
    std::shared_ptr<Api_Manager> m_pManager;
};

// The cluster's event log on a database of the test's own; this process's
// node is node 1 of the list, so its rows carry id 1.
class ClusterLinksLogged : public CServerDatabaseTest {
protected:
    ClusterLinksLogged() : CServerDatabaseTest(buildpaths::SqlDir(), false) {}
    void SetUp() override
    {
        CServerDatabaseTest::SetUp();
        g_ClusterManager.SetClusterConfiguration(1, {"127.0.0.1", "127.0.0.1", "127.0.0.1"});
    }
    void TearDown() override
    {
        EXPECT_TRUE(FlushClusterEvents(kWaitUntilDefault));
        g_ClusterManager.SetClusterConfiguration(0, {});
    }
    // The rows of type 2 with the message's number.
    int Rows(const char* pszKey)
    {
        if (!FlushClusterEvents(kWaitUntilDefault))
            return -1;
        return std::atoi(m_Db.Query("SELECT count(*) FROM cluster_events WHERE ev_type = 2 AND system_id = 1 AND "
                                    "ev_no = " + std::to_string(KeyNumber(pszKey)))
                             .c_str());
    }
};

TEST_F(ClusterLinksLogged, RoguePeersAreRefusedClosedLoggedAndNeverLinked)
{
    const std::vector<NodeEntry> nodes = LoopbackNodes(3);
    CLinkedNode node(kSecret, true);
    node.Start(nodes, 1);
    ASSERT_TRUE(WaitUntil([&] { return node.events.Count("QVERR_N1_START_JOIN", 0) == 1; }));

    enum class EAct { kIdentify, kIdentifyTwice, kAskFirst, kStatusFirst };
    struct SCase {
        const char* pszName;
        EProof proof;
        const char* pszSource;
        int64_t nNode;
        int64_t nCount;
        EAct act;
        const char* pszEvent;  // the cluster event of the refusal (type 2)
    };
    const SCase cases[] = {
        {"without the secret", EProof::kNone, "127.0.0.1", 2, 3, EAct::kIdentify, "QVERR_N1_LINK_REFUSED"},
        {"with a wrong secret", EProof::kWrong, "127.0.0.1", 2, 3, EAct::kIdentify, "QVERR_N1_LINK_REFUSED"},
        {"from 127.0.0.2", EProof::kRight, "127.0.0.2", 2, 3, EAct::kIdentify, "QVERR_N1_LINK_REFUSED"},
        {"as an unknown id", EProof::kRight, "127.0.0.1", 7, 3, EAct::kIdentify, "QVERR_N1_LINK_REFUSED"},
        {"as this node", EProof::kRight, "127.0.0.1", 1, 3, EAct::kIdentify, "QVERR_N1_LINK_REFUSED"},
        {"with another node count", EProof::kRight, "127.0.0.1", 2, 4, EAct::kIdentify, "QVERR_N1_LINK_REFUSED"},
        {"asking first", EProof::kRight, "127.0.0.1", 2, 3, EAct::kAskFirst, "QVERR_N1_CONNECTION_NOT_IDENTIFIED"},
        {"a status first", EProof::kRight, "127.0.0.1", 2, 3, EAct::kStatusFirst,
         "QVERR_N1_CONNECTION_NOT_IDENTIFIED"},
        {"identifying twice", EProof::kRight, "127.0.0.1", 2, 3, EAct::kIdentifyTwice,
         "QVERR_N1_ALREADY_IDENTIFIED"},
    };
    for (const SCase& c : cases) {
        SCOPED_TRACE(c.pszName);
        const int nBefore = node.events.Count(c.pszEvent, 2);
        const int nRowsBefore = Rows(c.pszEvent);
        CRoguePeer peer;
        ASSERT_TRUE(peer.Connect(c.pszSource, nodes[0].m_nPort, c.proof));
        CApiError error;
        switch (c.act) {
        case EAct::kIdentify:
            error = peer.Identify(c.nNode, c.nCount);
            break;
        case EAct::kIdentifyTwice:
            ASSERT_EQ(0, peer.Identify(c.nNode, c.nCount).m_nNumber);
            EXPECT_TRUE(WaitUntil([&] { return node.negotiator->GetLinkCount() == 1; }));
            error = peer.Identify(c.nNode, c.nCount);
            break;
        case EAct::kAskFirst:
            error = peer.StateQuery();
            break;
        case EAct::kStatusFirst:
            error = peer.NodeStatus();
            break;
        }
        EXPECT_NE(0, error.m_nNumber);
        EXPECT_TRUE(WaitUntil([&] { return !peer.IsUp(); }));
        EXPECT_TRUE(WaitUntil([&] { return node.events.Count(c.pszEvent, 2) == nBefore + 1; }));
        EXPECT_EQ(nRowsBefore + 1, Rows(c.pszEvent));
        EXPECT_TRUE(WaitUntil([&] { return node.negotiator->GetLinkCount() == 0; }));
        EXPECT_EQ(joinstate::kJoining, node.negotiator->GetJoinState());
    }
}

// The event log's database behind a forwarder that is cut before the nodes
// start: the events wait, the join goes on.
TEST(ClusterLinksDatabaseCut, ThreeNodesJoinWhileTheEventLogCannotReachItsDatabase)
{
    if (const char* pszReason = CServerDatabase::SkipReason())
        GTEST_SKIP() << pszReason;
    CServerDatabase db;
    ASSERT_TRUE(db.Create(buildpaths::SqlDir(), false));
    CTcpForwarder forwarder(CServerDatabase::Host(), std::atoi(CServerDatabase::Port().c_str()));
    ASSERT_TRUE(forwarder.Start());
    ASSERT_TRUE(g_DBManager.SetLibraryDirectory(PgSQLPluginDirectory()));
    ASSERT_EQ(0, g_DBManager.AddDatabase(0, 1, "PostgreSQL", "127.0.0.1", "", CServerDatabase::User().c_str(), "",
                                         db.Name().c_str(), forwarder.Port(), nullptr))
        << g_DBManager.GetLastErrorText();
    DBManager::SetProcessManager(&g_DBManager);
    struct SDisconnect {
        ~SDisconnect()
        {
            DBManager::SetProcessManager(nullptr);
            g_DBManager.RemoveAllDatabases();
        }
    } disconnect;
    forwarder.Cut();
    // The event writer tries the database again every 100 ms instead of
    // every 5 s.
    CShortWaits waits{{CClusterEventWriter::s_DatabaseRetry, 100ms}};

    {
        const std::vector<NodeEntry> nodes = LoopbackNodes(3);
        CLinkedNode a(kSecret, true), b(kSecret, true), c(kSecret, true);
        CLinkedNode* all[] = {&a, &b, &c};
        const auto tStart = std::chrono::steady_clock::now();
        for (int i = 0; i < 3; ++i)
            all[i]->Start(nodes, i + 1);
        int nDirectors = 0;
        for (CLinkedNode* pNode : all) {
            ASSERT_EQ(std::future_status::ready, pNode->join.wait_for(60s));
            const int32_t nResult = pNode->join.get();
            ASSERT_NE(joinresult::kFailed, nResult);
            nDirectors += nResult == joinresult::kDirector;
        }
        EXPECT_EQ(1, nDirectors);
        EXPECT_LT(std::chrono::steady_clock::now() - tStart, 30s);
        EXPECT_FALSE(FlushClusterEvents(0ms)) << "the events wait for the database";
    }
    // Back again, the rows that waited are written.
    forwarder.Restore();
    ASSERT_TRUE(FlushClusterEvents(60s));
    EXPECT_NE("0\n", db.Query("SELECT count(*) FROM cluster_events"));
}

// ---- whole nodes: the cluster manager's join and service cycle ------------

// The node list of the root dir: nNodes nodes on loopback ports.
void WriteLoopbackNodeList(const CTestDir& dir, int nNodes)
{
    std::filesystem::create_directories(dir.Path("cluster"));
    std::ofstream list(dir.Path("cluster/config"));
    for (int i = 0; i < nNodes; ++i)
        list << "127.0.0.1 " << ClosedPort() << "\n";
}

// A cluster manager of its own with a service cycle that records its runs
// and the application's loop around JoinCluster.
class CManagedNode {
public:
    // bServed: the links are served with a node service of the node's own
    // (request workers, proxies' array), as the program serves them.
    CManagedNode(const std::string& sRoot, int nId, bool bServed = false)
    {
        if (bServed) {
            m_pService = std::make_unique<CNodeService>(m_Cluster, m_Application, m_Proxies);
            m_Cluster.SetNodeService(m_pService.get());
        }
        CConfigFile config;
        config.SetValue("ClusterID", std::to_string(nId).c_str());
        CApiError error;
        EXPECT_TRUE(m_Cluster.ReadClusterConfig(config, sRoot, error)) << error.m_sText;
        m_Cluster.SetLinkKeys(TestRsaKey().m_PrivateKeyDer, kSecret);
        CClusterManager::SServiceCycle cycle;
        cycle.prepare = [] {};
        cycle.run = [this] {
            ++m_nRuns;
            while (m_nStop == 0)
                std::this_thread::sleep_for(5ms);
        };
        cycle.afterRun = [] {};
        cycle.stopState = [this] { return m_nStop.load(); };
        cycle.rejoin = [this] {
            int nRunning = 0;
            if (m_nStop.compare_exchange_strong(nRunning, 2))
                ++m_nRejoins;
        };
        cycle.resume = [this] {
            int nRejoin = 2;
            m_nStop.compare_exchange_strong(nRejoin, 0);
        };
        m_Cluster.SetServiceCycle(cycle);
        m_Loop = std::thread([this] {
            while (m_nStop != 1 && m_Cluster.JoinCluster()) {
            }
        });
    }
    ~CManagedNode()
    {
        Stop();
        // The links end before the service they are served with.
        if (std::shared_ptr<CClusterJoinNegotiator> pNegotiator = m_Cluster.GetNegotiator())
            pNegotiator->Shutdown();
        m_Cluster.SetNodeService(nullptr);
        m_pService.reset();
    }
    // The final stop; returns once the loop has ended.
    void Stop()
    {
        m_nStop = 1;
        if (m_Loop.joinable())
            m_Loop.join();
    }

    CClusterManager m_Cluster;
    CApiApplication m_Application;
    CActivityArray m_Proxies{m_Application.Activities()};
    std::unique_ptr<CNodeService> m_pService;
    std::atomic<int> m_nStop{0};
    std::atomic<int> m_nRuns{0};
    std::atomic<int> m_nRejoins{0};

private:
    std::thread m_Loop;
};

TEST(ClusterJoin, ADirectorRunsItsServicesAndAfterItsEndALeafTakesOver)
{
    CTestDir dir("qvclusterjoin_");
    WriteLoopbackNodeList(dir, 3);
    std::vector<std::unique_ptr<CManagedNode>> nodes;
    for (int i = 1; i <= 3; ++i)
        nodes.push_back(std::make_unique<CManagedNode>(dir.Path(""), i));
    auto directors = [&] {
        std::vector<size_t> found;
        for (size_t i = 0; i < nodes.size(); ++i)
            if (nodes[i] && nodes[i]->m_Cluster.IsDirector() && nodes[i]->m_Cluster.IsJoined())
                found.push_back(i);
        return found;
    };
    auto leaves = [&] {
        size_t n = 0;
        for (const auto& pNode : nodes)
            n += pNode && pNode->m_Cluster.IsJoined() && !pNode->m_Cluster.IsDirector();
        return n;
    };
    ASSERT_TRUE(WaitUntil([&] { return directors().size() == 1 && leaves() == 2; }, 60s));
    const size_t nFirst = directors()[0];
    EXPECT_TRUE(WaitUntil([&] { return nodes[nFirst]->m_nRuns == 1; }));
    // The leaves serve nothing; each knows the director's link.
    for (size_t i = 0; i < nodes.size(); ++i) {
        if (i == nFirst)
            continue;
        EXPECT_EQ(0, nodes[i]->m_nRuns.load());
        EXPECT_TRUE(nodes[i]->m_Cluster.GetDirectorConnection());
        EXPECT_EQ(static_cast<int64_t>(nFirst) + 1, nodes[i]->m_Cluster.GetDirectorNodeId());
    }
    std::vector<int64_t> linked;
    CApiError error;
    EXPECT_TRUE(WaitUntil([&] {
        nodes[nFirst]->m_Cluster.GetConnectedNodeIds(linked, error);
        return linked.size() == 2;
    }));

    // The director goes: both leaves lose its link, join again, and one of
    // them becomes the director and runs the services.
    const auto tGone = std::chrono::steady_clock::now();
    nodes[nFirst].reset();
    ASSERT_TRUE(WaitUntil([&] { return directors().size() == 1 && leaves() == 1; }, 30s));
    EXPECT_LT(std::chrono::steady_clock::now() - tGone, 30s);
    const size_t nSecond = directors()[0];
    EXPECT_NE(nFirst, nSecond);
    EXPECT_TRUE(WaitUntil([&] { return nodes[nSecond]->m_nRuns == 1; }));
    for (const auto& pNode : nodes)
        if (pNode) {
            EXPECT_EQ(1, pNode->m_nRejoins.load());
        }
}

// The event rows of the cluster manager's own source, as the sink sees them.
std::mutex g_ManagerEventsLock;
std::vector<std::string> g_ManagerEvents;
void RecordManagerEvent(int, int, int64_t, const char* pszText, const char*, int64_t, const char* pszExText)
{
    if (std::string(pszExText) != "N+1 Manager")
        return;
    std::lock_guard<std::mutex> lock(g_ManagerEventsLock);
    g_ManagerEvents.emplace_back(pszText);
}

// A node whose own port is taken cannot listen: the negotiation fails, the
// bind error goes to the event log, and while the storage is there the
// join ends with "Failed to join N+1"; while a storage location is missing
// it returns true with the node still joining, to join again once it is
// back.
TEST(ClusterJoin, AListenerThatCannotStartFailsTheJoin)
{
    const int nBlocker = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(nBlocker, 0);
    sockaddr_in any{};
    any.sin_family = AF_INET;
    any.sin_addr.s_addr = htonl(INADDR_ANY);
    ASSERT_EQ(0, bind(nBlocker, reinterpret_cast<sockaddr*>(&any), sizeof(any)));
    ASSERT_EQ(0, listen(nBlocker, 1));
    CTestDir dir("qvclusterbusy_");
    std::filesystem::create_directories(dir.Path("cluster"));
    std::ofstream(dir.Path("cluster/config")) << "127.0.0.1 " << BoundPort(nBlocker) << "\n";

    for (const bool bStorages : {true, false}) {
        CClusterManager cluster;
        CConfigFile config;
        config.SetValue("ClusterID", "1");
        CApiError error;
        ASSERT_TRUE(cluster.ReadClusterConfig(config, dir.Path(""), error)) << error.m_sText;
        cluster.SetLinkKeys(TestRsaKey().m_PrivateKeyDer, kSecret);
        CClusterManager::SServiceCycle cycle;
        cycle.stopState = [] { return 0; };
        cycle.storagesReady = [bStorages] { return bStorages; };
        cluster.SetServiceCycle(cycle);
        {
            std::lock_guard<std::mutex> lock(g_ManagerEventsLock);
            g_ManagerEvents.clear();
        }
        SetEventLogSink(RecordManagerEvent);
        const bool bJoined = cluster.JoinCluster();
        SetEventLogSink(nullptr);
        if (std::shared_ptr<CClusterJoinNegotiator> pNegotiator = cluster.GetNegotiator())
            pNegotiator->Shutdown();
        std::vector<std::string> events;
        {
            std::lock_guard<std::mutex> lock(g_ManagerEventsLock);
            events = g_ManagerEvents;
        }
        ASSERT_EQ(events.size(), 1u) << bStorages;
        EXPECT_NE(events[0].find("bind"), std::string::npos) << events[0];
        EXPECT_FALSE(cluster.IsJoined());
        if (bStorages) {
            EXPECT_FALSE(bJoined);
            EXPECT_EQ(cluster.GetJoinErrorText(), "Failed to join N+1");
            EXPECT_FALSE(cluster.IsJoining());
        } else {
            EXPECT_TRUE(bJoined) << "the application's loop waits for the storage";
            EXPECT_TRUE(cluster.IsJoining());
            EXPECT_EQ(cluster.GetJoinErrorText(), "");
        }
    }
    close(nBlocker);
}

// The nodes' own requests between joined nodes: the workers serve them on
// the join's links, the director's activity proxies among them.
TEST(ClusterJoin, JoinedNodesServeEachOthersRequestsOnTheirLinks)
{
    CTestDir dir("qvclusterserve_");
    WriteLoopbackNodeList(dir, 3);
    std::vector<std::unique_ptr<CManagedNode>> nodes;
    for (int i = 1; i <= 3; ++i)
        nodes.push_back(std::make_unique<CManagedNode>(dir.Path(""), i, true));
    auto joined = [&] {
        int nDirectors = 0, nLeaves = 0;
        for (const auto& pNode : nodes)
            if (pNode->m_Cluster.IsJoined())
                ++(pNode->m_Cluster.IsDirector() ? nDirectors : nLeaves);
        return nDirectors == 1 && nLeaves == 2;
    };
    ASSERT_TRUE(WaitUntil(joined, 60s));
    CManagedNode* pDirector = nullptr;
    CManagedNode* pLeaf = nullptr;
    for (const auto& pNode : nodes)
        (pNode->m_Cluster.IsDirector() ? pDirector : pLeaf) = pNode.get();
    ASSERT_TRUE(pDirector != nullptr && pLeaf != nullptr);
    const std::shared_ptr<Api_Manager> pToDirector = pLeaf->m_Cluster.GetDirectorConnection();
    ASSERT_TRUE(pToDirector);
    const int64_t nUnknownOperation = KeyNumber("QVERR_UNKNOWN_OPERATION");

    // The leaf's start notice gives the director a proxy; its end notice
    // takes it away.
    CApiError error;
    ASSERT_TRUE(SendActivityNotice(pToDirector, kActivityStarted, 77, "remote work", 4, "C-1", 0, error))
        << error.m_sText;
    EXPECT_EQ(1u, pDirector->m_Proxies.Count());
    ASSERT_TRUE(SendActivityNotice(pToDirector, kActivityEnded, 77, "", 0, "", 0, error)) << error.m_sText;
    EXPECT_EQ(0u, pDirector->m_Proxies.Count());
    // A second end notice names no proxy: refused as news, not as a fault.
    EXPECT_FALSE(SendActivityNotice(pToDirector, kActivityEnded, 77, "", 0, "", 0, error));
    EXPECT_EQ(KeyNumber("QVERR_N1_INVALID_ACTIVITY"), error.m_nNumber) << error.m_sText;
    EXPECT_EQ(0x101, error.m_nType);

    // The state of an activity the asked node does not have, both ways: the
    // worker's refusal, not an unknown operation.
    std::vector<int64_t> leaves;
    pDirector->m_Cluster.GetConnectedNodeIds(leaves, error);
    ASSERT_EQ(2u, leaves.size());
    const std::shared_ptr<Api_Manager> pToLeaf = pDirector->m_Cluster.GetNodeConnection(leaves[0]);
    ASSERT_TRUE(pToLeaf);
    for (const std::shared_ptr<Api_Manager>& pLink : {pToDirector, pToLeaf}) {
        ActivityManagement_Request_Msg request;
        request.m_Header.m_nActivityId = 123456;
        ActivityManagement_Response_Msg response;
        pLink->CallOperation(&request, &response, kActivityState, 0);
        EXPECT_EQ(KeyNumber("QVERR_N1_INVALID_ACTIVITY"), response.m_Error.m_nNumber) << response.m_Error.m_sText;
        EXPECT_EQ(0x101, response.m_Error.m_nType) << "an unknown activity is information";
    }
    // A leaf's status lines reach the director's workers, whatever the
    // operation (those without lines are answered empty); a leaf has none
    // to take.
    for (const int nOperation : {static_cast<int>(kMonitorSubscribe), static_cast<int>(kMonitorUnsubscribe),
                                 static_cast<int>(kMonitorForward)})
        for (const auto& [pLink, pszRefusal] :
             {std::pair<std::shared_ptr<Api_Manager>, const char*>{pToDirector, nullptr},
              {pToLeaf, "QVERR_N1_NOT_DIRECTOR"}}) {
            SysMonitorLog_Request_Msg request;
            SysMonitorLog_Response_Msg response;
            pLink->CallOperation(&request, &response, nOperation, 0);
            EXPECT_NE(nUnknownOperation, response.m_Error.m_nNumber);
            EXPECT_EQ(pszRefusal ? KeyNumber(pszRefusal) : 0, response.m_Error.m_nNumber)
                << nOperation << ": " << response.m_Error.m_sText;
            EXPECT_TRUE(response.m_Items.empty());
        }
    // The node's answer about itself.
    ClusterNodeStatus_Request_Msg status;
    ClusterNodeStatus_Response_Msg statusAnswer;
    pToDirector->CallOperation(&status, &statusAnswer, 0, 0);
    EXPECT_EQ(0, statusAnswer.m_Error.m_nNumber) << statusAnswer.m_Error.m_sText;
    EXPECT_EQ(NodeStatusBits(pDirector->m_Cluster), statusAnswer.m_Header.m_nStatus);
}

// Each link takes the node service set when the link is made.  Node 1's
// service is taken back while its join runs (before any link: node 2 is not
// up yet) and let go; the link made afterwards is served without it (no use
// of the service that is gone), node 2's end of it with node 2's.
TEST(ClusterJoin, ALinkMadeAfterTheNodeServiceWasTakenBackIsServedWithoutIt)
{
    CTestDir dir("qvclusterunserved_");
    WriteLoopbackNodeList(dir, 2);
    auto pFirst = std::make_unique<CManagedNode>(dir.Path(""), 1, true);
    ASSERT_TRUE(WaitUntil([&] { return pFirst->m_Cluster.GetNegotiator() != nullptr; }));
    pFirst->m_Cluster.SetNodeService(nullptr);
    pFirst->m_pService.reset();
    auto pSecond = std::make_unique<CManagedNode>(dir.Path(""), 2, true);
    ASSERT_TRUE(WaitUntil([&] {
        return pFirst->m_Cluster.IsJoined() && pSecond->m_Cluster.IsJoined() &&
               pFirst->m_Cluster.IsDirector() != pSecond->m_Cluster.IsDirector();
    }, 60s));
    const std::shared_ptr<Api_Manager> pToFirst = pSecond->m_Cluster.GetNodeConnection(1);
    const std::shared_ptr<Api_Manager> pToSecond = pFirst->m_Cluster.GetNodeConnection(2);
    ASSERT_TRUE(pToFirst && pToSecond);
    for (const auto& [pLink, pszAnswer] : {std::pair<std::shared_ptr<Api_Manager>, const char*>{pToFirst, "QVERR_UNKNOWN_OPERATION"},
                                           {pToSecond, "QVERR_N1_INVALID_ACTIVITY"}}) {
        SCOPED_TRACE(pszAnswer);
        ActivityManagement_Request_Msg request;
        request.m_Header.m_nActivityId = 123456;
        ActivityManagement_Response_Msg response;
        pLink->CallOperation(&request, &response, kActivityState, 0);
        EXPECT_EQ(KeyNumber(pszAnswer), response.m_Error.m_nNumber) << response.m_Error.m_sText;
    }
}

}  // namespace linktest
