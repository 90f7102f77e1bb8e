// bench_vdrlistings: the standby restore's listings of a set's stored data
// at 1,000, 10,000 and 100,000 stored files of one set, in one run:
//
// - "machines": CVDRBackupSet::ListStoredMachines(0), the set's machine
//   directories (the set's directory store loaded, the application and
//   directory levels listed), against `find SETDIR -mindepth 3 -maxdepth 3
//   -type d` over the same set folder;
// - "machines of a generation": ListStoredMachines of a generation no file
//   has, so every machine directory's loose files are listed, against
//   `find SETDIR -type f`;
// - "machine files": CVDRVirtualMachine::ListMachineFiles of every machine
//   directory (each stored file's header and name read), against `find
//   SETDIR -type f -exec head -c 96 {} +` (one pass that lists the set and
//   reads the head of every file).
//
// The set (account 5, client 12, set 3, application 1) lies on one storage
// location in the run's directory: 100 stored files to a machine directory
// ("config.txt" and 99 disk files, generation 1, a version 23 header, the
// name, 64 bytes of data), so 10 to 1,000 machine directories.  Each size is
// listed once by every way before timing (page cache warm).  The run fails
// when a listing's count differs from what was written.
//
// ratio = our time / find's (larger is slower); growth = our time per file /
// that at the first size (1.00: linear).  Best of --reps (3).
//
// Usage: bench_vdrlistings [--quick] [--files N] [--reps N]
//   --quick  1,000 and 10,000 files, one repetition;  --files N  one size
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "activity/vdractivity/vdrbackupset.h"
#include "activity/vdractivity/vdrvirtualmachine.h"
#include "benchclock.h"
#include "benchcommon.h"
#include "benchratio.h"
#include "benchstorage.h"
#include "common/filetree.h"
#include "common/runprogram.h"
#include "common/storedfile.h"
#include "extendfs/pathmanager.h"
#include "ombrixapi/operator/vuvconfigmessages.h"

