// Bulk insert over COPY ... FROM STDIN: rows in COPY text form, one line each.
#include <cstring>
#include <ctime>

#include "plugins/pgsql/pgsqldatabase.h"
#include "plugins/pgsql/pgsqltext.h"

// Builds the COPY statement, sends it and, once the server answers PGRES_COPY_IN, leaves the
// connection in copy mode for BulkInsert and EndBulkInsert. Every way out falls through to
// RunDeferred after the lock's scope ends, and the result stays -1 unless the COPY really began.
int CPgSQLDatabase::StartBulkInsert(const char* pszTable, const char* pszColumns)
{
    Deferred later;
    int nResult = -1;
    {
        std::unique_lock<std::mutex> lock(m_StatementLock);
        // The wait gives up the lock, so the connection may have been closed or replaced
        // meanwhile; refusal and null connection are therefore tested only afterwards.
        WaitWhileHeldByOtherThread(lock);
        std::string sStatement = "COPY ";
        sStatement += pszTable != nullptr ? pszTable : "";
        sStatement += " ( ";
        sStatement += pszColumns != nullptr ? pszColumns : "";
        // Table "t" and columns "a, b" give COPY t ( a, b ) FROM STDIN WITH DELIMITER E'\t' NULL
        // AS 'NULL'; both names go in unquoted, as SQL text. The delimiter must stay the character
        // that GetBulkSeparator returns.
        sStatement += " ) FROM STDIN WITH DELIMITER E'\\t' NULL AS 'NULL';";
        const std::string sRefusal = RefusalForThisThread(sStatement.c_str());
        if (!sRefusal.empty()) {
            Refuse(sRefusal, sStatement.c_str(), later);
        } else if (m_pConnection == nullptr) {
            later.bLog = true;
            later.sLogText = "Database connection failed";
            later.sLogStatement = pszTable != nullptr ? pszTable : "";
        } else if (!pgsqltext::IsValidUtf8(sStatement.data(), sStatement.size())) {
            Refuse("the statement is not valid UTF-8", sStatement.c_str(), later);
        } else {
            m_nBulkBytes = 0;
            // Kept in a member because the later calls quote it in their errors and reports.
            m_sCopyStatement = sStatement;
            RecordStatement(m_sCopyStatement, time(nullptr));
            ++m_nStatementsExecuting;
            PGresult* pResult = PQexec(m_pConnection, m_sCopyStatement.c_str());
            DecrementCount(m_nStatementsExecuting);
            // The status is read before PQclear frees the result; a null result counts as a fatal
            // error.
            const ExecStatusType status =
                pResult != nullptr ? PQresultStatus(pResult) : PGRES_FATAL_ERROR;
            PQclear(pResult);
            if (pResult != nullptr && status == PGRES_COPY_IN) {
                // The thread that started the COPY holds the connection (it
                // may already hold it for its transaction).
                if (!m_bTransactionOpen)
                    m_HoldOwner = std::this_thread::get_id();
                SetCopyActive(true);
                m_sCopyRefusal.clear();
                // SetCopyActive does not touch the hold itself, so the new state reaches m_bHeld
                // only through this call.
                RefreshHold();
                nResult = 0;
            } else {
                // No copy mode was entered: this either closes a broken connection or records the
                // transaction state, for example a transaction that the failed COPY has put into
                // its error state.
                AfterExchange();
                if (pResult != nullptr) {
                    static const char kFailed[] = "Failed to initialize bulk insert";
                    m_Errors.SetError(static_cast<int32_t>(status), kFailed);
                    later.bReport = true;
                    later.nStatus = static_cast<int>(status);
                    later.sReportMessage = kFailed;
                    later.sReportStatement = m_sCopyStatement;
                }
            }
        }
    }
    RunDeferred(later);
    return nResult;
}

char CPgSQLDatabase::GetBulkSeparator()
{
    return '\t';
}

