// What the daily administration manager reads and writes in the system
// database (database id 0 of the process's manager): the clients with their
// customers (customer, qvbox), the pending set requests
// (qvset_sysadmin_req by the set_id of backup_sets), the clients' work owed
// and last administration day, and the requests' flags.  Each function uses
// one statement; false with the database's error (type 0x304, the driver's
// number or -2, its text) or "QVERR_SYSTEM_DATABASE_UNAVAILABLE".  No state;
// any thread (the manager calls them under its mutex).
#pragma once

#include <cstdint>
#include <ctime>
#include <vector>

#include "system/scheduled/sysadminentry.h"

class CApiError;

namespace sysadmin {

// One client entry per client joined to its customer (on account_num), in
// box_id order: req_id 0, last_sysadm, flags = scan_flag, attempts 0, state
// kStateExcluded when the client's status is kClientStatusEnded, else 0.
bool ReadClientEntries(std::vector<SysAdminEntry>& out, CApiError& error);
// One set-request entry per pending request whose set and client exist, in
// request_time order: req_id the set's, flags the request's, last_sysadm 0,
// state 0, attempts 0.
bool ReadRequestEntries(std::vector<SysAdminEntry>& out, CApiError& error);

// Writes a client's work owed and last administration day.
bool WriteClientAdmin(int64_t nBoxId, int64_t nFlags, time_t tLastAdmin, CApiError& error);
// Writes a client's work owed.
bool WriteClientFlags(int64_t nBoxId, int64_t nFlags, CApiError& error);
// The set_id of a client's backup set (its newest row); false with the
// error when the query fails; nSetRowId 0 when the set has no row.
bool FindSetRowId(int64_t nBoxId, int64_t nReqId, int64_t& nSetRowId, CApiError& error);
// Inserts the request of a set row, or sets its flags when one exists.
bool StoreSetRequest(int64_t nSetRowId, int64_t nFlags, time_t tRequest, CApiError& error);
// Sets the flags of the requests of a client's set.
bool WriteSetRequestFlags(int64_t nBoxId, int64_t nReqId, int64_t nFlags, CApiError& error);
// Deletes the requests of a client's set.
bool DeleteSetRequest(int64_t nBoxId, int64_t nReqId, CApiError& error);

} // namespace sysadmin
