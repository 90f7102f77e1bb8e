// Debug trace of the programs: tab-separated trace lines, one line per thread
// at a time, written to the trace file while the debug switch is on; the
// register of running protected threads that the process waits for at exit;
// the event history of message-connection objects; and CQvTimer, which traces
// statements that take 6 seconds or more.
//
//   if (g_Debug.IsEnabled())
//       g_Debug << __FILE__ << __LINE__ << "Connecting" << nPort;
//   g_Debug.EndLine(0);
//
// Every operation returns the object so that calls chain.  All of them do
// nothing before g_Debug is constructed and after it is destroyed.
#pragma once

#include <atomic>
#include <condition_variable>
#include <map>
#include <mutex>
#include <string>

class CQvTimer;

class CQvDebug {
public:
    CQvDebug();
    CQvDebug(const CQvDebug&) = delete;
    CQvDebug& operator=(const CQvDebug&) = delete;
    // Waits until no protected thread is registered, then closes the trace file.
    ~CQvDebug();

    bool IsEnabled() const { return m_bEnabled.load(std::memory_order_relaxed); }
    void SetEnabled(bool bEnabled) { m_bEnabled.store(bEnabled, std::memory_order_relaxed); }

    // Appends a tab and the text to the calling thread's pending line; an empty
    // line first receives "<thread id>/<time in seconds>".
    CQvDebug& operator<<(const char* pszText);
    CQvDebug& operator<<(const std::string& sText);
    CQvDebug& operator<<(int nValue);
    CQvDebug& operator<<(unsigned nValue);
    CQvDebug& operator<<(long nValue);
    CQvDebug& operator<<(unsigned long nValue);
    CQvDebug& operator<<(long long nValue);
    CQvDebug& operator<<(float fValue);
    CQvDebug& operator<<(double dValue);
    CQvDebug& operator<<(bool bValue);
    CQvDebug& operator<<(const CQvTimer& timer);

    // keep 0: writes the calling thread's pending line and empties it; any
    // other value leaves it pending.
    CQvDebug& EndLine(int nKeep = 0);
    // Writes at most 8,191 characters of the text and a line feed to the trace
    // file in one write; opens the file on first use (O_NOFOLLOW,
    // O_CLOEXEC, mode 0600) and gives up silently when it cannot be opened.
    CQvDebug& WriteLine(const char* pszText);

    // Running-threads register: "<file>(<line>) - <start time>" by thread id.
    CQvDebug& RegisterThread(const char* pszFile, int nLine);
    CQvDebug& UnregisterThread();

    // Event history of a message-connection object: 1 Create, 2 Delete (drops
    // the entry of a known object), 3 Connect, 4 Disconnect, 5 Finalize,
    // 6 Cleanup, 7 Initialize, others Unknown(<event>).
    CQvDebug& TraceObjectEvent(long nObjectId, unsigned nEvent, const char* pszName);

    CQvDebug& GetRunningThreads(std::map<long, std::string>& mapOut);
    CQvDebug& GetObjectEvents(std::map<long, std::string>& mapOut);
    // The status view's copies of the two tables, taken under the lock:
    // each registered thread's last recorded position ("<file>(<line>) -
    // <time>", by thread id) and each tracked object's event history (by
    // object id).  mapOut is cleared first and stays empty while the debug
    // switch is off.
    CQvDebug& GetThreadPositions(std::map<long, std::string>& mapOut);
    CQvDebug& GetObjectHistories(std::map<long, std::string>& mapOut);

    // Thread id used in trace lines: pthread_self in the main thread, the
    // kernel thread id elsewhere.
    static long CurrentThreadId();

    // Descriptor of the open trace file, -1 when none.
    int TraceDescriptor() const { return m_nTraceFd.load(); }

    // File names, set at construction by GDebug; the program's options
    // (--outfile, --errfile, --logfile) replace the first three before any
    // output is written.  A relative name lies in the private directory for
    // debug files.  The output and error names are handed on to the daemon
    // start-up, which redirects standard output and error to them.
    void SetOutputFile(const std::string& sName);
    void SetErrorFile(const std::string& sName);
    void SetTraceFile(const std::string& sName);
    void SetConfigFile(const std::string& sName);
    std::string GetOutputFile();
    std::string GetErrorFile();
    std::string GetTraceFile();
    std::string GetConfigFile();

private:
    bool Usable() const;
    CQvDebug& Append(const char* pszText);
    void WriteLocked(const char* pszText);

    std::atomic<bool> m_bEnabled{false};
    // Guards the file names, the trace descriptor and the thread and
    // object registers.  Taken after the start handshake and the thread
    // groups' locks; the only lock under it is the private-directory mutex
    // (the trace file's path is made when it is first opened).  Never log
    // through the platform logger or start a thread under it.
    std::mutex m_Lock;
    // Signalled whenever the register of running threads changes.
    std::condition_variable m_ThreadsChanged;
    std::map<long, std::string> m_PendingLines;
    std::map<long, std::string> m_RunningThreads;
    std::map<long, std::string> m_ObjectHistory;
    std::string m_sOutputFile;
    std::string m_sErrorFile;
    std::string m_sTraceFile;
    std::string m_sConfigFile;
    std::atomic<int> m_nTraceFd{-1};
    bool m_bTraceOpen = false;
    bool m_bAlive = true;
};

// Sets the four file names of the debug object from g_nProductionID: the
// program name ("qvcmdd" for 11, "qvsystem" otherwise, the server's id 0
// among them) followed by ".out", ".err", ".log" and ".cfg".  The constructor
// of g_Debug calls it before main; a program that sets another id calls it
// again after setting the id.
void GDebug(CQvDebug& debug);

extern CQvDebug g_Debug;

// Traces a statement that takes too long: when the debug switch is on at
// construction and at destruction and 6 or more seconds have passed, the
// destructor writes one trace line with the elapsed seconds and the text.
class CQvTimer {
public:
    explicit CQvTimer(const char* pszText);
    CQvTimer(const CQvTimer&) = delete;
    CQvTimer& operator=(const CQvTimer&) = delete;
    ~CQvTimer();

    const std::string& Text() const { return m_sText; }

    // The clock the timers read, in whole seconds (null: the system time).
    // For tests that must not wait for real seconds; set it before the
    // timers are built.
    using ClockFn = long (*)();
    static void SetClock(ClockFn fn);

private:
    std::string m_sText;
    long m_nStart = 0;
};
