// Test support for the server's listeners (client and group): runs a
// listener's accept loop on a thread of its own on a port the system picks,
// and keeps configuration values for the length of a scope.
#pragma once

#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "api/apimanager.h"
#include "common/listenertest.h"
#include "qvsystem/config/qvconfig.h"

// Sets a configuration value and puts the old one back at the end of the
// scope.
class CConfigValueGuard {
public:
    CConfigValueGuard(int nId, const std::string& sValue)
        : m_nId(nId), m_sSaved(g_Configure.GetString(nId))
    {
        g_Configure.SetValue(nId, sValue);
    }
    ~CConfigValueGuard() { g_Configure.SetValue(m_nId, m_sSaved); }
    CConfigValueGuard(const CConfigValueGuard&) = delete;
    CConfigValueGuard& operator=(const CConfigValueGuard&) = delete;

private:
    int m_nId;
    std::string m_sSaved;
};

// Runs the accept loop of a listener it owns; Finish (or the destructor)
// closes it and joins the loop's thread.
template <class Listener>
class CRunningListener {
public:
    template <class... Args>
    explicit CRunningListener(Args&&... args)
        : m_pListener(std::make_unique<Listener>(std::forward<Args>(args)...))
    {
    }
    ~CRunningListener() { Finish(); }

    // Starts the loop and waits until it listens: on a port the system
    // picks, or on nPort (at the address SetBindAddress gave the listener).
    bool Start(int nPort = 0)
    {
        m_Loop = std::thread([this, nPort] { m_pListener->AcceptLoop({nPort}, "TestListener", "qvt", 0, false); });
        return ListenerWaitUntil([this] { return m_pListener->IsListening(); });
    }
    int Port() { return m_pListener->GetListeningPorts().at(0); }
    Listener& operator*() { return *m_pListener; }
    Listener* operator->() { return m_pListener.get(); }

    // The dispatcher of the only listed connection, as type D (null when
    // there is none yet).
    template <class D>
    std::shared_ptr<D> OnlyDispatcher()
    {
        auto connections = m_pListener->GetConnections();
        if (connections.size() != 1)
            return nullptr;
        return std::dynamic_pointer_cast<D>(connections.front()->GetServerManager());
    }

    void Finish()
    {
        if (!m_pListener)
            return;
        m_pListener->EndAcceptLoop();
        if (m_Loop.joinable())
            m_Loop.join();
        m_pListener.reset();
    }

private:
    std::unique_ptr<Listener> m_pListener;
    std::thread m_Loop;
};
