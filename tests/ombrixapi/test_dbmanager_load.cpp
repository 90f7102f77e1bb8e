// The database manager's databases, against driver plug-ins built for the
// tests (tests/ombrixapi/fakedbplugins): the library directory, AddDatabase's
// results and last-error texts, the pool it builds, the dedicated
// connection, the keep-alive rule, the host probe and the reports.
#include <gtest/gtest.h>

#include <dlfcn.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "common/keynumber.h"
#include "common/waituntil.h"
#include "common/buildpaths.h"
#include "ombrixapi/dbmanager.h"
#include "qvlocale/localizedstring.h"

namespace {

const std::string kPluginDir = buildpaths::FakeDbPluginDir();

// A manager whose driver table, clock and host probe the test sets.
class CLoadManager : public DBManager {
public:
    void ReportDatabaseError(int, const char*, const char*) override {}
    using DBManager::RegisterDriver;

    time_t Now() override { return m_tNow.load(); }
    bool ProbePort(const char* pszHost, int nPort) override
    {
        m_Probes.push_back(std::string("port ") + pszHost + ":" + std::to_string(nPort));
        return m_bPortAnswers;
    }
    bool ProbePing(const char* pszHost) override
    {
        m_Probes.push_back(std::string("ping ") + pszHost);
        return m_bPingAnswers;
    }

    // The pooled objects of the id, in pool order.
    std::vector<ApiDatabase*> Pool(long nId)
    {
        std::vector<ApiDatabase*> pool;
        for (size_t i = 0; i < GetPoolSize(nId); ++i) {
            std::lock_guard<std::mutex> guard(m_Lock);
            pool.push_back(m_Databases[nId].pool[i]);
        }
        return pool;
    }

    std::atomic<time_t> m_tNow{0};
    bool m_bPortAnswers = false;
    bool m_bPingAnswers = false;
    std::vector<std::string> m_Probes;
};

// The scripted plug-in, loaded by the test as well so that its script can
// be set; the manager's load of the same file gets the same library.
class CStubPlugin {
public:
    CStubPlugin() : m_pHandle(dlopen(Path().c_str(), RTLD_NOW)) {}
    ~CStubPlugin()
    {
        if (m_pHandle != nullptr)
            dlclose(m_pHandle);
    }
    CStubPlugin(const CStubPlugin&) = delete;
    CStubPlugin& operator=(const CStubPlugin&) = delete;

    static std::string Path() { return kPluginDir + "/libqvdbfake_stub.so"; }
    bool IsLoaded() const { return m_pHandle != nullptr; }
    void SetScript(const char* pszScript)
    {
        reinterpret_cast<void (*)(const char*)>(dlsym(m_pHandle, "QvFakeDbSetScript"))(pszScript);
    }
    int Made() { return Counts().first; }
    int Live() { return Counts().second; }

private:
    std::pair<int, int> Counts()
    {
        int nMade = 0;
        int nLive = 0;
        reinterpret_cast<void (*)(int*, int*)>(dlsym(m_pHandle, "QvFakeDbCounts"))(&nMade, &nLive);
        return {nMade, nLive};
    }
    void* m_pHandle;
};

class DBManagerLoadTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_Stub.IsLoaded()) << dlerror();
        m_Stub.SetScript("");
        ASSERT_TRUE(m_Manager.SetLibraryDirectory(kPluginDir.c_str()));
        m_Manager.RegisterDriver(DB_TYPE_POSTGRESQL, "libqvdbfake_stub.so");
        DBManager::sm_nRetryPauseMs = 0;
    }
    void TearDown() override { DBManager::sm_nRetryPauseMs = 1000; }

    // AddDatabase of type 1 with fixed parameters.
    int Add(long nId, int nPoolSize, const char* pszType = "PostgreSQL",
            const char* pszDriver = nullptr)
    {
        return m_Manager.AddDatabase(nId, nPoolSize, pszType, "dbhost", "inst", "qvuser",
                                     "pw:secret", "qvdb", 5433, pszDriver);
    }

    static std::string InvalidType(const char* pszType)
    {
        return CTranslatedLocalizedString("INVALID_DATABASE_TYPE", CFormattableData(pszType))
            .m_sText;
    }

    CStubPlugin m_Stub;
    CLoadManager m_Manager;
};

} // namespace

