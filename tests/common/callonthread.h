// A blocking call made on a thread of its own, so that a case can watch
// whether and how it comes back while it does something else (stops the
// program, drops the peer's links):
//
//   CCallOnThread call;
//   call.Start([&link] { Reply reply; link.Ask(request, reply); return reply.m_Error; });
//   EXPECT_TRUE(WaitUntil([&] { return call.Returned(); }, 2s));
//   call.Join();
//   EXPECT_EQ(call.Error().m_nNumber, ...);
//
// A call that has not come back is ended by the case (its peer drops the
// link) before Join; the destructor joins too.
#pragma once

#include <atomic>
#include <functional>
#include <thread>

#include "ombrixapi/apierror.h"

class CCallOnThread {
public:
    CCallOnThread() = default;
    CCallOnThread(const CCallOnThread&) = delete;
    CCallOnThread& operator=(const CCallOnThread&) = delete;
    ~CCallOnThread() { Join(); }

    // Runs the body once, on a new thread; its result is Error() after Join.
    void Start(std::function<CApiError()> body)
    {
        m_Thread = std::thread([this, body = std::move(body)] {
            m_Error = body();
            m_bReturned = true;
        });
    }
    bool Returned() const { return m_bReturned.load(); }
    void Join()
    {
        if (m_Thread.joinable())
            m_Thread.join();
    }
    // The body's result: read it after Join, or once Returned() is true.
    const CApiError& Error() const { return m_Error; }

private:
    CApiError m_Error;
    std::atomic<bool> m_bReturned{false};
    std::thread m_Thread;
};