// Sends one row and its line end. A refused row does not end the COPY at once: the first reason is
// kept in m_sCopyRefusal and EndBulkInsert uses it to fail the whole load.
int CPgSQLDatabase::BulkInsert(const char* pszRow)
{
    Deferred later;
    int nResult = -1;
    {
        std::lock_guard<std::mutex> lock(m_StatementLock);
        if (m_pConnection == nullptr) {
            // The connection went away during the load; clearing the state here keeps a dead COPY
            // from holding up other threads.
            SetCopyActive(false);
            RefreshHold();
            return -1;
        }
        if (!m_bCopyActive) {
            m_Errors.SetError(7, "No bulk insert is active on the connection");
            return -1;
        }
        const char* pszLine = pszRow != nullptr ? pszRow : "";
        const size_t nLength = strlen(pszLine);
        // Checked before the row's own text, because a failed escape leaves an empty output that
        // could pass for a real empty field.
        std::string sRefusal = TakeEscapeFailure();
        if (sRefusal.empty()) {
            if (const char* pszProblem = pgsqltext::CopyRowProblem(pszLine, nLength))
                sRefusal = pszProblem;
        }
        if (!sRefusal.empty()) {
            // The server never sees the row; the COPY fails at its end.
            if (m_sCopyRefusal.empty())
                m_sCopyRefusal = "a row was refused by the driver: " + sRefusal;
            Refuse(sRefusal, m_sCopyStatement.c_str(), later);
        } else if (PQputCopyData(m_pConnection, pszLine, static_cast<int>(nLength)) != 1 ||
                   PQputCopyData(m_pConnection, "\n", 1) != 1) {
            AfterExchange();
        } else {
            // The extra one is the line end: a row of 5 bytes adds 6.
            m_nBulkBytes += static_cast<long>(nLength) + 1;
            nResult = 0;
        }
    }
    RunDeferred(later);
    return nResult;
}

// Ends the COPY, or aborts it when a row was refused, then collects the server's verdict. 1 means
// the COPY ran and failed; -1 means there was nothing to end.
int CPgSQLDatabase::EndBulkInsert()
{
    Deferred later;
    int nResult = -1;
    {
        std::lock_guard<std::mutex> lock(m_StatementLock);
        // Remembered before the flag is cleared, since a second call must not send another end of
        // data.
        const bool bWasActive = m_bCopyActive;
        SetCopyActive(false);
        if (m_pConnection != nullptr && bWasActive) {
            std::string sAbort = m_sCopyRefusal;
            m_sCopyRefusal.clear();
            // Catches a value that failed to escape after the last row was sent; taking it here
            // also keeps it from refusing the thread's next, unrelated statement.
            const std::string sLate = TakeEscapeFailure();
            if (sAbort.empty() && !sLate.empty())
                sAbort = "a row was refused by the driver: " + sLate;

            ++m_nStatementsExecuting;
            std::string sMessage;
            // A non-null message makes the server fail the COPY with that text, so none of its
            // rows are stored; null ends the data normally.
            bool bStored = PQputCopyEnd(m_pConnection, sAbort.empty() ? nullptr : sAbort.c_str()) == 1;
            if (!bStored)
                sMessage = pgsqltext::TrimmedRight(PQerrorMessage(m_pConnection));
            // The COPY's own result, then null (more only after a protocol error).
            while (PGresult* pResult = PQgetResult(m_pConnection)) {
                // The results must be read until null, or libpq would still regard the COPY as
                // running and reject the next command. The first message found is the one
                // reported.
                if (PQresultStatus(pResult) != PGRES_COMMAND_OK) {
                    // Terse: the context line quotes the row's values.
                    if (sMessage.empty())
                        sMessage = ResultMessage(pResult, m_sCopyStatement.c_str());
                    bStored = false;
                }
                PQclear(pResult);
            }
            DecrementCount(m_nStatementsExecuting);
            // Comes after the last result, when the transaction state is settled: IDLE ends the
            // hold, while a COPY inside a transaction leaves it with the same thread.
            AfterExchange();
            if (bStored) {
                nResult = 0;
            } else {
                nResult = 1;
                m_Errors.SetError(1, (sMessage + " (" + m_sCopyStatement + ")").c_str());
                later.bReport = true;
                later.nStatus = 1;
                later.sReportMessage = sMessage;
                later.sReportStatement = m_sCopyStatement;
            }
        }
        // Needed for the path without an active COPY or connection, where AfterExchange did not
        // run.
        RefreshHold();
    }
    RunDeferred(later);
    return nResult;
}
