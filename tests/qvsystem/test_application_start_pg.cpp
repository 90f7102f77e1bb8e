// The application's start-up against a system database of its own on the
// test PostgreSQL server: a fresh database gets the backup root as its first
// storage location with its label, the dump path moves from the
// configuration file into qv_config, a restored database is recognised, and
// every refusal (missing key, another database version or language, another
// backup root, an unsafe secrets or key file, a key file that holds no RSA
// private key, a shared temporary root, an unreachable database) names its
// cause.
#include <gtest/gtest.h>

#include <algorithm>

#include <sys/stat.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <future>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "api/eventlog.h"
#include "cluster/clustermanager.h"
#include "common/buildpaths.h"
#include "common/commandservicepeer.h"
#include "common/keynumber.h"
#include "common/loopback.h"
#include "common/opensslcli.h"
#include "common/pgplugin.h"
#include "common/processpools.h"
#include "common/serverdatabase.h"
#include "common/tempdir.h"
#include "common/testrsakey.h"
#include "common/waituntil.h"
#include "extendfs/extendfsmanager.h"
#include "extendfs/pathmanager.h"
#include "ombrixapi/apierror.h"
#include "platform/logger.h"
#include "program/programoptions.h"
#include "qvsystem/app/application.h"
#include "qvsystem/config/qvconfig.h"
#include "qvsystem/database/qvsdbmanager.h"
#include "util/config/configfile.h"

namespace {

std::string ReadText(const std::string& sPath)
{
    std::stringstream text;
    text << std::ifstream(sPath).rdbuf();
    return text.str();
}

class ApplicationStart : public ::testing::Test, protected CTestDir {
protected:
    ApplicationStart() : CTestDir("qvappstart_test_") {}

    void SetUp() override
    {
        if (const char* pszReason = CServerDatabase::SkipReason())
            GTEST_SKIP() << pszReason;
        ASSERT_TRUE(IsCreated());
        ASSERT_TRUE(m_Db.Create(buildpaths::SqlDir(), true)) << "creating the server's database";
        ASSERT_TRUE(g_DBManager.SetLibraryDirectory(PgSQLPluginDirectory()));
        DBManager::SetProcessManager(&g_DBManager);
        std::memcpy(m_szSavedName, g_pchConfigurationFileName, sizeof(m_szSavedName));
        WriteProtected("secrets.cfg",
                       "Stored Secrets Key : 00112233445566778899AABBCCDDEEFF00112233445566778899AABBCCDDEEFF\n");
        const std::vector<unsigned char>& key = TestRsaKey().m_PrivateKeyDer;
        WriteProtected("handshake.der", std::string(key.begin(), key.end()));
    }
    void TearDown() override
    {
        // Cases that run after these in the same process find no manager
        // and none of these storage locations.
        ReleaseDatabases();
        g_sPathManager.GetExtendFS()->ClearLocations();
        std::memcpy(g_pchConfigurationFileName, m_szSavedName, sizeof(m_szSavedName));
    }

    // The connections go as the server's own stop lets them go: the event
    // writer's last rows first, then the manager is taken away (which
    // waits for a writer still inside an insert), then the connections.
    void ReleaseDatabases()
    {
        FlushEventLog();
        DBManager::SetProcessManager(nullptr);
        g_DBManager.RemoveAllDatabases();
    }
    // The same within a case, which goes on with the manager in place.
    void DropDatabases()
    {
        ReleaseDatabases();
        DBManager::SetProcessManager(&g_DBManager);
    }

    void WriteProtected(const std::string& sName, const std::string& sText)
    {
        std::ofstream(Path(sName), std::ios::binary | std::ios::trunc) << sText;
        chmod(Path(sName).c_str(), 0600);
    }

