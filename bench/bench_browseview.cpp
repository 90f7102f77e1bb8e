// Browse-view builds of stored sets of 1,000, 10,000 and 100,000 directories
// against `find <set folder> -type d` over the same folders, in one run.
//
// Each set: four applications, the directories spread over them, each a
// folder in the storage with its description in the set's directory store
// (as backup sessions leave them), named three levels deep
// ("C:\p<i/1000>\q<i/30>\d<i>"), so the tree has real levels.  A build is
// what a processing thread does for a set without a view file: the count,
// the build from the store, the aggregation, and the view file written; the
// load is reading that file back (state 3).  find lists the set's folders
// and prints them (captured, as the build reads every name).  The page cache
// is warm for both: the set was just made and find runs first.
//
// ratio = build time / find time (1.00 = as fast as find).
//
// The build lists every level twice (the count, then the build) but stats no
// folder and looks the descriptions up in the directory store's index, so it
// stays under find; its cost per directory grows a little with the tree
// (sorted inserts among more siblings).  Loading a view file costs about a
// twentieth of a build.
//
// Usage: bench_browseview [--max N] [--dir DIR]
//   --max  the largest set (default 100000; the sizes are 1,000, 10,000, ...
//          up to it)
//   --dir  where the storage location goes (default: a new directory under
//          $TMPDIR or /tmp, removed at the end)
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "benchratio.h"
#include "benchclock.h"
#include "common/runprogram.h"
#include "extendfs/dirdesc.h"
#include "extendfs/linkcache.h"
#include "extendfs/pathmanager.h"
#include "extendfs/storagelocation.h"
#include "ombrixapi/apierror.h"
#include "qvlocale/keytranslator.h"
#include "system/browse/bsviewmanager.h"
#include "system/browse/viewbuild.h"
#include "system/browse/viewfile.h"
#include "system/stores/dirstore.h"

namespace {

namespace fs = std::filesystem;

constexpr int64_t kAccount = 1, kClient = 1;
constexpr int kApplications = 4;

[[noreturn]] void Die(const std::string& sWhat)
{
    std::fprintf(stderr, "bench_browseview: %s\n", sWhat.c_str());
    std::exit(1);
}

// The set nSet with nDirs directories.
void MakeSet(const std::string& sRoot, int64_t nSet, int nDirs)
{
    CDirStore store(kAccount, kClient, nSet, &g_sPathManager, 256);
    CApiError error;
    std::string sSet;
    g_sPathManager.GetSetPath(sSet, kAccount, kClient, nSet);
    fs::create_directories(sRoot + "/" + sSet);
    if (!store.Open(error, CDirStore::MODE_READ_WRITE))
        Die("directory store: " + error.m_sText);
    for (int a = 1; a <= kApplications; ++a) {
        CDirDesc desc(g_sPathManager.GetExtendFS());
        desc.headerValue3 = 2;
        desc.text1 = "Application " + std::to_string(a);
        if (!store.PutEntry(a, 0, desc, error, true))
            Die("application entry: " + error.m_sText);
    }
    for (int i = 0; i < nDirs; ++i) {
        const int nApp = 1 + i % kApplications;
        const int nDir = 1 + i / kApplications;
        std::string sDir;
        g_sPathManager.GetSetPath(sDir, kAccount, kClient, nSet, nApp, nDir);
        fs::create_directories(sRoot + "/" + sDir);
        CDirDesc desc(g_sPathManager.GetExtendFS());
        desc.headerValue3 = 2;
        desc.syncTime = 1700000000 + i;
        desc.text1 = "C:\\p" + std::to_string(i / 1000) + "\\q" + std::to_string(i / 30) + "\\d" + std::to_string(i);
        for (int k = 0; k < 5; ++k) {
            desc.stats.firstSizes[k] = 4096 * (k + 1);
            desc.stats.secondSizes[k] = 1024 * (k + 1);
            desc.stats.counts[k] = k + 1;
        }
        if (!store.PutEntry(nApp, nDir, desc, error, true))
            Die("directory entry: " + error.m_sText);
    }
    if (!store.CloseAndCompact(error))
        Die("directory store close: " + error.m_sText);
}

}  // namespace

