// The server's database manager: its one driver ("libqvdb_pgsql.so" from
// the library directory), driver errors as event-log rows, the connection
// parameters and password file of the database dump, the TCP step of the
// host probe; with the PostgreSQL plug-in against the test server: a
// rejected COPY as one event-log row, and a failing statement with a
// password shown by its template only.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <syslog.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "api/eventlog.h"
#include "common/capturedlog.h"
#include "common/loopback.h"
#include "common/loopbacklistener.h"
#include "common/pgplugin.h"
#include "common/tempdir.h"
#include "common/buildpaths.h"
#include "ombrixapi/apierror.h"
#include "qvsystem/database/qvsdbmanager.h"
#include "qvsystem/maintenance/dbpasswordfile.h"

namespace {

// The manager with its host probe's TCP step reachable from the test.
class CProbedManager : public QVS_DBManager {
public:
    using QVS_DBManager::ProbePort;
};

// The first column of every row of a query; one "<failed>" on failure.
std::vector<std::string> Column(ApiDatabase& database, const std::string& sSQL)
{
    std::unique_ptr<ApiResultSet> rows(database.ExecuteQuery(sSQL.c_str()));
    if (!rows)
        return {"<failed>"};
    std::vector<std::string> values;
    while (rows->Next() == 0) {
        values.emplace_back();
        rows->getString(0, values.back());
    }
    return values;
}

// Sets the process's manager for the lifetime of the guard.
class CProcessManagerGuard {
public:
    explicit CProcessManagerGuard(DBManager* pManager) { DBManager::SetProcessManager(pManager); }
    ~CProcessManagerGuard() { DBManager::SetProcessManager(nullptr); }
    CProcessManagerGuard(const CProcessManagerGuard&) = delete;
    CProcessManagerGuard& operator=(const CProcessManagerGuard&) = delete;
};

// A library directory whose "libqvdb_pgsql.so" is the scripted test plug-in.
class CStubPluginDir : public CTestDir {
public:
    CStubPluginDir() : CTestDir("qvdbplugin_")
    {
        std::error_code ec;
        std::filesystem::create_symlink(buildpaths::FakeDbStubPlugin(), Path("libqvdb_pgsql.so"), ec);
    }
};

} // namespace

TEST(QvsDBManager, LoadsOnlyItsPostgresPluginFromTheLibraryDirectory)
{
    CTestDir empty("qvdbplugin_");
    ASSERT_TRUE(empty.IsCreated());
    QVS_DBManager manager;
    EXPECT_FALSE(manager.SetLibraryDirectory("relative/dir"));
    ASSERT_TRUE(manager.SetLibraryDirectory(empty.Dir().c_str()));
    EXPECT_EQ(manager.AddDatabase(0, 1, "PostgreSQL", "h", "", "u", "", "d", 0, nullptr), 3);
    const std::string sTail = "(" + empty.Dir() + "/libqvdb_pgsql.so)";
    const std::string sError = manager.GetLastErrorText();
    ASSERT_GE(sError.size(), sTail.size());
    EXPECT_EQ(sError.substr(sError.size() - sTail.size()), sTail);
    // No driver for the other type.
    EXPECT_EQ(manager.AddDatabase(0, 1, "PostgreSQL_Embedded", "h", "", "u", "", "d", 0, nullptr),
              1);

    CStubPluginDir plugins;
    ASSERT_TRUE(manager.SetLibraryDirectory(plugins.Dir().c_str()));
    EXPECT_EQ(manager.AddDatabase(0, 2, "postgresql", "h", "", "u", "", "d", 0, nullptr), 0)
        << manager.GetLastErrorText();
    EXPECT_EQ(manager.GetPoolSize(0), 2u);
}

TEST(QvsDBManager, ConnectionParametersForTheDump)
{
    CStubPluginDir plugins;
    QVS_DBManager manager;
    ASSERT_TRUE(manager.SetLibraryDirectory(plugins.Dir().c_str()));
    std::string sHost = "x", sDatabase = "x", sUser = "x", sPassword = "x";
    long nPort = -1;
    EXPECT_FALSE(manager.GetConnectionParameters(0, sHost, nPort, sDatabase, sUser, sPassword));
    EXPECT_EQ(sPassword, "x");

    ASSERT_EQ(manager.AddDatabase(0, 1, "PostgreSQL", "dbhost", "inst", "qvuser", "pa:ss\\word",
                                  "qvdb", 5433, nullptr),
              0)
        << manager.GetLastErrorText();
    ASSERT_TRUE(manager.GetConnectionParameters(0, sHost, nPort, sDatabase, sUser, sPassword));
    EXPECT_EQ(sHost, "dbhost");
    EXPECT_EQ(nPort, 5433);
    EXPECT_EQ(sDatabase, "qvdb");
    EXPECT_EQ(sUser, "qvuser");
    EXPECT_EQ(sPassword, "pa:ss\\word");
}

