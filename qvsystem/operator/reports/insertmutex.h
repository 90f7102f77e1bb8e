// The process-wide lock of the scheduled-report ids: an add request reads
// the largest id and inserts its rows under it, so two operators adding at
// the same time never hand out one id twice.
#pragma once

#include <mutex>

// A plain mutex (Lockable), made at start-up and gone at exit.
class CInsertMutex {
public:
    void lock() { m_Mutex.lock(); }
    void unlock() { m_Mutex.unlock(); }
    bool try_lock() { return m_Mutex.try_lock(); }

private:
    std::mutex m_Mutex;
};

// Held by OperOnScheduledReport's operation 0 from reading max(id) to its
// last insert; taken before the audit manager's mutex.
extern CInsertMutex g_InsertMutex;
