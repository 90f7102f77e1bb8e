// The vuv_vbs row of a backup set configured for standby machines: one row
// per client and request (sql/820_vuv_vbs_unique.sql), found or made by one
// statement, so that concurrent callers meet on the same row.
#pragma once

#include <cstdint>

class ApiDatabase;
class CApiError;

// Finds or makes the vuv_vbs row of (nClientId, nRequestId) with one
// statement: a new row gets nAccountId, nSetId, flags 0 and nDelay as
// poweronprio_delay; an existing row keeps its flags and delay and takes
// nSetId.  nVbsId: the row's id.  False with a DB error (type 0x304).
// pDatabase: the connection to run on (a caller's transaction), null for a
// pooled one held for the statement.
bool UpsertVbsRow(int64_t nAccountId, int64_t nClientId, int64_t nRequestId, int64_t nSetId, int64_t nDelay,
                  int64_t& nVbsId, CApiError& error, ApiDatabase* pDatabase = nullptr);

// The set's vuv_vbs id, the row made when it has none (UpsertVbsRow with
// the set's set_id and nDelay for a new row).  False, nothing written, with
// "QVERR_BACKUPSET_NOT_IN_DB" (type 0x301) when backup_sets has no row of
// the client and request, or with a DB error.
bool GetOrCreateVbsId(int64_t nAccountId, int64_t nClientId, int64_t nRequestId, int64_t nDelay, int64_t& nVbsId,
                      CApiError& error, ApiDatabase* pDatabase = nullptr);
