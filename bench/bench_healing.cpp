// bench_healing: one unpaced self-healing pass at check level 2 (every
// header read, every delta index parsed and every stored block's checksum
// proven) over a sound set of 1,000, 10,000 and 100,000 stored generation
// files, against `find` plus `md5sum` of every file of the same tree, in
// the same run (one untimed reference first, so both read from the page
// cache).
//
// The set: 100 generation files to a directory, 25 files of a master and
// three deltas each (the chain generator of tests/common/deltachain, 2 KiB
// generations in 512-byte blocks with block checksums, each file a name
// of its own), the descriptions of the set, its application and its
// directories, its backup_sets row.  A pass must check every generation
// and find nothing wrong; the oracle then proves the set unchanged.
//
// ratio = healing time / reference time (larger is slower); per file =
// time / generation files; growth = time per file at this size / time per
// file at the first size (1.00: linear).
//
// --level 1 checks headers and chain links only (no delta index read, no
// block proven): the share of the time the index and the blocks take.
//
// Where a level-2 pass's time goes (perf with frame-pointer call stacks,
// the pass's thread, 10,000 files): the one read of each generation file
// 18%, opening it 13% (its size query 9% of that), closing it 9%, decoding
// its block index 10% (the bzip2 inflation 5% of it), the chain check 8%,
// the block check from the bytes of that read 8%, the name checks 3%, the
// directory store 2%, the listing of the directories 2%.  Each small
// generation file is opened and read once: header, name, index and blocks
// come from one read (the block check opened the file a second time and
// read each block on its own before, a look-up preceded every open and a
// stat every listed entry).  No step costs more per file in a larger set.
// At 100,000 files the figure depends on the page cache: on a machine
// short of memory the pass reads part of the set from the disk while the
// reference, run after it, finds it cached.
//
// Usage: bench_healing [--quick] [--files N] [--level 1|2]
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "activity/healing/healingflags.h"
#include "activity/healing/qvhealing.h"
#include "benchclock.h"
#include "benchshell.h"
#include "benchcommon.h"
#include "benchserverdb.h"
#include "common/deltachain/storedset.h"
#include "common/healingtestqueue.h"
#include "common/overridesettings.h"
#include "common/serverconnection.h"
#include "extendfs/dirdesc.h"
#include "extendfs/extendfsmanager.h"
#include "extendfs/pathmanager.h"
#include "extendfs/storagelocation.h"
#include "ombrixapi/apierror.h"
#include "qvlocale/keytranslator.h"
#include "qvsystem/app/serverhooks.h"
#include "system/chain/activity.h"
#include "system/chain/activitymanager.h"
#include "util/configids.h"

namespace fs = std::filesystem;

