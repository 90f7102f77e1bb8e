// A mail server for tests: the distribution's aiosmtpd (python3-aiosmtpd),
// run by the test on a free loopback port, keeping every mail it accepts
// in a maildir of the test's own, where the test reads them back.
//
//   CSmtpSink sink;
//   ASSERT_TRUE(sink.Start()) << sink.Log();
//   ... mail to 127.0.0.1:sink.Port() ...
//   WaitUntil([&] { return sink.Mails().size() == 1; }, ...);
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "common/loopback.h"
#include "common/tempdir.h"
#include "common/waituntil.h"

extern char** environ;

class CSmtpSink : protected CTestDir {
public:
    // The interpreter of the distribution, which has the package's module.
    static constexpr const char* kPython = "/usr/bin/python3";

    CSmtpSink() : CTestDir("qvsmtpsink_") {}
    ~CSmtpSink() { Stop(); }
    CSmtpSink(const CSmtpSink&) = delete;
    CSmtpSink& operator=(const CSmtpSink&) = delete;

    // Null when the sink can run here, else why not.
    static const char* SkipReason()
    {
        if (access(kPython, X_OK) != 0 || !std::filesystem::exists("/usr/lib/python3/dist-packages/aiosmtpd"))
            return "python3-aiosmtpd is not installed (scripts/deps.sh installs it)";
        return nullptr;
    }

    // Starts the server and waits until it accepts connections.
    bool Start()
    {
        if (!IsCreated())
            return false;
        m_nPort = ClosedPort();
        const std::string sListen = "127.0.0.1:" + std::to_string(m_nPort);
        const std::string sMailDir = Path("mail");
        const std::string sLog = Path("sink.log");
        std::vector<std::string> args = {kPython, "-m", "aiosmtpd", "-n", "-l", sListen,
                                         "-c", "aiosmtpd.handlers.Mailbox", sMailDir};
        std::vector<char*> argv;
        for (std::string& s : args)
            argv.push_back(s.data());
        argv.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
        posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, sLog.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);
        const int nSpawn = posix_spawn(&m_nPid, kPython, &actions, nullptr, argv.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
        if (nSpawn != 0) {
            m_nPid = 0;
            return false;
        }
        return WaitUntil([&] { return AcceptsConnections(m_nPort); }, std::chrono::seconds(20));
    }

    void Stop()
    {
        if (m_nPid <= 0)
            return;
        kill(m_nPid, SIGTERM);
        int nStatus = 0;
        waitpid(m_nPid, &nStatus, 0);
        m_nPid = 0;
    }

    int Port() const { return m_nPort; }
    std::string Log() const { return ReadFile(Path("sink.log")); }

    // The mails accepted so far, whole (headers and body), oldest first.
    std::vector<std::string> Mails() const
    {
        std::vector<std::filesystem::path> files;
        std::error_code ec;
        for (const auto& entry : std::filesystem::directory_iterator(Path("mail") + "/new", ec))
            files.push_back(entry.path());
        std::sort(files.begin(), files.end(), [](const auto& a, const auto& b) {
            std::error_code e;
            return std::filesystem::last_write_time(a, e) < std::filesystem::last_write_time(b, e) ||
                   (std::filesystem::last_write_time(a, e) == std::filesystem::last_write_time(b, e) && a < b);
        });
        std::vector<std::string> mails;
        for (const auto& file : files)
            mails.push_back(ReadFile(file.string()));
        return mails;
    }

private:
    pid_t m_nPid = 0;
    int m_nPort = 0;
};
