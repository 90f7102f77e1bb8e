// The directory iterator of the stored-data layout
// (CBasicPathManager::NewDirectoryIterator, extendfs/pathmanager.h) walking
// every stored file of a backup set, against `find` over the same directory
// tree, in one run: the times, the ratio at each size and how it grows.
//
// - One backup set (account 5, client 12, set 3) of 1,000, 10,000 and
//   100,000 stored files on one storage location in a directory on disk:
//   two applications, 50 files to a directory (file ids 1 to 50, each one
//   generation "<file>.1", empty: the walk reads names only), directory ids
//   counting up from 1 (one bucket folder per application).
// - "iterator": the walk an activity makes over a set: the set level's
//   applications, each application's directories (two levels down, through
//   the bucket folder), then each directory's stored generations, one new
//   iterator per level as the activities make them.  No deleter is
//   installed: nothing is removed (and nothing would be: every name belongs
//   to the layout).
// - "find": `find` over the set's folder on the location, started without a
//   shell (its time includes the start of the program), output read.
// - Each tree is written once and walked once by both ways before timing,
//   so both read from the page cache; the two ways alternate which goes
//   first.  The run fails when the iterator's count differs from the tree's
//   files, or a listing reports an error.
// - ratio = iterator time / find time (above 1.00 the iterator is slower);
//   "us/file" and "growth" (time per file at that size / at the smallest)
//   show how each way's time grows; "ratio step" = ratio at that size / at
//   the size ten times smaller.
//
// Medians of --reps (default 5).
//
// Usage: bench_diriterator [--reps N] [--dir DIR] [--quick]
//   --dir    where the trees go (default: a new directory under $TMPDIR or
//            /tmp, removed at the end)
//   --quick  sets of 1,000 and 10,000 files, one repetition (CI-sized)
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "benchcommon.h"
#include "common/runprogram.h"
#include "extendfs/extendfsmanager.h"
#include "extendfs/iditerator.h"
#include "extendfs/pathmanager.h"
#include "extendfs/storagelocation.h"
#include "ombrixapi/apierror.h"

namespace {

namespace fs = std::filesystem;

constexpr int64_t kAccount = 5;
constexpr int64_t kClient = 12;
constexpr int64_t kSet = 3;
constexpr int64_t kApplications = 2;
constexpr unsigned kFilesPerDirectory = 50;

[[noreturn]] void Die(const std::string& sWhat)
{
    std::fprintf(stderr, "bench_diriterator: %s\n", sWhat.c_str());
    std::exit(1);
}

double Seconds()
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// A backup set of nFiles stored files on one location below sDir, and a path
// manager over it.
class CSetTree {
public:
    CSetTree(const std::string& sDir, unsigned nFiles) : m_sDir(sDir), m_nFiles(nFiles)
    {
        fs::remove_all(m_sDir);
        fs::create_directories(Root() + "data");
        m_Paths.GetExtendFS()->SetStorageLocations(
            new extendfs::CStorageLocation(1, Root(), 100000000, 1LL << 50, 0, 0, 0, 0, 0), {});
        const unsigned nDirectories = (nFiles + kFilesPerDirectory - 1) / kFilesPerDirectory;
        unsigned nLeft = nFiles;
        for (unsigned d = 0; d < nDirectories; ++d) {
            const int64_t nApplication = 1 + static_cast<int64_t>(d) % kApplications;
            const int64_t nDirectory = 1 + static_cast<int64_t>(d) / kApplications;
            std::string sFolder;
            m_Paths.GetSetPath(sFolder, kAccount, kClient, kSet, nApplication, nDirectory);
            fs::create_directories(Root() + sFolder);
            for (unsigned f = 1; f <= kFilesPerDirectory && nLeft > 0; ++f, --nLeft) {
                std::string sFile;
                m_Paths.GetSetPath(sFile, kAccount, kClient, kSet, nApplication, nDirectory, f, 1);
                if (!std::ofstream(Root() + sFile))
                    Die("cannot write " + Root() + sFile);
            }
        }
    }
    ~CSetTree() { fs::remove_all(m_sDir); }
    CSetTree(const CSetTree&) = delete;
    CSetTree& operator=(const CSetTree&) = delete;

    std::string Root() const { return m_sDir + "/loc1/"; }
    unsigned Files() const { return m_nFiles; }

