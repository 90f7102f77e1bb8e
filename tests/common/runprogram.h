// Test and benchmark support: runs a program without a shell and captures
// its standard output.
//
//   std::string sOut;
//   RunProgram({"psql", "-X", "-c", "SELECT 1"}, "", sOut);
#pragma once

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

extern char** environ;

// The psql client of the newest PostgreSQL under /usr/lib/postgresql,
// started directly rather than through the wrapper script on PATH that
// picks a version (a script interpreter's start per call, which tests that
// poll through psql pay hundreds of times); "psql" when there is none.
inline const std::string& PsqlProgram()
{
    static const std::string s_sPsql = [] {
        std::string sBest;
        std::error_code ec;
        int nBest = -1;
        for (const auto& entry : std::filesystem::directory_iterator("/usr/lib/postgresql", ec)) {
            const std::string sVersion = entry.path().filename().string();
            const int nVersion = std::atoi(sVersion.c_str());
            const std::filesystem::path psql = entry.path() / "bin" / "psql";
            if (nVersion > nBest && std::filesystem::exists(psql, ec)) {
                nBest = nVersion;
                sBest = psql.string();
            }
        }
        return sBest.empty() ? std::string("psql") : sBest;
    }();
    return s_sPsql;
}

// Runs args[0] (looked up in PATH) with the arguments; its standard input
// from sStdinFile when given; sOutput gets its standard output without the
// last line end.  True when it ran and ended with status 0.
inline bool RunProgram(const std::vector<std::string>& args, const std::string& sStdinFile, std::string& sOutput)
{
    sOutput.clear();
    if (args.empty())
        return false;
    // Close-on-exec: a program another thread starts meanwhile must not
    // inherit the write end, or this read would wait for that program too.
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0)
        return false;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (!sStdinFile.empty())
        posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, sStdinFile.c_str(), O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
    posix_spawn_file_actions_addclose(&actions, fds[0]);
    posix_spawn_file_actions_addclose(&actions, fds[1]);
    std::vector<char*> argv;
    for (const std::string& s : args)
        argv.push_back(const_cast<char*>(s.c_str()));
    argv.push_back(nullptr);
    pid_t pid = 0;
    const int nSpawn = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    close(fds[1]);
    if (nSpawn != 0) {
        close(fds[0]);
        return false;
    }
    char buffer[4096];
    ssize_t n = 0;
    while ((n = read(fds[0], buffer, sizeof(buffer))) > 0 || (n < 0 && errno == EINTR)) {
        if (n > 0)
            sOutput.append(buffer, static_cast<size_t>(n));
    }
    close(fds[0]);
    int nStatus = 0;
    while (waitpid(pid, &nStatus, 0) < 0 && errno == EINTR) {
    }
    if (!sOutput.empty() && sOutput.back() == '\n')
        sOutput.pop_back();
    return WIFEXITED(nStatus) && WEXITSTATUS(nStatus) == 0;
}
