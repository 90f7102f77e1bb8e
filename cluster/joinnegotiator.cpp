#include "cluster/joinnegotiator.h"

#include <algorithm>
#include <thread>
#include <utility>

#include "cluster/clustereventlog.h"
#include "qvlocale/keyerror.h"
#include "qvlocale/localizedstring.h"

namespace {

constexpr int32_t kLinkErrorType = 0x301;

}  // namespace

CClusterJoinNegotiator::CClusterJoinNegotiator(SOptions options) : m_Options(std::move(options))
{
    m_Votes.SetCallTimeout(m_Options.callTimeout);
}

CClusterJoinNegotiator::~CClusterJoinNegotiator()
{
    Shutdown();
    if (m_Options.transport)
        m_Options.transport->Detach(*this);
}

void CClusterJoinNegotiator::Log(int nType, const CTranslatedLocalizedString& message) const
{
    if (m_Options.logEvent)
        m_Options.logEvent(nType, message);
    else
        LogClusterEvent(nType, message);
}

void CClusterJoinNegotiator::Sleep(std::chrono::milliseconds pause) const
{
    if (m_Options.sleep)
        m_Options.sleep(pause);
    else
        std::this_thread::sleep_for(pause);
}

bool CClusterJoinNegotiator::GetNodeHost(int64_t nNodeId, std::string& sHost) const
{
    std::lock_guard<std::mutex> nodes(m_NodesLock);
    if (nNodeId < 1 || static_cast<size_t>(nNodeId) > m_Nodes.size())
        return false;
    sHost = m_Nodes[static_cast<size_t>(nNodeId) - 1].m_sHost;
    return true;
}

std::string CClusterJoinNegotiator::HostOf(int64_t nNodeId) const
{
    {
        std::lock_guard<std::mutex> nodes(m_NodesLock);
        if (nNodeId >= 1 && static_cast<size_t>(nNodeId) <= m_Nodes.size())
            return m_Nodes[static_cast<size_t>(nNodeId) - 1].m_sHost;
    }
    return CTranslatedLocalizedString("STATUS_UNKNOWN").m_sText;
}

void CClusterJoinNegotiator::RequestStop()
{
    m_bStop = true;
    EndContact();
}

void CClusterJoinNegotiator::EndContact()
{
    std::shared_ptr<INegotiatorLink> pLink;
    {
        std::lock_guard<std::mutex> links(m_LinkLock);
        pLink = m_pContacting;
    }
    if (pLink)
        pLink->Close();
}

void CClusterJoinNegotiator::SetContacting(std::shared_ptr<INegotiatorLink> pLink, int64_t nNodeId)
{
    m_pContacting = std::move(pLink);
    m_nContacting = m_pContacting ? nNodeId : 0;
    m_tContactSince = std::chrono::steady_clock::now();
    m_ContactEnded.notify_all();
}

std::vector<PeerEntry> CClusterJoinNegotiator::PassOrder() const
{
    std::vector<PeerEntry> peers(m_Peers.begin(), m_Peers.end());
    std::stable_partition(peers.begin(), peers.end(),
                          [this](const PeerEntry& peer) { return m_Silent.count(peer.nNodeId) == 0; });
    return peers;
}

void CClusterJoinNegotiator::Shutdown()
{
    RequestStop();
    if (m_Options.transport)
        m_Options.transport->StopListener();
    CloseAllLinks();
    FreeClosedLinks();
    // Their close reports find the closing flag set.
    if (m_Options.transport)
        m_Options.transport->Shutdown();
}

// ---- the join ----