TEST_F(DBManagerLoadTest, LibraryDirectoryMustBeAbsolute)
{
    CLoadManager manager;
    EXPECT_TRUE(manager.SetLibraryDirectory("/opt/qv"));
    EXPECT_EQ(manager.GetLibraryDirectory(), "/opt/qv/");
    EXPECT_TRUE(manager.SetLibraryDirectory("/opt/qv/"));
    EXPECT_EQ(manager.GetLibraryDirectory(), "/opt/qv/");
    for (const char* pszRelative : {"qv", "./qv", "../qv/lib/"}) {
        EXPECT_FALSE(manager.SetLibraryDirectory(pszRelative)) << pszRelative;
        EXPECT_EQ(manager.GetLibraryDirectory(), "/opt/qv/");
    }
    EXPECT_TRUE(manager.SetLibraryDirectory(""));
    EXPECT_EQ(manager.GetLibraryDirectory(), "");

    // Without a directory nothing is loaded, not even through the dynamic
    // loader's search path.
    manager.RegisterDriver(DB_TYPE_POSTGRESQL, "libqvdbfake_stub.so");
    EXPECT_EQ(manager.AddDatabase(0, 1, "PostgreSQL", "h", "", "u", "", "d", 0, nullptr), 3);
    EXPECT_EQ(manager.GetLastErrorText(),
              "No library directory set for the database plug-in (libqvdbfake_stub.so)");
    EXPECT_EQ(manager.GetPoolSize(0), 0u);
    EXPECT_EQ(manager.GetDatabaseType(0), 0);
}

// The type text decides the type; only types with a driver can be added.
TEST_F(DBManagerLoadTest, TypeTexts)
{
    struct Case {
        const char* pszType;
        int nResult;
        bool bInvalidTypeText;
    };
    const Case cases[] = {
        {"PostgreSQL", 0, false},       {"postgresql", 0, false},
        {"POSTGRESQL", 0, false},       {"pOsTgReSqL", 0, false},
        {"PostgreSQL_Embedded", 1, true}, {"postgresql_embedded", 1, true},
        {"MSSQL", 3, true},             {"", 3, true},
        {"PostgreSQL ", 3, true},
    };
    long nId = 10;
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string("type '") + c.pszType + "'");
        ++nId;
        EXPECT_EQ(Add(nId, 1, c.pszType), c.nResult);
        if (c.bInvalidTypeText) {
            EXPECT_EQ(m_Manager.GetLastErrorText(), InvalidType(c.pszType));
        }
        EXPECT_EQ(m_Manager.GetPoolSize(nId), c.nResult == 0 ? 1u : 0u);
        EXPECT_EQ(m_Manager.GetDatabaseType(nId), c.nResult == 0 ? DB_TYPE_POSTGRESQL : 0);
    }
    EXPECT_EQ(m_Manager.AddDatabase(99, 1, nullptr, "h", "", "u", "", "d", 0, nullptr), 3);

    // The message carries the type text and has its catalogue entry.
    const CTranslatedLocalizedString text("INVALID_DATABASE_TYPE", CFormattableData("MSSQL"));
    EXPECT_GT(text.m_nNumber, 0);
    EXPECT_NE(text.m_sText.find("MSSQL"), std::string::npos) << text.m_sText;

    CLoadManager empty;
    ASSERT_TRUE(empty.SetLibraryDirectory(kPluginDir.c_str()));
    EXPECT_EQ(empty.AddDatabase(0, 1, "PostgreSQL", "h", "", "u", "", "d", 0, nullptr), 1);
    EXPECT_EQ(empty.GetLastErrorText(), InvalidType("PostgreSQL"));
}

