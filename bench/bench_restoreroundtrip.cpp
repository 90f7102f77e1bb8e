// Backup and restore of the test trees through the server as scripts/run.sh
// runs it, against the tools operators use instead, in the same run on the
// same trees:
//
// - "backup": the test backup client (tests/common/backupclient/) logs in
//   over the encrypted channel, starts a backup of a new set, sends the
//   whole tree (directory entries; zlib at level 6 or LZO frames, --coding;
//   AES-256-CBC under a client key; files of 1 MiB or more as masters in
//   32 KiB blocks) and completes.  The clock runs from the connection to
//   the Complete's answer.
// - "restore": a restore session of the set (RestoreRequest with --threads
//   workers, default 4; RestoreReqFiles per directory for every file; the
//   server's BackupFileW blocks taken by the client's receiver; Complete);
//   the client writes every file below a new tree while its blocks arrive
//   (CStateWriter: its decoder, the data header's time and attributes).
//   The clock runs from the connection until the last file is written.
// - references, each creating an archive or a fresh repository of the tree
//   and extracting it into a fresh directory, each step timed:
//   "tar -cf - . | zstd -1" and "tar | zstd" (default level 3), with
//   "zstd -dc | tar -xf -"; "restic backup ." into an encrypted local
//   repository and "restic restore latest"; "borg create --compression lz4"
//   into a repository of "borg init --encryption=repokey" and "borg
//   extract".  Making the repository is not timed.  Both tools take a
//   random password from a file of the run's directory (restic's
//   --password-file; borg's BORG_PASSPHRASE, set from the file by the
//   shell), never from a command line; their caches and settings stay in
//   the run's directory.
// Every restored tree must equal the source (diff -r, not timed).
//
// Trees: a few large files (--mib in all) and one tree of many small ones
// for each size of --files (default 5000,100000).  ratio = our time / the
// reference's time (larger is slower); growth = time per file at that size
// / at the first small-files size.  The client's coding overlaps the
// session both ways, so what is given beside is what of it holds the clock
// (backing up: the sending thread's waits for the coders; restoring: the
// receiver's waits for the decoders and the writer's tail after the
// session), and the rest, the session's own part, over tar | zstd -1's
// time.  Each repetition backs up into a set of its own; medians of
// --reps (3), the references' order before or after ours alternating.
// Cache state: roundtripcommon.h.
//
// Why the figures are what they are: the backup of large files in zlib is
// mostly the client's compressor at level 6; LZO, as a client that values
// speed codes, takes most of that out, and the client codes a few files
// (and a large file's blocks) side by side.  A small-file
// backup waits for the session's answer to every file, so it grows with the
// number of files as the server's per-file work does, while the tools'
// fixed costs (start-up, key derivation, repository index) spread over more
// files.  On the server a restore is mostly the channel's cipher and the
// sends (each worker's poster), the rebuilding of the next files running on
// the workers beside them; the client's receiving thread deciphers the
// channel and its few decoding threads write the files beside it.
//
// Usage: bench_restoreroundtrip [--mib N] [--files N[,N...]] [--coding zlib|lzo|both] [--threads N]
//                               [--reps N] [--dir DIR] [--quick]
// zstd, restic, borg and the PostgreSQL server programs must be installed
// (scripts/bench-restoreroundtrip.sh installs the first three).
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
    times.dCoding = std::chrono::duration<double>(tree.CodingHeld()).count();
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

// The outside references, each over the same tree into a fresh archive or
// repository and back into a fresh directory ("zstd": tar piped into zstd).
enum class ERef { ZstdFast, Zstd, Restic, Borg };
constexpr std::array<ERef, 4> kRefs{ERef::ZstdFast, ERef::Zstd, ERef::Restic, ERef::Borg};
const char* RefName(ERef ref)
{
    switch (ref) {
    case ERef::ZstdFast:
        return "zstd -1";
    case ERef::Zstd:
        return "zstd";
    case ERef::Restic:
        return "restic";
    case ERef::Borg:
        return "borg";
    }
    return "";
}

