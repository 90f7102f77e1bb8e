// NetApp filers through their plug-in.
#include "system/arrays/netappaccess.h"

CNetAppAccess::CNetAppAccess(bool bCluster, std::string sAddress, std::string sUser, std::string sStoredPassword,
                             bool bConnectionFlag, int32_t nPort)
    : CPluginStorageAccess(bCluster ? 21 : 1, bCluster ? "NetApp Cluster" : "NetApp", storagearrays::NetAppKind(),
                           std::move(sAddress), std::move(sUser), std::move(sStoredPassword)),
      m_bCluster(bCluster),
      m_bConnectionFlag(bConnectionFlag),
      m_nPort(nPort)
{
}

std::vector<storagearrays::SNasBinding> CNetAppAccess::Bindings()
{
    std::vector<storagearrays::SNasBinding> bindings = LeadingBindings();
    bindings.insert(bindings.end(), {
        {"ConstructSnapPath", reinterpret_cast<void**>(&m_Fn.ConstructSnapPath)},
        {"ListVolumes", reinterpret_cast<void**>(&m_Fn.ListVolumes)},
        {"NAS_String_List_Free", reinterpret_cast<void**>(&m_Fn.StringListFree)},
    });
    return bindings;
}

storagearrays::SConnectArgs CNetAppAccess::ConnectArgs() const
{
    return {m_nPort, m_bConnectionFlag ? 2 : 1, m_bCluster ? 1 : 0};
}