// Plug-ins that cannot serve: each gives result 3 with its own text, and
// nothing of them stays loaded.
TEST_F(DBManagerLoadTest, BrokenPluginsAreRefused)
{
    struct Case {
        const char* pszFile;
        std::string sError;
    };
    const std::string sDir = kPluginDir + "/";
    const Case cases[] = {
        {"libqvdbfake_v15.so", "Incompatible Database API Version 1.5. Expected 1.6."},
        {"libqvdbfake_noversion.so",
         "Failed to retreive database API version from dynamic library: " + sDir +
             "libqvdbfake_noversion.so"},
        {"libqvdbfake_missing.so", ""},  // the loader's text, checked below
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pszFile);
        CLoadManager manager;
        ASSERT_TRUE(manager.SetLibraryDirectory(kPluginDir.c_str()));
        manager.RegisterDriver(DB_TYPE_POSTGRESQL, c.pszFile);
        EXPECT_EQ(manager.AddDatabase(0, 2, "PostgreSQL", "h", "", "u", "", "d", 0, nullptr), 3);
        const std::string sError = manager.GetLastErrorText();
        if (!c.sError.empty()) {
            EXPECT_EQ(sError, c.sError);
        } else {
            const std::string sTail = "(" + sDir + c.pszFile + ")";
            ASSERT_GE(sError.size(), sTail.size()) << sError;
            EXPECT_EQ(sError.substr(sError.size() - sTail.size()), sTail);
        }
        EXPECT_EQ(manager.GetPoolSize(0), 0u);
        EXPECT_EQ(manager.GetDatabaseType(0), 0);
        const std::string sPath = sDir + c.pszFile;
        EXPECT_EQ(dlopen(sPath.c_str(), RTLD_NOW | RTLD_NOLOAD), nullptr);
    }

    // Loaded and of the right version, but without its creation function.
    CLoadManager manager;
    ASSERT_TRUE(manager.SetLibraryDirectory(kPluginDir.c_str()));
    manager.RegisterDriver(DB_TYPE_POSTGRESQL, "libqvdbfake_nocreate.so");
    EXPECT_EQ(manager.AddDatabase(0, 2, "PostgreSQL", "h", "", "u", "", "d", 0, nullptr), 3);
    EXPECT_EQ(manager.GetLastErrorText(), "Failed to find database creation function in database");
    EXPECT_EQ(manager.GetPoolSize(0), 0u);
}

// A later entry of the type is tried when an earlier one cannot be loaded.
TEST_F(DBManagerLoadTest, FirstLoadableDriverOfTheTypeServes)
{
    CLoadManager manager;
    ASSERT_TRUE(manager.SetLibraryDirectory(kPluginDir.c_str()));
    manager.RegisterDriver(DB_TYPE_POSTGRESQL_EMBEDDED, "libqvdbfake_v15.so");
    manager.RegisterDriver(DB_TYPE_POSTGRESQL, "libqvdbfake_missing.so");
    manager.RegisterDriver(DB_TYPE_POSTGRESQL, "libqvdbfake_stub.so");
    EXPECT_EQ(manager.AddDatabase(0, 2, "PostgreSQL", "h", "", "u", "", "d", 0, nullptr), 0);
    EXPECT_EQ(manager.GetPoolSize(0), 2u);
}

// The pool: parameters copied into each object, failures of the first
// object end the call, later ones only shorten the pool.
TEST_F(DBManagerLoadTest, PoolIsBuiltObjectByObject)
{
    EXPECT_EQ(Add(0, 3, "PostgreSQL", "drv"), 0);
    const std::vector<ApiDatabase*> pool = m_Manager.Pool(0);
    ASSERT_EQ(pool.size(), 3u);
    for (ApiDatabase* pDatabase : pool) {
        EXPECT_TRUE(pDatabase->isValid());
        EXPECT_EQ(pDatabase->m_sHost, "dbhost");
        EXPECT_EQ(pDatabase->m_sInstance, "inst");
        EXPECT_EQ(pDatabase->m_sUser, "qvuser");
        EXPECT_EQ(pDatabase->m_sPassword, "pw:secret");
        EXPECT_EQ(pDatabase->m_sDatabaseName, "qvdb");
        EXPECT_EQ(pDatabase->m_nPort, 5433);
        EXPECT_EQ(pDatabase->m_sDriver, "drv");
        EXPECT_EQ(pDatabase->m_pErrorHandler, &m_Manager);
    }
    // A second call appends; the driver is kept when not given again.
    EXPECT_EQ(Add(0, 2), 0);
    ASSERT_EQ(m_Manager.GetPoolSize(0), 5u);
    EXPECT_EQ(m_Manager.Pool(0)[4]->m_sDriver, "drv");
    EXPECT_EQ(m_Stub.Live(), 5);
    // Nothing for a pool size of 0 or less.
    EXPECT_EQ(Add(0, 0), 0);
    EXPECT_EQ(Add(0, -3), 0);
    EXPECT_EQ(m_Manager.GetPoolSize(0), 5u);

    m_Manager.RemoveAllDatabases();
    EXPECT_EQ(m_Stub.Live(), 0);
    EXPECT_EQ(m_Manager.GetPoolSize(0), 0u);
    EXPECT_EQ(m_Manager.GetConnection(0, false), nullptr);
}

