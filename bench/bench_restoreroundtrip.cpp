// Backup and restore of the test trees through the server as scripts/run.sh
// runs it, against tar piped through zstd over the same tree, in the same
// run:
//
// - "backup": the test backup client (tests/common/backupclient/) logs in
//   over the encrypted channel, starts a backup of a new set, sends the
//   whole tree (directory entries; zlib, AES-256-CBC under a client key;
//   files of 1 MiB or more as masters in 32 KiB blocks) and completes.  The
//   clock runs from the connection to the Complete's answer.
// - "restore": a restore session of the set (RestoreRequest with --threads
//   workers, default 4; RestoreReqFiles per directory for every file; the
//   server's BackupFileW blocks taken by the client's receiver; Complete);
//   the client writes every file below a new tree while its blocks arrive
//   (CStateWriter: its decoder, the data header's time and attributes).
//   The clock runs from the connection until the last file is written.
//   The tree must equal the source (diff -r, not timed).
// - reference: "tar -cf - . | zstd" creating an archive of the same tree,
//   and "zstd -dc | tar -xf -" extracting it.
//
// Two trees: a few large files (--mib in all) and many small ones
// (--files).  MiB/s and files/s count the tree's plain bytes and files;
// ratio = our time / the reference's time (larger is slower); the client's
// coding time (compressor and cipher while backing up, decoder while
// restoring) is reported apart and taken out of the second ratio; while
// restoring, the decoding overlaps the session, so what is taken out is
// what of it holds the clock: the receiver's waits for the decoders and
// the writer's tail after the session.  Each
// repetition backs up into a set of its own; medians of --reps (3).  Cache
// state: roundtripcommon.h.
//
// The backup of large files is mostly the client's zlib at level 6; without
// it the backup takes three to five times what tar | zstd takes.  On the
// server a restore is mostly the channel's cipher and the sends (each
// worker's poster), the rebuilding of the next files running on the
// workers beside them; the client's receiving thread deciphers the channel
// and its few decoding threads write the files beside it.
// A small-file backup waits for the session's answer to every file.
//
// Usage: bench_restoreroundtrip [--mib N] [--files N] [--threads N] [--reps N] [--dir DIR] [--quick]
// zstd and the PostgreSQL server programs must be installed
// (scripts/bench-restoreroundtrip.sh installs zstd).
#include <algorithm>
#include <array>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "benchcommon.h"
#include "benchpaths.h"
#include "api/managercleanup.h"
#include "common/cleanuppoolend.h"
#include "common/backupclient/clienttree.h"
#include "common/backupclient/scriptserver.h"
#include "common/backupclient/restoresession.h"
#include "common/backupclient/restoretree.h"
#include "common/backupclient/sessionsender.h"
#include "common/backupclient/treebackup.h"
#include "common/testclient.h"
#include "roundtripcommon.h"

namespace {

namespace fs = std::filesystem;
using namespace backupclient;
using roundtrip::Die;
using roundtrip::Now;

// The reason a restore request gives (kept in the restore log).
constexpr int64_t kRestoreReason = 3;
constexpr std::chrono::minutes kRestoreDeadline{30};
// The server's script may build the server and make its cluster first.
constexpr std::chrono::seconds kStartDeadline{900};
constexpr std::chrono::seconds kSessionEndDeadline{300};
// The registered client and its account.
constexpr int64_t kAccount = 701;
constexpr int64_t kBox = 801;
constexpr const char* kClientNumber = "BENCH-CLIENT";
constexpr const char* kAccountNumber = "BENCHACC";

struct SSideTimes {
    double dSeconds = 0;
    double dCoding = 0;
};

// One backup session of the whole tree into set nSetId.
SSideTimes Backup(CScriptServer& server, const std::string& sTree, CTreeBackup& tree, int64_t nSetId)
{
    roundtrip::WarmTree(sTree);
    const int64_t nTime = static_cast<int64_t>(time(nullptr)) - 60;
    std::string sWhy;
    const double t0 = Now();
    {
        CTestClient client;
        if (!server.LogIn(client, sWhy))
            Die(sWhy);
        StartBackupReq header;
        header.m_nBackupSetId = nSetId;
        header.m_nSetType = 0x1005;
        header.m_sSetName = "Benchmark " + std::to_string(nSetId);
        header.m_nSyncTime = nTime;
        CSessionSender sender(client);
        const auto pStarted = sender.Start(header);
        if (pStarted->m_Error.m_nNumber != 0)
            Die("StartBackup: " + pStarted->m_Error.m_sText);
        SRunResult result;
        if (!tree.Run(sender, nTime, result, sWhy))
            Die(sWhy);
        if (!result.errors.empty())
            Die("the server refused a file: " + result.errors.front());
        const auto pComplete = sender.Complete(0);
        if (pComplete->m_Error.m_nNumber != 0)
            Die("Complete: " + pComplete->m_Error.m_sText);
        sender.End();
    }
    SSideTimes times;
    times.dSeconds = Now() - t0;
    times.dCoding = std::chrono::duration<double>(tree.Times().compress + tree.Times().cipher).count();
    // The session's rows, untimed: the next set's backup starts after them.
    if (!server.SessionsClosed(kSessionEndDeadline, std::chrono::milliseconds(50)))
        Die("a session of the client stays open");
    return times;
}

// A restore session of every newest generation of the set, written into
// sOut.  The clock runs from the connection until the last file is written.
SSideTimes Restore(CScriptServer& server, const CTreeBackup& tree, int64_t nSetId, int64_t nThreads,
                   const std::string& sOut)
{
    const STreeState state = CurrentState(tree);
    std::string sWhy;
    const double t0 = Now();
    // Each file is decoded and written while its blocks arrive; the
    // streams are not kept.
    CStateWriter writer(state, tree.Keys(), sOut);
    {
        CRestoreSession session;
        session.Receiver().WriteWhileArriving(&writer, false);
        if (!server.LogIn(session.Client(), sWhy))
            Die(sWhy);
        RestoreRequestReq header;
        header.m_nBackupSetId = nSetId;
        header.m_sBackupSetName = "Benchmark " + std::to_string(nSetId);
        header.m_nRestoreThreads = nThreads;
        header.m_nRestoreReason = kRestoreReason;
        const auto pStarted = session.Start(header);
        if (pStarted->m_Error.m_nNumber != 0)
            Die("RestoreRequest: " + pStarted->m_Error.m_sText);
        const size_t nFiles = RequestState(session, state);
        if (!session.WaitFilesEnded(nFiles, kRestoreDeadline))
            Die(std::to_string(session.Receiver().EndedFiles()) + " of " + std::to_string(nFiles) +
                " files came back");
        const auto pComplete = session.Complete(0);
        if (pComplete->m_Error.m_nNumber != 0)
            Die("Complete: " + pComplete->m_Error.m_sText);
        session.End();
    }
    // The decoding overlaps the session; what of it is on the clock is
    // the time the receiver waited for the decoders and the writer's tail
    // after the session: the client's coding time.
    std::vector<std::string> errors;
    const double tTail = Now();
    writer.Finish(errors);
    SSideTimes times;
    times.dSeconds = Now() - t0;
    times.dCoding = Now() - tTail + writer.ReceiverHeldSeconds();
    if (!errors.empty())
        Die("restore: " + errors.front());
    if (!server.SessionsClosed(kSessionEndDeadline, std::chrono::milliseconds(50)))
        Die("a session of the client stays open");
    return times;
}

}  // namespace

