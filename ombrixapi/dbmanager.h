// The database manager: owns the pooled connections of every database of a
// program (id 0 is the system database) and hands them out.  Connections are
// not checked out: a caller gets a pointer to an object that stays in the
// pool and may be used by other threads at the same time (the driver
// serialises the statements of one connection).  There is no release.
//
// The connection objects come from a driver plug-in (AddDatabase loads it
// from the library directory, checks its interface version and asks it for
// objects) or are handed over ready-made (AddConnection).  Every program with
// a database has one manager; the program registers it as the process's
// manager (SetProcessManager) so that code that only needs "the system
// database" (the event log) can reach it.
//
// Lock order: the manager lock (m_Lock) is taken before an object's
// bulk-insert and statement-info locks (IsExclusivelyHeld, GetStatementInfo)
// and the logger's; it is never held while an object connects, while a
// keep-alive statement runs, while a host is probed or while a caller
// sleeps.  An object's connect lock is taken with the manager lock released.
#pragma once

#include <chrono>
#include <ctime>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "ombrixapi/apidatabase.h"
#include "platform/libraryloader.h"

// Database types (AddDatabase's type text, compared without regard to case).
enum : int {
    DB_TYPE_POSTGRESQL = 1,           // "PostgreSQL"
    DB_TYPE_POSTGRESQL_EMBEDDED = 5,  // "PostgreSQL_Embedded": no driver serves it
};

// Which plug-in file serves which database type.
struct DriverEntry {
    int m_nType = 0;
    std::string m_sFileName;  // a plain file name, looked up in the library directory
};

// One pooled connection as GetConnectionStates reports it.
struct DBConnectionState {
    int m_nState = 0;            // -1 not valid, else its statements executing
    int m_nCallsInProgress = 0;  // statements entered and not yet returned
    long m_tLastStatement = 0;   // when the last statement was sent (seconds)
    std::string m_sLastStatement;  // its text as the driver recorded it (the template)
    char m_szName[128] = {};       // left empty
};

// One database's host as GetDatabaseHostStates reports it.
struct DatabaseHostState {
    std::string m_sHostName;  // as configured ("(local)" stays "(local)")
    int m_nProbePort = 0;
    bool m_bUp = false;
};

// One database server as CheckServers reports it.
struct DBServerState {
    std::string m_sHost;  // as configured ("(local)" stays "(local)")
    int m_nPort = 0;      // the database port (5432 when configured below 1)
    int m_nState = 0;     // 1 usable, 0 not
};

class DBManager : public DBErrorHandler {
public:
    DBManager();
    DBManager(const DBManager&) = delete;
    DBManager& operator=(const DBManager&) = delete;
    // Deletes every pooled connection and unloads the plug-ins; stops being
    // the process's manager.
    ~DBManager() override;

    // The directory the driver plug-ins are loaded from (the install root).
    // An absolute path is stored with a trailing slash added; an empty one
    // empties it (nothing can be loaded then).  A relative path is refused:
    // false, the directory stays as it was.  Call before AddDatabase.
    virtual bool SetLibraryDirectory(const char* pszDirectory);
    std::string GetLibraryDirectory();

    // Appends labelled details of the id's connection (labels are the
    // "HELPMSG_ABOUT_DB_*" texts): type 1 host, port ("%d", 5432 when below
    // 1) and user; type 5 instance (the host) and user.  Nothing for an
    // unknown id.
    virtual void GetConnectionInfo(long nId, std::vector<std::pair<std::string, std::string>>& info);

    // With bEnable true and no dedicated connection yet: for each database,
    // fills the pool up to its size and adds one more connection; from then
    // on the last connection of each pool serves only GetConnection(id,
    // true).  Objects that fail to connect are deleted.  Otherwise nothing.
    virtual void AddDedicatedConnection(bool bEnable);

    // Text of the last failure of AddDatabase.
    virtual std::string GetLastErrorText();

    // Clears the list, then appends one entry per database (in id order):
    // the host is reachable when a TCP connection to its probe port opens
    // or, failing that, when it answers a ping ("(local)" is probed as
    // 127.0.0.1); a reachable host is up unless every pooled connection is
    // invalid.  The probes run without the manager lock and may take
    // seconds.
    virtual void GetDatabaseHostStates(std::vector<DatabaseHostState>& states);

