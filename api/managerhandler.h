// The threads that drive connections.  A CManagerHandler owns a group of
// connections and two kinds of worker threads: manager threads, each polling
// the sockets of up to m_nMaxCommManPerThread connections and running their
// receive and send steps, and processing threads, which take a connection
// whose manager holds a received request and dispatch it.  Closed connections
// leave the manager threads and are shut down later by the clean-up pool, so
// that a polling thread never waits on a destructor.
//
// Locks, in this order where nested: the processing-list lock before the
// ready lock.  The thread-list lock is held only while a thread is chosen,
// started or stopped or the list changes; under it only the threads' own
// locks (and a thread start) are taken.  No manager is called, logged about
// or released while a handler lock is held: a new connection is attached,
// and its observer told, after the thread-list lock is released.  The first handler of the process
// installs the message managers' hooks (wake, queue-ready, resource-closed).
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

#include "api/connectionresource.h"

class Api_Manager;
class CApiError;
class CGenericSendReceiveBuffer;
class CManagerThread;
class CProcessingThread;
class VirtualSender;

class CManagerHandler : public CApiConnectionResource {
public:
    // Most connections one manager thread serves (configuration value 98).
    // Written by the configuration, read by the handler's threads.
    static std::atomic<int64_t> m_nMaxCommManPerThread;      // 100
    // Connections per processing thread before more are started (value 99).
    static std::atomic<int64_t> m_nMaxCommManPerProcThread;  // 10

    CManagerHandler();
    ~CManagerHandler() override;

    // Takes the connection into a manager thread.  From the moment the
    // archive is built the channel belongs to the manager (also when the
    // answer is false); before that (a stopped handler,
    // "QVERR_PROCESSING_STOPPED", or no thread could be started) the caller
    // still owns it: the manager's GetArchive() tells which.  The manager's
    // observer is told (OnConnected) with no handler lock held.  A connection
    // that is refused after that point is not counted and the handler is no
    // longer one of its resources.
    bool AddConnection(const std::shared_ptr<Api_Manager>& pManager, VirtualSender* pSender,
                       CGenericSendReceiveBuffer* pChannel, CApiError& error);
    // Puts a manager that holds received requests on the ready queue.
    void QueueReady(const std::shared_ptr<Api_Manager>& pManager);
    // The next ready manager; empty once stopping.
    std::shared_ptr<Api_Manager> WaitReady();
    // True while managers wait on the ready queue (or the handler stops): a
    // processing thread then does not stay with its connection.
    bool HasReadyWork();
    // Counts the connection out.
    void OnConnectionClosed(const std::shared_ptr<Api_Manager>& pManager) override;
    // Stops every thread; AddConnection is refused until Reset.
    void Stop();
    // Waits for every thread and destroys it (stops the handler first when
    // that has not happened).  Never called from a thread of this handler.
    void JoinThreads();
    // Count 0, stop flag and ended calls cleared: a stopped handler takes
    // connections again.  Threads of the stop that were not joined yet are
    // joined first.
    void Reset();
    // Ends the calls waiting on every connection the handler holds, as
    // Api_Manager::EndCallsInFlight(quietLimit) does on each: those waiting
    // now at once, later ones once the peer has been quiet for quietLimit.
    // A connection taken from now on until Reset is ended so as it comes.
    // The program's stop calls it for the links to outside servers, whose
    // callers would otherwise wait for a peer that never answers.  Any
    // thread; no handler lock is held while a connection is called.
    void EndCallsInFlight(std::chrono::milliseconds quietLimit);
    // Connections taken from now on are no longer ended (those ended stay
    // so): a service cycle resumed after a stop request.
    void ResumeCalls();

    // Live connections, manager and processing threads (for tests and status).
    uint32_t GetConnectionCount();
    size_t GetManagerThreadCount();
    size_t GetProcessingThreadCount();
    // Connections held by each manager thread, in creation order.
    std::vector<size_t> GetManagerThreadLoads();
    bool IsStopping() const { return m_bStop.load(); }

    // The longest wait of WaitReady before it looks again.
    static constexpr int kReadyWaitSeconds = 30;

private:
    // A connection taken by AddConnection: counted until it closes or the
    // handler is reset; the handler leaves its resource list at destruction.
    struct Member {
        std::weak_ptr<Api_Manager> m_pManager;
        bool m_bCounted = true;
    };

    // Installs the hooks of the message managers (once per process).
    static void InstallHooks();
    // Under the thread-list lock: the running, not stopping thread with the
    // fewest connections below the limit (the earlier on equal counts), or
    // null.
    CManagerThread* ChooseThreadLocked();
    // Member and count bookkeeping under the ready lock.  AddMember answers
    // whether the handler's calls have been ended (EndCallsInFlight) and
    // with which quiet limit.
    bool AddMember(const std::shared_ptr<Api_Manager>& pManager, std::chrono::milliseconds& quietLimit);
    void RemoveMember(const std::shared_ptr<Api_Manager>& pManager);
    // Starts four processing threads when the connections outgrow them.
    void GrowProcessingThreads();

    // Guards m_ManagerThreads.  Held across a manager thread's start and
    // under it are taken a thread's run flag and wake mutex (IsRunning,
    // Stop), g_muxLiveThreads (a new CManagerThread), a selector's mutex
    // (GetManagerThreadLoads) and the thread start.  Never held with
    // m_muxProcessing, nor while a manager is attached or called (the
    // observer's OnConnected runs after it is released).
    std::mutex m_muxThreads;
    std::list<CManagerThread*> m_ManagerThreads;        // owned
    // Guards m_ProcessingThreads.  Held across processing-thread starts;
    // under it only m_muxReady and a new thread's run lock.
    std::mutex m_muxProcessing;
    std::list<CProcessingThread*> m_ProcessingThreads;  // owned
    // Guards the ready queue, the members and the connection count.  Taken
    // under a message manager's resource and received mutexes (the close
    // notice, the queue-ready hook); no manager lock is taken under it:
    // references are dropped and managers called after it is released.
    std::mutex m_muxReady;
    std::condition_variable m_cvReady;
    std::deque<std::shared_ptr<Api_Manager>> m_ReadyQueue;
    uint32_t m_nConnections = 0;
    std::map<int64_t, Member> m_Members;  // by the manager's unique id
    // Set by EndCallsInFlight until Reset: the quiet limit the connections
    // taken meanwhile get.
    bool m_bCallsEnded = false;
    std::chrono::milliseconds m_EndedQuietLimit{0};
    std::atomic<bool> m_bStop{false};
    uint32_t m_nProcessingBatch = 4;
};
