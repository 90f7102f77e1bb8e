#include "cluster/votemanager.h"

#include <utility>

void CVoteManager::Reset(int64_t nOwnId)
{
    std::lock_guard<std::mutex> vote(m_VoteLock);
    std::lock_guard<std::mutex> peers(m_PeerLock);
    m_nOwnId = nOwnId;
    ++m_nRound;
    m_nVotedFor = 0;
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
    m_Peers.erase(nNodeId);
    VotePeer peer;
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

bool CVoteManager::Vote(int64_t nCandidate)
{
    std::unique_lock<std::mutex> vote(m_VoteLock);
    // The candidate holding this node's vote asks again (its answer was lost
    // to it, or it starts a new election): the vote is still its.
    if (m_nVotedFor == nCandidate)
        return true;
    if (m_nVotedFor != 0)
        return false;
    if (!m_bElectionRunning) {
        m_nVotedFor = nCandidate;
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
    return m_nVotedFor.compare_exchange_strong(nNone, nCandidate);
}

void CVoteManager::ClearVote(int64_t nCandidate)
{
    std::lock_guard<std::mutex> vote(m_VoteLock);
    m_nVotedFor.compare_exchange_strong(nCandidate, 0);
}

ClusterVoteReq CVoteManager::OwnRequest() const
{
    ClusterVoteReq request;
    request.m_nNodeId = m_nOwnId;
    return request;
}

bool CVoteManager::RunElection()
{
    if (m_bElected)
        return false;
    {
        std::lock_guard<std::mutex> vote(m_VoteLock);
        m_bElectionRunning = true;
        if (m_nVotedFor != 0) {
            m_bElectionRunning = false;
            return false;
        }
    }
    std::unique_lock<std::mutex> election(m_ElectionLock);
    // A candidate that yielded to waits for the election lock without the
    // vote lock: it may have got the vote since.
    if (m_nVotedFor != 0) {
        election.unlock();
        m_bElectionRunning = false;
        return false;
    }
    std::unique_lock<std::mutex> peers(m_PeerLock);
    const uint64_t nVersion = LinkSetVersion();
    bool bReachedEnd = false;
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
        const bool bGranted = pLink && AskVote(*pLink);
        peers.lock();
        if (!bGranted)
            break;
        auto again = m_Peers.find(nNode);
        if (again != m_Peers.end())
            again->second.bGranted = true;
        if (LinkSetVersion() != nVersion)
            break;
        nAfter = nNode;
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
    m_bElectionRunning = false;
    return bReachedEnd;
}

bool CVoteManager::AskVote(INegotiatorLink& link)
{
    ClusterVoteResp response;
    CApiError error;
    link.CallVote(clustervote::kRequestVote, OwnRequest(), response, error);
    return error.m_nNumber == 0;
}

void CVoteManager::WithdrawVotes()
{
    std::lock_guard<std::mutex> peers(m_PeerLock);
    for (auto& entry : m_Peers) {
        if (!entry.second.bGranted)
            continue;
        if (entry.second.pLink)
            entry.second.pLink->PostVote(clustervote::kWithdrawVote, OwnRequest());
        entry.second.bGranted = false;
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
