// CApiServer: the TCP listener of one protocol.  It binds the protocol's
// ports, accepts connections, wraps each accepted socket into a sender, a
// server-side channel and an Api_Manager, and hands the connection to its own
// CManagerHandler.  It keeps the list of its live connections, records every
// accept and close in the event log, optionally starts the UDP locate
// responders on the same port numbers, and stops everything in order.
//
// A derived listener supplies the protocol: the dispatcher of each new
// connection (CreateServerManager), the handshake's RSA private key and the
// channel rules.  The accept loop runs on the thread that calls AcceptLoop.
//
//   class CMyListener : public CApiServer { ... };
//   CMyListener listener(&creator, &operations);
//   std::thread t([&] { listener.AcceptLoop({4411}, "MyListener", "MYL", 0, false); });
//   ...
//   listener.SetClosed();          // the loop closes its connections and ends
//   t.join();
//
// Derived listeners end a running accept loop in their own destructor
// (EndAcceptLoop) before their members go away: the loop calls their
// virtual operations.
//
// Locks: the accept lock is held by the accept loop for its whole run; the
// socket lock guards the listening sockets; the connection lock guards only
// the connection list.  No connection is closed and no message is posted
// while the connection lock is held: the list is copied under it and the
// copies are acted on after it is released, so that a connection that closes
// at the same moment (its manager calls OnConnectionClosed, which takes the
// connection lock) never waits for the listener, nor the listener for it.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <list>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include <sys/socket.h>

#include "api/apidispatcher.h"
#include "api/connectionresource.h"
#include "api/managerhandler.h"
#include "platform/pollset.h"

class Api_Creator;
class Api_Manager;
class Api_Operation_Manager;
class Api_Server_Manager;
class CApiError;

// The transport reaches it as the accepting IApiListener of its connections.
class CApiServer : public CApiConnectionResource, public IApiListener {
public:
    // Backlog of every listening socket.
    static constexpr int kListenBacklog = 128;
    // Longest wait of one pass of the accept loop.
    static constexpr unsigned kPollMs = 1000;
    // Back-off after an accept error caused by a shortage of descriptors or
    // memory: it starts at the first value and doubles up to the second.
    static constexpr int kBackoffFirstMs = 100;
    static constexpr int kBackoffMaxMs = 1000;
    // Such errors are written to the system log at most once per interval.
    static constexpr int kAcceptErrorReportSeconds = 10;

    // Neither pointer is owned; both must outlive the listener and every
    // connection it accepted.
    CApiServer(Api_Creator* pCreator, Api_Operation_Manager* pOperationManager);
    CApiServer(const CApiServer&) = delete;
    CApiServer& operator=(const CApiServer&) = delete;
    // Waits for a running accept loop (EndAcceptLoop should have ended it),
    // stops and joins the handler, and lets go of every connection still
    // listed.
    ~CApiServer() override;

    // ---- what a derived listener supplies --------------------------------
    // Removes the closed connection from the list and records the close:
    // "RODOZIRIZ_CLOSE_SOCKET_INF" (0x102), or the socket's system error
    // (0x307) when it ended with one.  Runs on the thread that shuts the
    // manager down.
    void OnConnectionClosed(const std::shared_ptr<Api_Manager>& pManager) override;
    // The dispatcher of a new accepted connection.
    virtual std::shared_ptr<Api_Server_Manager> CreateServerManager(
        const std::shared_ptr<Api_Manager>& pManager) = 0;
    // Given to each accepted connection and written as the extra number of
    // its event-log rows; 0 here.
    virtual int64_t GetConnectionLogNumber();
    // False ends the accept loop (the listening sockets are closed).
    virtual bool IsListenerEnabled() = 0;
    // False: accepted sockets are closed at once.
    virtual bool AcceptsConnections() = 0;
    // Whether the peer of this accepted socket may connect at all; asked
    // before the connection gets its number and its handshake.  False
    // closes the socket at once (the listener logs why).  True here.
    virtual bool AdmitsConnection(int nSocket);
    // Whether a plain (unencrypted) channel may be accepted.
    virtual bool AllowUnencrypted() = 0;
    // The channel ciphers an accepted connection may use (CHANNEL_ALLOW_* of
    // api/encryptionbuffer.h; the handshake takes the best one the peer
    // offers): MARC4 and Salsa20, and the plain channel when
    // AllowUnencrypted().  Asked once per accepted connection.
    virtual unsigned ChannelCipherFlags();
    // The handshake's RSA private key (DER, PKCS #8) and its length; the
    // bytes stay valid for the life of the listener.
    virtual const unsigned char* GetPrivateKey() = 0;
    virtual int GetPrivateKeyLength() = 0;

