// The sending side of a set's replication: the real send activity reading a
// stored tree of server A's and sending it over a loopback group link into
// the real receive activity of B's side, both in this process, against
// `rsync -a` of the same stored tree to an rsync daemon on 127.0.0.1, in
// the same run.
//
// - ours: one server database of its own (the PostgreSQL server the PG*
//   variables name, else a throw-away cluster), one storage location below
//   --dir, this process's group listener and activity manager.  The stored
//   tree is client 30's set; B's side is a mirror client of another
//   account, so what arrives lands beside the source: each repetition
//   sends to a fresh mirror client.  The link is a plain group link from
//   the connection pool; GrpReplication opens the mirror's receive session
//   on it and ReplicationSendActivity (the server's send workers,
//   configuration id 60, unless --send-workers) walks the set: GrpCheckDir
//   of the root, of each application and of each directory, then every
//   file the receiver asks for through the stored-file sender, then
//   GrpComplete.  The clock runs from GrpReplication to the end of both
//   activities (files written, their descriptions, rows and sizes
//   committed; no sync on either side).
// - rsync: `rsync -a` of the stored tree's folder on the storage (the same
//   files, directory descriptions included) to a module of an rsync daemon
//   started on a free loopback port and stopped at the end; a fresh
//   destination each time.  Its figure holds both rsync processes.
// - trees: 1,000, 10,000 and 100,000 stored files of 1 KiB (100 to a
//   directory, 10 directories to an application), and 4 files of 64 MiB in
//   one directory.
//
// Columns: seconds, MB/s (10^6 bytes of the files), files/s of each, ratio
// = ours / rsync in time (larger is slower); then per small tree the
// microseconds per file of each and their growth over the smallest tree
// ("gr", 1.00: linear) and over the tree before ("step").  Medians of
// --reps (default 3); --quick: 1,000 and 10,000 files and the large files
// at 16 MiB, one repetition.
//
// The small files are at rsync's speed from 10,000 files on although every
// file crosses the link as blocks with digests and the receiver writes them
// into its directories' file stores.  The large files take about twice
// rsync's time: the sender reads each block, adds it to the file's running
// MD5 digest and copies it into its message, the receiver writes it, both in
// this one process.  More send workers do not help them: four files in one
// directory are four work items on the one stream of the link.  A flat
// profile is mostly kernel time (thread wake-ups, the file system, loopback
// TCP), the digest about 3%.
//
// Usage: bench_replicationsend [--reps N] [--dir DIR] [--send-workers N]
//                              [--recv-workers N] [--quick]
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
#include "activity/replication/replicationsendactivity.h"
#include "benchclock.h"
#include "benchcommon.h"
#include "benchreplication.h"
#include "benchrsync.h"
#include "common/filetree.h"
#include "common/replicationsender.h"
#include "extendfs/pathmanager.h"
#include "group/groupconnection.h"
#include "group/groupreplicationstart.h"
#include "ombrixapi/records/grpreplicationrecords.h"

namespace {

using benchrsync::CRsyncDaemon;
using benchrsync::RunRsync;
using benchreplication::CGroupServerSide;
using benchreplication::DirectoriesOf;
using benchreplication::FileOf;
using benchreplication::kDirectoriesPerApplication;
using benchreplication::STree;
using CSendContents = benchreplication::CStoredContents;

constexpr int64_t kSourceAccount = 3;
constexpr int64_t kSourceClient = 30;
constexpr int64_t kMirrorAccount = 4;
constexpr int64_t kFirstMirrorClient = 40;
constexpr int64_t kMaxReps = 50;
constexpr int64_t kPartner = 2;
// Both members' sides in one process: database, storage location, group
// listener (B's receive sessions) and activity manager, set up once.
class CSendPair : public CGroupServerSide {
public:
    bool Start(const std::string& sDir, long nSendWorkers, long nRecvWorkers)
    {
        std::string sMirrors;
        for (int64_t n = 0; n < kMaxReps; ++n)
            sMirrors += ", (" + std::to_string(kFirstMirrorClient + n) + ", 'A4', 'C" +
                        std::to_string(kFirstMirrorClient + n) + "', 49)";
        return CGroupServerSide::Start(sDir, "(3, 'A3', 48), (4, 'A4', 48)", "(30, 'A3', 'C30', 49)" + sMirrors,
                                       nSendWorkers, nRecvWorkers);
    }

