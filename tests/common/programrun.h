// Test support: runs a program as a user would (no shell) and keeps what it
// shows: its exit status, standard output and standard error.  Standard
// input is the given text (written to a file first); more variables may be
// put into its environment.  With a time limit a program still running at
// its end is killed (and said to be).
//
//   const CProgramRun run = RunProgramCaptured({tool, "--version"}, "", {"X=1"}, dir);
//   EXPECT_EQ(run.nStatus, 0);
//   EXPECT_EQ(run.sOut, "...\n");
#pragma once

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <signal.h>

#include <cerrno>
#include <chrono>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

extern char** environ;

struct CProgramRun {
    int nStatus = -1;   // the exit status as a shell sees it; -1 not started or killed
    std::string sOut;
    std::string sErr;
    bool bKilled = false;  // still running at the time limit
};

// sDir: an existing directory for the input and output files.
// limit: zero for none.
inline CProgramRun RunProgramCaptured(const std::vector<std::string>& args, const std::string& sInput,
                                      const std::vector<std::string>& extraEnvironment, const std::string& sDir,
                                      std::chrono::milliseconds limit = std::chrono::milliseconds::zero())
{
    CProgramRun run;
    if (args.empty())
        return run;
    const std::string sIn = sDir + "/run.in", sOut = sDir + "/run.out", sErr = sDir + "/run.err";
    std::ofstream(sIn, std::ios::binary) << sInput;
    std::vector<char*> argv;
    for (const std::string& s : args)
        argv.push_back(const_cast<char*>(s.c_str()));
    argv.push_back(nullptr);
    std::vector<std::string> environment;
    for (char** p = environ; *p != nullptr; ++p)
        environment.emplace_back(*p);
    environment.insert(environment.end(), extraEnvironment.begin(), extraEnvironment.end());
    std::vector<char*> envp;
    for (std::string& s : environment)
        envp.push_back(s.data());
    envp.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, sIn.c_str(), O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, sOut.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, sErr.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    pid_t pid = 0;
    const int nSpawn = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    if (nSpawn != 0)
        return run;
    int nStatus = 0;
    const auto end = std::chrono::steady_clock::now() + limit;
    for (;;) {
        const pid_t nDone = waitpid(pid, &nStatus, limit.count() > 0 ? WNOHANG : 0);
        if (nDone == pid)
            break;
        if (nDone < 0 && errno != EINTR)
            return run;
        if (nDone == 0) {
            if (std::chrono::steady_clock::now() >= end) {
                kill(pid, SIGKILL);
                run.bKilled = true;
                limit = std::chrono::milliseconds::zero();
            } else {
                usleep(20000);
            }
        }
    }
    if (WIFEXITED(nStatus))
        run.nStatus = WEXITSTATUS(nStatus);
    std::stringstream out, err;
    out << std::ifstream(sOut, std::ios::binary).rdbuf();
    err << std::ifstream(sErr, std::ios::binary).rdbuf();
    run.sOut = out.str();
    run.sErr = err.str();
    return run;
}
