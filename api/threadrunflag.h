// CThreadRunFlag: the running flag of an object whose loop runs on a
// protected detached thread, with the lock and condition that waiting for
// the end of that run uses.
//
// The flag is set before the thread exists, so a thread just started never
// looks dead, and the run clears it as its very last act under the lock, so
// a waiter that has seen it cleared may destroy the object at once.
#pragma once

#include <atomic>
#include <condition_variable>
#include <functional>
#include <mutex>

class CThreadRunFlag {
public:
    CThreadRunFlag() = default;
    CThreadRunFlag(const CThreadRunFlag&) = delete;
    CThreadRunFlag& operator=(const CThreadRunFlag&) = delete;

    // Sets the flag, clears the stop flag and starts the run with
    // StartDetachedThread (file and line are the caller's).  When no thread
    // can be created the stop flag is set again, the flag cleared, waiters
    // woken, and the std::system_error goes on to the caller.
    void Start(std::atomic<bool>& bStop, std::function<void()> run, const char* pszFile, int nLine);

    // Sets the flag (a run that was entered without Start).
    void Set()
    {
        std::lock_guard<std::mutex> guard(m_Mutex);
        m_bSet = true;
    }
    // Clears the flag and wakes the waiters.
    void Clear()
    {
        std::lock_guard<std::mutex> guard(m_Mutex);
        ClearLocked();
    }
    // The same for a run that holds the lock (see Lock).
    void ClearLocked()
    {
        m_bSet = false;
        m_Cond.notify_all();
    }
    bool IsSet()
    {
        std::lock_guard<std::mutex> guard(m_Mutex);
        return m_bSet;
    }
    // Waits under the lock until the flag is clear, then wakes any other
    // waiter too.
    void WaitCleared()
    {
        std::unique_lock<std::mutex> lock(m_Mutex);
        while (m_bSet)
            m_Cond.wait(lock);
        m_Cond.notify_all();
    }

    // The lock that guards the flag.  A run may hold it for its whole length
    // (and clear the flag with ClearLocked); a waiter then also waits for it.
    std::mutex& Lock() { return m_Mutex; }

private:
    // Guards m_bSet.  A run lock where the run holds it throughout (a
    // processing thread); otherwise a leaf.
    std::mutex m_Mutex;
    std::condition_variable m_Cond;
    bool m_bSet = false;
};