namespace {

using Clock = BenchClock;

constexpr int64_t kAccount = 5, kClient = 7, kSet = 3, kShare = 1;
constexpr int kFilesPerDirectory = 25;
constexpr int kGenerations = 4;
constexpr int64_t kGenerationFilesPerDirectory = kFilesPerDirectory * kGenerations;

struct SHealFigures {
    int64_t nFiles = 0;
    double dHeal = 0, dReference = 0;
};

// The description of the set (nApplication 0), of its application
// (nDirectory 0) or of one of its directories.
bool Describe(int64_t nApplication, int64_t nDirectory)
{
    std::string sPath;
    std::string sText;
    if (nApplication == 0) {
        g_sPathManager.GetSetPath(sPath, kAccount, kClient, kSet);
        sText = "Bench set";
    } else if (nDirectory == 0) {
        g_sPathManager.GetSetPath(sPath, kAccount, kClient, kSet, nApplication);
        sText = "Application " + std::to_string(nApplication);
    } else {
        g_sPathManager.GetSetPath(sPath, kAccount, kClient, kSet, nApplication, nDirectory);
        sText = "Directory " + std::to_string(nDirectory);
    }
    CDirDesc desc(g_sPathManager.GetExtendFS());
    desc.text1 = sText;
    desc.syncTime = static_cast<int64_t>(time(nullptr)) - 86400;
    CApiError error;
    if (!desc.Save(sPath, error)) {
        std::fprintf(stderr, "description of %s: %s\n", sPath.c_str(), error.m_sText.c_str());
        return false;
    }
    return true;
}

// The set's directories, each its own generated chains with file ids that
// no other directory uses.
bool WriteBenchSet(const std::string& sLoc, int64_t nFiles, std::vector<deltachain::SStoredSet>& sets)
{
    const int64_t nDirectories = (nFiles + kGenerationFilesPerDirectory - 1) / kGenerationFilesPerDirectory;
    std::string sSetPath;
    g_sPathManager.GetSetPath(sSetPath, kAccount, kClient, kSet);
    fs::create_directories(sLoc + "/" + sSetPath);
    if (!Describe(0, 0))
        return false;
    for (int64_t nDirectory = 1; nDirectory <= nDirectories; ++nDirectory) {
        deltachain::SSetOptions options;
        options.ids = {kAccount, kClient, kSet, kShare, nDirectory};
        options.files = kFilesPerDirectory;
        options.generations = kGenerations;
        options.size = 2048;
        options.blockSize = 512;
        options.seed = static_cast<unsigned>(nDirectory);
        options.firstFileId = (nDirectory - 1) * kFilesPerDirectory + 1;
        sets.push_back(deltachain::BuildSet(options));
        // Files of one directory have names of their own: equal names would
        // be a conflict for the pass to mend.
        for (deltachain::SSetFile& file : sets.back().files)
            for (deltachain::SChainFile& generation : file.chain.files)
                generation.name = "file" + std::to_string(file.chain.ids[5]) + ".bin";
        std::string sWhy;
        if (!deltachain::WriteSet(sets.back(), g_sPathManager, sLoc, sWhy)) {
            std::fprintf(stderr, "directory %lld not written: %s\n", static_cast<long long>(nDirectory),
                         sWhy.c_str());
            return false;
        }
        if (!Describe(kShare, nDirectory))
            return false;
    }
    return Describe(kShare, 0);
}

bool RunHealingSize(CServerDatabase& db, const std::string& sDir, int64_t nFiles, long nLevel, SHealFigures& f)
{
    f.nFiles = nFiles;
    const std::string sLoc = sDir + "/loc" + std::to_string(nFiles);
    fs::create_directories(sLoc + "/data");
    fs::create_directories(sLoc + "/tmp");
    fs::create_directories(sLoc + "/trash");
    auto* pLocation = new extendfs::CStorageLocation(1, sLoc, 1LL << 40, 1LL << 50, 0, 0, 0, 0, 0);
    g_sPathManager.GetExtendFS()->SetStorageLocations(pLocation, {});
    const std::string sClient = std::to_string(kClient);
    bool bOk = db.Exec("DELETE FROM backup_sets WHERE box_id = " + sClient) &&
               db.Exec("DELETE FROM qvbox WHERE box_id = " + sClient) &&
               db.Exec("INSERT INTO qvbox (box_id, account_num, qvbox_snum) VALUES (" + sClient + ", 'A5', 'C7')") &&
               db.Exec("INSERT INTO backup_sets (box_id, req_id, set_name, active) VALUES (" + sClient + ", " +
                       std::to_string(kSet) + ", 'Bench set', 1)");
    std::vector<deltachain::SStoredSet> sets;
    bOk = bOk && WriteBenchSet(sLoc, nFiles, sets);
    std::string sSetPath;
    g_sPathManager.GetSetPath(sSetPath, kAccount, kClient, kSet);
    const std::string sReference =
        "find " + Quoted(sLoc + "/" + sSetPath) + " -type f -print0 | xargs -0 md5sum >/dev/null";
    bOk = bOk && TimeShell(sReference) >= 0;   // the warm-up
    if (bOk) {
        COverrideSettings settings;
        settings.SetLong(configid::kSelfHealingSetting, nLevel);
        CTestHealingQueue queue(kAccount, kClient, {kSet});
        CActivityManager activities;
        auto pHealing = std::make_shared<CQvHealing>(healing::HEAL_UNPACED, &queue);
        CApiError error;
        const Clock::time_point t = Clock::now();
        if (!activities.StartActivity(pHealing, error)) {
            std::fprintf(stderr, "healing not started: %s\n", error.m_sText.c_str());
            bOk = false;
        } else {
            activities.WaitForActivities();
            f.dHeal = SecondsSince(t);
            const HealingEntry last = queue.LastEntry();
            const int64_t nGenerationFiles =
                static_cast<int64_t>(sets.size()) * kGenerationFilesPerDirectory;
            if (queue.LastEvent() != healing::kEventFinished || last.checked_files != nGenerationFiles ||
                last.errors != 0 || last.warnings != 0 || pHealing->GetPassCount() != 1) {
                CApiError lastError;
                pHealing->GetLastError(lastError);
                std::fprintf(stderr,
                             "the pass checked %lld of %lld generations (event %d, %lld errors, %lld warnings, "
                             "%d passes; the last error: %s)\n",
                             static_cast<long long>(last.checked_files), static_cast<long long>(nGenerationFiles),
                             queue.LastEvent(), static_cast<long long>(last.errors),
                             static_cast<long long>(last.warnings), pHealing->GetPassCount(),
                             lastError.m_sText.c_str());
                bOk = false;
            }
        }
    }
    for (size_t n = 0; bOk && n < sets.size(); ++n) {
        const deltachain::SSetVerdict verdict = deltachain::CheckStoredSet(sets[n], g_sPathManager, sLoc);
        if (!verdict.Sound()) {
            std::fprintf(stderr, "the pass changed a sound set: %s\n", verdict.Text().c_str());
            bOk = false;
        }
    }
    if (bOk) {
        f.dReference = TimeShell(sReference);
        bOk = f.dReference > 0;
    }
    g_sPathManager.GetExtendFS()->ClearLocations();
    std::error_code ec;
    fs::remove_all(sLoc, ec);
    return bOk;
}

} // namespace

