// The base of storage access objects, the default snapshot path and the
// choice of kind by filer_type.
#include "system/arrays/storageaccess.h"

#include "ombrixapi/apierror.h"
#include "qvlocale/keyerror.h"
#include "system/arrays/arraydirs.h"
#include "system/arrays/emcvnxaccess.h"
#include "system/arrays/netappaccess.h"
#include "system/arrays/scriptaccess.h"
#include "system/arrays/zfsaccess.h"

CStorageAccess::CStorageAccess(int32_t nFilerType, std::string sTypeName)
    : m_nFilerType(nFilerType), m_sTypeName(std::move(sTypeName))
{
}

int32_t CStorageAccess::GetFilerType() const
{
    return m_nFilerType;
}

std::string CStorageAccess::GetTypeName() const
{
    return m_sTypeName;
}

bool CStorageAccess::CanMakeSnapshots(CApiError&)
{
    return true;
}

bool CStorageAccess::ListSnapshots(const std::string&, std::list<std::string>&, CApiError& error)
{
    SetKeyError(error, 0x301, "RODOZIRIZ_DISABLED_FEATURE_ERR", "ListSnapshots");
    return false;
}

bool CStorageAccess::ConstructSnapPath(std::string& sOut, const std::string& sLocationPath,
                                       const std::string& sVolumeName, const std::string& sSnapshot,
                                       const std::string& sVolumePath, const std::string& sSnapshotPath,
                                       CApiError& error)
{
    (void)sVolumeName;
    std::string sRoot = sSnapshotPath;
    if (sRoot.empty() || sRoot.back() != '/')
        sRoot += '/';
    sRoot += sSnapshot;
    return RelativeToVolume(sOut, sRoot, sLocationPath, sVolumePath, error);
}

bool CStorageAccess::RelativeToVolume(std::string& sOut, const std::string& sRoot, const std::string& sLocationPath,
                                      const std::string& sVolumePath, CApiError& error)
{
    if (!storagearrays::PathLiesBelow(sLocationPath, sVolumePath)) {
        SetKeyError(error, 0x301, "RODOZIRIZ_DIR_NAME_ERR");
        return false;
    }
    sOut = sRoot;
    if (sOut.empty() || sOut.back() != '/')
        sOut += '/';
    std::string::size_type nStart = sVolumePath.size();
    while (nStart < sLocationPath.size() && sLocationPath[nStart] == '/')
        ++nStart;
    sOut.append(sLocationPath, nStart, std::string::npos);
    if (sOut.back() != '/')
        sOut += '/';
    return true;
}

std::shared_ptr<CStorageAccess> CreateStorageAccess(const SStorageFilerRow& row)
{
    const bool bFlag = (row.nFlag & 1) != 0;
    switch (row.nFilerType) {
    case 1:
    case 21:
        return std::make_shared<CNetAppAccess>(row.nFilerType == 21, row.sAddress, row.sParam1, row.sParam2, bFlag,
                                               row.nPort);
    case 2:
        return std::make_shared<CSymantecAccess>(row.sAddress, row.sParam1, row.sParam2, row.sParam3);
    case 3:
        return std::make_shared<CEMCVNXAccess>(row.sAddress, row.sParam1, row.sParam2, bFlag, row.nPort);
    case 4:
        return std::make_shared<CBSDZFSAccess>(row.sAddress, row.sParam1, row.sParam2);
    case 5:
        return std::make_shared<COracleZFSAccess>(row.sAddress, row.sParam1, row.sParam2);
    case 100:
        return std::make_shared<CGenericStorageAccess>(row.sAddress, row.sParam2, row.sParam3);
    default:
        return nullptr;
    }
}
