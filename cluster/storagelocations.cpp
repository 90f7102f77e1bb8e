// CClusterManager::LoadStorageLocations and RefreshStorageLocations: the
// system database's storage locations and fill levels into the live
// storage's extended file system.
#include "cluster/clustermanager.h"
#include "cluster/usagesync.h"
#include "extendfs/pathmanager.h"
#include "ombrixapi/apierror.h"

bool CClusterManager::LoadStorageLocations(CApiError& error)
{
    extendfs::CExtendFSManager* pFS = g_sPathManager.GetExtendFS();
    extendfs::LocationMap map;
    pFS->GetLocationMap(map);
    // Once filled, the set is only merged into: files opened on it stay valid.
    return map.empty() ? pFS->FillStorageLocations(error) : pFS->LoadStorageLocations(error);
}

bool CClusterManager::RefreshStorageLocations(CApiError& error)
{
    const bool bLoaded = g_sPathManager.GetExtendFS()->LoadStorageLocations(error);
    // The other nodes read the table themselves, whatever this node's read
    // gave.
    if (IsClustered() && IsDirector())
        PostLocationReload(*this);
    return bLoaded;
}
