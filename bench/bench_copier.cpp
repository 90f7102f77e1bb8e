// Copying a tree of small files with the multi-threaded tree walker
// (activity/util/mtfilecopier.h) against `cp -a` of the same tree, in the
// same run.
//
// - The tree: --files small files (default 20,000) of 0 to 8 KiB (4 KiB on
//   average, a fixed-seed generator, so every run writes the same tree),
//   50 to a directory, the directories two levels deep (d<i>/e<j>).  It is
//   written once and read once before timing, so both ways read from the
//   page cache.
// - "copier": CMTFileCopier with N scan and N copy threads; the directory
//   callback makes the target directory with the source's mode, the file
//   callback copies the contents (platformfs::FileCopy) and then sets the
//   source's mode and access and modification times.  No entry filter
//   beyond accepting everything; stop test never true.
// - "cp": `cp -a source target`, started without a shell; its time includes
//   the start of the program (about a millisecond).  cp -a also keeps the
//   owner and the directories' times, which the copier's callbacks leave.
// - N = 1, 2 and 4 (--threads to choose).  ratio = copier time / cp time
//   for the same tree (below 1.00 the copier is faster).  Each repetition
//   runs the two ways alternately (which goes first alternates too), the
//   target removed before each way, untimed; medians of --reps (default 5).
// - After the first copier run of every N the two targets are compared
//   (the same files, contents, modes and modification times); the run fails
//   when they differ or a callback reported an error.
//
// With one thread of each kind the copier does about what cp -a does per
// file (open, read, write, close, chmod, utimens) and is a little faster (cp
// -a also sets the owner and reads extended attributes); the time falls
// nearly in proportion to the threads while the file system keeps up, since
// the copy threads work on different files and the scan threads on
// different directories at once.
//
// Usage: bench_copier [--files N] [--reps N] [--threads 1,2,4] [--dir DIR] [--quick]
//   --dir    where the trees go (default: a new directory under $TMPDIR or
//            /tmp, removed at the end)
//   --quick  2,000 files, one repetition
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "activity/util/mtfilecopier.h"
#include "benchcommon.h"
#include "common/runprogram.h"
#include "ombrixapi/apierror.h"
#include "platform/platformfs.h"
#include "qvlocale/keytranslator.h"

