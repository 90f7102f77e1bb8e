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
// Usage: bench_replicationsend [--reps N] [--dir DIR] [--send-workers N]
//                              [--recv-workers N] [--quick]
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "activity/replicationrecvactivity.h"
#include "activity/replicationsendactivity.h"
#include "api/asynchandler.h"
#include "api/managercleanup.h"
#include "benchclock.h"
#include "benchcluster.h"
#include "benchcommon.h"
#include "benchrsync.h"
#include "common/buildpaths.h"
#include "common/cleanuppoolend.h"
#include "common/overridesettings.h"
#include "common/replicationsender.h"
#include "common/serverconnection.h"
#include "common/testrsakey.h"
#include "extendfs/dirdesc.h"
#include "extendfs/linkcache.h"
#include "extendfs/pathmanager.h"
#include "extendfs/storagelocation.h"
#include "group/groupconnection.h"
#include "group/groupmessages.h"
#include "group/groupreplicationstart.h"
#include "ombrixapi/records/grpreplicationrecords.h"
#include "qvlocale/keytranslator.h"
#include "qvsystem/app/groupreplicationstarter.h"
#include "qvsystem/app/serverhooks.h"
#include "qvsystem/listeners/qvsysgroupserver.h"
#include "qvsystem/serverlistenertest.h"
#include "system/activity.h"
#include "system/activitymanager.h"
#include "system/stores/blockstore.h"
#include "system/stores/filestore.h"
#include "util/configids.h"

