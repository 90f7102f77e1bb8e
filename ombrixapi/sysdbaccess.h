// What the system-database code of the server shares: the pooled connection
// of the system database, its failures as errors, and column readers
// (parameters are bound through ApiPreparedStatement's Set* members).
// No state; any thread may call these.
//
// A few callers word these failures otherwise on purpose and keep their own
// code: the notification settings' load (-2 without a text), the private-files
// trim (the dedicated connection) and the storage-location load of cluster/
// ("QVERR_FAILED_EXTFS_INIT", type 0x301).
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>

class ApiDatabase;
class ApiPreparedStatement;
class ApiResultSet;
class CApiError;
class DBManager;

namespace sysdb {

// Type word of database errors (class 3, category 4).
constexpr int32_t kDatabaseErrorType = 0x304;

// The pooled connection of the system database (database id 0) of the
// process's manager (DBManager::ProcessManagerUser); null with the error
// (type 0x304, -2, "QVERR_SYSTEM_DATABASE_UNAVAILABLE") when the program has
// no database manager or the manager gives no connection.
ApiDatabase* Connection(CApiError& error);

// The same from the given manager: the server's own g_DBManager, or the
// process's manager of a DBManager::ProcessManagerUser that the caller keeps
// alive while it uses the connection.  Null with the same error when
// pManager is null or gives no connection.
ApiDatabase* Connection(DBManager* pManager, CApiError& error);

// The same, waiting for a connection only until tDeadline (at once when it
// has passed), as DBManager's GetConnection with a deadline does; for callers
// that must not wait for the database without end.
ApiDatabase* Connection(DBManager* pManager, std::chrono::steady_clock::time_point tDeadline, CApiError& error);

// Sets the error of a missing connection: type 0x304, number -2, the text of
// "QVERR_SYSTEM_DATABASE_UNAVAILABLE".
void SetUnavailableError(CApiError& error);

// The same error with the text taken straight from the localisation library
// (SetKeyError of qvlocale/keyerror.h) rather than through the installed key
// translator; for the code that has always worded it so.
void SetLocalizedUnavailableError(CApiError& error);

// The connection's last failure as a database error: type 0x304, the
// driver's number (-2 when it has none) and its text (empty when it has
// none).
void SetDatabaseError(CApiError& error, ApiDatabase& database);

// Runs the statement (no rows) on the connection; false, with the
// connection's failure as a database error (SetDatabaseError), when it fails.
bool Execute(ApiDatabase& database, ApiPreparedStatement& statement, CApiError& error);

// Runs the query on a system-database connection of the process's manager,
// which stays held while the query runs; the rows, or null with the error
// of a missing connection or of the database's failure.
std::unique_ptr<ApiResultSet> Query(ApiPreparedStatement& statement, CApiError& error);

// Column readers of the current row: 0 / empty for NULL or a failed read.
int64_t ColumnLong(ApiResultSet& rows, int nColumn);
double ColumnDouble(ApiResultSet& rows, int nColumn);
std::string ColumnText(ApiResultSet& rows, int nColumn);

// One transaction on a connection, rolled back at destruction unless
// committed.  While it is open the driver reports the connection as held,
// so the database manager hands it to no other caller.
class CTransaction {
public:
    explicit CTransaction(ApiDatabase& database) : m_Database(database) {}
    CTransaction(const CTransaction&) = delete;
    CTransaction& operator=(const CTransaction&) = delete;
    ~CTransaction();
    // BEGIN / COMMIT; false with the connection's failure in error.
    bool Begin(CApiError& error);
    bool Commit(CApiError& error);

private:
    ApiDatabase& m_Database;
    bool m_bOpen = false;
};

}  // namespace sysdb
