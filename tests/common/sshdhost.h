// An SSH host for tests and benchmarks: the distribution's OpenSSH server
// (/usr/sbin/sshd) on a free 127.0.0.1 port with a host key of its own,
// run in a private mount namespace (unshare -m; the tests run as root) in
// which copies of /etc/passwd and /etc/shadow add a test account with a
// password, a PAM configuration of the host's own stands at
// /etc/pam.d/sshd, and programs of the test can stand in /usr/sbin or over
// other files (bind mounts).  Nothing outside the namespace changes; the
// daemon's process group is killed and its directory removed at the end.
//
//   CSshdHost host;
//   SshdHostOptions options;
//   options.sbinPrograms.push_back({"zfs", sZfsScript});
//   if (!host.Start(options)) GTEST_SKIP() << host.SkipReason();
//   ... connect to 127.0.0.1:host.Port() as host.User() / host.Password(),
//       trusting host.KnownHostsFile() ...
//
// The account's name is "qvsshtest", its shell /bin/sh, its home a directory
// of the host's.  Keyboard-interactive login goes through PAM (pam_unix,
// one echo-off "Password: " prompt, no pause after a wrong password);
// password login without PAM is sshd's own shadow check.
#pragma once

#include <fcntl.h>
#include <pwd.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "common/loopback.h"
#include "common/runprogram.h"
#include "common/tempdir.h"

extern char** environ;

struct SshdHostOptions {
    // Password login, checked by sshd against the shadow file (no PAM).
    bool bPasswordLogin = true;
    // Keyboard-interactive login through PAM (with it, password login goes
    // through PAM too).
    bool bKeyboardInteractive = false;
    // Programs that stand in /usr/sbin (and so /sbin): name, file to copy.
    std::vector<std::pair<std::string, std::string>> sbinPrograms;
    // Existing files another file is bound over: target, file to copy.
    std::vector<std::pair<std::string, std::string>> binds;
    // NAME=value set in every session (sshd's SetEnv; no blanks).
    std::vector<std::string> environment;
};

class CSshdHost : protected CTestDir {
public:
    static constexpr const char* kSshd = "/usr/sbin/sshd";
    static constexpr const char* kUser = "qvsshtest";

    CSshdHost() : CTestDir("qvsshd_")
    {
        // The account: an id the system does not use.
        while (getpwuid(m_nUid) != nullptr)
            ++m_nUid;
    }
    ~CSshdHost() { Stop(); }
    CSshdHost(const CSshdHost&) = delete;
    CSshdHost& operator=(const CSshdHost&) = delete;

