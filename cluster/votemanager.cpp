#include "cluster/votemanager.h"

#include <utility>

void CVoteManager::Reset(int64_t nOwnId)
{
    std::lock_guard<std::mutex> vote(m_VoteLock);
    std::lock_guard<std::mutex> peers(m_PeerLock);
    m_nOwnId = nOwnId;
    ++m_nRound;
    m_nVotedFor = 0;
    m_nGrantSerial = 0;
    m_bElectionRunning = false;
    m_bElected = false;
    m_Peers.clear();
    m_Linking.clear();
}

void CVoteManager::BumpVersion()
{
    std::lock_guard<std::mutex> version(m_VersionLock);
    ++m_nVersion;
}

void CVoteManager::AddPeer(std::shared_ptr<INegotiatorLink> pLink, int64_t nNodeId)
{
    std::lock_guard<std::mutex> peers(m_PeerLock);
    BumpVersion();
    VotePeer peer;
    auto old = m_Peers.find(nNodeId);
    if (old != m_Peers.end()) {
        // The node's connection is replaced: a vote it granted this node is
        // still the node's, and is withdrawn as such.
        peer = std::move(old->second);
        m_Peers.erase(old);
    }
    peer.pLink = std::move(pLink);
    m_Peers.emplace(nNodeId, std::move(peer));
}

void CVoteManager::RemovePeer(const INegotiatorLink& link)
{
    std::lock_guard<std::mutex> peers(m_PeerLock);
    BumpVersion();
    const uint64_t nSerial = link.Serial();
    for (auto it = m_Peers.begin(); it != m_Peers.end(); ++it) {
        if (it->second.pLink && it->second.pLink->Serial() == nSerial) {
            int64_t nNode = it->first;
            if (m_Linking.count(nNode) == 0)
                m_nVotedFor.compare_exchange_strong(nNode, 0);
            m_Peers.erase(it);
            return;
        }
    }
}

void CVoteManager::ConnectionClosed(uint64_t nSerial)
{
    if (nSerial != 0)
        m_nGrantSerial.compare_exchange_strong(nSerial, 0);
}

void CVoteManager::BeginLinking(int64_t nNodeId)
{
    std::lock_guard<std::mutex> peers(m_PeerLock);
    ++m_Linking[nNodeId];
}

void CVoteManager::EndLinking(int64_t nNodeId)
{
    std::lock_guard<std::mutex> peers(m_PeerLock);
    auto it = m_Linking.find(nNodeId);
    if (it == m_Linking.end())
        return;
    if (--it->second > 0)
        return;
    m_Linking.erase(it);
    if (m_Peers.count(nNodeId) == 0)
        m_nVotedFor.compare_exchange_strong(nNodeId, 0);
}

bool CVoteManager::Vote(int64_t nCandidate, uint64_t nSerial)
{
    std::unique_lock<std::mutex> vote(m_VoteLock);
    // An elected node votes no more: it is the director from now on, even
    // while its join state still says otherwise.
    if (m_bElected)
        return false;
    // The candidate holding this node's vote asks again (its answer was lost
    // to it, or it starts a new election): the vote is still its, given
    // now over this connection.
    if (m_nVotedFor == nCandidate) {
        m_nGrantSerial = nSerial;
        return true;
    }
    if (m_nVotedFor != 0)
        return false;
    if (!m_bElectionRunning) {
        m_nVotedFor = nCandidate;
        m_nGrantSerial = nSerial;
        return true;
    }
    if (nCandidate >= m_nOwnId)
        return false;
    // A lower candidate: the own election gives way once it has finished
    // asking.  The wait holds no vote lock: the election waits for other
    // nodes, whose elections may wait for this node's answers to their own
    // requests (refusals), and those need the vote lock.
    const uint64_t nRound = m_nRound;
    ++m_nYielding;
    vote.unlock();
    std::lock_guard<std::mutex> election(m_ElectionLock);
    vote.lock();
    --m_nYielding;
    // Elected meanwhile, or a new negotiation began (its votes are its own).
    if (m_bElected || m_nRound != nRound)
        return false;
    int64_t nNone = 0;
    if (!m_nVotedFor.compare_exchange_strong(nNone, nCandidate))
        return false;
    m_nGrantSerial = nSerial;
    return true;
}

void CVoteManager::ClearVote(int64_t nCandidate, uint64_t nSerial)
{
    std::lock_guard<std::mutex> vote(m_VoteLock);
    // Over another connection while the grant's is open, the withdrawal
    // may be one of an earlier election that was overtaken by this grant.
    const uint64_t nGrant = m_nGrantSerial;
    if (nGrant == 0 || nGrant == nSerial)
        m_nVotedFor.compare_exchange_strong(nCandidate, 0);
}

