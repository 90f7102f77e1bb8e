// The synchronisation session through the server as scripts/run.sh runs it,
// against walking the same tree and reading 4 KiB of every file, in the
// same run.
//
// - "sync": a tree of --files sizes (1,000 and 10,000 by default; 100 files
//   of 1 KiB per directory) is backed up into a set of its own (untimed),
//   then the test client (tests/common/backupclient/) logs in, starts a
//   synchronisation of the set with an empty list (every directory is one
//   the client lacks: the server lists and describes each), ends the
//   comparison and takes every directory's file records.  The clock runs
//   from the start request until the last directory's stream has closed.
// - reference: a walk of the source tree (std::filesystem, as find does)
//   with a read of the first 4 KiB of every file.
//
// Figures: microseconds per file of each side and ratio = sync time /
// reference time (larger is slower); medians of --reps (3), warm and cold.
// Warm: one untimed pass reads the tree and the first synchronisation of
// each set is run untimed before the timed ones.  Cold: before each timed
// run of either side the file data of the source tree and of the server's
// storage is evicted (posix_fadvise DONTNEED on every file, after its
// dirty pages are written); the kernel's directory entries and inodes stay
// cached, as dropping those would need the rights of the whole machine.
//
// Warm, at 1,000 files the session's fixed costs (login, start, the set's
// description and id cache, the closing answers of ten directories)
// dominate; from there the cost per file falls towards about twice the
// walk's.  Cold, the walk opens and reads every file from the disk, while the
// server reads each directory's stored files from a few file stores: the
// session then costs less than the reference.
//
// Usage: bench_syncsession [--files N[,N...]] [--reps N] [--dir DIR]
// The PostgreSQL server programs must be installed
// (scripts/bench-backuproundtrip.sh with QV_BENCH_PROGRAM=bench_syncsession
// builds it Release and runs it).
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "benchratio.h"
#include "api/managercleanup.h"
#include "benchpaths.h"
#include "common/backupclient/scriptserver.h"
#include "common/backupclient/sessionsender.h"
#include "common/backupclient/syncrequests.h"
#include "common/backupclient/treebackup.h"
#include "common/cleanuppoolend.h"
#include "common/testclient.h"
#include "roundtripcommon.h"

namespace {

namespace fs = std::filesystem;
using namespace backupclient;
using roundtrip::Die;
using roundtrip::Now;

constexpr std::chrono::seconds kStartDeadline{900};
constexpr std::chrono::seconds kSessionEndDeadline{300};
constexpr std::chrono::minutes kSyncDeadline{30};
constexpr int64_t kAccount = 702;
constexpr int64_t kBox = 802;
constexpr const char* kClientNumber = "BENCH-SYNC";
constexpr const char* kAccountNumber = "BENCHSYNC";
constexpr size_t kFilesPerDirectory = 100;
constexpr size_t kFileBytes = 1024;

// n files of 1 KiB, 100 to a directory.
void MakeFlatTree(const std::string& sTree, size_t nFiles)
{
    std::string block(kFileBytes, '\0');
    for (size_t i = 0; i < nFiles; ++i) {
        const std::string sDir = sTree + "/d" + std::to_string(i / kFilesPerDirectory);
        if (i % kFilesPerDirectory == 0)
            fs::create_directories(sDir);
        for (size_t b = 0; b < block.size(); ++b)
            block[b] = static_cast<char>((i * 131 + b * 7) & 0xFF);
        std::ofstream out(sDir + "/f" + std::to_string(i), std::ios::binary);
        out.write(block.data(), static_cast<std::streamsize>(block.size()));
        if (!out)
            Die("cannot write the tree below " + sTree);
    }
}

void Backup(CScriptServer& server, CTreeBackup& tree, int64_t nSetId)
{
    const int64_t nTime = static_cast<int64_t>(time(nullptr)) - 60;
    std::string sWhy;
    CTestClient client;
    if (!server.LogIn(client, sWhy))
        Die(sWhy);
    StartBackupReq header;
    header.m_nBackupSetId = nSetId;
    header.m_nSetType = 0x1005;
    header.m_sSetName = "Sync benchmark " + std::to_string(nSetId);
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
    if (!server.SessionsClosed(kSessionEndDeadline, std::chrono::milliseconds(50)))
        Die("the backup session stays open");
}

// One synchronisation of the set: seconds from the start to the last
// directory's closed stream; the records received are counted.
double Sync(CScriptServer& server, int64_t nSetId, size_t nDirectories, size_t nFiles)
{
    std::string sWhy;
    CSyncSession session;
    if (!server.LogIn(session.Client(), sWhy))
        Die(sWhy);
    SyncDirReq header;
    header.m_sDescription = "Sync benchmark " + std::to_string(nSetId);
    header.m_nSetId = nSetId;
    const double t0 = Now();
    const auto pStarted = session.Start(header, {});
    if (pStarted->m_Error.m_nNumber != 0)
        Die("SyncDir: " + pStarted->m_Error.m_sText);
    if (!session.Receiver().WaitUnmatched(1, kSyncDeadline))
        Die("the comparison did not end");
    session.SendList(0, {});
    if (!session.Receiver().WaitClosedStreams(nDirectories, kSyncDeadline))
        Die("not every directory's stream closed");
    const double dSeconds = Now() - t0;
    size_t nRecords = 0;
    for (const SSyncDirectoryStream& s : session.Receiver().Streams())
        nRecords += static_cast<size_t>(s.dRecordCount);
    if (nRecords != nFiles)
        Die("records: " + std::to_string(nRecords) + " of " + std::to_string(nFiles));
    session.End();
    if (!server.SessionsClosed(kSessionEndDeadline, std::chrono::milliseconds(50)))
        Die("the synchronisation session stays open");
    return dSeconds;
}

// Evicts the cached data of every regular file below sDir: written back
// first (pages still dirty would stay), then dropped from the page cache.
void EvictFileData(const std::string& sDir)
{
    for (const fs::directory_entry& e : fs::recursive_directory_iterator(sDir)) {
        if (!e.is_regular_file())
            continue;
        const int fd = ::open(e.path().c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0)
            Die("cannot open " + e.path().string());
        if (::fdatasync(fd) != 0 || ::posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED) != 0)
            Die("cannot evict the cached data of " + e.path().string());
        ::close(fd);
    }
}

