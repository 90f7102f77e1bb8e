// Removing a directory tree: request and buffer directories, stored-data
// directories that are given up.
#pragma once

#include <cstddef>
#include <string>

class CApiErrorHolder;

// Longest path, in characters, the walk builds: a path of kTreePathLimit
// characters or more is never made, its entry is reported and left.
constexpr size_t kTreePathLimit = 1024;
// A tree whose own path has this many characters or more is refused at once.
constexpr size_t kTreeRootPathLimit = kTreePathLimit - 5;

// Removes the directory sPath and everything below it, bottom up; true when
// the directory is gone.  Every failure is handed to pHolder (when not null)
// and the walk goes on with the next entry, so one call reports all of them.
//
// Symbolic links are never followed: a link inside the tree is deleted as an
// entry of its own and what it points to stays untouched; a link named by
// sPath itself (one trailing "/" is allowed and ignored) is refused with
// ENOTDIR and nothing is removed.
//
// Refused at once, nothing removed, false:
//   - an empty or relative path: "QVERR_PATH_NOT_ABSOLUTE" (type 0x301);
//   - a path of kTreeRootPathLimit characters or more:
//     "RODOZIRIZ_DIR_TOO_LONG_ERR" (type 0x301) with the path;
//   - a path that is missing or names no directory: the system error (type
//     0x307) with the path.
// Reported during the walk, which then ends false with the tree partly
// removed:
//   - an entry whose path would reach kTreePathLimit characters:
//     "RODOZIRIZ_DIR_TOO_LONG_ERR" with that path; the entry is left;
//   - a directory that cannot be listed, an entry that cannot be looked at,
//     a file that cannot be deleted, a directory that cannot be removed (one
//     with something left in it is not tried): the system error with the
//     path.
// Calls the file-system change hook before each deletion and removal.
bool RemoveDirectoryRecursive(const std::string& sPath, CApiErrorHolder* pHolder);
