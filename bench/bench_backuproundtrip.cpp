// The backup round trip of the test backup client against tar piped
// through zstd over the same tree, in the same run:
//
// - "backup": every file of the tree coded as the client sends it (zlib,
//   AES-256-CBC under a client key, a fresh IV per file; files of 1 MiB or
//   more as masters in 32 KiB blocks) and written through the server's
//   client data file (CClientDataFile: Open, Write in blocks of 32,800
//   bytes, Close with the chain check and the commit) into a storage
//   location in a temporary directory.  Without a session: the bytes the
//   session would hand to the data file, the session itself not measured.
// - "read back": every stored generation read through the restorers (the
//   client stream) and decoded by the client's decoder into a new tree,
//   which must equal the source (diff -r, not timed).
// - reference: "tar -cf - . | zstd" creating an archive of the same tree,
//   and "zstd -dc | tar -xf -" extracting it.
//
// Two trees: a few large files (--mib in all) and many small ones
// (--files, 40 levels deep among them).  MiB/s and files/s count the
// tree's plain bytes and files; ratio = our time / the reference's time
// (larger is slower); the time the client spent in its compressor and in
// its cipher is reported apart (part of the backup time).  Medians of
// --reps (3).
//
// Usage: bench_backuproundtrip [--mib N] [--files N] [--reps N] [--dir DIR] [--quick]
// zstd must be installed (scripts/bench-backuproundtrip.sh installs it).
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "benchcommon.h"
#include "benchpaths.h"
#include "common/backupclient/clientstream.h"
#include "common/backupclient/clienttree.h"
#include "common/backupclient/generationreader.h"
#include "common/runprogram.h"
#include "extendfs/extendfsmanager.h"
#include "extendfs/pathmanager.h"
#include "extendfs/storagelocation.h"
#include "qvdelta/clientdatafile.h"
#include "qvdelta/restorerfactory.h"

