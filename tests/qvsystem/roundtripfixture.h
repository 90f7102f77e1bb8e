// The fixture of the round trips end to end: the server started as
// scripts/run.sh starts it (backupclient::CScriptServer: its own PostgreSQL
// cluster, configuration and keys in the test's directory, the test build's
// programs), a registered client and its account, statements on the
// script's database, logged-in test client connections and backup sessions
// of a tree.  The run can be
// stopped (as Ctrl-C: the server, then PostgreSQL) and started again on the
// same directory, which keeps the cluster and the storage.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "api/compression.h"
#include "common/backupclient/generationreader.h"
#include "common/backupclient/scriptserver.h"
#include "common/backupclient/sessionsender.h"
#include "common/backupclient/treebackup.h"
#include "common/buildpaths.h"
#include "common/livelocations.h"
#include "common/operatorservertest.h"
#include "common/runprogram.h"
#include "common/setlocation.h"
#include "common/tempdir.h"
#include "common/testclient.h"
#include "extendfs/pathmanager.h"
#include "qvdelta/restorerfactory.h"

namespace roundtrip_pg {

constexpr int64_t kRoundTripAccount = 501;
constexpr int64_t kRoundTripBox = 601;
constexpr int64_t kRoundTripSet = 7;
constexpr const char* kRoundTripClient = "RT-CLIENT";
constexpr const char* kRoundTripAccountNumber = "RTACC";
// How long the script may take to build, make its cluster and start.
constexpr std::chrono::seconds kScriptStartDeadline{300};

// A gtest fixture over backupclient::CScriptServer: the run directory is the
// test's "run", the script's standard error its "run.err".
class RoundTripFixture : public ::testing::Test, protected CTestDir {
protected:
    // nPeriodicPassSeconds: the server's maintenance pass (0: its own).
    // bOperatorHost: the server's operators log in through the test host
    // of the test's directory (common/operatorservertest.h: root and the
    // other accounts), and the script writes the user tool's settings (its
    // command line among the lines after the start, ToolCommand).
    explicit RoundTripFixture(int nPeriodicPassSeconds = 0, bool bOperatorHost = false)
        : CTestDir("qvroundtrip_"),
          m_sRun(Path("run")),
          m_server(RunOf(m_sRun, Path("run.err"), nPeriodicPassSeconds, bOperatorHost ? Dir() : std::string()),
                   backupclient::SScriptClient{kRoundTripAccount, kRoundTripBox, kRoundTripClient,
                                               kRoundTripAccountNumber}),
          m_bOperatorHost(bOperatorHost)
    {
    }

    // sHostDir: the operator test host's directory ("": none).
    static backupclient::SScriptRun RunOf(const std::string& sRun, const std::string& sErr, int nPeriodicPassSeconds,
                                          const std::string& sHostDir)
    {
        backupclient::SScriptRun run{sRun, sErr, 2, kScriptStartDeadline};
        run.nPeriodicPassSeconds = nPeriodicPassSeconds;
        if (!sHostDir.empty()) {
            run.bUserToolSettings = true;
            run.serverEnvironment = OperatorTestEnvironment(sHostDir);
        }
        return run;
    }

    void SetUp() override
    {
        ASSERT_TRUE(IsCreated());
        // The client table (the server's rows) must know the session's messages.
        ASSERT_EQ(backupclient::MissingSessionMessage(), "") << "a message of the backup session the client table lacks";
        if (!HasPostgresServer())
            GTEST_SKIP() << "no PostgreSQL server binaries for scripts/run.sh";
        if (m_bOperatorHost) {
            if (const char* pszReason = OperatorTestWrappersMissing())
                GTEST_SKIP() << pszReason;
            WriteOperatorTestHost(Dir());
        }
        StartServer();
        ASSERT_FALSE(HasFatalFailure());
        std::string sWhy;
        ASSERT_TRUE(m_server.Register(sWhy)) << sWhy << "\n" << ReadFile(Path("run.err"));
    }

    void TearDown() override { StopServer(); }

    // Runs the script on the test's directory and waits until the server
    // accepts clients (the first time on a fresh client port, then on it
    // again).
    void StartServer()
    {
        std::string sWhy;
        ASSERT_TRUE(m_server.Start(sWhy)) << sWhy;
    }

    void StopServer()
    {
        BeginStop();
        WaitStopped();
    }
    // As Ctrl-C: the server stops, then the script stops PostgreSQL.
    void BeginStop() { m_server.BeginStop(); }
    void WaitStopped()
    {
        std::string sWhy;
        EXPECT_TRUE(m_server.WaitStopped(sWhy)) << sWhy;
    }

