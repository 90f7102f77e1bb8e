// The rows of table backup_sets: one per backup set of a client, keyed by
// the client's box_id and the set's req_id, carrying the database's own
// set_id.  These functions read and keep the rows: look up a set's id, name
// or type, make a row match the set's directory description, re-create a
// missing row from the storage, mark a set deleted, and list the deleted
// sets for a replication partner.
//
// No state is kept; each call takes the pooled connection of the system
// database, so any thread may call them.  Database failures are errors of
// type 0x304 with the driver's number (-2 when it has none) and text.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "ombrixapi/records/grpreplicationrecords.h"

class CApiError;
class CApiErrorHolder;
class CDirDesc;

// What a row takes from a set's directory description.
struct BackupSetValues {
    std::string sName;     // text1
    int64_t nType = 0;     // headerValue3 without the bits 0xF000
    int64_t nFiles = 0;    // sum of the four file counts
    double dProtSize = 0;  // sum of the four protected sizes
    double dQvSize = 0;    // sum of the four stored sizes
};
BackupSetValues BackupSetValuesOf(const CDirDesc& desc);

// Sets active = 0 and delete_time of the set's rows.  True also when no row
// matched; false with the database error.
bool DeactivateBackupSet(int64_t nBoxId, int64_t nReqId, int64_t nDeleteTime, CApiError& error);

// Makes the set's row match the description: inserts it (active 1), or
// updates the existing row by its set_id (active 1 again; delete_time
// stays).  The look-up and the change are two statements without a
// transaction between them.  False with the database error.
bool UpsertBackupSet(int64_t nBoxId, int64_t nReqId, const CDirDesc& desc, CApiError& error);

// Re-creates the row of a set whose folder still holds a directory
// description (":dirdesc" renamed on the way) and that has no active row:
// hands a warning (0x201, "QVERR_BACKUPSET_NOT_IN_DB") to the holder, loads
// the description and upserts the row.  Query, load and upsert failures go
// to the holder.  A folder without a description: nothing is done.
void EnsureBackupSetRow(int64_t nAccountId, int64_t nBoxId, int64_t nReqId, CApiErrorHolder& holder);

// set_id of the first row of the set, deleted or not.  No row: false with
// "QVERR_BACKUPSET_NOT_IN_DB" (type 0x301); a failed query: false with the
// database error.
bool GetBackupSetId(int64_t nAccountId, int64_t nBoxId, int64_t nReqId, int64_t& nSetId, CApiError& error);

// set_name and set_type of the set's newest row (by lastbkup_time; a row
// never backed up comes after every row that was).  No row or a failed
// query: false, the outputs untouched.  The account id is not used.
bool GetBackupSetNameAndType(int64_t nAccountId, int64_t nBoxId, int64_t nReqId, std::string& sName,
                             int64_t& nType);
bool GetBackupSetType(int64_t nBoxId, int64_t nReqId, int64_t& nType);

// Appends to the list the client's deleted sets (delete_time above 0),
// newest row first (by lastbkup_time, the database's descending order: a
// row never backed up comes before every row that was), one item per
// req_id: a req_id already in the list, or seen in an earlier row, adds
// nothing.  Items carry the delete time and the
// flags 256.  With nReqId other than 0 only that set is looked at.  False
// with the database error when the query fails.
bool FillGroupBackupSetList(int64_t nBoxId, std::vector<GrpBackupSetList>& list, CApiError& error,
                            int64_t nReqId = 0);
