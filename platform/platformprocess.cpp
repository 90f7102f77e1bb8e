// Running a command and turning the process into a daemon.
#include <fcntl.h>
#include <limits.h>
#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <mutex>
#include <string>
#include <vector>

#include "ombrixapi/apierror.h"
#include "platform/platform.h"
#include "platform/platformkeys.h"

#ifndef CLOSE_RANGE_CLOEXEC
#define CLOSE_RANGE_CLOEXEC (1U << 2)
#endif

namespace {

const char s_szSearchPath[] = "/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin";

bool IsBlank(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

// Splits at runs of white space; quotes have no meaning.
std::vector<std::string> SplitWords(const char* pszLine)
{
    std::vector<std::string> words;
    const char* p = pszLine;
    while (*p != '\0') {
        while (*p != '\0' && IsBlank(*p))
            ++p;
        const char* pStart = p;
        while (*p != '\0' && !IsBlank(*p))
            ++p;
        if (p != pStart)
            words.emplace_back(pStart, p);
    }
    return words;
}

// Marks every descriptor from 3 on close-on-exec, so that the program started
// inherits none of the server's sockets and files.  Runs in the child between
// fork and exec: system calls only.
void CloseOnExecFrom3()
{
#ifdef SYS_close_range
    if (syscall(SYS_close_range, 3u, ~0u, CLOSE_RANGE_CLOEXEC) == 0)
        return;
#endif
    long nMax = sysconf(_SC_OPEN_MAX);
    if (nMax < 0 || nMax > 65536)
        nMax = 65536;
    for (int fd = 3; fd < nMax; ++fd) {
        int nFlags = fcntl(fd, F_GETFD);
        if (nFlags >= 0)
            fcntl(fd, F_SETFD, nFlags | FD_CLOEXEC);
    }
}

void AddCommandLine(CApiError& err, const char* pszCommandLine)
{
    err.AddErrorText(pszCommandLine);
}

bool RunWords(std::vector<std::string> words, const char* pszCommandLine, int& nExitCode, CApiError& err);

}  // namespace

const char* PlatformExecSearchPath()
{
    return s_szSearchPath;
}

bool PlatformExec(const char* pszCommandLine, int& nExitCode, CApiError& err)
{
    if (pszCommandLine == nullptr)
        pszCommandLine = "";
    return RunWords(SplitWords(pszCommandLine), pszCommandLine, nExitCode, err);
}

bool PlatformExecArgv(const std::vector<std::string>& argv, int& nExitCode, CApiError& err)
{
    return RunWords(argv, PlatformJoinArgv(argv).c_str(), nExitCode, err);
}

std::string PlatformJoinArgv(const std::vector<std::string>& argv)
{
    std::string sLine;
    for (const std::string& sWord : argv) {
        if (!sLine.empty())
            sLine += ' ';
        sLine += sWord;
    }
    return sLine;
}

namespace {

bool RunWords(std::vector<std::string> words, const char* pszCommandLine, int& nExitCode, CApiError& err)
{
    if (words.empty() || words[0].empty()) {
        err.SetError(platformkeys::kPlatformExecRegexErr, true,
                     "RODOZIRIZ_API_PLATFORMEXEC_REGEX_ERR", 0x301);
        AddCommandLine(err, pszCommandLine);
        return false;
    }

    // Everything the child needs is built before fork: between fork and exec
    // a multi-threaded process may only make system calls.
    std::vector<char*> argv;
    for (std::string& w : words)
        argv.push_back(w.data());
    argv.push_back(nullptr);

    std::vector<std::string> candidates;
    if (words[0].find('/') != std::string::npos) {
        candidates.push_back(words[0]);
    } else {
        std::string sDirs(s_szSearchPath);
        std::string::size_type pos = 0;
        while (pos <= sDirs.size()) {
            std::string::size_type end = sDirs.find(':', pos);
            if (end == std::string::npos)
                end = sDirs.size();
            candidates.push_back(sDirs.substr(pos, end - pos) + "/" + words[0]);
            pos = end + 1;
        }
    }
    std::vector<const char*> paths;
    for (const std::string& s : candidates)
        paths.push_back(s.c_str());

    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) {
        err.SetSystemError();
        AddCommandLine(err, pszCommandLine);
        return false;
    }

    pid_t pid = fork();
    if (pid < 0) {
        int nErrno = errno;
        close(fds[0]);
        close(fds[1]);
        errno = nErrno;
        err.SetSystemError();
        AddCommandLine(err, pszCommandLine);
        return false;
    }

    if (pid == 0) {
        close(fds[0]);
        CloseOnExecFrom3();
        // Like the PATH search of execvp: a missing candidate moves on, the
        // first other failure (for example no execute permission) is kept.
        int nErrno = ENOENT;
        bool bKeep = false;
        for (const char* pszPath : paths) {
            execv(pszPath, argv.data());
            if (errno == ENOENT || errno == ENOTDIR) {
                if (!bKeep)
                    nErrno = errno;
            } else if (!bKeep) {
                nErrno = errno;
                bKeep = true;
            }
        }
        ssize_t nIgnored = write(fds[1], &nErrno, sizeof(nErrno));
        (void)nIgnored;
        close(fds[1]);
        _exit(255);
    }

