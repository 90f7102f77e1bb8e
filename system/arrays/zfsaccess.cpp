// ZFS hosts and appliances through their plug-ins.
#include "system/arrays/zfsaccess.h"

CBSDZFSAccess::CBSDZFSAccess(std::string sAddress, std::string sUser, std::string sStoredPassword)
    : CZFSStorageAccess(4, "BSD ZFS", storagearrays::BsdZfsKind(), std::move(sAddress), std::move(sUser),
                        std::move(sStoredPassword))
{
}

COracleZFSAccess::COracleZFSAccess(std::string sAddress, std::string sUser, std::string sStoredPassword)
    : CZFSStorageAccess(5, "Oracle ZFS", storagearrays::OracleZfsKind(), std::move(sAddress), std::move(sUser),
                        std::move(sStoredPassword))
{
}

std::vector<storagearrays::SNasBinding> CZFSStorageAccess::Bindings()
{
    return {
        {"Initialize", reinterpret_cast<void**>(&m_Fn.Initialize)},
        {"NAS_GetLastError", reinterpret_cast<void**>(&m_Fn.GetLastError)},
        {"StartConnection", reinterpret_cast<void**>(&m_Fn.StartConnection)},
        {"EndConnection", reinterpret_cast<void**>(&m_Fn.EndConnection)},
        {"NAS_GetVersion", reinterpret_cast<void**>(&m_Fn.GetVersion)},
        {"GetSystemName", reinterpret_cast<void**>(&m_Fn.GetSystemName)},
        {"CreateSnapshot", reinterpret_cast<void**>(&m_Fn.CreateSnapshot)},
        {"DeleteSnapshot", reinterpret_cast<void**>(&m_Fn.DeleteSnapshot)},
        {"ListSnapshots", reinterpret_cast<void**>(&m_Fn.ListSnapshots)},
        {"ListVolumes", reinterpret_cast<void**>(&m_Fn.ListVolumes)},
        {"ConstructSnapPath", reinterpret_cast<void**>(&m_Fn.ConstructSnapPath)},
        {"NAS_String_List_Free", reinterpret_cast<void**>(&m_Fn.StringListFree)},
    };
}

bool CZFSStorageAccess::ConstructSnapPath(std::string& sOut, const std::string& sLocationPath,
                                          const std::string& sVolumeName, const std::string& sSnapshot,
                                          const std::string& sVolumePath, const std::string& sSnapshotPath,
                                          CApiError& error)
{
    (void)sVolumeName;
    (void)sSnapshotPath;
    std::string sRoot;
    const bool bRoot = RunLocked(error, [&] {
        return CallConnected(error, [&](void* pHandle) {
            char szPath[kNasTextSize] = {};
            if (!m_Fn.ConstructSnapPath(pHandle, sVolumePath.c_str(), sSnapshot.c_str(), szPath, kNasTextSize))
                return false;
            sRoot = NasText(szPath);
            return true;
        });
    });
    return bRoot && RelativeToVolume(sOut, sRoot, sLocationPath, sVolumePath, error);
}
