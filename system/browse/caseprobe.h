// Whether a backup set's file names compare case-sensitively: the flag 0x2
// of the first stored-file header of the set that can be read (the plain
// generations of each directory first, then its file store's entries, in
// listing order).  A set without any readable header answers true.  Changes
// nothing and reports nothing; names that do not belong to the layout are
// skipped, never removed.
#pragma once

#include <cstdint>

class CBasicPathManager;

// Over the live storage (g_sPathManager) unless a path manager is given.
bool IsSetCaseSensitive(int64_t nAccountId, int64_t nClientId, int64_t nSetId,
                        CBasicPathManager* pPathManager = nullptr);