    // Replaces out by one entry per database, in id order: a TCP
    // connection to its host and database port ("(local)" is tried as
    // 127.0.0.1) that opens within kServerProbeMs makes it usable (1)
    // unless every pooled connection is invalid; otherwise, or when the
    // port is closed or the host does not answer in time, 0.  The probes
    // run one after the other without the manager lock.
    virtual void CheckServers(std::vector<DBServerState>& out);
    // How long CheckServers waits for one server's port.
    static constexpr int kServerProbeMs = 4000;

    // Appends one entry per pooled connection of every database, in id and
    // pool order.
    virtual void GetConnectionStates(std::vector<DBConnectionState>& states);

    // The id's database type; 0 for an unknown id.
    virtual int GetDatabaseType(long nId);

    // Adds pool-size connections of a driver plug-in to the database id.
    // The type text maps to a type ("PostgreSQL" 1, "PostgreSQL_Embedded" 5,
    // any case); a new id loads the plug-in that the driver table gives for
    // the type from the library directory (its loader belongs to the id's
    // entry), checks that GetAPIVersion answers "1.6" and keeps the
    // parameters; an id that exists keeps its plug-in and pool and gets
    // pool-size more connections.  Objects are made by the plug-in's
    // CreateDatabaseObject with the manager as error handler and connected
    // before they join the pool.  pszDriver may be null.  Results:
    //   0 added (later objects that failed to connect are left out);
    //   1 no driver for the type (last error: "INVALID_DATABASE_TYPE");
    //   2 the first object failed to connect (last error: the driver's text,
    //     also written to the standard output unless SetConnectFailureEcho
    //     turned that off);
    //   3 unknown type, no library directory, plug-in not loadable or
    //     without its symbols, wrong interface version, or the first object
    //     could not be made (last error says which).
    virtual int AddDatabase(long nId, int nPoolSize, const char* pszType, const char* pszHost,
                            const char* pszInstance, const char* pszUser, const char* pszPassword,
                            const char* pszDatabase, long nPort, const char* pszDriver);

    // Whether AddDatabase writes a failed connect's text to the standard
    // output (on at construction).  A caller that retries AddDatabase says
    // once itself what it waits for.
    void SetConnectFailureEcho(bool bEcho);

    using Clock = std::chrono::steady_clock;

    // A pooled connection of the id, or null when the id has no pool or an
    // empty one.  Never a connection that someone holds for itself (a bulk
    // insert or a transaction, IsExclusivelyHeld).  With bDedicated (or a
    // pool of one) and a dedicated connection added: the pool's last
    // connection, reconnected while invalid and waited for while held.
    // Otherwise a valid, idle, unheld connection of the regular range (all
    // but the dedicated one), chosen round robin; while there is none, the
    // invalid ones are reconnected and the call retries once a second,
    // logging how often it retried (at the 60th retry, and at 3,599, 7,199,
    // ...).  A pause ends early when a connection of the range has become
    // valid, idle and unheld meanwhile (looked at every kFreeCheckMs): a
    // connection busy with another thread's statement, or held for a
    // moment, is taken as soon as it is free.  It retries without end
    // unless a wait limit is set (LimitWaits); then it answers null once
    // the limit has passed, or at once when the database is away (the
    // id's latest reconnect failed) and no connection of the range is
    // usable.
    virtual ApiDatabase* GetConnection(long nId, bool bDedicated);

    // The same, retrying only until tDeadline (or the wait limit, whichever
    // comes first).  Once it has passed, a usable connection of the regular
    // range that runs a statement is taken as well; null when none is
    // usable (the dedicated connection: when it is not usable).  A
    // retry pause ends at the deadline; no reconnect starts after it, but
    // one under way runs to its end (the driver bounds a connect to a server
    // that does not answer).
    ApiDatabase* GetConnection(long nId, bool bDedicated, Clock::time_point tDeadline);

    // Bounds every wait of GetConnection, those already waiting included,
    // by tDeadline (the earlier one when a limit is set already), so that a
    // program's stop goes on when its database is away; a wait for a
    // database that refuses its reconnects ends at its next pass.  Lasts
    // until EndWaitLimit.
    void LimitWaits(Clock::time_point tDeadline);
    // Lifts the wait limit and forgets whether it was reached.
    void EndWaitLimit();
    // True when a GetConnection has answered null at the wait limit (or
    // for a database away under it) since the limit was set.
    bool WaitLimitReached();

    // Keep-alive and reconnect pass over every pooled connection: a valid,
    // idle, unheld connection whose last statement is more than 120 seconds
    // old (by Now()) gets "SELECT version()" (GetVersion); an invalid one is
    // reconnected.  Both without the manager lock.
    virtual void RefreshConnections();

