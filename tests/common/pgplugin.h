// Test support: the PostgreSQL driver plug-in of the build tree
// (libqvdb_pgsql.so), the one database driver of the tests, against the test
// command's server (the PG* variables of scripts/pg-cluster.sh: its database
// PGDATABASE holds the schema of sql/ and is shared by every test process).
//
// Tests that need a database take their connections from a database manager
// that loads the plug-in as the server's does:
//
//   CPgTestManager manager;                      // the plug-in as driver of "PostgreSQL"
//   ASSERT_EQ(manager.AddTestDatabase(0, 1), 0) << manager.GetLastErrorText();
//   ApiDatabase* pDb = manager.GetConnection(0, false);
//
//   CPgTestConnection reader;                    // a connection of its own
//   ASSERT_TRUE(reader.Open()) << reader.Error();
//   reader->ExecuteQuery("SELECT ...");
//
// Faults are made around the plug-in, never by another driver: a backend
// ended from a second connection (pg_terminate_backend), a TCP forwarder
// that is cut (common/tcpforwarder.h), a closed port, a statement that fails.
#pragma once

#include <memory>
#include <string>

#include "ombrixapi/apidatabase.h"
#include "ombrixapi/dbmanager.h"

// Why the tests cannot reach a test server (PGHOST not set), or null.
const char* PgSkipReason();

// The plug-in's entry points, looked up once per process; sError is the
// loader's text when loading failed.  The plug-in stays loaded until the
// process ends, whatever the managers that load it too do: its own copy of
// the platform layer, the client library it links and the libraries that
// one loads keep state that is allocated once and never freed, reachable
// only while they are mapped.
struct PgSQLPluginEntries {
    const char* (*pfnGetAPIVersion)() = nullptr;
    ApiDatabase* (*pfnCreateDatabaseObject)(DBErrorHandler*) = nullptr;
    std::string sError;
};
const PgSQLPluginEntries& PgSQLPlugin();

// The directory the build put the plug-in in, for a database manager's
// library directory (the server's g_DBManager too).  Loads the plug-in for
// the process first (PgSQLPlugin): a manager unloads the plug-in when its
// databases are removed, and with it the client library and the libraries
// that library loads, whose state set up at the first connect would then be
// reported as leaked at the process's end.
const char* PgSQLPluginDirectory();

// A new, unconnected object of the plug-in reporting to pHandler (may be
// null); null when the plug-in cannot be loaded.  For a test of code that
// takes ready-made objects (DBManager::AddConnection) or of the plug-in.
std::unique_ptr<ApiDatabase> NewPgSQLDatabase(DBErrorHandler* pHandler);

// Connects the object with the test server's host, user, database and port.
int ConnectToTestServer(ApiDatabase& db);
// Stores those parameters in the object (m_sHost, m_sUser, m_sDatabaseName,
// m_nPort), with which a database manager connects an object it was handed.
void SetTestServerParameters(ApiDatabase& db);

// The first column of the first row of sSQL on pDatabase, or "<failed>".
std::string QueryValue(ApiDatabase* pDatabase, const char* pszSQL);

// A database manager whose driver of the type "PostgreSQL" is the plug-in of
// the build tree.  Error reports of the connections are dropped: the tests
// provoke failures and look at the results themselves.
class CPgTestManager : public DBManager {
public:
    CPgTestManager();

    // AddDatabase(nId, nPoolSize, "PostgreSQL", ...) with the test server's
    // host, user, database and port; with nPort other than 0, the host is
    // 127.0.0.1 and the port nPort (a forwarder in front of the server).
    // AddDatabase's result.
    int AddTestDatabase(long nId, int nPoolSize, int nPort = 0);

    void ReportDatabaseError(int nStatus, const char* pszMessage, const char* pszStatement) override;
};

// A connection of its own to the test server: the one pooled connection of
// a manager of its own, for a test that watches the server from outside the
// code under test.
class CPgTestConnection {
public:
    // Connects; false with Error() set when it cannot.
    bool Open();
    const std::string& Error() const { return m_sError; }

    // The connection (null before a successful Open).
    ApiDatabase* Get() const { return m_pDb; }
    ApiDatabase* operator->() const { return m_pDb; }
    ApiDatabase& operator*() const { return *m_pDb; }

private:
    CPgTestManager m_Manager;
    ApiDatabase* m_pDb = nullptr;
    std::string m_sError;
};
