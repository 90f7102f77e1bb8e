// An SNMP trap receiver for tests: the distribution's snmptrapd, run by the
// test in the foreground on a free loopback UDP port, with a configuration
// of the test's own directory (no system configuration, MIB or persistent
// file is read or written).  It logs the traps of the communities it is
// given, one line each, and drops every other community's.
//
//   CTrapReceiver receiver({"station"});
//   ASSERT_TRUE(receiver.Start());
//   ... send to 127.0.0.1:receiver.Port() ...
//   ASSERT_TRUE(receiver.WaitForCount(2));
//   EXPECT_EQ(receiver.Summary(), "station:16 station:17");
#pragma once

#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstddef>
#include <fcntl.h>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "common/loopback.h"
#include "common/tempdir.h"
#include "common/waituntil.h"

extern char** environ;

class CTrapReceiver : protected CTestDir {
public:
    static constexpr const char* kTrapd = "/usr/sbin/snmptrapd";

    // One logged trap.
    struct STrapLine {
        std::string sEnterprise;   // ".1.3.6.1.4.1.32473"
        int nGeneric = -1;
        std::string sSpecific;     // "16"
        std::string sCommunity;
        std::string sBindings;     // ".1.3...0.16 = INTEGER: 0"
    };

    explicit CTrapReceiver(std::vector<std::string> communities)
        : CTestDir("qvtrapd_"), m_Communities(std::move(communities))
    {
    }
    ~CTrapReceiver() { Stop(); }
    CTrapReceiver(const CTrapReceiver&) = delete;
    CTrapReceiver& operator=(const CTrapReceiver&) = delete;

    // Null when the receiver can run here, else why not.
    static const char* SkipReason()
    {
        if (access(kTrapd, X_OK) != 0)
            return "snmptrapd is not installed (scripts/deps.sh installs it)";
        return nullptr;
    }

    // Writes the configuration and starts the receiver; true once it has
    // opened its port.
    bool Start()
    {
        if (!IsCreated())
            return false;
        m_nPort = FreeUdpPort();
        std::string sConfig;
        for (const std::string& sCommunity : m_Communities)
            sConfig += "authCommunity log " + sCommunity + "\n";
        std::ofstream(Path("snmptrapd.conf"), std::ios::trunc) << sConfig;
        std::vector<std::string> args = {kTrapd, "-f", "-Lo", "-C", "-c", Path("snmptrapd.conf"), "-On", "-n",
                                         "-F", "TRAP|%N|%w|%q|%P|%v\n",
                                         "udp:127.0.0.1:" + std::to_string(m_nPort)};
        std::vector<char*> argv;
        for (std::string& s : args)
            argv.push_back(s.data());
        argv.push_back(nullptr);
        std::vector<std::string> variables = {"SNMP_PERSISTENT_DIR=" + Dir(), "SNMPCONFPATH=" + Dir(), "MIBS=",
                                              "MIBDIRS=" + Dir(), "HOME=" + Dir()};
        std::vector<char*> envp;
        for (std::string& s : variables)
            envp.push_back(s.data());
        for (char** pp = environ; *pp != nullptr; ++pp)
            envp.push_back(*pp);
        envp.push_back(nullptr);
        const std::string sLog = Path("traps.log");
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
        posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, sLog.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);
        const int nSpawn = posix_spawn(&m_nPid, kTrapd, &actions, nullptr, argv.data(), envp.data());
        posix_spawn_file_actions_destroy(&actions);
        if (nSpawn != 0) {
            m_nPid = 0;
            return false;
        }
        return WaitUntil([&] { return Log().find("NET-SNMP version") != std::string::npos; },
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

    int Port() const { return m_nPort; }
    std::string Log() const
    {
        std::ifstream in(Path("traps.log"), std::ios::binary);
        std::ostringstream text;
        text << in.rdbuf();
        return text.str();
    }

    // The traps logged so far, oldest first.
    std::vector<STrapLine> Traps() const
    {
        std::vector<STrapLine> traps;
        std::istringstream lines(Log());
        std::string sLine;
        while (std::getline(lines, sLine)) {
            if (sLine.compare(0, 5, "TRAP|") != 0)
                continue;
            std::vector<std::string> fields;
            std::istringstream parts(sLine.substr(5));
            std::string sField;
            while (std::getline(parts, sField, '|'))
                fields.push_back(sField);
            if (fields.size() < 5)
                continue;
            STrapLine& trap = traps.emplace_back();
            trap.sEnterprise = fields[0];
            trap.nGeneric = std::atoi(fields[1].c_str());
            trap.sSpecific = fields[2].compare(0, 1, ".") == 0 ? fields[2].substr(1) : fields[2];
            const size_t nCommunity = fields[3].find("community ");
            if (nCommunity != std::string::npos)
                trap.sCommunity = fields[3].substr(nCommunity + 10);
            trap.sBindings = fields[4];
        }
        return traps;
    }
    // "community:specific" of each trap, joined by blanks.
    std::string Summary() const
    {
        std::string sSummary;
        for (const STrapLine& trap : Traps())
            sSummary += (sSummary.empty() ? "" : " ") + trap.sCommunity + ":" + trap.sSpecific;
        return sSummary;
    }
    // Whether at least nCount traps have been logged within the deadline.
    bool WaitForCount(size_t nCount, std::chrono::milliseconds timeout = kWaitUntilDefault) const
    {
        return WaitUntil([&] { return Traps().size() >= nCount; }, timeout);
    }

private:
    static int FreeUdpPort()
    {
        const int nSocket = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        if (nSocket < 0)
            return 0;
        const sockaddr_in addr = LoopbackAddress(0);
        int nPort = 0;
        if (BindTo(nSocket, addr) == 0)
            nPort = BoundPort(nSocket);
        close(nSocket);
        return nPort;
    }

    std::vector<std::string> m_Communities;
    pid_t m_nPid = 0;
    int m_nPort = 0;
};
