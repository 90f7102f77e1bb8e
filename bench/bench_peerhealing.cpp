// Healing between group members: server A asks member B for good copies of
// a set's files and commits what B streams back, against `rsync -a` of the
// same stored tree out of an rsync daemon serving B's storage, in the same
// run.
//
// - B: a second process (this program with --member-b), so that each
//   member has its own database, storage location and path manager: its
//   group listener with the server's starter, the stored tree written as
//   client 30's set (each file generation 1 at its path, every directory
//   described).  A's GrpReplication 3 starts B's healing send
//   (ReplicSendToHealingActivity), which serves A's link until GrpComplete.
// - A: this process, member 1, its own database and location, the
//   server's group file checker hosted by an activity of the program's
//   manager (so that B's chunks on the link reach it) with a file-store
//   cache of the set, as the self-healing pass runs it.  The clock runs
//   from Connect (the partner's rows, the link, GrpReplication 3) over one
//   CheckFiles per file (GrpCheckFile, B reads the file and streams it,
//   A's receive checks every chunk's ids and running MD5 and commits the
//   whole file: a small file into its directory's file store, a large one
//   through a stored-file writer) to the end of SendComplete and the
//   file stores written out.  A's directories exist before (healing
//   replaces generations of directories it holds); no sync on either side.
// - rsync: `rsync -a` of B's stored folder of the set (the same files,
//   directory descriptions included) out of an rsync daemon started on a
//   free loopback port whose module is B's storage location, into a fresh
//   folder beside A's storage.  Its figure holds both rsync processes.
// - trees: 1,000, 10,000 and 100,000 stored files of 1 KiB (100 to a
//   directory, 10 directories to an application), and 4 files of 64 MiB in
//   one directory.
//
// Columns: as the replication benchmarks print them (benchreplication.h):
// seconds, MB/s, files/s, ratio = ours / rsync in time (larger is slower),
// then per small tree the microseconds per file and their growth over the
// smallest tree and over the tree before.  Medians of --reps (default 3);
// --quick: 1,000 and 10,000 files and the large files at 16 MiB, one
// repetition.
//
// With QV_PERF_CONTROL naming the control fifo of a `perf record --control
// fifo:FIFO -D -1` that runs the program, only the timed healings are
// recorded (both members).
//
// Usage: bench_peerhealing [--reps N] [--dir DIR] [--quick]
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "activity/healing/healingflags.h"
#include "benchshell.h"
#include "common/deltachain/chainwriter.h"
#include "common/deltachain/storedset.h"
#include "benchclock.h"
#include "benchcommon.h"
#include "benchreplication.h"
#include "benchrsync.h"
#include "common/replicationsender.h"
#include "common/waitingactivity.h"
#include "extendfs/pathmanager.h"
#include "group/groupconnection.h"
#include "group/groupfilechecker.h"
#include "ombrixapi/apierror.h"
#include "qvsystem/app/application.h"
#include "system/stores/filestorecache.h"
#include "util/configids.h"

extern char** environ;

