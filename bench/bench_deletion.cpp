// Deletion sessions through the server as scripts/run.sh runs it, against
// rm -rf and psql COPY doing the same removal and logging, in the same run:
//
// - setup (untimed): the test backup client (tests/common/backupclient/)
//   backs up a tree of N small files (50 to a directory, two directory
//   levels) into a set of its own, rewrites every file and backs it up
//   again with the generations kept, so every file has two stored ones.
// - "generations": a deletion session (StartDelete, then one DeleteRequest
//   of operation 5 per directory naming the older generation of each of
//   its files, all sent without waiting, then Complete).  The clock runs
//   from the connection until Complete is answered; the server answers an
//   order only when it has done it.
// - "set": a second session deletes what is left of the set (one order
//   without items, application and directory 0).  Before both, a session
//   without orders on the set gives the fixed cost of a session (log-in,
//   StartDelete, Complete), printed apart.
// - reference for each: the set's physical tree copied beside it with
//   cp -a before the deletion (untimed); after it, the copies of the stored
//   files the deletion left as they were are taken out again (untimed),
//   so the copy holds what the deletion removed or rewrote, and the
//   directories; then "rm -rf" of that copy plus "psql COPY FROM STDIN" of
//   the rows the deletion wrote into file_delete_logs into a table of the
//   same shape (psql's start and connect included, as our clock includes
//   the login).  Everything is synced before each timed step.
//
// Columns: seconds of each way, microseconds per deleted file (a file
// whose generation went, or a file of the set), ratio = ours / the
// reference (larger is slower); at the end how the time per file grows
// from the smallest tree to the largest (1.00: linear).  Medians of --reps
// (default 3); each repetition backs up into a set of its own.
//
// Small files are packed into their directory's file store, so the stored
// files a deletion removes or rewrites (the "stored" column) number about 50
// per 1,000 client files.
// The session writes the log rows of a directory in batches (pending rows
// in one INSERT before the batch's generations go, one settling query
// after, neither waiting for the disk; one commit that waits before each
// answer; activity/deletion/deletelogbatch.h), where it once paid an
// INSERT and a commit per row: about 0.7 ms of the 0.4 to 1.9 ms a
// deleted generation cost then (strace and perf of the server: its thread
// waited in PQgetResult).  The generations still pay one waiting commit
// per order (one order per directory here), the set one in all; under a
// loaded disk such a commit takes 5 to 300 ms, hence the spread of the
// generations' figures.  The rest is file-system work: the reading of each
// directory's file store and headers, and the freeing of blocks (ext4
// discards them as it frees them).  Removed files go into the location's
// trash (a rename), where rm -rf unlinks.
//
// Usage: bench_deletion [--reps N] [--dir DIR] [--quick]
// (sizes 1,000, 10,000 and 100,000; --quick: 1,000 and 10,000, one
// repetition).  The PostgreSQL server programs must be installed.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "api/compression.h"
#include "api/managercleanup.h"
#include "benchclock.h"
#include "benchcommon.h"
#include "benchpaths.h"
#include "common/backupclient/clienttree.h"
#include "common/backupclient/deletionsession.h"
#include "common/backupclient/scriptserver.h"
#include "common/backupclient/sessionsender.h"
#include "common/backupclient/treebackup.h"
#include "common/cleanuppoolend.h"
#include "common/runprogram.h"
#include "common/testclient.h"
#include "extendfs/pathmanager.h"
#include "roundtripcommon.h"

