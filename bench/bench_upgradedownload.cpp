// A console's download of an installation package (Upgrade, operation 0,
// one request per 4096-byte block as a console fetches it) of 1, 16 and 64
// MiB from the real server program, against a plain loopback TCP copy of
// the same file, on the same machine in the same run:
//   - ours: an operator console over a loopback TCP connection to qvsystem_dc
//     (an installation of the bench's own with "Upgrade Path" set, its
//     database on the bench's PostgreSQL server, the viewer logged in
//     through the test host's PAM and host files as
//     common/operatorservertest.h has them) asks for block 0, 1, 2, ... in
//     turn, each request waiting for its answer, and appends each block to
//     a buffer of the package's size; the clock runs from the first request
//     to the last answer.  The server opens the file, reads the block and
//     closes it for every request.
//   - the reference: a thread that accepts one loopback TCP connection and
//     send()s the whole file read in 64 KiB pieces; the client recv()s it
//     into the same kind of buffer.  Connect and accept are counted.
// The package is read once before the runs, so both start from the page
// cache.  Each figure is the best of three; every copy is compared with the
// file after its run (not timed).  ratio = our time / the reference's
// (larger is slower); growth = our time per MiB / that at the first size.
// Limit: one round trip per 4096 bytes, which the wire fixes (a console
// asks for the next block only after the answer), dominates our time; the
// reference streams without waiting.
//
// Usage: bench_upgradedownload [--quick] [--mib N]
//   --quick  1 and 16 MiB;  --mib N  one size
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "benchclock.h"
#include "benchoperatorserver.h"
#include "benchcommon.h"
#include "benchratio.h"
#include "benchserverdb.h"
#include "common/buildpaths.h"
#include "common/loopback.h"
#include "common/operatorconsole.h"
#include "common/operatorservertest.h"
#include "common/serverinstall.h"
#include "common/serverrun.h"
#include "common/waituntil.h"
#include "ombrixapi/operator/upgrademessages.h"