// The walk with a 4 KiB read of every file; the files seen.
double WalkAndRead(const std::string& sTree, size_t nFiles)
{
    std::vector<char> buffer(4096);
    size_t nSeen = 0;
    const double t0 = Now();
    for (const fs::directory_entry& e : fs::recursive_directory_iterator(sTree)) {
        if (!e.is_regular_file())
            continue;
        const int fd = ::open(e.path().c_str(), O_RDONLY);
        if (fd < 0)
            Die("cannot open " + e.path().string());
        if (::read(fd, buffer.data(), buffer.size()) < 0)
            Die("cannot read " + e.path().string());
        ::close(fd);
        ++nSeen;
    }
    const double dSeconds = Now() - t0;
    if (nSeen != nFiles)
        Die("the walk saw " + std::to_string(nSeen) + " files");
    return dSeconds;
}

}  // namespace

int main(int argc, char** argv)
{
    std::vector<size_t> sizes = {1000, 10000};
    unsigned nReps = 3;
    std::string sDir;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--files" && i + 1 < argc) {
            sizes.clear();
            std::stringstream list(argv[++i]);
            for (std::string s; std::getline(list, s, ',');)
                sizes.push_back(std::max<size_t>(1, std::strtoull(s.c_str(), nullptr, 10)));
        } else if (arg == "--reps" && i + 1 < argc) {
            nReps = std::max(1u, static_cast<unsigned>(std::strtoul(argv[++i], nullptr, 10)));
        } else if (arg == "--dir" && i + 1 < argc) {
            sDir = argv[++i];
        } else {
            std::fprintf(stderr, "usage: bench_syncsession [--files N[,N...]] [--reps N] [--dir DIR]\n");
            return 2;
        }
    }
    roundtrip::SRoundTripOptions options;
    options.sDir = sDir;
    roundtrip::PrepareRun(options, "scripts/bench-backuproundtrip.sh", "qvbench_sy_");
    std::string sWhy;
    CScriptServer server(SScriptRun{options.sDir + "/run", options.sDir + "/run/run.err", 3, kStartDeadline},
                         SScriptClient{kAccount, kBox, kClientNumber, kAccountNumber});
    if (!server.Start(sWhy) || !server.Register(sWhy))
        Die(sWhy);

    const std::string sStorage = server.RunDir() + "/backup";
    std::printf("%-8s %-5s %14s %14s %8s\n", "files", "cache", "sync us/file", "walk us/file", "ratio");
    int64_t nSetId = 0;
    double firstPerFile[2] = {0, 0};   // warm, cold
    for (size_t nFiles : sizes) {
        const std::string sCase = options.sDir + "/case";
        fs::remove_all(sCase);
        const std::string sTree = sCase + "/tree";
        MakeFlatTree(sTree, nFiles);
        const size_t nDirectories = (nFiles + kFilesPerDirectory - 1) / kFilesPerDirectory;
        CTreeBackup tree(sTree, sCase + "/client-cache", roundtrip::PatternKey(43, 5), kCodeNone);
        Backup(server, tree, ++nSetId);
        roundtrip::WarmTree(sTree);
        Sync(server, nSetId, nDirectories, nFiles);   // warms the stored tree
        for (const bool bCold : {false, true}) {
            // Both sides start from the same state: a cold run evicts the
            // source tree and the stored set alike.
            const auto evict = [&] {
                if (bCold) {
                    EvictFileData(sTree);
                    EvictFileData(sStorage);
                }
            };
            std::vector<double> ours, walk, ratios;
            for (unsigned r = 0; r < nReps; ++r) {
                evict();
                const double dOurs = Sync(server, nSetId, nDirectories, nFiles);
                evict();
                const double dWalk = WalkAndRead(sTree, nFiles);
                ours.push_back(dOurs);
                walk.push_back(dWalk);
                ratios.push_back(dOurs / dWalk);
            }
            std::printf("%-8zu %-5s %14.1f %14.1f %8.1f\n", nFiles, bCold ? "cold" : "warm",
                        Median(ours) * 1e6 / static_cast<double>(nFiles),
                        Median(walk) * 1e6 / static_cast<double>(nFiles), Median(ratios));
            std::fflush(stdout);
            const double dPerFile = Median(ours) / static_cast<double>(nFiles);
            double& dFirst = firstPerFile[bCold ? 1 : 0];
            if (dFirst == 0)
                dFirst = dPerFile;
            NoteRatio(std::string("synchronisation session, ") + (bCold ? "cold" : "warm") + ", " +
                          std::to_string(nFiles) + " files",
                      "walk and read of the tree", Median(ratios), dPerFile / dFirst);
        }
        fs::remove_all(sCase);
    }
    server.Stop();
    if (!FinishCleanupPool(g_ManagerCleanup))
        Die("the clean-up pool did not finish shutting down closed connections");
    if (options.bOwnDir)
        fs::remove_all(options.sDir);
    PrintRatioLines();
    return 0;
}
