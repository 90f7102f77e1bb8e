// Whether a storage group can hold a new owner's data.
#pragma once

#include <cstdint>

class ApiDatabase;
class CApiError;

// True when a row of storage_locations belongs to the group (for group 0,
// the default group, also a row without a group).  False with
// "QVERR_EXT_GROUP_EMPTY" (0x301) followed by the group's name
// (storage_groups.ext_group_name, empty for a group without a row; for
// group 0 the text of "RODOZIRIZ_STORAGEGROUP_DEFAULT_NAME") when none
// does, or with the database error (0x304) when a query fails.  On the
// given connection; no lock.
bool CheckExtGroupHasStorage(ApiDatabase& database, int64_t nExtGroupId, CApiError& error);
// The same on a pooled connection of the system database.
bool CheckExtGroupHasStorage(int64_t nExtGroupId, CApiError& error);
