// bench_hypervfiles: the Hyper-V standby restore's walks over a set's stored
// data at 1,000, 10,000 and 100,000 stored files of one set, in one run:
//
// - "map": CHyperVMachineFiles::MapStoredFiles, every stored file id of the
//   set mapped to its directory (the application, directory and file levels
//   listed), against `find SETDIR -type f` over the same set folder;
// - "documents": CHyperVBackupSet::ListBackupDocuments, every stored file's
//   header and name read to find the backup documents, against `find SETDIR
//   -type f -exec head -c 96 {} +`.
//
// The set (account 5, client 12, set 3, application 1) lies on one storage
// location in the run's directory: 100 stored files to a machine directory
// (one "backupdocument.xml" and 99 disk and metadata files, generation 1, a
// version 23 header, the name, 64 bytes of data; file ids unique over the
// set).  Each size is walked once by every way before timing (page cache
// warm).  The run fails when a walk's result differs from what was written.
//
// ratio = our time / find's (larger is slower); growth = our time per file /
// that at the first size (1.00: linear).  Best of --reps (3).
//
// Usage: bench_hypervfiles [--quick] [--files N] [--reps N]
//   --quick  1,000 and 10,000 files, one repetition;  --files N  one size
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "activity/vdractivity/hyperv/hypervbackupset.h"
#include "activity/vdractivity/hyperv/hypervmachinefiles.h"
#include "benchclock.h"
#include "benchcommon.h"
#include "benchratio.h"
#include "benchstorage.h"
#include "common/filetree.h"
#include "common/runprogram.h"
#include "common/storedfile.h"
#include "extendfs/pathmanager.h"