namespace {

using benchreplication::CGroupServerSide;
using benchreplication::CStoredContents;
using benchreplication::FileOf;
using benchreplication::kDirectoriesPerApplication;
using benchreplication::STree;
using benchrsync::CRsyncDaemon;
using benchrsync::RunRsyncFrom;

constexpr int64_t kAccount = 3;
constexpr int64_t kClient = 30;
constexpr const char* kCustomers = "(3, 'A3', 48)";
constexpr const char* kClients = "(30, 'A3', 'C30', 49)";
// The descriptors member B reads its orders from and answers on.
constexpr int kOrderFd = 3;
constexpr int kAnswerFd = 4;
constexpr int64_t kHostActivityId = 916001;
// Stored-header flags of a generation in delta-chain form.
constexpr int64_t kDeltaFlag = 0x4000;
constexpr int64_t kMasterFlag = 0x8000;
constexpr int64_t kSignatureFlag = 0x2000;

// A tree of delta chains, laid out as the stored trees (nPerDirectory to a
// directory): each file nGenerations generations of about nSize bytes in
// blocks of nBlock, the newest a delta of the one before.
struct SChainTree {
    const char* pszName;
    int64_t nFiles;
    size_t nSize;
    int nGenerations;
    size_t nBlock;
    int64_t nPerDirectory;
    STree Layout() const { return STree{pszName, nFiles, nSize, nPerDirectory}; }
};

// File i of the tree in set nSet: its chain and the plain bytes of every
// generation (the generator's, tests/common/deltachain).
deltachain::SSetFile ChainFile(const SChainTree& tree, int64_t nSet, int64_t i)
{
    const replicationsender::SendFile f = FileOf(tree.Layout(), i);
    deltachain::SSetOptions options;
    options.ids = {kAccount, kClient, nSet, f.nAppId, f.nDirId};
    options.files = 1;
    options.generations = tree.nGenerations;
    options.size = tree.nSize;
    options.blockSize = tree.nBlock;
    options.seed = static_cast<unsigned>(i + 1);
    options.firstFileId = f.nFileId;
    return std::move(deltachain::BuildSet(options).files.front());
}

// Tells a perf record run through its control fifo (QV_PERF_CONTROL) to
// record or not; nothing without one.
void PerfControl(const char* pszCommand)
{
    const char* pszFifo = std::getenv("QV_PERF_CONTROL");
    if (pszFifo == nullptr || *pszFifo == '\0')
        return;
    if (FILE* pFifo = std::fopen(pszFifo, "w")) {
        std::fprintf(pFifo, "%s\n", pszCommand);
        std::fclose(pFifo);
    }
}

// ---- member B -----------------------------------------------------------

// B's side: its group listener and starter; writes and drops stored trees
// on A's orders, one line each ("tree SET FILES SIZE PER-DIRECTORY",
// "chains SET FILES SIZE GENERATIONS BLOCK PER-DIRECTORY", "drop SET",
// "quit"), answering "ok" or "failed".
class CMemberB : public CGroupServerSide {
public:
    bool Start(const std::string& sDir) { return CGroupServerSide::Start(sDir, kCustomers, kClients, 0, 0, 2); }
    int Port() const { return static_cast<int>(m_Settings.GetLong(configid::kGroupPort)); }

    bool Obey(const std::string& sOrder)
    {
        long long nSet = 0, nFiles = 0, nSize = 0, nPer = 0;
        if (std::sscanf(sOrder.c_str(), "tree %lld %lld %lld %lld", &nSet, &nFiles, &nSize, &nPer) == 4) {
            const STree tree{"", nFiles, static_cast<size_t>(nSize), nPer};
            return WriteStoredTree(tree, CStoredContents(tree), kAccount, kClient, nSet);
        }
        long long nGenerations = 0, nBlock = 0;
        if (std::sscanf(sOrder.c_str(), "chains %lld %lld %lld %lld %lld %lld", &nSet, &nFiles, &nSize, &nGenerations,
                        &nBlock, &nPer) == 6) {
            const SChainTree tree{"", nFiles, static_cast<size_t>(nSize), static_cast<int>(nGenerations),
                                  static_cast<size_t>(nBlock), nPer};
            if (!DescribeTree(tree.Layout(), kAccount, kClient, nSet))
                return false;
            std::string sWhy;
            for (int64_t i = 0; i < tree.nFiles; ++i)
                if (!deltachain::WriteChainUnderRoot(ChainFile(tree, nSet, i).chain, g_sPathManager, Location(),
                                                     sWhy)) {
                    std::fprintf(stderr, "member B: chain %lld not written: %s\n", static_cast<long long>(i),
                                 sWhy.c_str());
                    return false;
                }
            return true;
        }
        if (std::sscanf(sOrder.c_str(), "drop %lld", &nSet) == 1) {
            std::error_code ec;
            std::filesystem::remove_all(Folder(kAccount, kClient, nSet), ec);
            return m_Db.Exec("DELETE FROM backup_sets WHERE box_id = 30 AND req_id = " + std::to_string(nSet));
        }
        std::fprintf(stderr, "member B: unknown order %s\n", sOrder.c_str());
        return false;
    }
};

int RunMemberB(const std::string& sDir)
{
    FILE* pOrders = fdopen(kOrderFd, "r");
    FILE* pAnswers = fdopen(kAnswerFd, "w");
    if (pOrders == nullptr || pAnswers == nullptr)
        return 1;
    if (!benchreplication::InstallMemberProcess())
        return 1;
    int nResult = 0;
    {
        CMemberB member;
        if (!member.Start(sDir)) {
            std::fprintf(pAnswers, "failed\n");
            nResult = 1;
        } else {
            std::fprintf(pAnswers, "port %d\n", member.Port());
            std::fflush(pAnswers);
            char line[256];
            while (std::fgets(line, sizeof line, pOrders) != nullptr) {
                const std::string sOrder(line, std::strcspn(line, "\n"));
                if (sOrder == "quit")
                    break;
                std::fprintf(pAnswers, "%s\n", member.Obey(sOrder) ? "ok" : "failed");
                std::fflush(pAnswers);
            }
        }
    }
    std::fclose(pAnswers);
    benchreplication::FinishRun("", "");
    return nResult;
}

// A's handle of the B process: started, given orders, stopped.
class CMemberBProcess {
public:
    ~CMemberBProcess() { Stop(); }

