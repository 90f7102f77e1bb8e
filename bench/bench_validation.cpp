// Validation of generated sets of stored files (AES-256 under the client's
// key, zlib, signed) through CStoredFileValidator, by T workers that take
// the files from one queue as the system validation's workers do, against
// three programs over the same bytes in the same run (validationsets.h):
//   openssl enc -d -aes-256-cbc -nopad over the files' enciphered data,
//   zcat over the files' plain bytes compressed with gzip -6,
//   md5sum over the files' plain bytes.
// Each reference gets the bytes of all files joined into T slices of about
// equal size and runs T processes side by side, one per slice; it opens T
// files where the validation opens every stored file.  Every case runs once
// untimed first, so all reads come from the page cache.
//
// ratio = validation time / reference time (larger is slower).  MB/s counts
// plain bytes (10^6 bytes per MB).  growth = time per file at this size /
// time per file at the smallest size (1.00: linear).
//
// The validation does what zcat and md5sum do together plus the cipher, so
// its time is about the sum of theirs and the deciphering of the stored
// bytes, about a fifth of the plain ones (AES with the processor's
// instructions, which openssl runs at several GB/s: its ratio shows how small
// the cipher's share is).  At 1,000 files the references' process starts
// are most of their time.  A client-driven validation session runs the same
// CStoredFileValidator call on the same reader on its one thread, so the
// one-worker figures are its per-file check; bench_validationsession
// measures the session itself with its result messages.
//
// Usage: bench_validation [--sizes N[,N...]] [--threads N[,N...]] [--kib N] [--dir DIR]
//   defaults: 1000,10000,100000 files, threads 1,4, files of 4 to 12 KiB
//   (mean 8 KiB; half signed over the whole data, half over 64 KiB pieces), a directory below /tmp
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include <unistd.h>

#include "benchratio.h"
#include "activity/common/filekeyslots.h"
#include "extendfs/extendfsmanager.h"
#include "extendfs/pathmanager.h"
#include "extendfs/storagelocation.h"
#include "validationsets.h"

namespace {

constexpr int64_t kAccount = 3, kClient = 4, kSet = 5, kShare = 1;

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
        validationbench::SGeneratedSet set;
        if (!validationbench::GenerateSet(static_cast<size_t>(nFiles), nKiB, threads,
                                          validationbench::SSetPlace{kAccount, kClient, kSet, kShare, 1}, sRoot,
                                          sSlices, clientKeys, set))
            return 1;
        sync();
        const double dMB = static_cast<double>(set.nPlainBytes) / 1e6;
        for (int nThreads : threads) {
            const validationbench::CReferences references(sSlices, nThreads, clientKeys);
            // One pass of everything untimed, so that all read from the page cache.
            double dOurs = 0;
            bool bOk = validationbench::ValidateSet(set, nThreads, keys, dOurs);
            references.Run(bOk);
            bOk = validationbench::ValidateSet(set, nThreads, keys, dOurs) && bOk;
            const validationbench::SReferenceSeconds ref = references.Run(bOk);
            const double dSsl = ref.dOpenSsl, dZcat = ref.dZcat, dMd5 = ref.dMd5;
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
            const std::string sWhat =
                "validation, " + std::to_string(nFiles) + " files, " + std::to_string(nThreads) + " threads";
            const double dGrowth = dPerFile / firstPerFile[nThreads];
            NoteRatio(sWhat, "openssl decipher", dOurs / dSsl, dGrowth);
            NoteRatio(sWhat, "zcat", dOurs / dZcat, dGrowth);
            NoteRatio(sWhat, "md5sum", dOurs / dMd5, dGrowth);
        }
        g_sPathManager.GetExtendFS()->ClearLocations();
    }
    std::filesystem::remove_all(sDir);
    PrintRatioLines();
    return bAllOk ? 0 : 1;
}