    // ---- the accept loop -------------------------------------------------
    // Binds every port (0 lets the system choose one; GetListeningPorts
    // tells which), then accepts connections until the listener is closed
    // or stopped, and waits for its connections before it returns.  A bind
    // or listen failure writes "bind" / "listen" with the system error to
    // standard error, logs the port-in-use message and returns after
    // stopping the handler.  nSendLimit: most bytes per send call of each
    // connection's sender (0 = no limit).  bUdp starts the locate responders
    // on the same port numbers.  Accept errors: EAGAIN and EINTR are
    // ignored; an error the peer causes (ECONNABORTED, the network errors)
    // skips that connection; a shortage of descriptors or memory (EMFILE,
    // ENFILE, ENOBUFS, ENOMEM) leaves the listening sockets out of the poll
    // for the back-off above until an accept succeeds.  Both kinds go to the
    // system log ("QVERR_LISTENER_ACCEPT_RETRY") with their count; any other
    // error ends the loop ("Accepting failed" on standard error).  False
    // only when a socket could not be made, bound or put to listen.
    bool AcceptLoop(const std::vector<int>& ports, const std::string& sName,
                    const std::string& sServiceTag, int nSendLimit, bool bUdp);
    // The local IPv4 address (host byte order) the next AcceptLoop binds
    // its ports to; 0 (the default): every local address.
    void SetBindAddress(uint32_t nAddress) { m_nBindAddress.store(nAddress); }
    void ListenOnPort(int nPort, const std::string& sName, const std::string& sServiceTag,
                      int nSendLimit, bool bUdp);

    // Turns an accepted socket (owned from now on, also on failure) into a
    // served connection.  On false the error is filled, the socket is
    // closed and every object made for it has been released.
    bool OpenConnection(int nSocket, uint64_t nPeerAddress, int64_t nLogNumber, int nSendLimit,
                        const unsigned char* pKey, int nKeyLength, CApiError& error);

    // ---- stopping --------------------------------------------------------
    // Closes the listening sockets, closes every listed connection softly
    // and stops the handler.
    void Stop();
    // The loop ends without stopping the handler: it waits until the listed
    // connections are no longer connected.
    void StopListening();
    void CloseListeningSockets();
    // Pauses listening: closes the listening sockets and ends a running
    // accept loop without touching its connections, which stay listed and
    // served by the handler; the loop returns at once, without waiting for
    // them.  Until ListenAgain every AcceptLoop returns at once without
    // binding.  Any thread.
    void CloseSockets();
    // Lets the next AcceptLoop bind its ports again after CloseSockets.
    // Call it before checking whatever made the caller pause, so that a
    // CloseSockets racing with it is never lost.
    void ListenAgain();
    // The loop closes its connections, stops the handler and ends (within
    // about a second, at once when it is waiting).
    void SetClosed();
    bool IsClosed() const { return m_bClosed.load(); }
    // Ends the listener for good; a derived listener calls it first in its
    // destructor, while its own parts still exist: SetClosed, waits until a
    // running accept loop has returned, stops and joins the handler (no
    // dispatch runs any more), and lets go of the connections still listed
    // (they no longer report their close to this listener).
    void EndAcceptLoop();
    // Until no listed connection is connected; after SetClosed it closes
    // them softly and stops the handler again every second.
    void WaitForConnections(const std::string& sName);
    // Closes softly every listed connection with this unique id; nothing for
    // a negative id.
    void CloseConnectionById(int64_t nId);

