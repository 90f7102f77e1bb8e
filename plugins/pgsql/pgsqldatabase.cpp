// The connection itself: connecting, closing, errors, the exclusive hold.
#include "plugins/pgsql/pgsqldatabase.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "plugins/pgsql/pgsqlresultset.h"
#include "plugins/pgsql/pgsqltext.h"

namespace {

// Seconds a connection attempt may take (libpq's connect_timeout, per
// address): a server that accepts and never answers makes Connect fail
// instead of holding its caller, a stop included, for good.  5, or fewer
// where the environment's QV_PGSQL_CONNECT_SECONDS is a digit from 2 (libpq's
// least) to 5: the tests' short wait, never a longer one.
const char* ConnectTimeoutSeconds()
{
    // Only a single digit passes: "3" is used, while "1", "9", "30" and an empty value fall back
    // to "5".
    const char* psz = getenv("QV_PGSQL_CONNECT_SECONDS");
    if (psz != nullptr && psz[0] >= '2' && psz[0] <= '5' && psz[1] == '\0')
        return psz;
    return "5";
}

// Server notices and warnings are discarded, not printed.
void MyNoticeProc(void* /*pArgument*/, const char* /*pszMessage*/) {}

// Why the server's session settings do not fit the driver's escaping, or "".
std::string SessionProblem(PGconn* pConnection)
{
    // libpq keeps the values that the server itself reports, so this checks what the session
    // really uses, not what Connect asked for.
    const char* pszEncoding = PQparameterStatus(pConnection, "client_encoding");
    if (pszEncoding == nullptr || strcmp(pszEncoding, "UTF8") != 0)
        return std::string("the server did not set the client encoding to UTF8 (it reports ") +
               (pszEncoding != nullptr ? pszEncoding : "nothing") + ")";
    // The result is not examined: if the SET fails, the reported value stays "on" and the next
    // test catches it.
    PGresult* pResult = PQexec(pConnection, "SET standard_conforming_strings = off");
    PQclear(pResult);
    const char* pszStrings = PQparameterStatus(pConnection, "standard_conforming_strings");
    if (pszStrings == nullptr || strcmp(pszStrings, "off") != 0)
        return std::string("the server did not turn standard_conforming_strings off (it reports ") +
               (pszStrings != nullptr ? pszStrings : "nothing") + ")";
    return std::string();
}

} // namespace

CPgSQLDatabase::CPgSQLDatabase(DBErrorHandler* pErrorHandler) : ApiDatabase(pErrorHandler) {}

CPgSQLDatabase::~CPgSQLDatabase()
{
    std::lock_guard<std::mutex> lock(m_StatementLock);
    DisconnectLocked();
}

int CPgSQLDatabase::GetLastError()
{
    return m_Errors.GetErrorNumber();
}

const char* CPgSQLDatabase::GetErrorString()
{
    return m_Errors.GetErrorText();
}

int CPgSQLDatabase::Connect(const char* pszHost, const char* /*pszInstance*/, const char* pszUser,
                            const char* pszPassword, const char* pszDatabase, long nPort,
                            const char* /*pszDriver*/)
{
    // Held through the whole attempt, so statements of other threads on this object wait until it
    // succeeds or fails.
    std::lock_guard<std::mutex> lock(m_StatementLock);
    // The old connection is gone even if the new attempt fails, and a transaction open on it
    // counts as lost.
    DisconnectLocked();

    // Each value is one keyword's value: libpq never parses it for further
    // options.  An empty value leaves the keyword to libpq's defaults.
    const std::string sPort = std::to_string(nPort > 0 ? nPort : 5432L);
    // Keywords and values are paired by position and both arrays end in null, so an entry must be
    // added to or removed from both at the same place.
    const char* const keys[] = {"host", "user", "password", "dbname", "port", "client_encoding",
                                "connect_timeout", nullptr};
    const char* const values[] = {pszHost != nullptr ? pszHost : "",
                                  pszUser != nullptr ? pszUser : "",
                                  pszPassword != nullptr ? pszPassword : "",
                                  pszDatabase != nullptr ? pszDatabase : "",
                                  sPort.c_str(),
                                  "UTF8",
                                  ConnectTimeoutSeconds(),
                                  nullptr};
    // The last argument, 0, keeps libpq from expanding a database name that looks like a
    // connection string.
    PGconn* pConnection = PQconnectdbParams(keys, values, 0);
    if (pConnection == nullptr) {
        m_Errors.SetError(1, "out of memory");
        return -1;
    }
    if (PQstatus(pConnection) == CONNECTION_BAD) {
        // The text is copied before PQfinish, which frees the message along with the connection; a
        // failed connection object still has to be finished.
        m_Errors.SetError(1, pgsqltext::TrimmedRight(PQerrorMessage(pConnection)).c_str());
        PQfinish(pConnection);
        return -1;
    }
    PQsetNoticeProcessor(pConnection, MyNoticeProc, this);
    const std::string sProblem = SessionProblem(pConnection);
    if (!sProblem.empty()) {
        m_Errors.SetError(1, sProblem.c_str());
        PQfinish(pConnection);
        return -1;
    }
    // Published only after the session checks passed, so no statement ever runs on a session with
    // the wrong string rules.
    m_pConnection = pConnection;
    m_bValid.store(true);
    return 0;
}

