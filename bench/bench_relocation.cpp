// Relocation of stored entries off a storage location (extendfs/relocation.h)
// against `cp -a` of the same tree, and the stored-tree walker
// (extendfs/pathbrowser.h) against `find`, in one run: every ratio and how
// each way's time per entry grows with the tree.
//
// Relocation:
// - Trees of 1,000, 10,000 and 100,000 small files (0 to 4 KiB, fixed-seed
//   sizes and contents), 50 to a directory, two directory levels below the
//   logical root "data/r" of location 1 (extension group 0); and a few large
//   files (4 of --large-mib MiB, default 64) in one directory.
// - "relocate": RelocateTree of "data/r" off location 1 into group 1
//   (location 2 alone), as the storage retirement walks it: every file
//   copied through a stored-file writer and committed, every directory made
//   anew with its link files, the source copies trashed (configuration
//   value 81 at its default).
// - "cp": `cp -a` of location 1's physical tree to a directory beside it,
//   started without a shell (its time includes the start of the program).
// - Each repetition writes the tree anew (untimed), forces the file system
//   to disk and reads the tree once, so both ways read from the page cache
//   and neither writes out what the benchmark left unwritten (the file
//   system is forced again, untimed, before each way); when the relocation
//   goes first, the tree is written again for cp; the two ways alternate
//   which goes first.  The relocation forces its batches to disk as in the
//   server; cp forces nothing.  The first repetition compares every file read
//   through the relocated logical path with the cp copy; the run fails when
//   they differ, a file is missing or the relocation reports an error.
// - ratio = relocate time / cp time (above 1.00 the relocation is slower);
//   "us/file" shows how the relocation's time grows with the tree.
//
// Walker:
// - Empty files, 50 to a directory, two directory levels (d<i>/e<j>) below
//   "data/w" of location 1.  In the "linked" layout every second d<i> lies on
//   location 2 behind a link file on location 1.  Each tree is written once
//   and walked once before timing.
// - "walker": CPathBrowser, its validator descending into the d and e levels
//   and handing every entry over; "find": `find` over the directory on
//   location 1 (and on location 2 for the linked layout).
// - ratio = walker time / find time; "us/entry" shows the growth.  The run
//   fails when the walker's count differs from the tree's entries or a
//   listing reports an error.
//
// Medians of --reps (default 3).  The summary at the end gives, for each way,
// the time per entry of the largest tree over that of the smallest (1.00:
// linear growth).
//
// The relocation walks in batches (extendfs/relocationbatch.h): a
// directory's small files are copied straight into its new copy, and one
// batch of up to 16384 entries is forced to disk at once before the parents'
// links move and once more before the source copies go, so a small file
// costs its copy, a rename into place and the source's removal (about 2.5
// times cp's time per file) and the syncs are spread over the batch; what
// a sync costs depends on what the whole file system has unwritten (the
// other builds on a shared machine).  Before the batches each small file
// cost a forced link write and its deletion again (0.7 to 1.3 ms, 16 to 20
// times cp).  Large files move at page-cache speed in 64 KiB blocks and are
// then forced to disk before their source copies go, which cp never does:
// their ratio is mostly the disk's write speed.  No way grows faster than
// linearly; find's program start dominates the small trees.
//
// Usage: bench_relocation [--reps N] [--dir DIR] [--large-mib N] [--files N,...] [--quick]
//   --files  the sizes of the small trees and the walker's trees (default
//            1000,10000,100000)
//   --dir    where the trees go (default: a new directory under $TMPDIR or
//            /tmp, removed at the end)
//   --quick  trees of 1,000 and 10,000 files, large files of 8 MiB, one
//            repetition (CI-sized)
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "benchcommon.h"
#include "common/filetree.h"
#include "common/runprogram.h"
#include "extendfs/extendfsmanager.h"
#include "extendfs/linkfile.h"
#include "extendfs/pathbrowser.h"
#include "extendfs/relocation.h"
#include "extendfs/storagelocation.h"
#include "ombrixapi/apierror.h"
#include "platform/platformfs.h"
#include "system/streams/stoppable.h"