// A path in single quotes for the shell (the run's paths hold none).
std::string Quoted(const std::string& s)
{
    std::string sQuoted(1, '\'');
    sQuoted += s;
    sQuoted += '\'';
    return sQuoted;
}

// A random password in sDir/name (mode 0600), made once per run; the tools
// read it from there, never from their command line.
std::string PasswordFile(const std::string& sDir)
{
    const std::string sFile = sDir + "/reference-password";
    if (!fs::exists(sFile) &&
        !roundtrip::Shell("umask 077 && head -c 24 /dev/urandom | od -An -tx1 | tr -d ' \\n' > " + Quoted(sFile)))
        Die("cannot write the references' password file");
    return sFile;
}

// One repository tool's backup (into a fresh repository, made untimed) and
// restore (into a fresh directory); the restored tree must equal the source
// (untimed).  Everything it wrote below sWork is removed again.
roundtrip::SReferenceTimes RunRepositoryTool(ERef ref, const std::string& sTree, const std::string& sWork,
                                             const std::string& sPassword)
{
    const std::string sRepo = sWork + "/ref-repo";
    const std::string sOut = sWork + "/ref-restored";
    const std::string sHome = sWork + "/ref-home";   // the tools' caches and settings
    fs::remove_all(sRepo);
    fs::remove_all(sOut);
    fs::remove_all(sHome);
    fs::create_directories(sOut);
    fs::create_directories(sHome);
    std::string sInit, sBackup, sRestore;
    if (ref == ERef::Restic) {
        const std::string sRestic = "restic -q -r " + Quoted(sRepo) + " --password-file " + Quoted(sPassword) +
                                    " --cache-dir " + Quoted(sHome + "/cache");
        sInit = sRestic + " init";
        sBackup = "cd " + Quoted(sTree) + " && " + sRestic + " backup .";
        sRestore = sRestic + " restore latest --target " + Quoted(sOut);
    } else {
        // The passphrase goes through borg's environment variable, read from
        // the file by the shell.
        const std::string sBorg = "BORG_BASE_DIR=" + Quoted(sHome) + " BORG_PASSPHRASE=\"$(cat " + Quoted(sPassword) +
                                  ")\" borg";
        sInit = sBorg + " init --encryption=repokey " + Quoted(sRepo);
        sBackup = "cd " + Quoted(sTree) + " && " + sBorg + " create --compression lz4 " + Quoted(sRepo + "::bench") +
                  " .";
        sRestore = "cd " + Quoted(sOut) + " && " + sBorg + " extract " + Quoted(sRepo + "::bench");
    }
    if (!roundtrip::Shell(sInit))
        Die(std::string(RefName(ref)) + ": making the repository failed");
    roundtrip::WarmTree(sTree);
    roundtrip::SReferenceTimes times;
    double t0 = Now();
    if (!roundtrip::Shell(sBackup))
        Die(std::string(RefName(ref)) + ": the backup failed");
    times.dCreate = Now() - t0;
    t0 = Now();
    if (!roundtrip::Shell(sRestore))
        Die(std::string(RefName(ref)) + ": the restore failed");
    times.dExtract = Now() - t0;
    roundtrip::RequireSameTree(sTree, sOut);
    fs::remove_all(sRepo);
    fs::remove_all(sOut);
    fs::remove_all(sHome);
    return times;
}

roundtrip::SReferenceTimes RunRef(ERef ref, const std::string& sTree, const std::string& sWork,
                                  const std::string& sPassword)
{
    if (ref == ERef::ZstdFast)
        return roundtrip::RunReference(sTree, sWork, "-1", true);
    if (ref == ERef::Zstd)
        return roundtrip::RunReference(sTree, sWork, "", true);
    return RunRepositoryTool(ref, sTree, sWork, sPassword);
}

struct SCoding {
    uint8_t nCode;
    const char* pszName;
};

// Seconds of every repetition of one side (ours in one coding, or one
// reference) on one tree.
struct SSideSamples {
    std::vector<double> backup, restore, backupCoding, restoreCoding;
};

