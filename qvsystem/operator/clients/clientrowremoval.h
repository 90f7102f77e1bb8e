// The removal of a client's rows from the system database once its data
// is gone: every table that refers to the client (renumbering's owner
// tables, by id or by number, its service levels and the logs of its
// restores, deletions, media requests and standby drills), then its
// renumbering history and last its qvbox row, both audited, all in one
// transaction, so a failure leaves every row as it was.
#pragma once

#include <cstdint>
#include <string>

class ApiDatabase;
class CApiError;

// Deletes the rows of client nClientId (number sNumber) on database, the
// audit rows naming sUser.  False with the error (type 0x304, the failing
// table's name appended; or the audit manager's error) and nothing deleted.
// Another client's rows are never touched; the customer's rows stay.
bool DeleteClientRows(ApiDatabase& database, const std::string& sUser, int64_t nClientId, const std::string& sNumber,
                      CApiError& error);
