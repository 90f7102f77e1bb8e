// Test support: the server's database manager (g_DBManager, database id 0)
// connected to a server database of the test's own on the test PostgreSQL
// server, through the real PostgreSQL plug-in (common/pgplugin.h), as the
// server connects.
//
//   CServerDatabase db;
//   ASSERT_TRUE(db.Create(buildpaths::SqlDir(), true));
//   CServerConnection connection;
//   ASSERT_TRUE(connection.Connect(db)) << connection.Error();
//   ... code that uses g_DBManager or DBManager::GetProcessManager() ...
//   // the destructor waits for the queued events, removes the connections
//   // and unsets the process manager
#pragma once


#include <cstdlib>
#include <string>
#include <utility>

#include <gtest/gtest.h>

#include "api/eventlog.h"
#include "common/pgplugin.h"
#include "common/serverdatabase.h"
#include "ombrixapi/dbmanager.h"
#include "qvsystem/database/qvsdbmanager.h"

class CServerConnection {
public:
    CServerConnection() = default;
    CServerConnection(const CServerConnection&) = delete;
    CServerConnection& operator=(const CServerConnection&) = delete;
    ~CServerConnection()
    {
        if (m_bConnected) {
            FlushEventLog();
            DBManager::SetProcessManager(nullptr);
            g_DBManager.RemoveAllDatabases();
        }
    }

    // One pooled connection of id 0 to the database; it also becomes the
    // process's manager (the event log writes there).
    bool Connect(const CServerDatabase& db)
    {
        if (!g_DBManager.SetLibraryDirectory(PgSQLPluginDirectory())) {
            m_sError = "no PostgreSQL plug-in";
            return false;
        }
        if (!AddPooled(db, 1))
            return false;
        DBManager::SetProcessManager(&g_DBManager);
        m_bConnected = true;
        return true;
    }
    // After Connect: nCount more pooled connections to the same database,
    // for tests whose threads query at the same time, as the server's do.
    bool AddPooled(const CServerDatabase& db, int nCount)
    {
        const int nResult = g_DBManager.AddDatabase(
            0, nCount, "PostgreSQL", CServerDatabase::Host().c_str(), "", CServerDatabase::User().c_str(), "",
            db.Name().c_str(), std::atol(CServerDatabase::Port().c_str()), nullptr);
        if (nResult != 0) {
            m_sError = g_DBManager.GetLastErrorText();
            return false;
        }
        return true;
    }
    const std::string& Error() const { return m_sError; }

private:
    bool m_bConnected = false;
    std::string m_sError;
};

// A test with a server database of its own (the tables of sSqlDir and, with
// bSeed, a fresh installation's rows) and the server's database manager
// connected to it; skipped without a test server.  A fixture that prepares
// more calls this SetUp first and returns when it skipped or failed.
class CServerDatabaseTest : public ::testing::Test {
protected:
    CServerDatabaseTest(std::string sSqlDir, bool bSeed) : m_sSqlDir(std::move(sSqlDir)), m_bSeed(bSeed) {}

    void SetUp() override
    {
        if (const char* pszReason = CServerDatabase::SkipReason())
            GTEST_SKIP() << pszReason;
        ASSERT_TRUE(m_Db.Create(m_sSqlDir, m_bSeed));
        ASSERT_TRUE(m_Connection.Connect(m_Db)) << m_Connection.Error();
    }

    CServerDatabase m_Db;
    CServerConnection m_Connection;

private:
    std::string m_sSqlDir;
    bool m_bSeed;
};