    static bool HasPostgresServer() { return !PostgresBin().empty(); }

    // The directory of the PostgreSQL server programs ("" when none).
    static std::string PostgresBin() { return backupclient::PostgresServerBin(); }

    // A statement on the script's database; the rows as psql prints them
    // unaligned.
    bool Sql(const std::string& sStatement, std::string* pOut = nullptr) { return m_server.Sql(sStatement, pOut); }
    std::string Query(const std::string& sStatement)
    {
        std::string sOut;
        EXPECT_TRUE(Sql(sStatement, &sOut)) << sStatement;
        return sOut;
    }

    // Asks again every half second (each query is a psql process) until the
    // statement gives the text; false at the deadline.
    bool QueryBecomes(const std::string& sStatement, const std::string& sExpected, std::chrono::seconds timeout)
    {
        return m_server.QueryBecomes(sStatement, sExpected, timeout);
    }

    TestClientLogin Login() const { return m_server.Login(); }

    // With the operator host: the user tool's line the script printed after
    // the start, as its environment (the settings' variable), the tool and
    // its arguments up to the operator port; false when none came.
    bool ToolCommand(std::string& sEnvironment, std::vector<std::string>& command)
    {
        std::string sLine;
        while (m_server.NextLine(sLine, std::chrono::seconds(60)))
            if (sLine.rfind("qv_user_tool: ", 0) == 0)
                break;
        std::istringstream words(sLine.substr(std::min(sLine.size(), sizeof("qv_user_tool: ") - 1)));
        if (!(words >> sEnvironment) || sEnvironment.rfind("QV_USER_TOOL_CONFIG=", 0) != 0)
            return false;
        command.clear();
        for (std::string sWord; words >> sWord && sWord != "test";)
            command.push_back(sWord);
        return command.size() == 5 && command[1] == "-h" && command[3] == "-n";
    }

    // A logged-in connection (of a client of that platform, announcing that
    // kind).
    void LogIn(CTestClient& client, int16_t nPlatform = backupclient::kScriptClientPlatform,
               uint32_t nKind = backupclient::kScriptClientKind)
    {
        std::string sWhy;
        ASSERT_TRUE(m_server.LogIn(client, sWhy, nPlatform, nKind)) << sWhy;
    }

    // A logged-in connection with a started backup of the set.
    void Connect(CTestClient& client, int64_t nSyncTime)
    {
        LogIn(client);
        if (HasFatalFailure())
            return;
        // Like a client, every later start names the stamp of the one before.
        backupclient::CSessionSender sender(client);
        const auto pStarted =
            sender.Start(backupclient::FileSetStart(kRoundTripSet, "Round trip", nSyncTime, m_nLastStamp));
        ASSERT_EQ(pStarted->m_Error.m_nNumber, 0) << pStarted->m_Error.m_sText;
        m_nLastStamp = nSyncTime;
    }

    // Waits until the server has closed every session row of the client;
    // asks often, since a round trip waits for it after every session.
    bool SessionsClosed()
    {
        return m_server.SessionsClosed(std::chrono::seconds(120), std::chrono::milliseconds(20));
    }

    // One backup session: the tree's changes, Complete, the end; waits
    // until the server has closed the session's rows.
    void Session(backupclient::CTreeBackup& tree, int64_t nTime, backupclient::SRunResult& result)
    {
        CTestClient client;
        Connect(client, nTime);
        if (HasFatalFailure())
            return;
        backupclient::CSessionSender sender(client);
        std::string sWhy;
        ASSERT_TRUE(tree.Run(sender, nTime, result, sWhy)) << sWhy;
        // Files answered without the session store nothing: what lies below
        // the backup root then.
        if (StoredFiles() == 0) {
            std::string sList;
            RunProgram({"/bin/sh", "-c", "cd " + m_sRun + "/backup && find . | head -30"}, "", sList);
            sender.End();
            FAIL() << "the server answered the files and stored nothing; below the backup root:\n" << sList;
        }
        for (const std::string& sError : result.errors)
            ADD_FAILURE() << sError;
        const auto pComplete = sender.Complete(0);
        EXPECT_EQ(pComplete->m_Error.m_nNumber, 0) << pComplete->m_Error.m_sText;
        sender.End();
        EXPECT_TRUE(SessionsClosed()) << "a session of the client stays open";
    }

    // The set's logical folder, without the path manager's last slash.
    static std::string SetFolder()
    {
        std::string sSet;
        g_sPathManager.GetSetPath(sSet, kRoundTripAccount, kRoundTripBox, kRoundTripSet);
        while (!sSet.empty() && sSet.back() == '/')
            sSet.pop_back();
        return sSet;
    }

