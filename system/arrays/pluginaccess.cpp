// Loading, binding and connecting a NAS plug-in, and the frame of its
// operations.
#include "system/arrays/pluginaccess.h"

#include <cstring>
#include <exception>

#include "api/encryptedvalue.h"
#include "ombrixapi/apierror.h"
#include "qvlocale/keyerror.h"
#include "system/arrays/arraydirs.h"

namespace storagearrays {

SPluginKind& NetAppKind()
{
    static SPluginKind s_Kind{"libqvstore_netapp.so", "QVERR_NETAPP_API_ERROR", {}, {}};
    return s_Kind;
}

SPluginKind& EmcKind()
{
    static SPluginKind s_Kind{"libqvstore_emc.so", "QVERR_EMC_API_ERROR", {}, {}};
    return s_Kind;
}

SPluginKind& BsdZfsKind()
{
    static SPluginKind s_Kind{"libqvstore_zfs.so", "QVERR_BSD_ZFS_API_ERROR", {}, {}};
    return s_Kind;
}

SPluginKind& OracleZfsKind()
{
    static SPluginKind s_Kind{"libqvstore_oraclezfs.so", "QVERR_ORACLE_ZFS_API_ERROR", {}, {}};
    return s_Kind;
}

}  // namespace storagearrays

namespace {

// The address of a function the library exports, or null with the error
// "RODOZIRIZ_SERVICE_NOT_AVAILABLE_ERR" (name appended) and bAllFound
// cleared.
void* ResolvePluginSymbol(CPlatformLibraryLoader& loader, const char* pszName, bool& bAllFound, CApiError& error)
{
    void* pAddress = loader.GetSymbol(pszName);
    if (pAddress == nullptr) {
        SetKeyError(error, 0x301, "RODOZIRIZ_SERVICE_NOT_AVAILABLE_ERR");
        error.AddErrorText(pszName);
        bAllFound = false;
    }
    return pAddress;
}

// Overwrites a plain secret before its memory is given back.
void Wipe(std::string& s)
{
    volatile char* p = s.data();
    for (std::string::size_type i = 0; i < s.size(); ++i)
        p[i] = '\0';
    s.clear();
}

}  // namespace

std::string NasText(const char* pszBuffer)
{
    return std::string(pszBuffer, strnlen(pszBuffer, kNasTextSize - 1));
}

CPluginStorageAccess::CPluginStorageAccess(int32_t nFilerType, std::string sTypeName,
                                           storagearrays::SPluginKind& kind, std::string sAddress,
                                           std::string sUser, std::string sStoredPassword)
    : CStorageAccess(nFilerType, std::move(sTypeName)),
      m_Kind(kind),
      m_sAddress(std::move(sAddress)),
      m_sUser(std::move(sUser)),
      m_sStoredPassword(std::move(sStoredPassword))
{
}

bool CPluginStorageAccess::LoadPlugin(CApiError& error)
{
    m_bLoaded = false;
    const std::string sPath = storagearrays::InstallRoot() + m_Kind.pszFileName;
    std::string sLoadError;
    if (!m_Kind.loader.Load(sPath.c_str(), sLoadError)) {
        SetKeyError(error, 0x301, m_Kind.pszErrorKey, 0, sLoadError);
        error.AddErrorText(sPath.c_str());
        return false;
    }
    m_Fn = SNasFunctions();
    bool bAllFound = true;
    for (const storagearrays::SNasBinding& binding : Bindings())
        *binding.ppSlot = ResolvePluginSymbol(m_Kind.loader, binding.pszName, bAllFound, error);
    if (!bAllFound) {
        error.AddErrorText(sPath.c_str());
        return false;
    }
    if (!m_Fn.Initialize()) {
        ReportPluginError(nullptr, error);
        return false;
    }
    m_bLoaded = true;
    return true;
}

