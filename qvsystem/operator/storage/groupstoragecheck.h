// Whether a storage group has a storage location to hold new directories.
#pragma once

#include <cstdint>

class ApiDatabase;
class CApiError;

// True when a row of storage_locations belongs to the group (for group 0,
// the default group, also a row without a group).  False with
// "QVERR_EXT_GROUP_EMPTY" (0x301) followed by the group's name
// (storage_groups.ext_group_name; for group 0 the text of
// "RODOZIRIZ_STORAGEGROUP_DEFAULT_NAME", for a group without a row its
// number) when none does, or with the
// database error (0x304) when a query fails.  No lock.
bool CheckExtGroupHasStorage(ApiDatabase& database, int64_t nGroupId, CApiError& error);
