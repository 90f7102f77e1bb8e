#include "main/programrunner.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstring>

#include "ombrixapi/apierror.h"

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;

constexpr short kSystemErrorType = 0x307;
// Bytes taken from a pipe per read, and written to the input per write.
constexpr size_t kPieceBytes = 1024;
// Poll interval for the program's end where a process descriptor cannot be
// had (kernels before 5.3).
constexpr int kExitPollMs = 20;

void CloseFd(int& fd)
{
    if (fd >= 0) {
        close(fd);
        fd = -1;
    }
}

struct CPipe {
    int fd[2] = {-1, -1};
    ~CPipe() { CloseBoth(); }
    bool Open() { return pipe2(fd, O_CLOEXEC) == 0; }
    void CloseBoth()
    {
        CloseFd(fd[0]);
        CloseFd(fd[1]);
    }
};

// Blocks SIGPIPE on the calling thread for the run, so that writing to an
// input pipe the program has closed gives EPIPE instead of ending the
// service; a SIGPIPE the run raised is taken back before the mask returns.
class CSigPipeBlock {
public:
    CSigPipeBlock()
    {
        sigset_t pipeSet;
        sigemptyset(&pipeSet);
        sigaddset(&pipeSet, SIGPIPE);
        pthread_sigmask(SIG_BLOCK, &pipeSet, &m_Old);
    }
    ~CSigPipeBlock() { pthread_sigmask(SIG_SETMASK, &m_Old, nullptr); }
    // After a write failed with EPIPE: takes the signal it raised.
    void Consume()
    {
        if (sigismember(&m_Old, SIGPIPE) == 1)
            return;  // blocked by the caller already: it is the caller's
        sigset_t pipeSet;
        sigemptyset(&pipeSet);
        sigaddset(&pipeSet, SIGPIPE);
        const timespec zero{0, 0};
        while (sigtimedwait(&pipeSet, nullptr, &zero) < 0 && errno == EINTR) {
        }
    }

private:
    sigset_t m_Old;
};

// The child between fork and exec: only async-signal-safe calls.
[[noreturn]] void RunChild(char* const* argv, int nInput, int nOutput, int nErrors, int nReport, int nMaxFd)
{
    setpgid(0, 0);
    // Handlers of the service are not the program's; ignored signals stay
    // ignored across exec, so SIGPIPE is set back explicitly.
    for (int nSignal = 1; nSignal < NSIG; ++nSignal) {
        if (nSignal == SIGKILL || nSignal == SIGSTOP)
            continue;
        struct sigaction current {};
        if (sigaction(nSignal, nullptr, &current) != 0)
            continue;
        if (current.sa_handler != SIG_DFL || nSignal == SIGPIPE) {
            struct sigaction dfl {};
            dfl.sa_handler = SIG_DFL;
            sigemptyset(&dfl.sa_mask);
            sigaction(nSignal, &dfl, nullptr);
        }
    }
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);

    const int sources[3] = {nInput, nOutput, nErrors};
    for (int nTarget = 0; nTarget < 3; ++nTarget) {
        if (sources[nTarget] == nTarget) {
            fcntl(nTarget, F_SETFD, 0);
        } else if (dup2(sources[nTarget], nTarget) < 0) {
            const int nError = errno;
            (void)!write(nReport, &nError, sizeof(nError));
            _exit(255);
        }
    }
    // Every other descriptor, those of other runs and of the listener
    // included, goes; the report pipe closes itself at exec.
    bool bClosed = true;
    if (nReport > 3)
        bClosed = syscall(SYS_close_range, 3u, static_cast<unsigned>(nReport - 1), 0u) == 0;
    bClosed = syscall(SYS_close_range, static_cast<unsigned>(nReport + 1), ~0u, 0u) == 0 && bClosed;
    if (!bClosed) {
        for (int fd = 3; fd < nMaxFd; ++fd)
            if (fd != nReport)
                close(fd);
    }

    execve(argv[0], argv, environ);
    const int nError = errno;
    (void)!write(nReport, &nError, sizeof(nError));
    _exit(255);
}