    bool Start(const std::string& sDir, int& nPort)
    {
        int orders[2], answers[2];
        if (pipe2(orders, O_CLOEXEC) != 0 || pipe2(answers, O_CLOEXEC) != 0)
            return false;
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, orders[0], kOrderFd);
        posix_spawn_file_actions_adddup2(&actions, answers[1], kAnswerFd);
        std::string sSelf = std::filesystem::read_symlink("/proc/self/exe").string();
        std::string sFlag = "--member-b";
        std::string sArg = sDir;
        char* argv[] = {sSelf.data(), sFlag.data(), sArg.data(), nullptr};
        const int nSpawn = posix_spawn(&m_nPid, sSelf.c_str(), &actions, nullptr, argv, environ);
        posix_spawn_file_actions_destroy(&actions);
        close(orders[0]);
        close(answers[1]);
        m_pOrders = fdopen(orders[1], "w");
        m_pAnswers = fdopen(answers[0], "r");
        if (nSpawn != 0) {
            m_nPid = -1;
            std::fprintf(stderr, "member B did not start\n");
            return false;
        }
        const std::string sFirst = Answer();
        if (std::sscanf(sFirst.c_str(), "port %d", &nPort) != 1) {
            std::fprintf(stderr, "member B did not start: %s\n", sFirst.c_str());
            return false;
        }
        return true;
    }

    bool Order(const std::string& sOrder)
    {
        std::fprintf(m_pOrders, "%s\n", sOrder.c_str());
        std::fflush(m_pOrders);
        const std::string sAnswer = Answer();
        if (sAnswer != "ok")
            std::fprintf(stderr, "member B: %s: %s\n", sOrder.c_str(), sAnswer.c_str());
        return sAnswer == "ok";
    }

    void Stop()
    {
        if (m_pOrders != nullptr) {
            std::fprintf(m_pOrders, "quit\n");
            std::fclose(m_pOrders);
            m_pOrders = nullptr;
        }
        if (m_nPid > 0) {
            int nStatus = 0;
            waitpid(m_nPid, &nStatus, 0);
            m_nPid = -1;
        }
        if (m_pAnswers != nullptr) {
            std::fclose(m_pAnswers);
            m_pAnswers = nullptr;
        }
    }

private:
    std::string Answer()
    {
        char line[256];
        if (m_pAnswers == nullptr || std::fgets(line, sizeof line, m_pAnswers) == nullptr)
            return "no answer";
        return std::string(line, std::strcspn(line, "\n"));
    }

