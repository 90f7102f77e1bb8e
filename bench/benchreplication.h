// What the two replication benchmarks (bench_replicationrecv,
// bench_replicationsend) share: the trees and their stored files, a group
// member's server side in this process, the run's directories and the
// growth table.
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
    bool Start(const std::string& sDir, const std::string& sCustomers, const std::string& sClients,
               long nSendWorkers, long nRecvWorkers);
    ~CGroupServerSide();

protected:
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
// activity's final line, the run's directory below sBase (pszName_XXXXXX)
// and, unless PGHOST names a server, a throw-away cluster; false with a
// message on stderr.
bool StartRun(const std::string& sBase, const char* pszName, std::string& sDir, std::string& sClusterDir);
// Stops the asynchronous work and the cluster and removes the directory.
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
