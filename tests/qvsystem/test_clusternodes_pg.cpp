// Three real server programs as one cluster on 127.0.0.1 (one database,
// one backup root): started at once on an empty database they register the
// backup root once and elect one director and two leaves (each node serves
// clients, only the director operators); the director killed, a leaf
// takes over and serves, and the killed node, started again, joins as a leaf.
// A node frozen while it waits holds no election of the others and, resumed,
// joins their director.
// What the test backup client backed up through a director that is killed
// restores through its successor, and new files get ids above the old ones;
// a backup the director's death cuts between two files keeps what was
// acknowledged and runs again on the successor.  A leaf whose director was
// killed or froze ends, its whole process group, within ten seconds of an
// interrupt.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "api/compression.h"
#include "common/backupclient/clienttree.h"
#include "common/backupclient/deletionsession.h"
#include "common/backupclient/restoresession.h"
#include "common/backupclient/restoretree.h"
#include "common/backupclient/scriptserver.h"
#include "common/backupclient/sessionsender.h"
#include "common/backupclient/treebackup.h"
#include "common/buildpaths.h"
#include "common/bytes.h"
#include "common/keynumber.h"
#include "common/runprogram.h"
#include "common/servercluster.h"
#include "common/smtpsink.h"
#include "common/storageusagescan.h"
#include "common/tempdir.h"
#include "common/testclient.h"
#include "common/waituntil.h"
#include "ombrixapi/records/twofactorrecords.h"
#include "qvlocale/localizedstring.h"

using namespace std::chrono_literals;

namespace {

class ClusterNodes : public ::testing::Test, protected CTestDir {
protected:
    ClusterNodes() : CTestDir("qvclusternodes_") {}
    void SetUp() override
    {
        if (const char* pszReason = CServerDatabase::SkipReason())
            GTEST_SKIP() << pszReason;
        ASSERT_TRUE(IsCreated());
        m_pCluster = std::make_unique<CServerCluster>(Dir());
        ASSERT_TRUE(m_pCluster->Prepare(3));
    }
    void TearDown() override { m_pCluster.reset(); }

    // One node serves and every other running node has become a leaf at
    // least nLeafEvents[i] times.
    bool SettledWith(const std::vector<int>& leafEvents, size_t& nServing)
    {
        const std::vector<size_t> serving = m_pCluster->ServingNodes();
        if (serving.size() != 1)
            return false;
        nServing = serving[0];
        for (size_t i = 0; i < m_pCluster->Size(); ++i)
            if (i != nServing && m_pCluster->IsRunning(i) &&
                m_pCluster->EventCount(i, KeyNumber("QVERR_N1_BECOME_LEAF")) < leafEvents[i])
                return false;
        return true;
    }
    // Lines added to every node's configuration file, read at its next
    // start.
    void AddNodeSettings(const std::string& sLines)
    {
        for (size_t i = 0; i < m_pCluster->Size(); ++i) {
            std::ofstream config(m_pCluster->Node(i).pInstall->ConfigPath(), std::ios::app);
            config << sLines;
            ASSERT_TRUE(config.good()) << m_pCluster->Node(i).pInstall->ConfigPath();
        }
    }
    std::vector<int> LeafEvents()
    {
        std::vector<int> counts;
        for (size_t i = 0; i < m_pCluster->Size(); ++i)
            counts.push_back(m_pCluster->EventCount(i, KeyNumber("QVERR_N1_BECOME_LEAF")));
        return counts;
    }

    std::unique_ptr<CServerCluster> m_pCluster;
};

// ---- backups through the director ------------------------------------------

constexpr int64_t kAccount = 511;
constexpr int64_t kBox = 611;
constexpr int64_t kSet = 3;
constexpr const char* kClient = "CL-CLIENT";
constexpr const char* kAccountNumber = "CLACC";

// One set's backups: its tree, the node it goes through and the stamp of
// its last good session.
struct SSetRun {
    int64_t nSet = 0;
    size_t nNode = 0;
    std::unique_ptr<backupclient::CTreeBackup> pTree;
    int64_t nLastStamp = 0;
    size_t nAcknowledged = 0;
    bool bStarted = false;
    bool bRunOk = false;
    std::string sWhy;
};

class ClusterBackups : public ClusterNodes {
protected:
    void SetUp() override
    {
        ClusterNodes::SetUp();
        if (IsSkipped() || HasFatalFailure())
            return;
        comp::SetPluginDirectory(buildpaths::LzoPluginDir());
        using backupclient::FillCookie;
        unsigned char aPrivate[16], aAccount[16], aMachine[32];
        FillCookie(aPrivate, backupclient::kPrivateCookieSeed);
        FillCookie(aAccount, backupclient::kAccountCookieSeed);
        FillCookie(aMachine, backupclient::kHardwareSeed);
        const auto bytea = [](const auto& bytes) {
            std::string s = "'\\x";
            char sz[3];
            for (unsigned char n : bytes) {
                std::snprintf(sz, sizeof sz, "%02x", n);
                s += sz;
            }
            return s + "'::bytea";
        };
        const std::string sBox = std::to_string(kBox), sAccount = std::to_string(kAccount);
        // The director serves clients (qv_config 9), and the client's rows.
        ASSERT_TRUE(Db().Exec("INSERT INTO qv_config (cfg_id, cfg_value) VALUES (9, '1') "
                              "ON CONFLICT (cfg_id) DO UPDATE SET cfg_value = '1'"));
        ASSERT_TRUE(Db().Exec("INSERT INTO customer (account_id, account_num, status, enc_cookie) VALUES (" +
                              sAccount + ", '" + kAccountNumber + "', 0, " + bytea(aAccount) + ")"));
        ASSERT_TRUE(Db().Exec(
            "INSERT INTO qvbox (box_id, account_num, qvbox_snum, status, flags, enc_cookie, service_start_date, "
            "service_end_date, multiple, new_account_num, new_qvbox_snum, new_system_ip) VALUES (" + sBox + ", '" +
            kAccountNumber + "', '" + kClient + "', 1, 0, " + bytea(aPrivate) + ", 0, 0, 0, '', '', '')"));
        ASSERT_TRUE(Db().Exec("INSERT INTO qvbox_address (box_id, from_addr, to_addr) VALUES (" + sBox +
                              ", '0.0.0.0', '255.255.255.255')"));
        ASSERT_TRUE(Db().Exec("INSERT INTO qvbox_cluster (box_id, box_cluster_id, reg_no) VALUES (" + sBox + ", 0, " +
                              bytea(aMachine) + ")"));
        ASSERT_TRUE(Db().Exec("INSERT INTO qvbox_quota (box_id, account_id) VALUES (" + sBox + ", " + sAccount + ")"));
        ASSERT_TRUE(Db().Exec("INSERT INTO qvbox_size (box_id) VALUES (" + sBox + ")"));
    }
    void TearDown() override
    {
        comp::SetPluginDirectory("");
        ClusterNodes::TearDown();
    }
    CServerDatabase& Db() { return m_pCluster->Db(); }

