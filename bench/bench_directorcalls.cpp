// bench_directorcalls: director calls from a leaf (the remote director over
// a loopback cluster link to an in-process director node, executed there by
// the request workers on a local director) against a plain loopback TCP
// request and answer of the same sizes (a C++ echo server), and a KeepAlive
// on the same link as a second reference; 1, 4 and 16 calling threads.
// Also the share of one call's time spent clearing its buffers.
//
// - The calls: getDirectorStatus, getNextSysID, and a lock with its unlock
//   (LockBackupSet, then the handle's release: two round trips; each thread
//   locks a set of its own so that no call waits for another's lock).  All
//   calling threads share the one link, as a leaf's threads share the one
//   link to its director; the director node's request workers admit
//   message 606 and the executor (cluster/directorexecutor.h) runs it.
// - Echo: a blocking send()/recv() per calling thread on a connection of
//   its own (TCP_NODELAY) of the calls' frame sizes: 40/40 bytes for
//   getDirectorStatus, 44/44 for getNextSysID, 76/64 and 44/40 for the lock
//   and the unlock (prefix, header and body; no cipher).
// - KeepAlive: the framework's own cheapest round trip on the same link
//   (twice for lock+unlock).
// - call us / echo us / keepalive = mean microseconds per call seen by one
//   thread; ratio = call / echo and call / KeepAlive; clear = the share of a
//   call's time spent zero-filling its four 32,800-byte buffers (the
//   exchange's two on the leaf and the two messages), measured apart.
//
// Usage: bench_directorcalls [--calls N] [--quick]   (2000 calls per thread; --quick 200)
//
// One call costs two to three echoes and about 2.5 KeepAlives on the same
// link: the worker hand-off on the director and the leaf's response hand-off
// are the difference to the KeepAlive, which the link answers at once.  With
// more threads the echo keeps its latency (a connection per thread) while the
// director calls share one link, whose KeepAlive rises alike: the one link,
// not the director's work, bounds the calls per second.  Clearing the
// buffers is 1 to 2% of a call.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <iostream>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "benchratio.h"
#include "api/apimanager.h"
#include "api/encryptionbuffer.h"
#include "cluster/activityarray.h"
#include "cluster/clustermanager.h"
#include "cluster/clusterworkers.h"
#include "cluster/directorexecutor.h"
#include "cluster/directorlinksource.h"
#include "cluster/lockarray.h"
#include "cluster/nodedispatcher.h"
#include "cluster/nodemessages.h"
#include "common/listenertest.h"
#include "common/nodelinklistener.h"
#include "ombrixapi/records/directorrequestrecords.h"
#include "qvlocale/keytranslator.h"
#include "qvsystem/director/director.h"
#include "qvsystem/director/remotedirector.h"
#include "system/chain/apiapplication.h"