namespace {

namespace fs = std::filesystem;
using namespace backupclient;

// The running server, stopped before the program ends on a failure.
backupclient::CScriptServer* g_pServer = nullptr;

// Prints "bench_deletion: what" on stderr, stops the server (its script
// and cluster would outlive the program) and ends the program with 1,
// without the static destructors, which wait for threads still running.
[[noreturn]] void Die(const std::string& sWhat)
{
    std::fflush(stdout);
    std::fprintf(stderr, "bench_deletion: %s\n", sWhat.c_str());
    std::fflush(stderr);
    if (g_pServer != nullptr)
        g_pServer->Stop();
    std::_Exit(1);
}

// The server's script may build the server and make its cluster first.
constexpr std::chrono::seconds kStartDeadline{900};
constexpr std::chrono::seconds kSessionEndDeadline{300};
constexpr std::chrono::minutes kOrderDeadline{30};
constexpr int64_t kAccount = 701;
constexpr int64_t kBox = 801;
constexpr const char* kClientNumber = "BENCH-CLIENT";
constexpr const char* kAccountNumber = "BENCHACC";
// The columns of file_delete_logs the reference copies (all but the key).
constexpr const char* kLogColumns =
    "delete_time, delete_type, bset_type, qvbox_snum, bset_name, dir_name, file_name, user_name, backup_time, "
    "modify_time, file_size";

std::string SetName(int64_t nSetId) { return "Deletion " + std::to_string(nSetId); }

// One backup session of the tree's changes into set nSetId at nTime; a
// later one names the stamp of the one before (nLastTime), as a client does.
void Backup(CScriptServer& server, CTreeBackup& tree, int64_t nSetId, int64_t nTime, int64_t nLastTime = 0)
{
    std::string sWhy;
    {
        CTestClient client;
        if (!server.LogIn(client, sWhy))
            Die(sWhy);
        CSessionSender sender(client);
        const auto pStarted = sender.Start(FileSetStart(nSetId, SetName(nSetId), nTime, nLastTime));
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
    if (!server.SessionsClosed(kSessionEndDeadline, std::chrono::milliseconds(50)))
        Die("a session of the client stays open");
}

// One more byte at the end of every file the tree has sent: each is
// changed for the next run.
void ChangeEveryFile(const std::string& sTree, const CTreeBackup& tree)
{
    for (const auto& [sPath, sent] : tree.Files()) {
        std::ofstream out(fs::u8path(sTree + "/" + sPath), std::ios::binary | std::ios::app);
        out.put('+');
        if (!out)
            Die("cannot change " + sPath);
    }
}

// The set's physical directory: the one below the run's backup root whose
// path ends with the set's logical folder (the locations' trash, where
// removed files go, left out); empty when there is none and bRequired is
// false.
std::string SetDirectory(const CScriptServer& server, int64_t nSetId, bool bRequired = true)
{
    std::string sSet;
    g_sPathManager.GetSetPath(sSet, kAccount, kBox, nSetId);
    while (!sSet.empty() && sSet.back() == '/')
        sSet.pop_back();
    const std::string sSuffix = "/" + sSet;
    std::vector<std::string> found;
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(server.RunDir() + "/backup", ec);
         it != fs::recursive_directory_iterator(); it.increment(ec)) {
        const std::string s = it->path().string();
        if (it.depth() == 0 && it->path().filename() == "trash") {
            it.disable_recursion_pending();
            continue;
        }
        if (it->is_directory() && s.size() > sSuffix.size() &&
            s.compare(s.size() - sSuffix.size(), sSuffix.size(), sSuffix) == 0) {
            found.push_back(s);
            it.disable_recursion_pending();
        }
    }
    if (found.empty() && !bRequired)
        return {};
    if (found.size() != 1)
        Die("the set " + std::to_string(nSetId) + " lies in " + std::to_string(found.size()) +
            " directories below the backup root (one expected)");
    return found.front();
}

// What a stored entry is: a file is the same when its inode, size and
// modification time are.
struct SEntry {
    bool bDirectory = false;
    uint64_t nInode = 0;
    uint64_t nSize = 0;
    int64_t nModified = 0;
    bool operator==(const SEntry& o) const
    {
        return bDirectory == o.bDirectory && nInode == o.nInode && nSize == o.nSize && nModified == o.nModified;
    }
};

std::map<std::string, SEntry> Snapshot(const std::string& sRoot)
{
    std::map<std::string, SEntry> entries;
    std::error_code ec;
    if (!fs::exists(sRoot, ec))
        return entries;
    for (auto it = fs::recursive_directory_iterator(sRoot, ec); it != fs::recursive_directory_iterator();
         it.increment(ec)) {
        struct stat st {};
        if (lstat(it->path().c_str(), &st) != 0)
            continue;
        SEntry e;
        e.bDirectory = S_ISDIR(st.st_mode);
        e.nInode = st.st_ino;
        e.nSize = static_cast<uint64_t>(st.st_size);
        e.nModified = static_cast<int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
        entries.emplace(fs::relative(it->path(), sRoot).string(), e);
    }
    return entries;
}

void RunOrDie(const std::vector<std::string>& args)
{
    std::string sOut;
    if (!RunProgram(args, "", sOut))
        Die(args.front() + " failed: " + sOut.substr(0, 500));
}

void SyncAll() { sync(); }

// The psql of the script's cluster with its standard input from a file.
bool PsqlWithInput(const CScriptServer& server, const std::string& sStatement, const std::string& sInput)
{
    std::string sOut;
    return RunProgram({"/usr/bin/env", "-u", "PGPORT", "-u", "PGOPTIONS", "psql", "-X", "-q", "-v",
                       "ON_ERROR_STOP=1", "-h", server.RunDir() + "/pg/socket", "-U", "postgres", "-d",
                       "qvsystem", "-c", sStatement},
                      sInput, sOut);
}

int64_t QueryNumber(const CScriptServer& server, const std::string& sStatement)
{
    std::string sOut;
    if (!server.Sql(sStatement, &sOut))
        Die("psql: " + sStatement + ": " + sOut);
    return std::strtoll(sOut.c_str(), nullptr, 10);
}

// A deletion session's orders, sent without waiting; the seconds from the
// connection until Complete is answered.  Dies when an order fails or the
// session deletes another count of generations than nExpected.
double RunDeletion(CScriptServer& server, int64_t nSetId, const std::vector<SDeleteOrder>& orders,
                   int64_t nExpected)
{
    std::string sWhy;
    StartDeleteReq header;
    header.m_nSetId = nSetId;
    header.m_sSetName = SetName(nSetId);
    header.m_sSessionLabel = "benchmark";
    header.m_nNewSyncTime = static_cast<int64_t>(time(nullptr));
    header.m_nRequireSync = 0;
    int64_t nDeleted = 0;
    const BenchClock::time_point t0 = BenchClock::now();
    {
        CDeletionSession session;
        if (!server.LogIn(session.Client(), sWhy))
            Die(sWhy);
        const auto pStarted = session.Start(header);
        if (pStarted->m_Error.m_nNumber != 0)
            Die("StartDelete: " + pStarted->m_Error.m_sText);
        for (const SDeleteOrder& order : orders)
            session.Send(order);
        if (!session.Receiver().WaitAnswers(orders.size(), kOrderDeadline))
            Die(std::to_string(session.Answers().size()) + " of " + std::to_string(orders.size()) +
                " orders answered");
        for (const SDeletionAnswer& answer : session.Answers()) {
            if (answer.error.m_nNumber != 0)
                Die("order " + std::to_string(answer.nOrder) + ": " + answer.error.m_sText);
            nDeleted = std::max(nDeleted, answer.nDeletedCount);
        }
        const auto pComplete = session.Complete(0);
        if (pComplete->m_Error.m_nNumber != 0)
            Die("Complete: " + pComplete->m_Error.m_sText);
        session.End();
    }
    const double dSeconds = SecondsSince(t0);
    if (nDeleted != nExpected)
        Die("the session deleted " + std::to_string(nDeleted) + " generations, " + std::to_string(nExpected) +
            " expected");
    if (!server.SessionsClosed(kSessionEndDeadline, std::chrono::milliseconds(50)))
        Die("the deletion session stays open");
    return dSeconds;
}

// The older generation of every file, one order per directory.
std::vector<SDeleteOrder> OlderGenerations(const CTreeBackup& tree, int64_t& nItems)
{
    std::map<int64_t, std::vector<DeleteRequestList>> byDirectory;
    nItems = 0;
    for (const auto& [sPath, sent] : tree.Files()) {
        if (sent.generations.size() < 2)
            Die(sPath + " has " + std::to_string(sent.generations.size()) + " stored generations (two expected)");
        DeleteRequestList item;
        item.m_nFileId = sent.nFileId;
        item.m_nGeneration = sent.generations.front();
        byDirectory[sent.nDirectoryId].push_back(item);
        ++nItems;
    }
    std::vector<SDeleteOrder> orders;
    for (auto& [nDir, items] : byDirectory)
        orders.push_back(SDeleteOrder::Generations(CTreeBackup::kApplicationId, nDir, std::move(items)));
    return orders;
}

struct SMeasure {
    double dOurs = 0;
    double dRemove = 0;   // rm -rf
    double dCopy = 0;     // psql COPY
    size_t nRemoved = 0;  // stored files removed or rewritten (those in the reference's copy)
    int64_t nRows = 0;    // file_delete_logs rows the deletion wrote
};

// One deletion timed, then its reference.
SMeasure Measure(CScriptServer& server, int64_t nSetId, const std::vector<SDeleteOrder>& orders, int64_t nExpected,
                 const std::string& sWork)
{
    SMeasure m;
    const std::string sSet = SetDirectory(server, nSetId);
    const std::string sMirror = sWork + "/mirror";
    const std::string sRows = sWork + "/rows.copy";
    fs::remove_all(sMirror);
    const std::map<std::string, SEntry> before = Snapshot(sSet);
    RunOrDie({"cp", "-a", sSet, sMirror});
    const int64_t nLastRow = QueryNumber(server, "SELECT coalesce(max(idx_id), 0) FROM file_delete_logs");
    SyncAll();

    m.dOurs = RunDeletion(server, nSetId, orders, nExpected);

    // The copies of what the deletion left untouched go again.
    const std::map<std::string, SEntry> after = Snapshot(sSet);
    for (const auto& [sPath, entry] : before) {
        if (entry.bDirectory)
            continue;
        const auto it = after.find(sPath);
        if (it != after.end() && it->second == entry)
            fs::remove(sMirror + "/" + sPath);
        else
            ++m.nRemoved;
    }
    std::string sOut;
    const std::string sSelect = "SELECT " + std::string(kLogColumns) + " FROM file_delete_logs WHERE idx_id > " +
                                std::to_string(nLastRow) + " ORDER BY idx_id";
    if (!server.Sql("COPY (" + sSelect + ") TO STDOUT", &sOut))
        Die("psql: cannot read the deletion's log rows");
    m.nRows = QueryNumber(server, "SELECT count(*) FROM file_delete_logs WHERE idx_id > " + std::to_string(nLastRow));
    {
        std::ofstream rows(sRows, std::ios::binary | std::ios::trunc);
        rows << sOut;
        if (!sOut.empty())
            rows << '\n';
        if (!rows)
            Die("cannot write " + sRows);
    }
    if (!server.Sql("TRUNCATE bench_delete_logs"))
        Die("psql: cannot empty bench_delete_logs");
    SyncAll();

    BenchClock::time_point t0 = BenchClock::now();
    RunOrDie({"rm", "-rf", sMirror});
    m.dRemove = SecondsSince(t0);
    t0 = BenchClock::now();
    if (!PsqlWithInput(server, "COPY bench_delete_logs (" + std::string(kLogColumns) + ") FROM STDIN", sRows))
        Die("psql COPY FROM STDIN failed");
    m.dCopy = SecondsSince(t0);
    if (QueryNumber(server, "SELECT count(*) FROM bench_delete_logs") != m.nRows)
        Die("psql COPY loaded another count of rows than the deletion wrote");
    fs::remove(sRows);
    return m;
}

struct SRow {
    const char* pszCase = "";
    size_t nFiles = 0;
    std::vector<double> ours, remove, copy;
    size_t nRemoved = 0;
    int64_t nRows = 0;

