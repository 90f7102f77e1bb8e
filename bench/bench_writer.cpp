// The extended file system's write and lookup paths against the plain file
// system calls that do the same work, in the same run:
//
// - "create": a new stored file written and committed through the manager
//   (CreateFile, Write in 64 KiB pieces, Close with commit) against a plain
//   temporary file in a tmp directory (open O_CREAT|O_EXCL, the same writes,
//   close) renamed into a data directory.  Small files (4 KiB, --files of
//   them) and 1 MiB files (--big of them); the files land beside their
//   parent, so no link is written.
// - "replace": the same files written again over the existing ones (the
//   manager replaces in place; the reference renames over the old file).
// - "move": files replaced onto another location, so that each commit
//   writes the parent's link (a small file synced and renamed into place)
//   and trashes the old copy; the reference renames over the old file as
//   above (a plain file system has nothing to move).
// - "resolve": warm GetPhysicalPath of --paths deep paths (seven components)
//   whose levels alternate between three locations through link files,
//   against stat(2) of the physical paths the manager answers.  Two shapes:
//   paths of the stored-data layout (numeric ids) and paths of other names.
//
// ratio = manager time / reference time for the same work (1.00 = as fast
// as the plain calls, larger is slower); each repetition runs both ways,
// alternating which goes first; medians of --reps (default 5).  Nothing is
// synced but the link files the manager writes itself.
//
// A small new file costs the manager about twice the plain calls: the path
// and its parent are resolved (an existence test per level) and the
// temporary file is examined and counted.  Moving a file costs the synced
// write of its link (about 1.3 ms on a virtual disk) and the rename of the
// old copy into the trash.  A warm resolution makes an existence test at
// every level and opens and reads each link file on the way: the link cache
// does not hold file levels, so paths this deep walk every level.
//
// Usage: bench_writer [--files N] [--big N] [--paths N] [--reps N] [--dir DIR] [--quick]
//   --dir    where the locations go (default: a new directory under $TMPDIR
//            or /tmp, removed at the end)
//   --quick  a tenth of the files and paths, one repetition
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "benchcommon.h"
#include "extendfs/extendfsmanager.h"
#include "extendfs/linkfile.h"
#include "extendfs/storagelocation.h"
#include "extendfs/storedfilewriter.h"

namespace {

namespace fs = std::filesystem;

double Now()
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

[[noreturn]] void Die(const std::string& sWhat)
{
    std::fprintf(stderr, "bench_writer: %s\n", sWhat.c_str());
    std::exit(1);
}

constexpr size_t kPiece = 64 * 1024;

struct Options {
    unsigned nFiles = 2000;
    unsigned nBig = 64;
    unsigned nPaths = 2000;
    unsigned nReps = 5;
    std::string sDir;
};

class CBench {
public:
    explicit CBench(const std::string& sDir) : m_sDir(sDir)
    {
        for (int64_t nId : {1, 2, 3})
            fs::create_directories(Root(nId) + "data/w");
        fs::create_directories(m_sDir + "/ref/tmp");
        fs::create_directories(m_sDir + "/ref/data/w");
        std::vector<extendfs::CStorageLocation*> vList;
        for (int64_t nId : {2, 3})
            vList.push_back(new extendfs::CStorageLocation(nId, Root(nId), 100000000, 1LL << 50, 0, 0, 0, 0, nId - 1));
        m_Manager.SetStorageLocations(new extendfs::CStorageLocation(1, Root(1), 100000000, 1LL << 50, 0, 0, 0, 0, 0),
                                      vList);
    }

    std::string Root(int64_t nId) const { return m_sDir + "/loc" + std::to_string(nId) + "/"; }
    extendfs::CExtendFSManager& Manager() { return m_Manager; }