TEST_F(DBManagerLoadTest, FailuresOfFirstAndLaterObjects)
{
    struct Case {
        const char* pszScript;
        int nResult;
        size_t nPool;
        std::string sError;  // empty: the text preset for a new id stays
    };
    const Case cases[] = {
        // The database refuses the first connection: nothing is pooled and no
        // further object is tried.
        {"f", 2, 0, "connection refused: object 0 at dbhost"},
        {"ccf", 0, 4, "connection refused: object 2 at dbhost"},
        {"n", 3, 0, " Failed to create database object"},
        {"cnc", 0, 4, ""},
        {"cffff", 0, 1, "connection refused: object 4 at dbhost"},
    };
    long nId = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pszScript);
        ++nId;
        m_Stub.SetScript(c.pszScript);
        testing::internal::CaptureStdout();
        EXPECT_EQ(Add(nId, 5), c.nResult);
        const std::string sOut = testing::internal::GetCapturedStdout();
        EXPECT_EQ(m_Manager.GetPoolSize(nId), c.nPool);
        EXPECT_EQ(m_Manager.GetLastErrorText(), c.sError.empty() ? InvalidType("PostgreSQL") : c.sError);
        if (c.nResult == 2) {
            EXPECT_EQ(sOut, c.sError + "\n");
        }
        EXPECT_EQ(m_Stub.Made(), c.nResult == 0 ? 5 : 1);
    }
    // Objects that did not join a pool were deleted.
    m_Manager.RemoveAllDatabases();
    EXPECT_EQ(m_Stub.Live(), 0);

    // Start-up repeats a call that gave 2, without the echo; the entry and
    // its plug-in stay.
    m_Stub.SetScript("f");
    m_Manager.SetConnectFailureEcho(false);
    testing::internal::CaptureStdout();
    EXPECT_EQ(Add(0, 2), 2);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    m_Manager.SetConnectFailureEcho(true);
    EXPECT_EQ(m_Manager.GetDatabaseType(0), DB_TYPE_POSTGRESQL);
    EXPECT_EQ(Add(0, 2), 0);
    EXPECT_EQ(m_Manager.GetPoolSize(0), 2u);
}

TEST_F(DBManagerLoadTest, DedicatedConnection)
{
    ASSERT_EQ(Add(0, 5), 0);
    m_Manager.AddDedicatedConnection(false);
    EXPECT_EQ(m_Manager.GetPoolSize(0), 5u);

    m_Manager.AddDedicatedConnection(true);
    const std::vector<ApiDatabase*> pool = m_Manager.Pool(0);
    ASSERT_EQ(pool.size(), 6u);
    EXPECT_EQ(pool[5]->m_sHost, "dbhost");
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(m_Manager.GetConnection(0, true), pool[5]);
    std::vector<ApiDatabase*> rotation;
    for (int i = 0; i < 10; ++i)
        rotation.push_back(m_Manager.GetConnection(0, false));
    for (int i = 0; i < 10; ++i)
        EXPECT_EQ(rotation[i], pool[i % 5]) << i;
    // The non-waiting form (the event writer) keeps off it too: a busy
    // connection of the range is better.
    for (int i = 0; i < 5; ++i)
        pool[i]->m_nStatementsExecuting = 1;
    EXPECT_NE(m_Manager.TryGetConnection(0), pool[5]);
    for (int i = 0; i < 5; ++i)
        pool[i]->m_nStatementsExecuting = 0;

    // Only once.
    m_Manager.AddDedicatedConnection(true);
    EXPECT_EQ(m_Manager.GetPoolSize(0), 6u);
}

// A pool short of its size is filled up to its size plus one; objects that
// fail to connect are dropped.
TEST_F(DBManagerLoadTest, DedicatedConnectionFillsAShortPool)
{
    m_Stub.SetScript("ccff");
    ASSERT_EQ(Add(0, 4), 0);
    ASSERT_EQ(m_Manager.GetPoolSize(0), 2u);
    m_Stub.SetScript("cfc");
    m_Manager.AddDedicatedConnection(true);
    EXPECT_EQ(m_Manager.GetPoolSize(0), 4u);
    EXPECT_EQ(m_Stub.Live(), 4);
    EXPECT_EQ(m_Manager.GetConnection(0, true), m_Manager.Pool(0)[3]);
}