void* CPluginStorageAccess::Connect(CApiError& error)
{
    if (!m_bLoaded && !LoadPlugin(error))
        return nullptr;
    std::string sPassword;
    {
        CEncryptedValue stored(CEncryptedValue::TYPE_AES256);
        if (!stored.SetValue(m_sStoredPassword.c_str(), true, error) || !stored.GetPlainValue(sPassword, false, error)) {
            Wipe(sPassword);
            return nullptr;
        }
    }
    const storagearrays::SConnectArgs args = ConnectArgs();
    void* pHandle = m_Fn.StartConnection(m_sAddress.c_str(), args.nPort, args.nConnectionType, m_sUser.c_str(),
                                         sPassword.c_str(), args.nCluster);
    Wipe(sPassword);
    if (pHandle == nullptr)
        ReportPluginError(nullptr, error);
    return pHandle;
}

void CPluginStorageAccess::ReportPluginError(void* pHandle, CApiError& error)
{
    int32_t nCode = 0;
    char szText[kNasTextSize] = {};
    m_Fn.GetLastError(pHandle, &nCode, szText, kNasTextSize);
    SetKeyError(error, 0x301, m_Kind.pszErrorKey, nCode, NasText(szText));
}

bool CPluginStorageAccess::FailCall(void* pHandle, CApiError& error)
{
    ReportPluginError(pHandle, error);
    m_Fn.EndConnection(pHandle);
    return false;
}

bool CPluginStorageAccess::RunLocked(CApiError& error, const std::function<bool()>& body)
{
    std::lock_guard lock(m_Kind.lock);
    try {
        return body();
    } catch (const std::exception& e) {
        error.SetError(-1, e.what(), 0x305);
        return false;
    }
}

bool CPluginStorageAccess::CallConnected(CApiError& error, const std::function<bool(void*)>& call)
{
    void* pHandle = Connect(error);
    if (pHandle == nullptr)
        return false;
    bool bOk = false;
    try {
        bOk = call(pHandle);
    } catch (...) {
        m_Fn.EndConnection(pHandle);
        throw;
    }
    if (!bOk)
        return FailCall(pHandle, error);
    m_Fn.EndConnection(pHandle);
    return true;
}

std::vector<storagearrays::SNasBinding> CPluginStorageAccess::LeadingBindings()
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
    };
}

bool CPluginStorageAccess::ListVolumes(std::list<std::string>& names, CApiError& error)
{
    return ListInto(names, error, [&](void* pHandle, NAS_String_List* pList) {
        return ListFunction()(pHandle, pList);
    });
}

bool CPluginStorageAccess::CanMakeSnapshots(CApiError& error)
{
    return RunLocked(error, [&] { return m_bLoaded || LoadPlugin(error); });
}

bool CPluginStorageAccess::ListSnapshots(const std::string& sVolume, std::list<std::string>& names, CApiError& error)
{
    return ListInto(names, error, [&](void* pHandle, NAS_String_List* pList) {
        return m_Fn.ListSnapshots(pHandle, sVolume.c_str(), pList);
    });
}

bool CPluginStorageAccess::ListInto(std::list<std::string>& names, CApiError& error,
                                    const std::function<bool(void*, NAS_String_List*)>& listCall)
{
    return RunLocked(error, [&] {
        return CallConnected(error, [&](void* pHandle) {
            NAS_String_List list{0, nullptr};
            if (!listCall(pHandle, &list))
                return false;
            // The list goes back to the plug-in whatever happens here.
            struct SFreeList {
                NasStringListFreeFn pfnFree;
                NAS_String_List* pList;
                ~SFreeList() { pfnFree(pList); }
            } release{m_Fn.StringListFree, &list};
            std::list<std::string> found;
            for (int32_t i = 0; i < list.count; ++i)
                found.push_back(NasText(list.entries + static_cast<size_t>(i) * kNasTextSize));
            names.splice(names.end(), found);
            return true;
        });
    });
}

bool CPluginStorageAccess::CreateSnapshot(const std::string& sVolume, const std::string& sSnapshot, CApiError& error)
{
    return RunLocked(error, [&] {
        return CallConnected(error, [&](void* pHandle) {
            return m_Fn.CreateSnapshot(pHandle, sVolume.c_str(), sSnapshot.c_str());
        });
    });
}

bool CPluginStorageAccess::DeleteSnapshot(const std::string& sVolume, const std::string& sSnapshot, CApiError& error)
{
    return RunLocked(error, [&] {
        return CallConnected(error, [&](void* pHandle) {
            return m_Fn.DeleteSnapshot(pHandle, sVolume.c_str(), sSnapshot.c_str());
        });
    });
}
