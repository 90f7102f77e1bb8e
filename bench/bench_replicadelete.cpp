// The receiving side's deletion of what a replicated set no longer holds
// (activity/replication/replicadeletion.h): whole applications removed through the
// session's deletion item against `rm -rf` of a copy of the same tree, in
// the same run.
//
// - setup (untimed): a stored tree of N generations (one stored master
//   each, 50 to a directory, 20 directories to an application) written on
//   a storage location below --dir, then copied beside it with cp -a; both
//   synced.
// - "item": every application queued on one ReplicationRecvDelFile and
//   worked off by W workers (1 and 4): each stored file's header read for
//   the sizes, the file deleted, the directories' and applications' trees
//   removed, the sizes reported to the director.
// - "rm -rf": of the copy, started without a shell (its start, about a
//   millisecond, included).
//
// Columns: seconds of each way, microseconds per file, ratio = item / rm
// (larger is slower); at the end how the item's time per file grows from
// the smallest tree to the largest (1.00: linear).  Medians of --reps
// (default 3).
//
// Both settings of configuration id 81 are measured: "off" unlinks every
// file, "on" (the server's default) renames it into the location's trash, so
// it measures far below rm -rf (the trash emptying unlinks later).  rm -rf
// itself varies by a factor of 3 between runs on a shared machine: read the
// ratios for their size, not their digits.
//
// Usage: bench_replicadelete [--reps N] [--dir DIR] [--quick]
// (sizes 1,000, 10,000 and 100,000; --quick: 1,000 and 10,000, one
// repetition).
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "activity/replication/replicadeletion.h"
#include "benchclock.h"
#include "benchcommon.h"
#include "common/bytes.h"
#include "common/overridesettings.h"
#include "common/deltachain/chainbuilder.h"
#include "common/deltachain/chainwriter.h"
#include "common/runprogram.h"
#include "extendfs/linkcache.h"
#include "extendfs/pathmanager.h"
#include "extendfs/storagelocation.h"
#include "ombrixapi/apierror.h"
#include "system/streams/stoppable.h"
#include "util/configids.h"

namespace {

constexpr int64_t kAccount = 3;
constexpr int64_t kClient = 4;
constexpr int64_t kSet = 5;
constexpr int64_t kFilesPerDirectory = 50;
constexpr int64_t kDirectoriesPerApplication = 20;

// Counts what the deletion reports; never stops.
class CBenchActivity : public IStoppableErrorHolder {
public:
    void AddError(const CApiError& error) override
    {
        if (m_nErrors++ == 0)
            std::fprintf(stderr, "reported: %s\n", error.m_sText.c_str());
    }
    void Stop() override {}
    void ReportStopReason(const char*) override {}
    void StopWithReason(int, const char*) override {}
    bool IsStopRequested() override { return false; }
    std::atomic<int> m_nErrors{0};
};

class CBenchSession : public replica::IReplicaSession {
public:
    explicit CBenchSession(replica::SReplicaSet set) : m_Set(set) {}
    const replica::SReplicaSet& ReplicaSet() override { return m_Set; }
    void RemoveDirEntry(int64_t, int64_t, int64_t, int64_t) override {}
    replica::SReplicaSet m_Set;
};

// The applications of a tree of nFiles stored files.
int64_t Applications(int64_t nFiles)
{
    const int64_t nPerApplication = kFilesPerDirectory * kDirectoriesPerApplication;
    return (nFiles + nPerApplication - 1) / nPerApplication;
}

bool WriteTree(const std::string& sRoot, int64_t nFiles, const Bytes& stored)
{
    for (int64_t i = 0; i < nFiles; ++i) {
        const int64_t nDirectory = i / kFilesPerDirectory;
        const int64_t a = 1 + nDirectory / kDirectoriesPerApplication;
        const int64_t d = 1 + nDirectory % kDirectoriesPerApplication;
        const int64_t f = 1 + i % kFilesPerDirectory;
        std::string sPath;
        g_sPathManager.GetSetPath(sPath, kAccount, kClient, kSet, a, d, f, 1);
        const std::filesystem::path p = sRoot + "/" + sPath;
        if (f == 1)
            std::filesystem::create_directories(p.parent_path());
        std::ofstream out(p, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(stored.data()), static_cast<std::streamsize>(stored.size()));
        if (!out)
            return false;
    }
    return true;
}

struct SResult {
    double dItem = 0;
    double dRm = 0;
};

bool MeasureOnce(const std::string& sDir, int64_t nFiles, unsigned nWorkers, const Bytes& stored, SResult& out)
{
    std::error_code ec;
    std::filesystem::remove_all(sDir, ec);
    const std::string sLocation = sDir + "/loc1";
    const std::string sCopy = sDir + "/copy";
    std::filesystem::create_directories(sLocation + "/data");
    if (!WriteTree(sLocation, nFiles, stored))
        return false;
    std::string sOutput;
    if (!RunProgram({"cp", "-a", sLocation + "/data", sCopy}, "", sOutput)) {
        std::fprintf(stderr, "cp -a failed: %s\n", sOutput.c_str());
        return false;
    }
    sync();

    extendfs::g_ExtLinkCache.Clear();
    g_sPathManager.GetExtendFS()->SetStorageLocations(
        new extendfs::CStorageLocation(1, sLocation, 100000000, 1LL << 40, 0, 0, 0, 0, 0), {});
    CBenchActivity activity;
    replica::SReplicaSet set;
    set.nAccountId = kAccount;
    set.nClientId = kClient;
    set.nSetId = kSet;
    set.pActivity = &activity;
    CBenchSession session(set);
    replica::ReplicationRecvDelFile item;
    const auto tItem = BenchClock::now();
    for (int64_t a = 1; a <= Applications(nFiles); ++a)
        item.Queue({a, 0, 0, 0});
    std::vector<std::thread> workers;
    for (unsigned i = 1; i < nWorkers; ++i)
        workers.emplace_back([&] { item.Process(session); });
    item.Process(session);
    for (std::thread& t : workers)
        t.join();
    sync();
    out.dItem = SecondsSince(tItem);
    g_sPathManager.GetExtendFS()->ClearLocations();
    if (activity.m_nErrors != 0)
        return false;

    const auto tRm = BenchClock::now();
    if (!RunProgram({"rm", "-rf", sCopy}, "", sOutput)) {
        std::fprintf(stderr, "rm -rf failed: %s\n", sOutput.c_str());
        return false;
    }
    sync();
    out.dRm = SecondsSince(tRm);
    std::filesystem::remove_all(sDir, ec);
    return true;
}

}  // namespace

