// The working records the self-healing pass shares between its walk, its
// file checks and the repairs it runs after the walk.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace healing {

// One entry of the repair lists (duplicate directory ids and names,
// duplicate file ids and names, files to split).  Directory repairs leave
// nFileId 0; nOtherId is the other directory or file id the checker named.
struct RepairItem {
    int64_t nApplicationId = 0;
    int64_t nDirectoryId = 0;
    int64_t nFileId = 0;
    int64_t nOtherId = 0;
    std::string sName;
};
using RepairList = std::vector<RepairItem>;

// One listed entry: {id, 0} for directory levels, {file id, generation id}
// for a directory's generation files.
using ListedEntry = std::pair<int64_t, int64_t>;

// What the file check does to a generation after its checks, by
// generation id.
constexpr uint32_t FIX_DELETE_FILE = 0x200;
constexpr uint32_t FIX_DELETE_ENTRY = 0x4000;
constexpr uint32_t FIX_DELETE_RECYCLED = 0x8000;
using FixActions = std::map<int64_t, uint32_t>;

} // namespace healing
