// The thread of a long-lived service of a run (the mail sender, the library
// lookup service): a stop flag with its wake-up and one protected thread
// that the service owns, so the run that starts it can wait for its end.
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>

#include "platform/threadstart.h"

class CServiceThread {
public:
    CServiceThread() = default;
    CServiceThread(const CServiceThread&) = delete;
    CServiceThread& operator=(const CServiceThread&) = delete;
    // Stops the thread and waits for it.
    virtual ~CServiceThread();

    // Clears the stop flag (before a run).
    void Prepare();
    // Prepare, then Run on a protected thread of the service's own (the
    // caller's file and line name it in fault reports).  False, nothing
    // started, while a thread of an earlier Start has not been waited for
    // (WaitEnded), or when no thread can be made.
    bool Start(const char* pszFile, int nLine);
    // The thread body: until the stop flag is set, does the service's work
    // (DoWork, without the lock) whenever HasWorkLocked says there is some,
    // and otherwise waits, woken by Wake and Stop; returns at once when the
    // flag is set already.  Any thread may run it (Start runs it on the
    // service's own).
    void Run();
    // Sets the stop flag and wakes Run; Run returns at once.  Any thread,
    // any number of times.
    void Stop();
    // Blocks until the thread of the last Start has ended and joins it; at
    // once without one.  Not from that thread.
    void WaitEnded();
    bool IsStopRequested() const;

protected:
    // Whether work waits (m_Lock held); none by default.
    virtual bool HasWorkLocked() const { return false; }
    // Does some of the waiting work; called by Run without m_Lock.  A
    // service that has work stops and waits for its thread in its own
    // destructor (the thread must not run this once the service's members
    // are gone).
    virtual void DoWork() {}
    // Wakes Run (new work); callers hold no lock of the service.
    void Wake();
    // Guards the stop flag and whatever the service queues for Run.
    mutable std::mutex m_Lock;

private:
    std::condition_variable m_Wake;
    bool m_bStop = false;
    // Serialises Start and WaitEnded; taken before m_Lock, never under it.
    std::mutex m_StartLock;
    CThreadGroup m_Thread;
};
