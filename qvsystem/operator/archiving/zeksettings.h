// What the archiver registration and the registration status requests
// share: the two archiving settings of qv_config (-9: the archiving link
// runs without encryption when not 0; -10: the file-processing threads of
// an archiving job), the throttle schedule as stored, and the reload that
// makes a change take effect.
//
// No state; any thread.  The writes hold the audit manager's mutex each.
#pragma once

#include <cstdint>
#include <string>

class ApiDatabase;
class ApiPreparedStatement;
class CApiError;

namespace zeksettings {

// Audit table numbers of the changes (qv_audit.table_id).
constexpr int kAuditZekServer = 20;
constexpr int kAuditQvConfig = 18;

// Binds :bw_sched_id: NULL for a schedule id below 1 (none), else the id.
void BindSchedule(ApiPreparedStatement& statement, int64_t nScheduleId);

// Writes setting -10 = nThreads, then -9 = nPlainLink, each only when it
// differs from the value the server runs with, as an audited change under
// sUser (audit table 18, entries cfg_id, cfg_name, cfg_value; a setting
// without a row gets one).  False with the database error at the first
// failure (the change before it stays).  Nothing is reloaded.
bool WriteArchiverSettings(ApiDatabase& database, const std::string& sUser, int64_t nPlainLink, int64_t nThreads,
                           CApiError& error);

// Makes changed settings and the registration's limits take effect: the
// director reloads the configuration (and tells the other nodes), the
// bandwidth manager reloads the archiving link's limit and schedule, and
// the director recomputes this node's share of the archiving bandwidth.
// A reload failure is set in error; the other two run regardless.
void ReloadArchiverSettings(const std::string& sUser, CApiError& error);

} // namespace zeksettings