    // Deletes all connections (their destructors close them), then unloads
    // the plug-ins and empties the map.  Only when no other thread uses the
    // manager.
    virtual void RemoveAllDatabases();

    // In a child process just forked from a process with other threads:
    // forgets every connection and plug-in without deleting, closing or
    // unloading them (a thread of the parent may have held their locks or
    // the manager's at the fork, and nothing in the child would ever free
    // them), and gives the manager a fresh lock, so that new connections can
    // be made.  Never in a process whose other threads still run.
    void AbandonAllDatabasesInChild();

    // Adds a ready-made connection object to the pool of the database id; the
    // manager takes ownership.  The object keeps its connection parameters
    // (m_sHost, m_sUser, ...), which the manager uses to reconnect it.  It
    // need not be connected yet: an object that is not valid is connected on
    // first use.
    void AddConnection(long nId, ApiDatabase* pDatabase);

    // The same as GetConnection without waiting: a valid, unheld connection
    // of the id (preferably one that runs no statement), reconnecting the
    // invalid ones once when none is usable; null when the id has no pool
    // or none is usable now.  For callers that must never wait for the
    // database (the event writer).
    ApiDatabase* TryGetConnection(long nId);

    // Whether a connection that TryGetConnection passes over now is only
    // away for a while: one of the range GetConnection(id, false) chooses
    // from is held by its user for itself (a transaction or a bulk insert,
    // IsExclusivelyHeld) or is being connected.  False for an id without a
    // pool, and when every connection is merely invalid (the database is
    // away).  Answers at once.
    bool HasHeldConnection(long nId);

    // Number of pooled connections of the id.
    size_t GetPoolSize(long nId);

    // The process-wide manager (null until a program sets one).  Setting
    // waits until no user of the previous manager (ProcessManagerUser) is
    // left, so a manager can be destroyed after it has been unset.
    static void SetProcessManager(DBManager* pManager);
    static DBManager* GetProcessManager();
    // In a child process just forked from a process with other threads:
    // forgets the users of the process's manager that were counted at the
    // fork (they were other threads, which the child does not have, so
    // SetProcessManager would wait for them for ever) and gives that count
    // a fresh lock.  Never in a process whose other threads still run.
    static void ForgetProcessManagerUsersInChild();

    // Holds the process's manager in place for as long as the object lives:
    // SetProcessManager (and so the destruction of the manager) waits for it.
    // Users never wait for one another, nor hold a lock while they live:
    // one may be made inside another, under any lock of the caller.
    class ProcessManagerUser {
    public:
        ProcessManagerUser();
        ~ProcessManagerUser();
        ProcessManagerUser(const ProcessManagerUser&) = delete;
        ProcessManagerUser& operator=(const ProcessManagerUser&) = delete;
        // The manager at the time of construction, or null.
        DBManager* Get() const { return m_pManager; }

    private:
        DBManager* m_pManager = nullptr;
    };

    // Pause between two retries of GetConnection in milliseconds (1,000).
    // Tests shorten it.
    static int sm_nRetryPauseMs;
    // How often a caller of GetConnection that waits for a connection of
    // the regular range looks whether one has become free (milliseconds).
    static constexpr int kFreeCheckMs = 5;

    // Seconds a connection may stay idle before RefreshConnections sends it
    // a keep-alive statement.
    static constexpr long kKeepAliveIdleSeconds = 120;
    // TCP port the host probe tries first.
    static constexpr int kProbePort = 7;

protected:
    // Connects the object with its stored parameters under its connect lock;
    // Connect's result (0 = success).
    int ConnectDatabaseObject(ApiDatabase* pDatabase);

    // Adds a driver to the table (the program's manager does so in its
    // constructor).
    void RegisterDriver(int nType, const char* pszFileName);

    // The clock of the keep-alive (seconds since 1970); tests override it.
    virtual time_t Now();
    // The host probe's two steps, each called without the manager lock.
    // ProbePort: true when a TCP connection to the port opens; the base has
    // no transport and answers false, so that the ping decides.  ProbePing:
    // true when the host answers one of four echo requests (CPing).
    virtual bool ProbePort(const char* pszHost, int nPort);
    virtual bool ProbePing(const char* pszHost);
    // CheckServers' probe: true when a TCP connection to the port opens
    // within nTimeoutMs; the base has no transport and answers false.
    virtual bool ProbeServerPort(const char* pszHost, int nPort, int nTimeoutMs);

