// What the deletion of stored data asks of the standby virtual machines:
// whether a backup set is one of virtual machines, and the removal of the
// standby disks' records of a generation that is deleted from such a set.
// Both read the system database on a pooled connection; no state, any
// thread.
#pragma once

#include <cstdint>

class CApiError;

// Whether the client's backup set (its request id) is of a set type that
// standby machines are built from (IsVUVSetType: 24, 29 and 32), read from
// backup_sets.  False for a set without a row and when it cannot be read.
bool IsVirtualMachineSetType(int64_t nClientId, int64_t nSetNumber);

// Removes the vuv_disks rows of the set's standby machines (through
// vuv_machines and vuv_vbs of that account, client and set) that hold this
// generation of this stored file.  False with the database's error (type
// 0x304); no rows is no failure.
bool DeleteVuvDiskRecords(int64_t nAccountId, int64_t nClientId, int64_t nSetNumber, int64_t nFileId,
                          int64_t nGeneration, CApiError& error);
