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

// Each entry pairs a symbol name of the plug-in library with the m_Fn slot that takes its address.
// The cast to void** removes the type check, so a name put beside the wrong slot would still
// compile. The entries of LeadingBindings come first.
std::vector<storagearrays::SNasBinding> CZFSStorageAccess::Bindings()
{
    std::vector<storagearrays::SNasBinding> bindings = LeadingBindings();
    bindings.insert(bindings.end(), {
        {"ListVolumes", reinterpret_cast<void**>(&m_Fn.ListVolumes)},
        {"ConstructSnapPath", reinterpret_cast<void**>(&m_Fn.ConstructSnapPath)},
        {"NAS_String_List_Free", reinterpret_cast<void**>(&m_Fn.StringListFree)},
    });
    return bindings;
}

bool CZFSStorageAccess::ConstructSnapPath(std::string& sOut, const std::string& sLocationPath,
                                          const std::string& sVolumeName, const std::string& sSnapshot,
                                          const std::string& sVolumePath, const std::string& sSnapshotPath,
                                          CApiError& error)
{
    (void)sVolumeName;
    (void)sSnapshotPath;
    std::string sRoot;
    // RunLocked is the outer call and CallConnected the inner one, so the connection is obtained
    // and used inside the locked run. The handle is used nowhere outside the inner lambda.
    const bool bRoot = RunLocked(error, [&] {
        return CallConnected(error, [&](void* pHandle) {
            // Zeroed, so it reads as an empty string if the plug-in writes nothing. The text is
            // copied to sRoot because the buffer ends with the lambda.
            char szPath[kNasTextSize] = {};
            if (!m_Fn.ConstructSnapPath(pHandle, sVolumePath.c_str(), sSnapshot.c_str(), szPath, kNasTextSize))
                return false;
            sRoot = NasText(szPath);
            return true;
        });
    });
    // RelativeToVolume runs only when the plug-in gave a root; otherwise sOut is not touched here.
    return bRoot && RelativeToVolume(sOut, sRoot, sLocationPath, sVolumePath, error);
}