int main(int argc, char** argv)
{
    CBenchOptions opt{0, 3, 0};
    std::string sDir = "/tmp/bench_replicadelete";
    bool bQuick = false;
    for (int i = 1; i < argc; ++i) {
        if (TakeRunOption(argc, argv, i, opt, bQuick, sDir))
            continue;
        std::fprintf(stderr, "usage: %s [--reps N] [--dir DIR] [--quick]\n", argv[0]);
        return 2;
    }
    if (!InstallBenchResources())
        return 1;
    std::vector<int64_t> sizes = {1000, 10000};
    if (!bQuick)
        sizes.push_back(100000);

    // One stored master of 4 KiB (the generator's layout).
    deltachain::SChainOptions chain;
    chain.ids = {kAccount, kClient, kSet, 1, 1, 1};
    const deltachain::SDeltaChain master = deltachain::BuildChain({Pattern(4096, 7)}, chain);
    const Bytes stored = deltachain::StoredFileBytes(master.files[0]);

    std::printf("%-6s %-8s %8s %10s %10s %12s %12s %8s\n", "trash", "files", "workers", "item s", "rm -rf s",
                "item us/f", "rm us/f", "ratio");
    for (long nTrash : {0L, 1L})
    for (unsigned nWorkers : {1u, 4u}) {
        // Removed files deleted (0) or moved into the location's trash (1,
        // the default), as configuration id 81 says.
        COverrideSettings settings;
        settings.SetLong(configid::kTrashRemovedFiles, nTrash);
        double dFirst = 0;
        double dLast = 0;
        for (int64_t n : sizes) {
            std::vector<double> item;
            std::vector<double> rm;
            for (unsigned r = 0; r < opt.nReps; ++r) {
                SResult result;
                if (!MeasureOnce(sDir, n, nWorkers, stored, result)) {
                    std::fprintf(stderr, "measurement failed at %lld files\n", static_cast<long long>(n));
                    return 1;
                }
                item.push_back(result.dItem);
                rm.push_back(result.dRm);
            }
            const double dItem = Median(item);
            const double dRm = Median(rm);
            const double dPerFile = dItem * 1e6 / static_cast<double>(n);
            if (n == sizes.front())
                dFirst = dPerFile;
            dLast = dPerFile;
            std::printf("%-6s %-8lld %8u %10.3f %10.3f %12.1f %12.1f %8.2f\n", nTrash != 0 ? "on" : "off",
                        static_cast<long long>(n), nWorkers, dItem, dRm, dPerFile, dRm * 1e6 / static_cast<double>(n),
                        dItem / dRm);
            NoteRatio(std::string("replica delete, trash ") + (nTrash != 0 ? "on" : "off") + ", " +
                          std::to_string(nWorkers) + " workers, " + std::to_string(n) + " files",
                      "rm -rf", dItem / dRm, dPerFile / dFirst);
        }
        std::printf("per-file growth, trash %s, %u worker(s), %lld to %lld files: %.2f\n", nTrash != 0 ? "on" : "off",
                    nWorkers,
                    static_cast<long long>(sizes.front()), static_cast<long long>(sizes.back()), dLast / dFirst);
    }
    PrintRatioLines();
    return 0;
}
