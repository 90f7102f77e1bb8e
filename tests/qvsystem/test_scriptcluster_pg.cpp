// Three cluster nodes started as the README says: scripts/run.sh with
// --cluster-id, each in a run directory of its own with the same node list,
// and --cluster-keys naming one directory for the keys every node shares
// (the first node to start makes them).  They link at once: one director,
// and each leaf's start line, which comes once its client port accepts
// (a leaf opens no operator or billing port), names that director.  Nodes
// that share one system database (--db-listen on the first, --db on the
// others) and one backup root link as well, and the other node's server
// works on the first node's database, over TLS.  A backup through one such node
// outlives its director: the director's worker killed, its script stopped
// with Ctrl-C, and its worker hung (SIGSTOP), in turn, a new director rises
// among the others, where the backup's rows are and its files restore; no
// look at the nodes' role files finds two directors.
#include <gtest/gtest.h>

#include <signal.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <future>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "api/compression.h"
#include "common/backupclient/clienttree.h"
#include "common/backupclient/restoresession.h"
#include "common/backupclient/restoretree.h"
#include "common/backupclient/scriptserver.h"
#include "common/backupclient/sessionsender.h"
#include "common/backupclient/treebackup.h"
#include "common/buildpaths.h"
#include "common/loopback.h"
#include "common/runprogram.h"
#include "common/tempdir.h"
#include "common/testclient.h"
#include "common/testrsakey.h"
#include "common/waituntil.h"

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
    // The backup case sets the compression plug-ins' directory.
    void TearDown() override { comp::SetPluginDirectory(""); }

    // Node nId's run directory with the cluster's node list (in its backup
    // root: the run directory's own, or sBackupRoot, which the nodes share).
    std::unique_ptr<backupclient::CScriptServer> MakeNode(int nId, const std::string& sNodeList,
                                                          const std::string& sBackupRoot = std::string(),
                                                          const std::string& sDbListen = std::string(),
                                                          const std::string& sDb = std::string(),
                                                          const backupclient::SScriptClient& client = {})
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
        run.serverEnvironment = m_ServerEnvironment;
        run.startDeadline = 240s;
        return std::make_unique<backupclient::CScriptServer>(run, client);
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

    // The variables of the servers MakeNode's runs start.
    std::vector<std::string> m_ServerEnvironment;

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
        // Each of them over TLS.
        EXPECT_TRUE(nodes[0]->Sql("SELECT bool_and(s.ssl) FROM pg_stat_activity a JOIN pg_stat_ssl s USING (pid) "
                                  "WHERE a.datname = 'qvsystem' AND a.client_addr IS NOT NULL",
                                  &sOut));
        EXPECT_EQ("t", sOut);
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

// A node started before the node whose database it uses: its script says
// once that it waits for the database, and nothing more until its start
// line; no attempt meets the database before it takes the password.
TEST_F(ScriptCluster, ANodeStartedBeforeItsDatabaseSaysOnceThatItWaitsAndThenJoins)
{
    const std::string sNodeList =
        "127.0.0.1 " + std::to_string(ClosedPort()) + "\n127.0.0.1 " + std::to_string(ClosedPort()) + "\n";
    const std::string sDatabase = "127.0.0.1:" + std::to_string(ClosedPort());
    const std::string sRoot = Path("backup");
    std::vector<std::unique_ptr<backupclient::CScriptServer>> nodes;
    nodes.push_back(MakeNode(1, sNodeList, sRoot, sDatabase));
    nodes.push_back(MakeNode(2, sNodeList, sRoot, std::string(), sDatabase));
    auto second = std::async(std::launch::async, [&] {
        std::string sWhy;
        return nodes[1]->Start(sWhy) ? std::string() : sWhy;
    });
    // Some of its attempts find no database.
    ASSERT_TRUE(WaitUntil(
        [&] {
            if (ReadFile(nodes[1]->RunDir() + "/qvsys.cfg").empty()) {
                std::this_thread::sleep_for(100ms);
                return false;
            }
            return true;
        },
        120s));
    std::this_thread::sleep_for(3s);
    std::string sWhy;
    EXPECT_TRUE(nodes[0]->Start(sWhy)) << sWhy;
    EXPECT_EQ("", second.get());
    const std::string sOut = nodes[1]->StartOutput();
    const std::string sErr = ReadFile(Path("run2.err"));
    size_t nWaiting = 0, nDriverLines = 0;
    std::istringstream lines(sOut);
    for (std::string sLine; std::getline(lines, sLine);) {
        nWaiting += sLine.rfind("Waiting for the system database at " + sDatabase + " (", 0) == 0 ? 1 : 0;
        nDriverLines += sLine.find("connection to server") != std::string::npos ? 1 : 0;
    }
    EXPECT_EQ(1u, nWaiting) << sOut;
    EXPECT_EQ(1u, nDriverLines) << "only the waiting line names the driver's reason\n" << sOut;
    EXPECT_EQ(std::string::npos, (sOut + sErr).find("password authentication failed")) << sOut << sErr;
    StopAll(nodes);
}

