// CRequestWorker: the worker of one connection whose requests are queued
// (the operator's and the billing link's).  It runs them one after another,
// in the order the queue gives them, on a protected detached thread of its
// own (platform/threadstart.h), so that the long requests of one connection
// never overlap while the transport's threads stay free.
//
// Locks: the run mutex is held by run() for its whole loop (the owner's
// queue mutex is taken under it by the next-request call); the state mutex
// is a leaf, never taken under the run mutex.
#pragma once

#include <condition_variable>
#include <exception>
#include <functional>
#include <mutex>
#include <utility>

#include "platform/threadstart.h"

template <class Item>
class CRequestWorker {
public:
    // next fills the next request and answers true, or answers false once the
    // connection's end was seen and nothing more is to run; perform runs one
    // request.  What they reach must outlive the run (the owner waits with
    // WaitForExit before it lets go of it).
    CRequestWorker(std::function<bool(Item&)> next, std::function<void(Item&)> perform)
        : m_Next(std::move(next)), m_Perform(std::move(perform))
    {
    }
    CRequestWorker(const CRequestWorker&) = delete;
    CRequestWorker& operator=(const CRequestWorker&) = delete;
    // Waits until the run has ended.
    ~CRequestWorker() { WaitForExit(); }

    // Starts the run on a protected detached thread.  Once only; throws
    // std::system_error when no thread can be made (the object is then not
    // running and may be destroyed).
    void Start()
    {
        {
            std::lock_guard<std::mutex> guard(m_StateMutex);
            m_bStarted = true;
        }
        try {
            StartDetachedThread([this] { run(); }, __FILE__, __LINE__);
        } catch (...) {
            std::lock_guard<std::mutex> guard(m_StateMutex);
            m_bStarted = false;
            m_StateChanged.notify_all();
            throw;
        }
    }

    // The run: loops next / perform until next answers false.  An exception
    // of one request is logged and the loop goes on.
    void run()
    {
        {
            std::lock_guard<std::mutex> run(m_RunMutex);
            Item item;
            while (m_Next(item)) {
                try {
                    m_Perform(item);
                } catch (const std::exception& e) {
                    LogException(e, __FILE__, __LINE__);
                }
                item = Item();
            }
        }
        // The last touch of this object: a waiter may delete it from here on.
        std::lock_guard<std::mutex> guard(m_StateMutex);
        m_bEnded = true;
        m_StateChanged.notify_all();
    }

    // Returns once the run has ended, or at once when it never started.
    void WaitForExit()
    {
        std::unique_lock<std::mutex> lock(m_StateMutex);
        m_StateChanged.wait(lock, [this] { return !m_bStarted || m_bEnded; });
    }

private:
    const std::function<bool(Item&)> m_Next;
    const std::function<void(Item&)> m_Perform;
    std::mutex m_RunMutex;
    // Started and ended flags, so that a wait issued before the thread took
    // the run mutex still waits for it.
    std::mutex m_StateMutex;
    std::condition_variable m_StateChanged;
    bool m_bStarted = false;
    bool m_bEnded = false;
};