namespace {

using benchrsync::CRsyncDaemon;
using benchrsync::RunRsync;

constexpr int64_t kSourceAccount = 3;
constexpr int64_t kSourceClient = 30;
constexpr int64_t kMirrorAccount = 4;
constexpr int64_t kFirstMirrorClient = 40;
constexpr int64_t kMaxReps = 50;
constexpr int64_t kPartner = 2;
constexpr int64_t kFilesPerDirectory = 100;
constexpr int64_t kDirectoriesPerApplication = 10;
constexpr size_t kSmallFile = 1024;

struct STree {
    const char* pszName;
    int64_t nFiles;
    size_t nSize;
    int64_t nPerDirectory;
};

struct SFileIds {
    int64_t nAppId, nDirId, nFileId;
};

// The application, directory and file numbers (from 1) of file i.
SFileIds FileOf(const STree& tree, int64_t i)
{
    const int64_t nDirectory = i / tree.nPerDirectory;
    return {1 + nDirectory / kDirectoriesPerApplication, 1 + nDirectory % kDirectoriesPerApplication,
            1 + i % tree.nPerDirectory};
}

int64_t DirectoriesOf(const STree& tree)
{
    return (tree.nFiles + tree.nPerDirectory - 1) / tree.nPerDirectory;
}

// The bytes of file i: a few different stored files, made once.
class CSendContents {
public:
    explicit CSendContents(const STree& tree)
    {
        const size_t nKinds = tree.nFiles < 16 ? static_cast<size_t>(tree.nFiles) : 16;
        for (size_t n = 0; n < nKinds; ++n)
            m_Contents.push_back(replicationsender::StoredFile(tree.nSize, static_cast<int>(n)));
    }
    const std::string& Of(int64_t i) const { return m_Contents[static_cast<size_t>(i) % m_Contents.size()]; }

private:
    std::vector<std::string> m_Contents;
};

// Both members' sides in one process: database, storage location, group
// listener (B's receive sessions) and activity manager, set up once.
class CSendPair {
public:
    bool Start(const std::string& sDir, long nSendWorkers, long nRecvWorkers)
    {
        if (!m_Db.Create(buildpaths::SqlDir(), false) || !m_Connection.Connect(m_Db) ||
            !m_Connection.AddPooled(m_Db, 8)) {
            std::fprintf(stderr, "no server database: %s\n", m_Connection.Error().c_str());
            return false;
        }
        m_sLocation = sDir + "/loc1";
        std::filesystem::create_directories(m_sLocation + "/data");
        extendfs::g_ExtLinkCache.Clear();
        g_sPathManager.GetExtendFS()->SetStorageLocations(
            new extendfs::CStorageLocation(1, m_sLocation, 1000000, 1LL << 40, 0, 0, 0, 0, 0), {});
        std::string sMirrors;
        for (int64_t n = 0; n < kMaxReps; ++n)
            sMirrors += ", (" + std::to_string(kFirstMirrorClient + n) + ", 'A4', 'C" +
                        std::to_string(kFirstMirrorClient + n) + "', 49)";
        if (!m_Db.Exec("INSERT INTO qvsys_group VALUES (1, '127.0.0.1'), (2, '127.0.0.1')") ||
            !m_Db.Exec("INSERT INTO customer (account_id, account_num, flag) VALUES (3, 'A3', 48), (4, 'A4', 48)") ||
            !m_Db.Exec("INSERT INTO qvbox (box_id, account_num, qvbox_snum, flags) VALUES (30, 'A3', 'C30', 49)" +
                       sMirrors))
            return false;
        m_Settings.SetLong(configid::kGroupReplication, 1);
        m_Settings.SetLong(configid::kServerGroupCode, 815);
        m_Settings.SetLong(configid::kReplicationServerId, 1);
        m_Settings.SetLong(configid::kServerGroupLoginId, 100);
        m_Settings.SetLong(configid::kGroupRefusesPlain, 0);
        m_Settings.SetLong(configid::kAllowUnencrypted, 1);
        if (nSendWorkers > 0)
            m_Settings.SetLong(configid::kReplicationSendThreads, nSendWorkers);
        if (nRecvWorkers > 0)
            m_Settings.SetLong(configid::kReplicationReceiveThreads, nRecvWorkers);
        SetGroupLinkKey(TestRsaKey().m_Modulus, TestRsaKey().m_Exponent);
        SetGroupReplicationStarter(&m_Starter);
        m_pListener = std::make_unique<CRunningListener<CQvSysGroupServer>>(
            TestRsaKey().m_PrivateKeyDer, [] { return int64_t{9}; }, GroupMessages());
        if (!m_pListener->Start())
            return false;
        m_Settings.SetLong(configid::kGroupPort, m_pListener->Port());
        return true;
    }
    ~CSendPair()
    {
        GroupConnectionPool().Clear();
        m_pListener.reset();
        m_Activities.StopAllActivities(5, "end of benchmark");
        m_Activities.WaitForActivities();
        SetGroupReplicationStarter(nullptr);
        g_sPathManager.GetExtendFS()->ClearLocations();
    }

    // The set's folder on the storage (application, directory, file and
    // generation: below it).
    std::string Folder(int64_t nAccount, int64_t nClient, int64_t nSet, int64_t nApp = 0, int64_t nDir = 0,
                       int64_t nFile = 0, int64_t nGen = 0) const
    {
        std::string sPath;
        g_sPathManager.GetSetPath(sPath, nAccount, nClient, nSet, nApp, nDir, nFile, nGen);
        return m_sLocation + "/" + sPath;
    }