// The nodes' role files, read every 300 ms on a thread of their own: the
// most nodes that said "director" at one look.  A node the test has put out
// (its worker killed or hung, its script stopped) is left out until its
// file says something else: what it held then is the dead or hung worker's.
class CRoleSampler {
public:
    explicit CRoleSampler(std::vector<std::string> files) : m_Files(std::move(files)), m_Out(m_Files.size())
    {
        m_Thread = std::thread([this] {
            while (!m_bStop) {
                Sample();
                std::this_thread::sleep_for(300ms);
            }
        });
    }
    ~CRoleSampler()
    {
        m_bStop = true;
        m_Thread.join();
    }
    static std::string Role(const std::string& sFile)
    {
        std::ifstream in(sFile);
        std::string sLine;
        std::getline(in, sLine);
        return sLine;
    }
    void PutOut(size_t i)
    {
        std::lock_guard<std::mutex> guard(m_Lock);
        m_Out[i] = true;
    }
    size_t MostDirectors() const { return m_nMost; }
    std::string Worst() const
    {
        std::lock_guard<std::mutex> guard(m_Lock);
        return m_sWorst;
    }

private:
    void Sample()
    {
        std::lock_guard<std::mutex> guard(m_Lock);
        size_t nDirectors = 0;
        std::string sSeen;
        for (size_t i = 0; i < m_Files.size(); ++i) {
            const std::string sRole = Role(m_Files[i]);
            const bool bDirector = sRole.rfind("director", 0) == 0;
            if (m_Out[i] && !bDirector && !sRole.empty())
                m_Out[i] = false;
            sSeen += "node " + std::to_string(i + 1) + ": " + sRole + (m_Out[i] ? " (out)" : "") + "; ";
            nDirectors += bDirector && !m_Out[i] ? 1 : 0;
        }
        if (nDirectors > m_nMost) {
            m_nMost = nDirectors;
            m_sWorst = sSeen;
        }
    }

    const std::vector<std::string> m_Files;
    mutable std::mutex m_Lock;
    std::vector<bool> m_Out;
    std::atomic<size_t> m_nMost{0};
    std::string m_sWorst;
    std::atomic<bool> m_bStop{false};
    std::thread m_Thread;
};

double SecondsSince(std::chrono::steady_clock::time_point tFrom)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - tFrom).count();
}

constexpr int64_t kSet = 5;

