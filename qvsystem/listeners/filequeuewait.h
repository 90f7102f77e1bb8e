// CFileQueueWait: the FileQueue flow control of one client connection.  The
// client sends FileQueue 0 when its queue of file requests is full and a
// non-zero value when it may take more; a session that sends file requests
// to the client waits while the queue is full, but never longer than the
// cap (120 seconds), after which it sends anyway.
//
// Wake releases one waiter (none when nobody waits: a wake is not kept for a
// later waiter).  The clock is injectable so that the cap can be tested
// without waiting two minutes; a waiter looks at the clock at least every
// kPollInterval.
//
// Thread safety: every operation takes the object's mutex, which is a leaf
// (nothing is called and no other lock is taken under it).
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>

class CFileQueueWait {
public:
    using Clock = std::function<std::chrono::steady_clock::time_point()>;
    // Longest hold of one QueueFileRequest.
    static constexpr std::chrono::seconds kMaxWait{120};
    // How often a waiter reads the clock while nothing wakes it.
    static constexpr std::chrono::milliseconds kPollInterval{100};

    // Queue not full; the steady clock.
    CFileQueueWait();
    CFileQueueWait(const CFileQueueWait&) = delete;
    CFileQueueWait& operator=(const CFileQueueWait&) = delete;

    // A FileQueue value arrived: full := (bConnected and nValue == 0); then
    // one waiter is released.
    void OnFileQueue(int64_t nValue, bool bConnected);
    // Releases one waiter, if any (the client sent something else, or the
    // connection ended).
    void Wake();
    // The connection ended: full := false, one waiter is released.
    void OnConnectionEnded();
    // When the queue is full and bConnected (the caller's look at its
    // connection just before) is true: waits until released or kMaxWait has
    // passed on the clock (one wait, however it ends), then releases one
    // further waiter.  Returns at once otherwise.  True when it waited.
    bool WaitWhileFull(bool bConnected);

    bool IsFull();
    // Threads inside WaitWhileFull now.
    int Waiting();
    // Replaces the clock (tests); an empty clock restores the steady clock.
    void SetClock(Clock clock);

private:
    void ReleaseOneLocked();

    // Guards the pause flag and the waiters; a leaf (see above).
    std::mutex m_Mutex;
    std::condition_variable m_Condition;
    bool m_bClientPaused = false;
    int m_nWaiting = 0;
    // Releases granted and not yet taken; never more than m_nWaiting.
    int m_nReleases = 0;
    Clock m_Clock;
};
