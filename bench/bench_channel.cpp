// Throughput of the encrypted channel (Salsa20/12 after the key exchange)
// over loopback TCP, against three references measured in the same run:
//
// - "raw": a blocking send()/recv() pair on another loopback connection
//   moving the same bytes in writes of the same size;
// - "cipher": Crypto++ Salsa20 with 12 rounds enciphering the same bytes in
//   place, in calls of the same size, on one thread (the channel runs one
//   cipher pass on each end, on two threads);
// - "direct": what any channel that enciphers and sends on one thread costs
//   at least: a writer thread enciphers each chunk with Crypto++ Salsa20/12
//   and send()s it, a reader thread recv()s and deciphers in place what
//   arrives, on a third loopback connection (no framing, no checksum).
//
// The channel: a connecting and an accepting channel
// (NewClientEncryptionBuffer / NewServerEncryptionBuffer) over the two ends of
// one connection.  A writer thread offers the data in writes of the chunk
// size (a Send that is refused because the socket is full is repeated after
// poll() reports room); a reader thread takes it in reads of the chunk size.
// The key exchange runs before the clock starts.  Small chunks show that a
// read does not move the rest of the decoded data (throughput must not fall
// with the size of the packets behind the read).
//
// Where the time goes (perf, 64 KiB chunks, in units of the cipher
// reference's time): beyond its cipher pass the reading end spends about
// 0.27 in the socket read, 0.07 copying the plain bytes to the reader and
// 0.03 in the Adler-32 check; the writing end 0.34 in the socket send (the
// kernel's copy and, on loopback, the peer's TCP receive work) and 0.03 in
// Adler-32.  Wake-ups are rare (under 70 waits per 1,024 chunks).  The
// direct reference is what the loopback connection itself costs: a plain
// send() loop uses 0.28 to 0.37 CPU-seconds per GiB on the sending thread
// and 0.11 to 0.17 on the receiving one, against 0.68 for the cipher, so
// direct alone measures about 1.5 times the cipher, and the channel about
// as much as direct: framing, checksums and the copy to the reader cost no
// more than the spread between runs.  A ratio against the cipher below the
// direct reference's would need each end's socket work done beside its
// cipher pass, on another thread.  The elapsed ratio follows the machine's
// load far more than the CPU figures (--cpu) do.
//
// At 1 MiB chunks (perf, in units of the cipher reference's time) the writer
// is the slower end and sets the pace: 1.00 in its cipher pass, 0.09 in
// Adler-32 (which loads the caller's bytes for the cipher) and 0.43 in the
// kernel's send (the copy into the socket and, on loopback, the TCP work of
// both ends, done on the sending thread); the reader 1.00 in its cipher
// pass, 0.08 in recv, 0.04 copying to the reader and 0.03 in Adler-32.  The
// writer's 1.5 is as much as the direct reference's writer uses, and on a
// quiet machine the elapsed time is the writer's CPU time (1.4 to 1.6 times
// the cipher's).  On a loaded one the two ends (two cores at once, where the
// cipher reference needs one) also wait for a core, and --cpu shows that
// wait as a share of the elapsed time: pinned to two cores that each also
// run a busy loop, the channel measures 2.0 to 2.6 times the cipher with
// its writer waiting 50 to 60 % and its reader 40 to 50 % of the time, and
// the writer's kernel send grows to about 0.55 (in the TCP transmit path
// and the loopback's receive work on the sending thread).  Neither copies in
// the channel nor its system calls grow there (under 1 % in memcpy, some 70
// waits for room per 256 MiB).
//
// Usage: bench_channel [--mib N] [--reps N] [--quick] [--chunk N] [--cpu]
//   --mib N    bytes moved per measurement, in MiB (default 256)
//   --reps N   repetitions; the median is reported (default 3)
//   --quick    --mib 32 --reps 1
//   --chunk N  only this chunk size (bytes), e.g. for a profile
//   --cpu      also the CPU time each end of the channel and of the direct
//              reference used, against the cipher's CPU time, and the share of
//              the elapsed time each end waited for a core (where the time
//              goes on a loaded machine)
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "api/sendreceivebuffer.h"
#include "api/socketsender.h"
#include "bench/benchcommon.h"
#include "bench/benchkeys.h"
#include "common/loopbacklistener.h"
#include "qvlocale/keytranslator.h"