// The medians of one tree: ours per coding, each reference.
struct STreeResult {
    std::string sName;
    roundtrip::STreeTotals totals;
    std::vector<SSideTimes> oursBackup, oursRestore;   // per coding
    std::array<roundtrip::SReferenceTimes, kRefs.size()> refs{};
};

std::string Ratio(double dOurs, double dRef)
{
    char sz[32];
    std::snprintf(sz, sizeof sz, "%.2f", dOurs / dRef);
    return sz;
}

std::string Seconds(double d)
{
    char sz[32];
    std::snprintf(sz, sizeof sz, "%.3f", d);
    return sz;
}

// Time per file at this tree / at the first small-files tree.
std::string Growth(double dSeconds, size_t nFiles, double dBaseSeconds, size_t nBaseFiles)
{
    char sz[32];
    std::snprintf(sz, sizeof sz, "%.2f",
                  (dSeconds / static_cast<double>(nFiles)) / (dBaseSeconds / static_cast<double>(nBaseFiles)));
    return sz;
}

std::string TreeLabel(const STreeResult& t)
{
    char sz[96];
    std::snprintf(sz, sizeof sz, "%zu files, %.1f MiB", t.totals.nFiles,
                  static_cast<double>(t.totals.nBytes) / (1 << 20));
    return sz;
}

// Appends " text |" to a table row.
void Cell(std::string& sRow, const std::string& sText)
{
    sRow += ' ';
    sRow += sText;
    sRow += " |";
}

// The report: one Markdown table, our rows first (seconds and the ratio to
// each reference), then each reference's seconds; growth for the
// small-files trees after the first.
void PrintTable(const std::vector<STreeResult>& results, const std::vector<SCoding>& codings)
{
    std::string sHead = "|";
    std::string sRule = "|";
    const auto head = [&](const std::string& sText) {
        Cell(sHead, sText);
        sRule += "---|";
    };
    head("tree");
    head("coding");
    head("backup s");
    for (const ERef ref : kRefs)
        head(std::string("x ") + RefName(ref));
    head("restore s");
    for (const ERef ref : kRefs)
        head(std::string("x ") + RefName(ref));
    head("code bk / rs s");
    head("without code x zstd -1 bk / rs");
    head("growth bk / rs");
    std::printf("%s\n%s\n", sHead.c_str(), sRule.c_str());
    const auto base = std::find_if(results.begin(), results.end(),
                                   [](const STreeResult& t) { return t.sName == "small files"; });
    const STreeResult* pBase = base == results.end() ? nullptr : &*base;
    for (const STreeResult& t : results) {
        const bool bGrowth = pBase && t.sName == "small files" && &t != pBase;
        const auto growth = [&](std::string& sRow, double dBackup, double dBaseBackup, double dRestore,
                                double dBaseRestore) {
            if (!bGrowth) {
                Cell(sRow, "");
                return;
            }
            std::string sText = Growth(dBackup, t.totals.nFiles, dBaseBackup, pBase->totals.nFiles);
            sText += " / ";
            sText += Growth(dRestore, t.totals.nFiles, dBaseRestore, pBase->totals.nFiles);
            Cell(sRow, sText);
        };
        for (size_t c = 0; c < codings.size(); ++c) {
            const SSideTimes& b = t.oursBackup[c];
            const SSideTimes& r = t.oursRestore[c];
            std::string sRow = "|";
            Cell(sRow, TreeLabel(t));
            Cell(sRow, std::string("ours, ") + codings[c].pszName);
            Cell(sRow, Seconds(b.dSeconds));
            for (size_t i = 0; i < kRefs.size(); ++i)
                Cell(sRow, Ratio(b.dSeconds, t.refs[i].dCreate));
            Cell(sRow, Seconds(r.dSeconds));
            for (size_t i = 0; i < kRefs.size(); ++i)
                Cell(sRow, Ratio(r.dSeconds, t.refs[i].dExtract));
            const std::string sWhat = TreeLabel(t) + ", " + codings[c].pszName;
            for (size_t i = 0; i < kRefs.size(); ++i) {
                if (t.refs[i].dCreate > 0)
                    NoteRatio("backup, " + sWhat, std::string(RefName(kRefs[i])) + " backup",
                              b.dSeconds / t.refs[i].dCreate);
                if (t.refs[i].dExtract > 0)
                    NoteRatio("restore, " + sWhat, std::string(RefName(kRefs[i])) + " restore",
                              r.dSeconds / t.refs[i].dExtract);
            }
            std::string sCoding = Seconds(b.dCoding);
            sCoding += " / ";
            sCoding += Seconds(r.dCoding);
            Cell(sRow, sCoding);
            // The session's own part: what the client's coding held taken out.
            const size_t nFast = static_cast<size_t>(std::find(kRefs.begin(), kRefs.end(), ERef::ZstdFast) - kRefs.begin());
            Cell(sRow, Ratio(b.dSeconds - b.dCoding, t.refs[nFast].dCreate) + " / " +
                           Ratio(r.dSeconds - r.dCoding, t.refs[nFast].dExtract));
            if (bGrowth)
                growth(sRow, b.dSeconds, pBase->oursBackup[c].dSeconds, r.dSeconds, pBase->oursRestore[c].dSeconds);
            else
                growth(sRow, 0, 0, 0, 0);
            std::printf("%s\n", sRow.c_str());
        }
        for (size_t i = 0; i < kRefs.size(); ++i) {
            const roundtrip::SReferenceTimes& ref = t.refs[i];
            std::string sRow = "|";
            Cell(sRow, TreeLabel(t));
            Cell(sRow, RefName(kRefs[i]));
            Cell(sRow, Seconds(ref.dCreate));
            for (size_t k = 0; k < kRefs.size(); ++k)
                Cell(sRow, "");
            Cell(sRow, Seconds(ref.dExtract));
            for (size_t k = 0; k < kRefs.size(); ++k)
                Cell(sRow, "");
            Cell(sRow, "");
            Cell(sRow, "");
            if (bGrowth)
                growth(sRow, ref.dCreate, pBase->refs[i].dCreate, ref.dExtract, pBase->refs[i].dExtract);
            else
                growth(sRow, 0, 0, 0, 0);
            std::printf("%s\n", sRow.c_str());
        }
    }
}

