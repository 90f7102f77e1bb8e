// Whether a storage group can hold a new owner's data.
#pragma once

#include <cstdint>

class CApiError;

// True when at least one storage location belongs to the storage group
// (group 0, the default group, also takes the locations without a group).
// False with "QVERR_EXT_GROUP_EMPTY" (0x301) and the group's name appended
// (storage_groups.ext_group_name, empty without a row; for group 0 the
// text of "RODOZIRIZ_STORAGEGROUP_DEFAULT_NAME"), or with the database error
// (0x304) when a query fails.  Runs on a pooled connection of the system
// database; no lock.
bool CheckExtGroupHasStorage(int64_t nExtGroupId, CApiError& error);
