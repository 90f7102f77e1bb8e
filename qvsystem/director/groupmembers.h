// The member ids of the replication group (qvsys_group), read where both
// the group links and the director's replication queue need them.
#pragma once

#include <cstdint>
#include <vector>

class CApiError;

// The group's member ids, ascending.  Replication off (qv_config 55): none,
// true.  False with the database's error, or with "QVERR_GROUP_TOO_SMALL"
// for a group of fewer than two members.
bool LoadGroupMemberIds(std::vector<int64_t>& ids, CApiError& error);
