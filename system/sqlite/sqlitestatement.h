// CSQLitePreparedStatement: a compiled SQL statement of a CSQLiteDB, run with
// positional parameters.
//
// Made by CSQLiteDB::CreateStatement (and, as base, by CreateQuery and
// CreateTransaction).  The object holds its database's mutex from creation
// to destruction (see sqlitedb.h).
//
// States: ready (after creation and after every reset: parameters may be
// bound and the statement runs from its start) and used (once it has been
// run or stepped).  Binding or executing a used statement resets it first; a
// reset keeps the earlier bindings until they are bound anew.  A failure
// leaves the object usable: the next bind or execute resets it.
//
// Steps that find the database locked by another connection are retried: at
// most kMaxStepCalls calls to the library, each waiting up to the
// connection's busy timeout, before "SQLITEDB_ERR_BUSY".
#pragma once

#include <cstdint>

#include "system/sqlite/sqlitedb.h"

struct sqlite3;
struct sqlite3_stmt;

class CSQLitePreparedStatement {
public:
    // Calls of the library per step while it answers "busy".
    static constexpr int kMaxStepCalls = 10;

    // Finalizes the statement (a failure is not reported) and releases the
    // database's mutex.
    virtual ~CSQLitePreparedStatement();
    CSQLitePreparedStatement(const CSQLitePreparedStatement&) = delete;
    CSQLitePreparedStatement& operator=(const CSQLitePreparedStatement&) = delete;

    // Runs the statement to its end.  A statement that yields a row fails
    // with "SQLITEDB_ERR_ROW" (rows are read through a query).
    virtual bool Execute(CApiError& err);

    // Parameters are numbered from 1 in the order of the statement text.  A
    // failed bind reports the mapped error ("SQLITEDB_ERR_RANGE" for a
    // position the statement does not have).
    bool BindInt(unsigned nIndex, int32_t nValue, CApiError& err);
    bool BindInt64(unsigned nIndex, int64_t nValue, CApiError& err);
    // Binds the UTF-8 text up to its zero byte (null binds NULL).  With bKeep
    // the statement uses the caller's memory, which must stay unchanged until
    // the parameter is bound anew or the statement is destroyed; otherwise
    // the text is copied.
    bool BindText(unsigned nIndex, const char* pszText, bool bKeep, CApiError& err);
    // The same for nLength raw bytes; a negative length fails with
    // "SQLITEDB_ERR_MISUSE" and binds nothing.
    bool BindBlob(unsigned nIndex, const void* pData, int nLength, bool bKeep, CApiError& err);
    bool BindNull(unsigned nIndex, CApiError& err);

protected:
    // Takes the database's mutex (waiting for it); the database is open.
    explicit CSQLitePreparedStatement(CSQLiteDB& db);

    // Compiles the first statement of pszSql (the v2 interface: a failed
    // step reports its own code and text, and a schema changed by another
    // connection is compiled again); the mapped error on failure,
    // "SQLITEDB_ERR_MISUSE" for a text without a statement.
    bool Prepare(const char* pszSql, CApiError& err);
    // Resets a used statement (ready again); never fails (the library's
    // result repeats the last step's failure, reported then).
    void ResetIfUsed();
    // Steps with the busy retries; the statement is used afterwards.
    int Step();
    // Reports the mapped message of nCode with the connection's own text.
    void Fail(CApiError& err, int nCode);
    // True for SQLITE_OK; Fail otherwise.
    bool Succeeded(int nCode, CApiError& err);

    sqlite3* Connection() const { return m_Db.m_pConnection; }

    CSQLiteDB& m_Db;
    sqlite3_stmt* m_pStatement = nullptr;
    bool m_bReady = true;

private:
    friend class CSQLiteDB;

    CSQLiteDB::CHold m_Hold;
};
