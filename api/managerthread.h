// CManagerThread: one connection-manager thread.  It polls the sockets of
// its connections through one socket selector and runs their receive and
// send steps; connections that close leave the thread and go to the
// clean-up pool, which shuts them down off this thread.
//
// Locks: the thread lock guards only the idle wait and stopping, the run
// lock only the running flag.  No manager is called under either of them,
// and none is released under the selector's lock (the selector takes care
// of that).
#pragma once

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <ctime>
#include <memory>
#include <mutex>
#include <set>
#include <vector>

#include "api/socketselect.h"
#include "api/threadrunflag.h"

class Api_Manager;
class CApiError;
class CGenericSendReceiveBuffer;
class VirtualSender;
class XDRArchive;

class CManagerThread {
public:
    // The idle wait of a thread without connections.
    static constexpr int kIdleWaitSeconds = 2;

    CManagerThread();
    CManagerThread(const CManagerThread&) = delete;
    CManagerThread& operator=(const CManagerThread&) = delete;
    // Stops the thread, waits for it, then the selector goes.
    ~CManagerThread();

    // Clears the stop flag and starts Run on a protected detached thread.
    // The thread counts as running from here on.  Throws (std::system_error)
    // when no thread can be created.
    void Start();
    // Sets the stop flag, wakes the idle wait and stops the selector (which
    // refuses new connections from now on).
    void Stop();
    // Waits until Run has ended (at once when it never started).
    void WaitStopped();
    // Makes a running poll return at once: something was queued for sending
    // or reading may resume.
    void Wake();
    // Takes the connection under the sender's socket number (the sender must
    // be the channel's socket sender).  False with the selector's error, or
    // "QVERR_CONNECTION_NOT_SOCKET"; the manager's thread record is cleared
    // then.
    bool AddManager(const std::shared_ptr<Api_Manager>& pManager, VirtualSender* pSender,
                    CApiError& error);
    // The thread's loop: idle waits of kIdleWaitSeconds while it holds no
    // connection, otherwise the selector's wait, the receive and send steps
    // and the close phase, which hands closed managers to g_ManagerCleanup.
    // Ends once Stop is called (CManagerHandler::Stop), shutting down the
    // managers it still holds; JoinThreads waits for that and deletes it.
    void Run();

    size_t GetConnectionCount() { return m_Selector.GetCount(); }
    bool IsRunning();
    bool IsStopping() const { return m_bStop.load(); }

    // Connections held or on their way in: AddConnection counts one in
    // (under its thread-list lock) when it chooses the thread and before it
    // adds the socket, so concurrent calls cannot push a thread over its
    // limit; a refused add and every connection that leaves count out.
    size_t GetLoad() const { return static_cast<size_t>(std::max(0, m_nAssigned.load())); }
    void BeginAdd()
    {
        m_nAssigned.fetch_add(1);
        m_nAdding.fetch_add(1);
    }
    void EndAdd(bool bAdded)
    {
        if (!bAdded)
            m_nAssigned.fetch_sub(1);
        m_nAdding.fetch_sub(1);
    }
    // An AddConnection still uses the thread: it must not be destroyed.
    bool IsBeingAdded() const { return m_nAdding.load() != 0; }

    // Closes hard and shuts down every connection still held, at once (the
    // end of Run; also used by the handler for a stopped thread that still
    // holds connections).
    void ShutdownAll();

    // The managers' wake hook: wakes the thread when it is still alive (a
    // pointer to a thread already destroyed, or to something that is no
    // manager thread, is ignored).
    static void WakeHook(CManagerThread* pThread);

private:
    // A connection's manager and channel as the read and write phases use
    // them.  The archive reference keeps the channel and sender alive.
    struct CPhaseConnection {
        std::shared_ptr<Api_Manager> pManager;
        std::shared_ptr<XDRArchive> pArchive;
        CGenericSendReceiveBuffer* pChannel = nullptr;
        VirtualSender* pSender = nullptr;
    };

    void Pass();
    void ReadPhase(std::set<int>& readable, std::set<int>& failed);
    // The receive steps of one readable connection (its read side held).
    void ReadConnection(const CPhaseConnection& conn, int nSocket, std::set<int>& failed);
    void WritePhase(std::set<int>& writable, std::set<int>& failed);
    void ClosePhase(std::set<int>& failed);
    // Looks up the socket's connection: false when the selector no longer
    // holds it.  A connection without a channel and sender gets no pSender.
    bool FindConnection(int nSocket, CPhaseConnection& conn);
    // The connection can take a step: its sender is there and the manager
    // still connected.  Otherwise the socket goes into failed.
    static bool StillConnected(const CPhaseConnection& conn, int nSocket, std::set<int>& failed);
    void SignalThread();

    // Guards the idle wait (m_cvThread with the stop flag).  Under it only
    // the selector's mutex (its connection count); taken under the
    // handler's thread-list lock by Stop.
    std::mutex m_muxThread;
    std::condition_variable m_cvThread;
    CSocketSelect m_Selector;
    // The running flag and the run lock that guards it.
    CThreadRunFlag m_Run;
    std::atomic<bool> m_bStop{true};
    std::atomic<int> m_nAssigned{0};
    std::atomic<int> m_nAdding{0};

    // Service order of writable sockets: inverted once a second.
    bool m_bDescending = true;
    time_t m_tLastWritable = 0;
};
