// A clock of the test's own for the storage snapshot manager, put back to
// the system clock when it goes.  The time (seconds since 1970) moves only
// when the test sets it, or, with bAdvanceOnWait, by one second at each wait
// of a request for its batch (after a millisecond of real time), so a
// 60-second batch takes 60 waits and no real minute.  The pauses between
// attempts to delete a snapshot are counted, not slept.
//
//   CTestSnapshotClock clock;               // requests get their batch at once
//   CTestSnapshotClock manual(false);       // waiters wait for clock.Set(...)
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <set>
#include <thread>

#include "system/snapshots/storagesnapshotmanager.h"

class CTestSnapshotClock {
public:
    explicit CTestSnapshotClock(bool bAdvanceOnWait = true, int64_t nStart = 1700000000,
                                CStorageSnapshotManager& manager = g_StorageSnapshotManager)
        : m_Manager(manager), m_nNow(nStart), m_bAdvanceOnWait(bAdvanceOnWait)
    {
        CStorageSnapshotManager::Clock clock;
        clock.now = [this] { return m_nNow.load(); };
        clock.wait = [this](std::unique_lock<std::mutex>& lock, std::condition_variable& created) {
            ++m_nWaits;
            {
                std::lock_guard<std::mutex> guard(m_WaitersMutex);
                m_Waiters.insert(std::this_thread::get_id());
            }
            created.wait_for(lock, std::chrono::milliseconds(1));
            if (m_bAdvanceOnWait)
                ++m_nNow;
        };
        clock.pause = [this] { ++m_nPauses; };
        m_Manager.SetClock(clock);
    }
    ~CTestSnapshotClock() { m_Manager.SetClock(CStorageSnapshotManager::SystemClock()); }
    CTestSnapshotClock(const CTestSnapshotClock&) = delete;
    CTestSnapshotClock& operator=(const CTestSnapshotClock&) = delete;

    void Set(int64_t nNow) { m_nNow = nNow; }
    // Whether each wait moves the time by a second from now on.
    void SetAdvanceOnWait(bool bAdvance) { m_bAdvanceOnWait = bAdvance; }
    int64_t Now() const { return m_nNow.load(); }
    int64_t Waits() const { return m_nWaits.load(); }
    int64_t Pauses() const { return m_nPauses.load(); }
    // How many threads have waited for a batch since the last
    // ForgetWaiters: a test knows its requests are all in their batch.
    size_t Waiters()
    {
        std::lock_guard<std::mutex> guard(m_WaitersMutex);
        return m_Waiters.size();
    }
    void ForgetWaiters()
    {
        std::lock_guard<std::mutex> guard(m_WaitersMutex);
        m_Waiters.clear();
    }

private:
    CStorageSnapshotManager& m_Manager;
    std::atomic<int64_t> m_nNow;
    std::atomic<bool> m_bAdvanceOnWait;
    std::atomic<int64_t> m_nWaits{0};
    std::atomic<int64_t> m_nPauses{0};
    std::mutex m_WaitersMutex;
    std::set<std::thread::id> m_Waiters;
};
