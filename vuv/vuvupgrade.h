// The automatic upgrade of a standby-VM server: the choice of an install
// package for a server's version from the upgrade directory
// (FindRemoteVuvUpgradePackage, SelectRemoteVuvPackage) and the start of
// the upgrade after a connect refused for it (StartVUVAutoUpgrade).
//
// An upgrade package goes only to a registered server: StartVUVAutoUpgrade
// starts nothing for an address and port that no vuv_servers row names, so
// a peer that merely answers with an old version gets no package.
//
// The hooks are installed once at start-up (the server's version table,
// the activity manager and the maker of the upgrade activity); the reads
// take no lock.  The package choice reads the installed settings (the
// upgrade directory, configid::kVuvAutoUpgrade) and lists the directory on
// the caller's thread.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>

class CActivityManager;
class CApiError;
class CGenericActivity;
class VUVConnection;

// The version texts of this server's table ("14.1.0.2"): product 2 this
// server's own, product 16 the oldest standby-VM server accepted.  While
// nothing is installed every text is empty, so parsing fails.
using VUVVersionTextSource = std::string (*)(int32_t nProduct);
void SetVUVVersionTextSource(VUVVersionTextSource pfnSource);
// The installed source's text; empty without one.
std::string VUVVersionText(int32_t nProduct);

// The upgrade activity for (address, port, package path, package kind),
// not yet started; null when it cannot be made.
using VUVUpgradeActivityMaker = std::shared_ptr<CGenericActivity> (*)(const std::string& sAddress, int32_t nPort,
                                                                      const std::string& sPackage,
                                                                      int32_t nPackageKind);
// The activity manager that runs upgrades and the maker of their activity.
// Null (the default): StartVUVAutoUpgrade refuses with
// "QVERR_VUV_UPGRADE_UNAVAILABLE".
void SetVUVUpgradeStarter(CActivityManager* pManager, VUVUpgradeActivityMaker pfnMaker);

// Install packages of a standby-VM server are files of the upgrade
// directory named "app_rvdr_<a>.<b>_<c>_<d>_inst.<platform>" (platform
// "win64" for a server on Windows, "lin64" for any other).  Their level:
// 2 (hotfix) when <d> is not 0, else 1 (patch) when <c> is not 0, else 0
// (full release).
//
// The package for a server of version remote (and platform), given this
// server's version reference: nothing while configid::kVuvAutoUpgrade is 0.
// The folder is the upgrade directory, or its "Default/" subfolder when the
// remote's first two numbers differ from the reference's.  A package counts
// when it is a regular file there (a symbolic link or anything else does
// not), its platform matches, its first two numbers are the reference's, a
// hotfix's first three are the remote's, and its version is above the
// remote's.  Of each level the highest version counts (the first listed of
// equal ones); the full release goes before the patch, the patch before
// the hotfix.  True with the package's path (folder and name) and level;
// false, the outs untouched, when none counts or the folder cannot be
// listed.  Nothing is reported.
bool SelectRemoteVuvPackage(bool bRemoteWindows, const std::array<int32_t, 4>& reference,
                            const std::array<int32_t, 4>& remote, std::string& sPackage, int32_t& nPackageLevel);

// The link's version check: sets nPackageLevel to -1 and sPackage empty,
// parses this server's own version (product 2; a failure gives false with
// the parse error and "Qv-System" appended), then SelectRemoteVuvPackage for
// the link's remote version (RemoteVersion).
bool FindRemoteVuvUpgradePackage(bool bRemoteWindows, const VUVConnection& link, std::string& sPackage,
                                 int32_t& nPackageLevel, CApiError& error);

// Starts the automatic upgrade of the standby-VM server at sAddress:nPort
// with the package.  False, nothing started:
//   - an empty package (the error untouched);
//   - the oldest accepted server version (product 16) does not parse: the
//     parse error with "Qv-VUV" appended;
//   - no vuv_servers row has this address and port:
//     "QVERR_VUV_UPGRADE_NOT_REGISTERED" (address, port; type 0x301), or the
//     query's database error;
//   - no starter installed, or the maker gives no activity:
//     "QVERR_VUV_UPGRADE_UNAVAILABLE" (type 0x301);
//   - the activity manager refuses the start: its error.
// True once the activity has started.  Any thread; it waits for nothing.
bool StartVUVAutoUpgrade(const std::string& sAddress, int32_t nPort, const std::string& sPackage,
                         int32_t nPackageKind, CApiError& error);

// After a connect of the link that failed with connectError: when that is
// "ERR_VUV_CONN_UPGRADE", StartVUVAutoUpgrade with the link's address,
// port and the package its version check found.  True when an upgrade
// started; the reason it did not goes into startError, the connect's error
// stays as it was.
bool StartVUVAutoUpgradeAfterConnect(const VUVConnection& link, const CApiError& connectError,
                                     CApiError& startError);