ClusterVoteReq CVoteManager::OwnRequest() const
{
    ClusterVoteReq request;
    request.m_nNodeId = m_nOwnId;
    return request;
}

bool CVoteManager::RunElection(size_t nNeeded)
{
    if (m_bElected)
        return false;
    {
        std::lock_guard<std::mutex> vote(m_VoteLock);
        if (m_nVotedFor != 0)
            return false;
        m_bElectionRunning = true;
    }
    std::unique_lock<std::mutex> election(m_ElectionLock);
    std::unique_lock<std::mutex> peers(m_PeerLock);
    const uint64_t nVersion = LinkSetVersion();
    bool bReachedEnd = false;
    // A candidate that yielded to waits for the election lock without the
    // vote lock: it may have got the vote since.  And the links counted
    // before the election may have gone since: with fewer peers than the
    // join needs, an empty walk would elect a node that holds no majority.
    if (m_nVotedFor == 0 && m_Peers.size() >= nNeeded) {
        int64_t nAfter = 0;  // the walk goes on above this id
        for (;;) {
            auto it = m_Peers.upper_bound(nAfter);
            if (it == m_Peers.end()) {
                bReachedEnd = true;
                break;
            }
            if (m_nYielding > 0)
                break;
            const int64_t nNode = it->first;
            std::shared_ptr<INegotiatorLink> pLink = it->second.pLink;
            peers.unlock();
            bool bUnanswered = false;
            const bool bGranted = pLink && AskVote(*pLink, &bUnanswered);
            peers.lock();
            auto again = m_Peers.find(nNode);
            // An answer that did not come in time may be a grant that comes
            // later: it is withdrawn with the others.
            if ((bGranted || bUnanswered) && again != m_Peers.end())
                again->second.pGrantLink = pLink;
            if (!bGranted)
                break;
            if (LinkSetVersion() != nVersion)
                break;
            nAfter = nNode;
        }
    }
    m_bElected = bReachedEnd;
    peers.unlock();
    if (bReachedEnd) {
        election.unlock();
        AnnounceDirector();
    } else {
        WithdrawVotes();
        election.unlock();
    }
    // Under the vote lock: a request that finds no election running finds
    // the elected flag of the one that ran.
    std::lock_guard<std::mutex> vote(m_VoteLock);
    m_bElectionRunning = false;
    return bReachedEnd;
}

bool CVoteManager::AskVote(INegotiatorLink& link, bool* pbUnanswered)
{
    ClusterVoteResp response;
    CApiError error;
    const bool bAnswered = link.CallVoteWithin(clustervote::kRequestVote, OwnRequest(), response, error,
                                               std::chrono::milliseconds(m_nCallTimeoutMs.load()));
    if (pbUnanswered != nullptr)
        *pbUnanswered = !bAnswered;
    return bAnswered && error.m_nNumber == 0;
}

void CVoteManager::WithdrawVotes()
{
    std::lock_guard<std::mutex> peers(m_PeerLock);
    for (auto& entry : m_Peers) {
        const std::shared_ptr<INegotiatorLink>& pGrant = entry.second.pGrantLink;
        if (!pGrant)
            continue;
        // Over the connection the vote came over while it is open: the node
        // takes a withdrawal over another one only once that has closed.
        const std::shared_ptr<INegotiatorLink>& pTo = pGrant->IsUp() ? pGrant : entry.second.pLink;
        if (pTo)
            pTo->PostVote(clustervote::kWithdrawVote, OwnRequest());
        entry.second.pGrantLink.reset();
    }
}

void CVoteManager::AnnounceDirector()
{
    std::lock_guard<std::mutex> peers(m_PeerLock);
    for (auto& entry : m_Peers) {
        if (entry.second.pLink)
            entry.second.pLink->PostVote(clustervote::kAnnounceDirector, OwnRequest());
    }
}

int64_t CVoteManager::VotedFor() const
{
    return m_nVotedFor;
}

std::vector<int64_t> CVoteManager::PeerIds() const
{
    std::lock_guard<std::mutex> peers(m_PeerLock);
    std::vector<int64_t> ids;
    for (const auto& entry : m_Peers)
        ids.push_back(entry.first);
    return ids;
}

uint64_t CVoteManager::LinkSetVersion() const
{
    std::lock_guard<std::mutex> version(m_VersionLock);
    return m_nVersion;
}
