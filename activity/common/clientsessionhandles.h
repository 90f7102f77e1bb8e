// CClientSessionHandles: what a client-driven session (restore, validation,
// client-database recovery) holds of the client for its run: the client's
// connection, the connection's file queue and the backup-set lock the
// request handler took, under one leaf mutex.  Nothing is sent and no other
// lock is taken under it; the getters hand out copies.
//
// Release (the end of Run) takes all three out under the mutex; a stopped
// session's connection is closed once the answers it queued have left; then
// the lock, the queue and the connection are let go, in that order.
#pragma once

#include <memory>
#include <mutex>

class Api_Manager;
class CBackupSetLock;
class IClientFileQueue;

class CClientSessionHandles {
public:
    CClientSessionHandles(std::shared_ptr<Api_Manager> pConnection, std::shared_ptr<IClientFileQueue> pFileQueue,
                          std::shared_ptr<CBackupSetLock> pLock = nullptr);
    ~CClientSessionHandles();
    CClientSessionHandles(const CClientSessionHandles&) = delete;
    CClientSessionHandles& operator=(const CClientSessionHandles&) = delete;

    // Keeps the set lock until ReleaseSetLock or Release.
    void HoldSetLock(std::shared_ptr<CBackupSetLock> pLock);
    void ReleaseSetLock();

    // Copies of the handles (null once released).
    std::shared_ptr<Api_Manager> Connection();
    std::shared_ptr<IClientFileQueue> FileQueue();
    std::shared_ptr<CBackupSetLock> SetLock();
    // A connection is held and it is up.
    bool ConnectionUp();

    // Lets go of all three; bStopped: the connection closes after the
    // answers already queued.
    void Release(bool bStopped);

private:
    std::mutex m_Mutex;   // leaf: the three handles below
    std::shared_ptr<Api_Manager> m_pConnection;
    std::shared_ptr<IClientFileQueue> m_pFileQueue;
    std::shared_ptr<CBackupSetLock> m_pSetLock;
};
