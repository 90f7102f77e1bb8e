// Test support for running the server program as real processes: one run
// in a process group of its own (standard output through a pipe, standard
// error to a file), the group's live members from /proc, and the wait for a
// supervisor's worker.
//
//   CServerRun run(buildpaths::ServerProgram());
//   run.Start({"--no-daemon", "--config", sConfig}, sHome.c_str(), sErrorFile);
//   const pid_t nWorker = WaitForServerWorker(run.Pid(), -1);  // needs PR_SET_CHILD_SUBREAPER
//   kill(-run.Pid(), SIGTERM);
#pragma once

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "common/waituntil.h"

extern char** environ;

// How long a run of the program may take before a test gives up on it.
constexpr std::chrono::seconds kServerRunDeadline{30};

// Whether a process still has a thread other than its leader.
inline bool HasOtherThreads(pid_t nPid)
{
    const std::string sTasks = "/proc/" + std::to_string(nPid) + "/task";
    DIR* pDir = opendir(sTasks.c_str());
    if (pDir == nullptr)
        return false;
    bool bOther = false;
    while (dirent* pEntry = readdir(pDir)) {
        const pid_t nTask = static_cast<pid_t>(std::atoi(pEntry->d_name));
        if (nTask > 0 && nTask != nPid) {
            bOther = true;
            break;
        }
    }
    closedir(pDir);
    return bOther;
}

// The processes of a process group that have not ended (zombies count as
// ended once their last thread has: a killed process's leader shows as a
// zombie while its other threads still end, and its sockets stay open until
// the last of them has), read from /proc; with nParentOnly > 0 only the children of that
// process (the sanitizers' helper processes are the workers' children).
inline std::vector<pid_t> LiveGroupMembers(pid_t nGroup, pid_t nParentOnly = 0)
{
    std::vector<pid_t> members;
    DIR* pDir = opendir("/proc");
    if (pDir == nullptr)
        return members;
    while (dirent* pEntry = readdir(pDir)) {
        const pid_t nPid = static_cast<pid_t>(std::atoi(pEntry->d_name));
        if (nPid <= 0)
            continue;
        std::ifstream in(std::string("/proc/") + pEntry->d_name + "/stat");
        std::string sStat;
        std::getline(in, sStat);
        // "pid (name) state ppid pgrp ...": the name may hold anything.
        const std::string::size_type nEnd = sStat.rfind(')');
        if (nEnd == std::string::npos)
            continue;
        std::istringstream fields(sStat.substr(nEnd + 1));
        char cState = 0;
        long nParent = 0, nPgrp = 0;
        if (!(fields >> cState >> nParent >> nPgrp))
            continue;
        const bool bEnded = (cState == 'Z' || cState == 'X') && !HasOtherThreads(nPid);
        if (nPgrp == nGroup && !bEnded && (nParentOnly <= 0 || nParent == nParentOnly))
            members.push_back(nPid);
    }
    closedir(pDir);
    return members;
}

// The pause after an activity's final status line that a run of the
// program gets unless its environment gives one (the program's own: 1000
// ms, which every session of an end-to-end test would wait out).
constexpr int kFinalLinePauseMs = 10;
constexpr const char kFinalLinePauseVariable[] = "QV_TEST_FINAL_LINE_PAUSE_MS=";
constexpr size_t kFinalLinePauseVariableLength = sizeof kFinalLinePauseVariable - 1;

// One run of the server program in a process group of its own.  Standard
// output comes through a pipe; standard error goes to a file.
class CServerRun {
public:
    // The program to run (an absolute path).
    explicit CServerRun(std::string sProgram) : m_sProgram(std::move(sProgram)) {}
    CServerRun(const CServerRun&) = delete;
    CServerRun& operator=(const CServerRun&) = delete;
    // A run still going is killed with its whole group.
    ~CServerRun()
    {
        if (m_nPid > 0 && !m_bReaped) {
            kill(-m_nPid, SIGKILL);
            int nStatus = 0;
            waitpid(m_nPid, &nStatus, 0);
        }
        if (m_nOut >= 0)
            close(m_nOut);
    }

