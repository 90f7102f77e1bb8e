// Requests queued on billing connections: the billing listener in this
// process (its table, the test key's encrypted channel over 127.0.0.1) and
// N billing service connections, each asking MessageStatus (5562) in turn,
// every request waiting for its answer.  MessageStatus passes before the
// login and is run by the connection's worker, so every request goes
// through the connection's queue.  Against a raw TCP ping-pong over N
// loopback connections (TCP_NODELAY) whose requests and answers have the
// sizes of the plain frames: 40 bytes each way in (prefix, request header,
// message id and version), 44 bytes back (prefix, response header with an
// empty error text, the answer's int32).
//
// Sizes: 10,000 requests in all (--requests N), spread evenly over 1 and 8
// connections (--connections N,...), the connections' threads started
// together.  The two take turns in every repetition (--reps, default 3, the
// median reported).  "us/request" = elapsed time / requests; ratio = billing
// / reference (larger is slower).
//
// Usage: bench_billingqueue [--requests N] [--connections N,...] [--reps N] [--quick]
//   --quick  1,000 requests, one repetition
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "bench/benchclock.h"
#include "bench/benchcommon.h"
#include "common/billingclient.h"
#include "common/listenertest.h"
#include "common/loopbacklistener.h"
#include "common/testrsakey.h"
#include "qvlocale/keytranslator.h"
#include "qvsystem/billing/billingserver.h"

namespace {

constexpr size_t kRequestBytes = 40;
constexpr size_t kAnswerBytes = 44;

[[noreturn]] void Fail(const std::string& sWhat)
{
    std::fprintf(stderr, "%s\n", sWhat.c_str());
    std::exit(1);
}

std::vector<uint64_t> ParseList(const char* psz)
{
    std::vector<uint64_t> values;
    for (const char* p = psz; *p;) {
        char* pEnd = nullptr;
        const unsigned long long n = std::strtoull(p, &pEnd, 10);
        if (pEnd == p)
            break;
        if (n > 0)
            values.push_back(n);
        p = *pEnd == ',' ? pEnd + 1 : pEnd;
    }
    return values;
}

// nRequests MessageStatus requests over each of the connected clients, one
// thread per client; false when an answer is wrong.
bool BillingRun(std::vector<std::unique_ptr<CBillingTestClient>>& clients, uint64_t nPerConnection)
{
    std::atomic<bool> bGood{true};
    std::vector<std::thread> threads;
    for (auto& pClient : clients)
        threads.emplace_back([&bGood, &pClient, nPerConnection] {
            for (uint64_t n = 0; n < nPerConnection && bGood; ++n)
                if (pClient->Console().MessageStatus(5562, 1) != 1)
                    bGood = false;
        });
    for (std::thread& thread : threads)
        thread.join();
    return bGood;
}

// The reference: nConnections loopback pairs, a server thread on each that
// answers every request of kRequestBytes with kAnswerBytes.
bool PingPongRun(CLoopbackListener& listener, size_t nConnections, uint64_t nPerConnection)
{
    std::vector<std::pair<int, int>> pairs;
    for (size_t i = 0; i < nConnections; ++i) {
        pairs.push_back(listener.ConnectPair(true));
        if (pairs.back().first < 0)
            Fail("cannot connect on 127.0.0.1");
    }
    std::atomic<bool> bGood{true};
    std::vector<std::thread> threads;
    for (const auto& [nClient, nServer] : pairs) {
        threads.emplace_back([nSocket = nServer] {
            char request[kRequestBytes];
            char answer[kAnswerBytes] = {};
            while (RecvAll(nSocket, request, sizeof request) && SendAll(nSocket, answer, sizeof answer)) {
            }
        });
        threads.emplace_back([&bGood, nSocket = nClient, nPerConnection] {
            char request[kRequestBytes] = {};
            char answer[kAnswerBytes];
            for (uint64_t n = 0; n < nPerConnection; ++n)
                if (!SendAll(nSocket, request, sizeof request) || !RecvAll(nSocket, answer, sizeof answer)) {
                    bGood = false;
                    break;
                }
            shutdown(nSocket, SHUT_WR);
        });
    }
    for (std::thread& thread : threads)
        thread.join();
    for (const auto& [nClient, nServer] : pairs) {
        close(nClient);
        close(nServer);
    }
    return bGood;
}

}  // namespace