namespace {

namespace fs = std::filesystem;
using namespace backupclient;

constexpr uint64_t kMasterMinimum = 1 << 20;
constexpr size_t kBlock = 32800;

double Now()
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

[[noreturn]] void Die(const std::string& sWhat)
{
    std::fprintf(stderr, "bench_backuproundtrip: %s\n", sWhat.c_str());
    std::exit(1);
}

bool Shell(const std::string& sCommand)
{
    std::string sOut;
    return RunProgram({"/bin/sh", "-c", sCommand}, "", sOut);
}

struct SStored {
    std::string sPath;
    StoredFileKey key;
    bool bDelta = false;
};

struct STimes {
    double dBackup = 0;
    double dRead = 0;
    double dCompress = 0;
    double dCipher = 0;
    double dCreate = 0;
    double dExtract = 0;
};

StoredFileKey KeyOf(int64_t nDirectory, int64_t nFile)
{
    StoredFileKey key;
    key.nAccountId = 1;
    key.nBoxId = 2;
    key.nSetId = 3;
    key.nApplicationId = 1;
    key.nDirectoryId = nDirectory;
    key.nFileId = nFile;
    key.nGeneration = 1;
    return key;
}

// The tree into the location through the client data file.
std::vector<SStored> Backup(const std::string& sTree, const std::string& sLocation, CClientCompressors& codecs,
                            const std::array<unsigned char, 32>& clientKey, STimes& times)
{
    std::vector<SStored> stored;
    std::map<std::string, int64_t> dirs{{"", 1}};
    CSimpleErrorHolder owner;
    CClientDataFile writer(&owner, 0);
    SCodecTimes codec;
    int64_t nFile = 0;
    const double t0 = Now();
    for (const STreeEntry& entry : ScanTree(sTree)) {
        if (entry.bDirectory) {
            const int64_t nId = static_cast<int64_t>(dirs.size()) + 1;
            dirs.emplace(entry.sPath, nId);
            std::string sLogical;
            g_sPathManager.GetSetPath(sLogical, 1, 2, 3, 1, nId);
            fs::create_directories(sLocation + "/" + sLogical);
            continue;
        }
        const std::string::size_type nSlash = entry.sPath.rfind('/');
        SStored item;
        item.sPath = entry.sPath;
        item.key = KeyOf(dirs.at(nSlash == std::string::npos ? "" : entry.sPath.substr(0, nSlash)), ++nFile);
        item.bDelta = entry.nSize >= kMasterMinimum;
        std::string sLogical;
        g_sPathManager.GetSetPath(sLogical, 1, 2, 3, 1, item.key.nDirectoryId);
        fs::create_directories(sLocation + "/" + sLogical);

        Bytes plain;
        if (!ReadWholeFile(sTree + "/" + entry.sPath, plain))
            Die("cannot read " + entry.sPath);
        SClientFile file;
        file.sName = entry.sPath.substr(nSlash == std::string::npos ? 0 : nSlash + 1);
        file.nModifyTime = entry.nModifyTime;
        file.acl = FromText("mode 0644");
        file.cipher.key = clientKey;
        file.cipher.iv = FreshIv();
        Bytes stream;
        std::string sWhy;
        const bool bCoded = item.bDelta ? EncodeDeltaStream(codecs, file, plain, nullptr, 1, stream, sWhy, &codec)
                                        : EncodeRegularStream(codecs, file, plain, stream, sWhy, &codec);
        if (!bCoded)
            Die("coding " + entry.sPath + ": " + sWhy);
        if (!writer.Open(item.key, file.sName, 0, 0, 0, 0, false))
            Die("open failed for " + entry.sPath);
        for (size_t n = 0; n < stream.size(); n += kBlock) {
            const size_t nCount = std::min(kBlock, stream.size() - n);
            if (!writer.Write(stream.data() + n, static_cast<int64_t>(nCount), 0, n + nCount == stream.size(), 0,
                              nullptr))
                Die("write failed for " + entry.sPath);
            writer.AddReceived(static_cast<int64_t>(nCount));
        }
        if (!writer.Close(nullptr)) {
            CApiError error;
            writer.GetLastError(error);
            Die("close failed for " + entry.sPath + ": " + error.m_sText);
        }
        stored.push_back(item);
    }
    times.dBackup = Now() - t0;
    times.dCompress = std::chrono::duration<double>(codec.compress).count();
    times.dCipher = std::chrono::duration<double>(codec.cipher).count();
    return stored;
}

void ReadBack(const std::vector<SStored>& stored, const std::string& sTree, const std::string& sOut,
              CClientCompressors& codecs, const std::array<unsigned char, 32>& clientKey, STimes& times)
{
    CRestorerFactory factory;
    const double t0 = Now();
    for (const STreeEntry& entry : ScanTree(sTree))
        if (entry.bDirectory)
            fs::create_directories(fs::u8path(sOut + "/" + entry.sPath));
    for (const SStored& item : stored) {
        SReadBack read;
        std::string sWhy;
        if (!ReadGenerationToFile(g_sPathManager, factory, codecs, clientKey, item.key, item.bDelta,
                                  sOut + "/" + item.sPath, read, sWhy))
            Die("read back " + item.sPath + ": " + sWhy);
    }
    times.dRead = Now() - t0;
}

}  // namespace

