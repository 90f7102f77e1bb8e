// IGroupSession: what the group request handlers keep on the incoming
// connection they serve (the group listener's per-connection object
// implements it next to its dispatcher).  The handlers find it by casting
// the dispatcher they are called with; a dispatcher without it (a link this
// server opened) has no session, and the handlers that need one refuse.
//
// Thread safety: every operation may be called from any processing thread
// of the connection.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

class Api_Server_Manager;
class IConnectionActivity;

class IGroupSession {
public:
    virtual ~IGroupSession() = default;

    // The IPv4 address of the socket's peer as dotted text.
    virtual std::string PeerAddressText() = 0;
    // Set by a GrpVersion request that passed the group-code and version
    // checks; never cleared while the connection lives.
    virtual void SetGroupCodePassed() = 0;
    virtual bool GroupCodePassed() = 0;
    // The member id of the peer, set by its successful GrpLogin (0 before).
    virtual void SetPeerMemberId(int64_t nMemberId) = 0;
    virtual int64_t PeerMemberId() = 0;
    // Stores the handle and drops (and so releases) the one held before;
    // an empty handle only releases.  The connection's end drops it too.
    virtual void SetHeldHandle(std::shared_ptr<void> pHandle) = 0;
    virtual bool HoldsHandle() = 0;
    // Binds the session activity that is offered the connection's requests
    // before the dispatcher (null unbinds).  A session that cannot bind
    // one answers false.
    virtual bool BindActivity(const std::shared_ptr<IConnectionActivity>& pActivity)
    {
        (void)pActivity;
        return false;
    }
    // Posts FileQueue with the value (0 hold, 1 go on) to the peer; nothing
    // when the connection is down or the session cannot send.
    virtual void SendFileQueue(int64_t nValue) { (void)nValue; }
};

// The session of the dispatcher, or null.
IGroupSession* GroupSessionOf(Api_Server_Manager* pDispatcher);