int main(int argc, char** argv)
{
    InstallKeyTranslator();
    CBenchOptions opt{0, 3, 0};
    uint64_t nRequests = 10000;
    std::vector<uint64_t> connections{1, 8};
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--requests" && i + 1 < argc) {
            nRequests = std::max<uint64_t>(1, std::strtoull(argv[++i], nullptr, 10));
            continue;
        }
        if (arg == "--connections" && i + 1 < argc) {
            connections = ParseList(argv[++i]);
            continue;
        }
        if (arg == "--quick")
            nRequests = 1000;
        if (!TakeCommonOption(argc, argv, i, opt) || connections.empty()) {
            std::fprintf(stderr, "usage: %s [--requests N] [--connections N,...] [--reps N] [--quick]\n", argv[0]);
            return 2;
        }
    }
    if (!InstallBenchResources())
        return 1;

    // The billing listener with the test key, encrypted channels only.
    CListenerConfigGuard plainOff("0");
    auto pServer = std::make_shared<CQvSysBillingServer>(TestRsaKey().m_PrivateKeyDer);
    std::thread loop([&] { pServer->AcceptLoop({0}, "bench_billingqueue", "tov", 0, false); });
    for (int n = 0; n < 1000 && !pServer->IsListening(); ++n)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    if (!pServer->IsListening())
        Fail("the billing listener does not listen");
    const int nPort = pServer->GetListeningPorts().at(0);
    CLoopbackListener listener(64);
    if (!listener.IsListening())
        Fail("bind/listen on 127.0.0.1");

    std::printf("%llu MessageStatus requests queued on billing connections over 127.0.0.1 (encrypted), against a "
                "raw TCP ping-pong of %zu and %zu bytes; median of %u\n",
                static_cast<unsigned long long>(nRequests), kRequestBytes, kAnswerBytes, opt.nReps);
    std::printf("%12s %18s %14s %8s %8s\n", "connections", "billing us/request", "tcp us/request", "ratio", "cpu");
    for (const uint64_t nConnections : connections) {
        const uint64_t nPer = std::max<uint64_t>(1, nRequests / nConnections);
        const uint64_t nDone = nPer * nConnections;
        std::vector<std::unique_ptr<CBillingTestClient>> clients;
        for (uint64_t c = 0; c < nConnections; ++c) {
            clients.push_back(std::make_unique<CBillingTestClient>());
            CApiError error;
            if (!clients.back()->Connect(nPort, error))
                Fail("cannot connect to the billing listener: " + error.m_sText);
        }
        std::vector<double> billingUs, tcpUs, ratio, cpuRatio;
        for (unsigned r = 0; r < opt.nReps; ++r) {
            const CStopwatch tcpWatch;
            if (!PingPongRun(listener, nConnections, nPer))
                Fail("the ping-pong broke");
            const Timing tcp = tcpWatch.Stop();
            const CStopwatch billingWatch;
            if (!BillingRun(clients, nPer))
                Fail("a MessageStatus answer was wrong");
            const Timing billing = billingWatch.Stop();
            billingUs.push_back(billing.dWall * 1e6 / static_cast<double>(nDone));
            tcpUs.push_back(tcp.dWall * 1e6 / static_cast<double>(nDone));
            ratio.push_back(billing.dWall / tcp.dWall);
            cpuRatio.push_back(billing.dCpu / std::max(tcp.dCpu, 1e-9));
        }
        std::printf("%12llu %18.1f %14.1f %7.2fx %7.2fx\n", static_cast<unsigned long long>(nConnections),
                    Median(billingUs), Median(tcpUs), Median(ratio), Median(cpuRatio));
        NoteRatio("billing queue, " + std::to_string(nDone) + " MessageStatus requests on " +
                      std::to_string(nConnections) + " connections",
                  "raw TCP ping-pong", Median(ratio));
        clients.clear();
    }
    pServer->EndAcceptLoop();
    loop.join();
    pServer.reset();
    PrintRatioLines();
    return 0;
}
