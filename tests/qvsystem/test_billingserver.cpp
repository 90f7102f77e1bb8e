// The billing listener refuses every connection: the peer's socket is
// closed before any byte of a handshake, and nothing stays listed.
#include <chrono>
#include <thread>

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include "common/listenertest.h"
#include "qvsystem/billing/billingserver.h"

namespace {

using namespace std::chrono_literals;

// Connects to the loopback port; -1 on failure.
int ConnectLoopback(int nPort)
{
    const int nSocket = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (nSocket < 0)
        return -1;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(nPort));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (connect(nSocket, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0) {
        close(nSocket);
        return -1;
    }
    return nSocket;
}

TEST(BillingListener, RefusesEveryConnection)
{
    CQvSysBillingServer server;
    std::thread loop([&] { server.AcceptLoop({0}, "BillingListener", "tov", 0, false); });
    ASSERT_TRUE(ListenerWaitUntil([&] { return server.IsListening(); }));
    const int nPort = server.GetListeningPorts().at(0);

    for (int i = 0; i < 3; ++i) {
        const int nSocket = ConnectLoopback(nPort);
        ASSERT_GE(nSocket, 0);
        // A first byte as a console would send it; the answer is the end of
        // the stream (or a reset), never data.
        const unsigned char first = 0xFF;
        (void)send(nSocket, &first, 1, MSG_NOSIGNAL);
        pollfd entry{nSocket, POLLIN, 0};
        ASSERT_EQ(poll(&entry, 1, 10000), 1) << "connection " << i << " stayed open";
        unsigned char byte = 0;
        EXPECT_LE(recv(nSocket, &byte, 1, 0), 0) << "connection " << i;
        close(nSocket);
    }
    EXPECT_EQ(server.GetConnectionCount(), 0u);
    server.EndAcceptLoop();
    loop.join();
}

}  // namespace
