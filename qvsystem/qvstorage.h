// The system-wide storage lock: while an administrator has the storage
// locked, every change of the file system waits (FSChangeCallback, which the
// server program installs as the file API's change hook).
#pragma once

#include <atomic>
#include <condition_variable>
#include <mutex>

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

private:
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
