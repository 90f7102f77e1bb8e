#include "system/snapshots/snapshotmanager.h"

#include "ombrixapi/apierror.h"
#include "qvlocale/keyerror.h"

namespace {
// A session that cannot have its snapshot reads the live storage instead:
// worth a warning, not an error.
constexpr int32_t kSnapshotUnavailableType = 0x201;
}  // namespace

CSnapshotManager::CSnapshotManager(int nTypeIndex, int64_t nActivityId)
    : m_nTypeIndex(nTypeIndex), m_nActivityId(nActivityId)
{
}

CSnapshotManager::~CSnapshotManager()
{
    ReleaseSnapshot(nullptr);
}

bool CSnapshotManager::Renew(CApiError& error)
{
    ReleaseSnapshot(nullptr);
    SetKeyError(error, kSnapshotUnavailableType, "QVERR_SNAPSHOT_NOT_AVAILABLE");
    return false;
}

std::string CSnapshotManager::GetSnapshotName()
{
    std::lock_guard<std::mutex> lock(m_Mutex);
    return m_sName;
}

void CSnapshotManager::ReleaseSnapshot(CGenericActivity* /*pActivity*/)
{
    std::lock_guard<std::mutex> lock(m_Mutex);
    m_sName.clear();
    m_pPathManager = nullptr;
}

CBasicPathManager* CSnapshotManager::PathManager()
{
    std::lock_guard<std::mutex> lock(m_Mutex);
    return m_pPathManager;
}

bool CSnapshotManager::IsHeld()
{
    std::lock_guard<std::mutex> lock(m_Mutex);
    return m_pPathManager != nullptr;
}
