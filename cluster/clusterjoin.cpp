// The join of the cluster and the node's service cycle on the application's
// main thread (CClusterManager::JoinCluster).
#include <cstdio>
#include <fstream>
#include <string>
#include <utility>

#include "cluster/clustereventlog.h"
#include "cluster/clusterlinks.h"
#include "cluster/clustermanager.h"
#include "cluster/joinnegotiator.h"
#include "cluster/linkloss.h"
#include "cluster/nodedispatcher.h"
#include "qvlocale/keyerror.h"
#include "qvlocale/localizedstring.h"
#include "qvsystem/director/director.h"
#include "util/configids.h"
#include "util/settings.h"

namespace {

constexpr int32_t kJoinErrorType = 0x301;
constexpr int kStopFinal = 1;

}  // namespace

// Both keys change under one lock, so MakeNegotiator copies a matching pair. A negotiator that
// already exists keeps the keys it was made with.
void CClusterManager::SetLinkKeys(std::vector<unsigned char> handshakeKey, std::vector<unsigned char> secret)
{
    std::lock_guard<std::mutex> lock(m_Lock);
    m_HandshakeKey = std::move(handshakeKey);
    m_ClusterSecret = std::move(secret);
}

void CClusterManager::SetNodeService(CNodeService* pService)
{
    // The manager stores the service's handle, not the raw pointer, and a null service clears it.
    // New links read it through the nodeService hook; links already bound keep their dispatcher.
    std::shared_ptr<CNodeServiceHandle> pHandle = pService != nullptr ? pService->Handle() : nullptr;
    std::lock_guard<std::mutex> lock(m_Lock);
    m_pNodeService = std::move(pHandle);
}

std::shared_ptr<CClusterJoinNegotiator> CClusterManager::GetNegotiator() const
{
    std::lock_guard<std::mutex> lock(m_Lock);
    return m_pNegotiator;
}

std::shared_ptr<CClusterJoinNegotiator> CClusterManager::ReleaseNegotiator()
{
    std::lock_guard<std::mutex> lock(m_Lock);
    // The move leaves the member empty, so the next MakeNegotiator builds a new one. If the caller
    // holds the last reference, the negotiator is destroyed outside m_Lock.
    return std::move(m_pNegotiator);
}

std::shared_ptr<CClusterJoinNegotiator> CClusterManager::MakeNegotiator(CApiError& error)
{
    SClusterLinkOptions links;
    {
        std::lock_guard<std::mutex> lock(m_Lock);
        // Later joins reuse the negotiator they find here; it stays until ReleaseNegotiator takes
        // it out.
        if (m_pNegotiator)
            return m_pNegotiator;
        links.handshakeKey = m_HandshakeKey;
        links.secret = m_ClusterSecret;
    }
    // The service set when a link is made, not the one set now.
    links.nodeService = [this] {
        // The hook takes m_Lock itself, so it must not be called by a thread that holds that lock.
        std::lock_guard<std::mutex> lock(m_Lock);
        return m_pNodeService;
    };
    // One empty key is enough to refuse the join: the caller gets null, with the reason in error.
    if (links.handshakeKey.empty() || links.secret.empty()) {
        SetKeyError(error, kJoinErrorType, "QVERR_N1_JOIN_UNAVAILABLE", int32_t{GetClusterID()});
        return nullptr;
    }
    CClusterJoinNegotiator::SOptions options;
    options.transport = std::make_shared<CClusterLinkTransport>(std::move(links));
    options.callTimeout = std::chrono::seconds(
        ConfigValueInRange(configid::kJoinCallTimeout, Settings().GetLong(configid::kJoinCallTimeout)));
    options.joinsEnabled = [] { return g_LocalQvDirector.getSystemActivitiesState(); };
    // These hooks hold a plain pointer to the manager, which must therefore outlive the
    // negotiator's use of them.
    options.nodeConnectionLost = [this](int64_t nNodeId) { OnJoinedLinkLost(nNodeId); };
    options.directorEnded = [this] { Rejoin(nullptr); };
    options.ownerStopping = [this] {
        // Without a stopState hook the owner counts as not stopping.
        const SServiceCycle cycle = GetServiceCycle();
        return cycle.stopState && cycle.stopState() == kStopFinal;
    };
    auto pNegotiator = std::make_shared<CClusterJoinNegotiator>(std::move(options));
    std::lock_guard<std::mutex> lock(m_Lock);
    m_pNegotiator = pNegotiator;
    return pNegotiator;
}

