// An LDAP directory server for tests: the distribution's slapd, run by the
// test in the foreground on a free loopback port, with its configuration,
// schema and database in a directory of the test's own (no system
// configuration is read or changed).  The directory holds the domain
// test.local with the container CN=Users and, below it, accounts named by
// sAMAccountName with their userAccountControl flags (a small schema of the
// test's own), each entry also holding its distinguishedName:
//   svc    the service login (password "svc-secret"), 512
//   alice  a usable account (password "alice-secret"), 512
//   bob    a disabled account (password "bob-secret"), 514; the directory
//          also refuses its bind (a password policy lock), as a directory
//          does for a disabled account
//   carol  a locked-out account (password "carol-secret"), 528
//
// By default the server offers StartTLS with a certificate for 127.0.0.1
// of a test CA (common/testmailca.h); Start(false) serves plain LDAP only.
// (The LDAP library checks a link to "localhost" against the machine's own
// name, so the address is the IP one.)  A server program is
// told to trust the CA by ConfigLines(), a link in the test's own process
// by LinkOptions().
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "common/loopback.h"
#include "common/runprogram.h"
#include "common/tempdir.h"
#include "common/testmailca.h"
#include "system/links/ldaplink.h"
#include "common/waituntil.h"

extern char** environ;

class CLdapDirectory : protected CTestDir {
public:
    static constexpr const char* kSlapd = "/usr/sbin/slapd";
    static constexpr const char* kSlapadd = "/usr/sbin/slapadd";
    static constexpr const char* kDomain = "test.local";
    static constexpr const char* kServiceDn = "CN=svc,CN=Users,DC=test,DC=local";
    static constexpr const char* kServicePassword = "svc-secret";

    CLdapDirectory() : CTestDir("qvldapdir_") {}
    ~CLdapDirectory() { Stop(); }
    CLdapDirectory(const CLdapDirectory&) = delete;
    CLdapDirectory& operator=(const CLdapDirectory&) = delete;

    // Null when the server can run here, else why not.
    static const char* SkipReason()
    {
        if (access(kSlapd, X_OK) != 0 || access(kSlapadd, X_OK) != 0)
            return "slapd is not installed (scripts/deps.sh installs it)";
        return nullptr;
    }

