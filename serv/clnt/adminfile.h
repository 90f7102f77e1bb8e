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
// sessions are handled one after the other.  Taken before any other lock of
// the handler.
extern std::mutex g_muxAdminFileUpd;
