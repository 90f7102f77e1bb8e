// The query of the group handlers on the connection they already hold: the
// rows, or null with the connection's failure as a database error
// (sysdb::SetDatabaseError).  No state; any thread.
#pragma once

#include <memory>

class ApiDatabase;
class ApiPreparedStatement;
class ApiResultSet;
class CApiError;

std::unique_ptr<ApiResultSet> GroupQuery(ApiDatabase& database, ApiPreparedStatement& statement, CApiError& error);