namespace {

namespace fs = std::filesystem;

double Now()
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

constexpr unsigned kFilesPerDirectory = 50;
constexpr unsigned kDirectoriesPerTop = 10;

// Writes the tree; false with a message when it cannot.
bool MakeTree(const std::string& sRoot, unsigned nFiles)
{
    std::mt19937 random(27);
    std::uniform_int_distribution<unsigned> size(0, 8192);
    std::string sData(8192, '\0');
    for (char& c : sData)
        c = static_cast<char>(random());
    std::error_code ec;
    for (unsigned i = 0; i < nFiles; ++i) {
        const unsigned nDir = i / kFilesPerDirectory;
        const std::string sDir = sRoot + "/d" + std::to_string(nDir / kDirectoriesPerTop) + "/e" +
                                 std::to_string(nDir % kDirectoriesPerTop);
        if (i % kFilesPerDirectory == 0 && !fs::create_directories(sDir, ec) && ec) {
            std::fprintf(stderr, "cannot make %s: %s\n", sDir.c_str(), ec.message().c_str());
            return false;
        }
        std::ofstream out(sDir + "/f" + std::to_string(i) + ".dat", std::ios::binary);
        out.write(sData.data() + (i % 64), size(random) % (8192 - 64));
        if (!out) {
            std::fprintf(stderr, "cannot write the tree under %s\n", sRoot.c_str());
            return false;
        }
    }
    return true;
}

// Reads every file once (the page cache then holds the tree); the bytes read.
uint64_t ReadTree(const std::string& sRoot)
{
    uint64_t nBytes = 0;
    for (const auto& entry : fs::recursive_directory_iterator(sRoot))
        if (entry.is_regular_file()) {
            std::ifstream in(entry.path(), std::ios::binary);
            std::stringstream ss;
            ss << in.rdbuf();
            nBytes += ss.str().size();
        }
    return nBytes;
}

struct CopyResult {
    double dSeconds = 0;
    unsigned nErrors = 0;
};

CopyResult CopyWithCopier(const std::string& sSource, const std::string& sTarget, int nThreads)
{
    std::atomic<unsigned> nErrors{0};
    struct CCountingHolder : CApiErrorHolder {
        std::atomic<unsigned>* pCount;
        void AddError(const CApiError& err) override
        {
            std::fprintf(stderr, "walk: %s\n", err.m_sText.c_str());
            ++*pCount;
        }
    } holder;
    holder.pCount = &nErrors;
    const std::string sTargetRoot = sTarget + "/";
    const std::string sSourceRoot = sSource + "/";

    CMTFileCopier copier(
        nThreads, nThreads, &holder, [] { return false; },
        [&](const std::string& sRelative) {
            struct stat st {};
            CApiError err;
            const std::string sTo = sTargetRoot + sRelative;
            if (stat((sSourceRoot + sRelative).c_str(), &st) != 0 ||
                !platformfs::DirectoryCreate(sTo.c_str(), err) || chmod(sTo.c_str(), st.st_mode & 07777) != 0) {
                std::fprintf(stderr, "directory %s: %s\n", sTo.c_str(), err.m_sText.c_str());
                ++nErrors;
                return false;
            }
            return true;
        },
        [&](const std::string& sRelative, const std::string& sFull) {
            struct stat st {};
            CApiError err;
            const std::string sTo = sTargetRoot + sRelative;
            bool bOk = stat(sFull.c_str(), &st) == 0 && platformfs::FileCopy(sTo.c_str(), sFull.c_str(), err) &&
                       chmod(sTo.c_str(), st.st_mode & 07777) == 0;
            if (bOk) {
                const timespec times[2] = {st.st_atim, st.st_mtim};
                bOk = utimensat(AT_FDCWD, sTo.c_str(), times, 0) == 0;
            }
            if (!bOk) {
                std::fprintf(stderr, "file %s: %s\n", sTo.c_str(), err.m_sText.c_str());
                ++nErrors;
            }
        },
        [](const std::string&, bool) { return true; });

    CopyResult result;
    const double dStart = Now();
    copier.Copy(sSource);
    result.dSeconds = Now() - dStart;
    result.nErrors = nErrors;
    return result;
}

CopyResult CopyWithCp(const std::string& sSource, const std::string& sTarget)
{
    CopyResult result;
    std::string sOut;
    const double dStart = Now();
    const bool bOk = RunProgram({"cp", "-a", sSource, sTarget}, "", sOut);
    result.dSeconds = Now() - dStart;
    result.nErrors = bOk ? 0 : 1;
    return result;
}

// What one target holds: relative path -> contents, mode and modification time.
std::map<std::string, std::string> Describe(const std::string& sRoot)
{
    std::map<std::string, std::string> tree;
    for (const auto& entry : fs::recursive_directory_iterator(sRoot)) {
        struct stat st {};
        stat(entry.path().c_str(), &st);
        std::string sWhat = std::to_string(st.st_mode);
        if (entry.is_regular_file()) {
            sWhat.append(" ").append(std::to_string(st.st_mtim.tv_sec));
            sWhat.append(".").append(std::to_string(st.st_mtim.tv_nsec)).append(" ");
            std::ifstream in(entry.path(), std::ios::binary);
            std::stringstream ss;
            ss << in.rdbuf();
            sWhat += ss.str();
        }
        tree[fs::relative(entry.path(), sRoot).string()] = sWhat;
    }
    return tree;
}

void Remove(const std::string& sPath)
{
    std::error_code ec;
    fs::remove_all(sPath, ec);
}

} // namespace

