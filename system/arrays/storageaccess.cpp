// TEMPORARY (branch only): replaced by the storage-access work when it lands.
#include "system/arrays/storageaccess.h"
#include "system/arrays/storagefilers.h"

CStorageAccess::CStorageAccess(int32_t nFilerType, std::string sTypeName)
    : m_nFilerType(nFilerType), m_sTypeName(std::move(sTypeName))
{
}
int32_t CStorageAccess::GetFilerType() const { return m_nFilerType; }
std::string CStorageAccess::GetTypeName() const { return m_sTypeName; }
bool CStorageAccess::ConstructSnapPath(std::string&, const std::string&, const std::string&, const std::string&,
                                       const std::string&, const std::string&, CApiError&)
{
    return false;
}
std::shared_ptr<CStorageAccess> CreateStorageAccess(const SStorageFilerRow&) { return nullptr; }
bool ReadStorageFilers(std::vector<SStorageFilerRow>&, CApiError&) { return true; }
bool ReadStorageVolumes(std::vector<SStorageVolumeRow>&, CApiError&) { return true; }
