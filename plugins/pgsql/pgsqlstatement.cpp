// Statements: ExecuteQuery and ExecuteSQL, each one round trip of literal SQL;
// ExecuteQueryWithValues, one round trip with its values sent apart.
#include <atomic>
#include <cstring>
#include <ctime>

#include "plugins/pgsql/pgsqldatabase.h"
#include "plugins/pgsql/pgsqlresultset.h"
#include "plugins/pgsql/pgsqltext.h"

namespace {

// Counts a call for as long as it runs.
class CCallCount {
public:
    // The count goes up here and down in the destructor, so early returns and exceptions cannot
    // leave it raised. Copying is deleted because a copy would lower the count a second time.
    explicit CCallCount(std::atomic<int32_t>& nCount) : m_nCount(nCount) { ++m_nCount; }
    ~CCallCount() { CPgSQLDatabase::DecrementCount(m_nCount); }
    CCallCount(const CCallCount&) = delete;
    CCallCount& operator=(const CCallCount&) = delete;

private:
    std::atomic<int32_t>& m_nCount;
};

} // namespace

// Without a template the server's full message is returned. With one, the terse form drops detail,
// hint and context, which may repeat data, and quoted parts that the template does not contain are
// masked.
std::string CPgSQLDatabase::ResultMessage(const PGresult* pResult, const char* pszTemplate)
{
    if (pszTemplate == nullptr)
        return pgsqltext::TrimmedRight(PQresultErrorMessage(pResult));
    char* pszTerse = PQresultVerboseErrorMessage(pResult, PQERRORS_TERSE, PQSHOW_CONTEXT_NEVER);
    const std::string sMessage = pgsqltext::TrimmedRight(pszTerse);
    PQfreemem(pszTerse);
    return pgsqltext::HideQuotedValues(sMessage, pszTemplate);
}

ApiResultSet* CPgSQLDatabase::ExecuteQuery(const char* pszSQL)
{
    return ExecuteQueryShown(pszSQL, pszSQL);
}

int CPgSQLDatabase::ExecuteSQL(const char* pszSQL, long /*nReserved*/)
{
    return ExecuteSQLShown(pszSQL, pszSQL);
}

// Null means failure. A statement that yields no rows still gives a result set, which the caller
// must delete.
ApiResultSet* CPgSQLDatabase::ExecuteQueryShown(const char* pszSQL, const char* pszShown)
{
    PGresult* pResult = Run(pszSQL, pszShown, Wait::ForHold);
    return pResult != nullptr ? new CPgSQLResultSet(this, pResult) : nullptr;
}

bool CPgSQLDatabase::SupportsSeparateValues()
{
    return true;
}

ApiResultSet* CPgSQLDatabase::ExecuteQueryWithValues(const char* pszSQL, const std::vector<const char*>& values,
                                                     const char* pszShown)
{
    PGresult* pResult = Run(pszSQL, pszShown, Wait::ForHold, &values);
    return pResult != nullptr ? new CPgSQLResultSet(this, pResult) : nullptr;
}

int CPgSQLDatabase::ExecuteSQLShown(const char* pszSQL, const char* pszShown)
{
    PGresult* pResult = Run(pszSQL, pszShown, Wait::ForHold);
    if (pResult == nullptr)
        return -1;
    PQclear(pResult);
    return 0;
}

// Common path of the statement methods: pszSQL is what gets sent, pszShown is what logs and errors
// display, and a null pszShown falls back to the SQL itself.
PGresult* CPgSQLDatabase::Run(const char* pszSQL, const char* pszShown, Wait wait,
                              const std::vector<const char*>* pValues)
{
    const char* pszText = pszSQL != nullptr ? pszSQL : "";
    const char* pszShow = pszShown != nullptr ? pszShown : pszText;
    // Declared before the lock, so the count includes calls still waiting for the mutex and drops
    // only after the deferred work is done.
    CCallCount calls(m_nCallsInProgress);
    Deferred later;
    PGresult* pResult = nullptr;
    {
        std::unique_lock<std::mutex> lock(m_StatementLock);
        pResult = RunLocked(lock, pszText, pszShow, wait, later, pValues);
    }
    // Logging and reporting wait until the mutex is released, so a slow or re-entrant receiver
    // does not run under it.
    RunDeferred(later);
    return pResult;
}