    static TestClientLogin Login()
    {
        TestClientLogin login;
        login.sClientNumber = kClient;
        login.sAccountNumber = kAccountNumber;
        login.nKind = 101;
        login.nPlatform = 3;
        backupclient::FillCookie(login.aPrivateCookie, backupclient::kPrivateCookieSeed);
        backupclient::FillCookie(login.aAccountCookie, backupclient::kAccountCookieSeed);
        backupclient::FillCookie(login.aHardware, backupclient::kHardwareSeed);
        return login;
    }
    void LogIn(CTestClient& client, size_t nNode)
    {
        CApiError error;
        ASSERT_TRUE(WaitUntil([&] { return client.Connect(m_pCluster->Node(nNode).nClientPort, error); }))
            << error.m_sText << m_pCluster->ErrorTexts();
        const TestClientLoginAnswers answers = client.LogIn(kDefaultLoginScramblerKey, Login());
        ASSERT_NE(answers.pAccept, nullptr) << m_pCluster->ErrorTexts();
        ASSERT_EQ(answers.pAccept->m_Error.m_nNumber, 0) << answers.pAccept->m_Error.m_sText;
    }
    bool SessionsClosed()
    {
        return WaitUntil(
            [&] {
                return Db().Query("SELECT count(*) FROM connection_log WHERE qvbox_snum = '" + std::string(kClient) +
                                  "' AND end_session_time IS NULL" + m_sLaterSessions) == "0\n";
            },
            std::chrono::seconds(60));
    }
    // One backup session of the tree's changes through node nNode.
    void Backup(backupclient::CTreeBackup& tree, size_t nNode, int64_t nTime, backupclient::SRunResult& result)
    {
        CTestClient client;
        LogIn(client, nNode);
        if (HasFatalFailure())
            return;
        backupclient::CSessionSender sender(client);
        const auto pStarted = sender.Start(backupclient::FileSetStart(kSet, "Cluster", nTime, m_nLastStamp));
        ASSERT_EQ(pStarted->m_Error.m_nNumber, 0) << pStarted->m_Error.m_sText;
        m_nLastStamp = nTime;
        std::string sWhy;
        ASSERT_TRUE(tree.Run(sender, nTime, result, sWhy)) << sWhy;
        for (const std::string& sError : result.errors)
            ADD_FAILURE() << sError;
        const auto pComplete = sender.Complete(0);
        EXPECT_EQ(pComplete->m_Error.m_nNumber, 0) << pComplete->m_Error.m_sText;
        sender.End();
        EXPECT_TRUE(SessionsClosed()) << "a session of the client stays open";
    }
    // One session of a set's changes through its node; false when it was cut.
    bool SetSession(SSetRun& run, int64_t nTime)
    {
        CTestClient client;
        CApiError error;
        if (!WaitUntil([&] { return client.Connect(m_pCluster->Node(run.nNode).nClientPort, error); }, 30s)) {
            run.sWhy = "no connection: " + error.m_sText;
            return false;
        }
        const TestClientLoginAnswers answers = client.LogIn(kDefaultLoginScramblerKey, Login());
        if (answers.pAccept == nullptr || answers.pAccept->m_Error.m_nNumber != 0) {
            run.sWhy = "login refused";
            return false;
        }
        backupclient::CSessionSender sender(client);
        const std::string sSetName = "Cluster " + std::to_string(run.nSet);
        const auto pStarted = sender.Start(backupclient::FileSetStart(run.nSet, sSetName, nTime, run.nLastStamp));
        if (pStarted->m_Error.m_nNumber != 0) {
            run.sWhy = "start refused: " + pStarted->m_Error.m_sText;
            return false;
        }
        run.bStarted = true;
        backupclient::SRunResult result;
        if (!run.pTree->Run(sender, nTime, result, run.sWhy))
            return false;
        const auto pComplete = sender.Complete(0);
        sender.End();
        run.nLastStamp = nTime;
        return pComplete->m_Error.m_nNumber == 0;
    }
    // Every file of the state through a restore session on node nNode into sOut.
    void Restore(const backupclient::STreeState& state, const backupclient::SClientKeys& keys, size_t nNode,
                 const std::string& sOut, int64_t nSet = kSet)
    {
        backupclient::CRestoreSession session;
        LogIn(session.Client(), nNode);
        if (HasFatalFailure())
            return;
        RestoreRequestReq header;
        header.m_nBackupSetId = nSet;
        header.m_sBackupSetName = "Cluster restore";
        header.m_nRestoreThreads = 2;
        header.m_nRestoreReason = 3;
        const auto pStarted = session.Start(header);
        ASSERT_EQ(pStarted->m_Error.m_nNumber, 0) << pStarted->m_Error.m_sText;
        const size_t nFiles = backupclient::RequestState(session, state);
        EXPECT_TRUE(session.WaitFilesEnded(nFiles, std::chrono::seconds(60)))
            << session.Receiver().EndedFiles() << " of " << nFiles << " files came back";
        const auto pComplete = session.Complete(0);
        EXPECT_EQ(pComplete->m_Error.m_nNumber, 0) << pComplete->m_Error.m_sText;
        session.End();
        EXPECT_TRUE(SessionsClosed()) << "the restore session stays open";
        backupclient::CClientCompressors codecs;
        std::vector<std::string> errors;
        backupclient::WriteState(session.Files(), state, codecs, keys, sOut, errors);
        for (const std::string& sError : errors)
            ADD_FAILURE() << sError;
    }

    // The sessions SessionsClosed looks at: after a killed director, those
    // begun after the ones it left open.
    void OnlyLaterSessions()
    {
        std::string sLast = Db().Query("SELECT coalesce(max(start_session_time), 0) FROM connection_log");
        sLast.pop_back();
        m_sLaterSessions = " AND start_session_time > " + sLast;
    }

    int64_t m_nLastStamp = 0;
    std::string m_sLaterSessions;
};

// The usage flush intervals the storage usage tests give the nodes (the
// server's: 30 s on the director, 5 s on a leaf), and how long the
// director's figures must stay unchanged to count as flushed: a change a
// leaf has counted reaches the director by the leaf's next flush and the
// row by the director's next one (each checked once a second), with a
// second to spare.
constexpr const char* kServingFlushKey = "Usage Flush Seconds";
constexpr const char* kLeafFlushKey = "Leaf Usage Flush Seconds";
constexpr int kServingFlushSeconds = 2;
constexpr int kLeafFlushSeconds = 1;
constexpr auto kUsageQuiet = std::chrono::seconds(kServingFlushSeconds + kLeafFlushSeconds + 3);

// True once read() has given the same value for the whole of quiet, false
// when it still changed at the deadline.
template <class Read>
bool StaysUnchanged(const Read& read, std::chrono::steady_clock::duration quiet, std::chrono::seconds deadline)
{
    const auto tEnd = std::chrono::steady_clock::now() + deadline;
    auto last = read();
    auto tSame = std::chrono::steady_clock::now();
    while (std::chrono::steady_clock::now() < tEnd) {
        std::this_thread::sleep_for(200ms);
        const auto now = read();
        if (now != last) {
            last = now;
            tSame = std::chrono::steady_clock::now();
        } else if (std::chrono::steady_clock::now() - tSame >= quiet) {
            return true;
        }
    }
    return false;
}

int64_t HighestFileId(const backupclient::CTreeBackup& tree)
{
    int64_t nHighest = 0;
    for (const auto& [sPath, sent] : tree.Files())
        nHighest = std::max(nHighest, sent.nFileId);
    return nHighest;
}

}  // namespace

