// RestoreFile downloads of whole stored generations over loopback TCP, the
// client driving the transfer by offset as a backup client does, against
// one restorer pass over the same generation and against `cat` of the plain
// file, in one run.
//
// Set-up (in a directory of its own, removed at the end): a storage location
// with one stored generation per size (a regular file, data neither
// compressed nor enciphered, so that the figures are the server's and not
// the codec's) and the same bytes as a plain file; the client listener of
// the server (CQvSysClntServer over g_ClientCreator, the encrypted channel
// of the test key) on 127.0.0.1 with one logged-in test client.
//
// Measured per size and repetition, in this order: the download
// (RestoreFile requests from offset 0, each from the bytes received, until a
// response says no more data: every response is at most 10 MiB and the
// server skips the offset anew each time), the restorer pass (the regular
// restorer's client stream, read in pieces of 32800 bytes) and
// `cat file > /dev/null`.  MB/s count the content bytes (10^6 bytes per MB)
// and are the medians over the repetitions; ratio = download time /
// reference time, the median of the repetitions' ratios.  Below 512 MiB a
// repetition times as many reference passes as make 512 MiB and takes their
// mean, so that a few milliseconds of noise do not make the ratio.  The files are read
// once before the clock starts, so all three read from the page cache.
//
// The download is bound by the encrypted channel (compare bench_restorefile's
// encrypted case), not by the skip: a regular file's skip passes its data by
// one seek, so the ratio stays within the run's noise as the size grows.
// (It grew when the skip passed every 32 KiB chunk by a seek of its own and
// copied the chunk's buffer, never read, into the caller's: the skips of one
// download cost the responses' count squared times half a chunk's work.)
//
// Usage: bench_restorefiledownload [--sizes 64,512,2048] [--reps N] [--dir DIR]
//   --reps N  repetitions per size; medians reported (default 3)
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include "bench/benchclock.h"
#include "benchratio.h"
#include "common/backupclient/clientstream.h"
#include "common/backupclient/storeddownload.h"
#include "common/testclient.h"
#include "extendfs/extendfsmanager.h"
#include "extendfs/pathmanager.h"
#include "extendfs/storagelocation.h"
#include "ombrixapi/apierror.h"
#include "qvdelta/restorerfactory.h"

