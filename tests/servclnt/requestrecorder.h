// The client side of a test connection that keeps every request the server
// sends it (a copy of each, in arrival order) and answers none (the server
// posts them without waiting) but those AnswerWhen picks, for a server that
// waits for its answer.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

#include "api/apimanager.h"
#include "api/apimessagebase.h"
#include "ombrixapi/apierror.h"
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

    // True: the request is answered, with the error the function sets.
    using Answer = std::function<bool(int nOperation, const Abstract_Api_Structure& request, CApiError& error)>;

    int Dispatch(CApiServer*, Abstract_Api_Structure* pRequest, Abstract_Api_Structure* pResponse,
                 int nOperation) override
    {
        std::shared_ptr<Abstract_Api_Structure> pCopy(pRequest->Clone());
        pCopy->m_pManager.reset();   // the connection holds this recorder
        std::lock_guard<std::mutex> lock(m_Mutex);
        m_Received.push_back(Received{nOperation, std::move(pCopy)});
        if (m_Answer && pResponse != nullptr && m_Answer(nOperation, *pRequest, pResponse->m_Error))
            return 0;
        return API_DISPATCH_NO_SEND;
    }
    void AnswerWhen(Answer answer)
    {
        std::lock_guard<std::mutex> lock(m_Mutex);
        m_Answer = std::move(answer);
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
    Answer m_Answer;
};