    // A complete configuration; sExtra lines come last and replace earlier
    // keys (a later line of the same key wins).
    std::string Config(const std::string& sExtra = "") const { return ConfigFor(m_Db, sExtra); }
    std::string ConfigFor(const CServerDatabase& db, const std::string& sExtra) const
    {
        return "; the server's configuration\n"
               "Database Host : " + CServerDatabase::Host() + "\n"
               "Database Port : " + CServerDatabase::Port() + "\n"
               "Database User : " + CServerDatabase::User() + "\n"
               "Database Name : " + db.Name() + "\n"
               "Database Type : PostgreSQL\n"
               "Database Retries : 2\n"
               "Secrets File : " + Path("secrets.cfg") + "\n"
               "Handshake Key File : " + Path("handshake.der") + "\n"
               "Backup Root : " + Path("backup") + "\n"
               "Temp Root : " + Path("temp") + "\n" + sExtra;
    }

    bool Initialize(CQvSystemApplication& application, const std::string& sConfig, CApiError& error)
    {
        std::ofstream(Path("qvsys.cfg")) << sConfig;
        std::snprintf(g_pchConfigurationFileName, sizeof(g_pchConfigurationFileName), "%s",
                      Path("qvsys.cfg").c_str());
        return application.Initialize(error);
    }

    CServerDatabase m_Db;
    char m_szSavedName[sizeof(g_pchConfigurationFileName)] = {};
};

} // namespace

TEST_F(ApplicationStart, FreshDatabaseRegistersAndLabelsTheBackupRoot)
{
    CQvSystemApplication application;
    CApiError error;
    ASSERT_TRUE(Initialize(application, Config("Database Dump Path : " + Path("dumps") + "\n; kept\n"), error))
        << error.m_sText;
    EXPECT_EQ(application.GetBackupRoot(), Path("backup") + "/");
    EXPECT_FALSE(application.IsDatabaseRestored());
    EXPECT_EQ(application.GetHandshakeKey(), TestRsaKey().m_PrivateKeyDer);

    const std::string sRows = m_Db.Query("SELECT path, max_files, ext_group_id, total_size > 0, "
                                         "abs(guard_size * 10 - total_size) < 10 FROM storage_locations");
    EXPECT_EQ(sRows, Path("backup") + "/|10000000|0|t|t\n") << "the free space and a tenth of it";
    // In bytes: the file system's free space, give or take what others wrote
    // meanwhile.
    const double dFree = static_cast<double>(std::filesystem::space(Path("backup")).available);
    const double dStored = std::stod(m_Db.Query("SELECT total_size FROM storage_locations"));
    EXPECT_GT(dStored, dFree * 0.9);
    EXPECT_LT(dStored, dFree * 1.1);
    EXPECT_TRUE(std::ifstream(Path("backup") + "/" + CQvConfig::kStorageLabelFileName).good());
    EXPECT_EQ(m_Db.Query("SELECT cfg_value FROM qv_config WHERE cfg_id = -18"), "1\n");

    // The dump path moved into qv_config; its line left the file alone.
    EXPECT_EQ(m_Db.Query("SELECT cfg_value FROM qv_config WHERE cfg_id = 71"), Path("dumps") + "/\n");
    const std::string sFile = ReadText(Path("qvsys.cfg"));
    EXPECT_EQ(sFile.find("Database Dump Path"), std::string::npos) << sFile;
    EXPECT_EQ(sFile, Config("; kept\n"));
    EXPECT_EQ(application.GetConfigFile().GetValue("Database Dump Path"), nullptr);

    EXPECT_EQ(g_Configure.GetTempRoot(), Path("temp") + "/");
    EXPECT_EQ(g_Configure.GetDeleteRoot(), Path("backup") + "/del/");
    struct stat st {};
    EXPECT_EQ(stat(Path("temp").c_str(), &st), 0) << "the temporary root is created";

    // A second start finds its own root and label.
    DropDatabases();
    CQvSystemApplication again;
    EXPECT_TRUE(Initialize(again, Config(), error)) << error.m_sText;
    EXPECT_EQ(m_Db.Query("SELECT count(*) FROM storage_locations"), "1\n");
}