namespace {

using Clock = std::chrono::steady_clock;
using namespace backupclient;

constexpr int64_t kAccount = 1;
constexpr int64_t kBox = 20;
constexpr uint64_t kReferenceBytes = uint64_t(512) << 20;

double Seconds(Clock::duration d)
{
    return std::chrono::duration<double>(d).count();
}

// Writes the stored generation and the plain file of nBytes.
bool MakeGeneration(const std::string& sStored, const std::string& sPlain, uint64_t nBytes, std::string& sWhy)
{
    std::filesystem::create_directories(std::filesystem::path(sStored).parent_path());
    SClientFile file;
    file.sName = "bench.bin";
    file.cipher.type = kCipherNone;
    file.nCode = kCodeNone;
    Bytes head;
    if (!RegularStreamHead(file, nBytes, head, sWhy))
        return false;
    std::ofstream stored(sStored, std::ios::binary | std::ios::trunc);
    std::ofstream plain(sPlain, std::ios::binary | std::ios::trunc);
    stored.write(reinterpret_cast<const char*>(head.data()), static_cast<std::streamsize>(head.size()));
    CClientCompressors codecs;
    CDataEncoder encoder(codecs, file.cipher, file.nCode);
    Bytes piece(8u << 20);
    uint32_t x = 12345;
    Bytes out;
    for (uint64_t nDone = 0; nDone < nBytes;) {
        const size_t n = static_cast<size_t>(std::min<uint64_t>(piece.size(), nBytes - nDone));
        for (size_t i = 0; i < n; i += 4) {
            x = x * 1103515245U + 12345U;
            std::memcpy(piece.data() + i, &x, std::min<size_t>(4, n - i));
        }
        plain.write(reinterpret_cast<const char*>(piece.data()), static_cast<std::streamsize>(n));
        out.clear();
        if (!encoder.Feed(piece.data(), n, out, sWhy))
            return false;
        stored.write(reinterpret_cast<const char*>(out.data()), static_cast<std::streamsize>(out.size()));
        nDone += n;
    }
    out.clear();
    if (!encoder.Finish(out, sWhy))
        return false;
    stored.write(reinterpret_cast<const char*>(out.data()), static_cast<std::streamsize>(out.size()));
    if (!stored || !plain) {
        sWhy = "cannot write the files";
        return false;
    }
    return true;
}

// The whole download; the content bytes received.
bool Download(CTestClient& client, const SStoredFileId& id, uint64_t& nBytes, size_t& nResponses, std::string& sWhy)
{
    nBytes = 0;
    nResponses = 0;
    for (;;) {
        const auto pAnswer = RestoreFilePart(client, id, static_cast<double>(nBytes));
        ++nResponses;
        if (pAnswer->m_Error.m_nNumber != 0) {
            sWhy = pAnswer->m_Error.m_sText;
            return false;
        }
        for (const RestoreFileList& piece : pAnswer->m_Items)
            nBytes += static_cast<uint64_t>(piece.m_nDataLength);
        if (pAnswer->m_Header.m_nMoreData == 0)
            return true;
    }
}

// One restorer pass: the client stream's bytes.
bool RestorerPass(const StoredFileKey& key, uint64_t& nBytes, std::string& sWhy)
{
    CRestorerFactory factory;
    CGenericRestorer* pRestorer = factory.GetRestorer(0, &g_sPathManager, 0, 0, -1, 0, 0, 0);
    CApiError error;
    if (pRestorer == nullptr || !pRestorer->Open(key, kRestoreClientStream, error, nullptr, 0)) {
        sWhy = "open: " + error.m_sText;
        return false;
    }
    std::vector<unsigned char> buffer(32800);
    nBytes = 0;
    bool bEof = false;
    while (!bEof) {
        const int n = pRestorer->Read(buffer.data(), static_cast<int>(buffer.size()), bEof, error);
        if (n < 0) {
            sWhy = error.m_sText;
            pRestorer->Close();
            return false;
        }
        nBytes += static_cast<uint64_t>(n);
    }
    pRestorer->Close();
    return true;
}

}  // namespace

