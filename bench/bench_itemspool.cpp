// The archive item queue's spool file (activity/archiving/archiveitemqueue.h)
// written and replayed, against dd moving the same bytes, in the same run:
//   - spool: a queue of an archive request adds --items items (default
//     1,000,000; one generation each, 20 bytes in the file) and finishes
//     adding (which forces the file to disk); the clock runs from the
//     queue's making until FinishAdding returns.
//     Reference: dd of the finished spool file to a new file in the same
//     folder, bs=64k, conv=fsync (its start counted).
//   - replay: a new queue of the same request takes every group back
//     (10,000 items a batch); the clock runs until the queue says no more
//     items will come.  Reference: dd of the spool file to /dev/null,
//     bs=64k.  Both read from the page cache.
// ratio = our time / dd's (larger is slower); median of --reps (default 3),
// the two ways alternating.  The run checks the file's size and that every
// item comes back once, in order.
//
// Usage: bench_itemspool [--items N] [--reps N] [--quick] [--dir DIR]
//   --quick  100,000 items, one repetition
#include <sys/stat.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "activity/archiving/archiveitemqueue.h"
#include "benchcommon.h"
#include "benchshell.h"
#include "common/overridesettings.h"
#include "ombrixapi/apierror.h"

namespace benchitemspool {

constexpr int64_t kRequestId = 4711;

// Adds the items and finishes; the seconds, or -1 on failure.
double Spool(int64_t nItems)
{
    const BenchClock::time_point t = BenchClock::now();
    CArchiveItemQueue queue(kRequestId);
    CApiError error;
    ArchiveItem item;
    item.nDirectoryNumber = 1;
    item.nEntryNumber = 0;
    item.generations = {0};
    for (int64_t i = 0; i < nItems; ++i) {
        item.nDirectoryId = i;
        item.generations[0] = i;
        if (!queue.AddItem(item, error)) {
            std::fprintf(stderr, "AddItem: %s\n", error.m_sText.c_str());
            return -1;
        }
    }
    if (!queue.FinishAdding(error)) {
        std::fprintf(stderr, "FinishAdding: %s\n", error.m_sText.c_str());
        return -1;
    }
    return SecondsSince(t);
}

// Takes every group back, checking each; the seconds, or -1 on failure.
double Replay(int64_t nItems)
{
    const BenchClock::time_point t = BenchClock::now();
    CArchiveItemQueue queue(kRequestId);
    CApiError error;
    int64_t nTaken = 0;
    for (;;) {
        bool bTaken = false;
        DirectoryRequest request;
        if (!queue.GetNextItem(bTaken, request, error)) {
            std::fprintf(stderr, "GetNextItem: %s\n", error.m_sText.c_str());
            return -1;
        }
        if (!bTaken)
            break;
        if (request.nDirectoryId != nTaken || request.entries.size() != 1 || request.entries.begin()->second.size() != 1 ||
            request.entries.begin()->second[0] != nTaken) {
            std::fprintf(stderr, "item %lld came back wrong\n", static_cast<long long>(nTaken));
            return -1;
        }
        ++nTaken;
    }
    if (nTaken != nItems) {
        std::fprintf(stderr, "%lld items came back, %lld spooled\n", static_cast<long long>(nTaken),
                     static_cast<long long>(nItems));
        return -1;
    }
    return SecondsSince(t);
}

int Main(int argc, char** argv)
{
    CBenchOptions opt{1, 3, 1};
    bool bQuick = false;
    std::string sDir;
    int64_t nItems = 1000000;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--items" && i + 1 < argc) {
            nItems = std::max<int64_t>(1, std::strtoll(argv[++i], nullptr, 10));
        } else if (!TakeRunOption(argc, argv, i, opt, bQuick, sDir)) {
            std::fprintf(stderr, "usage: bench_itemspool [--items N] [--reps N] [--quick] [--dir DIR]\n");
            return 2;
        }
    }
    if (bQuick) {
        nItems = 100000;
        opt.nReps = 1;
    }
    if (!InstallBenchResources())
        return 1;
    const bool bOwnDir = sDir.empty();
    if (bOwnDir)
        sDir = MakeScratchDir("bench_itemspool");
    if (sDir.empty()) {
        std::perror("scratch directory");
        return 1;
    }
    COverrideSettings settings;
    settings.SetBackupRoot(sDir + "/");
    const std::string sFolder = sDir + "/zek_pitc";
    const std::string sSpool = sFolder + "/pitc_" + std::to_string(kRequestId) + ".dat";
    const std::string sCopy = sFolder + "/copy.dat";

    std::vector<double> ours[2], dd[2];
    bool bFailed = false;
    for (unsigned nRep = 0; nRep < opt.nReps && !bFailed; ++nRep) {
        std::error_code ec;
        std::filesystem::remove(sSpool, ec);
        std::filesystem::remove(sCopy, ec);
        const double dSpool = Spool(nItems);
        const auto nSize = std::filesystem::file_size(sSpool, ec);
        if (dSpool < 0 || ec || nSize != static_cast<uintmax_t>(8 + 20 * nItems)) {
            std::fprintf(stderr, "spool file: %llu bytes\n", static_cast<unsigned long long>(nSize));
            bFailed = true;
            break;
        }
        const double dCopy =
            TimeShell("dd if=" + Quoted(sSpool) + " of=" + Quoted(sCopy) + " bs=64k conv=fsync status=none");
        // Alternate which way reads first.
        double dReplay = 0, dRead = 0;
        if (nRep % 2 == 0) {
            dReplay = Replay(nItems);
            dRead = TimeShell("dd if=" + Quoted(sSpool) + " of=/dev/null bs=64k status=none");
        } else {
            dRead = TimeShell("dd if=" + Quoted(sSpool) + " of=/dev/null bs=64k status=none");
            dReplay = Replay(nItems);
        }
        if (dCopy < 0 || dReplay < 0 || dRead < 0) {
            bFailed = true;
            break;
        }
        ours[0].push_back(dSpool);
        dd[0].push_back(dCopy);
        ours[1].push_back(dReplay);
        dd[1].push_back(dRead);
    }
    if (bOwnDir) {
        std::error_code ec;
        std::filesystem::remove_all(sDir, ec);
    }
    if (bFailed)
        return 1;

    const char* names[2] = {"spool", "replay"};
    const char* refs[2] = {"dd to a new file, bs=64k, conv=fsync", "dd to /dev/null, bs=64k"};
    std::printf("%-8s %12s %10s %10s %8s\n", "way", "items", "ours s", "dd s", "ratio");
    for (int n = 0; n < 2; ++n) {
        const double dOurs = Median(ours[n]);
        const double dRef = Median(dd[n]);
        std::printf("%-8s %12lld %10.3f %10.3f %8.2f\n", names[n], static_cast<long long>(nItems), dOurs, dRef,
                    dOurs / dRef);
        NoteRatio(std::string("archive item spool, ") + names[n] + " of " + std::to_string(nItems) + " items",
                  refs[n], dOurs / dRef);
    }
    PrintRatioLines();
    return 0;
}

}  // namespace benchitemspool

int main(int argc, char** argv)
{
    return benchitemspool::Main(argc, argv);
}