// The dedicated connection is waited for while someone holds it.
TEST_F(DBManagerLoadTest, HeldDedicatedConnectionIsWaitedFor)
{
    DBManager::sm_nRetryPauseMs = 5;
    ASSERT_EQ(Add(0, 2), 0);
    m_Manager.AddDedicatedConnection(true);
    ApiDatabase* pDedicated = m_Manager.GetConnection(0, true);
    ASSERT_EQ(pDedicated->StartBulkInsert("t", "c"), 0);
    std::atomic<ApiDatabase*> pGot{nullptr};
    std::thread waiter([&] { pGot = m_Manager.GetConnection(0, true); });
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_EQ(pGot.load(), nullptr);
    EXPECT_NE(m_Manager.GetConnection(0, false), pDedicated);
    pDedicated->EndBulkInsert();
    waiter.join();
    EXPECT_EQ(pGot.load(), pDedicated);
}

// Keep-alive only for a connection idle more than 120 seconds; a lost one
// is connected again.
TEST_F(DBManagerLoadTest, RefreshSendsKeepAliveAfter120IdleSeconds)
{
    ASSERT_EQ(Add(0, 3), 0);
    const std::vector<ApiDatabase*> pool = m_Manager.Pool(0);
    const time_t t0 = 1'700'000'000;
    for (ApiDatabase* pDatabase : pool)
        pDatabase->RecordStatement("SELECT 1", t0);
    auto lastStatements = [&] {
        std::vector<std::string> texts;
        for (ApiDatabase* pDatabase : pool) {
            std::string sText;
            time_t tWhen = 0;
            pDatabase->GetStatementInfo(sText, tWhen);
            texts.push_back(sText);
        }
        return texts;
    };
    const std::vector<std::string> none(3, "SELECT 1");

    m_Manager.m_tNow = t0 + 100;
    m_Manager.RefreshConnections();
    EXPECT_EQ(lastStatements(), none);
    m_Manager.m_tNow = t0 + 120;
    m_Manager.RefreshConnections();
    EXPECT_EQ(lastStatements(), none);

    // Busy, held and invalid connections get none; the invalid one is
    // reconnected.
    pool[0]->m_nStatementsExecuting = 1;
    ASSERT_EQ(pool[1]->StartBulkInsert("t", "c"), 0);
    pool[2]->Disconnect();
    m_Manager.m_tNow = t0 + 121;
    m_Manager.RefreshConnections();
    EXPECT_EQ(lastStatements(), none);
    EXPECT_TRUE(pool[2]->isValid());

    pool[0]->m_nStatementsExecuting = 0;
    pool[1]->EndBulkInsert();
    m_Manager.RefreshConnections();
    EXPECT_EQ(lastStatements(), std::vector<std::string>(3, "SELECT version()"));
}

TEST_F(DBManagerLoadTest, ConnectionStates)
{
    ASSERT_EQ(Add(0, 2), 0);
    const std::vector<ApiDatabase*> pool = m_Manager.Pool(0);
    pool[0]->RecordStatement("UPDATE t SET pw = :Password", 1234);
    pool[0]->m_nStatementsExecuting = 1;
    pool[0]->m_nCallsInProgress = 3;
    pool[1]->Disconnect();

    std::vector<DBConnectionState> states(1);  // appended to
    m_Manager.GetConnectionStates(states);
    ASSERT_EQ(states.size(), 3u);
    EXPECT_EQ(states[1].m_nState, 1);
    EXPECT_EQ(states[1].m_nCallsInProgress, 3);
    EXPECT_EQ(states[1].m_tLastStatement, 1234);
    EXPECT_EQ(states[1].m_sLastStatement, "UPDATE t SET pw = :Password");
    EXPECT_STREQ(states[1].m_szName, "");
    EXPECT_EQ(states[2].m_nState, -1);
    EXPECT_EQ(states[2].m_sLastStatement, "");
    pool[0]->m_nStatementsExecuting = 0;
    pool[0]->m_nCallsInProgress = 0;
}

