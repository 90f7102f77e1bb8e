// What a node's link dispatchers share with the node service that serves
// them: the service while it lives, and the dispatches running in it.  A
// dispatcher may outlive its service (its link's manager still shutting
// down in the clean-up pool, a transport that still holds it); the
// service's end waits for the dispatches in it, and every later one finds
// no service.
#pragma once

#include <condition_variable>
#include <mutex>

class CNodeService;

class CNodeServiceHandle {
public:
    explicit CNodeServiceHandle(CNodeService& service) : m_pService(&service) {}
    CNodeServiceHandle(const CNodeServiceHandle&) = delete;
    CNodeServiceHandle& operator=(const CNodeServiceHandle&) = delete;

    // The service, held against its end until the matching Leave; null
    // (and nothing to leave) once Close has begun.  Any thread.
    CNodeService* Enter()
    {
        std::lock_guard<std::mutex> lock(m_Lock);
        if (m_pService != nullptr)
            ++m_nInside;
        return m_pService;
    }
    void Leave()
    {
        std::lock_guard<std::mutex> lock(m_Lock);
        // Notified under the lock: the closer may free the service as soon
        // as it has the lock again.
        if (--m_nInside == 0)
            m_Left.notify_all();
    }
    // The service's end: no Enter succeeds from now on; returns once every
    // one that did has left.  Not from inside an Enter.
    void Close()
    {
        std::unique_lock<std::mutex> lock(m_Lock);
        m_pService = nullptr;
        m_Left.wait(lock, [this] { return m_nInside == 0; });
    }

private:
    std::mutex m_Lock;   // a leaf
    std::condition_variable m_Left;
    CNodeService* m_pService;
    int m_nInside = 0;
};

// One use of the service through its handle, for a scope.
class CNodeServiceUse {
public:
    explicit CNodeServiceUse(CNodeServiceHandle& handle) : m_Handle(handle), m_pService(handle.Enter()) {}
    ~CNodeServiceUse()
    {
        if (m_pService != nullptr)
            m_Handle.Leave();
    }
    CNodeServiceUse(const CNodeServiceUse&) = delete;
    CNodeServiceUse& operator=(const CNodeServiceUse&) = delete;
    // Null once the service has ended.
    CNodeService* Service() const { return m_pService; }

private:
    CNodeServiceHandle& m_Handle;
    CNodeService* const m_pService;
};
