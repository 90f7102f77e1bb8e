// What the benchmarks between group members (bench_replicationrecv,
// bench_replicationsend, bench_peerhealing) share: the trees and their
// stored files, a group member's server side in this process, the run's
// directories and the growth table.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "benchclock.h"
#include "common/overridesettings.h"
#include "common/replicationsender.h"
#include "common/serverconnection.h"
#include "qvsystem/app/groupreplicationstarter.h"
#include "qvsystem/listeners/qvsysgroupserver.h"
#include "qvsystem/serverlistenertest.h"
#include "system/chain/activitymanager.h"

namespace benchreplication {

constexpr int64_t kFilesPerDirectory = 100;
constexpr int64_t kDirectoriesPerApplication = 10;
constexpr size_t kSmallFile = 1024;

// One tree: nFiles stored files of nSize bytes each.
struct STree {
    const char* pszName;
    int64_t nFiles;
    size_t nSize;
    int64_t nPerDirectory;
};

// 1,000, 10,000 and (unless bQuick) 100,000 small files, then 4 files of
// 64 MiB (16 MiB with bQuick) in one directory.
std::vector<STree> BenchTrees(bool bQuick);

// The application, directory and file numbers (from 1) of file i.
replicationsender::SendFile FileOf(const STree& tree, int64_t i);
int64_t DirectoriesOf(const STree& tree);
int64_t ApplicationsOf(const STree& tree);

// The bytes of file i: a few different stored files, made once.
class CStoredContents {
public:
    explicit CStoredContents(const STree& tree);
    const std::string& Of(int64_t i) const { return m_Contents[static_cast<size_t>(i) % m_Contents.size()]; }

private:
    std::vector<std::string> m_Contents;
};

// A member's server side: database, storage location, group listener and
// activity manager, set up once and torn down at the end.
class CGroupServerSide {
public:
    // sCustomers and sClients: the VALUES of the customer and qvbox rows.
    // nServerId: this process's member id in the group (members 1 and 2,
    // both on 127.0.0.1).
    bool Start(const std::string& sDir, const std::string& sCustomers, const std::string& sClients,
               long nSendWorkers, long nRecvWorkers, int64_t nServerId = 1);
    ~CGroupServerSide();

    // A set's folder on the storage (application, directory, file and
    // generation: below it).
    std::string Folder(int64_t nAccount, int64_t nClient, int64_t nSet, int64_t nApp = 0, int64_t nDir = 0,
                       int64_t nFile = 0, int64_t nGen = 0) const;
    // Writes the tree as the client's set nSet: DescribeTree, then each
    // file as generation 1 at its path.
    bool WriteStoredTree(const STree& tree, const CStoredContents& contents, int64_t nAccount, int64_t nClient,
                         int64_t nSet);
    // The tree's set, each of its applications and each of its directories
    // made and described, the set's row in backup_sets.
    bool DescribeTree(const STree& tree, int64_t nAccount, int64_t nClient, int64_t nSet);
    // The storage location's root.
    const std::string& Location() const { return m_sLocation; }
    // A file of a set: its stored file, else its entry in the directory's
    // file store (where whole small files are kept); empty when neither.
    std::string StoredBytes(int64_t nAccount, int64_t nClient, int64_t nSet,
                            const replicationsender::SendFile& f) const;

protected:
    bool Describe(int64_t nAccount, int64_t nClient, int64_t nSet, int64_t nApp, int64_t nDir, const std::string& sName,
                  int64_t nTime);

    // Polls the condition every 200 us (the figures' resolution) for up to
    // ten minutes.
    template <class Condition>
    static bool WaitUntil(Condition condition)
    {
        const auto tEnd = BenchClock::now() + std::chrono::seconds(600);
        while (!condition()) {
            if (BenchClock::now() > tEnd)
                return false;
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
        return true;
    }

    mutable CServerDatabase m_Db;
    CServerConnection m_Connection;
    std::string m_sLocation;
    COverrideSettings m_Settings;
    CActivityManager m_Activities;
    CServerGroupReplicationStarter m_Starter{m_Activities};
    std::unique_ptr<CRunningListener<CQvSysGroupServer>> m_pListener;
};

// The process's hooks, key translator and resources, no pause before an
// activity's final line; false with a message on stderr.
bool InstallMemberProcess();
// InstallMemberProcess, the run's directory below sBase (pszName_XXXXXX)
// and, unless PGHOST names a server, a throw-away cluster; false with a
// message on stderr.
bool StartRun(const std::string& sBase, const char* pszName, std::string& sDir, std::string& sClusterDir);
// Stops the asynchronous work and the cluster (when sClusterDir names one)
// and removes the directory (when sDir names one).
void FinishRun(const std::string& sDir, const std::string& sClusterDir);

// The results: a row a tree (seconds, MB/s and files/s of ours and of
// rsync, the sender thread's CPU seconds when asked for, the ratio of the
// times), then the growth of the small trees: the time per file over that
// of the smallest tree (1.00: linear) and over that of the tree before (its
// start-up costs spread over ten times the files).
class CResultTable {
public:
    // Prints the heading; sWhat names the rows in the summary lines
    // (NoteRatio, benchratio.h).
    CResultTable(bool bSenderCpu, const std::string& sWhat);
    // The tree's medians: seconds of ours and of rsync, the sender's CPU
    // seconds (with bSenderCpu); notes the ratio for PrintRatioLines.
    void Row(const STree& tree, double dOurs, double dRsync, double dSenderCpu = 0);
    void Growth() const;

private:
    const bool m_bSenderCpu;
    const std::string m_sWhat;
    // Per small tree: files, seconds per file of ours and of rsync.
    std::vector<std::tuple<int64_t, double, double>> m_PerFile;
};

}  // namespace benchreplication