    close(fds[1]);
    int nStatus = 0;
    pid_t r;
    do {
        r = waitpid(pid, &nStatus, 0);
    } while (r < 0 && errno == EINTR);
    int nWaitErrno = errno;

    int nExecErrno = 0;
    ssize_t nRead;
    do {
        nRead = read(fds[0], &nExecErrno, sizeof(nExecErrno));
    } while (nRead < 0 && errno == EINTR);
    close(fds[0]);

    if (nRead == static_cast<ssize_t>(sizeof(nExecErrno))) {
        errno = nExecErrno;
        err.SetSystemError();
        AddCommandLine(err, pszCommandLine);
        return false;
    }
    if (r < 0) {
        errno = nWaitErrno;
        err.SetSystemError();
        AddCommandLine(err, pszCommandLine);
        return false;
    }
    if (WIFEXITED(nStatus)) {
        nExitCode = WEXITSTATUS(nStatus);
        return true;
    }
    err.SetError(platformkeys::kPlatformExecCmdAbortErr, true,
                 "RODOZIRIZ_API_PLATFORMEXEC_CMD_ABORT_ERR", 0x301);
    AddCommandLine(err, pszCommandLine);
    return false;
}

}  // namespace

// ---- daemon --------------------------------------------------------------

namespace {

// The names of the daemon's output files.  Other static objects set them
// from their constructors (the debug trace's global object does), possibly
// before this file's globals would be constructed: the state is a
// function-local static, constructed on first use.  The mutex guards the
// names and is a leaf.
struct DaemonFiles {
    std::mutex mux;
    std::string sOutput = "/dev/null";
    std::string sError = "/dev/null";
};

DaemonFiles& TheDaemonFiles()
{
    static DaemonFiles s_Files;
    return s_Files;
}

// Opens a diagnostic output file: never through a symbolic link, mode 0600.
int OpenPrivateOutput(const std::string& sPath)
{
    return open(sPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
}

// Puts fd on the standard descriptor nTarget and closes fd.
bool MoveTo(int fd, int nTarget)
{
    if (fd == nTarget)
        return true;
    int r;
    do {
        r = dup2(fd, nTarget);
    } while (r < 0 && errno == EINTR);
    close(fd);
    return r >= 0;
}

}  // namespace

void PlatformSetDaemonOutputFiles(const std::string& sOutput, const std::string& sError)
{
    DaemonFiles& files = TheDaemonFiles();
    std::lock_guard<std::mutex> lock(files.mux);
    files.sOutput = sOutput;
    files.sError = sError;
}

void PlatformGetDaemonOutputFiles(std::string& sOutput, std::string& sError)
{
    DaemonFiles& files = TheDaemonFiles();
    std::lock_guard<std::mutex> lock(files.mux);
    sOutput = files.sOutput;
    sError = files.sError;
}

bool RunAsDaemon(PlatformDaemonFunction pFunction, int argc, char** argv)
{
    // The daemon works in its private directory (relative file names of the
    // diagnostics land there), or in "/" when that directory cannot be made;
    // never in a directory that other users can write to.
    CApiError err;
    std::string sWorkDir = PlatformMakePrivateDir(err) ? PlatformGetPrivateDir() : "/";
    if (chdir(sWorkDir.c_str()) != 0)
        return false;

    std::string sOutput, sError;
    PlatformGetDaemonOutputFiles(sOutput, sError);
    int fdIn = open("/dev/null", O_RDONLY | O_CLOEXEC);
    if (fdIn < 0)
        return false;
    int fdOut = OpenPrivateOutput(PlatformPrivateFilePath(sOutput));
    if (fdOut < 0) {
        close(fdIn);
        return false;
    }
    int fdErr = OpenPrivateOutput(PlatformPrivateFilePath(sError));
    if (fdErr < 0) {
        close(fdIn);
        close(fdOut);
        return false;
    }
    fflush(nullptr);
    // dup2 leaves the standard descriptors without close-on-exec, so that
    // programs started later write to the same files.
    bool bOk = MoveTo(fdIn, STDIN_FILENO);
    bOk = MoveTo(fdOut, STDOUT_FILENO) && bOk;
    bOk = MoveTo(fdErr, STDERR_FILENO) && bOk;
    if (!bOk)
        return false;

    pid_t pid = fork();
    if (pid < 0)
        return false;
    if (pid > 0)
        _exit(0);  // the starting process ends; static objects stay with the daemon

    setsid();
    pid = fork();
    if (pid < 0)
        _exit(0);
    if (pid > 0)
        _exit(0);

    if (chdir(sWorkDir.c_str()) != 0 && chdir("/") != 0)
        _exit(0);
    umask(027);
    pFunction(argc, argv);
    return true;
}
