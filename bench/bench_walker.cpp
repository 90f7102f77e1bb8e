// The stored-tree walker (extendfs/pathbrowser.h) against `find` over the
// same tree, for trees of 1,000, 10,000 and 100,000 small files, in one run.
//
// - The tree: empty files, 50 to a directory, the directories two levels
//   deep (d<i>/e<j>), below the logical root "data/w" of location 1.  In the
//   "linked" layout every second d<i> lies on location 2 and location 1
//   holds its link file instead, so the walker follows a link at every
//   second first-level entry.  Each tree is written once and walked once
//   before timing, so both ways read from the page cache.
// - "walker": CPathBrowser, its validator descending into the d and e
//   levels and handing every entry over; the walk counts what it is given.
// - "find": `find` over the directory on location 1 (and on location 2 for
//   the linked layout), started without a shell, its output read through a
//   pipe; its time includes the start of the program.
// - ratio = walker time / find time for the same tree (below 1.00 the
//   walker is faster); each repetition runs the two ways alternately (which
//   goes first alternates too); medians of --reps (default 3).  "us/entry"
//   shows how the walker's time grows with the tree.
// - The run fails when the walker's count differs from the tree's entries or
//   a listing reports an error.
//
// Usage: bench_walker [--reps N] [--dir DIR] [--quick]
//   --dir    where the trees go (default: a new directory under $TMPDIR or
//            /tmp, removed at the end)
//   --quick  trees of 1,000 and 10,000 files, one repetition
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "benchcommon.h"
#include "common/runprogram.h"
#include "extendfs/extendfsmanager.h"
#include "extendfs/linkfile.h"
#include "extendfs/pathbrowser.h"
#include "extendfs/storagelocation.h"
#include "ombrixapi/apierror.h"

namespace {

namespace fs = std::filesystem;

constexpr unsigned kFilesPerDirectory = 50;
constexpr unsigned kSecondLevelPerFirst = 20;
const std::string kWalkRoot = "data/w";

[[noreturn]] void Die(const std::string& sWhat)
{
    std::fprintf(stderr, "bench_walker: %s\n", sWhat.c_str());
    std::exit(1);
}

double Seconds()
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// Descends into the d and e levels, hands every entry over.
class CCountingValidator : public extendfs::CPathBrowserValidator {
public:
    int Validate(int nDepth, const char*, size_t) override
    {
        return nDepth < 3 ? extendfs::kBrowseReport | extendfs::kBrowseDescend : extendfs::kBrowseReport;
    }
};

class CWalkTree {
public:
    CWalkTree(const std::string& sDir, unsigned nFiles, bool bLinked) : m_sDir(sDir)
    {
        fs::remove_all(m_sDir);
        for (int64_t nId : {1, 2})
            fs::create_directories(Root(nId) + kWalkRoot);
        std::vector<extendfs::CStorageLocation*> vList{
            new extendfs::CStorageLocation(2, Root(2), 100000000, 1LL << 50, 0, 0, 0, 0, 0)};
        m_Manager.SetStorageLocations(new extendfs::CStorageLocation(1, Root(1), 100000000, 1LL << 50, 0, 0, 0, 0, 0),
                                      vList);
        const unsigned nDirectories = (nFiles + kFilesPerDirectory - 1) / kFilesPerDirectory;
        const unsigned nFirst = (nDirectories + kSecondLevelPerFirst - 1) / kSecondLevelPerFirst;
        unsigned nLeft = nFiles;
        for (unsigned d = 0; d < nFirst; ++d) {
            const std::string sFirst = kWalkRoot + "/d" + std::to_string(d);
            const int64_t nOn = bLinked && d % 2 == 1 ? 2 : 1;
            if (nOn == 2)
                WriteLink(sFirst);
            ++m_nEntries;
            for (unsigned e = 0; e < kSecondLevelPerFirst && nLeft > 0; ++e) {
                const std::string sSecond = Root(nOn) + sFirst + "/e" + std::to_string(e);
                fs::create_directories(sSecond);
                ++m_nEntries;
                for (unsigned f = 0; f < kFilesPerDirectory && nLeft > 0; ++f, --nLeft) {
                    std::ofstream(sSecond + "/f" + std::to_string(f));
                    ++m_nEntries;
                }
            }
        }
    }
    ~CWalkTree() { fs::remove_all(m_sDir); }

