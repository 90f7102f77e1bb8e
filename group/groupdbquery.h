// What the group handlers share on the system database: the query on the
// connection they already hold (the rows, or null with the connection's
// failure as a database error, sysdb::SetDatabaseError), the same query
// read row by row, and a handler's connection after its operation check.
// No state; any thread.
#pragma once

#include <functional>
#include <memory>

#include "ombrixapi/dbmanager.h"

class ApiDatabase;
class ApiPreparedStatement;
class ApiResultSet;
class CApiError;

std::unique_ptr<ApiResultSet> GroupQuery(ApiDatabase& database, ApiPreparedStatement& statement, CApiError& error);

// GroupQuery, then onRow for each row in turn; false with the error when
// the query fails.
bool GroupQueryRows(ApiDatabase& database, ApiPreparedStatement& statement, CApiError& error,
                    const std::function<void(ApiResultSet&)>& onRow);

// The pooled system-database connection of the manager that user holds,
// for a handler whose operation was checked: bValidOperation false sets
// "QVERR_INVALID_OPERATION" (type 0x301) and gives null; null too with the
// error of sysdb::Connection.
ApiDatabase* GroupHandlerConnection(bool bValidOperation, const DBManager::ProcessManagerUser& user,
                                    CApiError& error);