namespace {

using Clock = std::chrono::steady_clock;

double Seconds(Clock::time_point a, Clock::time_point b)
{
    return std::chrono::duration<double>(b - a).count();
}

// CPU seconds of the two ends of the last measurement, and the seconds each
// waited, ready to run, for a core (negative where the system does not tell).
struct CChannelCpu {
    double dWriter = 0;
    double dReader = 0;
    double dWriterWait = 0;
    double dReaderWait = 0;
};

// The run-queue wait since dStart, or negative when either reading is missing.
double WaitSince(double dStart)
{
    const double dNow = ThreadRunQueueSeconds();
    return dStart < 0 || dNow < 0 ? -1 : dNow - dStart;
}

// A connected pair of loopback TCP sockets (blocking, TCP_NODELAY, so small
// writes are one segment each).
bool SocketPair(int& nClient, int& nServer)
{
    CLoopbackListener listener(1);
    std::tie(nClient, nServer) = listener.ConnectPair(true);
    return nServer >= 0;
}

double MeasureRaw(uint64_t nTotal, unsigned nChunk)
{
    int c = -1, s = -1;
    if (!SocketPair(c, s))
        return -1;
    std::vector<char> out(nChunk, 'x');
    // Both buffers are allocated and touched before the clock starts.
    std::vector<char> in(std::max<unsigned>(nChunk, 65536), 'y');
    const auto t0 = Clock::now();
    std::thread writer([&] {
        uint64_t nLeft = nTotal;
        while (nLeft > 0) {
            const size_t n = std::min<uint64_t>(nLeft, nChunk);
            if (!SendAll(c, out.data(), n))
                return;
            nLeft -= n;
        }
    });
    uint64_t nGot = 0;
    while (nGot < nTotal) {
        const ssize_t r = recv(s, in.data(), in.size(), 0);
        if (r <= 0)
            break;
        nGot += static_cast<uint64_t>(r);
    }
    const auto t1 = Clock::now();
    writer.join();
    close(c);
    close(s);
    return nGot == nTotal ? Seconds(t0, t1) : -1;
}

// The elapsed time; dCpu set to the CPU time it took.
double MeasureCipher(uint64_t nTotal, unsigned nChunk, double& dCpu)
{
    CryptoPP::Salsa20::Encryption cipher;
    KeySalsa20(cipher);
    std::vector<unsigned char> buf(nChunk, 'x');
    const double dCpu0 = ThreadCpuSeconds();
    const auto t0 = Clock::now();
    for (uint64_t nLeft = nTotal; nLeft > 0;) {
        const size_t n = std::min<uint64_t>(nLeft, nChunk);
        cipher.ProcessData(buf.data(), buf.data(), n);
        nLeft -= n;
    }
    const auto t1 = Clock::now();
    dCpu = ThreadCpuSeconds() - dCpu0;
    volatile unsigned char sink = buf[0];
    (void)sink;
    return Seconds(t0, t1);
}

// The direct reference: the least a channel that enciphers and sends on one
// thread (and receives and deciphers on one) can cost.  The reader checks
// that it got the writer's plain bytes back.
double MeasureDirect(uint64_t nTotal, unsigned nChunk, CChannelCpu& cpu)
{
    int c = -1, s = -1;
    if (!SocketPair(c, s))
        return -1;
    const std::vector<unsigned char> plain(nChunk, 'x');
    std::vector<unsigned char> out(nChunk);
    std::vector<unsigned char> in(nChunk);
    CryptoPP::Salsa20::Encryption encipher, decipher;
    KeySalsa20(encipher);
    KeySalsa20(decipher);
    std::atomic<bool> bFailed{false};
    const auto t0 = Clock::now();
    const double dReaderCpu0 = ThreadCpuSeconds();
    const double dReaderWait0 = ThreadRunQueueSeconds();
    std::thread writer([&] {
        const double dCpu0 = ThreadCpuSeconds();
        const double dWait0 = ThreadRunQueueSeconds();
        for (uint64_t nLeft = nTotal; nLeft > 0;) {
            const size_t n = std::min<uint64_t>(nLeft, nChunk);
            encipher.ProcessData(out.data(), plain.data(), n);
            if (!SendAll(c, reinterpret_cast<const char*>(out.data()), n)) {
                bFailed = true;
                break;
            }
            nLeft -= n;
        }
        cpu.dWriter = ThreadCpuSeconds() - dCpu0;
        cpu.dWriterWait = WaitSince(dWait0);
    });
    uint64_t nGot = 0;
    bool bSame = true;
    while (nGot < nTotal && !bFailed) {
        const size_t nWant = std::min<uint64_t>(nTotal - nGot, nChunk);
        const ssize_t r = recv(s, in.data(), nWant, 0);
        if (r <= 0)
            break;
        decipher.ProcessData(in.data(), in.data(), static_cast<size_t>(r));
        bSame = bSame && in[0] == 'x' && in[static_cast<size_t>(r) - 1] == 'x';
        nGot += static_cast<uint64_t>(r);
    }
    const auto t1 = Clock::now();
    cpu.dReader = ThreadCpuSeconds() - dReaderCpu0;
    cpu.dReaderWait = WaitSince(dReaderWait0);
    writer.join();
    close(c);
    close(s);
    return nGot == nTotal && bSame && !bFailed ? Seconds(t0, t1) : -1;
}

void WaitFor(int nSocket, short nEvents)
{
    pollfd p{nSocket, nEvents, 0};
    poll(&p, 1, 100);
}

double MeasureChannel(const Keys& keys, uint64_t nTotal, unsigned nChunk, CChannelCpu& cpu)
{
    int c = -1, s = -1;
    if (!SocketPair(c, s))
        return -1;
    auto* pClientSender = new SocketSender(0);
    pClientSender->Attach(c, INADDR_LOOPBACK);
    auto* pServerSender = new SocketSender(0);
    pServerSender->Attach(s, INADDR_LOOPBACK);
    CGenericSendReceiveBuffer* pClient = NewClientBenchChannel(keys, pClientSender);
    CGenericSendReceiveBuffer* pServer = NewServerBenchChannel(keys, pServerSender);

    // Key exchange: the client's first data Send is refused until it ends;
    // one byte then crosses so that both ends have left the exchange.
    const char ping = 'p';
    char pong = 0;
    bool bSent = false, bGot = false;
    const auto tLimit = Clock::now() + std::chrono::seconds(30);
    while (!(bSent && bGot) && Clock::now() < tLimit && pClient->IsConnected() && pServer->IsConnected()) {
        if (!bSent)
            bSent = pClient->Send(&ping, 1, true);
        else
            pClient->Send(nullptr, 0, true);
        if (!bGot)
            bGot = pServer->Receive(&pong, 1);
        pServer->Send(nullptr, 0, true);
        char scratch;
        pClient->Receive(&scratch, 1);
        WaitFor(s, POLLIN);
    }
    double dResult = -1;
    if (bSent && bGot && pClient->IsEncrypted() && pServer->IsEncrypted()) {
        std::vector<char> out(nChunk, 'x');
        std::vector<char> in(nChunk, 'y');
        std::atomic<bool> bFailed{false};
        const auto t0 = Clock::now();
        const double dReaderCpu0 = ThreadCpuSeconds();
        const double dReaderWait0 = ThreadRunQueueSeconds();
        const auto Write = [&] {
            uint64_t nLeft = nTotal;
            while (nLeft > 0 && !bFailed) {
                const unsigned n = static_cast<unsigned>(std::min<uint64_t>(nLeft, nChunk));
                if (pClient->Send(out.data(), n, false)) {
                    nLeft -= n;
                    continue;
                }
                if (!pClient->IsConnected()) {
                    bFailed = true;
                    return;
                }
                WaitFor(c, POLLOUT);
            }
            // The filter holds back a packet until it is full or flushed.
            while (!pClient->Send(nullptr, 0, true) && pClient->IsConnected())
                WaitFor(c, POLLOUT);
            while (pClient->HasPendingSend() && pClient->IsConnected()) {
                if (!pClient->Send(nullptr, 0, true))
                    WaitFor(c, POLLOUT);
            }
        };
        std::thread writer([&] {
            const double dCpu0 = ThreadCpuSeconds();
            const double dWait0 = ThreadRunQueueSeconds();
            Write();
            cpu.dWriter = ThreadCpuSeconds() - dCpu0;
            cpu.dWriterWait = WaitSince(dWait0);
        });
        uint64_t nGot = 0;
        while (nGot < nTotal && !bFailed) {
            const unsigned n = static_cast<unsigned>(std::min<uint64_t>(nTotal - nGot, nChunk));
            if (pServer->Receive(in.data(), n)) {
                nGot += n;
                continue;
            }
            if (!pServer->IsConnected()) {
                bFailed = true;
                break;
            }
            if (!pServer->HasPendingReceive())
                WaitFor(s, POLLIN);
        }
        const auto t1 = Clock::now();
        cpu.dReader = ThreadCpuSeconds() - dReaderCpu0;
        cpu.dReaderWait = WaitSince(dReaderWait0);
        writer.join();
        if (nGot == nTotal && !bFailed)
            dResult = Seconds(t0, t1);
    }
    delete pClient;
    delete pServer;
    return dResult;
}

}  // namespace