int OpenProcessFd(pid_t pid)
{
#ifdef SYS_pidfd_open
    const long fd = syscall(SYS_pidfd_open, pid, 0);
    if (fd >= 0)
        fcntl(static_cast<int>(fd), F_SETFD, FD_CLOEXEC);
    return static_cast<int>(fd);
#else
    (void)pid;
    return -1;
#endif
}

int MillisecondsUntil(Clock::time_point tEnd)
{
    const auto nLeft = std::chrono::duration_cast<std::chrono::milliseconds>(tEnd - Clock::now()).count();
    return static_cast<int>(std::clamp<long long>(nLeft, 0, 60 * 1000));
}

void RecordStatus(int nStatus, SProgramRun& run)
{
    if (WIFEXITED(nStatus)) {
        run.nExitStatus = WEXITSTATUS(nStatus);
        run.nSignal = 0;
    } else if (WIFSIGNALED(nStatus)) {
        run.nExitStatus = -1;
        run.nSignal = WTERMSIG(nStatus);
    }
}

} // namespace

bool RunProgram(const std::string& sPath, const std::vector<std::string>& arguments, const std::string* pInput,
                const SRunLimits& limits, SProgramRun& run, CApiError& error)
{
    run = SProgramRun();
    CPipe input, output, errors, report;
    for (CPipe* pPipe : {&input, &output, &errors, &report}) {
        if (!pPipe->Open()) {
            error.SetSystemError();
            return false;
        }
    }

    // Everything the child needs is made before the fork.
    std::vector<std::string> words;
    words.reserve(arguments.size() + 1);
    words.push_back(sPath);
    words.insert(words.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv;
    argv.reserve(words.size() + 1);
    for (std::string& sWord : words)
        argv.push_back(sWord.data());
    argv.push_back(nullptr);

    // Where closing descriptors one by one stops, should close_range be
    // missing: the soft limit, 1024 when it is unknown or unlimited.
    rlimit limit{};
    int nMaxFd = 1024;
    if (getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY && limit.rlim_cur > 0)
        nMaxFd = static_cast<int>(std::min<rlim_t>(limit.rlim_cur, 1 << 20));

    CSigPipeBlock sigPipe;
    // No handler of the service may run in the child before it has reset
    // them: every signal is blocked across the fork.
    sigset_t all, oldMask;
    sigfillset(&all);
    pthread_sigmask(SIG_SETMASK, &all, &oldMask);
    const pid_t pid = fork();
    if (pid == 0)
        RunChild(argv.data(), input.fd[0], output.fd[1], errors.fd[1], report.fd[1], nMaxFd);
    const int nForkError = errno;
    pthread_sigmask(SIG_SETMASK, &oldMask, nullptr);
    if (pid < 0) {
        errno = nForkError;
        error.SetSystemError();
        return false;
    }
    // Both sides set the group, so a kill at the time limit finds it
    // whichever runs first.
    setpgid(pid, pid);
    CloseFd(input.fd[0]);
    CloseFd(output.fd[1]);
    CloseFd(errors.fd[1]);
    CloseFd(report.fd[1]);

    const bool bInput = pInput != nullptr && !pInput->empty();
    // Up to its first zero byte, as a text.
    const size_t nInputBytes = bInput ? std::min(pInput->size(), std::strlen(pInput->c_str())) : 0;
    size_t nInputSent = 0;
    if (nInputBytes == 0)
        CloseFd(input.fd[1]);
    else
        fcntl(input.fd[1], F_SETFL, fcntl(input.fd[1], F_GETFL) | O_NONBLOCK);

    int nProcessFd = OpenProcessFd(pid);
    const Clock::time_point tDeadline = Clock::now() + limits.timeLimit;
    Clock::time_point tLingerEnd{};
    bool bEnded = false;
    auto ended = [&](int nStatus) {
        RecordStatus(nStatus, run);
        bEnded = true;
        tLingerEnd = Clock::now() + limits.linger;
        CloseFd(nProcessFd);
        // Nothing reads the input any more.
        CloseFd(input.fd[1]);
    };

    while (!bEnded || output.fd[0] >= 0 || errors.fd[0] >= 0) {
        if (bEnded && Clock::now() >= tLingerEnd)
            break;
        if (!bEnded && Clock::now() >= tDeadline) {
            kill(-pid, SIGKILL);
            kill(pid, SIGKILL);
            run.bTimedOut = true;
            int nStatus = 0;
            while (waitpid(pid, &nStatus, 0) < 0 && errno == EINTR) {
            }
            ended(nStatus);
            continue;
        }

        pollfd fds[4];
        int nCount = 0;
        int nOutIndex = -1, nErrIndex = -1, nInIndex = -1, nProcIndex = -1;
        if (output.fd[0] >= 0) {
            nOutIndex = nCount;
            fds[nCount++] = {output.fd[0], POLLIN, 0};
        }
        if (errors.fd[0] >= 0) {
            nErrIndex = nCount;
            fds[nCount++] = {errors.fd[0], POLLIN, 0};
        }
        if (input.fd[1] >= 0) {
            nInIndex = nCount;
            fds[nCount++] = {input.fd[1], POLLOUT, 0};
        }
        if (!bEnded && nProcessFd >= 0) {
            nProcIndex = nCount;
            fds[nCount++] = {nProcessFd, POLLIN, 0};
        }
        int nTimeout = MillisecondsUntil(bEnded ? tLingerEnd : tDeadline);
        if (!bEnded && nProcessFd < 0)
            nTimeout = std::min(nTimeout, kExitPollMs);
        const int nReady = poll(fds, static_cast<nfds_t>(nCount), nTimeout);
        if (nReady < 0 && errno != EINTR)
            break;  // cannot happen with valid descriptors; the run ends below

        auto drain = [](int& fd, std::string& sText) {
            char buffer[kPieceBytes];
            const ssize_t nRead = read(fd, buffer, sizeof(buffer));
            if (nRead > 0)
                sText.append(buffer, static_cast<size_t>(nRead));
            else if (nRead == 0 || (errno != EINTR && errno != EAGAIN))
                CloseFd(fd);  // end of file, or a read error ends this pipe
        };
        if (nReady > 0) {
            if (nOutIndex >= 0 && fds[nOutIndex].revents != 0)
                drain(output.fd[0], run.sOutput);
            if (nErrIndex >= 0 && fds[nErrIndex].revents != 0)
                drain(errors.fd[0], run.sErrors);
            if (nInIndex >= 0 && fds[nInIndex].revents != 0 && input.fd[1] >= 0) {
                const size_t nPiece = std::min(kPieceBytes, nInputBytes - nInputSent);
                const ssize_t nWritten = write(input.fd[1], pInput->data() + nInputSent, nPiece);
                if (nWritten > 0)
                    nInputSent += static_cast<size_t>(nWritten);
                else if (nWritten < 0 && errno == EPIPE)
                    sigPipe.Consume();
                if ((nWritten < 0 && errno != EINTR && errno != EAGAIN) || nInputSent == nInputBytes)
                    CloseFd(input.fd[1]);
            }
        }
        if (!bEnded && (nProcessFd < 0 || (nProcIndex >= 0 && fds[nProcIndex].revents != 0))) {
            int nStatus = 0;
            const pid_t nDone = waitpid(pid, &nStatus, WNOHANG);
            if (nDone == pid)
                ended(nStatus);
            else if (nDone < 0 && errno == ECHILD)
                ended(0);  // reaped elsewhere: the status is lost
        }
    }
    if (!bEnded) {
        // Left the loop on a poll failure: the program is stopped, not left.
        kill(-pid, SIGKILL);
        int nStatus = 0;
        while (waitpid(pid, &nStatus, 0) < 0 && errno == EINTR) {
        }
        ended(nStatus);
    }
    input.CloseBoth();
    output.CloseBoth();
    errors.CloseBoth();
    CloseFd(nProcessFd);

    // The report pipe holds the exec's error number when it failed, else
    // nothing (the child's end closed at exec).
    int nExecError = 0;
    ssize_t nReport;
    while ((nReport = read(report.fd[0], &nExecError, sizeof(nExecError))) < 0 && errno == EINTR) {
    }
    if (nReport == static_cast<ssize_t>(sizeof(nExecError))) {
        run = SProgramRun();
        error.SetError(nExecError, nullptr, kSystemErrorType);
        error.AddErrorText(sPath.c_str());
        return false;
    }
    error.Clear();
    return true;
}
