// A TCP listener on 127.0.0.1 for tests and benchmarks, and connected pairs
// of loopback sockets made through it.
//
//   CLoopbackListener listener;
//   const auto [nClient, nServer] = listener.ConnectPair();
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <utility>

#include "loopback.h"

// Listens at a port the system picks; the socket is closed with the object.
class CLoopbackListener {
public:
    explicit CLoopbackListener(int nBacklog = 64)
    {
        m_nSocket = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (m_nSocket >= 0 && BindTo(m_nSocket, LoopbackAddress()) == 0 && listen(m_nSocket, nBacklog) == 0)
            m_nPort = BoundPort(m_nSocket);
    }
    ~CLoopbackListener()
    {
        if (m_nSocket >= 0)
            close(m_nSocket);
    }
    CLoopbackListener(const CLoopbackListener&) = delete;
    CLoopbackListener& operator=(const CLoopbackListener&) = delete;

    // False when the socket could not be bound or could not listen.
    bool IsListening() const { return m_nPort > 0; }
    int Port() const { return m_nPort; }
    int Socket() const { return m_nSocket; }

    // Accepts one connection (close-on-exec); nPeer is the peer's IPv4
    // address in host order.
    int Accept(uint64_t& nPeer)
    {
        sockaddr_in addr{};
        socklen_t nLen = sizeof(addr);
        const int nSocket = accept4(m_nSocket, reinterpret_cast<sockaddr*>(&addr), &nLen, SOCK_CLOEXEC);
        nPeer = ntohl(addr.sin_addr.s_addr);
        return nSocket;
    }

    // A new blocking connection: the connecting and the accepted socket,
    // both close-on-exec; (-1, -1) when it failed (nothing is left open).
    std::pair<int, int> ConnectPair(bool bNoDelay = false)
    {
        const int nClient = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        const sockaddr_in addr = LoopbackAddress(m_nPort);
        if (nClient < 0 || connect(nClient, reinterpret_cast<const sockaddr*>(&addr), sizeof(addr)) != 0) {
            if (nClient >= 0)
                close(nClient);
            return {-1, -1};
        }
        uint64_t nPeer = 0;
        const int nServer = Accept(nPeer);
        if (nServer < 0) {
            close(nClient);
            return {-1, -1};
        }
        if (bNoDelay) {
            const int nOne = 1;
            setsockopt(nClient, IPPROTO_TCP, TCP_NODELAY, &nOne, sizeof(nOne));
            setsockopt(nServer, IPPROTO_TCP, TCP_NODELAY, &nOne, sizeof(nOne));
        }
        return {nClient, nServer};
    }

private:
    int m_nSocket = -1;
    int m_nPort = 0;
};
