// CSyncActivity (type 110, "SYNCHRONIZATION"): the synchronisation session
// of one client's backup set, made and started by the SyncDir handler
// (serv/clnt/syncdir.h) and bound to the client's connection.
//
// It holds, for its whole run, the client's session (the connection's
// dispatcher), the SyncDir request that opened it (its set flags as the
// start left them: kSyncDirSetCreated when the start rebuilt the set's
// description, kSyncDirSizeMismatch when the size cookie was out of step)
// and the set's backup-set lock.  The run waits until the connection ends
// (Interrupt), the connection is found down, or a stop is asked for, then
// lets go of all three and reports its end.
//
// The comparison of the client's and the server's trees is not run yet: the
// session takes none of the connection's requests (HandleClientMessage -1),
// so they go on to the dispatcher.
//
// Threads and locks: m_RunMutex is held for all of Run (Interrupt waits on
// it); m_StateMutex (a leaf) guards the held references and the wake flag.
// Order: m_RunMutex, m_StateMutex.  Nothing is sent and no other lock is
// taken under m_StateMutex.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "system/clientactivity.h"

class Api_Server_Manager;
class SyncDir_Request_Msg;

class CSyncActivity : public CClientActivity {
public:
    static constexpr int kActivityType = 110;

    // pSession: the client's session (its dispatcher; the connection is
    // its connection); pRequest: the SyncDir request that starts the
    // session, owned from now on.  Owner and description are the caller's
    // to set.
    CSyncActivity(std::shared_ptr<Api_Server_Manager> pSession, std::unique_ptr<SyncDir_Request_Msg> pRequest);
    ~CSyncActivity() override;

    // The backup-set lock the start handler took: held until Run ends (or,
    // when Run never runs, until the activity goes).  Before the start.
    void HoldSetLock(std::shared_ptr<void> pLock);

    void Run() override;
    // Wakes Run.
    void WakeIO() override;
    // The connection has ended: wakes Run and waits until it has returned.
    // Never from Run's own thread.
    void Interrupt() override;

    // What the session holds (any thread): the request's set id and flags
    // (0 once it has let go), and whether it still holds the session, the
    // request and the lock.
    int64_t GetSetId();
    int64_t GetSetFlags();
    bool HoldsSession();
    bool HoldsRequest();
    bool HoldsSetLock();

private:
    // The connection is gone, was told to have ended, or a stop is asked for.
    bool ShouldEnd();
    void Release();

    std::mutex m_RunMutex;
    std::mutex m_StateMutex;
    std::condition_variable m_Changed;
    std::atomic<bool> m_bConnectionEnded{false};
    std::shared_ptr<Api_Server_Manager> m_pSession;
    std::unique_ptr<SyncDir_Request_Msg> m_pRequest;
    std::shared_ptr<void> m_pSetLock;
    std::string m_sActivityName;
};