TEST_F(DBManagerLoadTest, HostStates)
{
    ASSERT_EQ(m_Manager.AddDatabase(0, 2, "PostgreSQL", "(local)", "", "u", "", "d", 0, nullptr),
              0);
    ASSERT_EQ(m_Manager.AddDatabase(1, 1, "PostgreSQL", "db.example", "", "u", "", "d", 0,
                                    nullptr),
              0);
    std::vector<DatabaseHostState> states(1);  // cleared first

    // Neither the port nor the ping answers.
    m_Manager.GetDatabaseHostStates(states);
    ASSERT_EQ(states.size(), 2u);
    EXPECT_EQ(states[0].m_sHostName, "(local)");
    EXPECT_EQ(states[0].m_nProbePort, 7);
    EXPECT_FALSE(states[0].m_bUp);
    EXPECT_EQ(states[1].m_sHostName, "db.example");
    EXPECT_FALSE(states[1].m_bUp);
    const std::vector<std::string> probes = {"port 127.0.0.1:7", "ping 127.0.0.1",
                                             "port db.example:7", "ping db.example"};
    EXPECT_EQ(m_Manager.m_Probes, probes);

    // The ping answers: up while some connection works.
    m_Manager.m_Probes.clear();
    m_Manager.m_bPingAnswers = true;
    m_Manager.Pool(0)[0]->Disconnect();
    m_Manager.Pool(1)[0]->Disconnect();
    m_Manager.GetDatabaseHostStates(states);
    ASSERT_EQ(states.size(), 2u);
    EXPECT_TRUE(states[0].m_bUp);
    EXPECT_FALSE(states[1].m_bUp);

    // The port answers: no ping.
    m_Manager.m_Probes.clear();
    m_Manager.m_bPortAnswers = true;
    m_Manager.GetDatabaseHostStates(states);
    EXPECT_EQ(m_Manager.m_Probes,
              (std::vector<std::string>{"port 127.0.0.1:7", "port db.example:7"}));
}

TEST_F(DBManagerLoadTest, ConnectionInfo)
{
    using Info = std::vector<std::pair<std::string, std::string>>;
    auto label = [](const char* pszKey) { return CTranslatedLocalizedString(pszKey).m_sText; };
    Info info;
    m_Manager.GetConnectionInfo(0, info);
    EXPECT_TRUE(info.empty());

    ASSERT_EQ(m_Manager.AddDatabase(0, 1, "PostgreSQL", "dbhost", "", "qvuser", "pw", "d", 0,
                                    nullptr),
              0);
    ASSERT_EQ(m_Manager.AddDatabase(1, 1, "PostgreSQL", "dbhost", "", "qvuser", "pw", "d", 5433,
                                    nullptr),
              0);
    m_Manager.RegisterDriver(DB_TYPE_POSTGRESQL_EMBEDDED, "libqvdbfake_stub.so");
    ASSERT_EQ(m_Manager.AddDatabase(2, 1, "PostgreSQL_Embedded", "/var/run/qvdb", "", "qvuser",
                                    "pw", "d", 0, nullptr),
              0);
    EXPECT_EQ(m_Manager.GetDatabaseType(2), DB_TYPE_POSTGRESQL_EMBEDDED);

    info.emplace_back("kept", "");
    m_Manager.GetConnectionInfo(0, info);
    EXPECT_EQ(info, (Info{{"kept", ""},
                          {label("HELPMSG_ABOUT_DB_HOST"), "dbhost"},
                          {label("HELPMSG_ABOUT_DB_PORT"), "5432"},
                          {label("HELPMSG_ABOUT_DB_USER"), "qvuser"}}));
    info.clear();
    m_Manager.GetConnectionInfo(1, info);
    ASSERT_EQ(info.size(), 3u);
    EXPECT_EQ(info[1].second, "5433");
    info.clear();
    m_Manager.GetConnectionInfo(2, info);
    EXPECT_EQ(info, (Info{{label("HELPMSG_ABOUT_DB_INSTANCE"), "/var/run/qvdb"},
                          {label("HELPMSG_ABOUT_DB_USER"), "qvuser"}}));
    for (const char* pszKey : {"HELPMSG_ABOUT_DB_HOST", "HELPMSG_ABOUT_DB_PORT",
                               "HELPMSG_ABOUT_DB_USER", "HELPMSG_ABOUT_DB_INSTANCE"})
        EXPECT_GT(KeyNumber(pszKey), 0) << pszKey;
}
