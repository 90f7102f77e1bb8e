// Throughput of the chunked zlib compressor (comp::ZLIBCompression) against
// direct zlib with large buffers, on the same data in the same run.
//
// - "chunked": InitCompress with a fixed output buffer (--out KiB, default
//   64), the input offered in portions of 1 MiB through Compress and the last
//   portion through CompressBlock, every chunk drained with ResetCompress /
//   ContinueCompress and appended to the result; restoring with Decompress /
//   ContinueDecompress in chunks of the same size written straight into the
//   destination (SetDecompressOutput before every chunk).
// - "buffered" (restoring only): the same chunks into the fixed buffer, each
//   copied out and appended, as a reader without SetDecompressOutput does.
// - "direct": compress2 at level 6 into one compressBound-sized buffer and
//   uncompress into one buffer of the original size.
//
// Every destination is allocated and touched before the clock starts, and
// the results are checked after it has stopped.
//
// ratio = chunked time / direct time (1.00 = as fast as direct zlib).  Each
// figure is the median of the repetitions; the two ways alternate.
//
// What to expect: compressing costs the same both ways (the chunked sizes
// equal the direct ones).  Restoring through the fixed buffer is slower by
// the copy of every chunk out of it, most on incompressible data, where
// inflate itself only copies.  Both chunked ways check the stream's Adler-32
// with the project's vectorised sum instead of zlib's (api/README.md), which
// makes them faster than direct uncompress, most on incompressible data;
// restoring into the destination keeps zlib's own cost of ending a call
// every chunk (it keeps the last 32 KiB of each call's output as its window).
//
// Usage: bench_compression [--mib N] [--reps N] [--out KiB] [--cpu]
//   --cpu  CPU time of the measuring thread instead of elapsed time
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <random>
#include <string>
#include <vector>

#include <zlib.h>

#include "benchratio.h"
#include "api/compression.h"
#include "qvlocale/keytranslator.h"

