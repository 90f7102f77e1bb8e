// The outgoing side of the group protocol: links to the other member
// servers of this server's replication group.
//
// - ConnectToGroupMember opens one link to one of a member's addresses (in
//   a random order, each once): socket, channel (plain only when qv_config
//   57 is off and 14 allows plain links; else encrypted with cipher flags 7
//   to the group's public key, SetGroupLinkKey), then GrpVersion and
//   GrpSequence.  No login, no pool.
// - CGroupConnectionPool::GetConnection logs in on such a link and, when
//   the two group-list versions differ, brings the member lists level under
//   the group-wide director lock (-5, -5, -5, kind 20) on both sides.
// - Their calls (version, sequences, login, the member-list exchange) wait
//   at most the group call limit and end at the program's stop
//   (grouplinkcalls.h); a member that does not answer so fails the link,
//   which is closed, and the local lock goes with the exchange.
// - CGroupConnection is one authenticated link; PostWhenReady honours the
//   partner's hold (FileQueue 0) for at most the hold limit (120 s).
// - The pool keeps links for reuse, up to 8 users per link.  A handle owns
//   its connection until it is released (the release gives it back to the
//   pool), so Clear frees no connection that a caller still uses.
//
// Lock order: the pool's mutex, then nothing (it is never held while
// connecting); a connection's state mutex is a leaf.
#pragma once

#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "api/connectionresource.h"
#include "process/apiservermanager.h"

class Abstract_Api_Structure;
class Api_Manager;
class CApiError;
class CManagerHandler;
class CGroupConnection;

// The partner's version: major, minor, third and fourth part.
using GroupPeerVersion = std::array<int32_t, 4>;

// The group's RSA public key (big-endian modulus and exponent) that
// encrypted links handshake with.  Installed at start-up; without one an
// encrypted link cannot be opened.
void SetGroupLinkKey(std::vector<unsigned char> modulus, std::vector<unsigned char> exponent);
// The local IPv4 address (host byte order) outgoing links bind their source
// to, so that a partner sees this server at its listed address; 0: the
// system chooses.  Installed with the group listener's address.
void SetGroupLinkSource(uint32_t nAddress);

// The server manager of an outgoing link: FileQueue sets the connection's
// send state (no response); the data messages of a replication or healing
// session go to the receiver installed for the connection's activity (none,
// activity 0, or -1 from the receiver: no response, except that a -1 whose
// response carries an error is answered with it); KeepAlive and MessageStatus are answered;
// everything else gets an empty response.  Before the connection object
// exists, FileQueue and data messages have no effect and no response.
class GroupConnectionApiServerManager : public Api_Server_Manager {
public:
    GroupConnectionApiServerManager();
    ~GroupConnectionApiServerManager() override;

    int Dispatch(CApiServer* pListener, Abstract_Api_Structure* pRequest, Abstract_Api_Structure* pResponse,
                 int nOperation) override;

    void SetConnectionObject(CGroupConnection* pConnection) { m_pConnection.store(pConnection); }
    CGroupConnection* ConnectionObject() const { return m_pConnection.load(); }

private:
    std::atomic<CGroupConnection*> m_pConnection{nullptr};
};

// Where the data messages of a link go: (activity id, the link, request,
// response, operation) -> result bits, or -1 when no such activity takes
// them or its handler failed (with the error in the response).  Called on
// the link's transport threads.
using GroupDataReceiver = std::function<int(int64_t nActivityId, const Api_Manager* pLink, Abstract_Api_Structure*,
                                            Abstract_Api_Structure*, int)>;
// Installed at start-up by InstallServerHooks (MakeGroupDataReceiver over
// the program's activities; empty: every data message gets no response);
// the server's hands each to the group file checker of the activity
// (IGroupCheckerOwner, groupfilechecker.h).
// Returns the receiver installed before (tests put it back).
GroupDataReceiver SetGroupDataReceiver(GroupDataReceiver receiver);