TEST_F(ClusterNodes, OneDirectorServesAndAKilledDirectorIsReplacedWithinThirtySeconds)
{
    for (size_t i = 0; i < 3; ++i)
        ASSERT_TRUE(m_pCluster->Start(i));
    size_t nDirector = 0;
    ASSERT_TRUE(WaitUntil([&] { return SettledWith({1, 1, 1}, nDirector); }, 45s)) << m_pCluster->ErrorTexts();
    // Their first starts met on an empty table: one row stayed, every node
    // took it and labelled it.
    EXPECT_EQ(m_pCluster->Db().Query("SELECT path FROM storage_locations"), m_pCluster->BackupRoot() + "\n");
    // It stays so; the leaves run their own services once the director's
    // run has begun, so clients are served on every node.
    std::this_thread::sleep_for(1s);
    EXPECT_EQ(std::vector<size_t>{nDirector}, m_pCluster->ServingNodes());
    for (size_t i = 0; i < 3; ++i) {
        const CServerCluster::SNode& node = m_pCluster->Node(i);
        EXPECT_TRUE(WaitUntil([&] { return AcceptsConnections(node.nClientPort); })) << "node " << i + 1;
        // A leaf may log it twice: once when its state query finds the
        // director, once more when the director's announcement, posted
        // before the director's state changed, arrives after that answer.
        const int nLeafEvents = m_pCluster->EventCount(i, KeyNumber("QVERR_N1_BECOME_LEAF"));
        if (i == nDirector)
            EXPECT_EQ(0, nLeafEvents) << "node " << i + 1;
        else
            EXPECT_TRUE(nLeafEvents == 1 || nLeafEvents == 2) << "node " << i + 1 << ": " << nLeafEvents;
    }
    EXPECT_EQ(1, m_pCluster->EventCount(nDirector, KeyNumber("QVERR_N1_BECOMMING_QVDIRECTOR_OK")));
    // Its run announced the cluster formed around it (service-level event).
    EXPECT_TRUE(WaitUntil([&] { return m_pCluster->Db().Query("SELECT count(*) FROM sla_event WHERE type = 114") == "1\n"; }))
        << m_pCluster->ErrorTexts();

    // The director killed: a leaf takes over and opens its ports.
    const std::vector<int> before = LeafEvents();
    const auto tKilled = std::chrono::steady_clock::now();
    ASSERT_TRUE(m_pCluster->Kill(nDirector));
    size_t nSecond = nDirector;
    ASSERT_TRUE(WaitUntil([&] { return SettledWith(before, nSecond) && nSecond != nDirector; }, 30s))
        << m_pCluster->ErrorTexts();
    EXPECT_LT(std::chrono::steady_clock::now() - tKilled, 30s);
    EXPECT_TRUE(WaitUntil([&] { return AcceptsConnections(m_pCluster->Node(nSecond).nClientPort); }))
        << m_pCluster->ErrorTexts();
    EXPECT_EQ(1, m_pCluster->EventCount(nSecond, KeyNumber("QVERR_N1_BECOMMING_QVDIRECTOR_OK")));
    EXPECT_TRUE(WaitUntil([&] { return m_pCluster->Db().Query("SELECT count(*) FROM sla_event WHERE type = 114") == "2\n"; }))
        << m_pCluster->ErrorTexts();
    // The other leaf has joined it.
    const size_t nOther = 3 - nDirector - nSecond;
    EXPECT_TRUE(WaitUntil([&] {
        return m_pCluster->EventCount(nOther, KeyNumber("QVERR_N1_BECOME_LEAF")) > before[nOther];
    })) << m_pCluster->ErrorTexts();

    // The killed node, started again, joins the new director as a leaf.
    std::vector<int> again = LeafEvents();
    again[nDirector] += 1;
    ASSERT_TRUE(m_pCluster->Start(nDirector));
    size_t nThird = nSecond;
    ASSERT_TRUE(WaitUntil([&] { return SettledWith(again, nThird); }, 45s)) << m_pCluster->ErrorTexts();
    EXPECT_EQ(nSecond, nThird);
    EXPECT_FALSE(AcceptsConnections(m_pCluster->Node(nDirector).nOperatorPort));
}

// A node that stops answering (its process frozen, its kernel still
// accepting connections) while it waits for the others holds neither their
// join nor their election: each call to it ends after the join's call
// limit (3 s here, configuration id -41), the two others elect one of
// themselves, and the frozen node, resumed, finds that director and joins
// as a leaf.  No look at the nodes finds two of them serving.
TEST_F(ClusterNodes, AFrozenNodeHoldsNoElectionAndJoinsTheirDirectorWhenResumed)
{
    ASSERT_TRUE(m_pCluster->Db().Exec("INSERT INTO qv_config (cfg_id, cfg_value) VALUES (-41, '3')"));
    ASSERT_TRUE(m_pCluster->Start(0));
    // Alone it listens on its link port and waits for a majority.
    ASSERT_TRUE(WaitUntil([&] { return AcceptsConnections(m_pCluster->Node(0).nLinkPort); }, 60s))
        << m_pCluster->ErrorTexts();
    ASSERT_TRUE(m_pCluster->Freeze(0));
    ASSERT_TRUE(m_pCluster->Start(1));
    ASSERT_TRUE(m_pCluster->Start(2));
    size_t nMostServing = 0;
    auto settled = [&](const std::vector<int>& leafEvents, size_t& nServing) {
        nMostServing = std::max(nMostServing, m_pCluster->ServingNodes().size());
        return SettledWith(leafEvents, nServing);
    };
    size_t nDirector = 0;
    // Far below the channels' handshake deadline, which would end the
    // calls to the frozen node otherwise.
    ASSERT_TRUE(WaitUntil([&] { return settled({0, 1, 1}, nDirector); }, 60s)) << m_pCluster->ErrorTexts();
    EXPECT_NE(0u, nDirector);

    ASSERT_TRUE(m_pCluster->Resume(0));
    size_t nAfter = 0;
    ASSERT_TRUE(WaitUntil([&] { return settled({1, 1, 1}, nAfter); }, 60s)) << m_pCluster->ErrorTexts();
    EXPECT_EQ(nDirector, nAfter);
    EXPECT_EQ(0, m_pCluster->EventCount(0, KeyNumber("QVERR_N1_BECOMMING_QVDIRECTOR_OK")));
    EXPECT_EQ(1u, nMostServing);
}

// A leaf whose director is gone, interrupted as a terminal's Ctrl-C does
// (SIGINT to the whole process group): its service ends within ten seconds,
// whether the director's process was killed (its links closed) or its node
// stopped answering with the links still up (a frozen process), when every
// call the leaf had in flight or makes while it stops would otherwise wait
// for the director call time.
TEST_F(ClusterNodes, ALeafWhoseDirectorIsGoneEndsWithinTenSecondsOfAnInterrupt)
{
    const std::string sEnded = CTranslatedLocalizedString("QVERR_END_QVSYSTEM").m_sText;
    for (const bool bFrozen : {false, true}) {
        SCOPED_TRACE(bFrozen ? "director frozen" : "director killed");
        if (bFrozen) {
            // Fresh nodes and database for the second round.
            const std::string sRound = Dir() + "/frozen";
            ASSERT_TRUE(std::filesystem::create_directories(sRound));
            m_pCluster = std::make_unique<CServerCluster>(sRound);
            ASSERT_TRUE(m_pCluster->Prepare(3));
        }
        // The stop's calls to a director that answers nothing end after a
        // second of its silence instead of the server's three.
        AddNodeSettings("Stop Director Quiet Seconds : 1\n");
        // Two of the three nodes: the leaf left alone can take no director's
        // part.
        for (size_t i = 0; i < 2; ++i)
            ASSERT_TRUE(m_pCluster->Start(i));
        size_t nDirector = 0;
        ASSERT_TRUE(WaitUntil([&] { return SettledWith({1, 1, 0}, nDirector); }, 45s)) << m_pCluster->ErrorTexts();
        const size_t nLeaf = 1 - nDirector;
        // The leaf's run has begun: it serves clients and calls its director.
        ASSERT_TRUE(WaitUntil([&] { return AcceptsConnections(m_pCluster->Node(nLeaf).nClientPort); }))
            << m_pCluster->ErrorTexts();
        if (bFrozen)
            ASSERT_TRUE(m_pCluster->Freeze(nDirector));
        else
            ASSERT_TRUE(m_pCluster->Kill(nDirector));

        // A terminal's Ctrl-C returns once the leaf's whole process group
        // has ended, its service's end logged on the way.
        const auto tInterrupt = std::chrono::steady_clock::now();
        ASSERT_TRUE(m_pCluster->Interrupt(nLeaf));
        const bool bEnded = WaitUntil([&] { return m_pCluster->LiveProcesses(nLeaf) == 0; }, 10s);
        EXPECT_TRUE(bEnded) << m_pCluster->LiveProcesses(nLeaf) << " processes of the leaf still run "
                            << std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() -
                                                                                tInterrupt)
                                   .count()
                            << " s after the interrupt\n"
                            << m_pCluster->ErrorTexts();
        EXPECT_NE(std::string::npos, ReadFile(m_pCluster->ErrorFile(nLeaf)).find(sEnded)) << m_pCluster->ErrorTexts();
    }
}

