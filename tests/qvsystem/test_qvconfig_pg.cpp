// The configuration store over table qv_config on the test PostgreSQL
// server: rows override the defaults (with the rules of their ids), reloads
// replace values and keep override ids, a failed load changes nothing, the
// dump path is saved into its row, and reloads under concurrent readers.
//
// Each test makes its own temporary qv_config (a copy of the schema's table,
// sql/020_qv_config.sql) on the one connection of its database manager, so
// it sees only its own rows and leaves the database's table alone.
#include <gtest/gtest.h>
#include <syslog.h>

#include <algorithm>
#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "api/managerhandler.h"
#include "api/socketsender.h"
#include "common/capturedlog.h"
#include "common/pgtestfixture.h"
#include "ombrixapi/apidatabase.h"
#include "ombrixapi/apierror.h"
#include "ombrixapi/dbmanager.h"
#include "platform/platformfs.h"
#include "qvsystem/config/qvconfig.h"
#include "util/configids.h"

namespace {

class QvConfigDb : public CPgTestFixture {
protected:
    void SetUp() override
    {
        CPgTestFixture::SetUp();
        if (IsSkipped() || HasFatalFailure())
            return;
        m_nSavedBuffer = SocketSender::sm_nTCPBufSize;
        m_nSavedPerThread = CManagerHandler::m_nMaxCommManPerThread;
        m_nSavedPerProcThread = CManagerHandler::m_nMaxCommManPerProcThread;
        m_bSavedFileApiFlag = platformfs::g_FileApiConfig.m_bFlag;
    }
    void TearDown() override
    {
        DBManager::SetProcessManager(nullptr);
        SocketSender::sm_nTCPBufSize = m_nSavedBuffer;
        CManagerHandler::m_nMaxCommManPerThread = m_nSavedPerThread;
        CManagerHandler::m_nMaxCommManPerProcThread = m_nSavedPerProcThread;
        platformfs::g_FileApiConfig.m_bFlag = m_bSavedFileApiFlag;
    }

    // This session's own qv_config, shaped as the schema's table, with the
    // rows given.
    void CreateConfigTable(const std::vector<std::pair<int, std::string>>& rows)
    {
        ShadowTable("qv_config");
        for (const auto& [nId, sValue] : rows)
            SetRow(nId, sValue);
    }

    void SetRow(int nId, const std::string& sValue)
    {
        Exec("DELETE FROM qv_config WHERE cfg_id = " + std::to_string(nId));
        std::string sLiteral(sValue.size() * 2 + 5, '\0');
        m_pDb->EscapeString(sLiteral.data(), sValue.data(), static_cast<int>(sValue.size()), false);
        Exec("INSERT INTO qv_config (cfg_id, cfg_value) VALUES (" + std::to_string(nId) + ", " +
             sLiteral.c_str() + ")");
    }

    // The value of the row as the database holds it; "<none>" without one.
    std::string RowValue(int nId, const char* pszTable = "qv_config")
    {
        const std::string sSQL = std::string("SELECT cfg_value FROM ") + pszTable +
                                 " WHERE cfg_id = " + std::to_string(nId);
        std::unique_ptr<ApiResultSet> rows(m_pDb->ExecuteQuery(sSQL.c_str()));
        EXPECT_TRUE(rows) << m_pDb->GetErrorString();
        std::string sValue = "<none>";
        if (rows && rows->Next() == 0)
            rows->getString(0, sValue);
        return sValue;
    }

    void Load(CQvConfig& config, bool bKeepOverridden = false)
    {
        CApiError error;
        ASSERT_TRUE(config.LoadFromDatabase(error, bKeepOverridden)) << error.m_sText;
        EXPECT_EQ(error.m_nNumber, 0);
    }

    int m_nSavedBuffer = 0;
    int64_t m_nSavedPerThread = 0;
    int64_t m_nSavedPerProcThread = 0;
    bool m_bSavedFileApiFlag = false;
};

} // namespace