int main(int argc, char** argv)
{
    std::vector<int64_t> sizes = {1000, 10000, 100000};
    long nLevel = 2;
    for (int n = 1; n < argc; ++n) {
        const std::string sArg = argv[n];
        if (TakeSizeOption(argc, argv, n, "--files", sizes))
            continue;
        if (sArg == "--level" && n + 1 < argc &&
            (std::string(argv[n + 1]) == "1" || std::string(argv[n + 1]) == "2")) {
            nLevel = std::atol(argv[++n]);
        } else {
            std::fprintf(stderr, "usage: bench_healing [--quick] [--files N] [--level 1|2]\n");
            return 2;
        }
    }
    // The server's key numbers, start-up hooks and texts: the pass tells
    // its findings apart by their keys' numbers.
    InstallKeyTranslator();
    InstallServerHooks();
    if (!InstallBenchResources())
        return 1;
    // The final status line's wait for the monitor is not the work measured.
    CActivity::SetFinalLinePause(std::chrono::milliseconds(0));
    std::vector<SHealFigures> figures;
    const int nResult = benchserverdb::RunSizes(
        "qvbench_healing", sizes, [&](CServerDatabase& db, const std::string& sDir, int64_t nFiles) {
            SHealFigures f;
            if (!RunHealingSize(db, sDir, nFiles, nLevel, f))
                return false;
            figures.push_back(f);
            std::printf("%lld files done\n", static_cast<long long>(nFiles));
            std::fflush(stdout);
            return true;
        });
    if (figures.empty())
        return nResult;
    std::printf("\nhealing pass at check level %ld against find + md5sum of every file:\n", nLevel);
    std::printf("%8s %9s %9s %9s %10s %10s %8s %8s\n", "files", "heal s", "ref s", "ratio", "heal us/f", "ref us/f",
                "growth", "ref gr");
    const SHealFigures& first = figures.front();
    for (const SHealFigures& f : figures) {
        const double dFiles = static_cast<double>(f.nFiles);
        std::printf("%8lld %9.3f %9.3f %9.2f %10.1f %10.1f %8.2f %8.2f\n", static_cast<long long>(f.nFiles), f.dHeal,
                    f.dReference, f.dHeal / f.dReference, 1e6 * f.dHeal / dFiles, 1e6 * f.dReference / dFiles,
                    (f.dHeal / dFiles) / (first.dHeal / static_cast<double>(first.nFiles)),
                    (f.dReference / dFiles) / (first.dReference / static_cast<double>(first.nFiles)));
    }
    for (const SHealFigures& f : figures)
        PrintRatioLine("healing pass, level " + std::to_string(nLevel) + ", " + std::to_string(f.nFiles) + " files",
                       "find + md5sum", f.dHeal / f.dReference,
                       PerItemGrowth(static_cast<double>(first.nFiles), first.dHeal, static_cast<double>(f.nFiles),
                                     f.dHeal));
    return nResult;
}
