// The id arithmetic of a file merge (healingsplitmerge.cpp): the
// generations of one file id move into another file id of the same
// directory, and their generation ids are shifted past the target's so
// that none collides with one the target already has.
#pragma once

#include <cstdint>
#include <vector>

namespace healing {

// Generation ids beyond this (either sign) are never shifted and take no
// part in the range.
constexpr int64_t kMergeShiftLimit = 9999;

// The target's range: low the smallest and high the largest of its
// generation ids within the limit, both starting from 0 (low <= 0 <= high).
struct MergeShift {
    int64_t nLow = 0;
    int64_t nHigh = 0;

    static MergeShift OfTarget(const std::vector<int64_t>& vTargetIds);
    // A recycled id moves below low, a live one above high, 0 to high; an
    // id beyond the limit stays as it is.
    int64_t Shift(int64_t nId) const;
};

}  // namespace healing
