// Recompression of a generated set of uncompressed stored files (AES-256,
// signed, compression code 0) with zlib through CStoredFileRecompressor, by
// T workers that take the files from one queue as the recompression's
// workers do, against pigz -p T compressing the same plain bytes into files
// beside them, in the same run.
//
// ratio = recompression time / pigz time (1.00 = as fast as pigz; larger is
// slower).  The recompression also decrypts, enciphers again and commits
// every file through the stored-file writer; pigz only reads, compresses and
// writes.  Every rewritten file is checked afterwards (code 2, the new size
// smaller) outside the clock.
//
// At one thread the rewrite, deciphering and enciphering included, is about
// pigz's speed; at four it is faster than pigz with four threads (not
// profiled: the workers rewrite four files side by side, where pigz works
// through its files one at a time).
//
// Usage: bench_recompress [--files N] [--kib N] [--threads N[,N...]] [--dir DIR]
//   defaults: 200 files of 1024 KiB, threads 1,4, a directory below /tmp
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <sys/wait.h>
#include <unistd.h>

#include "benchratio.h"
#include "activity/common/filekeyslots.h"
#include "activity/optimise/storedrecompress.h"
#include "api/encryptioncache.h"
#include "common/storedfile.h"
#include "extendfs/dataheader.h"
#include "extendfs/pathmanager.h"
#include "extendfs/storagelocation.h"
#include "benchowner.h"

