// Stopping this node in order, on an operator's request: new client and
// group connections are kept out, the node waits until no real work runs on
// it (only the private library thread, or nothing) or until a time limit,
// and then the server stops.
#pragma once

#include <chrono>
#include <condition_variable>
#include <ctime>
#include <functional>
#include <mutex>
#include <optional>
#include <vector>

#include "platform/threadstart.h"
#include "platform/waitsetting.h"

struct ActivityInfo;

// What the stopper needs of the program, which installs it at start-up.
// Called on the stop thread.
class INodeStopperHost {
public:
    virtual ~INodeStopperHost() = default;
    // The client and group listeners stop accepting connections, and accept
    // them again.
    virtual void PauseListeners() = 0;
    virtual void ResumeListeners() = 0;
    // Ends the server's run (the application's stop state 1).
    virtual void StopServer() = 0;
    // The records of the registered activities that run on this node.
    virtual void ListLocalActivities(std::vector<ActivityInfo>& out) = 0;
};

class CNodeStopper {
public:
    // The stopper's clock (seconds since 1970; empty: the system clock) and
    // the pause between two looks at the activities (empty: s_LookPause,
    // read at each pause).
    struct STiming {
        std::function<time_t()> now;
        std::optional<std::chrono::milliseconds> pass;
    };
    // The pause between two looks of a stopper without a pass of its own
    // (g_sNodeStopper's): 5 s; a test shortens it (tests/common/shortwaits.h).
    static inline CWaitSetting s_LookPause{std::chrono::seconds(5)};
    // The private library-processing thread, which never ends by itself.
    static constexpr int kLibraryThreadType = 109;

    CNodeStopper();
    explicit CNodeStopper(STiming timing);
    CNodeStopper(const CNodeStopper&) = delete;
    CNodeStopper& operator=(const CNodeStopper&) = delete;
    // A stop under way is cancelled: the stop thread resumes the listeners
    // and is joined.
    ~CNodeStopper();

    // Installs the program's services (null removes them); before Start.
    // InstallServerHooks installs g_ServerNodeStopperHost; without one Start
    // does nothing and answers false.
    void SetHost(INodeStopperHost* pHost);

    // Stops the node once its work has ended, or nLimitSeconds after this
    // call at the latest (a negative limit: no limit).  The first call
    // starts the stop thread, which pauses the listeners; a call while it
    // runs only restarts the waiting time with the new limit.  Once the
    // thread has stopped the server the stopper stays stopping.  Without a
    // host nothing happens (false).  Any thread.
    bool Start(long nLimitSeconds);
    // Whether a stop thread has been started and not cancelled: the node is
    // stopping.  Any thread.
    bool IsStopping() const;

private:
    void waitForStopThread();
    time_t Now() const;

    const STiming m_Timing;
    mutable std::mutex m_Lock;          // the fields below
    std::condition_variable m_Cancelled;
    CThreadGroup m_Thread;
    bool m_bRunning = false;
    bool m_bCancel = false;
    time_t m_tStart = 0;
    long m_nLimit = -1;
    INodeStopperHost* m_pHost = nullptr;
};

extern CNodeStopper g_sNodeStopper;
