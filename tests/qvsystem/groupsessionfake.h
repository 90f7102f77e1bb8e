// Test support: a dispatcher with the group session state of an incoming
// group connection, without a socket: the peer address is set by the test.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "group/groupmessages.h"
#include "group/groupsession.h"
#include "process/apiservermanager.h"

class CFakeGroupSession : public Api_Server_Manager, public IGroupSession {
public:
    explicit CFakeGroupSession(std::string sPeer) : Api_Server_Manager(nullptr), m_sPeer(std::move(sPeer)) {}
    // Waits here, while the members and the Dispatch override still exist; in the base destructor
    // both would already be gone for a call still running.
    ~CFakeGroupSession() override { WaitForActiveCalls(); }

    int Dispatch(CApiServer* pListener, Abstract_Api_Structure* pRequest, Abstract_Api_Structure* pResponse,
                 int nOperation) override
    {
        // Requests are resolved through the group message table, so handlers run as for a group
        // connection and find their session state in this object.
        return DispatchByTable(g_GroupCreator, pListener, pRequest, pResponse, nOperation);
    }

    std::string PeerAddressText() override { return m_sPeer; }
    void SetGroupCodePassed() override { m_bPassed = true; }
    bool GroupCodePassed() override { return m_bPassed; }
    void SetPeerMemberId(int64_t nMemberId) override { m_nPeer = nMemberId; }
    int64_t PeerMemberId() override { return m_nPeer; }
    // Shares ownership of the handle until another replaces it or the session is destroyed;
    // setting a null pointer releases it, and HoldsHandle is false again.
    void SetHeldHandle(std::shared_ptr<void> pHandle) override { m_pHeld = std::move(pHandle); }
    bool HoldsHandle() override { return m_pHeld != nullptr; }

private:
    std::string m_sPeer;
    bool m_bPassed = false;
    int64_t m_nPeer = 0;
    std::shared_ptr<void> m_pHeld;
};