namespace {

namespace fs = std::filesystem;
using Clock = BenchClock;

constexpr int64_t kAccount = 5, kClient = 12, kSet = 3, kAppl = 1;
constexpr int64_t kFilesPerMachine = 100;
constexpr int64_t kAbsentGeneration = 7;

struct SFigures {
    int64_t nFiles = 0;
    double dMachines = 1e30, dFindDirs = 1e30;
    double dGeneration = 1e30, dFindFiles = 1e30;
    double dMachineFiles = 1e30, dFindHeads = 1e30;
};

int64_t MachinesOf(int64_t nFiles) { return std::max<int64_t>(1, nFiles / kFilesPerMachine); }

// The set's folder on the location, fresh: nFiles stored files over
// MachinesOf(nFiles) machine directories.
std::string MakeSet(const std::string& sRoot, int64_t nFiles)
{
    std::string sSet;
    g_sPathManager.GetSetPath(sSet, kAccount, kClient, kSet);
    const std::string sSetDir = sRoot + "/" + sSet;
    fs::remove_all(sSetDir);
    const Bytes data(64, 0x41);
    extendfs::CDataHeader h = NoCipherHeader(data.size());
    h.backupTime = 1700000000;
    const int64_t nMachines = MachinesOf(nFiles);
    for (int64_t nDir = 1; nDir <= nMachines; ++nDir) {
        for (int64_t nFile = 1; nFile <= kFilesPerMachine; ++nFile) {
            std::string sPath;
            g_sPathManager.GetSetPath(sPath, kAccount, kClient, kSet, kAppl, nDir, nFile, 1);
            if (nFile == 1)
                fs::create_directories(fs::path(sRoot + "/" + sPath).parent_path());
            const std::string sName = nFile == 1 ? "config.txt" : "vm" + std::to_string(nDir) + "-disk" +
                                                                      std::to_string(nFile) + ".vmdk";
            WriteFileBytes(sRoot + "/" + sPath, StoredFileOf(h, sName, data));
        }
    }
    return sSetDir;
}

// Seconds of fn, or < 0 when it reports a wrong count.
template <class Fn>
double Timed(Fn fn)
{
    const Clock::time_point t = Clock::now();
    const bool bRight = fn();
    const double dSeconds = SecondsSince(t);
    return bRight ? dSeconds : -1;
}

bool Machines(int64_t nFiles, int64_t nGeneration)
{
    CVDRBackupSet set(kAccount, kClient, kSet, &g_sPathManager);
    const size_t nListed = set.ListStoredMachines(nGeneration).size();
    const size_t nExpected = nGeneration == 0 ? static_cast<size_t>(MachinesOf(nFiles)) : 0;
    if (nListed != nExpected)
        std::fprintf(stderr, "ListStoredMachines(%lld): %zu machines, %zu expected\n",
                     static_cast<long long>(nGeneration), nListed, nExpected);
    return nListed == nExpected;
}

bool MachineFiles(int64_t nFiles)
{
    size_t nListed = 0;
    for (int64_t nDir = 1; nDir <= MachinesOf(nFiles); ++nDir) {
        CVDRVirtualMachine machine(&g_sPathManager);
        machine.m_nApplId = kAppl;
        machine.m_nDirId = nDir;
        nListed += machine.ListMachineFiles(kAccount, kClient, kSet).size();
    }
    // config.txt is not listed.
    const size_t nExpected = static_cast<size_t>(MachinesOf(nFiles) * (kFilesPerMachine - 1));
    if (nListed != nExpected)
        std::fprintf(stderr, "ListMachineFiles: %zu files, %zu expected\n", nListed, nExpected);
    return nListed == nExpected;
}

bool Find(const std::vector<std::string>& args)
{
    std::string sOut;
    if (!RunProgram(args, "", sOut)) {
        std::fprintf(stderr, "find failed: %s\n", sOut.substr(0, 300).c_str());
        return false;
    }
    return true;
}

bool RunSize(const std::string& sRoot, int64_t nFiles, int nReps, SFigures& f)
{
    f.nFiles = nFiles;
    const std::string sSetDir = MakeSet(sRoot, nFiles);
    const std::vector<std::string> findDirs = {"find", sSetDir, "-mindepth", "3", "-maxdepth", "3", "-type", "d"};
    const std::vector<std::string> findFiles = {"find", sSetDir, "-type", "f"};
    const std::vector<std::string> findHeads = {"find", sSetDir, "-type", "f", "-exec", "head", "-c", "96", "{}", "+"};
    // One untimed pass of each way: the page cache holds the tree.
    if (!Machines(nFiles, 0) || !Machines(nFiles, kAbsentGeneration) || !MachineFiles(nFiles) || !Find(findHeads))
        return false;
    for (int n = 0; n < nReps; ++n) {
        const double d[6] = {Timed([&] { return Find(findDirs); }),
                             Timed([&] { return Machines(nFiles, 0); }),
                             Timed([&] { return Find(findFiles); }),
                             Timed([&] { return Machines(nFiles, kAbsentGeneration); }),
                             Timed([&] { return Find(findHeads); }),
                             Timed([&] { return MachineFiles(nFiles); })};
        if (std::any_of(std::begin(d), std::end(d), [](double x) { return x < 0; }))
            return false;
        f.dFindDirs = std::min(f.dFindDirs, d[0]);
        f.dMachines = std::min(f.dMachines, d[1]);
        f.dFindFiles = std::min(f.dFindFiles, d[2]);
        f.dGeneration = std::min(f.dGeneration, d[3]);
        f.dFindHeads = std::min(f.dFindHeads, d[4]);
        f.dMachineFiles = std::min(f.dMachineFiles, d[5]);
    }
    fs::remove_all(sSetDir);
    return true;
}

}  // namespace