namespace benchupgradedownload {

namespace fs = std::filesystem;
using Clock = BenchClock;

constexpr int kRuns = 3;
constexpr int64_t kMiB = 1024 * 1024;
constexpr int64_t kPlatformLinux = 9;
constexpr const char* kVersion = "14.2.0.0";
constexpr const char* kPackage = "app_pelo_14.2_0_0_inst.lnx";

struct SFigures {
    int64_t nRows = 0;  // MiB
    double dOurs = 1e30, dCopy = 1e30;
};


std::string Bytes(int64_t nSize)
{
    std::string s(static_cast<size_t>(nSize), '\0');
    uint32_t x = 12345;
    for (char& c : s) {
        x = x * 1103515245u + 12345u;
        c = static_cast<char>(x >> 24);
    }
    return s;
}

// The package block by block; seconds, < 0 on failure.
double Ours(COperatorConsole& console, int64_t nSize, std::string& sGot)
{
    sGot.assign(static_cast<size_t>(nSize), '\0');
    Upgrade_Request_Msg request;
    request.m_Header.m_lPlatform = kPlatformLinux;
    request.m_Header.m_lFileSize = nSize;
    request.m_Header.m_sVersion = kVersion;
    const Clock::time_point t = Clock::now();
    for (int64_t nBlock = 0; nBlock * kUpgradeChunkSize < nSize; ++nBlock) {
        request.m_Header.m_lChunkIndex = nBlock;
        Upgrade_Response_Msg response;
        const CApiError error = console.Call(request, response, 0);
        const int64_t nRead = response.m_Header.m_lReadLen;
        const int64_t nOffset = nBlock * kUpgradeChunkSize;
        if (error.m_nNumber != 0 || nRead <= 0 || nOffset + nRead > nSize) {
            std::fprintf(stderr, "block %lld: %lld bytes, %s\n", static_cast<long long>(nBlock),
                         static_cast<long long>(nRead), error.m_sText.c_str());
            return -1;
        }
        std::memcpy(sGot.data() + nOffset, response.m_Header.m_abChunk, static_cast<size_t>(nRead));
    }
    return SecondsSince(t);
}

// The file streamed over one loopback TCP connection; seconds, < 0 on
// failure.
double Copy(const std::string& sFile, int64_t nSize, std::string& sGot)
{
    sGot.assign(static_cast<size_t>(nSize), '\0');
    const int nListen = socket(AF_INET, SOCK_STREAM, 0);
    if (nListen < 0 || BindTo(nListen, LoopbackAddress()) != 0 || listen(nListen, 1) != 0) {
        if (nListen >= 0)
            close(nListen);
        return -1;
    }
    const int nPort = BoundPort(nListen);
    const Clock::time_point t = Clock::now();
    std::thread sender([&] {
        const int nPeer = accept(nListen, nullptr, nullptr);
        if (nPeer < 0)
            return;
        const int nOne = 1;
        setsockopt(nPeer, IPPROTO_TCP, TCP_NODELAY, &nOne, sizeof nOne);
        std::ifstream in(sFile, std::ios::binary);
        std::vector<char> piece(64 * 1024);
        while (in.read(piece.data(), static_cast<std::streamsize>(piece.size())) || in.gcount() > 0) {
            const char* p = piece.data();
            size_t nLeft = static_cast<size_t>(in.gcount());
            while (nLeft > 0) {
                const ssize_t nSent = send(nPeer, p, nLeft, MSG_NOSIGNAL);
                if (nSent <= 0) {
                    close(nPeer);
                    return;
                }
                p += nSent;
                nLeft -= static_cast<size_t>(nSent);
            }
        }
        close(nPeer);
    });
    const int nSocket = socket(AF_INET, SOCK_STREAM, 0);
    const sockaddr_in address = LoopbackAddress(nPort);
    int64_t nDone = 0;
    if (nSocket >= 0 && connect(nSocket, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0) {
        while (nDone < nSize) {
            const ssize_t nGot = recv(nSocket, sGot.data() + nDone, static_cast<size_t>(nSize - nDone), 0);
            if (nGot <= 0)
                break;
            nDone += nGot;
        }
    }
    const double dSeconds = SecondsSince(t);
    if (nSocket >= 0)
        close(nSocket);
    sender.join();
    close(nListen);
    return nDone == nSize ? dSeconds : -1;
}

bool Best(double dSeconds, double& dBest)
{
    if (dSeconds < 0)
        return false;
    dBest = std::min(dBest, dSeconds);
    return true;
}

}  // namespace benchupgradedownload

int main(int argc, char** argv)
{
    using namespace benchupgradedownload;
    std::vector<int64_t> sizes = {1, 16, 64};
    for (int n = 1; n < argc; ++n) {
        const std::string arg = argv[n];
        if (arg == "--quick") {
            sizes = {1, 16};
        } else if (arg == "--mib" && n + 1 < argc) {
            sizes = {std::atoll(argv[++n])};
        } else {
            std::fprintf(stderr, "usage: bench_upgradedownload [--quick] [--mib N]\n");
            return 2;
        }
    }
    if (!InstallBenchResources())
        return 1;
    std::unique_ptr<CBenchOperatorServer> pServer;
    std::vector<SFigures> figures;
    const int nResult = benchserverdb::CollectSizes<SFigures>(
        "qvbench_upgradedownload", sizes,
        [&](CServerDatabase&, const std::string& sDir, int64_t nMiB, SFigures& f) {
            const std::string sUpgrade = sDir + "/upgrade";
            if (!pServer) {
                fs::create_directories(sDir + "/server");
                fs::create_directories(sUpgrade);
                pServer = std::make_unique<CBenchOperatorServer>(sDir + "/server");
                if (!pServer->Start("viewer", "Upgrade Path : " + sUpgrade + "\n"))
                    return false;
            }
            f.nRows = nMiB;
            const int64_t nSize = nMiB * kMiB;
            const std::string sBytes = Bytes(nSize);
            const std::string sFile = sUpgrade + "/" + kPackage;
            {
                std::ofstream out(sFile, std::ios::binary | std::ios::trunc);
                out.write(sBytes.data(), static_cast<std::streamsize>(sBytes.size()));
                if (!out) {
                    std::fprintf(stderr, "cannot write %s\n", sFile.c_str());
                    return false;
                }
            }
            std::string sGot;
            for (int n = 0; n < kRuns; ++n) {
                if (!Best(Ours(pServer->Console(), nSize, sGot), f.dOurs) || sGot != sBytes) {
                    std::fprintf(stderr, "the download of %lld MiB failed or differs\n", static_cast<long long>(nMiB));
                    return false;
                }
                if (!Best(Copy(sFile, nSize, sGot), f.dCopy) || sGot != sBytes) {
                    std::fprintf(stderr, "the copy of %lld MiB failed or differs\n", static_cast<long long>(nMiB));
                    return false;
                }
            }
            if (nMiB == sizes.back())
                pServer.reset();
            return true;
        },
        figures);
    pServer.reset();
    if (figures.empty())
        return 1;
    for (const SFigures& f : figures)
        std::printf("%lld MiB: %lld blocks, ours %.4f s (%.1f us/block), copy %.4f s\n",
                    static_cast<long long>(f.nRows), static_cast<long long>(f.nRows * kMiB / kUpgradeChunkSize),
                    f.dOurs, f.dOurs * 1e6 / static_cast<double>(f.nRows * kMiB / kUpgradeChunkSize), f.dCopy);
    std::printf("a console's package download (ratio = ours / the copy's time; growth = our time per MiB / that "
                "at the first size; best of %d):\n",
                kRuns);
    std::printf("%6s %10s %10s %7s %7s\n", "MiB", "ours s", "copy s", "ratio", "growth");
    for (const SFigures& f : figures) {
        const double dGrowth = PerItemGrowth(static_cast<double>(figures[0].nRows), figures[0].dOurs,
                                             static_cast<double>(f.nRows), f.dOurs);
        std::printf("%6lld %10.4f %10.4f %7.2f %7.2f\n", static_cast<long long>(f.nRows), f.dOurs, f.dCopy,
                    f.dOurs / f.dCopy, dGrowth);
    }
    for (const SFigures& f : figures)
        PrintRatioLine("Upgrade download in 4096-byte blocks, " + std::to_string(f.nRows) + " MiB",
                       "plain loopback TCP copy of the file", f.dOurs / f.dCopy,
                       PerItemGrowth(static_cast<double>(figures[0].nRows), figures[0].dOurs,
                                     static_cast<double>(f.nRows), f.dOurs));
    return nResult;
}
