// CPgSQLDatabase: one connection of the PostgreSQL driver plug-in over libpq.
//
// Every statement is sent as literal SQL text (the driver does not prepare
// statements); the session runs with standard_conforming_strings off, which
// every escaping rule below assumes.  One object may be used by several
// threads: the statement lock serialises every libpq call on the connection.
//
// Exclusive hold: while a bulk insert is active or a transaction is open,
// the connection belongs to the thread that started it.  Statements of other
// threads wait until the hold ends (re-checking every 30 seconds), and
// IsExclusivelyHeld tells the database manager not to hand it out.
//
// Failing unsent: a statement is refused before it reaches the server, with
// error 7 and a text that begins "Statement not sent: ", when
//   - a value escaped for it on this object by the same thread could not be
//     escaped (no connection, text that is not UTF-8, a libpq escape error);
//     the escape then writes an empty output, never an empty literal;
//   - the statement text is not valid UTF-8;
//   - the calling thread's own bulk insert is active on the connection;
//   - the connection was closed inside the calling thread's transaction and
//     that transaction has not been ended yet (a COMMIT then fails, a
//     ROLLBACK passes), so that no later statement runs outside the
//     transaction it was written for.
//
// What the connection shows of a statement (log lines, error texts, the last
// statement, error reports) is the text given as "shown": for statements of
// ApiPreparedStatement the template with ":Name" placeholders.  When that
// differs from the text sent, server messages are taken in their terse form
// (no statement line, no detail) with the quoted values the template does not
// hold hidden (pgsqltext::HideQuotedValues); so are the messages of a failed
// COPY, whose rows are data.
//
// Lock order: the statement lock, then the base's m_BulkLock or
// m_StatementInfoLock (both leaves).  Log lines and error reports are
// written after the statement lock is released.
#pragma once

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <libpq-fe.h>

#include "ombrixapi/apidatabase.h"
#include "qvlocale/threaderror.h"

class CPgSQLDatabase : public ApiDatabase {
public:
    // Unconnected; pErrorHandler (may be null, not owned) receives the
    // reports of failed bulk inserts and of failure statuses other than 7,
    // and the driver's log lines.
    explicit CPgSQLDatabase(DBErrorHandler* pErrorHandler);
    // Closes the connection.  Result sets may outlive the object.
    ~CPgSQLDatabase() override;

    // The calling thread's last error on this object: 1 connect failure,
    // 7 statement failure (or refused unsent), another libpq result status,
    // or 1 for a failed end of a bulk insert.
    int GetLastError() override;
    const char* GetErrorString() override;
    // Connects with PQconnectdbParams: host (a name, an address or a socket
    // directory), user, password, database name each passed as one value
    // (no value can add options), port 5432 when nPort <= 0.  The instance
    // and the driver are ignored.  An attempt that has not completed within
    // 5 seconds per address of the host fails (error 1), so a server that
    // accepts and never answers holds no caller for long.  Closes an
    // earlier connection first.  The
    // session gets client encoding UTF8 and standard_conforming_strings off;
    // when the server does not confirm both, the connection is closed and
    // the result is -1 with error 1, as for a refused connection.
    int Connect(const char* pszHost, const char* pszInstance, const char* pszUser,
                const char* pszPassword, const char* pszDatabase, long nPort,
                const char* pszDriver) override;
    // Closes the connection, ending any hold (an open transaction of a
    // thread counts as lost for that thread).
    void Disconnect() override;
    // "SELECT version()": false when it fails, yields no row, or the
    // connection is held by another thread (a keep-alive never waits).
    bool GetVersion(char* pszBuffer, unsigned nSize) override;
    // Appends " LIMIT n".
    void ConstructLimitStatement(std::string& sSQL, unsigned nCount) override;
    // A connection exists and libpq has not found it broken.  Lock-free.
    bool isValid() override;
    bool SupportsStatementPreparation() override;         // false
    ApiDriverStatement* PrepareStatement(const char*) override;  // null
    // E'<escaped>' (bRaw false) or the escaped text (bRaw true; "NULL" for
    // an empty input).  The text ends at nLength or its first NUL.  The
    // output holds 2 x nLength + 5 bytes.  On failure the output is empty
    // and the calling thread's next statement on this object fails unsent.
    void EscapeString(char* pszOut, const char* pszIn, int nLength, bool bRaw) override;
    // bRaw: the bare octal form of pgsqltext::WriteBareBinary ("NULL" for no
    // bytes), no connection needed.  Otherwise E'<PQescapeByteaConn>', E''
    // for no bytes; on failure as EscapeString.  Output 5 x nLength + 4.
    void EscapeBinary(char* pszOut, const char* pszIn, int nLength, bool bRaw) override;
    // pgsqltext::WriteLikePattern; the output holds 4 x strlen + 5 bytes.
    int NativeLikeString(char* pszOut, const char* pszIn) override;
    // "%lu" of the seconds (times are integer columns); output 256 bytes.
    void Long2Time(char* pszOut, long nSeconds) override;
    // Copies the column expression (at most 255 characters and a NUL).
    void Time2Long(char* pszOut, const char* pszIn) override;
    // A new result set (the caller deletes it) or null on failure.
    ApiResultSet* ExecuteQuery(const char* pszSQL) override;
    // 0 or -1; the second argument is ignored.
    int ExecuteSQL(const char* pszSQL, long nReserved) override;
    ApiResultSet* ExecuteQueryShown(const char* pszSQL, const char* pszShown) override;
    int ExecuteSQLShown(const char* pszSQL, const char* pszShown) override;
    // True: PQexecParams with every value a text of unknown type (the server
    // infers it from where the value stands); each value must be valid
    // UTF-8, else the statement is refused unsent.
    bool SupportsSeparateValues() override;
    ApiResultSet* ExecuteQueryWithValues(const char* pszSQL, const std::vector<const char*>& values,
                                         const char* pszShown) override;