    struct DatabaseEntry {
        std::vector<ApiDatabase*> pool;  // owned, in the order added
        // The plug-in the pool's objects come from; null for an id filled
        // with AddConnection.  Unloaded only after the objects are deleted.
        std::unique_ptr<CPlatformLibraryLoader> library;
        std::string sHostName;  // probed by GetDatabaseHostStates
        int nProbePort = kProbePort;
        bool bHostUp = true;
        // A reconnect failed while no connection was valid, and none has
        // succeeded since (NoteConnectResult).
        bool bUnreachable = false;
        // The entry's latest connect failed (a connection that still
        // looks valid may have lost the server unnoticed).
        bool bLastConnectFailed = false;
        int nCursor = 0;    // next index of the round robin
        int nPoolSize = 0;  // configured number of connections
        int nType = 0;
        // Connection parameters copied into every new object.
        std::string sDriver, sHost, sInstance, sUser, sPassword, sDatabase;
        long nPort = 0;
    };

    // Guards everything below.  Taken by the event writer (with its own lock
    // released), under the application's stop lock and under the services'
    // load mutexes; under it only the objects'
    // isValid and IsExclusivelyHeld (their bulk lock), their statement-info
    // lock, the plug-in's CreateDatabaseObject (g_SerialLock) and the
    // logger.  Never connect, run a statement or sleep under it.
    std::mutex m_Lock;
    std::string m_sLibraryDirectory;  // empty or ending in '/'
    std::map<long, DatabaseEntry> m_Databases;
    std::string m_sLastError;
    std::vector<DriverEntry> m_Drivers;
    // True once a dedicated connection (the last of each pool, reserved for
    // long-running work) has been added.
    bool m_bDedicatedConnection = false;
    // AddDatabase's echo of a failed connect (SetConnectFailureEcho).
    bool m_bEchoConnectFailures = true;
    // The limit of every GetConnection's wait (max: none) and whether a
    // caller has answered null at it.
    Clock::time_point m_tWaitLimit = Clock::time_point::max();
    bool m_bWaitLimitReached = false;

private:
    // A new object of the entry's plug-in with the entry's parameters, or
    // null (with the creation function missing, *pbNoFunction is set).
    ApiDatabase* CreateObject(DatabaseEntry& entry, bool* pbNoFunction);
    // Step of AddDatabase for a new id: loads the type's plug-in into the
    // loader and checks its version; 0 or the result to give.
    int LoadDriver(int nType, CPlatformLibraryLoader& library);
    // Reconnects the object of the id's entry unless another thread is
    // connecting it; the manager lock (held by the caller in the lock
    // object) is released around the connect.  Says when the database has
    // become unreachable or reachable again (NoteConnectResult).
    void ReconnectUnlocked(std::unique_lock<std::mutex>& lock, long nId, DatabaseEntry& entry,
                           ApiDatabase* pDatabase);
    // After a reconnect of the entry's object (under the manager lock): a
    // failed one while no connection of the entry is valid makes the
    // database unreachable, a successful one reachable again.  Each change
    // is written to the system log once: at error level
    // "QVERR_SYSTEM_DATABASE_UNREACHABLE" (id 0) or "QVERR_DATABASE_UNREACHABLE"
    // with the driver's text, at information level
    // "QVMSG_SYSTEM_DATABASE_REACHABLE" or "QVMSG_DATABASE_REACHABLE".
    void NoteConnectResult(long nId, DatabaseEntry& entry, ApiDatabase* pDatabase, bool bConnected);
    // Counts one retry, logs by the retry rule, sleeps until the next try
    // or the deadline, whichever is first (lock released).  With isFree the
    // sleep also ends as soon as it answers true, asked under the lock
    // every kFreeCheckMs (or once the deadline or the wait limit passed).
    void CountRetry(std::unique_lock<std::mutex>& lock, long& nRetries, Clock::time_point tDeadline,
                    const std::function<bool()>& isFree = nullptr);
    // Whether the caller's deadline or the wait limit has passed (under the
    // manager lock).
    bool DeadlinePassed(Clock::time_point tDeadline);
    // Null for a caller at its deadline; records the wait limit as reached
    // when it is the limit that has passed (under the manager lock).
    ApiDatabase* GiveUp();
    // Whether a wait limit is set and the entry's database is away (its
    // latest connect failed); under the manager lock.
    bool AwayUnderWaitLimit(const DatabaseEntry& entry) const;
    // Null, recording the wait limit as reached (under the manager lock).
    ApiDatabase* GiveUpAway();
    // Whether a pooled object may be handed out now: not being connected,
    // valid, and not held by a caller for itself.
    static bool IsUsable(ApiDatabase* pDatabase);
};