int main(int argc, char** argv)
{
    InstallKeyTranslator();
    int nMax = 100000;
    std::string sDir;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--max") == 0 && i + 1 < argc)
            nMax = std::atoi(argv[++i]);
        else if (std::strcmp(argv[i], "--dir") == 0 && i + 1 < argc)
            sDir = argv[++i];
        else
            Die(std::string("unknown argument ") + argv[i]);
    }
    bool bRemove = false;
    if (sDir.empty()) {
        const char* pszTmp = std::getenv("TMPDIR");
        std::string sTemplate = std::string(pszTmp ? pszTmp : "/tmp") + "/bench_browseview.XXXXXX";
        if (!mkdtemp(sTemplate.data()))
            Die("no temporary directory");
        sDir = sTemplate;
        bRemove = true;
    }
    const std::string sRoot = sDir + "/loc1";
    fs::create_directories(sRoot + "/data");
    extendfs::g_ExtLinkCache.SetEnabled(true);
    g_sPathManager.GetExtendFS()->SetStorageLocations(
        new extendfs::CStorageLocation(1, sRoot, 1000000, 1LL << 40, 0, 0, 0, 0, 0), {});

    std::printf("%10s %10s %10s %10s %10s %8s %12s %12s\n", "dirs", "nodes", "find s", "build s", "load s",
                "ratio", "build us/dir", "find us/dir");
    int64_t nSet = 0;
    double dFirstPerDir = 0;
    for (int nDirs = 1000; nDirs <= nMax; nDirs *= 10) {
        MakeSet(sRoot, ++nSet, nDirs);
        std::string sSet;
        g_sPathManager.GetSetPath(sSet, kAccount, kClient, nSet);

        std::string sOut;
        auto tFind = BenchClock::now();
        if (!RunProgram({"find", sRoot + "/" + sSet, "-type", "d"}, "", sOut))
            Die("find failed");
        const double dFind = SecondsSince(tFind);

        // The work of a processing thread for a set without a view file.
        const BackupSetKey key{kAccount, kClient, nSet};
        CBSViewBuilder builder(g_sPathManager);
        std::atomic<int64_t> nTotal{0};
        std::atomic<int64_t> nProgress{0};
        CBSDirView root;
        CApiError error;
        std::vector<unsigned char> file;
        auto tBuild = BenchClock::now();
        builder.CountEntries(key, nTotal);
        if (!builder.BuildFromSet(key, root, nProgress, error))
            Die("build: " + error.m_sText);
        file.assign(4, 0);
        WriteViewTree(root, [&](const void* p, size_t n) {
            const auto* pBytes = static_cast<const unsigned char*>(p);
            file.insert(file.end(), pBytes, pBytes + n);
            return true;
        });
        const std::string sFile = sDir + "/view" + std::to_string(nSet);
        if (FILE* pOut = std::fopen(sFile.c_str(), "wb")) {
            std::fwrite(file.data(), 1, file.size(), pOut);
            std::fclose(pOut);
        } else {
            Die("view file");
        }
        const double dBuild = SecondsSince(tBuild);
        if (nProgress != nDirs + kApplications || nTotal != nProgress)
            Die("the build placed " + std::to_string(nProgress.load()) + " entries");

        auto tLoad = BenchClock::now();
        std::vector<unsigned char> back(file.size());
        if (FILE* pIn = std::fopen(sFile.c_str(), "rb")) {
            if (std::fread(back.data(), 1, back.size(), pIn) != back.size())
                Die("view file read");
            std::fclose(pIn);
        }
        CBSDirView loaded;
        int64_t nBuildTime = 0;
        if (!ParseViewFile(back.data(), back.size(), nBuildTime, loaded))
            Die("view file load");
        const double dLoad = SecondsSince(tLoad);

        std::printf("%10d %10lld %10.3f %10.3f %10.3f %8.2f %12.2f %12.2f\n", nDirs,
                    static_cast<long long>(root.CountDescendants() + 1), dFind, dBuild, dLoad, dBuild / dFind,
                    dBuild * 1e6 / nDirs, dFind * 1e6 / nDirs);
        if (dFirstPerDir == 0)
            dFirstPerDir = dBuild / nDirs;
        NoteRatio("browse-view build, " + std::to_string(nDirs) + " directories", "find -type d", dBuild / dFind,
                  dBuild / nDirs / dFirstPerDir);
    }
    PrintRatioLines();
    g_sPathManager.GetExtendFS()->ClearLocations();
    if (bRemove)
        fs::remove_all(sDir);
    return 0;
}
