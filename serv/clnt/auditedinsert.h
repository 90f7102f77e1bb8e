// The audited insert the client request handlers write administration rows
// with (one audit row per inserted row, naming the acting user).  The
// audit manager lives in the server program above the handlers, so the
// program installs it here at start-up (InstallServerHooks), before the
// client listener starts; tests install the same.  Until then there is
// none, and a handler that needs it refuses its request rather than write a
// row without its audit row.
#pragma once

#include <string>
#include <utility>
#include <vector>

class ApiPreparedStatement;
class CApiError;

// Inserts one row into the audited table nTable (its number in the audit
// table list): each pair sets column .first to the parameter .second of
// values; the entries name the columns the audit row records.  False with
// the error filled when a statement fails.
using ClientAuditedInsertFn = bool (*)(CApiError& error, const std::string& sUser, const ApiPreparedStatement& values,
                                       int nTable, const std::vector<std::pair<std::string, std::string>>& columns,
                                       const std::vector<std::string>& entries);

// Installs the insert (null: none).  Start-up, before any handler runs.
void SetClientAuditedInsert(ClientAuditedInsertFn pfnInsert);
// The installed insert, or null.
ClientAuditedInsertFn ClientAuditedInsert();
