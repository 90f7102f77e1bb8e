// The key of a backup set's browse view: account id, client id, set id.
#pragma once

#include <cstdint>
#include <tuple>

struct BackupSetKey {
    int64_t nAccountId = 0;
    int64_t nClientId = 0;
    int64_t nSetId = 0;

    bool operator==(const BackupSetKey& other) const
    {
        return nAccountId == other.nAccountId && nClientId == other.nClientId && nSetId == other.nSetId;
    }
    bool operator!=(const BackupSetKey& other) const { return !(*this == other); }
    // Lexicographic over the three ids.
    bool operator<(const BackupSetKey& other) const
    {
        return std::tie(nAccountId, nClientId, nSetId) < std::tie(other.nAccountId, other.nClientId, other.nSetId);
    }
};
