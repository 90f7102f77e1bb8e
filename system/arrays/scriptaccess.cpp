// Snapshots made by the operator's scripts.
#include "system/arrays/scriptaccess.h"

#include <exception>

#include "ombrixapi/apierror.h"
#include "platform/platform.h"
#include "qvlocale/keyerror.h"
#include "system/arrays/arraydirs.h"

CScriptStorageAccess::CScriptStorageAccess(int32_t nFilerType, std::string sTypeName, std::string sAddress,
                                           std::string sCreateScript, std::string sDeleteScript)
    : CStorageAccess(nFilerType, std::move(sTypeName)),
      m_sAddress(std::move(sAddress)),
      m_sCreateScript(std::move(sCreateScript)),
      m_sDeleteScript(std::move(sDeleteScript))
{
}

bool CScriptStorageAccess::ListVolumes(std::list<std::string>& names, CApiError& error)
{
    (void)names;
    SetKeyError(error, 0x301, "RODOZIRIZ_DISABLED_FEATURE_ERR", "ListVolumes");
    return false;
}

bool CScriptStorageAccess::CreateSnapshot(const std::string& sVolume, const std::string& sSnapshot,
                                          CApiError& error)
{
    return RunScript(m_sCreateScript, sVolume, sSnapshot, error);
}

bool CScriptStorageAccess::DeleteSnapshot(const std::string& sVolume, const std::string& sSnapshot,
                                          CApiError& error)
{
    return RunScript(m_sDeleteScript, sVolume, sSnapshot, error);
}

bool CScriptStorageAccess::RunScript(const std::string& sScript, const std::string& sVolume,
                                     const std::string& sSnapshot, CApiError& error) const
{
    try {
        const std::string sPath = storagearrays::ScriptPath(sScript);
        if (sPath.empty()) {
            SetKeyError(error, 0x301, "QVERR_SNAPSHOT_SCRIPT_REFUSED", sScript, storagearrays::ScriptDirectory());
            return false;
        }
        std::vector<std::string> argv{sPath};
        std::vector<std::string> words = Arguments(sVolume, sSnapshot);
        argv.insert(argv.end(), words.begin(), words.end());
        return storagearrays::RunScript(argv, error);
    } catch (const std::exception& e) {
        error.SetError(-1, e.what(), 0x305);
        return false;
    }
}

CSymantecAccess::CSymantecAccess(std::string sAddress, std::string sScriptArgument, std::string sCreateScript,
                                 std::string sDeleteScript)
    : CScriptStorageAccess(2, "Symantec", std::move(sAddress), std::move(sCreateScript), std::move(sDeleteScript)),
      m_sScriptArgument(std::move(sScriptArgument))
{
}

std::vector<std::string> CSymantecAccess::Arguments(const std::string& sVolume, const std::string& sSnapshot) const
{
    return {m_sAddress, m_sScriptArgument, sVolume, sSnapshot};
}

bool CSymantecAccess::ConstructSnapPath(std::string& sOut, const std::string& sLocationPath,
                                        const std::string& sVolumeName, const std::string& sSnapshot,
                                        const std::string& sVolumePath, const std::string& sSnapshotPath,
                                        CApiError& error)
{
    std::string sRoot = sSnapshotPath;
    if (sRoot.empty() || sRoot.back() != '/')
        sRoot += '/';
    sRoot += sVolumeName + ":" + sSnapshot;
    return RelativeToVolume(sOut, sRoot, sLocationPath, sVolumePath, error);
}

CGenericStorageAccess::CGenericStorageAccess(std::string sAddress, std::string sCreateScript,
                                             std::string sDeleteScript)
    : CScriptStorageAccess(100, "GenericStorage", std::move(sAddress), std::move(sCreateScript),
                           std::move(sDeleteScript))
{
}

std::vector<std::string> CGenericStorageAccess::Arguments(const std::string& sVolume,
                                                          const std::string& sSnapshot) const
{
    return {m_sAddress, sVolume, sSnapshot};
}
