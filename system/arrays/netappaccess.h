// NetApp filers, plain (filer_type 1, "NetApp") and cluster (21, "NetApp
// Cluster"), through libqvstore_netapp.so.  Snapshot paths use the default
// root (snap_path/snapshot/), without the plug-in.
#pragma once

#include "system/arrays/pluginaccess.h"

class CNetAppAccess : public CPluginStorageAccess {
public:
    // bConnectionFlag: bit 0 of filer_flag; StartConnection gets it + 1 as
    // its connection type and 1 as its cluster flag for a cluster.
    CNetAppAccess(bool bCluster, std::string sAddress, std::string sUser, std::string sStoredPassword,
                  bool bConnectionFlag, int32_t nPort);

protected:
    std::vector<storagearrays::SNasBinding> Bindings() override;
    storagearrays::SConnectArgs ConnectArgs() const override;

private:
    bool m_bCluster;
    bool m_bConnectionFlag;
    int32_t m_nPort;
};
