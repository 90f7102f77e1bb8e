// The native archive of sets of stored files: each file (zlib, AES-256
// under the client's key, as a backup client stores it) read, deciphered,
// decompressed and sent through CNativeArchiveActivity::ArchiveFile by T
// workers, each with its own file sender, over one plain link on loopback
// to the test native-archive server (which counts the bytes and keeps no
// data), against an outside reference in the same run:
//   tar -cf - of the same plain files (a tree of directories of 1,000)
//   | socat -u - TCP:127.0.0.1:PORT, to a listener of this program that
//   reads and discards.
// Our time ends when the archive server has received every plain byte; the
// reference's when the listener has read the end of its stream.  Every
// case runs once untimed first, so that all reads come from the page cache.
//
// ratio = our time / the reference's (larger is slower); growth = our time
// per file at this size / at the smallest (1.00: linear).  The reference
// does no deciphering, no decompression and no digest, and sends one
// stream; we send one chunk message per small file (a worker's sender
// writes sixteen of them at a time) and wait for nothing but the link's
// queue.  What is left per small file with one worker: its MD5 digest, the
// inflate, the open and four reads (header, name, data) and the decipher.
//
// Usage: bench_nativearchive [--sizes N[,N...]] [--threads N[,N...]] [--kib N] [--large N] [--large-mib N]
//                            [--dir DIR]
//   defaults: 1000,10000,100000 small files of 1 to 3 KiB (mean 2 KiB),
//   threads 1,4, and one set of 4 large files of 32 MiB; --large 0: none.
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "activity/archiving/native_archive_activity.h"
#include "activity/archiving/native_archive_worker.h"
#include "api/compression.h"
#include "benchratio.h"
#include "common/backupclient/codedset.h"
#include "common/storedsecret.h"
#include "common/testnativearchive.h"
#include "extendfs/binaryfile.h"
#include "extendfs/extendfsmanager.h"
#include "extendfs/pathmanager.h"
#include "extendfs/readerref.h"
#include "extendfs/storagelocation.h"
#include "ombrixapi/apierror.h"
#include "system/links/nativearchiveconnection.h"

