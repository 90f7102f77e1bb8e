// Test support: what a storage location's directory holds, counted as the
// extended file system counts its usage (the figures `du` and a file count
// give): every entry below the root except tmp/ and trash/ is in use, files
// with their bytes; the files below trash/ are the trash.
#pragma once

#include <cstdint>
#include <filesystem>
#include <ostream>
#include <string>
#include <system_error>

struct SStorageUsage {
    int64_t usedFiles = 0;
    int64_t usedSize = 0;
    int64_t trashFiles = 0;
    int64_t trashSize = 0;
    bool operator==(const SStorageUsage&) const = default;
    SStorageUsage operator-(const SStorageUsage& o) const
    {
        return {usedFiles - o.usedFiles, usedSize - o.usedSize, trashFiles - o.trashFiles, trashSize - o.trashSize};
    }
};

inline std::ostream& operator<<(std::ostream& os, const SStorageUsage& u)
{
    return os << "used " << u.usedFiles << " entries, " << u.usedSize << " bytes; trash " << u.trashFiles
              << " files, " << u.trashSize << " bytes";
}

// The directory's usage; entries that vanish during the walk are skipped.
inline SStorageUsage RescanStorage(const std::string& sRoot)
{
    namespace fs = std::filesystem;
    SStorageUsage u;
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(sRoot, ec); !ec && it != fs::recursive_directory_iterator();
         it.increment(ec)) {
        const std::string sTop = fs::relative(it->path(), sRoot).begin()->string();
        std::error_code entryError;
        const bool bFile = it->is_regular_file(entryError);
        const uint64_t nSize = bFile ? it->file_size(entryError) : 0;
        if (entryError)
            continue;
        if (sTop == "tmp") {
            continue;
        } else if (sTop == "trash") {
            if (bFile) {
                ++u.trashFiles;
                u.trashSize += static_cast<int64_t>(nSize);
            }
        } else {
            ++u.usedFiles;
            u.usedSize += static_cast<int64_t>(nSize);
        }
    }
    return u;
}