    // Stored files and file stores in the set's folder.
    size_t StoredFiles()
    {
        const std::string sRoot = LocationRoot();
        if (sRoot.empty())
            return 0;
        std::error_code ec;
        size_t n = 0;
        for (const std::filesystem::directory_entry& e :
             std::filesystem::recursive_directory_iterator(sRoot + "/" + SetFolder(), ec))
            n += e.is_regular_file() && backupclient::IsStoredFileName(e.path().filename().string()) ? 1 : 0;
        return n;
    }

    // The storage location root below the backup root that holds the set
    // ("" when none does), the location's working folders left out (see
    // LocationRootsHolding); more than one location holding it fails the
    // case.
    std::string LocationRoot()
    {
        const std::vector<std::string> roots = LocationRootsHolding(m_sRun + "/backup", SetFolder());
        if (roots.size() > 1) {
            std::string sRoots;
            for (const std::string& s : roots)
                sRoots += " " + s;
            ADD_FAILURE() << "more than one location below " << m_sRun << "/backup holds the set:" << sRoots;
        }
        return roots.empty() ? std::string() : roots.front();
    }

    // The server's first storage location (its storage_locations row) made
    // this process's live storage too, so that the test lays out sets where
    // the server looks (sRoot: its root without the trailing separator).
    // The location goes at the end of the case.
    void UseServerLocation(std::string& sRoot)
    {
        const std::string sRow = Query("SELECT id || '|' || path FROM storage_locations ORDER BY id LIMIT 1");
        const size_t nBar = sRow.find('|');
        ASSERT_NE(nBar, std::string::npos) << sRow;
        sRoot = sRow.substr(nBar + 1);
        while (!sRoot.empty() && (sRoot.back() == '\n' || sRoot.back() == '/'))
            sRoot.pop_back();
        m_Locations.UseRoot(std::stoll(sRow.substr(0, nBar)), sRoot);
    }

    // With the server stopped: the newest generation of each file the tree
    // sent, read from the set's storage location (this process's live
    // storage for the while) through the restorers into sRestored, with the
    // tree's folders; then sRestored must equal the tree at sTree
    // (diff -r).  Each file that does not restore fails the case.
    void ExpectNewestGenerationsRestore(const backupclient::CTreeBackup& tree, const std::string& sTree,
                                        const std::string& sRestored)
    {
        const std::string sRoot = LocationRoot();
        ASSERT_FALSE(sRoot.empty()) << "no stored set below " << m_sRun << "/backup";
        m_Locations.UseRoot(1, sRoot);
        ExpectNewestGenerationsRestoreHere(tree, sTree, sRestored);
        m_Locations.Clear();
    }
    // The same through the live storage as the case has set it (several
    // locations, say).
    void ExpectNewestGenerationsRestoreHere(const backupclient::CTreeBackup& tree, const std::string& sTree,
                                            const std::string& sRestored)
    {
        comp::SetPluginDirectory(buildpaths::LzoPluginDir());
        for (const auto& [sPath, nDirectory] : tree.Directories())
            std::filesystem::create_directories(std::filesystem::u8path(sRestored + "/" + sPath));
        CRestorerFactory factory;
        backupclient::CClientCompressors codecs;
        for (const auto& [sPath, sent] : tree.Files()) {
            StoredFileKey id;
            id.nAccountId = kRoundTripAccount;
            id.nBoxId = kRoundTripBox;
            id.nSetId = kRoundTripSet;
            id.nApplicationId = backupclient::CTreeBackup::kApplicationId;
            id.nDirectoryId = sent.nDirectoryId;
            id.nFileId = sent.nFileId;
            id.nGeneration = sent.generations.back();
            backupclient::SReadBack read;
            std::string sWhy;
            EXPECT_TRUE(backupclient::ReadGenerationToFile(g_sPathManager, factory, codecs, tree.Key(), id,
                                                           sent.bDelta, sRestored + "/" + sPath, read, sWhy))
                << sPath << ": " << sWhy;
        }
        comp::SetPluginDirectory("");
        std::string sDiff;
        EXPECT_TRUE(RunProgram({"diff", "-r", sTree, sRestored}, "", sDiff)) << sDiff.substr(0, 4000);
        EXPECT_EQ(sDiff, "");
    }

    std::string m_sRun;
    backupclient::CScriptServer m_server;
    int64_t m_nLastStamp = 0;  // the stamp of the last started backup, 0 before the first
    CLiveLocations m_Locations;
    bool m_bOperatorHost = false;
};

}  // namespace roundtrip_pg
