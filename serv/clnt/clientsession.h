// What the client request handlers read of the session they serve, besides
// the identity that every dispatcher keeps (Api_Server_Manager: login name,
// account number, peer address, the logged-in flag).  The client listener's
// per-connection object (CClientServer, qvsystem/listeners/clientserver.h)
// implements it; the login fills it in.
#pragma once

#include <cstdint>
#include <memory>

class Api_Server_Manager;
class IConnectionActivity;

// The ids of the logged-in client.
struct ClientSessionIds {
    int64_t nAccountId = 0;     // customer.account_id of the client
    int64_t nClientId = 0;      // qvbox.box_id
    int32_t nBoxClusterId = 0;  // the client's node (qvbox_cluster.box_cluster_id)
};

class IClientSession {
public:
    // A copy taken under the session's own lock: any thread.
    virtual ClientSessionIds SessionIds() = 0;
    // Binds the session's activity to the connection (null unbinds it): from
    // then on the connection offers it every request first, and wakes and
    // interrupts it when it ends.  Any thread.
    virtual void SetActivity(const std::shared_ptr<IConnectionActivity>& pActivity) = 0;
    // The connection's log number, under which the session's activities
    // run (0: none yet, a new id is then taken).
    virtual int64_t ConnectionNumber() = 0;

protected:
    ~IClientSession() = default;
};

// The client session behind a dispatcher; null when the dispatcher is none
// (another protocol's, or null).
IClientSession* ClientSessionOf(Api_Server_Manager* pDispatcher);
