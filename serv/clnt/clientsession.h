// What the client request handlers read of the session they serve, besides
// the identity that every dispatcher keeps (Api_Server_Manager: login name,
// account number, peer address, the logged-in flag).  The client listener's
// per-connection object (CClientServer, qvsystem/listeners/clientserver.h)
// implements it; the login fills it in.
#pragma once

#include <cstddef>
#include <cstdint>
#include <ctime>
#include <memory>
#include <vector>

class Api_Server_Manager;
class CApiError;
class CClientActivity;
class CGenericActivity;

// The ids of the logged-in client.
struct ClientSessionIds {
    int64_t nAccountId = 0;     // customer.account_id of the client
    int64_t nClientId = 0;      // qvbox.box_id
    int32_t nBoxClusterId = 0;  // the client's node (qvbox_cluster.box_cluster_id)
};

// What the login records of the client besides its ids.
struct ClientLoginDetails {
    int32_t m_nClientKind = 0;               // the activity kind the client announced (0xFFFF in a handshake)
    int32_t m_nClientPlatform = 0;           // platform code; 0 until a client sends one above 0
    bool m_bAutoUpgrade = false;             // automatic upgrades allowed
    bool m_bTwoFactorRequired = false;       // deletions need a two-factor passcode
};

class IClientSession {
public:
    // A copy taken under the session's own lock: any thread.
    virtual ClientSessionIds SessionIds() = 0;
    virtual void SetSessionIds(const ClientSessionIds& ids) = 0;
    virtual ClientLoginDetails LoginDetails() = 0;
    virtual void SetLoginDetails(const ClientLoginDetails& details) = 0;
    // The value the accepting login must echo: the session's creation time
    // until a handshake sets it.
    virtual time_t GetLoginStamp() = 0;
    virtual void SetLoginStamp(time_t t) = 0;
    // The id under which the session's activities run: 0 until the login's
    // handshake sets it from the connection's number.
    virtual int64_t ActivityId() = 0;
    virtual void SetActivityId(int64_t nId) = 0;
    // The connection's number (0 without a connection).
    virtual int64_t ConnectionNumber() = 0;
    // A copy of the last LoginCookie's data (empty when none came), and its
    // release once a login has used it.
    virtual void SetLoginCookie(const unsigned char* pData, size_t nSize) = 0;
    virtual std::vector<unsigned char> GetLoginCookie() = 0;
    virtual void ForgetLoginCookie() = 0;
    // Whether the activity bound to the connection is still running: started
    // and its body not yet ended.  Any thread.
    virtual bool HasRunningActivity() = 0;
    // Makes the activity the session's current one (the connection offers it
    // every request first) and has the process's activity manager start it
    // under the session's activity id (ActivityId; below 1 the manager draws
    // a new one).  False, with the manager's refusal in error, when
    // it does not start (the session's former activity stays).  A started
    // activity replaces the former one, which ends as at the connection's
    // end.  Any thread.
    virtual bool StartSessionActivity(const std::shared_ptr<CClientActivity>& pActivity, CApiError& error) = 0;
    // The activity registered under the session's activity id in the
    // process's activity manager (whichever activity of the connection runs
    // under it now); null when the id is below 1 or none is registered.
    // Any thread.
    virtual std::shared_ptr<CGenericActivity> FindSessionActivity() = 0;
    // How many activities of that type run on this node in the process's
    // activity manager.  Any thread.
    virtual int CountNodeActivitiesOfType(int nType) = 0;
    // The client's own session number (ActivityStatus operation 1), 0 until
    // the client announces one; every activity bound to the connection later
    // receives it.  Any thread.
    virtual int64_t ClientSessionId() = 0;
    virtual void SetClientSessionId(int64_t nId) = 0;
    // Whether the client must give LDAP credentials before the requests of
    // the session's LDAP gate (set by the login).
    virtual void SetLdapRequired(bool bRequired) = 0;
    // Records that the client's key is escrowed on this server, which opens
    // the session's key-escrow gate while escrow is mandatory.
    virtual void SetKeyEscrowed(bool bEscrowed) = 0;
    virtual bool IsLdapRequired() const = 0;
    // Whether the client's LDAP credentials were proved on this connection
    // (LdapCredentials); it opens the gate for the rest of the connection.
    virtual void SetLdapValidated(bool bValidated) = 0;
    virtual bool IsLdapValidated() const = 0;
    // The configuration-update file a ConfigUpdate found, held open for the
    // ConfigUpdateData requests that follow (an IConfigUpdateReader,
    // programservices.h; null: none).  Any thread.
    virtual void SetConfigUpdateReader(const std::shared_ptr<void>& pReader) = 0;
    virtual std::shared_ptr<void> GetConfigUpdateReader() = 0;
    // Whether the client has asked for the server's versions (Version);
    // the automatic-upgrade checks read it.  Any thread.
    virtual void SetVersionReported(bool bReported) = 0;
    virtual bool VersionReported() = 0;

protected:
    ~IClientSession() = default;
};

// The client session behind a dispatcher; null when the dispatcher is none
// (another protocol's, or null).
IClientSession* ClientSessionOf(Api_Server_Manager* pDispatcher);
