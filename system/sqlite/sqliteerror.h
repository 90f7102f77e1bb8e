// The messages of the SQLite wrapper: SQLite result codes mapped to message
// keys, and the wrapper's own keys.  Every message has type kSQLiteErrorType
// and the database's name as argument {0}.  The texts are in the server's
// catalogue, qvsystem/locale/*/sqlitedb.txt (numbers 106000 - 106099: result
// code n as 106000 + n, then the step results, the unknown code and the
// wrapper's own keys).  Nothing is thrown.
#pragma once

#include <cstdint>
#include <string>

class CApiError;

// Error type word of every SQLite message: class error, category 1.
constexpr int32_t kSQLiteErrorType = 0x301;

// The key of a SQLite (primary) result code: "SQLITEDB_ERR_OK" for 0 to
// "SQLITEDB_ERR_NOTADB" for 26, "SQLITEDB_ERR_ROW" for 100,
// "SQLITEDB_ERR_DONE" for 101 and "SQLITEDB_ERR_UNKNOWN_ERROR" for any other
// code.  Never null.
const char* SQLiteResultKey(int nCode);

// Stores the mapped message of nCode in err: {0} the database name, {1} the
// code in decimal digits, {2} the library's own text (pszNative; null reads
// as empty).
void SetSQLiteError(CApiError& err, const std::string& sName, int nCode, const char* pszNative);

// Stores one of the wrapper's own messages (a key without code and native
// text, such as "SQLITEDB_ERR_DB_IS_NOT_OPEN") with {0} the database name.
void SetSQLiteKeyError(CApiError& err, const std::string& sName, const char* pszKey);