TEST_F(ClusterBackups, WhatAKilledDirectorAcknowledgedRestoresThroughItsSuccessor)
{
    for (size_t i = 0; i < 3; ++i)
        ASSERT_TRUE(m_pCluster->Start(i));
    size_t nDirector = 0;
    ASSERT_TRUE(WaitUntil([&] { return SettledWith({1, 1, 1}, nDirector); }, 45s)) << m_pCluster->ErrorTexts();

    backupclient::STreeShape shape;
    shape.nSmallFiles = 40;
    shape.nLargeFiles = 0;
    shape.nEmptyFiles = 2;
    shape.nDepth = 4;
    std::string sWhy;
    const std::string sTree = Path("tree");
    ASSERT_TRUE(backupclient::MakeTree(sTree, shape, sWhy)) << sWhy;
    const std::array<unsigned char, 32> key = PatternKey(0x3C, 31);
    backupclient::CTreeBackup tree(sTree, Path("client-cache"), key, backupclient::kCodeZlib);
    const int64_t nFirst = static_cast<int64_t>(time(nullptr)) - 3600;
    backupclient::SRunResult first;
    Backup(tree, nDirector, nFirst, first);
    ASSERT_FALSE(HasFatalFailure());
    ASSERT_GT(first.nNew, shape.nSmallFiles);
    const std::string sState = Path("state1");
    std::string sOut;
    ASSERT_TRUE(RunProgram({"cp", "-a", sTree, sState}, "", sOut)) << sOut;
    const backupclient::STreeState state = backupclient::CurrentState(tree);
    const int64_t nHighest = HighestFileId(tree);

    // The director killed: its successor serves what it acknowledged.
    ASSERT_TRUE(m_pCluster->Kill(nDirector));
    size_t nSecond = nDirector;
    ASSERT_TRUE(WaitUntil([&] { return SettledWith(LeafEvents(), nSecond) && nSecond != nDirector; }, 30s))
        << m_pCluster->ErrorTexts();
    const std::string sRestored = Path("restored");
    Restore(state, tree.Keys(), nSecond, sRestored);
    ASSERT_FALSE(HasFatalFailure());
    const std::vector<std::string> differences = backupclient::TreeDifferences(sState, sRestored);
    EXPECT_TRUE(differences.empty()) << differences.size() << " differences, the first: " << differences[0];

    // A backup through the successor: the new files' ids lie above the old.
    backupclient::STreeChange change;
    ASSERT_TRUE(backupclient::ChangeTree(sTree, 2, change, sWhy)) << sWhy;
    ASSERT_FALSE(change.added.empty());
    backupclient::SRunResult second;
    Backup(tree, nSecond, nFirst + 1800, second);
    ASSERT_FALSE(HasFatalFailure());
    EXPECT_EQ(second.nNew, change.added.size());
    for (const std::string& sAdded : change.added) {
        const auto found = tree.Files().find(sAdded);
        if (found != tree.Files().end()) {
            EXPECT_GT(found->second.nFileId, nHighest) << sAdded;
        }
    }
}

// The director killed between two files of a backup: every file it had
// acknowledged restores byte for byte through its successor, and the
// backup, run again there, sends the rest and completes.
TEST_F(ClusterBackups, ABackupCutByTheDirectorsDeathRunsAgainOnItsSuccessor)
{
    for (size_t i = 0; i < 3; ++i)
        ASSERT_TRUE(m_pCluster->Start(i));
    size_t nDirector = 0;
    ASSERT_TRUE(WaitUntil([&] { return SettledWith({1, 1, 1}, nDirector); }, 45s)) << m_pCluster->ErrorTexts();

    backupclient::STreeShape shape;
    shape.nSmallFiles = 20;
    shape.nLargeFiles = 0;
    shape.nEmptyFiles = 1;
    shape.nDepth = 3;
    std::string sWhy;
    const std::string sTree = Path("tree");
    ASSERT_TRUE(backupclient::MakeTree(sTree, shape, sWhy)) << sWhy;
    const std::array<unsigned char, 32> key = PatternKey(0x5A, 17);
    backupclient::CTreeBackup tree(sTree, Path("client-cache"), key, backupclient::kCodeZlib);
    tree.SetStopAtRefusal(true);
    const int64_t nFirst = static_cast<int64_t>(time(nullptr)) - 3600;
    backupclient::SRunResult first;
    Backup(tree, nDirector, nFirst, first);
    ASSERT_FALSE(HasFatalFailure());

    // New files in a directory the server knows: the second backup sends
    // files only, and the director dies after it acknowledged some of them.
    constexpr size_t kLate = 24;
    constexpr size_t kBeforeKill = 9;
    for (size_t i = 0; i < kLate; ++i) {
        std::ofstream out(sTree + "/late-" + std::to_string(100 + i) + ".dat", std::ios::binary);
        for (size_t n = 0; n < 3000 + i * 997; ++n)
            out.put(static_cast<char>((n * 131 + i * 7) ^ (n >> 5)));
    }
    size_t nTried = 0;
    bool bKilled = false;
    tree.SetBeforeFile([&](const std::string&) {
        if (nTried++ == kBeforeKill)
            bKilled = m_pCluster->Kill(nDirector);
    });
    {
        CTestClient client;
        LogIn(client, nDirector);
        ASSERT_FALSE(HasFatalFailure());
        StartBackupReq header;
        header.m_nBackupSetId = kSet;
        header.m_nSetType = 0x1005;
        header.m_sSetName = "Cluster";
        header.m_nSyncTime = nFirst + 600;
        header.m_nStartFlags |= kStartCheckLastSync;
        header.m_nLastSyncTime = m_nLastStamp;
        backupclient::CSessionSender sender(client);
        const auto pStarted = sender.Start(header);
        ASSERT_EQ(pStarted->m_Error.m_nNumber, 0) << pStarted->m_Error.m_sText;
        backupclient::SRunResult cut;
        EXPECT_FALSE(tree.Run(sender, nFirst + 600, cut, sWhy)) << "the run went on past the kill";
        EXPECT_EQ(cut.nNew, kBeforeKill + 1) << sWhy;
    }
    tree.SetBeforeFile(nullptr);
    ASSERT_TRUE(bKilled);
    OnlyLaterSessions();
    size_t nLateAcknowledged = 0;
    for (const auto& [sPath, sent] : tree.Files())
        nLateAcknowledged += sPath.rfind("late-", 0) == 0 ? 1 : 0;
    EXPECT_EQ(nLateAcknowledged, kBeforeKill);

    // What the dead director acknowledged restores through its successor.
    size_t nSecond = nDirector;
    ASSERT_TRUE(WaitUntil([&] { return SettledWith(LeafEvents(), nSecond) && nSecond != nDirector; }, 30s))
        << m_pCluster->ErrorTexts();
    std::string sOut;
    const std::string sState = Path("state-cut");
    ASSERT_TRUE(RunProgram({"cp", "-a", sTree, sState}, "", sOut)) << sOut;
    for (size_t i = 0; i < kLate; ++i) {
        const std::string sName = "late-" + std::to_string(100 + i) + ".dat";
        if (tree.Files().count(sName) == 0)
            std::filesystem::remove(sState + "/" + sName);
    }
    Restore(backupclient::CurrentState(tree), tree.Keys(), nSecond, Path("restored-cut"));
    ASSERT_FALSE(HasFatalFailure());
    std::vector<std::string> differences = backupclient::TreeDifferences(sState, Path("restored-cut"));
    EXPECT_TRUE(differences.empty()) << differences.size() << " differences, the first: " << differences[0];

    // The backup runs again there: the rest goes and the session completes.
    // The set holds the cut session's sync time, which its start answered.
    m_nLastStamp = nFirst + 600;
    backupclient::SRunResult again;
    Backup(tree, nSecond, nFirst + 1200, again);
    ASSERT_FALSE(HasFatalFailure());
    EXPECT_EQ(again.nNew, kLate - kBeforeKill);
    Restore(backupclient::CurrentState(tree), tree.Keys(), nSecond, Path("restored-all"));
    ASSERT_FALSE(HasFatalFailure());
    differences = backupclient::TreeDifferences(sTree, Path("restored-all"));
    EXPECT_TRUE(differences.empty()) << differences.size() << " differences, the first: " << differences[0];
}

