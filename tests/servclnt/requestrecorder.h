// The client side of a test connection that keeps every request the server
// sends it (a copy of each, in arrival order) and answers none: the server
// posts them without waiting.
#pragma once

#include <chrono>
#include <cstddef>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

#include "api/apimanager.h"
#include "api/apimessagebase.h"
#include "common/waituntil.h"
#include "process/apiservermanager.h"

class CRequestRecorder : public Api_Server_Manager {
public:
    struct Received {
        int nOperation = 0;
        std::shared_ptr<Abstract_Api_Structure> pRequest;
    };

    CRequestRecorder() : Api_Server_Manager(nullptr) {}
    ~CRequestRecorder() override { WaitForActiveCalls(); }

    int Dispatch(CApiServer*, Abstract_Api_Structure* pRequest, Abstract_Api_Structure*, int nOperation) override
    {
        std::shared_ptr<Abstract_Api_Structure> pCopy(pRequest->Clone());
        pCopy->m_pManager.reset();   // the connection holds this recorder
        std::lock_guard<std::mutex> lock(m_Mutex);
        m_Received.push_back(Received{nOperation, std::move(pCopy)});
        return API_DISPATCH_NO_SEND;
    }

    std::vector<Received> Requests()
    {
        std::lock_guard<std::mutex> lock(m_Mutex);
        return m_Received;
    }
    // Waits until at least n requests came; false at the deadline.
    bool WaitFor(size_t n, std::chrono::milliseconds timeout = std::chrono::seconds(30))
    {
        return WaitUntil([&] { return Requests().size() >= n; }, timeout);
    }

private:
    std::mutex m_Mutex;
    std::vector<Received> m_Received;
};
