// ZFS storage: FreeBSD ZFS hosts (filer_type 4, "BSD ZFS",
// libqvstore_zfs.so) and Oracle ZFS appliances (5, "Oracle ZFS",
// libqvstore_oraclezfs.so).  The same calls; each kind has its own library
// and lock.  The snapshot root of a volume comes from the plug-in.
#pragma once

#include "system/arrays/pluginaccess.h"

class CZFSStorageAccess : public CPluginStorageAccess {
public:
    // The root is the plug-in's ConstructSnapPath (volume path, snapshot),
    // then the location's part below the volume path.
    bool ConstructSnapPath(std::string& sOut, const std::string& sLocationPath, const std::string& sVolumeName,
                           const std::string& sSnapshot, const std::string& sVolumePath,
                           const std::string& sSnapshotPath, CApiError& error) override;

protected:
    using CPluginStorageAccess::CPluginStorageAccess;
    std::vector<storagearrays::SNasBinding> Bindings() override;
    // Address, 0, 0, user, password, 0: port, type and cluster are unused.
    storagearrays::SConnectArgs ConnectArgs() const override { return {}; }
};

class CBSDZFSAccess : public CZFSStorageAccess {
public:
    CBSDZFSAccess(std::string sAddress, std::string sUser, std::string sStoredPassword);
};

class COracleZFSAccess : public CZFSStorageAccess {
public:
    COracleZFSAccess(std::string sAddress, std::string sUser, std::string sStoredPassword);
};
