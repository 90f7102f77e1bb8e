// The system-wide storage lock: while an administrator has the storage
// locked, every change of the file system waits (FSChangeCallback, which the
// server program installs as the file API's change hook).
#pragma once

#include <atomic>
#include <condition_variable>
#include <mutex>

class CApiError;

class CQvStorage {
public:
    CQvStorage() = default;
    CQvStorage(const CQvStorage&) = delete;
    CQvStorage& operator=(const CQvStorage&) = delete;

    // Sets the locked flag (under the storage mutex).  Waiters stay blocked.
    void Lock();
    // Clears the locked flag (under the storage mutex) and wakes every waiter.
    void Unlock();
    // Returns at once while the storage is not locked.  Otherwise waits until
    // it is unlocked, re-testing the flag at least once a second.  Blocks the
    // calling thread for as long as the lock lasts: the caller must hold no
    // lock that the unlocking path needs.
    void WaitWhileLocked();
    // The flag as it is now (it may change right after).
    bool IsLocked() const { return m_bLocked.load(std::memory_order_acquire); }

    // One pass of the storage lock synchronisation with table storage_lock
    // (database id 0 of the process's database manager).  While qv_config
    // 40 is off: Unlock and true, the table untouched.  Otherwise the first
    // row's lock_cmd and lock_status (no row: 0 and 0) give the target (1
    // locked for command 1, 0 for command 2, else lock_status).  The
    // director of a cluster first broadcasts cluster event 7 (locked) or 8
    // (unlocked) with the text "qvsys"; then every node applies the target
    // to its flag.  When it differs from lock_status, a node that is not a
    // cluster leaf writes the row back as an audited update by "System"
    // (lock_cmd 0, lock_status the target) and announces the change once:
    // the event log, the operator consoles (when the operator listener
    // exists) and the system log get "QVERR_STORAGE_LOCKED" or
    // "QVERR_STORAGE_UNLOCKED" (type 0x201), the notification manager gets
    // it as type 10 (level 0, the text as body and subject), and SNMP event
    // 0x20000 goes out with the target as its value.  A command that
    // matches the stored state is applied but stays in the table.  False
    // with the error when the table cannot be read (the connection's
    // number, -2 without one, and its text; type 0x304) or the write-back
    // fails (the flag is already applied; the next pass tries again).
    // Passes may overlap.
    bool SyncStorageLock(CApiError& error);

private:
    // Guards the flag's changes and the unlock wait; a leaf.  Since every
    // change of the file system may wait on it (FSChangeCallback), a thread
    // holding a lock that Unlock's caller needs must not change files.
    std::mutex m_Mutex;
    std::condition_variable m_Unlocked;
    // Changed only under m_Mutex; read without it for the quick test.
    std::atomic<bool> m_bLocked{false};
};

// The process's storage lock.
extern CQvStorage g_QvStorage;

// The file API's change hook (g_FSChangeIntercept) of the server: waits while
// g_QvStorage is locked.
void FSChangeCallback();