// The schema's table holds one row per id, and the dump path's row exists
// from the start.
TEST_F(QvConfigDb, SchemaHasOneRowPerIdAndTheDumpPathRow)
{
    EXPECT_EQ(RowValue(configid::kDbDumpPath, "public.qv_config"), "");
    CreateConfigTable({{7, "a"}});
    EXPECT_NE(m_pDb->ExecuteSQL("INSERT INTO qv_config (cfg_id, cfg_value) VALUES (7, 'b')", 0), 0);
    EXPECT_NE(m_pDb->ExecuteSQL("INSERT INTO qv_config (cfg_id, cfg_value) VALUES (NULL, 'b')", 0),
              0);
    Exec("INSERT INTO qv_config (cfg_id) VALUES (8)");
    EXPECT_EQ(RowValue(8), "");
}

// Rows override the defaults; the getters apply their ids' rules to the
// values read, and the runtime settings reach the layers that keep them.
TEST_F(QvConfigDb, RowsOverrideDefaultsWithTheirRules)
{
    CreateConfigTable({
        {configid::kSocketBufferSize, "30000"},
        {configid::kMaxCommManPerThread, "0"},
        {configid::kMaxCommManPerProcThread, "7"},
        {configid::kClientDataBufferKB, "99999"},
        {configid::kRecoveryScanThreads, "40"},
        {configid::kDbDumpPath, "/srv/dumps"},
        {configid::kGroupPort, "5409"},
        {configid::kDeltaChainLength, "12"},
        {configid::kFileApiFlag, "1"},
        {configid::kAllowUnencrypted, "1"},
        {configid::kStorageGroupsMode, "-1"},
        {5000, "custom \\ text with 'quotes'"},
    });
    CQvConfig config;
    CCapturedLog log;
    Load(config);

    const struct {
        const char* pszWhat;
        long nActual;
        long nExpected;
    } checks[] = {
        {"buffer below 34752", config.GetTCPBufferSize(), 0},
        {"buffer handed to the sender", SocketSender::sm_nTCPBufSize, 0},
        {"per thread 0: the default", config.GetMaxCommManPerThread(), 100},
        {"per thread handed over", static_cast<long>(CManagerHandler::m_nMaxCommManPerThread), 100},
        {"per processing thread", config.GetMaxCommManPerProcThread(), 7},
        {"per processing thread handed over",
         static_cast<long>(CManagerHandler::m_nMaxCommManPerProcThread), 7},
        {"client data buffer at its bound", config.GetClientDataBufferSize(), 32768L * 1024},
        {"scan threads read as stored", config.GetLong(configid::kRecoveryScanThreads), 40},
        {"scan threads by their rule",
         ConfigValueInRange(configid::kRecoveryScanThreads,
                            config.GetLong(configid::kRecoveryScanThreads)),
         4},
        {"group port", config.GetLong(configid::kGroupPort), 5409},
        {"delta chain", config.GetLong(configid::kDeltaChainLength), 12},
        {"file API flag handed over", platformfs::g_FileApiConfig.m_bFlag, 1},
        {"tri-state of a negative value", config.GetTriState(configid::kStorageGroupsMode), 2},
        {"a value without a row keeps its default", config.GetLong(configid::kDbBackupStartHour), 8},
    };
    for (const auto& c : checks)
        EXPECT_EQ(c.nActual, c.nExpected) << c.pszWhat;
    EXPECT_EQ(config.GetDBDumpPath(), "/srv/dumps/");
    EXPECT_EQ(config.GetString(5000), "custom \\ text with 'quotes'");
    EXPECT_TRUE(config.GetBool(configid::kAllowUnencrypted));
    // Allowing plain connections is reported.
    EXPECT_EQ(log.Texts(LOG_WARNING).size(), 1u);

    // The sizes of the socket buffer rule, loaded one after the other.
    const struct {
        const char* pszRow;
        int nBuffer;
    } buffers[] = {{"40000", 40000}, {"34752", 34752}, {"34752000", 34752000},
                   {"99999999", 34752000}, {"-1", 34752000}, {"junk", 0}};
    for (const auto& b : buffers) {
        SetRow(configid::kSocketBufferSize, b.pszRow);
        Load(config);
        EXPECT_EQ(SocketSender::sm_nTCPBufSize, b.nBuffer) << b.pszRow;
    }
}

