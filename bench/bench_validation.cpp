// Validation of generated sets of stored files (AES-256 under the client's
// key, zlib, signed) through CStoredFileValidator, by T workers that take
// the files from one queue as the system validation's workers do, against
// three programs over the same bytes in the same run:
//   openssl enc -d -aes-256-cbc -nopad over the files' enciphered data,
//   zcat over the files' plain bytes compressed with gzip -6,
//   md5sum over the files' plain bytes.
// Each reference gets the bytes of all files joined into T slices of about
// equal size and runs T processes side by side, one per slice; it opens T
// files where the validation opens every stored file.
//
// ratio = validation time / reference time (larger is slower).  MB/s counts
// plain bytes (10^6 bytes per MB).  growth = time per file at this size /
// time per file at the smallest size (1.00: linear).
//
// Usage: bench_validation [--sizes N[,N...]] [--threads N[,N...]] [--kib N] [--dir DIR]
//   defaults: 1000,10000,100000 files, threads 1,4, files of 4 to 12 KiB
//   (mean 8 KiB; half signed over the whole data, half over 64 KiB pieces), a directory below /tmp
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include <sys/wait.h>
#include <unistd.h>
#include <zlib.h>

#include "activity/filekeyslots.h"
#include "activity/storedvalidation.h"
#include "common/backupclient/codedset.h"
#include "extendfs/binaryfile.h"
#include "extendfs/extendfsmanager.h"
#include "extendfs/pathmanager.h"
#include "extendfs/readerref.h"
#include "extendfs/storagelocation.h"
#include "qvdelta/restorer.h"
#include "system/stoppable.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr int64_t kAccount = 3, kClient = 4, kSet = 5, kShare = 1;
constexpr size_t kFilesPerDirectory = 1000;

class CBenchOwner : public IStoppableErrorHolder {
public:
    void AddError(const CApiError& error) override { std::fprintf(stderr, "error: %s\n", error.m_sText.c_str()); }
    void Stop() override {}
    void ReportStopReason(const char*) override {}
    void StopWithReason(int, const char*) override {}
    bool IsStopRequested() override { return false; }
};

std::vector<int> NumberList(const char* p)
{
    std::vector<int> out;
    while (*p != 0) {
        char* pEnd = nullptr;
        out.push_back(static_cast<int>(std::strtol(p, &pEnd, 10)));
        p = *pEnd == ',' ? pEnd + 1 : pEnd;
    }
    return out;
}

// Text with repeats, as documents and logs have.
Bytes Content(size_t n, unsigned nSeed)
{
    Bytes out;
    out.reserve(n + 64);
    unsigned x = nSeed * 2654435761u + 1;
    while (out.size() < n) {
        x = x * 1103515245u + 12345u;
        const std::string s = "entry " + std::to_string(x % 5000) + " amount " + std::to_string((x >> 8) % 977) +
                              ((x & 16) ? " settled\n" : " pending\n");
        out.insert(out.end(), s.begin(), s.end());
    }
    out.resize(n);
    return out;
}