int main(int argc, char** argv)
{
    std::vector<uint64_t> sizes = {64, 512, 2048};
    std::string sDir;
    unsigned nReps = 3;
    for (int i = 1; i < argc; ++i) {
        const std::string sArg = argv[i];
        if (sArg == "--sizes" && i + 1 < argc) {
            sizes.clear();
            std::stringstream list(argv[++i]);
            for (std::string s; std::getline(list, s, ',');)
                sizes.push_back(std::stoull(s));
        } else if (sArg == "--dir" && i + 1 < argc) {
            sDir = argv[++i];
        } else if (sArg == "--reps" && i + 1 < argc && std::atoi(argv[i + 1]) > 0) {
            nReps = static_cast<unsigned>(std::atoi(argv[++i]));
        } else {
            std::cerr << "usage: bench_restorefiledownload [--sizes 64,512,2048] [--reps N] [--dir DIR]\n";
            return 2;
        }
    }
    if (sDir.empty()) {
        char szTemplate[] = "/tmp/qvbenchdownload_XXXXXX";
        if (mkdtemp(szTemplate) == nullptr) {
            std::perror("mkdtemp");
            return 1;
        }
        sDir = szTemplate;
    }
    const std::string sRoot = sDir + "/storage";
    std::filesystem::create_directories(sRoot);
    g_sPathManager.GetExtendFS()->SetStorageLocations(
        new extendfs::CStorageLocation(1, sRoot, 1000000, 1LL << 42, 0, 0, 0, 0, 0), {});

    CTestClientServer server;
    CTestClient client;
    CApiError error;
    if (!server.Start() || !client.Connect(server.Port(), error) || !server.LogIn({kAccount, kBox, 0}, "BENCH")) {
        std::cerr << "the listener or the client did not start: " << error.m_sText << "\n";
        return 1;
    }

    std::printf("| generation | responses | download MB/s | restorer MB/s | ratio | cat MB/s | ratio |\n");
    std::printf("|---|---|---|---|---|---|---|\n");
    int nResult = 0;
    for (size_t n = 0; n < sizes.size(); ++n) {
        const uint64_t nBytes = sizes[n] << 20;
        StoredFileKey key{kAccount, kBox, 7, 1, 1, static_cast<int64_t>(n + 1), 1};
        std::string sStored;
        g_sPathManager.GetSetPath(sStored, key.nAccountId, key.nBoxId, key.nSetId, key.nApplicationId,
                                  key.nDirectoryId, key.nFileId, key.nGeneration);
        const std::string sPlain = sDir + "/plain" + std::to_string(n);
        std::string sWhy;
        if (!MakeGeneration(sRoot + "/" + sStored, sPlain, nBytes, sWhy)) {
            std::cerr << sWhy << "\n";
            nResult = 1;
            break;
        }
        const std::string sCat = "cat '" + sPlain + "' > /dev/null";
        uint64_t nStream = 0;
        // Warm-up: both files into the page cache.
        if (std::system(sCat.c_str()) != 0 || !RestorerPass(key, nStream, sWhy)) {
            std::cerr << "warm-up: " << sWhy << "\n";
            nResult = 1;
            break;
        }
        const SStoredFileId id{key.nSetId, key.nApplicationId, key.nDirectoryId, key.nFileId, key.nGeneration};
        const double dMB = static_cast<double>(nBytes) / 1e6;
        // The references of a small generation take a few milliseconds: each
        // of their timings covers passes of at least kReferenceBytes.
        const auto nPasses = static_cast<unsigned>(std::max<uint64_t>(1, kReferenceBytes / nBytes));
        size_t nResponses = 0;
        std::vector<double> download, restorer, cat, xRestorer, xCat;
        for (unsigned r = 0; r < nReps && nResult == 0; ++r) {
            uint64_t nReceived = 0;
            const Clock::time_point t0 = Clock::now();
            const bool bDownloaded = Download(client, id, nReceived, nResponses, sWhy);
            const Clock::time_point t1 = Clock::now();
            bool bPassed = true;
            for (unsigned k = 0; k < nPasses && bPassed; ++k)
                bPassed = RestorerPass(key, nStream, sWhy);
            const Clock::time_point t2 = Clock::now();
            int nCat = 0;
            for (unsigned k = 0; k < nPasses && nCat == 0; ++k)
                nCat = std::system(sCat.c_str());
            const Clock::time_point t3 = Clock::now();
            if (!bDownloaded || !bPassed || nCat != 0 || nReceived < nBytes) {
                std::cerr << sizes[n] << " MiB: " << sWhy << " (" << nReceived << " bytes received)\n";
                nResult = 1;
                break;
            }
            const double dDownload = Seconds(t1 - t0);
            const double dRestorer = Seconds(t2 - t1) / nPasses, dCat = Seconds(t3 - t2) / nPasses;
            download.push_back(dMB / dDownload);
            restorer.push_back(dMB / dRestorer);
            cat.push_back(dMB / dCat);
            xRestorer.push_back(dDownload / dRestorer);
            xCat.push_back(dDownload / dCat);
        }
        if (nResult != 0)
            break;
        std::printf("| %llu MiB | %zu | %.0f | %.0f | %.2f | %.0f | %.2f |\n",
                    static_cast<unsigned long long>(sizes[n]), nResponses, Median(download), Median(restorer),
                    Median(xRestorer), Median(cat), Median(xCat));
        std::fflush(stdout);
        NoteRatio("file download, " + std::to_string(sizes[n]) + " MiB", "restorer pass", Median(xRestorer));
        NoteRatio("file download, " + std::to_string(sizes[n]) + " MiB", "cat", Median(xCat));
        std::filesystem::remove(sRoot + "/" + sStored);
        std::filesystem::remove(sPlain);
    }
    client.Connection().Close();
    server.Finish();
    g_sPathManager.GetExtendFS()->ClearLocations();
    std::filesystem::remove_all(sDir);
    PrintRatioLines();
    return nResult;
}
