// The backup-set locks that the nodes of a cluster took through the
// director, each bound to the node link it was taken over.  A node whose
// link goes down can no longer release its locks, so the array, a resource
// of every node link, frees them when the link closes and records each one
// in the event log.
//
// Locks: the array's mutex comes before the director's lock table, which a
// released handle takes to free its backup set (and before the lock-schedule
// cache, which the table may ask); handles are released under it.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>

#include "api/connectionresource.h"

class Api_Manager;
class CBackupSetLock;

class CLockArray : public CApiConnectionResource {
public:
    CLockArray() = default;
    ~CLockArray() override = default;

    // Keeps the handle under its lock id, bound to the connection, in place
    // of an entry with the same id.  Nothing is kept without a connection,
    // without a handle, or when the connection's channel is not connected
    // (such a lock is freed only by an explicit unlock).  Any thread.
    void AddLock(const std::shared_ptr<Api_Manager>& pConnection, const std::shared_ptr<CBackupSetLock>& pLock);
    // The handle kept under that id, or null.
    std::shared_ptr<CBackupSetLock> FindLock(int64_t nLockId);
    // Drops the entry of that id, releasing the array's reference (which
    // frees the backup set when it was the last); an unknown id changes
    // nothing.
    void RemoveLock(int64_t nLockId);
    // The number of kept locks.
    size_t Count();

    // The link closed: each lock taken over it, in lock-id order, is
    // dropped (RemoveLock) and recorded as an event_log row of
    // "QVERR_N1_CONNECTION_LOST_LOCK_FREE" with its lock id (type 2,
    // category 1).  A lock still held elsewhere stays held until that
    // holder lets go.  Called by the transport's threads.
    void OnConnectionClosed(const std::shared_ptr<Api_Manager>& pManager) override;

private:
    struct SEntry {
        std::shared_ptr<CBackupSetLock> m_pLock;
        int64_t m_nConnectionId = 0;
    };
    // Guards m_Entries; see "Locks" above (handles are let go under it).
    // Taken under a link's resource mutex (the close notice).
    std::mutex m_Mutex;
    // By lock id, compared unsigned.
    std::map<uint64_t, SEntry> m_Entries;
};

// The process's lock array, made at its first use (not at static
// initialisation, so a program that never uses it makes no connection
// resource, and ids count as the transport expects).
CLockArray& LockArrayHandler();