// Needs the lock held on entry. On failure it returns null and leaves in later what is to be
// logged or reported; on success the caller owns the result and must clear it.
PGresult* CPgSQLDatabase::RunLocked(std::unique_lock<std::mutex>& lock, const char* pszSQL,
                                    const char* pszShown, Wait wait, Deferred& later,
                                    const std::vector<const char*>* pValues)
{
    if (wait == Wait::Never) {
        // Wait::Never gives up here silently: later stays untouched, so null comes back without a
        // log entry.
        if (HeldByOtherThread())
            return nullptr;
    } else {
        WaitWhileHeldByOtherThread(lock);
    }
    // The refusal and the connection are examined after the wait, so they reflect the state at the
    // moment this thread may proceed.
    const std::string sRefusal = RefusalForThisThread(pszSQL);
    if (!sRefusal.empty()) {
        Refuse(sRefusal, pszShown, later);
        return nullptr;
    }
    if (m_pConnection == nullptr) {
        later.bLog = true;
        later.sLogText = "Database connection failed";
        later.sLogStatement = pszShown;
        return nullptr;
    }
    if (!pgsqltext::IsValidUtf8(pszSQL, strlen(pszSQL))) {
        Refuse("the statement is not valid UTF-8", pszShown, later);
        return nullptr;
    }
    if (pValues != nullptr) {
        // A null entry stands for SQL NULL in PQexecParams and has no text to check.
        for (const char* pszValue : *pValues) {
            if (pszValue != nullptr && !pgsqltext::IsValidUtf8(pszValue, strlen(pszValue))) {
                Refuse("a value is not valid UTF-8", pszShown, later);
                return nullptr;
            }
        }
    }

    RecordStatement(pszShown, time(nullptr));
    ++m_nStatementsExecuting;
    // PQexec accepts several statements in one string, PQexecParams just one. The null type array
    // lets the server infer the types, the null lengths mean NUL-terminated text values, and the
    // final 0 asks for results as text, the form the result set's getters decode.
    PGresult* pResult =
        pValues == nullptr
            ? PQexec(m_pConnection, pszSQL)
            : PQexecParams(m_pConnection, pszSQL, static_cast<int>(pValues->size()), nullptr, pValues->data(),
                           nullptr, nullptr, 0);
    DecrementCount(m_nStatementsExecuting);
    AfterExchange();

    // libpq returns no result at all when, for instance, memory runs out, so there is no status or
    // result message to read.
    if (pResult == nullptr) {
        later.bLog = true;
        later.sLogText = "Failed to execute query";
        later.sLogStatement = pszShown;
        return nullptr;
    }
    const ExecStatusType status = PQresultStatus(pResult);
    // Empty query, command done, rows, copy out, copy in.
    if (status < PGRES_BAD_RESPONSE)
        return pResult;

    // When the shown text differs from the SQL sent, the shown text acts as the template and
    // values missing from it are masked. The message is a copy, so it outlives the PQclear below.
    const std::string sMessage = ResultMessage(pResult, strcmp(pszSQL, pszShown) != 0 ? pszShown : nullptr);
    PQclear(pResult);
    m_Errors.SetError(static_cast<int32_t>(status), (sMessage + " (" + pszShown + " )").c_str());
    // A fatal error, the usual status of a rejected statement, is logged; any other failing status
    // is reported with its number instead.
    if (status == PGRES_FATAL_ERROR) {
        later.bLog = true;
        later.sLogText = sMessage;
        later.sLogStatement = pszShown;
    } else {
        later.bReport = true;
        later.nStatus = static_cast<int>(status);
        later.sReportMessage = sMessage;
        later.sReportStatement = pszShown;
    }
    return nullptr;
}
