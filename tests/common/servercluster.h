// Test support: a cluster of real server programs (qvsystem_dc) on
// 127.0.0.1.  The nodes share one system database (with a fresh
// installation's seed rows) and one backup root, whose node list
// (<backup root>cluster/config) names every node's link port; each node has
// an installation of its own (common/serverinstall.h: configuration with its
// ClusterID, secrets with the cluster secret, keys, temp root) and its own
// client, operator and billing ports, and runs in a process group of its own.
// The nodes' first starts register the backup root as the first storage
// location (one row wins, the others adopt it); Prepare's bRegisterRoot
// registers it beforehand instead, as an installation may.
//
//   CServerCluster cluster(Dir());
//   ASSERT_TRUE(cluster.Prepare(3));
//   for (size_t i = 0; i < 3; ++i)
//       ASSERT_TRUE(cluster.Start(i));
//   WaitUntil([&] { return cluster.ServingNodes().size() == 1; }, ...);
//   cluster.Kill(n);   // SIGKILL to the node's supervisor and worker
//   cluster.Freeze(n); // SIGSTOP: the node answers nothing, its links stay
//   cluster.Resume(n); // SIGCONT: it goes on
//
// The node whose operator port accepts connections is the one serving: the
// director of a cluster opens its listeners, a leaf none.
#pragma once

#include <signal.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "common/buildpaths.h"
#include "common/filetree.h"
#include "common/loopback.h"
#include "common/serverdatabase.h"
#include "common/serverinstall.h"
#include "common/serverrun.h"
#include "common/waituntil.h"
#include "qvlocale/localizedstring.h"

class CServerCluster {
public:
    // The secret every node's secrets file holds.
    static constexpr const char* kClusterSecret = "5A5A5A5A5A5A5A5A5A5A5A5A5A5A5A5A5A5A5A5A5A5A5A5A5A5A5A5A5A5A5A5A";

    struct SNode {
        int nClusterId = 0;
        int nLinkPort = 0;
        int nClientPort = 0;
        int nOperatorPort = 0;
        int nBillingPort = 0;
        std::unique_ptr<CServerInstall> pInstall;
        std::unique_ptr<CServerRun> pRun;
    };

    // sDir: the test's directory (made by the test); each node gets a
    // directory node<N> in it, the shared backup root is backup/.
    explicit CServerCluster(std::string sDir) : m_sDir(std::move(sDir)) {}
    // Every run still going is killed with its group.
    ~CServerCluster()
    {
        for (size_t i = 0; i < m_Nodes.size(); ++i)
            Kill(i);
    }
    CServerCluster(const CServerCluster&) = delete;
    CServerCluster& operator=(const CServerCluster&) = delete;

    // The database, the backup root with its node list and nNodes
    // installations; sExtra: configuration lines of every node; with
    // bRegisterRoot the backup root is the first storage location before any
    // node starts.  False when any of it cannot be made.
    bool Prepare(size_t nNodes, const std::string& sExtra = "", bool bRegisterRoot = false)
    {
        if (!m_Db.Create(buildpaths::SqlDir(), true))
            return false;
        std::error_code ec;
        std::filesystem::create_directories(BackupRoot() + "cluster", ec);
        if (ec)
            return false;
        if (bRegisterRoot) {
            const std::filesystem::space_info space = std::filesystem::space(BackupRoot(), ec);
            if (ec)
                return false;
            const uint64_t nTotal = space.available;
            if (!m_Db.Exec("INSERT INTO storage_locations (path, total_size, guard_size, used_size, used_files, "
                           "max_files, ext_group_id) VALUES ('" + BackupRoot() + "', " + std::to_string(nTotal) +
                           ", " + std::to_string(nTotal / 10) + ", 0, 0, 10000000, 0)"))
                return false;
        }
        std::ofstream list(BackupRoot() + "cluster/config");
        for (size_t i = 0; i < nNodes; ++i) {
            SNode node;
            node.nClusterId = static_cast<int>(i) + 1;
            node.nLinkPort = ClosedPort();
            node.nClientPort = ClosedPort();
            node.nOperatorPort = ClosedPort();
            node.nBillingPort = ClosedPort();
            const std::string sNodeDir = m_sDir + "/node" + std::to_string(node.nClusterId);
            std::filesystem::create_directories(sNodeDir, ec);
            if (ec)
                return false;
            node.pInstall = std::make_unique<CServerInstall>(sNodeDir);
            if (!node.pInstall->PrepareNode(buildpaths::PgSQLPluginDir(), m_Db, BackupRoot(), node.nClusterId,
                                            kClusterSecret,
                                            "Qv-Client Port : " + std::to_string(node.nClientPort) +
                                                "\nQv-Operator Port : " + std::to_string(node.nOperatorPort) +
                                                "\nQv-System Billing Port : " + std::to_string(node.nBillingPort) +
                                                "\n" + sExtra))
                return false;
            list << "127.0.0.1 " << node.nLinkPort << "\n";
            m_Nodes.push_back(std::move(node));
        }
        list.close();
        return static_cast<bool>(list);
    }

    // Variables ("NAME=value") every node's program gets from its next
    // start on, as CServerRun::SetEnvironment (e.g. the operator test host's,
    // common/operatorservertest.h).
    void SetEnvironment(std::vector<std::string> variables) { m_Environment = std::move(variables); }

