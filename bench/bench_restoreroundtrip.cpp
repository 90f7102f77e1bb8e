// Backup and restore of the test trees through the server as scripts/run.sh
// runs it, against tar piped through zstd over the same tree, in the same
// run:
//
// - "backup": the test backup client (tests/common/backupclient/) logs in
//   over the encrypted channel, starts a backup of a new set, sends the
//   whole tree (directory entries; zlib, AES-256-CBC under a client key;
//   files of 1 MiB or more as masters in 32 KiB blocks) and completes.  The
//   clock runs from the connection to the Complete's answer.
// - "restore": every stored generation of the set rebuilt into a new tree,
//   which must equal the source (diff -r, not timed).  Until the client
//   has its restore session, the generations are read in this process
//   through the restorers from the running server's storage (the client
//   stream of the restorer the factory picks, decoded by the client's
//   decoder): what a restore session sends, without its messages.
// - reference: "tar -cf - . | zstd" creating an archive of the same tree,
//   and "zstd -dc | tar -xf -" extracting it.
//
// Two trees: a few large files (--mib in all) and many small ones
// (--files).  MiB/s and files/s count the tree's plain bytes and files;
// ratio = our time / the reference's time (larger is slower); the client's
// coding time (compressor and cipher while backing up, decoder while
// restoring) is reported apart and taken out of the second ratio.  Each
// repetition backs up into a set of its own; medians of --reps (3).  Cache
// state: roundtripcommon.h.
//
// Usage: bench_restoreroundtrip [--mib N] [--files N] [--reps N] [--dir DIR] [--quick]
// zstd and the PostgreSQL server programs must be installed
// (scripts/bench-restoreroundtrip.sh installs zstd).
#include <array>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <string>
#include <vector>

#include "benchcommon.h"
#include "benchpaths.h"
#include "benchserver.h"
#include "api/managercleanup.h"
#include "common/cleanuppoolend.h"
#include "common/backupclient/clienttree.h"
#include "common/backupclient/generationreader.h"
#include "common/backupclient/sessionsender.h"
#include "common/backupclient/treebackup.h"
#include "common/testclient.h"
#include "extendfs/extendfsmanager.h"
#include "extendfs/pathmanager.h"
#include "extendfs/storagelocation.h"
#include "qvdelta/restorerfactory.h"
#include "roundtripcommon.h"

