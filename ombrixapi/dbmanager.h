// The database manager: owns the pooled connections of every database of a
// program (id 0 is the system database) and hands them out.  Connections are
// not checked out: a caller gets a pointer to an object that stays in the
// pool and may be used by other threads at the same time (the driver
// serialises the statements of one connection).  There is no release.
//
// Every program with a database has one manager; the program registers it as
// the process's manager (SetProcessManager) so that code that only needs "the
// system database" (the event log) can reach it.
#pragma once

#include <map>
#include <mutex>
#include <shared_mutex>
#include <vector>

#include "ombrixapi/apidatabase.h"

class DBManager : public DBErrorHandler {
public:
    DBManager();
    DBManager(const DBManager&) = delete;
    DBManager& operator=(const DBManager&) = delete;
    // Deletes every pooled connection; stops being the process's manager.
    ~DBManager() override;

    // Adds a connection object to the pool of the database id; the manager
    // takes ownership.  The object keeps its connection parameters (m_sHost,
    // m_sUser, ...), which the manager uses to reconnect it.  It need not be
    // connected yet: an object that is not valid is connected on first use.
    void AddConnection(long nId, ApiDatabase* pDatabase);

    // A pooled connection of the id, or null when the pool has none.  A
    // connection that is not valid is reconnected first; while none of the
    // id's connections works the call retries once a second without end and
    // logs how often it retried (at the 60th retry, and every 3,600 after).
    // With several usable connections the callers are spread over the pool
    // (round robin over connections that run no statement).
    virtual ApiDatabase* GetConnection(long nId, bool bDedicated);

    // The same without waiting: a valid connection of the id (preferably one
    // that runs no statement), reconnecting the invalid ones once when none
    // is valid; null when the id has no pool or no connection works now.
    // For callers that must never wait for the database.
    ApiDatabase* TryGetConnection(long nId);

    // Deletes all connections (their destructors close them).  Only when no
    // other thread uses the manager.
    void RemoveAllDatabases();

    // Number of pooled connections of the id.
    size_t GetPoolSize(long nId);

    // The process-wide manager (null until a program sets one).  Setting
    // waits until no user of the previous manager (ProcessManagerUser) is
    // left, so a manager can be destroyed after it has been unset.
    static void SetProcessManager(DBManager* pManager);
    static DBManager* GetProcessManager();

    // Holds the process's manager in place for as long as the object lives:
    // SetProcessManager (and so the destruction of the manager) waits for it.
    class ProcessManagerUser {
    public:
        ProcessManagerUser();
        ~ProcessManagerUser();
        ProcessManagerUser(const ProcessManagerUser&) = delete;
        ProcessManagerUser& operator=(const ProcessManagerUser&) = delete;
        // The manager at the time of construction, or null.
        DBManager* Get() const { return m_pManager; }

    private:
        std::shared_lock<std::shared_mutex> m_Lock;
        DBManager* m_pManager;
    };

    // Pause between two retries of GetConnection in milliseconds (1,000).
    // Tests shorten it.
    static int sm_nRetryPauseMs;

protected:
    // Connects the object with its stored parameters under its connect lock;
    // Connect's result (0 = success).
    int ConnectDatabaseObject(ApiDatabase* pDatabase);

    struct DatabaseEntry {
        std::vector<ApiDatabase*> pool;  // owned, in the order added
        int nCursor = 0;                 // next index of the round robin
    };

    std::mutex m_Lock;  // guards the map, every pool and cursor
    std::map<long, DatabaseEntry> m_Databases;
    // True once a dedicated connection (the last of each pool, reserved for
    // long-running work) has been added.  Nothing adds one yet.
    bool m_bDedicatedConnection = false;

private:
    // Reconnects the object unless another thread is connecting it; the
    // manager lock (held by the caller in the lock object) is released
    // around the connect.
    void ReconnectUnlocked(std::unique_lock<std::mutex>& lock, ApiDatabase* pDatabase);
    // Counts one retry, logs by the retry rule, sleeps (lock released).
    void CountRetry(std::unique_lock<std::mutex>& lock, long& nRetries);
};
