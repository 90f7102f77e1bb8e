/*
 * Opens and closes one SQLite connection and hands out statements on it, with one mutex deciding
 * who may use it. Open, Close, CloseAndDelete and Create first refuse a thread that already holds
 * the mutex, then take it, and only then look at m_pConnection, since another thread may have
 * changed it during the wait. A statement keeps the mutex after Create returns, until it is
 * destroyed.
 */
#include "system/sqlite/sqlitedb.h"

#include <sqlite3.h>

#include <type_traits>

#include "ombrixapi/apierror.h"
#include "platform/platformfs.h"
#include "system/sqlite/sqliteerror.h"
#include "system/sqlite/sqliteheader.h"
#include "system/sqlite/sqlitequery.h"
#include "system/sqlite/sqlitestatement.h"
#include "system/sqlite/sqlitetransaction.h"

CSQLiteDB::CHold::CHold(CSQLiteDB& db) : m_Db(db)
{
    m_Db.m_Mutex.lock();
    m_Db.m_Holder.store(std::this_thread::get_id());
}

// Must run on the thread that locked, as std::mutex requires. The mark is cleared before the
// unlock; afterwards the store could wipe out the next holder's id.
CSQLiteDB::CHold::~CHold()
{
    m_Db.m_Holder.store(std::thread::id());
    m_Db.m_Mutex.unlock();
}

CSQLiteDB::CSQLiteDB(const char* pszName) : m_sName(pszName != nullptr ? pszName : "") {}

CSQLiteDB::~CSQLiteDB()
{
    CHold hold(*this);
    // Unlike sqlite3_close, sqlite3_close_v2 does not refuse a connection with unfinalized
    // statements; a destructor could not report that refusal.
    if (m_pConnection != nullptr)
        sqlite3_close_v2(m_pConnection);
}

// A std::mutex cannot be locked again by its owner. Reading m_Holder without the mutex is enough,
// because only the calling thread itself stores its own id there.
bool CSQLiteDB::CheckNotHeld(CApiError& err) const
{
    if (!HeldByThisThread())
        return true;
    SetSQLiteKeyError(err, m_sName, "SQLITEDB_ERR_STATEMENT_STILL_OPEN");
    return false;
}

bool CSQLiteDB::Open(const char* pszPath, CApiError& err)
{
    if (!CheckNotHeld(err))
        return false;
    CHold hold(*this);
    if (m_pConnection != nullptr) {
        SetSQLiteKeyError(err, m_sName, "SQLITEDB_ERR_DATABASE_ALREADY_OPEN");
        return false;
    }
    const char* pszVfs = sqliteheader::VfsName();
    if (pszVfs == nullptr) {
        SetSQLiteError(err, m_sName, SQLITE_CANTOPEN, sqlite3_errstr(SQLITE_CANTOPEN));
        return false;
    }
    // The library takes a name beginning with "file:" as a URI, whose
    // parameters could choose another file-system layer or mode; "./" keeps
    // it a plain relative file name.
    std::string sPath = pszPath != nullptr ? pszPath : "";
    if (sPath.compare(0, 5, "file:") == 0)
        sPath.insert(0, "./");
    sqlite3* pConnection = nullptr;
    int rc = sqlite3_open_v2(sPath.c_str(), &pConnection, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, pszVfs);
    if (rc == SQLITE_OK)
        rc = sqlite3_busy_timeout(pConnection, m_nBusyTimeoutMs.load());
    if (rc != SQLITE_OK) {
        // The library hands out a handle (or none, without memory) even when
        // it fails; the database stays closed.
        SetSQLiteError(err, m_sName, rc, pConnection != nullptr ? sqlite3_errmsg(pConnection) : sqlite3_errstr(rc));
        // Comes after the message was read, since that text belongs to the handle; closing a null
        // handle does nothing.
        sqlite3_close_v2(pConnection);
        return false;
    }
    // Set only after both library calls succeeded, so a failed Open leaves the members as they
    // were.
    m_pConnection = pConnection;
    // The path as given, without the added "./": "file:a" is opened as "./file:a" and deleted as
    // "file:a", the same relative file.
    m_sPath = pszPath != nullptr ? pszPath : "";
    m_bOpen.store(true);
    return true;
}

bool CSQLiteDB::CloseHeld(CApiError& err)
{
    if (m_pConnection == nullptr)
        return true;
    // With unfinalized statements this returns SQLITE_BUSY and the connection stays usable, so
    // m_pConnection and m_bOpen are then left alone.
    const int rc = sqlite3_close(m_pConnection);
    if (rc != SQLITE_OK) {
        SetSQLiteError(err, m_sName, rc, sqlite3_errmsg(m_pConnection));
        return false;
    }
    m_pConnection = nullptr;
    m_bOpen.store(false);
    return true;
}

bool CSQLiteDB::Close(CApiError& err)
{
    if (!CheckNotHeld(err))
        return false;
    CHold hold(*this);
    if (!CloseHeld(err))
        return false;
    m_sPath.clear();
    return true;
}

bool CSQLiteDB::CloseAndDelete(CApiError& err)
{
    if (!CheckNotHeld(err))
        return false;
    CHold hold(*this);
    if (m_pConnection == nullptr)
        return true;
    // The file is deleted only once its connection is closed; if the deletion fails, the database
    // is closed nevertheless.
    if (!CloseHeld(err))
        return false;
    if (!platformfs::FileDelete(m_sPath.c_str(), err))
        return false;
    m_sPath.clear();
    return true;
}

bool CSQLiteDB::SetSynchronousOff(CApiError& err)
{
    std::unique_ptr<CSQLitePreparedStatement> pStatement = CreateStatement("PRAGMA synchronous=OFF", err);
    if (pStatement == nullptr)
        return false;
    // Only the statement's creation decides; a run that fails leaves the
    // setting as it was.
    CApiError ignored;
    pStatement->Execute(ignored);
    return true;
}

template <class T>
std::unique_ptr<T> CSQLiteDB::Create(const char* pszSql, CApiError& err)
{
    if (!CheckNotHeld(err))
        return nullptr;
    // From here on, returning null destroys pStatement and so frees the mutex.
    std::unique_ptr<T> pStatement(new T(*this));  // waits for the mutex
    if (m_pConnection == nullptr) {
        SetSQLiteKeyError(err, m_sName, "SQLITEDB_ERR_DB_IS_NOT_OPEN");
        return nullptr;
    }
    if constexpr (std::is_same_v<T, CSQLiteTransaction>) {
        if (!pStatement->Begin(err))
            return nullptr;
    }
    if (!pStatement->Prepare(pszSql, err)) {
        // The query's message names no SQL text.
        if constexpr (!std::is_same_v<T, CSQLitePreparedQuery>)
            err.AddErrorText(pszSql);
        return nullptr;
    }
    return pStatement;
}

std::unique_ptr<CSQLitePreparedStatement> CSQLiteDB::CreateStatement(const char* pszSql, CApiError& err)
{
    return Create<CSQLitePreparedStatement>(pszSql, err);
}

std::unique_ptr<CSQLitePreparedQuery> CSQLiteDB::CreateQuery(const char* pszSql, CApiError& err)
{
    return Create<CSQLitePreparedQuery>(pszSql, err);
}

std::unique_ptr<CSQLiteTransaction> CSQLiteDB::CreateTransaction(const char* pszSql, CApiError& err)
{
    return Create<CSQLiteTransaction>(pszSql, err);
}