int32_t CClusterJoinNegotiator::Negotiate(const std::vector<NodeEntry>& nodes, int64_t nOwnId)
{
    m_bStop = false;
    m_nOwnId = nOwnId;
    m_nNodeCount = static_cast<int64_t>(static_cast<uint32_t>(nodes.size()));
    {
        std::lock_guard<std::mutex> lock(m_NodesLock);
        m_Nodes = nodes;
        m_ListenerError = CApiError();
    }
    m_Votes.Reset(nOwnId);
    // A leaf joins again because it lost its director, which may be hung:
    // this join tries the others first, whichever way the loss was seen
    // (the director's link may still be here, closed below).
    int64_t nFormerDirector = 0;
    {
        std::lock_guard<std::mutex> state(m_StateLock);
        if (m_nJoinState == joinstate::kLeaf)
            nFormerDirector = m_nDirectorId.load();
    }
    if (nFormerDirector > 0 && nFormerDirector != nOwnId) {
        std::lock_guard<std::mutex> links(m_LinkLock);
        m_Silent.insert(nFormerDirector);
    }
    CloseAllLinks();
    m_bClosing = false;
    {
        std::lock_guard<std::mutex> links(m_LinkLock);
        for (size_t i = 0; i < nodes.size(); ++i) {
            const int64_t nNode = static_cast<int64_t>(i) + 1;
            if (nNode == nOwnId) {
                m_nOwnPort = nodes[i].m_nPort;
                m_sOwnHost = nodes[i].m_sHost;
                continue;
            }
            m_Peers.push_back(PeerEntry{nodes[i].m_sHost, nodes[i].m_nPort, nNode});
        }
    }
    {
        std::lock_guard<std::mutex> state(m_StateLock);
        m_nJoinState = joinstate::kJoining;
        m_nDirectorId = 0;
        m_nAnnouncedSerial = 0;
    }
    CApiError error;
    if (!m_Options.transport || !m_Options.transport->StartListener(*this, m_nOwnPort, error)) {
        std::lock_guard<std::mutex> lock(m_NodesLock);
        m_ListenerError = error;
        return joinresult::kFailed;
    }
    if (!JoinLoop())
        return joinresult::kFailed;
    return m_nJoinState == joinstate::kDirector ? joinresult::kDirector : joinresult::kLeaf;
}

namespace {
// Passes in a row that may leave a silent peer out (see JoinLoop).
constexpr int kSilentSkips = 2;
}  // namespace

bool CClusterJoinNegotiator::JoinLoop()
{
    {
        std::lock_guard<std::mutex> state(m_StateLock);
        m_bTakingOver = false;
    }
    Log(clusterevent::kInformation, CTranslatedLocalizedString("QVERR_N1_START_JOIN"));
    if (IsStopRequested())
        return false;
    const size_t nNeeded = static_cast<uint32_t>(m_nNodeCount) / 2;
    // Passes in a row that left the silent peers out.
    int nSilentSkipped = 0;
    for (;;) {
        std::vector<PeerEntry> peers;
        std::set<int64_t> silent;
        {
            std::lock_guard<std::mutex> links(m_LinkLock);
            peers = PassOrder();
            silent = m_Silent;
        }
        bool bProgress = AskForDirector();
        if (!bProgress) {
            bool bTriedOthers = false;
            for (const PeerEntry& peer : peers) {
                if (IsStopRequested() || m_nJoinState != joinstate::kJoining)
                    break;
                // A peer that was silent waits for the next passes while
                // another was tried in this one and did not link (it may
                // have been noticing the same loss): a hung node costs the
                // whole call time-out.  Every third pass tries it too.
                // Nor is it asked once this node has the links to run an
                // election (the links others made to it meanwhile).
                if (silent.count(peer.nNodeId) != 0 && GetLinkCount() >= nNeeded)
                    break;
                if (silent.count(peer.nNodeId) != 0 && bTriedOthers && nSilentSkipped < kSilentSkips) {
                    ++nSilentSkipped;
                    break;
                }
                if (silent.count(peer.nNodeId) != 0)
                    nSilentSkipped = 0;
                else
                    bTriedOthers = true;
                if (ContactPeer(peer)) {
                    bProgress = true;
                    break;
                }
            }
        }
        FreeClosedLinks();
        if (IsStopRequested())
            return false;
        if (m_nJoinState != joinstate::kJoining)
            return true;
        if (GetLinkCount() >= nNeeded) {
            std::lock_guard<std::mutex> state(m_StateLock);
            m_bTakingOver = true;
            Log(clusterevent::kInformation, CTranslatedLocalizedString("QVERR_N1_BECOMMING_QVDIRECTOR"));
            if (m_Votes.RunElection(nNeeded)) {
                Log(clusterevent::kInformation, CTranslatedLocalizedString("QVERR_N1_BECOMMING_QVDIRECTOR_OK"));
                m_nDirectorId = m_nOwnId.load();
                m_nJoinState = joinstate::kDirector;
            } else {
                Log(clusterevent::kInformation, CTranslatedLocalizedString("QVERR_N1_BECOMMING_QVDIRECTOR_FAILED"));
            }
            m_bTakingOver = false;
            if (m_nJoinState != joinstate::kJoining)
                return true;
        }
        if (!bProgress)
            Sleep(m_Options.passPause);
        if (IsStopRequested())
            return false;
    }
}

