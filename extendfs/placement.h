// Where a new stored file or directory level goes.  An entry stays on the
// location of its parent (or of the copy it replaces) unless a location of
// the wanted extension group is clearly emptier, measured in fill bands: the
// position of a fill ratio in the ascending list of fill-level limits.
//
// These functions are pure: they read the locations' counters without their
// mutex and take the limits as an argument, so that a reload replacing the
// manager's list never shows them half a list (the manager hands them a
// copy taken under its mutex).
#pragma once

#include <cstdint>
#include <map>
#include <vector>

#include "extendfs/storagelocation.h"

namespace extendfs {

// The band of a ratio under sorted limits: the index of the first limit not
// below it, from 0 (emptiest) to vLimits.size() (above every limit).  A ratio
// that is not a number (0 / 0: an empty location without capacity) is band 0;
// with no limits every ratio is band 0.
size_t FillBand(const std::vector<float>& vLimits, float fRatio);

// The location for a new file.  pCurrent: the parent's location for a new
// file, the replaced copy's otherwise (never null).  Returns the emptiest
// location of nGroup by space (the lowest id among equals) when its space
// band lies below that of pCurrent (taken as above every limit, at ratio
// 1.0, when pCurrent is of another group); else pCurrent.  Never null.
CStorageLocation* ChooseFileLocation(const std::map<int64_t, CStorageLocation*>& map,
                                     CStorageLocation* pCurrent, int64_t nGroup,
                                     const std::vector<float>& vLimits);

// The location for a new directory level below a directory on pParent (never
// null).  A location of nGroup qualifies, in this order of preference, when
// it is no fuller by space and emptier by files, no fuller by files and
// emptier by space, or two bands or more emptier by space (pParent of another
// group counts as above every limit in both).  Among the qualifying ones the
// lowest space band wins, then the highest file ratio, then the lowest id.
// pParent when none qualifies.
CStorageLocation* ChooseDirectoryLocation(const std::map<int64_t, CStorageLocation*>& map,
                                          CStorageLocation* pParent, int64_t nGroup,
                                          const std::vector<float>& vLimits);

}  // namespace extendfs
