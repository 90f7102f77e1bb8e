// The detached thread of an object's run that others wait for: the
// running monitor and a pending shutdown each run once on a detached thread
// and are waited for by the thread that ends them.
#pragma once

#include <condition_variable>
#include <functional>
#include <mutex>

class CDetachedRun {
public:
    CDetachedRun() = default;
    CDetachedRun(const CDetachedRun&) = delete;
    CDetachedRun& operator=(const CDetachedRun&) = delete;

    // Marks the run as running, then runs the body on a protected detached
    // thread (the caller's file and line name it in fault reports).  False,
    // nothing started, while an earlier body still runs or when no thread
    // can be made.  Because the mark comes first, a WaitEnded that follows
    // never returns before this body has ended.  The object must outlive
    // the body (its owner waits for it before it goes).
    bool Start(std::function<void()> body, const char* pszFile, int nLine);
    // Blocks until the body of the last Start has returned; at once when
    // none runs.  Never from the body itself.
    void WaitEnded();
    bool IsRunning() const;

private:
    mutable std::mutex m_Lock; // a leaf
    std::condition_variable m_Ended;
    bool m_bRunning = false;
};
