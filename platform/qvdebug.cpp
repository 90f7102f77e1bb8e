// Debug trace, running-threads register and connection-object history.
#include "platform/qvdebug.h"

#include <fcntl.h>
#include <pthread.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "platform/platform.h"

namespace {

// Marks g_Debug as usable: set by its constructor, cleared by its destructor.
// Constant-initialised, so it reads false before g_Debug is constructed.
std::atomic<bool> s_bDebugUsable{false};

// Longest trace line written, without its line feed.
constexpr size_t kMaxTraceLine = 8191;

// Source-file name written by the timer's trace line.
constexpr const char* kThisFile = "qvdebug.cpp";

long Now()
{
    return static_cast<long>(time(nullptr));
}

} // namespace

CQvDebug g_Debug;

void GDebug(CQvDebug& debug)
{
    const char* pszProgram = (g_nProductionID == 11) ? "qvcmdd" : "qvsystem";
    const std::string sProgram(pszProgram);
    debug.SetOutputFile(sProgram + ".out");
    debug.SetErrorFile(sProgram + ".err");
    debug.SetTraceFile(sProgram + ".log");
    debug.SetConfigFile(sProgram + ".cfg");
}

CQvDebug::CQvDebug()
{
    GDebug(*this);
    if (this == &g_Debug)
        s_bDebugUsable.store(true);
}

CQvDebug::~CQvDebug()
{
    std::unique_lock<std::mutex> lock(m_Lock);
    m_ThreadsChanged.wait(lock, [this] { return m_RunningThreads.empty(); });
    if (m_bTraceOpen) {
        int nFd = m_nTraceFd.exchange(-1);
        while (close(nFd) != 0 && errno == EINTR) {
        }
        m_bTraceOpen = false;
    }
    m_bAlive = false;
    if (this == &g_Debug)
        s_bDebugUsable.store(false);
}

bool CQvDebug::Usable() const
{
    return (this == &g_Debug) ? s_bDebugUsable.load() : m_bAlive;
}

long CQvDebug::CurrentThreadId()
{
    if (getpid() == gettid())
        return static_cast<long>(pthread_self());
    return static_cast<long>(gettid());
}

void CQvDebug::SetOutputFile(const std::string& sName)
{
    std::string sOut, sErr;
    {
        std::lock_guard<std::mutex> guard(m_Lock);
        m_sOutputFile = sName;
        sOut = m_sOutputFile;
        sErr = m_sErrorFile;
    }
    if (this == &g_Debug)
        PlatformSetDaemonOutputFiles(sOut, sErr);
}

void CQvDebug::SetErrorFile(const std::string& sName)
{
    std::string sOut, sErr;
    {
        std::lock_guard<std::mutex> guard(m_Lock);
        m_sErrorFile = sName;
        sOut = m_sOutputFile;
        sErr = m_sErrorFile;
    }
    if (this == &g_Debug)
        PlatformSetDaemonOutputFiles(sOut, sErr);
}

void CQvDebug::SetTraceFile(const std::string& sName)
{
    std::lock_guard<std::mutex> guard(m_Lock);
    m_sTraceFile = sName;
}

void CQvDebug::SetConfigFile(const std::string& sName)
{
    std::lock_guard<std::mutex> guard(m_Lock);
    m_sConfigFile = sName;
}

std::string CQvDebug::GetOutputFile()
{
    std::lock_guard<std::mutex> guard(m_Lock);
    return m_sOutputFile;
}

std::string CQvDebug::GetErrorFile()
{
    std::lock_guard<std::mutex> guard(m_Lock);
    return m_sErrorFile;
}

std::string CQvDebug::GetTraceFile()
{
    std::lock_guard<std::mutex> guard(m_Lock);
    return m_sTraceFile;
}

std::string CQvDebug::GetConfigFile()
{
    std::lock_guard<std::mutex> guard(m_Lock);
    return m_sConfigFile;
}