    // Writes the bytes through a writer aimed at the location of nGroup.
    void Commit(const std::string& sPath, const std::string& sData, long nGroup)
    {
        std::string sTemp;
        CApiError err;
        CStoredFileWriter* pWriter = m_Manager.CreateFile(sPath.c_str(), true, err, nGroup, sTemp, nullptr, false);
        if (!pWriter)
            Die("CreateFile " + sPath + ": " + err.m_sText);
        for (size_t n = 0; n < sData.size(); n += kPiece) {
            const size_t nLength = std::min(kPiece, sData.size() - n);
            if (!pWriter->Write(sData.data() + n, static_cast<int32_t>(nLength), err))
                Die("Write " + sPath + ": " + err.m_sText);
        }
        CSimpleErrorHolder holder;
        if (!pWriter->Close(CStoredFileWriter::CLOSE_COMMIT, &holder))
            Die("commit " + sPath + ": " + (holder.m_Errors.empty() ? "" : holder.m_Errors[0].m_sText));
        delete pWriter;
    }

    // The plain way: a temporary file written and renamed into place.
    void Plain(const std::string& sName, const std::string& sData)
    {
        const std::string sTemp = m_sDir + "/ref/tmp/" + sName + ".tmp";
        const int fd = open(sTemp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        if (fd < 0)
            Die("open " + sTemp);
        for (size_t n = 0; n < sData.size(); n += kPiece) {
            const size_t nLength = std::min(kPiece, sData.size() - n);
            if (write(fd, sData.data() + n, nLength) != static_cast<ssize_t>(nLength))
                Die("write " + sTemp);
        }
        close(fd);
        if (rename(sTemp.c_str(), (m_sDir + "/ref/data/w/" + sName).c_str()) != 0)
            Die("rename " + sTemp);
    }

    // Deep paths whose levels alternate between the locations through links:
    // level 3 on location 2, level 4 on 3, level 5 on 1, the file on 2.
    std::vector<std::string> MakeDeepPaths(unsigned nPaths, bool bLayout)
    {
        std::vector<std::string> vPaths;
        const auto name = [&](const char* pszWord, unsigned n) {
            return bLayout ? std::to_string(n + 1) : std::string(pszWord) + std::to_string(n);
        };
        const std::string sTop = bLayout ? "data/7" : "data/t";
        fs::create_directories(Root(1) + sTop);
        for (unsigned i = 0; i < nPaths; ++i) {
            const unsigned a = i % 4, c = (i / 4) % 5, s = (i / 20) % 5;
            const std::string p3 = sTop + "/" + name("a", a), p4 = p3 + "/" + name("c", c);
            const std::string p5 = p4 + "/" + name("s", s), p6 = p5 + "/d";
            const std::string sFile = p6 + "/f" + std::to_string(i);
            if (!fs::exists(Root(1) + p3 + ".lnk")) {
                Link(1, p3, 2);
                fs::create_directories(Root(2) + p3);
            }
            if (!fs::exists(Root(2) + p4 + ".lnk")) {
                Link(2, p4, 3);
                fs::create_directories(Root(3) + p4);
            }
            if (!fs::exists(Root(3) + p5 + ".lnk")) {
                Link(3, p5, 1);
                fs::create_directories(Root(1) + p6);
                fs::create_directories(Root(2) + p6);
            }
            Link(1, sFile, 2);
            std::FILE* pFile = std::fopen((Root(2) + sFile).c_str(), "wb");
            if (!pFile)
                Die("cannot make " + Root(2) + sFile);
            std::fputs("x", pFile);
            std::fclose(pFile);
            vPaths.push_back(sFile);
        }
        return vPaths;
    }

private:
    void Link(int64_t nOn, const std::string& sPath, int64_t nTarget)
    {
        extendfs::CLinkFile link;
        link.SetTargetPath(Root(nTarget));
        link.SetLocationId(nTarget);
        CApiError err;
        if (!link.Write((Root(nOn) + sPath + ".lnk").c_str(), *m_Manager.FindLocation(nOn, err), err))
            Die("link " + sPath + ": " + err.m_sText);
    }

    std::string m_sDir;
    extendfs::CExtendFSManager m_Manager;
};

// Times two ways over nReps repetitions (alternating which goes first) and
// prints the medians and the median ratio.  pfnPrepare runs untimed before
// every way.
void Measure(const char* pszCase, unsigned nReps, double fUnits, const char* pszUnit,
             const std::function<void(bool bManager)>& pfnPrepare, const std::function<void()>& pfnManager,
             const std::function<void()>& pfnReference)
{
    std::vector<double> vManager, vReference, vRatio;
    for (unsigned r = 0; r < nReps; ++r) {
        double fTimes[2] = {0, 0};
        for (int k = 0; k < 2; ++k) {
            const bool bManager = (k == 0) == (r % 2 == 0);
            pfnPrepare(bManager);
            const double t0 = Now();
            (bManager ? pfnManager : pfnReference)();
            fTimes[bManager ? 0 : 1] = Now() - t0;
        }
        vManager.push_back(fTimes[0]);
        vReference.push_back(fTimes[1]);
        vRatio.push_back(fTimes[0] / fTimes[1]);
    }
    const double fManager = Median(vManager), fReference = Median(vReference);
    std::printf("%-34s manager %8.1f us/%s  plain %8.1f us/%s  ratio %6.2f\n", pszCase, fManager * 1e6 / fUnits,
                pszUnit, fReference * 1e6 / fUnits, pszUnit, Median(vRatio));
    std::fflush(stdout);
    NoteRatio(pszCase, "plain system calls", Median(vRatio));
}

// The prefix followed by the number (appended: GCC 12 warns wrongly about
// a literal plus a temporary string here).
std::string FileName(const char* pszPrefix, unsigned n)
{
    std::string s = pszPrefix;
    s += std::to_string(n);
    return s;
}

void RemoveFiles(const std::string& sDir)
{
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(sDir, ec))
        fs::remove_all(entry.path(), ec);
}

}  // namespace