// A backup through a leaf: the leaf's client session takes its logins,
// locks, ids and sizes from the director through its remote director; what
// it stored restores byte for byte through the director, and a later
// backup through the other leaf sends only the change.
TEST_F(ClusterBackups, ABackupThroughALeafRestoresThroughTheDirector)
{
    for (size_t i = 0; i < 3; ++i)
        ASSERT_TRUE(m_pCluster->Start(i));
    size_t nDirector = 0;
    ASSERT_TRUE(WaitUntil([&] { return SettledWith({1, 1, 1}, nDirector); }, 45s)) << m_pCluster->ErrorTexts();
    const size_t nLeaf = (nDirector + 1) % 3;
    const size_t nOtherLeaf = (nDirector + 2) % 3;

    backupclient::STreeShape shape;
    shape.nSmallFiles = 20;
    shape.nLargeFiles = 0;
    shape.nEmptyFiles = 1;
    shape.nDepth = 3;
    std::string sWhy;
    const std::string sTree = Path("tree");
    ASSERT_TRUE(backupclient::MakeTree(sTree, shape, sWhy)) << sWhy;
    const std::array<unsigned char, 32> key = PatternKey(0x6B, 13);
    backupclient::CTreeBackup tree(sTree, Path("client-cache"), key, backupclient::kCodeZlib);
    const int64_t nFirst = static_cast<int64_t>(time(nullptr)) - 3600;
    backupclient::SRunResult first;
    Backup(tree, nLeaf, nFirst, first);
    ASSERT_FALSE(HasFatalFailure());
    ASSERT_GT(first.nNew, shape.nSmallFiles);
    const std::string sState = Path("state1");
    std::string sOut;
    ASSERT_TRUE(RunProgram({"cp", "-a", sTree, sState}, "", sOut)) << sOut;
    const backupclient::STreeState state = backupclient::CurrentState(tree);

    const std::string sRestored = Path("restored");
    Restore(state, tree.Keys(), nDirector, sRestored);
    ASSERT_FALSE(HasFatalFailure());
    const std::vector<std::string> differences = backupclient::TreeDifferences(sState, sRestored);
    EXPECT_TRUE(differences.empty()) << differences.size() << " differences, the first: " << differences[0];

    backupclient::STreeChange change;
    ASSERT_TRUE(backupclient::ChangeTree(sTree, 2, change, sWhy)) << sWhy;
    backupclient::SRunResult second;
    Backup(tree, nOtherLeaf, nFirst + 1800, second);
    ASSERT_FALSE(HasFatalFailure());
    EXPECT_EQ(second.nNew, change.added.size());
}

// ---- the director's services through the leaves -----------------------------

namespace {

// The backup client's fixture with the distribution's aiosmtpd as the
// administrators' mail server and a location (with its address) for the
// client.
class ClusterServices : public ClusterBackups {
protected:
    void SetUp() override
    {
        if (const char* pszReason = CSmtpSink::SkipReason())
            GTEST_SKIP() << pszReason;
        ClusterBackups::SetUp();
        if (IsSkipped() || HasFatalFailure())
            return;
        ASSERT_TRUE(m_Sink.Start()) << m_Sink.Log();
        ASSERT_TRUE(Db().Exec("DELETE FROM notification_settings; INSERT INTO notification_settings "
                              "(flag, smtp_addr, email_addr) VALUES (0, '127.0.0.1:" + std::to_string(m_Sink.Port()) +
                              "', 'Backup Server <server@example.com>')"));
        ASSERT_TRUE(Db().Exec("INSERT INTO location (id, email_addr) VALUES (611, 'office@example.com')"));
        ASSERT_TRUE(Db().Exec("UPDATE qvbox SET location_id = 611 WHERE box_id = " + std::to_string(kBox)));
    }
    size_t StartAll(size_t& nDirector)
    {
        for (size_t i = 0; i < 3; ++i)
            if (!m_pCluster->Start(i))
                return 0;
        return WaitUntil([&] { return SettledWith({1, 1, 1}, nDirector); }, 45s) ? 3 : 0;
    }
    // A backup session of the set through node nNode, started: its error.
    int64_t StartSession(CTestClient& client, backupclient::CSessionSender& sender, size_t nNode)
    {
        LogIn(client, nNode);
        if (HasFatalFailure())
            return -1;
        StartBackupReq header;
        header.m_nBackupSetId = kSet;
        header.m_nSetType = 0x1005;
        header.m_sSetName = "Cluster";
        header.m_nSyncTime = static_cast<int64_t>(time(nullptr)) - 60;
        const auto pStarted = sender.Start(header);
        m_sLastError = pStarted->m_Error.m_sText;
        return pStarted->m_Error.m_nNumber;
    }

    CSmtpSink m_Sink;
    std::string m_sLastError;
};

}  // namespace

// A set locked by a session through one leaf is refused to a session through
// the other (the lock lives on the director); the first leaf killed, the
// director frees the locks of its link, logs each, and the other leaf's
// session gets the set.
TEST_F(ClusterServices, ALockThroughOneLeafIsRefusedToTheOtherAndFreedWithItsLink)
{
    size_t nDirector = 0;
    ASSERT_EQ(StartAll(nDirector), 3u) << m_pCluster->ErrorTexts();
    const size_t nLeaf2 = (nDirector + 1) % 3;
    const size_t nLeaf3 = (nDirector + 2) % 3;

    CTestClient holder;
    backupclient::CSessionSender holding(holder);
    ASSERT_EQ(StartSession(holder, holding, nLeaf2), 0) << m_sLastError << m_pCluster->ErrorTexts();
    {
        CTestClient other;
        backupclient::CSessionSender refused(other);
        EXPECT_EQ(StartSession(other, refused, nLeaf3), KeyNumber("ACCESS_DENIED_LOCKED_ERR")) << m_sLastError;
        refused.End();
    }

    const std::string sFreed = "SELECT count(*) FROM event_log WHERE error = " +
                               std::to_string(KeyNumber("QVERR_N1_CONNECTION_LOST_LOCK_FREE"));
    EXPECT_EQ(Db().Query(sFreed), "0\n");
    ASSERT_TRUE(m_pCluster->Kill(nLeaf2));
    EXPECT_TRUE(WaitUntil([&] { return Db().Query(sFreed) != "0\n"; }, 30s)) << m_pCluster->ErrorTexts();
    EXPECT_EQ(m_pCluster->ServingNodes(), std::vector<size_t>{nDirector}) << "the director stays";

    CTestClient next;
    backupclient::CSessionSender taking(next);
    EXPECT_EQ(StartSession(next, taking, nLeaf3), 0) << m_sLastError << m_pCluster->ErrorTexts();
    taking.End();
}