int main(int argc, char** argv)
{
    std::vector<int64_t> sizes = {1000, 10000, 100000};
    int nReps = 3;
    for (int n = 1; n < argc; ++n) {
        if (TakeSizeOption(argc, argv, n, "--files", sizes)) {
            if (std::strcmp(argv[n], "--quick") == 0)
                nReps = 1;
            continue;
        }
        if (std::strcmp(argv[n], "--reps") == 0 && n + 1 < argc) {
            nReps = std::max(1, std::atoi(argv[++n]));
            continue;
        }
        std::fprintf(stderr, "usage: bench_vdrlistings [--quick] [--files N] [--reps N]\n");
        return 2;
    }
    if (!InstallBenchResources())
        return 1;
    const std::string sDir = MakeScratchDir("bench_vdrlistings");
    if (sDir.empty()) {
        std::fprintf(stderr, "cannot make a scratch directory\n");
        return 1;
    }
    benchstorage::UseOneLocation(sDir);
    std::vector<SFigures> figures;
    bool bFailed = false;
    for (int64_t nFiles : sizes) {
        SFigures f;
        if (!RunSize(sDir + "/loc1", nFiles, nReps, f)) {
            std::fprintf(stderr, "size %lld failed\n", static_cast<long long>(nFiles));
            bFailed = true;
            break;
        }
        figures.push_back(f);
    }
    benchstorage::ClearLocations();
    std::error_code ec;
    fs::remove_all(sDir, ec);
    if (figures.empty())
        return 1;
    const auto Growth = [&](double dNow, int64_t nNow, double dFirst) {
        return PerItemGrowth(static_cast<double>(figures[0].nFiles), dFirst, static_cast<double>(nNow), dNow);
    };
    std::printf("standby restore listings (ratio = ours / find's time; growth = time per file / that at the "
                "first size; best of %d):\n",
                nReps);
    std::printf("%8s %11s %9s %6s %6s %11s %9s %6s %6s %11s %9s %6s %6s\n", "files", "machines ms", "find ms",
                "ratio", "growth", "by gen ms", "find ms", "ratio", "growth", "mfiles ms", "find ms", "ratio",
                "growth");
    for (const SFigures& f : figures)
        std::printf("%8lld %11.2f %9.2f %6.2f %6.2f %11.2f %9.2f %6.2f %6.2f %11.2f %9.2f %6.2f %6.2f\n",
                    static_cast<long long>(f.nFiles), f.dMachines * 1e3, f.dFindDirs * 1e3, f.dMachines / f.dFindDirs,
                    Growth(f.dMachines, f.nFiles, figures[0].dMachines), f.dGeneration * 1e3, f.dFindFiles * 1e3,
                    f.dGeneration / f.dFindFiles, Growth(f.dGeneration, f.nFiles, figures[0].dGeneration),
                    f.dMachineFiles * 1e3, f.dFindHeads * 1e3, f.dMachineFiles / f.dFindHeads,
                    Growth(f.dMachineFiles, f.nFiles, figures[0].dMachineFiles));
    for (const SFigures& f : figures) {
        const std::string sSize = std::to_string(f.nFiles) + " stored files";
        PrintRatioLine("ListStoredMachines, " + sSize, "find -mindepth 3 -maxdepth 3 -type d",
                       f.dMachines / f.dFindDirs, Growth(f.dMachines, f.nFiles, figures[0].dMachines));
        PrintRatioLine("ListStoredMachines of a generation, " + sSize, "find -type f", f.dGeneration / f.dFindFiles,
                       Growth(f.dGeneration, f.nFiles, figures[0].dGeneration));
        PrintRatioLine("ListMachineFiles of every machine, " + sSize, "find -type f -exec head -c 96",
                       f.dMachineFiles / f.dFindHeads, Growth(f.dMachineFiles, f.nFiles, figures[0].dMachineFiles));
    }
    return bFailed ? 1 : 0;
}
