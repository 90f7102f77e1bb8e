// Test support: this test process as one more node of a cluster of real
// server programs (common/servercluster.h): its negotiator over the
// program's links (the installation's handshake key, the cluster secret),
// joined to the director the running programs elected, so that its requests
// reach the nodes as a leaf's do.
//
//   CTestNode node(4);          // the node list's fourth line, run by no program
//   ASSERT_TRUE(node.Join(nodes));
//   node.DirectorLink()->CallOperation(...);   // as a leaf asks its director
//   node.LinkTo(2)->CallOperation(...);        // a link of its own to node 2
#pragma once

#include <chrono>
#include <future>
#include <memory>
#include <vector>

#include "api/apimanager.h"
#include "cluster/clusterlinks.h"
#include "cluster/joinnegotiator.h"
#include "cluster/nodelist.h"
#include "common/testrsakey.h"
#include "ombrixapi/records/clusterrecords.h"
#include "qvlocale/localizedstring.h"

// This process as node nId of the cluster's list: its negotiator over the
// program's links, joined to the director the running programs elected.
class CTestNode {
public:
    explicit CTestNode(int64_t nId) : m_nId(nId)
    {
        SClusterLinkOptions options;
        options.handshakeKey = TestRsaKey().m_PrivateKeyDer;
        options.secret.assign(32, 0x5A);   // CServerCluster::kClusterSecret
        options.logEvent = [](int, const CTranslatedLocalizedString&) {};
        m_pTransport = std::make_shared<CClusterLinkTransport>(std::move(options));
        CClusterJoinNegotiator::SOptions negotiation;
        negotiation.transport = m_pTransport;
        negotiation.passPause = std::chrono::milliseconds(200);
        negotiation.logEvent = [](int, const CTranslatedLocalizedString&) {};
        negotiation.leafLost = [](int64_t) {};
        m_pNegotiator = std::make_unique<CClusterJoinNegotiator>(std::move(negotiation));
    }
    ~CTestNode()
    {
        for (const std::shared_ptr<INegotiatorLink>& pLink : m_Extra)
            pLink->Close();
        m_pNegotiator->RequestStop();
        if (m_Join.valid())
            m_Join.wait();
        m_pNegotiator->Shutdown();
    }

    // The join over the node list; true once this node is a leaf.
    bool Join(const std::vector<NodeEntry>& nodes)
    {
        m_Nodes = nodes;
        m_Join = std::async(std::launch::async, [this] { return m_pNegotiator->Negotiate(m_Nodes, m_nId); });
        return m_Join.wait_for(std::chrono::seconds(90)) == std::future_status::ready && m_Join.get() == joinresult::kLeaf;
    }
    int64_t DirectorId() const { return m_pNegotiator->GetDirectorId(); }
    std::shared_ptr<Api_Manager> DirectorLink() const
    {
        const std::shared_ptr<INegotiatorLink> pLink = m_pNegotiator->GetDirectorConnection();
        return pLink ? CClusterLinkTransport::ConnectionOf(*pLink) : nullptr;
    }
    // A link of this node's own to node n, identified; null when refused.
    std::shared_ptr<Api_Manager> LinkTo(int64_t nNode)
    {
        PeerEntry peer;
        peer.sHost = m_Nodes.at(nNode - 1).m_sHost;
        peer.nPort = m_Nodes.at(nNode - 1).m_nPort;
        peer.nNodeId = nNode;
        CApiError error;
        std::shared_ptr<INegotiatorLink> pLink = m_pTransport->Connect(*m_pNegotiator, peer, error);
        if (!pLink)
            return nullptr;
        m_Extra.push_back(pLink);
        ClusterIdentifyReq request;
        request.m_nNodeId = m_nId;
        request.m_nNodeCount = static_cast<int64_t>(m_Nodes.size());
        ClusterIdentifyResp response;
        pLink->CallIdentify(request, response, error);
        return error.m_nNumber == 0 ? CClusterLinkTransport::ConnectionOf(*pLink) : nullptr;
    }

private:
    int64_t m_nId;
    std::shared_ptr<CClusterLinkTransport> m_pTransport;
    std::unique_ptr<CClusterJoinNegotiator> m_pNegotiator;
    std::vector<NodeEntry> m_Nodes;
    std::future<int32_t> m_Join;
    std::vector<std::shared_ptr<INegotiatorLink>> m_Extra;
};
