// A cluster node started as scripts/run.sh starts it (--cluster-id, the node
// list in its run directory) stops on Ctrl-C within ten seconds also when
// something has connected to its link port and sent nothing: the threads
// that serve the links end with the node.  Both as the director of a
// one-node cluster and as a node of two that waits for the other.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>

#include "common/backupclient/scriptserver.h"
#include "common/loopback.h"
#include "common/tempdir.h"
#include "common/waituntil.h"

using namespace std::chrono_literals;

namespace {

// The script's run as node 1 of a cluster.
backupclient::SScriptRun NodeRun(const std::string& sRunDir, const std::string& sErrorFile)
{
    backupclient::SScriptRun run{sRunDir, sErrorFile};
    run.nClusterId = 1;
    return run;
}

class ClusterNodeStop : public ::testing::Test, protected CTestDir {
protected:
    ClusterNodeStop()
        : CTestDir("qvclusterstop_"), m_server(NodeRun(Path("run"), Path("run.err")), backupclient::SScriptClient{})
    {
    }
    void SetUp() override
    {
        ASSERT_TRUE(IsCreated());
        if (backupclient::PostgresServerBin().empty())
            GTEST_SKIP() << "no PostgreSQL server binaries for scripts/run.sh";
    }

    // The run's node list: this node (node 1) on nLinkPort, the others on
    // ports nothing listens on.
    bool WriteNodeList(int nNodes, int nLinkPort)
    {
        std::filesystem::create_directories(Path("run/backup/cluster"));
        std::ofstream list(Path("run/backup/cluster/config"), std::ios::trunc);
        for (int i = 1; i <= nNodes; ++i)
            list << "127.0.0.1 " << (i == 1 ? nLinkPort : ClosedPort()) << "\n";
        list.close();
        return static_cast<bool>(list);
    }

    backupclient::CScriptServer m_server;
};

TEST_F(ClusterNodeStop, ANodeWithABareConnectionToItsLinkPortStopsOnCtrlCWithinTenSeconds)
{
    struct SCase {
        const char* pszName;
        int nNodes;
        bool bServes;  // joined as the director: it serves clients
    };
    const SCase cases[] = {
        {"the director of one node", 1, true},
        {"a node of two waiting for the other", 2, false},
    };
    for (const SCase& c : cases) {
        SCOPED_TRACE(c.pszName);
        const int nLinkPort = ClosedPort();
        ASSERT_TRUE(WriteNodeList(c.nNodes, nLinkPort));
        std::string sWhy;
        if (c.bServes)
            ASSERT_TRUE(m_server.Start(sWhy)) << sWhy;
        else
            ASSERT_TRUE(m_server.Start(sWhy, [&] { return AcceptsConnections(nLinkPort); })) << sWhy;
        CBareConnection bare(nLinkPort);
        ASSERT_TRUE(bare.IsConnected());
        // The node's listener has taken it.
        ASSERT_TRUE(WaitUntil([&] { return PendingAccepts(nLinkPort) == 0; })) << PendingAccepts(nLinkPort);

        const auto tStop = std::chrono::steady_clock::now();
        m_server.BeginStop();
        const bool bEnded = WaitUntil([&] { return m_server.ServerProcesses() == 0; }, 10s);
        EXPECT_TRUE(bEnded) << "the server still runs "
                            << std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() -
                                                                                tStop)
                                   .count()
                            << " s after Ctrl-C\n"
                            << ReadFile(Path("run.err"));
        if (!bEnded)
            m_server.KillServer();
        EXPECT_TRUE(m_server.WaitStopped(sWhy)) << sWhy;
    }
}

}  // namespace