bool CClusterJoinNegotiator::BecomeLeafWhileJoining(int64_t nDirectorId)
{
    {
        std::lock_guard<std::mutex> state(m_StateLock);
        if (m_nJoinState != joinstate::kJoining)
            return false;
        m_nDirectorId = nDirectorId;
        m_nJoinState = joinstate::kLeaf;
    }
    Log(clusterevent::kInformation,
        CTranslatedLocalizedString("QVERR_N1_BECOME_LEAF", CFormattableData(nDirectorId),
                                   CFormattableData(HostOf(nDirectorId))));
    KeepOnlyDirectorLink(nDirectorId);
    return true;
}

bool CClusterJoinNegotiator::AskForDirector()
{
    std::vector<std::pair<int64_t, std::shared_ptr<INegotiatorLink>>> linked;
    {
        std::lock_guard<std::mutex> links(m_LinkLock);
        for (const auto& entry : m_Links)
            linked.emplace_back(entry.first, entry.second.pLink);
    }
    for (const auto& entry : linked) {
        ClusterVoteReq request;
        request.m_nNodeId = entry.first;
        ClusterVoteResp response;
        CApiError error;
        // A node that does not answer in time is no director found.
        if (!entry.second->CallVoteWithin(clustervote::kStateQuery, request, response, error, m_Options.callTimeout))
            continue;
        if (error.m_nNumber == 0 && response.m_nState == joinstate::kDirector && BecomeLeafWhileJoining(entry.first))
            return true;
    }
    return false;
}

