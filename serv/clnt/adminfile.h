// What the AdminFile request's handler (220, version 27) stands on: the order
// of the list items by backup set, the search in a list sorted by it, and the
// server-wide mutex under which one AdminFile request is handled at a time.
#pragma once

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <span>

#include "ombrixapi/records/adminfilerecords.h"

// Orders two items by backup set number, ascending, as signed 64-bit values;
// items of one set keep no particular order among themselves.  A strict weak
// order for std::sort and std::lower_bound.
bool admf_less(const AdminFileList& a, const AdminFileList& b);

// The index of an item of set nBackupSetId in items sorted by admf_less
// (the first of several), or -1 when there is none.  O(log n).
ptrdiff_t FindAdminFileItem(std::span<const AdminFileList> sorted, int64_t nBackupSetId);

// Held for the whole of an AdminFile request, its database work and the
// start of the database backup included, so that the requests of all
// sessions are handled one after the other.  Taken with no other lock held
// and before any other lock of the handler: the backup-set locks and their
// table, the activity manager's registry, the event writer and the
// database's locks all come under it.
extern std::mutex g_muxAdminFileUpd;

class Abstract_Api_Structure;
class Api_Server_Manager;
class CApiServer;

// AdminFile (220, version 27), operation 0 (any other: "QVERR_INVALID_OPERATION"
// and an empty list), under g_muxAdminFileUpd:
//  1. Deferral: while the running daily and weekly administrations (types
//     103 and 105) are at least setting kDbBackupAdminLimit (0: never) and
//     the request's waited seconds are below setting kDbBackupPostponeMinutes
//     x 60, that product is answered as the retry delay, nothing else.
//  2. The reconciled list: the client's items of sets its storage holds
//     (with kAdminFileInStorage), in the storage walk's order, an item built
//     from the set's description (or its newest backup_sets row, or a
//     placeholder name) for each stored set the client did not list, then
//     the client's other items by set number.  Set numbers below 1 are never
//     looked up in storage.  Then the client's backup_sets rows take active
//     1 for stored sets and 0 for the others (the sizes of a set that
//     becomes inactive are cleared) and qvset_size rows of inactive sets go,
//     but only after a walk without errors: a storage that cannot be listed
//     changes no row and its error is answered.  Walk and description
//     errors become event_log rows; database errors are answered, the list
//     stays whole.
//  3. Unless the request's flag bit 0 is set: a connection that still runs
//     an activity is refused ("QVERR_ACTIVITY_ALREADY_RUNNING_FOR_THIS_CONNECTION")
//     before any lock; else the client's database lock (set -2, read/write,
//     lock type 1) and CClntDBBackupActivity started as the session's
//     activity, which holds the lock.  A refusal is the answer's error
//     (the reconciliation stays done; the transport sends an answer with
//     an error text without its list).
// Always 0.
int SysOnAdminFile(CApiServer* pListener, Api_Server_Manager* pDispatcher, Abstract_Api_Structure* pRequest,
                   Abstract_Api_Structure* pResponse, int nOperation);