namespace {

constexpr int64_t kAccount = 3, kClient = 4, kSet = 5, kShare = 1;
constexpr int64_t kArchiveDir = 501;
constexpr size_t kPerDirectory = 1000;
constexpr const char* kLoginKey = "bench archive key";

using Clock = std::chrono::steady_clock;

double Seconds(Clock::time_point since)
{
    return std::chrono::duration<double>(Clock::now() - since).count();
}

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

// Text with repeats, as documents compress.
Bytes Content(size_t n, unsigned nSeed)
{
    Bytes out;
    out.reserve(n + 64);
    for (unsigned i = 0; out.size() < n; ++i) {
        const std::string s = "line " + std::to_string((i * 7919u + nSeed * 104729u) % 100000) + " of entry " +
                              std::to_string(nSeed % 977) + "\n";
        out.insert(out.end(), s.begin(), s.end());
    }
    out.resize(n);
    return out;
}

bool WriteFile(const std::string& sPath, const Bytes& bytes)
{
    std::filesystem::create_directories(std::filesystem::path(sPath).parent_path());
    std::ofstream out(sPath, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    return static_cast<bool>(out);
}

struct SSet {
    std::vector<NativeArchiveWorkItem> items;
    std::vector<std::string> logical;
    uint64_t nPlainBytes = 0;
    uint64_t nStoredBytes = 0;
};

// The stored files below sRoot and their plain bytes below sSource.
bool Generate(size_t nFiles, size_t nMinBytes, size_t nSpread, const std::string& sRoot, const std::string& sSource,
              const backupclient::SClientKeys& keys, SSet& set)
{
    backupclient::CClientCompressors codecs;
    for (size_t i = 0; i < nFiles; ++i) {
        backupclient::SCodedFileRecipe recipe;
        recipe.plain = Content(nMinBytes + (nSpread != 0 ? (i * 7919) % nSpread : 0), static_cast<unsigned>(i));
        recipe.nCode = backupclient::kCodeZlib;
        recipe.eSignature = backupclient::ESignature::Whole;
        recipe.sName = "file-" + std::to_string(i) + ".txt";
        Bytes stored;
        std::string sWhy;
        if (!backupclient::CodedStoredFile(codecs, keys, recipe, stored, sWhy)) {
            std::fprintf(stderr, "file %zu not coded: %s\n", i, sWhy.c_str());
            return false;
        }
        NativeArchiveWorkItem item;
        item.nApplicationId = kShare;
        item.nDirectoryId = 1 + static_cast<int64_t>(i / kPerDirectory);
        item.nFileId = static_cast<int64_t>(i + 1);
        item.nGeneration = 1;
        item.nArchiveDirId = kArchiveDir + item.nDirectoryId;
        std::string sPath;
        g_sPathManager.GetSetPath(sPath, kAccount, kClient, kSet, item.nApplicationId, item.nDirectoryId,
                                  item.nFileId, item.nGeneration);
        if (!WriteFile(sRoot + "/" + sPath, stored) ||
            !WriteFile(sSource + "/d" + std::to_string(item.nDirectoryId) + "/" + recipe.sName, recipe.plain)) {
            std::fprintf(stderr, "file %zu not written\n", i);
            return false;
        }
        set.items.push_back(item);
        set.logical.push_back(sPath);
        set.nPlainBytes += recipe.plain.size();
        set.nStoredBytes += stored.size();
    }
    return true;
}

// The set through T workers; the time runs until the archive server has
// every plain byte.
bool ArchiveSet(const SSet& set, int nThreads, CTestNativeArchive& archive,
                const std::shared_ptr<CNativeArchiveConnection>& pConnection, CNativeArchiveActivity& activity,
                double& dSeconds)
{
    const uint64_t nBefore = archive.DataBytes();
    std::atomic<size_t> nNext{0};
    std::atomic<bool> bFailed{false};
    const Clock::time_point start = Clock::now();
    std::vector<std::thread> workers;
    for (int t = 0; t < nThreads; ++t) {
        workers.emplace_back([&] {
            CNativeArchiveActivity::SWorker worker(pConnection);
            for (size_t i = nNext++; i < set.items.size(); i = nNext++) {
                CApiError error;
                // As the activity's worker opens a listed file.
                extendfs::ExtendBinaryFile* pFile =
                    g_sPathManager.GetExtendFS()->OpenExistingFile(set.logical[i].c_str(), error);
                QvDataReaderRef* pHolder = pFile != nullptr ? QvDataReaderRef::Create(pFile) : nullptr;
                const bool bOk = activity.ArchiveFile(worker, set.items[i], set.logical[i], pHolder, error);
                if (pHolder != nullptr)
                    pHolder->Release();
                if (!bOk) {
                    if (!bFailed.exchange(true))
                        std::fprintf(stderr, "%s: %s\n", set.logical[i].c_str(), error.m_sText.c_str());
                    worker.sender.AbortFile();
                }
            }
        });
    }
    for (std::thread& worker : workers)
        worker.join();
    while (!bFailed && archive.DataBytes() - nBefore < set.nPlainBytes && Seconds(start) < 600)
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    dSeconds = Seconds(start);
    return !bFailed && archive.DataBytes() - nBefore == set.nPlainBytes;
}

// A listener on loopback that reads every connection to its end and
// discards the bytes.
class CDiscardingListener {
public:
    bool Start()
    {
        m_nSocket = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t nLength = sizeof address;
        if (m_nSocket < 0 || bind(m_nSocket, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
            listen(m_nSocket, 4) != 0 ||
            getsockname(m_nSocket, reinterpret_cast<sockaddr*>(&address), &nLength) != 0)
            return false;
        m_nPort = ntohs(address.sin_port);
        return true;
    }
    ~CDiscardingListener()
    {
        if (m_nSocket >= 0)
            close(m_nSocket);
    }
    int Port() const { return m_nPort; }
    // Accepts one connection and reads it to its end; the bytes read.
    uint64_t DrainOne()
    {
        const int nPeer = accept(m_nSocket, nullptr, nullptr);
        if (nPeer < 0)
            return 0;
        uint64_t nTotal = 0;
        std::vector<char> buffer(1 << 20);
        for (;;) {
            const ssize_t n = read(nPeer, buffer.data(), buffer.size());
            if (n <= 0)
                break;
            nTotal += static_cast<uint64_t>(n);
        }
        close(nPeer);
        return nTotal;
    }

private:
    int m_nSocket = -1;
    int m_nPort = 0;
};

// tar of the source tree through socat to the listener.
bool TarThroughSocat(const std::string& sSource, CDiscardingListener& listener, uint64_t nPlainBytes,
                     double& dSeconds)
{
    const std::string sCommand = "tar -cf - -C '" + sSource + "' . | socat -u - TCP:127.0.0.1:" +
                                 std::to_string(listener.Port());
    uint64_t nRead = 0;
    const Clock::time_point start = Clock::now();
    std::thread drain([&] { nRead = listener.DrainOne(); });
    const int nStatus = std::system(sCommand.c_str());
    drain.join();
    dSeconds = Seconds(start);
    return nStatus == 0 && nRead >= nPlainBytes;
}

}  // namespace

int main(int argc, char** argv)
{
    std::vector<int> sizes = {1000, 10000, 100000};
    std::vector<int> threads = {1, 4};
    size_t nKiB = 2;
    int nLarge = 4;
    size_t nLargeMiB = 32;
    std::string sDir = "/tmp/qvbench_nativearchive_" + std::to_string(getpid());
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string sArg = argv[i];
        if (sArg == "--sizes")
            sizes = NumberList(argv[i + 1]);
        else if (sArg == "--threads")
            threads = NumberList(argv[i + 1]);
        else if (sArg == "--kib")
            nKiB = std::strtoul(argv[i + 1], nullptr, 10);
        else if (sArg == "--large")
            nLarge = std::atoi(argv[i + 1]);
        else if (sArg == "--large-mib")
            nLargeMiB = std::strtoul(argv[i + 1], nullptr, 10);
        else if (sArg == "--dir")
            sDir = argv[i + 1];
        else {
            std::fprintf(stderr,
                         "usage: %s [--sizes N[,N...]] [--threads N[,N...]] [--kib N] [--large N] [--large-mib N] "
                         "[--dir DIR]\n",
                         argv[0]);
            return 2;
        }
    }
    if (threads.empty() || nKiB == 0) {
        std::fprintf(stderr, "nothing to measure\n");
        return 2;
    }
    extendfs::SetUsageEventSink([](const CApiError&, const char*) {});
    backupclient::SClientKeys keys;
    for (size_t i = 0; i < 32; ++i) {
        keys.client[i] = static_cast<unsigned char>(0x41 + i);
        keys.account[i] = static_cast<unsigned char>(0x81 + i);
    }

    UseInstallationSecretsKey();
    SetNativeArchivePlainLinkAllowed(true);
    CTestNativeArchive archive;
    archive.KeepChunkData(false);
    CDiscardingListener listener;
    if (!archive.Start() || !listener.Start()) {
        std::fprintf(stderr, "no listener\n");
        return 1;
    }
    archive.AcceptKey(kLoginKey);
    std::shared_ptr<CNativeArchiveConnection> pConnection;
    CApiError error;
    if (!OpenNativeArchiveConnection("127.0.0.1", archive.Port(), pConnection, error,
                                     StoredSecretUnderCurrentKey(kLoginKey).c_str(), false)) {
        std::fprintf(stderr, "no link: %s\n", error.m_sText.c_str());
        return 1;
    }
    NativeArchiveSession session;
    session.nAccountId = kAccount;
    session.nClientId = kClient;
    session.nSetId = kSet;
    session.sClientNumber = "BENCH-1";
    session.pArchive = pConnection;
    CNativeArchiveActivity activity(session, keys.account.data(), keys.client.data(), 32);

    // The sets: the small ones, then the large files (as a set of its own).
    struct SCase {
        std::string sName;
        size_t nFiles;
        size_t nMin;
        size_t nSpread;
    };
    std::vector<SCase> cases;
    for (int n : sizes)
        cases.push_back({std::to_string(n) + " files of ~" + std::to_string(nKiB) + " KiB", static_cast<size_t>(n),
                         nKiB * 512, nKiB * 1024 + 1});
    if (nLarge > 0)
        cases.push_back({std::to_string(nLarge) + " files of " + std::to_string(nLargeMiB) + " MiB",
                         static_cast<size_t>(nLarge), nLargeMiB << 20, 0});

    std::printf("native archive (zlib, AES-256 stored files) to the test archive server against tar | socat to a "
                "discarding listener\n");
    std::printf("%-26s %4s %9s %9s %9s %9s %8s %8s\n", "set", "thr", "plain MB", "ours s", "ours MB/s", "tar s",
                "ratio", "growth");
    std::map<int, double> firstPerFile;
    bool bAllOk = true;
    for (const SCase& c : cases) {
        const std::string sRoot = sDir + "/loc";
        const std::string sSource = sDir + "/src";
        std::filesystem::remove_all(sDir);
        std::filesystem::create_directories(sRoot + "/data");
        g_sPathManager.GetExtendFS()->SetStorageLocations(
            new extendfs::CStorageLocation(1, sRoot, 1000000, 1LL << 42, 0, 0, 0, 0, 0), {});
        SSet set;
        if (!Generate(c.nFiles, c.nMin, c.nSpread, sRoot, sSource, keys, set))
            return 1;
        sync();
        const double dMB = static_cast<double>(set.nPlainBytes) / 1e6;
        const bool bSmall = c.nSpread != 0;
        for (int nThreads : threads) {
            double dOurs = 0, dTar = 0;
            bool bOk = ArchiveSet(set, nThreads, archive, pConnection, activity, dOurs);
            bOk = TarThroughSocat(sSource, listener, set.nPlainBytes, dTar) && bOk;
            bOk = ArchiveSet(set, nThreads, archive, pConnection, activity, dOurs) && bOk;
            bOk = TarThroughSocat(sSource, listener, set.nPlainBytes, dTar) && bOk;
            if (!bOk) {
                std::fprintf(stderr, "failed: a file was not archived whole or the reference failed\n");
                bAllOk = false;
            }
            const double dPerFile = dOurs / static_cast<double>(c.nFiles);
            if (bSmall && firstPerFile.count(nThreads) == 0)
                firstPerFile[nThreads] = dPerFile;
            const double dGrowth = bSmall ? dPerFile / firstPerFile[nThreads] : std::nan("");
            char szGrowth[16] = "-";
            if (bSmall)
                std::snprintf(szGrowth, sizeof szGrowth, "%.2f", dGrowth);
            std::printf("%-26s %4d %9.1f %9.3f %9.1f %9.3f %8.2f %8s\n", c.sName.c_str(), nThreads, dMB, dOurs,
                        dMB / dOurs, dTar, dOurs / dTar, szGrowth);
            std::fflush(stdout);
            NoteRatio("native archive, " + c.sName + ", " + std::to_string(nThreads) + " workers",
                      "tar | socat to a discarding listener", dOurs / dTar, dGrowth);
        }
        g_sPathManager.GetExtendFS()->ClearLocations();
    }
    pConnection.reset();
    // The link's message pumps end before the process does.
    g_NativeArchiveManagerHandler.Stop();
    g_NativeArchiveManagerHandler.JoinThreads();
    std::filesystem::remove_all(sDir);
    SetNativeArchivePlainLinkAllowed(false);
    PrintRatioLines();
    return bAllOk ? 0 : 1;
}
