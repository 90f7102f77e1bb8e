// The scan that opens a storage retirement (ScanRetiredLocation,
// activity/maintenance/retirestoragescan.h: RetireStorageAdd's walk of the
// retired location into its pieces) against `find` over the same tree, in
// one run: the ratio at each size and how each way's time per set folder
// grows with the tree.
//
// - Trees of 1,000, 10,000 and 100,000 backup-set folders (empty), 10 to a
//   client, 10 clients to an account, laid out by the live path manager
//   ("data/<bucket>/<account>/<client>/<set>"), each client with its library
//   folder "cln", every account with "acc", and the public library "pub", on
//   location 1 (extension group 1: retired); location 2 (group 0) takes the
//   folders' presence.
// - "scan": ScanRetiredLocation of location 1, as RetireStorageAdd runs it:
//   the data folder, every bucket, account and client folder relocated (a
//   new folder on location 2 with a link file to location 1 for each child,
//   synced as the server writes them), the pieces listed.  No database: the
//   storage groups read 0.
// - "find": `find` over location 1's data folder, started without a shell
//   (its time includes the start of the program).
// - Each repetition writes the tree anew and forces it to disk (untimed:
//   otherwise the scan's first sync would write the tree's own creation
//   back), and runs find first, so both read from the page cache.  The first repetition checks the pieces:
//   one per set, client, client library, account, account library, the
//   public library and the data folder; the run fails otherwise.
// - ratio = scan time / find time; "us/set" shows the growth.  "find+sync":
//   find followed by one `sync -f` of location 2 (the scan forces what it
//   writes to disk, find writes nothing), an extra figure beside find's.
//
// The scan writes a link file for every entry of every folder it walks
// (one per set folder, most of them); the folders of one level are
// relocated together, up to a thousand at a time, with one forcing to disk
// for all of their links: its time per set is a small file written and
// renamed and a share of those few syncs, where find only reads the
// directories; both grow about linearly.
//
// Usage: bench_retirescan [--reps N] [--dir DIR] [--quick]
//   --dir    where the trees go (default: a new directory under $TMPDIR or
//            /tmp, removed at the end)
//   --quick  trees of 1,000 and 10,000 sets, one repetition
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "activity/maintenance/retirestoragescan.h"
#include "benchcommon.h"
#include "common/runprogram.h"
#include "extendfs/extendfsmanager.h"
#include "extendfs/pathmanager.h"
#include "extendfs/storagelocation.h"
#include "ombrixapi/apierror.h"
#include "platform/platformfs.h"

namespace {

namespace fs = std::filesystem;

constexpr unsigned kSetsPerClient = 10;
constexpr unsigned kClientsPerAccount = 10;

[[noreturn]] void Die(const std::string& sWhat)
{
    std::fprintf(stderr, "bench_retirescan: %s\n", sWhat.c_str());
    std::exit(1);
}

double Seconds()
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

class CRetireTree {
public:
    CRetireTree(const std::string& sDir, unsigned nSets) : m_sDir(sDir), m_nSets(nSets) {}
    ~CRetireTree() { fs::remove_all(m_sDir); }

    std::string Root(int64_t nId) const { return m_sDir + "/loc" + std::to_string(nId) + "/"; }

    // The locations and the tree anew; the pieces the scan must find.
    size_t Write()
    {
        fs::remove_all(m_sDir);
        for (int64_t nId : {1, 2})
            for (const char* pszFolder : {"data", "tmp", "trash"})
                fs::create_directories(Root(nId) + pszFolder);
        g_sPathManager.GetExtendFS()->SetStorageLocations(
            new extendfs::CStorageLocation(1, Root(1), 100000000, 1LL << 50, 0, 0, 0, 0, 1),
            {new extendfs::CStorageLocation(2, Root(2), 100000000, 1LL << 50, 0, 0, 0, 0, 0)});
        size_t nPieces = 2;   // "data/" and "pub"
        std::string sShared;
        g_sPathManager.GetAccountPath(sShared, 0, 0);
        fs::create_directories(Root(1) + sShared);
        const unsigned nClients = (m_nSets + kSetsPerClient - 1) / kSetsPerClient;
        for (unsigned c = 0; c < nClients; ++c) {
            const int64_t nAccount = 1 + c / kClientsPerAccount;
            const int64_t nClient = 1 + c;
            if (c % kClientsPerAccount == 0) {
                std::string sLibrary;
                g_sPathManager.GetAccountPath(sLibrary, nAccount, 0);
                fs::create_directories(Root(1) + sLibrary);
                nPieces += 2;
            }
            std::string sLibrary;
            g_sPathManager.GetAccountPath(sLibrary, nAccount, nClient);
            fs::create_directories(Root(1) + sLibrary);
            nPieces += 2;
            for (unsigned s = 0; s < kSetsPerClient && c * kSetsPerClient + s < m_nSets; ++s) {
                std::string sSet;
                g_sPathManager.GetSetPath(sSet, nAccount, nClient, 1 + s);
                fs::create_directories(Root(1) + sSet);
                ++nPieces;
            }
        }
        return nPieces;
    }

private:
    std::string m_sDir;
    unsigned m_nSets;
};

struct SRow {
    unsigned nSets = 0;
    double dScan = 0;
    double dFind = 0;
    double dFindSync = 0;
};

} // namespace