TEST_F(ScriptCluster, ABackupThroughOneNodeOutlivesItsDirectorKilledStoppedOrHungAndNoLookFindsTwoDirectors)
{
    comp::SetPluginDirectory(buildpaths::LzoPluginDir());
    // A hung director's links are found silent without the keep-alive's
    // two minutes of grace for a new link (the links are new after each
    // election).
    m_ServerEnvironment = {"QV_TEST_KEEPALIVE_GRACE_SECONDS=5"};
    std::string sNodeList;
    for (int i = 1; i <= kNodes; ++i)
        sNodeList += "127.0.0.1 " + std::to_string(ClosedPort()) + "\n";
    const std::string sDatabase = "127.0.0.1:" + std::to_string(ClosedPort());
    const std::string sRoot = Path("backup");
    const backupclient::SScriptClient client{721, 821, "SC-CLIENT", "SCACC"};
    std::vector<std::unique_ptr<backupclient::CScriptServer>> nodes;
    std::vector<std::string> roleFiles;
    for (int i = 1; i <= kNodes; ++i) {
        nodes.push_back(MakeNode(i, sNodeList, sRoot, i == 1 ? sDatabase : std::string(),
                                 i == 1 ? std::string() : sDatabase, client));
        roleFiles.push_back(nodes.back()->RunDir() + "/cluster-role");
    }
    // The test client knows the test key only: the shared key directory
    // gets it as the handshake key, which the first node keeps.
    {
        std::filesystem::create_directories(Path("cluster-keys"));
        const std::vector<unsigned char>& der = TestRsaKey().m_PrivateKeyDer;
        std::ofstream(Path("cluster-keys/handshake.der"), std::ios::binary)
            .write(reinterpret_cast<const char*>(der.data()), static_cast<std::streamsize>(der.size()));
    }
    CRoleSampler sampler(roleFiles);
    std::ostringstream times;
    auto tStart = std::chrono::steady_clock::now();
    int nDirector = StartAndFindDirector(nodes);
    times << "join " << SecondsSince(tStart) << " s";
    ASSERT_NE(0, nDirector);
    const auto errors = [&] {
        std::string sAll;
        for (int i = 1; i <= kNodes; ++i)
            sAll += "\n--- node " + std::to_string(i) + ":\n" + ReadFile(Path("run" + std::to_string(i) + ".err"));
        return sAll;
    };
    std::string sWhy;
    ASSERT_TRUE(nodes[0]->Register(sWhy)) << sWhy;

    // A few small files backed up through a leaf.
    const int nThrough = nDirector % kNodes + 1;
    backupclient::STreeShape shape;
    shape.nSmallFiles = 6;
    shape.nLargeFiles = 0;
    shape.nEmptyFiles = 1;
    shape.nDepth = 2;
    const std::string sTree = Path("tree");
    ASSERT_TRUE(backupclient::MakeTree(sTree, shape, sWhy)) << sWhy;
    std::array<unsigned char, 32> key{};
    for (size_t n = 0; n < key.size(); ++n)
        key[n] = static_cast<unsigned char>(0x37 ^ (n * 29));
    backupclient::CTreeBackup tree(sTree, Path("cache"), key, backupclient::kCodeZlib);
    const int64_t nTime = static_cast<int64_t>(time(nullptr)) - 600;
    {
        CTestClient session;
        ASSERT_TRUE(nodes[nThrough - 1]->LogIn(session, sWhy)) << sWhy;
        backupclient::CSessionSender sender(session);
        const auto pStarted = sender.Start(backupclient::FileSetStart(kSet, "Script cluster", nTime, 0));
        ASSERT_EQ(pStarted->m_Error.m_nNumber, 0) << pStarted->m_Error.m_sText;
        backupclient::SRunResult result;
        ASSERT_TRUE(tree.Run(sender, nTime, result, sWhy)) << sWhy;
        for (const std::string& sError : result.errors)
            ADD_FAILURE() << sError;
        const auto pComplete = sender.Complete(0);
        EXPECT_EQ(pComplete->m_Error.m_nNumber, 0) << pComplete->m_Error.m_sText;
        sender.End();
    }
    ASSERT_TRUE(nodes[0]->QueryBecomes("SELECT count(*) FROM connection_log WHERE qvbox_snum = 'SC-CLIENT' AND "
                                       "end_session_time IS NULL",
                                       "0", 60s));
    // The backup's records: its session row, the client's first (the node
    // it ran on, its clean completion), and its set's row.
    const std::string sRows =
        "(SELECT cluster_id || '|' || completion FROM connection_log WHERE qvbox_snum = 'SC-CLIENT' "
        "ORDER BY session_id LIMIT 1) UNION ALL "
        "SELECT set_name FROM backup_sets WHERE box_id = 821";
    std::string sBackupRows;
    ASSERT_TRUE(nodes[0]->Sql(sRows, &sBackupRows));
    EXPECT_EQ(std::to_string(nThrough) + "|0\nScript cluster", sBackupRows);

    // The node whose role file names it the director, among those not put
    // out, once exactly one does.
    const auto newDirector = [&](int nOld, const std::vector<int>& out) {
        int nFound = 0;
        WaitUntil(
            [&] {
                int nCount = 0;
                for (int i = 1; i <= kNodes; ++i)
                    if (std::find(out.begin(), out.end(), i) == out.end() &&
                        CRoleSampler::Role(roleFiles[i - 1]).rfind("director", 0) == 0) {
                        ++nCount;
                        nFound = i;
                    }
                if (nCount == 1 && nFound != nOld)
                    return true;
                std::this_thread::sleep_for(50ms);
                return false;
            },
            300s);
        return nFound != nOld ? nFound : 0;
    };
    // The backup's rows and files through the director: its session row in
    // the shared database, every file byte for byte.
    int nRestore = 0;
    const auto checkBackup = [&](int nAt) {
        SCOPED_TRACE("through node " + std::to_string(nAt));
        std::string sOut;
        EXPECT_TRUE(nodes[nAt - 1]->Sql(sRows, &sOut));
        EXPECT_EQ(sBackupRows, sOut);
        backupclient::CRestoreSession session;
        std::string sLogIn;
        // A new director opens its client port once it has taken over.
        ASSERT_TRUE(WaitUntil(
            [&] {
                if (nodes[nAt - 1]->LogIn(session.Client(), sLogIn))
                    return true;
                std::this_thread::sleep_for(500ms);
                return false;
            },
            60s))
            << sLogIn;
        RestoreRequestReq header;
        header.m_nBackupSetId = kSet;
        header.m_sBackupSetName = "Script cluster restore";
        header.m_nRestoreThreads = 2;
        header.m_nRestoreReason = 3;
        const auto pStarted = session.Start(header);
        ASSERT_EQ(pStarted->m_Error.m_nNumber, 0) << pStarted->m_Error.m_sText;
        const backupclient::STreeState state = backupclient::CurrentState(tree);
        const size_t nFiles = backupclient::RequestState(session, state);
        EXPECT_TRUE(session.WaitFilesEnded(nFiles, std::chrono::seconds(60)))
            << session.Receiver().EndedFiles() << " of " << nFiles << " files came back";
        const auto pComplete = session.Complete(0);
        EXPECT_EQ(pComplete->m_Error.m_nNumber, 0) << pComplete->m_Error.m_sText;
        session.End();
        backupclient::CClientCompressors codecs;
        std::vector<std::string> writeErrors;
        const std::string sRestored = Path("restored" + std::to_string(++nRestore));
        backupclient::WriteState(session.Files(), state, codecs, tree.Keys(), sRestored, writeErrors);
        for (const std::string& sError : writeErrors)
            ADD_FAILURE() << sError;
        const std::vector<std::string> differences = backupclient::TreeDifferences(sTree, sRestored);
        EXPECT_TRUE(differences.empty()) << differences.size() << " differences, the first: " << differences[0];
    };
    // A node put back joins the new director as a leaf.
    const auto joinsAsLeaf = [&](int nNode, int nOf) {
        return WaitUntil(
            [&] {
                if (CRoleSampler::Role(roleFiles[nNode - 1]).rfind("leaf " + std::to_string(nOf) + " ", 0) == 0)
                    return true;
                std::this_thread::sleep_for(50ms);
                return false;
            },
            300s);
    };

    // The director's worker killed (the supervisor starts another), its
    // script stopped as with Ctrl-C (then started again) or its worker hung
    // (resumed once the others have a director): each time the node comes
    // back as a leaf of the new director.  Node 1 holds the shared database,
    // which its script's stop would take down: its turn is never the
    // Ctrl-C's, which goes first whenever the director is another node.
    enum class EStop { Kill, CtrlC, Hang };
    std::vector<EStop> pending = {EStop::Kill, EStop::CtrlC, EStop::Hang};
    while (!pending.empty()) {
        EStop stop = pending.front();
        if (std::find(pending.begin(), pending.end(), EStop::CtrlC) != pending.end() && nDirector != 1)
            stop = EStop::CtrlC;
        else if (pending.front() == EStop::CtrlC)
            stop = pending[1];
        pending.erase(std::find(pending.begin(), pending.end(), stop));
        const char* pszStop = stop == EStop::Kill ? "the kill" : stop == EStop::CtrlC ? "the Ctrl-C" : "the SIGSTOP";
        SCOPED_TRACE(std::string(pszStop) + " of director node " + std::to_string(nDirector));
        auto& node = *nodes[nDirector - 1];
        const pid_t nWorker = node.ServerWorker();
        ASSERT_NE(0, nWorker);
        sampler.PutOut(nDirector - 1);
        const auto tStop = std::chrono::steady_clock::now();
        if (stop == EStop::CtrlC)
            node.BeginStop();
        else
            ASSERT_EQ(0, kill(nWorker, stop == EStop::Kill ? SIGKILL : SIGSTOP));
        const int nNew = newDirector(nDirector, {nDirector});
        times << ", election after " << pszStop << " (node " << nDirector << ") " << SecondsSince(tStop) << " s";
        if (stop == EStop::Hang && nNew == 0)
            kill(nWorker, SIGCONT);
        ASSERT_NE(0, nNew) << errors();
        if (stop == EStop::CtrlC) {
            EXPECT_TRUE(node.WaitStopped(sWhy)) << sWhy;
            times << ", its stop " << SecondsSince(tStop) << " s";
        }
        checkBackup(nNew);
        const auto tBack = std::chrono::steady_clock::now();
        if (stop == EStop::CtrlC)
            ASSERT_TRUE(node.Start(sWhy)) << sWhy;
        else if (stop == EStop::Hang) {
            // Hung, it has written nothing since.
            EXPECT_EQ(0u, CRoleSampler::Role(roleFiles[nDirector - 1]).rfind("director", 0));
            kill(nWorker, SIGCONT);
        }
        ASSERT_TRUE(joinsAsLeaf(nDirector, nNew)) << errors();
        times << ", its join as a leaf " << SecondsSince(tBack) << " s";
        nDirector = nNew;
    }
    EXPECT_EQ(1u, sampler.MostDirectors()) << sampler.Worst();
    // Node 1 last: it holds the database the others use.
    const auto tStopAll = std::chrono::steady_clock::now();
    for (int i = kNodes; i >= 1; --i) {
        const auto tNode = std::chrono::steady_clock::now();
        nodes[i - 1]->BeginStop();
        EXPECT_TRUE(nodes[i - 1]->WaitStopped(sWhy)) << "node " << i << ": " << sWhy;
        times << ", stop of node " << i << " " << SecondsSince(tNode) << " s";
    }
    times << ", all stopped " << SecondsSince(tStopAll) << " s";
    std::printf("[ times    ] %s\n", times.str().c_str());
}