void CPgSQLDatabase::Disconnect()
{
    std::lock_guard<std::mutex> lock(m_StatementLock);
    DisconnectLocked();
}

// Closes the connection and resets everything tied to its session. The caller holds the statement
// lock. It also works without a connection, clearing whatever state is left.
void CPgSQLDatabase::DisconnectLocked()
{
    if (m_pConnection != nullptr) {
        PQfinish(m_pConnection);
        m_pConnection = nullptr;
    }
    m_bValid.store(false);
    // The server rolled the open transaction back: its thread must learn
    // that before it runs anything else on this object.
    if (m_bTransactionOpen)
        m_LostTransactionOwner = m_HoldOwner;
    // Cleared only after the owner was copied to m_LostTransactionOwner; RefreshHold below erases
    // m_HoldOwner and wakes the waiting threads, which then find no connection.
    m_bTransactionOpen = false;
    SetCopyActive(false);
    m_sCopyRefusal.clear();
    RefreshHold();
}

bool CPgSQLDatabase::isValid()
{
    return m_bValid.load();
}

// Doubles as a liveness test: with a null buffer or size 0 the query still runs and the answer is
// still true or false.
bool CPgSQLDatabase::GetVersion(char* pszBuffer, unsigned nSize)
{
    static const char kQuery[] = "SELECT version()";
    PGresult* pResult = Run(kQuery, kQuery, Wait::Never);
    if (pResult == nullptr)
        return false;
    std::unique_ptr<CPgSQLResultSet> pRows(new CPgSQLResultSet(this, pResult));
    // Next returns 0 when it has moved to a row.
    if (pRows->Next() != 0)
        return false;
    if (pszBuffer != nullptr && nSize > 0)
        pRows->getString(0, pszBuffer, static_cast<int>(nSize));
    return true;
}

void CPgSQLDatabase::ConstructLimitStatement(std::string& sSQL, unsigned nCount)
{
    char szLimit[32];
    // A count of 20 appends " LIMIT 20"; 0 appends " LIMIT 0", which yields no rows rather than
    // all of them. The longest text, with ten digits, is 17 characters and fits the buffer.
    snprintf(szLimit, sizeof(szLimit), " LIMIT %u", nCount);
    sSQL += szLimit;
}

bool CPgSQLDatabase::SupportsStatementPreparation()
{
    return false;
}

ApiDriverStatement* CPgSQLDatabase::PrepareStatement(const char*)
{
    return nullptr;
}

bool CPgSQLDatabase::IsExclusivelyHeld()
{
    return m_bHeld.load();
}

void CPgSQLDatabase::DecrementCount(std::atomic<int32_t>& nCount)
{
    int32_t n = nCount.load();
    // A failed exchange reloads n, so the test against 0 is repeated on the current value. With
    // the count at 1 and two threads decrementing, one stores 0 and the other then sees 0 and
    // stops, never reaching -1.
    while (n > 0 && !nCount.compare_exchange_weak(n, n - 1)) {
    }
}

// ------------------------------------------------------------------ hold

bool CPgSQLDatabase::HeldByOtherThread() const
{
    // The owner has a meaning only while one of the two flags is set, and all three are read under
    // the statement lock.
    return (m_bCopyActive || m_bTransactionOpen) && m_HoldOwner != std::this_thread::get_id();
}

void CPgSQLDatabase::WaitWhileHeldByOtherThread(std::unique_lock<std::mutex>& lock)
{
    // The condition is tested again after each wake-up, because another waiter may have started a
    // hold of its own first. A closed connection also ends the wait, so callers must check
    // m_pConnection afterwards.
    while (m_pConnection != nullptr && HeldByOtherThread())
        m_HoldEnded.wait_for(lock, std::chrono::seconds(30));
}

// Keeps the driver's flag and the base's m_bBulkActive in step, each under its own lock. The hold
// is not recomputed here: callers must follow with RefreshHold, directly or through
// DisconnectLocked.
void CPgSQLDatabase::SetCopyActive(bool bActive)
{
    m_bCopyActive = bActive;
    {
        std::lock_guard<std::mutex> bulk(m_BulkLock);
        m_bBulkActive = bActive;
    }
    // Notified after m_BulkLock is released, so a woken thread can take it straight away.
    m_BulkCondition.notify_all();
}

