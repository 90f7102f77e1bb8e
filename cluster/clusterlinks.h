// The links between the nodes of a cluster over TCP: the negotiator's
// transport (cluster/negotiatorlink.h) for the program.
//
// Every link runs the framework's encrypted channel, keyed with the
// installation's handshake key (the same on every node of a cluster: the
// connecting side takes its public half), and both ends prove the cluster
// secret inside the channel's start (api/secretproof.h), bound to the
// channel's keys.  A peer that does not prove it never gets a frame read:
// its connection is closed and the refusal is a cluster event (type 2),
// and also a line on the terminal the first time that peer address is
// refused for that cause.  A connection that ends before its peer has sent
// anything of its proof (and nothing the channel refused), because the peer
// closed or reset it (other than right after the key exchange, before its
// nonce: a peer that speaks no proof) or this node's join closed it, is no
// refusal: the peer left or was let go, it did not fail.
// Inside the channel the cluster protocol's records travel unchanged
// (cluster/nodemessages.h).  A connection that cannot be made, or that the
// connection handler does not take, is a line in the system log with its
// error, and no link.
//
// On an accepted connection only ClusterIdentify is taken until it has
// identified: it must come from an address of the claimed node's host (the
// node's line in the join's list, resolved to IPv4 at the call); anything
// else, and any refused identification, is answered with its refusal, logged
// as a cluster event of type 2, and closes the connection.  A connection this
// node opened to a configured node is served at once.  ClusterIdentify and
// ClusterVote go to the negotiator; the rest to the node service the link
// was made with (CNodeService: the request workers), without one KeepAlive,
// MessageStatus, SpecialKeepAlive and ClusterNodeStatus are answered by the
// table's own handlers and anything else is "QVERR_UNKNOWN_OPERATION".
//
// Threads: one accept thread while the listener runs (a pass every 500 ms at
// most), and the transport's connection handler, whose threads dispatch
// every link from the first connection on, until Shutdown (the negotiator's,
// a node going away) or the transport's destruction.  Close reports reach
// the negotiator on the thread that shuts the connection down, never inside
// Close.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "cluster/negotiatorlink.h"

class Api_Manager;
class CNodeServiceHandle;
class CTranslatedLocalizedString;

struct SClusterLinkOptions {
    // DER PKCS #8 RSA private key of the channel's key exchange.
    std::vector<unsigned char> handshakeKey;
    // The cluster secret both ends prove; empty: every link is refused.
    std::vector<unsigned char> secret;
    // The node service that serves the nodes' requests other than the
    // join's, asked for each link as it is made: its handle (null, or an
    // empty function: none).  A service that has ended (its handle closed)
    // serves no link made afterwards.
    std::function<std::shared_ptr<CNodeServiceHandle>()> nodeService;
    // A cluster event (type, message), while the transport lives.  Empty:
    // LogClusterEvent.
    std::function<void(int, const CTranslatedLocalizedString&)> logEvent;
    // The IPv4 addresses (host byte order) of a host.  Empty: the resolver.
    std::function<std::vector<uint32_t>(const std::string&)> resolveHost;
    // The terminal of whoever started the node: told a link's refusal the
    // first time its peer address is refused for its cause (a line saying
    // why and what every node must share; the events keep every refusal).
    // Empty: standard error.
    std::function<void(const std::string&)> tellRefusal;
};

class CClusterLinkTransport : public INegotiatorTransport {
public:
    explicit CClusterLinkTransport(SClusterLinkOptions options);
    ~CClusterLinkTransport() override;
    CClusterLinkTransport(const CClusterLinkTransport&) = delete;
    CClusterLinkTransport& operator=(const CClusterLinkTransport&) = delete;

    bool StartListener(CClusterJoinNegotiator& negotiator, int32_t nPort, CApiError& error) override;
    void StopListener() override;
    // Also stops and joins the connection handler's threads.
    void Shutdown() override;
    std::shared_ptr<INegotiatorLink> Connect(CClusterJoinNegotiator& negotiator, const PeerEntry& peer,
                                             CApiError& error) override;
    void Detach(CClusterJoinNegotiator& negotiator) override;

    // The connection of a link this transport made (null for another link).
    static std::shared_ptr<Api_Manager> ConnectionOf(const INegotiatorLink& link);
    // The IPv4 addresses of a host through the system's resolver.
    static std::vector<uint32_t> ResolveIPv4(const std::string& sHost);

    struct CCore;

private:
    std::shared_ptr<CCore> m_pCore;
};