// Nodes of a cluster that make their first start at the same moment on one
// database and backup root: another node's row, inserted but not yet
// committed when this start finds the table empty, is waited for and taken
// as this node's first location; no second row, and the label names the
// row that stays, so the next start passes the label check.
TEST_F(ApplicationStart, FirstStartMeetingAnotherNodesAddAdoptsItsRow)
{
    const std::string sRoot = Path("backup") + "/";
    std::filesystem::create_directories(sRoot);
    ASSERT_TRUE(m_Db.Exec("BEGIN; INSERT INTO storage_locations (path, total_size, guard_size, used_size, used_files, "
                          "max_files, ext_group_id) VALUES ('" + sRoot + "', 4096000, 409600, 0, 0, 10000000, 0)"));
    std::string sOtherId = m_Db.Query("SELECT max(id) FROM storage_locations");
    ASSERT_FALSE(sOtherId.empty());
    sOtherId.pop_back();

    CQvSystemApplication application;
    CApiError error;
    std::future<bool> started =
        std::async(std::launch::async, [&] { return Initialize(application, Config(), error); });
    // It waits for the other node's transaction, on the table's lock.
    const bool bWaited = WaitUntil(
        [&] {
            return m_Db.Query("SELECT count(*) FROM pg_locks l JOIN pg_class c ON c.oid = l.relation "
                              "WHERE c.relname = 'storage_locations' AND NOT l.granted") == "1\n";
        },
        std::chrono::seconds(10));
    EXPECT_TRUE(bWaited) << "the start did not wait for the other node's row";
    EXPECT_EQ(started.wait_for(std::chrono::milliseconds(0)), std::future_status::timeout);
    ASSERT_TRUE(m_Db.Exec("COMMIT"));
    ASSERT_TRUE(started.get()) << error.m_sText;

    EXPECT_EQ(m_Db.Query("SELECT id, path, total_size FROM storage_locations"),
              sOtherId + "|" + sRoot + "|4096000\n");
    CConfigFile label;
    CApiError labelError;
    ASSERT_TRUE(label.LoadFile((sRoot + CQvConfig::kStorageLabelFileName).c_str(), labelError)) << labelError.m_sText;
    EXPECT_EQ(std::to_string(label.GetLongValue("Storage ID")), sOtherId);
    DropDatabases();
    CQvSystemApplication again;
    EXPECT_TRUE(Initialize(again, Config(), error)) << error.m_sText;
}

TEST_F(ApplicationStart, ConfiguredSizesAreKeptWhenTheSpaceHoldsThem)
{
    CQvSystemApplication application;
    CApiError error;
    ASSERT_TRUE(Initialize(application, Config("BR Total Size : 2 mb\nBR Guard Size : 1 MB\n"), error))
        << error.m_sText;
    EXPECT_EQ(m_Db.Query("SELECT total_size, guard_size FROM storage_locations"), "2097152|1048576\n");
}

// The signature cache's index bits: a number from 10 to 28, else 25 (a
// number followed by anything else is no number).
TEST_F(ApplicationStart, SignatureCacheBitsOutsideTheRangeOrNoNumberGive25)
{
    const struct {
        const char* pszValue;
        unsigned nBits;
    } cases[] = {{"20", 20}, {"10", 10}, {"28", 28}, {"9", 25}, {"29", 25}, {"20 bits", 25}, {"many", 25}};
    for (const auto& c : cases) {
        DropDatabases();
        CQvSystemApplication application;
        CApiError error;
        ASSERT_TRUE(Initialize(application, Config(std::string("SignatureCache Bits : ") + c.pszValue + "\n"), error))
            << c.pszValue << ": " << error.m_sText;
        EXPECT_EQ(application.GetSignatureCacheBits(), c.nBits) << c.pszValue;
    }
}

TEST_F(ApplicationStart, RestoredDatabaseIsAcceptedAndMarked)
{
    ASSERT_TRUE(m_Db.Exec("UPDATE qv_data SET db_number = -234"));
    CQvSystemApplication application;
    CApiError error;
    ASSERT_TRUE(Initialize(application, Config(), error)) << error.m_sText;
    EXPECT_TRUE(application.IsDatabaseRestored());
}