bool CClusterJoinNegotiator::ContactPeer(const PeerEntry& peer)
{
    // While this connection is being made, the peer may close the link it
    // replaces by it: a vote this node gave the peer stays the peer's.
    struct SLinking {
        CVoteManager& votes;
        int64_t nNode;
        ~SLinking() { votes.EndLinking(nNode); }
    } linking{m_Votes, peer.nNodeId};
    m_Votes.BeginLinking(peer.nNodeId);
    CApiError error;
    std::shared_ptr<INegotiatorLink> pLink = m_Options.transport->Connect(*this, peer, error);
    if (!pLink)
        return false;
    if (!pLink->IsUp()) {
        pLink->Close();
        return false;
    }
    ClusterIdentifyReq request;
    request.m_nNodeId = m_nOwnId;
    request.m_nNodeCount = m_nNodeCount;
    ClusterIdentifyResp response;
    // The peer may ask this node's state as soon as it has answered, before
    // this call returns: a connection this node opened to a configured node
    // counts as identified from the start.
    {
        std::lock_guard<std::mutex> links(m_LinkLock);
        m_Identified.insert(pLink->Serial());
        SetContacting(pLink, peer.nNodeId);
    }
    // A stop that came before the connection was marked finds it here.
    if (IsStopRequested())
        pLink->Close();
    auto forget = [this, &pLink] {
        std::lock_guard<std::mutex> links(m_LinkLock);
        m_Identified.erase(pLink->Serial());
    };
    // A node that accepts and never answers (a stopped process) gets no
    // link in this pass and is silent from now on; the connection is
    // closed, and its answer, should it still come, finds none.
    const bool bAnswered = pLink->CallIdentifyWithin(request, response, error, m_Options.callTimeout);
    {
        std::lock_guard<std::mutex> links(m_LinkLock);
        SetContacting(nullptr, 0);
        if (!bAnswered)
            m_Silent.insert(peer.nNodeId);
        else if (error.m_nNumber == 0)
            m_Silent.erase(peer.nNodeId);
    }
    if (!bAnswered) {
        forget();
        pLink->Close();
        return false;
    }
    if (error.m_nNumber != 0) {
        forget();
        pLink->Close();
        return false;
    }
    if (response.m_nNodeId != peer.nNodeId) {
        Log(clusterevent::kInformation,
            CTranslatedLocalizedString("QVERR_N1_SYSTEM_WITH_INVALID_ID", CFormattableData(peer.sHost),
                                       CFormattableData(peer.nNodeId), CFormattableData(response.m_nNodeId)));
        forget();
        pLink->Close();
        return false;
    }
    if (response.m_nState == joinstate::kLeaf) {
        forget();
        pLink->Close();
        return false;
    }
    bool bLeaf = false;
    {
        // The state is read and changed with the link installed, under both
        // locks: an announcement (which changes the state under the state
        // lock) is obeyed either before, and then this link is installed
        // only as below, or after, and then it keeps only the announcer's
        // link.
        std::lock_guard<std::mutex> state(m_StateLock);
        std::lock_guard<std::mutex> links(m_LinkLock);
        if (!pLink->IsUp())
            m_Identified.erase(pLink->Serial());
        // The negotiation ended while this node asked (an announcement made
        // it a leaf, or it became the director).  When the peer's own
        // connection to this node is linked and up (the director's, or a
        // leaf's of this director), the peer, which accepted this one too,
        // keeps of the two the one the lower node opened: so does this node
        // (AddLink), or each would close the one the other kept.  When the
        // peer is the director and says so on this connection (its answer,
        // or the announcement came over it), this is the link to it.
        // Otherwise a link to the peer would pass for the director's link
        // when the peer has the director's id though it joins again, and
        // the two would wait for each other for ever.
        if (m_nJoinState != joinstate::kJoining) {
            const auto linked = m_Links.find(peer.nNodeId);
            const bool bPeerLinked = linked != m_Links.end() && linked->second.pLink->IsUp();
            if (bPeerLinked ||
                (m_nJoinState == joinstate::kLeaf && m_nDirectorId == peer.nNodeId &&
                 (response.m_nState == joinstate::kDirector || m_nAnnouncedSerial == pLink->Serial()))) {
                AddLink(pLink, peer.nNodeId, m_nOwnId);
                return true;
            }
            m_Identified.erase(pLink->Serial());
            pLink->Close();
            m_Closed.push_back(pLink);
            return false;
        }
        if (response.m_nState == joinstate::kDirector) {
            m_nDirectorId = peer.nNodeId;
            m_nJoinState = joinstate::kLeaf;
            bLeaf = true;
        }
        AddLink(pLink, peer.nNodeId, m_nOwnId);
    }
    if (bLeaf) {
        Log(clusterevent::kInformation,
            CTranslatedLocalizedString("QVERR_N1_BECOME_LEAF", CFormattableData(peer.nNodeId),
                                       CFormattableData(peer.sHost)));
        KeepOnlyDirectorLink(peer.nNodeId);
    }
    return true;
}

// ---- the links ----

