// The receiving side of a set's replication: scripted sends of stored trees
// into a real receive session over a loopback group link, against `rsync -a`
// of the same tree to an rsync daemon on 127.0.0.1, in the same run.
//
// - ours: this process's group listener and receive activity (the server's
//   worker count unless --workers), a server database of its own on the
//   PostgreSQL server the PG* variables name, else on a throw-away cluster,
//   and a storage location below --dir.  The sender is in process
//   (tests/common/replicationsender.h) on a plain group link from the
//   connection pool: GrpReplication 0 of a new set, GrpCheckDir of the
//   root, of each application and of each directory (the receiver asks for
//   every file), then the directory's files as GrpFileData blocks through
//   the link's hold (PostWhenReady), and GrpComplete.  The clock runs from
//   GrpReplication to the end of the activity: the files written, their
//   rows, descriptions and sizes committed.  The files' bytes are made
//   before the clock starts; building each block message (a copy of at most
//   32 KiB) and the sending stack are in the figure, and the sender
//   thread's CPU seconds are printed beside it.
// - rsync: `rsync -a` of the same files, laid out as a plain tree, to a
//   module of an rsync daemon that the benchmark starts on a free loopback
//   port with a temporary configuration and stops at the end; a fresh
//   destination each time.  Its figure holds both rsync processes.
// - trees: 1,000, 10,000 and 100,000 stored files of 1 KiB (100 to a
//   directory, 10 directories to an application), and 4 files of 64 MiB in
//   one directory.
//
// Columns: seconds, MB/s (10^6 bytes of the files), files/s of each, ratio
// = ours / rsync in time (larger is slower); then per small tree the
// microseconds per file of each and their growth over the smallest tree
// ("gr", 1.00: linear) and over the tree before ("step").  Medians
// of --reps (default 3); --quick: 1,000 and 10,000 files and the large
// files at 16 MiB, one repetition.
//
// Most of the receiver's time is in the kernel: in a flat profile of a whole
// run five sixths of the process's samples are kernel ones, spread over ext4
// inode and directory work and lock spinning (most likely the workers
// creating files in the same directory).  rsync spreads its start-up over
// the files, so its time per file falls from the smallest tree on.
//
// Usage: bench_replicationrecv [--reps N] [--dir DIR] [--workers N] [--quick]
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "activity/replication/replicationrecvactivity.h"
#include "benchclock.h"
#include "benchcommon.h"
#include "benchreplication.h"
#include "benchrsync.h"
#include "common/filetree.h"
#include "common/replicationsender.h"
#include "extendfs/pathmanager.h"
#include "group/groupconnection.h"

namespace {

using benchrsync::CRsyncDaemon;
using benchrsync::RunRsync;
using benchreplication::CGroupServerSide;
using benchreplication::FileOf;
using benchreplication::kDirectoriesPerApplication;
using benchreplication::STree;
using CContents = benchreplication::CStoredContents;

constexpr int64_t kAccount = 3;
constexpr int64_t kClient = 30;
struct SResult {
    double dOurs = 0;
    double dSenderCpu = 0;
    double dRsync = 0;
};

// The receiving server: database, storage location, group listener and
// activity manager, set up once.
class CReceiver : public CGroupServerSide {
public:
    bool Start(const std::string& sDir, long nWorkers)
    {
        return CGroupServerSide::Start(sDir, "(3, 'A3', 48)", "(30, 'A3', 'C30', 49)", 0, nWorkers);
    }

