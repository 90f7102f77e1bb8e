// What the join negotiator needs of the links between nodes.  The
// negotiator (joinnegotiator.h) and its vote bookkeeping (votemanager.h)
// speak only to these two interfaces; the program's links put them over the
// framed message protocol of the cluster table (nodemessages.h), the tests
// over an in-process network with cuts, delays and restarts.
//
// Contract of a transport:
// - A connection accepted by the listener is handed to the negotiator
//   (CClusterJoinNegotiator::OnAccepted) before any request read on it.
// - Requests arriving on a connection are handed over on the transport's own
//   threads, never on the thread that sent them: ClusterIdentify to
//   HandleIdentify, ClusterVote to DispatchVote.
// - Closing a connection, by either side or by the network, makes the
//   transport call OnConnectionClosed (the serial) once for each side that
//   saw it open, later and on one of its own threads, never inside Close.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>

#include "ombrixapi/apierror.h"
#include "ombrixapi/records/clusterrecords.h"

// A configured node without a link at present.
struct PeerEntry {
    std::string sHost;
    int32_t nPort = 0;
    int64_t nNodeId = 0;  // 1-based line of the node list
};

// One connection to another node, as one side sees it.
class INegotiatorLink {
public:
    virtual ~INegotiatorLink() = default;
    // The connection's serial at this side: links, pending connections and
    // the identified set are matched by it, never by pointer.
    virtual uint64_t Serial() const = 0;
    virtual bool IsUp() const = 0;
    // Closes the connection without waiting; idempotent.
    virtual void Close() = 0;
    // Synchronous requests: the reply fills the response.  A refusal by the
    // other node and a transport failure both leave an error in `error`.
    virtual void CallIdentify(const ClusterIdentifyReq& request, ClusterIdentifyResp& response,
                              CApiError& error) = 0;
    virtual void CallVote(int32_t nOperation, const ClusterVoteReq& request, ClusterVoteResp& response,
                          CApiError& error) = 0;
    // The same, waiting at most `within` for the answer (0: no limit): false,
    // with nothing in the response or the error, when none came in time
    // (the answer that may still come is dropped).  The join's calls go
    // through these.  A link whose calls always end by themselves needs no
    // own limit: these call the ones above.
    virtual bool CallIdentifyWithin(const ClusterIdentifyReq& request, ClusterIdentifyResp& response,
                                    CApiError& error, std::chrono::milliseconds /*within*/)
    {
        CallIdentify(request, response, error);
        return true;
    }
    virtual bool CallVoteWithin(int32_t nOperation, const ClusterVoteReq& request, ClusterVoteResp& response,
                                CApiError& error, std::chrono::milliseconds /*within*/)
    {
        CallVote(nOperation, request, response, error);
        return true;
    }
    // An asynchronous notice: returns at once, the reply is not awaited.
    virtual void PostVote(int32_t nOperation, const ClusterVoteReq& request) = 0;
};

class CClusterJoinNegotiator;

class INegotiatorTransport {
public:
    virtual ~INegotiatorTransport() = default;
    // Listens on this node's cluster port for the negotiator; true when the
    // listener runs (already running counts).  false with the cause.  The
    // join's Negotiate calls it; the link transport's thread polls the port
    // (at most 500 ms at a time), accepts and hands each connection to the
    // negotiator until StopListener.
    virtual bool StartListener(CClusterJoinNegotiator& negotiator, int32_t nPort, CApiError& error) = 0;
    // Ends the listener; connections already made stay.
    virtual void StopListener() = 0;
    // The node goes away: the listener ends, the connections still open are
    // closed, and the threads that served them have ended on return (never
    // called on one of them).  StartListener serves again.
    virtual void Shutdown() { StopListener(); }
    // Opens a connection to the peer, its requests served by the negotiator;
    // null with the cause when none could be made.
    virtual std::shared_ptr<INegotiatorLink> Connect(CClusterJoinNegotiator& negotiator, const PeerEntry& peer,
                                                     CApiError& error) = 0;
    // The negotiator goes away: nothing may be handed to it any more.  Returns
    // once no call into it is under way on another thread (the calling
    // thread may be inside one: a hook that let go of its last owner).
    virtual void Detach(CClusterJoinNegotiator& /*negotiator*/) {}
};