TEST_F(ApplicationStart, RefusalsNameTheirCause)
{
    struct Case {
        const char* pszName;
        std::string sExtraConfig;
        std::string sSQL;
        const char* pszKey;
        std::string sInText;
    };
    const Case cases[] = {
        {"missing user", "", "", "FAILED_TO_READ_FROM_CONFIG", "Database User"},
        {"missing temp root", "", "", "FAILED_TO_READ_FROM_CONFIG", "Temp Root"},
        {"bad total size", "BR Total Size : 500 TB\n", "", "FAILED_TO_READ_FROM_CONFIG", "BR Total Size"},
        {"bad login scrambler", "Login Scrambler : 0xF7\n", "", "QVERR_INVALID_LOGIN_SCRAMBLER_SETTING",
         "Login Scrambler"},
        {"older database", "", "UPDATE qv_data SET db_number = 233", "RODOZIRIZ_INCOMPATIBLE_DB_ERR", "233"},
        {"no qv_data row", "", "DELETE FROM qv_data", "RODOZIRIZ_INCOMPATIBLE_DB_ERR", "234"},
        {"other language", "", "UPDATE qv_data SET lang = 'de'", "RODOZIRIZ_INCOMPATIBLE_DB_ERR", "de"},
        {"other backup root", "",
         "INSERT INTO storage_locations (path, ext_group_id) VALUES ('/srv/elsewhere/', 0)",
         "QVERR_CFG_AND_DB_DISAGREE_ON_BROOT", "/srv/elsewhere/"},
        {"shared temp root", "Temp Root : /tmp\n", "", "QVERR_TEMP_ROOT_SHARED", "/tmp"},
        {"key file open to the group", "", "", "QVERR_PROTECTED_FILE_UNSAFE", "handshake.der"},
        {"bad command service port", "Command Service Port : 70000\n", "", "FAILED_TO_READ_FROM_CONFIG",
         "Command Service Port"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pszName);
        CServerDatabase db;
        ASSERT_TRUE(db.Create(buildpaths::SqlDir(), true));
        if (!c.sSQL.empty()) {
            ASSERT_TRUE(db.Exec(c.sSQL));
        }
        std::string sConfig = ConfigFor(db, c.sExtraConfig);
        const std::string sName = c.pszName;
        if (sName == "missing temp root")
            sConfig.erase(sConfig.find("Temp Root"));
        if (sName == "missing user") {
            const size_t nAt = sConfig.find("Database User :");
            sConfig.erase(nAt, sConfig.find('\n', nAt) - nAt + 1);
        }
        chmod(Path("handshake.der").c_str(), std::string(c.pszName) == "key file open to the group" ? 0640 : 0600);

        CQvSystemApplication application;
        CApiError error;
        EXPECT_FALSE(Initialize(application, sConfig, error));
        EXPECT_EQ(error.m_nNumber, KeyNumber(c.pszKey)) << error.m_sText;
        EXPECT_NE(error.m_sText.find(c.sInText), std::string::npos) << error.m_sText;
        DropDatabases();
    }
}

// The host command goes to the port of "Command Service Port" with the key
// of "Command Service Key File"; a command the command service fails is
// not sent, and its error is an event row.
TEST_F(ApplicationStart, HostCommandGoesToTheConfiguredPortAndAFailedOneIsAnEvent)
{
    CCommandServicePeer peer;
    ASSERT_TRUE(peer.Start());
    ASSERT_NE(peer.Port(), 4421);
    ASSERT_TRUE(RunOpenssl({"pkey", "-in", TestRsaKey().m_sPemPath, "-pubout", "-outform", "DER", "-out",
                            Path("service.der")}));
    CQvSystemApplication application;
    CApiError error;
    ASSERT_TRUE(Initialize(application,
                           Config("Command Service Key File : " + Path("service.der") +
                                  "\nCommand Service Port : " + std::to_string(peer.Port()) + "\n"),
                           error))
        << error.m_sText;
    application.SetHostName("node-7");
    EXPECT_TRUE(application.SendHostCommand(false));
    ASSERT_EQ(peer.Requests().size(), 1u);
    EXPECT_EQ(peer.Requests()[0].words, (std::vector<std::string>{"stop", "node-7"}));
    FlushEventLog();
    EXPECT_EQ(m_Db.Query("SELECT count(*) FROM event_log WHERE error = 77"), "0\n");

    peer.FailWith(77);
    EXPECT_FALSE(application.SendHostCommand(true));
    EXPECT_EQ(peer.Requests().size(), 2u);
    FlushEventLog();
    EXPECT_EQ(m_Db.Query("SELECT type, category, error, ev_text FROM event_log WHERE error = 77"),
              "2|1|77|the program failed\n");
    DropDatabases();
}

