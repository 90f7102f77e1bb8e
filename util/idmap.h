// Ordered maps from an id to the list of 64-bit values seen for it (the
// generations of each file id of a directory, for instance).  Ids are
// 64-bit: none is cut to another.
#pragma once

#include <cstdint>
#include <map>
#include <vector>

using IdValueMap = std::map<int64_t, std::vector<int64_t>>;

// Appends nValue to nKey's list, creating the list when the key is new.
// Values are kept in the order they came, duplicates included.
inline void AppendToIdMap(IdValueMap& map, int64_t nKey, int64_t nValue)
{
    map[nKey].push_back(nValue);
}
