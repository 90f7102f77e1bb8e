// Three cluster nodes started as the README says: scripts/run.sh with
// --cluster-id, each in a run directory of its own with the same node list,
// and --cluster-keys naming one directory for the keys every node shares
// (the first node to start makes them).  They link at once: one director,
// and each leaf's start line, which comes once its client port accepts
// (a leaf opens no operator or billing port), names that director.  Nodes
// that share one system database (--db-listen on the first, --db on the
// others) and one backup root link as well, and the other node's server
// works on the first node's database.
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
#include "common/runprogram.h"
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

    // Node nId's run directory with the cluster's node list (in its backup
    // root: the run directory's own, or sBackupRoot, which the nodes share).
    std::unique_ptr<backupclient::CScriptServer> MakeNode(int nId, const std::string& sNodeList,
                                                          const std::string& sBackupRoot = std::string(),
                                                          const std::string& sDbListen = std::string(),
                                                          const std::string& sDb = std::string())
    {
        const std::string sRun = Path("run" + std::to_string(nId));
        const std::string sRoot = sBackupRoot.empty() ? sRun + "/backup" : sBackupRoot;
        std::filesystem::create_directories(sRoot + "/cluster");
        std::ofstream(sRoot + "/cluster/config", std::ios::trunc) << sNodeList;
        backupclient::SScriptRun run{sRun, Path("run" + std::to_string(nId) + ".err")};
        run.nClusterId = nId;
        run.sClusterKeys = Path("cluster-keys");
        run.sBackupRoot = sBackupRoot;
        run.sDbListen = sDbListen;
        run.sDb = sDb;
        run.startDeadline = 240s;
        return std::make_unique<backupclient::CScriptServer>(run, backupclient::SScriptClient{});
    }

    // Starts every node at once, as terminals would; each start ends with
    // the node's start line, which a node prints only once it has joined.
    // The number of the director whose leaves name it, or 0 (failures
    // recorded).
    static int StartAndFindDirector(std::vector<std::unique_ptr<backupclient::CScriptServer>>& nodes)
    {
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
        if (!bStarted)
            return 0;
        // One director; every other node a leaf that names it, its line
        // printed without waiting for ports a leaf never opens.
        int nDirector = 0;
        for (size_t i = 0; i < nodes.size(); ++i)
            if (nodes[i]->AcceptsLine().find("(the director, node " + std::to_string(i + 1) + ")") !=
                std::string::npos) {
                EXPECT_EQ(0, nDirector) << nodes[i]->AcceptsLine();
                nDirector = static_cast<int>(i + 1);
            }
        EXPECT_NE(0, nDirector);
        for (size_t i = 0; i < nodes.size() && nDirector != 0; ++i) {
            const std::string& sLine = nodes[i]->AcceptsLine();
            SCOPED_TRACE(sLine);
            if (static_cast<int>(i + 1) == nDirector)
                continue;
            EXPECT_NE(std::string::npos, sLine.find("(a leaf of director node " + std::to_string(nDirector) + ","));
            EXPECT_EQ(std::string::npos, sLine.find("not accepting"));
        }
        return nDirector;
    }

    static void StopAll(std::vector<std::unique_ptr<backupclient::CScriptServer>>& nodes)
    {
        for (auto& pNode : nodes)
            pNode->BeginStop();
        for (size_t i = 0; i < nodes.size(); ++i) {
            std::string sWhy;
            EXPECT_TRUE(nodes[i]->WaitStopped(sWhy)) << "node " << i + 1 << ": " << sWhy;
        }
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

    StartAndFindDirector(nodes);
    StopAll(nodes);
    // The keys of the stored secrets and the billing cookie are the same on
    // every node too, as one system database needs.
    const auto keyLines = [this](int nId) {
        std::ifstream in(Path("run" + std::to_string(nId) + "/keys/secrets.cfg"));
        std::string sLine, sKeys;
        while (std::getline(in, sLine))
            if (sLine.rfind("Stored Secrets Key", 0) == 0 || sLine.rfind("Billing Cookie Key", 0) == 0)
                sKeys += sLine + "\n";
        return sKeys;
    };
    const std::string sFirst = keyLines(1);
    EXPECT_NE(std::string::npos, sFirst.find("Stored Secrets Key")) << sFirst;
    EXPECT_NE(std::string::npos, sFirst.find("Billing Cookie Key")) << sFirst;
    for (int i = 2; i <= kNodes; ++i)
        EXPECT_EQ(sFirst, keyLines(i)) << "node " << i;
}

TEST_F(ScriptCluster, NodesSharingTheFirstNodesDatabaseLinkAndTheOthersServerWorksOnIt)
{
    const std::string sNodeList =
        "127.0.0.1 " + std::to_string(ClosedPort()) + "\n127.0.0.1 " + std::to_string(ClosedPort()) + "\n";
    const std::string sDatabase = "127.0.0.1:" + std::to_string(ClosedPort());
    const std::string sRoot = Path("backup");
    std::vector<std::unique_ptr<backupclient::CScriptServer>> nodes;
    nodes.push_back(MakeNode(1, sNodeList, sRoot, sDatabase));
    nodes.push_back(MakeNode(2, sNodeList, sRoot, std::string(), sDatabase));

    if (StartAndFindDirector(nodes) != 0) {
        EXPECT_FALSE(std::filesystem::exists(nodes[1]->RunDir() + "/pg")) << "node 2 made a cluster of its own";
        // Node 2 reaches node 1's cluster over TCP with the shared password:
        // a row it writes is node 1's.
        EXPECT_TRUE(nodes[1]->Sql("CREATE TABLE shared_check(n int); INSERT INTO shared_check VALUES (42)"));
        std::string sOut;
        EXPECT_TRUE(nodes[0]->Sql("SELECT n FROM shared_check", &sOut));
        EXPECT_EQ("42", sOut);
        // Node 1's server and script use its socket: the connections over
        // TCP that stay open are those of node 2's server.
        EXPECT_TRUE(nodes[0]->QueryBecomes("SELECT count(*) > 0 FROM pg_stat_activity WHERE datname = 'qvsystem' "
                                           "AND client_addr IS NOT NULL AND pid <> pg_backend_pid()",
                                           "t", 60s));
        // Over TCP the role needs the password: trust stays on the socket.
        // (psql's complaint goes to the output, shown only when it logs in.)
        EXPECT_FALSE(RunProgram({"/usr/bin/env", "-u", "PGPASSWORD", "PGPASSFILE=" + Path("no-passwords"), "/bin/sh",
                                 "-c", "exec \"$0\" \"$@\" 2>&1", PsqlProgram(), "-X", "-At", "-w", "-h", "127.0.0.1",
                                 "-p", sDatabase.substr(sDatabase.rfind(':') + 1), "-U", "postgres", "-d", "qvsystem",
                                 "-c", "SELECT 1"},
                                "", sOut))
            << sOut;
        EXPECT_NE(std::string::npos, sOut.find("password")) << sOut;
    }
    StopAll(nodes);
}

}  // namespace