namespace {

namespace fs = std::filesystem;

constexpr unsigned kFilesPerDirectory = 50;
constexpr unsigned kSecondLevelPerFirst = 20;
const std::string kWalkRoot = "data/w";
const std::string kMoveRoot = "data/r";

[[noreturn]] void Die(const std::string& sWhat)
{
    std::fprintf(stderr, "bench_relocation: %s\n", sWhat.c_str());
    std::exit(1);
}

double Seconds()
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

std::string ReadWhole(const std::string& sPath)
{
    std::ifstream in(sPath, std::ios::binary);
    if (!in)
        Die("cannot read " + sPath);
    return ReadRestText(in);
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


// The activity the relocation reports to: never stopped, errors kept.
class CBenchActivity : public IStoppableErrorHolder {
public:
    void AddError(const CApiError& error) override { m_Errors.push_back(error); }
    void Stop() override {}
    void ReportStopReason(const char*) override {}
    void StopWithReason(int, const char*) override {}
    bool IsStopRequested() override { return false; }
    std::vector<CApiError> m_Errors;
};

// A tree of files on location 1 (group 0) with location 2 (group 1) to move
// it to; each Write makes the locations and the tree anew.
class CMoveTree {
public:
    CMoveTree(const std::string& sDir, unsigned nFiles, unsigned nLargeFiles, uint64_t nLargeBytes)
        : m_sDir(sDir), m_nFiles(nFiles), m_nLargeFiles(nLargeFiles), m_nLargeBytes(nLargeBytes)
    {
    }
    ~CMoveTree() { fs::remove_all(m_sDir); }

    std::string Root(int64_t nId) const { return m_sDir + "/loc" + std::to_string(nId) + "/"; }
    std::string CopyDir() const { return m_sDir + "/cp"; }
    size_t Files() const { return m_vPaths.size(); }
    uint64_t Bytes() const { return m_nBytes; }

    void Write()
    {
        fs::remove_all(m_sDir);
        for (int64_t nId : {1, 2})
            fs::create_directories(Root(nId) + "data");
        m_Manager.SetStorageLocations(
            new extendfs::CStorageLocation(1, Root(1), 100000000, 1LL << 50, 0, 0, 0, 0, 0),
            {new extendfs::CStorageLocation(2, Root(2), 100000000, 1LL << 50, 0, 0, 0, 0, 1)});
        m_vPaths.clear();
        m_nBytes = 0;
        std::mt19937 random(4711);
        std::string sContent;
        if (m_nLargeFiles > 0) {
            fs::create_directories(Root(1) + kMoveRoot + "/large");
            sContent.resize(1 << 20);
            for (unsigned i = 0; i < m_nLargeFiles; ++i) {
                const std::string sRel = kMoveRoot + "/large/l" + std::to_string(i);
                std::ofstream out(Root(1) + sRel, std::ios::binary);
                for (uint64_t nDone = 0; nDone < m_nLargeBytes; nDone += sContent.size()) {
                    for (char& c : sContent)
                        c = static_cast<char>(random());
                    out.write(sContent.data(), static_cast<std::streamsize>(
                                                   std::min<uint64_t>(sContent.size(), m_nLargeBytes - nDone)));
                }
                m_vPaths.push_back(sRel);
                m_nBytes += m_nLargeBytes;
            }
        }
        const unsigned nDirectories = (m_nFiles + kFilesPerDirectory - 1) / kFilesPerDirectory;
        const unsigned nFirst = (nDirectories + kSecondLevelPerFirst - 1) / kSecondLevelPerFirst;
        unsigned nLeft = m_nFiles;
        for (unsigned d = 0; d < nFirst; ++d) {
            for (unsigned e = 0; e < kSecondLevelPerFirst && nLeft > 0; ++e) {
                const std::string sSecond = kMoveRoot + "/d" + std::to_string(d) + "/e" + std::to_string(e);
                fs::create_directories(Root(1) + sSecond);
                for (unsigned f = 0; f < kFilesPerDirectory && nLeft > 0; ++f, --nLeft) {
                    const std::string sRel = sSecond + "/f" + std::to_string(f);
                    sContent.resize(random() % 4097);
                    for (char& c : sContent)
                        c = static_cast<char>(random());
                    std::ofstream(Root(1) + sRel, std::ios::binary).write(sContent.data(),
                                                                          static_cast<std::streamsize>(sContent.size()));
                    m_vPaths.push_back(sRel);
                    m_nBytes += sContent.size();
                }
            }
        }
        // On disk, as a location's data is long before it is retired (the
        // relocation forces its batches to disk, which would else write the
        // new tree out on its clock), and in the page cache, so that both
        // ways read from memory.
        Settle();
        for (const std::string& sRel : m_vPaths)
            ReadWhole(Root(1) + sRel);
    }
    // Writes out what the benchmark left unwritten (the tree, the other
    // way's copy), so that neither way pays for it.
    void Settle()
    {
        CApiError syncError;
        if (!platformfs::FileSystemSync({m_sDir}, syncError))
            Die("sync: " + syncError.m_sText);
    }

    void Copy()
    {
        std::string sOut;
        if (!RunProgram({"cp", "-a", Root(1) + kMoveRoot, CopyDir()}, "", sOut))
            Die("cp -a failed");
    }
    void Relocate()
    {
        CBenchActivity activity;
        int64_t nBytes = 0;
        const bool bOk = extendfs::RelocateTree(m_Manager, kMoveRoot, 1, 1, nullptr, activity, nBytes);
        if (!bOk || !activity.m_Errors.empty())
            Die("relocation: " + (activity.m_Errors.empty() ? std::string("failed") : activity.m_Errors[0].m_sText));
        if (static_cast<uint64_t>(nBytes) != m_nBytes)
            Die("relocation copied " + std::to_string(nBytes) + " of " + std::to_string(m_nBytes) + " bytes");
    }
    // Every file, read where its logical path leads now, equals the cp copy;
    // nothing of the tree is left on location 1.
    void Verify()
    {
        if (fs::exists(Root(1) + kMoveRoot))
            Die("the tree is still on location 1");
        for (const std::string& sRel : m_vPaths) {
            std::string sPhysical;
            CApiError err;
            if (!m_Manager.GetPhysicalPath(sRel.c_str(), sPhysical, err))
                Die(sRel + ": " + err.m_sText);
            if (sPhysical.rfind(Root(2), 0) != 0)
                Die(sRel + " is not on location 2");
            const std::string sCopied = CopyDir() + sRel.substr(kMoveRoot.size());
            if (ReadWhole(sPhysical) != ReadWhole(sCopied))
                Die(sRel + " differs from its cp copy");
        }
    }

private:
    std::string m_sDir;
    unsigned m_nFiles;
    unsigned m_nLargeFiles;
    uint64_t m_nLargeBytes;
    extendfs::CExtendFSManager m_Manager;
    std::vector<std::string> m_vPaths;
    uint64_t m_nBytes = 0;
};

// Median seconds of relocation and cp over the repetitions.
void MeasureMove(CMoveTree& tree, unsigned nReps, double& rdMove, double& rdCopy)
{
    std::vector<double> vMove;
    std::vector<double> vCopy;
    for (unsigned r = 0; r < nReps; ++r) {
        // The relocation takes the tree away: when it goes first, the tree
        // is written anew (untimed) for cp.  The first repetition copies
        // first, so that the relocated tree can be compared with the copy.
        tree.Write();
        for (int nTurn = 0; nTurn < 2; ++nTurn) {
            if ((nTurn + r) % 2 == 1) {
                tree.Settle();
                const double t0 = Seconds();
                tree.Relocate();
                vMove.push_back(Seconds() - t0);
            } else {
                if (nTurn == 1)
                    tree.Write();
                tree.Settle();
                const double t0 = Seconds();
                tree.Copy();
                vCopy.push_back(Seconds() - t0);
            }
        }
        if (r == 0)
            tree.Verify();
    }
    rdMove = Median(vMove);
    rdCopy = Median(vCopy);
}

}  // namespace

int main(int argc, char** argv)
{
    std::string sDir;
    std::vector<unsigned> vSizes{1000, 10000, 100000};
    uint64_t nLargeMiB = 64;
    CBenchOptions common{0, 3, 0};
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--dir" && i + 1 < argc) {
            sDir = argv[++i];
        } else if (arg == "--large-mib" && i + 1 < argc) {
            nLargeMiB = std::max(1ull, std::strtoull(argv[++i], nullptr, 10));
        } else if (arg == "--quick") {
            vSizes = {1000, 10000};
            nLargeMiB = 8;
            common.nReps = 1;
        } else if (arg == "--files" && i + 1 < argc) {
            vSizes.clear();
            for (const char* p = argv[++i]; *p != '\0';) {
                char* pEnd = nullptr;
                const unsigned long nFiles = std::strtoul(p, &pEnd, 10);
                if (pEnd == p || nFiles == 0)
                    break;
                vSizes.push_back(static_cast<unsigned>(nFiles));
                p = *pEnd == ',' ? pEnd + 1 : pEnd;
            }
            if (vSizes.empty()) {
                std::fprintf(stderr, "bench_relocation: --files wants sizes like 1000,10000\n");
                return 2;
            }
        } else if (!TakeCommonOption(argc, argv, i, common)) {
            std::fprintf(stderr,
                         "usage: bench_relocation [--reps N] [--dir DIR] [--large-mib N] [--files N,...] [--quick]\n");
            return 2;
        }
    }
    if (!InstallBenchResources())
        return 1;
    // A line at a time, so that a long run shows its rows as they come.
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    bool bOwnDir = false;
    if (sDir.empty()) {
        sDir = MakeScratchDir("bench_relocation");
        if (sDir.empty())
            Die("cannot make a scratch directory");
        bOwnDir = true;
    }
    std::printf("bench_relocation: median of %u, in %s\n\n", common.nReps, sDir.c_str());

    std::printf("relocation against cp -a\n");
    std::printf("%-8s %8s %10s %12s %12s %10s %10s %8s\n", "tree", "files", "MiB", "relocate s", "cp s", "us/file",
                "cp us/file", "ratio");
    std::vector<double> vMovePerFile;
    std::vector<double> vCopyPerFile;
    for (const unsigned nFiles : vSizes) {
        CMoveTree tree(sDir + "/move", nFiles, 0, 0);
        double dMove = 0;
        double dCopy = 0;
        MeasureMove(tree, common.nReps, dMove, dCopy);
        const double dFiles = static_cast<double>(tree.Files());
        vMovePerFile.push_back(dMove * 1e6 / dFiles);
        vCopyPerFile.push_back(dCopy * 1e6 / dFiles);
        std::printf("%-8s %8zu %10.1f %12.4f %12.4f %10.1f %10.1f %8.2f\n", "small", tree.Files(),
                    static_cast<double>(tree.Bytes()) / (1 << 20), dMove, dCopy, vMovePerFile.back(),
                    vCopyPerFile.back(), dMove / dCopy);
        NoteRatio("relocate, " + std::to_string(tree.Files()) + " small files", "cp -a", dMove / dCopy,
                  vMovePerFile.back() / vMovePerFile.front());
    }
    {
        CMoveTree tree(sDir + "/move", 0, 4, nLargeMiB << 20);
        double dMove = 0;
        double dCopy = 0;
        MeasureMove(tree, common.nReps, dMove, dCopy);
        const double dMiB = static_cast<double>(tree.Bytes()) / (1 << 20);
        std::printf("%-8s %8zu %10.1f %12.4f %12.4f %10.1f %10.1f %8.2f   (%.0f MiB/s, cp %.0f MiB/s)\n", "large",
                    tree.Files(), dMiB, dMove, dCopy, dMove * 1e6 / static_cast<double>(tree.Files()),
                    dCopy * 1e6 / static_cast<double>(tree.Files()), dMove / dCopy, dMiB / dMove, dMiB / dCopy);
        NoteRatio("relocate, " + std::to_string(tree.Files()) + " large files", "cp -a", dMove / dCopy);
    }

    std::printf("\nwalker against find\n");
    std::printf("%-8s %8s %9s %12s %12s %10s %8s\n", "layout", "files", "entries", "walker s", "find s", "us/entry",
                "ratio");
    std::vector<double> vWalkPerEntry;
    std::vector<double> vFindPerEntry;
    double dFirstWalkPerEntry = 0;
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
            const double dEntries = static_cast<double>(tree.Entries());
            if (!bLinked) {
                vWalkPerEntry.push_back(dWalker * 1e6 / dEntries);
                vFindPerEntry.push_back(dFind * 1e6 / dEntries);
            }
            std::printf("%-8s %8u %9zu %12.4f %12.4f %10.3f %8.2f\n", bLinked ? "linked" : "plain", nFiles,
                        tree.Entries(), dWalker, dFind, dWalker * 1e6 / dEntries, dWalker / dFind);
            const double dPerEntry = dWalker * 1e6 / dEntries;
            if (nFiles == vSizes.front())
                dFirstWalkPerEntry = dPerEntry;
            NoteRatio(std::string("walk, ") + (bLinked ? "linked" : "plain") + ", " + std::to_string(tree.Entries()) +
                          " entries",
                      "find", dWalker / dFind, dPerEntry / dFirstWalkPerEntry);
        }
    }

    std::printf("\ngrowth (time per entry, %u files over %u files; 1.00 is linear)\n", vSizes.back(), vSizes.front());
    std::printf("  relocate %.2f   cp -a %.2f   walker (plain) %.2f   find %.2f\n",
                vMovePerFile.back() / vMovePerFile.front(), vCopyPerFile.back() / vCopyPerFile.front(),
                vWalkPerEntry.back() / vWalkPerEntry.front(), vFindPerEntry.back() / vFindPerEntry.front());
    PrintRatioLines();
    if (bOwnDir)
        fs::remove_all(sDir);
    return 0;
}