// A passcode asked through one leaf is drawn and mailed by the director
// (the location's address) and accepted once through the other leaf.
TEST_F(ClusterServices, APasscodeAskedThroughOneLeafIsMailedAndAcceptedThroughTheOther)
{
    size_t nDirector = 0;
    ASSERT_EQ(StartAll(nDirector), 3u) << m_pCluster->ErrorTexts();
    const size_t nLeaf2 = (nDirector + 1) % 3;
    const size_t nLeaf3 = (nDirector + 2) % 3;

    {
        CTestClient client;
        LogIn(client, nLeaf2);
        ASSERT_FALSE(HasFatalFailure());
        Client2FA_Request_Msg ask;
        ask.m_Header.m_sUserName = "admin";
        ask.m_Header.m_nPasscodeUses = 1;
        const auto pAnswer = client.Call<Client2FA_Response_Msg>(ask, kClient2FAOpSendAdminCode);
        ASSERT_EQ(pAnswer->m_Error.m_nNumber, 0) << pAnswer->m_Error.m_sText << m_pCluster->ErrorTexts();
        EXPECT_EQ(pAnswer->m_Header.m_sEmailAddr, "office@example.com");
    }
    ASSERT_TRUE(WaitUntil([&] { return m_Sink.Mails().size() == 1; }, 30s)) << m_Sink.Log();
    const std::string sMail = m_Sink.Mails()[0];
    EXPECT_NE(sMail.find("office@example.com"), std::string::npos);
    const size_t nCode = sMail.find("Authorization code: ");
    ASSERT_NE(nCode, std::string::npos) << sMail;
    const std::string sPasscode = sMail.substr(nCode + 20, 6);

    CTestClient client;
    LogIn(client, nLeaf3);
    ASSERT_FALSE(HasFatalFailure());
    Client2FA_Request_Msg use;
    use.m_Header.m_sUserName = "admin";
    use.m_Header.m_sPasscode = sPasscode;
    const auto pUsed = client.Call<Client2FA_Response_Msg>(use, kClient2FAOpUseAdminCode);
    EXPECT_EQ(pUsed->m_Error.m_nNumber, 0) << pUsed->m_Error.m_sText;
    const auto pAgain = client.Call<Client2FA_Response_Msg>(use, kClient2FAOpUseAdminCode);
    EXPECT_NE(pAgain->m_Error.m_nNumber, 0) << "a passcode of one use is used up";
}

namespace {

// The template client of the kill test: each new machine that logs in with
// its number becomes a client of its own, with ids the director draws.
constexpr const char* kTemplateClient = "CL-TMPL";

// The two numbers of each "a|b" line.
std::vector<std::pair<int64_t, int64_t>> IdPairs(const std::string& sRows)
{
    std::vector<std::pair<int64_t, int64_t>> pairs;
    std::istringstream lines(sRows);
    for (std::string sLine; std::getline(lines, sLine);) {
        const size_t nBar = sLine.find('|');
        pairs.emplace_back(std::atoll(sLine.c_str()),
                           nBar == std::string::npos ? 0 : std::atoll(sLine.c_str() + nBar + 1));
    }
    return pairs;
}

}  // namespace