// Every encrypted connection would fail its key exchange with a key the
// handshake cannot use, so start-up refuses it before the database is
// reached: another key kind or encoding, a cut or padded key.
TEST_F(ApplicationStart, HandshakeKeyFileMustHoldAnRsaPrivateKey)
{
    const std::vector<unsigned char>& der = TestRsaKey().m_PrivateKeyDer;
    const std::string sDer(der.begin(), der.end());
    ASSERT_TRUE(RunOpenssl({"genpkey", "-algorithm", "EC", "-pkeyopt", "ec_paramgen_curve:P-256", "-outform",
                            "DER", "-out", Path("ec.der")}));
    ASSERT_TRUE(RunOpenssl({"pkey", "-in", TestRsaKey().m_sPemPath, "-pubout", "-outform", "DER", "-out",
                            Path("public.der")}));
    const std::string cases[][2] = {
        {"text", "not a key"},
        {"empty file", ""},
        {"the RSA key as PEM", ReadText(TestRsaKey().m_sPemPath)},
        {"the RSA public key", ReadText(Path("public.der"))},
        {"an EC private key", ReadText(Path("ec.der"))},
        {"the RSA key cut short", sDer.substr(0, sDer.size() - 1)},
        {"the RSA key with a byte after it", sDer + '\0'},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c[0]);
        ASSERT_FALSE(c[1].empty() && c[0] != "empty file") << "the fixture's file was not made";
        WriteProtected("handshake.der", c[1]);
        CQvSystemApplication application;
        CApiError error;
        EXPECT_FALSE(Initialize(application, Config(), error));
        EXPECT_EQ(error.m_nNumber, KeyNumber("FAILED_TO_READ_FROM_CONFIG")) << error.m_sText;
        EXPECT_NE(error.m_sText.find("Handshake Key File"), std::string::npos) << error.m_sText;
        EXPECT_TRUE(application.GetHandshakeKey().empty());
        EXPECT_EQ(m_Db.Query("SELECT count(*) FROM storage_locations"), "0\n") << "refused before the database";
        DropDatabases();
    }
}

TEST_F(ApplicationStart, UnreachableDatabaseIsRetriedOnceASecondUpToTheLimit)
{
    CQvSystemApplication application;
    CApiError error;
    const auto tStart = std::chrono::steady_clock::now();
    // Port 1 on the loopback refuses at once.
    testing::internal::CaptureStdout();
    EXPECT_FALSE(Initialize(application, Config("Database Host : 127.0.0.1\nDatabase Port : 1\n"), error));
    const std::string sOut = testing::internal::GetCapturedStdout();
    const auto tTaken = std::chrono::steady_clock::now() - tStart;
    EXPECT_NE(error.m_sText.find("Retry 2/2 times"), std::string::npos) << error.m_sText;
    // One line says what the start waits for; the driver's text of each
    // attempt is not repeated.
    EXPECT_EQ(sOut.rfind("Waiting for the system database at 127.0.0.1:1 (", 0), 0u) << sOut;
    EXPECT_EQ(std::count(sOut.begin(), sOut.end(), '\n'), 1) << sOut;
    EXPECT_GE(tTaken, std::chrono::milliseconds(900)) << "one second between the attempts";
    EXPECT_LT(tTaken, std::chrono::seconds(20));
}

// A start that has said on its terminal that it waits for the database
// gives the attempts the log takes (the 10th, 30th, ...) to the system log
// alone: in the foreground the terminal shows nothing more until the start
// gives up, then its error.
TEST_F(ApplicationStart, AStartThatSaidItWaitsLogsItsAttemptsToTheSystemLogAlone)
{
    CQvSystemApplication application;
    CApiError error;
    CPlatformLogger::SetForeground(true);
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    const auto tStart = std::chrono::steady_clock::now();
    const bool bStarted = Initialize(
        application,
        Config("Database Host : 127.0.0.1\nDatabase Port : 1\nDatabase Retries : 12\nDatabase Retry Pause Ms : 5\n"),
        error);
    const auto tTaken = std::chrono::steady_clock::now() - tStart;
    const std::string sErr = testing::internal::GetCapturedStderr();
    const std::string sOut = testing::internal::GetCapturedStdout();
    CPlatformLogger::SetForeground(false);
    EXPECT_FALSE(bStarted);
    EXPECT_NE(error.m_sText.find("Retry 12/12 times"), std::string::npos) << error.m_sText;
    EXPECT_EQ(std::count(sOut.begin(), sOut.end(), '\n'), 1) << sOut;
    EXPECT_EQ(sErr.find("Retry 10/12 times"), std::string::npos) << sErr;
    EXPECT_LT(tTaken, std::chrono::seconds(5)) << "the pause between attempts is the key's";
}

