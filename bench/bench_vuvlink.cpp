// The standby-VM link over loopback against the scripted standby-VM server
// of the tests (common/vuvserver/testvuvserver.h, counting file data
// without keeping it), encrypted with the test key: 1 GiB of file data
// posted as VUVFile chunks of 66,560 bytes on one link, the clock running
// from the first post until the server has taken the last byte, against a
// raw blocking send() of the same bytes in writes of the same size on
// another loopback connection until the receiver has read them all (no
// message framing, no cipher).  Best of three; ratio = our time / the
// reference's (larger is slower).
//
// Usage: bench_vuvlink [--quick] [--mib N]
//   --quick  64 MiB;  --mib N  N MiB
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "api/managerhandler.h"
#include "benchclock.h"
#include "benchcommon.h"
#include "benchratio.h"
#include "common/loopbacklistener.h"
#include "common/vuvserver/testvuvserver.h"
#include "ombrixapi/apierror.h"
#include "ombrixapi/vuv/vuvmachinemessages.h"
#include "vuv/vuvlink.h"
#include "vuv/vuvupgrade.h"

namespace benchvuvlink {

using Clock = BenchClock;

constexpr int kRuns = 3;
constexpr int64_t kDiskKey = 2000;

// Posts nBytes as VUVFile chunks on a new link; seconds until the server
// counted them all, -1 on a failure.
double LinkSeconds(CTestVuvServer& server, uint64_t nBytes)
{
    VUVConnection link;
    CApiError error;
    if (!link.Connect("127.0.0.1", server.Port(), error)) {
        std::fprintf(stderr, "connect: %s\n", error.m_sText.c_str());
        return -1;
    }
    const uint64_t nBefore = server.FileDataBytes();
    std::vector<char> chunk(kVUVFileDataMax);
    for (size_t i = 0; i < chunk.size(); ++i)
        chunk[i] = static_cast<char>(i * 7);
    const Clock::time_point t = Clock::now();
    for (uint64_t nAt = 0; nAt < nBytes; nAt += kVUVFileDataMax) {
        auto pRequest = std::make_unique<VUVFile_Request_Msg>();
        pRequest->m_Header.m_lMachineId = CTestVuvServer::kMachineHandle;
        pRequest->m_Header.m_lDiskKey = kDiskKey;
        const size_t n = static_cast<size_t>(std::min<uint64_t>(kVUVFileDataMax, nBytes - nAt));
        memcpy(pRequest->m_Header.m_bufData, chunk.data(), n);
        pRequest->m_Header.m_nDataLen = static_cast<int32_t>(n);
        link.PostRequest(std::move(pRequest), kVUVFileOpData);
    }
    const Clock::time_point tLimit = Clock::now() + std::chrono::seconds(600);
    while (server.FileDataBytes() - nBefore < nBytes) {
        if (Clock::now() > tLimit || !link.IsConnected()) {
            std::fprintf(stderr, "link: %llu of %llu bytes arrived\n",
                         static_cast<unsigned long long>(server.FileDataBytes() - nBefore),
                         static_cast<unsigned long long>(nBytes));
            return -1;
        }
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    const double dSeconds = SecondsSince(t);
    link.Close();
    return dSeconds;
}

// nBytes in writes of 66,560 bytes on a raw loopback pair; seconds until the
// receiver has read them all.
double RawSeconds(uint64_t nBytes)
{
    CLoopbackListener listener(4);
    const auto [nSend, nRecv] = listener.ConnectPair(true);
    if (nSend < 0)
        return -1;
    std::vector<char> out(kVUVFileDataMax, 'x'), in(kVUVFileDataMax);
    std::atomic<bool> bOk{true};
    const Clock::time_point t = Clock::now();
    std::thread receiver([&, nRecv = nRecv] {
        uint64_t nGot = 0;
        while (nGot < nBytes) {
            const ssize_t n = recv(nRecv, in.data(), in.size(), 0);
            if (n <= 0) {
                bOk = false;
                return;
            }
            nGot += static_cast<uint64_t>(n);
        }
    });
    for (uint64_t nAt = 0; nAt < nBytes && bOk; nAt += kVUVFileDataMax)
        if (!SendAll(nSend, out.data(), static_cast<size_t>(std::min<uint64_t>(kVUVFileDataMax, nBytes - nAt))))
            bOk = false;
    receiver.join();
    const double dSeconds = SecondsSince(t);
    close(nSend);
    close(nRecv);
    return bOk ? dSeconds : -1;
}

}  // namespace benchvuvlink

int main(int argc, char** argv)
{
    using namespace benchvuvlink;
    uint64_t nMiB = 1024;
    for (int n = 1; n < argc; ++n) {
        const std::string arg = argv[n];
        if (arg == "--quick") {
            nMiB = 64;
        } else if (arg == "--mib" && n + 1 < argc) {
            nMiB = static_cast<uint64_t>(std::atoll(argv[++n]));
        } else {
            std::fprintf(stderr, "usage: bench_vuvlink [--quick] [--mib N]\n");
            return 2;
        }
    }
    if (nMiB == 0 || !InstallBenchResources())
        return 1;
    CTestVuvServer server;
    if (!server.Start())
        return 1;
    server.SetKeepFileData(false);
    CTestVuvServer::InstallTestKey();
    CTestVuvServer::InstallVersionTexts();
    const uint64_t nBytes = nMiB << 20;
    double dOurs = 1e30, dRaw = 1e30;
    for (int n = 0; n < kRuns; ++n) {
        const double dLink = LinkSeconds(server, nBytes);
        const double dPlain = RawSeconds(nBytes);
        if (dLink < 0 || dPlain < 0)
            return 1;
        dOurs = std::min(dOurs, dLink);
        dRaw = std::min(dRaw, dPlain);
    }
    std::printf("%llu MiB as VUVFile chunks of %zu bytes, one link (best of %d): %.3f s (%.0f MiB/s); "
                "raw loopback: %.3f s (%.0f MiB/s); ratio %.2f\n",
                static_cast<unsigned long long>(nMiB), kVUVFileDataMax, kRuns, dOurs,
                static_cast<double>(nMiB) / dOurs, dRaw, static_cast<double>(nMiB) / dRaw, dOurs / dRaw);
    NoteRatio(std::to_string(nMiB) + " MiB posted as VUVFile chunks, one link",
              "raw loopback send of the same bytes", dOurs / dRaw);
    PrintRatioLines();
    g_vuvManagerHandler.Stop();
    g_vuvManagerHandler.JoinThreads();
    return 0;
}