// Three sets of the client backed up at once, through both leaves and the
// director; the director is killed in the middle of the three sessions.
// Afterwards every file a session had acknowledged restores byte for byte
// through either remaining node, no session's activity id was handed out
// twice, no client or location id either (clients made from a template
// through the leaves before the kill and through both nodes left after it),
// and no lock of a dead session holds a set: each set backs up again, to its
// end, through a node it did not use before.
TEST_F(ClusterServices, ADirectorKilledAmidBackupsThroughEveryNodeLosesNothingAcknowledged)
{
    ASSERT_TRUE(Db().Exec("INSERT INTO qvbox (box_id, account_num, qvbox_snum, status, flags, enc_cookie, "
                          "service_start_date, service_end_date, multiple, new_account_num, new_qvbox_snum, "
                          "new_system_ip, location_id) VALUES (612, '" + std::string(kAccountNumber) + "', '" +
                          kTemplateClient + "', 1, 4 | 512, NULL, 0, 0, 10, '', '', '', 611)"));
    ASSERT_TRUE(Db().Exec("INSERT INTO qvbox_address (box_id, from_addr, to_addr) VALUES (612, '0.0.0.0', "
                          "'255.255.255.255')"));
    ASSERT_TRUE(Db().Exec("INSERT INTO qvbox_quota (box_id, account_id) VALUES (612, " + std::to_string(kAccount) +
                          ")"));
    size_t nDirector = 0;
    ASSERT_EQ(StartAll(nDirector), 3u) << m_pCluster->ErrorTexts();
    // A new machine logs in through a node with the template's number: the
    // director makes its client (client and location ids from its
    // sequences).
    uint8_t nMachine = 0;
    auto newClient = [&](size_t nNode) {
        TestClientLogin login = Login();
        login.sClientNumber = kTemplateClient;
        ++nMachine;
        backupclient::FillCookie(login.aPrivateCookie, static_cast<uint8_t>(0x10 + nMachine));
        backupclient::FillCookie(login.aHardware, static_cast<uint8_t>(0x80 + nMachine));
        CTestClient client;
        CApiError error;
        if (!WaitUntil([&] { return client.Connect(m_pCluster->Node(nNode).nClientPort, error); }, 30s))
            return std::string("no connection: ") + error.m_sText;
        const TestClientLoginAnswers answers = client.LogIn(kDefaultLoginScramblerKey, login);
        if (answers.pAccept == nullptr)
            return std::string("no answer");
        return answers.pAccept->m_Error.m_sText;
    };
    const std::string sMadeClients = "SELECT box_id, location_id FROM qvbox WHERE template_qvbox_snum = '" +
                                     std::string(kTemplateClient) + "' ORDER BY box_id";
    for (size_t nNode : {(nDirector + 1) % 3, (nDirector + 2) % 3})
        EXPECT_EQ(newClient(nNode), "") << "through node " << nNode + 1;
    const std::string sMadeBefore = Db().Query(sMadeClients);
    EXPECT_EQ(std::count(sMadeBefore.begin(), sMadeBefore.end(), '\n'), 2) << sMadeBefore;
    constexpr size_t kLate = 16;
    constexpr size_t kBeforeKill = 5;
    const int64_t nFirst = static_cast<int64_t>(time(nullptr)) - 3600;

    std::vector<SSetRun> runs(3);
    for (size_t i = 0; i < runs.size(); ++i) {
        SSetRun& run = runs[i];
        run.nSet = 3 + static_cast<int64_t>(i);
        run.nNode = (nDirector + 1 + i) % 3;   // leaf, leaf, director
        backupclient::STreeShape shape;
        shape.nSmallFiles = 8;
        shape.nLargeFiles = 0;
        shape.nEmptyFiles = 1;
        shape.nDepth = 2;
        const std::string sTree = Path("tree" + std::to_string(i));
        std::string sWhy;
        ASSERT_TRUE(backupclient::MakeTree(sTree, shape, sWhy)) << sWhy;
        std::array<unsigned char, 32> key{};
        for (size_t n = 0; n < key.size(); ++n)
            key[n] = static_cast<unsigned char>((0x21 + i) ^ (n * 29));
        run.pTree = std::make_unique<backupclient::CTreeBackup>(sTree, Path("cache" + std::to_string(i)), key,
                                                                backupclient::kCodeZlib);
        run.pTree->SetStopAtRefusal(true);
    }
    auto session = [&](SSetRun& run, int64_t nTime) { return SetSession(run, nTime); };
    for (SSetRun& run : runs)
        ASSERT_TRUE(session(run, nFirst)) << run.nSet << ": " << run.sWhy << m_pCluster->ErrorTexts();
    ASSERT_TRUE(SessionsClosed());

    // Late files in each tree; each session holds before its sixth until all
    // three are that far, and the director dies then.
    for (size_t i = 0; i < runs.size(); ++i)
        for (size_t n = 0; n < kLate; ++n) {
            std::ofstream out(Path("tree" + std::to_string(i)) + "/late-" + std::to_string(100 + n) + ".dat",
                              std::ios::binary);
            for (size_t b = 0; b < 2000 + n * 613 + i * 101; ++b)
                out.put(static_cast<char>((b * 131 + n * 7 + i) ^ (b >> 5)));
        }
    std::mutex lock;
    std::condition_variable changed;
    size_t nWaiting = 0;
    bool bKilled = false;
    for (SSetRun& run : runs) {
        auto pTried = std::make_shared<size_t>(0);
        run.pTree->SetBeforeFile([&, pTried](const std::string&) {
            if ((*pTried)++ != kBeforeKill)
                return;
            std::unique_lock<std::mutex> guard(lock);
            if (++nWaiting == runs.size()) {
                bKilled = m_pCluster->Kill(nDirector);
                changed.notify_all();
            }
            changed.wait_for(guard, 60s, [&] { return bKilled; });
        });
    }
    std::vector<std::thread> threads;
    for (SSetRun& run : runs)
        threads.emplace_back([&, pRun = &run] { pRun->bRunOk = session(*pRun, nFirst + 600); });
    for (std::thread& thread : threads)
        thread.join();
    ASSERT_TRUE(bKilled) << m_pCluster->ErrorTexts();
    for (SSetRun& run : runs) {
        run.pTree->SetBeforeFile(nullptr);
        EXPECT_FALSE(run.bRunOk) << "set " << run.nSet << " ran on past the director's death";
        for (const auto& [sPath, sent] : run.pTree->Files())
            run.nAcknowledged += sPath.rfind("late-", 0) == 0 ? 1 : 0;
        // The leaf learns of the director's death a few files later at most
        // (how many depends on when its link's thread sees the close: on a
        // loaded machine one or two more).
        EXPECT_LE(run.nAcknowledged, kBeforeKill + 6) << run.nSet;
    }
    OnlyLaterSessions();

    size_t nSecond = nDirector;
    ASSERT_TRUE(WaitUntil([&] { return SettledWith(LeafEvents(), nSecond) && nSecond != nDirector; }, 45s))
        << m_pCluster->ErrorTexts();
    const size_t nOther = 3 - nDirector - nSecond;
    ASSERT_TRUE(WaitUntil([&] { return AcceptsConnections(m_pCluster->Node(nOther).nClientPort); }, 45s))
        << m_pCluster->ErrorTexts();

    // What was acknowledged restores through both nodes left.
    for (size_t i = 0; i < runs.size(); ++i) {
        const SSetRun& run = runs[i];
        const std::string sTree = Path("tree" + std::to_string(i));
        const std::string sState = Path("state" + std::to_string(i));
        std::string sOut;
        ASSERT_TRUE(RunProgram({"cp", "-a", sTree, sState}, "", sOut)) << sOut;
        for (size_t n = 0; n < kLate; ++n) {
            const std::string sName = "late-" + std::to_string(100 + n) + ".dat";
            if (run.pTree->Files().count(sName) == 0)
                std::filesystem::remove(sState + "/" + sName);
        }
        for (size_t nNode : {nSecond, nOther}) {
            const std::string sRestored = Path("restored" + std::to_string(i) + "-" + std::to_string(nNode));
            Restore(backupclient::CurrentState(*run.pTree), run.pTree->Keys(), nNode, sRestored, run.nSet);
            ASSERT_FALSE(HasFatalFailure());
            const std::vector<std::string> differences = backupclient::TreeDifferences(sState, sRestored);
            EXPECT_TRUE(differences.empty()) << "set " << run.nSet << " through node " << nNode + 1 << ": "
                                             << differences.size() << " differences, the first: " << differences[0];
        }
    }

    // No lock of a dead session holds a set: each runs again, to its end,
    // through the node its cut session did not use (the new director's
    // sessions and the other leaf's alike).
    for (size_t i = 0; i < runs.size(); ++i) {
        SSetRun& run = runs[i];
        run.nNode = run.nNode == nSecond ? nOther : nSecond;
        run.nLastStamp = nFirst + 600;
        EXPECT_TRUE(session(run, nFirst + 1200)) << "set " << run.nSet << ": " << run.sWhy << m_pCluster->ErrorTexts();
    }
    EXPECT_TRUE(SessionsClosed());

    // No client or location id twice: the clients the new director makes
    // through both nodes left get ids above those the dead one handed out.
    for (size_t nNode : {nSecond, nOther})
        EXPECT_EQ(newClient(nNode), "") << "through node " << nNode + 1;
    const std::vector<std::pair<int64_t, int64_t>> made = IdPairs(Db().Query(sMadeClients));
    ASSERT_EQ(made.size(), 4u) << Db().Query(sMadeClients);
    EXPECT_EQ(Db().Query(sMadeClients).rfind(sMadeBefore, 0), 0u) << "the earlier clients come first";
    for (size_t i = 2; i < made.size(); ++i)
        for (size_t n = 0; n < 2; ++n) {
            EXPECT_GT(made[i].first, made[n].first) << "client id";
            EXPECT_GT(made[i].second, made[n].second) << "location id";
        }
    EXPECT_NE(made[0].first, made[1].first);
    EXPECT_NE(made[0].second, made[1].second);

    // No activity id twice: every session the three nodes opened, the dead
    // director's among them, has a number of its own.
    EXPECT_EQ(Db().Query("SELECT count(*) FROM (SELECT session_id FROM connection_log GROUP BY session_id "
                         "HAVING count(*) > 1) AS twice"),
              "0\n");
    EXPECT_GE(std::stoll(Db().Query("SELECT count(*) FROM connection_log")), 9) << "the backup sessions are logged";
}

// ---- storage usage across the nodes --------------------------------------------

