/*
 * Turns SQLite result codes into message keys and stores the finished message in a CApiError.
 * SetSQLiteError looks its key up through SQLiteResultKey, while SetSQLiteKeyError takes a ready
 * key and skips the lookup. Both end in SetKeyError with the same error type.
 */
#include "system/sqlite/sqliteerror.h"

#include <string>

#include "ombrixapi/apierror.h"
#include "qvlocale/keyerror.h"

namespace {

// Indexed by the result code 0 to 26.
const char* const kPrimaryKeys[] = {
    "SQLITEDB_ERR_OK",        "SQLITEDB_ERR_ERROR",      "SQLITEDB_ERR_INTERNAL", "SQLITEDB_ERR_PERM",
    "SQLITEDB_ERR_ABORT",     "SQLITEDB_ERR_BUSY",       "SQLITEDB_ERR_LOCKED",   "SQLITEDB_ERR_NOMEM",
    "SQLITEDB_ERR_READONLY",  "SQLITEDB_ERR_INTERRUPT",  "SQLITEDB_ERR_IOERR",    "SQLITEDB_ERR_CORRUPT",
    "SQLITEDB_ERR_NOTFOUND",  "SQLITEDB_ERR_FULL",       "SQLITEDB_ERR_CANTOPEN", "SQLITEDB_ERR_PROTOCOL",
    "SQLITEDB_ERR_EMPTY",     "SQLITEDB_ERR_SCHEMA",     "SQLITEDB_ERR_TOOBIG",   "SQLITEDB_ERR_CONSTRAINT",
    "SQLITEDB_ERR_MISMATCH",  "SQLITEDB_ERR_MISUSE",     "SQLITEDB_ERR_NOLFS",    "SQLITEDB_ERR_AUTH",
    "SQLITEDB_ERR_FORMAT",    "SQLITEDB_ERR_RANGE",      "SQLITEDB_ERR_NOTADB",
};
constexpr int kPrimaryKeyCount = static_cast<int>(sizeof(kPrimaryKeys) / sizeof(kPrimaryKeys[0]));
// Catches an added or dropped entry at build time, but not two swapped ones: position alone ties a
// key to its code.
static_assert(kPrimaryKeyCount == 27);

}  // namespace

const char* SQLiteResultKey(int nCode)
{
    // The code is not reduced to its low byte, so an extended code such as 261 (5 + 256) ends as
    // the unknown key, not as BUSY.
    if (nCode >= 0 && nCode < kPrimaryKeyCount)
        return kPrimaryKeys[nCode];
    // The step results lie far beyond the table, hence their own tests.
    if (nCode == 100)
        return "SQLITEDB_ERR_ROW";
    if (nCode == 101)
        return "SQLITEDB_ERR_DONE";
    return "SQLITEDB_ERR_UNKNOWN_ERROR";
}

void SetSQLiteError(CApiError& err, const std::string& sName, int nCode, const char* pszNative)
{
    // The code as digits: a number argument would be formatted with the
    // locale's digit grouping.
    SetKeyError(err, kSQLiteErrorType, SQLiteResultKey(nCode), sName, std::to_string(nCode),
                pszNative != nullptr ? pszNative : "");
}

void SetSQLiteKeyError(CApiError& err, const std::string& sName, const char* pszKey)
{
    SetKeyError(err, kSQLiteErrorType, pszKey, sName);
}
