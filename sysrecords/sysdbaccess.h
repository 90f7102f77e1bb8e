// What the system-database helpers of the server's subsystems share: the
// pooled connection of the system database, its failures as errors, and
// binding of statement parameters.  No state; any thread may call these.
#pragma once

#include <cstdint>
#include <string>

class ApiDatabase;
class ApiPreparedStatement;
class ApiResultSet;
class CApiError;

namespace sysdb {

// Type word of database errors (class 3, category 4).
constexpr int32_t kDatabaseErrorType = 0x304;

// The pooled connection of the system database (database id 0); null with
// the error (type 0x304, -2, "QVERR_SYSTEM_DATABASE_UNAVAILABLE") when the
// program has no database manager.
ApiDatabase* Connection(CApiError& error);

// The connection's last failure as a database error: type 0x304, the
// driver's number (-2 when it has none) and its text.
void SetDatabaseError(CApiError& error, ApiDatabase& database);

// Parameter binding: an integer, a floating-point number, a text (its
// bytes), bytes, NULL.
void BindLong(ApiPreparedStatement& statement, const char* pszName, int64_t nValue);
void BindDouble(ApiPreparedStatement& statement, const char* pszName, double dValue);
void BindText(ApiPreparedStatement& statement, const char* pszName, const std::string& sText);
void BindBinary(ApiPreparedStatement& statement, const char* pszName, const unsigned char* pBytes, int nLength);
void BindNull(ApiPreparedStatement& statement, const char* pszName);

// Column readers of the current row: 0 / empty for NULL or a failed read.
int64_t ColumnLong(ApiResultSet& rows, int nColumn);
std::string ColumnText(ApiResultSet& rows, int nColumn);

}  // namespace sysdb
