// A gate that test threads stop at until the test opens it: a handler or a
// job that must stay busy while the test looks at the system around it.
//
//   CTestGate gate;                      // closed
//   pool.Add([&] { gate.Wait(); });
//   ASSERT_TRUE(WaitUntil([&] { return gate.Waiting() == 1; }));
//   ...
//   gate.Open();
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>

#include "waituntil.h"

class CTestGate {
public:
    explicit CTestGate(bool bOpen = false) : m_bOpen(bOpen) {}
    CTestGate(const CTestGate&) = delete;
    CTestGate& operator=(const CTestGate&) = delete;

    // Lets every waiting thread through, and all later ones.
    void Open()
    {
        std::lock_guard<std::mutex> guard(m_Mutex);
        m_bOpen = true;
        m_Cond.notify_all();
    }
    // Later arrivals stop again.
    void Close()
    {
        std::lock_guard<std::mutex> guard(m_Mutex);
        m_bOpen = false;
    }
    // Stops here while the gate is closed.
    void Wait()
    {
        std::unique_lock<std::mutex> lock(m_Mutex);
        ++m_nArrived;
        ++m_nWaiting;
        m_Cond.notify_all();
        m_Cond.wait(lock, [this] { return m_bOpen; });
        --m_nWaiting;
    }
    // Threads stopped at the gate now.
    int Waiting()
    {
        std::lock_guard<std::mutex> guard(m_Mutex);
        return m_nWaiting;
    }
    // Calls of Wait so far, passed or not.
    int Arrived()
    {
        std::lock_guard<std::mutex> guard(m_Mutex);
        return m_nArrived;
    }
    // Blocks until nCount calls of Wait have arrived; false at the timeout.
    bool WaitArrived(int nCount, std::chrono::milliseconds timeout = kWaitUntilDefault)
    {
        std::unique_lock<std::mutex> lock(m_Mutex);
        return m_Cond.wait_for(lock, timeout, [&] { return m_nArrived >= nCount; });
    }

private:
    std::mutex m_Mutex;
    std::condition_variable m_Cond;
    bool m_bOpen;
    int m_nWaiting = 0;
    int m_nArrived = 0;
};