int main(int argc, char** argv)
{
    CBenchOptions opt{0, 1, 0};
    bool bQuick = false;
    std::string sDir;
    for (int i = 1; i < argc; ++i) {
        if (!TakeRunOption(argc, argv, i, opt, bQuick, sDir))
            Die(std::string("unknown option ") + argv[i]);
    }
    if (!InstallBenchResources())
        return 1;
    const bool bOwnDir = sDir.empty();
    if (bOwnDir && (sDir = MakeScratchDir("bench_retirescan")).empty())
        Die("cannot make a scratch directory");
    const std::vector<unsigned> sizes = bQuick ? std::vector<unsigned>{1000, 10000}
                                               : std::vector<unsigned>{1000, 10000, 100000};
    std::vector<SRow> rows;
    std::printf("%8s %10s %10s %8s %9s %9s %12s %10s\n", "sets", "scan s", "find s", "ratio", "us/set", "find us",
                "find+sync s", "ratio");
    for (unsigned nSets : sizes) {
        CRetireTree tree(sDir + "/t" + std::to_string(nSets), nSets);
        std::vector<double> vScan, vFind, vFindSync;
        for (unsigned r = 0; r < opt.nReps; ++r) {
            const size_t nExpected = tree.Write();
            CApiError syncError;
            if (!platformfs::FileSystemSync({tree.Root(1), tree.Root(2)}, syncError))
                Die("sync: " + syncError.m_sText);
            std::string sOut;
            const double tFind = Seconds();
            if (!RunProgram({"find", tree.Root(1) + "data"}, "", sOut))
                Die("find failed");
            vFind.push_back(Seconds() - tFind);
            if (!RunProgram({"sync", "-f", tree.Root(2)}, "", sOut))
                Die("sync -f failed");
            vFindSync.push_back(Seconds() - tFind);
            std::vector<RetireStorageRequest> pieces;
            const double tScan = Seconds();
            ScanRetiredLocation(*g_sPathManager.GetExtendFS(), 1, pieces);
            vScan.push_back(Seconds() - tScan);
            if (r == 0 && pieces.size() != nExpected)
                Die("the scan found " + std::to_string(pieces.size()) + " pieces of " + std::to_string(nExpected));
        }
        SRow row{nSets, Median(vScan), Median(vFind), Median(vFindSync)};
        rows.push_back(row);
        std::printf("%8u %10.3f %10.3f %8.2f %9.1f %9.1f %12.3f %10.2f\n", nSets, row.dScan, row.dFind,
                    row.dScan / row.dFind, row.dScan / nSets * 1e6, row.dFind / nSets * 1e6, row.dFindSync,
                    row.dScan / row.dFindSync);
        std::fflush(stdout);
    }
    g_sPathManager.GetExtendFS()->SetStorageLocations(nullptr, {});
    for (const SRow& row : rows)
        NoteRatio("scan of a retired location, " + std::to_string(row.nSets) + " sets", "find", row.dScan / row.dFind,
                  PerItemGrowth(rows.front().nSets, rows.front().dScan, row.nSets, row.dScan));
    for (const SRow& row : rows)
        NoteRatio("scan of a retired location, " + std::to_string(row.nSets) + " sets", "find + sync -f",
                  row.dScan / row.dFindSync,
                  PerItemGrowth(rows.front().nSets, rows.front().dScan, row.nSets, row.dScan));
    PrintRatioLines();
    if (bOwnDir)
        fs::remove_all(sDir);
    return 0;
}