namespace {

namespace fs = std::filesystem;
using Clock = BenchClock;

constexpr int64_t kAccount = 5, kClient = 12, kSet = 3, kAppl = 1;
constexpr int64_t kFilesPerMachine = 100;

struct SFigures {
    int64_t nFiles = 0;
    double dMap = 1e30, dFindFiles = 1e30;
    double dDocuments = 1e30, dFindHeads = 1e30;
};

int64_t MachinesOf(int64_t nFiles) { return std::max<int64_t>(1, nFiles / kFilesPerMachine); }
int64_t FileIdOf(int64_t nDir, int64_t nFile) { return nDir * 1000 + nFile; }

std::string MakeSet(const std::string& sRoot, int64_t nFiles)
{
    std::string sSet;
    g_sPathManager.GetSetPath(sSet, kAccount, kClient, kSet);
    const std::string sSetDir = sRoot + "/" + sSet;
    fs::remove_all(sSetDir);
    const Bytes data(64, 0x41);
    extendfs::CDataHeader h = NoCipherHeader(data.size());
    h.backupTime = 1700000000;
    for (int64_t nDir = 1; nDir <= MachinesOf(nFiles); ++nDir) {
        for (int64_t nFile = 1; nFile <= kFilesPerMachine; ++nFile) {
            std::string sPath;
            g_sPathManager.GetSetPath(sPath, kAccount, kClient, kSet, kAppl, nDir, FileIdOf(nDir, nFile), 1);
            if (nFile == 1)
                fs::create_directories(fs::path(sRoot + "/" + sPath).parent_path());
            const std::string sName = nFile == 1 ? "backupdocument.xml"
                                                 : "vm" + std::to_string(nDir) + "-" + std::to_string(nFile) + ".avhdx";
            WriteFileBytes(sRoot + "/" + sPath, StoredFileOf(h, sName, data));
        }
    }
    return sSetDir;
}

template <class Fn>
double Timed(Fn fn)
{
    const Clock::time_point t = Clock::now();
    const bool bRight = fn();
    const double dSeconds = SecondsSince(t);
    return bRight ? dSeconds : -1;
}

bool Map(int64_t nFiles)
{
    CHyperVBackupSet set(kAccount, kClient, kSet, &g_sPathManager);
    CHyperVVirtualMachine machine;
    CHyperVMachineFiles files(set, machine, 0);
    files.MapStoredFiles();
    const int64_t nLast = MachinesOf(nFiles);
    const bool bRight = files.StoredLocation(FileIdOf(1, 1)) == std::make_pair(kAppl, int64_t(1)) &&
                        files.StoredLocation(FileIdOf(nLast, kFilesPerMachine)) == std::make_pair(kAppl, nLast);
    if (!bRight)
        std::fprintf(stderr, "MapStoredFiles: a stored file is not mapped\n");
    return bRight;
}

bool Documents(int64_t nFiles)
{
    CHyperVBackupSet set(kAccount, kClient, kSet, &g_sPathManager);
    std::vector<int64_t> dirs, ids, generations;
    set.ListBackupDocuments(dirs, ids, generations);
    const bool bRight = static_cast<int64_t>(ids.size()) == MachinesOf(nFiles);
    if (!bRight)
        std::fprintf(stderr, "ListBackupDocuments: %zu documents, %lld expected\n", ids.size(),
                     static_cast<long long>(MachinesOf(nFiles)));
    return bRight;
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
    const std::vector<std::string> findFiles = {"find", sSetDir, "-type", "f"};
    const std::vector<std::string> findHeads = {"find", sSetDir, "-type", "f", "-exec", "head", "-c", "96", "{}", "+"};
    if (!Map(nFiles) || !Documents(nFiles) || !Find(findHeads))
        return false;
    for (int n = 0; n < nReps; ++n) {
        const double d[4] = {Timed([&] { return Find(findFiles); }), Timed([&] { return Map(nFiles); }),
                             Timed([&] { return Find(findHeads); }), Timed([&] { return Documents(nFiles); })};
        if (std::any_of(std::begin(d), std::end(d), [](double x) { return x < 0; }))
            return false;
        f.dFindFiles = std::min(f.dFindFiles, d[0]);
        f.dMap = std::min(f.dMap, d[1]);
        f.dFindHeads = std::min(f.dFindHeads, d[2]);
        f.dDocuments = std::min(f.dDocuments, d[3]);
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
        std::fprintf(stderr, "usage: bench_hypervfiles [--quick] [--files N] [--reps N]\n");
        return 2;
    }
    if (!InstallBenchResources())
        return 1;
    const std::string sDir = MakeScratchDir("bench_hypervfiles");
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
    std::printf("Hyper-V standby walks (ratio = ours / find's time; growth = time per file / that at the first "
                "size; best of %d):\n",
                nReps);
    std::printf("%8s %9s %9s %6s %6s %9s %9s %6s %6s\n", "files", "map ms", "find ms", "ratio", "growth", "docs ms",
                "find ms", "ratio", "growth");
    for (const SFigures& f : figures)
        std::printf("%8lld %9.2f %9.2f %6.2f %6.2f %9.2f %9.2f %6.2f %6.2f\n", static_cast<long long>(f.nFiles),
                    f.dMap * 1e3, f.dFindFiles * 1e3, f.dMap / f.dFindFiles, Growth(f.dMap, f.nFiles, figures[0].dMap),
                    f.dDocuments * 1e3, f.dFindHeads * 1e3, f.dDocuments / f.dFindHeads,
                    Growth(f.dDocuments, f.nFiles, figures[0].dDocuments));
    for (const SFigures& f : figures) {
        const std::string sSize = std::to_string(f.nFiles) + " stored files";
        PrintRatioLine("MapStoredFiles, " + sSize, "find -type f", f.dMap / f.dFindFiles,
                       Growth(f.dMap, f.nFiles, figures[0].dMap));
        PrintRatioLine("ListBackupDocuments, " + sSize, "find -type f -exec head -c 96", f.dDocuments / f.dFindHeads,
                       Growth(f.dDocuments, f.nFiles, figures[0].dDocuments));
    }
    return bFailed ? 1 : 0;
}