    pid_t m_nPid = -1;
    FILE* m_pOrders = nullptr;
    FILE* m_pAnswers = nullptr;
};

// ---- member A -----------------------------------------------------------

// The activity that hosts A's checker, as the self-healing pass does: the
// link receiver finds it by the link's activity id.
class CHealingHost : public CWaitingActivity, public IGroupCheckerOwner, public IGroupCheckerHost {
public:
    CHealingHost() : CWaitingActivity(healing::kActivityType)
    {
        m_pChecker = std::make_unique<CGroupFileChecker>(static_cast<IGroupCheckerHost*>(this));
    }
    ~CHealingHost() override { m_pChecker.reset(); }
    IGroupFileChecker* GroupFileChecker() override { return m_pChecker.get(); }
    CGroupFileChecker& Checker() { return *m_pChecker; }

    int64_t CheckerActivityId() override { return GetActivityId(); }
    bool CheckerStopRequested() override { return IsStopRequested(); }
    int64_t CheckerErrorCount() override { return m_nErrors.load(); }
    void CheckerAddError(const CApiError& error) override
    {
        if (m_nErrors.fetch_add(1) == 0) {
            std::lock_guard<std::mutex> lock(m_Lock);
            m_sFirstError = error.m_sText;
        }
    }
    FileStoreCache* CheckerFileStores() override { return m_pStores.get(); }

    std::string FirstError()
    {
        std::lock_guard<std::mutex> lock(m_Lock);
        return m_sFirstError;
    }

    std::unique_ptr<FileStoreCache> m_pStores;
    std::atomic<int64_t> m_nErrors{0};

private:
    std::unique_ptr<CGroupFileChecker> m_pChecker;
    std::mutex m_Lock;
    std::string m_sFirstError;
};

class CMemberA : public CGroupServerSide {
public:
    ~CMemberA() { End(); }

    bool Start(const std::string& sDir, int nPortOfB)
    {
        if (!CGroupServerSide::Start(sDir, kCustomers, kClients, 0, 0, 1))
            return false;
        // The partner is member 2, at B's group port.
        m_Settings.SetLong(configid::kGroupPort, nPortOfB);
        m_pHost = std::make_shared<CHealingHost>();
        CApiError error;
        if (!g_Application.Activities().RegisterActivity(m_pHost, kHostActivityId, error)) {
            std::fprintf(stderr, "the healing host did not start: %s\n", error.m_sText.c_str());
            m_pHost.reset();
            return false;
        }
        return true;
    }

    void End()
    {
        if (!m_pHost)
            return;
        m_pHost->Checker().Close();
        m_pHost->StopWithReason(3, nullptr);
        g_Application.Activities().RemoveActivity(m_pHost);
        m_pHost.reset();
    }

    // The set's directories, as A holds them before a healing.
    void MakeDirectories(const STree& tree, int64_t nSet) const
    {
        std::error_code ec;
        for (int64_t d = 0; d < benchreplication::DirectoriesOf(tree); ++d)
            std::filesystem::create_directories(
                Folder(kAccount, kClient, nSet, 1 + d / kDirectoriesPerApplication, 1 + d % kDirectoriesPerApplication),
                ec);
    }

