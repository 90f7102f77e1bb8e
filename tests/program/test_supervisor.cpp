// The supervisor loop with a scripted worker and clock: which worker ends
// are counted, when the daily limit or a worker stopped for good stops the
// restarts, how it pauses, and
// what a worker process and a failed start return.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <syslog.h>
#include <unistd.h>

#include <cerrno>
#include <ctime>
#include <string>
#include <vector>

#include "common/capturedlog.h"
#include "common/timezone.h"
#include "program/supervisor.h"

namespace {

// Wait statuses as waitpid reports them.
int Exited(int nCode)
{
    return nCode << 8;
}
constexpr int kKilled = SIGKILL;

// One scripted worker: how it ends and the clock when it has ended.
struct ScriptedRun {
    int nWaitStatus;
    time_t tEnd;
};

// Runs the supervisor over the script; a worker start beyond its end fails
// as fork does (EAGAIN).
class CScriptedSupervisor {
public:
    CScriptedSupervisor(time_t tStart, std::vector<ScriptedRun> runs) : m_tNow(tStart), m_Runs(std::move(runs))
    {
    }

    int Run()
    {
        SupervisorHooks hooks;
        hooks.fnRunWorker = [this](int& nStatus) -> pid_t {
            const size_t nIndex = m_nStarted++;
            if (nIndex >= m_Runs.size()) {
                errno = EAGAIN;
                return -1;
            }
            m_tNow = m_Runs[nIndex].tEnd;
            nStatus = m_Runs[nIndex].nWaitStatus;
            return static_cast<pid_t>(1000 + nIndex);
        };
        hooks.fnNow = [this] { return m_tNow; };
        hooks.fnPause = [this] { ++m_nPauses; };
        hooks.fnProcessExists = [this](pid_t nPid) {
            m_Probed.push_back(nPid);
            return m_nStillThere-- > 0;
        };
        return service_main(hooks);
    }

    time_t m_tNow;
    std::vector<ScriptedRun> m_Runs;
    size_t m_nStarted = 0;
    int m_nPauses = 0;
    int m_nStillThere = 0;  // probes that find the old worker still there
    std::vector<pid_t> m_Probed;
};

// n runs ending with the status, one minute apart from tFirst on.
std::vector<ScriptedRun> Runs(int n, int nWaitStatus, time_t tFirst)
{
    std::vector<ScriptedRun> runs;
    for (int i = 0; i < n; ++i)
        runs.push_back({nWaitStatus, tFirst + 60 * i});
    return runs;
}

std::vector<ScriptedRun> operator+(std::vector<ScriptedRun> a, const std::vector<ScriptedRun>& b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

} // namespace

TEST(Supervisor, TenthFailureOfADayStopsAndANewDayCountsFromOne)
{
    const time_t tStart = LocalTime(2024, 3, 10, 8, 0);
    const time_t tEvening = LocalTime(2024, 3, 10, 23, 0);
    const time_t tNextDay = LocalTime(2024, 3, 11, 0, 30);
    struct Case {
        const char* pszName;
        time_t tStart;
        std::vector<ScriptedRun> runs;
        size_t nStarted;  // workers started before the supervisor ended
    };
    const Case cases[] = {
        {"ten failures on one day: the tenth stops", tStart, Runs(11, Exited(123), tStart + 60), 10},
        {"nine failures before midnight, the count restarts at 1 after it", tStart,
         Runs(9, Exited(123), tEvening) + Runs(11, Exited(123), tNextDay), 19},
        {"a first failure on a later day than the start counts 1", tStart,
         Runs(11, Exited(123), tNextDay), 10},
        {"a new month with a smaller day of month is a new day", LocalTime(2024, 1, 31, 8, 0),
         Runs(9, Exited(123), LocalTime(2024, 1, 31, 9, 0)) +
             Runs(11, Exited(123), LocalTime(2024, 2, 1, 9, 0)),
         19},
        {"a new year is a new day", LocalTime(2023, 12, 31, 8, 0),
         Runs(9, Exited(123), LocalTime(2023, 12, 31, 9, 0)) +
             Runs(11, Exited(123), LocalTime(2024, 1, 1, 9, 0)),
         19},
        {"status 0 (failed self-test) and other ends are not counted", tStart,
         Runs(9, Exited(123), tStart + 60) + Runs(5, Exited(0), tStart + 3600) +
             Runs(2, kKilled, tStart + 7200) + Runs(3, Exited(1), tStart + 7300) +
             Runs(2, Exited(123), tStart + 9000),
         20},
        {"workers that never fail run until a start fails", tStart, Runs(25, Exited(0), tStart + 60), 26},
        {"a worker stopped for good is the last, whatever the count", tStart,
         Runs(2, Exited(0), tStart + 60) + Runs(9, Exited(123), tStart + 120) +
             Runs(1, Exited(kWorkerStoppedForGoodStatus), tStart + 600) + Runs(3, Exited(0), tStart + 700),
         12},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pszName);
        CScriptedSupervisor supervisor(c.tStart, c.runs);
        EXPECT_EQ(supervisor.Run(), 0);
        EXPECT_EQ(supervisor.m_nStarted, c.nStarted);
    }
}