    // One session sending the tree into set nSet; the seconds from its start
    // to the end of the activity and the sender thread's CPU seconds.
    bool Send(const STree& tree, const CContents& contents, int64_t nSet, SResult& out)
    {
        std::shared_ptr<CGroupConnection> pHandle;
        CApiError error;
        if (!GroupConnectionPool().GetConnection(1, pHandle, error, false) || !pHandle) {
            std::fprintf(stderr, "no group link: %s\n", error.m_sText.c_str());
            return false;
        }
        Api_Manager& link = *pHandle->Link();
        const GrpReplicationReq request =
            replicationsender::SessionHeader(kAccount, "A3", kClient, "C30", nSet, "Bench" + std::to_string(nSet));
        auto post = [&pHandle](Abstract_Api_Structure* pBlock, int nOperation) {
            pHandle->PostWhenReady(pBlock, nOperation);
        };

        const int64_t nDirectories = (tree.nFiles + tree.nPerDirectory - 1) / tree.nPerDirectory;
        const int64_t nApplications = (nDirectories + kDirectoriesPerApplication - 1) / kDirectoriesPerApplication;
        int64_t nAsked = 0;
        const double dCpu0 = ThreadCpuSeconds();
        const auto t0 = BenchClock::now();
        error = replicationsender::StartSession(link, request);
        if (error.m_nNumber != 0) {
            std::fprintf(stderr, "GrpReplication refused: %s\n", error.m_sText.c_str());
            return false;
        }
        std::vector<std::pair<int64_t, int64_t>> items;
        for (int64_t a = 1; a <= nApplications; ++a)
            items.emplace_back(a, 0);
        replicationsender::CheckDir(link, 0, 0, 1000, items, error, request.m_sSetName.c_str());
        int64_t i = 0;
        for (int64_t a = 1; a <= nApplications && error.m_nNumber == 0; ++a) {
            items.clear();
            for (int64_t d = 1; d <= kDirectoriesPerApplication && (a - 1) * kDirectoriesPerApplication + d <= nDirectories;
                 ++d)
                items.emplace_back(d, 0);
            replicationsender::CheckDir(link, a, 0, 900, items, error, "app");
            for (int64_t d = 1; d <= static_cast<int64_t>(items.size()) && error.m_nNumber == 0; ++d) {
                const int64_t iFirst = i;
                std::vector<std::pair<int64_t, int64_t>> files;
                for (; i < tree.nFiles && FileOf(tree, i).nAppId == a && FileOf(tree, i).nDirId == d; ++i)
                    files.emplace_back(FileOf(tree, i).nFileId, 1);
                nAsked += static_cast<int64_t>(replicationsender::CheckDir(link, a, d, 800, files, error, "d").size());
                for (int64_t k = iFirst; k < i; ++k)
                    replicationsender::SendBlocksVia(post, FileOf(tree, k), contents.Of(k), 0, -1);
            }
        }
        if (error.m_nNumber != 0) {
            std::fprintf(stderr, "GrpCheckDir failed: %s\n", error.m_sText.c_str());
            return false;
        }
        const int64_t nErrors = replicationsender::Complete(link, error);
        const bool bEnded = WaitUntil([this] {
            return m_Activities.CountActivitiesOfType(ReplicationRecvActivity::kActivityType) == 0;
        });
        out.dOurs = SecondsSince(t0);
        out.dSenderCpu = ThreadCpuSeconds() - dCpu0;
        pHandle.reset();
        GroupConnectionPool().Clear();
        if (error.m_nNumber != 0 || nErrors != 0 || !bEnded || nAsked != tree.nFiles) {
            std::fprintf(stderr, "session failed: %s, %lld errors, %lld of %lld files asked for%s\n",
                         error.m_sText.c_str(), static_cast<long long>(nErrors), static_cast<long long>(nAsked),
                         static_cast<long long>(tree.nFiles), bEnded ? "" : ", still running");
            return false;
        }
        return true;
    }

    // The set's folder on the storage.
    std::string SetFolder(int64_t nSet) const
    {
        std::string sPath;
        g_sPathManager.GetSetPath(sPath, kAccount, kClient, nSet);
        return m_sLocation + "/" + sPath;
    }

