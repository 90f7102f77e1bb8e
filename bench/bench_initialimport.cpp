// bench_initialimport: the import of one seeded initial backup set of
// 1,000, 10,000 and 100,000 files into live storage (CInitialManager and
// its CInitialImport, the body thread and --workers extra workers, default
// 2), against `cp -r` of the same seed folder, in the same run (one
// untimed cp first, so both read the seed from the page cache).
//
// The seed (tests/common/seedwriter.h, plain files): 100 files to a
// directory, nine in ten small (1 to 4 KiB, into the directory's file
// store), one in ten 40 KiB (a stored file of its own), the descriptions,
// the library index and setinfo.dat.  The import must end without an
// error and store every file; cp copies the same bytes as plain files.
//
// The manager runs the import once first (untimed: the set's row,
// description and lock, and the manager looks for its imports' end only
// once a second); the set's applications are then removed again, its
// description marked as awaiting its import, and the import activity alone
// is timed on the program's thread.
//
// ratio = import time / cp time (larger is slower); growth = import time
// per file at this size / at the first size (1.00: linear).  cp writes no
// file to the disk before it ends; the import syncs each file store it
// writes to, once per directory, after the directory's last small file.
//
// Usage: bench_initialimport [--quick] [--files N] [--workers N]
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "activity/backup/cinitialimport.h"
#include "activity/backup/initialmanager.h"
#include "benchclock.h"
#include "benchcommon.h"
#include "benchserverdb.h"
#include "benchshell.h"
#include "common/overridesettings.h"
#include "common/seedwriter.h"
#include "common/serverdatabase.h"
#include "extendfs/dirdesc.h"
#include "extendfs/extendfsmanager.h"
#include "extendfs/pathmanager.h"
#include "extendfs/storagelocation.h"
#include "ombrixapi/apierror.h"
#include "qvlocale/keytranslator.h"
#include "qvsystem/app/serverhooks.h"
#include "system/chain/activity.h"
#include "system/chain/activitymanager.h"

namespace {

namespace fs = std::filesystem;

constexpr int64_t kAccount = 5;
constexpr int64_t kClient = 7;
constexpr int64_t kSet = 3;
constexpr int64_t kFilesPerDirectory = 100;

struct SImportFigures {
    int64_t nFiles = 0;
    double dImport = 0, dReference = 0;
};

seedwriter::SeedSet BenchSeed(int64_t nFiles)
{
    seedwriter::SeedSet set;
    set.nSet = kSet;
    set.sName = "Bench seed";
    set.generations.reserve(static_cast<size_t>(nFiles));
    for (int64_t n = 0; n < nFiles; ++n) {
        const int64_t nDir = 1 + n / kFilesPerDirectory;
        const int64_t nFile = 1 + n % kFilesPerDirectory;
        const size_t nSize = n % 10 == 9 ? 40960 : 1024 + static_cast<size_t>((n * 7919) % 3072);
        std::string sData(nSize, '\0');
        for (size_t i = 0; i < nSize; ++i)
            sData[i] = static_cast<char>(n * 131 + i * 7);
        set.generations.push_back({1, nDir, nFile, 1, std::move(sData), false, false});
    }
    return set;
}

bool RunImportSize(CServerDatabase& db, const std::string& sDir, int64_t nFiles, int64_t nWorkers,
                   SImportFigures& f)
{
    f.nFiles = nFiles;
    const std::string sLoc = sDir + "/loc" + std::to_string(nFiles);
    const std::string sSeed = sDir + "/seed" + std::to_string(nFiles);
    const std::string sCopy = sDir + "/copy" + std::to_string(nFiles);
    for (const char* pszSub : {"/data", "/tmp", "/trash"})
        fs::create_directories(sLoc + pszSub);
    fs::create_directories(sDir + "/temp");
    g_sPathManager.GetExtendFS()->SetStorageLocations(
        new extendfs::CStorageLocation(1, sLoc, 1LL << 40, 1LL << 50, 0, 0, 0, 0, 0), {});
    const std::string sClient = std::to_string(kClient);
    bool bOk = db.Exec("DELETE FROM backup_sets WHERE box_id = " + sClient) &&
               db.Exec("DELETE FROM qvbox WHERE box_id = " + sClient) &&
               db.Exec("DELETE FROM customer WHERE account_id = " + std::to_string(kAccount)) &&
               db.Exec("INSERT INTO customer (account_id, account_num) VALUES (" + std::to_string(kAccount) +
                       ", 'A5')") &&
               db.Exec("INSERT INTO qvbox (box_id, account_num, qvbox_snum) VALUES (" + sClient + ", 'A5', 'C7')");
    std::string sWhy;
    if (bOk && !seedwriter::Write(sSeed, BenchSeed(nFiles), sWhy)) {
        std::fprintf(stderr, "the seed was not written: %s\n", sWhy.c_str());
        bOk = false;
    }
    const std::string sSetFolder = seedwriter::SetFolder(sSeed, kSet);
    const std::string sReference = "cp -r " + Quoted(sSetFolder) + " " + Quoted(sCopy);
    bOk = bOk && TimeShell(sReference) >= 0;  // the warm-up
    std::error_code ec;
    fs::remove_all(sCopy, ec);
    COverrideSettings settings;
    settings.SetTempDir(sDir + "/temp/");
    std::string sSetPath;
    g_sPathManager.GetSetPath(sSetPath, kAccount, kClient, kSet);
    if (bOk) {
        // The manager's run (untimed): the set's row, description and lock,
        // the whole import, the manager noticing its end (it looks once a
        // second).
        CActivityManager activities;
        StartInitImportList item;
        item.m_nSetNumber = kSet;
        auto pManager = std::make_shared<CInitialManager>(sSeed, kAccount, kClient, 0, 1, nWorkers,
                                                          std::vector<StartInitImportList>{item});
        pManager->SetActivityManager(&activities);
        CApiError error;
        if (!activities.StartActivity(pManager, error)) {
            std::fprintf(stderr, "the import was not started: %s\n", error.m_sText.c_str());
            bOk = false;
        } else {
            activities.WaitForActivities();
            if (pManager->GetErrorCount() != 0) {
                std::fprintf(stderr, "the manager logged %lld errors: %s\n",
                             static_cast<long long>(pManager->GetErrorCount()),
                             pManager->GetStopReasonText().c_str());
                bOk = false;
            }
        }
    }
    if (bOk) {
        // The timed import: the same set emptied again (its applications
        // removed, the description marked as awaiting its import), imported
        // by the activity alone on this thread.
        for (const auto& e : fs::directory_iterator(sLoc + "/" + sSetPath, ec))
            if (e.is_directory(ec))
                fs::remove_all(e.path(), ec);
        CDirDesc desc(g_sPathManager.GetExtendFS());
        CApiError error;
        bool bMarked = desc.Load(sSetPath, error);
        if (bMarked) {
            desc.flags |= 8;
            bMarked = desc.Save(sSetPath, error);
        }
        if (!bMarked) {
            std::fprintf(stderr, "the set was not marked: %s\n", error.m_sText.c_str());
            bOk = false;
        }
    }
    if (bOk) {
        unsigned char none[1] = {};
        auto pImport = std::make_shared<CInitialImport>("Bench seed", kAccount, kClient, kSet, 0,
                                                        static_cast<int32_t>(nWorkers), sSetFolder, none, 0, nullptr);
        const BenchClock::time_point t = BenchClock::now();
        pImport->Run();
        f.dImport = SecondsSince(t);
        if (pImport->GetErrorCount() != 0 || pImport->ImportedFiles() != nFiles) {
            std::fprintf(stderr, "the import logged %lld errors and imported %lld of %lld files\n",
                         static_cast<long long>(pImport->GetErrorCount()),
                         static_cast<long long>(pImport->ImportedFiles()), static_cast<long long>(nFiles));
            bOk = false;
        }
    }
    if (bOk) {
        // Every large file is a stored file of its own.
        int64_t nStored = 0;
        for (const auto& e : fs::recursive_directory_iterator(sLoc + "/" + sSetPath, ec))
            if (e.is_regular_file(ec) && e.path().filename().string().find('.') != std::string::npos)
                ++nStored;
        if (nStored != nFiles / 10) {
            std::fprintf(stderr, "%lld stored files, not %lld\n", static_cast<long long>(nStored),
                         static_cast<long long>(nFiles / 10));
            bOk = false;
        }
    }
    if (bOk) {
        f.dReference = TimeShell(sReference);
        bOk = f.dReference > 0;
    }
    g_sPathManager.GetExtendFS()->ClearLocations();
    for (const std::string& s : {sLoc, sSeed, sCopy})
        fs::remove_all(s, ec);
    return bOk;
}

}  // namespace