class CGroupConnection : public CApiConnectionResource {
public:
    explicit CGroupConnection(std::shared_ptr<Api_Manager> link);
    // Unregisters from the link and closes it softly.
    ~CGroupConnection() override;

    // Send state 1 and every waiting sender woken.
    void OnConnectionClosed(const std::shared_ptr<Api_Manager>& pManager) override;

    // Sends without waiting for a response.  While the partner holds the
    // link (send state 0) and the link is up, waits once, at most the hold
    // limit; then sends whatever the state.  A link that is down: the
    // message is deleted.  Takes the message.
    void PostWhenReady(Abstract_Api_Structure* pMessage, int nOperation);
    void SetSendState(int nValue);
    int SendState();
    bool IsConnected();

    const std::shared_ptr<Api_Manager>& Link() const { return m_pLink; }
    void SetActivityId(int64_t nId) { m_nActivityId.store(nId); }
    int64_t ActivityId() const { return m_nActivityId.load(); }
    void SetPartnerVersion(const GroupPeerVersion& version) { m_PartnerVersion = version; }
    const GroupPeerVersion& PartnerVersion() const { return m_PartnerVersion; }

    // How long PostWhenReady waits for a held link (tests shorten it).
    static void SetHoldLimit(std::chrono::milliseconds limit);
    static std::chrono::milliseconds HoldLimit();
    // The clock the hold is measured on (null: the steady clock; tests
    // install their own and move it).
    using HoldClockFunction = std::chrono::steady_clock::time_point (*)();
    static void SetHoldClock(HoldClockFunction pfnClock);
    static HoldClockFunction HoldClock();

private:
    std::shared_ptr<Api_Manager> m_pLink;
    // Guards the send state (the partner's FileQueue hold); a leaf.
    std::mutex m_StateLock;
    std::condition_variable m_SendCondition;
    int m_nSendState = 1;
    std::atomic<int64_t> m_nActivityId{0};
    GroupPeerVersion m_PartnerVersion{};
};

// Opens and authenticates (version, sequences) one link to one of the
// addresses; the link's server manager and the partner's version out.
bool ConnectToGroupMember(const std::vector<std::string>& addresses, std::shared_ptr<Api_Manager>& link,
                          std::shared_ptr<GroupConnectionApiServerManager>& serverManager,
                          GroupPeerVersion& partnerVersion, CApiError& error);

class CGroupConnectionPool {
public:
    // At most this many users share one pooled link.
    static constexpr int kUsersPerLink = 8;

    // A link to the member: pooled (shared, up to 8 users) or dedicated
    // (owned by the handle alone).  False with the error set.
    bool GetConnection(int64_t nMemberId, std::shared_ptr<CGroupConnection>& handle, CApiError& error,
                       bool bPooled);
    // The group's member ids, ascending; qv_config 55 off: none (true).
    bool LoadGroups(std::vector<int64_t>& ids, CApiError& error);
    // Drops every pooled link; handles still out keep theirs alive.
    void Clear();

    // For tests: the links held for the member and their user counts.
    std::vector<int> UserCounts(int64_t nMemberId);
    // Adds a link made elsewhere (tests) and hands out a handle.
    std::shared_ptr<CGroupConnection> Add(int64_t nMemberId, std::shared_ptr<CGroupConnection> pConnection);
    std::shared_ptr<CGroupConnection> Acquire(int64_t nMemberId);

private:
    struct Entry {
        std::shared_ptr<CGroupConnection> pConnection;
        int nUsers = 0;
    };
    std::shared_ptr<CGroupConnection> MakeHandle(const std::shared_ptr<CGroupConnection>& pOwner);
    void Release(CGroupConnection* pConnection);

    // Guards m_Links; a leaf: links that are dropped are let go after it is
    // released, and none is opened under it.
    std::mutex m_Lock;
    std::map<int64_t, std::list<Entry>> m_Links;
};

// The process-wide pool.
CGroupConnectionPool& GroupConnectionPool();
// The connection handler whose threads drive every outgoing group link.
CManagerHandler& GroupManagerHandler();
