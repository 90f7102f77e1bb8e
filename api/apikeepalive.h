// The keep-alive watchdog: one thread looks at every message manager of the
// process every five seconds.  It probes a connection that has been silent
// too long with a keep-alive request, closes a connection whose peer stops
// answering them, and closes a connection still open long after a failed
// login.  Managers add themselves in Api_Manager::Init and remove themselves
// in Api_Manager::Shutdown, when IsKeepAliveAvailable() is true.
//
// Timing (normal / special manager): grace after being added 120 s / 120 s
// (SetGraceSeconds shortens it for the test runs of the program);
// idle before a keep-alive and wait for its answer more than 120 s / 10 s;
// the manager's maximum keep-alive retries are resent before the close;
// failed login closes after more than 600 s.
//
// Locking: the watch-list mutex is never held while calling into a manager
// or logging.  A pass decides under the mutex what to do and copies the
// manager references; the keep-alives are sent, the events logged and the
// managers closed after the mutex is released.  Add, Remove and
// KeepAliveCallback take only the watch-list mutex.
//
// The clock is injectable (SetClock) so that tests can move time on and run
// single passes (RunPass) without waiting.
//
// The keep-alive requests are messages of the records layer; the watchdog
// gets them from the request factory that the server base installs at
// start-up (SetKeepAliveRequestFactory; InstallKeepAliveRequests in
// process/keepaliverequests.h).
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <ctime>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <string>

class Abstract_Api_Structure;
class Api_Manager;

// Builds the keep-alive request of one probe, owned by the caller: for a
// special connection the special keep-alive (message 4236, version 1) with
// value 0 and the retry count, else the keep-alive (message 10, version 1).
using KeepAliveRequestFactory = Abstract_Api_Structure* (*)(bool bSpecial, int32_t nRetries);
// Installs the factory (null removes it).  While none is installed a probe
// sends nothing; the silent connection is still closed after its retries.
void SetKeepAliveRequestFactory(KeepAliveRequestFactory pfnFactory);

class CApiKeepAlive {
public:
    // Seconds since the epoch; the default reads time().
    using Clock = std::function<time_t()>;

    static constexpr time_t kGraceSeconds = 120;
    static constexpr time_t kIdleNormal = 120;
    static constexpr time_t kIdleSpecial = 10;
    static constexpr time_t kFailedLoginSeconds = 600;
    static constexpr int kPassSeconds = 5;   // seconds between two passes

    // Empty list, stop flag clear; the global instance sets g_bKeepaliveOK.
    CApiKeepAlive();
    CApiKeepAlive(const CApiKeepAlive&) = delete;
    CApiKeepAlive& operator=(const CApiKeepAlive&) = delete;
    // Clears g_bKeepaliveOK (global instance), stops and waits for the
    // thread, drops the placeholder manager and every entry.
    ~CApiKeepAlive();

    // Appends an entry (last-seen activity and time added = now).
    void Add(const std::shared_ptr<Api_Manager>& manager, bool bSpecial);
    // Removes the first entry whose manager has the same unique id.
    void Remove(const std::shared_ptr<Api_Manager>& manager);
    void Remove(int64_t nManagerId);
    // Callback of every keep-alive request: state 0 for every entry whose
    // manager has the same unique id as the response's manager.
    void KeepAliveCallback(Abstract_Api_Structure* pResponse);
    void KeepAliveAnswered(int64_t nManagerId);

    // The thread body: passes every five seconds until Stop.
    void run();
    // Sets the stop flag and returns once the thread has left its loop.
    void Stop();
    // One pass over the watch list at the clock's current time.
    void RunPass();

    // The manager that detached dispatchers point at: never initialised or
    // attached.  Made by run() when it first starts (or by EnsurePlaceholder);
    // empty before that.
    std::shared_ptr<Api_Manager> GetPlaceholder();
    void EnsurePlaceholder();

    void SetClock(Clock clock);
    time_t Now();
    // The grace after being added (kGraceSeconds unless a test run of the
    // program shortens it: 1 to kGraceSeconds, anything else is ignored).
    void SetGraceSeconds(time_t nSeconds);
    time_t GraceSeconds() const { return m_nGraceSeconds.load(); }

    size_t GetEntryCount();
    // State (0, 1, 2) and retry count of the entry of a manager id; false
    // when the id is not watched.
    bool GetEntryState(int64_t nManagerId, int32_t& nState, int32_t& nRetries);

private:
    struct Entry {
        std::shared_ptr<Api_Manager> manager;
        int64_t nManagerId = 0;
        time_t nLastSeenActivity = 0;
        time_t nKeepAliveSent = 0;
        time_t nAdded = 0;
        int32_t nState = 0;
        bool bSpecial = false;
        int32_t nRetries = 0;
    };
    // What a pass does to one manager after the list mutex is released.
    struct Action {
        enum Kind { kSendKeepAlive, kCloseUseless, kCloseNoResponse, kCloseAnswersOverdue } kind;
        std::shared_ptr<Api_Manager> manager;
        bool bSpecial = false;
        int32_t nRetries = 0;
    };

    void SendKeepAlive(const Action& action);
    void CloseManager(const Action& action);

    // Guards m_Entries; under it only m_ClockLock and the managers'
    // IsConnected and time getters, which take no lock.  Keep-alives are
    // sent and connections closed after it is released.
    std::mutex m_ListLock;
    std::list<Entry> m_Entries;
    // The run lock: held by run for its whole loop; Stop takes it after
    // setting the flag to wait for the loop's end.
    std::mutex m_StopLock;
    // Guards m_Placeholder; making it takes g_muxManUniqID under it.
    std::mutex m_PlaceholderLock;
    std::shared_ptr<Api_Manager> m_Placeholder;
    // Guards m_Clock; a leaf (the installed clock is called under it).
    std::mutex m_ClockLock;
    Clock m_Clock;
    std::atomic<bool> m_bStop{false};
    std::atomic<time_t> m_nGraceSeconds{kGraceSeconds};
    // A stop ends the pause between two passes at once.
    std::mutex m_WakeLock;
    std::condition_variable m_Wake;
    bool m_bGlobal = false;
};

// The process's watchdog.
extern CApiKeepAlive g_sKeepaliveWatchdog;
// True from the construction of g_sKeepaliveWatchdog until its destruction.
extern std::atomic<bool> g_bKeepaliveOK;

bool IsKeepAliveAvailable();
// Starts g_sKeepaliveWatchdog.run() on a protected detached thread: it
// makes the placeholder manager, then every kPassSeconds sends keep-alive
// requests to silent connections and closes those that stop answering, stay
// after a failed login or owe answers too long.  It ends on
// StopKeepAliveThread or the watchdog's destruction.
void StartKeepAliveThread();
// g_sKeepaliveWatchdog.Stop().
void StopKeepAliveThread();
