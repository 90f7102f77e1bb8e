// The distribution's Exim (exim4-daemon-light) as the real mail server of a
// test: started in the foreground with a configuration of the test's own on
// two free loopback ports, one that offers STARTTLS (or, with bOfferTls
// false, offers no TLS at all) and one with TLS from the first byte, the host
// certificate of a CTestMailCa, one account that may log in with PLAIN,
// LOGIN or CRAM-MD5 (PLAIN and LOGIN only over TLS), and delivery of every
// recipient to a maildir of the test.  Its main log names the TLS protocol
// and cipher of each mail received ("X=TLS1.3:...").
//
//   CEximServer exim;
//   ASSERT_TRUE(exim.Start()) << exim.Log();
//   client.SetCaFile(exim.CaFile());  ... "localhost", exim.StartTlsPort() ...
//   exim.Mails(), exim.MainLog()
//
// SetMainSettings adds lines to the configuration's main part before Start
// (e.g. "message_size_limit = 0" for mails past Exim's 50 MB default);
// RemoveMails empties the maildir between large mails.
#pragma once

#include <pwd.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include "common/loopback.h"
#include "common/tempdir.h"
#include "common/testmailca.h"
#include "common/waituntil.h"

class CEximServer : protected CTestDir {
public:
    static constexpr const char* kExim = "/usr/sbin/exim4";
    static constexpr const char* kUser = "mailer";
    static constexpr const char* kPassword = "tls-only-s3cret";

    explicit CEximServer(bool bOfferTls = true) : CTestDir("qvexim_"), m_bOfferTls(bOfferTls) {}
    ~CEximServer() { Stop(); }
    CEximServer(const CEximServer&) = delete;
    CEximServer& operator=(const CEximServer&) = delete;

    // Null when Exim can run here, else why not.
    static const char* SkipReason()
    {
        if (access(kExim, X_OK) != 0)
            return "exim4-daemon-light is not installed (scripts/deps.sh installs it)";
        if (geteuid() == 0 && getpwnam("Debian-exim") == nullptr)
            return "the exim4 package's user Debian-exim is missing";
        if (access(CTestMailCa::kOpenSsl, X_OK) != 0)
            return "openssl is not installed (scripts/deps.sh installs it)";
        return nullptr;
    }

    // Lines for the configuration's main part (each ended by a line end),
    // written by the next Start.
    void SetMainSettings(std::string sLines) { m_sMainSettings = std::move(sLines); }

    bool Start()
    {
        if (!IsCreated() || !m_Ca.Make())
            return false;
        for (const char* pszDir : {"spool", "log", "mail"}) {
            std::filesystem::create_directories(Path(pszDir));
            chmod(Path(pszDir).c_str(), 0777);
        }
        m_nStartTlsPort = ClosedPort();
        do
            m_nImplicitPort = ClosedPort();
        while (m_nImplicitPort == m_nStartTlsPort);
        // Exim drops its privileges for a configuration of its own: run as
        // root it becomes the package's user, else it stays the caller.
        std::string sDeliveryUser = "Debian-exim";
        if (geteuid() != 0)
            if (const passwd* pUser = getpwuid(geteuid()))
                sDeliveryUser = pUser->pw_name;
        const std::string sAuth = "${if eq{$tls_in_cipher}{}{no}{yes}}";
        std::ofstream conf(Path("exim.conf"));
        conf << "primary_hostname = localhost\n"
             << "local_interfaces = 127.0.0.1\n"
             << "daemon_smtp_ports = " << m_nStartTlsPort << " : " << m_nImplicitPort << "\n"
             << "tls_on_connect_ports = " << m_nImplicitPort << "\n"
             << "tls_advertise_hosts = " << (m_bOfferTls ? "*" : ":") << "\n"
             << "tls_certificate = " << m_Ca.HostCert() << "\n"
             << "tls_privatekey = " << m_Ca.HostKey() << "\n"
             << "log_file_path = " << Path("log") << "/%slog\n"
             << "spool_directory = " << Path("spool") << "\n"
             << "pid_file_path = " << Path("exim.pid") << "\n"
             << "log_selector = +tls_cipher\n"
             << m_sMainSettings
             << "acl_smtp_rcpt = acl_rcpt\n"
             << "begin acl\nacl_rcpt:\n  accept\n"
             << "begin routers\nall:\n  driver = accept\n  transport = maildir\n"
             << "begin transports\nmaildir:\n  driver = appendfile\n  directory = " << Path("mail") << "\n"
             << "  maildir_format\n  create_directory\n  user = " << sDeliveryUser << "\n"
             << "begin authenticators\n"
             << "plain:\n  driver = plaintext\n  public_name = PLAIN\n  server_prompts = :\n"
             << "  server_advertise_condition = " << sAuth << "\n"
             << "  server_condition = ${if and {{eq{$auth2}{" << kUser << "}}{eq{$auth3}{" << kPassword
             << "}}}}\n"
             << "login:\n  driver = plaintext\n  public_name = LOGIN\n  server_prompts = Username:: : Password::\n"
             << "  server_advertise_condition = " << sAuth << "\n"
             << "  server_condition = ${if and {{eq{$auth1}{" << kUser << "}}{eq{$auth2}{" << kPassword
             << "}}}}\n"
             << "cram:\n  driver = cram_md5\n  public_name = CRAM-MD5\n"
             << "  server_secret = ${if eq{$auth1}{" << kUser << "}{" << kPassword << "}fail}\n";
        conf.close();
        if (!conf)
            return false;
        chmod(Path("exim.conf").c_str(), 0644);
        if (!CTestMailCa::Run({kExim, "-C", Path("exim.conf"), "-bdf"}, Path("exim.out"), &m_nPid))
            return false;
        return WaitUntil([&] { return AcceptsConnections(m_nStartTlsPort) && AcceptsConnections(m_nImplicitPort); },
                         std::chrono::seconds(20));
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

    int StartTlsPort() const { return m_nStartTlsPort; }
    int ImplicitTlsPort() const { return m_nImplicitPort; }
    std::string CaFile() const { return m_Ca.CaFile(); }
    std::string OtherCaFile() const { return m_Ca.OtherCaFile(); }
    std::string MainLog() const { return ReadFile(Path("log/mainlog")); }
    std::string Log() const { return ReadFile(Path("exim.out")) + MainLog() + ReadFile(Path("log/paniclog")); }

    // The mails delivered so far (the maildir's new ones).
    // In the order of their maildir names, which is not always the delivery
    // order (the microseconds in a name are not zero-padded): find a mail by
    // its content.
    std::vector<std::string> Mails() const
    {
        std::vector<std::string> mails;
        for (const std::string& sName : MailPaths())
            mails.push_back(ReadFile(sName));
        return mails;
    }
    // The paths of the mails delivered so far, in the order of their names.
    std::vector<std::string> MailPaths() const
    {
        std::vector<std::string> names;
        std::error_code ec;
        for (const auto& entry : std::filesystem::directory_iterator(Path("mail/new"), ec))
            names.push_back(entry.path().string());
        std::sort(names.begin(), names.end());
        return names;
    }
    // Deletes the mails delivered so far.
    void RemoveMails() const
    {
        for (const std::string& sPath : MailPaths()) {
            std::error_code ec;
            std::filesystem::remove(sPath, ec);
        }
    }

private:
    bool m_bOfferTls;
    std::string m_sMainSettings;
    CTestMailCa m_Ca;
    pid_t m_nPid = 0;
    int m_nStartTlsPort = 0;
    int m_nImplicitPort = 0;
};