void WriteFile(const std::string& sPath, const Bytes& bytes)
{
    std::filesystem::create_directories(std::filesystem::path(sPath).parent_path());
    std::ofstream out(sPath, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

std::string Hex(const unsigned char* p, size_t n)
{
    static const char kDigits[] = "0123456789abcdef";
    std::string s;
    for (size_t i = 0; i < n; ++i) {
        s.push_back(kDigits[p[i] >> 4]);
        s.push_back(kDigits[p[i] & 15]);
    }
    return s;
}

// Runs one command per slice side by side (through the shell, for the
// redirections); true when every one exits with 0.
bool RunSideBySide(const std::vector<std::string>& commands)
{
    std::vector<pid_t> pids;
    for (const std::string& sCommand : commands) {
        const pid_t pid = fork();
        if (pid == 0) {
            execl("/bin/sh", "sh", "-c", sCommand.c_str(), static_cast<char*>(nullptr));
            _exit(127);
        }
        pids.push_back(pid);
    }
    bool bOk = true;
    for (pid_t pid : pids) {
        int nStatus = 0;
        waitpid(pid, &nStatus, 0);
        bOk = bOk && WIFEXITED(nStatus) && WEXITSTATUS(nStatus) == 0;
    }
    return bOk;
}

double TimeCommands(const std::vector<std::string>& commands, bool& bOk)
{
    const auto t0 = Clock::now();
    bOk = RunSideBySide(commands) && bOk;
    return std::chrono::duration<double>(Clock::now() - t0).count();
}

struct SGeneratedSet {
    std::vector<std::string> logical;
    std::vector<StoredFileKey> keys;
    uint64_t nPlainBytes = 0;
    uint64_t nStoredBytes = 0;
};

// Writes the set's stored files below sRoot and the references' slices
// (plain, gzip, enciphered data) of every thread count.
bool GenerateSet(size_t nFiles, size_t nKiB, const std::vector<int>& threads, const std::string& sRoot,
                 const std::string& sSlices, const backupclient::SClientKeys& clientKeys, SGeneratedSet& set)
{
    backupclient::CClientCompressors codecs;
    std::map<int, std::vector<std::ofstream>> plain, cipher;
    std::map<int, std::vector<gzFile>> gz;
    for (int nThreads : threads) {
        for (int s = 0; s < nThreads; ++s) {
            const std::string sBase = sSlices + "/" + std::to_string(nThreads) + "_" + std::to_string(s);
            plain[nThreads].emplace_back(sBase + ".plain", std::ios::binary | std::ios::trunc);
            cipher[nThreads].emplace_back(sBase + ".aes", std::ios::binary | std::ios::trunc);
            gz[nThreads].push_back(gzopen((sBase + ".gz").c_str(), "wb6"));
        }
    }
    for (size_t i = 0; i < nFiles; ++i) {
        backupclient::SCodedFileRecipe recipe;
        recipe.plain = Content(nKiB * 512 + (i * 7919 % 1024) * nKiB, static_cast<unsigned>(i));
        recipe.nCode = backupclient::kCodeZlib;
        recipe.eSignature = (i % 2 == 0) ? backupclient::ESignature::Whole : backupclient::ESignature::Pieces;
        Bytes stored;
        backupclient::SCodedLayout layout;
        std::string sWhy;
        if (!backupclient::CodedStoredFile(codecs, clientKeys, recipe, stored, layout, sWhy)) {
            std::fprintf(stderr, "file %zu not coded: %s\n", i, sWhy.c_str());
            return false;
        }
        const StoredFileKey key{kAccount, kClient, kSet, kShare, static_cast<int64_t>(1 + i / kFilesPerDirectory),
                                static_cast<int64_t>(i + 1), 1};
        std::string sPath;
        g_sPathManager.GetSetPath(sPath, key.nAccountId, key.nBoxId, key.nSetId, key.nApplicationId,
                                  key.nDirectoryId, key.nFileId, key.nGeneration);
        WriteFile(sRoot + "/" + sPath, stored);
        set.logical.push_back(sPath);
        set.keys.push_back(key);
        set.nPlainBytes += recipe.plain.size();
        set.nStoredBytes += stored.size();
        for (int nThreads : threads) {
            const size_t s = i * static_cast<size_t>(nThreads) / nFiles;
            plain[nThreads][s].write(reinterpret_cast<const char*>(recipe.plain.data()),
                                     static_cast<std::streamsize>(recipe.plain.size()));
            cipher[nThreads][s].write(reinterpret_cast<const char*>(stored.data() + layout.dataOffset),
                                      static_cast<std::streamsize>(layout.dataEnd - layout.dataOffset));
            gzwrite(gz[nThreads][s], recipe.plain.data(), static_cast<unsigned>(recipe.plain.size()));
        }
    }
    for (auto& [nThreads, files] : gz)
        for (gzFile f : files)
            gzclose(f);
    return true;
}

// The validation of every file of the set by nThreads workers; false when
// any file fails.
bool ValidateSet(const SGeneratedSet& set, int nThreads, const SFileKeySlots& keys, double& dSeconds)
{
    std::atomic<size_t> next{0};
    std::atomic<int> failures{0};
    CBenchOwner owner;
    const auto t0 = Clock::now();
    std::vector<std::thread> workers;
    for (int t = 0; t < nThreads; ++t)
        workers.emplace_back([&] {
            CStoredFileValidator validator(&owner, &g_sPathManager, keys, kAccount, kClient);
            for (size_t i = next++; i < set.logical.size(); i = next++) {
                CApiError error;
                extendfs::ExtendBinaryFile* pFile = g_sPathManager.GetExtendFS()->OpenFile(
                    set.logical[i].c_str(),
                    extendfs::ExtendBinaryFile::FLAG_READ | extendfs::ExtendBinaryFile::FLAG_CARRIED, error);
                if (pFile == nullptr) {
                    ++failures;
                    continue;
                }
                QvDataReaderRef* pHolder = QvDataReaderRef::Create(pFile);
                SValidatedGeneration out;
                if (!validator.CheckStoredFile(set.keys[i], set.logical[i], pHolder, out, error)) {
                    if (failures++ == 0)
                        std::fprintf(stderr, "%s: %s\n", set.logical[i].c_str(), error.m_sText.c_str());
                }
                pHolder->Release();
            }
        });
    for (std::thread& worker : workers)
        worker.join();
    dSeconds = std::chrono::duration<double>(Clock::now() - t0).count();
    return failures.load() == 0;
}

}  // namespace

int main(int argc, char** argv)
{
    std::vector<int> sizes = {1000, 10000, 100000};
    std::vector<int> threads = {1, 4};
    size_t nKiB = 8;
    std::string sDir = "/tmp/qvbench_validation_" + std::to_string(getpid());
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string sArg = argv[i];
        if (sArg == "--sizes")
            sizes = NumberList(argv[i + 1]);
        else if (sArg == "--threads")
            threads = NumberList(argv[i + 1]);
        else if (sArg == "--kib")
            nKiB = std::strtoul(argv[i + 1], nullptr, 10);
        else if (sArg == "--dir")
            sDir = argv[i + 1];
        else {
            std::fprintf(stderr, "usage: %s [--sizes N[,N...]] [--threads N[,N...]] [--kib N] [--dir DIR]\n",
                         argv[0]);
            return 2;
        }
    }
    if (sizes.empty() || threads.empty() || nKiB == 0) {
        std::fprintf(stderr, "nothing to measure\n");
        return 2;
    }
    backupclient::SClientKeys clientKeys;
    for (int i = 0; i < 32; ++i)
        clientKeys.client[static_cast<size_t>(i)] = static_cast<unsigned char>(0x41 + i);
    SFileKeySlots keys;
    keys.SetClientKey(8, clientKeys.client.data(), clientKeys.client.size());
    const std::array<unsigned char, 16> iv = backupclient::SCodedFileRecipe{}.iv;
    const std::string sOpenSslKey = Hex(clientKeys.client.data(), 32), sOpenSslIv = Hex(iv.data(), 16);
    extendfs::SetUsageEventSink([](const CApiError&, const char*) {});

    std::printf("validation of zlib-coded AES-256 stored files (mean %zu KiB) against openssl enc -d, zcat, "
                "md5sum\n",
                nKiB);
    std::printf("%8s %4s %9s %9s %9s %8s %8s %8s %8s %8s %8s %8s %8s\n", "files", "thr", "plain MB", "ours f/s",
                "ours MB/s", "ours s", "ssl s", "x ssl", "zcat s", "x zcat", "md5 s", "x md5", "growth");
    std::map<int, double> firstPerFile;
    bool bAllOk = true;
    for (int nFiles : sizes) {
        const std::string sRoot = sDir + "/loc";
        const std::string sSlices = sDir + "/slices";
        std::filesystem::remove_all(sDir);
        std::filesystem::create_directories(sRoot + "/data");
        std::filesystem::create_directories(sSlices);
        g_sPathManager.GetExtendFS()->SetStorageLocations(
            new extendfs::CStorageLocation(1, sRoot, 1000000, 1LL << 42, 0, 0, 0, 0, 0), {});
        SGeneratedSet set;
        if (!GenerateSet(static_cast<size_t>(nFiles), nKiB, threads, sRoot, sSlices, clientKeys, set))
            return 1;
        sync();
        const double dMB = static_cast<double>(set.nPlainBytes) / 1e6;
        for (int nThreads : threads) {
            std::vector<std::string> ssl, zcat, md5;
            for (int s = 0; s < nThreads; ++s) {
                const std::string sBase = sSlices + "/" + std::to_string(nThreads) + "_" + std::to_string(s);
                ssl.push_back("openssl enc -d -aes-256-cbc -nopad -K " + sOpenSslKey + " -iv " + sOpenSslIv +
                              " -in " + sBase + ".aes -out /dev/null");
                zcat.push_back("zcat " + sBase + ".gz > /dev/null");
                md5.push_back("md5sum " + sBase + ".plain > /dev/null");
            }
            // One pass of everything untimed, so that all read from the page cache.
            double dOurs = 0;
            bool bOk = ValidateSet(set, nThreads, keys, dOurs);
            TimeCommands(ssl, bOk);
            TimeCommands(zcat, bOk);
            TimeCommands(md5, bOk);
            bOk = ValidateSet(set, nThreads, keys, dOurs) && bOk;
            const double dSsl = TimeCommands(ssl, bOk);
            const double dZcat = TimeCommands(zcat, bOk);
            const double dMd5 = TimeCommands(md5, bOk);
            if (!bOk) {
                std::fprintf(stderr, "failed: a file did not validate or a reference program failed\n");
                bAllOk = false;
            }
            const double dPerFile = dOurs / nFiles;
            if (firstPerFile.count(nThreads) == 0)
                firstPerFile[nThreads] = dPerFile;
            std::printf("%8d %4d %9.1f %9.0f %9.1f %8.3f %8.3f %8.2f %8.3f %8.2f %8.3f %8.2f %8.2f\n", nFiles,
                        nThreads, dMB, nFiles / dOurs, dMB / dOurs, dOurs, dSsl, dOurs / dSsl, dZcat,
                        dOurs / dZcat, dMd5, dOurs / dMd5, dPerFile / firstPerFile[nThreads]);
            std::fflush(stdout);
        }
        g_sPathManager.GetExtendFS()->ClearLocations();
    }
    std::filesystem::remove_all(sDir);
    return bAllOk ? 0 : 1;
}