namespace {

using Clock = std::chrono::steady_clock;

CLocalQvDirector* g_pDirector = nullptr;
// Calls that did not get their answer (a figure of failed calls is no
// figure).
std::atomic<int64_t> g_nFailed{0};

int HandleBench(CApiServer*, Api_Server_Manager* pDispatcher, Abstract_Api_Structure* pRequest,
                Abstract_Api_Structure* pResponse, int)
{
    auto* pNode = dynamic_cast<CNodeDispatcher*>(pDispatcher);
    return CQvDirectorRequestExecutor::Execute(pNode->Link(), dynamic_cast<QvDirectorRequest_Request_Msg&>(*pRequest),
                                               dynamic_cast<QvDirectorRequest_Response_Msg&>(*pResponse),
                                               *g_pDirector, LockArrayHandler());
}

// A loopback echo: for each request of nRequest bytes it answers nAnswer
// bytes; one server thread per connection.
class CEchoServer {
public:
    CEchoServer()
    {
        m_nListen = socket(AF_INET, SOCK_STREAM, 0);
        int nOne = 1;
        setsockopt(m_nListen, SOL_SOCKET, SO_REUSEADDR, &nOne, sizeof(nOne));
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        bind(m_nListen, reinterpret_cast<sockaddr*>(&address), sizeof(address));
        listen(m_nListen, 64);
        socklen_t nLength = sizeof(address);
        getsockname(m_nListen, reinterpret_cast<sockaddr*>(&address), &nLength);
        m_nPort = ntohs(address.sin_port);
    }
    ~CEchoServer()
    {
        shutdown(m_nListen, SHUT_RDWR);
        close(m_nListen);
        for (std::thread& t : m_Threads)
            t.join();
    }
    int Port() const { return m_nPort; }
    // One connection served with the sizes; returns the client's socket.
    int Connect(size_t nRequest, size_t nAnswer)
    {
        const int nClient = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        address.sin_port = htons(static_cast<uint16_t>(m_nPort));
        connect(nClient, reinterpret_cast<sockaddr*>(&address), sizeof(address));
        const int nServer = accept(m_nListen, nullptr, nullptr);
        int nOne = 1;
        setsockopt(nClient, IPPROTO_TCP, TCP_NODELAY, &nOne, sizeof(nOne));
        setsockopt(nServer, IPPROTO_TCP, TCP_NODELAY, &nOne, sizeof(nOne));
        m_Threads.emplace_back([nServer, nRequest, nAnswer] {
            std::vector<char> request(nRequest), answer(nAnswer, 'a');
            for (;;) {
                if (!ReadAll(nServer, request.data(), nRequest))
                    break;
                if (!WriteAll(nServer, answer.data(), nAnswer))
                    break;
            }
            close(nServer);
        });
        return nClient;
    }
    static bool ReadAll(int n, char* p, size_t nBytes)
    {
        while (nBytes > 0) {
            const ssize_t nRead = recv(n, p, nBytes, 0);
            if (nRead <= 0)
                return false;
            p += nRead;
            nBytes -= static_cast<size_t>(nRead);
        }
        return true;
    }
    static bool WriteAll(int n, const char* p, size_t nBytes)
    {
        while (nBytes > 0) {
            const ssize_t nWritten = send(n, p, nBytes, MSG_NOSIGNAL);
            if (nWritten <= 0)
                return false;
            p += nWritten;
            nBytes -= static_cast<size_t>(nWritten);
        }
        return true;
    }

private:
    int m_nListen = -1;
    int m_nPort = 0;
    std::vector<std::thread> m_Threads;
};

// Runs nThreads threads each doing nCalls of call(); the mean microseconds
// per call seen by one caller and the calls per second of all together.
struct Figures {
    double dMicros = 0;
    double dPerSecond = 0;
};
Figures Run(int nThreads, int nCalls, const std::function<std::function<void()>(int)>& makeCaller)
{
    std::vector<std::function<void()>> callers;
    for (int i = 0; i < nThreads; ++i)
        callers.push_back(makeCaller(i));
    std::atomic<int> nReady{0};
    std::atomic<bool> bGo{false};
    std::vector<std::thread> threads;
    for (int i = 0; i < nThreads; ++i) {
        threads.emplace_back([&, i] {
            ++nReady;
            while (!bGo.load())
                std::this_thread::yield();
            for (int n = 0; n < nCalls; ++n)
                callers[i]();
        });
    }
    while (nReady.load() < nThreads)
        std::this_thread::yield();
    const auto start = Clock::now();
    bGo = true;
    for (std::thread& t : threads)
        t.join();
    const double dSeconds = std::chrono::duration<double>(Clock::now() - start).count();
    Figures figures;
    figures.dPerSecond = nThreads * nCalls / dSeconds;
    figures.dMicros = dSeconds * 1e6 / nCalls;
    return figures;
}

} // namespace

