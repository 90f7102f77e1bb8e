// The orders in which a synchronisation sorts and searches the client's
// directory list (SyncDirList items): by directory id alone in directory mode,
// by directory id then file id in file mode.  Both are strict weak orders over
// the values as read (ids above 2^31 - 1 arrive negative and sort first), for
// std::sort, std::lower_bound and std::binary_search.
#pragma once

#include "ombrixapi/records/dirsyncrecords.h"

// True when a's directory id is below b's.
bool is_dirid_less(const SyncDirList& a, const SyncDirList& b);

// True when a comes before b by directory id, then by file id.
bool comp_ids(const SyncDirList& a, const SyncDirList& b);