CQvDebug& CQvDebug::Append(const char* pszText)
{
    if (!Usable())
        return *this;
    const long nThread = CurrentThreadId();
    std::lock_guard<std::mutex> guard(m_Lock);
    std::string& sLine = m_PendingLines[nThread];
    if (sLine.empty()) {
        char szHead[64];
        snprintf(szHead, sizeof(szHead), "%ld/%ld", nThread, Now());
        sLine = szHead;
    }
    sLine += '\t';
    sLine += pszText ? pszText : "(null)";
    return *this;
}

CQvDebug& CQvDebug::operator<<(const char* pszText)
{
    return Append(pszText);
}

CQvDebug& CQvDebug::operator<<(const std::string& sText)
{
    return Append(sText.c_str());
}

#define QV_TRACE_FORMAT(fmt, value)                                                      \
    do {                                                                                 \
        char szValue[256];                                                               \
        snprintf(szValue, sizeof(szValue), fmt, value);                                  \
        return Append(szValue);                                                          \
    } while (0)

CQvDebug& CQvDebug::operator<<(int nValue)
{
    QV_TRACE_FORMAT("%d", nValue);
}

CQvDebug& CQvDebug::operator<<(unsigned nValue)
{
    QV_TRACE_FORMAT("%u", nValue);
}

CQvDebug& CQvDebug::operator<<(long nValue)
{
    QV_TRACE_FORMAT("%ld", nValue);
}

CQvDebug& CQvDebug::operator<<(unsigned long nValue)
{
    QV_TRACE_FORMAT("%lu", nValue);
}

CQvDebug& CQvDebug::operator<<(long long nValue)
{
    QV_TRACE_FORMAT("%lld", nValue);
}

CQvDebug& CQvDebug::operator<<(float fValue)
{
    QV_TRACE_FORMAT("%f", static_cast<double>(fValue));
}

CQvDebug& CQvDebug::operator<<(double dValue)
{
    QV_TRACE_FORMAT("%lf", dValue);
}

#undef QV_TRACE_FORMAT

CQvDebug& CQvDebug::operator<<(bool bValue)
{
    return Append(bValue ? "True" : "False");
}

CQvDebug& CQvDebug::operator<<(const CQvTimer& timer)
{
    return Append(timer.Text().c_str());
}

CQvDebug& CQvDebug::EndLine(int nKeep)
{
    if (nKeep != 0 || !Usable())
        return *this;
    const long nThread = CurrentThreadId();
    std::lock_guard<std::mutex> guard(m_Lock);
    auto it = m_PendingLines.find(nThread);
    if (it == m_PendingLines.end())
        return *this;
    std::string sLine = std::move(it->second);
    m_PendingLines.erase(it);
    if (!sLine.empty())
        WriteLocked(sLine.c_str());
    return *this;
}

CQvDebug& CQvDebug::WriteLine(const char* pszText)
{
    if (!Usable())
        return *this;
    std::lock_guard<std::mutex> guard(m_Lock);
    WriteLocked(pszText);
    return *this;
}

// Caller holds m_Lock.  The whole line goes out in one write call so that
// lines of different threads (and processes appending to the same file)
// never interleave.
void CQvDebug::WriteLocked(const char* pszText)
{
    if (!m_bTraceOpen) {
        if (m_sTraceFile.empty())
            return;
        const std::string sPath = PlatformPrivateFilePath(m_sTraceFile);
        int nFd;
        do {
            nFd = open(sPath.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_NOFOLLOW | O_CLOEXEC, 0600);
        } while (nFd < 0 && errno == EINTR);
        if (nFd < 0)
            return; // no trace file: tracing stays silent
        m_nTraceFd.store(nFd);
        m_bTraceOpen = true;
    }
    std::string sLine(pszText ? pszText : "", 0,
                      pszText ? strnlen(pszText, kMaxTraceLine) : 0);
    sLine += '\n';
    const int nFd = m_nTraceFd.load();
    PlatformWriteAll(nFd, sLine.data(), sLine.size());
}

CQvDebug& CQvDebug::RegisterThread(const char* pszFile, int nLine)
{
    if (!Usable())
        return *this;
    char szEntry[1024];
    snprintf(szEntry, sizeof(szEntry), "%s(%d) - %ld", pszFile ? pszFile : "", nLine, Now());
    const long nThread = CurrentThreadId();
    {
        std::lock_guard<std::mutex> guard(m_Lock);
        m_RunningThreads[nThread] = szEntry;
    }
    m_ThreadsChanged.notify_all();
    return *this;
}