// Derives the hold from libpq's view of the session instead of parsing statements. After BEGIN the
// state is INTRANS and the calling thread becomes owner; after COMMIT it is IDLE and RefreshHold
// releases the connection.
void CPgSQLDatabase::AfterExchange()
{
    if (m_pConnection == nullptr)
        return;
    if (PQstatus(m_pConnection) == CONNECTION_BAD) {
        DisconnectLocked();
        return;
    }
    // In a transaction, failed in one, or still inside a command (a COPY
    // that a caller started through ExecuteSQL): the session is not free.
    const PGTransactionStatusType status = PQtransactionStatus(m_pConnection);
    const bool bOpen = status == PQTRANS_INTRANS || status == PQTRANS_INERROR ||
                       status == PQTRANS_ACTIVE;
    // The owner is set only when a hold begins; one that already exists keeps the thread it
    // started with.
    if (bOpen && !m_bTransactionOpen && !m_bCopyActive)
        m_HoldOwner = std::this_thread::get_id();
    m_bTransactionOpen = bOpen;
    RefreshHold();
}

// Must run after each change of either flag: it updates the lock-free mirror and, when neither is
// set, forgets the owner and wakes all waiters.
void CPgSQLDatabase::RefreshHold()
{
    const bool bHeld = m_bCopyActive || m_bTransactionOpen;
    m_bHeld.store(bHeld);
    if (!bHeld) {
        m_HoldOwner = std::thread::id();
        m_HoldEnded.notify_all();
    }
}

// ------------------------------------------------------- refusals, reports

void CPgSQLDatabase::NoteEscapeFailure(const std::string& sReason)
{
    // Stored apart from m_Errors, so a later SetError there cannot erase the pending failure.
    m_EscapeFailures.SetError(1, sReason.c_str());
}

std::string CPgSQLDatabase::TakeEscapeFailure()
{
    if (m_EscapeFailures.GetErrorNumber() == 0)
        return std::string();
    std::string sReason = "a value could not be escaped (";
    sReason += m_EscapeFailures.GetErrorText();
    sReason += ")";
    // Number 0 marks the failure as taken, so one failed escape refuses one statement and not
    // those after it.
    m_EscapeFailures.SetError(0, "");
    return sReason;
}

// Checks in order: a failed escape, the thread's own COPY, a lost transaction. It has side
// effects, taking the escape failure and possibly ending the lost state, so it must be called once
// per statement.
std::string CPgSQLDatabase::RefusalForThisThread(const char* pszSQL)
{
    std::string sReason = TakeEscapeFailure();
    if (!sReason.empty())
        return sReason;
    const std::thread::id self = std::this_thread::get_id();
    if (m_bCopyActive && m_HoldOwner == self)
        return "this thread's bulk insert is active on the connection";
    // An empty id means that no transaction was lost; it never equals a running thread's id.
    if (m_LostTransactionOwner == self) {
        switch (pgsqltext::TransactionEndOf(pszSQL)) {
        case pgsqltext::TransactionEnd::Rollback:
            // A rollback asks for what has already happened, so it passes and frees the thread for
            // new work.
            m_LostTransactionOwner = std::thread::id();
            return std::string();
        case pgsqltext::TransactionEnd::Commit:
            // The commit is refused because its work is gone, but it does end the transaction: a
            // thread that lost its connection after BEGIN has its INSERT refused, then its COMMIT,
            // and the next statement passes.
            m_LostTransactionOwner = std::thread::id();
            return "the connection was closed inside this transaction, which the server rolled back";
        case pgsqltext::TransactionEnd::None:
            break;
        }
        return "the connection was closed inside this thread's transaction; statements are "
               "refused until it is ended";
    }
    return std::string();
}

// Sets the thread's error at once but only notes the log line in later, since the caller still
// holds the statement lock.
void CPgSQLDatabase::Refuse(const std::string& sReason, const char* pszShown, Deferred& later)
{
    const std::string sText = "Statement not sent: " + sReason;
    m_Errors.SetError(7, (sText + " (" + pszShown + " )").c_str());
    later.bLog = true;
    later.sLogText = sText;
    later.sLogStatement = pszShown;
}

// Call it with the statement lock released: the mutex is not recursive, so an error handler that
// called back into this object would otherwise deadlock.
void CPgSQLDatabase::RunDeferred(const Deferred& later)
{
    if (later.bLog)
        LogError(later.sLogText.c_str(), later.sLogStatement.c_str());
    if (later.bReport && m_pErrorHandler != nullptr)
        m_pErrorHandler->ReportDatabaseError(later.nStatus, later.sReportMessage.c_str(),
                                             later.sReportStatement.c_str());
}