    // Heals every file of the tree from B: generation nGeneration (0: the
    // file's own, 1), with the records of the generations A holds
    // (pRecords: one list a file; null: none); the seconds from Connect to
    // the file stores written out.
    bool Heal(const STree& tree, int64_t nSet, int64_t nGeneration, const std::vector<GroupDeltaRecords>* pRecords,
              double& dSeconds)
    {
        CGroupFileChecker& checker = m_pHost->Checker();
        m_pHost->m_nErrors = 0;
        m_Kinds.clear();
        m_pHost->m_pStores = std::make_unique<FileStoreCache>(nullptr, kAccount, kClient, nSet, 2, &g_sPathManager);
        const GroupDeltaRecords none;
        CApiError error;
        int64_t nHealed = 0;
        int64_t nInStore = 0;
        PerfControl("enable");
        const auto t0 = BenchClock::now();
        const bool bConnected = checker.Connect(kAccount, kClient, nSet, error);
        for (int64_t i = 0; i < tree.nFiles && bConnected; ++i) {
            const replicationsender::SendFile f = FileOf(tree, i);
            bool bInStore = false;
            int64_t nReceived = 0;
            if (!checker.CheckFiles(f.nAppId, f.nDirId, f.nFileId, nGeneration > 0 ? nGeneration : f.nGenId,
                                    pRecords != nullptr ? (*pRecords)[static_cast<size_t>(i)] : none, bInStore,
                                    nReceived, error))
                break;
            ++nHealed;
            nInStore += bInStore ? 1 : 0;
            ++m_Kinds[bInStore ? -1 : checker.Receiver().Kind()];
        }
        m_pHost->m_pStores->Clear();
        checker.SendComplete();
        dSeconds = SecondsSince(t0);
        PerfControl("disable");
        m_pHost->m_pStores.reset();
        GroupConnectionPool().Clear();
        if (!bConnected || nHealed != tree.nFiles || m_pHost->m_nErrors != 0) {
            std::fprintf(stderr, "healing failed: %s, %lld of %lld files healed (%lld into a file store), %lld errors%s%s\n",
                         bConnected ? "linked" : "no partner", static_cast<long long>(nHealed),
                         static_cast<long long>(tree.nFiles), static_cast<long long>(nInStore),
                         static_cast<long long>(m_pHost->m_nErrors.load()), error.m_sText.empty() ? "" : ": ",
                         error.m_sText.c_str());
            if (m_pHost->m_nErrors != 0)
                std::fprintf(stderr, "first error: %s\n", m_pHost->FirstError().c_str());
            return false;
        }
        return true;
    }

    // Lays out what A holds of each chain before the healing (the
    // generations of held, ascending), their records as the healing pass
    // passes them, and the plain bytes of each newest generation below
    // sReference (a file each).
    bool PrepareChains(const SChainTree& tree, int64_t nSet, const std::vector<int64_t>& held,
                       std::vector<GroupDeltaRecords>& records, const std::string& sReference)
    {
        MakeDirectories(tree.Layout(), nSet);
        std::filesystem::create_directories(sReference);
        records.assign(static_cast<size_t>(tree.nFiles), GroupDeltaRecords());
        std::string sWhy;
        for (int64_t i = 0; i < tree.nFiles; ++i) {
            deltachain::SSetFile file = ChainFile(tree, nSet, i);
            deltachain::SDeltaChain kept = file.chain;
            kept.files.clear();
            for (const deltachain::SChainFile& generation : file.chain.files) {
                bool bHeld = false;
                for (int64_t nHeld : held)
                    bHeld = bHeld || generation.generation == nHeld;
                if (!bHeld)
                    continue;
                kept.files.push_back(generation);
                auto pRecord = std::make_shared<ValidatedDeltaInfo>();
                pRecord->nBackupTime = generation.backupTime;
                pRecord->nGeneration = generation.generation;
                pRecord->nNextLink = generation.next;
                pRecord->nFlags = static_cast<int64_t>(generation.extraFlags) |
                                  (generation.master ? kMasterFlag : kDeltaFlag) |
                                  (generation.hasSignature ? kSignatureFlag : 0);
                pRecord->nPreviousLink = generation.previous;
                pRecord->sPath = deltachain::GenerationPath(file.chain, g_sPathManager, generation.generation);
                std::memcpy(pRecord->iv, generation.iv.data(), sizeof pRecord->iv);
                records[static_cast<size_t>(i)].push_back(std::move(pRecord));
            }
            if (!kept.files.empty() && !deltachain::WriteChainUnderRoot(kept, g_sPathManager, Location(), sWhy)) {
                std::fprintf(stderr, "chain %lld not written at A: %s\n", static_cast<long long>(i), sWhy.c_str());
                return false;
            }
            const auto& newest = *file.listed.rbegin();
            std::ofstream out(sReference + "/" + std::to_string(i), std::ios::binary | std::ios::trunc);
            out.write(reinterpret_cast<const char*>(newest.second.data()),
                      static_cast<std::streamsize>(newest.second.size()));
            if (!out)
                return false;
        }
        return true;
    }

