// Re-creating a customer's or a client's rows from its record file in the
// storage (sysrecords/recordfiles.h), after the system database was
// restored without them.  Each re-creation is one transaction on the system
// database: the location row, the customer or qvbox row and the new owner's
// default rows are all written or none is.  The location id is taken from
// the director before the transaction begins (a failed re-creation leaves
// that id unused); the director's account or box id is raised after the
// commit.  Inserts are audited as user "qvsys".
#pragma once

#include <cstdint>

class CApiError;

// Re-creates customer nAccountId from its "_cust.ini": a location row
// (name = the account number, the other address fields the "unknown"
// texts, email_addr = "E-Mail"), the customer row (status 0, status_date
// now, enc_cookie the file's cookie or NULL when it is all zero, flag 0,
// email = "E-Mail") and the customer's defaults.  Then the director's
// account id (kind 1) is raised to nAccountId when it is lower.  False with
// the error of the first failing step (an unreadable file: its read error);
// nothing is left of a failed re-creation.
bool RecreateCustomerFromRecordFile(int64_t nAccountId, CApiError& error);

// Re-creates client nBoxId of customer nAccountId from its "_client.ini": a
// location row as for a customer (name = the client number), the qvbox row
// (account_num = the customer's account number, empty without a customer
// row; status 0, status_date and creation_date now, flags 0) and the
// client's defaults; then the director's box id (kind 2) is raised to
// nBoxId when it is lower.  Failures as for a customer.
bool RecreateClientFromRecordFile(int64_t nAccountId, int64_t nBoxId, CApiError& error);