int main(int argc, char** argv)
{
    Options opt;
    CBenchOptions common{0, opt.nReps, 0};
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--files" && i + 1 < argc) {
            opt.nFiles = static_cast<unsigned>(std::max(1ul, std::strtoul(argv[++i], nullptr, 10)));
        } else if (arg == "--big" && i + 1 < argc) {
            opt.nBig = static_cast<unsigned>(std::max(1ul, std::strtoul(argv[++i], nullptr, 10)));
        } else if (arg == "--paths" && i + 1 < argc) {
            opt.nPaths = static_cast<unsigned>(std::max(1ul, std::strtoul(argv[++i], nullptr, 10)));
        } else if (arg == "--dir" && i + 1 < argc) {
            opt.sDir = argv[++i];
        } else if (arg == "--quick") {
            opt.nFiles /= 10;
            opt.nBig /= 10;
            opt.nPaths /= 10;
            common.nReps = 1;
        } else if (!TakeCommonOption(argc, argv, i, common)) {
            std::fprintf(stderr,
                         "usage: bench_writer [--files N] [--big N] [--paths N] [--reps N] [--dir DIR] [--quick]\n");
            return 2;
        }
    }
    opt.nReps = common.nReps;
    if (!InstallBenchResources())
        return 1;

    bool bOwnDir = false;
    if (opt.sDir.empty()) {
        const char* pszTmp = std::getenv("TMPDIR");
        std::string sTemplate = std::string(pszTmp && *pszTmp ? pszTmp : "/tmp") + "/bench_writer_XXXXXX";
        if (!mkdtemp(sTemplate.data()))
            Die("cannot make a directory under " + sTemplate);
        opt.sDir = sTemplate;
        bOwnDir = true;
    }
    std::printf("bench_writer: %u files of 4 KiB, %u of 1 MiB, %u deep paths, median of %u, in %s\n", opt.nFiles,
                opt.nBig, opt.nPaths, opt.nReps, opt.sDir.c_str());
    {
        CBench bench(opt.sDir);
        const std::string sSmall(4096, 's');
        const std::string sBig(1024 * 1024, 'b');
        for (const auto& size : {std::make_pair(&sSmall, opt.nFiles), std::make_pair(&sBig, opt.nBig)}) {
            const std::string& sData = *size.first;
            const unsigned nCount = size.second;
            const bool bBig = sData.size() > 4096;
            const auto manager = [&](long nGroup) {
                return [&bench, &sData, nCount, nGroup] {
                    for (unsigned i = 0; i < nCount; ++i)
                        bench.Commit(FileName("data/w/f", i), sData, nGroup);
                };
            };
            const auto reference = [&] {
                for (unsigned i = 0; i < nCount; ++i)
                    bench.Plain(FileName("f", i), sData);
            };
            const auto clear = [&](bool) {
                for (int64_t nId : {1, 2, 3}) {
                    RemoveFiles(bench.Root(nId) + "data/w");
                    RemoveFiles(bench.Root(nId) + "trash");
                }
                RemoveFiles(opt.sDir + "/ref/data/w");
            };
            const auto keep = [&](bool) {
                for (int64_t nId : {1, 2, 3})
                    RemoveFiles(bench.Root(nId) + "trash");
            };
            Measure(bBig ? "create 1 MiB files" : "create 4 KiB files", opt.nReps, nCount, "file", clear, manager(0),
                    reference);
            // Both ways now hold every file: write them all again.
            manager(0)();
            reference();
            Measure(bBig ? "replace 1 MiB files in place" : "replace 4 KiB files in place", opt.nReps, nCount, "file",
                    keep, manager(0), reference);
            // Every manager round moves the files to the other location of
            // groups 1 and 2 (link rewritten, old copy trashed).
            long nNext = 1;
            const auto move = [&] {
                manager(nNext)();
                nNext = nNext == 1 ? 2 : 1;
            };
            Measure(bBig ? "move 1 MiB files to a location" : "move 4 KiB files to a location", opt.nReps, nCount,
                    "file", keep, move, reference);
        }

        for (bool bLayout : {true, false}) {
            const std::vector<std::string> vPaths = bench.MakeDeepPaths(opt.nPaths, bLayout);
            std::vector<std::string> vPhysical(vPaths.size());
            CApiError err;
            for (size_t i = 0; i < vPaths.size(); ++i) {
                if (!bench.Manager().GetPhysicalPath(vPaths[i].c_str(), vPhysical[i], err))
                    Die("GetPhysicalPath " + vPaths[i] + ": " + err.m_sText);
                if (vPhysical[i] != bench.Root(2) + vPaths[i])
                    Die("resolved " + vPaths[i] + " to " + vPhysical[i]);
            }
            // A pass resolves every path several times so that a pass is long
            // enough to time.
            constexpr int kPasses = 20;
            Measure(bLayout ? "resolve 7-level layout paths" : "resolve 7-level named paths", opt.nReps,
                    static_cast<double>(vPaths.size()) * kPasses, "path", [](bool) {},
                    [&] {
                        std::string sOut;
                        CApiError error;
                        for (int p = 0; p < kPasses; ++p)
                            for (const std::string& sPath : vPaths)
                                if (!bench.Manager().GetPhysicalPath(sPath.c_str(), sOut, error))
                                    Die("GetPhysicalPath " + sPath);
                    },
                    [&] {
                        struct stat st;
                        for (int p = 0; p < kPasses; ++p)
                            for (const std::string& sPath : vPhysical)
                                if (stat(sPath.c_str(), &st) != 0)
                                    Die("stat " + sPath);
                    });
        }
    }
    if (bOwnDir) {
        std::error_code ec;
        fs::remove_all(opt.sDir, ec);
    }
    PrintRatioLines();
    return 0;
}
