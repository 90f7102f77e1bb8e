// Listings of the stored levels of a backup set for the readers here (the
// browse-view build, the case-sensitivity probe): the path manager's id
// iterators, except that a name which does not belong to the layout is never
// removed: it is skipped and reported to the holder as
// "QVERR_STRAY_STORED_NAME" (type 0x201) with its logical path.  Removing such
// names stays with the walks that repair a set.
#pragma once

#include <cstdint>
#include <memory>

#include "extendfs/iditerator.h"

class CApiErrorHolder;
class CBasicPathManager;

// The ids one level below the deepest id given above 0 (set: applications,
// application: directories, directory: stored files with their
// generations).  Null, with the listing's error to the holder, when the
// folder cannot be listed.
std::unique_ptr<extendfs::CIDIterator> NewReportingIdIterator(CBasicPathManager& pathManager,
                                                               CApiErrorHolder* pHolder, int64_t nAccountId,
                                                               int64_t nClientId, int64_t nSetId,
                                                               int64_t nApplicationId = 0,
                                                               int64_t nDirectoryId = 0);
