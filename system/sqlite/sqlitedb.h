// CSQLiteDB: one local SQLite database file and its connection.
//
// Files are read and written through this system's header layer
// (sqliteheader.h).  Statements come from CreateStatement, CreateQuery and
// CreateTransaction (sqlitestatement.h); failures are reported as messages
// of the caller's CApiError ("SQLITEDB_ERR_*", sqliteerror.h, argument {0}
// the name given at construction), never thrown.
//
// Concurrency: one mutex per database.  Open, Close and CloseAndDelete hold
// it while they work; every statement holds it from its creation to its
// destruction.  So at most one statement of a database exists at a time;
// other threads that create a statement, open or close wait until it is
// destroyed.  A thread that still holds a statement and asks for another one,
// or opens or closes the database, gets "SQLITEDB_ERR_STATEMENT_STILL_OPEN"
// instead of waiting for itself.  Different databases share nothing.  A
// caller holds the mutex between its calls on a statement, so it must not
// wait for another thread's statement of the same database meanwhile.
// Under the mutex the SQLite library's own mutexes and the resource
// reader's lock (messages) are taken, and CloseAndDelete calls
// platformfs::FileDelete (with its file-system change hook).
//
// Lifetime: a database object must outlive the statements it handed out.
#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

class CApiError;
class CSQLitePreparedStatement;
class CSQLitePreparedQuery;
class CSQLiteTransaction;
struct sqlite3;

class CSQLiteDB {
public:
    // The busy timeout Open gives the connection: one step of a statement
    // waits at most this long for a lock held by another connection.
    static constexpr int kDefaultBusyTimeoutMs = 60000;

    // Stores the name (null reads as empty); the database is closed.
    explicit CSQLiteDB(const char* pszName);
    // Closes an open connection; a failure is not reported.
    virtual ~CSQLiteDB();
    CSQLiteDB(const CSQLiteDB&) = delete;
    CSQLiteDB& operator=(const CSQLiteDB&) = delete;

    // Opens the file read-write, creating it (empty) when missing, with the
    // busy timeout.  The path is a plain file name, never a "file:" URI (one
    // beginning with "file:" is opened as "./file:...").
    // Fails with "SQLITEDB_ERR_DATABASE_ALREADY_OPEN" on an open database
    // (which stays as it is) and with the mapped SQLite error when the
    // library cannot open the file; a failed Open leaves the database closed.
    // A file with a foreign header opens; its first statement fails with
    // "SQLITEDB_ERR_NOTADB".
    bool Open(const char* pszPath, CApiError& err);
    // Closes the connection; true also when nothing was open.  On failure the
    // connection stays open.
    bool Close(CApiError& err);
    // Closes, then deletes the file that Open opened (platform FileDelete,
    // whose error is reported); true with nothing deleted when nothing was
    // open.
    bool CloseAndDelete(CApiError& err);
    bool IsOpen() const { return m_bOpen.load(); }

    // Runs "PRAGMA synchronous=OFF": writes are no longer forced to the disk.
    // False only when the statement cannot be made (closed database, ...);
    // whether the run itself worked is not looked at.
    bool SetSynchronousOff(CApiError& err);

    // A compiled statement, query or transaction for the first SQL statement
    // of pszSql, owned by the caller; null on failure:
    // "SQLITEDB_ERR_DB_IS_NOT_OPEN", "SQLITEDB_ERR_STATEMENT_STILL_OPEN", or
    // the mapped error of compiling ("SQLITEDB_ERR_MISUSE" for a text of
    // blanks and comments only; for a statement and a transaction followed
    // by " (" + pszSql + ")").  Each waits until no other thread
    // holds a statement of this database.  A transaction begins before its
    // statement is compiled (see CSQLiteTransaction).
    std::unique_ptr<CSQLitePreparedStatement> CreateStatement(const char* pszSql, CApiError& err);
    std::unique_ptr<CSQLitePreparedQuery> CreateQuery(const char* pszSql, CApiError& err);
    std::unique_ptr<CSQLiteTransaction> CreateTransaction(const char* pszSql, CApiError& err);

    // The busy timeout of later Opens (milliseconds; 0 or less: no waiting).
    // For callers that cannot wait a minute per step.
    void SetBusyTimeout(int nMilliseconds) { m_nBusyTimeoutMs.store(nMilliseconds); }

    const std::string& GetName() const { return m_sName; }

private:
    friend class CSQLitePreparedStatement;
    friend class CSQLiteTransaction;

    // Holds the database mutex for its lifetime and marks the holding thread.
    class CHold {
    public:
        explicit CHold(CSQLiteDB& db);
        ~CHold();
        CHold(const CHold&) = delete;
        CHold& operator=(const CHold&) = delete;

    private:
        CSQLiteDB& m_Db;
    };

    // True when the calling thread holds the mutex.
    bool HeldByThisThread() const { return m_Holder.load() == std::this_thread::get_id(); }
    // "SQLITEDB_ERR_STATEMENT_STILL_OPEN" when the calling thread holds the
    // mutex already (it would wait for itself); true otherwise.
    bool CheckNotHeld(CApiError& err) const;
    // Closes the connection; the mutex is held.
    bool CloseHeld(CApiError& err);
    template <class T>
    std::unique_ptr<T> Create(const char* pszSql, CApiError& err);

    const std::string m_sName;
    // See "Concurrency" above.  No other database's mutex is taken under it.
    std::mutex m_Mutex;
    std::atomic<std::thread::id> m_Holder{};
    // Guarded by m_Mutex.
    sqlite3* m_pConnection = nullptr;
    std::string m_sPath;
    // Mirrors m_pConnection != nullptr for IsOpen without the mutex.
    std::atomic<bool> m_bOpen{false};
    std::atomic<int> m_nBusyTimeoutMs{kDefaultBusyTimeoutMs};
};