    void Add(const SMeasure& m)
    {
        ours.push_back(m.dOurs);
        remove.push_back(m.dRemove);
        copy.push_back(m.dCopy);
        nRemoved = m.nRemoved;
        nRows = m.nRows;
    }
    double Ours() const { return Median(ours); }
    double Reference() const
    {
        std::vector<double> sums;
        for (size_t i = 0; i < remove.size(); ++i)
            sums.push_back(remove[i] + copy[i]);
        return Median(sums);
    }
    double PerFile(double dSeconds) const { return dSeconds * 1e6 / static_cast<double>(nFiles); }
};

void PrintHeader()
{
    std::printf("%-11s %7s %7s %7s | %9s %8s | %8s %8s %8s %8s | %6s\n", "case", "files", "stored", "rows",
                "delete s", "us/file", "rm -rf s", "COPY s", "ref s", "us/file", "ratio");
}

void PrintRow(const SRow& row)
{
    const double dOurs = row.Ours();
    const double dRef = row.Reference();
    std::printf("%-11s %7zu %7zu %7lld | %9.3f %8.1f | %8.3f %8.3f %8.3f %8.1f | %6.2f\n", row.pszCase, row.nFiles,
                row.nRemoved, static_cast<long long>(row.nRows), dOurs, row.PerFile(dOurs), Median(row.remove),
                Median(row.copy), dRef, row.PerFile(dRef), dOurs / dRef);
    std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv)
{
    unsigned nReps = 3;
    std::string sDir;
    std::vector<size_t> sizes{1000, 10000, 100000};
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--reps" && i + 1 < argc) {
            nReps = std::max(1u, static_cast<unsigned>(std::strtoul(argv[++i], nullptr, 10)));
        } else if (arg == "--dir" && i + 1 < argc) {
            sDir = argv[++i];
        } else if (arg == "--quick") {
            sizes = {1000, 10000};
            nReps = 1;
        } else {
            std::fprintf(stderr, "usage: bench_deletion [--reps N] [--dir DIR] [--quick]\n");
            return 2;
        }
    }
    if (!InstallBenchResources())
        return 1;
    const bool bOwnDir = sDir.empty();
    if (bOwnDir)
        sDir = roundtrip::MakeTempDir("qvbench_del_");
    comp::SetPluginDirectory(benchpaths::LzoPluginDir());
    const std::array<unsigned char, 32> clientKey = roundtrip::PatternKey(29, 7);

    std::string sWhy;
    CScriptServer server(SScriptRun{sDir + "/run", sDir + "/run/run.err", 3, kStartDeadline},
                         SScriptClient{kAccount, kBox, kClientNumber, kAccountNumber});
    g_pServer = &server;
    if (!server.Start(sWhy) || !server.Register(sWhy))
        Die(sWhy);
    if (!server.Sql("CREATE TABLE IF NOT EXISTS bench_delete_logs (LIKE file_delete_logs INCLUDING ALL)"))
        Die("psql: cannot make bench_delete_logs");

    std::printf("medians of %u; stored: stored files removed or rewritten (the reference's copy); rows: "
                "file_delete_logs rows written\n",
                nReps);
    PrintHeader();
    std::vector<SRow> generationRows, setRows;
    int64_t nSetId = 0;
    for (const size_t nFiles : sizes) {
        const std::string sCase = sDir + "/case";
        fs::remove_all(sCase);
        const std::string sTree = sCase + "/tree";
        STreeShape shape;
        shape.nSmallFiles = nFiles;
        shape.nLargeFiles = 0;
        shape.nEmptyFiles = 0;
        shape.nDepth = 1;
        if (!MakeTree(sTree, shape, sWhy))
            Die(sWhy);
        SRow generations, set;
        std::vector<double> emptySessions;
        generations.pszCase = "generations";
        set.pszCase = "set";
        for (unsigned r = 0; r < nReps; ++r) {
            // A fresh copy of the tree: every repetition rewrites its files.
            const std::string sRepTree = sCase + "/rep";
            fs::remove_all(sRepTree);
            RunOrDie({"cp", "-a", sTree, sRepTree});
            CTreeBackup tree(sRepTree, sCase + "/client-cache", clientKey, kCodeZlib);
            tree.SetKeepGenerations(true);
            const int64_t nTime = static_cast<int64_t>(time(nullptr)) - 600;
            Backup(server, tree, ++nSetId, nTime);
            ChangeEveryFile(sRepTree, tree);
            Backup(server, tree, nSetId, nTime + 60, nTime);

            // A session without orders: its log-in, start and Complete.
            emptySessions.push_back(RunDeletion(server, nSetId, {}, 0));
            int64_t nItems = 0;
            const std::vector<SDeleteOrder> orders = OlderGenerations(tree, nItems);
            generations.nFiles = static_cast<size_t>(nItems);
            generations.Add(Measure(server, nSetId, orders, nItems, sCase));

            set.nFiles = tree.Files().size();
            set.Add(Measure(server, nSetId, {SDeleteOrder::Tree(0, 0)}, nItems, sCase));
            const std::string sLeft = SetDirectory(server, nSetId, false);
            for (const auto& [sPath, entry] : sLeft.empty() ? std::map<std::string, SEntry>() : Snapshot(sLeft))
                if (!entry.bDirectory)
                    Die("the set's deletion left " + sPath);
            fs::remove_all(sRepTree);
            fs::remove_all(sCase + "/client-cache");
        }
        PrintRow(generations);
        PrintRow(set);
        std::printf("%-11s a session without orders (log-in, StartDelete, Complete): %.3f s\n", "",
                    Median(emptySessions));
        generationRows.push_back(generations);
        setRows.push_back(set);
        fs::remove_all(sCase);
    }
    if (generationRows.size() > 1) {
        auto growth = [](const std::vector<SRow>& rows, bool bOurs) {
            const SRow& a = rows.front();
            const SRow& b = rows.back();
            return bOurs ? b.PerFile(b.Ours()) / a.PerFile(a.Ours())
                         : b.PerFile(b.Reference()) / a.PerFile(a.Reference());
        };
        std::printf("growth of the time per file, %zu files over %zu (1.00: linear): generations %.2f "
                    "(reference %.2f), set %.2f (reference %.2f)\n",
                    generationRows.back().nFiles, generationRows.front().nFiles, growth(generationRows, true),
                    growth(generationRows, false), growth(setRows, true), growth(setRows, false));
    }
    server.Stop();
    g_pServer = nullptr;
    if (!FinishCleanupPool(g_ManagerCleanup))
        Die("the clean-up pool did not finish shutting down closed connections");
    if (bOwnDir)
        fs::remove_all(sDir);
    for (const std::vector<SRow>* pRows : {&generationRows, &setRows})
        for (const SRow& row : *pRows)
            PrintRatioLine(std::string("deletion, ") + row.pszCase + ", " + std::to_string(row.nFiles) + " files",
                           "rm -rf and psql COPY", row.Ours() / row.Reference(),
                           row.PerFile(row.Ours()) / pRows->front().PerFile(pRows->front().Ours()));
    return 0;
}
