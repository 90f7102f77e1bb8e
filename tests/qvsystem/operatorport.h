// Test support: the operator listener of a run (CQvSysOperServer) on a port
// of the system's choice, serving the given application, its accept loop on
// a thread of its own.  A test may derive from it for a listener of its own
// (another message table, its own CreateServerManager).
//
//   COperatorPort port(application);
//   ASSERT_TRUE(port.Start());
//   client.ConnectEncrypted(port.Port(), ...);
//   ASSERT_TRUE(port.LogInNewestConnection(1));   // for what needs a login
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
    // Waits until nCount connections are open, then logs the server's side
    // of the newest in, as a successful login leaves it (SetLoginEx).  False
    // when no such connection came.
    bool LogInNewestConnection(size_t nCount)
    {
        if (!ListenerWaitUntil([&] { return GetConnectionCount() == nCount; }))
            return false;
        const auto connections = GetConnections();
        if (connections.empty() || !connections.back()->GetServerManager())
            return false;
        connections.back()->GetServerManager()->SetLoginEx("operator", "", "127.0.0.1");
        return true;
    }

private:
    std::thread m_Loop;
};