int main(int argc, char** argv)
{
    InstallKeyTranslator();
    CBenchOptions opt{256, 3, 32};
    std::vector<unsigned> chunks = {256, 4096, 65536, 1048576};
    bool bCpu = false;
    for (int i = 1; i < argc; ++i) {
        if (std::string(argv[i]) == "--cpu") {
            bCpu = true;
            continue;
        }
        if (std::string(argv[i]) == "--chunk" && i + 1 < argc) {
            chunks = {static_cast<unsigned>(std::max(1ul, std::strtoul(argv[++i], nullptr, 10)))};
            continue;
        }
        if (!TakeCommonOption(argc, argv, i, opt)) {
            std::fprintf(stderr, "usage: %s [--mib N] [--reps N] [--quick] [--chunk N] [--cpu]\n",
                         argv[0]);
            return 2;
        }
    }
    if (!InstallBenchResources())
        return 1;
    const Keys keys = MakeKeys();
    const uint64_t nTotal = opt.nMiB << 20;
    std::printf("encrypted channel (Salsa20/12) over loopback, %llu MiB per measurement, median of %u\n",
                static_cast<unsigned long long>(opt.nMiB), opt.nReps);
    std::printf("%10s %12s %12s %12s %12s %12s %12s %12s\n", "chunk", "raw MiB/s", "cipher MiB/s",
                "direct MiB/s", "chan MiB/s", "chan/raw", "chan/cipher", "chan/direct");
    int nRc = 0;
    for (unsigned nChunk : chunks) {
        std::vector<double> raw, cipher, cipherCpu, direct, chan, writerCpu, readerCpu, directWriterCpu,
            directReaderCpu;
        // Each end's wait for a core as a share of the measurement's elapsed
        // time (kept only where the system tells it).
        std::vector<double> writerWait, readerWait, directWriterWait, directReaderWait;
        const auto NoteWait = [](std::vector<double>& shares, double dWait, double dElapsed) {
            if (dWait >= 0 && dElapsed > 0)
                shares.push_back(dWait / dElapsed);
        };
        for (unsigned r = 0; r < opt.nReps; ++r) {
            raw.push_back(MeasureRaw(nTotal, nChunk));
            double dCipherCpu = 0;
            cipher.push_back(MeasureCipher(nTotal, nChunk, dCipherCpu));
            cipherCpu.push_back(dCipherCpu);
            CChannelCpu cpu;
            direct.push_back(MeasureDirect(nTotal, nChunk, cpu));
            directWriterCpu.push_back(cpu.dWriter);
            directReaderCpu.push_back(cpu.dReader);
            NoteWait(directWriterWait, cpu.dWriterWait, direct.back());
            NoteWait(directReaderWait, cpu.dReaderWait, direct.back());
            cpu = CChannelCpu();
            chan.push_back(MeasureChannel(keys, nTotal, nChunk, cpu));
            writerCpu.push_back(cpu.dWriter);
            readerCpu.push_back(cpu.dReader);
            NoteWait(writerWait, cpu.dWriterWait, chan.back());
            NoteWait(readerWait, cpu.dReaderWait, chan.back());
        }
        const double dRaw = Median(raw), dCipher = Median(cipher), dDirect = Median(direct), dChan = Median(chan);
        if (dRaw <= 0 || dDirect <= 0 || dChan <= 0) {
            std::printf("%10u  measurement failed\n", nChunk);
            nRc = 1;
            continue;
        }
        const double dMiB = static_cast<double>(opt.nMiB);
        std::printf("%10u %12.0f %12.0f %12.0f %12.0f %11.2fx %11.2fx %11.2fx\n", nChunk, dMiB / dRaw,
                    dMiB / dCipher, dMiB / dDirect, dMiB / dChan, dChan / dRaw, dChan / dCipher, dChan / dDirect);
        const std::string sWhat = "encrypted channel, " + std::to_string(nChunk) + "-byte chunks";
        NoteRatio(sWhat, "raw send/recv", dChan / dRaw);
        NoteRatio(sWhat, "Salsa20/12 cipher alone", dChan / dCipher);
        NoteRatio(sWhat, "direct cipher and send", dChan / dDirect);
        if (bCpu) {
            // Against the cipher's CPU time, not its elapsed time: on a
            // loaded machine the latter holds the cipher's own waits.
            const double dCipherCpu = Median(cipherCpu);
            std::printf("%10s CPU of each end / cipher's CPU time: channel writer %.2fx, reader %.2fx; "
                        "direct writer %.2fx, reader %.2fx\n",
                        "", Median(writerCpu) / dCipherCpu, Median(readerCpu) / dCipherCpu,
                        Median(directWriterCpu) / dCipherCpu, Median(directReaderCpu) / dCipherCpu);
            if (!writerWait.empty() && !readerWait.empty() && !directWriterWait.empty() &&
                !directReaderWait.empty()) {
                std::printf("%10s waiting for a core / elapsed time: channel writer %.0f%%, reader %.0f%%; "
                            "direct writer %.0f%%, reader %.0f%%\n",
                            "", 100 * Median(writerWait), 100 * Median(readerWait), 100 * Median(directWriterWait),
                            100 * Median(directReaderWait));
            }
        }
    }
    PrintRatioLines();
    return nRc;
}
