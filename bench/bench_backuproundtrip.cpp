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
// (larger is slower); the time the client spent coding (compressor and
// cipher while backing up, decoder while reading back) is reported apart
// and taken out of the second ratio.  Medians of --reps (3).  Cache state:
// roundtripcommon.h.
//
// The backup of large files is mostly the client's zlib at level 6 (zstd at
// its level 3 compresses several times faster); the cipher costs little.
// Reading back costs about what extracting the archive costs for large
// files and about twice that for small ones (a restorer and a file-store
// look-up per file).  bench_restoreroundtrip sends the same trees through
// the server.
//
// Usage: bench_backuproundtrip [--mib N] [--files N[,N...]] [--reps N] [--dir DIR] [--quick]
// zstd must be installed (scripts/bench-backuproundtrip.sh installs it).
#include <array>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "benchcommon.h"
#include "benchpaths.h"
#include "common/backupclient/clientstream.h"
#include "common/backupclient/clienttree.h"
#include "common/backupclient/generationreader.h"
#include "extendfs/extendfsmanager.h"
#include "extendfs/pathmanager.h"
#include "extendfs/storagelocation.h"
#include "qvdelta/clientdatafile.h"
#include "qvdelta/restorerfactory.h"
#include "roundtripcommon.h"

namespace {

namespace fs = std::filesystem;
using namespace backupclient;
using roundtrip::Die;
using roundtrip::Now;

constexpr uint64_t kMasterMinimum = 1 << 20;
constexpr size_t kBlock = 32800;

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
    double dDecode = 0;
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
    roundtrip::WarmTree(sTree);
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
    std::chrono::nanoseconds decode{0};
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
        decode += read.decode;
    }
    times.dRead = Now() - t0;
    times.dDecode = std::chrono::duration<double>(decode).count();
}

}  // namespace

int main(int argc, char** argv)
{
    roundtrip::SRoundTripOptions options;
    for (int i = 1; i < argc; ++i)
        if (!roundtrip::TakeRoundTripOption(argc, argv, i, options)) {
            std::fprintf(stderr, "usage: bench_backuproundtrip [--mib N] [--files N[,N...]] [--reps N] [--dir DIR] [--quick]\n");
            return 2;
        }
    roundtrip::PrepareRun(options, "scripts/bench-backuproundtrip.sh", "qvbench_rt_");
    const std::string& sDir = options.sDir;
    const std::array<unsigned char, 32> clientKey = roundtrip::PatternKey(37, 1);
    CClientCompressors codecs;

    roundtrip::PrintHeader("read");
    for (const roundtrip::STreeCase& c : roundtrip::TreeCases(options.common.nMiB, options.files)) {
        const std::string sCase = sDir + "/case";
        fs::remove_all(sCase);
        const std::string sTree = sCase + "/tree";
        std::string sWhy;
        if (!MakeTree(sTree, c.shape, sWhy))
            Die(sWhy);
        roundtrip::SRoundTripSamples samples;
        for (unsigned r = 0; r < options.common.nReps; ++r) {
            const std::string sLocation = sCase + "/loc1";
            fs::remove_all(sLocation);
            fs::create_directories(sLocation + "/data");
            fs::create_directories(sLocation + "/tmp");
            g_sPathManager.GetExtendFS()->SetStorageLocations(
                new extendfs::CStorageLocation(1, sLocation, 1000000000, 1LL << 50, 0, 0, 0, 0, 0), {});
            STimes t;
            roundtrip::SReferenceTimes ref;
            // The order alternates with the repetition.
            if (r % 2 == 1)
                ref = roundtrip::RunReference(sTree, sCase);
            const std::vector<SStored> stored = Backup(sTree, sLocation, codecs, clientKey, t);
            const std::string sRestored = sCase + "/restored";
            fs::remove_all(sRestored);
            ReadBack(stored, sTree, sRestored, codecs, clientKey, t);
            roundtrip::RequireSameTree(sTree, sRestored);
            fs::remove_all(sRestored);
            if (r % 2 == 0)
                ref = roundtrip::RunReference(sTree, sCase);
            g_sPathManager.GetExtendFS()->ClearLocations();
            samples.Add(t.dBackup, t.dCompress + t.dCipher, t.dRead, t.dDecode, ref);
        }
        roundtrip::PrintRow(roundtrip::MedianRow(c.pszName, roundtrip::CountTree(sTree), samples));
        fs::remove_all(sCase);
    }
    if (options.bOwnDir)
        fs::remove_all(sDir);
    PrintRatioLines();
    return 0;
}
