// The packages of the server's upgrade directory (Settings().GetUpgradeDir())
// that a backup client may be sent: client installers, found by the
// client's version and platform, and application packages, listed by name.
//
// Installer names read "qvclni_<major>_<minor>_<sp>_<build>.<word>", the
// word one of the platform words below; a package's level is 2 (hotfix)
// when its build is not 0, else 1 (service pack) when its service pack is
// not 0, else 0 (full release).  Application packages are the names that
// begin "app_" and contain "_inst.".
//
// Directories: a client of the server's own major.minor looks in its hotfix
// directory (table hotfix_dir: the client's own row over its customer's row
// for box 0; none: the upgrade directory itself), a client of another
// release in its customer's branding directory (customer.branding_dir,
// "Default" when empty).  A stored name that is not one plain path
// component (empty, ".", "..", or holding a separator once one leading and
// one trailing separator are taken off) counts as empty, with a warning in
// the event log: a package is only ever read below the upgrade directory.
// Package names come from reading the directory, never from a client.
//
// Any thread; the database work goes through the process's system-database
// connection.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "util/versiontext.h"

class CApiError;

// Products of the server's version table that the upgrade check reads.
namespace upgradeproduct {
constexpr int32_t kServer = 2;                // the server's own version
constexpr int32_t kNeverUpgradedUnix = 90;    // Linux and Mac clients at or below: no automatic upgrade
constexpr int32_t kRegistrationKeptUnix = 91; // Linux and Mac clients below: hardware registration cleared
}  // namespace upgradeproduct

// The server's version table sits above the handlers: the program installs
// the reader of its table (CQvVersion::GetMinVersion) at start-up, before
// the client listener starts.  Without one every product reads "0.0.0.0".
using ProductVersionSource = std::string (*)(int32_t nProduct);
void SetProductVersionSource(ProductVersionSource pfnSource);
std::string ProductVersion(int32_t nProduct);

// Platform codes that the package search treats apart.
constexpr int32_t kPlatformLinux64 = 6;
constexpr int32_t kPlatformMac = 9999;
constexpr int32_t kPlatformRedHat7 = 9998;

// "%d.%d.%d.%d".
std::string FormatVersion(const QvVersionNumbers& version);

// An installer package's platform code, level and version from its name;
// false for a name that is no installer package.
bool ParseInstallerName(const std::string& sName, int32_t& nPlatform, int& nLevel, QvVersionNumbers& version);

// The chosen installer package of a directory's names.
struct InstallerChoice {
    std::string sName;
    QvVersionNumbers version{};
    int nLevel = 0;
};

// The choice among the names, in their order: packages of the client's
// platform (a "lin64" package that is no hotfix also for platform 9998, a
// "mac" package for platforms 4 and 7) and of the server's major.minor, a
// hotfix only of the client's major, minor and service pack, and higher
// than the client; the highest full release if any is higher than the
// client, else the highest service pack, else the highest hotfix (of two of
// one version the first).  False when none qualifies.
bool ChooseInstallerPackage(const std::vector<std::string>& names, const QvVersionNumbers& server,
                            const QvVersionNumbers& client, int32_t nPlatform, InstallerChoice& choice);

// The client's hotfix directory name (without separators; empty: the
// upgrade directory itself).  False with a database error (type 0x304).
bool GetHotfixDirectory(int64_t nCustomerId, int64_t nClientId, std::string& sName, CApiError& error);

// The directory the installer search reads, with a trailing separator.
// False when the customer's row cannot be read or the hotfix query fails
// (written to the event log).
bool GetUpgradeDirectory(int64_t nClientId, bool bOtherRelease, std::string& sDirectory);

// bAllowed false: false at once.  Else the chosen package's path, version
// and level from the client's directory (GetUpgradeDirectory); false when
// the directory cannot be read or holds none.
bool FindUpgradePackage(bool bAllowed, int64_t nClientId, const QvVersionNumbers& server,
                        const QvVersionNumbers& client, int32_t nPlatform, std::string& sPath,
                        QvVersionNumbers& version, int& nLevel);

// Appends the application package names of the upgrade directory's
// sub-directory (empty: the upgrade directory) in reading order.  False
// with the system's error and the path when the directory cannot be opened.
bool ListApplicationPackages(const std::string& sSubDirectory, std::vector<std::string>& names, CApiError& error);

// Whether the list offers the name to a client whose attribute 4 reads
// installed: a name "app_qvu_<major>.<minor>_<n>_<n>_inst.*" of a major
// above 0 whose major.minor is above the installed one is held back while
// the installed major is above 0; every other name is offered.
bool OffersApplicationPackage(const std::string& sName, const QvVersionNumbers& installed);