std::string CClusterManager::GetRoleFilePath() const
{
    std::lock_guard<std::mutex> lock(m_Lock);
    return m_sRoleFilePath;
}

void CClusterManager::WriteRoleFile(const std::string& sLine) const
{
    const std::string sPath = GetRoleFilePath();
    if (sPath.empty())
        return;
    // Whole or not at all: a reader never sees half a line.
    const std::string sNew = sPath + ".new";
    {
        std::ofstream file(sNew, std::ios::trunc);
        file << sLine << '\n';
        // If the flush fails the rename is skipped, and the role file keeps its former line.
        if (!file.flush())
            return;
    }
    // The stream was closed at the end of the block above, so the finished file takes over the
    // name in one step.
    std::rename(sNew.c_str(), sPath.c_str());
}

// Asks the owner for a new join, at most once for each join: JoinCluster clears m_bRejoinAsked.
// When several links fall together, the first call logs and the later ones return early. A null
// key asks without logging.
void CClusterManager::Rejoin(const char* pszKey)
{
    {
        std::lock_guard<std::mutex> lock(m_Lock);
        if (!m_bJoined || m_bRejoinAsked)
            return;
        m_bRejoinAsked = true;
    }
    if (pszKey != nullptr)
        LogClusterEvent(clusterevent::kError, CTranslatedLocalizedString(pszKey));
    // The flag is set and m_Lock released before the hook runs, so the hook may call back into the
    // manager.
    const SServiceCycle cycle = GetServiceCycle();
    if (cycle.rejoin)
        cycle.rejoin();
    m_CycleChanged.notify_all();
}

void CClusterManager::OnJoinedLinkLost(int64_t nNodeId)
{
    std::shared_ptr<CClusterJoinNegotiator> pNegotiator = GetNegotiator();
    if (!pNegotiator || !IsJoined())
        return;
    // The limit for a director is an integer division: a node count of 5 gives 2, so 2 links keep
    // the director and 1 asks for a rejoin. A leaf asks for one when its director is no longer
    // linked; the loss of another leaf's link changes nothing here.
    if (IsDirector()) {
        // JoinCluster passes 0 when it checks the links as director; no node is announced as lost
        // then, but the count is still tested.
        if (nNodeId > 0)
            AnnounceNodeLinkLost(*this, true, nNodeId);
        // A group of half the nodes or fewer keeps no director.
        if (pNegotiator->GetLinkCount() < static_cast<uint32_t>(pNegotiator->GetNodeCount()) / 2)
            Rejoin("QVERR_N1_CONNECTIONS_TOO_FEW");
    } else if (!pNegotiator->IsDirectorLinked()) {
        // Every link of a leaf that closes after its director's names the
        // director (the other nodes' links end as they join again, and the
        // join's own check follows its end): the loss is told once.
        bool bTell = false;
        if (nNodeId > 0) {
            std::lock_guard<std::mutex> lock(m_Lock);
            bTell = !m_bDirectorLossTold;
            m_bDirectorLossTold = true;
        }
        // Decided under the lock and announced after it, so two links closing together tell the
        // loss once. Rejoin below filters its own repeats.
        if (bTell)
            AnnounceNodeLinkLost(*this, false, nNodeId);
        Rejoin("QVERR_N1_DIRECTOR_CONN_LOST");
    }
}