namespace {

using Clock = std::chrono::steady_clock;

// --cpu: the thread's CPU time instead of the elapsed time (figures that a
// loaded machine moves less: every measurement runs on this one thread).
bool g_bCpuTime = false;

double Now()
{
    if (g_bCpuTime) {
        timespec ts{};
        clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
        return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
    }
    return std::chrono::duration<double>(Clock::now().time_since_epoch()).count();
}

double Seconds(double t0)
{
    return Now() - t0;
}

double Median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

std::string MakeText(size_t n)
{
    std::string s;
    s.reserve(n + 128);
    std::mt19937 rng(1);
    while (s.size() < n)
        s += "file /srv/data/project" + std::to_string(rng() % 500) + "/report-" + std::to_string(rng() % 20000) +
             ".txt size " + std::to_string(rng() % 100000) + " unchanged\n";
    s.resize(n);
    return s;
}

std::string MakeNoise(size_t n)
{
    std::mt19937 rng(2);
    std::string s(n, '\0');
    for (size_t i = 0; i + 4 <= n; i += 4) {
        const uint32_t v = rng();
        std::memcpy(&s[i], &v, 4);
    }
    return s;
}

// Appends the chunk r and the ones after it (ResetCompress, then next()) to
// out until next() answers -1; false on an error.
template <typename Next>
bool Drain(comp::ZLIBCompression& z, int32_t r, const std::vector<char>& buf, std::string& out, Next next)
{
    CApiError err;
    while (r != comp::COMPRESSION_DONE) {
        if (r < 0)
            return false;
        out.append(buf.data(), static_cast<size_t>(r));
        z.ResetCompress(err);
        r = next(err);
    }
    return true;
}

bool ChunkedCompress(comp::ZLIBCompression& z, const std::string& in, std::vector<char>& buf, std::string& out)
{
    CApiError err;
    out.clear();
    if (!z.InitCompress(buf.data(), static_cast<int32_t>(buf.size()), err))
        return false;
    const size_t kPiece = 1 << 20;
    size_t nPos = 0;
    do {
        const size_t n = std::min(kPiece, in.size() - nPos);
        const bool bLast = nPos + n == in.size();
        const int32_t r = bLast ? z.CompressBlock(in.data() + nPos, static_cast<int32_t>(n), err)
                                : z.Compress(in.data() + nPos, static_cast<int32_t>(n), err);
        nPos += n;
        if (!Drain(z, r, buf, out, [&z](CApiError& e) { return z.ContinueCompress(e); }))
            return false;
    } while (nPos < in.size());
    return true;
}

// Restores in chunks of at most buf.size() bytes, each written at its place
// in out (already of the restored size).
bool ChunkedDecompress(comp::ZLIBCompression& z, const std::string& in, const std::vector<char>& buf,
                       std::string& out)
{
    CApiError err;
    const size_t nChunk = buf.size();
    size_t nPos = 0;
    const auto room = [&] { return static_cast<int32_t>(std::min(nChunk, out.size() - nPos)); };
    if (out.empty() || !z.InitDecompress(out.data(), room(), err))
        return false;
    int32_t r = z.Decompress(in.data(), static_cast<int32_t>(in.size()), err);
    while (r != comp::COMPRESSION_DONE) {
        if (r < 0)
            return false;
        nPos += static_cast<size_t>(r);
        if (nPos == out.size())
            break;
        if (!z.SetDecompressOutput(out.data() + nPos, room(), err))
            return false;
        r = z.ContinueDecompress(err);
    }
    return nPos == out.size() && z.HasStreamEnded();
}

bool BufferedDecompress(comp::ZLIBCompression& z, const std::string& in, std::vector<char>& buf, std::string& out)
{
    CApiError err;
    out.clear();
    if (!z.InitDecompress(buf.data(), static_cast<int32_t>(buf.size()), err))
        return false;
    const int32_t r = z.Decompress(in.data(), static_cast<int32_t>(in.size()), err);
    return Drain(z, r, buf, out, [&z](CApiError& e) { return z.ContinueDecompress(e); }) && z.HasStreamEnded();
}

void Run(const char* pszName, const std::string& data, int nReps, size_t nOut)
{
    comp::ZLIBCompression z;
    std::vector<char> buf(nOut);
    std::string chunkedPacked, chunkedRestored(data.size(), '\0'), bufferedRestored;
    chunkedPacked.reserve(data.size() + data.size() / 64 + 64);
    bufferedRestored.reserve(data.size());
    std::vector<Bytef> direct(compressBound(data.size()));
    std::string directRestored(data.size(), '\0');
    uLongf nDirect = 0;

    std::vector<double> tcc, tcd, tbd, tdc, tdd;
    for (int i = 0; i < nReps; ++i) {
        double t0 = Now();
        if (!ChunkedCompress(z, data, buf, chunkedPacked)) {
            std::fprintf(stderr, "chunked compression failed\n");
            std::exit(1);
        }
        tcc.push_back(Seconds(t0));
        t0 = Now();
        nDirect = direct.size();
        if (compress2(direct.data(), &nDirect, reinterpret_cast<const Bytef*>(data.data()), data.size(), 6) != Z_OK) {
            std::fprintf(stderr, "compress2 failed\n");
            std::exit(1);
        }
        tdc.push_back(Seconds(t0));

        t0 = Now();
        const bool bChunked = ChunkedDecompress(z, chunkedPacked, buf, chunkedRestored);
        tcd.push_back(Seconds(t0));
        t0 = Now();
        uLongf nBack = directRestored.size();
        const int nUncompress =
            uncompress(reinterpret_cast<Bytef*>(directRestored.data()), &nBack, direct.data(), nDirect);
        tdd.push_back(Seconds(t0));
        t0 = Now();
        const bool bBuffered = BufferedDecompress(z, chunkedPacked, buf, bufferedRestored);
        tbd.push_back(Seconds(t0));
        if (!bChunked || chunkedRestored != data || !bBuffered || bufferedRestored != data) {
            std::fprintf(stderr, "chunked decompression failed\n");
            std::exit(1);
        }
        if (nUncompress != Z_OK || nBack != data.size() || directRestored != data) {
            std::fprintf(stderr, "uncompress failed\n");
            std::exit(1);
        }
    }
    const double mib = static_cast<double>(data.size()) / (1 << 20);
    const double cc = Median(tcc), dc = Median(tdc), cd = Median(tcd), bd = Median(tbd), dd = Median(tdd);
    std::printf("%-15s compress   chunked %8.1f MiB/s  direct %8.1f MiB/s  ratio %.2f  (sizes %zu / %lu)\n", pszName,
                mib / cc, mib / dc, cc / dc, chunkedPacked.size(), static_cast<unsigned long>(nDirect));
    std::printf("%-15s decompress chunked %8.1f MiB/s  direct %8.1f MiB/s  ratio %.2f\n", pszName, mib / cd, mib / dd,
                cd / dd);
    std::printf("%-15s decompress buffered %7.1f MiB/s  direct %8.1f MiB/s  ratio %.2f\n", pszName, mib / bd,
                mib / dd, bd / dd);
    NoteRatio(std::string(pszName) + " compress chunked", "zlib compress2", cc / dc);
    NoteRatio(std::string(pszName) + " decompress chunked", "zlib uncompress", cd / dd);
    NoteRatio(std::string(pszName) + " decompress buffered", "zlib uncompress", bd / dd);
}

} // namespace

int main(int argc, char** argv)
{
    InstallKeyTranslator();
    size_t nMiB = 64;
    int nReps = 5;
    size_t nOutKiB = 64;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--mib" && i + 1 < argc)
            nMiB = std::strtoul(argv[++i], nullptr, 10);
        else if (arg == "--reps" && i + 1 < argc)
            nReps = std::max(1, std::atoi(argv[++i]));
        else if (arg == "--out" && i + 1 < argc)
            nOutKiB = std::max<size_t>(1, std::strtoul(argv[++i], nullptr, 10));
        else if (arg == "--cpu")
            g_bCpuTime = true;
        else {
            std::fprintf(stderr, "usage: %s [--mib N] [--reps N] [--out KiB] [--cpu]\n", argv[0]);
            return 2;
        }
    }
    const size_t nBytes = std::max<size_t>(1, nMiB) << 20;
    std::printf("zlib level 6, %zu MiB per measurement, chunked output buffer %zu KiB, median of %d, %s\n", nMiB,
                nOutKiB, nReps, g_bCpuTime ? "CPU time" : "elapsed time");
    Run("compressible", MakeText(nBytes), nReps, nOutKiB * 1024);
    Run("incompressible", MakeNoise(nBytes), nReps, nOutKiB * 1024);
    PrintRatioLines();
    return 0;
}