// A reload replaces values but removes none; with the keep flag it leaves
// the override ids as they were set.
TEST_F(QvConfigDb, ReloadReplacesAndKeepsOverrideIds)
{
    CreateConfigTable({{configid::kGroupPort, "5409"},
                       {configid::kMaxSendQueue, "30"},
                       {6000, "first"}});
    CQvConfig config;
    Load(config);
    config.SetOverrideValue(configid::kGroupPort, "7000");

    SetRow(configid::kGroupPort, "6409");
    SetRow(configid::kMaxSendQueue, "40");
    Exec("DELETE FROM qv_config WHERE cfg_id = 6000");
    Load(config, true);
    EXPECT_EQ(config.GetLong(configid::kGroupPort), 7000);
    EXPECT_EQ(config.CompareValue(configid::kGroupPort, "7000"), 2);
    EXPECT_EQ(config.GetLong(configid::kMaxSendQueue), 40);
    EXPECT_EQ(config.GetString(6000), "first");

    Load(config, false);
    EXPECT_EQ(config.GetLong(configid::kGroupPort), 6409);
}

// A load that fails reports the connection's error and changes nothing.
TEST_F(QvConfigDb, FailedLoadChangesNothing)
{
    // No qv_config to be found in this session.
    Exec("SET search_path TO qv_no_such_schema");
    CQvConfig config;
    config.SetValue(configid::kGroupPort, "5555");
    SocketSender::sm_nTCPBufSize = 12345;

    CApiError error;
    EXPECT_FALSE(config.LoadFromDatabase(error, false));
    EXPECT_EQ(error.m_nType, 0x304);
    const int nExpected = m_pDb->GetLastError() != 0 ? m_pDb->GetLastError() : -2;
    EXPECT_EQ(error.m_nNumber, nExpected);
    EXPECT_EQ(error.m_sText, m_pDb->GetErrorString());
    EXPECT_NE(error.m_sText.find("qv_config"), std::string::npos) << error.m_sText;
    EXPECT_EQ(config.GetLong(configid::kGroupPort), 5555);
    EXPECT_EQ(SocketSender::sm_nTCPBufSize, 12345);
}

TEST(QvConfigWithoutDatabase, NoManagerIsReported)
{
    ASSERT_EQ(DBManager::GetProcessManager(), nullptr);
    CQvConfig config;
    CApiError error;
    EXPECT_FALSE(config.LoadFromDatabase(error, false));
    EXPECT_EQ(error.m_nNumber, -2);
    EXPECT_EQ(error.m_nType, 0x304);
    EXPECT_FALSE(error.m_sText.empty());

    config.StoreDBDumpPath("/srv/dumps");
    CApiError saveError;
    EXPECT_FALSE(config.SaveDBDumpPath(saveError));
    EXPECT_EQ(saveError.m_nNumber, -2);
    EXPECT_NE(saveError.m_sText.find("(setDBDumpPath)"), std::string::npos) << saveError.m_sText;
}