void CClusterJoinNegotiator::AddLink(std::shared_ptr<INegotiatorLink> pLink, int64_t nNodeId, int64_t nInitiator)
{
    // A connection that closed before it got here had its close reported
    // already, finding no link: installed now it would stay for ever.
    if (!pLink->IsUp()) {
        m_Closed.push_back(std::move(pLink));
        return;
    }
    auto it = m_Links.find(nNodeId);
    if (it != m_Links.end()) {
        NodeLink& link = it->second;
        if (link.nInitiator > nInitiator) {
            // The node stays linked: the vote manager's entry takes the new
            // connection and keeps a vote this node gave it.  Removing the
            // old connection first would clear that vote, and this node
            // could then vote for another candidate while the first one
            // counts it: two directors.
            link.pLink->Close();
            m_Closed.push_back(std::move(link.pLink));
            link.pLink = pLink;
            link.nInitiator = nInitiator;
            link.leafStatus = LeafStatusWords{};
            m_Votes.AddPeer(std::move(pLink), nNodeId);
        } else {
            pLink->Close();
            m_Closed.push_back(std::move(pLink));
        }
        return;
    }
    for (auto peer = m_Peers.begin(); peer != m_Peers.end(); ++peer) {
        if (peer->nNodeId != nNodeId)
            continue;
        NodeLink link;
        link.pLink = pLink;
        link.nInitiator = nInitiator;
        link.peer = *peer;
        m_Links.emplace(nNodeId, std::move(link));
        m_Peers.erase(peer);
        m_Votes.AddPeer(std::move(pLink), nNodeId);
        return;
    }
    pLink->Close();
    m_Closed.push_back(std::move(pLink));
}

void CClusterJoinNegotiator::KeepOnlyDirectorLink(int64_t nDirectorId)
{
    std::vector<std::shared_ptr<INegotiatorLink>> dropped;
    std::shared_ptr<INegotiatorLink> pContacting;
    {
        std::unique_lock<std::mutex> links(m_LinkLock);
        for (auto it = m_Links.begin(); it != m_Links.end();) {
            if (it->first == nDirectorId) {
                ++it;
                continue;
            }
            dropped.push_back(it->second.pLink);
            m_Peers.push_back(it->second.peer);
            it = m_Links.erase(it);
        }
        // The join no longer waits for another node's identification: a
        // leaf keeps the director's link only.  A node that answers soon is
        // left to answer (closed before it took this node's proof, it would
        // report a refusal); one still quiet kQuietContact after the contact
        // began is given up.
        if (m_pContacting && m_nContacting != nDirectorId) {
            const std::shared_ptr<INegotiatorLink> pWaited = m_pContacting;
            m_ContactEnded.wait_until(links, m_tContactSince + kQuietContact,
                                      [&] { return m_pContacting != pWaited; });
            if (m_pContacting == pWaited)
                pContacting = pWaited;
        }
    }
    if (pContacting)
        pContacting->Close();
    for (const auto& pLink : dropped) {
        pLink->Close();
        m_Votes.RemovePeer(*pLink);
    }
}

void CClusterJoinNegotiator::CloseAllLinks()
{
    m_bClosing = true;
    std::lock_guard<std::mutex> links(m_LinkLock);
    for (auto& entry : m_Links)
        entry.second.pLink->Close();
    for (auto& pLink : m_Pending)
        pLink->Close();
    m_Links.clear();
    m_Peers.clear();
    m_Pending.clear();
    // The connections of the negotiation before are closed: nothing that
    // still arrives on them counts (an announcement of that negotiation's
    // director would make this one a leaf of a node that joins again).
    m_Identified.clear();
    ++m_nGeneration;
}

void CClusterJoinNegotiator::FreeClosedLinks()
{
    std::lock_guard<std::mutex> links(m_LinkLock);
    m_Closed.clear();
}

void CClusterJoinNegotiator::OnAccepted(std::shared_ptr<INegotiatorLink> pLink)
{
    std::lock_guard<std::mutex> links(m_LinkLock);
    if (pLink->IsUp() && !m_bClosing)
        m_Pending.push_back(std::move(pLink));
    else
        pLink->Close();
}

