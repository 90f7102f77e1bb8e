// One server-wide setting (a qv_config row) changed by an operator.
#pragma once

#include <string>

class ApiDatabase;
class CApiError;

namespace operconfig {

// Writes setting nId = sValue as an audited change under sUser (audit
// table 18; the audit row lists cfg_id, cfg_name, cfg_value): an update of
// its row, or, for a setting still at its built-in default (it has no row
// yet), an audited insert of the row, named sName when given.  The row is
// looked up on database; the change runs in the audit manager's own
// transaction.  An unchanged value writes no audit row.  False with the
// database error (type 0x304), nothing written; the configuration store is
// not reloaded (the caller's reloadQvConfig).  Any thread; the audit
// manager's mutex inside the write.
bool WriteSetting(ApiDatabase& database, const std::string& sUser, int nId, const std::string& sValue,
                  CApiError& error, const std::string& sName = "");

} // namespace operconfig