    // Writes the configuration, loads the entries and starts the server;
    // true once it accepts connections.
    bool Start(bool bTls = true)
    {
        if (!IsCreated())
            return false;
        if (bTls && !m_Ca.Make(true))
            return false;
        const std::string sTlsLines =
            !bTls ? std::string()
                  : "TLSCACertificateFile " + m_Ca.CaFile() + "\nTLSCertificateFile " + m_Ca.HostCert() +
                        "\nTLSCertificateKeyFile " + m_Ca.HostKey() + "\n";
        m_nPort = ClosedPort();
        std::filesystem::create_directories(Path("db"));
        WriteText(Path("accounts.schema"),
                  "attributetype ( 1.3.6.1.4.1.55555.1.1 NAME 'sAMAccountName'\n"
                  "    EQUALITY caseIgnoreMatch SUBSTR caseIgnoreSubstringsMatch\n"
                  "    SYNTAX 1.3.6.1.4.1.1466.115.121.1.15 SINGLE-VALUE )\n"
                  "attributetype ( 1.3.6.1.4.1.55555.1.2 NAME 'userAccountControl'\n"
                  "    EQUALITY integerMatch SYNTAX 1.3.6.1.4.1.1466.115.121.1.27 SINGLE-VALUE )\n"
                  "objectclass ( 1.3.6.1.4.1.55555.2.1 NAME 'directoryAccount' SUP top AUXILIARY\n"
                  "    MAY ( sAMAccountName $ userAccountControl $ distinguishedName ) )\n");
        WriteText(Path("slapd.conf"),
                  "include /etc/ldap/schema/core.schema\n"
                  "include " + Path("accounts.schema") + "\n"
                  "modulepath /usr/lib/ldap\n"
                  "moduleload back_mdb\n"
                  "moduleload ppolicy\n"
                  "pidfile " + Path("slapd.pid") + "\n" + sTlsLines +
                  "allow bind_v2\n"
                  "database mdb\n"
                  "maxsize 10485760\n"
                  "suffix \"DC=test,DC=local\"\n"
                  "rootdn \"CN=admin,DC=test,DC=local\"\n"
                  "directory " + Path("db") + "\n"
                  "overlay ppolicy\n"
                  "ppolicy_default \"CN=default,DC=test,DC=local\"\n"
                  "access to attrs=userPassword by anonymous auth by * none\n"
                  "access to * by users read by anonymous auth\n");
        std::string sEntries =
            "dn: DC=test,DC=local\nobjectClass: dcObject\nobjectClass: organization\ndc: test\no: test\n\n"
            "dn: CN=default,DC=test,DC=local\nobjectClass: applicationProcess\nobjectClass: pwdPolicy\n"
            "cn: default\npwdAttribute: userPassword\npwdLockout: TRUE\n\n"
            "dn: CN=Users,DC=test,DC=local\nobjectClass: organizationalRole\ncn: Users\n\n";
        sEntries += Account("svc", 512, false) + Account("alice", 512, false) + Account("bob", 514, true) +
                    Account("carol", 528, false);
        WriteText(Path("entries.ldif"), sEntries);
        std::string sOut;
        if (!RunProgram({kSlapadd, "-q", "-f", Path("slapd.conf"), "-l", Path("entries.ldif")}, "", sOut))
            return false;
        const std::string sUrl = "ldap://127.0.0.1:" + std::to_string(m_nPort) + "/";
        std::vector<std::string> args = {kSlapd, "-d", "0", "-f", Path("slapd.conf"), "-h", sUrl};
        std::vector<char*> argv;
        for (std::string& s : args)
            argv.push_back(s.data());
        argv.push_back(nullptr);
        const std::string sLog = Path("slapd.log");
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
        posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, sLog.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);
        const int nSpawn = posix_spawn(&m_nPid, kSlapd, &actions, nullptr, argv.data(), environ);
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
    // The server's address as the LDAP settings hold it.
    std::string Address() const { return "127.0.0.1:" + std::to_string(m_nPort); }
    // The CA that signs the server's certificate, and one that does not.
    std::string CaFile() const { return m_Ca.CaFile(); }
    std::string OtherCaFile() const { return m_Ca.OtherCaFile(); }
    // The server program's configuration lines that trust the CA.
    std::string ConfigLines() const { return "LDAP CA File : " + m_Ca.CaFile() + "\n"; }
    // The link settings of the test's own process that trust the CA.
    LdapLinkOptions LinkOptions() const
    {
        LdapLinkOptions options;
        options.sCaFile = m_Ca.CaFile();
        return options;
    }
    std::string Log() const { return ReadFile(Path("slapd.log")); }
    static std::string PasswordOf(const std::string& sUser) { return sUser + "-secret"; }

private:
    static void WriteText(const std::string& sPath, const std::string& sText)
    {
        std::ofstream out(sPath, std::ios::binary | std::ios::trunc);
        out << sText;
    }
    static std::string Account(const std::string& sName, int nControl, bool bLocked)
    {
        const std::string sDn = "CN=" + sName + ",CN=Users,DC=test,DC=local";
        std::string s = "dn: " + sDn + "\nobjectClass: person\nobjectClass: directoryAccount\ncn: " + sName +
                        "\nsn: " + sName + "\nsAMAccountName: " + sName +
                        "\nuserAccountControl: " + std::to_string(nControl) + "\ndistinguishedName: " + sDn +
                        "\nuserPassword: " + PasswordOf(sName) + "\n";
        if (bLocked)
            s += "pwdAccountLockedTime: 000001010000Z\n";
        return s + "\n";
    }

    CTestMailCa m_Ca;
    pid_t m_nPid = 0;
    int m_nPort = 0;
};