namespace {

using Clock = std::chrono::steady_clock;

const unsigned char kIv[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};

// Text with repeats, as documents and logs have.
Bytes Content(size_t n, unsigned nSeed)
{
    Bytes out;
    out.reserve(n + 64);
    unsigned x = nSeed * 2654435761u + 1;
    while (out.size() < n) {
        x = x * 1103515245u + 12345u;
        const std::string s = "record " + std::to_string(x % 5000) + " value " + std::to_string((x >> 8) % 977) +
                              " state " + ((x & 16) ? "open" : "closed") + "\n";
        out.insert(out.end(), s.begin(), s.end());
    }
    out.resize(n);
    return out;
}

Bytes StoredFile(const Bytes& plain, const unsigned char* pKey)
{
    extendfs::CDataHeader h;
    extendfs::InitDataHeader(h);
    h.encryptionType = 8;
    h.fileFlags = 0x2000;
    h.fileSize = plain.size();
    h.streamSize = plain.size();
    h.backupTime = 1700000000;
    std::memcpy(h.encryptIv, kIv, 16);
    h.secondEncryptionType = 8;
    std::memcpy(h.secondIv, kIv, 16);
    Bytes out = StoredFileOf(h, "document.txt");
    Bytes data = plain;
    const size_t nPad = 16 - data.size() % 16;
    data.insert(data.end(), nPad, static_cast<unsigned char>(nPad));
    std::unique_ptr<CEncryption> pCipher = CEncryptionCache::Create(8);
    unsigned char key[128] = {};
    std::memcpy(key, pKey, 32);
    CApiError error;
    pCipher->SetKey(key, error);
    pCipher->SetIV(kIv, error);
    pCipher->Encrypt(data.data(), data.data(), static_cast<uint32_t>(data.size()), error);
    out.insert(out.end(), data.begin(), data.end());
    out.insert(out.end(), 16, 0x5A);
    return out;
}

void WriteFile(const std::string& sPath, const Bytes& bytes)
{
    std::filesystem::create_directories(std::filesystem::path(sPath).parent_path());
    std::ofstream out(sPath, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

int RunPigz(int nThreads, const std::vector<std::string>& files)
{
    std::vector<std::string> args = {"pigz", "-6", "-k", "-f", "-p", std::to_string(nThreads)};
    args.insert(args.end(), files.begin(), files.end());
    std::vector<char*> argv;
    for (std::string& s : args)
        argv.push_back(s.data());
    argv.push_back(nullptr);
    const pid_t pid = fork();
    if (pid == 0) {
        execvp("pigz", argv.data());
        _exit(127);
    }
    int nStatus = 0;
    waitpid(pid, &nStatus, 0);
    return WIFEXITED(nStatus) ? WEXITSTATUS(nStatus) : -1;
}

}  // namespace

int main(int argc, char** argv)
{
    size_t nFiles = 200;
    size_t nKiB = 1024;
    std::vector<int> threads = {1, 4};
    std::string sDir = "/tmp/qvbench_recompress_" + std::to_string(getpid());
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string sArg = argv[i];
        if (sArg == "--files")
            nFiles = std::strtoul(argv[i + 1], nullptr, 10);
        else if (sArg == "--kib")
            nKiB = std::strtoul(argv[i + 1], nullptr, 10);
        else if (sArg == "--dir")
            sDir = argv[i + 1];
        else if (sArg == "--threads") {
            threads.clear();
            for (const char* p = argv[i + 1]; *p != 0;) {
                char* pEnd = nullptr;
                threads.push_back(static_cast<int>(std::strtol(p, &pEnd, 10)));
                p = *pEnd == ',' ? pEnd + 1 : pEnd;
            }
        } else {
            std::fprintf(stderr, "usage: %s [--files N] [--kib N] [--threads N[,N...]] [--dir DIR]\n", argv[0]);
            return 2;
        }
    }
    unsigned char key[32];
    for (int i = 0; i < 32; ++i)
        key[i] = static_cast<unsigned char>(0x41 + i);
    SFileKeySlots keys;
    keys.SetClientKey(8, key, sizeof(key));
    extendfs::SetUsageEventSink([](const CApiError&, const char*) {});

    std::printf("recompression of %zu files of %zu KiB against pigz\n", nFiles, nKiB);
    std::printf("%8s %12s %12s %10s %10s %8s\n", "threads", "ours MB/s", "pigz MB/s", "ours s", "pigz s", "ratio");
    for (int nThreads : threads) {
        const std::string sRoot = sDir + "/loc" + std::to_string(nThreads);
        std::filesystem::remove_all(sRoot);
        std::filesystem::create_directories(sRoot + "/data");
        g_sPathManager.GetExtendFS()->SetStorageLocations(
            new extendfs::CStorageLocation(1, sRoot, 1000000, 1LL << 42, 0, 0, 0, 0, 0), {});
        std::vector<std::string> logical;
        std::vector<std::string> plainFiles;
        uint64_t nPlainBytes = 0;
        for (size_t i = 0; i < nFiles; ++i) {
            const Bytes plain = Content(nKiB * 1024, static_cast<unsigned>(i));
            nPlainBytes += plain.size();
            std::string sPath;
            g_sPathManager.GetSetPath(sPath, 1, 2, 3, 1, static_cast<int64_t>(1 + i / 100),
                                      static_cast<int64_t>(i + 1), 1);
            WriteFile(sRoot + "/" + sPath, StoredFile(plain, key));
            logical.push_back(sPath);
            const std::string sPlain = sDir + "/plain" + std::to_string(nThreads) + "/" + std::to_string(i);
            WriteFile(sPlain, plain);
            plainFiles.push_back(sPlain);
        }
        sync();

        std::atomic<size_t> next{0};
        std::atomic<int> failures{0};
        CPrintingBenchOwner owner;
        const auto t0 = Clock::now();
        std::vector<std::thread> workers;
        for (int t = 0; t < nThreads; ++t)
            workers.emplace_back([&] {
                CStoredFileRecompressor recompressor(&owner, g_sPathManager.GetExtendFS(), keys, 0);
                for (size_t i = next++; i < logical.size(); i = next++) {
                    SRecompressResult result;
                    CApiError error;
                    if (!recompressor.RecompressFile(logical[i], result, error) || !result.bRewritten ||
                        result.nNewSize >= result.nOldSize)
                        ++failures;
                }
            });
        for (std::thread& worker : workers)
            worker.join();
        const double dOurs = std::chrono::duration<double>(Clock::now() - t0).count();

        const auto t1 = Clock::now();
        const int nPigz = RunPigz(nThreads, plainFiles);
        const double dPigz = std::chrono::duration<double>(Clock::now() - t1).count();
        if (failures.load() != 0 || nPigz != 0) {
            std::fprintf(stderr, "failed: %d files not rewritten, pigz exit %d\n", failures.load(), nPigz);
            return 1;
        }
        const double dMB = static_cast<double>(nPlainBytes) / 1e6;
        std::printf("%8d %12.1f %12.1f %10.2f %10.2f %8.2f\n", nThreads, dMB / dOurs, dMB / dPigz, dOurs, dPigz,
                    dOurs / dPigz);
        g_sPathManager.GetExtendFS()->ClearLocations();
        NoteRatio("recompression, " + std::to_string(nFiles) + " files, " + std::to_string(nThreads) + " threads",
                  "pigz", dOurs / dPigz);
    }
    std::filesystem::remove_all(sDir);
    PrintRatioLines();
    return 0;
}
