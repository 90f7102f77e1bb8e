// CSQLiteTransaction: a statement run inside a transaction that begins when
// the object is made (CSQLiteDB::CreateTransaction, "BEGIN TRANSACTION") and
// ends when it is destroyed.  Binding and executing as for every statement
// (sqlitestatement.h), repeatedly.
//
// The transaction commits at destruction whatever its operations did: rows
// that an earlier or later Execute wrote stay, also when another one failed.
// Only a commit that fails (the database stays locked by readers through
// every retry) rolls back, so that the connection leaves the transaction.
// Nothing of this is reported: the caller learns of failures from the
// operations themselves.
#pragma once

#include "system/sqlite/sqlitestatement.h"

class CSQLiteTransaction : public CSQLitePreparedStatement {
public:
    // Ends the transaction as described above, then finalizes the statement.
    // A transaction whose BEGIN failed, or that SQLite ended itself, is not
    // ended here: it never ends one it did not begin.
    ~CSQLiteTransaction() override;

    // Runs the statement inside the transaction.  When SQLite has already
    // ended the transaction itself (some failures roll it back at once), the
    // statement is not run, so that it cannot change the file on its own:
    // "SQLITEDB_ERR_TRANSACTION_ENDED".
    bool Execute(CApiError& err) override;

private:
    friend class CSQLiteDB;
    explicit CSQLiteTransaction(CSQLiteDB& db) : CSQLitePreparedStatement(db) {}

    // Runs "BEGIN TRANSACTION"; the mapped error followed by
    // " (BEGIN TRANSACTION)" on failure.
    bool Begin(CApiError& err);
    // Runs the statement text with the busy retries of a step.
    int RunWithRetries(const char* pszSql);

    bool m_bBegun = false;
};