// Runs one whole cycle: reset the state, negotiate, publish the role, then serve as director or
// leaf until that ends. True means the cycle ended or a final stop came first; false means the
// join failed or RunAsLeaf returned false.
bool CClusterManager::JoinCluster()
{
    {
        std::lock_guard<std::mutex> lock(m_Lock);
        // All flags of the previous cycle go in one locked step, so no reader sees an old director
        // role beside the new joining state.
        m_bJoining = true;
        m_bJoined = false;
        m_bDirector = false;
        m_bRejoinAsked = false;
        m_bDirectorLossTold = false;
        m_sJoinError.clear();
        PublishRole();
    }
    WriteRoleFile("joining");
    // Each return before the role is settled goes through this, or m_bJoining would stay set. The
    // error text is stored before the waiters are woken, so they find it.
    auto endJoining = [this](const std::string& sError) {
        {
            std::lock_guard<std::mutex> lock(m_Lock);
            m_sJoinError = sError;
            m_bJoining = false;
            PublishRole();
        }
        m_JoinStateChanged.notify_all();
    };
    CApiError error;
    std::shared_ptr<CClusterJoinNegotiator> pNegotiator;
    // A node list that fails to load leaves pNegotiator null, so both failures share the exit
    // below with their text in error.
    if (LoadNodeList(error))
        pNegotiator = MakeNegotiator(error);
    if (!pNegotiator) {
        endJoining(error.m_sText);
        return false;
    }
    const SServiceCycle cycle = GetServiceCycle();
    auto stopState = [&cycle] { return cycle.stopState ? cycle.stopState() : 0; };
    if (stopState() == kStopFinal) {
        // A final stop is no failure: the error text stays empty and the result is true.
        endJoining(std::string());
        return true;
    }
    if (cycle.resume)
        cycle.resume();

    const int32_t nResult = pNegotiator->Negotiate(GetNodes(), GetClusterID());
    if (nResult == joinresult::kFailed) {
        // Tested before the listener's error, because a stop during the negotiation can also end
        // it as failed.
        if (stopState() == kStopFinal) {
            endJoining(std::string());
            return true;
        }
        // A listener that could not be opened is this manager's error too.
        const CApiError listenerError = pNegotiator->GetListenerError();
        if (listenerError.m_nNumber != 0)
            AddError(listenerError);
        endJoining(listenerError.m_sText);
        return false;
    }
    const bool bDirector = nResult == joinresult::kDirector;
    std::shared_ptr<INegotiatorLink> pDirectorLink;
    // The director's link may be gone already; the connection stored below is then null, and the
    // check after the role file deals with the loss.
    if (!bDirector)
        pDirectorLink = pNegotiator->GetNodeConnection(pNegotiator->GetDirectorId());
    {
        std::lock_guard<std::mutex> lock(m_Lock);
        m_bJoining = false;
        // Rejoin ignores calls until this is set, so a link lost earlier has asked for nothing
        // yet. That is why OnJoinedLinkLost is called once more below.
        m_bJoined = true;
        m_bDirector = bDirector;
        m_nDirectorNodeId = pNegotiator->GetDirectorId();
        m_pDirectorConnection = pDirectorLink ? CClusterLinkTransport::ConnectionOf(*pDirectorLink) : nullptr;
        PublishRole();
    }
    m_JoinStateChanged.notify_all();
    {
        const int64_t nDirectorId = pNegotiator->GetDirectorId();
        std::string sLine = bDirector ? "director " : "leaf ";
        sLine += std::to_string(nDirectorId);
        const std::vector<NodeEntry> nodes = GetNodes();
        // Node ids count from 1: director 2 is nodes[1], and a leaf writes "leaf 2" followed by
        // that host and port. An id outside the list leaves the line at "leaf 2".
        if (nDirectorId >= 1 && static_cast<size_t>(nDirectorId) <= nodes.size()) {
            const NodeEntry& node = nodes[static_cast<size_t>(nDirectorId) - 1];
            sLine += " " + node.m_sHost + " " + std::to_string(node.m_nPort);
        }
        WriteRoleFile(sLine);
    }
    // A link may have gone between the join's end and now.
    OnJoinedLinkLost(bDirector ? 0 : pNegotiator->GetDirectorId());

    if (bDirector) {
        if (cycle.prepare)
            cycle.prepare();
        if (cycle.run)
            cycle.run();
        if (cycle.afterRun)
            cycle.afterRun();
    } else if (!RunAsLeaf(cycle, stopState)) {
        std::lock_guard<std::mutex> lock(m_Lock);
        m_bJoined = false;
        m_bDirector = false;
        m_pDirectorConnection.reset();
        PublishRole();
        return false;
    }
    // Takes the director connection out of the member, so that a last reference is let go on
    // return and not under m_Lock.
    std::shared_ptr<Api_Manager> pReleased;
    {
        std::lock_guard<std::mutex> lock(m_Lock);
        m_bJoined = false;
        m_bDirector = false;
        pReleased = std::move(m_pDirectorConnection);
        PublishRole();
    }
    // After any other end the negotiator stays up, and the next JoinCluster gets the same one from
    // MakeNegotiator.
    if (stopState() == kStopFinal)
        pNegotiator->Shutdown();
    return true;
}
