// The automatic upgrade of a standby-VM server: whether an install package
// applies to a server's version (VUVAutoUpgrade::CheckUpgrade) and the start
// of the upgrade after a connect refused for it (StartVUVAutoUpgrade).
//
// An upgrade package goes only to a registered server: StartVUVAutoUpgrade
// starts nothing for an address and port that no vuv_servers row names, so
// a peer that merely answers with an old version gets no package.
//
// The hooks are installed once at start-up (the server's version table,
// the activity manager and the maker of the upgrade activity); the reads
// take no lock.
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

// The choice of an install package for a standby-VM server: (Windows or
// not, this server's version, the server's version) -> true with the
// package's path and kind (0, 1 or 2) when one applies.  None installed
// (the default): no package applies.  Installed once at start-up.
using VUVUpgradePackageFinder = bool (*)(bool bWindows, const std::array<int32_t, 4>& own,
                                         const std::array<int32_t, 4>& remote, std::string& sPackage,
                                         int32_t& nPackageKind);
void SetVUVUpgradePackageFinder(VUVUpgradePackageFinder pfnFinder);

// The install packages of a standby-VM server's platform.
class VUVAutoUpgrade {
public:
    // bWindows: the server runs on Windows ("win64" packages), else Linux
    // ("lin64").
    explicit VUVAutoUpgrade(bool bWindows) : m_bWindows(bWindows) {}

    bool IsWindows() const { return m_bWindows; }

    // Sets nPackageKind to -1 and sPackage empty, then parses this server's
    // own version (product 2); a failure appends "Qv-System" to the error
    // and gives false.  True, with path and kind (0, 1 or 2), when an install
    // package for the platform applies to the link's server version (the
    // installed VUVUpgradePackageFinder's choice; without one none does),
    // else false with the error untouched.
    bool CheckUpgrade(const VUVConnection& link, const std::string& sMinVersion, std::string& sPackage,
                      int32_t& nPackageKind, CApiError& error) const;

private:
    bool m_bWindows;
};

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