    // True when every sampled chain (one in about a hundred) restores at A,
    // by the generator's own oracle, to its bytes in every generation A
    // holds now: those of held and the newest.
    bool VerifyChains(const SChainTree& tree, int64_t nSet, const std::vector<int64_t>& held) const
    {
        for (int64_t i = 0; i < tree.nFiles; i += tree.nFiles > 100 ? 97 : 1) {
            deltachain::SSetFile file = ChainFile(tree, nSet, i);
            const int64_t nNewest = file.listed.rbegin()->first;
            for (auto it = file.listed.begin(); it != file.listed.end();) {
                bool bKept = it->first == nNewest;
                for (int64_t nHeld : held)
                    bKept = bKept || it->first == nHeld;
                it = bKept ? std::next(it) : file.listed.erase(it);
            }
            const deltachain::SSetVerdict verdict = deltachain::CheckStoredFile(file, g_sPathManager, Location());
            if (!verdict.Sound()) {
                std::fprintf(stderr, "chain %lld not healed whole at A: %s\n", static_cast<long long>(i),
                             verdict.Text().c_str());
                return false;
            }
        }
        return true;
    }

    // True when A holds every file of the tree with B's bytes (a sample of
    // one in about a hundred compared).
    bool Verify(const STree& tree, const CStoredContents& contents, int64_t nSet) const
    {
        for (int64_t i = 0; i < tree.nFiles; i += tree.nFiles > 100 ? 97 : 1) {
            const std::string sRead = StoredBytes(kAccount, kClient, nSet, FileOf(tree, i));
            if (sRead != contents.Of(i)) {
                std::fprintf(stderr, "file %lld not healed as B holds it (%zu bytes found)\n",
                             static_cast<long long>(i), sRead.size());
                return false;
            }
        }
        return true;
    }

    // What the last Heal received: the files of each kind B sent (-1: into
    // a file store), as "kind x files, ...".
    std::string Kinds() const
    {
        std::string s;
        for (const auto& [nKind, nFiles] : m_Kinds)
            s += (s.empty() ? "" : ", ") + (nKind < 0 ? std::string("file store") : "kind " + std::to_string(nKind)) +
                 " x " + std::to_string(nFiles);
        return s;
    }

private:
    std::shared_ptr<CHealingHost> m_pHost;
    std::map<int64_t, int64_t> m_Kinds;
};

std::string SetPathOf(int64_t nSet)
{
    std::string sPath;
    g_sPathManager.GetSetPath(sPath, kAccount, kClient, nSet);
    return sPath;
}

// What A holds of each chain when it asks B for the newest generation.
struct SChainCase {
    const char* pszWhat;
    std::vector<int64_t> held;
};

// The chain trees: 1,000, 10,000 and (unless bQuick) 100,000 files of three
// generations of about 6,000 bytes in blocks of 512, then 4 files of three
// generations of 64 MiB (16 MiB with bQuick) in blocks of 32 KiB.
std::vector<SChainTree> ChainTrees(bool bQuick)
{
    std::vector<SChainTree> trees = {{"small", 1000, 6000, 3, 512, 100}, {"small", 10000, 6000, 3, 512, 100}};
    if (!bQuick)
        trees.push_back({"small", 100000, 6000, 3, 512, 100});
    trees.push_back({"large", 4, (bQuick ? 16u : 64u) << 20, 3, 32768, 4});
    return trees;
}

