// One qv_config value written for an operator as an audited change (audit
// table 18): an audited update of the id's row, or, for an id still at its
// built-in default (no row), an audited insert of the row with its name.
// The audit row shows cfg_id, cfg_name and cfg_value.  The caller reloads
// the configuration afterwards (CQvDirector::reloadQvConfig).
//
// False with the error set when the look-up or the write fails (the
// database error, 0x304); nothing is written then.  Any thread; the audit
// manager's mutex inside the write.
#pragma once

#include <string>

class CApiError;

namespace configsetting {

bool WriteConfigValue(const std::string& sUser, int nId, const std::string& sName, const std::string& sValue,
                      CApiError& error);

} // namespace configsetting
