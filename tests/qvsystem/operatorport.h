// Test support: the operator listener of a run (CQvSysOperServer) on a port
// of the system's choice, serving the given application, its accept loop on
// a thread of its own.  A test may derive from it for a listener of its own
// (another message table, its own CreateServerManager).
//
//   COperatorPort port(application);
//   ASSERT_TRUE(port.Start());
//   client.ConnectEncrypted(port.Port(), ...);
#pragma once

#include <thread>

#include "common/listenertest.h"
#include "common/testrsakey.h"
#include "process/apimessagetable.h"
#include "qvsystem/operator/operatormessages.h"
#include "qvsystem/operator/operserver.h"
#include "system/chain/apiapplication.h"

class COperatorPort : public CQvSysOperServer {
public:
    // table: the listener's message table (CQvSysOperServer); it must
    // outlive the listener.
    explicit COperatorPort(CApiApplication& application, CApiMessageTable& table = OperatorMessages())
        : CQvSysOperServer(TestRsaKey().m_PrivateKeyDer, application, table)
    {
    }
    ~COperatorPort() override { Finish(); }
    // Ends the accept loop and waits for its thread.  The destructor calls
    // it; a derived listener whose members the loop reaches calls it first
    // in its own destructor.
    void Finish()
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
