// Test support: the operator listener of a run (CQvSysOperServer) on a port
// of the system's choice, serving the given application, its accept loop on
// a thread of its own.
//
//   COperatorPort port(application);
//   ASSERT_TRUE(port.Start());
//   client.ConnectEncrypted(port.Port(), ...);
#pragma once

#include <thread>

#include "common/listenertest.h"
#include "common/testrsakey.h"
#include "qvsystem/operator/operserver.h"
#include "system/apiapplication.h"

class COperatorPort : public CQvSysOperServer {
public:
    explicit COperatorPort(CApiApplication& application) : CQvSysOperServer(TestRsaKey().m_PrivateKeyDer, application)
    {
    }
    // The accept loop ends before the listener goes.
    ~COperatorPort() override
    {
        EndAcceptLoop();
        if (m_Loop.joinable())
            m_Loop.join();
    }
    // Starts the accept loop; true once the port listens.  Once only.
    bool Start()
    {
        m_Loop = std::thread([this] { AcceptLoop({0}, "OperatorListener", "qvoper", 0, false); });
        return ListenerWaitUntil([this] { return IsListening(); });
    }
    // The listening port (after Start).
    int Port() { return GetListeningPorts().at(0); }

private:
    std::thread m_Loop;
};
