#include "program/supervisor.h"

#include <signal.h>
#include <sys/wait.h>

#include <cerrno>
#include <cstdio>

#include "ombrixapi/apierror.h"
#include "platform/logger.h"
#include "platform/platform.h"

namespace {

// Level of the system log for errors.
constexpr int kSupervisorLogError = 2;

bool IsCountedFailure(int nStatus)
{
    return WIFEXITED(nStatus) && WEXITSTATUS(nStatus) == kWorkerFailedStatus;
}

bool IsStoppedForGood(int nStatus)
{
    return WIFEXITED(nStatus) && WEXITSTATUS(nStatus) == kWorkerStoppedForGoodStatus;
}

void ReportStartFailure()
{
    CApiError error;
    error.SetSystemError();
    error.AddErrorText("Failed to start the process");
    std::printf("%s\n", error.m_sText.c_str());
    std::fflush(stdout);
    g_PlatformLogger.LogMessage(error.m_sText.c_str(), 0, kSupervisorLogError);
}

} // namespace

CWorkerFailureCount::CWorkerFailureCount(time_t tStart)
{
    PlatformLocalTime(static_cast<long>(tStart), &m_tmMostRecentFail);
}

bool CWorkerFailureCount::Count(time_t tNow)
{
    struct tm tmToday {};
    PlatformLocalTime(static_cast<long>(tNow), &tmToday);
    const bool bNewDay = tmToday.tm_mday > m_tmMostRecentFail.tm_mday ||
                         tmToday.tm_mon > m_tmMostRecentFail.tm_mon ||
                         tmToday.tm_year > m_tmMostRecentFail.tm_year;
    m_tmMostRecentFail = tmToday;
    if (bNewDay) {
        m_nFailed = 1;
        return true;
    }
    const int nBefore = m_nFailed++;
    return nBefore <= 8;
}

SupervisorHooks ProcessSupervisorHooks(std::function<int()> fnWorkerBody)
{
    SupervisorHooks hooks;
    hooks.fnRunWorker = [fnWorkerBody](int& nStatus) -> pid_t {
        std::fflush(nullptr);
        const pid_t nPid = fork();
        if (nPid < 0)
            return -1;
        if (nPid == 0) {
            nStatus = fnWorkerBody();
            return 0;
        }
        int nWaitStatus = 0;
        while (waitpid(nPid, &nWaitStatus, 0) < 0) {
            if (errno != EINTR) {
                nWaitStatus = 0;
                break;
            }
        }
        nStatus = nWaitStatus;
        return nPid;
    };
    hooks.fnNow = [] { return time(nullptr); };
    hooks.fnPause = [] { PlatformSleep(1); };
    hooks.fnProcessExists = [](pid_t nPid) { return kill(nPid, 0) == 0; };
    return hooks;
}

int service_main(const SupervisorHooks& hooks)
{
    CWorkerFailureCount failures(hooks.fnNow());
    for (;;) {
        int nStatus = 0;
        const pid_t nPid = hooks.fnRunWorker(nStatus);
        if (nPid < 0) {
            ReportStartFailure();
            return 0;
        }
        if (nPid == 0)
            return nStatus;
        if (IsStoppedForGood(nStatus))
            return 0;
        if (IsCountedFailure(nStatus) && !failures.Count(hooks.fnNow()))
            return 0;
        hooks.fnPause();
        while (hooks.fnProcessExists(nPid))
            hooks.fnPause();
    }
}
