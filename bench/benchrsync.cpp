#include "benchrsync.h"

#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <netinet/in.h>
#include <arpa/inet.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <thread>
#include <vector>

#include "benchclock.h"
#include "common/runprogram.h"

namespace benchrsync {
namespace {

sockaddr_in LoopbackAddress(int nPort)
{
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<uint16_t>(nPort));
    return address;
}

// A port on 127.0.0.1 that nothing listens on now.
int FreeLoopbackPort()
{
    const int nSocket = socket(AF_INET, SOCK_STREAM, 0);
    if (nSocket < 0)
        return 0;
    sockaddr_in address = LoopbackAddress(0);
    socklen_t nLength = sizeof(address);
    int nPort = 0;
    if (bind(nSocket, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0 &&
        getsockname(nSocket, reinterpret_cast<sockaddr*>(&address), &nLength) == 0)
        nPort = ntohs(address.sin_port);
    close(nSocket);
    return nPort;
}

bool Connects(int nPort)
{
    const int nSocket = socket(AF_INET, SOCK_STREAM, 0);
    if (nSocket < 0)
        return false;
    const sockaddr_in address = LoopbackAddress(nPort);
    const bool bConnected = connect(nSocket, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) == 0;
    close(nSocket);
    return bConnected;
}

}  // namespace

bool CRsyncDaemon::Start(const std::string& sDir, const std::string& sServed)
{
    m_sModule = sServed.empty() ? sDir + "/module" : sServed;
    std::filesystem::create_directories(sDir);
    std::filesystem::create_directories(m_sModule);
    const std::string sConfig = sDir + "/rsyncd.conf";
    {
        std::ofstream out(sConfig, std::ios::trunc);
        out << "use chroot = no\n"
            << "pid file = " << sDir << "/rsyncd.pid\n"
            << "log file = " << sDir << "/rsyncd.log\n"
            << "[bench]\n"
            << "path = " << m_sModule << "\n"
            << "read only = no\n"
            << "uid = " << getuid() << "\n"
            << "gid = " << getgid() << "\n";
        if (!out) {
            std::fprintf(stderr, "cannot write %s\n", sConfig.c_str());
            return false;
        }
    }
    m_nPort = FreeLoopbackPort();
    const std::string sPort = "--port=" + std::to_string(m_nPort);
    const std::string sConfigArg = "--config=" + sConfig;
    std::vector<std::string> args = {"rsync", "--daemon", "--no-detach", "--address=127.0.0.1", sPort, sConfigArg};
    std::vector<char*> argv;
    for (std::string& s : args)
        argv.push_back(s.data());
    argv.push_back(nullptr);
    if (m_nPort == 0 || posix_spawnp(&m_nPid, "rsync", nullptr, nullptr, argv.data(), environ) != 0) {
        m_nPid = -1;
        std::fprintf(stderr, "the rsync daemon did not start (is rsync installed?)\n");
        return false;
    }
    for (int n = 0; n < 500; ++n) {
        if (Connects(m_nPort))
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    std::fprintf(stderr, "the rsync daemon did not start (is rsync installed?)\n");
    return false;
}

CRsyncDaemon::~CRsyncDaemon()
{
    if (m_nPid > 0) {
        kill(m_nPid, SIGTERM);
        int nStatus = 0;
        waitpid(m_nPid, &nStatus, 0);
    }
}

std::string CRsyncDaemon::Url(const std::string& sName) const
{
    return "rsync://127.0.0.1:" + std::to_string(m_nPort) + "/bench/" + sName + "/";
}

bool RunRsync(const CRsyncDaemon& daemon, const std::string& sSource, const std::string& sName, double& dSeconds)
{
    sync();
    std::string sOutput;
    const auto t0 = BenchClock::now();
    const bool bRan = RunProgram({"rsync", "-a", sSource + "/", daemon.Url(sName)}, "", sOutput);
    dSeconds = SecondsSince(t0);
    if (!bRan)
        std::fprintf(stderr, "rsync -a failed: %s\n", sOutput.c_str());
    std::error_code ec;
    std::filesystem::remove_all(daemon.Module() + "/" + sName, ec);
    return bRan;
}

bool RunRsyncFrom(const CRsyncDaemon& daemon, const std::string& sName, const std::string& sTarget, double& dSeconds)
{
    sync();
    std::string sOutput;
    const auto t0 = BenchClock::now();
    const bool bRan = RunProgram({"rsync", "-a", daemon.Url(sName), sTarget + "/"}, "", sOutput);
    dSeconds = SecondsSince(t0);
    if (!bRan)
        std::fprintf(stderr, "rsync -a failed: %s\n", sOutput.c_str());
    std::error_code ec;
    std::filesystem::remove_all(sTarget, ec);
    return bRan;
}

}  // namespace benchrsync
