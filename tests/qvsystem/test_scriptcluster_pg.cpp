// Three cluster nodes started as the README says: scripts/run.sh with
// --cluster-id, each in a run directory of its own with the same node list,
// and --cluster-keys naming one directory for the keys every node shares
// (the first node to start makes them).  They link at once: one director,
// and each leaf's start line, which comes once its client port accepts
// (a leaf opens no operator or billing port), names that director.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "common/backupclient/scriptserver.h"
#include "common/loopback.h"
#include "common/tempdir.h"

using namespace std::chrono_literals;

namespace {

constexpr int kNodes = 3;

class ScriptCluster : public ::testing::Test, protected CTestDir {
protected:
    ScriptCluster() : CTestDir("qvscriptcluster_") {}
    void SetUp() override
    {
        ASSERT_TRUE(IsCreated());
        if (backupclient::PostgresServerBin().empty())
            GTEST_SKIP() << "no PostgreSQL server binaries for scripts/run.sh";
    }

    // Node nId's run directory with the cluster's node list.
    std::unique_ptr<backupclient::CScriptServer> MakeNode(int nId, const std::string& sNodeList)
    {
        const std::string sRun = Path("run" + std::to_string(nId));
        std::filesystem::create_directories(sRun + "/backup/cluster");
        std::ofstream(sRun + "/backup/cluster/config", std::ios::trunc) << sNodeList;
        backupclient::SScriptRun run{sRun, Path("run" + std::to_string(nId) + ".err")};
        run.nClusterId = nId;
        run.sClusterKeys = Path("cluster-keys");
        run.startDeadline = 240s;
        return std::make_unique<backupclient::CScriptServer>(run, backupclient::SScriptClient{});
    }
};

TEST_F(ScriptCluster, NodesWithTheSharedKeysLinkAtOnceAndEachLeafsStartLineNamesTheDirector)
{
    std::string sNodeList;
    for (int i = 1; i <= kNodes; ++i)
        sNodeList += "127.0.0.1 " + std::to_string(ClosedPort()) + "\n";
    std::vector<std::unique_ptr<backupclient::CScriptServer>> nodes;
    for (int i = 1; i <= kNodes; ++i)
        nodes.push_back(MakeNode(i, sNodeList));

    // All at once, as three terminals would; each start ends with the
    // node's start line, which a node prints only once it has joined.
    std::vector<std::future<std::string>> starts;
    for (auto& pNode : nodes)
        starts.push_back(std::async(std::launch::async, [&pNode] {
            std::string sWhy;
            return pNode->Start(sWhy) ? std::string() : sWhy;
        }));
    bool bStarted = true;
    for (size_t i = 0; i < starts.size(); ++i) {
        const std::string sWhy = starts[i].get();
        EXPECT_EQ("", sWhy) << "node " << i + 1;
        bStarted = bStarted && sWhy.empty();
    }
    if (bStarted) {
        // One director; every other node a leaf that names it, its line
        // printed without waiting for ports a leaf never opens.
        int nDirector = 0;
        for (size_t i = 0; i < nodes.size(); ++i)
            if (nodes[i]->AcceptsLine().find("(the director, node " + std::to_string(i + 1) + ")") !=
                std::string::npos) {
                EXPECT_EQ(0, nDirector) << nodes[i]->AcceptsLine();
                nDirector = static_cast<int>(i + 1);
            }
        ASSERT_NE(0, nDirector);
        for (size_t i = 0; i < nodes.size(); ++i) {
            const std::string& sLine = nodes[i]->AcceptsLine();
            SCOPED_TRACE(sLine);
            if (static_cast<int>(i + 1) == nDirector)
                continue;
            EXPECT_NE(std::string::npos, sLine.find("(a leaf of director node " + std::to_string(nDirector) + ","));
            EXPECT_EQ(std::string::npos, sLine.find("not accepting"));
        }
    }
    for (auto& pNode : nodes)
        pNode->BeginStop();
    for (size_t i = 0; i < nodes.size(); ++i) {
        std::string sWhy;
        EXPECT_TRUE(nodes[i]->WaitStopped(sWhy)) << "node " << i + 1 << ": " << sWhy;
    }
}

}  // namespace