// The cases of a tree: its small chains healed whole (A holds no
// generation: B rebuilds the newest from its chain, kind 1) and as the
// stored delta of the base A holds (B's delta sent as it lies, A checks the
// base and links it, kind 2); its large chains (above 10 MiB) as a delta
// rebuilt against the oldest generation, the one A names (kind 5).
std::vector<SChainCase> ChainCases(const SChainTree& tree)
{
    if (std::string(tree.pszName) == "large")
        return {{"rebuilt delta of an older base", {1}}};
    return {{"rebuilt whole", {}}, {"delta of the base held", {1, 2}}};
}

// One row a case and tree; the growth per case over its smallest tree.
class CChainTable {
public:
    CChainTable()
    {
        std::printf("\n%-32s %7s %9s %9s %8s %10s %10s %8s %8s\n", "delta kind", "files", "ours s", "ref s", "ratio",
                    "ours us/f", "ref us/f", "ours gr", "ref gr");
    }
    void Row(const SChainCase& c, const SChainTree& tree, double dOurs, double dReference)
    {
        const double dFiles = static_cast<double>(tree.nFiles);
        const std::string sKey = c.pszWhat;
        if (m_First.find(sKey) == m_First.end())
            m_First[sKey] = {dOurs / dFiles, dReference / dFiles};
        const auto& first = m_First[sKey];
        const double dGrowth = dOurs / dFiles / first.first;
        std::printf("%-32s %7lld %9.3f %9.3f %8.2f %10.1f %10.1f %8.2f %8.2f\n", c.pszWhat,
                    static_cast<long long>(tree.nFiles), dOurs, dReference, dOurs / dReference, dOurs / dFiles * 1e6,
                    dReference / dFiles * 1e6, dGrowth, dReference / dFiles / first.second);
        std::fflush(stdout);
        const std::string sWhat = std::string("peer healing, ") + c.pszWhat + ", " + tree.pszName + " chains (" +
                                  std::to_string(tree.nFiles) + " files)";
        if (std::string(tree.pszName) == "large")
            NoteRatio(sWhat, "md5sum + gzip -1", dOurs / dReference);
        else
            NoteRatio(sWhat, "md5sum + gzip -1", dOurs / dReference, dGrowth);
    }

private:
    std::map<std::string, std::pair<double, double>> m_First;
};