    // Starts node i (not running) with those variables and the given ones
    // on top of this process's environment; false when the program cannot
    // be started.
    bool Start(size_t i, const std::vector<std::string>& environment = {})
    {
        SNode& node = m_Nodes.at(i);
        node.pRun = std::make_unique<CServerRun>(buildpaths::ServerProgram());
        std::vector<std::string> variables = m_Environment;
        variables.insert(variables.end(), environment.begin(), environment.end());
        node.pRun->SetEnvironment(variables);
        return node.pRun->Start({"--no-daemon", "--config", node.pInstall->ConfigPath()},
                                node.pInstall->Dir().c_str(), ErrorFile(i));
    }
    // The signal to node i's whole group, then the wait until every process
    // of it has gone (its sockets closed); false when they did not in time.
    // True when the node is not running.
    bool Signal(size_t i, int nSignal)
    {
        SNode& node = m_Nodes.at(i);
        if (!node.pRun || node.pRun->Pid() <= 0)
            return true;
        kill(-node.pRun->Pid(), nSignal);
        int nStatus = 0;
        bool bEnded = node.pRun->WaitForEnd(nStatus, std::chrono::steady_clock::now() + kServerRunDeadline);
        bEnded = WaitUntil([&] { return LiveGroupMembers(node.pRun->Pid()).empty(); }, kServerRunDeadline) && bEnded;
        node.pRun.reset();
        return bEnded;
    }
    bool Kill(size_t i) { return Signal(i, SIGKILL); }
    bool Stop(size_t i) { return Signal(i, SIGTERM); }
    // The signal to node i's whole group without waiting: an interrupt as a
    // terminal's Ctrl-C sends it, or a freeze (SIGSTOP: the node stops
    // answering while its links stay up, as a node that is gone; Kill
    // still ends it).  False when the node is not running.
    bool Interrupt(size_t i) { return Send(i, SIGINT); }
    bool Freeze(size_t i) { return Send(i, SIGSTOP); }
    // A frozen node goes on (SIGCONT).
    bool Resume(size_t i) { return Send(i, SIGCONT); }
    bool IsRunning(size_t i) const { return m_Nodes.at(i).pRun != nullptr; }
    // The processes of node i's group that have not ended (supervisor,
    // worker, the sanitizers' helpers); 0 when the node is not running.
    size_t LiveProcesses(size_t i) const
    {
        const SNode& node = m_Nodes.at(i);
        return node.pRun && node.pRun->Pid() > 0 ? LiveGroupMembers(node.pRun->Pid()).size() : 0;
    }

    // The running nodes whose operator port accepts connections.
    std::vector<size_t> ServingNodes() const
    {
        std::vector<size_t> serving;
        for (size_t i = 0; i < m_Nodes.size(); ++i)
            if (IsRunning(i) && AcceptsConnections(m_Nodes[i].nOperatorPort))
                serving.push_back(i);
        return serving;
    }
    // The cluster events of node i with that message number (the rows of
    // the shared database's cluster_events).
    int EventCount(size_t i, int64_t nNumber)
    {
        const std::string sCount = m_Db.Query("SELECT count(*) FROM cluster_events WHERE system_id = " +
                                              std::to_string(m_Nodes.at(i).nClusterId) +
                                              " AND ev_no = " + std::to_string(nNumber));
        return std::atoi(sCount.c_str());
    }

    // Whether the running nodes have settled: exactly one of them serves
    // (nDirector gets it) and every other running node has logged at least
    // once that it became a leaf.  For WaitUntil.
    bool Settled(size_t& nDirector)
    {
        const std::vector<size_t> serving = ServingNodes();
        if (serving.size() != 1)
            return false;
        nDirector = serving[0];
        const int64_t nBecameLeaf = CTranslatedLocalizedString("QVERR_N1_BECOME_LEAF").m_nNumber;
        for (size_t i = 0; i < m_Nodes.size(); ++i)
            if (i != nDirector && IsRunning(i) && EventCount(i, nBecameLeaf) < 1)
                return false;
        return true;
    }

    const SNode& Node(size_t i) const { return m_Nodes.at(i); }
    size_t Size() const { return m_Nodes.size(); }
    CServerDatabase& Db() { return m_Db; }
    // With its last slash, as the program reads it.
    std::string BackupRoot() const { return m_sDir + "/backup/"; }
    std::string ErrorFile(size_t i) const { return m_sDir + "/node" + std::to_string(i + 1) + ".err"; }
    // Every node's standard error and the cluster's events, for a
    // failure's message.
    std::string ErrorTexts()
    {
        std::string sText = "---- cluster events ----\n" +
                            m_Db.Query("SELECT ev_time, system_id, ev_type, ev_text FROM cluster_events ORDER BY ev_time");
        for (size_t i = 0; i < m_Nodes.size(); ++i)
            sText += "---- node " + std::to_string(i + 1) + " ----\n" + ReadFileText(ErrorFile(i));
        return sText;
    }

private:
    bool Send(size_t i, int nSignal)
    {
        const SNode& node = m_Nodes.at(i);
        return node.pRun && node.pRun->Pid() > 0 && kill(-node.pRun->Pid(), nSignal) == 0;
    }

    std::string m_sDir;
    CServerDatabase m_Db;
    std::vector<SNode> m_Nodes;
    std::vector<std::string> m_Environment;
};