    std::string Root(int64_t nId) const { return m_sDir + "/loc" + std::to_string(nId) + "/"; }
    size_t Entries() const { return m_nEntries; }

    size_t Walk()
    {
        CCountingValidator validator;
        CSimpleErrorHolder holder;
        extendfs::CPathBrowser browser(&m_Manager, kWalkRoot, &validator, &holder, false, nullptr);
        size_t nSeen = 0;
        while (browser.Next())
            ++nSeen;
        if (!holder.m_Errors.empty())
            Die("walk: " + holder.m_Errors.front().m_sText);
        return nSeen;
    }
    void Find(bool bLinked)
    {
        std::vector<std::string> vArgs{"find", Root(1) + kWalkRoot};
        if (bLinked)
            vArgs.push_back(Root(2) + kWalkRoot);
        std::string sOut;
        if (!RunProgram(vArgs, "", sOut))
            Die("find failed");
    }

private:
    void WriteLink(const std::string& sLogical)
    {
        extendfs::CLinkFile link;
        link.SetTargetPath(Root(2));
        link.SetLocationId(2);
        CApiError err;
        CApiError found;
        extendfs::CStorageLocation* pOn = m_Manager.FindLocation(1, found);
        if (pOn == nullptr || !link.Write((Root(1) + sLogical + ".lnk").c_str(), *pOn, err))
            Die("link " + sLogical + ": " + err.m_sText);
    }

    std::string m_sDir;
    extendfs::CExtendFSManager m_Manager;
    size_t m_nEntries = 0;
};

}  // namespace

int main(int argc, char** argv)
{
    std::string sDir;
    std::vector<unsigned> vSizes{1000, 10000, 100000};
    CBenchOptions common{0, 3, 0};
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--dir" && i + 1 < argc) {
            sDir = argv[++i];
        } else if (arg == "--quick") {
            vSizes = {1000, 10000};
            common.nReps = 1;
        } else if (!TakeCommonOption(argc, argv, i, common)) {
            std::fprintf(stderr, "usage: bench_walker [--reps N] [--dir DIR] [--quick]\n");
            return 2;
        }
    }
    if (!InstallBenchResources())
        return 1;
    bool bOwnDir = false;
    if (sDir.empty()) {
        const char* pszTmp = std::getenv("TMPDIR");
        std::string sTemplate = std::string(pszTmp && *pszTmp ? pszTmp : "/tmp") + "/bench_walker_XXXXXX";
        if (!mkdtemp(sTemplate.data()))
            Die("cannot make a directory under " + sTemplate);
        sDir = sTemplate;
        bOwnDir = true;
    }
    std::printf("bench_walker: median of %u, in %s\n", common.nReps, sDir.c_str());
    std::printf("%-8s %8s %9s %12s %12s %10s %8s\n", "layout", "files", "entries", "walker s", "find s", "us/entry",
                "ratio");
    for (const bool bLinked : {false, true}) {
        for (const unsigned nFiles : vSizes) {
            CWalkTree tree(sDir + "/tree", nFiles, bLinked);
            if (tree.Walk() != tree.Entries())
                Die("the walker missed entries of a tree of " + std::to_string(nFiles) + " files");
            tree.Find(bLinked);
            std::vector<double> vWalker;
            std::vector<double> vFind;
            for (unsigned r = 0; r < common.nReps; ++r) {
                for (int nTurn = 0; nTurn < 2; ++nTurn) {
                    const double t0 = Seconds();
                    if ((nTurn + r) % 2 == 0) {
                        tree.Walk();
                        vWalker.push_back(Seconds() - t0);
                    } else {
                        tree.Find(bLinked);
                        vFind.push_back(Seconds() - t0);
                    }
                }
            }
            const double dWalker = Median(vWalker);
            const double dFind = Median(vFind);
            std::printf("%-8s %8u %9zu %12.4f %12.4f %10.3f %8.2f\n", bLinked ? "linked" : "plain", nFiles,
                        tree.Entries(), dWalker, dFind, dWalker * 1e6 / static_cast<double>(tree.Entries()),
                        dWalker / dFind);
        }
    }
    if (bOwnDir)
        fs::remove_all(sDir);
    return 0;
}