// Node 1 holds the database the others use: its Ctrl-C takes the database
// away together with a director (when node 1 was it) or from under the
// director's run (when it was a leaf).  Each survivor then stops on its
// Ctrl-C within 3 s, as every loop of a node looks at the stop state at
// least once a second: no step waits for the database that is gone.
TEST_F(ScriptCluster, NodesThatLostTheSharedDatabaseStopWithinThreeSecondsEach)
{
    std::string sNodeList;
    for (int i = 1; i <= kNodes; ++i)
        sNodeList += "127.0.0.1 " + std::to_string(ClosedPort()) + "\n";
    const std::string sDatabase = "127.0.0.1:" + std::to_string(ClosedPort());
    const std::string sRoot = Path("backup");
    std::vector<std::unique_ptr<backupclient::CScriptServer>> nodes;
    for (int i = 1; i <= kNodes; ++i)
        nodes.push_back(MakeNode(i, sNodeList, sRoot, i == 1 ? sDatabase : std::string(),
                                 i == 1 ? std::string() : sDatabase));
    const int nDirector = StartAndFindDirector(nodes);
    ASSERT_NE(0, nDirector);
    SCOPED_TRACE("director node " + std::to_string(nDirector));
    std::string sWhy;
    nodes[0]->BeginStop();
    ASSERT_TRUE(nodes[0]->WaitStopped(sWhy)) << sWhy;
    // Long enough for the survivors to have noticed both losses: a new
    // director waits for the database in its preparation, a leaf for a
    // director.
    std::this_thread::sleep_for(6s);
    for (int i = kNodes; i >= 2; --i) {
        const auto tStop = std::chrono::steady_clock::now();
        nodes[i - 1]->BeginStop();
        EXPECT_TRUE(nodes[i - 1]->WaitStopped(sWhy)) << "node " << i << ": " << sWhy;
        const double dSeconds = SecondsSince(tStop);
        std::printf("[ times    ] stop of node %d %.1f s (director node %d before)\n", i, dSeconds, nDirector);
        EXPECT_LT(dSeconds, 3.0) << "node " << i << "\n" << ReadFile(Path("run" + std::to_string(i) + ".err"));
    }
}

}  // namespace