    // Writes the tree as client 30's set nSet: each file generation 1, the
    // set, each application and each directory described, its row in
    // backup_sets.
    bool WriteSource(const STree& tree, const CSendContents& contents, int64_t nSet)
    {
        const int64_t nDirectories = DirectoriesOf(tree);
        const int64_t nApplications = (nDirectories + kDirectoriesPerApplication - 1) / kDirectoriesPerApplication;
        if (!Describe(nSet, 0, 0, "Bench" + std::to_string(nSet), 1000))
            return false;
        for (int64_t a = 1; a <= nApplications; ++a) {
            if (!Describe(nSet, a, 0, "app" + std::to_string(a), 900))
                return false;
            for (int64_t d = 1; d <= kDirectoriesPerApplication && (a - 1) * kDirectoriesPerApplication + d <= nDirectories;
                 ++d)
                if (!Describe(nSet, a, d, "dir" + std::to_string(d), 800))
                    return false;
        }
        for (int64_t i = 0; i < tree.nFiles; ++i) {
            const SFileIds f = FileOf(tree, i);
            std::ofstream out(Folder(kSourceAccount, kSourceClient, nSet, f.nAppId, f.nDirId, f.nFileId, 1),
                              std::ios::binary | std::ios::trunc);
            const std::string& s = contents.Of(i);
            out.write(s.data(), static_cast<std::streamsize>(s.size()));
            if (!out) {
                std::fprintf(stderr, "cannot write stored file %lld\n", static_cast<long long>(i));
                return false;
            }
        }
        return m_Db.Exec("INSERT INTO backup_sets (box_id, req_id, set_name, set_type) VALUES (30, " +
                         std::to_string(nSet) + ", 'Bench" + std::to_string(nSet) + "', 7)");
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
            const SFileIds f = FileOf(tree, i);
            const std::string sRead = MirrorBytes(nSet, nMirror, f);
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

private:
    // A file at the mirror: its stored file, else its entry in the
    // directory's file store (where the receiver keeps whole small files).
    std::string MirrorBytes(int64_t nSet, int64_t nMirror, const SFileIds& f) const
    {
        std::ifstream in(Folder(kMirrorAccount, nMirror, nSet, f.nAppId, f.nDirId, f.nFileId, 1), std::ios::binary);
        if (in)
            return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        CFileStore store(&g_sPathManager);
        CApiError error;
        std::vector<char> buffer(stores::kMaxDataLength);
        if (!store.Open(kMirrorAccount, nMirror, nSet, f.nAppId, f.nDirId, error, CFileStore::MODE_READ))
            return std::string();
        const int32_t nLength =
            store.ReadEntry(static_cast<int32_t>(f.nFileId), 1, buffer.data(), error);
        return nLength < 0 ? std::string() : std::string(buffer.data(), static_cast<size_t>(nLength));
    }

    bool Describe(int64_t nSet, int64_t nApp, int64_t nDir, const std::string& sName, int64_t nTime)
    {
        std::string sPath;
        g_sPathManager.GetSetPath(sPath, kSourceAccount, kSourceClient, nSet, nApp, nDir);
        std::error_code ec;
        std::filesystem::create_directories(m_sLocation + "/" + sPath, ec);
        CDirDesc desc(g_sPathManager.GetExtendFS());
        desc.text1 = sName;
        desc.syncTime = nTime;
        desc.headerValue3 = 7;
        CApiError error;
        if (!desc.Save(sPath, error)) {
            std::fprintf(stderr, "cannot describe %s: %s\n", sPath.c_str(), error.m_sText.c_str());
            return false;
        }
        return true;
    }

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

}  // namespace

int main(int argc, char** argv)
{
    CBenchOptions opt{0, 3, 0};
    std::string sBase = "/tmp";
    long nSendWorkers = 0;
    long nRecvWorkers = 0;
    bool bQuick = false;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--quick")
            bQuick = true;
        if (TakeCommonOption(argc, argv, i, opt))
            continue;
        if (arg == "--dir" && i + 1 < argc) {
            sBase = argv[++i];
            continue;
        }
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
    InstallKeyTranslator();
    InstallServerHooks();
    if (!InstallBenchResources())
        return 1;
    // An activity's final status line waits a second for the monitor; that
    // wait is not the work measured here.
    CActivity::SetFinalLinePause(std::chrono::milliseconds(0));

    std::vector<STree> trees = {{"small", 1000, kSmallFile, kFilesPerDirectory},
                                {"small", 10000, kSmallFile, kFilesPerDirectory}};
    if (!bQuick)
        trees.push_back({"small", 100000, kSmallFile, kFilesPerDirectory});
    trees.push_back({"large", 4, (bQuick ? 16u : 64u) << 20, 4});

    std::string sDir = sBase + "/qvbench_replicationsend_XXXXXX";
    if (mkdtemp(sDir.data()) == nullptr) {
        std::fprintf(stderr, "cannot make a directory below %s\n", sBase.c_str());
        return 1;
    }
    std::string sClusterDir;
    if (!benchcluster::StartClusterUnlessNamed("/tmp/qvbench_replicationsend_pg_XXXXXX", sClusterDir))
        return 1;
    int nResult = 0;
    {
        CRsyncDaemon daemon;
        CSendPair pair;
        if (!daemon.Start(sDir + "/rsync")) {
            std::fprintf(stderr, "the rsync daemon did not start (is rsync installed?)\n");
            nResult = 1;
        } else if (!pair.Start(sDir, nSendWorkers, nRecvWorkers)) {
            std::fprintf(stderr, "the two sides did not start\n");
            nResult = 1;
        }
        std::printf("%-6s %7s %9s %9s %9s %9s %10s %10s %8s\n", "tree", "files", "ours s", "rsync s", "ours MB/s",
                    "rsync MB/s", "ours f/s", "rsync f/s", "ratio");
        int64_t nSet = 100;
        // Per small tree: files, seconds per file of ours and of rsync.
        std::vector<std::tuple<int64_t, double, double>> perFile;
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
                sync();
                const std::string sName = "run" + std::to_string(nThisSet) + "_" + std::to_string(r);
                if (!RunRsync(daemon, sSource, sName, dRsync)) {
                    nResult = 1;
                    break;
                }
                std::filesystem::remove_all(daemon.Module() + "/" + sName, ec);
                ours.push_back(dOurs);
                rsync.push_back(dRsync);
            }
            std::filesystem::remove_all(sSource, ec);
            if (nResult != 0)
                break;
            const double dOurs = Median(ours);
            const double dRsync = Median(rsync);
            const double dBytes = static_cast<double>(tree.nSize) * static_cast<double>(tree.nFiles);
            const double dFiles = static_cast<double>(tree.nFiles);
            std::printf("%-6s %7lld %9.3f %9.3f %9.1f %9.1f %10.0f %10.0f %8.2f\n", tree.pszName,
                        static_cast<long long>(tree.nFiles), dOurs, dRsync, dBytes / dOurs / 1e6,
                        dBytes / dRsync / 1e6, dFiles / dOurs, dFiles / dRsync, dOurs / dRsync);
            std::fflush(stdout);
            if (tree.nSize == kSmallFile)
                perFile.emplace_back(tree.nFiles, dOurs / dFiles, dRsync / dFiles);
        }
        // Growth: the time per file over that of the smallest tree (1.00:
        // linear), and over that of the tree before.
        if (nResult == 0 && !perFile.empty()) {
            std::printf("\n%7s %10s %10s %10s %10s %10s %10s\n", "files", "ours us/f", "rsync us/f", "ours gr",
                        "rsync gr", "ours step", "rsync step");
            for (size_t n = 0; n < perFile.size(); ++n) {
                const auto& [nFiles, dOurs, dRsync] = perFile[n];
                const auto& first = perFile.front();
                const auto& previous = perFile[n == 0 ? 0 : n - 1];
                std::printf("%7lld %10.1f %10.1f %10.2f %10.2f %10.2f %10.2f\n", static_cast<long long>(nFiles),
                            dOurs * 1e6, dRsync * 1e6, dOurs / std::get<1>(first), dRsync / std::get<2>(first),
                            dOurs / std::get<1>(previous), dRsync / std::get<2>(previous));
            }
        }
    }
    g_AsyncHandler.Stop();
    if (!FinishCleanupPool(g_ManagerCleanup))
        std::fprintf(stderr, "the clean-up pool did not finish\n");
    if (!sClusterDir.empty())
        benchcluster::StopCluster(sClusterDir);
    std::error_code ec;
    std::filesystem::remove_all(sDir, ec);
    return nResult;
}
