// The command service's request server: the listener on 127.0.0.1 and the
// per-connection dispatcher.  Every request of a connection (KeepAlive and
// MessageStatus included) is queued to the transport's job pool
// (g_AsyncHandler, which the program starts) and run and answered there, so
// several commands of one or more connections may run at once and replies
// may leave in another order than the requests came.
//
// Only a peer whose socket belongs to root or to the client user of the
// settings is admitted (peeradmission.h); any other connection is closed
// before its handshake, and logged.
//
//   CCommandManager commands(settings);
//   CCommandServiceSYSServer listener(commands, settings);
//   std::thread t([&] { CApiError e; if (!listener.Serve(e)) ... exit 123 ... });
//   ...
//   listener.SetClosed();   // Serve returns
//   t.join();
#pragma once

#include <sys/types.h>

#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "main/cmdsequence.h"
#include "main/commandsettings.h"
#include "process/apiserver.h"
#include "process/apiservermanager.h"

class CCommandManager;

// The worker's exit status when its start fails (the port cannot be bound).
inline constexpr int kWorkerStartFailedStatus = 123;

// What the jobs of a listener may still reach: cleared by the listener's
// destructor, which waits for the jobs inside it.  Jobs that start later
// answer nothing (their connection is closed by then).
struct SCommandJobGate {
    std::mutex mutex;  // a leaf
    std::condition_variable cv;
    CApiServer* pListener = nullptr;
    int nRunning = 0;
};

// The command service's listener base: the transport's listener, bound to
// 127.0.0.1.
class CCommandServiceApiServer : public CApiServer {
public:
    CCommandServiceApiServer(Api_Creator* pCreator, Api_Operation_Manager* pOperationManager);

    // A new connection's manager asks for its dispatcher: handed to the
    // transport, which makes it with CreateServerManager.
    virtual std::shared_ptr<IApiDispatcher> OnNewManager(const std::shared_ptr<Api_Manager>& pManager);
    std::shared_ptr<IApiDispatcher> CreateDispatcher(const std::shared_ptr<Api_Manager>& pManager) override
    {
        return OnNewManager(pManager);
    }
};

// The listener of the command link, over g_SYSCreator and
// g_SYSOperationManager.
class CCommandServiceSYSServer : public CCommandServiceApiServer {
public:
    // The command manager (g_CommandManager in the program) must outlive the
    // listener; the settings give the port, the client user and the private
    // key.
    CCommandServiceSYSServer(const CCommandManager& commands, const SCommandServiceSettings& settings);
    // Ends the accept loop, then waits for the requests being run (at most
    // a command's time limit); queued ones no longer run.
    ~CCommandServiceSYSServer() override;

    // Resolves the client user, then listens on 127.0.0.1 at the settings'
    // port (0: one the system picks, see GetListeningPorts) and serves until
    // SetClosed.  False at once with the error when the client user does not
    // exist ("QVERR_QVCMDD_CLIENT_USER_UNKNOWN") or the port cannot be bound
    // ("QVERR_QVCMDD_LISTEN_FAILED" with the port): the worker then ends
    // with kWorkerStartFailedStatus.
    bool Serve(CApiError& error);

    // The connection number of the next accepted connection, from
    // g_Sequence: 1, 2, 3, ... in a fresh process.
    int64_t GetConnectionId();
    int64_t GetConnectionLogNumber() override { return GetConnectionId(); }
    std::shared_ptr<Api_Server_Manager> CreateServerManager(const std::shared_ptr<Api_Manager>& pManager) override;
    bool IsListenerEnabled() override { return true; }
    bool AcceptsConnections() override { return true; }
    // Always encrypted.
    bool AllowUnencrypted() override { return false; }
    const unsigned char* GetPrivateKey() override;
    int GetPrivateKeyLength() override;
    // Admits a peer at 127.0.0.1 whose socket is owned by root or the
    // client user; any other address, owner, or a socket whose owner cannot
    // be found, is refused and the refusal written to the system log.
    bool AdmitsConnection(int nSocket) override;

    const CCommandManager& Commands() const { return m_Commands; }
    // The uid admitted besides root (valid once Serve has begun).
    uid_t ClientUser() const { return m_nClientUser; }

private:
    const CCommandManager& m_Commands;
    SCommandServiceSettings m_Settings;
    uid_t m_nClientUser = 0;
    std::shared_ptr<SCommandJobGate> m_pGate;
};

// A connection's server manager: dispatches a request by g_SYSCreator's
// rows (KeepAlive, MessageStatus, MorvaCommand) on the calling thread.
class CSYSServerManager : public Api_Server_Manager {
public:
    explicit CSYSServerManager(std::shared_ptr<Api_Manager> connection);

    // The dispatch contract of process/apiservermanager.h over the link's
    // rows; "QVERR_OPERATION_UNKNOWN" and -1 for any other message.
    int Dispatch(CApiServer* pListener, Abstract_Api_Structure* pRequest, Abstract_Api_Structure* pResponse,
                 int nOperation) override;

    // The connection has ended: lets go of it for the keep-alive watchdog's
    // placeholder (Api_Server_Manager::DetachConnection).
    virtual void AttachWatchdog();
    void DetachConnection() override { AttachWatchdog(); }
};

// The dispatcher of one connection: every request goes to the job pool.
class CSYSServer : public CSYSServerManager {
public:
    CSYSServer(std::shared_ptr<Api_Manager> connection, std::shared_ptr<SCommandJobGate> pGate);
    ~CSYSServer() override;

    // Queues the request to the job pool and answers kResultQueued; -1
    // (nothing queued, nothing answered) when the connection is gone.
    int Dispatch(CApiServer* pListener, Abstract_Api_Structure* pRequest, Abstract_Api_Structure* pResponse,
                 int nOperation) override;

private:
    struct PENDING_SYS_REQUEST;
    // On a pool thread: dispatches by CSYSServerManager::Dispatch, sends
    // the reply and frees both messages.
    void PerformSysRequest(PENDING_SYS_REQUEST& pending);

    std::shared_ptr<SCommandJobGate> m_pGate;
};
