// The removal of a client's rows from the system database once its data
// is gone: its configuration and state in every table that refers to it
// (renumbering's owner tables, by id or by number, and its service level),
// then its renumbering history and last its qvbox row, both audited, all in
// one transaction, so a failure leaves every row as it was.  Its records of
// what happened stay, as a deleted customer's do: invoices, sessions,
// storage histories, service-level events and the healing, restore, drill,
// deletion and finished media-order logs.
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
