// What the system-database helpers of the server's subsystems share: the
// pooled connection of the system database, its failures as errors, and
// column readers (parameters are bound through ApiPreparedStatement's Set*
// members).  No state; any thread may call these.
#pragma once

#include <cstdint>
#include <string>

class ApiDatabase;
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

// Column readers of the current row: 0 / empty for NULL or a failed read.
int64_t ColumnLong(ApiResultSet& rows, int nColumn);
std::string ColumnText(ApiResultSet& rows, int nColumn);

}  // namespace sysdb
