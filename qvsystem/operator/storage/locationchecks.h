// The checks a storage location passes before the operator may add it or
// change its size: its path (absolute, canonical, on a mounted file system)
// and its total size against the file system that holds it.  No state, no
// locks; any thread.
#pragma once

#include <string>

class CApiError;

namespace storageloc {

// How far a location's total size may exceed its file system's size: 2^30
// KiB (1 TiB).
constexpr double kSpaceAllowanceKiB = 1073741824.0;
// Below this many MiB of file system the space error counts in MB, else GB.
constexpr double kSpaceErrorMiBLimit = 1024.0;

// Whether a location of dTotalBytes may lie on a file system of dFsTotalKiB:
// dTotalBytes / 1024 at most dFsTotalKiB + kSpaceAllowanceKiB.
bool SpaceAllowed(double dTotalBytes, double dFsTotalKiB);

// The space error of a file system of dFsTotalKiB (dFsAvailableKiB free)
// under sPath: below kSpaceErrorMiBLimit MiB "QVERR_NOT_ENOUGH_FS_SPACE_MB"
// with total MiB - 0.01 and free MiB, else "QVERR_NOT_ENOUGH_FS_SPACE_GB"
// with total GiB - 0.01 and free GiB; the path is the third argument.
// Type 0x301.
void SetSpaceError(CApiError& error, double dFsTotalKiB, double dFsAvailableKiB, const std::string& sPath);

// GetFileSystemSpace of sPath, then SpaceAllowed for dTotalBytes.  False
// with the system error and the path when the file system cannot be read,
// with the space error when the size is too large.
bool CheckSpace(const std::string& sPath, double dTotalBytes, CApiError& error);

// A location path as the operator gives it: a trailing "/" is added when it
// lacks one (sPath is changed so), then sMountPoint := the mount point of
// its file system.  False with "QVERR_FAILED_TO_PARSE_PATH" for an empty or
// relative path, one whose file system is not found, or one that is not its
// own canonical form (realpath: no ".", "..", doubled "/" or symbolic link
// on the way).  A path realpath cannot resolve (one that does not exist)
// passes unchecked: CheckSpace, later, refuses it with the system error and
// the path.  pszMountsPath: the mount table read (tests give their own).
bool CheckLocationPath(std::string& sPath, std::string& sMountPoint, CApiError& error,
                       const char* pszMountsPath = nullptr);

// The mount point of an existing location's path; false with
// "QVERR_FAILED_TO_PARSE_PATH" when it has none.
bool LocationMountPoint(const std::string& sPath, std::string& sMountPoint, CApiError& error,
                        const char* pszMountsPath = nullptr);

}  // namespace storageloc