// The dump path: filled only while empty, from the configuration file or
// the backup root, and written into its existing row.
TEST_F(QvConfigDb, DumpPathIsFilledOnceAndSaved)
{
    const struct {
        const char* pszCase;
        const char* pszRow;           // row 71 (null: no row)
        const char* pszBackupRoot;
        const char* pszConfigured;
        bool bResult;
        const char* pszPath;          // id 71 afterwards
        const char* pszRowAfter;
    } cases[] = {
        {"from the backup root", "", "/srv/backup", nullptr, true, "/srv/backup/dump/",
         "/srv/backup/dump/"},
        {"root with a slash", "", "/srv/backup/", "", true, "/srv/backup/dump/",
         "/srv/backup/dump/"},
        {"configured path wins", "", "/srv/backup", "/var/dumps", true, "/var/dumps/",
         "/var/dumps/"},
        {"a loaded path stays", "/kept", "/srv/backup", "/var/dumps", true, "/kept/", "/kept"},
        {"no row: nothing written", nullptr, "/srv/backup", nullptr, true, "/srv/backup/dump/",
         "<none>"},
        {"neither root nor path", "", "", nullptr, false, "", ""},
    };
    for (const auto& c : cases) {
        Exec("DROP TABLE IF EXISTS pg_temp.qv_config");
        CreateConfigTable({});
        if (c.pszRow != nullptr)
            SetRow(configid::kDbDumpPath, c.pszRow);
        CQvConfig config;
        Load(config);
        CApiError error;
        EXPECT_EQ(config.setDBDumpPath(c.pszBackupRoot, c.pszConfigured, error), c.bResult)
            << c.pszCase << ": " << error.m_sText;
        EXPECT_EQ(config.GetDBDumpPath(), c.pszPath) << c.pszCase;
        EXPECT_EQ(RowValue(configid::kDbDumpPath), c.pszRowAfter) << c.pszCase;
        if (!c.bResult) {
            EXPECT_EQ(error.m_nNumber, 103001) << c.pszCase;
        }
    }

    // A failed update names the step.
    Exec("DROP TABLE IF EXISTS pg_temp.qv_config");
    Exec("SET search_path TO qv_no_such_schema");
    CQvConfig config;
    config.StoreDBDumpPath("/srv/dumps");
    CApiError error;
    EXPECT_FALSE(config.SaveDBDumpPath(error));
    EXPECT_EQ(error.m_nType, 0x304);
    EXPECT_NE(error.m_nNumber, 0);
    EXPECT_NE(error.m_sText.find(" (setDBDumpPath)"), std::string::npos) << error.m_sText;
}

// Reloads while other threads read: every reader sees whole values of one
// load or a later one (run under ThreadSanitizer by scripts/tsan.sh).
TEST_F(QvConfigDb, ReloadUnderConcurrentReads)
{
    constexpr int kGenerationId = 6100;
    constexpr int kLoads = 40;
    CreateConfigTable({{kGenerationId, "0"}, {configid::kSocketBufferSize, "40000"}});
    CQvConfig config;
    Load(config);

    std::atomic<bool> bStop{false};
    std::atomic<int> nReads{0};
    std::vector<std::thread> readers;
    std::vector<std::string> failures(4);
    for (int r = 0; r < 4; ++r) {
        readers.emplace_back([&, r] {
            long nLast = 0;
            CApiError error;
            while (!bStop.load()) {
                const long nGeneration = config.GetLong(kGenerationId);
                if (nGeneration < nLast || nGeneration > kLoads)
                    failures[static_cast<size_t>(r)] = "generation " + std::to_string(nGeneration) +
                                                       " after " + std::to_string(nLast);
                nLast = nGeneration;
                const std::string sText = config.GetString(kGenerationId + 1);
                if (!sText.empty() && sText.find("text of load ") != 0)
                    failures[static_cast<size_t>(r)] = "torn text " + sText;
                config.GetTCPBufferSize();
                config.GetClientPorts();
                config.CompareValue(kGenerationId, "1");
                config.CheckBackupAllowed(error);
                config.GetWorkDir();
                ++nReads;
            }
        });
    }
    for (int nLoad = 1; nLoad <= kLoads; ++nLoad) {
        SetRow(kGenerationId, std::to_string(nLoad));
        SetRow(kGenerationId + 1, "text of load " + std::to_string(nLoad) + std::string(200, 'x'));
        config.SetActivityDisabled(nLoad % 5, nLoad % 2 == 0);
        config.SetValue(kGenerationId + 2, std::to_string(nLoad));
        Load(config, nLoad % 2 == 0);
    }
    bStop = true;
    for (std::thread& t : readers)
        t.join();
    for (const std::string& sFailure : failures)
        EXPECT_EQ(sFailure, "");
    EXPECT_GT(nReads.load(), 0);
    EXPECT_EQ(config.GetLong(kGenerationId), kLoads);
}