    // ---- state -----------------------------------------------------------
    Api_Creator* GetCreator() const override { return m_pCreator; }
    Api_Operation_Manager* GetOperationManager() const override { return m_pOperationManager; }
    // IApiListener: this object, and CreateServerManager's dispatcher.
    CApiServer* GetApiServer() override { return this; }
    std::shared_ptr<IApiDispatcher> CreateDispatcher(
        const std::shared_ptr<Api_Manager>& pManager) override;
    CManagerHandler& GetHandler() { return m_Handler; }
    // True while the accept loop has its sockets listening.
    bool IsListening() const { return m_bListening.load(); }
    // The port numbers the listening sockets are bound to (while listening).
    std::vector<int> GetListeningPorts();
    // Copies of the listed connections, in accept order.
    std::vector<std::shared_ptr<Api_Manager>> GetConnections();
    size_t GetConnectionCount();

protected:
    // The call that takes a connection from a listening socket: accept4
    // (with SOCK_CLOEXEC in nFlags).  Tests put in one that fails.
    using AcceptFunction = int (*)(int nSocket, sockaddr* pAddress, socklen_t* pLength, int nFlags);
    void SetAcceptFunction(AcceptFunction pfnAccept) { m_pfnAccept = pfnAccept; }
    // The longest wait of one pass from the next pass on (kPollMs unless
    // set; at least 1).  Tests shorten it to have the loop's passes run
    // between their steps.
    void SetPollMs(unsigned nMs) { m_nPollMs = nMs < 1 ? 1 : nMs; }

    // Guards m_Connections; m_cvConnections is signalled when it changes.
    // Taken under a message manager's resource mutex (the close notice); no
    // manager lock is taken under it: connections are copied out and
    // closed or shut down after it is released.
    std::mutex m_muxConnections;
    std::condition_variable m_cvConnections;
    std::list<std::shared_ptr<Api_Manager>> m_Connections;

private:
    // One pass of the accept loop over the poll results; false ends the
    // loop (the loop's Stop has run when bStopped is set).
    bool AcceptPass(const std::string& sName, int nSendLimit, bool& bStopped, bool bUdp);
    // Accept error from a shortage of descriptors or memory: report it (rate
    // limited) and stop polling the listening sockets for a while.
    void BackOff(int nPort, int nError);
    // Writes a passing accept error to the system log: the first at once,
    // later ones at most once per report interval, with their count.
    void ReportAcceptError(int nPort, int nError);
    // Polls the listening sockets again once the back-off has run out;
    // answers the poll timeout for this pass.
    unsigned ArmPollSet();
    // Closes every open listening socket (socket lock held).
    void CloseSocketsLocked();
    // Takes this listener out of the resources of every listed connection,
    // waits for close notices already running, then closes and shuts down
    // those connections.  The handler's threads must have been joined.
    void DetachConnections();

    Api_Creator* m_pCreator;
    Api_Operation_Manager* m_pOperationManager;
    std::atomic<AcceptFunction> m_pfnAccept;
    std::atomic<unsigned> m_nPollMs{kPollMs};
    CManagerHandler m_Handler;
    CPollSet m_PollSet;

    std::atomic<bool> m_bClosed{false};
    std::atomic<bool> m_bStopping{false};
    std::atomic<bool> m_bListening{false};
    std::atomic<bool> m_bSocketsClosed{false};  // CloseSockets until ListenAgain
    // The accept loop's run lock: AcceptLoop holds it throughout; the
    // destructor and EndAcceptLoop take it to wait for the loop's end.
    std::mutex m_muxAccept;

    // Listening sockets (-1: already closed) and the ports they are bound to.
    // Held while the sockets are made and bound, across the locate
    // responders' start (g_ResponderLock and a thread start under it).
    std::mutex m_muxSockets;
    std::vector<int> m_Sockets;
    std::atomic<uint32_t> m_nBindAddress{0};
    std::vector<int> m_Ports;

    // OnConnectionClosed calls that have begun and not yet returned; the
    // destructor waits for them (under m_muxConnections).
    int m_nClosing = 0;
    // Connections that have left the list so far (under m_muxConnections).
    uint64_t m_nRemovals = 0;
    // Unique ids of connections whose close was reported before
    // OpenConnection could list them: they are not listed.
    std::set<int64_t> m_ClosedBeforeListed;

    // Accept-loop thread only: back-off and the rate limit of its reports.
    std::chrono::steady_clock::time_point m_tBackoffUntil{};
    int m_nBackoffMs = 0;
    bool m_bBackingOff = false;
    std::chrono::steady_clock::time_point m_tLastAcceptReport{};
    bool m_bAcceptReported = false;
    uint64_t m_nUnreportedAcceptErrors = 0;
};
