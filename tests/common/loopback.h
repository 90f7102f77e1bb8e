// TCP helpers on the loopback address for tests and benchmarks.
#pragma once

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <deque>
#include <fstream>
#include <mutex>
#include <random>
#include <sstream>
#include <string>

// The address 127.0.0.1 with the given port (0: any free port on bind).
inline sockaddr_in LoopbackAddress(int nPort = 0)
{
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(static_cast<uint16_t>(nPort));
    return addr;
}

inline int BindTo(int nSocket, const sockaddr_in& addr)
{
    return bind(nSocket, reinterpret_cast<const sockaddr*>(&addr), sizeof(addr));
}

// The port a bound socket got.
inline int BoundPort(int nSocket)
{
    sockaddr_in addr{};
    socklen_t nLen = sizeof(addr);
    getsockname(nSocket, reinterpret_cast<sockaddr*>(&addr), &nLen);
    return ntohs(addr.sin_port);
}

// Accepts one connection on a listening socket; nPeer is the peer's IPv4
// address in host order.
inline int AcceptPeer(int nListenSocket, uint64_t& nPeer)
{
    sockaddr_in addr{};
    socklen_t nLen = sizeof(addr);
    const int nSocket = accept(nListenSocket, reinterpret_cast<sockaddr*>(&addr), &nLen);
    nPeer = ntohl(addr.sin_addr.s_addr);
    return nSocket;
}

// A TCP port on the loopback address on which nothing listens, for a server
// a test starts.  Taken below the kernel's ephemeral range (32768 on), so no
// outgoing connection of any test is given it as its own port meanwhile,
// and reserved among the test processes of the machine by a lock on a file
// of the port's number under /tmp/qvtest-ports that this process holds
// (the newest 256 reservations stay held); bound once to check that it is
// free, then closed again.  Falls back to a port the kernel picks.
inline int ClosedPort()
{
    static std::mutex lock;
    static std::deque<int> reservations;
    static std::mt19937 random(std::random_device{}() ^ static_cast<unsigned>(getpid()));
    const std::lock_guard<std::mutex> guard(lock);
    const std::string sDir = "/tmp/qvtest-ports";
    mkdir(sDir.c_str(), 01777);
    for (int nTry = 0; nTry < 200; ++nTry) {
        const int nPort = 10000 + static_cast<int>(random() % 22000);
        const int nLock = open((sDir + "/" + std::to_string(nPort)).c_str(), O_CREAT | O_RDONLY | O_CLOEXEC, 0666);
        if (nLock < 0)
            continue;
        if (flock(nLock, LOCK_EX | LOCK_NB) != 0) {
            close(nLock);
            continue;
        }
        const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        const bool bFree = fd >= 0 && BindTo(fd, LoopbackAddress(nPort)) == 0;
        if (fd >= 0)
            close(fd);
        if (!bFree) {
            close(nLock);
            continue;
        }
        reservations.push_back(nLock);
        if (reservations.size() > 256) {
            close(reservations.front());
            reservations.pop_front();
        }
        return nPort;
    }
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    BindTo(fd, LoopbackAddress());
    const int nPort = BoundPort(fd);
    close(fd);
    return nPort;
}

// Whether something listens on port nPort of the IPv4 address nAddress (host
// order): a connection to it that is not one to itself.  A port of the
// ephemeral range on which nothing listens can be reached by the connecting
// socket itself (the kernel may give it that very port as its own), so a bare
// successful connect proves nothing while a server is still starting.
inline bool ListensAt(uint32_t nAddress, int nPort)
{
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    if (fd < 0)
        return false;
    sockaddr_in addr = LoopbackAddress(nPort);
    addr.sin_addr.s_addr = htonl(nAddress);
    const bool bConnected = connect(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof(addr)) == 0;
    const bool bListening = bConnected && BoundPort(fd) != nPort;
    close(fd);
    return bListening;
}

// Whether something listens on the loopback port (see ListensAt).
inline bool AcceptsConnections(int nPort)
{
    return ListensAt(INADDR_LOOPBACK, nPort);
}

// The connections that wait in the accept queue of the IPv4 TCP listener on
// the port (any address of the machine), read from /proc/net/tcp; -1 when
// nothing listens there.  0 after a connect: the listener has taken it.
inline int PendingAccepts(int nPort)
{
    std::ifstream in("/proc/net/tcp");
    std::string sLine;
    std::getline(in, sLine);  // the heading
    while (std::getline(in, sLine)) {
        std::istringstream fields(sLine);
        std::string sSlot, sLocal, sRemote, sState, sQueues;
        if (!(fields >> sSlot >> sLocal >> sRemote >> sState >> sQueues))
            continue;
        const std::string::size_type nPortAt = sLocal.find(':');
        const std::string::size_type nRxAt = sQueues.find(':');
        // State 0A: listening; its queues read "limit:waiting".
        if (sState != "0A" || nPortAt == std::string::npos || nRxAt == std::string::npos ||
            std::stoi(sLocal.substr(nPortAt + 1), nullptr, 16) != nPort)
            continue;
        return std::stoi(sQueues.substr(nRxAt + 1), nullptr, 16);
    }
    return -1;
}

// The same for the listener of one IPv4 address (host order) on the port:
// several listeners share a port on different loopback addresses.
inline int PendingAcceptsAt(uint32_t nAddress, int nPort)
{
    std::ifstream in("/proc/net/tcp");
    std::string sLine;
    std::getline(in, sLine);  // the heading
    char szLocal[16];
    // The file prints the address's network-order word as a native integer.
    std::snprintf(szLocal, sizeof szLocal, "%08X:%04X", static_cast<unsigned>(htonl(nAddress)), nPort);
    while (std::getline(in, sLine)) {
        std::istringstream fields(sLine);
        std::string sSlot, sLocal, sRemote, sState, sQueues;
        if (!(fields >> sSlot >> sLocal >> sRemote >> sState >> sQueues))
            continue;
        const std::string::size_type nRxAt = sQueues.find(':');
        if (sState != "0A" || sLocal != szLocal || nRxAt == std::string::npos)
            continue;
        return std::stoi(sQueues.substr(nRxAt + 1), nullptr, 16);
    }
    return -1;
}

// A connection to a loopback port that sends nothing; closed with the object.
class CBareConnection {
public:
    explicit CBareConnection(int nPort) : m_nSocket(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0))
    {
        const sockaddr_in target = LoopbackAddress(nPort);
        m_bConnected =
            m_nSocket >= 0 && connect(m_nSocket, reinterpret_cast<const sockaddr*>(&target), sizeof(target)) == 0;
    }
    ~CBareConnection()
    {
        if (m_nSocket >= 0)
            close(m_nSocket);
    }
    CBareConnection(const CBareConnection&) = delete;
    CBareConnection& operator=(const CBareConnection&) = delete;
    bool IsConnected() const { return m_bConnected; }
    // The other side has closed it (nothing was sent on it).
    bool IsClosedByPeer() const
    {
        char c = 0;
        return recv(m_nSocket, &c, 1, MSG_DONTWAIT) == 0;
    }

private:
    int m_nSocket;
    bool m_bConnected = false;
};