void CClusterJoinNegotiator::HandleIdentify(const std::shared_ptr<INegotiatorLink>& pLink,
                                            const ClusterIdentifyReq& request, ClusterIdentifyResp& response,
                                            CApiError& error)
{
    std::unique_lock<std::mutex> links(m_LinkLock);
    if (!pLink->IsUp()) {
        SetKeyError(error, kLinkErrorType, "QVERR_N1_CONNECTION_NOT_VALID");
    } else if (request.m_nNodeCount != m_nNodeCount) {
        SetKeyError(error, kLinkErrorType, "QVERR_N1_INCOMPATIBLE_SIZE", request.m_nNodeCount, m_nNodeCount.load());
    } else if (m_nJoinState == joinstate::kDirector && m_Options.joinsEnabled && !m_Options.joinsEnabled()) {
        SetKeyError(error, kLinkErrorType, "QVERR_N1_JOIN_DISABLED");
    } else {
        const uint64_t nSerial = pLink->Serial();
        auto pending = m_Pending.begin();
        while (pending != m_Pending.end() && (*pending)->Serial() != nSerial)
            ++pending;
        if (pending != m_Pending.end()) {
            std::shared_ptr<INegotiatorLink> pAccepted = *pending;
            m_Pending.erase(pending);
            AddLink(pAccepted, request.m_nNodeId, request.m_nNodeId);
            m_Silent.erase(request.m_nNodeId);
            response.m_nState = m_nJoinState;
            response.m_nNodeId = m_nOwnId;
            m_Identified.insert(nSerial);
        } else {
            SetKeyError(error, kLinkErrorType, "QVERR_N1_CONNECTION_UNKNOWN");
            if (m_nJoinState != joinstate::kLeaf) {
                bool bLinked = false;
                for (const auto& entry : m_Links)
                    bLinked = bLinked || entry.second.pLink->Serial() == nSerial;
                if (bLinked) {
                    const std::string sHost = HostOf(request.m_nNodeId);
                    SetKeyError(error, kLinkErrorType, "QVERR_N1_ALREADY_IDENTIFIED", request.m_nNodeId, sHost);
                    Log(clusterevent::kError,
                        CTranslatedLocalizedString("QVERR_N1_ALREADY_IDENTIFIED", CFormattableData(request.m_nNodeId),
                                                   CFormattableData(sHost)));
                } else {
                    SetKeyError(error, kLinkErrorType, "QVERR_N1_NO_CONNECTION", request.m_nNodeId);
                    Log(clusterevent::kError,
                        CTranslatedLocalizedString("QVERR_N1_NO_CONNECTION", CFormattableData(request.m_nNodeId)));
                }
                pLink->Close();
            }
        }
    }
    links.unlock();
    FreeClosedLinks();
}

void CClusterJoinNegotiator::DispatchVote(const std::shared_ptr<INegotiatorLink>& pLink, int32_t nOperation,
                                          const ClusterVoteReq& request, ClusterVoteResp& response,
                                          CApiError& error)
{
    uint64_t nGeneration = 0;
    {
        std::lock_guard<std::mutex> links(m_LinkLock);
        if (m_Identified.count(pLink->Serial()) == 0) {
            SetKeyError(error, kLinkErrorType, "QVERR_N1_CONNECTION_NOT_IDENTIFIED");
            Log(clusterevent::kError, CTranslatedLocalizedString("QVERR_N1_CONNECTION_NOT_IDENTIFIED"));
            pLink->Close();
            return;
        }
        nGeneration = m_nGeneration;
    }
    HandleVote(*pLink, nGeneration, nOperation, request, response, error);
}