    // pszHome: QVSHOME_DIR (null: not set).  The program's activities wait
    // kFinalLinePauseMs after their final status line, as the test
    // programs' own do (qvsystem/app/testpacing.h), unless the caller's
    // environment names another pause.
    // A run that has ended may be started again (its output is dropped).
    bool Start(const std::vector<std::string>& args, const char* pszHome, const std::string& sErrorFile)
    {
        if (m_nOut >= 0) {
            close(m_nOut);
            m_nOut = -1;
        }
        m_sBuffer.clear();
        m_bReaped = false;
        std::vector<std::string> env;
        bool bPauseGiven = false;
        auto named = [this](const char* pszVariable) {
            for (const std::string& sOwn : m_Environment) {
                const size_t nName = sOwn.find('=');
                if (nName != std::string::npos && std::strncmp(pszVariable, sOwn.c_str(), nName + 1) == 0)
                    return true;
            }
            return false;
        };
        for (char** p = environ; *p != nullptr; ++p) {
            if (std::strncmp(*p, "QVSHOME_DIR=", 12) == 0 || named(*p))
                continue;
            bPauseGiven = bPauseGiven || std::strncmp(*p, kFinalLinePauseVariable, kFinalLinePauseVariableLength) == 0;
            env.emplace_back(*p);
        }
        if (!bPauseGiven)
            env.push_back(std::string(kFinalLinePauseVariable) + std::to_string(kFinalLinePauseMs));
        if (pszHome != nullptr)
            env.push_back(std::string("QVSHOME_DIR=") + pszHome);
        for (const std::string& sOwn : m_Environment)
            env.push_back(sOwn);
        std::vector<char*> envp;
        for (std::string& s : env)
            envp.push_back(s.data());
        envp.push_back(nullptr);

        std::vector<std::string> argStore(args);
        argStore.insert(argStore.begin(), m_sProgram);
        std::vector<char*> argv;
        for (std::string& s : argStore)
            argv.push_back(s.data());
        argv.push_back(nullptr);

        int fds[2];
        if (pipe2(fds, O_CLOEXEC) != 0)
            return false;
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
        posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, sErrorFile.c_str(),
                                         O_WRONLY | O_CREAT | O_TRUNC, 0600);
        posix_spawnattr_t attr;
        posix_spawnattr_init(&attr);
        sigset_t defaults, mask;
        sigemptyset(&defaults);
        for (int nSignal : {SIGTERM, SIGINT, SIGHUP, SIGPIPE, SIGQUIT, SIGUSR1})
            sigaddset(&defaults, nSignal);
        sigemptyset(&mask);
        posix_spawnattr_setsigdefault(&attr, &defaults);
        posix_spawnattr_setsigmask(&attr, &mask);
        posix_spawnattr_setpgroup(&attr, 0);
        posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);
        const int nSpawn = posix_spawn(&m_nPid, m_sProgram.c_str(), &actions, &attr, argv.data(), envp.data());
        posix_spawnattr_destroy(&attr);
        posix_spawn_file_actions_destroy(&actions);
        close(fds[1]);
        m_nOut = fds[0];
        if (nSpawn != 0)
            m_nPid = -1;
        return nSpawn == 0;
    }

    pid_t Pid() const { return m_nPid; }

    // Variables ("NAME=value") the program gets on top of this process's
    // environment, each in place of an inherited one of its name; for the
    // next Start.  A preloaded library (LD_PRELOAD) reaches the program
    // alone, never the test.
    void SetEnvironment(std::vector<std::string> variables) { m_Environment = std::move(variables); }

    // One line of standard output (without its line end); false at the end
    // of the output or when no whole line came in time.
    bool ReadLine(std::string& sLine, std::chrono::milliseconds timeout)
    {
        const auto tEnd = std::chrono::steady_clock::now() + timeout;
        for (;;) {
            const std::string::size_type nNewline = m_sBuffer.find('\n');
            if (nNewline != std::string::npos) {
                sLine = m_sBuffer.substr(0, nNewline);
                m_sBuffer.erase(0, nNewline + 1);
                return true;
            }
            if (!ReadMore(tEnd))
                return false;
        }
    }

    // Standard output to its end, then the program's wait status; false
    // when the program did not end in time.
    bool Finish(std::string& sOut, int& nStatus)
    {
        const auto tEnd = std::chrono::steady_clock::now() + kServerRunDeadline;
        while (ReadMore(tEnd)) {
        }
        sOut = m_sBuffer;
        return WaitForEnd(nStatus, tEnd);
    }

    // The program's wait status; false when it did not end in time.
    bool WaitForEnd(int& nStatus, std::chrono::steady_clock::time_point tEnd)
    {
        for (;;) {
            const pid_t r = waitpid(m_nPid, &nStatus, WNOHANG);
            if (r == m_nPid) {
                m_bReaped = true;
                return true;
            }
            if (r < 0 && errno != EINTR)
                return false;
            if (std::chrono::steady_clock::now() >= tEnd)
                return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    }

private:
    bool ReadMore(std::chrono::steady_clock::time_point tEnd)
    {
        const auto nLeft = std::chrono::duration_cast<std::chrono::milliseconds>(tEnd - std::chrono::steady_clock::now()).count();
        if (nLeft <= 0)
            return false;
        pollfd pfd{m_nOut, POLLIN, 0};
        const int r = poll(&pfd, 1, static_cast<int>(nLeft));
        if (r < 0 && errno == EINTR)
            return true;
        if (r <= 0)
            return false;
        char szChunk[4096];
        const ssize_t n = read(m_nOut, szChunk, sizeof(szChunk));
        if (n <= 0)
            return n < 0 && errno == EINTR;
        m_sBuffer.append(szChunk, static_cast<size_t>(n));
        return true;
    }

    std::string m_sProgram;
    std::vector<std::string> m_Environment;
    pid_t m_nPid = -1;
    bool m_bReaped = false;
    int m_nOut = -1;
    std::string m_sBuffer;
};

// Waits for a live child of the supervisor other than nOld (the test must be
// the workers' subreaper to see them as the supervisor's children after it
// ended: PR_SET_CHILD_SUBREAPER); -1 when none appeared in time.
inline pid_t WaitForServerWorker(pid_t nSupervisor, pid_t nOld)
{
    pid_t nWorker = -1;
    WaitUntil([&] {
        for (pid_t nPid : LiveGroupMembers(nSupervisor, nSupervisor))
            if (nPid != nOld)
                nWorker = nPid;
        return nWorker > 0;
    });
    return nWorker;
}

// The ThreadSanitizer reports in a run's standard error ("" when none): in a
// build with ThreadSanitizer the server is instrumented too.  A report runs
// from its WARNING line to the line of '=' that closes it; the summary at
// the program's exit adds the count.
inline std::string ThreadSanitizerReports(const std::string& sErrorFile)
{
    std::ifstream in(sErrorFile);
    std::string sReports, sLine;
    bool bInReport = false;
    while (std::getline(in, sLine)) {
        if (sLine.find("WARNING: ThreadSanitizer:") != std::string::npos ||
            sLine.find("ThreadSanitizer: reported") != std::string::npos)
            bInReport = true;
        if (bInReport)
            sReports += sLine + "\n";
        if (bInReport && sLine.rfind("==================", 0) == 0 && sLine.find("WARNING") == std::string::npos)
            bInReport = false;
    }
    return sReports;
}