int main(int argc, char** argv)
{
    std::vector<int64_t> sizes = {1000, 10000, 100000};
    int64_t nWorkers = 2;
    for (int n = 1; n < argc; ++n) {
        const std::string sArg = argv[n];
        if (TakeSizeOption(argc, argv, n, "--files", sizes))
            continue;
        if (sArg == "--workers" && n + 1 < argc) {
            nWorkers = std::atoll(argv[++n]);
        } else {
            std::fprintf(stderr, "usage: bench_initialimport [--quick] [--files N] [--workers N]\n");
            return 2;
        }
    }
    InstallKeyTranslator();
    InstallServerHooks();
    if (!InstallBenchResources())
        return 1;
    CActivity::SetFinalLinePause(std::chrono::milliseconds(0));
    CInitialImport::SetIdleWait(std::chrono::milliseconds(50));
    std::vector<SImportFigures> figures;
    const int nResult = benchserverdb::RunSizes(
        "qvbench_initialimport", sizes, [&](CServerDatabase& db, const std::string& sDir, int64_t nFiles) {
            SImportFigures f;
            if (!RunImportSize(db, sDir, nFiles, nWorkers, f))
                return false;
            figures.push_back(f);
            std::printf("%lld files done\n", static_cast<long long>(nFiles));
            std::fflush(stdout);
            return true;
        });
    if (figures.empty())
        return nResult;
    std::printf("\nseeded initial import, %lld extra workers, against cp -r of the seed:\n",
                static_cast<long long>(nWorkers));
    std::printf("%8s %9s %9s %9s %11s %10s %8s\n", "files", "import s", "cp s", "ratio", "import us/f", "cp us/f",
                "growth");
    const SImportFigures& first = figures.front();
    for (const SImportFigures& f : figures) {
        const double dFiles = static_cast<double>(f.nFiles);
        std::printf("%8lld %9.3f %9.3f %9.2f %11.1f %10.1f %8.2f\n", static_cast<long long>(f.nFiles), f.dImport,
                    f.dReference, f.dImport / f.dReference, 1e6 * f.dImport / dFiles, 1e6 * f.dReference / dFiles,
                    (f.dImport / dFiles) / (first.dImport / static_cast<double>(first.nFiles)));
    }
    for (const SImportFigures& f : figures)
        PrintRatioLine("seeded initial import, " + std::to_string(f.nFiles) + " files", "cp -r",
                       f.dImport / f.dReference,
                       PerItemGrowth(static_cast<double>(first.nFiles), first.dImport, static_cast<double>(f.nFiles),
                                     f.dImport));
    return nResult;
}
