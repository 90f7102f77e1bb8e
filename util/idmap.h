// Ordered maps from an id to the list of 64-bit values seen for it (the
// generations of each file id of a directory, for instance).  Ids are
// 64-bit: none is cut to another.  Keys iterate in ascending order
// (negative ones first); the map and its lists belong to the caller.
#pragma once

#include <cstdint>
#include <map>
#include <vector>

using IdValueMap = std::map<int64_t, std::vector<int64_t>>;

// Appends nValue to nKey's list, creating the list when the key is new.
// Values are kept in the order they came, duplicates included; -1 is a
// value like any other.
inline void AppendToIdMap(IdValueMap& map, int64_t nKey, int64_t nValue)
{
    map[nKey].push_back(nValue);
}

// nKey's list into values: false, values left as they are, when the key is
// absent; else true with values a copy of the list (an empty list gives an
// empty values).  Passing the map's own list copies nothing.
inline bool FindIdList(const IdValueMap& map, int64_t nKey, std::vector<int64_t>& values)
{
    const auto it = map.find(nKey);
    if (it == map.end())
        return false;
    if (&it->second != &values)
        values = it->second;
    return true;
}
