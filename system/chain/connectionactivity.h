// What a listener's connection needs of the session activity bound to it:
// the client activities (clientactivity.h) and the replication activities
// implement it, and the client and group dispatchers
// (qvsystem/listeners/clientserver.h, groupserver.h) hold it while it is
// bound.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <utility>

class Abstract_Api_Structure;

class IConnectionActivity {
public:
    virtual ~IConnectionActivity() = default;

    // Offered every request of the connection (before the protocol's
    // dispatcher); returns a dispatch result word, or -1 when the activity
    // does not take the request (it then goes on to the dispatcher).  0: the
    // response is filled in and the connection sends it.  0x600
    // (Api_Server_Manager::kResultQueued): the activity keeps request and
    // response and answers from its own thread, in arrival order.  A stopped
    // session closes its connection only after the answers it queued have
    // left.
    virtual int HandleClientMessage(Abstract_Api_Structure* pRequest,
                                    Abstract_Api_Structure* pResponse, int nOperation) = 0;
    // The connection has ended: wake every wait of the activity, then
    // interrupt its run.
    virtual void WakeIO() = 0;
    virtual void Interrupt() = 0;
    // The client's own session number (its last ActivityStatus operation
    // 1), handed over when the activity is bound.
    virtual void SetClientSessionId(int64_t nId) { (void)nId; }
};

// The activity bound to one connection, behind its own lock (a leaf), so
// that threads other than the connection's see a whole reference.
class CBoundActivity {
public:
    void Set(std::shared_ptr<IConnectionActivity> pActivity)
    {
        std::lock_guard<std::mutex> lock(m_Lock);
        m_pActivity = std::move(pActivity);
    }
    std::shared_ptr<IConnectionActivity> Get()
    {
        std::lock_guard<std::mutex> lock(m_Lock);
        return m_pActivity;
    }
    // The connection has ended: unbinds the activity, then wakes its waits
    // and interrupts its run (outside the lock).
    void Release()
    {
        std::shared_ptr<IConnectionActivity> pActivity;
        {
            std::lock_guard<std::mutex> lock(m_Lock);
            pActivity.swap(m_pActivity);
        }
        if (pActivity) {
            pActivity->WakeIO();
            pActivity->Interrupt();
        }
    }

private:
    // Guards m_pActivity; a leaf: the activity is called after it is released.
    std::mutex m_Lock;
    std::shared_ptr<IConnectionActivity> m_pActivity;
};