void CClusterJoinNegotiator::HandleVote(const INegotiatorLink& link, uint64_t nGeneration, int32_t nOperation,
                                        const ClusterVoteReq& request, ClusterVoteResp& response, CApiError& error)
{
    switch (nOperation) {
    case clustervote::kStateQuery:
        response.m_nState = m_nJoinState;
        break;
    case clustervote::kAnnounceDirector: {
        int32_t nBefore = 0;
        {
            std::lock_guard<std::mutex> state(m_StateLock);
            // A new negotiation began while this waited for the state
            // lock (a take-over attempt holds it): the announcement
            // belongs to the one before.
            if (m_nGeneration != nGeneration)
                break;
            nBefore = m_nJoinState;
            m_nDirectorId = request.m_nNodeId;
            m_nJoinState = joinstate::kLeaf;
            m_nAnnouncedSerial = link.Serial();
        }
        Log(clusterevent::kInformation,
            CTranslatedLocalizedString("QVERR_N1_BECOME_LEAF", CFormattableData(request.m_nNodeId),
                                       CFormattableData(HostOf(request.m_nNodeId))));
        KeepOnlyDirectorLink(request.m_nNodeId);
        // Never two serving directors: one that yields ends its services.
        if (nBefore == joinstate::kDirector && m_Options.directorEnded)
            m_Options.directorEnded();
        break;
    }
    case clustervote::kRequestVote:
        if (m_nJoinState != joinstate::kJoining)
            SetKeyError(error, kLinkErrorType, "QVERR_N1_NOT_VOTING_STATE");
        if (!m_Votes.Vote(request.m_nNodeId, link.Serial()))
            SetKeyError(error, kLinkErrorType, "QVERR_N1_VOTE_REFUSED");
        // A close reported before the grant recorded its connection.
        else if (!link.IsUp())
            m_Votes.ConnectionClosed(link.Serial());
        break;
    case clustervote::kWithdrawVote:
        m_Votes.ClearVote(request.m_nNodeId, link.Serial());
        break;
    default:
        break;
    }
}

void CClusterJoinNegotiator::OnConnectionClosed(uint64_t nSerial)
{
    if (m_bClosing)
        return;
    m_Votes.ConnectionClosed(nSerial);
    std::shared_ptr<INegotiatorLink> pRemoved;
    int64_t nLost = 0;
    int64_t nLeafLost = 0;
    {
        std::lock_guard<std::mutex> links(m_LinkLock);
        bool bFound = false;
        for (auto it = m_Links.begin(); it != m_Links.end(); ++it) {
            if (it->second.pLink->Serial() != nSerial)
                continue;
            bFound = true;
            m_Peers.push_back(it->second.peer);
            m_Votes.RemovePeer(*it->second.pLink);
            const bool bDirector = m_nJoinState == joinstate::kDirector;
            nLost = bDirector ? it->first : m_nDirectorId.load();
            // A leaf's director whose link closed may be hung: the next
            // join tries the others first.
            if (m_nJoinState == joinstate::kLeaf && it->first == m_nDirectorId)
                m_Silent.insert(it->first);
            pRemoved = std::move(it->second.pLink);
            if (bDirector) {
                Log(clusterevent::kWarning,
                    CTranslatedLocalizedString("QVERR_N1_DISCONNECTED_FROM_LEAF", CFormattableData(it->first),
                                               CFormattableData(HostOf(it->first))));
                nLeafLost = it->first;
            }
            m_Links.erase(it);
            break;
        }
        if (!bFound) {
            for (auto it = m_Pending.begin(); it != m_Pending.end(); ++it) {
                if ((*it)->Serial() == nSerial) {
                    pRemoved = std::move(*it);
                    m_Pending.erase(it);
                    break;
                }
            }
        }
        m_Identified.erase(nSerial);
    }
    if (nLeafLost > 0) {
        if (m_Options.leafLost)
            m_Options.leafLost(nLeafLost);
        else
            LogClusterSLAEvent(113, static_cast<long>(nLeafLost));
    }
    pRemoved.reset();
    if (nLost > 0 && m_Options.nodeConnectionLost)
        m_Options.nodeConnectionLost(nLost);
}

// ---- look-ups ----

std::shared_ptr<INegotiatorLink> CClusterJoinNegotiator::GetNodeConnection(int64_t nNodeId) const
{
    std::lock_guard<std::mutex> links(m_LinkLock);
    auto it = m_Links.find(nNodeId);
    return it == m_Links.end() ? nullptr : it->second.pLink;
}

std::shared_ptr<INegotiatorLink> CClusterJoinNegotiator::GetDirectorConnection() const
{
    const int64_t nDirector = m_nDirectorId;
    std::shared_ptr<INegotiatorLink> pLink = GetNodeConnection(nDirector);
    if (!pLink)
        Log(clusterevent::kInformation,
            CTranslatedLocalizedString("QVERR_N1_FAILED_GET_QVDIRECTOR_CONNECTION", CFormattableData(nDirector),
                                       CFormattableData(HostOf(nDirector))));
    return pLink;
}

