// The operator helper that lists a client's backup sets with their sizes
// (table qvset_size), for the operator views and the client's own size
// requests.
#pragma once

#include <cstdint>
#include <vector>

class CApiError;
struct DetailedSetSizeList;

// Has the director write its size list out first (UpdateBackupSize), then
// appends one entry per set of the client in ascending set order: the set
// (req_id), its stored size (qv_size), 0, its library size (lib_size).
// False with the database's error (type 0x304); entries appended before a
// failure stay.  Any thread.
bool GetClientSetSizes(int64_t nClientId, std::vector<DetailedSetSizeList>& sizes, CApiError& error);