CQvDebug& CQvDebug::UnregisterThread()
{
    if (!Usable())
        return *this;
    const long nThread = CurrentThreadId();
    {
        std::lock_guard<std::mutex> guard(m_Lock);
        m_RunningThreads.erase(nThread);
        // A pending line of an ending thread would otherwise stay forever
        // (and be inherited by a later thread with the same id).
        m_PendingLines.erase(nThread);
        // Signalled under the lock: the waiter at process exit destroys the
        // condition as soon as it sees the register empty.
        m_ThreadsChanged.notify_all();
    }
    return *this;
}

CQvDebug& CQvDebug::TraceObjectEvent(long nObjectId, unsigned nEvent, const char* pszName)
{
    if (!Usable())
        return *this;
    static const char* const s_apszEvents[] = {nullptr,    "Create",  "Delete",
                                               "Connect",  "Disconnect", "Finalize",
                                               "Cleanup",  "Initialize"};
    const long nThread = CurrentThreadId();
    char szEvent[128];
    if (nEvent >= 1 && nEvent <= 7)
        snprintf(szEvent, sizeof(szEvent), "%ld/%ld %s", nThread, Now(), s_apszEvents[nEvent]);
    else
        snprintf(szEvent, sizeof(szEvent), "%ld/%ld Unknown(%d)", nThread, Now(),
                 static_cast<int>(nEvent));

    std::lock_guard<std::mutex> guard(m_Lock);
    auto it = m_ObjectHistory.find(nObjectId);
    if (it == m_ObjectHistory.end()) {
        m_ObjectHistory.emplace(nObjectId, szEvent);
    } else if (nEvent == 2) {
        m_ObjectHistory.erase(it);
    } else {
        std::string& sHistory = it->second;
        sHistory += ", ";
        sHistory += szEvent;
        if (pszName) {
            sHistory += '(';
            sHistory += pszName;
            sHistory += ')';
        }
    }
    return *this;
}

CQvDebug& CQvDebug::GetRunningThreads(std::map<long, std::string>& mapOut)
{
    if (!Usable())
        return *this;
    std::lock_guard<std::mutex> guard(m_Lock);
    mapOut = m_RunningThreads;
    return *this;
}

CQvDebug& CQvDebug::GetObjectEvents(std::map<long, std::string>& mapOut)
{
    if (!Usable())
        return *this;
    std::lock_guard<std::mutex> guard(m_Lock);
    mapOut = m_ObjectHistory;
    return *this;
}

CQvDebug& CQvDebug::GetThreadPositions(std::map<long, std::string>& mapOut)
{
    mapOut.clear();
    if (!IsEnabled())
        return *this;
    return GetRunningThreads(mapOut);
}

CQvDebug& CQvDebug::GetObjectHistories(std::map<long, std::string>& mapOut)
{
    mapOut.clear();
    if (!IsEnabled())
        return *this;
    return GetObjectEvents(mapOut);
}

namespace {
std::atomic<CQvTimer::ClockFn> s_TimerClock{nullptr};

long TimerNow()
{
    const CQvTimer::ClockFn fn = s_TimerClock.load(std::memory_order_acquire);
    return fn ? fn() : Now();
}
} // namespace

void CQvTimer::SetClock(ClockFn fn)
{
    s_TimerClock.store(fn, std::memory_order_release);
}

CQvTimer::CQvTimer(const char* pszText)
{
    if (g_Debug.IsEnabled()) {
        m_sText = pszText ? pszText : "";
        m_nStart = TimerNow();
    }
}

CQvTimer::~CQvTimer()
{
    if (m_nStart == 0 || !g_Debug.IsEnabled())
        return;
    const long nElapsed = labs(TimerNow() - m_nStart);
    if (nElapsed >= 6) {
        g_Debug << kThisFile << __LINE__ << nElapsed << m_sText;
        g_Debug.EndLine(0);
    }
}