void CClusterJoinNegotiator::GetConnectedNodeIds(std::vector<int64_t>& ids) const
{
    ids.clear();
    std::lock_guard<std::mutex> links(m_LinkLock);
    for (const auto& entry : m_Links)
        ids.push_back(entry.first);
}

int64_t CClusterJoinNegotiator::FindNodeIdByConnection(const INegotiatorLink& link) const
{
    std::lock_guard<std::mutex> links(m_LinkLock);
    for (const auto& entry : m_Links) {
        if (entry.second.pLink->Serial() == link.Serial())
            return entry.first;
    }
    return -1;
}

bool CClusterJoinNegotiator::IsDirectorLinked() const
{
    std::lock_guard<std::mutex> links(m_LinkLock);
    return m_Links.count(m_nDirectorId) != 0;
}

size_t CClusterJoinNegotiator::GetLinkCount() const
{
    std::lock_guard<std::mutex> links(m_LinkLock);
    return m_Links.size();
}

bool CClusterJoinNegotiator::IsTakingOver() const
{
    std::lock_guard<std::mutex> state(m_StateLock);
    return m_bTakingOver;
}

CApiError CClusterJoinNegotiator::GetListenerError() const
{
    std::lock_guard<std::mutex> lock(m_NodesLock);
    return m_ListenerError;
}

// ---- node status and the node list ----

void CClusterJoinNegotiator::ListNodeRows(std::vector<NodeStatusRow>& out, bool bStopping) const
{
    out.clear();
    std::lock_guard<std::mutex> links(m_LinkLock);
    for (const PeerEntry& peer : m_Peers)
        out.push_back(NodeStatusRow{peer.nNodeId, nodestate::kUnreachable, peer.sHost, peer.nPort});
    for (const auto& [nNodeId, link] : m_Links)
        out.push_back(NodeStatusRow{nNodeId, nodestate::kUnreachable, link.peer.sHost, link.peer.nPort});
    out.push_back(NodeStatusRow{m_nOwnId, OwnNodeState(m_nJoinState, bStopping), m_sOwnHost, m_nOwnPort});
}

void CClusterJoinNegotiator::UpdateLeafStatus(int64_t nNodeId, const LeafStatusWords& words)
{
    std::lock_guard<std::mutex> links(m_LinkLock);
    auto it = m_Links.find(nNodeId);
    if (it != m_Links.end())
        it->second.leafStatus = words;
}

void CClusterJoinNegotiator::GetLeafStatusList(std::vector<LeafStatusRecord>& out) const
{
    out.clear();
    std::lock_guard<std::mutex> links(m_LinkLock);
    for (const auto& [nNodeId, link] : m_Links)
        out.push_back(LeafStatusRecord{nNodeId, link.leafStatus});
}

bool CClusterJoinNegotiator::UpdateNodeList(const std::vector<NodeEntry>& nodes)
{
    const int64_t nNew = static_cast<int64_t>(nodes.size());
    {
        std::lock_guard<std::mutex> links(m_LinkLock);
        const int64_t nOld = m_nNodeCount;
        if (nNew < nOld)
            m_Peers.remove_if([nNew](const PeerEntry& peer) { return peer.nNodeId > nNew; });
        for (int64_t nNode = nOld + 1; nNode <= nNew; ++nNode) {
            if (nNode == m_nOwnId || m_Links.count(nNode) != 0)
                continue;
            const NodeEntry& node = nodes[static_cast<size_t>(nNode) - 1];
            m_Peers.push_back(PeerEntry{node.m_sHost, node.m_nPort, nNode});
        }
        m_nNodeCount = nNew;
    }
    std::lock_guard<std::mutex> lock(m_NodesLock);
    m_Nodes = nodes;
    return true;
}
