// A test CA for mail servers over TLS: openssl makes, in a directory of its
// own, a CA, a second CA that signs nothing, and a host certificate for
// "localhost" (and, when asked, 127.0.0.1) signed by the first (EC P-256, two days).  The files are
// readable by every user, so a server that drops its privileges can read
// them.
//
//   CTestMailCa ca;
//   ASSERT_TRUE(ca.Make()) << ca.Log();
//   ... server with ca.HostCert(), ca.HostKey(); client with ca.CaFile() ...
#pragma once

#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <string>
#include <vector>

#include "common/tempdir.h"

extern char** environ;

class CTestMailCa : public CTestDir {
public:
    static constexpr const char* kOpenSsl = "/usr/bin/openssl";

    CTestMailCa() : CTestDir("qvmailca_") {}

    // bLoopbackIp: the host certificate also names 127.0.0.1 (for a client
    // that checks a link to "localhost" against the machine's own name).
    bool Make(bool bLoopbackIp = false)
    {
        if (!IsCreated())
            return false;
        {
            std::ofstream ext(Path("host.ext"));
            ext << (bLoopbackIp ? "subjectAltName=DNS:localhost,IP:127.0.0.1\n" : "subjectAltName=DNS:localhost\n");
            if (!ext)
                return false;
        }
        const std::vector<std::string> ec = {"-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes"};
        auto Req = [&](std::vector<std::string> head, const std::vector<std::string>& tail) {
            head.insert(head.end(), ec.begin(), ec.end());
            head.insert(head.end(), tail.begin(), tail.end());
            return OpenSsl(head);
        };
        const bool bMade =
            Req({"req", "-x509"},
                {"-keyout", Path("ca.key"), "-out", Path("ca.pem"), "-days", "2", "-subj", "/CN=Qv Test Mail CA"}) &&
            Req({"req", "-x509"}, {"-keyout", Path("other-ca.key"), "-out", Path("other-ca.pem"), "-days", "2",
                                   "-subj", "/CN=Qv Other Test CA"}) &&
            Req({"req"}, {"-keyout", Path("host.key"), "-out", Path("host.csr"), "-subj", "/CN=localhost"}) &&
            OpenSsl({"x509", "-req", "-in", Path("host.csr"), "-CA", Path("ca.pem"), "-CAkey", Path("ca.key"),
                     "-CAcreateserial", "-out", Path("host.pem"), "-days", "2", "-extfile", Path("host.ext")});
        if (bMade)
            for (const char* pszFile : {"host.key", "host.pem", "ca.pem", "other-ca.pem"})
                chmod(Path(pszFile).c_str(), 0644);
        return bMade;
    }

    std::string CaFile() const { return Path("ca.pem"); }
    std::string OtherCaFile() const { return Path("other-ca.pem"); }
    std::string HostCert() const { return Path("host.pem"); }
    std::string HostKey() const { return Path("host.key"); }
    std::string Log() const { return ReadFile(Path("openssl.log")); }

    // Runs the program with the arguments, its output appended to sLog;
    // with pPid it is left running (its id there), else waited for (true
    // when it exited with 0).
    static bool Run(std::vector<std::string> args, const std::string& sLog, pid_t* pPid = nullptr)
    {
        std::vector<char*> argv;
        for (std::string& s : args)
            argv.push_back(s.data());
        argv.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
        posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, sLog.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
        posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);
        pid_t nPid = 0;
        const int nSpawn = posix_spawn(&nPid, argv[0], &actions, nullptr, argv.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
        if (nSpawn != 0)
            return false;
        if (pPid != nullptr) {
            *pPid = nPid;
            return true;
        }
        int nStatus = 0;
        waitpid(nPid, &nStatus, 0);
        return WIFEXITED(nStatus) && WEXITSTATUS(nStatus) == 0;
    }

private:
    bool OpenSsl(std::vector<std::string> args)
    {
        args.insert(args.begin(), kOpenSsl);
        return Run(std::move(args), Path("openssl.log"));
    }
};
