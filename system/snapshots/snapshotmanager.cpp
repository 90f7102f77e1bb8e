#include "system/snapshots/snapshotmanager.h"

#include "ombrixapi/apierror.h"
#include "system/snapshots/storagesnapshotmanager.h"

CSnapshotManager::CSnapshotManager() = default;

CSnapshotManager::~CSnapshotManager()
{
    CDiscardingErrorHolder dropped;
    Release(dropped);
}

bool CSnapshotManager::Renew(CApiError& error)
{
    if (m_pSnapshot) {
        CDiscardingErrorHolder dropped;
        Release(dropped);
    }
    // What was held goes even when its give-back failed: the storage
    // snapshot manager keeps it listed and deletes it on a later release.
    std::shared_ptr<CStorageSnapshot> pSnapshot;
    g_StorageSnapshotManager.GetSnapshot(pSnapshot, error);
    m_pSnapshot = std::move(pSnapshot);
    return m_pSnapshot != nullptr;
}

bool CSnapshotManager::Release(CApiErrorHolder& holder)
{
    if (!m_pSnapshot)
        return true;
    if (!g_StorageSnapshotManager.ReleaseSnapshot(m_pSnapshot, holder))
        return false;
    m_pSnapshot.reset();
    return true;
}

std::string CSnapshotManager::GetSnapshotName() const
{
    return m_pSnapshot ? m_pSnapshot->Name() : std::string();
}

void CSnapshotManager::GetSetPath(std::string& sOut, int64_t nAccountId, int64_t nClientId, int64_t nSetId,
                                  int64_t nApplicationId, int64_t nDirectoryId, int64_t nFileId, int64_t nGeneration)
{
    if (nAccountId <= 0)
        sOut.clear();
    g_sPathManager.GetSetPath(sOut, nAccountId, nClientId, nSetId, nApplicationId, nDirectoryId, nFileId,
                              nGeneration);
}

extendfs::CExtendFSManager* CSnapshotManager::GetExtendFS()
{
    return m_pSnapshot ? m_pSnapshot->ExtendFS() : g_sPathManager.GetExtendFS();
}
