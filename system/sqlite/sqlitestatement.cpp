#include "system/sqlite/sqlitestatement.h"

#include <sqlite3.h>

#include "ombrixapi/apierror.h"
#include "system/sqlite/sqliteerror.h"

CSQLitePreparedStatement::CSQLitePreparedStatement(CSQLiteDB& db) : m_Db(db), m_Hold(db) {}

CSQLitePreparedStatement::~CSQLitePreparedStatement()
{
    sqlite3_finalize(m_pStatement);
}

bool CSQLitePreparedStatement::Prepare(const char* pszSql, CApiError& err)
{
    // The v2 compile: a failing step reports its own code and text (the
    // legacy one says "SQL logic error" for every failure), and a schema
    // changed by another connection is compiled again instead of failing.
    const int rc = sqlite3_prepare_v2(Connection(), pszSql, -1, &m_pStatement, nullptr);
    if (!Succeeded(rc, err))
        return false;
    if (m_pStatement == nullptr) {
        // Only blanks or comments: there is nothing to run.
        SetSQLiteError(err, m_Db.GetName(), SQLITE_MISUSE, sqlite3_errstr(SQLITE_MISUSE));
        return false;
    }
    return true;
}

void CSQLitePreparedStatement::ResetIfUsed()
{
    if (m_bReady)
        return;
    // The result of sqlite3_reset repeats the failure of the last step, if
    // any (reported then); the reset itself always takes place.
    sqlite3_reset(m_pStatement);
    m_bReady = true;
}

int CSQLitePreparedStatement::Step()
{
    m_bReady = false;
    int rc = SQLITE_BUSY;
    // Each call waits up to the connection's busy timeout before it answers
    // "busy"; no pause in between.
    for (int nCalls = 0; rc == SQLITE_BUSY && nCalls < kMaxStepCalls; ++nCalls)
        rc = sqlite3_step(m_pStatement);
    return rc;
}

bool CSQLitePreparedStatement::Succeeded(int nCode, CApiError& err)
{
    if (nCode == SQLITE_OK)
        return true;
    Fail(err, nCode);
    return false;
}

void CSQLitePreparedStatement::Fail(CApiError& err, int nCode)
{
    SetSQLiteError(err, m_Db.GetName(), nCode, sqlite3_errmsg(Connection()));
}

bool CSQLitePreparedStatement::Execute(CApiError& err)
{
    ResetIfUsed();
    const int rc = Step();
    if (rc == SQLITE_DONE)
        return true;
    Fail(err, rc);
    return false;
}

bool CSQLitePreparedStatement::BindInt(unsigned nIndex, int32_t nValue, CApiError& err)
{
    ResetIfUsed();
    const int rc = sqlite3_bind_int(m_pStatement, static_cast<int>(nIndex), nValue);
    return Succeeded(rc, err);
}

bool CSQLitePreparedStatement::BindInt64(unsigned nIndex, int64_t nValue, CApiError& err)
{
    ResetIfUsed();
    const int rc = sqlite3_bind_int64(m_pStatement, static_cast<int>(nIndex), nValue);
    return Succeeded(rc, err);
}

bool CSQLitePreparedStatement::BindText(unsigned nIndex, const char* pszText, bool bKeep, CApiError& err)
{
    ResetIfUsed();
    const int rc =
        sqlite3_bind_text(m_pStatement, static_cast<int>(nIndex), pszText, -1, bKeep ? SQLITE_STATIC : SQLITE_TRANSIENT);
    return Succeeded(rc, err);
}

bool CSQLitePreparedStatement::BindBlob(unsigned nIndex, const void* pData, int nLength, bool bKeep, CApiError& err)
{
    ResetIfUsed();
    if (nLength < 0) {
        // The library's behaviour for a negative length is undefined.
        SetSQLiteError(err, m_Db.GetName(), SQLITE_MISUSE, sqlite3_errstr(SQLITE_MISUSE));
        return false;
    }
    const int rc = sqlite3_bind_blob(m_pStatement, static_cast<int>(nIndex), pData, nLength,
                                     bKeep ? SQLITE_STATIC : SQLITE_TRANSIENT);
    return Succeeded(rc, err);
}

bool CSQLitePreparedStatement::BindNull(unsigned nIndex, CApiError& err)
{
    ResetIfUsed();
    const int rc = sqlite3_bind_null(m_pStatement, static_cast<int>(nIndex));
    return Succeeded(rc, err);
}