const char* const kUsage = "usage: bench_restoreroundtrip [--mib N] [--files N[,N...]] [--coding zlib|lzo|both] "
                           "[--threads N] [--in-flight N] [--reps N] [--dir DIR] [--quick]\n";

}  // namespace

int main(int argc, char** argv)
{
    roundtrip::SRoundTripOptions options;
    options.files = {5000, 100000};
    int64_t nThreads = 4;
    // Files the client sends before their answers come, as a client that
    // keeps the server's queue full: the session's batches (one sync each)
    // grow with it, 64 to 1,024 took a small-file backup from 2.5 to 1.2-1.6 s.
    size_t nInFlight = 1024;
    std::vector<SCoding> codings{{kCodeZlib, "zlib"}, {kCodeLzo, "lzo"}};
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--threads" && i + 1 < argc) {
            nThreads = std::clamp<int64_t>(std::strtoll(argv[++i], nullptr, 10), 1, 17);
        } else if (arg == "--in-flight" && i + 1 < argc) {
            nInFlight = static_cast<size_t>(std::clamp<long long>(std::strtoll(argv[++i], nullptr, 10), 1, 4096));
        } else if (arg == "--coding" && i + 1 < argc) {
            const std::string sCoding = argv[++i];
            if (sCoding == "zlib") {
                codings = {{kCodeZlib, "zlib"}};
            } else if (sCoding == "lzo") {
                codings = {{kCodeLzo, "lzo"}};
            } else if (sCoding != "both") {
                std::fputs(kUsage, stderr);
                return 2;
            }
        } else if (!roundtrip::TakeRoundTripOption(argc, argv, i, options)) {
            std::fputs(kUsage, stderr);
            return 2;
        }
    }
    roundtrip::PrepareRun(options, "scripts/bench-restoreroundtrip.sh", "qvbench_rs_");
    for (const char* pszTool : {"restic", "borg"})
        if (!roundtrip::Shell(std::string("command -v ") + pszTool + " >/dev/null"))
            Die(std::string(pszTool) + " is not installed (scripts/bench-restoreroundtrip.sh installs it)");
    const std::string& sDir = options.sDir;
    const std::array<unsigned char, 32> clientKey = roundtrip::PatternKey(41, 3);
    const std::string sPassword = PasswordFile(sDir);

    std::string sWhy;
    CScriptServer server(SScriptRun{sDir + "/run", sDir + "/run/run.err", 3, kStartDeadline},
                         SScriptClient{kAccount, kBox, kClientNumber, kAccountNumber});
    // A failed run leaves neither the server nor its storage behind.
    roundtrip::SetDieCleanup([&] {
        server.Stop();
        if (options.bOwnDir)
            fs::remove_all(sDir);
    });
    if (!server.Start(sWhy) || !server.Register(sWhy))
        Die(sWhy);

    std::printf("restore workers: %lld, files in flight: %zu, repetitions: %u\n", static_cast<long long>(nThreads),
                nInFlight, options.common.nReps);
    std::vector<STreeResult> results;
    int64_t nSetId = 0;
    for (const roundtrip::STreeCase& c : roundtrip::TreeCases(options.common.nMiB, options.files)) {
        const std::string sCase = sDir + "/case";
        fs::remove_all(sCase);
        const std::string sTree = sCase + "/tree";
        if (!MakeTree(sTree, c.shape, sWhy))
            Die(sWhy);
        std::vector<SSideSamples> ours(codings.size());
        std::array<SSideSamples, kRefs.size()> refs;
        const auto runRefs = [&] {
            for (size_t i = 0; i < kRefs.size(); ++i) {
                const roundtrip::SReferenceTimes t = RunRef(kRefs[i], sTree, sCase, sPassword);
                refs[i].backup.push_back(t.dCreate);
                refs[i].restore.push_back(t.dExtract);
            }
        };
        for (unsigned r = 0; r < options.common.nReps; ++r) {
            // The order alternates with the repetition.
            if (r % 2 == 1)
                runRefs();
            for (size_t k = 0; k < codings.size(); ++k) {
                CTreeBackup tree(sTree, sCase + "/client-cache", clientKey, codings[k].nCode);
                tree.SetFilesInFlight(nInFlight);
                const SSideTimes sent = Backup(server, sTree, tree, ++nSetId);
                const std::string sRestored = sCase + "/restored";
                fs::remove_all(sRestored);
                const SSideTimes restored = Restore(server, tree, nSetId, nThreads, sRestored);
                roundtrip::RequireSameTree(sTree, sRestored);
                fs::remove_all(sRestored);
                fs::remove_all(sCase + "/client-cache");
                ours[k].backup.push_back(sent.dSeconds);
                ours[k].backupCoding.push_back(sent.dCoding);
                ours[k].restore.push_back(restored.dSeconds);
                ours[k].restoreCoding.push_back(restored.dCoding);
            }
            if (r % 2 == 0)
                runRefs();
        }
        STreeResult& result = results.emplace_back();
        result.sName = c.pszName;
        result.totals = roundtrip::CountTree(sTree);
        for (const SSideSamples& s : ours) {
            result.oursBackup.push_back(SSideTimes{Median(s.backup), Median(s.backupCoding)});
            result.oursRestore.push_back(SSideTimes{Median(s.restore), Median(s.restoreCoding)});
        }
        for (size_t i = 0; i < kRefs.size(); ++i)
            result.refs[i] = roundtrip::SReferenceTimes{Median(refs[i].backup), Median(refs[i].restore)};
        std::fprintf(stderr, "%s: %zu files done\n", c.pszName, result.totals.nFiles);
        fs::remove_all(sCase);
    }
    PrintTable(results, codings);
    roundtrip::SetDieCleanup(nullptr);
    server.Stop();
    // Closed connections may still wait in the clean-up pool.
    if (!FinishCleanupPool(g_ManagerCleanup))
        Die("the clean-up pool did not finish shutting down closed connections");
    if (options.bOwnDir)
        fs::remove_all(sDir);
    PrintRatioLines();
    return 0;
}