    // Bulk insert over COPY ... FROM STDIN in text form, tab-separated,
    // NULL written as NULL.  StartBulkInsert waits for another thread's hold
    // and starts the COPY (0, or -1).  BulkInsert sends one row that the
    // caller wrote in COPY text form (fields joined by GetBulkSeparator()),
    // 0 or non-zero.  A row the driver refuses (see CopyRowProblem, or a
    // failed escape) fails with -1 and makes the whole COPY fail at its end,
    // as a row the server refuses does.  EndBulkInsert ends the data: 0 when
    // the server stored every row, 1 when it refused the COPY (reported to
    // the error handler with the COPY statement), -1 without a connection or
    // an active bulk insert.  The hold ends with EndBulkInsert.
    int StartBulkInsert(const char* pszTable, const char* pszColumns) override;
    char GetBulkSeparator() override;  // '\t'
    int BulkInsert(const char* pszRow) override;
    int EndBulkInsert() override;

    // Bulk insert active or transaction open.  Lock-free.
    bool IsExclusivelyHeld() override;

    // Decrements the counter unless it is 0 already.
    static void DecrementCount(std::atomic<int32_t>& nCount);

private:
    // What a call does after it has released the statement lock.
    struct Deferred {
        bool bLog = false;
        std::string sLogText;
        std::string sLogStatement;
        bool bReport = false;
        int nStatus = 0;
        std::string sReportMessage;
        std::string sReportStatement;
    };
    enum class Wait { ForHold, Never };

    // One statement: the result (status below PGRES_BAD_RESPONSE) or null.
    // pValues: values sent apart from the text ($1, ...), or null.
    PGresult* Run(const char* pszSQL, const char* pszShown, Wait wait,
                  const std::vector<const char*>* pValues = nullptr);
    PGresult* RunLocked(std::unique_lock<std::mutex>& lock, const char* pszSQL,
                        const char* pszShown, Wait wait, Deferred& later,
                        const std::vector<const char*>* pValues = nullptr);
    void RunDeferred(const Deferred& later);
    // The server's message of a failed result.  With a template (for
    // statements whose values were put into the text sent, and for COPY
    // data): severity and primary message only, since the full form repeats
    // the statement line and its details quote values, and the quoted parts
    // that the template does not hold hidden.  Without: the full message.
    static std::string ResultMessage(const PGresult* pResult, const char* pszTemplate);
    // Stores error 7 "Statement not sent: <reason> (<shown> )" and logs it.
    void Refuse(const std::string& sReason, const char* pszShown, Deferred& later);
    // The reason why the calling thread's statement must not be sent, or "".
    std::string RefusalForThisThread(const char* pszSQL);
    // Takes the calling thread's pending escape failure ("" when none).
    std::string TakeEscapeFailure();
    void NoteEscapeFailure(const std::string& sReason);

    // Hold bookkeeping, under the statement lock.
    bool HeldByOtherThread() const;
    void WaitWhileHeldByOtherThread(std::unique_lock<std::mutex>& lock);
    void SetCopyActive(bool bActive);
    // After every exchange: closes a broken connection, else follows the
    // session's transaction state.
    void AfterExchange();
    void RefreshHold();
    void DisconnectLocked();

    PGconn* m_pConnection = nullptr;
    CThreadSpecificErrorHolder m_Errors;
    // Per thread: a failed escape not yet answered by a refused statement.
    CThreadSpecificErrorHolder m_EscapeFailures;
    long m_nBulkBytes = 0;
    std::string m_sCopyStatement;
    // Held for every libpq call of the connection, Connect included (so also
    // under the connect lock).  Under it only the base's bulk and
    // statement-info locks; log lines and the error handler come after it
    // is released.
    std::mutex m_StatementLock;

    // Under the statement lock.
    bool m_bCopyActive = false;
    std::string m_sCopyRefusal;  // why the active COPY must fail at its end
    bool m_bTransactionOpen = false;
    std::thread::id m_HoldOwner;
    std::thread::id m_LostTransactionOwner;
    std::condition_variable m_HoldEnded;

    // Mirrors for lock-free readers.
    std::atomic<bool> m_bValid{false};
    std::atomic<bool> m_bHeld{false};
};