    // Writes the tree as client 30's set nSet.
    bool WriteSource(const STree& tree, const CSendContents& contents, int64_t nSet)
    {
        return WriteStoredTree(tree, contents, kSourceAccount, kSourceClient, nSet);
    }

    // One replication of client 30's set nSet to mirror client nMirror: the
    // seconds from GrpReplication to the end of both activities.
    bool Send(const STree& tree, int64_t nSet, int64_t nMirror, double& dSeconds)
    {
        std::shared_ptr<CGroupConnection> pConnection;
        CApiError error;
        // One process is both members: the link goes to this process's own
        // listener, whose receive session answers as B's would.
        if (!GroupConnectionPool().GetConnection(1, pConnection, error, false) || !pConnection) {
            std::fprintf(stderr, "no group link: %s\n", error.m_sText.c_str());
            return false;
        }
        GrpReplication_Request_Msg request;
        request.m_Header.m_nAccId = kMirrorAccount;
        request.m_Header.m_sAccountNum = "A4";
        request.m_Header.m_nBoxId = nMirror;
        request.m_Header.m_sBoxSnum = "C" + std::to_string(nMirror);
        request.m_Header.m_nReqId = nSet;
        request.m_Header.m_sSetName = "Bench" + std::to_string(nSet);
        GrpReplication_Response_Msg response;
        const auto t0 = BenchClock::now();
        pConnection->Link()->CallOperation(&request, &response, kGrpReplicationReceive, 0);
        if (response.m_Error.m_nNumber != 0) {
            std::fprintf(stderr, "GrpReplication refused: %s\n", response.m_Error.m_sText.c_str());
            return false;
        }
        auto pActivity = std::make_shared<ReplicationSendActivity>(kSourceAccount, kSourceClient, nSet, kPartner,
                                                                   request.m_Header.m_sSetName, pConnection, nullptr);
        pConnection.reset();
        if (!m_Activities.StartActivity(pActivity, error)) {
            std::fprintf(stderr, "the send did not start: %s\n", error.m_sText.c_str());
            return false;
        }
        const bool bEnded = WaitUntil([this] {
            return m_Activities.CountActivitiesOfType(ReplicationSendActivity::kActivityType) == 0 &&
                   m_Activities.CountActivitiesOfType(ReplicationRecvActivity::kActivityType) == 0;
        });
        dSeconds = SecondsSince(t0);
        GroupConnectionPool().Clear();
        const ReplicationSendActivity::SentCounters sent = pActivity->Counters();
        if (!bEnded || pActivity->GetErrorCount() != 0 || sent.nRegularFiles != tree.nFiles) {
            CApiError last;
            pActivity->GetLastError(last);
            std::fprintf(stderr, "send failed: %lld errors (last: %s), %lld of %lld files sent%s\n",
                         static_cast<long long>(pActivity->GetErrorCount()), last.m_sText.c_str(),
                         static_cast<long long>(sent.nRegularFiles), static_cast<long long>(tree.nFiles),
                         bEnded ? "" : ", still running");
            return false;
        }
        return true;
    }