TEST(QvsDBManager, PasswordFile)
{
    CTestDir dir("qvpgpass_");
    ASSERT_TRUE(dir.IsCreated());
    struct Case {
        const char* pszPassword;
        const char* pszLine;
    };
    const Case cases[] = {
        {"secret", "*:*:*:*:secret\n"},
        {"", "*:*:*:*:\n"},
        {"a:b\\c", "*:*:*:*:a\\:b\\\\c\n"},
        {"::\\\\", "*:*:*:*:\\:\\:\\\\\\\\\n"},
        {"p\xc3\xa4ss w*rd#", "*:*:*:*:p\xc3\xa4ss w*rd#\n"},
    };
    int n = 0;
    const mode_t nOldMask = umask(0);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pszPassword);
        const std::string sPath = dir.Path("pass" + std::to_string(n++));
        CApiError error;
        ASSERT_TRUE(WriteDatabasePasswordFile(sPath.c_str(), c.pszPassword, error)) << error.m_sText;
        EXPECT_EQ(ReadFile(sPath), c.pszLine);
        struct stat st = {};
        ASSERT_EQ(stat(sPath.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 07777, 0600u);
    }
    umask(nOldMask);

    // An existing file or a link is never written through.
    const std::string sExisting = dir.Path("existing");
    { std::ofstream(sExisting) << "kept"; }
    const std::string sLink = dir.Path("link");
    const std::string sTarget = dir.Path("target");
    ASSERT_EQ(symlink(sTarget.c_str(), sLink.c_str()), 0);
    for (const std::string& sPath : {sExisting, sLink}) {
        CApiError error;
        EXPECT_FALSE(WriteDatabasePasswordFile(sPath.c_str(), "secret", error));
        EXPECT_EQ(error.m_nNumber, EEXIST) << error.m_sText;
        EXPECT_EQ(error.m_nType, 0x307);
        EXPECT_NE(error.m_sText.find(sPath), std::string::npos) << error.m_sText;
    }
    EXPECT_EQ(ReadFile(sExisting), "kept");
    EXPECT_FALSE(std::filesystem::exists(sTarget));

    // A line end cannot be carried: refused, no file left.
    for (const char* pszPassword : {"two\nlines", "cr\r"}) {
        CApiError error;
        const std::string sPath = dir.Path("newline");
        EXPECT_FALSE(WriteDatabasePasswordFile(sPath.c_str(), pszPassword, error));
        EXPECT_EQ(error.m_nNumber, EINVAL);
        EXPECT_FALSE(std::filesystem::exists(sPath));
    }
}

TEST(QvsDBManager, HostProbeTriesTheTcpPort)
{
    CProbedManager manager;
    CLoopbackListener listener;
    EXPECT_TRUE(manager.ProbePort("127.0.0.1", listener.Port()));
    EXPECT_FALSE(manager.ProbePort("127.0.0.1", ClosedPort()));
}

namespace {

// The test server: independent reader and, for the plug-in's tests, the
// manager with the PostgreSQL plug-in.
class QvsDBManagerPg : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (const char* pszReason = PgSkipReason())
            GTEST_SKIP() << pszReason;
        ASSERT_TRUE(m_Reader.Open()) << m_Reader.Error();
        m_sMarker = std::to_string(getpid()) + "_" +
                    ::testing::UnitTest::GetInstance()->current_test_info()->name();
    }
    void TearDown() override
    {
        if (!m_sMarker.empty())
            m_Reader->ExecuteSQL(("DELETE FROM event_log WHERE ev_text LIKE '%" + m_sMarker +
                                 "%' OR ex_text LIKE '%" + m_sMarker + "%'")
                                    .c_str(),
                                0);
    }

    // AddDatabase of the test server through the PostgreSQL plug-in.
    void AddTestDatabase(QVS_DBManager& manager, int nPoolSize)
    {
        ASSERT_TRUE(manager.SetLibraryDirectory(PgSQLPluginDirectory()));
        const char* pszPort = getenv("PGPORT");
        const char* pszUser = getenv("PGUSER");
        const char* pszDatabase = getenv("PGDATABASE");
        ASSERT_EQ(manager.AddDatabase(0, nPoolSize, "PostgreSQL", getenv("PGHOST"), "",
                                      pszUser != nullptr ? pszUser : "", "",
                                      pszDatabase != nullptr ? pszDatabase : "",
                                      pszPort != nullptr ? atol(pszPort) : 0, nullptr),
                  0)
            << manager.GetLastErrorText();
    }

    CPgTestConnection m_Reader;
    std::string m_sMarker;
};

} // namespace

