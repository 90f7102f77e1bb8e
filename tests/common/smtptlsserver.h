// A TLS mail server for tests: smtptlsserver.py (the distribution's aiosmtpd
// and Python's ssl) on a free loopback port, with a host certificate for
// "localhost" from a test CA that openssl makes in the server's own
// directory.  Modes: STARTTLS, TLS from the first byte, or clear without a
// STARTTLS offer.  One account may log in (LOGIN, PLAIN), over TLS only.
//
//   CSmtpTlsServer server(CSmtpTlsServer::kStartTls);
//   ASSERT_TRUE(server.Start()) << server.Log();
//   client.SetCaFile(server.CaFile());
//   ... connect to "localhost", server.Port() ...
//   server.Mails(), server.DeliveryLog()
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "common/buildpaths.h"
#include "common/loopback.h"
#include "common/tempdir.h"
#include "common/waituntil.h"

extern char** environ;

class CSmtpTlsServer : protected CTestDir {
public:
    enum Mode { kStartTls, kImplicitTls, kClear };
    static constexpr const char* kPython = "/usr/bin/python3";
    static constexpr const char* kUser = "mailer";
    static constexpr const char* kPassword = "tls-only-s3cret";

    explicit CSmtpTlsServer(Mode mode) : CTestDir("qvsmtptls_"), m_Mode(mode) {}
    ~CSmtpTlsServer() { Stop(); }
    CSmtpTlsServer(const CSmtpTlsServer&) = delete;
    CSmtpTlsServer& operator=(const CSmtpTlsServer&) = delete;

    // Null when the server can run here, else why not.
    static const char* SkipReason()
    {
        if (access(kPython, X_OK) != 0 || !std::filesystem::exists("/usr/lib/python3/dist-packages/aiosmtpd"))
            return "python3-aiosmtpd is not installed (scripts/deps.sh installs it)";
        if (access("/usr/bin/openssl", X_OK) != 0)
            return "openssl is not installed (scripts/deps.sh installs it)";
        return nullptr;
    }

    // Makes the CA and the host certificate, starts the server and waits
    // until it accepts connections.
    bool Start()
    {
        if (!IsCreated() || !MakeCertificates())
            return false;
        std::filesystem::create_directories(Path("mail"));
        m_nPort = ClosedPort();
        const char* pszMode = m_Mode == kStartTls ? "starttls" : m_Mode == kImplicitTls ? "implicit" : "clear";
        const std::string sScript = std::string(buildpaths::SourceDir()) + "/tests/common/smtptlsserver.py";
        if (!Spawn({kPython, sScript, "--port", std::to_string(m_nPort), "--mode", pszMode, "--cert",
                    Path("host.pem"), "--key", Path("host.key"), "--out", Path("mail"), "--user", kUser,
                    "--password", kPassword},
                   Path("server.log"), &m_nPid))
            return false;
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
    std::string CaFile() const { return Path("ca.pem"); }
    // A second CA that signed nothing the server shows.
    std::string OtherCaFile() const { return Path("other-ca.pem"); }
    std::string Log() const { return ReadFile(Path("server.log")); }
    // One line per mail accepted: "<n> tls <protocol> <cipher> <sender> rcpt=<list>" or "<n> clear ...".
    std::string DeliveryLog() const { return ReadFile(Path("mail/log")); }
    // The mails accepted so far, as the server received their data.
    std::vector<std::string> Mails() const
    {
        std::vector<std::string> mails;
        for (int n = 1;; ++n) {
            const std::string sPath = Path("mail/" + std::to_string(n) + ".eml");
            if (!std::filesystem::exists(sPath))
                return mails;
            mails.push_back(ReadFile(sPath));
        }
    }

private:
    static bool Spawn(std::vector<std::string> args, const std::string& sLog, pid_t* pPid)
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

    bool OpenSsl(std::vector<std::string> args)
    {
        args.insert(args.begin(), "/usr/bin/openssl");
        return Spawn(std::move(args), Path("openssl.log"), nullptr);
    }

    bool MakeCertificates()
    {
        const std::vector<std::string> ec = {"-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes"};
        auto Req = [&](std::vector<std::string> head, std::vector<std::string> tail) {
            head.insert(head.end(), ec.begin(), ec.end());
            head.insert(head.end(), tail.begin(), tail.end());
            return OpenSsl(head);
        };
        {
            std::ofstream ext(Path("host.ext"));
            ext << "subjectAltName=DNS:localhost\n";
            if (!ext)
                return false;
        }
        return Req({"req", "-x509"}, {"-keyout", Path("ca.key"), "-out", Path("ca.pem"), "-days", "2", "-subj",
                                      "/CN=Qv Test Mail CA"}) &&
               Req({"req", "-x509"}, {"-keyout", Path("other-ca.key"), "-out", Path("other-ca.pem"), "-days", "2",
                                      "-subj", "/CN=Qv Other Test CA"}) &&
               Req({"req"}, {"-keyout", Path("host.key"), "-out", Path("host.csr"), "-subj", "/CN=localhost"}) &&
               OpenSsl({"x509", "-req", "-in", Path("host.csr"), "-CA", Path("ca.pem"), "-CAkey", Path("ca.key"),
                        "-CAcreateserial", "-out", Path("host.pem"), "-days", "2", "-extfile", Path("host.ext")});
    }

    Mode m_Mode;
    pid_t m_nPid = 0;
    int m_nPort = 0;
};