// The reference over the plain bytes of the healed generations: md5sum of
// each, then gzip -1 of them all.
double TimeReference(const std::string& sReference)
{
    return TimeShell("cd " + Quoted(sReference) +
                     " && find . -type f -print0 | xargs -0 md5sum > /dev/null && find . -type f -print0 | xargs -0 "
                     "cat | gzip -1 > /dev/null");
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc == 3 && std::string(argv[1]) == "--member-b")
        return RunMemberB(argv[2]);
    CBenchOptions opt{0, 3, 0};
    std::string sBase = "/tmp";
    bool bQuick = false;
    for (int i = 1; i < argc; ++i) {
        if (TakeRunOption(argc, argv, i, opt, bQuick, sBase))
            continue;
        std::fprintf(stderr, "usage: %s [--reps N] [--dir DIR] [--quick]\n", argv[0]);
        return 2;
    }
    signal(SIGPIPE, SIG_IGN);
    const std::vector<STree> trees = benchreplication::BenchTrees(bQuick);

    std::string sDir;
    std::string sClusterDir;
    if (!benchreplication::StartRun(sBase, "qvbench_peerhealing", sDir, sClusterDir))
        return 1;
    int nResult = 0;
    {
        CMemberBProcess memberB;
        CRsyncDaemon daemon;
        CMemberA memberA;
        int nPortOfB = 0;
        if (!memberB.Start(sDir + "/b", nPortOfB) || !daemon.Start(sDir + "/rsync", sDir + "/b/loc1")) {
            nResult = 1;
        } else if (!memberA.Start(sDir + "/a", nPortOfB)) {
            std::fprintf(stderr, "member A did not start\n");
            nResult = 1;
        }
        benchreplication::CResultTable table(false, "peer healing");
        int64_t nSet = 100;
        for (const STree& tree : trees) {
            if (nResult != 0)
                break;
            const CStoredContents contents(tree);
            const int64_t nThisSet = ++nSet;
            if (!memberB.Order("tree " + std::to_string(nThisSet) + " " + std::to_string(tree.nFiles) + " " +
                               std::to_string(tree.nSize) + " " + std::to_string(tree.nPerDirectory))) {
                nResult = 1;
                break;
            }
            std::vector<double> ours, rsync;
            std::error_code ec;
            for (unsigned r = 0; r < opt.nReps && nResult == 0; ++r) {
                double dOurs = 0;
                double dRsync = 0;
                memberA.MakeDirectories(tree, nThisSet);
                sync();
                if (!memberA.Heal(tree, nThisSet, 0, nullptr, dOurs) || !memberA.Verify(tree, contents, nThisSet)) {
                    nResult = 1;
                    break;
                }
                if (r == 0)
                    std::printf("# %s tree of %lld files healed as %s\n", tree.pszName,
                                static_cast<long long>(tree.nFiles), memberA.Kinds().c_str());
                std::filesystem::remove_all(memberA.Folder(kAccount, kClient, nThisSet), ec);
                if (!RunRsyncFrom(daemon, SetPathOf(nThisSet), sDir + "/rsynccopy", dRsync)) {
                    nResult = 1;
                    break;
                }
                ours.push_back(dOurs);
                rsync.push_back(dRsync);
            }
            memberB.Order("drop " + std::to_string(nThisSet));
            if (nResult != 0)
                break;
            table.Row(tree, Median(ours), Median(rsync));
        }
        if (nResult == 0)
            table.Growth();
        CChainTable chainTable;
        for (const SChainTree& tree : ChainTrees(bQuick)) {
            if (nResult != 0)
                break;
            const int64_t nThisSet = ++nSet;
            if (!memberB.Order("chains " + std::to_string(nThisSet) + " " + std::to_string(tree.nFiles) + " " +
                               std::to_string(tree.nSize) + " " + std::to_string(tree.nGenerations) + " " +
                               std::to_string(tree.nBlock) + " " + std::to_string(tree.nPerDirectory))) {
                nResult = 1;
                break;
            }
            const std::string sReference = sDir + "/reference";
            for (const SChainCase& c : ChainCases(tree)) {
                std::vector<double> ours, reference;
                std::error_code ec;
                for (unsigned r = 0; r < opt.nReps && nResult == 0; ++r) {
                    std::vector<GroupDeltaRecords> records;
                    double dOurs = 0;
                    if (!memberA.PrepareChains(tree, nThisSet, c.held, records, sReference)) {
                        nResult = 1;
                        break;
                    }
                    sync();
                    if (!memberA.Heal(tree.Layout(), nThisSet, tree.nGenerations, &records, dOurs) ||
                        !memberA.VerifyChains(tree, nThisSet, c.held)) {
                        std::fprintf(stderr, "case: %s\n", c.pszWhat);
                        nResult = 1;
                        break;
                    }
                    if (r == 0)
                        std::printf("# %s, %s chains of %lld files healed as %s\n", c.pszWhat, tree.pszName,
                                    static_cast<long long>(tree.nFiles), memberA.Kinds().c_str());
                    std::filesystem::remove_all(memberA.Folder(kAccount, kClient, nThisSet), ec);
                    const double dReference = TimeReference(sReference);
                    std::filesystem::remove_all(sReference, ec);
                    if (dReference <= 0) {
                        nResult = 1;
                        break;
                    }
                    ours.push_back(dOurs);
                    reference.push_back(dReference);
                }
                if (nResult != 0)
                    break;
                chainTable.Row(c, tree, Median(ours), Median(reference));
            }
            memberB.Order("drop " + std::to_string(nThisSet));
        }
        if (nResult == 0)
            PrintRatioLines();
        memberA.End();
    }
    benchreplication::FinishRun(sDir, sClusterDir);
    return nResult;
}