// Backups through the director and both leaves at once store into the one
// backup root, twice, and deletions of two sets through the director and a
// leaf at once move their files into its trash; once the nodes are quiet (the leaves sync
// every second, the director flushes every 2 s: the server's 5 s and 30 s
// shortened by their configuration keys) the root's storage_locations row
// has moved by what a rescan of the directory finds.
TEST_F(ClusterBackups, BackupsThroughEveryNodeAtOnceAddUpInTheDirectorsFigures)
{
    AddNodeSettings(std::string(kServingFlushKey) + " : " + std::to_string(kServingFlushSeconds) + "\n" +
                    kLeafFlushKey + " : " + std::to_string(kLeafFlushSeconds) + "\n");
    for (size_t i = 0; i < 3; ++i)
        ASSERT_TRUE(m_pCluster->Start(i));
    size_t nDirector = 0;
    ASSERT_TRUE(WaitUntil([&] { return SettledWith({1, 1, 1}, nDirector); }, 45s)) << m_pCluster->ErrorTexts();
    const std::string sRow = "SELECT used_files, used_size, trash_files, trash_size FROM storage_locations WHERE "
                             "path = '" + m_pCluster->BackupRoot() + "'";
    const auto stored = [&] {
        SStorageUsage u;
        const std::string s = Db().Query(sRow);
        if (std::sscanf(s.c_str(), "%ld|%ld|%ld|%ld", &u.usedFiles, &u.usedSize, &u.trashFiles, &u.trashSize) != 4)
            return SStorageUsage{-1, -1, -1, -1};
        return u;
    };
    // The changes the usage history holds for the location.
    const auto changed = [&] {
        SStorageUsage u;
        const std::string s = Db().Query(
            "SELECT coalesce(sum(online_file_add - online_file_del), 0), coalesce(sum(online_size_add - "
            "online_size_del), 0)::bigint, coalesce(sum(trash_file_add - trash_file_del), 0), "
            "coalesce(sum(trash_size_add - trash_size_del), 0)::bigint FROM storage_usage_history h "
            "JOIN storage_locations l ON l.id = h.id WHERE "
            "l.path = '" + m_pCluster->BackupRoot() + "'");
        if (std::sscanf(s.c_str(), "%ld|%ld|%ld|%ld", &u.usedFiles, &u.usedSize, &u.trashFiles, &u.trashSize) != 4)
            return SStorageUsage{-1, -1, -1, -1};
        return u;
    };
    // Before any backup, once the nodes' start-up has been flushed: the
    // director's first flush has written the row's figures, and the row and
    // the history stay as they are for as long as a leaf's change takes to
    // reach them.
    ASSERT_TRUE(WaitUntil([&] { return stored().usedFiles != -1; }, 90s))
        << Db().Query(sRow) << m_pCluster->ErrorTexts();
    ASSERT_TRUE(StaysUnchanged([&] { return std::make_pair(stored(), changed()); }, kUsageQuiet, 90s))
        << stored() << m_pCluster->ErrorTexts();
    const SStorageUsage storedBefore = stored();
    const SStorageUsage changedBefore = changed();
    const SStorageUsage foundBefore = RescanStorage(m_pCluster->BackupRoot());
    ASSERT_NE(storedBefore.usedFiles, -1) << Db().Query("SELECT id, path FROM storage_locations");

    std::vector<SSetRun> runs(3);
    for (size_t i = 0; i < runs.size(); ++i) {
        SSetRun& run = runs[i];
        run.nSet = 3 + static_cast<int64_t>(i);
        run.nNode = (nDirector + i) % 3;   // director, leaf, leaf
        backupclient::STreeShape shape;
        shape.nSmallFiles = 24;
        shape.nLargeFiles = 1;
        shape.nEmptyFiles = 1;
        shape.nDepth = 3;
        const std::string sTree = Path("tree" + std::to_string(i));
        std::string sWhy;
        ASSERT_TRUE(backupclient::MakeTree(sTree, shape, sWhy)) << sWhy;
        std::array<unsigned char, 32> key{};
        for (size_t n = 0; n < key.size(); ++n)
            key[n] = static_cast<unsigned char>((0x31 + i) ^ (n * 17));
        run.pTree = std::make_unique<backupclient::CTreeBackup>(sTree, Path("cache" + std::to_string(i)), key,
                                                                backupclient::kCodeZlib);
    }
    const int64_t nFirst = static_cast<int64_t>(time(nullptr)) - 3600;
    const auto allAtOnce = [&](int64_t nTime) {
        std::vector<std::thread> threads;
        for (SSetRun& run : runs)
            threads.emplace_back([&run, nTime, this] { run.bRunOk = SetSession(run, nTime); });
        for (std::thread& thread : threads)
            thread.join();
        for (const SSetRun& run : runs)
            EXPECT_TRUE(run.bRunOk) << "set " << run.nSet << " through node " << run.nNode + 1 << ": " << run.sWhy;
    };
    allAtOnce(nFirst);
    ASSERT_FALSE(HasFailure()) << m_pCluster->ErrorTexts();
    for (size_t i = 0; i < runs.size(); ++i) {
        backupclient::STreeChange change;
        std::string sWhy;
        ASSERT_TRUE(backupclient::ChangeTree(Path("tree" + std::to_string(i)), 5 + static_cast<unsigned>(i), change,
                                             sWhy))
            << sWhy;
    }
    allAtOnce(nFirst + 1800);
    ASSERT_FALSE(HasFailure()) << m_pCluster->ErrorTexts();
    ASSERT_TRUE(SessionsClosed());
    // The first and second sets deleted as a whole, through their nodes at
    // once: every stored generation goes into the trash.
    const auto deleteSet = [&](const SSetRun& run) {
        backupclient::CDeletionSession session;
        LogIn(session.Client(), run.nNode);
        if (HasFatalFailure())
            return;
        StartDeleteReq header;
        header.m_nSetId = run.nSet;
        header.m_sSetName = "Cluster " + std::to_string(run.nSet);
        header.m_sSessionLabel = "deletion";
        header.m_nNewSyncTime = static_cast<int64_t>(time(nullptr));
        const auto pStarted = session.Start(header);
        ASSERT_EQ(pStarted->m_Error.m_nNumber, 0) << pStarted->m_Error.m_sText;
        const auto answer = session.Delete(backupclient::SDeleteOrder::Tree(
            0, 0, backupclient::kDeleteOrderTree | backupclient::kDeleteOrderFinalStatus));
        ASSERT_TRUE(answer.has_value());
        EXPECT_EQ(answer->error.m_nNumber, 0) << answer->error.m_sText;
        EXPECT_TRUE(WaitUntil(
            [&] {
                for (const backupclient::SDeletionStatus& status : session.Statuses())
                    if ((status.nFlags & backupclient::kDeleteStatusDone) != 0)
                        return true;
                return false;
            },
            60s))
            << "set " << run.nSet << ": no final status";
        session.Complete(0);
        session.End();
    };
    {
        std::thread first([&] { deleteSet(runs[0]); });
        std::thread second([&] { deleteSet(runs[1]); });
        first.join();
        second.join();
    }
    ASSERT_FALSE(HasFailure()) << m_pCluster->ErrorTexts();
    ASSERT_TRUE(SessionsClosed());

    // Quiet: the leaves' last syncs and the director's next flush.
    const SStorageUsage foundChange = RescanStorage(m_pCluster->BackupRoot()) - foundBefore;
    EXPECT_GT(foundChange.usedFiles, 10) << "the third set stays stored";
    EXPECT_GT(foundChange.trashFiles, 10) << "the deleted sets went into the trash";
    EXPECT_TRUE(WaitUntil([&] { return stored() - storedBefore == foundChange; }, 90s))
        << "stored " << (stored() - storedBefore) << ", found " << foundChange << m_pCluster->ErrorTexts();
    EXPECT_EQ(RescanStorage(m_pCluster->BackupRoot()) - foundBefore, foundChange) << "nothing moved meanwhile";
    // The hours' rows took the changes of every node.
    EXPECT_EQ(changed() - changedBefore, foundChange);
}