int main(int argc, char** argv)
{
    CBenchOptions common{256, 3, 32};
    size_t nFiles = 5000;
    std::string sDir;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--dir" && i + 1 < argc) {
            sDir = argv[++i];
        } else if (arg == "--files" && i + 1 < argc) {
            nFiles = std::max<size_t>(1, std::strtoull(argv[++i], nullptr, 10));
        } else if (arg == "--quick") {
            TakeCommonOption(argc, argv, i, common);
            nFiles = 1000;
        } else if (!TakeCommonOption(argc, argv, i, common)) {
            std::fprintf(stderr, "usage: bench_backuproundtrip [--mib N] [--files N] [--reps N] [--dir DIR] [--quick]\n");
            return 2;
        }
    }
    if (!InstallBenchResources())
        return 1;
    if (!Shell("command -v zstd >/dev/null"))
        Die("zstd is not installed (scripts/bench-backuproundtrip.sh installs it)");
    bool bOwnDir = false;
    if (sDir.empty()) {
        const char* pszTmp = std::getenv("TMPDIR");
        std::string sTemplate = std::string(pszTmp && *pszTmp ? pszTmp : "/tmp") + "/qvbench_rt_XXXXXX";
        if (!mkdtemp(sTemplate.data()))
            Die("cannot make a temporary directory");
        sDir = sTemplate;
        bOwnDir = true;
    }
    comp::SetPluginDirectory(benchpaths::LzoPluginDir());
    std::array<unsigned char, 32> clientKey{};
    for (size_t i = 0; i < clientKey.size(); ++i)
        clientKey[i] = static_cast<unsigned char>(i * 37 + 1);
    CClientCompressors codecs;

    struct SCase {
        const char* pszName;
        STreeShape shape;
    };
    SCase cases[2];
    cases[0].pszName = "large files";
    cases[0].shape.nSmallFiles = 0;
    cases[0].shape.nEmptyFiles = 0;
    cases[0].shape.nDepth = 1;
    cases[0].shape.nLargeFiles = 2;
    cases[0].shape.nLargeBytes = (common.nMiB << 20) / 2;
    cases[1].pszName = "small files";
    cases[1].shape.nSmallFiles = nFiles;
    cases[1].shape.nLargeFiles = 0;

    std::printf("%-12s %6s %8s | %8s %8s %8s %6s | %8s %8s %8s %6s | %9s %9s\n", "tree", "files", "MiB", "backup",
                "MiB/s", "files/s", "ratio", "read", "MiB/s", "files/s", "ratio", "compress", "cipher");
    for (const SCase& c : cases) {
        const std::string sCase = sDir + "/case";
        fs::remove_all(sCase);
        const std::string sTree = sCase + "/tree";
        std::string sWhy;
        if (!MakeTree(sTree, c.shape, sWhy))
            Die(sWhy);
        uint64_t nBytes = 0;
        size_t nCount = 0;
        for (const STreeEntry& entry : ScanTree(sTree))
            if (!entry.bDirectory) {
                nBytes += entry.nSize;
                ++nCount;
            }
        std::vector<double> backup, read, create, extract, compress, cipher;
        for (unsigned r = 0; r < common.nReps; ++r) {
            const std::string sLocation = sCase + "/loc1";
            fs::remove_all(sLocation);
            fs::create_directories(sLocation + "/data");
            fs::create_directories(sLocation + "/tmp");
            g_sPathManager.GetExtendFS()->SetStorageLocations(
                new extendfs::CStorageLocation(1, sLocation, 1000000000, 1LL << 50, 0, 0, 0, 0, 0), {});
            STimes t;
            // The order alternates with the repetition.
            const auto reference = [&] {
                const std::string sArchive = sCase + "/tree.tar.zst";
                const std::string sOut = sCase + "/extracted";
                fs::remove_all(sOut);
                fs::create_directories(sOut);
                double t0 = Now();
                if (!Shell("tar -cf - -C '" + sTree + "' . | zstd -q -f -o '" + sArchive + "'"))
                    Die("tar | zstd failed");
                t.dCreate = Now() - t0;
                t0 = Now();
                if (!Shell("zstd -q -dc '" + sArchive + "' | tar -xf - -C '" + sOut + "'"))
                    Die("zstd | tar failed");
                t.dExtract = Now() - t0;
                fs::remove_all(sOut);
                fs::remove(sArchive);
            };
            if (r % 2 == 1)
                reference();
            const std::vector<SStored> stored = Backup(sTree, sLocation, codecs, clientKey, t);
            const std::string sRestored = sCase + "/restored";
            fs::remove_all(sRestored);
            ReadBack(stored, sTree, sRestored, codecs, clientKey, t);
            if (!Shell("diff -r '" + sTree + "' '" + sRestored + "' >/dev/null"))
                Die("the restored tree differs from the source");
            fs::remove_all(sRestored);
            if (r % 2 == 0)
                reference();
            g_sPathManager.GetExtendFS()->ClearLocations();
            backup.push_back(t.dBackup);
            read.push_back(t.dRead);
            create.push_back(t.dCreate);
            extract.push_back(t.dExtract);
            compress.push_back(t.dCompress);
            cipher.push_back(t.dCipher);
        }
        const double dMiB = static_cast<double>(nBytes) / (1 << 20);
        const double dBackup = Median(backup);
        const double dRead = Median(read);
        std::printf("%-12s %6zu %8.1f | %8.3f %8.1f %8.0f %6.2f | %8.3f %8.1f %8.0f %6.2f | %9.3f %9.3f\n",
                    c.pszName, nCount, dMiB, dBackup, dMiB / dBackup, static_cast<double>(nCount) / dBackup,
                    dBackup / Median(create), dRead, dMiB / dRead, static_cast<double>(nCount) / dRead,
                    dRead / Median(extract), Median(compress), Median(cipher));
        std::printf("%-12s tar|zstd create %.3f s, extract %.3f s\n", "", Median(create), Median(extract));
        fs::remove_all(sCase);
    }
    if (bOwnDir)
        fs::remove_all(sDir);
    return 0;
}