TEST_F(ApplicationStart, ClusterNodeNeedsTheClusterSecretThenJoinsUntilItsStop)
{
    std::filesystem::create_directories(Path("backup/cluster"));
    // Two nodes on the loopback: node 2 alone never elects (it needs one
    // link), so its join goes on until the stop.
    std::ofstream(Path("backup/cluster/config")) << "# the cluster\n127.0.0.1 " << ClosedPort()
                                                  << "\n127.0.0.1 " << ClosedPort() << "\n";
    {
        CQvSystemApplication application;
        CApiError error;
        EXPECT_FALSE(Initialize(application, Config("ClusterID : 2\n"), error));
        EXPECT_EQ(error.m_nNumber, KeyNumber("QVERR_N1_CLUSTER_SECRET_MISSING")) << error.m_sText;
        DropDatabases();
    }
    WriteProtected("secrets.cfg",
                   "Stored Secrets Key : 00112233445566778899AABBCCDDEEFF00112233445566778899AABBCCDDEEFF\n"
                   "Cluster Secret : 0F1E2D3C4B5A69788796A5B4C3D2E1F00F1E2D3C4B5A69788796A5B4C3D2E1F0\n");
    {
        CQvSystemApplication application;
        CApiError error;
        ASSERT_TRUE(Initialize(application, Config("ClusterID : 2\n"), error)) << error.m_sText;
        EXPECT_EQ(g_ClusterManager.GetClusterID(), 2);
        EXPECT_EQ(g_ClusterManager.GetNodeCount(), 2u);

        // The storage loads and the labels are there; the join runs until
        // the stop and the start then ends as a stopped server's does.
        auto start = std::async(std::launch::async, [&] {
            CApiError startError;
            return application.Start(startError);
        });
        EXPECT_TRUE(WaitUntil([] { return g_ClusterManager.IsJoining(); }));
        // The join was handed the application's preparation, run, end of
        // run and stop states to drive.
        const CClusterManager::SServiceCycle cycle = g_ClusterManager.GetServiceCycle();
        EXPECT_TRUE(cycle.prepare && cycle.run && cycle.afterRun && cycle.stopState && cycle.rejoin && cycle.resume &&
                    cycle.storagesReady);
        application.SetStopState(kStopStateFinal, false);
        ASSERT_EQ(start.wait_for(std::chrono::seconds(30)), std::future_status::ready);
        start.get();
        RestartProcessPools();
        EXPECT_FALSE(g_ClusterManager.IsJoining());
        EXPECT_FALSE(g_ClusterManager.IsJoined());
        EXPECT_EQ(g_ClusterManager.GetNegotiator(), nullptr) << "the ended run's join is still held";
        g_ClusterManager.SetServiceCycle({});
        DropDatabases();
        // The stop bounded the database waits of the whole process.
        g_DBManager.EndWaitLimit();
    }
    CQvSystemApplication application;
    CApiError error;
    EXPECT_FALSE(Initialize(application, Config("ClusterID : 3\n"), error));
    EXPECT_EQ(error.m_nNumber, KeyNumber("QVERR_N1_CLUSTERID_OUT_OF_RANGE")) << error.m_sText;
    // The id read stays, without a node list; the failed start ends there.
    EXPECT_EQ(g_ClusterManager.GetClusterID(), 3);
    EXPECT_EQ(g_ClusterManager.GetNodeCount(), 0u);
    g_ClusterManager.SetClusterConfiguration(0, {});
}
