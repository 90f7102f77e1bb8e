// The cluster's request workers: requests that arrive on the links to the
// other nodes are queued by the join negotiator and run on worker threads,
// each a CClusterThread of its own, rather than on the transport's threads.
#pragma once

#include <memory>
#include <mutex>

class CClusterThread;

// What a worker serves: the join negotiator's request queue and its worker
// list.  The queue outlives its workers (it waits until the list is empty
// before it goes).
class IClusterRequestQueue {
public:
    // One request taken from the queue, in the queue's own form.
    class CRequest {
    public:
        virtual ~CRequest() = default;
    };

    virtual ~IClusterRequestQueue() = default;
    // The worker starts and ends serving.  RemoveWorker wakes whoever waits
    // for the worker list to empty; the worker touches the queue no more
    // after it.
    virtual void AddWorker(CClusterThread* pWorker) = 0;
    virtual void RemoveWorker(CClusterThread* pWorker) = 0;
    // Waits for the next request and hands it over; false tells the worker
    // to end (the queue stops, or enough other workers are idle).
    virtual bool GetNextRequest(std::unique_ptr<CRequest>& pRequest) = 0;
    // Runs the request and sends its reply.  The handler may take the
    // request out of pRequest to keep it; what is left is freed after.
    virtual bool ProcessRequest(std::unique_ptr<CRequest>& pRequest) = 0;
};

// One worker: registered in the queue's worker list, it takes and runs
// requests until the queue tells it to end, or until a standard exception
// escapes a request (logged; only this worker ends, and the request's reply
// is not sent), and then unregisters and deletes itself.
class CClusterThread {
public:
    // Made with new; the thread owns it once Start has returned.
    explicit CClusterThread(IClusterRequestQueue& queue) : m_Queue(queue) {}
    CClusterThread(const CClusterThread&) = delete;
    CClusterThread& operator=(const CClusterThread&) = delete;

    // Starts the detached thread that runs Run.  Throws std::system_error
    // when no thread can be made; the object is then still the caller's.
    void Start();
    // The thread's body; deletes the object at its end.
    void Run();

private:
    ~CClusterThread() = default;

    IClusterRequestQueue& m_Queue;
    std::mutex m_Lock;  // held for the whole run
};
