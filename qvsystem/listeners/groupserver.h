// CGroupServer: the request server of one connection from another server of
// the replication group, created by the group listener (qvsysgroupserver.h)
// and shared-owned by the connection.  Dispatch:
//   1. a connection that is not up: -1 (not handled);
//   2. KeepAlive (10) is answered at once (0), even with an activity bound;
//   3. a bound replication activity is offered the request; a result other
//      than -1 is returned unchanged;
//   4. the group dispatcher; an error in the response is logged with
//      "ApiMsg: %d Ver: %d Op: %d" (not with the host name; extra number =
//      the dispatcher's login number) and then the
//      local host name is appended to the response's error text, so that
//      the peer sees which server failed.
// FileQueue requests from the peer get no special treatment here.
//
// Thread safety: Dispatch runs on the transport's processing threads;
// SendFileQueue on the replication activity's thread.  The bound activity
// has its own lock (CBoundActivity), the peer link, the held handle and the
// session flags are guarded by m_RefLock (both leaves).
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "group/groupsession.h"
#include "system/chain/connectionactivity.h"
#include "qvsystem/listeners/groupservermanager.h"

class IConnectionActivity;

class CGroupServer : public CGroupServerManager, public IGroupSession {
public:
    // table: the group protocol's rows (g_GroupCreator in the server).
    // Reads the local host name once (platform GetHostName).
    CGroupServer(std::shared_ptr<Api_Manager> connection, const CApiMessageTable& table);
    ~CGroupServer() override;

    int Dispatch(CApiServer* pListener, Abstract_Api_Structure* pRequest,
                 Abstract_Api_Structure* pResponse, int nOperation) override;
    // The connection has ended: a bound activity is woken, interrupted and
    // dropped; then the base lets go of the connection.
    void DetachConnection() override;

    // Binds or clears (null) the replication activity.
    void SetActivity(const std::shared_ptr<IConnectionActivity>& pActivity);
    std::shared_ptr<IConnectionActivity> GetActivity();
    // Keeps or clears (null) the peer link of the group handlers.
    void SetPeerLink(const std::shared_ptr<void>& pLink);
    std::shared_ptr<void> GetPeerLink();
    // Posts a FileQueue request with the value to the peer (nothing when the
    // connection is down); no answer is awaited.
    void SendFileQueue(int64_t nValue) override;
    // IGroupSession: SetActivity; true.
    bool BindActivity(const std::shared_ptr<IConnectionActivity>& pActivity) override;

    const std::string& HostName() const { return m_sHostName; }

    // IGroupSession: the state the group handlers keep on the connection.
    std::string PeerAddressText() override;
    void SetGroupCodePassed() override;
    bool GroupCodePassed() override;
    void SetPeerMemberId(int64_t nMemberId) override;
    int64_t PeerMemberId() override;
    // The held group or backup-set lock handle; the one held before is
    // dropped outside the mutex.  The connection's end drops it.
    void SetHeldHandle(std::shared_ptr<void> pHandle) override;
    bool HoldsHandle() override;

private:
    bool IsConnectionUp();

    const std::string m_sHostName;
    // A leaf (see above): the bound activity is called after it is released.
    std::mutex m_RefLock;
    CBoundActivity m_Activity;
    std::shared_ptr<void> m_pPeerLink;
    std::shared_ptr<void> m_pHeldHandle;
    bool m_bGroupCodePassed = false;
    int64_t m_nPeerMemberId = 0;
};