TEST(Supervisor, PausesASecondAndWhileTheOldProcessStillExists)
{
    const time_t tStart = LocalTime(2024, 3, 10, 8, 0);
    CScriptedSupervisor supervisor(tStart, Runs(1, Exited(0), tStart) + Runs(1, Exited(123), tStart));
    supervisor.m_nStillThere = 2;
    EXPECT_EQ(supervisor.Run(), 0);
    EXPECT_EQ(supervisor.m_nStarted, 3u);
    // First worker: one second, then two more while its id still exists.
    // Second worker: one second, its id gone at the first probe.
    EXPECT_EQ(supervisor.m_nPauses, 3 + 1);
    EXPECT_EQ(supervisor.m_Probed, (std::vector<pid_t>{1000, 1000, 1000, 1001}));
}

TEST(Supervisor, FailedStartIsPrintedAndLoggedAndEndsWithZero)
{
    CCapturedLog log;
    CScriptedSupervisor supervisor(time(nullptr), {});
    EXPECT_EQ(supervisor.Run(), 0);
    EXPECT_EQ(supervisor.m_nPauses, 0);
    const std::vector<std::string> errors = log.Texts(LOG_ERR);
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_NE(errors[0].find("Failed to start the process"), std::string::npos) << errors[0];
    EXPECT_NE(errors[0].find(strerror(EAGAIN)), std::string::npos) << errors[0];
}

TEST(Supervisor, WorkerProcessLeavesTheLoopWithItsBodysStatus)
{
    SupervisorHooks hooks;
    hooks.fnRunWorker = [](int& nStatus) -> pid_t {
        nStatus = kWorkerFailedStatus;
        return 0;
    };
    int nPauses = 0;
    hooks.fnNow = [] { return time(nullptr); };
    hooks.fnPause = [&nPauses] { ++nPauses; };
    hooks.fnProcessExists = [](pid_t) { return false; };
    EXPECT_EQ(service_main(hooks), kWorkerFailedStatus);
    EXPECT_EQ(nPauses, 0);
}

TEST(Supervisor, ProcessHooksRunTheBodyInAChildAndWaitForIt)
{
    const pid_t nParent = getpid();
    SupervisorHooks hooks = ProcessSupervisorHooks([nParent] { return getpid() != nParent ? 7 : 99; });
    int nStatus = -1;
    const pid_t nPid = hooks.fnRunWorker(nStatus);
    if (nPid == 0)
        _exit(nStatus);  // the child: leave with the body's status
    ASSERT_GT(nPid, 0);
    ASSERT_TRUE(WIFEXITED(nStatus));
    EXPECT_EQ(WEXITSTATUS(nStatus), 7);
    EXPECT_FALSE(hooks.fnProcessExists(nPid));  // reaped: the id is gone
    EXPECT_TRUE(hooks.fnProcessExists(getpid()));
}