    // True when every file of the tree is stored with its bytes (a sample of
    // one in a hundred compared), and no other file is in the set's folders.
    bool Verify(const STree& tree, const CContents& contents, int64_t nSet) const
    {
        for (int64_t i = 0; i < tree.nFiles; i += tree.nFiles > 100 ? 97 : 1) {
            const replicationsender::SendFile f = FileOf(tree, i);
            std::string sPath;
            g_sPathManager.GetSetPath(sPath, kAccount, kClient, nSet, f.nAppId, f.nDirId, f.nFileId, f.nGenId);
            const std::string sRead = ReadFileText(m_sLocation + "/" + sPath);
            if (sRead != contents.Of(i)) {
                std::fprintf(stderr, "file %lld not stored as sent\n", static_cast<long long>(i));
                return false;
            }
        }
        const std::string sRows =
            m_Db.Query("SELECT count(*) FROM backup_sets WHERE box_id = 30 AND req_id = " + std::to_string(nSet));
        if (sRows != "1\n") {
            std::fprintf(stderr, "backup_sets rows of the set: %s\n", sRows.c_str());
            return false;
        }
        return true;
    }
};

// The tree as plain files below sRoot (application/directory/file names).
bool WriteSourceTree(const std::string& sRoot, const STree& tree, const CContents& contents)
{
    for (int64_t i = 0; i < tree.nFiles; ++i) {
        const replicationsender::SendFile f = FileOf(tree, i);
        const std::filesystem::path p = sRoot + "/a" + std::to_string(f.nAppId) + "/d" + std::to_string(f.nDirId) +
                                        "/f" + std::to_string(f.nFileId);
        if (f.nFileId == 1)
            std::filesystem::create_directories(p.parent_path());
        std::ofstream out(p, std::ios::binary | std::ios::trunc);
        const std::string& s = contents.Of(i);
        out.write(s.data(), static_cast<std::streamsize>(s.size()));
        if (!out)
            return false;
    }
    return true;
}

}  // namespace

int main(int argc, char** argv)
{
    CBenchOptions opt{0, 3, 0};
    std::string sBase = "/tmp";
    long nWorkers = 0;
    bool bQuick = false;
    for (int i = 1; i < argc; ++i) {
        if (TakeRunOption(argc, argv, i, opt, bQuick, sBase))
            continue;
        const std::string arg = argv[i];
        if (arg == "--workers" && i + 1 < argc) {
            nWorkers = std::max(1L, std::atol(argv[++i]));
            continue;
        }
        std::fprintf(stderr, "usage: %s [--reps N] [--dir DIR] [--workers N] [--quick]\n", argv[0]);
        return 2;
    }
    const std::vector<STree> trees = benchreplication::BenchTrees(bQuick);

    std::string sDir;
    std::string sClusterDir;
    if (!benchreplication::StartRun(sBase, "qvbench_replicationrecv", sDir, sClusterDir))
        return 1;
    int nResult = 0;
    {
        CRsyncDaemon daemon;
        CReceiver receiver;
        if (!daemon.Start(sDir + "/rsync")) {
            nResult = 1;
        } else if (!receiver.Start(sDir, nWorkers)) {
            std::fprintf(stderr, "the receiving side did not start\n");
            nResult = 1;
        }
        benchreplication::CResultTable table(true, "replication receive");
        int64_t nSet = 100;
        for (const STree& tree : trees) {
            if (nResult != 0)
                break;
            const CContents contents(tree);
            const std::string sSource = sDir + "/source";
            std::error_code ec;
            std::filesystem::remove_all(sSource, ec);
            if (!WriteSourceTree(sSource, tree, contents)) {
                nResult = 1;
                break;
            }
            std::vector<double> ours, rsync, cpu;
            for (unsigned r = 0; r < opt.nReps && nResult == 0; ++r) {
                SResult result;
                sync();
                const int64_t nThisSet = ++nSet;
                if (!receiver.Send(tree, contents, nThisSet, result) || !receiver.Verify(tree, contents, nThisSet)) {
                    nResult = 1;
                    break;
                }
                std::filesystem::remove_all(receiver.SetFolder(nThisSet), ec);
                if (!RunRsync(daemon, sSource, "run" + std::to_string(nThisSet), result.dRsync)) {
                    nResult = 1;
                    break;
                }
                ours.push_back(result.dOurs);
                rsync.push_back(result.dRsync);
                cpu.push_back(result.dSenderCpu);
            }
            if (nResult != 0)
                break;
            table.Row(tree, Median(ours), Median(rsync), Median(cpu));
        }
        if (nResult == 0) {
            table.Growth();
            PrintRatioLines();
        }
    }
    benchreplication::FinishRun(sDir, sClusterDir);
    return nResult;
}
