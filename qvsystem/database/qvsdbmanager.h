// The server's database manager, g_DBManager: the pool of connections to the
// system database (id 0) through the PostgreSQL driver plug-in, with driver
// errors written to the event log.
//
// Start-up order: the program entry makes the install root an absolute real
// path and calls g_DBManager.SetLibraryDirectory with it (the plug-in loads
// only from there), registers g_DBManager as the process's manager
// (DBManager::SetProcessManager), then the start-up calls AddDatabase.
#pragma once

#include <string>

#include "ombrixapi/dbmanager.h"

class QVS_DBManager : public DBManager {
public:
    // The driver table holds one entry: type 1, "libqvdb_pgsql.so".
    QVS_DBManager();
    ~QVS_DBManager() override;

    // A failed statement reported by the driver becomes one event-log row:
    // type 2 (error), category 4 (database), error = nStatus, text = the
    // message, no user, extra number 0, extra text = the statement as the
    // driver shows it (its template, never the values put in).  The row is
    // queued for the event writer, which inserts it on a connection of id 0
    // that nobody holds for itself; the call never waits for the database.
    void ReportDatabaseError(int nStatus, const char* pszMessage,
                             const char* pszStatement) override;

    // Copies the id's connection parameters under the manager lock; false for
    // an unknown id.  For the system-database dump, which hands the password
    // to its client program through a password file of its own
    // (WriteDatabasePasswordFile), never through the environment.
    bool GetConnectionParameters(long nId, std::string& sHost, long& nPort,
                                 std::string& sDatabase, std::string& sUser,
                                 std::string& sPassword);

protected:
    // The host probe's TCP step through the transport's socket sender.
    bool ProbePort(const char* pszHost, int nPort) override;
    // CheckServers' probe: a non-blocking connect to the first IPv4 address
    // of the host, waited for at most nTimeoutMs.
    bool ProbeServerPort(const char* pszHost, int nPort, int nTimeoutMs) override;
};

// The server's database manager.
extern QVS_DBManager g_DBManager;