namespace {

namespace fs = std::filesystem;
using namespace backupclient;
using roundtrip::Die;
using roundtrip::Now;

struct SSideTimes {
    double dSeconds = 0;
    double dCoding = 0;
};

// One backup session of the whole tree into set nSetId.
SSideTimes Backup(CBenchServer& server, const std::string& sTree, CTreeBackup& tree, int64_t nSetId)
{
    roundtrip::WarmTree(sTree);
    const int64_t nTime = static_cast<int64_t>(time(nullptr)) - 60;
    std::string sWhy;
    const double t0 = Now();
    {
        CTestClient client;
        if (!server.Connect(client, sWhy))
            Die(sWhy);
        StartBackupReq header;
        header.m_nBackupSetId = nSetId;
        header.m_nSetType = 0x1005;
        header.m_sSetName = "Benchmark " + std::to_string(nSetId);
        header.m_nSyncTime = nTime;
        CSessionSender sender(client);
        const auto pStarted = sender.Start(header);
        if (pStarted->m_Error.m_nNumber != 0)
            Die("StartBackup: " + pStarted->m_Error.m_sText);
        SRunResult result;
        if (!tree.Run(sender, nTime, result, sWhy))
            Die(sWhy);
        if (!result.errors.empty())
            Die("the server refused a file: " + result.errors.front());
        const auto pComplete = sender.Complete(0);
        if (pComplete->m_Error.m_nNumber != 0)
            Die("Complete: " + pComplete->m_Error.m_sText);
        sender.End();
    }
    SSideTimes times;
    times.dSeconds = Now() - t0;
    times.dCoding = std::chrono::duration<double>(tree.Times().compress + tree.Times().cipher).count();
    // The session's rows, untimed: the next set's backup starts after them.
    if (!server.WaitSessionsClosed(sWhy))
        Die(sWhy);
    return times;
}

// Every newest generation of the set into sOut.
SSideTimes Restore(CBenchServer& server, const CTreeBackup& tree, int64_t nSetId, const std::string& sOut)
{
    const std::string sRoot = server.LocationRoot(nSetId);
    if (sRoot.empty())
        Die("the server stored nothing of set " + std::to_string(nSetId));
    g_sPathManager.GetExtendFS()->SetStorageLocations(
        new extendfs::CStorageLocation(1, sRoot, 1000000, 1LL << 50, 0, 0, 0, 0, 0), {});
    CRestorerFactory factory;
    CClientCompressors codecs;
    std::chrono::nanoseconds decode{0};
    const double t0 = Now();
    for (const auto& [sPath, nDirectory] : tree.Directories())
        fs::create_directories(fs::u8path(sOut + "/" + sPath));
    for (const auto& [sPath, sent] : tree.Files()) {
        StoredFileKey id;
        id.nAccountId = CBenchServer::kAccount;
        id.nBoxId = CBenchServer::kBox;
        id.nSetId = nSetId;
        id.nApplicationId = CTreeBackup::kApplicationId;
        id.nDirectoryId = sent.nDirectoryId;
        id.nFileId = sent.nFileId;
        id.nGeneration = sent.generations.back();
        SReadBack read;
        std::string sWhy;
        if (!ReadGenerationToFile(g_sPathManager, factory, codecs, tree.Key(), id, sent.bDelta, sOut + "/" + sPath,
                                  read, sWhy))
            Die("restore " + sPath + ": " + sWhy);
        decode += read.decode;
    }
    SSideTimes times;
    times.dSeconds = Now() - t0;
    times.dCoding = std::chrono::duration<double>(decode).count();
    g_sPathManager.GetExtendFS()->ClearLocations();
    return times;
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
            std::fprintf(stderr,
                         "usage: bench_restoreroundtrip [--mib N] [--files N] [--reps N] [--dir DIR] [--quick]\n");
            return 2;
        }
    }
    if (!InstallBenchResources())
        return 1;
    roundtrip::RequireZstd("scripts/bench-restoreroundtrip.sh");
    const bool bOwnDir = sDir.empty();
    if (bOwnDir)
        sDir = roundtrip::MakeTempDir("qvbench_rs_");
    comp::SetPluginDirectory(benchpaths::LzoPluginDir());
    std::array<unsigned char, 32> clientKey{};
    for (size_t i = 0; i < clientKey.size(); ++i)
        clientKey[i] = static_cast<unsigned char>(i * 41 + 3);

    std::string sWhy;
    CBenchServer server(sDir + "/run");
    if (!server.Start(sWhy) || !server.RegisterClient(sWhy))
        Die(sWhy);

    roundtrip::PrintHeader("restore");
    int64_t nSetId = 0;
    for (const roundtrip::STreeCase& c : roundtrip::TreeCases(common.nMiB, nFiles)) {
        const std::string sCase = sDir + "/case";
        fs::remove_all(sCase);
        const std::string sTree = sCase + "/tree";
        if (!MakeTree(sTree, c.shape, sWhy))
            Die(sWhy);
        std::vector<double> backup, restore, create, extract, coding, decode;
        for (unsigned r = 0; r < common.nReps; ++r) {
            roundtrip::SReferenceTimes ref;
            // The order alternates with the repetition.
            if (r % 2 == 1)
                ref = roundtrip::RunReference(sTree, sCase);
            CTreeBackup tree(sTree, sCase + "/client-cache", clientKey, kCodeZlib);
            const SSideTimes sent = Backup(server, sTree, tree, ++nSetId);
            const std::string sRestored = sCase + "/restored";
            fs::remove_all(sRestored);
            const SSideTimes restored = Restore(server, tree, nSetId, sRestored);
            roundtrip::RequireSameTree(sTree, sRestored);
            fs::remove_all(sRestored);
            fs::remove_all(sCase + "/client-cache");
            if (r % 2 == 0)
                ref = roundtrip::RunReference(sTree, sCase);
            backup.push_back(sent.dSeconds);
            coding.push_back(sent.dCoding);
            restore.push_back(restored.dSeconds);
            decode.push_back(restored.dCoding);
            create.push_back(ref.dCreate);
            extract.push_back(ref.dExtract);
        }
        roundtrip::SRoundTripRow row;
        row.pszName = c.pszName;
        row.totals = roundtrip::CountTree(sTree);
        row.dBackup = Median(backup);
        row.dRestore = Median(restore);
        row.dBackupCoding = Median(coding);
        row.dRestoreCoding = Median(decode);
        row.reference.dCreate = Median(create);
        row.reference.dExtract = Median(extract);
        roundtrip::PrintRow(row);
        fs::remove_all(sCase);
    }
    server.Stop();
    // Closed connections may still wait in the clean-up pool.
    if (!FinishCleanupPool(g_ManagerCleanup))
        Die("the clean-up pool did not finish shutting down closed connections");
    if (bOwnDir)
        fs::remove_all(sDir);
    return 0;
}
