// CReceiveGateBinding: a receive gate set on a connection for the binding's
// lifetime.  The end removes it (if it is still the connection's) and
// returns only once no transport thread asks it any more, however the
// owner's run ends; the owner must outlive the binding.
#pragma once

#include <memory>
#include <utility>

#include "api/apimanager.h"

class CReceiveGateBinding {
public:
    CReceiveGateBinding(std::shared_ptr<Api_Manager> pConnection, CDataConsumer* pGate)
        : m_pConnection(std::move(pConnection)), m_pGate(pGate)
    {
        if (m_pConnection)
            m_pConnection->SetReceiveGate(pGate);
    }
    ~CReceiveGateBinding() { Release(); }
    // Removes the gate now (the end does nothing more).
    void Release()
    {
        if (m_pConnection)
            m_pConnection->ClearReceiveGate(m_pGate);
        m_pConnection.reset();
    }
    CReceiveGateBinding(const CReceiveGateBinding&) = delete;
    CReceiveGateBinding& operator=(const CReceiveGateBinding&) = delete;

private:
    std::shared_ptr<Api_Manager> m_pConnection;
    CDataConsumer* m_pGate;
};