// One reported driver error is one row with the values of a database error.
TEST_F(QvsDBManagerPg, DriverErrorBecomesOneEventLogRow)
{
    QVS_DBManager manager;
    AddTestDatabase(manager, 1);
    CProcessManagerGuard guard(&manager);
    const std::string sMessage = "driver failure " + m_sMarker;
    manager.ReportDatabaseError(1, sMessage.c_str(), "UPDATE t SET pw = :Password");
    FlushEventLog();
    const std::vector<std::string> rows =
        Column(*m_Reader, "SELECT type || '|' || category || '|' || error || '|' || userid || "
                         "'|' || ex_long || '|' || ex_text FROM event_log WHERE ev_text = '" +
                             sMessage + "'");
    EXPECT_EQ(rows, std::vector<std::string>{"2|4|1||0|UPDATE t SET pw = :Password"});
}

// A COPY the server rejects: one row, naming the COPY, not the data.
TEST_F(QvsDBManagerPg, RejectedCopyBecomesOneEventLogRow)
{
    QVS_DBManager manager;
    AddTestDatabase(manager, 2);
    CProcessManagerGuard guard(&manager);
    ApiDatabase* pDatabase = manager.GetConnection(0, false);
    ASSERT_NE(pDatabase, nullptr);
    const std::string sTable = "copy_" + m_sMarker;
    ASSERT_EQ(pDatabase->ExecuteSQL(("CREATE TEMP TABLE " + sTable + " (n integer)").c_str(), 0),
              0)
        << pDatabase->GetErrorString();
    ASSERT_EQ(pDatabase->StartBulkInsert(sTable.c_str(), "n"), 0) << pDatabase->GetErrorString();
    EXPECT_EQ(pDatabase->BulkInsert("1"), 0);
    EXPECT_EQ(pDatabase->BulkInsert("secret-not-a-number"), 0);
    EXPECT_NE(pDatabase->EndBulkInsert(), 0);
    FlushEventLog();

    const std::vector<std::string> rows =
        Column(*m_Reader, "SELECT type || '|' || category || '|' || ex_text || '|' || ev_text "
                         "FROM event_log WHERE ex_text LIKE '%" + sTable + "%'");
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].rfind("2|4|COPY " + sTable + " ( n ) FROM STDIN", 0), 0u) << rows[0];
    EXPECT_EQ(rows[0].find("secret-not-a-number"), std::string::npos) << rows[0];
    // The connection is usable again, and nothing was stored.
    EXPECT_EQ(Column(*pDatabase, "SELECT count(*) FROM " + sTable), std::vector<std::string>{"0"});
}

// A failing statement with a password parameter: the log, the error text
// and the connection's state show the template, never the value.
TEST_F(QvsDBManagerPg, FailingStatementShowsItsTemplateOnly)
{
    const std::string sPassword = "pw-" + m_sMarker + "-'\\x";
    QVS_DBManager manager;
    AddTestDatabase(manager, 1);
    CProcessManagerGuard guard(&manager);
    ApiDatabase* pDatabase = manager.GetConnection(0, false);
    CCapturedLog log;

    for (const char* pszSQL :
         {"SELECT * FROM no_such_table_of_the_test WHERE pw = :Password",
          "SELECT CAST(:Password AS integer)"}) {
        SCOPED_TRACE(pszSQL);
        ApiPreparedStatement statement;
        statement.m_sSQL = pszSQL;
        statement.SetString(":Password", sPassword);
        EXPECT_NE(statement.ExecuteSQL(pDatabase), 0);
        const std::string sError = pDatabase->GetErrorString();
        EXPECT_NE(sError.find(":Password"), std::string::npos) << sError;
        EXPECT_EQ(sError.find(m_sMarker), std::string::npos) << sError;

        std::vector<DBConnectionState> states;
        manager.GetConnectionStates(states);
        ASSERT_EQ(states.size(), 1u);
        EXPECT_EQ(states[0].m_sLastStatement, pszSQL);
    }
    FlushEventLog();
    const std::vector<std::string> lines = log.Texts(LOG_ERR);
    EXPECT_FALSE(lines.empty());
    for (const std::string& sLine : lines) {
        EXPECT_NE(sLine.find(":Password"), std::string::npos) << sLine;
        EXPECT_EQ(sLine.find(m_sMarker), std::string::npos) << sLine;
    }
    EXPECT_EQ(Column(*m_Reader, "SELECT count(*) FROM event_log WHERE ev_text LIKE '%" + m_sMarker +
                                   "%' OR ex_text LIKE '%" + m_sMarker + "%'"),
              std::vector<std::string>{"0"});
}
