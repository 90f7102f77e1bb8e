// System log writer.
#include "platform/logger.h"

#include <paths.h>
#include <syslog.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>

#include "platform/logline.h"
#include "platform/platform.h"

CPlatformLogger g_PlatformLogger;

namespace {

// The identity last given to openlog; syslog keeps the pointer, so only
// string literals are stored here.
std::atomic<const char*> s_pszOpenIdentity{nullptr};

// Line receiver of the tests and the system log's socket path.  Allocated
// once and never freed, so that a thread logging during process exit never
// touches a destroyed object.  The mutex guards the sink pointer and the
// socket path only: a leaf, and the sink is called after it is released.
struct SinkHolder {
    std::mutex mutex;
    std::shared_ptr<CPlatformLogger::Sink> sink;
    std::string sLogSocket = _PATH_LOG;
};

SinkHolder& Holder()
{
    static SinkHolder* s_pHolder = new SinkHolder;
    return *s_pHolder;
}

std::atomic<bool> s_bForeground{false};

// Whether the system log's socket took a connection when last looked at, and
// when to look again (steady clock, nanoseconds; 0: at the next line).
std::atomic<bool> s_bLogReachable{true};
std::atomic<int64_t> s_nNextReachableCheck{0};

int64_t SteadyNow()
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// True when the line must go to standard error as well.
bool CopyToStandardError()
{
    if (s_bForeground.load())
        return true;
    const int64_t nNow = SteadyNow();
    int64_t nNext = s_nNextReachableCheck.load();
    // One thread looks; the others go on with the last answer.
    if (nNow >= nNext &&
        s_nNextReachableCheck.compare_exchange_strong(
            nNext, nNow + int64_t{CPlatformLogger::kReachableCheckSeconds} * 1000000000)) {
        std::string sPath;
        {
            SinkHolder& holder = Holder();
            std::lock_guard<std::mutex> guard(holder.mutex);
            sPath = holder.sLogSocket;
        }
        s_bLogReachable.store(IsLogSocketReachable(sPath));
    }
    return !s_bLogReachable.load();
}

} // namespace

CPlatformLogger::~CPlatformLogger()
{
    CloseLog();
}

int CPlatformLogger::PriorityOfLevel(int nLevel)
{
    switch (nLevel) {
    case 0:
        return LOG_INFO;
    case 1:
        return LOG_WARNING;
    default:
        return LOG_ERR;
    }
}

const char* CPlatformLogger::IdentityOf(int nProductionID)
{
    switch (nProductionID) {
    case 0:
        return "Qv-System";
    case 11:
        return "qvcmdd";
    default:
        return "OMBRIX";
    }
}

const char* CPlatformLogger::CurrentIdentity()
{
    const char* psz = s_pszOpenIdentity.load();
    return psz ? psz : IdentityOf(g_nProductionID);
}

void CPlatformLogger::OpenLog()
{
    const char* pszIdentity = IdentityOf(g_nProductionID);
    s_pszOpenIdentity.store(pszIdentity);
    openlog(pszIdentity, LOG_PID, LOG_DAEMON);
    s_nNextReachableCheck.store(0);
}

void CPlatformLogger::LogMessage(const char* pszText, long /*nUnused*/, int nLevel)
{
    if (!pszText)
        pszText = "";
    if (ToSinkOrSystemLog(pszText, nLevel) && CopyToStandardError())
        WriteToStandardError(FormatLogLines(std::chrono::system_clock::now(), PriorityOfLevel(nLevel),
                                            CurrentIdentity(), static_cast<long>(getpid()), pszText));
}

void CPlatformLogger::LogToSystemLog(const char* pszText, int nLevel)
{
    ToSinkOrSystemLog(pszText ? pszText : "", nLevel);
}

bool CPlatformLogger::ToSinkOrSystemLog(const char* pszText, int nLevel)
{
    const int nPriority = PriorityOfLevel(nLevel);
    std::shared_ptr<Sink> pSink;
    {
        SinkHolder& holder = Holder();
        std::lock_guard<std::mutex> guard(holder.mutex);
        pSink = holder.sink;
    }
    if (pSink) {
        (*pSink)(nPriority, pszText);
        return false;
    }
    syslog(nPriority, "%s", pszText);
    return true;
}

void CPlatformLogger::CloseLog()
{
    closelog();
}

CPlatformLogger::Sink CPlatformLogger::SetSink(Sink sink)
{
    SinkHolder& holder = Holder();
    std::shared_ptr<Sink> pNew;
    if (sink)
        pNew = std::make_shared<Sink>(std::move(sink));
    std::shared_ptr<Sink> pOld;
    {
        std::lock_guard<std::mutex> guard(holder.mutex);
        pOld = std::move(holder.sink);
        holder.sink = std::move(pNew);
    }
    // A line being written through the old sink holds a reference to it; no
    // new one can be taken now.  Wait for those lines to end.
    while (pOld && pOld.use_count() > 1)
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    return pOld ? *pOld : Sink();
}

void CPlatformLogger::SetForeground(bool bForeground)
{
    s_bForeground.store(bForeground);
}

void CPlatformLogger::SetSystemLogSocket(const std::string& sPath)
{
    {
        SinkHolder& holder = Holder();
        std::lock_guard<std::mutex> guard(holder.mutex);
        holder.sLogSocket = sPath;
    }
    s_nNextReachableCheck.store(0);
}

std::string CPlatformLogger::DefaultSystemLogSocket()
{
    return _PATH_LOG;
}