int main(int argc, char** argv)
{
    InstallKeyTranslator();
    int nCalls = 2000;
    std::vector<int> threadCounts = {1, 4, 16};
    for (int i = 1; i < argc; ++i) {
        const std::string sArg = argv[i];
        if (sArg == "--calls" && i + 1 < argc)
            nCalls = std::atoi(argv[++i]);
        else if (sArg == "--quick")
            nCalls = 200;
        else {
            std::cerr << "usage: bench_directorcalls [--calls N] [--quick]\n";
            return 2;
        }
    }

    // The director node.
    CLocalQvDirector director;
    g_pDirector = &director;
    CClusterManager directorCluster;
    directorCluster.SetClusterConfiguration(1, {"director", "leaf"});
    directorCluster.SetDirector(true);
    CApiApplication application;
    CActivityArray proxies(application.Activities());
    CClusterRequestHandlers handlers;
    handlers.Set(QvDirectorRequest_Request_Msg::MESSAGE_ID, &HandleBench);
    CNodeService::SSettings settings;
    settings.pHandlers = &handlers;
    settings.nLinkQueueBound = 64;
    CNodeService service(directorCluster, application, proxies, settings);
    CNodeLinkListener listener(service);
    if (!listener.Start()) {
        std::cerr << "the director's listener did not start\n";
        return 1;
    }

    // The leaf: one link, as a leaf has one to its director, encrypted as
    // the cluster's links are.
    CListenerTestClient link(NodeMessages());
    CApiError error;
    if (!link.ConnectEncrypted(listener.Port(), CHANNEL_ALLOW_SALSA20, error)) {
        std::cerr << "no link: " << error.m_sText << "\n";
        return 1;
    }
    std::shared_ptr<Api_Manager> pConnection = link.Manager();
    CClusterDirectorLinkSource source([pConnection] { return pConnection; });
    CRemoteDirector remote;
    remote.SetLinkSource(&source);
    remote.SetCallTimeoutMs(600000);

    {
        CApiError first;
        if (remote.CompareVersion("1.0.0.0", first) < 0) {
            std::cerr << "the director does not answer: " << first.m_sText << "\n";
            return 1;
        }
    }
    CEchoServer echo;
    // Frame sizes on the wire: a 16-byte prefix, the request header (16) or
    // the response header with an empty error text (20), then the body:
    // code and length (8) or length (4) and the packed values rounded up to
    // 4 bytes.
    struct Op {
        const char* pszName;
        size_t nRequest;
        size_t nAnswer;
        std::function<void()> call;
    };
    std::vector<Op> ops = {
        {"getDirectorStatus", 40, 40, [&remote] { g_nFailed += remote.getDirectorStatus() < 0 ? 1 : 0; }},
        {"getNextSysID", 44, 44, [&remote] { g_nFailed += remote.getNextSysID(CQvDirector::kActivityIds) == 0 ? 1 : 0; }},
        // Lock and unlock: two round trips, compared with two echoes.
        {"lock+unlock", 76 + 44, 64 + 40,
         [&remote] {
             std::shared_ptr<CBackupSetLock> pLock;
             CApiError lockError;
             remote.LockBackupSet(1, 2, 3, kLockModeReadWrite, 10, "BENCH", pLock, lockError);
         }},
    };

    // The cost of the buffers one call clears: the exchange's two and the
    // two messages'.
    const auto clearStart = Clock::now();
    const int nClears = 2000;
    for (int i = 0; i < nClears; ++i) {
        auto pExchange = std::make_unique<DirectorExchange>();
        auto pRequest = std::make_unique<QvDirectorRequest_Request_Msg>();
        auto pResponse = std::make_unique<QvDirectorRequest_Response_Msg>();
        asm volatile("" : : "r"(pExchange.get()), "r"(pRequest.get()), "r"(pResponse.get()) : "memory");
    }
    const double dClearMicros =
        std::chrono::duration<double, std::micro>(Clock::now() - clearStart).count() / nClears;

    printf("%-18s %7s %11s %11s %8s %11s %8s %7s\n", "call", "threads", "call us", "echo us", "ratio",
           "keepalive", "ratio", "clear");
    for (const Op& op : ops) {
        for (int nThreads : threadCounts) {
            // Different sets per thread for the locks, so that they never wait.
            std::vector<std::function<void()>> lockCalls;
            const Figures stack = Run(nThreads, nCalls, [&](int nThread) -> std::function<void()> {
                if (std::string(op.pszName) != "lock+unlock")
                    return op.call;
                return [&remote, nThread] {
                    std::shared_ptr<CBackupSetLock> pLock;
                    CApiError lockError;
                    if (!remote.LockBackupSet(1, 2, 100 + nThread, kLockModeReadWrite, 10, "BENCH", pLock, lockError))
                        ++g_nFailed;
                };
            });
            std::vector<int> sockets;
            const bool bTwice = std::string(op.pszName) == "lock+unlock";
            const Figures raw = Run(nThreads, nCalls, [&](int) -> std::function<void()> {
                const size_t nRequest = bTwice ? 76 : op.nRequest;
                const size_t nAnswer = bTwice ? 64 : op.nAnswer;
                const int nSocket = echo.Connect(nRequest, nAnswer);
                sockets.push_back(nSocket);
                auto pBuffers = std::make_shared<std::vector<char>>(std::max(nRequest, nAnswer), 'r');
                return [nSocket, nRequest, nAnswer, bTwice, pBuffers] {
                    for (int n = 0; n < (bTwice ? 2 : 1); ++n) {
                        CEchoServer::WriteAll(nSocket, pBuffers->data(), nRequest);
                        CEchoServer::ReadAll(nSocket, pBuffers->data(), nAnswer);
                    }
                };
            });
            for (int n : sockets)
                close(n);
            const Figures keepAlive = Run(nThreads, nCalls, [&](int) -> std::function<void()> {
                return [&link] { g_nFailed += link.KeepAlive().m_nNumber != 0 ? 1 : 0; };
            });
            const double dCalls = bTwice ? 2.0 : 1.0;
            printf("%-18s %7d %11.1f %11.1f %8.2f %11.1f %8.2f %6.1f%%\n", op.pszName, nThreads, stack.dMicros,
                   raw.dMicros, stack.dMicros / raw.dMicros, keepAlive.dMicros * dCalls,
                   stack.dMicros / (keepAlive.dMicros * dCalls), 100.0 * dClearMicros * dCalls / stack.dMicros);
            const std::string sWhat = std::string("director call ") + op.pszName + ", " + std::to_string(nThreads) +
                                      " threads";
            NoteRatio(sWhat, "echo over a socket", stack.dMicros / raw.dMicros);
            NoteRatio(sWhat, "KeepAlive call", stack.dMicros / (keepAlive.dMicros * dCalls));
        }
    }
    if (g_nFailed.load() != 0)
        printf("FAILED CALLS: %lld (the figures above do not hold)\n", static_cast<long long>(g_nFailed.load()));
    printf("buffer clearing per call: %.1f us (four zero-filled buffers of %d bytes)\n", dClearMicros,
           kDirectorArgBufferSize);
    link.Close();
    listener.Finish();
    // Failed calls make the figures meaningless: no summary, and the run fails.
    if (g_nFailed.load() != 0)
        return 1;
    PrintRatioLines();
    return 0;
}
