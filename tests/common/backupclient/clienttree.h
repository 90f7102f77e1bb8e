// The tree a test backup client backs up: thousands of small files, a few
// large ones (their size a setting), empty files, a chain of directories 40
// levels deep, names with characters outside ASCII and outside the basic
// plane; then changes to it (files changed, deleted, added) for the next
// backup.  Everything is written below a root directory the test owns.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace backupclient {

struct STreeShape {
    size_t nSmallFiles = 2000;
    size_t nSmallMax = 6000;          // bytes of a small file at most
    size_t nLargeFiles = 2;
    uint64_t nLargeBytes = 8 << 20;   // each large file
    size_t nEmptyFiles = 6;
    size_t nDepth = 40;               // levels of the deep chain
    unsigned nSeed = 1;
};

// The bytes of a large file from the environment: QV_BACKUP_LARGE_MIB
// (MiB, at least 1), else nDefault.
uint64_t LargeFileBytesSetting(uint64_t nDefault);

// Writes the tree below sRoot (created); false with sWhy.
bool MakeTree(const std::string& sRoot, const STreeShape& shape, std::string& sWhy);

// What a change did, as paths relative to the root.
struct STreeChange {
    std::vector<std::string> changed;
    std::vector<std::string> deleted;
    std::vector<std::string> added;
};

// Changes about one file in twenty (a few bytes rewritten, grown, cut or
// emptied, and a block in the middle of every large file), deletes about
// one in thirty, adds new files in old and new directories.
bool ChangeTree(const std::string& sRoot, unsigned nSeed, STreeChange& change, std::string& sWhy);

struct STreeEntry {
    std::string sPath;      // relative to the root, '/' separated, UTF-8
    bool bDirectory = false;
    uint64_t nSize = 0;
    int64_t nModifyTime = 0;
};

// Every directory and regular file below sRoot (the root itself not
// included), sorted by path, so a directory comes before what it holds.
std::vector<STreeEntry> ScanTree(const std::string& sRoot);

// Reads a whole file; false when it cannot be read.
bool ReadWholeFile(const std::string& sPath, std::vector<unsigned char>& bytes);

}  // namespace backupclient
