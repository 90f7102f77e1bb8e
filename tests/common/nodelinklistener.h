// Test support: the director's listener for its node links.  Every accepted
// link is served by the given node service and the last one is remembered.
#pragma once

#include <memory>
#include <mutex>

#include "api/apimanager.h"
#include "api/encryptionbuffer.h"
#include "cluster/nodedispatcher.h"
#include "cluster/nodemessages.h"
#include "common/listenertest.h"
#include "ombrixapi/apierror.h"

class CNodeLinkListener : public CListenerTestServer {
public:
    explicit CNodeLinkListener(CNodeService& service) : CListenerTestServer(NodeMessages()), m_Service(service) {}
    // Ends the listener while this object is whole: the accept loop (which
    // calls CreateServerManager) and the close notices of its connections
    // (virtual calls from other threads) are over before any part of it
    // goes or its bases' destructors run.
    ~CNodeLinkListener() override { EndAcceptLoop(); }
    std::shared_ptr<Api_Server_Manager> CreateServerManager(const std::shared_ptr<Api_Manager>& pManager) override
    {
        std::lock_guard<std::mutex> lock(m_Lock);
        m_pAccepted = pManager;
        return m_Service.MakeDispatcher(pManager);
    }
    // The last accepted link, or null.
    std::shared_ptr<Api_Manager> Accepted()
    {
        std::lock_guard<std::mutex> lock(m_Lock);
        return m_pAccepted;
    }
    // Starts listening and connects link to this listener (encrypted,
    // Salsa20), the link's end served by dispatcher.  The accepted end once
    // the listener has it; null when the start, the connection or the accept
    // fails.
    std::shared_ptr<Api_Manager> StartAndConnect(CListenerTestClient& link, CNodeDispatcher& dispatcher)
    {
        CApiError error;
        if (!Start() || !link.ConnectEncrypted(Port(), CHANNEL_ALLOW_SALSA20, error))
            return nullptr;
        dispatcher.BindConnection(link.Manager());
        if (!ListenerWaitUntil([&] { return Accepted() != nullptr; }))
            return nullptr;
        return Accepted();
    }

private:
    CNodeService& m_Service;
    std::mutex m_Lock;
    std::shared_ptr<Api_Manager> m_pAccepted;
};
