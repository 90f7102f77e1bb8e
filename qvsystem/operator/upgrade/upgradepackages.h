// The web management console's installation packages in the server's
// upgrade directory: their file names, their versions, the newest package
// for a platform above a caller's version, and one 4096-byte block of a
// package.  Pure functions of their arguments and the directory; no state,
// no locks, any thread.
//
// A package is a plain file (never a symbolic link, a directory or a
// device) named "app_pelo_A.B_C_D_inst.<suffix>", the suffix the
// platform's: 8 "win", 9 "lnx", 10 "mac".
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// The platform's package suffix ("win", "lnx", "mac"); empty for any other
// code, which names no package.
std::string UpgradePlatformSuffix(int64_t nPlatform);

// "app_pelo_%d.%d_%d_%d_inst." and the platform's suffix for the version
// text's four numbers (numbers it lacks are 0); empty for a platform
// without a suffix.  Only numbers reach the name: a version text cannot
// name another path.
std::string MakeUpgradePackageName(int64_t nPlatform, const std::string& sVersion);

// Whether the name is a package's: it reads as "app_pelo_%d.%d_%d_%d_inst."
// with four numbers, the whole name matches
// "app_pelo_[1-9][0-9]+\.[0-9]+_[0-9]+_[0-9]+_inst\.(win|lnx|mac)" (the
// first number has two digits or more and no leading 0; nothing follows
// the suffix) and not all four numbers are 0.
bool IsValidUpgradePackageName(const std::string& sName);

// Whether the name contains the platform's suffix (false for a platform
// without one).
bool HasPlatformSuffix(const std::string& sName, int64_t nPlatform);

// -1, 0 or 1 as version a is older than, equal to or newer than b, number
// by number from the left; numbers a text lacks count as 0.
int CompareVersionText(const std::string& sA, const std::string& sB);

// The directory with a trailing "/" (empty stays empty).
std::string UpgradeDirectoryWithSlash(const std::string& sDirectory);

// The versions ("%d.%d.%d.%d") of the platform's packages in the directory
// that are plain files and not older than sMinimum, in the directory's
// order.  An unreadable directory lists none.
std::vector<std::string> ListUpgradeVersions(const std::string& sDirectory, int64_t nPlatform,
                                             const std::string& sMinimum);

// What a query finds.
struct UpgradeOffer {
    bool bFound = false;
    std::string sVersion;  // the newest version above the caller's; empty when none
    int64_t nSize = 0;     // that package's size in bytes; 0 when none or when it cannot be read
};
// The newest of ListUpgradeVersions that is newer than sCurrent (an equal
// version is not newer) and its package's size.
UpgradeOffer FindNewestUpgradePackage(const std::string& sDirectory, int64_t nPlatform, const std::string& sCurrent,
                                      const std::string& sMinimum);

// Bytes of one download block.
constexpr int64_t kUpgradeBlockBytes = 4096;

// Reads block nBlock (0 or more) of the platform's package of version
// sVersion into pBuffer (kUpgradeBlockBytes bytes): at most min(nSize -
// nBlock x 4096, 4096) bytes from offset nBlock x 4096, and never a byte
// past the file's end.  Returns the count (0 when the block starts at or
// past nSize or past the file's end), or -1 when no plain file has that
// name or it cannot be opened or read.  The file is opened without
// following a symbolic link.
int64_t ReadUpgradeBlock(const std::string& sDirectory, int64_t nPlatform, const std::string& sVersion,
                         int64_t nBlock, int64_t nSize, char* pBuffer);