int main(int argc, char** argv)
{
    InstallKeyTranslator();
    if (!InstallBenchResources())
        return 1;
    unsigned nFiles = 20000;
    unsigned nReps = 5;
    std::vector<int> threads = {1, 2, 4};
    std::string sDir;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--files" && i + 1 < argc) {
            nFiles = std::max(1ul, std::strtoul(argv[++i], nullptr, 10));
        } else if (arg == "--reps" && i + 1 < argc) {
            nReps = std::max(1ul, std::strtoul(argv[++i], nullptr, 10));
        } else if (arg == "--threads" && i + 1 < argc) {
            threads.clear();
            std::stringstream list(argv[++i]);
            std::string item;
            while (std::getline(list, item, ','))
                threads.push_back(std::max(1, std::atoi(item.c_str())));
        } else if (arg == "--dir" && i + 1 < argc) {
            sDir = argv[++i];
        } else if (arg == "--quick") {
            nFiles = 2000;
            nReps = 1;
        } else {
            std::fprintf(stderr,
                         "usage: bench_copier [--files N] [--reps N] [--threads 1,2,4] [--dir DIR] [--quick]\n");
            return 2;
        }
    }

    bool bOwnDir = false;
    if (sDir.empty()) {
        const char* pszTmp = std::getenv("TMPDIR");
        std::string sTemplate = std::string(pszTmp && *pszTmp ? pszTmp : "/tmp") + "/bench_copier_XXXXXX";
        if (!mkdtemp(sTemplate.data())) {
            std::perror("mkdtemp");
            return 1;
        }
        sDir = sTemplate;
        bOwnDir = true;
    }
    const std::string sSource = sDir + "/source";
    const std::string sByCopier = sDir + "/by-copier";
    const std::string sByCp = sDir + "/by-cp";
    int nExit = 0;
    Remove(sSource);
    if (!MakeTree(sSource, nFiles)) {
        nExit = 1;
    } else {
        const uint64_t nBytes = ReadTree(sSource);
        std::printf("tree: %u files in %u directories, %.1f MiB, under %s\n", nFiles,
                    (nFiles + kFilesPerDirectory - 1) / kFilesPerDirectory, static_cast<double>(nBytes) / (1 << 20),
                    sDir.c_str());
        std::printf("%-8s %12s %12s %14s %8s\n", "threads", "copier s", "cp -a s", "copier files/s", "ratio");
        for (int nThreads : threads) {
            std::vector<double> copierTimes, cpTimes, ratios;
            for (unsigned nRep = 0; nRep < nReps && nExit == 0; ++nRep) {
                CopyResult byCopier, byCp;
                for (int nWay = 0; nWay < 2; ++nWay) {
                    if ((nWay == 0) == (nRep % 2 == 0)) {
                        Remove(sByCopier);
                        byCopier = CopyWithCopier(sSource, sByCopier, nThreads);
                    } else {
                        Remove(sByCp);
                        byCp = CopyWithCp(sSource, sByCp);
                    }
                }
                if (byCopier.nErrors || byCp.nErrors) {
                    std::fprintf(stderr, "copy failed: %u errors by the copier, cp %s\n", byCopier.nErrors,
                                 byCp.nErrors ? "failed" : "succeeded");
                    nExit = 1;
                    break;
                }
                if (nRep == 0 && Describe(sByCopier) != Describe(sByCp)) {
                    std::fprintf(stderr, "the copier's target differs from cp's\n");
                    nExit = 1;
                    break;
                }
                copierTimes.push_back(byCopier.dSeconds);
                cpTimes.push_back(byCp.dSeconds);
                ratios.push_back(byCopier.dSeconds / byCp.dSeconds);
            }
            if (nExit != 0)
                break;
            const double dCopier = Median(copierTimes);
            std::printf("%-8d %12.3f %12.3f %14.0f %8.2f\n", nThreads, dCopier, Median(cpTimes),
                        nFiles / dCopier, Median(ratios));
            std::fflush(stdout);
            NoteRatio("tree copy, " + std::to_string(nFiles) + " files, " + std::to_string(nThreads) + " threads",
                      "cp -a", Median(ratios));
        }
    }
    if (nExit == 0)
        PrintRatioLines();
    Remove(sByCopier);
    Remove(sByCp);
    if (bOwnDir)
        Remove(sDir);
    else
        Remove(sSource);
    return nExit;
}