    // True when the mirror holds every file of the tree with its bytes (a
    // sample of one in about a hundred compared) and the set's row.
    bool Verify(const STree& tree, const CSendContents& contents, int64_t nSet, int64_t nMirror) const
    {
        for (int64_t i = 0; i < tree.nFiles; i += tree.nFiles > 100 ? 97 : 1) {
            const replicationsender::SendFile f = FileOf(tree, i);
            const std::string sRead = StoredBytes(kMirrorAccount, nMirror, nSet, f);
            if (sRead != contents.Of(i)) {
                std::fprintf(stderr, "file %lld not stored at the mirror as sent (%zu bytes found)\n",
                             static_cast<long long>(i), sRead.size());
                return false;
            }
        }
        const std::string sRows = m_Db.Query("SELECT count(*) FROM backup_sets WHERE box_id = " +
                                             std::to_string(nMirror) + " AND req_id = " + std::to_string(nSet));
        if (sRows != "1\n") {
            std::fprintf(stderr, "backup_sets rows of the mirror's set: %s\n", sRows.c_str());
            return false;
        }
        return true;
    }

};

}  // namespace

int main(int argc, char** argv)
{
    CBenchOptions opt{0, 3, 0};
    std::string sBase = "/tmp";
    long nSendWorkers = 0;
    long nRecvWorkers = 0;
    bool bQuick = false;
    for (int i = 1; i < argc; ++i) {
        if (TakeRunOption(argc, argv, i, opt, bQuick, sBase))
            continue;
        const std::string arg = argv[i];
        if ((arg == "--send-workers" || arg == "--recv-workers") && i + 1 < argc) {
            (arg == "--send-workers" ? nSendWorkers : nRecvWorkers) = std::max(1L, std::atol(argv[++i]));
            continue;
        }
        std::fprintf(stderr, "usage: %s [--reps N] [--dir DIR] [--send-workers N] [--recv-workers N] [--quick]\n",
                     argv[0]);
        return 2;
    }
    if (opt.nReps > static_cast<unsigned>(kMaxReps)) {
        std::fprintf(stderr, "at most %lld repetitions\n", static_cast<long long>(kMaxReps));
        return 2;
    }
    const std::vector<STree> trees = benchreplication::BenchTrees(bQuick);

    std::string sDir;
    std::string sClusterDir;
    if (!benchreplication::StartRun(sBase, "qvbench_replicationsend", sDir, sClusterDir))
        return 1;
    int nResult = 0;
    {
        CRsyncDaemon daemon;
        CSendPair pair;
        if (!daemon.Start(sDir + "/rsync")) {
            nResult = 1;
        } else if (!pair.Start(sDir, nSendWorkers, nRecvWorkers)) {
            std::fprintf(stderr, "the two sides did not start\n");
            nResult = 1;
        }
        benchreplication::CResultTable table(false, "replication send");
        int64_t nSet = 100;
        for (const STree& tree : trees) {
            if (nResult != 0)
                break;
            const CSendContents contents(tree);
            const int64_t nThisSet = ++nSet;
            if (!pair.WriteSource(tree, contents, nThisSet)) {
                nResult = 1;
                break;
            }
            const std::string sSource = pair.Folder(kSourceAccount, kSourceClient, nThisSet);
            std::vector<double> ours, rsync;
            std::error_code ec;
            for (unsigned r = 0; r < opt.nReps && nResult == 0; ++r) {
                const int64_t nMirror = kFirstMirrorClient + r;
                double dOurs = 0;
                double dRsync = 0;
                sync();
                if (!pair.Send(tree, nThisSet, nMirror, dOurs) || !pair.Verify(tree, contents, nThisSet, nMirror)) {
                    nResult = 1;
                    break;
                }
                std::filesystem::remove_all(pair.Folder(kMirrorAccount, nMirror, nThisSet), ec);
                if (!RunRsync(daemon, sSource, "run" + std::to_string(nThisSet) + "_" + std::to_string(r), dRsync)) {
                    nResult = 1;
                    break;
                }
                ours.push_back(dOurs);
                rsync.push_back(dRsync);
            }
            std::filesystem::remove_all(sSource, ec);
            if (nResult != 0)
                break;
            table.Row(tree, Median(ours), Median(rsync));
        }
        if (nResult == 0) {
            table.Growth();
            PrintRatioLines();
        }
    }
    benchreplication::FinishRun(sDir, sClusterDir);
    return nResult;
}
