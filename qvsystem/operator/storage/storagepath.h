// The numbers of a stored path as log lines and error texts show it
// ("data/<bucket>/<account>/<client>/<set>/<application>/<dirbucket>/
// <directory>/<file>.<generation>", under any root).  Pure; any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

// The longest path ParseStoragePath takes, in bytes.
inline constexpr size_t kStoragePathLimit = 2048;

// The eight numbers after the first (the bucket), 0 where the path has none.
struct StoragePathNumbers {
    int64_t nAccountId = 0;
    int64_t nClientId = 0;
    int64_t nSetId = 0;
    int64_t nApplicationId = 0;
    int64_t nDirBucket = 0;  // not used by the look-ups
    int64_t nDirectoryId = 0;
    int64_t nFileId = 0;
    int64_t nGeneration = 0;
};

// Splits the path: every '.' counts as the path separator; the numeric tail
// starts at the last character, walking back from the end, that is neither
// a digit, a separator nor '-' (the whole text when there is none); in the
// tail every run of digits and '-' is a number (an optional leading '-',
// then the digits up to the next other character; values beyond 64 bits
// saturate), the first run is skipped and the next eight fill the fields in
// order.  False, every field 0, for a path longer than kStoragePathLimit.
bool ParseStoragePath(const std::string& sPath, StoragePathNumbers& out);