    // Writes the configuration and starts the daemon; true once it accepts
    // connections.  False: SkipReason() says why.
    bool Start(const SshdHostOptions& options)
    {
        if (!Prepare(options))
            return false;
        const std::string sScript = Dir() + "/start.sh";
        std::vector<std::string> args = {"/usr/bin/unshare", "-m", "/bin/sh", sScript};
        std::vector<char*> argv;
        for (std::string& s : args)
            argv.push_back(s.data());
        argv.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        const std::string sLog = Path("sshd.log");
        posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
        posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, sLog.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);
        posix_spawnattr_t attr;
        posix_spawnattr_init(&attr);
        posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP);
        posix_spawnattr_setpgroup(&attr, 0);
        const int rc = posix_spawn(&m_nPid, argv[0], &actions, &attr, argv.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
        posix_spawnattr_destroy(&attr);
        if (rc != 0) {
            m_nPid = -1;
            m_sSkipReason = "unshare could not be started";
            return false;
        }
        const auto tEnd = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (std::chrono::steady_clock::now() < tEnd) {
            int nStatus = 0;
            if (waitpid(m_nPid, &nStatus, WNOHANG) == m_nPid) {
                m_nPid = -1;
                m_sSkipReason = "sshd could not start in this sandbox: " + ReadFile(sLog);
                return false;
            }
            if (Accepts())
                return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        Stop();
        m_sSkipReason = "sshd did not accept connections within 20 s: " + ReadFile(sLog);
        return false;
    }

    // Ends the daemon and every session with what the sessions started
    // (the daemon's descendants: a session leaves its process group).
    void Stop()
    {
        if (m_nPid <= 0)
            return;
        for (pid_t pid : Descendants(m_nPid))
            kill(pid, SIGKILL);
        kill(-m_nPid, SIGTERM);
        int nStatus = 0;
        const auto tEnd = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        while (waitpid(m_nPid, &nStatus, WNOHANG) == 0) {
            if (std::chrono::steady_clock::now() >= tEnd) {
                kill(-m_nPid, SIGKILL);
                waitpid(m_nPid, &nStatus, 0);
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        kill(-m_nPid, SIGKILL); // sessions that outlived the daemon
        m_nPid = -1;
    }

    const std::string& SkipReason() const { return m_sSkipReason; }
    int Port() const { return m_nPort; }
    std::string User() const { return kUser; }
    std::string Password() const { return "pw 'of\" the $test"; }
    uid_t Uid() const { return m_nUid; }
    gid_t Gid() const { return m_nGid; }
    // A known-hosts file (OpenSSH form) that holds this host's key under
    // [127.0.0.1]:<port>.
    std::string KnownHostsFile() const { return Path("known_hosts"); }
    // A known-hosts file that names this host with another key (a changed key).
    std::string ChangedKeyKnownHostsFile() const { return Path("known_hosts_changed"); }
    // A known-hosts file in which this host is not (only another port's key).
    std::string UnknownHostKnownHostsFile() const { return Path("known_hosts_unknown"); }
    // The host's directory (removed at the end).
    const std::string& HostDir() const { return Dir(); }
    // The log of the daemon (sshd -e).
    std::string Log() const { return ReadFile(Path("sshd.log")); }

    // The test account's home directory (where its commands run).
    std::string AccountHome() const { return Path("home"); }
    // A directory of the host's owned by the test account.
    std::string MakeAccountDir(const std::string& sName) const
    {
        const std::string s = Path(sName);
        mkdir(s.c_str(), 0755);
        chown(s.c_str(), m_nUid, m_nGid);
        return s;
    }

private:
    // Every process below the root (from /proc), breadth first.
    static std::vector<pid_t> Descendants(pid_t nRoot)
    {
        std::vector<std::pair<pid_t, pid_t>> parents; // (pid, parent)
        std::error_code ec;
        for (const auto& entry : std::filesystem::directory_iterator("/proc", ec)) {
            const std::string sName = entry.path().filename().string();
            if (sName.empty() || sName.find_first_not_of("0123456789") != std::string::npos)
                continue;
            const std::string sStat = ReadFile("/proc/" + sName + "/stat");
            const size_t nClose = sStat.rfind(')'); // the name may hold blanks
            if (nClose == std::string::npos)
                continue;
            char cState = 0;
            int nParent = 0;
            if (std::sscanf(sStat.c_str() + nClose + 1, " %c %d", &cState, &nParent) == 2)
                parents.push_back({static_cast<pid_t>(std::stol(sName)), static_cast<pid_t>(nParent)});
        }
        std::vector<pid_t> found = {nRoot};
        for (size_t i = 0; i < found.size(); ++i)
            for (const auto& p : parents)
                if (p.second == found[i])
                    found.push_back(p.first);
        found.erase(found.begin());
        return found;
    }

    static bool WriteText(const std::string& sPath, const std::string& sText, mode_t mode = 0644)
    {
        std::ofstream out(sPath, std::ios::binary | std::ios::trunc);
        out << sText;
        out.close();
        return out.good() && chmod(sPath.c_str(), mode) == 0;
    }

    static bool CopyFile(const std::string& sFrom, const std::string& sTo, mode_t mode)
    {
        std::error_code ec;
        std::filesystem::copy_file(sFrom, sTo, std::filesystem::copy_options::overwrite_existing, ec);
        return !ec && chmod(sTo.c_str(), mode) == 0;
    }

    bool Accepts() const
    {
        const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (fd < 0)
            return false;
        sockaddr_in addr = LoopbackAddress(m_nPort);
        const bool bOk = connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) == 0;
        close(fd);
        return bOk;
    }

    static std::string Quoted(const std::string& s)
    {
        std::string q = "'";
        for (char c : s)
            q += c == '\'' ? std::string("'\\''") : std::string(1, c);
        return q + "'";
    }

    bool Prepare(const SshdHostOptions& options)
    {
        if (!IsCreated()) {
            m_sSkipReason = "no temporary directory";
            return false;
        }
        if (geteuid() != 0) {
            m_sSkipReason = "the SSH test host needs root (a mount namespace, sshd)";
            return false;
        }
        if (access(kSshd, X_OK) != 0 || access("/usr/bin/unshare", X_OK) != 0 || access("/usr/bin/ssh-keygen", X_OK) != 0) {
            m_sSkipReason = "openssh-server is not installed (scripts/deps.sh installs it)";
            return false;
        }
        std::string sOut;
        const std::string sKey = Path("hostkey"), sOtherKey = Path("otherkey");
        if (!RunProgram({"/usr/bin/ssh-keygen", "-q", "-t", "ed25519", "-N", "", "-C", "", "-f", sKey}, "", sOut) ||
            !RunProgram({"/usr/bin/ssh-keygen", "-q", "-t", "ed25519", "-N", "", "-C", "", "-f", sOtherKey}, "", sOut)) {
            m_sSkipReason = "ssh-keygen failed";
            return false;
        }
        std::string sHash;
        if (!RunProgram({"/usr/bin/openssl", "passwd", "-6", Password()}, "", sHash) || sHash.empty()) {
            m_sSkipReason = "openssl passwd failed";
            return false;
        }
        m_nPort = ClosedPort();
        const std::string sName = "[127.0.0.1]:" + std::to_string(m_nPort);
        const std::string sPub = ReadFile(sKey + ".pub"), sOtherPub = ReadFile(sOtherKey + ".pub");
        WriteText(Path("known_hosts"), sName + " " + sPub);
        WriteText(Path("known_hosts_changed"), sName + " " + sOtherPub);
        WriteText(Path("known_hosts_unknown"), "[127.0.0.1]:" + std::to_string(m_nPort == 65535 ? 1 : m_nPort + 1) +
                                                   " " + sPub);

        const std::string sHome = MakeAccountDir("home");   // AccountHome()
        std::string sPasswd = ReadFile("/etc/passwd");
        std::string sShadow = ReadFile("/etc/shadow");
        if (!sPasswd.empty() && sPasswd.back() != '\n')
            sPasswd += '\n';
        if (!sShadow.empty() && sShadow.back() != '\n')
            sShadow += '\n';
        if (sPasswd.find("\nsshd:") == std::string::npos && sPasswd.rfind("sshd:", 0) != 0)
            sPasswd += "sshd:x:" + std::to_string(m_nUid + 1) + ":65534::/run/sshd:/usr/sbin/nologin\n";
        sPasswd += std::string(kUser) + ":x:" + std::to_string(m_nUid) + ":" + std::to_string(m_nGid) +
                   ":SSH test account:" + sHome + ":/bin/sh\n";
        sShadow += std::string(kUser) + ":" + sHash + ":19000:0:99999:7:::\n";
        WriteText(Path("passwd"), sPasswd);
        WriteText(Path("shadow"), sShadow, 0640);
        // pam_unix without its pause of two seconds after a wrong password:
        // a refused login is refused at once, as it would be after the pause.
        WriteText(Path("pam-sshd"), "auth required pam_unix.so nodelay\naccount required pam_unix.so\n"
                                    "password required pam_deny.so\nsession required pam_permit.so\n");

        std::string sConfig = "Port " + std::to_string(m_nPort) + "\nListenAddress 127.0.0.1\n";
        sConfig += "HostKey " + sKey + "\nPidFile " + Path("sshd.pid") + "\n";
        sConfig += std::string("UsePAM ") + (options.bKeyboardInteractive ? "yes" : "no") + "\n";
        sConfig += std::string("PasswordAuthentication ") + (options.bPasswordLogin ? "yes" : "no") + "\n";
        sConfig += std::string("KbdInteractiveAuthentication ") + (options.bKeyboardInteractive ? "yes" : "no") + "\n";
        sConfig += "PubkeyAuthentication no\nAuthorizedKeysFile none\nPermitRootLogin no\n";
        sConfig += std::string("AllowUsers ") + kUser + "\nStrictModes no\nUseDNS no\nLogLevel VERBOSE\n";
        sConfig += "MaxStartups 100\nMaxSessions 100\nMaxAuthTries 10\nLoginGraceTime 60\n";
        for (const std::string& s : options.environment)
            sConfig += "SetEnv " + s + "\n";
        WriteText(Path("sshd_config"), sConfig);

        // /usr/sbin of the namespace: the real one's entries (through a bind
        // of it elsewhere) and the test's programs.
        const std::string sReal = Path("realsbin"), sFarm = Path("sbin");
        mkdir(sReal.c_str(), 0755);
        mkdir(sFarm.c_str(), 0755);
        std::error_code ec;
        for (const auto& entry : std::filesystem::directory_iterator("/usr/sbin", ec)) {
            const std::string sEntry = entry.path().filename().string();
            symlink((sReal + "/" + sEntry).c_str(), (sFarm + "/" + sEntry).c_str());
        }
        for (const auto& program : options.sbinPrograms) {
            unlink((sFarm + "/" + program.first).c_str());
            if (!CopyFile(program.second, sFarm + "/" + program.first, 0755)) {
                m_sSkipReason = "cannot copy " + program.second;
                return false;
            }
        }
        std::string sScript = "set -e\nmount --make-rprivate /\n";
        sScript += "mount --bind /usr/sbin " + Quoted(sReal) + "\n";
        sScript += "mount --bind " + Quoted(sFarm) + " /usr/sbin\n";
        sScript += "mount -t tmpfs -o mode=0755 tmpfs /run\nmkdir -m 0755 /run/sshd\n";
        sScript += "mount --bind " + Quoted(Path("passwd")) + " /etc/passwd\n";
        sScript += "mount --bind " + Quoted(Path("shadow")) + " /etc/shadow\n";
        sScript += "mount --bind " + Quoted(Path("pam-sshd")) + " /etc/pam.d/sshd\n";
        int nBind = 0;
        for (const auto& bind : options.binds) {
            const std::string sCopy = Path("bind" + std::to_string(nBind++));
            if (!CopyFile(bind.second, sCopy, 0755)) {
                m_sSkipReason = "cannot copy " + bind.second;
                return false;
            }
            sScript += "mount --bind " + Quoted(sCopy) + " " + Quoted(bind.first) + "\n";
        }
        sScript += "exec " + std::string(kSshd) + " -D -e -f " + Quoted(Path("sshd_config")) + "\n";
        WriteText(Path("start.sh"), sScript, 0755);
        return true;
    }

    std::string m_sSkipReason;
    pid_t m_nPid = -1;
    int m_nPort = 0;
    uid_t m_nUid = 64100;
    gid_t m_nGid = 65534;
};