int main(int argc, char** argv)
{
    roundtrip::SRoundTripOptions options;
    int64_t nThreads = 4;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--threads" && i + 1 < argc) {
            nThreads = std::clamp<int64_t>(std::strtoll(argv[++i], nullptr, 10), 1, 17);
        } else if (!roundtrip::TakeRoundTripOption(argc, argv, i, options)) {
            std::fprintf(stderr, "usage: bench_restoreroundtrip [--mib N] [--files N] [--threads N] [--reps N] "
                                 "[--dir DIR] [--quick]\n");
            return 2;
        }
    }
    roundtrip::PrepareRun(options, "scripts/bench-restoreroundtrip.sh", "qvbench_rs_");
    const std::string& sDir = options.sDir;
    const std::array<unsigned char, 32> clientKey = roundtrip::PatternKey(41, 3);

    std::string sWhy;
    CScriptServer server(SScriptRun{sDir + "/run", sDir + "/run/run.err", 3, kStartDeadline},
                         SScriptClient{kAccount, kBox, kClientNumber, kAccountNumber});
    if (!server.Start(sWhy) || !server.Register(sWhy))
        Die(sWhy);

    std::printf("restore workers: %lld\n", static_cast<long long>(nThreads));
    roundtrip::PrintHeader("restore");
    int64_t nSetId = 0;
    for (const roundtrip::STreeCase& c : roundtrip::TreeCases(options.common.nMiB, options.nFiles)) {
        const std::string sCase = sDir + "/case";
        fs::remove_all(sCase);
        const std::string sTree = sCase + "/tree";
        if (!MakeTree(sTree, c.shape, sWhy))
            Die(sWhy);
        roundtrip::SRoundTripSamples samples;
        for (unsigned r = 0; r < options.common.nReps; ++r) {
            roundtrip::SReferenceTimes ref;
            // The order alternates with the repetition.
            if (r % 2 == 1)
                ref = roundtrip::RunReference(sTree, sCase);
            CTreeBackup tree(sTree, sCase + "/client-cache", clientKey, kCodeZlib);
            const SSideTimes sent = Backup(server, sTree, tree, ++nSetId);
            const std::string sRestored = sCase + "/restored";
            fs::remove_all(sRestored);
            const SSideTimes restored = Restore(server, tree, nSetId, nThreads, sRestored);
            roundtrip::RequireSameTree(sTree, sRestored);
            fs::remove_all(sRestored);
            fs::remove_all(sCase + "/client-cache");
            if (r % 2 == 0)
                ref = roundtrip::RunReference(sTree, sCase);
            samples.Add(sent.dSeconds, sent.dCoding, restored.dSeconds, restored.dCoding, ref);
        }
        roundtrip::PrintRow(roundtrip::MedianRow(c.pszName, roundtrip::CountTree(sTree), samples));
        fs::remove_all(sCase);
    }
    server.Stop();
    // Closed connections may still wait in the clean-up pool.
    if (!FinishCleanupPool(g_ManagerCleanup))
        Die("the clean-up pool did not finish shutting down closed connections");
    if (options.bOwnDir)
        fs::remove_all(sDir);
    return 0;
}
