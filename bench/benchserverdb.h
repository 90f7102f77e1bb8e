// The frame of a benchmark that measures one size after another against a
// server database: a work directory, the PostgreSQL server (the one the
// environment names, else a throw-away cluster), a database made from the
// project's sql/, and the clean-up of all three.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

class CServerDatabase;

namespace benchserverdb {

// Makes /tmp/<pszName>_XXXXXX as the work directory and, unless PGHOST is
// set, a cluster in /tmp/<pszName>_pg_XXXXXX; creates the server database
// and runs runSize(db, sDir, nSize) for each size in order, stopping at the
// first that answers false; then stops the cluster and removes the work
// directory.  0 when every size ran, else 1 (a failed set-up is on
// standard error).
int RunSizes(const char* pszName, const std::vector<int64_t>& sizes,
             const std::function<bool(CServerDatabase& db, const std::string& sDir, int64_t nSize)>& runSize);

// psql's own time (\\timing) of one statement on the database, its rows
// to /dev/null, in seconds; the script is written into sDir under
// pszScript.  < 0 on failure (on standard error).
double PsqlSeconds(CServerDatabase& db, const std::string& sDir, const char* pszScript, const std::string& sSQL);

}  // namespace benchserverdb
