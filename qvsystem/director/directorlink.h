// How a leaf's remote director reaches the director node: the link it sends
// its requests over.  The director sits below the transport and the
// cluster, so the program installs the source of these links at start-up
// (SetDirectorLinkSource, InstallServerHooks: the cluster manager's
// director connection); without a source there is no director link.
#pragma once

#include <cstdint>
#include <memory>

#include "ombrixapi/apierror.h"
#include "qvsystem/director/directorargs.h"

// One director request and its response: the request code with the packed
// arguments, the packed results, and the error of the exchange itself
// (number 0: the response arrived and its results are valid).  Both
// buffers start zero-filled.
struct DirectorExchange {
    int64_t nCode = 0;
    DirectorArgBuffer request;
    DirectorArgBuffer response;
    CApiError error;
};

// The link of this node to its director node.
class IDirectorLink {
public:
    virtual ~IDirectorLink() = default;
    // Sends the request and waits for its response, at most nTimeoutMs
    // milliseconds (0: as long as the link lives).  A broken link, a
    // refusal of the director node or the time passing leave their error
    // in exchange.error; a response arriving after the time has passed is
    // dropped.  Any thread; calls run side by side.
    virtual void Exchange(DirectorExchange& exchange, int64_t nTimeoutMs) = 0;
    // Whether the link still stands.  A lock taken over a link that has
    // gone is no longer held for this node, so its release sends nothing.
    virtual bool IsOpen() const = 0;
};

class IDirectorLinkSource {
public:
    virtual ~IDirectorLinkSource() = default;
    // The link to the current director node; null when there is none
    // (the source has then recorded why).  Any thread, no lock of the
    // director held.
    virtual std::shared_ptr<IDirectorLink> GetDirectorLink() = 0;
};

// Installed once at start-up, before the threads that call the director
// start (InstallServerHooks: ClusterDirectorLinkSource(),
// cluster/directorlinksource.h); the object must outlive every later call.
// Null: no link, and every forwarded call fails.
void SetDirectorLinkSource(IDirectorLinkSource* pSource);
IDirectorLinkSource* GetDirectorLinkSource();
