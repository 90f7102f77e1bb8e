// TCP helpers on the loopback address for tests and benchmarks.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>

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

// A TCP port on the loopback address on which nothing listens: bound once
// to learn a free number, then closed again.
inline int ClosedPort()
{
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    BindTo(fd, LoopbackAddress());
    const int nPort = BoundPort(fd);
    close(fd);
    return nPort;
}

// Whether something listens on the loopback port: a connection to it that is
// not one to itself.  A port of the ephemeral range on which nothing listens
// can be reached by the connecting socket itself (the kernel may give it that
// very port as its own), so a bare successful connect proves nothing while a
// server is still starting.
inline bool AcceptsConnections(int nPort)
{
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    if (fd < 0)
        return false;
    const sockaddr_in addr = LoopbackAddress(nPort);
    const bool bConnected = connect(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof(addr)) == 0;
    const bool bListening = bConnected && BoundPort(fd) != nPort;
    close(fd);
    return bListening;
}
