// Test support: a watch over the sessions of a test's own database while
// the case's threads work on it.  A session that has waited for a lock of
// the database longer than the limit has its statement cancelled (the
// statement fails as a cancelled one) and is counted: a deadlock that the
// database cannot see, one side waiting for a lock of the process, then
// ends as a failure of the case instead of a hang.
//
//   CLockWaitWatch watch(m_Db, 5);
//   ... threads that change rows ...
//   EXPECT_EQ(watch.Stop(), 0);
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>

#include "common/serverdatabase.h"

class CLockWaitWatch {
public:
    // The watch uses the database's own test connection: the case leaves
    // it to the watch until Stop.
    CLockWaitWatch(CServerDatabase& db, int nLimitSeconds)
        : m_Db(db), m_sLimit(std::to_string(nLimitSeconds)), m_Thread([this] { Run(); })
    {
    }
    CLockWaitWatch(const CLockWaitWatch&) = delete;
    CLockWaitWatch& operator=(const CLockWaitWatch&) = delete;
    ~CLockWaitWatch() { Stop(); }

    // Ends the watch; the number of lock waits it cancelled.
    int Stop()
    {
        {
            std::lock_guard<std::mutex> lock(m_Lock);
            m_bStop = true;
        }
        m_Wake.notify_all();
        if (m_Thread.joinable())
            m_Thread.join();
        return m_nCancelled;
    }

private:
    void Run()
    {
        std::unique_lock<std::mutex> lock(m_Lock);
        while (!m_bStop) {
            lock.unlock();
            const std::string sCount = m_Db.Query(
                "SELECT count(pg_cancel_backend(pid)) FROM pg_stat_activity WHERE datname = current_database() "
                "AND pid <> pg_backend_pid() AND wait_event_type = 'Lock' "
                "AND clock_timestamp() - query_start > interval '" + m_sLimit + " seconds'");
            lock.lock();
            m_nCancelled += std::atoi(sCount.c_str());
            m_Wake.wait_for(lock, std::chrono::milliseconds(100), [this] { return m_bStop; });
        }
    }

    CServerDatabase& m_Db;
    const std::string m_sLimit;
    std::mutex m_Lock;
    std::condition_variable m_Wake;
    bool m_bStop = false;
    int m_nCancelled = 0;
    std::thread m_Thread;
};