    // The set's stored files as the activities walk them.
    size_t Walk()
    {
        CSimpleErrorHolder holder;
        size_t nFiles = 0;
        for (int64_t nApplication : Ids(m_Paths.NewDirectoryIterator(&holder, kAccount, kClient, kSet))) {
            for (int64_t nDirectory :
                 Ids(m_Paths.NewDirectoryIterator(&holder, kAccount, kClient, kSet, nApplication))) {
                std::unique_ptr<extendfs::CIDIterator> pFiles =
                    m_Paths.NewDirectoryIterator(&holder, kAccount, kClient, kSet, nApplication, nDirectory);
                if (!pFiles)
                    Die("a directory could not be listed");
                int64_t nFile = 0;
                int64_t nGeneration = 0;
                while (pFiles->Next(&nFile, &nGeneration))
                    ++nFiles;
            }
        }
        if (!holder.m_Errors.empty())
            Die("walk: " + holder.m_Errors.front().m_sText);
        return nFiles;
    }
    void Find()
    {
        std::string sSet;
        m_Paths.GetSetPath(sSet, kAccount, kClient, kSet);
        std::string sOut;
        if (!RunProgram({"find", Root() + sSet}, "", sOut))
            Die("find failed");
    }

private:
    static std::vector<int64_t> Ids(std::unique_ptr<extendfs::CIDIterator> pIterator)
    {
        if (!pIterator)
            Die("a level could not be listed");
        std::vector<int64_t> vIds;
        int64_t nId = 0;
        while (pIterator->Next(&nId, nullptr))
            vIds.push_back(nId);
        return vIds;
    }

    std::string m_sDir;
    unsigned m_nFiles;
    CPathManager m_Paths;
};

}  // namespace

int main(int argc, char** argv)
{
    std::string sDir;
    std::vector<unsigned> vSizes{1000, 10000, 100000};
    CBenchOptions common{0, 5, 0};
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--dir" && i + 1 < argc) {
            sDir = argv[++i];
        } else if (arg == "--quick") {
            vSizes = {1000, 10000};
            common.nReps = 1;
        } else if (!TakeCommonOption(argc, argv, i, common)) {
            std::fprintf(stderr, "usage: bench_diriterator [--reps N] [--dir DIR] [--quick]\n");
            return 2;
        }
    }
    if (!InstallBenchResources())
        return 1;
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    bool bOwnDir = false;
    if (sDir.empty()) {
        sDir = MakeScratchDir("bench_diriterator");
        if (sDir.empty())
            Die("cannot make a scratch directory");
        bOwnDir = true;
    }
    std::printf("bench_diriterator: median of %u, in %s\n\n", common.nReps, sDir.c_str());
    std::printf("%8s %12s %12s %10s %10s %8s %8s %8s %11s\n", "files", "iterator s", "find s", "us/file",
                "find us/f", "ratio", "growth", "find gr", "ratio step");
    double dFirstPerFile = 0;
    double dFirstFindPerFile = 0;
    double dFirstRatio = 0;
    double dLastRatio = 0;
    for (const unsigned nFiles : vSizes) {
        CSetTree tree(sDir + "/set", nFiles);
        if (tree.Walk() != tree.Files())
            Die("the iterator missed files of a set of " + std::to_string(nFiles));
        tree.Find();
        std::vector<double> vIterator;
        std::vector<double> vFind;
        for (unsigned r = 0; r < common.nReps; ++r) {
            for (int nTurn = 0; nTurn < 2; ++nTurn) {
                const double t0 = Seconds();
                if ((nTurn + r) % 2 == 0) {
                    tree.Walk();
                    vIterator.push_back(Seconds() - t0);
                } else {
                    tree.Find();
                    vFind.push_back(Seconds() - t0);
                }
            }
        }
        const double dIterator = Median(vIterator);
        const double dFind = Median(vFind);
        const double dPerFile = dIterator * 1e6 / nFiles;
        const double dFindPerFile = dFind * 1e6 / nFiles;
        const double dRatio = dIterator / dFind;
        if (dFirstPerFile == 0) {
            dFirstPerFile = dPerFile;
            dFirstFindPerFile = dFindPerFile;
            dFirstRatio = dRatio;
        }
        char szStep[32] = "";
        if (dLastRatio > 0)
            std::snprintf(szStep, sizeof(szStep), "x%.2f", dRatio / dLastRatio);
        dLastRatio = dRatio;
        std::printf("%8u %12.4f %12.4f %10.3f %10.3f %8.2f %8.2f %8.2f %11s\n", nFiles, dIterator, dFind, dPerFile,
                    dFindPerFile, dRatio, dPerFile / dFirstPerFile, dFindPerFile / dFirstFindPerFile, szStep);
        NoteRatio("directory iteration, " + std::to_string(nFiles) + " files", "find", dRatio, dPerFile / dFirstPerFile);
    }
    std::printf("\nratio growth, %u files over %u files: x%.2f\n", vSizes.back(), vSizes.front(),
                dLastRatio / dFirstRatio);
    PrintRatioLines();
    if (bOwnDir)
        fs::remove_all(sDir);
    return 0;
}
