// What the client request handlers read of the session they serve, besides
// the identity that every dispatcher keeps (Api_Server_Manager: login name,
// account number, peer address, the logged-in flag).  The client listener's
// per-connection object (CClientServer, qvsystem/listeners/clientserver.h)
// implements it; the login fills it in.
#pragma once

#include <cstdint>
#include <memory>

class Api_Server_Manager;
class CApiError;
class CClientActivity;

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
    // Makes the activity the session's current one (the connection offers it
    // every request first) and has the process's activity manager start it.
    // False, with the manager's refusal in error, when
    // it does not start (the session's former activity stays).  A started
    // activity replaces the former one, which ends as at the connection's
    // end.  Any thread.
    virtual bool StartSessionActivity(const std::shared_ptr<CClientActivity>& pActivity, CApiError& error) = 0;

protected:
    ~IClientSession() = default;
};

// The client session behind a dispatcher; null when the dispatcher is none
// (another protocol's, or null).
IClientSession* ClientSessionOf(Api_Server_Manager* pDispatcher);
